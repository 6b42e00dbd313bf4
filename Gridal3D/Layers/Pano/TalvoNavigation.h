// The neighbours of Talvo panoramas: one JSON file per cell of 0.01 degrees of latitude and
// longitude, fetched as the viewer reaches each cell.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Pano/PanoNavigation.h"
#include "Pano/PanoTileService.h"
#include "Platform/TileKey.h"
#include "Resource/Handler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Pano {

// Made by std::make_shared: its cell reader reaches it through a weak reference.
class TalvoNavigation : public PanoNavigation, public std::enable_shared_from_this<TalvoNavigation> {
public:
    TalvoNavigation(const std::string& navigationPath, int32_t compositeId);
    ~TalvoNavigation() override;

    // The cell of a position in degrees: row from the north pole, column from the date line.
    // False for a position that names no cell (not finite, or far outside the globe).
    static bool cellOf(double longitude, double latitude, Platform::TileKey& cell);
    // The cell file's URL.
    static std::string cellUrl(const std::string& navigationPath, const Platform::TileKey& cell);

    // Asks for the cell of `position` (layer coordinates) unless it is answered or in flight.
    void request(int32_t compositeId, const std::string& navigationPath, const double position[3],
                 Orvex::IProjection* projection);
    // The nearest entry of the position's own cell; asks for the cell when it is not known yet.
    Entry findNearest(const double point[2], double maxDistance) override;
    // Reads a cell file; false (the cell stays unanswered) when the text is not JSON.
    bool readCell(const Platform::TileKey& cell, const std::string& text);

    bool isAnswered(const Platform::TileKey& cell);
    // The entries of one answered cell (a copy, under the lock).
    std::vector<Entry> cellEntries(const Platform::TileKey& cell);
    const std::string& navigationPath() const { return m_navigationPath; }
    // The URL of the request in flight, empty when none.
    std::string pendingUrl() const { return m_pendingUrl; }

    // The box of every entry read so far (minimum corner, then maximum; longitude, latitude,
    // height) and its centre, copied under the lock: cell readers grow them on loader threads.
    void boundsAndCentre(double bounds[6], double centre[3]);

private:
    double m_bounds[6] = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38,
                          -3.4028234663852886e38, -3.4028234663852886e38, -3.4028234663852886e38};
    double m_centre[3] = {0.0, 0.0, 0.0};
    std::map<Platform::TileKey, std::vector<Entry>, TileKeyLess> m_cells;
    Foundation::SharedPtr<Resource::Handler> m_pending;
    Platform::TileKey m_pendingCell;
    std::string m_pendingUrl;
    std::string m_navigationPath;
    int32_t m_compositeId;
};

// Reads one cell file for its navigation, which it holds while it reads; a navigation already
// let go of is not read for.
class TalvoNavigationData : public Resource::Handler {
public:
    TalvoNavigationData(std::weak_ptr<TalvoNavigation> navigation, const Platform::TileKey& cell)
        : m_navigation(std::move(navigation)), m_cell(cell)
    {
    }
    Resource::LoadState onLoad(Resource::Job& job) override;

private:
    std::weak_ptr<TalvoNavigation> m_navigation;
    Platform::TileKey m_cell;
};

} // namespace Pano
