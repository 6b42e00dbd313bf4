// The selection of one AIS ship on the map: pressed on its icon or chosen in the search, shown
// with a callout over the icon that follows every frame, opened into its detail page (a panel
// beside the ship on a tablet, a page of its own on a phone), and centred for a search choice.
#include "boating/MapViewControllerWithAIS.h"

#include "AppPlatform.h"
#include "boating/AISManagerState.h"
#include "foundation/CheckedFormat.h"
#include "foundation/NotificationManager.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TXLocalizedString.h"
#include "map/GridalInterface.h"
#include "ui/Animation.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

QString localized(const char* key) { return TXLocalizedString::getInstance().localizedStringForKey(key); }

// With no platform object the device counts as a phone, so the details open as a page of their own
// rather than as a panel.
bool isPhone() { return !AppPlatform::exists() || AppPlatform::current().device().isPhone(); }

// A missing key, a text or a boolean gives kNotFound, which screenPointFromAnswer then turns into
// its not-found point.
double coordinate(const Json::Value& object, const char* key)
{
    const Json::Value& value = object[key];
    return value.isNumeric() && !value.isBool() ? value.asDouble() : MapViewControllerWithAIS::kNotFound;
}

// The object test must come first: JsonCpp allows a lookup by key on an object or null, not on a
// number or a list.
bool holdsPoint(const Json::Value& value)
{
    return value.isObject() && value["x"].isNumeric() && value["y"].isNumeric();
}

// Fades the view out and frees it when the fade ends.
void fadeOut(QWidget* view)
{
    if (!view)
        return;
    // The view may be destroyed along with its parent before the fade ends; the guarded pointer is
    // then null and the callback does nothing.
    QPointer<QWidget> guarded(view);
    ui::animateAlpha(view, 0, MapViewControllerWithAIS::kFadeOutMs, ui::Curve::EaseInOut, [guarded](bool) {
        if (guarded)
            guarded->deleteLater();
    });
}

} // namespace

// Reads pixels and returns points: {"x": 300, "y": 150} at a scale of 2 gives (150, 75). Empty
// text, broken JSON and an object without usable numbers all end in (-999, -999), so callers get a
// point in every case.
QPointF MapViewControllerWithAIS::screenPointFromAnswer(const QString& answer, int contentScale)
{
    const QPointF notFound(kNotFound, kNotFound);
    const QByteArray text = answer.toUtf8();
    Json::Value value;
    try {
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (text.isEmpty() || !reader->parse(text.constData(), text.constData() + text.size(), &value, nullptr))
            return notFound;
    } catch (const std::exception&) {
        return notFound;
    }
    // An answer of several layers stays a list: the first one that knows the icon counts.
    if (value.isArray()) {
        // Stays null when no entry holds a point, and the object test below then answers not
        // found.
        Json::Value found;
        for (const Json::Value& entry : value) {
            if (holdsPoint(entry)) {
                found = entry;
                break;
            }
        }
        value = found;
    }
    if (!value.isObject())
        return notFound;
    const double x = coordinate(value, "x"), y = coordinate(value, "y");
    // The negated comparison also catches NaN. Real pixel values of -999 or less are refused as
    // well, so an icon that far off to the left or top counts as not found. A scale of 0 is
    // stopped here, before the division.
    if (!(x > kNotFound && y > kNotFound) || contentScale <= 0 || !std::isfinite(x) || !std::isfinite(y))
        return notFound;
    return {x / contentScale, y / contentScale};
}

QPointF MapViewControllerWithAIS::AIS_screenCoordinateForMMSI(const QString& mmsi)
{
    // Without a composite there is nothing to ask, so the answer is the not-found point and no
    // query is made.
    if (compositeID() == -1)
        return {kNotFound, kNotFound};
    Orvex::Query query("getIconScreenCoordinate");
    query.setInt("id", mmsi.toInt());
    query.setBool("flipy", true);
    Json::Value inner(Json::objectValue);
    // toJson puts the arguments under the query's own name; they are taken out again by that name
    // and wrapped into a layer query.
    query.toJson(inner);
    Json::Value command = GridalInterface::layerQuery(-1, "getIconScreenCoordinate",
                                                      inner["getIconScreenCoordinate"], true);
    return screenPointFromAnswer(GridalInterface::execute(compositeID(), command, true), contentScaleFactor());
}

// Centres the callout over the icon and leaves 5 points below it. A 120 by 60 callout for an icon
// at (200, 290) goes to (140, 225).
QPoint MapViewControllerWithAIS::calloutOrigin(const QPointF& icon, const QSize& size)
{
    return {static_cast<int>(std::round(icon.x() - size.width() / 2.0)),
            static_cast<int>(std::round(icon.y() - size.height() - 5))};
}

QPoint MapViewControllerWithAIS::panelOrigin(const QPointF& icon, const QSize& size, const QSize& bounds)
{
    const double w = size.width(), h = size.height();
    // The panel goes left of the ship if more than 20 points remain there, else right of it. With
    // a width of 300, an icon at 400 gives 80, while an icon at 310 leaves just 10 on the left and
    // gives 330.
    double x = std::round(icon.x() - w > 20 ? icon.x() - w - 20 : icon.x() + 20);
    // The right limit is applied last and so wins in a narrow view: 320 wide with a 300 wide panel
    // gives x = 0, not 20. std::clamp would not do here, since its limits may not cross.
    x = std::min(std::max(x, 20.0), bounds.width() - 20 - w);
    double y = std::round(icon.y() - h / 2);
    y = std::min(std::max(y, 20.0), bounds.height() - 20 - h);
    return {static_cast<int>(x), static_cast<int>(y)};
}

void MapViewControllerWithAIS::moveAttachments()
{
    MapViewController::moveAttachments();
    AIS_moveDialogView();
}

void MapViewControllerWithAIS::AIS_moveDialogView()
{
    if (!m_dialogView || !m_selectedShip)
        return;
    QPointF icon = AIS_screenCoordinateForMMSI(m_selectedShip->mmsi);
    // Both origin functions expect the icon already raised. When the icon is not found, its -999
    // puts a callout above the top edge, out of sight, while a panel is held at the 20 point
    // margin.
    icon.ry() -= 10;
    const QSize size = m_dialogView->size();
    if (auto* callout = qobject_cast<AISMapDialogView*>(m_dialogView)) {
        // Kept 8 points inside the map's sides, its arrow moved back over the ship.
        QPoint origin = calloutOrigin(icon, size);
        // The inner max keeps the upper limit from falling below 8, as std::clamp requires. In a
        // 320 wide map a 120 wide callout may reach x = 192: a wanted 250 becomes 192 with an
        // arrow offset of 58, and a wanted -20 becomes 8 with an offset of -28.
        const int kept = std::clamp(origin.x(), 8, std::max(8, width() - 8 - size.width()));
        callout->backgroundView()->setArrowOffset(origin.x() - kept);
        origin.setX(kept);
        m_dialogView->move(origin);
    } else
        m_dialogView->move(panelOrigin(icon, size, this->size()));
}

void MapViewControllerWithAIS::didPressOnPOI(const QString& idText, const QString& group, double latitude,
                                             double longitude, int layer)
{
    MapViewController::didPressOnPOI(idText, group, latitude, longitude, layer);
    if (layer == kLayerId)
        AIS_didPressAISShipWithMMSI(idText);
}

void MapViewControllerWithAIS::didPressOnEmptySpace()
{
    MapViewController::didPressOnEmptySpace();
    clearSelection();
}

// Forgets the ship as well as its view, whereas AIS_removeDialogView alone keeps the ship for
// whatever is shown next.
void MapViewControllerWithAIS::clearSelection()
{
    m_selectedShip.reset();
    AIS_removeDialogView();
}

void MapViewControllerWithAIS::AIS_didPressAISShipWithMMSI(const QString& mmsi)
{
    if (!m_manager)
        return;
    const auto& ships = m_manager->ships();
    const auto found = std::find_if(ships.begin(), ships.end(), [&](const AISShip& s) { return s.mmsi == mmsi; });
    if (found == ships.end())
        return;
    // A copy, so that the ship does not depend on the manager's list while AIS_addDialogToShip
    // changes the manager.
    const AISShip ship = *found;
    AIS_addDialogToShip(ship);
    SitecatalystManager::getInstance().siteCatalystLogPageType("mp", "ais_boat_click", QString(), nullptr);
}

void MapViewControllerWithAIS::AIS_addDialogToShip(const AISShip& ship)
{
    if (m_selectedShip && *m_selectedShip == ship)
        return;
    AIS_removeDialogView();
    m_selectedShip = ship;
    // The assignment replaces the list, so a ship selected earlier drops out of it.
    if (m_manager)
        m_manager->includedShips = {ship};
    auto* callout = new AISMapDialogView(QRect(), this);
    callout->setDelegate(this);
    callout->setName(ship.name);
    callout->setType(AISUtils::stringFromAISShipTypeCategory(ship.shipTypeCategory, ship.shipTypeCategoryDetail));
    callout->setDestination(ship.destination);
    callout->setStatus(calloutStatusText(ship, AppPlatform::current().scheduler().now(), m_serviceFailed),
                       m_serviceFailed);
    // The size must be final before AIS_moveDialogView, which works out the position from it; the
    // fade starts once the callout is in place.
    callout->sizeToFit();
    callout->show();
    callout->raise();
    m_dialogView = callout;
    AIS_moveDialogView();
    AIS_animateDialogShow();
}

// A report without a time has no age to tell, so its line is empty, or just the warning while
// updates fail. A text that cannot be formatted also leaves the line empty.
QString MapViewControllerWithAIS::calloutStatusText(const AISShip& ship, double now, bool serviceFailed)
{
    if (!ship.location.timestamp)
        return serviceFailed ? localized("ais_update_failed") : QString();
    const QString age = AISMapFullDialogViewController::relativeTimeText(*ship.location.timestamp, now);
    return checkedFormat(localized(serviceFailed ? "ais_callout_failed" : "ais_callout_reported"), {age})
        .value_or(QString());
}

void MapViewControllerWithAIS::AIS_updateDialogStatus()
{
    // The cast gives null for a tablet's detail panel, so this touches the callout alone.
    auto* callout = qobject_cast<AISMapDialogView*>(m_dialogView);
    if (!callout || !m_selectedShip)
        return;
    callout->setStatus(calloutStatusText(*m_selectedShip, AppPlatform::current().scheduler().now(), m_serviceFailed),
                       m_serviceFailed);
    // A new age can change the callout's width, so it is measured and then centred over the ship
    // again.
    callout->sizeToFit();
    AIS_moveDialogView();
}

void MapViewControllerWithAIS::AIS_animateDialogShow()
{
    if (!m_dialogView)
        return;
    // Widgets cannot be scaled: the callout fades in where it stands.
    ui::setAlpha(m_dialogView, 0);
    ui::animateAlpha(m_dialogView, 1, kShowMs, ui::Curve::EaseInOut);
}

// An open page is closed in one of two ways: a presented one is dismissed, a panel placed on the
// map is faded out and its page freed afterwards. With no page open, the callout is faded out.
void MapViewControllerWithAIS::AIS_removeDialogView()
{
    if (m_dialogViewController) {
        // The member and the delegate are cleared before the closing starts, so nothing the page
        // does while it goes can call back into this screen.
        AISMapFullDialogViewController* page = m_dialogViewController;
        m_dialogViewController = nullptr;
        page->setDelegate(nullptr);
        if (page->presentingViewController()) {
            page->dismissViewControllerAnimated(true);
        } else {
            page->willMoveToParentViewController(nullptr);
            if (page->shadowLayer)
                page->shadowLayer->deleteLater();
            // The page goes with its view once the view has faded out.
            QPointer<AISMapFullDialogViewController> guarded(page);
            if (QWidget* panel = page->isViewLoaded() ? page->view() : nullptr)
                ui::animateAlpha(panel, 0, kFadeOutMs, ui::Curve::EaseInOut, [guarded](bool) {
                    if (guarded)
                        guarded->deleteLater();
                });
            else
                page->deleteLater();
        }
    } else {
        fadeOut(m_dialogView);
    }
    // Cleared at once, not at the end of the fade, so that a new view can take its place while the
    // old one is still fading.
    m_dialogView = nullptr;
}

void MapViewControllerWithAIS::AISMapDialogViewDidPressExpandDetails(AISMapDialogView*)
{
    if (!m_selectedShip)
        return;
    // Takes the callout away but leaves m_selectedShip set, which the page is built from next.
    AIS_removeDialogView();
    auto* page = new AISMapFullDialogViewController(*m_selectedShip);
    page->setDelegate(this);
    if (!isPhone()) {
        page->setParent(this);
        QWidget* panel = page->view();
        panel->setParent(this);
        panel->resize(AISMapFullDialogViewController::kPanelWidth, AISMapFullDialogViewController::kPanelHeight);
        panel->show();
        panel->raise();
        // Storing the panel as the dialog view makes AIS_moveDialogView place it beside the ship
        // now and on later map moves.
        m_dialogView = panel;
        AIS_moveDialogView();
        page->viewWillLayoutSubviews();
    } else if (!showViewController(page)) {
        // A page that could not be shown has no owner yet, so it is freed here and no open page is
        // recorded.
        delete page;
        return;
    }
    m_dialogViewController = page;
    SitecatalystManager::getInstance().siteCatalystLogPageType("mp", "ais_boat_detail_click", QString(), nullptr);
}

void MapViewControllerWithAIS::AISMapFullDialogViewControllerDidPressClose(AISMapFullDialogViewController*)
{
    AIS_removeDialogView();
}

void MapViewControllerWithAIS::AIS_selectShipWithNotification(const platform::Notification& notification)
{
    if (!notification.userInfo)
        return;
    const QVariant value = notification.userInfo->value("ship");
    if (!value.canConvert<AISShip>())
        return;
    const AISShip ship = value.value<AISShip>();
    if (m_selectedShip && *m_selectedShip == ship)
        return;
    AIS_removeDialogView();
    if (m_manager) {
        const auto& ships = m_manager->ships();
        if (std::find(ships.begin(), ships.end(), ship) != ships.end()) {
            AIS_addDialogToShip(ship);
            AIS_centerToShip(ship);
            return;
        }
    }
    const bool wasOn = isAISOn();
    std::weak_ptr<MapViewControllerWithAIS*> alive = m_alive;
    // The manager does not list this ship, so its icon is drawn first; the callout needs one to
    // stand over. Passing false leaves the other ships on the layer.
    AIS_drawShips({ship}, false, [alive, ship, wasOn] {
        const auto owner = alive.lock();
        if (!owner)
            return;
        MapViewControllerWithAIS* self = *owner;
        self->AIS_addDialogToShip(ship);
        self->AIS_centerToShip(ship);
        if (wasOn)
            return;
        auto& scheduler = AppPlatform::current().scheduler();
        // A second choice within the delay replaces the waiting timer, so one switch-on follows.
        // Its 400 ms outlast the 200 ms camera move of AIS_centerToShip.
        if (self->m_pendingSwitchOn)
            scheduler.cancel(self->m_pendingSwitchOn);
        self->m_pendingSwitchOn = scheduler.callAfter(kSwitchOnDelayMs, [self] {
            self->m_pendingSwitchOn = 0;
            if (self->isAISOn())
                return;
            // The state is stored before the listeners are told, so one that reads it finds AIS
            // already on.
            AISManagerState::sharedInstance().setAISIsOn(true);
            NotificationManager::getInstance().notifyListeners(kNotificationAISSwitched,
                                                               QVariant::fromValue<QObject*>(self),
                                                               QVariantMap{{"isOn", true}});
        });
    });
}

void MapViewControllerWithAIS::AIS_centerToShip(const AISShip& ship)
{
    if (!ship.location.positionAvailable)
        return;
    const Fix at = estimatedShipLocation(ship, AppPlatform::current().scheduler().now());
    const int zoom = currentZoomLevel();
    // Levels 12 to 15 are left as they are by passing -1; outside them the map goes to 13, so both
    // 9 and 17 become 13.
    const int lod = zoom < 12 || zoom > 15 ? 13 : -1;
    if (responder())
        responder()->setLocationMode(1);
    setPosition(at.latitude, at.longitude, -1, lod, kCenterTimeMs, false);
}

} // namespace app
