// The toolbox of texts, numbers, images and small file tasks.
#include "utils/Utils.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "platform/net/UrlConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QWidget>

#include <cmath>
#include <mutex>
#include <set>

namespace app {

namespace {

// In metres. The distance and the position estimate share this radius, so an estimated position
// lies as far from its start as `getDistanceFrom` measures.
constexpr double kEarthRadius = 6371000.0;
constexpr double kNauticalMile = 1852.0;

double radians(double degrees)
{
    return degrees * M_PI / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / M_PI;
}

// Initial great-circle bearing in degrees, -180 .. 180.
double rawBearing(const Fix& from, const Fix& to)
{
    // The two arguments of atan2 are the eastward and the northward part of the direction at
    // `from`. Due east along the equator gives 90, due west -90; equal points give 0.
    const double phi1 = radians(from.latitude), phi2 = radians(to.latitude);
    const double dLambda = radians(to.longitude - from.longitude);
    return degrees(std::atan2(std::sin(dLambda) * std::cos(phi2),
                              std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda)));
}

// Whole metres, truncated; 0 for anything that is not a finite distance.
long long wholeMetres(double metres)
{
    // The range is checked before the cast because converting a double that does not fit a long
    // long is undefined. 999.9 gives 999.
    return std::isfinite(metres) && std::fabs(metres) < 9.0e15 ? static_cast<long long>(metres) : 0;
}

// A number with at most `decimals` decimals in the locale's form, without grouping.
QString number(double value, int decimals)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = locale.toString(value, 'f', decimals);
    const QString point = locale.decimalPoint();
    // Fixed notation pads with zeros, which are cut again: 12.50 becomes "12.5" and 12.00 becomes
    // "12". Without a decimal point nothing is cut, otherwise 100 would shrink to "1". The zero is
    // the locale's own digit.
    if (decimals > 0 && text.contains(point)) {
        while (text.endsWith(locale.zeroDigit()))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

QString withoutBlanksAndDashes(QString text)
{
    return text.remove(' ').remove('-');
}

// Strips any characters of the set from both ends and leaves those inside the text alone.
QString trimmedOf(QString text, const QString& characters)
{
    while (!text.isEmpty() && characters.contains(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && characters.contains(text.back()))
        text.chop(1);
    return text;
}

// Meant for eight digits: "22334455" becomes "22 33 44 55". Callers check the length first, since
// further digits would be dropped.
QString pairs(const QString& digits)
{
    return QStringList{digits.mid(0, 2), digits.mid(2, 2), digits.mid(4, 2), digits.mid(6, 2)}.join(' ');
}

// The leading integer of a text as a number reads it: blanks, a sign, digits; 0 without digits.
long long leadingInteger(const QString& text)
{
    // Eighteen digits fit a long long whatever they are, so the conversion cannot overflow; of a
    // longer run the first eighteen count. " 12b" gives 12, "b12" gives 0.
    static const QRegularExpression pattern("^\\s*([+-]?\\d{1,18})");
    const auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

} // namespace

// Great-circle distance in metres by the haversine formula: `a` is the squared half-chord on a
// unit sphere, and the atan2 turns it into half the central angle. One degree of latitude comes to
// about 111195 m.
double Utils::getDistanceFrom(const Fix& from, const Fix& to)
{
    const double phi1 = radians(from.latitude), phi2 = radians(to.latitude);
    const double dPhi = phi2 - phi1, dLambda = radians(to.longitude - from.longitude);
    const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    return 2 * kEarthRadius * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

// Without a current location the result is 0, which a caller cannot tell from being at the place.
double Utils::getDistance(const Fix& location)
{
    const auto current = LocationManager::getInstance().currentLocation();
    return current ? getDistanceFrom(*current, location) : 0;
}

// Metres are cut to whole ones before the unit is chosen. With nautical miles active, 1851 reads
// "1851m" and 2778 reads "1.50nm"; otherwise kilometres are cut too, so 1999 reads "1km". `blank`
// puts a space before the unit.
QString Utils::distanceText(double metres, bool blank)
{
    const long long n = wholeMetres(metres);
    const QString gap = blank ? " " : "";
    if (AppModel::getAppModel().nauticalMilesActive) {
        if (n < 1852)
            return QString("%1%2m").arg(n).arg(gap);
        return QString("%1%2nm").arg(QString::asprintf("%.2f", n / kNauticalMile), gap);
    }
    if (n < 1000)
        return QString("%1%2m").arg(n).arg(gap);
    return QString("%1%2km").arg(n / 1000).arg(gap);
}

QString Utils::getStringWithDistance(const Fix& location)
{
    return distanceText(getDistance(location), false);
}

QString Utils::getStringWithDistanceFrom(const Fix& from, const Fix& to)
{
    return distanceText(getDistanceFrom(from, to), true);
}

// Copies the units found as they are and upper-cases the stretches between them by the locale's
// rules: "12.3nm left" becomes "12.3nm LEFT".
QString Utils::upperCasedKeepingNauticalMiles(const QString& text)
{
    // "nm" standing alone or after a number ("12.3nm"), not inside a word.
    static const QRegularExpression unit("(?<![A-Za-z])nm(?![A-Za-z])");
    QString result;
    qsizetype from = 0;
    for (auto match = unit.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        result += QLocale().toUpper(text.mid(from, found.capturedStart() - from)) + found.captured();
        from = found.capturedEnd();
    }
    // The stretch after the last unit, or the whole text when there was none.
    return result + QLocale().toUpper(text.mid(from));
}

// Metric texts stay in metres up to 9999, then take at most one decimal below 60 km and none from
// there: 12340 gives 12.3, 12000 gives 12, 61500 gives no decimals. Otherwise nautical miles begin
// at 1852 m with at most two decimals. No space is put before the unit here, so one shows only if
// the localised text brings it.
QString Utils::getDistanceInString(double metres, bool metric)
{
    const long long n = wholeMetres(metres);
    if (n < (metric ? 10000 : 1852))
        return QString::number(n) + localized("meters");
    if (!metric)
        return number(n / kNauticalMile, 2) + localized("nautical_miles");
    return number(n / 1000.0, n < 60000 ? 1 : 0) + localized("kilometers");
}

// Degrees and decimal minutes with a hemisphere letter in place of a sign; zero counts as north
// and east. A missing location gives "0.0" twice, which is not in that form.
QVariantMap Utils::coordinateStrings(const std::optional<Fix>& location)
{
    if (!location)
        return {{"latitude", "0.0"}, {"longitude", "0.0"}};
    const auto text = [](double coordinate, const char* positive, const char* negative) {
        // From the full value, rounded to the thousandth of a minute shown: 59.10 reads 59°06.000.
        const long long thousandths = std::llround(std::fabs(coordinate) * 60000);
        // Splitting the already rounded whole number keeps the minutes below 60: 10.999999 gives
        // 660000 thousandths and reads 11°00.000, not 10°60.000.
        return QString::asprintf("%lld°%06.3f%s", thousandths / 60000, (thousandths % 60000) / 1000.0,
                                 coordinate < 0 ? negative : positive);
    };
    return {{"latitude", text(location->latitude, "N", "S")}, {"longitude", text(location->longitude, "E", "W")}};
}

QString Utils::compassDirectionFromCourseValue(double course)
{
    static const char* const names[] = {"N",   "NNE", "NE", "ENE", "E",   "ESE", "SE", "SSE",
                                        "S",   "SSW", "SW", "WSW", "W",   "WNW", "NW", "NNW"};
    // Written as a negated test so that NaN fails it as well and gives an empty text.
    if (!(course >= -11.25 && course < 360))
        return "";
    // Each name covers 22.5 degrees centred on its direction, hence the shift by half of that. 45
    // gives 56.25 / 22.5 = 2.5, sector 2, "NE"; 350 gives 16.05, sector 16, which the remainder
    // turns back into 0, "N".
    const int sector = static_cast<int>(std::floor((course + 11.25) / 22.5)) % 16;
    return names[sector];
}

QString Utils::timeStringFrom(const Fix& from, const Fix& to, double knots)
{
    // Also true for NaN; zero and negative speeds would give no usable time.
    if (!(knots > 0))
        return "-";
    // Metres to nautical miles, divided by knots to hours, then to seconds. The finite and range
    // checks on the next line come before the cast, which is undefined for values that do not fit.
    const double exact = getDistanceFrom(from, to) / kNauticalMile / knots * 3600;
    const long long t = std::isfinite(exact) && exact < 9.0e15 ? static_cast<long long>(exact) : 0;
    // The largest unit picks the form, and what is smaller is cut: 93900 s is one day and 7500 s,
    // "1d 02:05"; 7500 s is "02:05", 750 s is "12 min" and 45 s is "45 s".
    const long long days = t / 86400, rest = t % 86400;
    if (days > 0)
        return QString::asprintf("%lldd %02lld:%02lld", days, rest / 3600, rest % 3600 / 60);
    if (rest < 60)
        return QString("%1 s").arg(rest);
    if (rest < 3600)
        return QString("%1 min").arg(rest / 60);
    return QString::asprintf("%02lld:%02lld", rest / 3600, rest % 3600 / 60);
}

QString Utils::etaString(double nauticalMiles, double knots)
{
    if (!(knots > 0))
        return "-";
    const double seconds = nauticalMiles / knots * 3600;
    if (!std::isfinite(seconds) || std::fabs(seconds) > 3.0e11)
        return "-"; // beyond any calendar
    // The time comes from the platform's scheduler, in seconds, and not from the system clock
    // directly, so the result follows whatever clock the scheduler keeps.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(AppPlatform::current().scheduler().now() * 1000));
    const QDateTime arrival = now.addSecs(static_cast<qint64>(seconds));
    // The calendar day decides, not 24 hours: two hours' sailing from 23:00 arrives at 01:00 the
    // next day and is shown with its date.
    if (daysBetweenDate(now, arrival) <= 0)
        return arrival.toString("HH:mm");
    return QString("%1 %2").arg(arrival.toString("dd/M"), arrival.toString("HH:mm"));
}

// Counts changes of the local date, not elapsed time: from 23:59 to 00:01 is 1 day. Negative when
// `to` lies on an earlier date.
int Utils::daysBetweenDate(const QDateTime& from, const QDateTime& to)
{
    return static_cast<int>(from.toLocalTime().date().daysTo(to.toLocalTime().date()));
}

QString Utils::getLocalizedDayNameFromDate(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime(), "dddd");
}

// The grouping follows the country held in the local setting COUNTRY_ID; without a known country
// the number comes back unchanged.
QString Utils::formatPhonenumber(const QString& number)
{
    return formatPhonenumberForCountry(number, SettingsManager::getInstance().getLocalSettingsValue("COUNTRY_ID").toString());
}

QString Utils::formatPhonenumberForCountry(const QString& number, const QString& country)
{
    const QString digits = withoutBlanksAndDashes(number);
    const QString code = country.toUpper();
    if (code == "NO") {
        // A number of another length is returned as it was typed, blanks and dashes included,
        // while the "DK" and "DGS" branch returns it without them.
        if (digits.size() != 8)
            return number;
        bool ok = false;
        const long long value = digits.toLongLong(&ok);
        // Numbers starting with 4, 8 or 9 are grouped 3-2-3, "41234567" as "412 34 567"; the
        // others go in pairs, "22334455" as "22 33 44 55".
        if (ok && (value >= 80000000 || (value >= 40000000 && value <= 49999999)))
            return digits.mid(0, 3) + ' ' + digits.mid(3, 2) + ' ' + digits.mid(5, 3);
        return pairs(digits);
    }
    if (code == "DK" || code == "DGS")
        return digits.size() == 8 ? pairs(digits) : digits;
    return number;
}

QString Utils::getValidPhoneNumber(const QString& number)
{
    // Used only to decide whether this is a number, so a plus sign is stripped here. The result is
    // trimmed again without "+" in the set, which keeps the prefix: "+47 22 33-44 55" gives
    // "+4722334455". Text with other characters inside is returned untouched.
    const QString cleaned = trimmedOf(withoutBlanksAndDashes(number), "+/\\_-");
    static const QRegularExpression digits("^[0-9]+$");
    const bool isNumber = digits.match(cleaned).hasMatch();
    const QString result = isNumber ? trimmedOf(withoutBlanksAndDashes(number), "/\\_-") : number;
    appLog(QString("Utils getValidPhoneNumber:%1 > %2").arg(number, result), kLogInfo);
    return result;
}

QString Utils::convertHTMLTextIntoText(const QString& html)
{
    if (html.isEmpty())
        return {};
    QString text = html;
    // Line breaks must be turned into newlines before the next step, which removes every remaining
    // tag and would take them along: "a<br>b" would become "ab".
    text.replace(QRegularExpression("<br/>|<br />|<br>", QRegularExpression::CaseInsensitiveOption), "\n");
    text.remove(QRegularExpression("<[^>]*>"));
    text.replace("&quot;", " ");
    text.remove(QChar(0x00A0));
    return text;
}

// `rgb` is read as 0xRRGGBB, and bits above the lower 24 are ignored: 0xFF8000 gives red 1, green
// 128/255 and blue 0. `alpha` runs from 0 to 1.
QColor Utils::colorFromHex(unsigned rgb, double alpha)
{
    return QColor::fromRgbF(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f,
                            static_cast<float>(alpha));
}

int Utils::wholeDegrees(double degrees)
{
    // -1 stands for no direction: negative, infinite and NaN values all end here, before a
    // remainder or a rounding could make a number of them.
    if (!(degrees >= 0) || !std::isfinite(degrees))
        return -1;
    // The second remainder is needed after rounding: 359.6 rounds to 360, which must read 0.
    return static_cast<int>(std::lround(std::fmod(degrees, 360.0))) % 360;
}

float Utils::getAngleBetween(const Fix& from, const Fix& to)
{
    // Moves -180..180 to 0..360: -90 gives 270, while 90 gives 450 and comes back to 90.
    return std::fmod(static_cast<float>(rawBearing(from, to)) + 360.0f, 360.0f);
}

std::optional<QVariantMap> Utils::getBoundingBoxFromLocations(const std::vector<Fix>& locations)
{
    if (locations.empty())
        return std::nullopt;
    // Starts from the first fix and not from 0, which would stretch the box to the equator and the
    // prime meridian. The bounds are floats, and so are the values in the map.
    float minLat = static_cast<float>(locations.front().latitude), maxLat = minLat;
    float minLon = static_cast<float>(locations.front().longitude), maxLon = minLon;
    for (const Fix& fix : locations) {
        minLat = std::min(minLat, static_cast<float>(fix.latitude));
        maxLat = std::max(maxLat, static_cast<float>(fix.latitude));
        minLon = std::min(minLon, static_cast<float>(fix.longitude));
        maxLon = std::max(maxLon, static_cast<float>(fix.longitude));
    }
    return QVariantMap{{"minLat", minLat}, {"minLon", minLon}, {"maxLat", maxLat}, {"maxLon", maxLon}};
}

// Sums the legs between neighbours in the order given; fewer than two locations give 0.
double Utils::distanceBetweenLocations(const std::vector<Fix>& locations)
{
    double total = 0;
    for (std::size_t i = 1; i < locations.size(); ++i)
        total += getDistanceFrom(locations[i - 1], locations[i]);
    return total;
}

double Utils::calculateNewOffset(double offset, int zoomLevel, double metersPerPixel, double pixelsToMiddleOfScreen)
{
    // Doubles with each zoom level down: 0.602173 at level 18, 1.204346 at 17. The result divides
    // by `pixelsToMiddleOfScreen`, so that must not be zero.
    const double s = std::pow(2.0, 18 - zoomLevel) * 0.602173;
    const double m = metersPerPixel * pixelsToMiddleOfScreen;
    const double whole = std::trunc(s * pixelsToMiddleOfScreen - m);
    return offset / pixelsToMiddleOfScreen * m / s + std::trunc(whole) / s;
}

// Finds the lowest free number from 1. With base "Route" and the names "Route 1" and "Route 3" the
// numbers 1 and 3 are taken and 2 is returned; a bare "Route" reads as 0 and blocks nothing. When
// all below `max` are taken, `max` is returned without a check.
int Utils::nextAvailableNumberOfString(const QString& base, const QStringList& names, int max)
{
    std::set<long long> taken;
    for (const QString& name : names)
        if (!base.isEmpty() && name.contains(base))
            taken.insert(leadingInteger(QString(name).remove(base)));
    for (int n = 1; n < max; ++n)
        if (!taken.count(n))
            return n;
    return max;
}

QImage Utils::imageWithView(QWidget* view)
{
    if (!view || view->size().isEmpty())
        return {};
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and only the children flag is passed to `render`, so
    // the view's own window background is not painted over them.
    image.fill(Qt::transparent);
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Draws the image onto a larger transparent canvas, with insets in points. A 10 x 10 point image
// with insets of 1 at scale 2 needs ceil(12 * 2) = 24 pixels each way. Without a platform the
// scale is 1.
QImage Utils::renderImageForAntialiasing(const QImage& image, const QMargins& insets)
{
    const int scale = AppPlatform::exists() ? AppPlatform::current().device().scale() : 1;
    const QSizeF points = image.deviceIndependentSize();
    const QSize pixels(static_cast<int>(std::ceil((points.width() + insets.left() + insets.right()) * scale)),
                       static_cast<int>(std::ceil((points.height() + insets.top() + insets.bottom()) * scale)));
    if (pixels.isEmpty())
        return {};
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is made, so that it works in points; otherwise insets and size would
    // be taken as pixels.
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage(QRectF(QPointF(insets.left(), insets.top()), points), image);
    return canvas;
}

// Returns at once; the handlers do the rest from the event loop. The body is gathered in memory,
// and the file is written only when loading finished with a 2xx status. A failure is only logged:
// the caller is not told, and listeners hear nothing.
void Utils::startAsyncDownload(const QString& url, const QString& path, const QVariant& object)
{
    platform::net::UrlRequest request;
    request.url = QUrl(url);
    request.timeoutInterval = 30;
    request.totalTimeoutInterval = kDownloadTimeLimitSeconds;
    // A map preview of a few hundred pixels: far below this.
    request.maxBodyBytes = 8 * 1024 * 1024;
    // Shared by the handlers, which outlive this function. `status` stays 0 until a response
    // arrives, so loading that finishes without one counts as a failure.
    struct State {
        int status = 0;
        QByteArray body;
        platform::net::UrlConnection* connection = nullptr;
    };
    auto state = std::make_shared<State>();
    // Let go from the event loop: the connection is reporting when this is called.
    auto done = [state](const QString& error) {
        state->connection->deleteLater();
        state->body.clear();
        if (!error.isEmpty())
            consoleLine("error in downloading description " + error, kLogWarning);
    };
    platform::net::UrlConnection::Handlers handlers;
    handlers.didReceiveResponse = [state](const platform::net::UrlResponse& response) {
        state->status = response.statusCode;
        // A further response starts the body anew, so bytes of an earlier one do not end up in the
        // file.
        state->body.clear();
    };
    handlers.didReceiveData = [state](const QByteArray& bytes) { state->body += bytes; };
    handlers.didFailWithError = [done](const platform::net::UrlError& error) { done(error.description); };
    handlers.didFinishLoading = [state, done, path, object] {
        QString error;
        if (state->status < 200 || state->status > 299)
            error = QString("HTTP status %1").arg(state->status); // an error page is not the image
        else if (!platform::writeFileAtomically(path, state->body, 0600, &error))
            error = "cannot write " + path + ": " + error;
        done(error);
        // Sent after the file is in place, so a listener can load it at once; an invalid `object`
        // means nobody is to be told.
        if (error.isEmpty() && object.isValid())
            NotificationManager::getInstance().notifyListeners(kNotificationImageLoaded, object);
    };
    state->connection = new platform::net::UrlConnection(std::move(request), std::move(handlers),
                                                         AppPlatform::current().scheduler(),
                                                         QCoreApplication::instance());
    // Started only after the pointer is stored in the state, because `done` uses it to let the
    // connection go.
    state->connection->start();
}

float Utils::kbFreeDiskspace()
{
    auto& platform = AppPlatform::current();
    const qint64 bytes = platform.device().freeBytes(platform.files().documents());
    // A negative count means the free space could not be read; the caller then gets 0, the same as
    // for a full disk.
    if (bytes < 0) {
        consoleLine("Error Obtaining System Memory Info");
        return 0;
    }
    return static_cast<float>(bytes / 1024.0);
}

QString Utils::readableMapSize(qint64 bytes)
{
    // SI units count in thousands: 1500000 bytes read "1.5 MB" in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Moves the fix along a great circle at its own speed and course for the time between its
// timestamp and `timestamp`; an earlier time moves it backwards. At speed 0 the fix is returned
// whole, with its old timestamp. Otherwise only position and time are set in the result, and speed
// and course are not carried over.
Fix estimatedLocationAtTimestamp(const Fix& location, double timestamp)
{
    if (location.speed == 0)
        return location;
    const double t = timestamp - location.timestamp;
    // The distance travelled as an angle at the Earth's centre: 5 m/s for 60 s is 300 m, about
    // 0.000047 radians.
    const double delta = t * location.speed / kEarthRadius;
    const double theta = radians(location.course);
    const double phi1 = radians(location.latitude), lambda1 = radians(location.longitude);
    const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
    const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                                std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    Fix estimate;
    estimate.latitude = degrees(phi2);
    // Past the date line the sum leaves -180..180; maps and distances expect it back inside.
    estimate.longitude = std::remainder(degrees(lambda2), 360.0);
    estimate.timestamp = timestamp;
    return estimate;
}

// The fix's timestamp must be on the scheduler's clock, since the difference of the two is the
// time travelled.
Fix estimatedCurrentLocation(const Fix& location)
{
    return estimatedLocationAtTimestamp(location, AppPlatform::current().scheduler().now());
}

// The same direction as `getAngleBetween`, but kept in double precision throughout.
double bearingToLocation(const Fix& from, const Fix& to)
{
    const double bearing = rawBearing(from, to);
    return bearing < 0 ? bearing + 360 : bearing;
}

// For logs and records: replaces the values of key-like query parameters and leaves the rest of
// the address as it is. "?id=5&api_key=abc#x" becomes "?id=5&api_key=***#x".
QString urlWithKeysMasked(const QString& url)
{
    // Matches anywhere in a name, so "author" is masked too through "auth"; "sig" must be the
    // whole name, so "design" is not.
    static const QRegularExpression keyLike("key|token|secret|passw|pwd|auth|signature|^sig$",
                                            QRegularExpression::CaseInsensitiveOption);
    const qsizetype queryStart = url.indexOf('?');
    if (queryStart < 0)
        return url;
    qsizetype queryEnd = url.indexOf('#', queryStart);
    if (queryEnd < 0)
        queryEnd = url.size();
    QStringList parameters = url.mid(queryStart + 1, queryEnd - queryStart - 1).split('&');
    for (QString& parameter : parameters) {
        const qsizetype equals = parameter.indexOf('=');
        // Decoded before matching, so a name written as "%6Bey" is still recognised as "key". The
        // parameter itself keeps its original spelling.
        const QString name = QUrl::fromPercentEncoding(parameter.left(equals < 0 ? parameter.size() : equals).toUtf8());
        if (equals >= 0 && name.contains(keyLike))
            parameter = parameter.left(equals + 1) + "***";
    }
    return url.left(queryStart + 1) + parameters.join('&') + url.mid(queryEnd);
}

// The encoding decides the bytes that get escaped: "å" gives "%C3%A5" in UTF-8 and "%E5" in
// Latin-1.
QString urlEncode(const QString& text, QStringConverter::Encoding encoding)
{
    QByteArray bytes;
    if (encoding == QStringConverter::Utf8) {
        bytes = text.toUtf8();
    } else if (encoding == QStringConverter::Latin1) {
        bytes = text.toLatin1();
    } else {
        QStringEncoder encoder(encoding);
        bytes = encoder.encode(text);
    }
    // Every byte but the unreserved ones, so also "!*'\"();:@&=+$,/?%#[]% " (Qt's own encoder
    // reads its input as UTF-8, which other encodings are not).
    QString encoded;
    for (const char c : bytes) {
        // char may be signed: without the cast, byte E5 would be printed as a negative int,
        // "%FFFFFFE5".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved)
            encoded += QChar(byte);
        else
            encoded += QString::asprintf("%%%02X", byte);
    }
    return encoded;
}

QString stringWithBlock(const std::function<void(QString&)>& block)
{
    QString text;
    if (block)
        block(text);
    return text;
}

// The block changes a copy, so the caller's text stays as it was; an empty function returns it
// unchanged.
QString modifyWithBlock(const QString& text, const std::function<void(QString&)>& block)
{
    QString copy = text;
    if (block)
        block(copy);
    return copy;
}

bool hasCellular(const platform::Device& device)
{
    return device.networkInterfaces().contains("pdp_ip0");
}

// Any one of the three signs is enough.
bool detectGPSHardware(const platform::Device& device)
{
    return device.model() == "phone" || hasCellular(device) || device.hasGpsReceiver();
}

bool isGPSHardwareAvailable()
{
    static std::once_flag once;
    static bool available = false;
    // Asked once and kept for the life of the process, so a receiver attached later is not
    // noticed. The platform must exist at the first call.
    std::call_once(once, [] { available = detectGPSHardware(AppPlatform::current().device()); });
    return available;
}

QString FileUtils::pathToBoatImage()
{
    auto& files = AppPlatform::current().files();
    const QString support = files.applicationSupport();
    // mkpath also succeeds when the directory already exists. If it cannot be made, the documents
    // directory takes its place, so callers should ask for the path each time and not build it
    // themselves.
    if (QDir().mkpath(support))
        return support + "/boatImage.jpg";
    return files.documents() + "/boatImage.jpg";
}

TLVCache& TLVCache::cache()
{
    static TLVCache shared;
    return shared;
}

// A missing key gives an invalid QVariant, so a stored invalid value looks the same as none.
QVariant TLVCache::objectForKey(const QString& key) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_objects.find(key);
    return found == m_objects.end() ? QVariant() : found->second;
}

void TLVCache::setObject(const QString& key, const QVariant& value)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[key] = value;
}

void TLVCache::removeAllObjects()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_objects.clear();
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // The host is required as well, because a URL such as "http:/page" is valid without one.
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

// True means the address was accepted, not that a browser opened: the result of starting the
// process is not looked at.
bool openWebAddress(const QUrl& url)
{
    if (!isWebAddress(url))
        return false;
    // The browser gets this full address, while the recorder gets it with key-like values masked.
    const QString address = url.toString(QUrl::FullyEncoded);
    if (AppPlatform::exists())
        AppPlatform::current().recorders().openURL.record("openURL", QJsonObject{{"url", urlWithKeysMasked(address)}});
    // Only a window on a desktop has a browser to hand the address to.
    const QString platformName = QGuiApplication::platformName();
    // The address is passed as an argument of its own and not through a shell, so "&" and "?" in
    // it need no quoting.
    if (platformName != "offscreen" && platformName != "minimal")
        QProcess::startDetached("xdg-open", {address});
    return true;
}

} // namespace app
