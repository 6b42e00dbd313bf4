// Reverse geocoding: a position sent to the service the settings name, the first place of its
// answer handed to the one listener that asked last.
#pragma once
#include "foundation/JSONCommunicator.h"
#include "search/SearchResults.h"

#include <memory>
#include <optional>

namespace app {

// One place of the geocoder's answer.
class ReverseGeocodeLocation : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    QString getId() const override { return identity; }
    std::optional<platform::LocationFix> getLocation() const override { return location; }
    QString getOnelineAddress() const;

    QString identity = "";
    QString roadname = "", housenumber = "", municipality = "", postarea = "", zip = "", city = "", state = "";
    QString country = "", countryCode = "";
    QString formattedAddressLines = ""; // never filled from an answer
    std::optional<platform::LocationFix> location;
};

// A geocoder's answer paired with the position it was asked for.
class LocationInfoVO : public BaseValueObject {
public:
    static std::shared_ptr<LocationInfoVO> initWithRevGeo(std::shared_ptr<ReverseGeocodeLocation> reverseGeocodeLocation,
                                                          std::optional<platform::LocationFix> location);
    std::optional<platform::LocationFix> getLocation() const override { return location; }
    QString getMainAddressOneline() const override;
    QString getDescriptionForSharing() const override;

    std::shared_ptr<ReverseGeocodeLocation> reverseGeocodeLocation;
    std::optional<platform::LocationFix> location;
};

class GeoCoderManagerDelegate {
public:
    virtual ~GeoCoderManagerDelegate() = default;
    // `error`: 0 an address was found, -1 the answer held no place, 1 the request failed,
    // kErrorServiceNotConfigured no address service is set up (then `location` is null).
    virtual void receivedGeoCode(std::shared_ptr<ReverseGeocodeLocation> location, int error) = 0;
};

class GeoCoderManager : public JSONCommunicatorDelegate {
public:
    // One address and its parts; a bigger answer is not read.
    static constexpr qint64 kMaxAnswerBytes = 256 * 1024;
    static GeoCoderManager& getInstance();
    // Drops the manager and its request (a new home, tests).
    static void resetInstance();

    GeoCoderManager() = default;
    ~GeoCoderManager() override;

    // Cancels the running lookup and starts one for the position (none: 0, 0). Only this
    // listener is answered, and only while it is alive: pages may close before the answer.
    // A template that does not take two texts and an integer sends nothing and answers code 1
    // before this returns.
    void searchForGeoCodingForLocation(const std::optional<platform::LocationFix>& location, int accuracy,
                                       std::weak_ptr<GeoCoderManagerDelegate> delegate);
    std::weak_ptr<GeoCoderManagerDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<GeoCoderManagerDelegate> delegate) { m_delegate = std::move(delegate); }

    void finishedReceivingJSONData(JSONCommunicator* communicator, const Json::Value* parsedResult) override;
    void didJSONFailWithError(JSONCommunicator* communicator, const platform::net::UrlError& error) override;

    static std::optional<Json::Value> getValueInObject(const Json::Value& object, const char* key);

private:
    std::unique_ptr<JSONCommunicator> m_communicator;
    std::weak_ptr<GeoCoderManagerDelegate> m_delegate;
};

} // namespace app
