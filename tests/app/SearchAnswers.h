// Fragments of map search answers as the directory's back end writes them, the pairs of a
// request's query and the model's search state reset, for the search tests.
#pragma once
#include "foundation/AppModel.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <string>

namespace apptest {

using Pairs = std::map<QString, QString>;

// The application model's search and map state as at start.
inline void resetSearchModel()
{
    app::AppModel& model = app::AppModel::getAppModel();
    model.filterState = 0;
    model.sortingState = 0;
    model.activeSearchType = -1;
    model.activeSearchMethod = 0;
    model.activeSearchWord.clear();
    model.searchResults.reset();
    model.mapSearchDisplayResults.reset();
    model.infoPageSearch.reset();
    model.savedAPIProfile.set(std::nullopt);
    model.mapZoomLevel = 0;
    model.metersPerPixel = 0;
    model.mapCenterLocation.set(std::nullopt);
    model.mainMapPlace.set(std::nullopt);
}

// The query's pairs, values decoded; the order carries no meaning.
inline Pairs pairsOf(const std::string& query)
{
    Pairs pairs;
    for (const QString& pair : QString::fromStdString(query).split('&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf('=');
        pairs[pair.left(equals)] = QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
    }
    return pairs;
}

// A company list of one page: `count` hits with ids "c<offset>" on, and its counts.
inline std::string companyPage(int count, int offset, int totalHits = 100)
{
    std::string features;
    for (int i = 0; i < count; ++i)
        features += (i ? "," : "") + std::string(R"({"type": "Feature", "id": "c)") + std::to_string(offset + i) + "\"}";
    return R"({"features": [)" + features + R"(], "hits": )" + std::to_string(count) +
           R"(, "totalHits": )" + std::to_string(totalHits) + R"(, "offset": )" + std::to_string(offset) +
           R"(, "pageSize": )" + std::to_string(count) + "}";
}

} // namespace apptest
