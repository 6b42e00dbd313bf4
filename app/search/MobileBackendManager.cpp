// Requests to the directory search back end and the handling of its answers.
#include "search/MobileBackendManager.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TVLog.h"
#include "location/LocationManager.h"
#include "search/SearchResults.h"
#include "utils/Utils.h"

#include <QJsonDocument>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>

namespace app {

namespace {

// Turns searches by text, category, map position, area or id into request addresses, sends them
// through one JSONCommunicator and stores the answers in the shared AppModel. The entry points set
// the search method, then hand their parameters to searchForWithParameters, which applies the
// request rules and remembers the result in currentSearchInfo; info pages go straight to
// performSearchWithStringURL. The communicator reports back through the delegate methods, and
// finishedReceivingJSONData picks the parser by the type and method still held in the members.
// These must therefore be set before a request goes out. Screens learn of each stage through
// notifications.
std::mutex g_instanceMutex;
// Created by getInstance and deleted by resetInstance, both under g_instanceMutex.
MobileBackendManager* g_instance = nullptr;
// An aborted manager's helper may be reporting right now: it is kept until the next abort.
std::unique_ptr<JSONCommunicator> g_retiredCommunicator;

// The members of an answer that hold its result records.
const char* const kResultLists[] = {"features", "records", "elements", "locations", "adverts", "products"};

bool isResultList(const std::string& key)
{
    return std::any_of(std::begin(kResultLists), std::end(kResultLists), [&key](const char* name) { return key == name; });
}

// The lists sit near the top of an answer; deeper members are parts of one record.
constexpr int kListDepth = 4;

// The size of the longest result list, found by walking nested dictionaries with the root at depth
// 0. Arrays are measured but not entered, so a list inside a single record does not count.
Json::ArrayIndex longestList(const Json::Value& value, int depth)
{
    if (!value.isObject() || depth > kListDepth)
        return 0;
    Json::ArrayIndex longest = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->isArray() && isResultList(it.name()))
            longest = std::max(longest, it->size());
        longest = std::max(longest, longestList(*it, depth + 1));
    }
    return longest;
}

// Takes the same walk as longestList, so each list measured there is reached here. Shortens in
// place: the first `limit` elements stay and the rest are dropped.
void cutLists(Json::Value& value, Json::ArrayIndex limit, int depth)
{
    if (!value.isObject() || depth > kListDepth)
        return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->isArray() && isResultList(it.name()) && it->size() > limit)
            it->resize(limit);
        cutLists(*it, limit, depth + 1);
    }
}

// Must name each event that getInstance listens to: resetInstance removes listeners by this table,
// and one left behind would call a deleted manager.
const char* const kListenedEvents[] = {kNotificationAbortOngoingSearches, kNotificationOpenLaunchMenu,
                                       kNotificationFilter, kNotificationSearchInMap};

SettingsManager& settings()
{
    return SettingsManager::getInstance();
}

// A missing setting gives an empty text, which getParameterString leaves out of the address.
QVariantMap relevance()
{
    return {{"relevance", settings().getSettingsValue("SEARCH_API_DEFAULT_RELEVANCE").toString()}};
}

// An entry replaces one of the same key already in the target.
void addEntries(QVariantMap& target, const QVariantMap& entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        target.insert(it.key(), it.value());
}

// "longitude,latitude" in the shortest decimal form of each; "0,0" without a position.
QString centerText(const std::optional<platform::LocationFix>& position)
{
    if (!position)
        return "0,0";
    return QString::number(position->longitude, 'g', QLocale::FloatingPointShortest) + "," +
           QString::number(position->latitude, 'g', QLocale::FloatingPointShortest);
}

std::optional<platform::LocationFix> devicePosition()
{
    return LocationManager::getInstance().currentLocation();
}

// The search address with the settings' protocol in front. An address that already names its
// scheme is taken as it is; a bare scheme name gets its "://".
QString searchAddress(int api, int type)
{
    const QString address = settings().getSearchURLFor(api, type);
    // An empty address stays empty rather than becoming a bare protocol, so
    // searchForWithParameters can tell that none is configured.
    if (address.isEmpty() || address.contains("://"))
        return address;
    QString protocol = settings().getSettingsValue("SEARCH_API_PROTOCOL").toString();
    if (!protocol.isEmpty() && !protocol.endsWith("://"))
        protocol += "://";
    return protocol + address;
}

// Companies and webshop share "yp", so the index alone does not tell them apart. A state without a
// list gives an empty text, which callers take as the sign to leave the index out or to stop.
QString indexForFilterState(int state)
{
    switch (state) {
    case kFilterCompanies:
    case kFilterWebshop:
        return "yp";
    case kFilterPersons:
        return "wp";
    case kFilterPlaces:
        return "geo";
    default:
        return {};
    }
}

// Null both for an unknown state and for a list not yet loaded; callers must check.
std::shared_ptr<CommonSearchResults> listForFilterState(const FullMapApiSearchResultsVO* results, int state)
{
    if (!results)
        return nullptr;
    switch (state) {
    case kFilterCompanies:
        return results->ypResults;
    case kFilterPersons:
        return results->wpResults;
    case kFilterPlaces:
        return results->geoResults;
    case kFilterWebshop:
        return results->webshopResults;
    default:
        return nullptr;
    }
}

// The word belonging to the results on show, which can differ from currentSearchWord once another
// request has been prepared.
QString currentMetadataSearchWord()
{
    const auto results = AppModel::getAppModel().searchResults;
    return results && results->metadata ? results->metadata->searchWord : QString();
}

// The webshop heading code of the country, when the settings name one.
QVariantMap changeToWebshopParameters(QVariantMap parameters)
{
    // A setting that is missing or is not a map leaves the parameters unchanged, here and for the
    // table inside it.
    const QVariant shop = settings().getSettingsValue("WEBSHOP_SETTINGS");
    if (shop.typeId() != QMetaType::QVariantMap)
        return parameters;
    const QVariant codes = shop.toMap().value("WEBSHOP_HEADINGCODES");
    if (codes.typeId() != QMetaType::QVariantMap)
        return parameters;
    // The country is looked up in upper case, so "se" finds a table entry "SE" but not one written
    // "se".
    const QString country = settings().getLocalSettingsValue("COUNTRY_ID").toString().toUpper();
    const QVariantMap table = codes.toMap();
    if (table.contains(country))
        parameters["heading_code"] = table.value(country);
    return parameters;
}

// Goes through compact JSON text, written by one library and read by the other, to turn the tree
// into Qt's own types.
QVariant answerAsVariant(const Json::Value& answer)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, answer);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant();
}

} // namespace

MobileBackendManager& MobileBackendManager::getInstance()
{
    // Held through creation and registration, so two threads cannot build two managers. The mutex
    // is not recursive: nothing called under it may call getInstance again.
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) {
        g_instance = new MobileBackendManager();
        MobileBackendManager* manager = g_instance;
        auto& bus = NotificationManager::getInstance();
        // The listeners hold a bare pointer to the manager and must be removed before it is
        // deleted, which resetInstance does.
        bus.addListener(manager, [manager](const platform::Notification&) { manager->abortSearch(); },
                        kNotificationAbortOngoingSearches);
        bus.addListener(manager, [manager](const platform::Notification&) { manager->abortSearch(); },
                        kNotificationOpenLaunchMenu);
        bus.addListener(
            manager, [manager](const platform::Notification&) { manager->filterChangedAndRequiresSearchUpdate(); },
            kNotificationFilter);
        bus.addListener(manager, [manager](const platform::Notification&) { manager->refreshMapSearch(); },
                        kNotificationSearchInMap);
    }
    return *g_instance;
}

void MobileBackendManager::resetInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        return;
    // Listeners go first, then the manager they point to. The retired communicator is released
    // last, since no later abort would replace it.
    if (AppPlatform::exists())
        for (const char* name : kListenedEvents)
            NotificationManager::getInstance().removeListener(g_instance, name);
    delete g_instance;
    g_instance = nullptr;
    g_retiredCommunicator.reset();
}

MobileBackendManager::MobileBackendManager() = default;

MobileBackendManager::~MobileBackendManager()
{
    // The delegate is cleared before the abort, so that nothing the abort reports can reach a
    // manager being destroyed.
    if (m_communicator) {
        m_communicator->setDelegate(nullptr);
        m_communicator->abortRequest();
    }
}

void MobileBackendManager::post(const char* name, const std::optional<QVariantMap>& payload)
{
    // The sender travels as an untyped pointer, so a listener that wants the manager has to cast
    // it back.
    NotificationManager::getInstance().notifyListeners(name, QVariant::fromValue(static_cast<void*>(this)), payload);
}

// Entry points --------------------------------------------------------------------------

void MobileBackendManager::searchFor(const QString& text, const std::optional<QVariantMap>& parameters)
{
    if (text.isEmpty())
        return;
    currentSearchMethod = kSearchMethodNew;
    searchAfterUserMovedMap = false;
    // Only 91 makes searchForWithParameters ask for a proximity search, so 90 returns to the
    // ordinary one.
    AppModel::getAppModel().sortingState = 90;
    resetZoomLevel();
    currentHeadingCode.clear();
    QVariantMap prepared = parameters.value_or(QVariantMap());
    // Added after the caller's parameters, so the setting wins over a "relevance" passed in.
    addEntries(prepared, relevance());
    searchForWithParameters(text, prepared, kSearchTypeText);
}

void MobileBackendManager::searchForCategory(const QString& searchWord, const QString& headingCode,
                                             const QString& categoryLabel)
{
    // Set before searchForWithParameters runs: there a heading code outside a category search
    // drops the map parameters and sends "-" as the area.
    currentSearchType = kSearchTypeCategory;
    currentSearchMethod = kSearchMethodNew;
    searchAfterUserMovedMap = false;
    AppModel& model = AppModel::getAppModel();
    model.sortingState = 90;
    // The label is stored now because finishedReceivingJSONData leaves activeSearchWord alone for
    // category searches.
    model.activeSearchWord = categoryLabel;
    resetZoomLevel();
    currentHeadingCode = headingCode;
    searchForWithParameters(searchWord, {{"heading_code", headingCode}}, kSearchTypeCategory);
}

void MobileBackendManager::extendSearchWith(int pageSize)
{
    AppModel& model = AppModel::getAppModel();
    model.sortingState = 90;
    // Paging continues the search whose results are on show, so its type is taken from the model
    // and not from the last request.
    currentSearchType = model.activeSearchType;
    // With this method searchForWithParameters keeps the offset and page size given below; for
    // other methods it drops the offset and asks for 20.
    currentSearchMethod = kSearchMethodNextPage;
    const int state = model.filterState;

    QVariantMap parameters;
    const auto list = listForFilterState(model.searchResults.get(), state);
    const bool knownState = !indexForFilterState(state).isEmpty();
    // The next page starts where the last one ended: a list at start 20 with page size 20 asks for
    // offset 40. Without a known state or a list it starts at 0.
    parameters["offset"] = QString::number(knownState && list ? list->startIndex + list->pageSize : 0);
    parameters["pageSize"] = QString::number(pageSize);
    const QString index = indexForFilterState(state);
    if (!index.isEmpty())
        parameters["index"] = index;
    if (index == "geo")
        parameters["disableRankLogic"] = "true";
    // Repeats the map window of the previous request, so the next page is asked for the same area.
    for (const char* key : {"viewPx", "center", "adjPx"})
        if (currentSearchInfo.contains(key))
            parameters[key] = currentSearchInfo.value(key);
    if (state == kFilterWebshop)
        parameters = changeToWebshopParameters(parameters);
    if (currentSearchType == kSearchTypeCategory)
        parameters["heading_code"] = currentHeadingCode;
    else
        addEntries(parameters, relevance());
    searchForWithParameters(currentMetadataSearchWord(), parameters, currentSearchType);
}

void MobileBackendManager::filterChangedAndRequiresSearchUpdate()
{
    // Done before anything else, so an answer still on its way cannot overwrite the list the user
    // has just chosen.
    abortSearch();
    AppModel& model = AppModel::getAppModel();
    const int state = model.filterState;
    const QString index = indexForFilterState(state);
    if (index.isEmpty())
        return;
    const auto list = listForFilterState(model.searchResults.get(), state);
    // A list that already has hits is shown again without a request; the completion notice then
    // carries no payload.
    if (list && !list->results.empty()) {
        currentSearchInfo["index"] = index;
        // The pointer is not null here: a non-empty index means one of the four states that
        // lastMethodForFilterState knows.
        currentSearchMethod = *lastMethodForFilterState(state);
        model.activeSearchMethod = currentSearchMethod;
        post(kNotificationSearchCompleted);
        return;
    }
    if (state == kFilterCompanies)
        resetZoomLevel();
    // Makes finishedReceivingJSONData replace only the chosen list and leave the others.
    currentSearchMethod = kSearchMethodListSwitch;
    // Starts from the last request so the same search is repeated for another list. The heading
    // code is then set for the webshop where the settings name one, or removed for the other
    // lists.
    QVariantMap parameters = currentSearchInfo;
    parameters["index"] = index;
    if (state == kFilterWebshop)
        parameters = changeToWebshopParameters(parameters);
    else
        parameters.remove("heading_code");
    searchForWithParameters(currentSearchWord, parameters, kSearchTypeText);
}

void MobileBackendManager::abortSearch()
{
    if (!m_communicator)
        return;
    // Cleared before the abort, so the abandoned request can no longer report to this manager.
    m_communicator->setDelegate(nullptr);
    m_communicator->abortRequest();
    // Leaves m_communicator null, which makes the next request create a new one. The helper
    // retired by the previous abort is destroyed here.
    g_retiredCommunicator = std::move(m_communicator);
}

void MobileBackendManager::refreshMapSearch()
{
    refreshLastSearchWithNewPosition(AppModel::getAppModel().mapCenterLocation.get());
}

void MobileBackendManager::refreshLastSearchWithNewPosition(const std::optional<platform::LocationFix>& position)
{
    // Set before the checks below, so the move is noted even when no new search follows.
    searchAfterUserMovedMap = true;
    AppModel& model = AppModel::getAppModel();
    // Only the company list follows the map; the other lists stay as they are.
    if (model.filterState != kFilterCompanies)
        return;
    const QString word = currentMetadataSearchWord();
    if (word.isEmpty())
        return;
    model.sortingState = 90;
    currentSearchType = model.activeSearchType;
    currentSearchMethod = kSearchMethodMapMoved;
    // This also sets searchZoomLevel to the map's zoom, which searchForWithParameters then sends.
    QVariantMap parameters = locationParametersForLocation(position);
    parameters["phase"] = "move";
    parameters["index"] = "yp";
    if (currentSearchType == kSearchTypeCategory)
        parameters["heading_code"] = currentHeadingCode;
    else
        addEntries(parameters, relevance());
    searchForWithParameters(word, parameters, currentSearchType);
}

void MobileBackendManager::searchForInGeoLocation(const QString& word, const QString& area)
{
    AppModel& model = AppModel::getAppModel();
    currentSearchType = model.activeSearchType;
    // With this method searchForWithParameters sends the named area without centre, margins or
    // zoom, and finishedReceivingJSONData does not record it as the list's last method.
    currentSearchMethod = kSearchMethodGeoArea;
    searchAfterUserMovedMap = false;
    model.sortingState = 90;
    currentHeadingCode.clear();
    QVariantMap parameters{{"geo_area", area}, {"index", "yp"}};
    addEntries(parameters, relevance());
    searchForWithParameters(word, parameters, currentSearchType);
}

void MobileBackendManager::searchForTalvoId(const QString& id, const QString& indexType)
{
    currentSearchType = kSearchTypeText;
    currentSearchMethod = kSearchMethodNew;
    // The empty word is left out of the address, so the id alone selects the record: under "id"
    // for the index "yp", under "ps_id" for any other.
    searchForWithParameters(QString(""), {{"index", indexType}, {indexType == "yp" ? "id" : "ps_id", id}},
                            kSearchTypeText);
}

void MobileBackendManager::searchExtendGeoProximity()
{
    currentSearchType = kSearchTypeText;
    currentSearchMethod = kSearchMethodNew;
    // Zooms out to widen the area: two levels above 13, otherwise one, and never below 1. So 15
    // gives 13, 14 gives 12, 13 gives 12, and 1 stays 1.
    searchZoomLevel = std::max(1, searchZoomLevel > 13 ? searchZoomLevel - 2 : searchZoomLevel - 1);
    QVariantMap parameters{{"zoom", QString::number(searchZoomLevel)}, {"phase", "first"}, {"index", "yp"}};
    addEntries(parameters, relevance());
    // Keeps the centre of the previous search, so that the wider area surrounds the same place.
    if (currentSearchInfo.contains("center"))
        parameters["center"] = currentSearchInfo.value("center");
    const auto results = AppModel::getAppModel().searchResults;
    const QString phrase = results && results->metadata ? results->metadata->getSearchPhrase() : QString();
    searchForWithParameters(phrase, parameters, kSearchTypeText);
}

void MobileBackendManager::getInfopageForCustomerWithId(const QString& id)
{
    // Drops the earlier page before the request, so its data is not taken for the new customer's
    // if the request fails.
    AppModel::getAppModel().resetInfopageSearchResults();
    currentSearchType = kSearchTypeCompanyPage;
    currentSearchMethod = kSearchMethodNew;
    // Bypasses searchForWithParameters, so currentSearchWord and currentSearchInfo still describe
    // the list search and paging can go on afterwards.
    performSearchWithStringURL(searchAddress(3, 5) + getParameterString({{"talvo_id", id}}));
}

void MobileBackendManager::getInfopageForPersonWithId(const QString& id)
{
    AppModel::getAppModel().resetInfopageSearchResults();
    currentSearchType = kSearchTypePersonPage;
    currentSearchMethod = kSearchMethodNew;
    // As for a customer, but with other address arguments and the id under "ps_id".
    performSearchWithStringURL(searchAddress(1, 5) + getParameterString({{"ps_id", id}}));
}

void MobileBackendManager::setTestAPIOn(bool on)
{
    SettingsManager& manager = settings();
    AppModel& model = AppModel::getAppModel();
    const QString environment = manager.getLocalSettingsValue("SETTINGS_API_ENVIRONMENT").toString();
    QVariantMap profiles = manager.getSettingsValue("SEARCH_API_PROFILES").toMap();
    QVariantMap profile = profiles.value(environment).toMap();
    QVariantMap source;
    if (on) {
        source = manager.getSettingsValue("TEST_API_SETTINGS").toMap();
        // The profile with its key and host is saved together with the present protocol and base
        // before the test values replace them, so switching off can put them back.
        QVariantMap saved = profile;
        saved["SEARCH_API_PROTOCOL"] = manager.getSettingsValue("SEARCH_API_PROTOCOL");
        saved["SEARCH_API_BASE"] = manager.getSettingsValue("SEARCH_API_BASE");
        model.savedAPIProfile.set(saved);
    } else {
        // When nothing was saved the source is empty, the check below fails and the settings stay
        // as they are.
        source = model.savedAPIProfile.get().value_or(QVariantMap());
    }
    const auto present = [&](const char* key) {
        return source.contains(key) && !source.value(key).toString().isEmpty();
    };
    // Key, host and base must all be there, or nothing is changed; this avoids a mix of two
    // environments. The protocol is not required and is copied even when empty.
    if (present("SEARCH_API_KEY") && present("SEARCH_API_HOST") && present("SEARCH_API_BASE")) {
        QVariantMap all = manager.appSettings().value_or(QVariantMap());
        profile["SEARCH_API_KEY"] = source.value("SEARCH_API_KEY");
        profile["SEARCH_API_HOST"] = source.value("SEARCH_API_HOST");
        // The maps are copies, so each change has to be written back outward: profile into
        // profiles, profiles into the settings, and these into the manager.
        profiles[environment] = profile;
        all["SEARCH_API_PROFILES"] = profiles;
        all["SEARCH_API_BASE"] = source.value("SEARCH_API_BASE");
        all["SEARCH_API_PROTOCOL"] = source.value("SEARCH_API_PROTOCOL");
        manager.setAppSettings(all);
    }
    // Sent in both directions and also when the settings were left unchanged.
    NotificationManager::getInstance().notifyListeners(kNotificationTestAPIEnabled);
}

// Request rules --------------------------------------------------------------------------

QString MobileBackendManager::getParameterString(const QVariantMap& parameters)
{
    // Each pair is put as "&key=value", so the address in front must already have its query part
    // begun. With q "pizza", zoom "12" and an empty search_type the text is "&q=pizza&zoom=12".
    QString text;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        // Only texts are sent. A number stored as an int would be skipped without notice, which is
        // why callers use QString::number.
        if (it.value().typeId() != QMetaType::QString)
            continue;
        const QString value = it.value().toString();
        if (it.key().isEmpty() || value.isEmpty())
            continue;
        text += "&" + it.key() + "=" + urlEncode(value);
    }
    return text;
}

QVariantMap MobileBackendManager::locationParametersForLocation(const std::optional<platform::LocationFix>& position)
{
    const AppModel& model = AppModel::getAppModel();
    const QSizeF size = model.deviceSize();
    const int zoom = model.mapZoomLevel.load();
    const double metersPerPixel = model.metersPerPixel.load();
    // Without a platform to ask, the phone offsets are used.
    const bool phone = !AppPlatform::exists() || AppPlatform::current().device().isPhone();
    const QVariantMap offsets =
        settings().getSettingsValue(phone ? "SEARCH_PARAM_OFFSET_IPHONE" : "SEARCH_PARAM_OFFSET").toMap();
    const auto margin = [&](const char* side, double halfScreen) {
        const double pixels = Utils::calculateNewOffset(offsets.value(side).toInt(), zoom, metersPerPixel, halfScreen);
        // Without a screen or a scale there is no margin to speak of.
        if (!std::isfinite(pixels))
            return 0;
        // Clamped before the cast, because converting a double outside the range of int is
        // undefined in C++.
        return static_cast<int>(std::clamp(pixels, double(INT_MIN), double(INT_MAX)));
    };
    const double halfWidth = size.width() / 2, halfHeight = size.height() / 2;
    const int left = margin("SEARCH_PARAM_OFFSET_LEFT", halfWidth);
    const int right = margin("SEARCH_PARAM_OFFSET_RIGHT", halfWidth);
    const int top = margin("SEARCH_PARAM_OFFSET_TOP", halfHeight);
    const int bottom = margin("SEARCH_PARAM_OFFSET_BOTTOM", halfHeight);
    // A side effect callers rely on: searchForWithParameters overwrites "zoom" with this member.
    searchZoomLevel = zoom;
    // The margins run top, right, bottom, left: 10, 20, 30 and 40 in that order give
    // "10,20,30,40". The screen size loses its fraction, so a width of 390.5 is sent as 390.
    return {{"center", centerText(position)},
            {"adjPx", QString("%1,%2,%3,%4").arg(top).arg(right).arg(bottom).arg(left)},
            {"viewPx", QString("%1,%2").arg(static_cast<int>(size.width())).arg(static_cast<int>(size.height()))},
            {"zoom", QString::number(zoom)}};
}

void MobileBackendManager::resetZoomLevel()
{
    // A missing or unreadable zoom setting gives 0.
    searchZoomLevel = settings().getSettingsValue("XI_API_PARAMETERS").toMap().value("zoom").toInt();
}

void MobileBackendManager::searchForWithParameters(const QString& word, const QVariantMap& given, int type)
{
    // Worked out before currentSearchType is overwritten two lines below, since it depends on the
    // type set until now.
    const bool headingFlag = given.contains("heading_code") && currentSearchType != kSearchTypeCategory;
    currentSearchWord = word;
    currentSearchType = type;
    QVariantMap parameters = given;
    const int method = currentSearchMethod;

    if (type != kSearchTypePersonPage && type != kSearchTypeCompanyPage) {
        SitecatalystManager& analytics = SitecatalystManager::getInstance();
        const QString visitor = analytics.sitecatalyst_visitorId(), suite = analytics.sitecatalyst_rsid();
        // The two ids are sent together or not at all.
        if (!visitor.isEmpty() && !suite.isEmpty()) {
            parameters["vid"] = visitor;
            parameters["rsid"] = suite;
        }
    }
    parameters["q"] = word;
    // Only a next page may choose its size; any other request asks for 20, even if its parameters
    // were copied from a larger one.
    if (!(parameters.contains("pageSize") && method == kSearchMethodNextPage))
        parameters["pageSize"] = "20";
    const bool geoArea = parameters.contains("geo_area");
    const auto position = devicePosition();
    // The device position only fills in for a missing centre; a centre from the caller stays, and
    // a search by area gets none.
    if (!geoArea && !parameters.contains("center") && position)
        parameters["center"] = centerText(position);
    // A new search that names no phase, and each list switch, go out as "first" with autoExpand.
    // All others go out as "move" without it, whatever phase they came with.
    if ((!parameters.contains("phase") && method == kSearchMethodNew) || method == kSearchMethodListSwitch) {
        parameters["phase"] = "first";
        parameters["autoExpand"] = "true";
    } else {
        parameters["phase"] = "move";
        parameters.remove("autoExpand");
    }
    // An offset copied from an earlier paging request would skip the first hits of a new list.
    if (method != kSearchMethodNextPage)
        parameters.remove("offset");
    if (!geoArea) {
        const QVariantMap defaults = settings().getSettingsValue("XI_API_PARAMETERS").toMap();
        if (!parameters.contains("adjPx") && defaults.contains("adjpx"))
            parameters["adjPx"] = defaults.value("adjpx").toString();
        if (!parameters.contains("viewPx") && defaults.contains("viewpx"))
            parameters["viewPx"] = defaults.value("viewpx").toString();
        // Replaces a zoom given by the caller, so whoever wants another level must change
        // searchZoomLevel first.
        parameters["zoom"] = QString::number(searchZoomLevel);
    }
    const QString index = parameters.value("index").toString();
    // These searches are not tied to a map window: persons, places, a heading code outside a
    // category, a named area, or no known centre. The map parameters set above are taken out
    // again.
    if (index == "wp" || index == "geo" || headingFlag || !parameters.contains("center") ||
        method == kSearchMethodGeoArea) {
        // A heading code asks with the area "-". Otherwise an area left from an earlier request is
        // removed, unless this search is the one by area.
        if (headingFlag)
            parameters["geo_area"] = "-";
        else if (method != kSearchMethodGeoArea)
            parameters.remove("geo_area");
        for (const char* key : {"adjPx", "viewPx", "zoom", "center", "autoExpand"})
            parameters.remove(key);
    }
    if (AppModel::getAppModel().sortingState == 91) {
        // Set after the removal above, so a proximity search has a centre for each index. It is
        // the device position, replacing one chosen by the caller, or "0,0" when none is known.
        parameters["center"] = centerText(position);
        parameters["search_type"] = "proximity_all";
    } else {
        // The empty text is not sent, but it overwrites a "proximity_all" remembered in
        // currentSearchInfo.
        parameters["search_type"] = QString("");
    }
    const QString address = searchAddress(3, 1);
    // Merged, not replaced: keys this search lacks keep their values from earlier ones. It has to
    // happen before the request, because pageLimit reads the page size from here.
    addEntries(currentSearchInfo, parameters);
    if (address.isEmpty()) {
        // Without an address there is nothing to ask; the screens hear it as a failed search.
        settings().noteServiceNotConfigured("SEARCH_API_MOBILEBACKEND");
        post(kNotificationSearchFailed, QVariantMap{{"error", kErrorServiceNotConfigured}});
        return;
    }
    performSearchWithStringURL(address + getParameterString(parameters));
}

unsigned MobileBackendManager::pageLimit() const
{
    // A missing, unreadable or non-positive size falls back to the default, and a larger one is
    // held to kMaxPageSize.
    const int asked = currentSearchInfo.value("pageSize").toInt();
    return static_cast<Json::ArrayIndex>(asked > 0 ? std::min(asked, kMaxPageSize) : kDefaultPageSize);
}

void MobileBackendManager::performSearchWithStringURL(const QString& url)
{
    // A request still running is aborted before the failure is posted, so its answer does not
    // follow the error.
    if (settings().getSettingsValue("SEARCH_API_BASE").toString().isEmpty()) {
        if (m_communicator)
            m_communicator->abortRequest();
        settings().noteServiceNotConfigured("SEARCH_API_BASE");
        post(kNotificationSearchFailed, QVariantMap{{"error", kErrorServiceNotConfigured}});
        return;
    }
    // One request at a time: the members describe only the latest search, and an older answer
    // would be read by the wrong rules.
    if (m_communicator)
        m_communicator->abortRequest();
    else
        m_communicator = std::make_unique<JSONCommunicator>();
    m_communicator->setMaxResponseBytes(maxAnswerBytes);
    // The page is cut as the answer is read, on the reading thread for a large one: the rows
    // past it are never built.
    const int type = currentSearchType;
    std::optional<JsonListCut> cut;
    // Info pages are not cut. The empty value is still passed on, because a reused communicator
    // would otherwise keep the cut of the search before.
    if (type == kSearchTypeText || type == kSearchTypeCategory)
        cut = JsonListCut{std::vector<std::string>(std::begin(kResultLists), std::end(kResultLists)), kListDepth,
                          pageLimit()};
    m_communicator->setListCut(std::move(cut));
    m_communicator->setDelegate(this);
    // Reset before the request, so the status of the previous answer is not held against this one;
    // 0 means no status received.
    m_responseStatus = 0;
    m_communicator->requestJSON(url);
    // The address is logged with its keys masked; the plain one must not reach the console.
    consoleLine("URL: " + urlWithKeysMasked(url));
}

// Answers ----------------------------------------------------------------------------------

void MobileBackendManager::willSendJSONRequest(JSONCommunicator*, const platform::net::UrlRequest&)
{
    post(kNotificationSearchStarted);
}

void MobileBackendManager::didReceiveJSONResponse(JSONCommunicator*, const platform::net::UrlResponse& response)
{
    // Kept until the body has arrived, when finishedReceivingJSONData decides by it whether the
    // search failed.
    m_responseStatus = response.statusCode;
    post(kNotificationSearchInProgress);
}

void MobileBackendManager::didJSONFailWithError(JSONCommunicator*, const platform::net::UrlError& error)
{
    post(kNotificationSearchFailed, QVariantMap{{"error", error.code}});
}

// Returns the place and not the value, so that one lookup serves both reading and writing. Null
// for a state without a list.
int* MobileBackendManager::lastMethodForFilterState(int state)
{
    switch (state) {
    case kFilterCompanies:
        return &lastYpMethod;
    case kFilterPersons:
        return &lastWpMethod;
    case kFilterPlaces:
        return &lastGeoMethod;
    case kFilterWebshop:
        return &lastWebshopMethod;
    default:
        return nullptr;
    }
}

void MobileBackendManager::finishedReceivingJSONData(JSONCommunicator* communicator, const Json::Value* parsedResult)
{
    // An HTTP error is a failed search whatever its body holds: an empty list would read as
    // "nothing found".
    const bool httpError = m_responseStatus != 0 && (m_responseStatus < 200 || m_responseStatus > 299);
    // A body that could not be parsed and one with an "error" member are reported with the same
    // code as an HTTP error.
    if (httpError || !parsedResult || BaseValueObject::getValueInObject(*parsedResult, "error")) {
        if (httpError)
            appLog(QString("MobileBackendManager: the search answered HTTP %1").arg(m_responseStatus), kLogError);
        post(kNotificationSearchFailed, QVariantMap{{"error", platform::net::kUrlErrorBadServerResponse}});
        return;
    }
    const int type = currentSearchType, method = currentSearchMethod;
    // A result list holds no more hits than the page asked for: a server that sends thousands
    // would otherwise cost a record (and a row) for each.
    std::optional<Json::Value> cut;
    if (type == kSearchTypeText || type == kSearchTypeCategory) {
        const Json::ArrayIndex limit = pageLimit();
        const bool cutWhereRead = communicator && communicator->answerWasCut();
        // The answer is const, so cutting needs a copy of the whole tree; it is made only when a
        // list is too long and the communicator has not cut it already.
        if (!cutWhereRead && longestList(*parsedResult, 0) > limit) {
            cut = *parsedResult;
            cutLists(*cut, limit, 0);
        }
        if (cutWhereRead || cut)
            consoleLine(QString("MobileBackendManager: the answer holds more than %1 hits; the first %1 are kept").arg(limit));
    }
    const Json::Value& answer = cut ? *cut : *parsedResult;
    AppModel& model = AppModel::getAppModel();
    model.activeSearchType = type;
    model.activeSearchMethod = method;
    // A category search keeps the label stored by searchForCategory, where currentSearchWord holds
    // the word sent to the server.
    if (type != kSearchTypeCategory)
        model.activeSearchWord = currentSearchWord;

    if (type == kSearchTypeText || type == kSearchTypeCategory) {
        // A list switch replaces one list and keeps the others; any other method replaces or
        // extends the whole result.
        if (method == kSearchMethodListSwitch)
            parseForcedIndexResult(answer);
        else
            parsedNormalResult(answer);
    } else if (type == kSearchTypePersonPage) {
        auto page = CommonSearchResults::initWithResults<PersonSearchResults>(answer, 0);
        page->setSearchInfo(currentSearchInfo);
        model.registerInfopageResults(page);
    } else if (type == kSearchTypeCompanyPage) {
        auto page = CommonSearchResults::initWithResults<CompanySearchResults>(answer, 1);
        page->setSearchInfo(currentSearchInfo);
        model.registerInfopageResults(page);
    }
    // Carries the shortened answer, so listeners see the same hits as the model.
    const QVariantMap payload{{"searchType", QString::number(type)}, {"result", answerAsVariant(answer)}};
    if (type == kSearchTypePersonPage || type == kSearchTypeCompanyPage) {
        post(kNotificationInfoPageLoaded, payload);
        return;
    }
    // The answer may belong to another index than the selected one, and the filter then follows
    // it. Paging and map moves leave the user's choice alone. This needs the display results
    // stored by the parsing above.
    if (method == kSearchMethodNew || method == kSearchMethodListSwitch) {
        if (model.mapSearchDisplayResults && model.mapSearchDisplayResults->index) {
            const QString index = *model.mapSearchDisplayResults->index;
            if (index == "geo")
                model.filterState = kFilterPlaces;
            else if (index == "yp")
                model.filterState = kFilterCompanies;
            else if (index == "wp")
                model.filterState = kFilterPersons;
            else if (index == "ws")
                model.filterState = kFilterWebshop;
        }
    }
    // Comes after the filter is settled, so the method is noted for the list now shown;
    // filterChangedAndRequiresSearchUpdate reads it when the user returns to that list.
    if (method != kSearchMethodGeoArea)
        if (int* last = lastMethodForFilterState(model.filterState))
            *last = method;
    post(kNotificationSearchCompleted, payload);
}

void MobileBackendManager::parsedNormalResult(const Json::Value& answer)
{
    AppModel& model = AppModel::getAppModel();
    if (currentSearchMethod == kSearchMethodNextPage) {
        auto page = FullMapApiSearchResultsVO::initWithResults(answer, false, false);
        page->filterChangeSearch = false;
        if (!model.searchResults) {
            // Nothing shown to append to: the page is the list.
            model.searchResults = page;
        } else {
            // The hits join the list on show, while the map display is replaced by that of the new
            // page.
            model.searchResults->appendResults(*page);
            model.searchResults->mapDisplayResults = page->mapDisplayResults;
        }
        model.mapSearchDisplayResults = page->mapDisplayResults;
        return;
    }
    auto results = FullMapApiSearchResultsVO::initWithResults(answer, currentSearchType == kSearchTypeCategory, true);
    results->filterChangeSearch = false;
    model.searchResults = results;
    const auto& display = results->mapDisplayResults;
    // After a first search for companies, later requests go on from the zoom the answer reports. A
    // reported 0 becomes 1, the lowest level searchExtendGeoProximity also allows.
    if (currentSearchInfo.value("phase").toString() == "first" && display && display->index == QString("yp"))
        searchZoomLevel = display->zoom == 0 ? 1 : display->zoom;
}

void MobileBackendManager::parseForcedIndexResult(const Json::Value& answer)
{
    AppModel& model = AppModel::getAppModel();
    auto parsed = FullMapApiSearchResultsVO::initWithResults(answer, false, false);
    // Without earlier results an empty set is created, so the one list has somewhere to go.
    if (!model.searchResults)
        model.searchResults = std::make_shared<FullMapApiSearchResultsVO>();
    auto& current = *model.searchResults;
    // Only the list of the selected filter is taken over. Metadata comes along for companies
    // alone, so after other switches the search word of the earlier search remains.
    switch (model.filterState) {
    case kFilterCompanies:
        current.ypResults = parsed->ypResults;
        current.metadata = parsed->metadata;
        break;
    case kFilterPersons:
        current.wpResults = parsed->wpResults;
        break;
    case kFilterPlaces:
        current.geoResults = parsed->geoResults;
        break;
    case kFilterWebshop:
        // The webshop is asked for under the index "yp", so its hits arrive as company results and
        // are moved to their own list.
        current.webshopResults = parsed->ypResults;
        // Without this mark finishedReceivingJSONData would read "yp" and switch the filter from
        // webshop to companies.
        parsed->mapDisplayResults->index = QString("ws");
        break;
    default:
        break;
    }
    current.mapDisplayResults = parsed->mapDisplayResults;
    // Tells this result from a normal search, where parsedNormalResult sets the flag to false.
    current.filterChangeSearch = true;
    model.mapSearchDisplayResults = parsed->mapDisplayResults;
}

} // namespace app
