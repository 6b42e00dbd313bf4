// The man-overboard screen.
#include "boating/ManOverboardViewController.h"

#include "map/ChartPicture.h"

#include "AppPlatform.h"
#include "controls/Control.h"
#include "foundation/CheckedFormat.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "platform/photos/PhotoAlbum.h"
#include "shell/TLVAlertManager.h"
#include "utils/Utils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

namespace app {

namespace {

constexpr int kRowHeight = 34;
constexpr int kMargin = 15;

// The screen's own layout, the rows under the map one below the other.
class ManOverboardView : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> layOut;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (layOut)
            layOut();
    }
};

QLabel* label(QWidget* parent, const QString& name, const QString& text = {})
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

QString setting(const char* key)
{
    return SettingsManager::getInstance().getSettingsValue(key).toString();
}

// Numbers that the telephone dials, nothing else: no pauses, codes or other URLs.
bool dialable(const QString& number)
{
    static const QRegularExpression digits("^\\+?[0-9]+$");
    return digits.match(number).hasMatch();
}

QString emergencyNumber()
{
    return setting("EMERGENCY_NUMBER");
}

} // namespace

ManOverboardViewController::ManOverboardViewController(QObject* parent) : AbstractMenuViewController(parent)
{
    setTitle("MAN OVERBOARD");
    m_imagePath = QDir(AppPlatform::current().files().documents()).filePath("manOverBoard");
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { imageLoaded(n); }, kNotificationImageLoaded);
}

ManOverboardViewController::~ManOverboardViewController()
{
    // A screen closed before its picture or its map is never called afterwards.
    if (!AppPlatform::exists())
        return;
    NotificationManager::getInstance().removeListener(this, kNotificationImageLoaded);
    if (m_screenshotTimer)
        AppPlatform::current().scheduler().cancel(*m_screenshotTimer);
}

void ManOverboardViewController::loadView()
{
    const auto& device = AppPlatform::current().device();
    auto* view = new ManOverboardView;
    view->setObjectName("manOverboard");
    view->setAutoFillBackground(true);
    // Dark texts on white; the call button red with white text, the page's one action.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, tlv_darkColor());
    view->setPalette(palette);
    view->resize(device.screenPoints());

    m_mapImageView = label(view, "mapImageView");
    m_mapImageView->setScaledContents(true);
    m_mapImageView->setGeometry(0, 0, view->width(), static_cast<int>(m_mapHeight));
    // Until a map is there, the area says why there is none, on light grey.
    m_mapImageView->setAlignment(Qt::AlignCenter);
    m_mapImageView->setWordWrap(true);
    m_mapImageView->setAutoFillBackground(true);
    m_mapImageView->setPalette(QPalette(QColor(236, 238, 240)));
    controls::setTextColor(m_mapImageView, tlv_darkColor());
    m_latLabel = label(view, "latLabel");
    m_latValue = label(view, "latValue");
    m_lonLabel = label(view, "lonLabel");
    m_lonValue = label(view, "lonValue");
    m_timeLabel = label(view, "timeLabel");
    m_timeValue = label(view, "timeValue");
    m_vhfLabel = label(view, "vhfLabel");
    m_vhfValue = label(view, "vhfValue", "-");
    m_emergencyLabel = label(view, "emergencyLabel");
    m_emergencyNumber = label(view, "emergencyNumber");
    m_vhfChannelLabel = label(view, "vhfChannelLabel");
    m_vhfChannel = label(view, "vhfChannel");
    m_screenshotMessage = label(view, "screenshotMessage");
    m_screenshotMessage->setWordWrap(true);
    m_callButton = new QPushButton(localized("callEmergencyButton"), view);
    m_callButton->setObjectName("callButton");
    m_callButton->setFont(tlv_appBoldFontWithSize(17));
    m_callButton->setStyleSheet("QPushButton { background: #b3121f; color: white; border: none; border-radius: 6px; }"
                                "QPushButton:pressed { background: #7f0d16; }");
    m_callButton->hide();
    QPointer<ManOverboardViewController> self(this);
    QObject::connect(m_callButton, &QPushButton::clicked, this, [self] {
        if (self)
            self->callEmergency();
    });
    for (int i = 1; i <= 5; ++i) {
        auto* line = new QWidget(view);
        line->setObjectName(QString("line%1").arg(i));
        line->setAutoFillBackground(true);
        line->setPalette(QPalette(tlv_thinSeparatorColor()));
        m_lines.emplace_back(line);
    }
    for (QLabel* value : {m_latValue.data(), m_lonValue.data(), m_timeValue.data(), m_vhfValue.data(),
                          m_emergencyNumber.data(), m_vhfChannel.data()}) {
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFont(tlv_appBoldFontWithSize(16));
    }

    view->layOut = [this, view] {
        if (!m_mapImageView)
            return;
        const int width = view->width();
        m_mapImageView->setGeometry(0, 0, width, static_cast<int>(m_mapHeight));
        fitMapPicture();
        int y = static_cast<int>(m_mapHeight);
        const std::pair<QLabel*, QLabel*> rows[] = {{m_latLabel, m_latValue},       {m_lonLabel, m_lonValue},
                                                    {m_timeLabel, m_timeValue},     {m_vhfLabel, m_vhfValue},
                                                    {m_emergencyLabel, m_emergencyNumber},
                                                    {m_vhfChannelLabel, m_vhfChannel}};
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            rows[i].first->setGeometry(kMargin, y, width / 2 - kMargin, kRowHeight);
            rows[i].second->setGeometry(width / 2, y, width / 2 - kMargin, kRowHeight);
            y += kRowHeight;
            if (i < m_lines.size() && m_lines[i])
                m_lines[i]->setGeometry(kMargin, y, width - 2 * kMargin, 1);
        }
        m_screenshotMessage->setGeometry(kMargin, y, width - 2 * kMargin, kRowHeight);
        m_callButton->setGeometry(kMargin, y + kRowHeight + 4, width - 2 * kMargin, 40);
    };
    view->layOut();
    setView(view);
}

void ManOverboardViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    if (AppPlatform::current().device().isPhone()) {
        m_callButton->show();
    } else {
        m_mapHeight = 170;
        static_cast<ManOverboardView*>(view())->layOut();
    }
    setLineThickness();
    setLabels();
    setValues();
    getStaticMap();
}

void ManOverboardViewController::setLineThickness()
{
    // One device pixel is the thinnest line; a widget is at least one point high.
    for (const auto& line : m_lines)
        if (line)
            line->setFixedHeight(1);
}

void ManOverboardViewController::setLabels()
{
    const std::pair<QLabel*, const char*> captions[] = {
        {m_latLabel, "latitude"},    {m_lonLabel, "longitude"},       {m_timeLabel, "time"},
        {m_vhfLabel, "VHFcallsign"}, {m_emergencyLabel, "emergency"}, {m_vhfChannelLabel, "VHFchannel"},
        {m_screenshotMessage, "screenshotMessage"}};
    for (const auto& [caption, key] : captions)
        caption->setText(localized(key).toUpper());
}

void ManOverboardViewController::setValues()
{
    auto& platform = AppPlatform::current();
    m_location = LocationManager::getInstance().currentLocation();
    if (m_location) {
        const QVariantMap coordinates = Utils::coordinateStrings(m_location);
        m_latValue->setText(coordinates.value("latitude").toString());
        m_lonValue->setText(coordinates.value("longitude").toString());
    } else {
        // No fix: no position is shown rather than a wrong one.
        m_latValue->setText("-");
        m_lonValue->setText("-");
    }
    const auto now = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(platform.scheduler().now() * 1000));
    m_timeValue->setText(now.toLocalTime().toString("HH:mm"));
    const QString vhf = platform.defaults().object("boatVhf").toString();
    if (!vhf.isEmpty())
        m_vhfValue->setText(vhf);
    m_emergencyNumber->setText(emergencyNumber());
    m_vhfChannel->setText(setting("EMERGENCY_VHF"));
}

QSize ManOverboardViewController::mapPixels(double widthPoints, double heightPoints, int scale)
{
    const double factor = scale >= 2 ? 2 : 1;
    return {static_cast<int>(widthPoints * factor), static_cast<int>(heightPoints * factor)};
}

QString ManOverboardViewController::staticMapURL(const QString& format, double latitude, double longitude, int width,
                                                 int height)
{
    // No template is no map service: nothing to fill, and not a template that does not fit.
    if (format.isEmpty())
        return {};
    // Every coordinate as a single-precision number, as the map service has always been sent them.
    const auto single = [](double value) { return static_cast<double>(static_cast<float>(value)); };
    const double west = longitude - 0.004, east = longitude + 0.004;
    const double north = latitude + 0.003, south = latitude - 0.003;
    const QString ring = QString::asprintf("%f,%f;%f,%f;%f,%f;%f,%f;%f,%f", single(west), single(north), single(east),
                                           single(north), single(east), single(south), single(west), single(south),
                                           single(west), single(north));
    return SettingsManager::getInstance().formatSettingsValue(
        "STATIC_MAP_URL", format,
        {single(longitude - 0.03), single(latitude - 0.03), single(longitude + 0.03), single(latitude + 0.03), width,
         height, ring});
}

void ManOverboardViewController::getStaticMap()
{
    auto& platform = AppPlatform::current();
    if (m_location) {
        const QString format =
            SettingsManager::getInstance().getSettingsValue("MAP_TILE_URLS").toMap().value("STATIC_MAP_URL").toString();
        if (format.isEmpty())
            SettingsManager::getInstance().noteServiceNotConfigured("STATIC_MAP_URL");
        const QSize pixels = mapPixels(m_mapImageView->width(), m_mapHeight, platform.device().scale());
        m_mapRequest = staticMapURL(format, m_location->latitude, m_location->longitude, pixels.width(), pixels.height());
        // The chart the map shows, from its own tiles, until (or instead of) the service's map.
        const QString chart =
            SettingsManager::getInstance().getSettingsValue("MAP_TILE_URLS").toMap().value("NAUTICAL_MAP").toString();
        QImage around = chartPictureAround(chart, m_location->latitude, m_location->longitude, pixels);
        if (!around.isNull()) {
            showMapPicture(QPixmap::fromImage(around));
        } else {
            // Said until the service's map comes, if it does; without a service set up none
            // will, and that is what is missing.
            sayWhyNoMap(localized(format.isEmpty() ? "mob_map_not_configured" : "mob_map_none"));
        }
        if (!m_mapRequest.isEmpty())
            Utils::startAsyncDownload(m_mapRequest, m_imagePath, QVariant::fromValue(QPointer<QObject>(this)));
    }
    if (!m_location)
        sayWhyNoMap(localized("mob_map_no_position"));
    m_screenshotTimer = platform.scheduler().callAfter(500, [this] {
        m_screenshotTimer.reset();
        takeScreenshot();
    });
}

void ManOverboardViewController::showMapPicture(const QPixmap& picture)
{
    m_mapPicture = picture;
    fitMapPicture();
}

void ManOverboardViewController::fitMapPicture()
{
    if (!m_mapImageView || m_mapPicture.isNull() || m_mapImageView->width() <= 0 || m_mapImageView->height() <= 0)
        return;
    // The picture keeps its proportions whatever the area's (it may have been made for the
    // screen's width before the page found its panel): it covers the area, at the device's scale,
    // and is cut evenly at the sides, so the spot stays in the middle and a ring stays round.
    const QSize area = mapPixels(m_mapImageView->width(), m_mapImageView->height(),
                                 AppPlatform::current().device().scale());
    if (m_mapPicture.size() == area) {
        m_mapImageView->setPixmap(m_mapPicture);
        return;
    }
    const QPixmap covering = m_mapPicture.scaled(area, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    m_mapImageView->setPixmap(covering.copy((covering.width() - area.width()) / 2,
                                            (covering.height() - area.height()) / 2, area.width(), area.height()));
}

void ManOverboardViewController::sayWhyNoMap(const QString& text)
{
    m_mapImageView->setMargin(kMargin);
    m_mapImageView->setText(text);
}

void ManOverboardViewController::imageLoaded(const platform::Notification& notification)
{
    if (notification.object.value<QObject*>() != this || m_imagePath.isEmpty() || !QFileInfo::exists(m_imagePath))
        return;
    QPixmap map;
    if (map.load(m_imagePath) && m_mapImageView) {
        m_mapImageView->setMargin(0);
        showMapPicture(map);
    }
    takeScreenshot();
    if (m_screenshotTimer) {
        AppPlatform::current().scheduler().cancel(*m_screenshotTimer);
        m_screenshotTimer.reset();
    }
}

void ManOverboardViewController::takeScreenshot()
{
    // A picture that cannot be saved is not reported, as the album gives no answer.
    platform::PhotoAlbum album(QDir(AppPlatform::current().files().documents()).filePath("Pictures"));
    QString error;
    if (album.saveImage(Utils::imageWithView(view()), &error).isEmpty())
        appLog("ManOverboardViewController: the screenshot was not saved: " + error, kLogInfo);
}

void ManOverboardViewController::callEmergency()
{
    const QString number = emergencyNumber();
    QString message = checkedFormat(localized("callEmergencyMessage"), {number}).value_or(QString());
    if (message.isEmpty()) {
        // A translation that does not take the number still asks, with the number alone.
        appLog("ManOverboardViewController: \"callEmergencyMessage\" does not take the number", kLogError);
        message = number;
    }
    TLVAlertManager::showMessage(message, localized("callEmergencyTitle"), localized("cancel"),
                                 QStringList{localized("callEmergencyButton")}, [](int index) {
                                     if (index == 0)
                                         return;
                                     const QString dialled = emergencyNumber(); // read again
                                     if (!dialable(dialled)) {
                                         appLog("ManOverboardViewController: not a number to dial: " + dialled,
                                                kLogError);
                                         return;
                                     }
                                     openUrl("tel:" + dialled);
                                 });
}

void ManOverboardViewController::openUrl(const QString& url)
{
    // The device opens telephone links only when it is a phone.
    const QUrl parsed(url, QUrl::StrictMode);
    const bool canOpen = parsed.isValid() && !parsed.scheme().isEmpty() &&
                         (parsed.scheme() != "tel" || AppPlatform::current().device().isPhone());
    if (canOpen)
        AppPlatform::current().recorders().openURL.record("openURL", QJsonObject{{"url", url}});
}

} // namespace app
