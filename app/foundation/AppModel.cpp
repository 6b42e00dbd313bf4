// The application model's setup and its result-list selection by filter state.
#include "foundation/AppModel.h"

#include "AppPlatform.h"

#include <QApplication>
#include <QWidget>

namespace app {

// Holds the application's shared model: its start-up settings and access to the latest search
// results by filter state. The list getters return null when there is no result set, and
// listForFilterState() picks among three of them. The counting and lookup methods all go through
// it, so an unknown state gives zero or null everywhere. The instance is made on first use, but
// its start-up values are set only by calling appModelSetup().
AppModel& AppModel::getAppModel()
{
    static AppModel instance;
    return instance;
}

void AppModel::appModelSetup()
{
    nauticalMilesActive = true;
    instrumentsFullOn = false;
    splitType = 1;
    activeSearchType = -1;
    mapType = 1;
    remoteNotificationsSupported = true;
}

void AppModel::registerInfopageResults(std::shared_ptr<CommonSearchResults> results)
{
    // The append mark is cleared on the caller's own shared object. Passing null clears the stored
    // search.
    if (results)
        results->setLastSearchWasAppend(false);
    infoPageSearch = std::move(results);
}

std::shared_ptr<CommonSearchResults> AppModel::companySearch() const
{
    return searchResults ? searchResults->ypResults : nullptr;
}

std::shared_ptr<CommonSearchResults> AppModel::personSearch() const
{
    return searchResults ? searchResults->wpResults : nullptr;
}

std::shared_ptr<CommonSearchResults> AppModel::mapSearch() const
{
    return searchResults ? searchResults->geoResults : nullptr;
}

std::shared_ptr<CommonSearchResults> AppModel::webshopSearch() const
{
    return searchResults ? searchResults->webshopResults : nullptr;
}

std::shared_ptr<CommonSearchResults> AppModel::listForFilterState(int state) const
{
    switch (state) {
    case kFilterCompanies:
        return companySearch();
    case kFilterPersons:
        return personSearch();
    case kFilterPlaces:
        return mapSearch();
    default:
        return nullptr; // the web shop list is reached through webshopSearch() only
    }
}

// Returns the total recorded in the list, whereas hitCountForFilterState() counts the entries it
// actually holds.
int AppModel::totalHitCountForFilterState(int state) const
{
    const auto list = listForFilterState(state);
    return list ? list->totalHits : 0;
}

int AppModel::hitCountForFilterState(int state) const
{
    const auto list = listForFilterState(state);
    return list ? static_cast<int>(list->results.size()) : 0;
}

const std::vector<std::shared_ptr<BaseValueObject>>* AppModel::searchResultsForFilterState(int state) const
{
    const auto list = listForFilterState(state);
    // Points into the list without keeping it alive, so it must not be used after the model's
    // results are replaced.
    return list ? &list->results : nullptr;
}

std::shared_ptr<BaseValueObject> AppModel::valueObjectForFilterState(int state, int index) const
{
    const auto list = listForFilterState(state);
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // one.
    if (!list || index < 0 || static_cast<std::size_t>(index) >= list->results.size())
        return nullptr;
    return list->results[static_cast<std::size_t>(index)];
}

QSizeF AppModel::deviceSize() const
{
    // The stored size is used only when a platform exists and its device isn't a phone; otherwise
    // the active window's size counts, or 0 x 0 without one.
    if (AppPlatform::exists() && !AppPlatform::current().device().isPhone())
        return m_deviceSize;
    const QWidget* window = QApplication::activeWindow();
    return window ? QSizeF(window->size()) : QSizeF(0, 0);
}

} // namespace app
