// Company, product and advert records of the directory.
#include "search/CompanyRecords.h"

#include "foundation/TXLocalizedString.h"
#include "search/JsonExtract.h"
#include "utils/Utils.h"

#include <QStringDecoder>

#include <cctype>

namespace app {

namespace {

std::optional<QString> text(const Json::Value& info, const char* key)
{
    return json::readText(json::find(info, key), true);
}

bool flag(const Json::Value& info, const char* key)
{
    return json::readFlag(json::find(info, key));
}

// Applies the same text rules to the members that FullCompany::parseInfo gathers once, so hit
// fields and nested objects read alike.
std::optional<QString> text(const json::Members& info, const char* key)
{
    return json::readText(info.find(key), true);
}

bool flag(const json::Members& info, const char* key)
{
    return json::readFlag(info.find(key));
}

// The value at a path of dictionary keys; none when a step is missing, null or not a dictionary.
std::optional<Json::Value> at(const std::optional<Json::Value>& root, std::initializer_list<const char*> path)
{
    // Works on copies: each step replaces the value with the one found under the next key, so the
    // result does not depend on the root's lifetime. For {"file": {"image": "a"}} the path "file",
    // "image" gives "a".
    std::optional<Json::Value> value = root;
    for (const char* key : path) {
        if (!value)
            return std::nullopt;
        value = BaseValueObject::getValueInObject(*value, key);
    }
    return value;
}

std::optional<QString> textAt(const std::optional<Json::Value>& root, std::initializer_list<const char*> path)
{
    return json::readText(at(root, path), true);
}

// "units" followed by the currency text, into the field the element's type selects.
void readPrices(const Json::Value& info, const char* ordinaryType, const char* discountedType,
                std::optional<QString>& ordinary, std::optional<QString>& discounted)
{
    const auto prices = json::arrayOrNil(info, "prices");
    if (!prices)
        return;
    // Prices are applied in list order: a later one of the same type replaces the earlier, and one
    // without units sets the field back to none.
    for (const Json::Value& price : *prices) {
        if (price.isNull())
            continue;
        const auto type = text(price, "type");
        // An element without a type matches neither name, because an empty optional is unequal to
        // any text. The match is case-sensitive, which is why callers pass the names: product
        // adverts use upper case and offers lower case.
        std::optional<QString>* field = type == QString(ordinaryType) ? &ordinary
                                        : type == QString(discountedType) ? &discounted
                                                                          : nullptr;
        if (!field)
            continue;
        // The two texts are joined as they are, so any space between amount and currency has to
        // come from the localized text: "199" with " kr" gives "199 kr".
        const auto units = text(price, "units");
        *field = units ? std::optional<QString>(
                             *units + TXLocalizedString::getInstance().localizedStringForKey("unit_currency", ""))
                       : std::nullopt;
    }
}

void setIfPresent(std::optional<QString>& field, const Json::Value& info, const char* key)
{
    // A missing key keeps the earlier value. This differs from a plain assignment of text(), which
    // turns the field into none.
    if (auto value = text(info, key))
        field = value;
}

} // namespace

void BaseProduct::setDefaultValues()
{
    // These empty texts last only until an object is parsed: parseInfo assigns every one of them,
    // so a missing key then leaves none, not "".
    productid = articleCode = status = name = type = QString("");
}

void BaseProduct::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    productid = text(info, "id");
    articleCode = text(info, "articleCode");
    status = text(info, "status");
    name = text(info, "name");
    type = text(info, "type");
    scopeCompanyPage = flag(info, "scopeCompanyPage");
    scopeExpansion = flag(info, "scopeExpansion");
    scopeMap = flag(info, "scopeMap");
    scopeVurmo = flag(info, "scopeVurmo");
    scopeResultSet = flag(info, "scopeResultSet");
    // Kept as raw JSON and only when it is a dictionary. The derived products and the getters of
    // FullCompany pick their values out of it later.
    productAttributes = json::dictionaryOrNil(info, "productAttribute");
}

QVariantMap BaseProduct::ownFields() const
{
    QVariantMap fields;
    if (name)
        fields.insert("name", *name);
    if (productid)
        fields.insert("productid", *productid);
    return fields;
}

void MobileVideoProduct::parseInfo(const Json::Value& info)
{
    // The base must run first, since it fills productAttributes, from which everything below is
    // read.
    BaseProduct::parseInfo(info);
    if (!productAttributes)
        return;
    // "urls" is the condition for the rest: without it neither the label nor the thumbnails are
    // read.
    const auto urls = getValueInObject(*productAttributes, "urls");
    if (!urls)
        return;
    label = text(*productAttributes, "label");
    if (urls->isArray())
        for (const Json::Value& element : *urls) {
            // One address is kept for each format. When a format is listed twice the later element
            // wins, and other formats are ignored.
            const auto format = text(element, "format");
            if (format == QString("mp4"))
                mp4VideoUrl = text(element, "link");
            else if (format == QString("webm"))
                webmVideoUrl = text(element, "link");
        }
    if (const auto thumbnails = json::arrayOrNil(*productAttributes, "thumbnails"))
        for (const Json::Value& element : *thumbnails) {
            const auto kind = text(element, "type");
            if (kind == QString("small"))
                smallThumbUrl = text(element, "link");
            else if (kind == QString("normal"))
                normalThumbUrl = text(element, "link");
        }
}

void ZelEntry::parseInfo(const Json::Value& info)
{
    // The app:: qualifier is needed because the member called text hides the helper of that name
    // in this class. Only an entry that carries this id is marked as a listing.
    if (auto value = app::text(info, "talvoRecordId")) {
        talvoRecordId = value;
        isListing = true;
    }
    setIfPresent(headingId, info, "headingId");
    setIfPresent(this->text, info, "text");
}

namespace {

std::vector<std::shared_ptr<ZelEntry>> zelEntries(const Json::Value& array)
{
    // Each array element yields one entry, even if it holds none of the keys, so positions match
    // the source. Anything but an array gives an empty list.
    std::vector<std::shared_ptr<ZelEntry>> entries;
    if (array.isArray())
        for (const Json::Value& element : array)
            entries.push_back(BaseValueObject::initWithInfo<ZelEntry>(element));
    return entries;
}

} // namespace

void ZelProduct::parseInfo(const Json::Value& info)
{
    BaseProduct::parseInfo(info);
    if (!productAttributes)
        return;
    // Without "entries" the label is not read either. An "entries" value that is not an array
    // still lets the label through but leaves the entries as they were.
    const auto found = getValueInObject(*productAttributes, "entries");
    if (!found)
        return;
    label = text(*productAttributes, "label");
    if (found->isArray())
        entries = zelEntries(*found);
}

std::shared_ptr<ZelProduct> ZelProduct::initWithZelInfo(const Json::Value& info)
{
    // A second way in, for answers of another shape. It does not run BaseProduct::parseInfo, so
    // the general fields keep the empty defaults set here; the defaults come before the parsing so
    // that they cannot overwrite it.
    auto product = std::make_shared<ZelProduct>();
    product->setDefaultValues();
    product->parseZelInfo(info);
    return product;
}

void ZelProduct::parseZelInfo(const Json::Value& info)
{
    setIfPresent(talvoId, info, "talvoId");
    const auto data = json::arrayOrNil(info, "data");
    if (!data)
        return;
    // All elements write to the same product: the last heading found determines the label, and the
    // last heading with "entries" determines the entries. otfId is read before the heading test,
    // so an element without a heading can still supply it.
    for (const Json::Value& element : *data) {
        setIfPresent(otfId, element, "otfId");
        const auto heading = getValueInObject(element, "heading");
        if (!heading)
            continue;
        label = text(*heading, "text");
        if (const auto found = getValueInObject(*heading, "entries"))
            entries = zelEntries(*found);
    }
}

void ProductAdVO::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // Only an image whose key is "small" is used, and the last such image wins.
    if (const auto images = json::arrayOrNil(info, "images"))
        for (const Json::Value& image : *images)
            if (text(image, "key") == QString("small"))
                imageUrl = text(image, "url");
    if (auto value = text(info, "description"))
        description = value->trimmed();
    setIfPresent(url, info, "url");
    setIfPresent(name, info, "name");
    readPrices(info, "ORDINARY", "DISCOUNTED", ordinaryPrice, discountedPrice);
    // Holds the text to show, not a flag. It is left alone when the product is not reported in
    // stock.
    if (flag(info, "inStock"))
        inStock = TXLocalizedString::getInstance().localizedStringForKey("in_stock");
}

void OfferAdVO::setDefaultValues()
{
    // parseInfo fills these through setIfPresent, so a key missing from the offer leaves the ""
    // set here.
    name = url = imageUrl = QString("");
}

void OfferAdVO::parseInfo(const Json::Value& info)
{
    setIfPresent(otfId, info, "otfId");
    setIfPresent(name, info, "name");
    setIfPresent(url, info, "url");
    // Images are not told apart by kind here: the last one that has a "url" wins.
    if (const auto images = json::arrayOrNil(info, "images"))
        for (const Json::Value& image : *images)
            setIfPresent(imageUrl, image, "url");
    readPrices(info, "ordinary", "discounted", ordinaryPrice, discountedPrice);
}

void SearchWordCategoryAdVO::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // The picture's address comes from "fullUrl"; the key "url" fills a separate field.
    setIfPresent(imageUrl, info, "fullUrl");
    setIfPresent(imageAltText, info, "imageAltText");
    setIfPresent(description, info, "description");
    setIfPresent(url, info, "url");
    setIfPresent(linkText, info, "linkText");
    setIfPresent(searchWord, info, "searchWord");
}

void CompanyLocation::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    if (const auto coordinates = json::arrayOrNil(info, "coordinates"))
        for (const Json::Value& element : *coordinates) {
            // The mere presence of "use" marks a point for routing; its value is not looked at.
            // The last point of each kind wins, and a kind that does not occur stays null, so
            // readers must test both pointers.
            const bool forRoute = element.isObject() && element.isMember("use");
            (forRoute ? routeLocation : location) = initWithInfo<BaseLocation>(element);
        }
    locationLevel = json::integerForKey(info, "locationLevel");
    hasMap = flag(info, "hasMap");
}

// ---- FullCompany: parsing ----

void FullCompany::setDefaultValues()
{
    talvoId = companyName = orgNumber = companyText = logoFullUrl = customerCode = commitment = QString("");
}

std::optional<QString> FullCompany::percentDecoded(const std::optional<QString>& value)
{
    // Undoes percent-encoding byte by byte, because one escape stands for one UTF-8 byte: "%C3%B8"
    // first becomes two bytes and only the final decoding makes them a single letter. A broken
    // escape or invalid UTF-8 rejects the whole text, and "+" stays as it is.
    if (!value)
        return std::nullopt;
    const QByteArray in = value->toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // The bound is tested first, so "%4" at the end of the text is refused without reading
        // past it. The casts are needed because isxdigit is undefined for negative values, which
        // the bytes of UTF-8 letters can be where char is signed.
        if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
            return std::nullopt;
        // For "%41" the two digits give 65, the letter A. Skipping two more bytes, plus the loop's
        // own step, passes the whole escape. Output is not scanned again, so "%2541" becomes
        // "%41".
        out += static_cast<char>(QByteArray(in.constData() + i + 1, 2).toInt(nullptr, 16));
        i += 2;
    }
    // Stateless decoding treats a sequence cut off at the end, such as a lone "%C3", as an error
    // instead of waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result as a QString is what runs the conversion, so hasError has to be asked
    // after this line.
    const QString decoded = decoder.decode(out);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

std::vector<std::shared_ptr<ProductAdVO>> FullCompany::productAdfromArray(const Json::Value& array)
{
    std::vector<std::shared_ptr<ProductAdVO>> adverts;
    if (array.isArray())
        for (const Json::Value& element : array)
            adverts.push_back(initWithInfo<ProductAdVO>(element));
    return adverts;
}

std::vector<std::shared_ptr<SearchWordCategoryAdVO>> FullCompany::searchWordCategoryAdfromArray(const Json::Value& array)
{
    std::vector<std::shared_ptr<SearchWordCategoryAdVO>> adverts;
    if (array.isArray())
        for (const Json::Value& element : array)
            adverts.push_back(initWithInfo<SearchWordCategoryAdVO>(element));
    return adverts;
}

void FullCompany::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // Asked for every key a company may have, a hit or an advert holds a few of them: its
    // members are gathered once.
    const json::Members members(info);
    // A provisional value: parseHit always replaces it with the hit's "id", while parseAdvert
    // replaces it only when the advert has "identifiers".
    talvoId = text(members, "talvoId");
    if (const Json::Value* company = members.find("companyInfo")) {
        // The name and the text arrive percent-encoded, the organisation number does not. An
        // encoded text that cannot be decoded leaves none.
        companyName = percentDecoded(text(*company, "companyName"));
        orgNumber = text(*company, "orgNumber");
        companyText = percentDecoded(text(*company, "companyText"));
    }
    if (const Json::Value* value = members.find("address"))
        address = initWithInfo<BaseAddress>(*value);
    if (const Json::Value* value = members.find("location"))
        locations = initWithInfo<CompanyLocation>(*value);
    if (const Json::Value* value = members.find("phoneNumbers")) {
        std::vector<std::shared_ptr<BasePhoneNumbers>> phones;
        if (value->isArray())
            for (const Json::Value& element : *value)
                phones.push_back(initWithInfo<BasePhoneNumbers>(element));
        // A value that is not an array still sets an empty list, so a set list does not imply that
        // there is a number in it.
        phoneNumbers = phones;
    }

    // "Feature" selects the layout of a search hit. Any other type, or none at all, is read as an
    // advert. Both parsers run after the common fields and may replace them.
    if (text(members, "type") == QString("Feature"))
        parseHit(members);
    else
        parseAdvert(info);

    // This must follow the parsers above, because the logo is looked up in the links and products
    // they fill.
    createFullLogoUrl();
    // A web shop is a company with a homepage but neither address nor phone. All three are asked
    // through the getters, so the links, products, address and phones must be final by now.
    isWebShop = getTwoLineAddress().isEmpty() && getHomepageHref() && !mainPhoneNumber();
}

void FullCompany::parseHit(const json::Members& hit)
{
    talvoId = text(hit, "id");
    // These replace what parseInfo took from "companyInfo", and they do so even when the key is
    // missing, which then leaves none.
    companyName = percentDecoded(text(hit, "companyName"));
    companyText = percentDecoded(text(hit, "companyDescription"));
    customerCode = text(hit, "customerCode");
    mobileStyle = text(hit, "mobileStyle");
    grade = text(hit, "grade");
    boldTitle = flag(hit, "boldTitle");
    turnByTurn = flag(hit, "showNavLink");
    // Only the form with "#" and six digits is accepted; any other text leaves gradeColor
    // untouched. For "#FF8000" the shifts give red 255, green 128 and blue 0, stored as 1, about
    // 0.502 and 0, with full opacity.
    if (const auto colour = text(hit, "gradeColor"); colour && colour->size() == 7 && colour->startsWith('#')) {
        bool ok = false;
        const uint rgb = colour->mid(1).toUInt(&ok, 16);
        const uint value = ok ? rgb : 0; // digits that do not scan give black
        gradeColor = Colour{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0, 1};
    }
    const Json::Value* geometry = hit.find("geometry");
    const auto point = initWithInfo<BaseLocation>(geometry ? *geometry : Json::Value::nullSingleton());
    locations = std::make_shared<CompanyLocation>();
    // Display and route point are one shared object, so a change through one pointer is seen
    // through the other. Without "geometry" the point is still made but has hasCoordinates false.
    locations->location = locations->routeLocation = point;
    // Only the first address of a hit is used. With an empty or missing list the address read by
    // parseInfo stays.
    if (const Json::Value* addresses = hit.findArray("addresses"); addresses && !addresses->empty())
        address = initWithInfo<BaseAddress>((*addresses)[0]);

    std::vector<std::shared_ptr<BasePhoneNumbers>> phones;
    if (const Json::Value* numbers = hit.findArray("phoneNumbers"))
        for (const Json::Value& element : *numbers) {
            // Built by hand because the element is a text and not an object. The number is taken
            // as written, without the formatting that BasePhoneNumbers::parseInfo applies, and
            // doubles as the label.
            auto phone = std::make_shared<BasePhoneNumbers>();
            phone->setDefaultValues();
            phone->phoneNumber = phone->label = json::readText(element, true).value_or("");
            phone->show = true;
            phones.push_back(phone);
        }
    // Assigned even when empty: a hit always has a list, and mainPhoneNumber gives null for an
    // empty one.
    phoneNumbers = phones;
    if (const Json::Value* extended = hit.findArray("phoneNumbersExtended")) {
        std::vector<std::shared_ptr<BasePhoneNumbers>> shown;
        for (const Json::Value& element : *extended)
            if (element.isObject()) {
                auto phone = initWithInfo<BasePhoneNumbers>(element);
                // Overrides whatever "show" the element carried: each extended number of a hit is
                // shown.
                phone->show = true;
                shown.push_back(phone);
            }
        // The extended numbers take the place of the plain ones, and only if at least one element
        // was an object.
        if (!shown.empty())
            phoneNumbers = shown;
    }
    std::vector<std::shared_ptr<BaseLink>> links;
    if (const Json::Value* values = hit.findArray("links"))
        for (const Json::Value& element : *values)
            links.push_back(initWithInfo<BaseLink>(element));
    linkObjects = links;

    // A hit always gets a rating object, so ratingVisible, not a null pointer, says whether there
    // is a rating. It depends solely on "averageRating" being present; the counts and the address
    // are read only in that case.
    rating = std::make_shared<BaseRating>();
    rating->setDefaultValues();
    if (const Json::Value* average = hit.find("averageRating")) {
        rating->averageRating = static_cast<float>(json::readReal(average));
        rating->numberOfRatings = json::integerOf(hit.find("numberOfRatings"));
        rating->ratingUrl = text(hit, "ratingUrl");
        rating->numberOfReviews = json::integerOf(hit.find("numberOfReviews"));
        rating->ratingVisible = true;
    } else {
        rating->averageRating = 0;
        rating->ratingVisible = false;
    }
    relevanceLevel = text(hit, "relevanceLevel");
    backEndPoints = json::integerOf(hit.find("backEndPoints"));
    order = json::integerOf(hit.find("order"));
    if (flag(hit, "offersExist")) {
        // The hit says that offers exist without listing them here, so the flag is raised and the
        // list itself is left unset.
        offerAdsExist = true;
        offerAds.reset();
    }
    // Each advert list is assigned only if its array is present, so an unset list can be told from
    // an empty one.
    if (const Json::Value* value = hit.findArray("categoryAds"))
        categoryAds = searchWordCategoryAdfromArray(*value);
    if (const Json::Value* value = hit.findArray("searchWordAds"))
        searchWordAds = searchWordCategoryAdfromArray(*value);
    if (const Json::Value* value = hit.findArray("prodAds"))
        productAds = productAdfromArray(*value);
}

void FullCompany::parseAdvert(const Json::Value& info)
{
    customerCode = text(info, "customerCode");
    // parseInfo has already taken the name, number and text from this object; these are the fields
    // that only the advert layout reads.
    if (const Json::Value* company = json::find(info, "companyInfo")) {
        commitment = text(*company, "commitment");
        hasInfopage = flag(*company, "hasInfopage");
        hasListing = flag(*company, "hasListing");
        hasCategoryEntry = flag(*company, "hasCategoryEntry");
    }
    const auto identifiers = getValueInObject(info, "identifiers");
    if (const auto value = getValueInObject(info, "rating")) {
        rating = initWithInfo<BaseRating>(*value);
        // The rating's own target id is preferred, and the company's talvoId stands in for it.
        // Without "identifiers" the rating has no id.
        const auto target = identifiers ? text(*identifiers, "ratingTargetId") : std::nullopt;
        rating->ratingId = target ? target : (identifiers ? text(*identifiers, "talvoId") : std::nullopt);
    }
    if (identifiers)
        talvoId = text(*identifiers, "talvoId");
    // Products come in two shapes: an array of complete product objects, or one object with a
    // fixed set of keys. The second is turned into the first so that the getters need to know just
    // one.
    if (const auto value = getValueInObject(info, "products")) {
        if (value->isArray()) {
            std::vector<std::shared_ptr<BaseProduct>> list;
            for (const Json::Value& element : *value)
                if (element.isObject())
                    list.push_back(initWithInfo<BaseProduct>(element));
            products = list;
        } else if (value->isObject()) {
            // "mobilePackage" is read last, so its type wins over that of "package" when both have
            // one.
            for (const char* key : {"package", "mobilePackage"})
                if (const auto package = json::dictionaryOrNil(*value, key))
                    if (auto kind = text(*package, "type"))
                        grade = kind;
            for (const auto& [key, name] : {std::pair{"logo", "logo"}, std::pair{"mobileLogo", "mobile_logo"}}) {
                const auto logo = json::dictionaryOrNil(*value, key);
                // A logo without a "file" value is left out, so no product is made that has no
                // picture data.
                if (!logo || !getValueInObject(*logo, "file"))
                    continue;
                // Wraps the logo as a product whose attributes are the logo object itself. A
                // "logo" holding {"file": {"image": "a"}} thus becomes a product named "logo", for
                // which getLogoLink returns "a".
                Json::Value product(Json::objectValue);
                product["name"] = name;
                product["productAttribute"] = *logo;
                // The list is created with the first logo, so products stays unset when neither
                // logo can be used.
                if (!products)
                    products.emplace();
                products->push_back(initWithInfo<BaseProduct>(product));
            }
        }
    }
    infoPage = text(info, "infoPageLink");
}

QVariantMap FullCompany::ownFields() const
{
    QVariantMap fields;
    if (talvoId)
        fields.insert("talvoId", *talvoId);
    if (companyName)
        fields.insert("companyName", *companyName);
    fields.insert("isWebShop", isWebShop);
    return fields;
}

// ---- FullCompany: derived values ----

std::optional<platform::LocationFix> FullCompany::getCoordinates() const
{
    if (!locations || !locations->location)
        return std::nullopt;
    return locations->location->location; // none unless both coordinates differ from 0
}

std::optional<platform::LocationFix> FullCompany::getRouteCoordinates() const
{
    // Tests hasCoordinates and not for non-zero values: a point on the zero meridian can be routed
    // to, although getCoordinates returns none for it.
    if (!locations || !locations->routeLocation || !locations->routeLocation->hasCoordinates)
        return std::nullopt;
    platform::LocationFix fix;
    fix.latitude = locations->routeLocation->latitude;
    fix.longitude = locations->routeLocation->longitude;
    return fix;
}

namespace {

// The position distances are measured to: the coordinates as read, zeros included, and not the
// stricter location member.
std::optional<platform::LocationFix> rawLocation(const std::shared_ptr<CompanyLocation>& locations)
{
    if (!locations || !locations->location || !locations->location->hasCoordinates)
        return std::nullopt; // a hit without geometry is nowhere, not at (0, 0)
    platform::LocationFix fix;
    fix.latitude = locations->location->latitude;
    fix.longitude = locations->location->longitude;
    return fix;
}

} // namespace

double FullCompany::getDistance() const
{
    const auto fix = rawLocation(locations);
    // Infinity compares greater than every finite distance, so a company without a position ranks
    // as farthest and is never taken for near.
    return fix ? Utils::getDistance(*fix) : std::numeric_limits<double>::infinity();
}

std::optional<QString> FullCompany::getStringWithDistance() const
{
    const auto fix = rawLocation(locations);
    return fix ? std::optional<QString>(Utils::getStringWithDistance(*fix)) : std::nullopt;
}

std::shared_ptr<BaseProduct> FullCompany::productObjectForTag(const QString& tag) const
{
    // The first product with exactly this name wins; later ones of the same name are reached only
    // through eachProductNamed.
    if (products)
        for (const auto& product : *products)
            if (product && product->name == tag)
                return product;
    return nullptr;
}

std::optional<Json::Value> FullCompany::getProductAttributesFor(const QString& tag) const
{
    const auto product = productObjectForTag(tag);
    // Does not look further when the first match has no attributes, unlike firstWithAttributes
    // below.
    return product ? product->productAttributes : std::nullopt;
}

namespace {

std::optional<QString> hrefOfUrl(const std::optional<Json::Value>& attributes)
{
    const auto url = at(attributes, {"url"});
    // None is returned only when there is no "url" value. If it exists, a missing protocol or link
    // counts as an empty text.
    if (!url)
        return std::nullopt;
    return textAt(url, {"proto"}).value_or("") + "://" + textAt(url, {"link"}).value_or("");
}

} // namespace

std::optional<QString> FullCompany::getEmailFromProduct() const
{
    return textAt(getProductAttributesFor("email"), {"email", "link"});
}

std::optional<QString> FullCompany::getHomepageHrefFromProduct() const
{
    return hrefOfUrl(getProductAttributesFor("homepage"));
}

std::optional<QString> FullCompany::getHomepageLabelFromProduct() const
{
    return textAt(getProductAttributesFor("homepage"), {"label"});
}

std::optional<QString> FullCompany::getFacebookHrefFromProduct() const
{
    return hrefOfUrl(getProductAttributesFor("facebook_link"));
}

std::optional<QString> FullCompany::getMobileLogoFromProduct() const
{
    return textAt(getProductAttributesFor("mobile_logo"), {"file", "image"});
}

std::shared_ptr<BaseLink> FullCompany::linkObjectForTag(const QString& tag) const
{
    // Links carry upper-case types and products lower-case names, so the same subject has two
    // tags, such as "HOMEPAGE" and "homepage". The first match wins.
    if (linkObjects)
        for (const auto& link : *linkObjects)
            if (link && link->type == tag)
                return link;
    return nullptr;
}

std::optional<QString> FullCompany::getLabelFromLink(const QString& tag) const
{
    const auto link = linkObjectForTag(tag);
    return link ? link->label : std::nullopt;
}

std::optional<QString> FullCompany::getHrefFromLink(const QString& tag) const
{
    const auto link = linkObjectForTag(tag);
    return link ? link->href : std::nullopt;
}

std::optional<QString> FullCompany::getEmailHref() const
{
    // The link's label decides the source: a link with a label supplies the address, and one
    // without a label is passed over in favour of the product.
    return getLabelFromLink("EMAIL") ? getHrefFromLink("EMAIL") : getEmailFromProduct();
}

std::optional<QString> FullCompany::getHomepageLabel() const
{
    const auto label = getLabelFromLink("HOMEPAGE");
    return label ? label : getHomepageLabelFromProduct();
}

std::optional<QString> FullCompany::getHomepageHref() const
{
    // Tests the label just as getHomepageLabel does, so the label and the address shown together
    // come from the same source.
    return getLabelFromLink("HOMEPAGE") ? getHrefFromLink("HOMEPAGE") : getHomepageHrefFromProduct();
}

std::optional<QString> FullCompany::getFacebookHref() const
{
    // Here the address itself is tested, so a link without a label is used as well.
    const auto href = getHrefFromLink("FACEBOOK_LINK");
    return href ? href : getFacebookHrefFromProduct();
}

std::optional<QStringList> FullCompany::getMobileSlideshowArray() const
{
    const auto link = linkObjectForTag("MOBILE_SLIDESHOW");
    return link ? link->array : std::nullopt;
}

void FullCompany::createFullLogoUrl()
{
    // A link takes precedence over the "mobile_logo" product. The result is stored, so it has to
    // be made again if links or products change after parsing.
    const auto href = getHrefFromLink("MOBILE_LOGO");
    logoFullUrl = href ? href : getMobileLogoFromProduct();
}

std::shared_ptr<BasePhoneNumbers> FullCompany::mainPhoneNumber() const
{
    // Null covers both an unset and an empty list, so callers need one test.
    return phoneNumbers && !phoneNumbers->empty() ? phoneNumbers->front() : nullptr;
}

namespace {

// Calls f for each product of that name, in list order and skipping null pointers, until f returns
// true. A callback that returns false therefore sees all of them, and one that returns true ends
// the search.
template <typename F>
void eachProductNamed(const std::optional<std::vector<std::shared_ptr<BaseProduct>>>& products, const char* tag, F f)
{
    if (products)
        for (const auto& product : *products)
            if (product && product->name == QString(tag))
                if (f(*product))
                    return;
}

} // namespace

std::optional<QString> FullCompany::getDescription() const
{
    std::optional<QString> result;
    // Returns the first text found, converted from HTML to plain text. A product whose "mixedText"
    // is missing, not an array or without texts is passed over and the next one is tried.
    eachProductNamed(products, "company_description", [&](const BaseProduct& product) {
        const auto mixed = at(product.productAttributes, {"mixedText"});
        if (mixed && mixed->isArray())
            for (const Json::Value& entry : *mixed)
                if (const auto value = text(entry, "text")) {
                    result = Utils::convertHTMLTextIntoText(*value);
                    return true;
                }
        return false;
    });
    return result;
}

std::optional<Json::Value> FullCompany::getOpeningHours() const
{
    // The value is handed on as raw JSON and its shape is not checked, so the caller has to test
    // it before reading days from it.
    return at(getProductAttributesFor("opening_hours"), {"date", "hours", "dayspans"});
}

std::optional<QString> FullCompany::getLogoLink() const
{
    return textAt(getProductAttributesFor("logo"), {"file", "image"});
}

std::optional<QStringList> FullCompany::getImages() const
{
    QStringList ids;
    // Gathers the file ids of all "logo" products, not their addresses; returning false keeps the
    // search going.
    eachProductNamed(products, "logo", [&](const BaseProduct& product) {
        if (auto id = textAt(product.productAttributes, {"file", "id"}))
            ids << *id;
        return false;
    });
    return ids.isEmpty() ? std::nullopt : std::optional<QStringList>(ids);
}

std::optional<QStringList> FullCompany::getPictureList()
{
    // A slideshow link is returned directly. The products are searched only without one, and only
    // that search writes pictureList, which is why the method is not const.
    if (auto slideshow = getMobileSlideshowArray())
        return slideshow;
    QStringList pictures;
    eachProductNamed(products, "mobile_slideshow", [&](const BaseProduct& product) {
        const auto entries = at(product.productAttributes, {"mobileSlideshow"});
        if (entries && entries->isArray())
            for (const Json::Value& entry : *entries)
                if (auto image = text(entry, "img"))
                    pictures << *image;
        return false;
    });
    if (pictures.isEmpty())
        return std::nullopt;
    pictureList = pictures;
    return pictures;
}

std::vector<Json::Value> FullCompany::getDeepLinks() const
{
    std::vector<Json::Value> links;
    // Each link is a copy of a product's whole attribute object. Products without attributes are
    // skipped, and with no match the list is empty.
    eachProductNamed(products, "deeplink_mobile", [&](const BaseProduct& product) {
        if (product.productAttributes)
            links.push_back(*product.productAttributes);
        return false;
    });
    return links;
}

std::optional<QString> FullCompany::getOrganizationIconImageUrl() const
{
    std::optional<QString> result;
    eachProductNamed(products, "organization_icon", [&](const BaseProduct& product) {
        result = textAt(product.productAttributes, {"file", "image"});
        // Stops at the first icon that has an image, so one without an image does not hide a later
        // one.
        return result.has_value();
    });
    return result;
}

namespace {

const BaseProduct* firstWithAttributes(const std::optional<std::vector<std::shared_ptr<BaseProduct>>>& products,
                                       const char* tag)
{
    const BaseProduct* found = nullptr;
    eachProductNamed(products, tag, [&](const BaseProduct& product) {
        // The pointer refers to a product owned by the list and is valid only while that list
        // keeps it. Products without attributes are passed over, so the first usable one is found.
        if (product.productAttributes)
            found = &product;
        return found != nullptr;
    });
    return found;
}

} // namespace

std::optional<QString> FullCompany::getOrganizationIconLink() const
{
    const BaseProduct* product = firstWithAttributes(products, "organization_icon");
    return product ? textAt(product->productAttributes, {"file", "url", "link"}) : std::nullopt;
}

std::optional<QString> FullCompany::getOrganizationText() const
{
    const BaseProduct* product = firstWithAttributes(products, "organization_icon");
    if (!product)
        return std::nullopt;
    // "linkText" is preferred and "id" is the fallback, both taken from the same product.
    const auto linkText = textAt(product->productAttributes, {"linkText"});
    return linkText ? linkText : textAt(product->productAttributes, {"id"});
}

std::optional<QString> FullCompany::getAddress() const
{
    // None means that there is no address at all; an address with a blank street gives "".
    return address ? std::optional<QString>(address->streetName.trimmed()) : std::nullopt;
}

QString FullCompany::getAddressCode() const
{
    // Trimming removes the joining space when one part is empty: "0150" without a box gives
    // "0150", and two empty parts give "".
    return address ? (address->postCode + " " + address->postBox).trimmed() : QString("");
}

QString FullCompany::getAddressAreaName() const
{
    return address ? address->postArea.trimmed() : QString("");
}

QString FullCompany::getMainAddressOneline() const
{
    return getAddress().value_or("") + ", " + getAddressCode() + " " + getAddressAreaName();
}

QString FullCompany::getTwoLineAddress() const
{
    // With street "Storgata 5", code "0150" and area "Oslo" the result is "Storgata 5", a line
    // break, "0150 Oslo" and a closing line break. Without a street it is the single line "0150,
    // Oslo", also closed by a break.
    const QString street = getAddress().value_or(""), code = getAddressCode(), area = getAddressAreaName();
    QString result;
    if (!street.isEmpty()) {
        result = street + "\n";
        if (!code.isEmpty())
            result += code + " ";
        if (!area.isEmpty())
            result += area;
    } else {
        if (!code.isEmpty())
            result = code + ",";
        if (!area.isEmpty())
            result += " " + area;
    }
    // The closing break is added only to a non-empty text. parseInfo relies on this: a company
    // without any address must give "" here to count as a web shop.
    if (!result.isEmpty())
        result += "\n";
    return result;
}

QString FullCompany::getDescriptionForSharing() const
{
    QString result = companyName.value_or("");
    // The street gets a line of its own, with the postal code and area on the next one. Without an
    // address the code and area are empty.
    if (const auto street = getAddress())
        result += "\n" + *street + "\n";
    result += getAddressCode();
    result += " " + getAddressAreaName();
    if (phoneNumbers)
        for (const auto& phone : *phoneNumbers) {
            result += "\n" + phone->phoneNumber;
            // The label follows its number on the same line, and the separator is left out when
            // there is no label.
            if (!phone->label.isEmpty())
                result += " - " + phone->label;
        }
    if (const auto email = getEmailHref())
        result += "\n" + *email;
    if (const auto homepage = getHomepageHref())
        result += "\n" + *homepage;
    return result;
}

// Server texts go into HTML: each is escaped so a name cannot add markup to the mail.
QString FullCompany::getEmailDescription() const
{
    QString result = companyName.value_or("").toHtmlEscaped();
    if (const auto street = getAddress())
        result += "<br/>" + street->toHtmlEscaped() + "<br/>";
    result += " " + getAddressCode().toHtmlEscaped() + " ";
    result += getAddressAreaName().toHtmlEscaped();
    // The mail lists the numbers alone: labels and the homepage appear only in the plain text made
    // by getDescriptionForSharing.
    if (phoneNumbers)
        for (const auto& phone : *phoneNumbers)
            result += "<br/>" + phone->phoneNumber.toHtmlEscaped();
    // The address is chosen by getEmailHref as in the plain text, so both forms name the same one,
    // and the line is left out when there is none.
    if (const auto email = getEmailHref())
        result += "<br/>" + email->toHtmlEscaped();
    return result;
}

} // namespace app
