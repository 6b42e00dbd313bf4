// The place record of the geocoder's hits.
#include "search/PlaceRecords.h"

#include "search/JsonExtract.h"
#include "utils/Utils.h"

#include <limits>

namespace app {

namespace {

// Reads a geocoder hit from JSON into a place and derives its texts, position and distance.
// parseInfo must run first; the getters work from the fields it filled. Two JSON shapes are
// accepted, and group() folds the type codes of both into the few groups the text builders branch
// on. Two points are kept apart: the road point is the position that is shared, while the
// placement is what distances are measured to.
std::optional<QString> textOrNone(const Json::Value& info, const char* key)
{
    return json::readText(json::find(info, key), true);
}

QString text(const Json::Value& info, const char* key)
{
    // Absent text becomes "", so a field assigned through this helper loses its earlier value,
    // unlike the fields set under an if in parseInfo.
    return textOrNone(info, key).value_or("");
}

// A point from the first of the keys present; none when neither is.
std::shared_ptr<BaseLocation> pointFrom(const Json::Value& info, const char* key, const char* otherKey)
{
    auto value = json::objectOrNil(info, key);
    if (!value)
        value = json::objectOrNil(info, otherKey);
    return value ? BaseValueObject::initWithInfo<BaseLocation>(*value) : nullptr;
}

} // namespace

QString positionText(const std::optional<platform::LocationFix>& location)
{
    // Fixed notation keeps trailing zeros, and QString::number writes a point whatever the locale:
    // 59.9 and 10.75 give "59.900000, 10.750000".
    const auto figure = [](double value) { return QString::number(value, 'f', 6); };
    return location ? figure(location->latitude) + ", " + figure(location->longitude) : "0.000000, 0.000000";
}

void MapLocation::parseInfo(const Json::Value& info)
{
    // Anything but an object leaves the record as it was.
    if (!info.isObject())
        return;
    // "addressId" wins over "id"; with neither, the earlier value stays.
    if (auto id = textOrNone(info, "addressId"))
        addressId = *id;
    else if ((id = textOrNone(info, "id")))
        addressId = *id;

    // The nested shape has one label for the whole name. House number, city, municipality and
    // country are not touched in this branch.
    if (const auto address = json::dictionaryOrNil(info, "address")) {
        locationType = textOrNone(*address, "type");
        if (const auto label = textOrNone(*address, "label")) {
            // An absent type equals neither code, so its label goes to placename.
            if (locationType == QString("A") || locationType == QString("R"))
                roadName = *label;
            else
                placename = *label;
        }
        if (const auto postcode = textOrNone(*address, "postcode"))
            zip = *postcode;
        postarea = text(*address, "area");
    } else {
        // A missing type replaces the default "" by none, which group() tells apart: none gives
        // Group::None, "" gives Group::Other.
        locationType = textOrNone(info, "locationType");
        roadName = text(info, "roadname");
        housenumber = text(info, "housenumber");
        postarea = text(info, "postarea");
        city = text(info, "city");
        municipaliy = text(info, "municipality");
        country = text(info, "country");
        if (const auto name = textOrNone(info, "placename"))
            placename = *name;
        if (const auto code = textOrNone(info, "zip"))
            zip = *code;
    }

    // Both shapes carry their points at the top level, not inside "address". A missing point
    // resets the pointer to null.
    placement = pointFrom(info, "placementCoordinate", "geometry");
    roadCoordinates = pointFrom(info, "accessRoadCoordinate", "routePoint");
}

MapLocation::Group MapLocation::group() const
{
    if (!locationType)
        return Group::None;
    const QString& kind = *locationType;
    if (kind == "PLACENAME" || kind == "P")
        return Group::Place;
    // The words come from the flat shape, the single letters are those the nested branch also
    // tests. Matching is case-sensitive.
    if (kind == "ROAD" || kind == "ADDRESS" || kind == "A" || kind == "R")
        return Group::Road;
    return Group::Other;
}

std::optional<platform::LocationFix> MapLocation::getLocation() const
{
    // A coordinate of exactly 0 on either axis counts as no position.
    if (!roadCoordinates || !roadCoordinates->location || roadCoordinates->location->latitude == 0 ||
        roadCoordinates->location->longitude == 0)
        return std::nullopt;
    return roadCoordinates->location;
}

double MapLocation::getDistance() const
{
    // The road point plays no part here, so a place can have a distance and still no
    // getLocation(), or the reverse.
    if (!placement || !placement->location)
        return std::numeric_limits<double>::infinity();
    return Utils::getDistance(*placement->location);
}

std::optional<QString> MapLocation::getStringWithDistance() const
{
    if (!placement || !placement->location)
        return std::nullopt;
    return Utils::getStringWithDistance(*placement->location);
}

QString MapLocation::getLocationShortDescription() const
{
    QString result = roadName;
    const Group kind = group();
    // Without a type the road name stands alone; postcode and area are left out as well.
    if (kind == Group::None)
        return result;
    if (kind == Group::Place) {
        if (!municipaliy.isEmpty())
            result += ", " + municipaliy;
        else
            result += placename;
    } else if (kind == Group::Road) {
        // "Storgata", "5", "0155" and "Oslo" become "Storgata 5, 0155 Oslo".
        if (!housenumber.isEmpty())
            result += " " + housenumber;
    } else if (!municipaliy.isEmpty()) {
        result += ", " + municipaliy;
    }
    if (!zip.isEmpty())
        result += ", " + zip;
    if (!postarea.isEmpty())
        result += " " + postarea;
    return result;
}

QString MapLocation::getLocationForTwoRows() const
{
    QString result = roadName;
    switch (group()) {
    case Group::None:
        break;
    case Group::Place:
        result += municipaliy.isEmpty() ? placename : "\n" + municipaliy;
        break;
    case Group::Road:
        if (!housenumber.isEmpty())
            result += " " + housenumber;
        // The same address breaks before the postcode here: "Storgata 5", then "0155 Oslo".
        if (!zip.isEmpty())
            result += "\n" + zip;
        if (!postarea.isEmpty())
            result += " " + postarea;
        break;
    case Group::Other:
        if (!municipaliy.isEmpty())
            result += "\n" + municipaliy;
        else if (!placename.isEmpty())
            result += "\n" + placename;
        // The second row of this group reads like "Asker - 1383 Asker".
        if (!zip.isEmpty())
            result += " - " + zip;
        if (!postarea.isEmpty())
            result += " " + postarea;
        break;
    }
    return result;
}

QString MapLocation::getDescriptionForSharing() const
{
    // Without a road point the second line is the zero pair from positionText.
    return getLocationShortDescription() + "\n" + positionText(getLocation());
}

QVariantMap MapLocation::ownFields() const
{
    return {{"addressId", addressId}, {"locationType", locationType.value_or("")}, {"roadName", roadName},
            {"placename", placename}};
}

} // namespace app
