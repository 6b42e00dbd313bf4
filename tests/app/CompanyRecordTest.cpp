// The company of the directory: products and adverts, both JSON forms of the company, and the
// values and texts screens derive from it.
#include "AppFixture.h"
#include "location/LocationManager.h"
#include "search/CompanyRecords.h"
#include "support/QtPrinters.h"

#include <json/json.h>

#include <cmath>
#include <memory>

namespace {

using apptest::AppFixture;
using app::BaseValueObject;
using app::FullCompany;

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

std::shared_ptr<FullCompany> company(const std::string& text)
{
    return BaseValueObject::initWithInfo<FullCompany>(parse(text));
}

// A hit of the map search: "type" "Feature" plus the given members.
std::shared_ptr<FullCompany> hit(const std::string& members)
{
    return company(R"({"type": "Feature")" + (members.empty() ? "" : ", " + members) + "}");
}

class CompanyRecords : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"unit_currency\" = \" kr\";\n\"in_stock\" = \"In stock\";\n");
        app::LocationManager::resetInstance();
    }
    void TearDown() override
    {
        app::LocationManager::resetInstance();
        AppFixture::TearDown();
    }
};

TEST_F(CompanyRecords, ProductsReadTheirFieldsAndAttributes)
{
    auto product = BaseValueObject::initWithInfo<app::BaseProduct>(
        parse(R"({"id": "p1", "scopeMap": true, "productAttributes": {"a": 1}})"));
    EXPECT_EQ(product->productid, QString("p1"));
    EXPECT_TRUE(product->scopeMap);
    EXPECT_FALSE(product->productAttributes); // only the singular key carries attributes
    EXPECT_FALSE(product->name);              // the "" default is overwritten
    EXPECT_EQ(product->articleCode, std::nullopt);
    product = BaseValueObject::initWithInfo<app::BaseProduct>(parse("[1]"));
    EXPECT_EQ(product->name, QString(""));

    auto video = BaseValueObject::initWithInfo<app::MobileVideoProduct>(parse(R"({"productAttribute":
        {"label": "L", "thumbnails": [{"type": "small", "link": "s"}]}})"));
    EXPECT_FALSE(video->smallThumbUrl);
    EXPECT_FALSE(video->label);
    video = BaseValueObject::initWithInfo<app::MobileVideoProduct>(parse(R"({"productAttribute": {"label": "L",
        "urls": [{"format": "mp4", "link": "a"}, {"format": "MP4", "link": "x"}, {"format": "mp4", "link": "b"},
                 {"format": "webm", "link": "w"}],
        "thumbnails": [{"type": "small", "link": "s"}, {"type": "normal", "link": "n"}]}})"));
    EXPECT_EQ(video->label, QString("L"));
    EXPECT_EQ(video->mp4VideoUrl, QString("b"));
    EXPECT_EQ(video->webmVideoUrl, QString("w"));
    EXPECT_EQ(video->smallThumbUrl, QString("s"));
    EXPECT_EQ(video->normalThumbUrl, QString("n"));
}

TEST_F(CompanyRecords, ListingProductsInBothForms)
{
    const auto listing = BaseValueObject::initWithInfo<app::ZelProduct>(parse(R"({"name": "list",
        "productAttribute": {"label": "Entries", "entries": [{"talvoRecordId": "1"}, {"headingId": "7"}]}})"));
    EXPECT_FALSE(listing->productid); // absent, not ""
    EXPECT_EQ(listing->label, QString("Entries"));
    ASSERT_TRUE(listing->entries);
    ASSERT_EQ(listing->entries->size(), 2u);
    EXPECT_EQ((*listing->entries)[0]->getId(), "1");
    EXPECT_TRUE((*listing->entries)[0]->isListing);
    EXPECT_EQ((*listing->entries)[1]->getId(), "7");
    EXPECT_FALSE((*listing->entries)[1]->isListing);

    const auto second = app::ZelProduct::initWithZelInfo(parse(R"({"talvoId": "t",
        "data": [{"otfId": "o1", "heading": {"text": "A", "entries": [{"headingId": "1"}]}},
                 {"otfId": "o2", "heading": {"text": "B"}}, {"other": 1}]})"));
    EXPECT_EQ(second->talvoId, QString("t"));
    EXPECT_EQ(second->otfId, QString("o2"));
    EXPECT_EQ(second->label, QString("B"));
    ASSERT_TRUE(second->entries);
    EXPECT_EQ(second->entries->size(), 1u);
}

TEST_F(CompanyRecords, AdvertsReadPricesImagesAndStock)
{
    const char* prices = R"("prices": [{"type": "ORDINARY", "units": "199"}, {"type": "ordinary", "units": "99"},
                                      null, {"type": "DISCOUNTED"}, {"type": "discounted", "units": 49}])";
    const auto advert = BaseValueObject::initWithInfo<app::ProductAdVO>(parse(std::string("{") + prices + R"(,
        "images": [{"key": "large", "url": "l"}], "description": " \n text\n", "inStock": false})"));
    EXPECT_EQ(advert->ordinaryPrice, QString("199 kr"));
    EXPECT_FALSE(advert->discountedPrice); // an element without units stores none
    EXPECT_FALSE(advert->imageUrl);
    EXPECT_EQ(advert->description, QString("text"));
    EXPECT_FALSE(advert->inStock);

    const auto offer = BaseValueObject::initWithInfo<app::OfferAdVO>(parse(std::string("{") + prices + R"(,
        "images": [{"url": "a"}, {"key": "x"}, {"url": "b"}]})"));
    EXPECT_EQ(offer->ordinaryPrice, QString("99 kr"));
    EXPECT_EQ(offer->discountedPrice, QString("49 kr"));
    EXPECT_EQ(offer->imageUrl, QString("b"));
    EXPECT_EQ(offer->name, QString(""));

    const auto stocked = BaseValueObject::initWithInfo<app::ProductAdVO>(
        parse(R"({"inStock": true, "images": [{"key": "small", "url": "s1"}, {"key": "small", "url": "s2"}]})"));
    EXPECT_EQ(stocked->inStock, QString("In stock"));
    EXPECT_EQ(stocked->imageUrl, QString("s2"));

    const auto word = BaseValueObject::initWithInfo<app::SearchWordCategoryAdVO>(
        parse(R"({"fullUrl": "f", "linkText": "t", "searchWord": null})"));
    EXPECT_EQ(word->imageUrl, QString("f"));
    EXPECT_EQ(word->linkText, QString("t"));
    EXPECT_FALSE(word->searchWord);
}

TEST_F(CompanyRecords, NamesArePercentDecoded)
{
    const struct {
        const char* name;
        std::optional<QString> decoded;
    } cases[] = {
        {"Caf%C3%A9%20Bl%c3%a5", QString::fromUtf8("Café Blå")},
        {"A+B", QString("A+B")},
        {"Sale 100%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%C3", std::nullopt}, // a byte that is not UTF-8 on its own
        {"plain", QString("plain")},
    };
    for (const auto& c : cases) {
        const auto decoded = hit(std::string(R"("companyName": ")") + c.name + R"(")");
        EXPECT_EQ(decoded->companyName, c.decoded) << c.name;
    }
    EXPECT_FALSE(hit("")->companyName); // the "" default is overwritten
    EXPECT_EQ(company(R"({"customerCode": "c"})")->companyName, QString(""));
    EXPECT_EQ(company(R"({"companyInfo": {"companyName": "A%20B", "companyText": "%"}})")->companyName,
              QString("A B"));
}

TEST_F(CompanyRecords, MapSearchHitFields)
{
    auto record = hit(R"("id": "42", "boldTitle": true, "gradeColor": "#FF8000", "backEndPoints": "7",
        "phoneNumbers": ["22 33 44 55"], "averageRating": 3.5, "numberOfRatings": 4, "offersExist": true,
        "prodAds": [{"name": "ad"}], "categoryAds": {"not": "an array"},
        "geometry": {"type": "Point", "coordinates": [10.5, 59.9]})");
    EXPECT_EQ(record->getId(), "42");
    EXPECT_TRUE(record->boldTitle);
    ASSERT_TRUE(record->gradeColor);
    EXPECT_EQ(*record->gradeColor, (app::Colour{1, 128 / 255.0, 0, 1}));
    ASSERT_TRUE(record->phoneNumbers);
    ASSERT_EQ(record->phoneNumbers->size(), 1u);
    EXPECT_EQ(record->phoneNumbers->front()->label, "22 33 44 55");
    EXPECT_TRUE(record->rating->ratingVisible);
    EXPECT_FLOAT_EQ(record->rating->averageRating, 3.5);
    EXPECT_EQ(record->rating->numberOfRatings, 4);
    EXPECT_TRUE(record->offerAdsExist);
    ASSERT_TRUE(record->productAds);
    EXPECT_EQ(record->productAds->front()->name, QString("ad"));
    EXPECT_FALSE(record->categoryAds);
    ASSERT_TRUE(record->getCoordinates());
    EXPECT_NEAR(record->getCoordinates()->latitude, 59.9, 1e-5);
    ASSERT_TRUE(record->getRouteCoordinates());

    for (const char* colour : {R"("FF8000")", R"("#FF80001")", "12"})
        EXPECT_FALSE(hit(std::string(R"("gradeColor": )") + colour)->gradeColor) << colour;
    EXPECT_EQ(*hit(R"("gradeColor": "#GG0000")")->gradeColor, (app::Colour{0, 0, 0, 1}));

    record = hit(R"("phoneNumbersExtended": [{"number": "1"}, "x", {"number": "2", "show": false}])");
    ASSERT_TRUE(record->phoneNumbers);
    ASSERT_EQ(record->phoneNumbers->size(), 2u);
    EXPECT_TRUE((*record->phoneNumbers)[1]->show);

    record = hit("");
    ASSERT_TRUE(record->phoneNumbers);
    EXPECT_TRUE(record->phoneNumbers->empty());
    ASSERT_TRUE(record->linkObjects);
    EXPECT_TRUE(record->linkObjects->empty());
    ASSERT_TRUE(record->locations && record->locations->location);
    EXPECT_FALSE(record->getCoordinates());
    EXPECT_FALSE(record->rating->ratingVisible);
}

TEST_F(CompanyRecords, InformationPageAdvertFields)
{
    auto record = company(R"({"identifiers": {"talvoId": "123"}, "rating": {"averageRating": 4},
        "companyInfo": {"hasInfopage": true, "commitment": "c"}, "infoPageLink": "https://info",
        "location": {"coordinates": [{"latitude": 59, "longitude": 10}, {"use": "route", "latitude": 60,
                     "longitude": 11}], "locationLevel": 3, "hasMap": 1},
        "products": {"logo": {"file": {"image": "logo.png"}}, "package": {"type": "P"}, "mobilePackage": {"type": "M"},
                     "mobileLogo": {"nofile": 1}}})");
    EXPECT_EQ(record->getId(), "123");
    ASSERT_TRUE(record->rating);
    EXPECT_EQ(record->rating->ratingId, QString("123"));
    EXPECT_TRUE(record->hasInfopage);
    EXPECT_EQ(record->commitment, QString("c"));
    EXPECT_EQ(record->infoPage, QString("https://info"));
    EXPECT_EQ(record->grade, QString("M"));
    ASSERT_TRUE(record->products);
    ASSERT_EQ(record->products->size(), 1u);
    EXPECT_EQ(record->products->front()->name, QString("logo"));
    EXPECT_EQ(record->getLogoLink(), QString("logo.png"));
    EXPECT_NEAR(record->getCoordinates()->latitude, 59, 1e-5);
    EXPECT_NEAR(record->getRouteCoordinates()->latitude, 60, 1e-5);
    EXPECT_EQ(record->locations->locationLevel, 3);
    EXPECT_TRUE(record->locations->hasMap);

    record = company(R"({"identifiers": {"talvoId": "1", "ratingTargetId": "9"}, "rating": {},
                         "products": [{"name": "a"}, 3, {"name": "b"}]})");
    EXPECT_EQ(record->rating->ratingId, QString("9"));
    EXPECT_EQ(record->products->size(), 2u);
    EXPECT_EQ(company(R"({"talvoId": "5"})")->getId(), "5");
    EXPECT_FALSE(company(R"({"identifiers": {}})")->talvoId);
}

TEST_F(CompanyRecords, WebshopIsDecidedAtTheEndOfParsing)
{
    const std::string homepage = R"("links": [{"type": "HOMEPAGE", "label": "Shop", "href": "https://shop"}])";
    EXPECT_TRUE(hit(homepage)->isWebShop);
    EXPECT_FALSE(hit(homepage + R"(, "phoneNumbers": ["1"])")->isWebShop);
    EXPECT_FALSE(hit(homepage + R"(, "addresses": [{"postArea": "Oslo"}])")->isWebShop);
    EXPECT_FALSE(hit(R"("links": [{"type": "HOMEPAGE", "href": "https://shop"}])")->isWebShop); // no label
}

TEST_F(CompanyRecords, LinksAndProductsWithTheirPrecedence)
{
    auto record = hit(R"("links": [{"type": "EMAIL", "href": "link@x"}, {"type": "MOBILE_LOGO", "href": "m.png"},
                                   {"type": "FACEBOOK_LINK", "href": "fb"}])");
    record->products = std::vector<std::shared_ptr<app::BaseProduct>>{
        BaseValueObject::initWithInfo<app::BaseProduct>(
            parse(R"({"name": "email", "productAttribute": {"email": {"link": "product@x"}}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(
            parse(R"({"name": "homepage", "productAttribute": {"url": {"proto": "https", "link": "y.no"}, "label": "Y"}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(
            parse(R"({"name": "logo", "productAttribute": {"file": {"id": "1", "image": "first"}}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(parse(R"({"name": "logo", "productAttribute": {"file": {}}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(
            parse(R"({"name": "logo", "productAttribute": {"file": {"id": "2", "image": "second"}}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(
            parse(R"({"name": "company_description", "productAttribute": {"mixedText": [{"x": 1}, {"text": "<b>Hi</b>"}]}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(
            parse(R"({"name": "opening_hours", "productAttribute": {"date": {"hours": {}}}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(parse(R"({"name": "organization_icon"})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(
            parse(R"({"name": "organization_icon", "productAttribute": {"id": "org", "file": {"image": "i"}}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(parse(R"({"name": "deeplink_mobile", "productAttribute": {"a": 1}})")),
        BaseValueObject::initWithInfo<app::BaseProduct>(parse(R"({"name": "deeplink_mobile"})")),
    };
    EXPECT_EQ(record->getEmailHref(), QString("product@x")); // the link has no label
    EXPECT_EQ(record->getHomepageHref(), QString("https://y.no"));
    EXPECT_EQ(record->getHomepageLabel(), QString("Y"));
    EXPECT_EQ(record->getFacebookHref(), QString("fb"));
    EXPECT_EQ(record->getLogoUrl(), QString("m.png"));
    EXPECT_EQ(record->getImages(), (QStringList{"1", "2"}));
    EXPECT_EQ(record->getLogoLink(), QString("first"));
    EXPECT_EQ(record->getDescription(), QString("Hi"));
    EXPECT_FALSE(record->getOpeningHours());
    EXPECT_EQ(record->getOrganizationIconImageUrl(), QString("i"));
    EXPECT_EQ(record->getOrganizationText(), QString("org"));
    EXPECT_FALSE(record->getOrganizationIconLink());
    EXPECT_EQ(record->getDeepLinks().size(), 1u);
    EXPECT_FALSE(record->getPictureList());
    EXPECT_FALSE(record->pictureList);

    record = hit(R"("links": [{"type": "EMAIL", "label": "Mail"}, {"type": "HOMEPAGE", "label": "H"},
                              {"type": "MOBILE_SLIDESHOW", "images": [{"href": "p1"}]}])");
    EXPECT_FALSE(record->getEmailHref());
    EXPECT_FALSE(record->getHomepageHref());
    EXPECT_EQ(record->getPictureList(), (QStringList{"p1"}));
    EXPECT_FALSE(record->pictureList); // the link's list is not stored

    record = hit("");
    record->products = std::vector<std::shared_ptr<app::BaseProduct>>{BaseValueObject::initWithInfo<app::BaseProduct>(
        parse(R"({"name": "mobile_slideshow", "productAttribute": {"mobileSlideshow": [{"img": "a"}, {}, {"img": "b"}]}})"))};
    EXPECT_EQ(record->getPictureList(), (QStringList{"a", "b"}));
    EXPECT_EQ(record->pictureList, (QStringList{"a", "b"}));
}

TEST_F(CompanyRecords, PositionAndDistance)
{
    auto& source = app::LocationManager::getInstance();
    platform->location().startUpdatingLocation();
    platform::LocationFix here;
    here.latitude = 0.001;
    here.longitude = 10;
    platform->location().setFix(here);
    ASSERT_TRUE(source.currentLocation());

    const auto onEquator = hit(R"("geometry": {"latitude": 0, "longitude": 10})");
    EXPECT_FALSE(onEquator->getCoordinates());
    EXPECT_FALSE(onEquator->getLocation());
    EXPECT_TRUE(std::isfinite(onEquator->getDistance()));
    EXPECT_NEAR(onEquator->getDistance(), 111, 1);
    EXPECT_TRUE(onEquator->getStringWithDistance());
    EXPECT_TRUE(std::isinf(company("{}")->getDistance()));
    EXPECT_FALSE(company("{}")->getStringWithDistance());

    // A hit without geometry, or with one that holds no coordinates, is nowhere: not 0, 0
    // (thousands of kilometres away), so it sorts last and has no route.
    for (const char* geometry : {"", R"(, "geometry": null)", R"(, "geometry": {"type": "Point"})"}) {
        const auto nowhere = hit(std::string(R"("companyName": "X")") + geometry);
        EXPECT_TRUE(std::isinf(nowhere->getDistance())) << geometry;
        EXPECT_FALSE(nowhere->getStringWithDistance()) << geometry;
        EXPECT_FALSE(nowhere->getRouteCoordinates()) << geometry;
        EXPECT_FALSE(nowhere->getLocation()) << geometry;
    }
}

TEST_F(CompanyRecords, AddressForms)
{
    const struct {
        const char* address;
        const char* twoLine;
    } cases[] = {
        {R"({"streetName": " S ", "postCode": "C", "postArea": "A"})", "S\nC A\n"},
        {R"({"postCode": "C", "postArea": "A"})", "C, A\n"},
        {R"({"streetName": "S"})", "S\n\n"},
        {R"({"postArea": "A"})", " A\n"},
        {R"({"postBox": "B"})", "B,\n"},
        {"{}", ""},
    };
    for (const auto& c : cases) {
        const auto record = company(std::string(R"({"address": )") + c.address + "}");
        EXPECT_EQ(record->getTwoLineAddress(), c.twoLine) << c.address;
    }
    EXPECT_EQ(company("{}")->getTwoLineAddress(), "");
    EXPECT_EQ(company("{}")->getMainAddressOneline(), ",  ");
    EXPECT_EQ(company(R"({"address": {"postCode": "0150"}})")->getAddressCode(), "0150");
    EXPECT_EQ(company(R"({"address": {"postBox": "12"}})")->getAddressCode(), "12");
    EXPECT_EQ(company(R"({"address": {"postCode": "0150", "postBox": "12"}})")->getAddressCode(), "0150 12");
    EXPECT_EQ(company(R"({"address": {"streetName": "S", "postCode": "C", "postArea": "A"}})")->getMainAddressOneline(),
              "S, C A");
}

TEST_F(CompanyRecords, SharingAndEmailTexts)
{
    auto record = hit(R"("companyName": "N", "addresses": [{"streetName": "S", "postCode": "C", "postArea": "A"}],
                         "phoneNumbersExtended": [{"number": "P", "label": "L"}])");
    EXPECT_EQ(record->getDescriptionForSharing(), "N\nS\nC A\nP - L");
    EXPECT_EQ(record->getEmailDescription(), "N<br/>S<br/> C A<br/>P");

    EXPECT_EQ(hit(R"("companyName": "N")")->getDescriptionForSharing(), "N ");
    EXPECT_EQ(hit(R"("companyName": "N", "phoneNumbers": ["P"])")->getDescriptionForSharing(), "N \nP - P");

    record = hit(R"("companyName": "<b>A&B</b>", "addresses": [{"streetName": "<i>"}],
                    "links": [{"type": "EMAIL", "label": "m", "href": "\"x\"@y"}])");
    EXPECT_EQ(record->getEmailDescription(), "&lt;b&gt;A&amp;B&lt;/b&gt;<br/>&lt;i&gt;<br/>  <br/>&quot;x&quot;@y");
}

// Recorded answers of both kinds, written to files and read back as the search would.
TEST_F(CompanyRecords, RecordedAnswersGiveTheirTexts)
{
    const QString advertFile = home.filePath("infopage.json"), hitFile = home.filePath("hit.json");
    apptest::writeFile(advertFile, R"({"adverts": [{
        "identifiers": {"talvoId": "100200"},
        "companyInfo": {"companyName": "Fjord%20Marine%20AS", "orgNumber": "912345678", "hasInfopage": true},
        "address": {"streetName": "Havnegata 1", "postCode": "8006", "postArea": "BODO"},
        "phoneNumbers": [{"number": "75 00 00 00", "label": "Sentralbord", "type": "work"}],
        "products": [{"name": "email", "productAttribute": {"email": {"link": "post@fjord.example"}}},
                     {"name": "homepage", "productAttribute": {"url": {"proto": "https", "link": "fjord.example"}}}],
        "infoPageLink": "https://info.example/100200"}]})");
    apptest::writeFile(hitFile, R"({"type": "Feature", "id": "555", "companyName": "Net%C3%B8y",
        "geometry": {"type": "Point", "coordinates": [10.75, 59.91]},
        "links": [{"type": "HOMEPAGE", "label": "netoy.example", "href": "https://netoy.example"}],
        "averageRating": 4.5, "numberOfRatings": 12})");

    const auto advert = BaseValueObject::initWithInfo<FullCompany>(
        parse(apptest::readFile(advertFile).toStdString())["adverts"][0]);
    EXPECT_EQ(advert->getPoiName(), "Fjord Marine AS");
    EXPECT_EQ(advert->getTwoLineAddress(), "Havnegata 1\n8006 BODO\n");
    const QString number = advert->mainPhoneNumber()->phoneNumber;
    EXPECT_EQ(advert->getDescriptionForSharing(),
              "Fjord Marine AS\nHavnegata 1\n8006 BODO\n" + number + " - Sentralbord\npost@fjord.example\nhttps://fjord.example");
    EXPECT_EQ(advert->getEmailDescription(),
              "Fjord Marine AS<br/>Havnegata 1<br/> 8006 BODO<br/>" + number + "<br/>post@fjord.example");
    EXPECT_FALSE(advert->isWebShop);

    const auto shop = BaseValueObject::initWithInfo<FullCompany>(parse(apptest::readFile(hitFile).toStdString()));
    EXPECT_EQ(shop->getPoiName(), QString::fromUtf8("Netøy"));
    EXPECT_EQ(shop->getTwoLineAddress(), "");
    EXPECT_EQ(shop->getDescriptionForSharing(), QString::fromUtf8("Netøy \nhttps://netoy.example"));
    EXPECT_EQ(shop->getEmailDescription(), QString::fromUtf8("Netøy  "));
    EXPECT_TRUE(shop->isWebShop);
    EXPECT_TRUE(shop->getCoordinates());
}

} // namespace
