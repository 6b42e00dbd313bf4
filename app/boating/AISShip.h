// Ships that report themselves over AIS, as the AIS query service answers them: one GeoJSON
// feature per ship, a whole answer turned into a list, and the texts of a ship's codes.
#pragma once
#include "platform/net/UrlConnection.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace app {

// Domain of the errors made from an answer that is not a usable feature collection.
inline const QString kAISManagerErrorDomain = QStringLiteral("AISManagerErrorDomain");
// Domain of the connection's failures (codes of platform::net::UrlErrorCode).
inline const QString kURLErrorDomain = QStringLiteral("URLErrorDomain");

struct AISError {
    QString domain;
    int code = 0;
    bool operator==(const AISError& other) const { return domain == other.domain && code == other.code; }
};

// Position, course and speed of one report. A field the ship reported as "not available"
// (or out of its range) reads 0 and has its flag cleared: it is neither shown nor reckoned with.
struct AISLocation {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0.0001;
    double verticalAccuracy = 0.0001;
    double course = 0; // degrees from north
    double speed = 0;  // metres per second
    std::optional<double> timestamp; // seconds since 1970 UTC
    bool positionAvailable = true;
    bool courseAvailable = true;
    bool speedAvailable = true;
};

// A dimension outside what AIS can send is not available: 0, its flag cleared.
struct AISSize {
    double width = 0;
    double length = 0;
    bool widthAvailable = true;
    bool lengthAvailable = true;
};

class AISShip {
public:
    // Texts longer than this are cut: the service is outside our control.
    static constexpr int kMaxTextLength = 256;

    // One feature; none when its MMSI or coordinates are unusable.
    static std::optional<AISShip> fromFeature(const Json::Value& feature);
    // "yyyy-MM-ddTHH:mm:ss.SSSZ" in UTC to seconds since 1970; none for anything else.
    static std::optional<double> dateFromString(const QString& text);

    // The number as the answer gave it, only when it was a JSON number.
    std::optional<std::int64_t> unformattedMMSI;
    QString mmsi; // nine digits
    std::optional<QString> imo;
    std::optional<QString> name;
    double draught = 0; // tenths of a metre
    bool draughtAvailable = true;
    AISLocation location;
    int shipTypeCode = 0;
    int shipTypeCategory = 0;
    int shipTypeCategoryDetail = 0;
    int navigationalStatus = 0;
    AISSize size;
    std::optional<QString> destination;
    std::optional<QString> eta;
    std::optional<QString> callsign;
    // True heading in whole degrees; absent when the ship sent none or 511 ("not available").
    std::optional<int> heading;

    // At anchor, moored or aground: the ship stays where it reported.
    bool isAtRest() const { return navigationalStatus == 1 || navigationalStatus == 5 || navigationalStatus == 6; }
    // Whether its position may be carried forward along course and speed.
    bool canReckon() const
    {
        return location.positionAvailable && location.courseAvailable && location.speedAvailable &&
               location.speed > 0 && !isAtRest();
    }

    // Identity is the MMSI: the same ship in an older and a newer answer is equal.
    bool operator==(const AISShip& other) const { return mmsi == other.mmsi; }
};

size_t qHash(const AISShip& ship, size_t seed = 0);

struct AISAnswer {
    std::vector<AISShip> ships;
    // Every element of "features" read, also those that gave no ship.
    std::size_t totalCount = 0;
    // The answer held more features than were asked for: those past the number asked were
    // checked and left out.
    bool cut = false;
};

class AISJSONSerializer {
public:
    static constexpr qint64 kDefaultMaxBodyBytes = 8 * 1024 * 1024;

    // Content types "application/json" and "application/vnd.geo+json"; 2xx statuses.
    // `keep`: the features read of an answer, from its start (0: all); a service that sends
    // more than it was asked for costs one pass over the rest, never a ship each.
    explicit AISJSONSerializer(qint64 maxBodyBytes = kDefaultMaxBodyBytes, std::size_t keep = 0)
        : m_maxBodyBytes(maxBodyBytes), m_keep(keep)
    {
    }

    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    std::size_t keep() const { return m_keep; }
    // The ships of the answer, or none with the "AISManagerErrorDomain" error 0 for anything
    // that is not a feature collection (bad status, type, size or JSON included).
    std::optional<AISAnswer> responseObject(const platform::net::UrlResponse& response, const QByteArray& body,
                                            AISError* error) const;
    // The feature collection of an already parsed body.
    static std::optional<AISAnswer> answerFromJson(const Json::Value& root);

private:
    qint64 m_maxBodyBytes;
    std::size_t m_keep;
};

class AISUtils {
public:
    static QString stringFromAISNavigationStatus(int status);
    static QString stringFromAISShipTypeCategory(int category, int detail);
    // The country of the MMSI's first three digits from the bundle's MID table, "-" if unknown.
    static QString countryCodeFromAISMMSI(const QString& mmsi);
    static inline const QString kMIDTableName = QStringLiteral("AISMMSIMIDCountryMap");
};

} // namespace app

Q_DECLARE_METATYPE(app::AISShip)
