// Result lists read from the directory's answers, and the merging of later pages.
#include "search/SearchResults.h"

#include "foundation/AppModel.h"
#include "search/CompanyRecords.h"
#include "search/JsonExtract.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"

namespace app {

namespace {

int integerAt(const Json::Value& object, const char* key)
{
    return json::readInteger(json::find(object, key));
}

std::optional<QString> textAt(const Json::Value& object, const char* key)
{
    return json::readText(json::find(object, key), true);
}

// A value that is not an array gives an empty list. Otherwise the list has one record per element
// in the same order, because initWithInfo leaves a wrong element as a record with default values
// instead of dropping it.
template <typename T>
std::vector<std::shared_ptr<BaseValueObject>> buildEach(const Json::Value& array)
{
    std::vector<std::shared_ptr<BaseValueObject>> list;
    if (!array.isArray())
        return list;
    list.reserve(array.size());
    for (const Json::Value& element : array)
        list.push_back(BaseValueObject::initWithInfo<T>(element));
    return list;
}

// A single hit given as the list itself: "type" "feature" in any case.
bool isSingleFeature(const Json::Value& list)
{
    const auto type = textAt(list, "type");
    return type && type->toLower() == "feature";
}

// Fills the target from either form of a map list: an object with a "features" array and its
// paging figures, or one bare feature that is itself the record. setResults also marks an empty
// array as present, so hasResults() tells "no hits" from "no list".
template <typename T>
void readFeatureList(CommonSearchResults& target, const Json::Value& list)
{
    if (const Json::Value* features = json::findArray(list, "features")) {
        target.setResults(buildEach<T>(*features));
        target.hits = integerAt(list, "hits");
        target.totalHits = integerAt(list, "totalHits");
        target.pageSize = integerAt(list, "pageSize");
        target.startIndex = integerAt(list, "offset");
        return;
    }
    if (isSingleFeature(list))
        target.setResults({BaseValueObject::initWithInfo<T>(list)});
    target.hits = target.totalHits = target.startIndex = target.pageSize = 1;
}

// The merge of a later page: appended to a list that holds hits, else the page replaces it.
template <typename T>
void mergeInto(std::shared_ptr<T>& field, const std::shared_ptr<T>& page, bool markAppend = true)
{
    // The field takes over the page's pointer here, so both then share one list object and a later
    // append shows through both. lastSearchWasAppend stays as the page has it, since nothing was
    // appended.
    if (!field || field->results.empty()) {
        field = page;
        return;
    }
    // Appended in place, so that paging through a long list costs each result once.
    if (field == page) {
        // When both pointers name the same list, its records are copied first. Inserting a
        // vector's own range into itself is undefined, as growing it can invalidate the iterators
        // being read.
        const auto again = page->results;
        field->results.insert(field->results.end(), again.begin(), again.end());
    } else {
        field->results.insert(field->results.end(), page->results.begin(), page->results.end());
    }
    field->resultsPresent = true;
    // Start, total and page size describe the latest page, while hits adds up over the pages. A
    // list with hits 20 and startIndex 0 that takes a page with hits 20 and startIndex 20 ends
    // with hits 40 and startIndex 20.
    field->startIndex = page->startIndex;
    field->totalHits = page->totalHits;
    field->pageSize = page->pageSize;
    field->hits += page->hits;
    if (markAppend)
        field->lastSearchWasAppend = true;
}

// Guards the merges: a null list and an empty one both count as nothing to merge, so an empty page
// never replaces a list or its paging figures.
template <typename T>
bool holdsResults(const std::shared_ptr<T>& list)
{
    return list && !list->results.empty();
}

} // namespace

bool CommonSearchResults::parseSearchResults(const Json::Value&, int)
{
    return false;
}

// Read from the application model at the time of the call, not stored with the list, so an older
// list reports the word of the current search.
QString CommonSearchResults::getActiveSearchWord() const
{
    return AppModel::getAppModel().activeSearchWord;
}

// The copy gets its own vector but shares the record objects: adding a hit to one list leaves the
// other alone, while changing a record shows in both.
std::shared_ptr<CommonSearchResults> CommonSearchResults::copy() const
{
    auto list = std::make_shared<CommonSearchResults>();
    copyInto(*list);
    return list;
}

// The company, person and place lists all build their copy() on this, so a field added to the base
// class must be added here too or their copies lose it.
void CommonSearchResults::copyInto(CommonSearchResults& target) const
{
    target.datestamp = datestamp;
    target.results = results;
    target.resultsPresent = resultsPresent;
    target.resultType = resultType;
    target.searchInfo = searchInfo;
    target.totalHits = totalHits;
    target.hits = hits;
    target.startIndex = startIndex;
    target.pageSize = pageSize;
    target.lastSearchWasAppend = lastSearchWasAppend;
    target.zoomLevel = zoomLevel;
    target.centerPoint = centerPoint;
}

void CommonSearchResults::readCounts(const Json::Value& list)
{
    hits = integerAt(list, "hits");
    totalHits = integerAt(list, "totalHits");
    startIndex = integerAt(list, "offset");
    pageSize = integerAt(list, "pageSize");
}

bool CompanySearchResults::parseSearchResults(const Json::Value& answer, int type)
{
    resultType = type;
    if (type == kMapList) {
        // Category, type and district are read only beside a "features" array. A single feature is
        // the company record itself, so these fields keep their earlier values.
        if (json::findArray(answer, "features")) {
            readFeatureList<FullCompany>(*this, answer);
            // Depends on the filter state the model holds at this moment, so a caller that
            // switches the filter must do so before parsing. The cast holds because
            // readFeatureList has just built each record as a FullCompany.
            if (AppModel::getAppModel().filterState == kFilterWebshop)
                for (const auto& company : results)
                    std::static_pointer_cast<FullCompany>(company)->isWebShop = true;
            if (const auto district = textAt(answer, "districtCode"))
                districtCode = *district;
            // Unlike the district code, which keeps its old value when the key gives no text,
            // category and type are reset to a null string.
            searchCategory = textAt(answer, "searchCategory").value_or(QString());
            searchType = textAt(answer, "searchType").value_or(QString());
        } else {
            readFeatureList<FullCompany>(*this, answer);
        }
    } else {
        parseCompanyPage(answer, type);
    }
    datestamp = QDateTime::currentDateTimeUtc();
    return true;
}

// Reads a company page in three steps: counts and search words, then the adverts as company
// records, then the products, which are attached to the company when there is exactly one. Keys
// that are absent leave their fields as they were.
void CompanySearchResults::parseCompanyPage(const Json::Value& answer, int type)
{
    if (getValueInObject(answer, "totalHits"))
        totalHits = integerAt(answer, "totalHits");
    if (getValueInObject(answer, "totalCount"))
        hits = integerAt(answer, "totalCount");
    if (const auto district = textAt(answer, "districtCode"))
        districtCode = *district;
    if (const auto category = textAt(answer, "searchCategory"))
        searchCategory = *category;
    if (const auto kind = textAt(answer, "searchType"))
        searchType = *kind;

    // A lone "advert" is wrapped in a one-element array so that both forms take the same path
    // below. The array form wins when both are given.
    std::optional<Json::Value> adverts = json::arrayOrNil(answer, "adverts");
    if (!adverts)
        if (const auto advert = getValueInObject(answer, "advert")) {
            adverts = Json::Value(Json::arrayValue);
            adverts->append(*advert);
        }
    // With neither form the earlier results stay and resultsPresent is not touched, which differs
    // from an empty "adverts" array, which sets an empty list.
    if (!adverts)
        return;
    // Only the company info page builds records. Other types get an empty list that is marked
    // present, and the size check below then ends the method.
    setResults(type == kCompanyInfoPage ? buildEach<FullCompany>(*adverts)
                                        : std::vector<std::shared_ptr<BaseValueObject>>{});

    const auto products = json::arrayOrNil(answer, "products");
    // The products carry no link to a particular advert here, so they are assigned only when one
    // company leaves no doubt about the owner. This also guards front() against an empty list.
    if (results.size() != 1 || !products)
        return;
    auto company = std::static_pointer_cast<FullCompany>(results.front());
    std::vector<std::shared_ptr<BaseProduct>> others;
    // Products are sorted by name: the two special names go to fields of their own, where a
    // repeated one replaces the earlier, and the rest are collected in server order.
    for (const Json::Value& product : *products) {
        if (!product.isObject())
            continue;
        const QString name = textAt(product, "name").value_or(QString());
        if (name == "mobile_video") {
            company->mobileVideoProduct = BaseValueObject::initWithInfo<MobileVideoProduct>(product);
        } else if (name == "mobile_company_stru_list_summary") {
            auto listing = BaseValueObject::initWithInfo<ZelProduct>(product);
            // The listing gets the company's identifier from here, after its own fields have been
            // parsed, so this value is the one that stays.
            listing->talvoId = company->getId();
            company->zelProduct = listing;
        } else {
            others.push_back(BaseValueObject::initWithInfo<BaseProduct>(product));
        }
    }
    company->products = std::move(others);
    company->createFullLogoUrl();
}

std::shared_ptr<CommonSearchResults> CompanySearchResults::copy() const
{
    auto list = std::make_shared<CompanySearchResults>();
    copyInto(*list);
    list->districtCode = districtCode;
    list->searchCategory = searchCategory;
    list->searchType = searchType;
    return list;
}

bool PersonSearchResults::parseSearchResults(const Json::Value& answer, int type)
{
    resultType = type;
    if (type == kMapList) {
        readFeatureList<BasePerson>(*this, answer);
    } else {
        // Both counts are overwritten on every parse, whereas the company page keeps the old count
        // when its key is missing.
        totalHits = integerAt(answer, "totalHits");
        hits = integerAt(answer, "totalCount");
        // Without "records" the earlier list and its presence flag stay. A "records" value that is
        // not an array gives an empty list marked as present.
        if (const Json::Value* records = json::find(answer, "records"))
            setResults(buildEach<BasePerson>(*records));
    }
    datestamp = QDateTime::currentDateTimeUtc();
    return true;
}

std::shared_ptr<CommonSearchResults> PersonSearchResults::copy() const
{
    auto list = std::make_shared<PersonSearchResults>();
    copyInto(*list);
    return list;
}

// Takes two answer forms: a map list, which is a single place or a "features" collection, and
// otherwise a geocoding answer nested as search, geocodingResponse, locations. The time stamp is
// set and true returned even when neither form yields a list.
bool MapSearchResults::parseSearchResults(const Json::Value& answer, int type)
{
    resultType = type;
    if (type == kMapList) {
        // Unlike the other lists, a single place is only "Feature" exactly.
        const auto kind = textAt(answer, "type");
        const bool single = kind && *kind == "Feature";
        if (single) {
            // The whole answer is the place, so it is wrapped in an array to go through the same
            // builder as a collection.
            Json::Value elements(Json::arrayValue);
            elements.append(answer);
            setResults(buildEach<MapLocation>(elements));
        } else if (kind) {
            if (const Json::Value* elements = json::find(answer, "features"))
                setResults(buildEach<MapLocation>(*elements));
        }
        // A single place has its counts set to 1 here, while any other answer, even one without a
        // "type", takes them from its own keys.
        if (single) {
            totalHits = hits = 1;
            startIndex = 0;
        } else {
            readCounts(answer);
        }
    } else if (const Json::Value* search = json::findObject(answer, "search")) {
        if (const Json::Value* response = json::findObject(*search, "geocodingResponse")) {
            totalHits = integerAt(*response, "totalHits");
            hits = integerAt(*response, "totalCount");
            const Json::Value* locations = json::find(*response, "locations");
            // Missing locations are passed on as a JSON null, which buildEach turns into an empty
            // list. The result then counts as present with no hits.
            setResults(buildEach<MapLocation>(locations ? *locations : Json::Value::nullSingleton()));
        }
    }
    datestamp = QDateTime::currentDateTimeUtc();
    return true;
}

std::shared_ptr<CommonSearchResults> MapSearchResults::copy() const
{
    auto list = std::make_shared<MapSearchResults>();
    copyInto(*list);
    return list;
}

SearchMetaDataVO SearchMetaDataVO::fromInfo(const Json::Value& info)
{
    SearchMetaDataVO metadata;
    if (!info.isObject())
        return metadata;
    const auto readText = [&](const char* key, QString& field) {
        if (const auto text = textAt(info, key))
            field = *text;
    };
    // A missing or null key leaves the field's default of 0, so a count of 0 can mean either no
    // hits or no figure from the server.
    const auto readCount = [&](const char* key, int& field) {
        if (const auto value = BaseValueObject::getValueInObject(info, key))
            field = json::readInteger(value);
    };
    readText("preferredIndex", metadata.preferredIndex);
    readText("searchWord", metadata.searchWord);
    readText("geoSearchWord", metadata.geoSearchWord);
    readCount("numberOfYellowHits", metadata.yellowHits);
    readCount("numberOfWhiteHits", metadata.whiteHits);
    readCount("numberOfGeoHits", metadata.mapHits);
    readCount("numberOfWebShops", metadata.webshopHits);
    return metadata;
}

QString SearchMetaDataVO::getSearchPhrase() const
{
    QString phrase = searchWord;
    if (!geoSearchWord.isEmpty()) {
        // Only the first letter changes: "pizza" with "new york" gives "pizza New york", and
        // "oslo" without a search word gives "Oslo" with no leading space.
        const QString place = geoSearchWord.left(1).toUpper() + geoSearchWord.mid(1);
        phrase += phrase.isEmpty() ? place : " " + place;
    }
    return phrase;
}

// Never returns null, so the map answer's parser can read the display fields without a check even
// when the hints are missing.
std::shared_ptr<MapResultDisplayVO> MapResultDisplayVO::fromInfo(const std::optional<Json::Value>& info)
{
    auto display = std::make_shared<MapResultDisplayVO>();
    if (!info || !info->isObject())
        return display;
    display->index = textAt(*info, "index");
    display->onMove = textAt(*info, "onMove");
    display->zoom = integerAt(*info, "zoom");
    // The pair is ordered longitude first: [10.75, 59.91] becomes longitude 10.75 and latitude
    // 59.91. Any other length or a non-numeric entry leaves the center unset.
    const auto center = BaseValueObject::getValueInObject(*info, "center");
    if (center && center->isArray() && center->size() == 2 && (*center)[0].isNumeric() && (*center)[1].isNumeric()) {
        platform::LocationFix point;
        point.longitude = (*center)[0].asDouble();
        point.latitude = (*center)[1].asDouble();
        display->center = point;
    }
    return display;
}

std::shared_ptr<FullMapApiSearchResultsVO> FullMapApiSearchResultsVO::initWithResults(const Json::Value& answer,
                                                                                      bool onlyYp,
                                                                                      bool autoUpdateAppModel)
{
    auto results = std::make_shared<FullMapApiSearchResultsVO>();
    results->parseSearchResults(answer, onlyYp, autoUpdateAppModel);
    return results;
}

// Order matters here: display hints and filter state first, then the lists, then the metadata,
// which corrects the person total and may finally have its own counts cleared.
bool FullMapApiSearchResultsVO::parseSearchResults(const Json::Value& answer, bool onlyYp, bool updateAppModel)
{
    auto display = MapResultDisplayVO::fromInfo(getValueInObject(answer, "displ"));
    if (updateAppModel) {
        AppModel& model = AppModel::getAppModel();
        // An index outside this table, or none at all, leaves the model's filter as it was.
        static const std::pair<const char*, int> filters[] = {
            {"yp", kFilterCompanies}, {"wp", kFilterPersons}, {"geo", kFilterPlaces}, {"ws", kFilterWebshop}};
        for (const auto& [index, filter] : filters)
            if (display->index == QString(index))
                model.filterState = filter;
        // The model and this result share one display object, so a change made through either is
        // seen by both.
        model.mapSearchDisplayResults = display;
    }
    mapDisplayResults = display;

    const Json::Value* search = json::findObject(answer, "search");
    const Json::Value& lists = search ? *search : Json::Value::nullSingleton();
    if (const Json::Value* geo = json::findObject(lists, "geo")) {
        geoResults = CommonSearchResults::initWithResults<MapSearchResults>(*geo, kMapList);
        // The lists carry no map hints of their own, so the answer's center and zoom are copied
        // into the place and company lists. The person list does not get them.
        geoResults->centerPoint = display->center;
        geoResults->zoomLevel = display->zoom;
    }
    // After the filter state is set: a web shop answer's companies are read as web shops.
    if (const Json::Value* yp = json::findObject(lists, "yp")) {
        ypResults = CommonSearchResults::initWithResults<CompanySearchResults>(*yp, kMapList);
        ypResults->centerPoint = display->center;
        ypResults->zoomLevel = display->zoom;
    }
    // The person list is created even when the answer has none, because the total correction below
    // reads it without a null check.
    if (const Json::Value* wp = json::findObject(lists, "wp"))
        wpResults = CommonSearchResults::initWithResults<PersonSearchResults>(*wp, kMapList);
    else
        wpResults = std::make_shared<PersonSearchResults>();

    if (const Json::Value* info = json::findObject(answer, "apiMetaData"))
        metadata = SearchMetaDataVO::fromInfo(*info);
    totalHits = integerAt(answer, "totalHits");
    hits = integerAt(answer, "totalCount");
    // Fills in a person total the list itself did not give: a total of 0 with whiteHits 12 becomes
    // 12. This must run before the counts are cleared below, or the 12 would be lost.
    if (metadata && wpResults->totalHits == 0 && metadata->whiteHits > 0)
        wpResults->totalHits = metadata->whiteHits;
    if (onlyYp && metadata)
        metadata->whiteHits = metadata->mapHits = 0;
    return true;
}

// A page delivers its companies in ypResults whichever filter is on, so the model's current filter
// picks the list they join; under the person or place filter they are not merged. Persons and
// places are merged under any filter.
void FullMapApiSearchResultsVO::appendResults(const FullMapApiSearchResultsVO& page)
{
    if (holdsResults(page.ypResults)) {
        const int filter = AppModel::getAppModel().filterState;
        if (filter == kFilterCompanies)
            mergeInto(ypResults, page.ypResults);
        else if (filter == kFilterWebshop)
            mergeInto(webshopResults, page.ypResults);
    }
    if (holdsResults(page.wpResults))
        mergeInto(wpResults, page.wpResults);
    if (holdsResults(page.geoResults))
        mergeInto(geoResults, page.geoResults);
}

// Counts an index only when its list exists: yellowHits 30, whiteHits 12 and mapHits 5 without a
// place list give 42. Web shop hits are not part of the sum.
int FullMapApiSearchResultsVO::totalNumberOfYpWpGeo() const
{
    if (!metadata)
        return 0;
    return (ypResults ? metadata->yellowHits : 0) + (wpResults ? metadata->whiteHits : 0) +
           (geoResults ? metadata->mapHits : 0);
}

// Replaces any earlier extended results and shares the other answer's lists instead of copying
// them, so later merges into the extended lists also change that answer's lists.
void FullMapApiSearchResultsVO::addResultsAsExtendedGeoSearchResults(const FullMapApiSearchResultsVO& other)
{
    ypResultsExtended = other.ypResults;
    wpResultsExtended = other.wpResults;
    geoResultsExtended = other.geoResults;
    mapDisplayResultsExtended = other.mapDisplayResults;
    metadataExtended = other.metadata;
}

// Passes false so that lastSearchWasAppend is not raised on the extended lists, though their hits
// still add up. If the same answer was already adopted by addResultsAsExtendedGeoSearchResults,
// field and page are one list and mergeInto takes its copying branch.
void FullMapApiSearchResultsVO::appendExtendedGeoResults(const FullMapApiSearchResultsVO& other)
{
    if (holdsResults(other.ypResults))
        mergeInto(ypResultsExtended, other.ypResults, false);
    if (holdsResults(other.wpResults))
        mergeInto(wpResultsExtended, other.wpResults, false);
    if (holdsResults(other.geoResults))
        mergeInto(geoResultsExtended, other.geoResults, false);
}

} // namespace app
