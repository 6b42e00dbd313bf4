// The application's global state: the current search and its results, the filter and
// sorting chosen, the map's state, what is being navigated and a few layout flags. It holds
// data only; screens and managers read and write it directly. Nothing is persisted.
#pragma once
#include "search/SearchResults.h"

#include <QSizeF>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace app {

// A value read and written whole under its own lock (the model's atomic object properties).
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    T get() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }
    void set(T value)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

using Location = std::optional<platform::LocationFix>;

// Filter states: which result list is active.
enum FilterState { kFilterCompanies = 110, kFilterPersons = 111, kFilterPlaces = 112, kFilterWebshop = 114 };

class AppModel {
public:
    static AppModel& getAppModel();
    AppModel() { appModelSetup(); }

    void appModelSetup();

    void registerInfopageResults(std::shared_ptr<CommonSearchResults> results);
    void resetInfopageSearchResults() { infoPageSearch.reset(); }
    void clearCurrentSearch() { searchResults.reset(); }

    std::shared_ptr<CommonSearchResults> companySearch() const;
    std::shared_ptr<CommonSearchResults> personSearch() const;
    std::shared_ptr<CommonSearchResults> mapSearch() const;
    std::shared_ptr<CommonSearchResults> webshopSearch() const;

    // Companies (110), persons (111) and places (112); any other state has none.
    int totalHitCountForFilterState(int state) const;
    int hitCountForFilterState(int state) const;
    const std::vector<std::shared_ptr<BaseValueObject>>* searchResultsForFilterState(int state) const;
    // None also for an index outside the list.
    std::shared_ptr<BaseValueObject> valueObjectForFilterState(int state, int index) const;
    int totalHitCountForCurrentFilterState() const { return totalHitCountForFilterState(filterState); }
    int hitCountForCurrentFilterState() const { return hitCountForFilterState(filterState); }
    const std::vector<std::shared_ptr<BaseValueObject>>* searchResultsForCurrentFilterState() const
    {
        return searchResultsForFilterState(filterState);
    }
    std::shared_ptr<BaseValueObject> valueObjectForCurrentFilterStateAtIndex(int index) const
    {
        return valueObjectForFilterState(filterState, index);
    }

    // On a tablet the stored size; on a phone the size of the active window (zero without one).
    QSizeF deviceSize() const;
    void setDeviceSize(QSizeF size) { m_deviceSize = size; }

    std::shared_ptr<CommonSearchResults> infoPageSearch;
    std::shared_ptr<FullMapApiSearchResultsVO> searchResults;
    std::shared_ptr<MapResultDisplayVO> mapSearchDisplayResults;
    QString activeSearchWord;
    int filterState = 0;
    int sortingState = 0;
    int activeSearchType = -1;
    int activeSearchMethod = 0;
    Guarded<std::optional<QVariantMap>> savedAPIProfile;
    int lastTileCheck = 0;
    QString selectedObjectId;
    std::atomic<bool> nauticalMilesActive{true};
    std::atomic<bool> instrumentsFullOn{false};
    int mapType = 1;
    std::atomic<unsigned> splitType{1};
    Guarded<Location> mapCenterLocation;
    Guarded<Location> topLeftLocation;
    Guarded<Location> bottomRightLocation;
    std::atomic<int> mapZoomLevel{0};
    std::atomic<double> metersPerPixel{0};
    // The main map's own place, whatever page's map ("Choose region", "Plan route") moved last:
    // the place kept for the next start, and where a route is planned.
    struct MapPlace {
        double latitude = 0, longitude = 0;
        int zoomLevel = 0;
        double metersPerPixel = 0;
    };
    Guarded<std::optional<MapPlace>> mainMapPlace;
    Guarded<std::shared_ptr<RouteVO>> navigationRoute;
    Guarded<Location> navigationLocation;
    bool remoteNotificationsSupported = true;
    bool remoteNotificationsDidInit = false;

private:
    std::shared_ptr<CommonSearchResults> listForFilterState(int state) const;

    QSizeF m_deviceSize;
};

} // namespace app
