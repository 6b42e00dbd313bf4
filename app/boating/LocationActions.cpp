// The location actions.
#include "boating/LocationActions.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/CheckedFormat.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "shell/TLVAlertManager.h"
#include "ui/ViewController.h"
#include "utils/Utils.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <QWidget>

namespace app {

namespace {

// Each call asks for the text again, so shared and shown texts follow whatever TXLocalizedString
// returns at that moment.
QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

} // namespace

// Works on UTF-8 bytes, not characters, so one non-ASCII letter becomes several escapes: "é" is
// the bytes C3 A9 and comes out as "%C3%A9". Because "%" itself is kept, "%20" passes through
// unchanged, but a literal percent sign must already be written as "%25" by the caller.
QString percentEscapedURL(const QString& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    // The byte must be unsigned: bytes from 0x80 up would otherwise be negative, and the shift
    // below would index outside kHex.
    for (const unsigned char c : text.toUtf8()) {
        const bool keep = c > 0x20 && c < 0x7f && !QByteArray("\"<>\\^`{|}").contains(static_cast<char>(c));
        if (keep) {
            out += QChar(c);
        } else {
            out += '%';
            // High half first, then low half: 0xC3 gives 12 and 3, written as "C3".
            out += QChar(kHex[c >> 4]);
            out += QChar(kHex[c & 15]);
        }
    }
    return out;
}

void LocationActions::navigateTo(const std::shared_ptr<NavigationPointVO>& point, const std::shared_ptr<RouteVO>& route)
{
    AppModel& model = AppModel::getAppModel();
    model.navigationRoute.set(route);
    model.navigationLocation.set(std::nullopt);
    // Sent after both model values are set, so a listener that reads the model finds the new route
    // and no leftover single target. The point is not stored in the model; it travels only in this
    // notification.
    NotificationManager::getInstance().notifyListeners(kNotificationRouteNavigateTo, QVariant::fromValue(route),
                                                       QVariantMap{{"navPoint", QVariant::fromValue(point)}});
}

void LocationActions::navigateTo(const platform::LocationFix& location)
{
    AppModel& model = AppModel::getAppModel();
    // Route and single target exclude each other: each overload clears the other's value before it
    // notifies.
    model.navigationRoute.set(nullptr);
    model.navigationLocation.set(location);
    NotificationManager::getInstance().notifyListeners(kNotificationRouteNavigateTo, QVariant::fromValue(location));
}

void LocationActions::showOnMap(const QVariant& object)
{
    NotificationManager::getInstance().notifyListeners(kNotificationShowOnMap, object);
}

bool LocationActions::canOpenURL(const QString& url)
{
    // Strict parsing refuses text with raw blanks or other illegal characters, so a URL built from
    // free text has to go through percentEscapedURL first. An empty string is refused here too.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    const platform::Device& device = AppPlatform::current().device();
    if (scheme == "http" || scheme == "https")
        return true;
    // Decided before the device's scheme list is looked at, so a device that is not a phone
    // refuses "tel" even if the list has it.
    if (scheme == "tel")
        return device.isPhone();
    return device.appSchemes().contains(scheme, Qt::CaseInsensitive);
}

void LocationActions::openURL(const QString& url)
{
    if (canOpenURL(url))
        AppPlatform::current().recorders().openURL.record("openURL", QJsonObject{{"url", url}});
}

void LocationActions::openTurnByTurnApp(const std::optional<platform::LocationFix>& location)
{
    SettingsManager& settings = SettingsManager::getInstance();
    const QVariant turnByTurn = settings.getSettingsValue("TURN_BY_TURN");
    QString base, parameters;
    // A setting that is missing or is not a map leaves the base empty; canOpenURL then refuses it
    // and the method ends quietly.
    if (turnByTurn.typeId() == QMetaType::QVariantMap) {
        base = turnByTurn.toMap().value("TURN_BY_TURN_BASEURL").toString();
        parameters = turnByTurn.toMap().value("TURN_BY_TURN_PARAMETERS").toString();
    }
    if (!canOpenURL(base))
        return;
    const double latitude = location ? location->latitude : 0, longitude = location ? location->longitude : 0;
    QString error;
    // The coordinates are filled in before escaping, and openURL checks the finished URL once
    // more, this time with its query.
    const auto query = checkedFormat(parameters, {latitude, longitude}, &error);
    if (!query) {
        // The settings text is not a query of two numbers: nothing is handed over.
        appLog(QString("LocationActions: the setting 'TURN_BY_TURN_PARAMETERS' does not fit its arguments: %1").arg(error),
               kLogError);
        return;
    }
    openURL(percentEscapedURL(base + *query));
}

// The order of the list is the order of the lines that shareLocation puts on the clipboard:
// greeting, link, position, download line, store link.
std::optional<QVariantList> LocationActions::shareItems(const std::optional<platform::LocationFix>& location)
{
    SettingsManager& settings = SettingsManager::getInstance();
    const double latitude = location ? location->latitude : 0, longitude = location ? location->longitude : 0;
    QString error;
    // An empty setting names no map service: the position is shared without a link.
    const QString linkFormat = settings.getSettingsValue("ONLINE_MAP_URL").toString();
    // An empty setting yields a present but empty string, which keeps the missing value for one
    // case only: a format that does not fit. The arguments are positional, so the setting must
    // take latitude, longitude, map type, the number 12, latitude and longitude again, and the
    // title, in that order.
    const auto link = linkFormat.isEmpty()
                          ? std::optional<QString>(QString())
                          : checkedFormat(linkFormat,
                                          {latitude, longitude, QString("nautical"), 12, latitude, longitude,
                                           localized("my_location")},
                                          &error);
    if (!link) {
        appLog(QString("LocationActions: the setting 'ONLINE_MAP_URL' does not fit its arguments: %1").arg(error),
               kLogError);
        return std::nullopt;
    }
    QVariantList items;
    // An unset photo, a deleted file or a folder at that path just leaves the image out.
    const QString photo = AppPlatform::current().defaults().object("boatImageUrl").toString();
    if (!photo.isEmpty() && QFileInfo(photo).isFile()) {
        // A file that is not a picture gives no image; the rest is shared all the same.
        const QImage image(photo);
        if (!image.isNull())
            items << image;
    }
    items << localized("iAmHere");
    if (!link->isEmpty())
        items << percentEscapedURL(*link);
    const QVariantMap coordinates = Utils::coordinateStrings(location);
    // All four values go into one arg call, which replaces the places in a single pass, so a "%1"
    // inside a translated text is not filled by a later value.
    items << QString("%1: %2, %3: %4")
                 .arg(localized("latitude"), coordinates.value("latitude").toString(), localized("longitude"),
                      coordinates.value("longitude").toString());
    // Without a store address there is nothing to download from.
    const QString store = settings.getSettingsValue("APPSTORE_URL").toString();
    if (!store.isEmpty()) {
        // The leading line break leaves a blank line between the position and the download text
        // once the lines are joined.
        items << QString("\n%1").arg(localized("downloadApp"));
        items << store;
    }
    return items;
}

void LocationActions::shareLocation(const std::optional<platform::LocationFix>& location, ui::ViewController* sender,
                                    QWidget* view)
{
    // Taken before anything is recorded, so a link setting that does not fit leaves the share
    // sheet, the clipboard and the user's screen untouched.
    const auto items = shareItems(location);
    if (!items)
        return;
    QJsonArray shared;
    QStringList lines;
    for (const QVariant& item : *items) {
        // An image is recorded by its size only, such as "640x480", and adds no line to the
        // clipboard text.
        if (item.typeId() == QMetaType::QImage) {
            const QImage image = item.value<QImage>();
            shared.append(QJsonObject{{"image", QString("%1x%2").arg(image.width()).arg(image.height())}});
        } else {
            shared.append(item.toString());
            lines << item.toString();
        }
    }
    QJsonObject fields{{"items", shared}, {"animated", true}};
    if (sender)
        fields.insert("sender", sender->objectName());
    // On a tablet the sheet is a popover pointing at the pressed view.
    if (!AppPlatform::current().device().isPhone() && view)
        fields.insert("sourceRect", QString("%1 %2 %3 %4").arg(0).arg(0).arg(view->width()).arg(view->height()));
    AppPlatform::current().recorders().shareSheet.record("present", fields);
    // A desktop has no share sheet: the text goes to the clipboard, and a note says so.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(lines.join('\n'));
        TLVAlertManager::showMessage(localized("sharedToClipboard"), std::nullopt, localized("ok"));
    }
}

} // namespace app
