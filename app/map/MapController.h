// The controller of one map on screen: it makes the map view as its child and keeps, on top
// of it, the boat icon at the device's position, the lock modes that keep the boat at a place
// on the screen (and optionally turn the map to its course), the lock and location buttons
// with the lock callout, and the directory search's points with their selection.
// Every map operation goes through the map view; the rest of the application is reached
// through the notification bus, the application model and the location source.
#pragma once
#include "map/MapViewController.h"
#include "search/SearchResults.h"
#include "shell/AbstractMenuViewController.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

class QLabel;

namespace app {

class MapCompass;
class MapScaleView;

class BaseValueObject;
class OfflineMapVO;
class RouteVO;
namespace controls {
class TVUIBlueButtonWithShadow;
class TVUILabelCalloutView;
} // namespace controls

class MapController : public AbstractMenuViewController, public GridalViewDelegate {
    Q_OBJECT
public:
    // Lock modes.
    enum : int { kModeUnset = -1, kModeCourse = 0, kModeFree = 1, kModeFixed = 2 };
    static constexpr int kTrackingMs = 260;
    static constexpr int kShowObjectMs = 300;
    static constexpr int kZoomToPoisMs = 200;
    static constexpr int kCalloutMs = 3000;
    static constexpr int kCalloutFadeMs = 200;
    static constexpr double kUnknownCourse = 45;

    explicit MapController(QObject* parent = nullptr);
    ~MapController() override;

    // 1 makes the map view that also shows AIS ships; set before the view loads.
    unsigned splitIdentifier() const { return m_splitIdentifier; }
    void setSplitIdentifier(unsigned identifier) { m_splitIdentifier = identifier; }
    // The side-by-side placement the split-screen container installed for the view: its
    // place from the left among `count` equal widths. The controller does not read it.
    struct Constraints {
        int index = 0;
        int count = 1;
    };
    std::optional<Constraints> constraints;

    // The composite description file's name for a screen scale.
    static QString compositeDescriptionName(double scale);
    // Whether the last search was a refresh after the user moved the map (then the points are
    // replaced without zooming): the search back end's flag, unless a test sets its own.
    static std::function<bool()>& searchAfterUserMovedMap();

    MapViewController* mapViewController() const { return m_mapViewController; }
    int locationMode() const { return m_locationMode; }
    QPointF trackingScreenRelativePoint() const { return m_trackingScreenRelativePoint; }
    bool gpsPoiAdded() const { return m_gpsPoiAdded; }
    const std::vector<std::shared_ptr<BaseValueObject>>& currentPois() const { return m_currentPois; }
    std::shared_ptr<RouteVO> currentRoute() const { return m_currentRoute; }
    std::shared_ptr<OfflineMapVO> currentOfflineMap() const { return m_currentOfflineMap; }
    controls::TVUIBlueButtonWithShadow* locationButton() const { return m_locationButton; }
    controls::TVUIBlueButtonWithShadow* lockButton() const { return m_lockButton; }
    controls::TVUILabelCalloutView* lockCallout() const { return m_lockCallout; }
    // "No GPS", "No fix" or "GPS lost" over the map while the position is not live.
    QLabel* positionStateLabel() const { return m_positionStateLabel; }
    void updatePositionState();
    QString lockButtonImageName() const;
    int boatPOISprite() const;

    // GridalViewDelegate
    void jsonCallback(int compositeId, const QString& json) override;
    void onTap(int, const QPointF&) override {}
    void mapViewControllerDidRender(MapViewController* mapView) override;
    void mapViewControllerDidFinishDrawRect(MapViewController* mapView) override;
    bool mapViewControllerNeedsTicks(MapViewController*) const override { return m_mapScaleCooldown >= 0; }
    void mapViewControllerWillChangeZoom(MapViewController* mapView) override;
    void lodLevelChanged() override;
    void setLocationMode(int mode) override { setLocationMode(mode, true); }

    void setLocationMode(int mode, bool panMap);
    void locationUpdated();
    void trackCoordinate(const Coordinate& coordinate, const QPointF& screenPoint, bool applyRotation, double rotation);
    QPointF trackingPointToScreenPoint() const;
    void didPressLockButton();
    void didPressLocationButton();
    void updateButtonsVisibility();
    // How much of the map's bottom the root's panels cover (the instrument strip, a risen
    // navigation panel): the buttons, their callout and the scale bar stay above it.
    void setControlsBottomInset(int points);
    void updateLockButtonImage();
    void showLockDialogWithText(const QString& text);
    void hideLockDialog();

    // Search points.
    void addPois(const std::vector<std::shared_ptr<BaseValueObject>>& objects);
    void searchCompleted();
    void zoomToPois();
    void zoomToPois(const std::vector<std::shared_ptr<BaseValueObject>>& objects);
    void poiSelected(qint64 idHash, bool fromList);
    void selectPoi(const std::shared_ptr<BaseValueObject>& object);
    void zoomToPOI(const std::shared_ptr<BaseValueObject>& object);

    void setMapType(int mapType, int mapId);
    // A route or an offline region to edit, applied when the view loads.
    void showModalEditMode(const QVariant& object);
    bool isInModalEditMode() const { return m_currentRoute || m_currentOfflineMap; }
    bool isMapDark() const;

    // The course vector: line 200 from the boat 10 nautical miles ahead, with marks at the half
    // mile and every mile; removed while the boat stands still.
    static constexpr int kCourseVectorId = 200;
    void createDirectionVector(const platform::LocationFix& location);
    void createAdvancedDirectionVector(const platform::LocationFix& location);

    // The scale bar shows while the map does and one scale fits the view, measured at the
    // start, for 120 display ticks after a zoom change and at the tick after a camera move; the
    // compass always shows, turned with the map.
    static constexpr int kMapScaleTicks = 120;
    static constexpr int kScaleShowMs = 200;
    static constexpr int kScaleHideMs = 600;
    MapScaleView* mapScaleView() const { return m_mapScaleView; }
    MapCompass* mapCompass() const { return m_mapCompass; }
    int mapScaleCooldown() const { return m_mapScaleCooldown; }
    void animateScaleToVisible(bool visible);
    void rotateCompassToRotation(double rotation);
    void didPressCompassButton();

protected:
    void loadView() override;
    void viewDidLoad() override;
    // The map view for this controller's split identifier; gridal-app makes its own kind.
    virtual MapViewController* makeMapView(GlContext* context);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMapWithType(int mapType, const QRect& rect);
    void layoutSubviews();
    void registerListeners();
    void addBoatIconToCoordinate(const Coordinate& coordinate);
    void moveLocationPoi(const platform::LocationFix& location);
    void addBaseValueObjectPOI(const std::shared_ptr<BaseValueObject>& object);
    void setEditModeButtonsHidden(bool hidden);
    void placePositionState();

    unsigned m_splitIdentifier = 1;
    int m_controlsBottomInset = 0;
    QPointer<MapViewController> m_mapViewController;
    bool m_gpsPoiAdded = false;
    int m_locationMode = kModeUnset;
    QPointF m_trackingScreenRelativePoint{0.5, 0.5};
    std::vector<std::shared_ptr<BaseValueObject>> m_currentPois;
    std::shared_ptr<RouteVO> m_currentRoute;
    std::shared_ptr<OfflineMapVO> m_currentOfflineMap;
    controls::TVUIBlueButtonWithShadow* m_locationButton = nullptr;
    controls::TVUIBlueButtonWithShadow* m_lockButton = nullptr;
    controls::TVUILabelCalloutView* m_lockCallout = nullptr;
    QLabel* m_positionStateLabel = nullptr;
    // The map view's editing hint, which the state goes under; held as an object only, since
    // its events come also while the map view is being destroyed.
    QPointer<QObject> m_editHint;
    quint64 m_calloutHide = 0;
    bool m_calloutShown = false;
    bool m_listening = false;
    MapScaleView* m_mapScaleView = nullptr;
    MapCompass* m_mapCompass = nullptr;
    int m_mapScaleCooldown = kMapScaleTicks; // measured from the first frames
    double m_mapScaleTargetAlpha = 0;
    quint64 m_mapScaleFade = 0;
};

} // namespace app

Q_DECLARE_METATYPE(std::shared_ptr<app::BaseValueObject>)
