// A place the geocoder found: an address, a road or a named place, with where it lies and
// where it is reached from the road.
#pragma once
#include "search/AddressRecords.h"

#include <memory>
#include <optional>

namespace app {

// "latitude, longitude" with six decimals each; both 0.000000 without a position.
QString positionText(const std::optional<platform::LocationFix>& location);

class MapLocation : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;

    QString getId() const override { return addressId; }
    // The road point: where the pin stands. None without one (the placement is not used).
    std::optional<platform::LocationFix> getLocation() const override;
    QString getPoiName() const override { return placename.isEmpty() ? roadName : placename; }
    QString getMainAddressOneline() const override { return getLocationShortDescription(); }
    QString getDescriptionForSharing() const override;

    // Metres from the device to the placement; infinity without one, so such places sort last.
    double getDistance() const;
    std::optional<QString> getStringWithDistance() const;
    QString getLocationShortDescription() const;
    // Also the sort key of places in name order.
    QString getLocationForTwoRows() const;

    QString addressId = "";
    std::optional<QString> locationType = QString("");
    QString roadName = "", housenumber = "", placename = "", zip = "", postarea = "", city = "";
    QString municipaliy = "";
    QString country = "";
    std::shared_ptr<BaseLocation> placement;
    std::shared_ptr<BaseLocation> roadCoordinates;
    bool isLongHoldGeoPoi = false;

protected:
    QVariantMap ownFields() const override;

private:
    enum class Group { None, Place, Road, Other };
    Group group() const;
};

} // namespace app
