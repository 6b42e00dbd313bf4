// The map screen with AIS ships: while switched on it keeps an AIS manager polling the area
// around the view, follows the camera, and draws every answer as icons of the ships' icon
// layer, dead-reckoned to the drawing time and gliding on for 30 seconds. The icon commands
// are built on a serial queue of their own; only the finished texts reach the main thread,
// where the engine takes them a part of a few hundred ships a turn, so the window answers
// between them however many ships an answer holds.
// One ship may be selected (pressed on the map or chosen in the search): it gets a callout
// over its icon that follows the map, and its detail page on demand.
#pragma once
#include "boating/AISManager.h"
#include "boating/AISMapDialogView.h"
#include "boating/AISMapFullDialogViewController.h"
#include "map/MapViewController.h"
#include "utils/Utils.h"
#include "utils/OperationQueue.h"

#include "Orvex/Query.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Whether the polled area holds the whole view; either may lie across the 180 degree meridian
// (its west edge east of its east edge).
bool polledAreaCovers(const AISBoundingBox& area, const CoordinateBox& view);

class MapViewControllerWithAIS : public MapViewController,
                                 public AISManagerDelegate,
                                 public AISMapDialogViewDelegate,
                                 public AISMapFullDialogViewControllerDelegate {
    Q_OBJECT
public:
    static constexpr int kLayerId = 10;
    static constexpr std::int64_t kCameraDebounceMs = 500;
    static constexpr int kGlideMs = 30000;
    // Reports older than this are not dead-reckoned further: the area poll asks for no older ones.
    static constexpr double kMaxReckoningSeconds = 15 * 60;
    // The service's own age limits: it answers moving ships reported within 5 minutes and
    // still ones within 15. An older report (a kept ship's), or any ship while the service
    // fails, is drawn stale: the sprite of the same kind in the faded second row of states.
    static constexpr double kMovingReportLimitSeconds = 5 * 60;
    static constexpr double kStillReportLimitSeconds = 15 * 60;
    static constexpr int kStaleStateOffset = 30;
    static inline const QString kGroup = QStringLiteral("AISShips");
    // The search choice switches the layer on this long after centring.
    static constexpr std::int64_t kSwitchOnDelayMs = 400;
    static constexpr int kCenterTimeMs = 200;
    static constexpr int kFadeOutMs = 200;
    static constexpr int kShowMs = 180;
    // The icon's point when it is not found.
    static constexpr double kNotFound = -999;

    explicit MapViewControllerWithAIS(GlContext* context, QWidget* parent = nullptr);
    ~MapViewControllerWithAIS() override;

    void viewDidLoad() override;

    // Present exactly while the layer is on.
    AISManager* aisManager() const { return m_manager.get(); }
    bool isAISOn() const { return m_manager != nullptr; }

    // "kNotificationAISSwitched" {"isOn"}.
    void AIS_showWithNotification(const platform::Notification& notification);
    void AIS_updateIfNeeded();
    void AIS_updateAfterDelay();
    float AIS_bboxScale() const { return bboxScaleForZoom(currentZoomLevel()); }
    static float bboxScaleForZoom(int zoomLevel);
    // The view's box grown by the area scale in Mercator space.
    CoordinateBox AIS_polledArea() const;
    OperationQueue& AISOperationQueue();
    // Replaces a drawing not yet handed to the main thread; the completion runs on the main
    // thread after the commands (also when the layer was switched off meanwhile), never for a
    // replaced drawing.
    void AIS_drawShips(std::vector<AISShip> ships, bool removeNotUpdated, std::function<void()> completion = {});
    void AIS_removePOIs();
    // Descriptions: {"group", "location" {"latitude", "longitude"}, "identity", and optional
    // "rotation" and "state"}.
    void AIS_addPOIs(const QVariantList& descriptions);

    static bool isStationaryShip(const AISShip& ship);
    static int AIS_spriteNumberFromShip(const AISShip& ship);

    // The command texts of one drawing at `now` (seconds since 1970): the ships where they are
    // now, in parts of at most kShipsAPart ships, then their glides, in parts of at most
    // kGlidesAPart; the engine takes each part in a turn of its own. With `removeNotUpdated`
    // the ships on the layer that the drawing lacks are removed before its first part.
    static constexpr unsigned kShipsAPart = 250;
    static constexpr unsigned kGlidesAPart = 500;
    struct Commands {
        // "addIcons" parts; at least one (empty when no ship is drawn).
        std::vector<std::string> icons;
        std::vector<std::string> gliding;
        // The icon ids of the ships drawn, in the order of the parts.
        std::vector<int> ids;
        bool removeNotUpdated = false;
    };
    // Stale ships (isStaleShip, or all of them when the service failed) keep still at their
    // reckoned place, in their stale state; expired ones are left out (and so removed).
    static Commands commandsForShips(const std::vector<AISShip>& ships, double now, bool removeNotUpdated,
                                     const Operation* operation = nullptr, bool serviceFailed = false);
    static bool isStaleShip(const AISShip& ship, double now);
    // A report older than twice the service's limit for its kind is no longer shown at all:
    // the ship has gone quiet, not merely fallen behind.
    static bool isExpiredShip(const AISShip& ship, double now);
    // The service's age limit for the ship's kind of report (moving or still).
    static double reportLimitSeconds(const AISShip& ship);

    // The selection: the ship, the view shown for it (its callout, or on a tablet its detail
    // panel) and the open detail page.
    const std::optional<AISShip>& AISSelectedShip() const { return m_selectedShip; }
    void setAISSelectedShip(const std::optional<AISShip>& ship) { m_selectedShip = ship; }
    QWidget* AISDialogView() const { return m_dialogView; }
    void setAISDialogView(QWidget* view) { m_dialogView = view; }
    AISMapFullDialogViewController* AISDialogViewController() const { return m_dialogViewController; }
    // Takes the shown view (and an open detail page) away; the selection stays.
    void AIS_removeDialogView();
    void AIS_didPressAISShipWithMMSI(const QString& mmsi);
    void AIS_addDialogToShip(const AISShip& ship);
    void AIS_animateDialogShow();
    void AIS_moveDialogView();
    // The callout's third line for the selected ship: its report's age, and a warning while
    // AIS updates fail.
    void AIS_updateDialogStatus();
    static QString calloutStatusText(const AISShip& ship, double now, bool serviceFailed);
    // The ship's icon on the screen in points; (-999, -999) when it is not found.
    QPointF AIS_screenCoordinateForMMSI(const QString& mmsi);
    // "kNotificationAISSearchSelectShip" {"ship"}.
    void AIS_selectShipWithNotification(const platform::Notification& notification);
    void AIS_centerToShip(const AISShip& ship);
    // The icon's point in an answer of "getIconScreenCoordinate" (an object, or a list whose
    // first entry with both "x" and "y" counts), pixels to points; not found for a scale of 0.
    static QPointF screenPointFromAnswer(const QString& answer, int contentScale);
    // Where the callout or a detail panel of `size` goes for the ship at `icon` in a view of
    // `bounds` (the icon already raised by 10 points).
    static QPoint calloutOrigin(const QPointF& icon, const QSize& size);
    static QPoint panelOrigin(const QPointF& icon, const QSize& size, const QSize& bounds);
    // The ship's position now: its report reckoned on (a report without a time counts as made
    // now, and no report is reckoned more than 15 minutes).
    // Reckoned along course and speed only where the report allows it (canReckon), else the report.
    static Fix estimatedShipLocation(const AISShip& ship, double now);
    // 0 for a ship at rest; else from its course, or its heading when the course is not available.
    static double rotationOfShip(const AISShip& ship);

    void AISMapDialogViewDidPressExpandDetails(AISMapDialogView* view) override;
    void AISMapFullDialogViewControllerDidPressClose(AISMapFullDialogViewController* page) override;
    void moveAttachments() override;

    void AISManagerDidFetchShips(AISManager* manager, const std::vector<AISShip>& ships) override;
    void AISManagerDidFailWithError(AISManager* manager, const AISError& error) override;

protected:
    void didChangeCameraPosition() override;
    void didPressOnPOI(const QString& idText, const QString& group, double latitude, double longitude,
                       int layer) override;
    void didPressOnEmptySpace() override;

private:
    void switchOn();
    void switchOff();
    void giveManagerTheArea();
    void postUpdate(const std::optional<AISError>& error);
    void runOnLayer(Orvex::Query& query, bool stopAtFirstSuccess, bool executeOnHidden);

    std::unique_ptr<AISManager> m_manager;
    bool m_serviceFailed = false; // the last poll failed: every drawn ship is stale
    // When the ships on the map were fetched (none before the first answer).
    std::optional<double> m_shipsDate;
    void clearSelection();
    std::optional<AISShip> m_selectedShip;
    QPointer<QWidget> m_dialogView;
    QPointer<AISMapFullDialogViewController> m_dialogViewController;
    platform::Scheduler::TimerId m_pendingSwitchOn = 0;
    std::unique_ptr<OperationQueue> m_queue;
    platform::Scheduler::TimerId m_pendingUpdate = 0;
    // Blocks queued for the main thread hold this weakly: a screen gone before they run is left alone.
    std::shared_ptr<MapViewControllerWithAIS*> m_alive;
    unsigned m_drawings = 0; // drawings handed to the engine; the parts left of an older one are dropped
    // The icon ids on the layer, as the parts given to the engine left them.
    std::set<int> m_drawnIds;
    // Gives the engine part `next` of the drawing (its icons' parts, then its glides' parts),
    // each in a turn of its own; the completion runs once its icons are all on the layer.
    void drawFrom(std::shared_ptr<const Commands> commands, size_t next, unsigned drawing,
                  std::function<void()> completion);
};

} // namespace app
