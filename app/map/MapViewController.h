// The drawing surface of the map screen: it owns one engine composite made from a composite
// description file, receives that composite's callbacks and redraw requests, and draws an
// engine frame on a display tick only when its redraw flag is set.
#pragma once
#include "foundation/AppModel.h"
#include "map/GridalInterface.h"
#include "ui/Gestures.h"

#include <json/value.h>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPointF>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications/NotificationCenter.h"
#include "platform/scheduler/Scheduler.h"

namespace app {

namespace ui {
class GlFrameView;
class Window;
}
class MapViewController;
class OfflineMapVO;
class TLVDownloadManager;
class RouteVO;
class NavigationPointVO;
class BaseAttachmentView;
class MapLongPressCircle;

// The map view's responder (the map controller): the composite's callbacks, taps, frames and
// zoom changes. The map view calls the last two without asking, so they have empty defaults.
class GridalViewDelegate {
public:
    virtual ~GridalViewDelegate() = default;
    // Every callback text of the map view's composite, before the map view handles it.
    virtual void jsonCallback(int compositeId, const QString& json) = 0;
    // A single tap, in engine pixels.
    virtual void onTap(int compositeId, const QPointF& position) = 0;
    virtual void mapViewControllerDidRender(MapViewController* mapView) = 0;
    virtual void mapViewControllerDidFinishDrawRect(MapViewController* mapView) = 0;
    // Whether the responder still counts display ticks (a fading overlay); the display link
    // sleeps once neither a frame nor the responder needs it.
    virtual bool mapViewControllerNeedsTicks(MapViewController*) const { return false; }
    virtual void mapViewControllerWillChangeZoom(MapViewController* mapView) = 0;
    virtual void lodLevelChanged() {}
    virtual void setLocationMode(int) {}
};

// A position in degrees; the invalid one stands for "no position".
struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    static Coordinate invalid() { return {-180.0, -180.0}; }
    bool isValid() const { return latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180; }
};

struct CoordinateBox {
    Coordinate southWest;
    Coordinate northEast;
};

// The icon number the engine knows an icon by: a 32-bit hash (FNV-1a) of its id text's UTF-8
// bytes, as a signed integer; the same in every run.
int iconIdForText(const QString& idText);

// A number as jsoncpp's compact writer puts it, appended to the text.
void appendJsonNumber(std::string& text, double value);
// The text of the "addPoints" command of a line (its id and each point at height 10; a nil
// location as 0, 0), byte for byte what jsoncpp writes for the same tree. With
// `lastLongitude` (the line's last longitude sent, NaN before its first point) each longitude
// is taken the short way from the one before, across the 180 degree meridian too, and the last
// is kept there.
std::string addPointsQuery(int lineId, const std::vector<Location>& locations, double* lastLongitude = nullptr);
std::string addPointsQuery(int lineId, const std::vector<platform::LocationFix>& fixes,
                           double* lastLongitude = nullptr);

class MapViewController : public QWidget, public ui::GestureRecognizerDelegate {
    Q_OBJECT
public:
    // For the engine's context (from GridalInterface::initMapEngine; null when it failed).
    explicit MapViewController(GlContext* context, QWidget* parent = nullptr);
    ~MapViewController() override;

    // Runs `viewDidLoad` once.
    void loadViewIfNeeded();
    virtual void viewDidLoad();
    virtual void viewWillAppear();

    int compositeID() const { return m_compositeID; }
    // Not owned: the responder clears itself before it goes.
    GridalViewDelegate* responder() const { return m_responder; }
    void setResponder(GridalViewDelegate* responder) { m_responder = responder; }

    // Replaces the composite by one made from the description file; false (and no
    // composite) when the file cannot be read.
    bool setComposite(const QString& path);
    void setDefaultURLsForAllMapLayers();

    // Map types (1 nautical, 2 aerial, 3 standard map, 4 hybrid) and the four raster map
    // layers' tile servers: URL templates from the settings, versions from the version manager.
    void setMapType(int type);
    int mapType() const { return m_currentMapType; }
    void setLayerId(int layerId, bool visible);
    void setHybridLayerVisible(bool visible) { setLayerId(4, visible); }
    // A null notification only reads; a notification also reconfigures the layers.
    void mapVersionHasChanged(const platform::Notification* notification);
    void settingsReceived(const platform::Notification* notification);
    void updateMapUrls();
    // The saturation is not used.
    void setUrl(const QString& url, const QString& version, int layerId, float saturation);
    void reloadTiles(int layerId);
    // The user default holding the URL last configured on a layer.
    static QString urlDefaultKey(int layerId);
    QString mapURL() const { return m_mapURL; }
    QString aerialURL() const { return m_aerialURL; }
    QString nauticalURL() const { return m_nauticalURL; }
    QString hybridURL() const { return m_hybridURL; }

    // Camera and coordinate questions. Failures: none, the invalid coordinate, (-999, -999),
    // rotation 0, the zero box.
    Location getPositionForScreenCoordinate(const QPointF& enginePixel);
    Coordinate coordinateForScreenPoint(const QPointF& viewPoint);
    Location locationForScreenPoint(const QPointF& viewPoint);
    QPointF screenPointForCoordinate(const Coordinate& coordinate);
    QPointF screenCoordinatesForLocation(double latitude, double longitude, double height);
    Location getPositionForPoi(const QString& idText, const QString& group);
    QPointF poiLocation(const QString& idText);
    QPointF poiLocationForIconId(int iconId);
    // A view point (points from the top-left) as engine pixels (from the bottom-left).
    QPointF getWindowLocationFromPoint(const QPointF& viewPoint) const;
    void setPosition(double latitude, double longitude, double height, int lod, int timeMs, bool useJumpAnimation);
    void setDisplayBoundingBox(double minLon, double maxLon, double minLat, double maxLat, int timeMs,
                               bool useJumpAnimation);
    // The camera's centre and zoom (the engine's "zoom": map units per pixel, any fraction of a
    // level) as the engine holds them now; none when it cannot say.
    struct CameraPlace {
        double latitude = 0, longitude = 0, zoom = 0;
    };
    std::optional<CameraPlace> cameraPlace();
    // The map centred there at that exact zoom, at once.
    void setCameraPlace(const CameraPlace& place);
    CoordinateBox boundingBox();
    void setRotation(double rotation, double duration);
    double rotation();
    void setObjectParameter(int iconId, const QString& name, double value);
    static int layerForPOIGroup(const QString& group);

    // Icons and lines.
    void addPoiToCoordinate(const Coordinate& coordinate, const QString& group, const QString& idText, int sprite = -1);
    // `rotation`: the icon's turn in degrees, in the sense of the map's own (`mapRotation`): an
    // icon turned as far as the map stands upright on the screen. 0 sends none.
    void addTextPoiToCoordinate(const Coordinate& coordinate, const QString& group, const QString& idText,
                                const QStringList& texts, const QStringList& alignments, const QList<double>& sizes,
                                double rotation = 0);
    void removePoisOfType(const QString& group);
    void removeAllSearchPois();
    void setPoiVisible(const QString& idText, const QString& group, bool visible);
    void setPoiSprite(const QString& idText, const QString& group, int sprite);
    // A null group means the id text.
    void movePoi(const QString& idText, const QString& group, const Location& location, bool animated);
    void rotatePoiGroup(const QString& group, int degrees, bool animated);
    void setPoiPosition(const QString& idText, const QString& group, const Location& location);
    void addVector(int lineId, const std::vector<Location>& locations);
    void addFixes(int lineId, const std::vector<platform::LocationFix>& fixes);
    void removeVector(int lineId);

    // The receiver's callback texts (main thread, inside the engine's frame).
    virtual void jsonCallback(int compositeId, const QString& json);
    int currentZoomLevel() const { return m_currentZoomLevel; }
    // The deepest level the chart's tiles are painted to (and offline regions load).
    static constexpr int kChartDeepestLevel = 16;
    QPointF lastTapPoint() const { return m_lastTapPoint; }
    void setLastTapPoint(const QPointF& point) { m_lastTapPoint = point; }
    CoordinateBox bbox() const { return m_bbox; }
    int mapRotation() const { return m_mapRotation; }
    // Becomes the delegate of the shared offline download manager (or of `manager`), its
    // reports hopping onto the main thread.
    void setupDownloadManager();
    void setupDownloadManager(TLVDownloadManager& manager);

    // Offline regions: framing a region on the map, its tile estimate, and the download queue
    // that fetches one region at a time into the engine's permanent cache. Regions arrive by
    // the offline notifications; the queue lives in memory and is rebuilt from the store.
    using Region = std::shared_ptr<OfflineMapVO>;
    void setEditOfflineMap(const Region& region);
    void showOfflineMap(const Region& region);
    // Every camera move: while a region is framed its box follows the map.
    void updateOfflineMap();
    void estimateSizeOfflineMap(const Region& region);
    void updateRegionLabel(const Region& region);
    // Queued when `download`, else taken out of the queue (stopped or cleared).
    void offlineMapDownload(const Region& region, bool download);
    // Whether this map runs the offline downloads' queue (the main map does; set before its view
    // loads).
    void setRunsOfflineDownloads(bool runs) { m_runsOfflineDownloads = runs; }
    // Whether this is the main map, whose place is kept for the next start (not a page's map
    // over it); set before its view loads.
    void setIsMainMap(bool main) { m_isMainMap = main; }
    // Points at the map's foot that the screen's panels and buttons cover: the map's own
    // notices keep above them, and a route is framed above them.
    void setCoveredFoot(int points);
    void downloadOfflineMap(const Region& region);
    void cancelDownloadAndNotify(const Region& region);
    void stopOfflineMap(const Region& region);
    void clearOfflineMap(const Region& region);
    void getOfflineMapSize(const Region& region);
    void updateOfflineMapQueue();
    void downloadNextMapFromQueue();
    void checkForOfflineQueue();
    void nextInQueue();
    void offlineMapFinishedDownloading();
    void registerMapTiles();
    void offlineMapNotifyWithCurrent(qint64 current, qint64 total);
    QString getCacheDirectoryPath() const;
    QString getPermanentCacheDirectoryPath() const;
    // The region's own folder of the permanent cache, and the bytes its files take there.
    QString regionFolder(const Region& region) const;
    // The bytes of the region's tiles in the store; their number in `tiles` when given.
    qint64 regionBytesOnDisk(const Region& region, qint64* tiles = nullptr) const;
    Region editingOfflineMap() const { return m_editingOfflineMap; }
    Region currentDownloadingMap() const { return m_currentDownloadingMap; }
    const std::vector<Region>& offlineQueue() const { return m_offlineQueue; }

    // The composite's window: the view's size in device pixels.
    void sizeChanged();
    void setMapFrame(const QRect& frame);
    void viewWillLayoutSubviews();

    // The redraw flag: set by the engine's requests (any thread) and the view's own events.
    void render(int compositeId);
    bool needsRedraw() const { return m_receiver->doRender.load() || !m_receiver->held.empty(); }
    void willRotateFromInterfaceOrientation();
    void didRotateFromInterfaceOrientation();

    // One display tick: draws an engine frame when the flag is set. Paused views are not
    // ticked; resuming asks for one frame. True while the view keeps the display link busy
    // (it drew, a frame is asked for, or its responder needs ticks).
    bool tick();
    // Before the window is shown, while the rest of the screens are built: the map's first
    // frame, so that its first tile requests leave then. Only when `setFirstFrameEarly(true)`
    // was said (a window's program), the window is not on screen yet and the view has a size and
    // a frame asked for. The frame's callbacks are held and reach the receivers with the next
    // frame's, in order, when the screens built meanwhile exist. True when it drew.
    // Early frames are not read back (nothing shows them yet): the view reads the last one when
    // it is shown, for the window's first paint.
    bool drawFirstFrameEarly();
    // Also makes every view that loads from then on draw the early frames the maps ask for.
    static void setFirstFrameEarly(bool early);
    // Before the window shows, once a map has drawn its first frame early, the frames it asks
    // for (its loads finished), callbacks held and not read back: the tiles' loads go on while
    // the screens are built, rather than waiting for the window. Not from inside a frame.
    static void drawEarlyFrames();
    // Told "shown" when a view has read a frame back into the image it paints, "painted" when
    // it paints that image (a trace of when the window shows the map); none by default.
    static void setFrameTap(std::function<void(const char* what)> tap);
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Paused while the window is inactive (minimised), resumed when it is active again.
    void pauseWhileInactive(ui::Window& window);
    // Ticks every map view from the scheduler, about 60 times a second, each while it is
    // shown (a window's display link; headless scripts tick them themselves). Map views made
    // later (a pushed map screen) are ticked by the same link. Once no view has drawn or asked
    // for a frame for kIdleTicksBeforeSleep ticks (about half a second) the link sleeps, and a
    // redraw request of any view (from any thread) wakes it.
    static void startDisplayLink();
    static void stopDisplayLink();
    static bool displayLinkRunning();
    static constexpr int kIdleTicksBeforeSleep = 30;
    // Every map view alive, oldest first.
    static std::vector<MapViewController*> mapViews();
    // The chart's tiles could not all be had: each map says so where it shows the chart.
    static void chartTilesMissed();
    // Whether a map view downloads that offline region now (not waiting its turn in the queue).
    static bool downloadsRegion(const OfflineMapVO& region);
    // How long the map waits for the tiles of its view before it says so.
    static constexpr std::int64_t kTileWaitNoticeMs = 5000;

    void setupGL();
    void tearDownGL();

    // A view on a screen shows each frame, read back from the drawable; headless views
    // (Qt's offscreen platform) skip the read-back unless told otherwise. A context that
    // draws into a shared texture is shown by a GL widget under the view's children instead,
    // with no read-back.
    void setShowsFrames(bool shows) { m_showsFrames = shows; }
    // The same for every map view, those alive and those made later.
    static void setShowsFramesForAll(bool shows);
    // The GL widget of the direct path (null on the read-back path).
    ui::GlFrameView* glSurface() const { return m_surface; }
    // The last frame read back from the context, device pixel ratio the screen's scale; null
    // when it cannot be read.
    QImage readFrame() const;
    // The view's size in device pixels: its drawable's and its composite window's.
    QSize pixelSize() const;

    // Device pixels per point of the screen, and the same capped at 2 as the engine's
    // content scale.
    int contentScaleFactor() const;
    int contentScaleValue() const { return m_contentScaleValue; }

    // Map modes: 0 normal, 1 route editing, 2 offline region editing.
    int mapMode() const { return m_mapMode; }
    void setMapMode(int mode) { m_mapMode = mode; }
    // Pinches about the view's centre, pans held off around pinches and rotations.
    bool trackingModeOn() const { return m_trackingModeOn; }
    void setTrackingModeOn(bool on) { m_trackingModeOn = on; }
    bool panLock() const { return m_panLock; }
    bool panned() const { return m_panned; }

    // One route on the map: numbered point icons joined by line 201, edited in place in
    // route editing (taps append and insert, drags move, the trash deletes). Every edit is
    // saved and announced with "kNotificationRouteChanged".
    void addRoute(const std::shared_ptr<RouteVO>& route, int startIndex, const Location& leadingLocation);
    void removeRoute();
    void changeRoute();
    void addNavigationPOI(const std::shared_ptr<NavigationPointVO>& point, int number);
    // The numbered route point icon at a position.
    void addNavigationPOIAt(const Coordinate& coordinate, int number);
    void addSplitPois();
    void setEditRoute(const std::shared_ptr<RouteVO>& route, bool on);
    void mapClicked();
    void showNavPointGarbage(bool show);
    void zoomToRoute(const std::shared_ptr<RouteVO>& route, bool animated);
    // The user moved the map (or had it follow the boat): the view before a route was fitted
    // is not brought back when the route leaves the map.
    void forgetViewBeforeRoute() { m_viewBeforeRoute.reset(); }
    const std::optional<CameraPlace>& viewBeforeRoute() const { return m_viewBeforeRoute; }
    void saveModel();
    std::shared_ptr<RouteVO> editingRoute() const { return m_editingRoute; }
    std::shared_ptr<NavigationPointVO> currentNavPoint() const { return m_currentNavPoint; }
    bool splitPoisAdded() const { return m_splitPoisAdded; }
    QLabel* editRouteLabel() const { return m_editRouteLabel; }
    QWidget* garbageView() const { return m_garbageView; }

    // Navigation, logs and the GPS trace on the map: the navigated route's remaining points
    // (or the single target) with line 201 led by the boat, redrawn on every position update;
    // a stored log on line 201 up to a point; the recorded trace on line 202.
    void navigateToMapPoi(const platform::Notification& notification);
    void navigateTo(const platform::LocationFix& target);
    void updateNavigation();
    void showLog(const platform::Notification& notification);
    void addTrace();
    int currentStartIndex() const { return m_currentStartIndex; }

    // The long press (only in mode 0): a ring under the finger while it lasts, then
    // "kNotificationLongHold" with the point; on phones also the pin "Longhold" and, near the
    // bottom, the map lifted so the point stays above the panel.
    void longHold(ui::GestureRecognizer& gesture);
    void removeLongPressCircle();
    // The panel closed (a post from anyone else): the pin goes.
    void longHoldNotification(const platform::Notification& notification);
    MapLongPressCircle* longPressCircle() const;

    // Touches and gestures as the engine's input events (positions in engine pixels).
    void touchesBegan(const QPointF& lastTouch);
    void touchesEnded();
    void onPanGesture(ui::PanGestureRecognizer& gesture);
    void onPinchGesture(ui::PinchGestureRecognizer& gesture);
    void onRotationGesture(ui::RotationGestureRecognizer& gesture);
    void tapPiece(ui::GestureRecognizer& gesture);
    void doubletapPiece(ui::GestureRecognizer& gesture);
    // A vertical drag given to it tilts the map; no recogniser calls it.
    void tiltPiece(ui::PanGestureRecognizer& gesture);
    void resetPanLock() { m_panLock = false; }
    QPointF getWindowLocationFromGesture(const ui::GestureRecognizer* gesture) const;
    QPointF getWindowTranslationFromGesture(const ui::PanGestureRecognizer* gesture) const;
    ui::RotationGestureRecognizer* rotationGesture() const { return m_rotationGesture; }
    bool shouldReceiveTouch(ui::GestureRecognizer* gesture, QWidget* touchedView) override;
    bool shouldRecognizeSimultaneouslyWith(ui::GestureRecognizer* first, ui::GestureRecognizer* second) override;

    // Views that follow map icons: each is placed on its icon's screen point after every frame.
    void addAttachmentViewToPoi(BaseAttachmentView* view, const QString& poiId);
    virtual void moveAttachments();
    // Every view when `all`, else those not marked special.
    void removeAllAttachments(bool all);
    const std::vector<QPointer<BaseAttachmentView>>& attachments() const { return m_attachments; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Stops a running directory search; the search's own back end does the work.
    virtual void abortSearch() {}
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Hooks the features extend (search, offline maps, routes, AIS).
    virtual void didChangeCameraPosition() {}
    virtual void didPressOnPOI(const QString& idText, const QString& group, double latitude, double longitude,
                               int layer);
    virtual void didPressOnEmptySpace() { mapClicked(); }
    // A tap on an icon of any layer but the ships': route editing picks and inserts points.
    virtual void poiClicked(const QString& idText, const QString& group, float latitude, float longitude);

private:
    void sendAddPoints(const std::string& query);
    // The line's last longitude sent (NaN before its first point), so a leg added later goes on
    // the short way too.
    double& lineEnd(int lineId);
    void showFrame();
    // A tick before the window shows: callbacks held, the frame not read back.
    bool tickBeforeShown();
    // The target's whole frame read into the image, painted next.
    void readWholeFrame();
    // The rectangles (x, y, width, height in pixels, four numbers each) read from the target into
    // the image and repainted; false when they could not be (the whole frame is read then).
    bool readChangedRects(const std::vector<int>& rects);
    void setupGestures();
    void holdPansOff();
    void sendInput(int type, const QPointF& first, const QPointF& second, float value);
    void dragNavPoint(ui::PanGestureRecognizer& gesture);
    void postRouteChanged();
    void listenForNavigationAndLongHold();

    // The registered receiver. It outlives the view when an engine thread still holds it,
    // so the redraw flag lives here and a late request only sets it.
    struct Receiver : GridalInterfaceDelegate {
        std::atomic<bool> doRender{false};
        // The display link sleeps: a redraw request wakes it through `wakeUp` (any thread).
        std::atomic<bool> sleeping{false};
        std::function<void()> wakeUp; // set when the view is made
        MapViewController* owner = nullptr; // main thread only; cleared by the view's destructor
        // Main thread: callbacks of a frame drawn before the screens that hear them were built.
        bool holding = false;
        std::vector<std::pair<int, QString>> held;
        void deliverHeld();
        void jsonCallback(int compositeId, const QString& json) override;
        void render(int compositeId) override;
    };

    // One question to the visible layers (first success); none when it failed or is not JSON.
    std::optional<Json::Value> ask(int layerId, const char* command, const Json::Value& parameters);
    void send(int layerId, const char* command, Json::Value parameters, bool stopAtFirstSuccess);
    void sendText(const Json::Value& query);
    QPointF readScreenPoint(const std::optional<Json::Value>& answer) const;
    void cameraPositionChanged(const Json::Value& options);
    // The camera's place as the engine holds it now, published before its own report, which
    // waits for the next drawn frame.
    void publishCameraPlace();

    // The download manager's reports, on the main thread.
    struct OfflineDelegate;
    // The manager forgets the view: no report reaches it any more.
    void releaseDownloadManager();
    void downloadManagerFetchProgress();
    std::optional<std::string> downloadManagerGetMoreData(const std::optional<std::string>& part);
    void downloadManagerFinishedDownloading();
    void downloadManagerFailed();
    // The tiles the manager gave up, and why, written into the region.
    // A region's tiles at the end of its download: in the store, and in the whole region.
    struct Counts {
        qint64 present = 0;
        qint64 expected = 0;
        qint64 bytes = 0;
    };
    Counts regionCounts(const Region& region) const;
    void recordFailures(const Region& region, const Counts& counts);
    // The region's box and fixed levels and service, with the extra keys of a list command.
    Json::Value regionQuery(const Region& region) const;
    // A region that may not be downloaded leaves the queue and the next one starts.
    void refuseOfflineMap(const Region& region, const char* messageKey);
    void removeFromQueue(const Region& region);
    // Numbers the queue (every region, or those that wait) and starts its head unless it runs.
    void continueQueue(bool onlyWaiting);
    void postOffline(const char* name, const Region& region);
    void poiClickedCallback(const Json::Value& callback);

    int m_currentZoomLevel = 0;
    QPointF m_lastTapPoint{-1, -1};
    float m_mapMaxLat = 0, m_mapMinLat = 0, m_mapMaxLon = 0, m_mapMinLon = 0;
    CoordinateBox m_bbox;
    int m_mapRotation = 0;
    int m_currentMapType = 0;
    std::map<int, double> m_lineEnds;
    QString m_mapURL, m_aerialURL, m_nauticalURL, m_hybridURL;
    // Where the aerial picture ends (its deepest level on disk; -1 unknown, as for a web
    // address) and the words on the map beyond it.
    int m_aerialDeepestLevel = -1;
    QLabel* m_noDataLabel = nullptr;
    int m_coveredFoot = 0;
    void updateNoDataNotice();
    // What the engine last told of each map layer's tiles ("loadingInformation"): still to
    // come, all shown, or failed (with why; also while the failed tiles are asked for again).
    // A wait is told once it has lasted kTileWaitNoticeMs.
    enum class TileLoading { Unknown, InProgress, Complete, Failed };
    struct TileLoadingState {
        TileLoading state = TileLoading::Unknown;
        QString reason;
    };
    std::map<int, TileLoadingState> m_tileLoading;
    platform::Scheduler::TimerId m_tileWaitTimer = 0;
    bool m_tileWaitLong = false;
    void tileLoadingChanged(const Json::Value& callback);
    // Starts or ends the wait for the shown map layers' tiles.
    void followTileWait();
    // The map layers the map type shows.
    std::vector<int> shownMapLayers() const;
    QString m_mapVersion, m_aerialVersion, m_nauticalVersion, m_hybridVersion;

    GlContext* m_context;
    std::shared_ptr<Receiver> m_receiver;
    int m_compositeID = -1;
    GridalViewDelegate* m_responder = nullptr;
    int m_contentScaleValue;
    bool m_loaded = false;
    bool m_paused = false;
    bool m_drawnOnce = false;
    bool m_readsBack = true;
    static void sleepDisplayLink();
    // Any thread: the sleeping link started again on the main thread, when it is still wanted.
    static void wakeDisplayLink();
    bool m_showsFrames;
    QImage m_frame;
    ui::GlFrameView* m_surface = nullptr;

    // Where the map looked before a route page fitted it to its route.
    std::optional<CameraPlace> m_viewBeforeRoute;
    int m_mapMode = 0;
    bool m_trackingModeOn = false;
    bool m_panLock = false;
    bool m_panned = false;
    bool m_mouseTouching = false; // the mouse stands for a finger from press to release
    platform::Scheduler::TimerId m_panLockReset = 0;
    ui::RotationGestureRecognizer* m_rotationGesture = nullptr;
    std::shared_ptr<RouteVO> m_editingRoute;
    std::shared_ptr<NavigationPointVO> m_currentNavPoint;
    bool m_splitPoisAdded = false;
    QLabel* m_editRouteLabel = nullptr;
    QPointer<QLabel> m_garbageView;
    int m_currentStartIndex = 0;
    QPointer<QWidget> m_longPressCircle;
    std::vector<QPointer<BaseAttachmentView>> m_attachments;

    Region m_editingOfflineMap;
    Region m_currentDownloadingMap;
    std::vector<Region> m_offlineQueue;
    bool m_runsOfflineDownloads = true;
    bool m_isMainMap = true;
    TLVDownloadManager* m_downloadManager = nullptr;
    std::shared_ptr<OfflineDelegate> m_offlineDelegate;
};

} // namespace app
