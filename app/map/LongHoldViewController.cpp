// The long-press panel.
#include "map/LongHoldViewController.h"

#include "AppPlatform.h"
#include "boating/LocationActions.h"
#include "boating/WeatherViewController.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "ui/Gestures.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

// Splits the panel's two ways of living: on a phone it waits for a kNotificationLongHold post to
// look anything up and closes by posting the same name; elsewhere it looks up as soon as its view
// loads and closes by being dismissed.
bool onPhone()
{
    return AppPlatform::current().device().isPhone();
}

} // namespace

// The managers hold their listener weakly: a panel gone before an answer hears nothing.
class LongHoldViewController::Listener : public GeoCoderManagerDelegate, public WeatherManagerDelegate {
public:
    // Keeps only a guarded pointer to the panel, so the panel owning this object through
    // m_listener makes no ownership cycle.
    explicit Listener(LongHoldViewController& panel) : m_panel(&panel) {}
    void receivedGeoCode(std::shared_ptr<ReverseGeocodeLocation> place, int error) override
    {
        if (m_panel)
            m_panel->receivedGeoCode(place, error);
    }
    void forecastFetchedSuccessfully(std::shared_ptr<WeatherLocationForecastVO> forecast) override
    {
        if (m_panel)
            m_panel->forecastFetchedSuccessfully(forecast);
    }
    void forecastFetchedFailedWithError(const platform::net::UrlError& error) override
    {
        if (m_panel)
            m_panel->forecastFetchedFailedWithError(error);
    }

private:
    // Turns null by itself when the panel is destroyed. A manager that has locked its weak
    // reference can keep this object alive a little longer than the panel, which is why each
    // answer checks the pointer first.
    QPointer<LongHoldViewController> m_panel;
};

LongHoldViewController::LongHoldViewController(QObject* parent)
    : ui::ViewController(parent), m_listener(std::make_shared<Listener>(*this))
{
}

// The location is stored before the view exists, so that off the phone viewDidLoad can start the
// look-ups with it.
LongHoldViewController::LongHoldViewController(const QString& nibName, const platform::LocationFix& location,
                                               QObject* parent)
    : LongHoldViewController(parent)
{
    setObjectName(nibName);
    m_location = location;
}

// The registered handler captures a bare `this`, so it has to be taken out before the panel goes.
// A panel that never went through awakeFromNib has nothing to remove.
LongHoldViewController::~LongHoldViewController()
{
    if (m_listening)
        NotificationManager::getInstance().removeListener(this, kNotificationLongHold);
}

void LongHoldViewController::awakeFromNib()
{
    // A second call must not register again, or each long press would start its look-ups twice.
    if (m_listening)
        return;
    m_listening = true;
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { setLongHoldLocation(n); }, kNotificationLongHold);
}

void LongHoldViewController::setLongHoldLocation(const platform::Notification& notification)
{
    // A post without user information closes the panel: nothing to look up.
    if (!notification.userInfo)
        return;
    // A missing key gives an invalid QVariant, whose type doesn't match, so it ends like a value
    // of another type: the old location is cleared and the look-ups still run, with no location.
    const QVariant location = notification.userInfo->value("location");
    if (location.typeId() == qMetaTypeId<platform::LocationFix>())
        m_location = location.value<platform::LocationFix>();
    else
        m_location.reset();
    locationReady();
}

// Builds the panel from top to bottom: address line with close button, weather area, then the two
// action buttons. The methods that fill these widgets check for them first, because a long-hold
// post may come before the view is loaded.
void LongHoldViewController::viewDidLoad()
{
    QWidget* root = view();
    root->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    m_closeButton = new QPushButton(QString(QChar(0x2715)), root);
    m_closeButton->setObjectName("longHold.close");
    m_closeButton->setFlat(true);
    // The size and place of the phone root's own close button, which stands here instead.
    m_closeButton->setFixedSize(36, 36);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { closeLongHold(); });
    auto* top = new QHBoxLayout;
    m_geoAndDistanceLabel = new QLabel(root);
    m_geoAndDistanceLabel->setObjectName("longHold.label");
    m_geoAndDistanceLabel->setWordWrap(true);
    top->addWidget(m_geoAndDistanceLabel, 1);
    top->addWidget(m_closeButton, 0, Qt::AlignTop);
    column->addLayout(top);

    m_weatherContainer = new QWidget(root);
    m_weatherContainer->setObjectName("longHold.weather");
    // While the forecast cell and the failure label are both hidden the layout has nothing to give
    // the area height; 100 keeps it open and just fits the 100 by 100 spinner.
    m_weatherContainer->setMinimumHeight(100);
    // The spinner is in no layout, so eventFilter has to move it whenever this area changes size.
    m_weatherContainer->installEventFilter(this);
    ui::addGestureRecognizer(m_weatherContainer,
                             std::make_unique<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { showWeather(); }));
    // The forecast cell fills the area; hidden until a forecast has come.
    auto* pinned = new QVBoxLayout(m_weatherContainer);
    pinned->setContentsMargins(0, 0, 0, 0);
    m_weatherView = new WeatherCollectionViewCell(m_weatherContainer);
    // As wide as the panel inside its margins, not the cell's own 320 points.
    m_weatherView->setMinimumWidth(0);
    m_weatherView->setMaximumWidth(QWIDGETSIZE_MAX);
    pinned->addWidget(m_weatherView);
    m_weatherView->hide();
    m_forecastFailureLabel = new QLabel(localized("longhold_forecast_failed"), m_weatherContainer);
    m_forecastFailureLabel->setObjectName("longHold.forecastFailed");
    m_forecastFailureLabel->setAlignment(Qt::AlignCenter);
    m_forecastFailureLabel->setWordWrap(true);
    // Shares the layout with the forecast cell. Hidden widgets take no room there, so whichever of
    // the two is shown gets the whole area.
    pinned->addWidget(m_forecastFailureLabel);
    m_forecastFailureLabel->hide();
    column->addWidget(m_weatherContainer);

    auto* actions = new QHBoxLayout;
    m_navigateToButton = new QPushButton(localized("navigate_to"), root);
    m_navigateToButton->setObjectName("longHold.navigateTo");
    connect(m_navigateToButton, &QPushButton::clicked, this, [this] { navigateTo(); });
    m_routeButton = new QPushButton(localized("newRoute"), root);
    m_routeButton->setObjectName("longHold.newRoute");
    connect(m_routeButton, &QPushButton::clicked, this, [this] { newRoute(); });
    actions->addWidget(m_navigateToButton);
    actions->addWidget(m_routeButton);
    column->addLayout(actions);

    // On a phone the look-ups wait for setLongHoldLocation, which brings the spot.
    if (!onPhone())
        locationReady();
}

void LongHoldViewController::locationReady()
{
    // The pressed spot's own figures at once: nothing of the previous spot stays on show while
    // its address is looked up.
    showPlaceLine(localized("longhold_address_pending"));
    // Asked after the pending line is set, so an answer given within this very call would not be
    // overwritten by it. The answer returns through the listener to receivedGeoCode.
    GeoCoderManager::getInstance().searchForGeoCodingForLocation(m_location, kGeocodingAccuracy, m_listener);
    refreshForecast();
}

void LongHoldViewController::refreshForecast()
{
    if (m_forecastFailureLabel)
        m_forecastFailureLabel->hide();
    // The spinner goes up before the request, so that whichever answer comes, even at once, finds
    // it there to remove.
    initSpinner();
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(m_listener, m_location);
}

void LongHoldViewController::initSpinner()
{
    if (!m_weatherContainer)
        return;
    // One indicator at a time: a look-up that failed leaves its own turning.
    delete m_spinner;
    m_spinner = new QLabel(QString(QChar(0x2026)), m_weatherContainer);
    m_spinner->setObjectName("longHold.spinner");
    m_spinner->setAlignment(Qt::AlignCenter);
    m_spinner->setStyleSheet("color: gray;");
    m_spinner->setFixedSize(100, 100);
    m_spinner->setProperty("animating", true);
    centreSpinner();
    m_spinner->show();
    // The cell and the failure label are siblings in the same area; the spinner has to lie above
    // them to be seen.
    m_spinner->raise();
}

void LongHoldViewController::centreSpinner()
{
    // For an area 320 wide and 100 high the 100 by 100 spinner goes to x = (320 - 100) / 2 = 110,
    // y = 0. Resize events also come while no spinner exists, hence the check.
    if (m_spinner && m_weatherContainer)
        m_spinner->move((m_weatherContainer->width() - m_spinner->width()) / 2,
                        (m_weatherContainer->height() - m_spinner->height()) / 2);
}

bool LongHoldViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_weatherContainer && event->type() == QEvent::Resize)
        centreSpinner();
    // The resize is only observed, not consumed: the base class decides, so the area still handles
    // its own event.
    return ui::ViewController::eventFilter(watched, event);
}

// Picks the most precise name the service gave: road with municipality, then municipality alone,
// then city. A null place or one with all three empty gives "-".
QString LongHoldViewController::placeText(const ReverseGeocodeLocation* place)
{
    if (!place)
        return "-";
    // Both values go into one arg() call, which fills the markers in a single pass; with chained
    // calls a "%2" inside a road name would be taken for a marker.
    if (!place->roadname.isEmpty())
        return QString("%1, %2").arg(place->roadname, place->municipality);
    if (!place->municipality.isEmpty())
        return place->municipality;
    if (!place->city.isEmpty())
        return place->city;
    return "-";
}

void LongHoldViewController::receivedGeoCode(const std::shared_ptr<ReverseGeocodeLocation>& place, int error)
{
    // A failed look-up is said as such, and so is a look-up with no service to ask: "-" means
    // the service knows no place here.
    showPlaceLine(error == kErrorServiceNotConfigured ? localized("longhold_address_not_configured")
                  : error == 1                        ? localized("longhold_address_failed")
                                                      : placeText(place.get()));
}

// Rewrites the whole label each time, from the stored location and the boat's position at that
// moment. The pending text and the later address therefore differ only in the first line, unless
// the boat has moved in between.
void LongHoldViewController::showPlaceLine(const QString& placeLine)
{
    if (!m_geoAndDistanceLabel)
        return;
    const QVariantMap coordinates = Utils::coordinateStrings(m_location);
    const QString latitude = coordinates.value("latitude").toString();
    const QString longitude = coordinates.value("longitude").toString();
    const auto boat = LocationManager::getInstance().currentLocation();
    // Distance and direction need both ends. Without a boat position or a pressed spot, only the
    // place and the coordinates are shown.
    if (boat && m_location) {
        // The angle is cut to whole degrees, downwards: 359.7 is looked up as 359, not 360.
        const QString direction =
            Utils::compassDirectionFromCourseValue(std::floor(Utils::getAngleBetween(*boat, *m_location)));
        const QString distance = Utils::getStringWithDistance(*m_location);
        m_geoAndDistanceLabel->setText(
            QString("%1\n%2 %3  -  %4, %5").arg(placeLine, distance, direction, latitude, longitude));
    } else {
        m_geoAndDistanceLabel->setText(QString("%1\n%2, %3").arg(placeLine, latitude, longitude));
    }
}

void LongHoldViewController::forecastFetchedSuccessfully(const std::shared_ptr<WeatherLocationForecastVO>& forecast)
{
    // Points into the forecast, which the caller's shared pointer keeps alive for this call. It
    // stays null for a null forecast, a missing or empty list, or an empty first entry; otherwise
    // it is the first group of the first entry, the only one the panel shows.
    const WeatherGroup* first = nullptr;
    if (forecast && forecast->forecastList && !forecast->forecastList->empty() && !forecast->forecastList->front().empty())
        first = &forecast->forecastList->front().front();
    // An answer that held no forecast (not the service's XML) is a failed look-up too.
    if (!first) {
        showForecastFailure();
        return;
    }
    if (m_weatherView) {
        // A group may come without details; the cell then gets a null for them.
        m_weatherView->populateWithMainVO(first->info, first->details.empty() ? nullptr : first->details.front());
        m_weatherView->show();
    }
    if (m_forecastFailureLabel)
        m_forecastFailureLabel->hide();
    delete m_spinner;
}

void LongHoldViewController::forecastFetchedFailedWithError(const platform::net::UrlError& error)
{
    // Only a service that isn't configured gets its own text; other errors share the general
    // failure line.
    showForecastFailure(error.code == kErrorServiceNotConfigured);
}

// Both kinds of failure end here, a reported error and an answer without a forecast, so the cell,
// the label and the spinner change together.
void LongHoldViewController::showForecastFailure(bool notConfigured)
{
    // The last point's forecast is not this point's.
    if (m_weatherView)
        m_weatherView->hide();
    if (m_forecastFailureLabel) {
        m_forecastFailureLabel->setText(
            localized(notConfigured ? "longhold_forecast_not_configured" : "longhold_forecast_failed"));
        m_forecastFailureLabel->show();
        m_forecastFailureLabel->raise();
    }
    delete m_spinner;
}

// Hands the spot to whoever shows the full weather screen. Without a location the post still goes
// out, with empty user information. On a phone the panel stays open.
void LongHoldViewController::showWeather()
{
    QVariantMap info;
    if (m_location)
        info.insert("location", QVariant::fromValue(*m_location));
    // Posted before the panel is closed, because the post carries this object as its sender. The
    // cast stores it as a plain QObject pointer, so a listener need not know this class.
    NotificationManager::getInstance().notifyListeners(kNotificationShowWeather,
                                                       QVariant::fromValue(static_cast<QObject*>(this)), info);
    if (!onPhone())
        closeLongHold();
}

void LongHoldViewController::navigateTo()
{
    // Without a spot there is nowhere to steer to, but the button still closes the panel.
    if (m_location)
        LocationActions::navigateTo(*m_location);
    closeLongHold();
}

void LongHoldViewController::newRoute()
{
    // Here the spot travels as the notification's object, not in its user information as in
    // showWeather. With no spot the object is an invalid QVariant.
    NotificationManager::getInstance().notifyListeners(
        kNotificationRouteNew, m_location ? QVariant::fromValue(*m_location) : QVariant());
    closeLongHold();
}

void LongHoldViewController::closeLongHold()
{
    // The post carries no user information, which is what marks it as a close. This panel hears it
    // as well when it listens, and setLongHoldLocation returns at once, so closing starts no new
    // look-up.
    if (onPhone())
        NotificationManager::getInstance().notifyListeners(kNotificationLongHold);
    else
        dismissViewControllerAnimated(true);
}

} // namespace app
