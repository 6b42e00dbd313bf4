// The value objects of directory search results that the application model holds: result
// lists and the combined results of one search. The search itself fills them.
#pragma once
#include "platform/location/LocationManager.h"

#include <QString>
#include <QVariantMap>

#include <json/value.h>

#include <memory>
#include <optional>
#include <vector>

namespace app {

class BaseValueObject {
public:
    virtual ~BaseValueObject() = default;

    // A record built from one decoded JSON value: its defaults first, then what the value
    // holds. Never fails on content: a wrong or empty value leaves the defaults.
    template <typename T>
    static std::shared_ptr<T> initWithInfo(const Json::Value& info)
    {
        auto object = std::make_shared<T>();
        object->setDefaultValues();
        object->parseInfo(info);
        return object;
    }
    virtual void setDefaultValues() {}
    // Records read their fields here; the base only logs that the record has no reader.
    virtual void parseInfo(const Json::Value& info);
    // The value under the key; none for a missing key, a JSON null or a container that is
    // not a dictionary.
    static std::optional<Json::Value> getValueInObject(const Json::Value& object, const char* key);

    // The object's identifier; none in the base class.
    virtual QString getId() const { return {}; }
    // Where the object is; none in the base class.
    virtual std::optional<platform::LocationFix> getLocation() const { return std::nullopt; }
    // Texts for result rows, sharing, the map and e-mail; "" in the base class.
    virtual QString getMainAddressOneline() const { return ""; }
    virtual QString getDescriptionForSharing() const { return ""; }
    virtual QString getPoiName() const { return ""; }
    virtual QString getEmailDescription() const { return ""; }
    // The fields the record's own class declares that hold a value, by name; also written to
    // the log at DEBUG level only (records hold names and phone numbers).
    QVariantMap objectAsDictionary() const;

protected:
    // The record's own fields for `objectAsDictionary` (none in the base).
    virtual QVariantMap ownFields() const { return {}; }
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
