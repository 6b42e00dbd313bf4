// Reverse geocoding over the JSON request helper, and the records of its answer.
#include "search/GeoCoderManager.h"

#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "search/JsonExtract.h"
#include "search/PlaceRecords.h"
#include "utils/Utils.h"

#include <QHash>
#include <QUrl>

#include <mutex>

namespace app {

namespace {

// Turns a position into a street address by asking a web service, and hands the first place of the
// answer to one listener. A search aborts the request in flight, replaces the listener, fills the
// URL template from the settings and sends it. The communicator then calls back with parsed JSON
// or an error, and either path ends in one receivedGeoCode call if the listener is still alive.
// The mutex guards creating and dropping the shared manager, not the searches made through it.
std::mutex g_instanceMutex;
std::unique_ptr<GeoCoderManager> g_instance;

QString figure(double value)
{
    // Fixed notation with a dot in any locale, so the figure fits a URL: 12.5 becomes "12.500000".
    return QString::number(value, 'f', 6);
}

} // namespace

// The answer's place.

void ReverseGeocodeLocation::parseInfo(const Json::Value& info)
{
    identity = json::stringOrEmptyString(info, "id");

    QHash<QString, QString> areas; // by type; a later area of a type replaces an earlier one
    if (const auto list = json::arrayOrNil(info, "geoAreas"))
        for (const Json::Value& area : *list) {
            const auto name = json::stringOrNil(area, "areaName"), kind = json::stringOrNil(area, "areaType");
            if (name && kind)
                areas.insert(*kind, *name);
        }
    // A type the answer lacks reads as an empty string, which the fallbacks below test for.
    const auto area = [&](const char* kind) { return areas.value(kind, ""); };

    // A street wins over a road, and the place's own name is used only when both are missing or
    // empty.
    roadname = !area("STREET").isEmpty() ? area("STREET")
               : !area("ROAD").isEmpty() ? area("ROAD")
                                         : json::stringOrEmptyString(info, "name");
    housenumber = json::stringOrEmptyString(info, "streetNumber");
    municipality = area("MUNICIPALITY");
    postarea = area("POSTAL");
    // The lookup by type is case-sensitive, so both spellings are tried.
    zip = !area("POSTCODE").isEmpty() ? area("POSTCODE") : area("postcode");
    country = area("COUNTRY");
    countryCode = json::stringOrEmptyString(info, "country");
    city = area("CITY");
    state = area("PROVINCE");

    // The mapPoint counts only when routePoint is absent or no object. Without a usable pair of
    // coordinates the location stays unset.
    auto point = json::dictionaryOrNil(info, "routePoint");
    if (!point)
        point = json::dictionaryOrNil(info, "mapPoint");
    if (point)
        if (const auto coordinates = json::arrayOrNil(*point, "coordinates"); coordinates && coordinates->size() >= 2) {
            platform::LocationFix fix;
            // Longitude comes first in the pair: [10.75, 59.91] gives latitude 59.91.
            fix.longitude = json::readReal((*coordinates)[0]);
            fix.latitude = json::readReal((*coordinates)[1]);
            location = fix;
        }
}

// With a road, only the first filled one of zip, postal area and state follows it, and the city
// appears only behind a zip. Road "Storgata", zip "0155" and city "Oslo" give "Storgata, 0155
// Oslo"; without the zip and postal area, state "Viken" gives "Storgata, Viken".
QString ReverseGeocodeLocation::getOnelineAddress() const
{
    QString result;
    if (!roadname.isEmpty()) {
        result = roadname;
        if (!zip.isEmpty()) {
            result += ", " + zip;
            if (!city.isEmpty())
                result += " " + city;
        } else if (!postarea.isEmpty()) {
            result += ", " + postarea;
        } else if (!state.isEmpty()) {
            result += ", " + state;
        }
        return result;
    }
    // Without a road the postal area, or else the city, leads and the state follows.
    result = !postarea.isEmpty() ? postarea : city;
    if (!result.isEmpty())
        result += " ";
    return result + state;
}

std::shared_ptr<LocationInfoVO> LocationInfoVO::initWithRevGeo(std::shared_ptr<ReverseGeocodeLocation> reverseGeocodeLocation,
                                                               std::optional<platform::LocationFix> location)
{
    auto info = std::make_shared<LocationInfoVO>();
    info->reverseGeocodeLocation = std::move(reverseGeocodeLocation);
    // This is the position asked about; the place keeps its own, which may differ. Sharing text
    // uses this one.
    info->location = location;
    return info;
}

QString LocationInfoVO::getMainAddressOneline() const
{
    return reverseGeocodeLocation ? reverseGeocodeLocation->getOnelineAddress() : "";
}

QString LocationInfoVO::getDescriptionForSharing() const
{
    return getMainAddressOneline() + "\n" + positionText(location);
}

// The manager.

GeoCoderManager& GeoCoderManager::getInstance()
{
    // The lock makes two first callers share one manager. The reference it returns ends with
    // resetInstance, so fetch it anew rather than keep it.
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = std::make_unique<GeoCoderManager>();
    return *g_instance;
}

void GeoCoderManager::resetInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance.reset();
}

GeoCoderManager::~GeoCoderManager()
{
    // The communicator holds this object as its delegate, so the link is cut before the members
    // are destroyed.
    if (m_communicator)
        m_communicator->setDelegate(nullptr);
}

void GeoCoderManager::searchForGeoCodingForLocation(const std::optional<platform::LocationFix>& location, int accuracy,
                                                    std::weak_ptr<GeoCoderManagerDelegate> delegate)
{
    if (!m_communicator) {
        m_communicator = std::make_unique<JSONCommunicator>();
        m_communicator->setDelegate(this);
        // One address and its parts.
        m_communicator->setMaxResponseBytes(kMaxAnswerBytes);
    }
    // The old request is stopped before the listener changes, so its answer is not delivered to
    // the new one.
    m_communicator->abortRequest();
    m_delegate = std::move(delegate);

    // The template comes from the settings: filled only when it takes exactly two texts and
    // an integer, never handed to printf.
    auto& settings = SettingsManager::getInstance();
    // An empty setting and a template that does not fit both end in an empty URL; this flag keeps
    // their error codes apart.
    const bool configured = !settings.getSettingsValue("REVERSEGEOCODE_API").toString().isEmpty();
    if (!configured)
        settings.noteServiceNotConfigured("REVERSEGEOCODE_API");
    const QString url = !configured ? QString() : settings.formatSettingsValue(
        "REVERSEGEOCODE_API", settings.getSettingsValue("REVERSEGEOCODE_API").toString(),
        {figure(location ? location->longitude : 0), figure(location ? location->latitude : 0), accuracy});
    // Nothing is sent here, and the listener is called before this method returns.
    if (url.isEmpty()) {
        // A panel says that no service is set up, not that its look-up failed.
        if (const auto listener = m_delegate.lock())
            listener->receivedGeoCode(nullptr, configured ? 1 : kErrorServiceNotConfigured);
        return;
    }
    // The masked form is for the log only; the request needs the full URL.
    consoleLine("GeoCoderManager: searchForGeoCodeWithAdress " + urlWithKeysMasked(url));
    m_communicator->requestJSON(url);
}

void GeoCoderManager::finishedReceivingJSONData(JSONCommunicator*, const Json::Value* parsedResult)
{
    std::optional<Json::Value> first;
    std::optional<Json::Value> features;
    // Two results are kept apart: features stays unset when the structure is wrong, while an empty
    // list sets features but leaves first unset.
    if (parsedResult)
        if (const auto result = json::dictionaryOrNil(*parsedResult, "geocodeResult"))
            if ((features = json::arrayOrNil(*result, "features")) && !features->empty())
                first = (*features)[0];
    const auto listener = m_delegate.lock();
    if (!listener)
        return;
    // An answer that is not the service's (an error page, a cut body, other JSON) is a failed
    // look-up, not a point without an address.
    if (!features) {
        appLog("GeoCoderManager: the answer holds no geocodeResult.features", kLogError);
        listener->receivedGeoCode(nullptr, 1);
        return;
    }
    // An empty list is passed on as a null JSON value with code -1, a found place with code 0.
    listener->receivedGeoCode(BaseValueObject::initWithInfo<ReverseGeocodeLocation>(first.value_or(Json::Value())),
                              first ? 0 : -1);
}

void GeoCoderManager::didJSONFailWithError(JSONCommunicator*, const platform::net::UrlError& error)
{
    const auto listener = m_delegate.lock();
    if (!listener)
        return;
    appLog("GeoCoderManager: jsonerror " + error.description, kLogError);
    listener->receivedGeoCode(nullptr, 1);
}

std::optional<Json::Value> GeoCoderManager::getValueInObject(const Json::Value& object, const char* key)
{
    return json::objectOrNil(object, key);
}

} // namespace app
