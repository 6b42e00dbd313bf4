// The map screen with AIS ships: while switched on it keeps an AIS manager polling the area
// around the view, follows the camera, and draws every answer as icons of the ships' icon
// layer, dead-reckoned to the drawing time and gliding on for 30 seconds. The icon commands
// are built on a serial queue of their own; only the two finished texts reach the main thread.
#pragma once
#include "boating/AISManager.h"
#include "map/MapViewController.h"
#include "utils/OperationQueue.h"

#include "Orvex/Query.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

class MapViewControllerWithAIS : public MapViewController, public AISManagerDelegate {
    Q_OBJECT
public:
    static constexpr int kLayerId = 10;
    static constexpr std::int64_t kCameraDebounceMs = 500;
    static constexpr int kGlideMs = 30000;
    // Reports older than this are not dead-reckoned further: the area poll asks for no older ones.
    static constexpr double kMaxReckoningSeconds = 15 * 60;
    static inline const QString kGroup = QStringLiteral("AISShips");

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

    // The two command texts of one drawing at `now` (seconds since 1970).
    struct Commands {
        std::string icons;
        std::string gliding;
    };
    static Commands commandsForShips(const std::vector<AISShip>& ships, double now, bool removeNotUpdated,
                                     const Operation* operation = nullptr);

    // The selection and its callout (shown by the ship selection).
    const std::optional<AISShip>& AISSelectedShip() const { return m_selectedShip; }
    void setAISSelectedShip(const std::optional<AISShip>& ship) { m_selectedShip = ship; }
    QWidget* AISDialogView() const { return m_dialogView; }
    void setAISDialogView(QWidget* view) { m_dialogView = view; }
    void AIS_removeDialogView();

    void AISManagerDidFetchShips(AISManager* manager, const std::vector<AISShip>& ships) override;
    void AISManagerDidFailWithError(AISManager* manager, const AISError& error) override;

protected:
    void didChangeCameraPosition() override;

private:
    void switchOn();
    void switchOff();
    void giveManagerTheArea();
    void postUpdate(const std::optional<AISError>& error);
    void runOnLayer(Orvex::Query& query, bool stopAtFirstSuccess, bool executeOnHidden);

    std::unique_ptr<AISManager> m_manager;
    std::optional<AISShip> m_selectedShip;
    QPointer<QWidget> m_dialogView;
    std::unique_ptr<OperationQueue> m_queue;
    platform::Scheduler::TimerId m_pendingUpdate = 0;
    // Blocks queued for the main thread hold this weakly: a screen gone before they run is left alone.
    std::shared_ptr<MapViewControllerWithAIS*> m_alive;
};

} // namespace app
