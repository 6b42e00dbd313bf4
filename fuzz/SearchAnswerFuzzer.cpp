// A directory search answer as the application handles it: the body through the application's
// JSON reader (through the list cut for text and category searches), then the search manager's
// handling (lists cut to the page, the results put into the model under the search's type,
// method and filter, the notifications posted), and the model's lists read back as the result
// screens read them. The first byte chooses the search type, method and filter state and
// whether the model's earlier results are kept; the rest is the answer.
#include "AppFuzzPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/JSONCommunicator.h"
#include "search/MobileBackendManager.h"
#include "search/SearchResults.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startAppFuzzPlatform(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t choice = data[0];
    static const int kTypes[] = {app::kSearchTypeText, app::kSearchTypePersonPage, app::kSearchTypeCompanyPage,
                                 app::kSearchTypeCategory};
    static const int kFilters[] = {app::kFilterCompanies, app::kFilterPersons, app::kFilterPlaces,
                                   app::kFilterWebshop};
    app::AppModel& model = app::AppModel::getAppModel();
    // Pages are appended to what the model holds: a few answers in a row, never an endless list.
    static unsigned answersKept = 0;
    if ((choice & 0x80) || ++answersKept > 8) {
        model.clearCurrentSearch();
        model.mapSearchDisplayResults.reset();
        answersKept = 0;
    }
    model.filterState = kFilters[(choice >> 5) & 3];
    static app::MobileBackendManager manager;
    manager.currentSearchType = kTypes[choice & 3];
    manager.currentSearchMethod = (choice >> 2) % 5;
    manager.currentSearchWord = "fuzz";
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    // Text and category searches read their answer through the list cut, as the manager asks
    // for it (the page's rows kept, the rest checked in the text and dropped).
    const bool cutToPage = manager.currentSearchType == app::kSearchTypeText ||
                           manager.currentSearchType == app::kSearchTypeCategory;
    const app::JsonListCut cut{{"features", "records", "elements", "locations", "adverts", "products"}, 4, 20};
    bool dropped = false;
    const std::optional<Json::Value> answer =
        cutToPage ? app::parseJsonDocument(body, cut, &dropped) : app::parseJsonDocument(body);
    manager.finishedReceivingJSONData(nullptr, answer ? &*answer : nullptr);
    for (int filter : kFilters) {
        const int hits = model.hitCountForFilterState(filter);
        model.totalHitCountForFilterState(filter);
        if (const auto* list = model.searchResultsForFilterState(filter))
            for (const auto& record : *list)
                if (record)
                    record->getMainAddressOneline();
        for (int index : {-1, 0, hits - 1, hits})
            model.valueObjectForFilterState(filter, index);
    }
    return 0;
}
