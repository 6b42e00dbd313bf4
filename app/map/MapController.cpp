// The map controller: the boat on the map, the lock modes and the search points.
#include "map/MapController.h"
#include "search/MobileBackendManager.h"

#include "AppPlatform.h"
#include "boating/MapViewControllerWithAIS.h"
#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "controls/Control.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/NotificationNames.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "map/MapCompass.h"
#include "map/MapScaleView.h"
#include "map/MercatorHelpers.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"
#include "shell/AppDelegate.h"
#include "store/Records.h"
#include "ui/Animation.h"

#include <json/json.h>

#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// The engine's rendering context, shared by every map the controllers make.
GlContext* g_renderingContext = nullptr;

// The boat's point passes the same text as its type and as its id, so later calls that move,
// rotate or change its sprite must use this very name.
const char* const kPoiTypeGPS = "PoiTypeGPS";
const char* const kPoiTypeLock = "PoiTypeLock";
// Zoom levels: the first is used when the map centres on the boat, the second when it shows a
// single object.
constexpr int kFirstLevel = 14;
constexpr int kObjectLevel = 15;
// Margin, in view units, that the boat must keep from the view's edges for the lock button to
// show.
constexpr double kButtonInset = 20;

std::optional<platform::LocationFix> currentLocation()
{
    return LocationManager::getInstance().currentLocation();
}

Coordinate coordinateOf(const platform::LocationFix& location)
{
    return {location.latitude, location.longitude};
}

// A course of exactly -1 stands for "not known" and is replaced by the controller's own constant;
// other values pass through unchanged.
double courseForLocation(const platform::LocationFix& location)
{
    return location.course == -1 ? MapController::kUnknownCourse : location.course;
}

// Needs an existing AppPlatform, which is why the destructor tests for one before it cancels
// through here.
platform::Scheduler& scheduler()
{
    return AppPlatform::current().scheduler();
}

// Gives a null image when there is no platform to load from.
QImage bundleImage(const QString& name)
{
    if (!AppPlatform::exists())
        return {};
    return AppPlatform::current().bundle().image(name, AppPlatform::current().device().scale());
}

// A variant that holds something else gives null, which zoomToPOI and selectPoi accept and ignore.
std::shared_ptr<BaseValueObject> valueObjectOf(const QVariant& value)
{
    return value.canConvert<std::shared_ptr<BaseValueObject>>() ? value.value<std::shared_ptr<BaseValueObject>>()
                                                                 : nullptr;
}

} // namespace

MapController::MapController(QObject* parent) : AbstractMenuViewController(parent) {}

MapController::~MapController()
{
    // The listeners capture a bare `this`, so they must be gone before the object is. The names
    // here have to match those in registerListeners; a name added there and left out here would
    // leave a callback into a destroyed controller.
    if (m_listening) {
        for (const char* name : {kNotificationLocationUpdated, kNotificationLocationStateChanged, kNotificationMapTypeChanged,
                                 kNotificationSearchCompleted, kNotificationClearSearchOnMap, kNotificationShowOnMap,
                                 kNotificationSelectPoi, kNotificationZoomToAllPois, kNotificationRouteEditMode,
                                 kNotificationOfflineMapEditMode})
            NotificationManager::getInstance().removeListener(this, name);
    }
    if (m_calloutHide && AppPlatform::exists())
        scheduler().cancel(m_calloutHide);
    // The map keeps this controller as its responder, so the pointer is cleared in case the map
    // outlives it.
    if (m_mapViewController)
        m_mapViewController->setResponder(nullptr);
}

// The scale is compared exactly: 1 and 2 have their own names, and anything else, 1.5 as well as
// 3, gets the "@3x" one.
QString MapController::compositeDescriptionName(double scale)
{
    if (scale == 1.0)
        return "talvo";
    if (scale == 2.0)
        return "talvo@2x";
    return "talvo@3x";
}

// Returns a reference to one static function shared by all controllers, so assigning to it changes
// the answer for the whole program. The default reads the manager's flag afresh at each call.
std::function<bool()>& MapController::searchAfterUserMovedMap()
{
    static std::function<bool()> hook = [] { return MobileBackendManager::getInstance().searchAfterUserMovedMap; };
    return hook;
}

void MapController::loadView()
{
    AbstractMenuViewController::loadView();
    view()->setObjectName("mapController");
    if (preferredContentSize().isValid())
        view()->resize(preferredContentSize());
    // Resizes of the view are noticed through this filter, which leads to layoutSubviews.
    view()->installEventFilter(this);
}

bool MapController::eventFilter(QObject* watched, QEvent* event)
{
    // After a resize the tracked boat belongs at another pixel, because its screen place is kept
    // as a fraction of the view. The controls are laid out first, then locationUpdated moves the
    // map to suit.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) {
        layoutSubviews();
        locationUpdated();
    }
    // The position label sits below the editing hint, so it has to move whenever the hint comes or
    // goes.
    if (m_positionStateLabel && m_editHint && watched == m_editHint.data() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        placePositionState();
    return AbstractMenuViewController::eventFilter(watched, event);
}

MapViewController* MapController::makeMapView(GlContext* context)
{
    // Split identifier 1 marks the main map, the one that gets the AIS variant.
    if (m_splitIdentifier == 1)
        return new MapViewControllerWithAIS(context);
    return new MapViewController(context);
}

void MapController::createMapWithType(int mapType, const QRect& rect)
{
    // The rendering context is read from the application delegate in viewDidLoad, so that has to
    // happen before this call; otherwise the map is made with a null one.
    MapViewController* map = makeMapView(g_renderingContext);
    map->setParent(view());
    map->setObjectName(m_splitIdentifier == 1 ? QString("map") : QString("map%1").arg(m_splitIdentifier));
    // Sized first: the composite's window is set from the view's size.
    map->setGeometry(rect);
    const double scale = AppPlatform::exists() ? AppPlatform::current().device().scale() : 1.0;
    if (AppPlatform::exists())
        map->setComposite(AppPlatform::current().bundle().pathForResource(compositeDescriptionName(scale), "json"));
    map->setMapType(mapType);
    map->setResponder(this);
    map->setRunsOfflineDownloads(m_splitIdentifier == 1);
    map->setIsMainMap(m_splitIdentifier == 1);
    map->loadViewIfNeeded();
    map->show();
    m_mapViewController = map;
}

void MapController::viewDidLoad()
{
    // Not the menu pages' set-up: a map has no back or close button.
    if (AppDelegate* delegate = AppDelegate::current())
        g_renderingContext = delegate->context;
    // The map is created before the scale, compass, buttons and labels. They are children of the
    // same root, and later siblings are stacked above earlier ones, so the order keeps them on top
    // of the map.
    QWidget* root = view();
    // The main map comes back as the user left it: its type, centre and zoom level.
    createMapWithType(m_splitIdentifier == 1 ? AppModel::getAppModel().mapType : 1, root->rect());
    if (m_splitIdentifier == 1) {
        if (const auto position = SettingsManager::persistent_mapPosition())
            m_mapViewController->setPosition(position->latitude, position->longitude, 0, position->zoomLevel, 0, false);
    } else if (m_currentRoute) {
        // A route is planned where the user looks: the plan map opens at the main map's place
        // (a route with points is framed by the edit mode below), not where another page's map
        // ("Choose region") was left.
        // At its exact zoom: the model keeps it as map units per device pixel.
        if (const auto place = AppModel::getAppModel().mainMapPlace.get()) {
            // With 10 stored and a content scale of 2, the zoom passed on is 5. The lower bound of
            // 1 prevents a division by zero, and a result that is not positive falls back to the
            // stored zoom level.
            const double zoom = place->metersPerPixel / std::max(1, m_mapViewController->contentScaleValue());
            if (zoom > 0)
                m_mapViewController->setCameraPlace({place->latitude, place->longitude, zoom});
            else
                m_mapViewController->setPosition(place->latitude, place->longitude, 0, place->zoomLevel, 0, false);
        }
    }
    registerListeners();

    m_gpsPoiAdded = false;

    m_mapScaleView = new MapScaleView(root);
    m_mapScaleView->setObjectName("mapScaleView");
    m_mapScaleView->setDisplayAsNauticalMiles(true);
    ui::setAlpha(m_mapScaleView, 0);
    m_mapCompass = new MapCompass(root);
    m_mapCompass->setObjectName("mapCompass");
    connect(m_mapCompass, &controls::Control::touchUpInside, this, &MapController::didPressCompassButton);

    m_locationButton = new controls::TVUIBlueButtonWithShadow(root);
    m_locationButton->setObjectName("locationButton");
    m_locationButton->setImage(bundleImage("currentLocation"), controls::ControlState::Normal);
    connect(m_locationButton, &controls::Control::touchUpInside, this, &MapController::didPressLocationButton);
    m_lockButton = new controls::TVUIBlueButtonWithShadow(root);
    m_lockButton->setObjectName("lockButton");
    m_lockButton->titleLabel()->setFont(tlv_appBoldFontWithSize(10));
    connect(m_lockButton, &controls::Control::touchUpInside, this, &MapController::didPressLockButton);
    m_lockCallout = new controls::TVUILabelCalloutView(root);
    m_lockCallout->setObjectName("lockCallout");
    m_lockCallout->setArrowDirection(controls::TVUILabelCalloutView::Right);
    ui::setAlpha(m_lockCallout, 0);
    m_positionStateLabel = new QLabel(root);
    m_positionStateLabel->setObjectName("positionStateLabel");
    m_positionStateLabel->setAlignment(Qt::AlignCenter);
    m_positionStateLabel->setFont(tlv_appBoldFontWithSize(15));
    // A dark red that white text reads on.
    m_positionStateLabel->setStyleSheet("background-color: #b3261e; color: white; border-radius: 4px; padding: 3px 10px;");
    m_positionStateLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_positionStateLabel->hide();
    // The hint belongs to the map view, so it is watched through an event filter to learn when it
    // is shown or hidden.
    if (QLabel* hint = m_mapViewController->editRouteLabel()) {
        m_editHint = hint;
        hint->installEventFilter(this);
    }
    // Places everything once by hand, because the view may already have its final size and send no
    // further resize.
    layoutSubviews();

    // Unset lets the first locationUpdated choose the starting mode: fixed on an ordinary map,
    // free on one pushed for editing.
    m_locationMode = kModeUnset;
    // A location that is already known puts the boat on the map at once instead of waiting for the
    // next update. With a route the map is not centred on the boat, since the edit mode below
    // frames the route.
    if (const auto location = currentLocation()) {
        addBoatIconToCoordinate(coordinateOf(*location));
        moveLocationPoi(*location);
        if (!m_currentRoute)
            m_mapViewController->setPosition(location->latitude, location->longitude, 10, kFirstLevel, 0, false);
    }
    // If both a route and an offline region are set, the route wins.
    if (m_currentRoute)
        m_mapViewController->setEditRoute(m_currentRoute, true);
    else if (m_currentOfflineMap)
        m_mapViewController->setEditOfflineMap(m_currentOfflineMap);
    updateButtonsVisibility();
    updateLockButtonImage();
    updatePositionState();
    // The map is set up: its first tiles load while the rest of the screens are built.
    m_mapViewController->drawFirstFrameEarly();
}

void MapController::updatePositionState()
{
    // The notification that leads here can be handled without a label, so its absence ends the
    // method.
    if (!m_positionStateLabel)
        return;
    const LocationManager& location = LocationManager::getInstance();
    // The maps pushed to edit a route or a region are not about the boat.
    const QString text = isInModalEditMode() ? QString() : location.positionStateText();
    // An empty text means there is nothing to report and hides the label.
    m_positionStateLabel->setText(text);
    m_positionStateLabel->setHidden(text.isEmpty());
    if (!text.isEmpty()) {
        // The size must be settled before placing, because the centring uses the label's width.
        // Raising it afterwards keeps it above its siblings.
        m_positionStateLabel->adjustSize();
        placePositionState();
        m_positionStateLabel->raise();
    }
    // No vector ahead of a boat whose course and speed are not current.
    if (!location.positionLive() && m_mapViewController)
        if (const auto fix = location.currentLocation())
            createDirectionVector(*fix);
}

void MapController::placePositionState()
{
    // Under the editing hint while the map shows one.
    int top = 12;
    // Uses isHidden and not isVisible, so a hint counts as shown even while a parent is not yet on
    // screen. A hint whose bottom edge is at 50 puts the label at 62.
    if (const auto* hint = qobject_cast<const QWidget*>(m_editHint.data()); hint && !hint->isHidden())
        top += hint->geometry().bottom();
    // Expects the label to exist; the callers check that first.
    m_positionStateLabel->move((view()->width() - m_positionStateLabel->width()) / 2, top);
}

void MapController::setControlsBottomInset(int points)
{
    // A negative inset counts as zero, and an unchanged one skips the layout.
    points = std::max(0, points);
    if (points == m_controlsBottomInset)
        return;
    m_controlsBottomInset = points;
    layoutSubviews();
}

void MapController::layoutSubviews()
{
    // The view can be resized, or the inset set, before viewDidLoad has made the controls; then
    // there is nothing to place, and viewDidLoad calls this method itself once they exist.
    if (!m_lockButton)
        return;
    const QRect bounds = view()->rect();
    // "H:[lock(38)]-16-[location(38)]-20-|", "V:[location(38)]-20-|", the callout 120 x 52
    // two points left of the lock button, centred on it.
    const int bottom = std::max(0, bounds.height() - m_controlsBottomInset);
    // The map fills the whole view, under the bottom panel too. The covered foot tells it how much
    // is hidden: an inset of 100 gives 158.
    if (m_mapViewController) {
        m_mapViewController->setGeometry(bounds);
        // The panel below and the row of buttons over the map's foot.
        m_mapViewController->setCoveredFoot(m_controlsBottomInset + 20 + 38);
    }
    // In a view 400 wide and 800 high with an inset of 100, bottom is 700. The buttons then sit at
    // y 642, location at x 342 and lock at x 288, and the callout starts at (166, 635).
    const int buttonY = bottom - 20 - 38;
    const int locationX = bounds.width() - 20 - 38;
    const int lockX = locationX - 16 - 38;
    m_locationButton->setGeometry(locationX, buttonY, 38, 38);
    m_lockButton->setGeometry(lockX, buttonY, 38, 38);
    m_lockCallout->setGeometry(lockX - 2 - 120, buttonY + 19 - 26, 120, 52);
    // "H:|-10-[scale(120)]", "V:[scale(10)]-10-|" (its labels above it), "H:|-20-[compass(38)]",
    // "V:|-80-[compass(38)]".
    m_mapScaleView->setGeometry(10, bottom - 10 - 10 - MapScaleView::kLabelOverhang, 120,
                                10 + MapScaleView::kLabelOverhang);
    m_mapCompass->setGeometry(20, 80, 38, 38);
    // The label is centred by the view's width, so it moves with a resize.
    if (m_positionStateLabel)
        placePositionState();
}

void MapController::registerListeners()
{
    // `this` is both the key under which the listeners are registered and what the callbacks
    // capture. The destructor uses that key and m_listening to take them off again.
    NotificationManager& bus = NotificationManager::getInstance();
    bus.addListener(this, [this](const platform::Notification&) { locationUpdated(); }, kNotificationLocationUpdated);
    bus.addListener(
        this, [this](const platform::Notification&) { updatePositionState(); }, kNotificationLocationStateChanged);
    bus.addListener(
        this,
        [this](const platform::Notification& note) {
            // A notification without user info reads as type 0 and map 0, and setMapType then
            // changes the type only if this map's split identifier is 0.
            const QVariantMap info = note.userInfo.value_or(QVariantMap());
            setMapType(info.value("mapType").toInt(), info.value("mapId").toInt());
        },
        kNotificationMapTypeChanged);
    bus.addListener(this, [this](const platform::Notification&) { searchCompleted(); }, kNotificationSearchCompleted);
    bus.addListener(
        this,
        [this](const platform::Notification&) {
            if (m_mapViewController)
                m_mapViewController->removeAllSearchPois();
        },
        kNotificationClearSearchOnMap);
    bus.addListener(
        this, [this](const platform::Notification& note) { zoomToPOI(valueObjectOf(note.object)); },
        kNotificationShowOnMap);
    bus.addListener(
        this, [this](const platform::Notification& note) { selectPoi(valueObjectOf(note.object)); },
        kNotificationSelectPoi);
    bus.addListener(this, [this](const platform::Notification&) { zoomToPois(); }, kNotificationZoomToAllPois);
    bus.addListener(
        this,
        [this](const platform::Notification& note) {
            // This notification uses the key "editOn" and the offline map one uses "editing". A
            // missing key reads as false, which shows the buttons.
            setEditModeButtonsHidden(note.userInfo.value_or(QVariantMap()).value("editOn").toBool());
        },
        kNotificationRouteEditMode);
    bus.addListener(
        this,
        [this](const platform::Notification& note) {
            setEditModeButtonsHidden(note.userInfo.value_or(QVariantMap()).value("editing").toBool());
        },
        kNotificationOfflineMapEditMode);
    m_listening = true;
}

void MapController::setEditModeButtonsHidden(bool hidden)
{
    // The maps pushed for editing keep their own buttons.
    if (isInModalEditMode() || !m_lockButton)
        return;
    // This sets the button's hidden flag, whereas updateButtonsVisibility works on its alpha, so
    // the two conditions are kept apart.
    m_lockButton->setHidden(hidden);
    m_lockCallout->setHidden(hidden);
}

void MapController::jsonCallback(int, const QString& json)
{
    // Messages from the map arrive as JSON text and are sorted by their "action" string. Text that
    // does not parse, is not an object or has no such string is dropped without effect, as is an
    // unknown action.
    Json::Value value;
    // JsonCpp returns false for bad syntax but throws when the nesting is too deep, so both ways
    // of failing are handled.
    try {
        const QByteArray text = json.toUtf8();
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.constData(), text.constData() + text.size(), &value, nullptr))
            return;
    } catch (const std::exception&) {
        return;
    }
    // The object test must come first, because looking up a key in an array or a plain value makes
    // JsonCpp throw, and this line is outside the try block.
    if (!value.isObject() || !value["action"].isString())
        return;
    const std::string action = value["action"].asString();
    if (action == "poiClicked") {
        const Json::Value& options = value["options"];
        if (!options.isObject())
            return;
        // The id is the number poiSelected compares with iconIdForText. One written with a
        // fraction is truncated; a fractional one of 9e18 or more is ignored, because qint64 ends
        // near 9.22e18 and a cast beyond that is undefined.
        const Json::Value& id = options["id"];
        if (id.isIntegral())
            poiSelected(id.asInt64(), false);
        else if (id.isDouble() && std::abs(id.asDouble()) < 9e18)
            poiSelected(static_cast<qint64>(id.asDouble()), false);
    } else if (action == "cameraPositionChange") {
        // Without a known location there is no boat to draw a vector for.
        if (const auto location = currentLocation())
            createDirectionVector(*location);
        // A camera move can carry the boat in or out of the view, which decides whether the lock
        // button shows.
        updateButtonsVisibility();
        // A move changes the scale with the latitude: measured at the next tick.
        m_mapScaleCooldown = std::max(m_mapScaleCooldown, 1);
    }
}

// ---- The boat

int MapController::boatPOISprite() const
{
    // Sprites 0 and 1 are for a free map, 2 and 3 for any other mode, the unset one included.
    // Within each pair the even number goes with map types 2 and 4. Without a map, type 1 is
    // assumed.
    const int type = m_mapViewController ? m_mapViewController->mapType() : 1;
    const bool dark = type == 2 || type == 4;
    if (m_locationMode == kModeFree)
        return dark ? 0 : 1;
    return dark ? 2 : 3;
}

bool MapController::isMapDark() const
{
    // The same rule for dark types also stands in boatPOISprite and setMapType, so a new dark type
    // has to be added in all three places.
    const int type = m_mapViewController ? m_mapViewController->mapType() : 1;
    return type == 2 || type == 4;
}

void MapController::addBoatIconToCoordinate(const Coordinate& coordinate)
{
    // The boat is added once; later fixes move it through moveLocationPoi. Without the flag each
    // update would add it again.
    if (m_gpsPoiAdded || !m_mapViewController)
        return;
    m_mapViewController->addPoiToCoordinate(coordinate, kPoiTypeGPS, kPoiTypeGPS, boatPOISprite());
    m_mapViewController->setPoiVisible(kPoiTypeLock, kPoiTypeLock, false);
    m_gpsPoiAdded = true;
}

void MapController::moveLocationPoi(const platform::LocationFix& location)
{
    // Needs a map, which both callers make sure of. The course is cut to whole degrees, so 123.9
    // turns the boat to 123.
    m_mapViewController->movePoi(kPoiTypeGPS, kPoiTypeGPS, location, false);
    m_mapViewController->rotatePoiGroup(kPoiTypeGPS, static_cast<int>(courseForLocation(location)), false);
}

void MapController::locationUpdated()
{
    // Reached from location notifications, from a view resize and from setLocationMode when
    // following starts. It reads the current fix itself, so callers need not pass one.
    const auto location = currentLocation();
    if (!location || !m_mapViewController)
        return;
    const Coordinate coordinate = coordinateOf(*location);
    // The boat's point has to exist before it is moved further down, so this call comes first.
    addBoatIconToCoordinate(coordinate);
    updateButtonsVisibility();
    // The first fix picks the mode. An ordinary map is centred on the boat and starts to follow
    // it, while an editing map stays where it is and becomes free. Passing false keeps
    // setLocationMode from calling this method again from inside itself.
    if (m_locationMode == kModeUnset) {
        if (!isInModalEditMode()) {
            m_trackingScreenRelativePoint = {0.5, 0.5};
            m_mapViewController->setPosition(coordinate.latitude, coordinate.longitude, -1, kFirstLevel, 0, false);
            setLocationMode(kModeFixed, false);
        } else {
            setLocationMode(kModeFree, false);
        }
        return;
    }
    // Both following modes keep the boat at its screen point, but only the course mode turns the
    // map as well. In free mode the map stays and just the boat and its vector change.
    if (m_locationMode == kModeCourse || m_locationMode == kModeFixed)
        trackCoordinate(coordinate, trackingPointToScreenPoint(), m_locationMode == kModeCourse,
                        courseForLocation(*location));
    createDirectionVector(*location);
    moveLocationPoi(*location);
}

QPointF MapController::trackingPointToScreenPoint() const
{
    // Turns the stored fraction into a point: (0.5, 0.5) in a view of 400 by 800 gives (200, 400).
    // Before the view is loaded the size is invalid, and so is the point's meaning.
    const QSize size = isViewLoaded() ? const_cast<MapController*>(this)->view()->size() : QSize();
    return {m_trackingScreenRelativePoint.x() * size.width(), m_trackingScreenRelativePoint.y() * size.height()};
}

void MapController::trackCoordinate(const Coordinate& coordinate, const QPointF& screenPoint, bool applyRotation,
                                    double rotation)
{
    MapViewController* map = m_mapViewController;
    if (!map)
        return;
    // Asks the map what lies under its centre and under the wanted screen point. The centre is
    // then shifted by the difference between that second place and the coordinate, which brings
    // the coordinate under the point.
    const QRectF bounds = view()->rect();
    const Coordinate centre = map->coordinateForScreenPoint(bounds.center());
    const Coordinate target = map->coordinateForScreenPoint(screenPoint);
    // A camera that does not answer gives nothing to track against.
    if (!centre.isValid() || !target.isValid())
        return;
    Coordinate newCentre = mercatorOffsetCoordinate(centre, coordinate, target);
    // The map turns about its centre, which would carry the coordinate away from its screen point,
    // so the centre is shifted once more to make up for it. With the map at 30 and a wanted
    // rotation of 90, the angle passed is -60.
    if (applyRotation) {
        const Coordinate turned = mercatorRotateCoordinate(coordinate, newCentre, map->rotation() - rotation);
        newCentre = mercatorOffsetCoordinate(newCentre, coordinate, turned);
        map->setRotation(rotation, kTrackingMs);
    }
    // Takes the same time as the turn, so that both movements finish together.
    map->setPosition(newCentre.latitude, newCentre.longitude, -1, -1, kTrackingMs, false);
}

// ---- Lock modes and buttons

void MapController::setLocationMode(int mode, bool panMap)
{
    // Asking for the mode already in force does nothing, so the callout does not appear again
    // either.
    if (mode == m_locationMode)
        return;
    // Stored before locationUpdated is called below, because that method reads the mode to decide
    // whether to follow and turn.
    m_locationMode = mode;
    // A map that follows the boat is not sent back to where it looked before a route.
    if (mode != kModeFree && m_mapViewController)
        m_mapViewController->forgetViewBeforeRoute();
    // Moves the map at once instead of waiting for the next fix. locationUpdated itself passes
    // false, having already moved the map.
    if (panMap && (mode == kModeCourse || mode == kModeFixed))
        locationUpdated();
    // The callout points at the lock button, so it is shown only while that button can be seen.
    if (m_lockButton && ui::alpha(m_lockButton) > 0) {
        const char* key = mode == kModeFixed    ? "boat_position_lock_fixed"
                          : mode == kModeCourse ? "boat_position_lock_course"
                                                : "boat_position_lock_free";
        showLockDialogWithText(TXLocalizedString::getInstance().localizedStringForKey(key));
    }
    // The boat's own sprite says whether the map follows it.
    if (m_mapViewController && m_gpsPoiAdded)
        m_mapViewController->setPoiSprite(kPoiTypeGPS, kPoiTypeGPS, boatPOISprite());
    // The image name depends on the mode, so this has to follow the assignment above.
    updateLockButtonImage();
}

QString MapController::lockButtonImageName() const
{
    // The unset mode shares the free image, just as a press on the button treats both alike.
    if (m_locationMode == kModeCourse)
        return "LockCourse";
    if (m_locationMode == kModeFixed)
        return "LockFixed";
    return "LockFree";
}

void MapController::updateLockButtonImage()
{
    if (!m_lockButton)
        return;
    m_lockButton->setImage(bundleImage(lockButtonImageName()), controls::ControlState::Normal);
    // An image does not carry its name, so the name is kept as a property from which the current
    // state can be read.
    m_lockButton->setProperty("imageName", lockButtonImageName());
}

void MapController::didPressLockButton()
{
    const auto location = currentLocation();
    if (location && m_mapViewController) {
        // Remembers where the boat is on screen now, so that following keeps it there instead of
        // pulling it to the middle. A boat at (300, 200) in a view of 400 by 800 gives (0.75,
        // 0.25).
        const QPointF point = m_mapViewController->screenPointForCoordinate(coordinateOf(*location));
        const QSize size = view()->size();
        if (size.width() > 0 && size.height() > 0)
            m_trackingScreenRelativePoint = {point.x() / size.width(), point.y() / size.height()};
    }
    // Presses go round in a circle: free or unset to fixed, fixed to course, course to free.
    if (m_locationMode == kModeFree || m_locationMode == kModeUnset) {
        setLocationMode(kModeFixed);
    } else if (m_locationMode == kModeFixed) {
        setLocationMode(kModeCourse);
    } else {
        setLocationMode(kModeFree, false);
        // Leaving the course mode turns the map back to rotation 0 while the boat keeps its place
        // on screen.
        if (location && m_mapViewController) {
            const Coordinate coordinate = coordinateOf(*location);
            trackCoordinate(coordinate, m_mapViewController->screenPointForCoordinate(coordinate), true, 0);
        }
    }
}

void MapController::didPressLocationButton()
{
    const auto location = currentLocation();
    if (!location || !m_mapViewController)
        return;
    // Later updates in a following mode use this point, so the boat stays in the middle and does
    // not return to its earlier place. The mode itself is not changed here.
    m_trackingScreenRelativePoint = {0.5, 0.5};
    m_mapViewController->forgetViewBeforeRoute();
    // A free map is also brought to the first level; in other modes -1 is passed for the level.
    m_mapViewController->setPosition(location->latitude, location->longitude, -1,
                                     m_locationMode == kModeFree ? kFirstLevel : -1, kTrackingMs, false);
}

void MapController::showLockDialogWithText(const QString& text)
{
    if (!m_lockCallout)
        return;
    m_lockCallout->titleLabel()->setText(text);
    // Each new text cancels the pending hide and starts the time again, so two quick mode changes
    // do not cut the second message short.
    if (m_calloutHide)
        scheduler().cancel(m_calloutHide);
    // The scheduled call may come after the controller has been destroyed; the guarded pointer is
    // then null and nothing happens.
    QPointer<MapController> self(this);
    m_calloutHide = scheduler().callAfter(kCalloutMs, [self] {
        if (self) {
            // Zero means that no hide is pending, so a call that has already run is not cancelled
            // later.
            self->m_calloutHide = 0;
            self->hideLockDialog();
        }
    });
    // The alpha it is going to, not the one on screen: a fade-out under way is turned back.
    if (!m_calloutShown) {
        m_calloutShown = true;
        controls::setViewAlpha(m_lockCallout, 1, kCalloutFadeMs);
    }
}

void MapController::hideLockDialog()
{
    // Cleared as the fade begins, not when it ends, so that a text arriving during the fade starts
    // a new fade-in.
    m_calloutShown = false;
    controls::setViewAlpha(m_lockCallout, 0, kCalloutFadeMs);
}

void MapController::updateButtonsVisibility()
{
    if (!m_lockButton)
        return;
    const auto location = currentLocation();
    // Without a known location the button has nowhere to go, so it is made transparent.
    ui::setAlpha(m_locationButton, location ? 1 : 0);
    bool inside = false;
    if (location && !isInModalEditMode() && m_mapViewController) {
        const QPointF point = m_mapViewController->screenPointForCoordinate(coordinateOf(*location));
        // In a view of 400 by 800 the boat must lie between 20 and 380 across and between 20 and
        // 780 down. Editing maps skip the test, so their lock button stays transparent.
        const QRectF area = QRectF(view()->rect()).adjusted(kButtonInset, kButtonInset, -kButtonInset, -kButtonInset);
        inside = area.contains(point);
    }
    // setLocationMode reads this alpha to decide whether to show its callout.
    ui::setAlpha(m_lockButton, inside ? 1 : 0);
    m_lockCallout->setHidden(!inside);
}

void MapController::mapViewControllerDidRender(MapViewController* mapView)
{
    // The map can draw before viewDidLoad has made the compass, as the map is created first.
    if (!m_mapCompass || !mapView)
        return;
    rotateCompassToRotation(mapView->rotation());
}

// ---- Search points

void MapController::addBaseValueObjectPOI(const std::shared_ptr<BaseValueObject>& object)
{
    // A null object, or one without a location, gets no point on the map.
    if (!object || !m_mapViewController)
        return;
    const auto location = object->getLocation();
    if (!location)
        return;
    // The point's type follows from the object's class; an object of any other class is left out.
    QString type;
    if (dynamic_cast<const BasePerson*>(object.get()))
        type = "PoiTypePerson";
    else if (dynamic_cast<const FullCompany*>(object.get()))
        type = "PoiTypeCompany";
    else if (dynamic_cast<const MapLocation*>(object.get()))
        type = "PoiTypePlace";
    else
        return;
    // The object's own id goes with the point, and poiSelected later finds the object again
    // through the hash of that id.
    m_mapViewController->addPoiToCoordinate(coordinateOf(*location), type, object->getId());
}

void MapController::addPois(const std::vector<std::shared_ptr<BaseValueObject>>& objects)
{
    // The new points replace the old ones; without this step the results of two searches would
    // mix.
    if (m_mapViewController)
        m_mapViewController->removeAllSearchPois();
    for (const auto& object : objects)
        addBaseValueObjectPOI(object);
    // The whole list is kept, including objects that got no point, since poiSelected and
    // zoomToPois work from it.
    m_currentPois = objects;
}

void MapController::searchCompleted()
{
    // Old points go first, even if the filter below matches none of the three lists.
    if (m_mapViewController)
        m_mapViewController->removeAllSearchPois();
    const AppModel& model = AppModel::getAppModel();
    std::shared_ptr<CommonSearchResults> list;
    if (model.filterState == kFilterPersons)
        list = model.personSearch();
    else if (model.filterState == kFilterCompanies)
        list = model.companySearch();
    else if (model.filterState == kFilterPlaces)
        list = model.mapSearch();
    if (list)
        addPois(list->results);
    // When the hook answers true the view is left alone, so the map does not jump away from where
    // it is. An empty hook counts as false.
    const auto& moved = searchAfterUserMovedMap();
    if (!(moved && moved()))
        zoomToPois(m_currentPois);
}

void MapController::zoomToPois()
{
    // Showing all the points again drops the selected object and what is attached on the map
    // before the overload below frames them.
    AppModel::getAppModel().selectedObjectId.clear();
    if (m_mapViewController)
        m_mapViewController->removeAllAttachments(false);
    zoomToPois(m_currentPois);
}

void MapController::zoomToPois(const std::vector<std::shared_ptr<BaseValueObject>>& objects)
{
    // A map that still followed the boat would be pulled back by the next fix. The mode changes
    // even if no object turns out to have a location.
    setLocationMode(kModeFree);
    std::vector<platform::LocationFix> locations;
    for (const auto& object : objects)
        if (object)
            if (const auto location = object->getLocation())
                locations.push_back(*location);
    // Without this test the region would be computed from no locations at all.
    if (locations.empty() || !m_mapViewController)
        return;
    const CoordinateBox box = mercatorRegionForPois(locations);
    const QRectF bounds = view()->rect();
    // The points are fitted inside a margin of 20 at the sides and 40 at top and bottom: in a view
    // of 400 by 800 they get 360 by 720.
    const CoordinateBox region =
        mercatorRegionFittingRect(box, bounds.size(), bounds.adjusted(20, 40, -20, -40));
    m_mapViewController->setDisplayBoundingBox(static_cast<float>(region.southWest.longitude),
                                               static_cast<float>(region.northEast.longitude),
                                               static_cast<float>(region.southWest.latitude),
                                               static_cast<float>(region.northEast.latitude), kZoomToPoisMs, false);
}

void MapController::poiSelected(qint64 idHash, bool fromList)
{
    // The map reports a point by the hash of its id, so the list is searched for the first object
    // with the same hash. If none matches, the selection stays as it was.
    for (const auto& object : m_currentPois) {
        if (!object || iconIdForText(object->getId()) != idHash)
            continue;
        // Set before the listeners are told, so that they already see the new selection, and so
        // that a request from them to select the same object ends at once in selectPoi.
        AppModel::getAppModel().selectedObjectId = object->getId();
        // A selection that came from elsewhere in the program is not announced or logged as a
        // press on the map.
        if (!fromList) {
            NotificationManager::getInstance().notifyListeners(kNotificationMapPOIPressed, QVariant::fromValue(object));
            SitecatalystManager::getInstance().siteCatalystLogPageType("ip", "mappin_click", "Map Pin", object);
        }
        return;
    }
}

void MapController::selectPoi(const std::shared_ptr<BaseValueObject>& object)
{
    if (!object || AppModel::getAppModel().selectedObjectId == object->getId())
        return;
    // Goes through the hash like a press on the map, so an object that is not among the current
    // points does not become selected.
    poiSelected(iconIdForText(object->getId()), true);
}

void MapController::zoomToPOI(const std::shared_ptr<BaseValueObject>& object)
{
    if (!object)
        return;
    // Following stops first; otherwise the next fix would take the map back to the boat.
    setLocationMode(kModeFree);
    selectPoi(object);
    // An object without a place leaves the map where it is.
    const auto location = object->getLocation();
    if (location && m_mapViewController)
        m_mapViewController->setPosition(location->latitude, location->longitude, 10, kObjectLevel, kShowObjectMs,
                                         true);
}

// ---- Map type and edit modes

void MapController::setMapType(int mapType, int mapId)
{
    if (!m_mapViewController)
        return;
    // The notification names one map by its split identifier, and the other controllers keep their
    // type. The sign is tested before the cast because -1 would become a huge unsigned number.
    if (mapId >= 0 && static_cast<unsigned>(mapId) == m_splitIdentifier) {
        m_mapViewController->setMapType(mapType);
        if (m_mapScaleView) {
            // Nautical miles go with type 1 alone, and the dark theme with types 2 and 4.
            m_mapScaleView->setDisplayAsNauticalMiles(mapType == 1);
            m_mapScaleView->setDarkTheme(mapType == 2 || mapType == 4);
        }
    }
    // The boat's sprite depends on the map type, so it is chosen again after the type has been
    // set.
    if (m_gpsPoiAdded)
        m_mapViewController->setPoiSprite(kPoiTypeGPS, kPoiTypeGPS, boatPOISprite());
}

void MapController::showModalEditMode(const QVariant& object)
{
    // Only stores the object; viewDidLoad hands it to the map, so this has to be called before the
    // view loads for that to happen. A null pointer leaves the earlier value in place.
    if (object.canConvert<std::shared_ptr<RouteVO>>())
        if (auto route = object.value<std::shared_ptr<RouteVO>>())
            m_currentRoute = route;
    if (object.canConvert<std::shared_ptr<OfflineMapVO>>())
        if (auto region = object.value<std::shared_ptr<OfflineMapVO>>())
            m_currentOfflineMap = region;
}

} // namespace app
