// The host's callback interface: everything the engine tells or asks the host goes through it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Orvex {

class DataRequest;
class IProjection;

class ICallbackExecutor {
public:
    virtual ~ICallbackExecutor() = default;

    // Any engine thread: queue the text and return; never call the engine from here.
    virtual void callback(int compositeId, const std::string& json) = 0;
    // API thread, first thing of every frame: deliver what was queued.
    virtual void flushCallbacks() = 0;
    // Any engine thread: only mark the composite's view for drawing (-1 = all).
    virtual void requestRender(int compositeId) = 0;
    // API thread: a frame of the composite is wanted in `delayMs` ms, not before (a later call
    // for the same composite replaces the earlier one; a frame drawn meanwhile makes the
    // engine ask again as needed). A host without timers may draw at once, as it did before.
    virtual void requestRenderAfter(int compositeId, int64_t delayMs)
    {
        (void)delayMs;
        requestRender(compositeId);
    }
    // An I/O thread: true only with a non-null data pointer and a size, valid until releaseData.
    virtual bool loadData(DataRequest& request) = 0;
    virtual void releaseData(DataRequest& request) = 0;

    virtual IProjection* createProjection(const std::string& name, const std::string& definition);
    virtual void destroyProjection(IProjection* projection);
    // Feature styling: leave the style id at -1 to give no answer.
    virtual void getStyleID(const int& compositeId, const int& layerId, const std::string& featureId,
                            const std::string& metadata, int pairCount, const uint32_t* keyOffsets,
                            const uint32_t* valueOffsets, int& styleId);
    // The older form, still asked when no executor answered the one above.
    virtual int getStyleID(const std::string& metadata, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                           int& styleId);
    virtual void getStyle(const int& styleId, std::string& style);
};

} // namespace Orvex
