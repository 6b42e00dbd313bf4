// Address, point, rectangle and phone records.
#include "search/AddressRecords.h"

#include "search/JsonExtract.h"
#include "utils/Utils.h"

namespace app {

namespace {

// The array element, or null (not an array, past its end, a JSON null).
const Json::Value* element(const Json::Value* array, Json::ArrayIndex index)
{
    // The index is checked before the element is read, and a JSON null counts as absent. The
    // pointer returned points into the caller's array, so it is valid only while that value lives
    // unchanged.
    if (!array || !array->isArray() || index >= array->size() || (*array)[index].isNull())
        return nullptr;
    return &(*array)[index];
}

// A coordinate as the answers give it: a number or a numeric text, at single precision.
double coordinate(const Json::Value* value)
{
    // The cast to float does the rounding: between 32 and 64 degrees neighbouring floats lie about
    // 0.0000038 degrees apart. A comparison with a coordinate held in double precision therefore
    // needs a tolerance.
    return static_cast<float>(json::readReal(value));
}

// The text of the first of the keys that holds one; none when no key does.
std::optional<QString> firstText(const Json::Value& info, std::initializer_list<const char*> keys)
{
    // The order of the list is the priority: for "number" and "phoneNumber" a readable "number"
    // wins even when both are present.
    for (const char* key : keys)
        if (auto text = json::readText(json::find(info, key), true))
            return text;
    return std::nullopt;
}

// Makes a phone record from a bare text. It starts from an empty object, so only the number is
// filled in here, put through the same formatter that BasePhoneNumbers::parseInfo uses. With a
// label wanted, the formatted number serves as the label too.
std::shared_ptr<BasePhoneNumbers> phoneFromText(const QString& text, bool withLabel)
{
    auto phone = BaseValueObject::initWithInfo<BasePhoneNumbers>(Json::Value(Json::objectValue));
    phone->phoneNumber = Utils::formatPhonenumber(text);
    if (withLabel)
        phone->label = phone->phoneNumber;
    return phone;
}

} // namespace

void BaseLocation::parseInfo(const Json::Value& info)
{
    // These locals hide the members of the same name, which are written once after all forms have
    // been tried. A value of another shape, such as a text or an array of one element, leaves both
    // coordinates at 0.
    double latitude = 0, longitude = 0;
    // Both coordinates present (a missing one reads 0, which is not the same as a 0 given).
    auto read = [&](const Json::Value* lon, const Json::Value* lat) {
        longitude = coordinate(lon);
        latitude = coordinate(lat);
        hasCoordinates = lon && lat;
    };
    // The forms are tried in a fixed order: "latitude" with "longitude" first, then a "Point",
    // then "x" and "y". An object with only one of the first two keys falls through to the later
    // forms.
    if (info.isObject()) {
        const Json::Value* lat = json::find(info, "latitude");
        const Json::Value* lon = json::find(info, "longitude");
        if (lat && lon) {
            read(lon, lat);
        } else if (json::readText(json::find(info, "type")) == QString("Point")) {
            const Json::Value* coordinates = json::find(info, "coordinates");
            // GeoJSON puts the longitude first: [10.75, 59.91] is read as longitude 10.75 and
            // latitude 59.91. With no "coordinates" array both elements are null and
            // hasCoordinates becomes false.
            read(element(coordinates, 0), element(coordinates, 1));
        } else {
            read(json::find(info, "x"), json::find(info, "y"));
        }
    } else if (info.isArray() && info.size() >= 2) {
        read(element(&info, 0), element(&info, 1));
    }
    this->latitude = latitude;
    this->longitude = longitude;
    // The raw members are already set here, so a point with x 0 and y 59.9 has hasCoordinates true
    // and its latitude kept, while location gets no value from it.
    if (latitude == 0 || longitude == 0)
        return;
    platform::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    location = fix;
}

QVariantMap BaseLocation::ownFields() const
{
    if (!location)
        return {};
    return {{"location", QVariantMap{{"latitude", location->latitude}, {"longitude", location->longitude}}}};
}

void MapBoundingRect::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // Y is the latitude and X the longitude, so minX 10 with minY 59 puts the min corner at
    // latitude 59, longitude 10.
    min.latitude = coordinate(json::find(info, "minY"));
    min.longitude = coordinate(json::find(info, "minX"));
    max.latitude = coordinate(json::find(info, "maxY"));
    max.longitude = coordinate(json::find(info, "maxX"));
}

void BasePhoneNumbers::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // A missing type or label is reset to "", whereas phoneNumber and show keep the value they
    // had, which for show is true by default.
    type = json::readText(json::find(info, "type"), true).value_or("");
    if (const auto number = firstText(info, {"number", "phoneNumber"}))
        phoneNumber = Utils::formatPhonenumber(*number);
    label = json::readText(json::find(info, "label"), true).value_or("");
    if (const auto shown = json::objectOrNil(info, "show"))
        show = json::readFlag(shown);
}

QVariantMap BasePhoneNumbers::ownFields() const
{
    return {{"type", type}, {"phoneNumber", phoneNumber}, {"label", label}, {"show", show}};
}

void BaseAddress::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // The fallback is the field's own value, so a missing key never clears what is already there.
    // Where several spellings are listed, the first that holds a text wins.
    streetName = firstText(info, {"streetName", "label"}).value_or(streetName);
    postCode = firstText(info, {"postCode", "postcode", "zipCode", "zipcode"}).value_or(postCode);
    postArea = firstText(info, {"postArea", "area"}).value_or(postArea);
    postBox = firstText(info, {"postBox"}).value_or(postBox);
    dirArea = firstText(info, {"dirArea"}).value_or(dirArea);
}

QString BaseAddress::getPostAreaString() const
{
    return postCode + postBox + " " + postArea + " ";
}

QString BaseAddress::joined(const QString& separator) const
{
    QStringList parts;
    // Both calls are virtual: for a PersonAddress the street comes with its number and the postal
    // part is built from zipCode when there is one.
    for (const QString& part : {getAddressString(), getPostAreaString()})
        if (!part.isEmpty())
            parts << part;
    return parts.join(separator);
}

QVariantMap BaseAddress::ownFields() const
{
    return {{"streetName", streetName}, {"postCode", postCode}, {"postArea", postArea},
            {"postBox", postBox},       {"dirArea", dirArea}};
}

void PersonAddress::parseInfo(const Json::Value& info)
{
    // The base reads the shared fields first. It may also take "zipCode" as postCode; the separate
    // zipCode member below records whether that key itself was given.
    BaseAddress::parseInfo(info);
    if (!info.isObject())
        return;
    streetNumber = json::readText(json::find(info, "streetNumber"), true).value_or("");
    zipCode = json::readText(json::find(info, "zipCode"), true);

    // A "geometry" dictionary decides the matter: when it lacks "coordinates", a null value is
    // parsed, which yields a location without coordinates, and the top-level "coordinates" are not
    // consulted.
    if (const auto geometry = json::dictionaryOrNil(info, "geometry"))
        location = initWithInfo<BaseLocation>(json::objectOrNil(*geometry, "coordinates").value_or(Json::Value()));
    else if (const auto coordinates = json::objectOrNil(info, "coordinates"))
        location = initWithInfo<BaseLocation>(*coordinates);

    std::vector<std::shared_ptr<BasePhoneNumbers>> phones;
    json::eachObjectOfClass(
        json::arrayOrNil(info, "phoneNumbers").value_or(Json::Value()), [](const Json::Value&) { return true; },
        [&](const Json::Value& item) {
            // A list may mix plain texts and objects. A text becomes a formatted number without a
            // label, and anything else goes through the record's own parser.
            phones.push_back(item.isString() ? phoneFromText(QString::fromStdString(item.asString()), false)
                                             : initWithInfo<BasePhoneNumbers>(item));
        });
    std::vector<std::shared_ptr<BasePhoneNumbers>> extended;
    json::eachObjectOfClass(
        json::arrayOrNil(info, "phoneNumbersExtended").value_or(Json::Value()), [](const Json::Value&) { return true; },
        [&](const Json::Value& item) {
            if (item.isObject())
                extended.push_back(initWithInfo<BasePhoneNumbers>(item));
            else
                extended.push_back(phoneFromText(json::readText(item, true).value_or(""), true));
        });
    // The extended list replaces the plain one as a whole and is not merged with it. An empty
    // extended list leaves the plain numbers in force.
    if (!extended.empty())
        phones = std::move(extended);
    for (const auto& phone : phones)
        phone->show = true; // a person's listed numbers are always shown
    // With no numbers the optional is left alone, so a fresh record without phones has no list
    // instead of an empty one.
    if (!phones.empty())
        phoneNumbers = std::move(phones);

    if (const auto shared = json::arrayOrNil(info, "sharedWithPersons"); shared && !shared->empty())
        sharedWithPersons = std::vector<Json::Value>(shared->begin(), shared->end());
}

QString PersonAddress::getAddressString() const
{
    return streetNumber.isEmpty() ? streetName : streetName + " " + streetNumber;
}

QString PersonAddress::getPostAreaString() const
{
    const QString start = zipCode ? *zipCode + " " : postCode;
    return start + postBox + " " + postArea + " ";
}

QVariantMap PersonAddress::ownFields() const
{
    QVariantMap fields{{"streetNumber", streetNumber}};
    if (zipCode)
        fields.insert("zipCode", *zipCode);
    if (phoneNumbers)
        fields.insert("phoneNumbers", static_cast<int>(phoneNumbers->size()));
    return fields;
}

} // namespace app
