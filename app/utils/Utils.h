// The application's toolbox for texts and numbers shown to boaters (distances, coordinates,
// compass points, travel and arrival times, phone numbers, HTML reduced to text), colours,
// bearings and boxes of locations, images of widgets and small file tasks; and beside it the
// small helpers on locations, texts, the device and files.
#pragma once
#include "platform/device/Device.h"
#include "platform/location/LocationManager.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QMargins>
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class QWidget;

namespace app {

using Fix = platform::LocationFix;

class Utils {
public:
    // Distances from the device's current location (0 without one) or between two locations,
    // in metres over a sphere.
    static double getDistance(const Fix& location);
    static double getDistanceFrom(const Fix& from, const Fix& to);
    // "1851m" / "1.00nm" in nautical mode, "999m" / "1km" in metric mode (the application
    // model's choice); the second form puts a blank before the unit.
    static QString getStringWithDistance(const Fix& location);
    static QString getStringWithDistanceFrom(const Fix& from, const Fix& to);
    static QString distanceText(double metres, bool blank);
    // Metres as text with the localised unit: metres, nautical miles (2 decimals at most) or,
    // metric, kilometres (1 decimal below 60 km).
    static QString getDistanceInString(double metres, bool metric);
    // The text in capitals by the current locale, the nautical mile's "nm" left as it is
    // written everywhere else ("TRIP (nm)", "12.3nm").
    static QString upperCasedKeepingNauticalMiles(const QString& text);

    // {"latitude", "longitude"} in degrees and decimal minutes ("59°30.000N"); "0.0" each
    // without a location.
    static QVariantMap coordinateStrings(const std::optional<Fix>& location);
    // The 16-point name of the course's sector; "" outside -11.25 .. 360.
    static QString compassDirectionFromCourseValue(double course);

    // Travel time between the two at the speed in knots; "-" when not above 0.
    static QString timeStringFrom(const Fix& from, const Fix& to, double knots);
    // Arrival time after `nauticalMiles` at `knots` from now: "HH:mm" today, else "dd/M HH:mm".
    static QString etaString(double nauticalMiles, double knots);
    static int daysBetweenDate(const QDateTime& from, const QDateTime& to);
    static QString getLocalizedDayNameFromDate(const QDateTime& date);
    static double mpsToKnots(double metresPerSecond) { return metresPerSecond * 3600 / 1852; }

    // In the local setting "COUNTRY_ID"'s form.
    static QString formatPhonenumber(const QString& number);
    static QString formatPhonenumberForCountry(const QString& number, const QString& country);
    static QString getValidPhoneNumber(const QString& number);

    // Line breaks for <br>, tags dropped; null for a null or empty text.
    static QString convertHTMLTextIntoText(const QString& html);
    static QColor colorFromHex(unsigned rgb, double alpha = 1.0);

    // Initial great-circle bearing in degrees, 0 .. 360, single precision.
    static float getAngleBetween(const Fix& from, const Fix& to);
    // A course or bearing in whole degrees, rounded (89.996 is 90, 359.6 is 0); -1 for a
    // negative (unknown) or non-finite value.
    static int wholeDegrees(double degrees);
    // {"minLat", "minLon", "maxLat", "maxLon"}; none for no locations.
    static std::optional<QVariantMap> getBoundingBoxFromLocations(const std::vector<Fix>& locations);
    // The path length in metres.
    static double distanceBetweenLocations(const std::vector<Fix>& locations);
    // Moves a map search area by an offset in pixels at a zoom level.
    static double calculateNewOffset(double offset, int zoomLevel, double metersPerPixel, double pixelsToMiddleOfScreen);
    // The smallest number from 1 up that no name holds after the base text is taken out of it;
    // `max` when every number below it is taken.
    static int nextAvailableNumberOfString(const QString& base, const QStringList& names, int max);

    // The widget painted off screen at its size, one pixel per point.
    static QImage imageWithView(QWidget* view);
    // The image on a transparent canvas grown by the insets, at the screen's scale.
    static QImage renderImageForAntialiasing(const QImage& image, const QMargins& insets);

    // Loads the URL; a 2xx answer is written to `path` atomically and, with an object,
    // "kNotificationImageLoaded" is posted with it. Anything else only prints.
    static void startAsyncDownload(const QString& url, const QString& path, const QVariant& object = {});
    // The whole download's limit (seconds), besides its 30 s without progress.
    static constexpr double kDownloadTimeLimitSeconds = 120;
    // Free kilobytes of the documents folder's file system; 0 when it cannot be told.
    static float kbFreeDiskspace();
    static QString readableMapSize(qint64 bytes);
};

// Dead reckoning from a location's speed and course to a date (seconds since 1970); the
// location itself at speed 0.
Fix estimatedLocationAtTimestamp(const Fix& location, double timestamp);
Fix estimatedCurrentLocation(const Fix& location);
// Initial great-circle bearing in degrees, 0 (inclusive) to 360.
double bearingToLocation(const Fix& from, const Fix& to);

// Percent-encoding in the given encoding, escaping also "!*'\"();:@&=+$,/?%#[] ".
QString urlEncode(const QString& text, QStringConverter::Encoding encoding = QStringConverter::Utf8);
// The URL as it may be logged: the values of query parameters whose names look like keys or
// passwords are replaced by "***"; the rest stays readable.
QString urlWithKeysMasked(const QString& url);
// An address with a host whose scheme is http or https.
bool isWebAddress(const QUrl& url);
// Hands a web address to the system's browser: recorded on the "open URL" recorder and, in a
// window, started as the desktop's opener with the address as its one argument (no shell).
// False, and nothing opened, for anything but a web address.
bool openWebAddress(const QUrl& url);
QString stringWithBlock(const std::function<void(QString&)>& block);
QString modifyWithBlock(const QString& text, const std::function<void(QString&)>& block);

// A phone-class device, one with a cellular interface ("pdp_ip0") or one a GPS receiver was
// named to; worked out once.
bool isGPSHardwareAvailable();
bool detectGPSHardware(const platform::Device& device);
bool hasCellular(const platform::Device& device);

struct FileUtils {
    // "boatImage.jpg" in the application support folder (made when missing), else in the
    // documents folder.
    static QString pathToBoatImage();
};

// The shared in-memory cache of values by key.
class TLVCache {
public:
    static TLVCache& cache();
    QVariant objectForKey(const QString& key) const;
    void setObject(const QString& key, const QVariant& value);
    void removeAllObjects();

private:
    mutable std::mutex m_mutex;
    std::map<QString, QVariant> m_objects;
};

} // namespace app
