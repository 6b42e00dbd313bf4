// The value objects of directory search results that the application model holds: result
// lists and the combined results of one search. The search itself fills them.
#pragma once
#include "platform/location/LocationManager.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace app {

class BaseValueObject {
public:
    virtual ~BaseValueObject() = default;
    // The object's identifier; none in the base class.
    virtual QString getId() const { return {}; }
    // Where the object is; none in the base class.
    virtual std::optional<platform::LocationFix> getLocation() const { return std::nullopt; }
};

class CommonSearchResults {
public:
    virtual ~CommonSearchResults() = default;
    std::vector<std::shared_ptr<BaseValueObject>> results; // in display order
    int totalHits = 0;
    bool lastSearchWasAppend = false;
    void setLastSearchWasAppend(bool append) { lastSearchWasAppend = append; }
};

class CompanySearchResults : public CommonSearchResults {
public:
    QString districtCode;
    QString searchCategory;
    QString searchType;
};

struct SearchMetaDataVO {
    QString searchWord;
    QString geoSearchWord;
};

class FullMapApiSearchResultsVO {
public:
    std::shared_ptr<CommonSearchResults> ypResults;      // companies
    std::shared_ptr<CommonSearchResults> wpResults;      // persons
    std::shared_ptr<CommonSearchResults> geoResults;     // places
    std::shared_ptr<CommonSearchResults> webshopResults; // web shop
    SearchMetaDataVO metadata;
};

// The map results shown on the map and the stored route: held by the model only.
class MapResultDisplayVO;
class RouteVO;

} // namespace app
