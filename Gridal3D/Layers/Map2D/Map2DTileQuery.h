// The 2D map layer's counted handle on one tile of one tile service: it turns the service's
// request for the tile into a load of its tile data through the resource manager, loads it again
// when the service asks for a reload, cancels it when the last reference goes, and keeps the
// tile's drawing state in step with the service's render options. It is also an entry of the
// layer's draw list.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Map2D/IMap2DTileService.h"
#include "Map2D/Map2DDrawTile.h"
#include "Map2D/Map2DTileData.h"

#include <cstdint>
#include <string>

namespace Orvex {
class IProjection;
}

namespace Map2D {

class Map2DTileQuery final : public Map2DDrawTile {
public:
    // The arguments after the service go to the tile data unchanged.
    Map2DTileQuery(int32_t ownerId, Orvex::IProjection* targetProjection, IMap2DTileService* service,
                   const TileEntry& entry, int64_t blendingTime, bool useFiltering, bool useDepthTest,
                   float drawOrder);
    ~Map2DTileQuery() override;
    Map2DTileQuery(const Map2DTileQuery&) = delete;
    Map2DTileQuery& operator=(const Map2DTileQuery&) = delete;

    // Loads the tile again for the service's current request. A tile still on its way is
    // replaced by new tile data; an active one keeps showing its image until the new one is active.
    void resubmit(int32_t ownerId, Orvex::IProjection* targetProjection, IMap2DTileService* service,
                  const TileEntry& entry, int64_t blendingTime, bool useFiltering, bool useDepthTest,
                  float drawOrder);
    // Active and faded in.
    bool isReady();
    // Skips the fade-in of an active tile.
    bool showNow();
    // Points the tile's mesh at the service's colour options and copies its render flags, once
    // per render generation of the service and only while the tile can be drawn.
    void applyRenderOptions() override;

    // The draw list's questions: the tile's service id, whether it can be drawn, its mesh, and
    // the urgency of its load.
    int32_t drawServiceId() const override { return key.key.serviceId; }
    bool isDrawable() override { return tileData && tileData->isDisplayable(); }
    Render::Renderable* renderable() override { return tileData.get(); }
    void setLoadPriority(float priority) override
    {
        if (tileData)
            tileData->priority.store(priority);
    }

    TileEntry key;
    Foundation::SharedPtr<Map2DTileData> tileData;
    IMap2DTileService* service = nullptr;
    int32_t renderGeneration = -1;
    // When the layer first saw the load failed (engine clock, ms); -1 while it has not failed.
    int64_t failedSince = -1;
    // Why its last load failed, kept while it is asked for again until it shows ("" for none):
    // a tile its source keeps failing stays a failure for the host between the attempts.
    std::string lastFailure;

private:
    // Requests the tile data; answers the handler that will receive the bytes as tile data.
    Foundation::SharedPtr<Map2DTileData> request(const Foundation::SharedPtr<Map2DTileData>& data, int32_t ownerId,
                                                 Resource::QueryOptions& options);
};

} // namespace Map2D
