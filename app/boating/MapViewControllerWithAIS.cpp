#include "boating/MapViewControllerWithAIS.h"

#include "AppPlatform.h"
#include "boating/AISManagerState.h"
#include "foundation/NotificationManager.h"
#include "map/EngineEntryPoints.h"
#include "map/GridalInterface.h"
#include "map/MercatorHelpers.h"
#include "utils/Utils.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace app {

namespace {

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// The report as a location to reckon from. A report without a time counts as made at the
// drawing time, and its age is held within 0 .. 15 minutes: the service answers no older
// moving ships, and a kept ship's hours-old report would otherwise throw it far off.
Fix reportOf(const AISShip& ship, double now)
{
    Fix fix;
    fix.latitude = ship.location.latitude;
    fix.longitude = ship.location.longitude;
    fix.course = ship.location.course;
    fix.speed = ship.location.speed;
    const double reported = ship.location.timestamp.value_or(now);
    fix.timestamp = std::clamp(reported, now - MapViewControllerWithAIS::kMaxReckoningSeconds, now);
    return fix;
}

Json::Value iconObject(const AISShip& ship, const Fix& at, int state, double rotation)
{
    Json::Value icon(Json::objectValue);
    icon["group"] = MapViewControllerWithAIS::kGroup.toStdString();
    icon["latitude"] = at.latitude;
    icon["longitude"] = at.longitude;
    icon["id"] = ship.mmsi.toInt();
    icon["data"] = ship.mmsi.toStdString();
    icon["state"] = state;
    icon["time"] = 0;
    icon["rotation"] = rotation;
    return icon;
}

Json::Value layerCommand(const char* name, Json::Value list)
{
    Json::Value command(Json::objectValue);
    command["executeOnLayer"]["id"] = MapViewControllerWithAIS::kLayerId;
    command["executeOnLayer"]["query"][name] = std::move(list);
    return command;
}

} // namespace

MapViewControllerWithAIS::MapViewControllerWithAIS(GlContext* context, QWidget* parent)
    : MapViewController(context, parent), m_alive(std::make_shared<MapViewControllerWithAIS*>(this))
{
}

MapViewControllerWithAIS::~MapViewControllerWithAIS()
{
    auto& bus = NotificationManager::getInstance();
    bus.removeListener(this, kNotificationAISSwitched);
    bus.removeListener(this, kNotificationAISSearchSelectShip);
    if (AppPlatform::exists()) {
        for (const auto timer : {m_pendingUpdate, m_pendingSwitchOn})
            if (timer)
                AppPlatform::current().scheduler().cancel(timer);
    }
    if (m_dialogViewController) {
        m_dialogViewController->setDelegate(nullptr);
        if (m_dialogViewController->presentingViewController())
            m_dialogViewController->dismissViewControllerAnimated(false);
        else
            delete m_dialogViewController;
    }
    if (m_manager)
        m_manager->abort();
    m_manager.reset();
    m_queue.reset();
    m_alive.reset();
}

void MapViewControllerWithAIS::viewDidLoad()
{
    MapViewController::viewDidLoad();
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { AIS_showWithNotification(n); }, kNotificationAISSwitched);
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { AIS_selectShipWithNotification(n); },
        kNotificationAISSearchSelectShip);
    setupDownloadManager();
    if (AISManagerState::sharedInstance().AISIsOn())
        switchOn();
}

void MapViewControllerWithAIS::didChangeCameraPosition()
{
    MapViewController::didChangeCameraPosition();
    AIS_updateIfNeeded();
}

void MapViewControllerWithAIS::AIS_showWithNotification(const platform::Notification& notification)
{
    if (notification.userInfo && notification.userInfo->value("isOn").toBool())
        switchOn();
    else
        switchOff();
}

void MapViewControllerWithAIS::switchOn()
{
    m_serviceFailed = false;
    // The manager in place is stopped first: its scheduled poll must not go on polling.
    if (m_manager)
        m_manager->abort();
    m_manager = std::make_unique<AISManager>();
    m_shipsDate.reset();
    m_manager->setDelegate(this);
    giveManagerTheArea();
    if (m_selectedShip)
        m_manager->includedShips = {*m_selectedShip};
    m_manager->fetchNewInformation();
}

void MapViewControllerWithAIS::switchOff()
{
    m_serviceFailed = false;
    clearSelection();
    if (m_manager)
        m_manager->abort();
    m_manager.reset();
    if (m_pendingUpdate)
        AppPlatform::current().scheduler().cancel(m_pendingUpdate);
    m_pendingUpdate = 0;
    AISOperationQueue().cancelAllOperations();
    // The parts of a drawing still to come are dropped: switched on again, they would bring
    // the old ships back.
    ++m_drawings;
    AIS_removePOIs();
}

float MapViewControllerWithAIS::bboxScaleForZoom(int zoomLevel)
{
    if (zoomLevel >= 16)
        return 2.0f;
    if (zoomLevel >= 14)
        return 1.5f;
    if (zoomLevel == 13)
        return 1.2f;
    return 1.05f;
}

CoordinateBox MapViewControllerWithAIS::AIS_polledArea() const
{
    const float scale = AIS_bboxScale();
    return mercatorScaledRegion(bbox(), scale, scale);
}

void MapViewControllerWithAIS::giveManagerTheArea()
{
    const CoordinateBox area = AIS_polledArea();
    m_manager->bbox = {{area.southWest.latitude, area.southWest.longitude},
                       {area.northEast.latitude, area.northEast.longitude}};
    m_manager->zoom = static_cast<float>(currentZoomLevel());
}

void MapViewControllerWithAIS::AIS_updateIfNeeded()
{
    auto& scheduler = AppPlatform::current().scheduler();
    if (m_pendingUpdate)
        scheduler.cancel(m_pendingUpdate);
    m_pendingUpdate = 0;
    if (m_manager)
        m_pendingUpdate = scheduler.callAfter(kCameraDebounceMs, [this] { AIS_updateAfterDelay(); });
}

bool polledAreaCovers(const AISBoundingBox& area, const CoordinateBox& view)
{
    if (view.northEast.latitude > area.ne.latitude || view.southWest.latitude < area.sw.latitude)
        return false;
    // Either box may lie across the 180 degree meridian (its west edge east of its east edge):
    // longitudes are counted east from the area's west edge.
    const double areaWidth = longitudeWidth(area.sw.longitude, area.ne.longitude);
    if (areaWidth >= 360.0)
        return true;
    return degreesEastOf(area.sw.longitude, view.southWest.longitude) +
               longitudeWidth(view.southWest.longitude, view.northEast.longitude) <=
           areaWidth;
}

void MapViewControllerWithAIS::AIS_updateAfterDelay()
{
    m_pendingUpdate = 0;
    if (!m_manager)
        return;
    if (polledAreaCovers(m_manager->bbox, bbox()) && !m_manager->isAtShipsLimit())
        return;
    giveManagerTheArea();
    m_manager->fetchNewInformation();
}

OperationQueue& MapViewControllerWithAIS::AISOperationQueue()
{
    if (!m_queue)
        m_queue = std::make_unique<OperationQueue>();
    return *m_queue;
}

bool MapViewControllerWithAIS::isStationaryShip(const AISShip& ship)
{
    const int status = ship.navigationalStatus;
    return status == 6 || status == 1 || status == 5 || (status == 15 && std::abs(ship.location.speed) < 0.15433);
}

int MapViewControllerWithAIS::AIS_spriteNumberFromShip(const AISShip& ship)
{
    const int detail = ship.shipTypeCategoryDetail;
    int base = 0;
    switch (ship.shipTypeCategory) {
    case 2: base = detail == 9 ? 2 : 0; break;
    case 3: {
        static constexpr int kByDetail[10] = {4, 6, 6, 8, 10, 12, 14, 16, 0, 0};
        base = detail >= 0 && detail <= 9 ? kByDetail[detail] : 0;
        break;
    }
    case 4: base = 18; break;
    case 5: {
        static constexpr int kByDetail[10] = {6, 20, 6, 0, 0, 22, 0, 0, 20, 20};
        base = detail >= 0 && detail <= 9 ? kByDetail[detail] : 0;
        break;
    }
    case 6: base = 24; break;
    case 7: base = 26; break;
    case 8: base = 28; break;
    default: base = 0; break;
    }
    return base + (isStationaryShip(ship) ? 0 : 1);
}

Fix MapViewControllerWithAIS::estimatedShipLocation(const AISShip& ship, double now)
{
    const Fix report = reportOf(ship, now);
    return ship.canReckon() ? estimatedLocationAtTimestamp(report, now) : report;
}

double MapViewControllerWithAIS::rotationOfShip(const AISShip& ship)
{
    if (isStationaryShip(ship))
        return 0.0;
    if (ship.location.courseAvailable)
        return 360.0 - ship.location.course;
    return ship.heading ? 360.0 - *ship.heading : 0.0;
}

double MapViewControllerWithAIS::reportLimitSeconds(const AISShip& ship)
{
    // The service's own test: "sog > 0" is moving, anything else still.
    return ship.location.speed > 0 ? kMovingReportLimitSeconds : kStillReportLimitSeconds;
}

bool MapViewControllerWithAIS::isStaleShip(const AISShip& ship, double now)
{
    if (!ship.location.timestamp)
        return false; // counted as reported now
    return now - *ship.location.timestamp > reportLimitSeconds(ship);
}

bool MapViewControllerWithAIS::isExpiredShip(const AISShip& ship, double now)
{
    if (!ship.location.timestamp)
        return false;
    return now - *ship.location.timestamp > 2 * reportLimitSeconds(ship);
}

MapViewControllerWithAIS::Commands MapViewControllerWithAIS::commandsForShips(const std::vector<AISShip>& ships,
                                                                              double now, bool removeNotUpdated,
                                                                              const Operation* operation,
                                                                              bool serviceFailed)
{
    Json::Value icons(Json::arrayValue), gliding(Json::arrayValue);
    Commands commands;
    commands.removeNotUpdated = removeNotUpdated;
    std::vector<std::string>& glidingParts = commands.gliding;
    const double later = now + kGlideMs / 1000.0;
    for (const AISShip& ship : ships) {
        if (operation && operation->isCancelled())
            return {};
        // Without a position there is nothing to draw; the ship stays in the lists.
        if (!ship.location.positionAvailable || isExpiredShip(ship, now))
            continue;
        const Fix report = reportOf(ship, now);
        const bool stale = serviceFailed || isStaleShip(ship, now);
        const int state = AIS_spriteNumberFromShip(ship) + (stale ? kStaleStateOffset : 0);
        const double rotation = rotationOfShip(ship);
        icons.append(iconObject(ship, estimatedShipLocation(ship, now), state, rotation));
        commands.ids.push_back(ship.mmsi.toInt());
        if (icons.size() == kShipsAPart) {
            commands.icons.push_back(compact(layerCommand("addIcons", std::move(icons))));
            icons = Json::Value(Json::arrayValue);
        }
        if (ship.canReckon() && !stale) {
            Json::Value copy = iconObject(ship, estimatedLocationAtTimestamp(report, later), state, rotation);
            copy["time"] = kGlideMs;
            copy["linear-animation"] = true;
            gliding.append(std::move(copy));
            if (gliding.size() == kGlidesAPart) {
                glidingParts.push_back(compact(layerCommand("addIcons", std::move(gliding))));
                gliding = Json::Value(Json::arrayValue);
            }
        }
    }
    if (!icons.empty() || commands.icons.empty())
        commands.icons.push_back(compact(layerCommand("addIcons", std::move(icons))));
    if (!gliding.empty() || glidingParts.empty())
        glidingParts.push_back(compact(layerCommand("addIcons", std::move(gliding))));
    return commands;
}

void MapViewControllerWithAIS::AIS_drawShips(std::vector<AISShip> ships, bool removeNotUpdated,
                                             std::function<void()> completion)
{
    OperationQueue& queue = AISOperationQueue();
    queue.cancelAllOperations();
    // The time is read here: the clock belongs to the main thread.
    platform::Scheduler* scheduler = &AppPlatform::current().scheduler();
    const double now = scheduler->now();
    const bool failed = m_serviceFailed;
    std::weak_ptr<MapViewControllerWithAIS*> alive = m_alive;
    queue.addOperation([ships = std::move(ships), removeNotUpdated, completion = std::move(completion), now, scheduler,
                        alive, failed](Operation& operation) {
        auto commands =
            std::make_shared<const Commands>(commandsForShips(ships, now, removeNotUpdated, &operation, failed));
        operation.handOff([&] {
            scheduler->runOnMain([commands, completion, alive] {
                const auto owner = alive.lock();
                if (!owner)
                    return;
                MapViewControllerWithAIS* self = *owner;
                if (!self->isAISOn()) {
                    if (completion)
                        completion();
                    return;
                }
                self->drawFrom(commands, 0, ++self->m_drawings, completion);
            });
        });
    });
}

void MapViewControllerWithAIS::drawFrom(std::shared_ptr<const Commands> commands, size_t next, unsigned drawing,
                                        std::function<void()> completion)
{
    // Switched off meanwhile: nothing more is drawn, and the caller still hears the end.
    if (!isAISOn()) {
        if (completion)
            completion();
        return;
    }
    std::string answer;
    const size_t iconParts = commands->icons.size();
    if (next < iconParts) {
        const auto first = commands->ids.begin() + std::min<size_t>(next * kShipsAPart, commands->ids.size());
        const auto last = commands->ids.begin() + std::min<size_t>((next + 1) * kShipsAPart, commands->ids.size());
        if (next == 0 && commands->removeNotUpdated) {
            // What the layer holds and this drawing lacks goes first, by id: the whole list
            // in one command would hold the window for as long as all its ships take.
            const std::set<int> drawn(commands->ids.begin(), commands->ids.end());
            Json::Value gone(Json::arrayValue);
            for (int id : m_drawnIds)
                if (!drawn.count(id))
                    gone.append(id);
            if (!gone.empty()) {
                Json::Value removal(Json::objectValue);
                removal["group"] = kGroup.toStdString();
                removal["ids"] = std::move(gone);
                engine().execute(compositeID(), compact(layerCommand("removeIcons", std::move(removal))), answer, true);
            }
            std::set<int> kept;
            std::set_intersection(m_drawnIds.begin(), m_drawnIds.end(), drawn.begin(), drawn.end(),
                                  std::inserter(kept, kept.end()));
            m_drawnIds.swap(kept);
        }
        engine().execute(compositeID(), commands->icons[next], answer, true);
        m_drawnIds.insert(first, last);
        if (next + 1 == iconParts && completion) {
            completion();
            completion = nullptr;
        }
    } else if (next - iconParts < commands->gliding.size()) {
        engine().execute(compositeID(), commands->gliding[next - iconParts], answer, true);
    }
    if (next + 1 >= iconParts + commands->gliding.size())
        return;
    std::weak_ptr<MapViewControllerWithAIS*> alive = m_alive;
    // A part a turn: the window answers between them. A newer drawing replaces what is left.
    AppPlatform::current().scheduler().runOnMain(
        [commands = std::move(commands), next, drawing, alive, completion = std::move(completion)]() mutable {
            const auto owner = alive.lock();
            if (!owner)
                return;
            MapViewControllerWithAIS* self = *owner;
            if (drawing != self->m_drawings)
                return;
            self->drawFrom(std::move(commands), next + 1, drawing, std::move(completion));
        });
}

void MapViewControllerWithAIS::runOnLayer(Orvex::Query& query, bool stopAtFirstSuccess, bool executeOnHidden)
{
    Json::Value inner(Json::objectValue);
    query.toJson(inner);
    Json::Value wrapper(Json::objectValue);
    wrapper["id"] = kLayerId;
    if (stopAtFirstSuccess)
        wrapper["stop-at-first-success"] = true;
    if (executeOnHidden)
        wrapper["execute-on-hidden"] = true;
    wrapper["query"] = inner;
    Json::Value command(Json::objectValue);
    command["executeOnLayer"] = wrapper;
    query.result = GridalInterface::execute(compositeID(), command, false).toStdString();
}

void MapViewControllerWithAIS::AIS_removePOIs()
{
    Orvex::Query query("removeIcons");
    runOnLayer(query, true, false);
    m_drawnIds.clear();
}

void MapViewControllerWithAIS::AIS_addPOIs(const QVariantList& descriptions)
{
    Json::Value list(Json::arrayValue);
    for (const QVariant& entry : descriptions) {
        const QVariantMap description = entry.toMap();
        const QVariantMap location = description.value("location").toMap();
        const QString identity = description.value("identity").toString();
        Json::Value icon(Json::objectValue);
        icon["group"] = description.value("group").toString().toStdString();
        icon["latitude"] = location.value("latitude").toDouble();
        icon["longitude"] = location.value("longitude").toDouble();
        icon["id"] = identity.toInt();
        icon["data"] = identity.toStdString();
        if (description.contains("rotation"))
            icon["rotation"] = description.value("rotation").toDouble();
        if (description.contains("state"))
            icon["state"] = description.value("state").toInt();
        list.append(icon);
    }
    Orvex::Query query("addIconsRemoveNotUpdated");
    query.json = compact(list);
    runOnLayer(query, true, true);
    m_drawnIds.clear();
    for (const Json::Value& icon : list)
        m_drawnIds.insert(icon["id"].asInt());
}

void MapViewControllerWithAIS::AISManagerDidFetchShips(AISManager* manager, const std::vector<AISShip>& ships)
{
    if (manager != m_manager.get())
        return;
    m_serviceFailed = false;
    AIS_drawShips(ships, true);
    m_shipsDate = AppPlatform::current().scheduler().now();
    if (m_selectedShip) {
        const auto fresh = std::find(ships.begin(), ships.end(), *m_selectedShip);
        // A kept ship is answered however old its report; once it is no longer drawn, it ends.
        if (fresh == ships.end() || isExpiredShip(*fresh, *m_shipsDate)) {
            clearSelection();
        } else {
            // The newest report, so the callout tells its age and not the first one's.
            m_selectedShip = *fresh;
            if (m_dialogViewController)
                m_dialogViewController->setShip(*fresh);
        }
    }
    AIS_updateDialogStatus();
    postUpdate(std::nullopt);
}

void MapViewControllerWithAIS::AISManagerDidFailWithError(AISManager* manager, const AISError& error)
{
    if (manager != m_manager.get())
        return;
    // The last ships stay drawn where they were last known, marked stale until an answer comes.
    m_serviceFailed = true;
    AIS_drawShips(manager->ships(), true);
    if (m_selectedShip && isExpiredShip(*m_selectedShip, AppPlatform::current().scheduler().now()))
        clearSelection();
    AIS_updateDialogStatus();
    // The page's received time grows older with every failed poll.
    if (m_dialogViewController && m_selectedShip)
        m_dialogViewController->setShip(*m_selectedShip);
    postUpdate(error);
}

void MapViewControllerWithAIS::postUpdate(const std::optional<AISError>& error)
{
    const double now = AppPlatform::current().scheduler().now();
    QVariantMap info{{"interval", m_manager->nextFetchDate().value_or(now) - now}};
    if (error) {
        info["error"] = QVariantMap{{"domain", error->domain}, {"code", error->code}};
        // How old the ships still shown are.
        if (m_shipsDate)
            info["age"] = now - *m_shipsDate;
    }
    NotificationManager::getInstance().notifyListeners(kNotificationAISUpdate, QVariant::fromValue<QObject*>(this),
                                                       info);
}

} // namespace app
