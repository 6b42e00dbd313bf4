// Layer type "Viewshed": a table of visibility analyses seen from observer points (directional
// views and domes) that commands create, read, change at once or animated, and destroy. The
// layer draws nothing: each update copies the first eight viewsheds into the eight viewshed
// slots of the composite's render options, which the renderer's viewshed filter draws, and
// reports animated attributes to the host with "viewshedUpdated" callbacks.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Compositing/IBaseLayer.h"
#include "Render/RenderOptions.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"

#include <json/value.h>

#include <cstdint>
#include <map>

namespace Viewshed {

class ViewshedLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "Viewshed";
    static Compositing::IBaseLayer* create(int32_t id);

    // Change bits of the animatable attributes, for a record's `changedMask` and for what a
    // callback reports.
    static constexpr uint32_t kFromBit = 1u;
    static constexpr uint32_t kToBit = 2u;
    static constexpr uint32_t viewDistanceBit(int i) { return 4u << i; }
    static constexpr uint32_t colorBit(int i) { return 64u << i; }
    static constexpr uint32_t lineOfSightColorBit(int i) { return 1024u << i; }
    static constexpr uint32_t kFovBit = 16384u;
    static constexpr uint32_t kAspectBit = 32768u;
    static constexpr uint32_t kNearPlaneBit = 65536u;
    static constexpr uint32_t kLineOfSightBit = 131072u;
    static constexpr uint32_t kDomeThreatAnalysisBit = 262144u;

    // Least time between two callbacks of one running animation.
    static constexpr int64_t kCallbackIntervalMs = 30;
    // Updates with this duration or less change the viewshed at once.
    static constexpr double kImmediateDurationSeconds = 0.1;
    // Longer durations are cut to this (about 116 days), far from the 64-bit limit in ms.
    static constexpr double kLongestDurationSeconds = 1e7;

    // The attribute names of the colours, in their order.
    static constexpr const char* kColorKeys[4] = {"color0", "color1", "color2", "color3"};
    static constexpr const char* kLineOfSightColorKeys[4] = {"lineOfSightColor0", "lineOfSightColor1",
                                                             "lineOfSightColor2", "lineOfSightColor3"};

    enum Type : int32_t { Undefined = 0, Directional = 1, Dome = 2 };
    enum Interpolation : int32_t { Floor = 0, Linear = 1, Cubic = 2 };

    // One viewshed. Copies share the animation status.
    struct viewshedInfo {
        viewshedInfo();

        Foundation::SharedPtr<Animation::AnimationStatus> animationStatus;
        int32_t id = -1;
        uint32_t changedMask = 0; // attributes animated since the last final callback
        int32_t type = Undefined;
        int32_t blending = 0;
        int32_t colorInterpolation = Floor;
        int32_t lineOfSightColorInterpolation = Floor;
        int64_t lastCallbackMs = 0;
        Foundation::Vector4<double> from;
        Foundation::Vector4<double> to; // the point looked at (the direction without a projection)
        Foundation::Vector4<float> color[4];
        Foundation::Vector4<float> lineOfSightColor[4];
        double fov = 0.0; // degrees
        double viewDistance[4] = {0.0, 0.0, 0.0, 0.0}; // colour band thresholds; entry 3 is the reach
        double aspect = 1.0;
        double nearPlane = 2.0;
        double lineOfSight = 0.0;
        double domeThreatAnalysis = 1.0;
        bool enabled = false;
    };

    explicit ViewshedLayer(int32_t id);
    ~ViewshedLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext&) override {}
    void releaseResources() override;
    void setVisible(bool visible) override;
    bool onAttached() override { return true; }

    bool createViewshed(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getViewshed(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getViewsheds(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool updateViewshed(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool destroyViewshed(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Reads the attributes of one viewshed into `info`; absent keys leave their fields as they
    // are. False when the command must fail (the caller drops `info`). Its messages are logged
    // only, never put in a command's answer.
    static bool readViewshedAttributes(const Json::Value& params, viewshedInfo& info, bool isUpdate);

    // For tests.
    const std::map<int32_t, viewshedInfo>& viewsheds() const { return m_viewsheds; }

private:
    // The record named by "id", or null (after the command's message, if any).
    viewshedInfo* findViewshed(const Json::Value& params, Json::Value& answer, const char* command);
    // Starts the animations of an update from `old` to `next` into the stored record.
    void animate(viewshedInfo& stored, const viewshedInfo& old, const viewshedInfo& next, int64_t durationMs);
    void sendCallback(viewshedInfo& info, bool throttled);
    void stopAnimations();
    void disableSlots();
    void redraw();

    // In id order: "getViewsheds" and the choice of the eight drawn are the same on every run.
    // A map node keeps its address, which the running interpolators write into.
    std::map<int32_t, viewshedInfo> m_viewsheds;
    int32_t m_nextId = 1;
};

} // namespace Viewshed
