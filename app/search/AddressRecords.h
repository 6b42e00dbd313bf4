// The small records that person, place and company records of the directory are built from:
// a postal address (and its person-directory form), a point, a rectangle and a phone number.
#pragma once
#include "search/SearchResults.h"

#include <memory>
#include <optional>
#include <vector>

namespace app {

class BaseLocation : public BaseValueObject {
public:
    // A point from {"latitude", "longitude"}, a GeoJSON {"type": "Point", "coordinates"},
    // {"x", "y"} or [longitude, latitude]; read at single precision; none unless both
    // coordinates are non-zero.
    void parseInfo(const Json::Value& info) override;
    std::optional<platform::LocationFix> getLocation() const override { return location; }

    std::optional<platform::LocationFix> location;
    // The coordinates as read, zeros included: a company's distance is measured to them.
    double latitude = 0;
    double longitude = 0;
    // The value held both coordinates; without them there is nothing to measure or route to.
    bool hasCoordinates = false;

protected:
    QVariantMap ownFields() const override;
};

class MapBoundingRect : public BaseValueObject {
public:
    // Both corners set from any object ("minX", "minY", "maxX", "maxY"; a missing key is 0).
    void parseInfo(const Json::Value& info) override;
    platform::LocationFix min;
    platform::LocationFix max;
};

class BasePhoneNumbers : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    // By type, regardless of case: "mob", "std", "work", "custom".
    bool isMobileNumber() const { return type.compare("mob", Qt::CaseInsensitive) == 0; }
    bool isHomeNumber() const { return type.compare("std", Qt::CaseInsensitive) == 0; }
    bool isWorkNumber() const { return type.compare("work", Qt::CaseInsensitive) == 0; }
    bool isCustomNumber() const { return type.compare("custom", Qt::CaseInsensitive) == 0; }

    QString type = "";
    QString phoneNumber = ""; // in the local country's form
    QString label = "";
    bool show = true;

protected:
    QVariantMap ownFields() const override;
};

class BaseAddress : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    virtual QString getAddressString() const { return streetName; }
    virtual QString getPostAreaString() const;
    QString getFullAddress() const { return joined(", "); }
    QString getTwoLineAddress() const { return joined("\n"); }

    QString streetName = "";
    QString postCode = "";
    QString postArea = "";
    QString postBox = "";
    QString dirArea = "";

protected:
    QVariantMap ownFields() const override;

private:
    QString joined(const QString& separator) const;
};

class PersonAddress : public BaseAddress {
public:
    void parseInfo(const Json::Value& info) override;
    QString getAddressString() const override;
    QString getPostAreaString() const override;
    std::optional<platform::LocationFix> getLocation() const override
    {
        return location ? location->location : std::nullopt;
    }

    QString streetNumber = "";
    std::optional<QString> zipCode;
    std::shared_ptr<BaseLocation> location;
    std::optional<std::vector<std::shared_ptr<BasePhoneNumbers>>> phoneNumbers;
    std::optional<std::vector<Json::Value>> sharedWithPersons;

protected:
    QVariantMap ownFields() const override;
};

} // namespace app
