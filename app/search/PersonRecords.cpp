// The person of the directory and its two companion records.
#include "search/PersonRecords.h"

#include "AppPlatform.h"
#include "foundation/CheckedFormat.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "search/JsonExtract.h"
#include "utils/Utils.h"

#include <QRegularExpression>

#include <limits>

namespace app {

namespace {

// A value that readText cannot give becomes "", so the parse methods overwrite a text field with
// an empty one when its key is missing.
QString text(const Json::Value& info, const char* key)
{
    return json::readText(json::find(info, key), true).value_or("");
}

// Every element of the array under the key, in order (none for a missing key or another kind).
template <typename Handler>
void eachElement(const Json::Value& info, const char* key, Handler handler)
{
    if (const auto array = json::arrayOrNil(info, key))
        for (const Json::Value& element : *array)
            handler(element);
}

// JsonCpp's asDouble turns null into 0 and a boolean into 0 or 1, and throws on a string, so
// featurePoint lets only the three number kinds through.
bool isJsonNumber(const Json::Value& value)
{
    return value.type() == Json::intValue || value.type() == Json::uintValue || value.type() == Json::realValue;
}

// A point of a feature's geometry, [longitude, latitude, ...], kept as it is (zeros included).
std::shared_ptr<BaseLocation> featurePoint(const Json::Value& coordinates)
{
    // The array test comes first because JsonCpp allows indexing by position only on arrays and
    // null. A nested array, such as a polygon's ring, fails the number test and gives no point.
    if (!coordinates.isArray() || coordinates.size() < 2 || !isJsonNumber(coordinates[0]) ||
        !isJsonNumber(coordinates[1]))
        return nullptr;
    auto point = std::make_shared<BaseLocation>();
    // Longitude comes first in the array: [18.5, 59.25] becomes longitude 18.5 and latitude 59.25.
    // Swapping the two indexes would misplace every hit.
    point->longitude = coordinates[0].asDouble();
    point->latitude = coordinates[1].asDouble();
    platform::LocationFix fix;
    fix.latitude = point->latitude;
    fix.longitude = point->longitude;
    point->location = fix;
    return point;
}

// An empty list leaves the field as it was, so a record without entries keeps an unset optional
// instead of a set but empty vector.
template <typename T>
void storeWhenNonEmpty(std::optional<std::vector<T>>& field, std::vector<T>&& list)
{
    if (!list.empty())
        field = std::move(list);
}

// Lets contactText build plain text through the same escape parameter that htmlEscaped fills for
// the mail.
QString unchanged(const QString& value)
{
    return value;
}

QString htmlEscaped(const QString& value)
{
    return value.toHtmlEscaped();
}

// "scheme://" of the application's second declared URL type; none with fewer than two.
std::optional<QString> appLinkPrefix()
{
    if (!AppPlatform::exists())
        return std::nullopt;
    const QVariantList types = AppPlatform::current().bundle().objectForInfoDictionaryKey("CFBundleURLTypes").toList();
    if (types.size() < 2)
        return std::nullopt;
    const QVariantList schemes = types[1].toMap().value("CFBundleURLSchemes").toList();
    // An empty scheme counts as none, so no caller can build a link that starts with a bare "://".
    if (schemes.isEmpty() || schemes.first().toString().isEmpty())
        return std::nullopt;
    return schemes.first().toString() + "://";
}

// The localised format filled by the checked substitution; none, with an ERROR line, when the
// text does not fit the arguments.
std::optional<QString> localizedFormat(const char* key, const QVariantList& arguments)
{
    QString error;
    const QString format = TXLocalizedString::getInstance().localizedStringForKey(key);
    if (auto filled = checkedFormat(format, arguments, &error))
        return filled;
    appLog(QString("BasePerson: the text '%1' does not fit its arguments: %2").arg(key, error), kLogError);
    return std::nullopt;
}

} // namespace

void PersonPresentation::parseInfo(const Json::Value& info)
{
    employedBy = text(info, "employedBy");
    birthday = text(info, "birthday");
    nameDay = text(info, "nameDay");
}

void BaseEAlias::parseInfo(const Json::Value& info)
{
    type = text(info, "type");
    data = text(info, "data");
}

// A "type" of "Feature" selects the map-hit layout; all other objects are read as a full record.
// Anything but an object returns early and leaves the fields untouched.
void BasePerson::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    if (json::readText(json::find(info, "type")) == QString("Feature"))
        parseFeature(info);
    else
        parseRecord(info);
}

// Reads a map-search hit. It fills neither `type`, `firstName` nor `presentation`, so these keep
// the values they had before the call.
void BasePerson::parseFeature(const Json::Value& info)
{
    record_id = text(info, "recordId");
    if (record_id.isEmpty()) {
        // Without a "recordId" the first link's href is taken, and a readable "id" then replaces
        // it. With href "a" and id "b" the result is "b"; with no "id" it stays "a".
        if (const Json::Value* links = json::findArray(info, "links"); links && !links->empty())
            record_id = text((*links)[0], "href");
        if (const auto id = json::readText(json::find(info, "id"), true))
            record_id = *id;
    }
    // A hit carries its name as one text, which goes whole into `lastName`. While `firstName` is
    // empty getFullname returns it alone, and findFirstname and findLastname split it into words.
    lastName = text(info, "name");

    if (const Json::Value* geometry = json::findObject(info, "geometry")) {
        if (const Json::Value* coordinates = json::find(*geometry, "coordinates")) {
            std::vector<std::shared_ptr<BaseLocation>> points;
            // Only "MultiPoint" is read as a list of points; any other or missing geometry type is
            // tried as one single point. Elements that are no valid point are skipped and the rest
            // keep their order.
            if (json::readText(json::find(*geometry, "type")) != QString("MultiPoint")) {
                if (auto point = featurePoint(*coordinates))
                    points.push_back(point);
            } else if (coordinates->isArray()) {
                for (const Json::Value& element : *coordinates)
                    if (auto point = featurePoint(element))
                        points.push_back(point);
            }
            storeWhenNonEmpty(locationPoints, std::move(points));
        }
    }

    std::vector<std::shared_ptr<BasePhoneNumbers>> phones;
    eachElement(info, "phoneNumbers", [&](const Json::Value& element) {
        auto phone = initWithInfo<BasePhoneNumbers>(element);
        // A bare text has no keys to read, so its number is formatted and set here.
        if (element.isString())
            phone->phoneNumber = Utils::formatPhonenumber(QString::fromStdString(element.asString()));
        // getPhoneNumbers returns only entries with `show` set, so without this line the plain
        // numbers would stay out of it and of getMainPhoneNumber.
        phone->show = true;
        phones.push_back(phone);
    });
    std::vector<std::shared_ptr<BasePhoneNumbers>> extended;
    eachElement(info, "phoneNumbersExtended", [&](const Json::Value& element) {
        if (element.isObject())
            extended.push_back(initWithInfo<BasePhoneNumbers>(element));
    });
    // The extended list replaces the plain one and is never merged with it: two plain numbers and
    // one extended entry leave one number. The plain list is used when no extended entry is an
    // object.
    storeWhenNonEmpty(phoneNumbers, extended.empty() ? std::move(phones) : std::move(extended));

    std::vector<std::shared_ptr<PersonAddress>> list;
    eachElement(info, "addresses", [&](const Json::Value& element) { list.push_back(initWithInfo<PersonAddress>(element)); });
    storeWhenNonEmpty(addresses, std::move(list));

    eachElement(info, "links", [&](const Json::Value& link) {
        if (!link.isObject())
            return;
        // Only the all-upper and all-lower spellings match here, whereas parseRecord lowers the
        // case of its alias types first. When two links have the same kind, the later one wins.
        const QString kind = text(link, "type"), href = text(link, "href");
        if (kind == "EMAIL" || kind == "email")
            email = href;
        else if (kind == "homepage" || kind == "HOMEPAGE")
            homePage = href;
        else if (kind == "skype" || kind == "SKYPE")
            skypeName = href;
        else if (kind == "INFOPAGE" || kind == "infopage")
            infoPage = href;
    });
}

// Reads the full record, where names, company and presentation sit in nested objects. Name and
// company fields are written only when their object is present and otherwise keep their earlier
// values.
void BasePerson::parseRecord(const Json::Value& info)
{
    type = text(info, "type");
    // The keys are tried in this order and the first readable one ends the loop, so "record_id"
    // wins over "recordId". With neither, the old id stays.
    for (const char* key : {"record_id", "recordId"})
        if (const auto id = json::readText(json::find(info, key), true)) {
            record_id = *id;
            break;
        }
    if (const auto person = json::dictionaryOrNil(info, "personInfo")) {
        firstName = text(*person, "firstName");
        lastName = text(*person, "lastName");
        title = text(*person, "title");
    }
    if (const auto company = json::dictionaryOrNil(info, "company"))
        companyName = text(*company, "companyName");

    std::vector<std::shared_ptr<PersonAddress>> list;
    eachElement(info, "addresses", [&](const Json::Value& element) { list.push_back(initWithInfo<PersonAddress>(element)); });
    storeWhenNonEmpty(addresses, std::move(list));

    std::vector<std::shared_ptr<BasePhoneNumbers>> phones;
    eachElement(info, "phoneNumbers", [&](const Json::Value& element) {
        auto phone = initWithInfo<BasePhoneNumbers>(element);
        // A number given as a bare text keeps it, as in a map-search hit.
        if (element.isString())
            phone->phoneNumber = Utils::formatPhonenumber(QString::fromStdString(element.asString()));
        phone->show = true;
        phones.push_back(phone);
    });
    storeWhenNonEmpty(phoneNumbers, std::move(phones));

    eachElement(info, "ealiases", [&](const Json::Value& element) {
        const auto alias = initWithInfo<BaseEAlias>(element);
        const QString kind = alias->type.toLower();
        // The alias type, in lower case, picks the member to fill. An unknown type gives a null
        // pointer and the alias is dropped; a repeated type overwrites the earlier value.
        QString* field = kind == "email"      ? &email
                         : kind == "homepage" ? &homePage
                         : kind == "skype"    ? &skypeName
                         : kind == "twitter"  ? &twitter
                         : kind == "flickr"   ? &flickr
                         : kind == "linkedin" ? &linkedin
                         : kind == "youtube"  ? &youtube
                         : kind == "facebook" ? &facebookAlias
                         : kind == "blog"     ? &blogUrl
                                              : nullptr;
        if (field)
            *field = alias->data;
    });

    // Without a "presentation" object the companion record is built from a null JSON value, so
    // this member is replaced on each call instead of keeping an earlier person's data.
    presentation = initWithInfo<PersonPresentation>(json::objectOrNil(info, "presentation").value_or(Json::Value()));
}

// Names.

QString BasePerson::getFullname() const
{
    // The space is added only between two non-empty parts, so a single name has no stray blank;
    // with both empty the result is "".
    if (!firstName.isEmpty() && !lastName.isEmpty())
        return firstName + " " + lastName;
    return firstName.isEmpty() ? lastName : firstName;
}

namespace {

// The full name cut at each whitespace character; runs of whitespace leave empty words.
QStringList nameWords(const QString& name)
{
    static const QRegularExpression whitespace("\\s");
    return name.split(whitespace, Qt::KeepEmptyParts);
}

} // namespace

// All words but the last: "Anna Maria Berg" gives "Anna Maria", and a single word gives "".
// Splitting with empty parts kept yields at least one element even for an empty name, so
// removeLast has something to remove.
QString BasePerson::findFirstname() const
{
    QStringList words = nameWords(getFullname());
    words.removeLast();
    return words.join(' ');
}

// The counterpart of findFirstname: "Anna Maria Berg" gives "Berg", and a single word is returned
// whole.
QString BasePerson::findLastname() const
{
    return nameWords(getFullname()).last();
}

// The main address.

std::shared_ptr<PersonAddress> BasePerson::mainAddressRecord() const
{
    // `addressToUse` is checked against both ends of the list before it is used as an index.
    // Callers must handle the null returned for a missing list or an index out of range.
    if (!addresses || addressToUse < 0 || addressToUse >= static_cast<int>(addresses->size()))
        return nullptr;
    return (*addresses)[static_cast<std::size_t>(addressToUse)];
}

QString BasePerson::getStreetName() const
{
    const auto address = mainAddressRecord();
    if (!address || address->streetName.isEmpty())
        return "";
    // A street number without a street name gives "", because the name is tested first.
    return address->streetNumber.isEmpty() ? address->streetName : address->streetName + " " + address->streetNumber;
}

QString BasePerson::getPostalAddress() const
{
    const auto address = mainAddressRecord();
    if (!address)
        return "";
    QString result;
    // Each non-empty part brings its own trailing space, so code "12345", no box and area "Town"
    // give "12345 Town ". The final space also ends up in mainAddress.
    for (const QString& part : {getPostalCode(), address->postBox, address->postArea})
        if (!part.isEmpty())
            result += part + " ";
    return result;
}

QString BasePerson::getPostalCode() const
{
    const auto address = mainAddressRecord();
    if (!address)
        return "";
    // A set `zipCode` wins over `postCode` even when its text is empty; only an unset one falls
    // back.
    return address->zipCode ? *address->zipCode : address->postCode;
}

QString BasePerson::getPostalName() const
{
    const auto address = mainAddressRecord();
    if (!address)
        return "";
    return address->postArea.isEmpty() ? address->postBox : address->postArea;
}

QString BasePerson::mainAddress(const QString& separator) const
{
    const QString street = getStreetName(), postal = getPostalAddress();
    // The separator appears only when both halves have text, so an address with just one half
    // neither starts nor ends with it.
    return street + (!street.isEmpty() && !postal.isEmpty() ? separator : QString()) + postal;
}

// Numbers and position.

std::vector<std::shared_ptr<BasePhoneNumbers>> BasePerson::getPhoneNumbers() const
{
    // Numbers of the addresses come before the person's own, and this order decides what
    // getMainPhoneNumber returns. The list shares the phone records with the person, so changing
    // one changes it there too.
    std::vector<std::shared_ptr<BasePhoneNumbers>> shown;
    const auto add = [&](const std::optional<std::vector<std::shared_ptr<BasePhoneNumbers>>>& list) {
        if (list)
            for (const auto& phone : *list)
                if (phone->show)
                    shown.push_back(phone);
    };
    if (addresses)
        for (const auto& address : *addresses)
            add(address->phoneNumbers);
    add(phoneNumbers);
    return shown;
}

std::shared_ptr<BasePhoneNumbers> BasePerson::getMainPhoneNumber() const
{
    const auto numbers = getPhoneNumbers();
    return numbers.empty() ? nullptr : numbers.front();
}

std::shared_ptr<BaseLocation> BasePerson::getBaseLocation() const
{
    // The main address goes before the points of a map hit. Its location is returned even if it
    // holds no fix, so callers must still test the inner `location`.
    if (const auto address = mainAddressRecord(); address && address->location)
        return address->location;
    if (locationPoints && !locationPoints->empty())
        return locationPoints->front();
    return nullptr;
}

std::optional<platform::LocationFix> BasePerson::getLocation() const
{
    const auto base = getBaseLocation();
    // A zero in either coordinate counts as no position. The test has to be made here because
    // featurePoint stores zeros as they come.
    if (!base || !base->location || base->location->latitude == 0 || base->location->longitude == 0)
        return std::nullopt;
    return base->location;
}

double BasePerson::getDistance() const
{
    // Takes the first address in list order that has a fix, whatever `addressToUse` says, and then
    // the first point of a map hit.
    if (addresses)
        for (const auto& address : *addresses)
            if (address->location && address->location->location)
                return Utils::getDistance(*address->location->location);
    if (locationPoints && !locationPoints->empty() && locationPoints->front()->location)
        return Utils::getDistance(*locationPoints->front()->location);
    // The largest double stands for an unknown distance, so such a person sorts after those with a
    // known one in ascending order.
    return std::numeric_limits<double>::max();
}

std::optional<QString> BasePerson::getStringWithDistance() const
{
    const auto base = getBaseLocation();
    if (!base || !base->location)
        return std::nullopt;
    return Utils::getStringWithDistance(*base->location);
}

// Texts.

QString BasePerson::contactText(const QString& lineBreak, QString (*escape)(const QString&)) const
{
    // `escape` is applied to each stored value but not to `lineBreak`, which must stay markup when
    // it is "<br/>". The `show` flag is not consulted here, unlike in getPhoneNumbers.
    QString result;
    std::vector<QString> addressNumbers;
    if (addresses)
        for (const auto& address : *addresses) {
            result += lineBreak + escape(address->streetName) + " " + escape(address->streetNumber) + lineBreak;
            if (!address->postCode.isEmpty())
                result += escape(address->postCode) + " ";
            if (!address->postArea.isEmpty())
                result += escape(address->postArea);
            // Address numbers are set aside and added last, after the person's own, so the text
            // runs: all addresses, own numbers, address numbers.
            if (address->phoneNumbers)
                for (const auto& phone : *address->phoneNumbers)
                    addressNumbers.push_back(phone->phoneNumber);
        }
    if (phoneNumbers)
        for (const auto& phone : *phoneNumbers)
            result += lineBreak + escape(phone->phoneNumber);
    for (const QString& number : addressNumbers)
        result += lineBreak + escape(number);
    return result;
}

QString BasePerson::getDescriptionForSharing() const
{
    QString result = " " + firstName + " " + lastName + contactText("\n", unchanged);
    if (!email.isEmpty())
        result += "\n" + email;
    // The link is an extra: if the prefix, the link or the surrounding text cannot be built, the
    // plain description is returned instead.
    const auto prefix = appLinkPrefix();
    if (!prefix)
        return result;
    const auto link = localizedFormat("share_link_to_app", {*prefix, record_id, QString("wp")});
    if (!link)
        return result;
    return localizedFormat("share_link_to_app_text", {result, *link}).value_or(result);
}

// Server texts go into HTML: each is escaped so a name cannot add markup to the mail.
QString BasePerson::getEmailDescription() const
{
    QString result = htmlEscaped(firstName) + " " + htmlEscaped(lastName) + contactText("<br/>", htmlEscaped);
    if (!email.isEmpty())
        result += "<br/>" + htmlEscaped(email) + "\n";
    return result;
}

// The names sit at the top level here, not under "personInfo", so this map does not have the shape
// parseRecord reads names from.
QVariantMap BasePerson::ownFields() const
{
    return {{"type", type}, {"record_id", record_id}, {"firstName", firstName}, {"lastName", lastName}};
}

} // namespace app
