// The map view's camera and coordinate questions, and its icons and lines: each one engine
// command built as a jsoncpp value (never pasted text) and sent to the view's composite. The
// lines' point lists, numbers only, are written straight into the text as jsoncpp writes
// them: a tree of three members per point cost more than the engine's own reading of it.
#include "map/MapViewController.h"

#include <json/json.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace app {

namespace {

// Serves as both fallback and threshold: a coordinate the engine leaves out becomes exactly -999,
// which fails the strict test in readScreenPoint.
constexpr double kOffScreen = -999.0;

// A JSON true or false is refused by name, so it can never pass as 1 or 0.
bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

double numberOr(const Json::Value& object, const char* key, double fallback)
{
    // The object test has to come first: jsoncpp does not allow a key lookup on a string, number
    // or list. A missing key is no trouble; it reads as null, fails isNumber and gives the
    // fallback.
    if (!object.isObject())
        return fallback;
    const Json::Value& value = object[key];
    return isNumber(value) ? value.asDouble() : fallback;
}

// Both members must be numbers, otherwise the result is nil: half a position never becomes a fix
// with a 0 in it.
Location locationFrom(const std::optional<Json::Value>& answer)
{
    if (!answer || !answer->isObject() || !isNumber((*answer)["latitude"]) || !isNumber((*answer)["longitude"]))
        return std::nullopt;
    platform::LocationFix fix;
    fix.latitude = (*answer)["latitude"].asDouble();
    fix.longitude = (*answer)["longitude"].asDouble();
    return fix;
}

Json::Value object()
{
    // A default Json::Value is null, not an empty object; with the type given, a command without
    // members is written as {}.
    return Json::Value(Json::objectValue);
}

// A nil location is sent as 0, 0.
void putPosition(Json::Value& parameters, const Location& location)
{
    parameters["longitude"] = location ? location->longitude : 0.0;
    parameters["latitude"] = location ? location->latitude : 0.0;
}

} // namespace

void appendJsonNumber(std::string& text, double value)
{
    // jsoncpp's compact writer: 17 significant digits in the C form, ".0" when the digits show
    // no fraction or exponent, and its stand-ins where a number is not finite.
    if (!std::isfinite(value)) {
        // NaN is tested first because it compares false with 0 and would otherwise be written as
        // positive infinity.
        text += std::isnan(value) ? "null" : value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    // The longest result is 24 characters (sign, 17 digits, point and an exponent such as e-308),
    // so to_chars cannot run out of room and only its end pointer is used.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17).ptr;
    text.append(digits, end);
    // A whole number such as 5 comes out as "5" and gets ".0"; 1e+20 already has its e and stays
    // as it is.
    if (std::find_if(digits, end, [](char c) { return c == '.' || c == 'e'; }) == end)
        text += ".0";
}

namespace {

// The longitude, by whole turns, nearest the one before it (none: NaN): a leg across the 180
// degree meridian goes the short way, past 180 east or west, as the map draws it.
double shortWayFrom(double previous, double longitude)
{
    // The first point of a line has no predecessor and keeps its longitude. A longitude that is
    // not finite also passes unchanged, and the point after it then starts afresh.
    if (!std::isfinite(previous) || !std::isfinite(longitude))
        return longitude;
    // From 179 to -179 the difference is 358, which rounds to one turn, so -179 is written as 181.
    // A following -178 is measured from 181 and becomes 182, so the shift carries on along the
    // line.
    return longitude + 360.0 * std::round((previous - longitude) / 360.0);
}

// With the overload below, this lets writeAddPoints take nil-able and plain fixes alike. The
// pointer leads into the caller's own element, so it is good only while the vector stands
// unchanged.
const platform::LocationFix* fixOf(const Location& location)
{
    return location ? &*location : nullptr;
}

const platform::LocationFix* fixOf(const platform::LocationFix& fix)
{
    return &fix;
}

// lastLongitude is read and written: it holds the longitude last sent for the line and is moved on
// with each point. A null pointer turns the short way off and longitudes go out as given.
template <class Points>
std::string writeAddPoints(int lineId, const Points& points, double* lastLongitude)
{
    // Four objects are opened here and the four braces at the end close them; change one and the
    // other must follow. Without points the "points" member is left out altogether.
    std::string text = "{\"executeOnLayer\":{\"query\":{\"addPoints\":{\"id\":" + std::to_string(lineId);
    if (!points.empty()) {
        // An estimate to spare reallocations: a point's fixed text takes 19 characters, which
        // leaves 37 for its two numbers. Longer numbers still fit, as the string grows.
        text.reserve(text.size() + points.size() * 56 + 16);
        text += ",\"points\":[";
        for (std::size_t k = 0; k < points.size(); ++k) {
            // A nil location is sent as 0, 0.
            const platform::LocationFix* fix = fixOf(points[k]);
            text += k ? ",{\"x\":" : "{\"x\":";
            double longitude = fix ? fix->longitude : 0.0;
            if (lastLongitude) {
                // A nil point's 0 goes through this too: after 190 it is written as 360, the same
                // meridian one turn on.
                longitude = shortWayFrom(*lastLongitude, longitude);
                *lastLongitude = longitude;
            }
            appendJsonNumber(text, longitude);
            text += ",\"y\":";
            appendJsonNumber(text, fix ? fix->latitude : 0.0);
            text += ",\"z\":10}";
        }
        text += ']';
    }
    return text + "}}}}";
}

} // namespace

std::string addPointsQuery(int lineId, const std::vector<Location>& locations, double* lastLongitude)
{
    return writeAddPoints(lineId, locations, lastLongitude);
}

std::string addPointsQuery(int lineId, const std::vector<platform::LocationFix>& fixes, double* lastLongitude)
{
    return writeAddPoints(lineId, fixes, lastLongitude);
}

// The 32-bit FNV-1a hash of the UTF-8 text. The same text gives the same id each time, so later
// commands find an icon without a table of ids; two different texts can in principle share one.
int iconIdForText(const QString& idText)
{
    std::uint32_t hash = 2166136261u;
    for (const char byte : idText.toUtf8()) {
        // Where char is signed, a byte above 127 would widen to a negative number and flip the
        // upper 24 bits as well, giving another id.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    // The bits are kept and only read as signed, so about half of all ids are negative; a negative
    // id is not an error mark.
    return static_cast<int>(static_cast<std::int32_t>(hash));
}

// Sends a command and waits for its answer. Nullopt covers no composite, an empty answer and one
// that does not parse. What does come back can be any kind of JSON, so callers check its shape
// before reading members.
std::optional<Json::Value> MapViewController::ask(int layerId, const char* command, const Json::Value& parameters)
{
    if (m_compositeID == -1)
        return std::nullopt;
    const QString answer =
        GridalInterface::execute(m_compositeID, GridalInterface::layerQuery(layerId, command, parameters, true));
    // Named, not a temporary, because the parser reads through pointers into these bytes.
    const QByteArray text = answer.toUtf8();
    Json::Value value;
    // Bad JSON makes parse return false, but nesting beyond jsoncpp's stack limit throws; both end
    // as no answer.
    try {
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (text.isEmpty() || !reader->parse(text.constData(), text.constData() + text.size(), &value, nullptr))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // One layer's answer, when it still comes as a list of one.
    if (value.isArray() && value.size() == 1 && value[0u].isObject())
        value = Json::Value(value[0u]);
    return value;
}

// For commands whose answer nobody needs: the result of execute is dropped, so a refusal by the
// engine goes unnoticed here. Without a composite nothing is sent or kept for later.
void MapViewController::send(int layerId, const char* command, Json::Value parameters, bool stopAtFirstSuccess)
{
    if (m_compositeID == -1)
        return;
    const Json::Value query = GridalInterface::layerQuery(layerId, command, std::move(parameters), stopAtFirstSuccess);
    GridalInterface::execute(m_compositeID, query);
}

// Sends a query that is already complete, past layerQuery, so the caller builds the whole
// executeOnLayer wrapping itself.
void MapViewController::sendText(const Json::Value& query)
{
    if (m_compositeID != -1)
        GridalInterface::execute(m_compositeID, query, false);
}

// Turns engine pixels into view points: at a scale of 2, x = 640 becomes 320. The off-screen mark
// is returned undivided, so it is -999 at every scale.
QPointF MapViewController::readScreenPoint(const std::optional<Json::Value>& answer) const
{
    if (!answer)
        return {kOffScreen, kOffScreen};
    // -999 is exact in a float, so narrowing cannot lift the fallback over the threshold.
    const float x = static_cast<float>(numberOr(*answer, "x", kOffScreen));
    const float y = static_cast<float>(numberOr(*answer, "y", kOffScreen));
    if (x > kOffScreen && y > kOffScreen)
        return {x / contentScaleFactor(), y / contentScaleFactor()};
    return {kOffScreen, kOffScreen};
}

// The engine counts pixels from the bottom, the view counts points from the top. In a view 800
// high at a scale of 2, the point 10, 100 becomes 20, 1400.
QPointF MapViewController::getWindowLocationFromPoint(const QPointF& viewPoint) const
{
    const double s = contentScaleFactor();
    return {s * viewPoint.x(), s * (height() - viewPoint.y())};
}

// Expects engine pixels counted from the bottom; a view point must go through
// getWindowLocationFromPoint first, as coordinateForScreenPoint does.
Location MapViewController::getPositionForScreenCoordinate(const QPointF& enginePixel)
{
    Json::Value parameters = object();
    parameters["x"] = enginePixel.x();
    parameters["y"] = enginePixel.y();
    return locationFrom(ask(-1, "getPositionForScreenCoordinate", parameters));
}

Coordinate MapViewController::coordinateForScreenPoint(const QPointF& viewPoint)
{
    const Location location = getPositionForScreenCoordinate(getWindowLocationFromPoint(viewPoint));
    return location ? Coordinate{location->latitude, location->longitude} : Coordinate::invalid();
}

// A miss travels through coordinateForScreenPoint as the invalid coordinate and is turned back
// into nil here, so callers never get a made-up position.
Location MapViewController::locationForScreenPoint(const QPointF& viewPoint)
{
    const Coordinate coordinate = coordinateForScreenPoint(viewPoint);
    if (!coordinate.isValid())
        return std::nullopt;
    platform::LocationFix fix;
    fix.latitude = coordinate.latitude;
    fix.longitude = coordinate.longitude;
    return fix;
}

QPointF MapViewController::screenPointForCoordinate(const Coordinate& coordinate)
{
    return screenCoordinatesForLocation(coordinate.latitude, coordinate.longitude, 0.0);
}

// height is the parameter sent to the engine and hides the widget's own height() in this body.
QPointF MapViewController::screenCoordinatesForLocation(double latitude, double longitude, double height)
{
    Json::Value parameters = object();
    parameters["latitude"] = latitude;
    parameters["longitude"] = longitude;
    parameters["height"] = height;
    return readScreenPoint(ask(-1, "getScreenCoordinateForPosition", parameters));
}

Location MapViewController::getPositionForPoi(const QString& idText, const QString& group)
{
    Json::Value parameters = object();
    // Must be hashed from exactly the text the icon was added with, or the engine is asked about
    // another id.
    parameters["id"] = iconIdForText(idText);
    parameters["group"] = group.toStdString();
    return locationFrom(ask(-1, "getObjectParameters", parameters));
}

QPointF MapViewController::poiLocation(const QString& idText)
{
    return poiLocationForIconId(iconIdForText(idText));
}

QPointF MapViewController::poiLocationForIconId(int iconId)
{
    Json::Value parameters = object();
    parameters["id"] = iconId;
    parameters["flipy"] = true;
    return readScreenPoint(ask(-1, "getIconScreenCoordinate", parameters));
}

// Time and height are sent only above 0 and the level only from 0 to 19; anything else is left out
// of the command. The last argument is ignored.
void MapViewController::setPosition(double latitude, double longitude, double height, int lod, int timeMs, bool)
{
    Json::Value parameters = object();
    parameters["longitude"] = longitude;
    parameters["latitude"] = latitude;
    parameters["use-jump-animation"] = false;
    if (timeMs > 0)
        parameters["time"] = static_cast<double>(timeMs);
    if (height > 0)
        parameters["height"] = height;
    // Level 0 is a level (the whole world); -1 keeps the zoom.
    if (lod >= 0 && lod <= 19) {
        // Told before the command goes out, while the old zoom still stands, and only when a level
        // is really sent.
        if (m_responder)
            m_responder->mapViewControllerWillChangeZoom(this);
        parameters["lod"] = static_cast<double>(lod);
    }
    send(-1, "setPosition", std::move(parameters), false);
    // A jump is where it goes at once.
    if (timeMs <= 0)
        publishCameraPlace();
}

// Any missing number makes the whole place nullopt, and so does a zoom of 0 or less: zoomToRoute
// multiplies by it and would take the view to be zero degrees wide.
std::optional<MapViewController::CameraPlace> MapViewController::cameraPlace()
{
    const std::optional<Json::Value> answer = ask(-1, "getPosition", Json::Value());
    if (!answer || !answer->isObject() || !(*answer)["latitude"].isNumeric() || !(*answer)["longitude"].isNumeric() ||
        !(*answer)["zoom"].isNumeric() || !((*answer)["zoom"].asDouble() > 0))
        return std::nullopt;
    return CameraPlace{(*answer)["latitude"].asDouble(), (*answer)["longitude"].asDouble(), (*answer)["zoom"].asDouble()};
}

// The counterpart of cameraPlace: it sends the exact zoom, not a level, so a place read there can
// be put back. No time is given, and the new place is published straight after the command.
void MapViewController::setCameraPlace(const CameraPlace& place)
{
    if (m_responder)
        m_responder->mapViewControllerWillChangeZoom(this);
    Json::Value parameters = object();
    parameters["longitude"] = place.longitude;
    parameters["latitude"] = place.latitude;
    parameters["zoom"] = place.zoom;
    parameters["use-jump-animation"] = false;
    send(-1, "setPosition", std::move(parameters), false);
    publishCameraPlace();
}

void MapViewController::setDisplayBoundingBox(double minLon, double maxLon, double minLat, double maxLat, int timeMs,
                                              bool)
{
    if (m_responder)
        m_responder->mapViewControllerWillChangeZoom(this);
    Json::Value parameters = object();
    parameters["aabb-min-longitude"] = minLon;
    parameters["aabb-max-longitude"] = maxLon;
    parameters["aabb-min-latitude"] = minLat;
    // The map's projection ends short of the pole.
    parameters["aabb-max-latitude"] = std::min(maxLat, 84.0);
    // Sent even when 0, unlike in setPosition.
    parameters["time"] = timeMs;
    parameters["use-jump-animation"] = false;
    send(-1, "setDisplayBoundingBox", std::move(parameters), true);
}

CoordinateBox MapViewController::boundingBox()
{
    // No answer, or a missing edge, reads as 0, so a failed question gives a box from 0, 0 to 0, 0
    // and not an error.
    const Json::Value answer = ask(-1, "getDisplayBoundingBox", Json::Value()).value_or(object());
    return {{numberOr(answer, "aabb-min-latitude", 0), numberOr(answer, "aabb-min-longitude", 0)},
            {numberOr(answer, "aabb-max-latitude", 0), numberOr(answer, "aabb-max-longitude", 0)}};
}

void MapViewController::setRotation(double rotation, double duration)
{
    Json::Value parameters = object();
    // The engine's angle runs the other way: 90 is sent as 270, and 0 as 360.
    parameters["value"] = 360.0 - rotation;
    // Converting a double beyond the range of int is undefined, so it is held within two thousand
    // million either way first.
    parameters["time"] = static_cast<int>(std::clamp(duration, -2e9, 2e9));
    send(-1, "setRotation", std::move(parameters), false);
}

// Undoes the turn made in setRotation: 270 reads as 90 and 360 as 0. A negative engine angle only
// changes sign, -90 reading as 90, and no answer counts as 0.
double MapViewController::rotation()
{
    const double value = numberOr(ask(-1, "getRotation", Json::Value()).value_or(object()), "value", 0);
    if (value > 0)
        return 360.0 - value;
    if (value < 0)
        return -value;
    return 0;
}

void MapViewController::setObjectParameter(int iconId, const QString& name, double value)
{
    Json::Value parameters = object();
    parameters["id"] = iconId;
    // The name becomes a member beside the id, so passing "id" would overwrite which icon is
    // meant.
    parameters[name.toStdString()] = value;
    send(7, "setObjectParameters", std::move(parameters), false);
}

// Adding an icon and changing it later must both ask here with the same group; otherwise the
// change goes to a layer that does not hold the icon.
int MapViewController::layerForPOIGroup(const QString& group)
{
    return group == "PoiTypeGPS" || group == "PoiTypeSeparator" || group == "PoiTypeLock" ? 6 : 7;
}

void MapViewController::addPoiToCoordinate(const Coordinate& coordinate, const QString& group, const QString& idText,
                                           int sprite)
{
    Json::Value parameters = object();
    parameters["group"] = group.toStdString();
    parameters["latitude"] = coordinate.latitude;
    parameters["longitude"] = coordinate.longitude;
    parameters["id"] = iconIdForText(idText);
    // The hash cannot be turned back into its text, so the text itself travels with the icon.
    parameters["data"] = idText.toStdString();
    // A negative sprite leaves the state out of the command.
    if (sprite >= 0)
        parameters["state"] = sprite;
    send(layerForPOIGroup(group), "addIcon", std::move(parameters), true);
}

void MapViewController::addTextPoiToCoordinate(const Coordinate& coordinate, const QString& group,
                                               const QString& idText, const QStringList& texts,
                                               const QStringList& alignments, const QList<double>& sizes,
                                               double rotation)
{
    // The three lists are read side by side by one index, so unequal lengths add nothing at all.
    if (texts.size() != alignments.size() || texts.size() != sizes.size())
        return;
    // Route points get white text on every map type; other groups get it only on types 2 and 4,
    // and dark grey elsewhere.
    const bool light = group == "PoiTypeNavPoint" || m_currentMapType == 2 || m_currentMapType == 4;
    const double shade = light ? 1.0 : 0.33;
    Json::Value entries(Json::arrayValue);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        Json::Value entry = object();
        entry["text-id"] = static_cast<int>(i);
        entry["text"] = texts[i].toStdString();
        // Sizes come in view points and go out in whole engine pixels: 18 at a scale of 2 is 36.
        // Fractions are cut off.
        entry["text-size"] = static_cast<int>(std::clamp(sizes[i] * contentScaleFactor(), -2e9, 2e9));
        entry["text-alignment"] = alignments[i].toStdString();
        entry["text-r"] = shade;
        entry["text-g"] = shade;
        entry["text-b"] = shade;
        entry["text-a"] = 1;
        entry["text-shadow-a"] = 0;
        entries.append(std::move(entry));
    }
    Json::Value icon = object();
    icon["group"] = group.toStdString();
    icon["id"] = iconIdForText(idText);
    icon["data"] = idText.toStdString();
    icon["texts"] = std::move(entries);
    icon["longitude"] = coordinate.longitude;
    icon["latitude"] = coordinate.latitude;
    if (rotation != 0)
        icon["rotation"] = rotation;
    // Every visible layer that has the command takes it: no layer id, no flags.
    Json::Value query = object();
    query["executeOnLayer"]["query"]["addIcon"] = std::move(icon);
    sendText(query);
}

// Names no id, so the whole group goes in one command.
void MapViewController::removePoisOfType(const QString& group)
{
    Json::Value parameters = object();
    parameters["group"] = group.toStdString();
    send(-1, "removeIcons", std::move(parameters), true);
}

void MapViewController::removeAllSearchPois()
{
    for (const char* group : {"PoiTypeNormal", "PoiTypePerson", "PoiTypeCompany", "PoiTypePlace"})
        removePoisOfType(group);
}

void MapViewController::setPoiVisible(const QString& idText, const QString& group, bool visible)
{
    Json::Value parameters = object();
    parameters["group"] = group.toStdString();
    parameters["id"] = iconIdForText(idText);
    parameters["visible"] = visible;
    send(layerForPOIGroup(group), "setObjectParameters", std::move(parameters), true);
}

void MapViewController::setPoiSprite(const QString& idText, const QString& group, int sprite)
{
    Json::Value parameters = object();
    parameters["group"] = group.toStdString();
    parameters["id"] = iconIdForText(idText);
    // Sent whatever its value, unlike in addPoiToCoordinate, where a negative sprite is left out.
    parameters["state"] = sprite;
    send(layerForPOIGroup(group), "setObjectParameters", std::move(parameters), true);
}

void MapViewController::movePoi(const QString& idText, const QString& group, const Location& location, bool animated)
{
    // Only a null group means that the id text names the group too; an empty but non-null string
    // is used as it stands. The resolved name must also choose the layer below.
    const QString name = group.isNull() ? idText : group;
    Json::Value parameters = object();
    parameters["group"] = name.toStdString();
    parameters["id"] = iconIdForText(idText);
    putPosition(parameters, location);
    parameters["time"] = animated ? 900 : 0;
    send(layerForPOIGroup(name), "setObjectParameters", std::move(parameters), true);
}

// Turns the icon whose id text is the group's own name, not each icon in the group. 90 degrees are
// sent as 270, as in setRotation.
void MapViewController::rotatePoiGroup(const QString& group, int degrees, bool animated)
{
    Json::Value parameters = object();
    parameters["group"] = group.toStdString();
    parameters["id"] = iconIdForText(group);
    parameters["rotation"] = 360 - degrees;
    parameters["time"] = animated ? 900 : 0;
    send(layerForPOIGroup(group), "setObjectParameters", std::move(parameters), true);
}

void MapViewController::setPoiPosition(const QString& idText, const QString& group, const Location& location)
{
    Json::Value parameters = object();
    parameters["id"] = iconIdForText(idText);
    parameters["group"] = group.toStdString();
    putPosition(parameters, location);
    parameters["time"] = 0;
    send(7, "setObjectParameters", std::move(parameters), false);
}

// Appends to the line and does not replace it: a second call with the same id goes on from the
// longitude where the first ended. To redraw, call removeVector first, as changeRoute does.
void MapViewController::addVector(int lineId, const std::vector<Location>& locations)
{
    sendAddPoints(addPointsQuery(lineId, locations, &lineEnd(lineId)));
}

void MapViewController::addFixes(int lineId, const std::vector<platform::LocationFix>& fixes)
{
    sendAddPoints(addPointsQuery(lineId, fixes, &lineEnd(lineId)));
}

// try_emplace leaves an existing end alone; a new line starts as NaN, which shortWayFrom takes as
// no point before. The reference points into m_lineEnds, so removeVector for this line ends its
// use.
double& MapViewController::lineEnd(int lineId)
{
    return m_lineEnds.try_emplace(lineId, std::numeric_limits<double>::quiet_NaN()).first->second;
}

void MapViewController::sendAddPoints(const std::string& query)
{
    if (m_compositeID != -1)
        GridalInterface::execute(m_compositeID, QString::fromStdString(query));
}

void MapViewController::removeVector(int lineId)
{
    // Forgets the old end with the points. Otherwise a line that ended at 181 would make a new one
    // starting at -179 begin at 181, a turn away from where it was given.
    m_lineEnds.erase(lineId);
    Json::Value parameters = object();
    parameters["id"] = lineId;
    send(5, "clearPoints", std::move(parameters), true);
}

} // namespace app
