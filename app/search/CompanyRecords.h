// The company of the directory with its products and adverts, and the texts screens ask it for.
#pragma once
#include "search/AddressRecords.h"
#include "search/LinkRecords.h"

#include <QStringList>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace app {

namespace json {
// Declared only by name because parseHit takes it by reference, which needs no definition here. A
// source file that reads its contents must include the real header.
class Members;
} // namespace json

// A named bundle of free-form attributes ("homepage", "logo", ...).
class BaseProduct : public BaseValueObject {
public:
    void setDefaultValues() override;
    void parseInfo(const Json::Value& info) override;

    std::optional<QString> productid, articleCode, status, name, type;
    // Plain flags rather than optionals: each starts false, so a false value does not tell whether
    // the data said so or left it out.
    bool scopeCompanyPage = false, scopeExpansion = false, scopeMap = false, scopeVurmo = false,
         scopeResultSet = false;
    std::optional<Json::Value> productAttributes; // a dictionary when present

protected:
    // MobileVideoProduct and ZelProduct declare no override of their own, so they inherit this
    // version.
    QVariantMap ownFields() const override;
};

class MobileVideoProduct : public BaseProduct {
public:
    void parseInfo(const Json::Value& info) override;
    std::optional<QString> label, mp4VideoUrl, webmVideoUrl, smallThumbUrl, normalThumbUrl;
};

// One entry of a ZelProduct, identified by one of two different ids depending on isListing.
class ZelEntry : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    // The flag alone picks the id, and the other one is no fallback: with isListing true,
    // talvoRecordId absent and headingId "7", the result is an empty string, not "7". Set
    // isListing before relying on the id.
    QString getId() const override { return (isListing ? talvoRecordId : headingId).value_or(QString()); }
    std::optional<QString> talvoRecordId, headingId, text;
    bool isListing = false;
};

// The company's entries in the directory's listing.
class ZelProduct : public BaseProduct {
public:
    // The empty body also replaces the version in BaseProduct, so a default added there does not
    // reach this class through a virtual call.
    void setDefaultValues() override {} // every field starts absent
    void parseInfo(const Json::Value& info) override;
    // The second form, with the listing under "data".
    static std::shared_ptr<ZelProduct> initWithZelInfo(const Json::Value& info);
    void parseZelInfo(const Json::Value& info);

    std::optional<QString> talvoId, otfId, label;
    // Absent and empty are different states here: test the optional before looping, since an empty
    // list still counts as present.
    std::optional<std::vector<std::shared_ptr<ZelEntry>>> entries;
};

class ProductAdVO : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    std::optional<QString> imageUrl, description, url, name, ordinaryPrice, discountedPrice, inStock, imagePath,
        imageGeometry;
};

class OfferAdVO : public BaseValueObject {
public:
    void setDefaultValues() override;
    void parseInfo(const Json::Value& info) override;
    std::optional<QString> otfId, name, url, imageUrl, ordinaryPrice, discountedPrice;
};

class SearchWordCategoryAdVO : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    std::optional<QString> imageUrl, imageAltText, description, url, linkText, searchWord;
};

// The company's position and the position a route to it should end at.
class CompanyLocation : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    // Both pointers start null, independently of each other, so a position being present says
    // nothing about the route's end.
    std::shared_ptr<BaseLocation> location;
    std::shared_ptr<BaseLocation> routeLocation;
    int locationLevel = 0;
    bool hasMap = false;
};

// Starts as black with alpha 1. Partial initialisation keeps the rest, so Colour{0.5} has red 0.5,
// green and blue 0, and alpha 1.
struct Colour {
    double red = 0, green = 0, blue = 0, alpha = 1;
    // Compares the doubles exactly, with no tolerance: a component computed as 0.1 + 0.2 does not
    // equal 0.3. A component added to the struct must be added here too, or equality ignores it.
    bool operator==(const Colour& other) const
    {
        return red == other.red && green == other.green && blue == other.blue && alpha == other.alpha;
    }
};

// From a map-search hit ("type" "Feature") or an information-page advert (any other object).
class FullCompany : public BaseValueObject {
public:
    void setDefaultValues() override;
    void parseInfo(const Json::Value& info) override;

    // Percent escapes to bytes read as UTF-8; none for an invalid escape or invalid UTF-8.
    static std::optional<QString> percentDecoded(const std::optional<QString>& text);
    static std::vector<std::shared_ptr<ProductAdVO>> productAdfromArray(const Json::Value& array);
    static std::vector<std::shared_ptr<SearchWordCategoryAdVO>> searchWordCategoryAdfromArray(const Json::Value& array);

    // Companies without talvoId all give the same empty string, so an empty id must not be used as
    // a unique key.
    QString getId() const override { return talvoId.value_or(QString()); }
    // Forwards to getCoordinates, so code working through the base class gets the same position,
    // and a change there alters both.
    std::optional<platform::LocationFix> getLocation() const override { return getCoordinates(); }
    QString getPoiName() const override { return companyName.value_or(QString()); }
    QString getMainAddressOneline() const override;
    QString getDescriptionForSharing() const override;
    QString getEmailDescription() const override;

    // Position and distance.
    std::optional<platform::LocationFix> getCoordinates() const;
    std::optional<platform::LocationFix> getRouteCoordinates() const;
    // Infinity compares correctly with real distances, but check for it before converting to an
    // integer or doing arithmetic with the result.
    double getDistance() const; // infinity without a location, so such companies sort last
    std::optional<QString> getStringWithDistance() const;

    // Products and links, first match in list order.
    std::shared_ptr<BaseProduct> productObjectForTag(const QString& tag) const;
    std::optional<Json::Value> getProductAttributesFor(const QString& tag) const;
    std::optional<QString> getEmailFromProduct() const;
    std::optional<QString> getHomepageHrefFromProduct() const;
    std::optional<QString> getHomepageLabelFromProduct() const;
    std::optional<QString> getFacebookHrefFromProduct() const;
    std::optional<QString> getMobileLogoFromProduct() const;
    std::shared_ptr<BaseLink> linkObjectForTag(const QString& tag) const;
    std::optional<QString> getLabelFromLink(const QString& tag) const;
    std::optional<QString> getHrefFromLink(const QString& tag) const;
    std::optional<QString> getEmailHref() const;
    std::optional<QString> getHomepageLabel() const;
    std::optional<QString> getHomepageHref() const;
    std::optional<QString> getFacebookHref() const;
    std::optional<QStringList> getMobileSlideshowArray() const;
    void createFullLogoUrl();
    // Returns the stored field as it is and builds nothing, so it stays empty until logoFullUrl
    // has been set.
    std::optional<QString> getLogoUrl() const { return logoFullUrl; }
    std::shared_ptr<BasePhoneNumbers> mainPhoneNumber() const;

    // Contents carried by products.
    std::optional<QString> getDescription() const;
    std::optional<Json::Value> getOpeningHours() const;
    std::optional<QString> getLogoLink() const;
    std::optional<QStringList> getImages() const;
    // Not const, unlike getImages, so it cannot be called through a const FullCompany.
    std::optional<QStringList> getPictureList();
    // A plain vector has no absent state, so an empty result is the only way to report no links.
    std::vector<Json::Value> getDeepLinks() const;
    std::optional<QString> getOrganizationIconImageUrl() const;
    std::optional<QString> getOrganizationIconLink() const;
    std::optional<QString> getOrganizationText() const;

    // Address forms.
    std::optional<QString> getAddress() const;
    QString getAddressCode() const;
    QString getAddressAreaName() const;
    QString getTwoLineAddress() const;

    std::optional<QString> talvoId, companyName, orgNumber, companyText;
    std::shared_ptr<BaseAddress> address;
    std::shared_ptr<CompanyLocation> locations;
    std::optional<std::vector<std::shared_ptr<BasePhoneNumbers>>> phoneNumbers;
    std::optional<std::vector<std::shared_ptr<BaseLink>>> linkObjects;
    std::optional<QString> logoFullUrl, customerCode, commitment, infoPage;
    bool hasInfopage = false, hasListing = false, hasCategoryEntry = false;
    std::optional<QString> mobileStyle, grade;
    std::optional<Colour> gradeColor;
    std::optional<QString> relevanceLevel;
    int backEndPoints = 0;
    int order = 0;
    std::shared_ptr<BaseRating> rating;
    std::optional<std::vector<std::shared_ptr<BaseProduct>>> products;
    // Typed pointers give access to the fields of the subclasses without a cast from BaseProduct.
    // Both start null.
    std::shared_ptr<MobileVideoProduct> mobileVideoProduct;
    std::shared_ptr<ZelProduct> zelProduct;
    // Stored separately from offerAds, and nothing in these declarations ties the two together, so
    // code that changes one must consider the other.
    bool offerAdsExist = false;
    std::optional<std::vector<std::shared_ptr<OfferAdVO>>> offerAds;
    std::optional<std::vector<std::shared_ptr<SearchWordCategoryAdVO>>> searchWordAds, categoryAds;
    std::optional<std::vector<std::shared_ptr<ProductAdVO>>> productAds;
    bool isWebShop = false, boldTitle = false, turnByTurn = false;
    std::optional<QStringList> pictureList;

protected:
    QVariantMap ownFields() const override;

private:
    // The keys of a map-search hit, from its members gathered once by parseInfo.
    void parseHit(const json::Members& hit);
    void parseAdvert(const Json::Value& info);
};

} // namespace app
