// A private person of the directory: a hit of the map search (a GeoJSON feature) or a record of
// the person directory, with the names, addresses, numbers, position and texts screens show.
#pragma once
#include "search/AddressRecords.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace app {

class PersonPresentation : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    QString employedBy = "";
    QString birthday = "";
    QString nameDay = "";
    QStringList images; // never filled from an answer
};

// One electronic alias (an e-mail address, a home page, a social name).
class BaseEAlias : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    QString type = "";
    QString data = "";
};

class BasePerson : public BaseValueObject {
public:
    // A feature ("type" "Feature") or a person record (any other object).
    void parseInfo(const Json::Value& info) override;

    QString getId() const override { return record_id; }
    QString getPoiName() const override { return getFullname(); }
    std::optional<platform::LocationFix> getLocation() const override;
    QString getMainAddressOneline() const override { return mainAddress(", "); }
    QString getDescriptionForSharing() const override;
    QString getEmailDescription() const override;

    void setAddressToUse(int index) { addressToUse = index; }

    QString getFullname() const;
    QString findFirstname() const;
    QString findLastname() const;
    QString getStreetName() const;
    QString getPostalAddress() const;
    QString getPostalCode() const;
    QString getPostalName() const;
    QString getMainAddressFormatted() const { return mainAddress(", "); }
    QString getMainAddressTwoLines() const { return mainAddress("\n"); }
    // Shown numbers: every address's, address by address, then the person's own.
    std::vector<std::shared_ptr<BasePhoneNumbers>> getPhoneNumbers() const;
    std::shared_ptr<BasePhoneNumbers> getMainPhoneNumber() const;
    std::shared_ptr<BaseLocation> getBaseLocation() const;
    // Metres from the device; the largest finite double without a position, so such persons
    // sort last.
    double getDistance() const;
    std::optional<QString> getStringWithDistance() const;

    QString type = "";
    QString record_id = "";
    QString firstName = "";
    QString lastName = "";
    QString title = "";
    QString companyName = "";
    std::optional<std::vector<std::shared_ptr<PersonAddress>>> addresses;
    std::optional<std::vector<std::shared_ptr<BasePhoneNumbers>>> phoneNumbers;
    QString homePage = "", email = "", skypeName = "", infoPage = "";
    QString twitter = "", linkedin = "", youtube = "", flickr = "", facebookAlias = "", blogUrl = "";
    std::optional<std::vector<std::shared_ptr<BaseLocation>>> locationPoints;
    std::shared_ptr<PersonPresentation> presentation;
    int addressToUse = 0;

protected:
    QVariantMap ownFields() const override;

private:
    void parseFeature(const Json::Value& info);
    void parseRecord(const Json::Value& info);
    std::shared_ptr<PersonAddress> mainAddressRecord() const;
    QString mainAddress(const QString& separator) const;
    // The sharing and e-mail texts share their order; `escape` is applied to every server text.
    QString contactText(const QString& lineBreak, QString (*escape)(const QString&)) const;
};

} // namespace app
