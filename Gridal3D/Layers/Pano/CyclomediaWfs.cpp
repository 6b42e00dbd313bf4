// Reading of the WFS answers about recordings, UTM and the neighbour box.
#include "Pano/CyclomediaWfs.h"

#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"
#include "Pano/Cyclomedia.h"
#include "Pano/XmlReading.h"
#include "Resource/FailedLoad.h"
#include "Resource/Job.h"
#include "Resource/XmlText.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Pano {
namespace cyclomedia {

namespace {

const char* const kImageWarning = "ERROR, invalid xml returned from wfs service. Unable to parse cyclorama information.";
const char* const kNavigationWarning =
    "ERROR, invalid xml returned from wfs service. Unable to parse cyclorama navigation information.";

const double kToRadians = 0.017453292519943295;
const double kToDegrees = 57.29577951308232;
// Semi-axes of the WGS84 ellipsoid in metres, and its first eccentricity squared, 1 - (kB / kA)².
// The literals further down are derived from these, so they must change together.
const double kA = 6378137.0;
const double kB = 6356752.314245;
const double kE2 = 0.006694379990197555;

void warn(const char* text)
{
    Foundation::logLine(Foundation::LogLevel::Warning, text);
}

// Uses the stored length of the value; an element without text gives an empty string.
std::string textOf(const rapidxml::xml_node<>* node)
{
    return std::string(node->value(), node->value_size());
}

double numberOf(const rapidxml::xml_node<>* node)
{
    return OGC::xml::readNumber(node->value(), node->value() + node->value_size());
}

// "gml:Point" / "gml:pos": longitude, latitude and an optional height.
void readLocation(const rapidxml::xml_node<>* location, double& longitude, double& latitude, double& height,
                  std::string* srsName)
{
    // The outputs are written only when their value is found, so the caller's defaults survive an
    // incomplete location. readRecordings relies on this to recognise a recording without a
    // position.
    const rapidxml::xml_node<>* point = location->first_node();
    if (!point || std::strcmp(point->name(), "gml:Point") != 0)
        return;
    if (srsName)
        *srsName = xml::attribute(point, "srsName");
    const rapidxml::xml_node<>* pos = point->first_node("gml:pos");
    if (!pos)
        return;
    std::vector<std::string> values;
    Foundation::splitString(textOf(pos), " ", values);
    if (values.size() >= 2) {
        // Longitude comes first in the text: "5.1 52.3" is 5.1 east, 52.3 north.
        longitude = OGC::xml::readNumber(values[0]);
        latitude = OGC::xml::readNumber(values[1]);
    }
    // This replaces a height read earlier from "atlas:height". When both are present, the one
    // later in the document wins.
    if (values.size() >= 3)
        height = OGC::xml::readNumber(values[2]);
}

// The collection element with its feature count, or null (warning logged) for an answer that is
// not one.
const rapidxml::xml_node<>* openCollection(const std::string& answer, const char* warning, std::vector<char>& buffer,
                                           rapidxml::xml_document<>& document, int32_t& count)
{
    // The parser does not skip a byte-order mark.
    const bool bom = answer.size() >= 3 && answer.compare(0, 3, "\xEF\xBB\xBF") == 0;
    // The parsed nodes point into the buffer, so the caller owns both buffer and document and must
    // keep them alive while it uses the returned element.
    if (!xml::parse(bom ? answer.substr(3) : answer, kMaxNesting, "Recording answer", buffer, document)) {
        warn(warning);
        return nullptr;
    }
    const rapidxml::xml_node<>* collection = document.first_node();
    if (!collection || std::strcmp(collection->name(), "wfs:FeatureCollection") != 0) {
        warn(warning);
        return nullptr;
    }
    // A missing or unreadable count becomes 0, which both callers reject. The count is the one the
    // service states; it is not compared with the number of recordings found.
    count = 0;
    if (const rapidxml::xml_attribute<>* number = collection->first_attribute("numberOfFeatures"))
        if (!OGC::xml::readInt32(std::string(number->value(), number->value_size()), count))
            count = 0;
    return collection;
}

// Calls `visit` for every "atlas:Recording" of every "gml:featureMembers".
template <class Visit>
void eachRecording(const rapidxml::xml_node<>* collection, Visit visit)
{
    for (const rapidxml::xml_node<>* members = collection->first_node("gml:featureMembers"); members;
         members = members->next_sibling("gml:featureMembers"))
        for (const rapidxml::xml_node<>* recording = members->first_node("atlas:Recording"); recording;
             recording = recording->next_sibling("atlas:Recording"))
            visit(recording);
}

bool named(const rapidxml::xml_node<>* node, const char* name)
{
    // Comments and text are also sibling nodes, so the type is checked as well as the name.
    return node->type() == rapidxml::node_element && std::strcmp(node->name(), name) == 0;
}

// Converts degrees and a height above the ellipsoid to earth-centred metres: x towards longitude 0
// on the equator, y towards 90 east, z towards the north pole. Angles beyond the valid range are
// clamped to it.
void earthCentred(double longitude, double latitude, double height, double out[3])
{
    const double phi = std::min(90.0, std::max(-90.0, latitude)) * kToRadians;
    const double lambda = std::min(180.0, std::max(-180.0, longitude)) * kToRadians;
    const double s = std::sin(phi);
    // Radius of curvature across the meridian; it grows from kA at the equator to about 6399593.6
    // at the poles.
    const double n = kA / std::sqrt(1.0 - kE2 * s * s);
    out[0] = (n + height) * std::cos(phi) * std::cos(lambda);
    out[1] = (n + height) * std::cos(phi) * std::sin(lambda);
    // The factor is 1 - kE2. At the pole with height 0, 6399593.6 times this factor gives
    // 6356752.3, which is kB.
    out[2] = (n * 0.9933056200098025 + height) * s;
}

// Writes up to 16 significant digits. The box separates its values with commas, so a decimal comma
// would turn one number into two: "5,25" would read as 5 and 25.
std::string boxNumber(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.16g", value);
    // The C library writes the locale's decimal point.
    for (char* c = text; *c; ++c)
        if (*c == ',')
            *c = '.';
    return text;
}

// Expects a lower-case host without a port, with the brackets kept on an IPv6 address, as
// mayCarryCredentials prepares it.
bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as a dotted address.
    if (host.compare(0, 4, "127.") != 0)
        return false;
    // The prefix alone is not enough: a host name may also begin with "127.", and one letter after
    // it makes the answer false.
    return host.find_first_not_of("0123456789.") == std::string::npos;
}

} // namespace

// Collects everything in a local description and copies it out at the end, so a rejected answer
// leaves the caller's description unchanged.
bool readImageInfo(const std::string& answer, CyclomediaImageDescription& description)
{
    std::vector<char> buffer;
    rapidxml::xml_document<> document;
    int32_t count = 0;
    const rapidxml::xml_node<>* collection = openCollection(answer, kImageWarning, buffer, document, count);
    if (!collection)
        return false;
    // The query names one image id, so zero or several features cannot be the answer to it.
    if (count != 1) {
        warn(kImageWarning);
        return false;
    }
    CyclomediaImageDescription read;
    eachRecording(collection, [&read](const rapidxml::xml_node<>* recording) {
        for (const rapidxml::xml_node<>* child = recording->first_node(); child; child = child->next_sibling()) {
            if (named(child, "atlas:height")) {
                read.height = numberOf(child);
                read.heightSystem = xml::attribute(child, "system");
            } else if (named(child, "atlas:location")) {
                readLocation(child, read.longitude, read.latitude, read.height, &read.srsName);
            } else if (named(child, "atlas:recorderDirection")) {
                read.recorderDirection = numberOf(child);
            }
        }
    });
    // A position that is not a place on the earth would reach the zone and UTM as garbage.
    if (!std::isfinite(read.longitude) || !std::isfinite(read.latitude) || !std::isfinite(read.height) ||
        std::fabs(read.longitude) > 180.0 || std::fabs(read.latitude) > 90.0) {
        warn(kImageWarning);
        return false;
    }
    // The zone comes first because toUtm measures longitude from that zone's central meridian. The
    // range check above also keeps the cast to an integer in utmZone within bounds.
    read.zone = utmZone(read.longitude);
    toUtm(read.latitude, read.longitude, read.zone, read.easting, read.northing);
    description = read;
    return true;
}

// A true result can still come with an empty list, since recordings are filtered after the stated
// count has been accepted.
bool readRecordings(const std::string& answer, std::vector<std::shared_ptr<CyclomediaRecording>>& recordings)
{
    // Cleared before parsing, so a failed answer cannot leave the neighbours of an earlier one.
    recordings.clear();
    std::vector<char> buffer;
    rapidxml::xml_document<> document;
    int32_t count = 0;
    const rapidxml::xml_node<>* collection = openCollection(answer, kImageWarning, buffer, document, count);
    if (!collection)
        return false;
    if (count < 1) {
        warn(kNavigationWarning);
        return false;
    }
    eachRecording(collection, [&recordings](const rapidxml::xml_node<>* node) {
        auto record = std::make_shared<CyclomediaRecording>();
        bool authorized = false, expired = false;
        for (const rapidxml::xml_node<>* child = node->first_node(); child; child = child->next_sibling()) {
            if (named(child, "atlas:height"))
                record->height = numberOf(child);
            else if (named(child, "atlas:location"))
                readLocation(child, record->longitude, record->latitude, record->height, nullptr);
            else if (named(child, "atlas:expiredAt"))
                expired = true;
            else if (named(child, "atlas:imageId"))
                record->imageId = textOf(child);
            else if (named(child, "atlas:productType"))
                record->productType = textOf(child);
            else if (named(child, "atlas:isAuthorized"))
                authorized = textOf(child) == "true";
        }
        // The limits lie just above the defaults of CyclomediaRecording (-401, -401, -999999), so
        // a coordinate that was never read fails here. Infinite and NaN values are dropped too.
        const bool placed = record->longitude > -400.0 && record->latitude > -400.0 && record->height > -99999.0 &&
                            std::isfinite(record->longitude) && std::isfinite(record->latitude) &&
                            std::isfinite(record->height);
        if (placed && authorized && !expired)
            recordings.push_back(std::move(record));
    });
    return true;
}

// Zones are six degrees wide and count from 1 at 180 west: longitude 5 gives 185 / 6 = 30.83, cut
// to 30, so zone 31.
int32_t utmZone(double longitude)
{
    return static_cast<int32_t>((longitude + 180.0) / 6.0) + 1;
}

// Projects with a power series in the longitude difference from the zone's central meridian.
// Accuracy falls as that difference grows, so the zone should be the one that utmZone gives for
// the same longitude.
void toUtm(double latitude, double longitude, int32_t zone, double& easting, double& northing)
{
    const double ep2 = 0.006739496742333464;
    const double phi = latitude * kToRadians;
    // 6 * zone - 183 is the central meridian: zone 31 gives 3 degrees east, so longitude 5 is 2
    // degrees, here in radians.
    const double dl = (longitude - (6.0 * zone - 183.0)) * kToRadians;
    // The number is kA squared; c is the radius of curvature at the pole.
    const double c = 40680631590769.0 / kB;
    const double cp = std::cos(phi);
    const double eta2 = ep2 * cp * cp;
    const double n = c / std::sqrt(1.0 + eta2);
    const double t = std::tan(phi);
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    // Length of the meridian from the equator to this latitude, in metres; negative in the south.
    const double m = 6367449.145823327 * (phi - 0.0025188279161414604 * std::sin(2 * phi) +
                                          2.6435410598544654e-6 * std::sin(4 * phi) -
                                          3.4526234226227184e-9 * std::sin(6 * phi) +
                                          4.891830328476541e-12 * std::sin(8 * phi));
    const double dl2 = dl * dl;
    // Odd powers of dl make the easting change sign across the central meridian, and the added
    // 500000 keeps it positive within a zone. On the meridian itself dl is 0 and the easting
    // exactly 500000. The scale 0.9996 spreads the distortion over the zone's width.
    easting = 0.9996 * (n * cp * dl + n / 6.0 * std::pow(cp, 3) * (1 - t2 + eta2) * dl * dl2 +
                        n / 120.0 * std::pow(cp, 5) * (5 - 18 * t2 + t4 + 14 * eta2 - 58 * t2 * eta2) * std::pow(dl, 5) +
                        n / 5040.0 * std::pow(cp, 7) * (61 - 479 * t2 + 179 * t4 - t6) * std::pow(dl, 7)) +
              500000.0;
    // Even powers of dl: points equally far east and west of the central meridian get the same
    // northing.
    northing = 0.9996 * (m + n / 2.0 * t * cp * cp * dl2 +
                         n * t / 24.0 * std::pow(cp, 4) * (5 - t2 + 9 * eta2 + 4 * eta2 * eta2) * dl2 * dl2 +
                         n * t / 720.0 * std::pow(cp, 6) * (61 - 58 * t2 + t4 + 270 * eta2 - 330 * t2 * eta2) *
                             std::pow(dl, 6) +
                         n * t / 40320.0 * std::pow(cp, 8) * (1385 - 3111 * t2 + 543 * t4 - t6) * std::pow(dl, 8));
    // Southern points count from 10,000,000 at the equator: -1000 becomes 9,999,000. Points on
    // either side of the equator therefore have northings far apart.
    if (northing < 0.0)
        northing += 10000000.0;
}

// Subtracts the two earth-centred positions and projects the difference onto the east, north and
// up directions at the starting point. The same place 3 m higher gives (0, 0, 3).
void localOffset(double fromLongitude, double fromLatitude, double fromHeight, double toLongitude, double toLatitude,
                 double toHeight, double offset[3])
{
    double from[3], to[3];
    earthCentred(fromLongitude, fromLatitude, fromHeight, from);
    earthCentred(toLongitude, toLatitude, toHeight, to);
    const double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double phi = fromLatitude * kToRadians;
    const double lambda = fromLongitude * kToRadians;
    offset[0] = -std::sin(lambda) * d[0] + std::cos(lambda) * d[1];
    offset[1] = -std::sin(phi) * std::cos(lambda) * d[0] - std::sin(phi) * std::sin(lambda) * d[1] +
                std::cos(phi) * d[2];
    offset[2] = std::cos(phi) * std::cos(lambda) * d[0] + std::cos(phi) * std::sin(lambda) * d[1] +
                std::sin(phi) * d[2];
}

// Steps from the point in its own tangent plane, then converts both corners back to degrees. On
// the equator at longitude 0 and height 0, a distance of 100 gives about
// -0.0009,-0.0009,0.0009,0.0009.
std::string neighbourBox(double longitude, double latitude, double height, double distance)
{
    double centre[3];
    earthCentred(longitude, latitude, height, centre);
    const double phi = latitude * kToRadians;
    const double lambda = longitude * kToRadians;
    const double east[3] = {-std::sin(lambda), std::cos(lambda), 0.0};
    const double north[3] = {-std::sin(phi) * std::cos(lambda), -std::sin(phi) * std::sin(lambda), std::cos(phi)};
    const double up[3] = {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
    std::string text;
    for (int corner = 0; corner < 2; ++corner) {
        // The first corner lies south-west and the second north-east; each is moved by the full
        // distance along both axes, so the box is twice the distance wide.
        const double sign = corner == 0 ? -1.0 : 1.0;
        double p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = centre[i] + height * up[i] + sign * distance * (east[i] + north[i]);
        const double horizontal = std::sqrt(p[0] * p[0] + p[1] * p[1]);
        // Closed-form conversion from earth-centred to geodetic latitude: theta is an auxiliary
        // angle, and the two constants below are the second eccentricity squared times kB and the
        // first times kA.
        const double theta = std::atan(p[2] * kA / (horizontal * kB));
        const double st = std::sin(theta), ct = std::cos(theta);
        const double lat = std::atan((p[2] + 42841.31151367536 * st * st * st) /
                                     (horizontal - 42697.672707538666 * ct * ct * ct));
        const double lon = std::atan2(p[1], p[0]);
        if (corner == 1)
            text += ",";
        text += boxNumber(lon * kToDegrees) + "," + boxNumber(lat * kToDegrees);
    }
    return text;
}

std::string encodeId(const std::string& id)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned: std::isalnum needs a non-negative value, and the shift must
    // give an index from 0 to 15. A space becomes %20, and a character of two UTF-8 bytes becomes
    // two escapes.
    for (unsigned char c : id) {
        // The limit of 128 keeps the result independent of the locale, which may count higher
        // bytes as letters.
        if (std::isalnum(c) && c < 128)
            out += static_cast<char>(c);
        else if (c == '.' || c == '_' || c == '~' || c == '-')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string fill(const std::string& pattern, const char* placeholder, const std::string& value)
{
    std::string text = pattern;
    Foundation::replaceAll(text, placeholder, value);
    return text;
}

// Cuts the host out of the URL step by step. Scheme and host are compared in lower case, and a URL
// without "://" is refused.
bool mayCarryCredentials(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return false;
    std::string name = url.substr(0, scheme);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "https")
        return true;
    if (name != "http")
        return false;
    // The authority ends at the first slash, question mark or hash. With none of them the count
    // becomes huge and substr stops at the end of the text.
    std::string authority = url.substr(scheme + 3, url.find_first_of("/?#", scheme + 3) - (scheme + 3));
    // User information before the last @ is removed, so a name written there is not taken for the
    // host.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host = authority;
    // An IPv6 address has colons of its own, so it is cut after the bracket and not at the first
    // colon: "[::1]:8080" gives "[::1]". Without a closing bracket, npos + 1 is 0 and the host
    // becomes empty, which is refused.
    if (!host.empty() && host[0] == '[')
        host = host.substr(0, host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return isLoopbackHost(host);
}

Resource::QueryOptions requestOptions(const std::string& url, const std::string& user, const std::string& password,
                                      bool& withheld)
{
    Resource::QueryOptions options;
    options.url = url;
    // The answers depend on the credentials: kept out of the disk cache and of merging.
    options.flags = Resource::QueryOptions::FlagNoMerge;
    withheld = false;
    // With nothing to send, nothing is withheld, and the caller has no reason to warn.
    if (user.empty() && password.empty())
        return options;
    if (mayCarryCredentials(url)) {
        options.user = user;
        options.password = password;
    } else {
        // The request still goes out, only without user and password; the flag lets the caller
        // report it.
        withheld = true;
    }
    return options;
}

} // namespace cyclomedia

// Keeps the outcome in m_read for activate. An unreadable answer still counts as loaded.
Resource::LoadState CyclomediaImageInfo::onLoad(Resource::Job& job)
{
    std::string answer;
    job.data.copyTo(answer);
    m_read = cyclomedia::readImageInfo(answer, m_description);
    // No other source and no retry: the answer is what the service says.
    return Resource::LoadStateLoaded;
}

void CyclomediaImageInfo::onLoadFailed() { Resource::logFailedAnswer(*this, "The recording query", m_url); }

// Hands the description to the layer only if it was read and detach has not cleared the pointer.
// The result is true either way, so a bad answer ends the chain without failing the handler.
bool CyclomediaImageInfo::activate()
{
    if (m_read && m_layer)
        m_layer->onImageInfo(*this);
    return true;
}

Resource::LoadState CyclomediaNavigation::onLoad(Resource::Job& job)
{
    std::string answer;
    job.data.copyTo(answer);
    // The result is ignored on purpose of the list: after a failure it is empty, and activate
    // passes that on.
    cyclomedia::readRecordings(answer, m_recordings);
    return Resource::LoadStateLoaded;
}

// Unlike the image answer, this one reaches the layer even when reading failed, with an empty list
// of neighbours.
bool CyclomediaNavigation::activate()
{
    if (m_layer)
        m_layer->onNavigation(*this);
    return true;
}

} // namespace Pano
