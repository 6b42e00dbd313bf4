// The value objects of directory search results that the application model holds: result
// lists and the combined results of one search. The search itself fills them.
#pragma once
#include "platform/location/LocationManager.h"

#include <QDateTime>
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

// One list of hits with the paging figures the screens need for the next page and the map
// hints for showing it. Subclasses read the list from an answer.
class CommonSearchResults {
public:
    // Answer forms: a list inside a map-search answer, the person and the company page answers.
    enum ResultType { kPersonInfoPage = 0, kCompanyInfoPage = 1, kMapList = 3 };

    virtual ~CommonSearchResults() = default;

    // A new list read from the answer (the base reads nothing).
    template <typename T>
    static std::shared_ptr<T> initWithResults(const Json::Value& answer, int type)
    {
        auto list = std::make_shared<T>();
        list->parseSearchResults(answer, type);
        return list;
    }
    // False and no change in the base; every subclass reads and answers true.
    virtual bool parseSearchResults(const Json::Value& answer, int type);
    static std::optional<Json::Value> getValueInObject(const Json::Value& object, const char* key)
    {
        return BaseValueObject::getValueInObject(object, key);
    }
    // A list of the same class with the same fields and the same hits (not parsed again).
    virtual std::shared_ptr<CommonSearchResults> copy() const;

    QString getActiveSearchWord() const;
    const QVariantMap& getActiveSearchInfo() const { return searchInfo; }
    void setSearchInfo(const QVariantMap& info) { searchInfo = info; }
    void setLastSearchWasAppend(bool append) { lastSearchWasAppend = append; }
    // Whether the answer carried a list at all (an empty one included).
    bool hasResults() const { return resultsPresent; }
    void setResults(std::vector<std::shared_ptr<BaseValueObject>> list)
    {
        results = std::move(list);
        resultsPresent = true;
    }

    QDateTime datestamp;
    std::vector<std::shared_ptr<BaseValueObject>> results; // in server order
    bool resultsPresent = false;
    int resultType = 0;
    QVariantMap searchInfo;
    int hits = 0;
    int totalHits = 0;
    int startIndex = 0;
    int pageSize = 0;
    bool lastSearchWasAppend = false;
    int zoomLevel = 0;
    std::optional<platform::LocationFix> centerPoint;

protected:
    void copyInto(CommonSearchResults& target) const;
    // Paging figures of a list inside a map-search answer.
    void readCounts(const Json::Value& list);
};

class CompanySearchResults : public CommonSearchResults {
public:
    bool parseSearchResults(const Json::Value& answer, int type) override;
    std::shared_ptr<CommonSearchResults> copy() const override;

    // As the server sends them; null when absent.
    QString districtCode;
    QString searchCategory;
    QString searchType;

private:
    void parseCompanyPage(const Json::Value& answer, int type);
};

class PersonSearchResults : public CommonSearchResults {
public:
    bool parseSearchResults(const Json::Value& answer, int type) override;
    std::shared_ptr<CommonSearchResults> copy() const override;
};

class MapSearchResults : public CommonSearchResults {
public:
    bool parseSearchResults(const Json::Value& answer, int type) override;
    std::shared_ptr<CommonSearchResults> copy() const override;
};

// The answer's hit counts per index and the words the server understood.
struct SearchMetaDataVO {
    QString searchWord;
    QString geoSearchWord;
    QString preferredIndex;
    int yellowHits = 0;  // companies
    int whiteHits = 0;   // persons
    int mapHits = 0;     // places
    int webshopHits = 0; // web shops

    // Keys that are present (not null) are read; nothing is read from a non-dictionary.
    static SearchMetaDataVO fromInfo(const Json::Value& info);
    // The search word, then the place word with its first letter in upper case.
    QString getSearchPhrase() const;
};

// Which list to show first ("yp", "wp", "geo", "ws") and where to put the map.
class MapResultDisplayVO {
public:
    // Defaults stay when the info is not a dictionary.
    static std::shared_ptr<MapResultDisplayVO> fromInfo(const std::optional<Json::Value>& info);

    std::optional<QString> index = QString("");
    std::optional<QString> onMove = QString("");
    int zoom = 0;
    std::optional<platform::LocationFix> center;
};

// One answer of the map search: up to three lists at once with display hints and metadata.
class FullMapApiSearchResultsVO : public CommonSearchResults {
public:
    // With `autoUpdateAppModel`, the model's filter state follows the answer's display index
    // (before the lists are read) and the model keeps the display hints.
    static std::shared_ptr<FullMapApiSearchResultsVO> initWithResults(const Json::Value& answer, bool onlyYp,
                                                                      bool autoUpdateAppModel = true);
    bool parseSearchResults(const Json::Value& answer, bool onlyYp, bool updateAppModel = true);
    bool parseSearchResults(const Json::Value& answer, int) override { return parseSearchResults(answer, false); }

    // Merges the lists of a later page of the same search into this one.
    void appendResults(const FullMapApiSearchResultsVO& page);
    int totalNumberOfYpWpGeo() const;
    void addResultsAsExtendedGeoSearchResults(const FullMapApiSearchResultsVO& other);
    void appendExtendedGeoResults(const FullMapApiSearchResultsVO& other);

    std::shared_ptr<CompanySearchResults> ypResults;      // companies
    std::shared_ptr<PersonSearchResults> wpResults;       // persons
    std::shared_ptr<MapSearchResults> geoResults;         // places
    std::shared_ptr<CompanySearchResults> webshopResults; // web shop (appended or switched to, never parsed)
    std::shared_ptr<MapResultDisplayVO> mapDisplayResults;
    std::optional<SearchMetaDataVO> metadata;
    bool filterChangeSearch = false;

    std::shared_ptr<CompanySearchResults> ypResultsExtended;
    std::shared_ptr<PersonSearchResults> wpResultsExtended;
    std::shared_ptr<MapSearchResults> geoResultsExtended;
    std::shared_ptr<MapResultDisplayVO> mapDisplayResultsExtended;
    std::optional<SearchMetaDataVO> metadataExtended;
};

class RouteVO;

} // namespace app
