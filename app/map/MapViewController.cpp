// The map view's composite, window and frame loop.
#include "map/MapViewController.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "look/Talvo.h"
#include "map/EngineEntryPoints.h"
#include "map/TLVDownloadManager.h"
#include "store/Records.h"
#include "ui/GlFrameView.h"
#include "ui/ViewController.h"

#include <QFile>
#include <QFontMetrics>
#include <QRectF>
#include <QRegion>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <optional>

namespace app {

namespace {

std::vector<MapViewController*>& liveMapViews()
{
    static std::vector<MapViewController*> views;
    return views;
}

// Set by the host for every map view; unset, views on a screen show their frames.
std::optional<bool> g_showsFrames;
platform::Scheduler::TimerId g_displayLink = 0;
// Ticks in a row in which no map view drew or asked for a frame.
int g_idleTicks = 0;
// Started and not stopped: a sleeping link is woken by a redraw request only while wanted.
bool g_displayLinkWanted = false;
bool g_firstFrameEarly = false;
std::function<void(const char*)> g_frameTap;

void tellFrameTap(const char* what)
{
    if (g_frameTap)
        g_frameTap(what);
}

// Frames being drawn now (a responder's work inside one may load views).
int g_ticking = 0;
// On the read-back path, the view whose last frame the shared target still holds (and its
// image a copy of it), so that its next frame may be drawn and read only where it changed.
const void* g_targetHolder = nullptr;
// The view whose last frame, drawn before the window showed, the target holds and no image has
// read yet.
const void* g_unreadHolder = nullptr;

// The view's target selected; a resize on the way loses what the target held.
bool selectViewTarget(GlContext& context, const QSize& pixels, const void* view)
{
    const int width = context.width();
    const int height = context.height();
    const bool selected = context.selectTarget(view, pixels.width(), pixels.height());
    if (!selected || context.width() != width || context.height() != height) {
        g_targetHolder = nullptr;
        g_unreadHolder = nullptr;
    }
    return selected;
}

} // namespace

void MapViewController::Receiver::jsonCallback(int compositeId, const QString& json)
{
    if (holding)
        held.emplace_back(compositeId, json);
    else if (owner)
        owner->jsonCallback(compositeId, json);
}

void MapViewController::Receiver::deliverHeld()
{
    // A callback's handler may draw or close the view: the list is taken first.
    std::vector<std::pair<int, QString>> callbacks = std::exchange(held, {});
    QPointer<MapViewController> view(owner);
    for (const auto& [id, json] : callbacks)
        if (view)
            view->jsonCallback(id, json);
}

void MapViewController::Receiver::render(int)
{
    doRender.store(true);
    if (sleeping.exchange(false) && wakeUp)
        wakeUp();
}

MapViewController::MapViewController(GlContext* context, QWidget* parent)
    : QWidget(parent),
      m_context(context),
      m_receiver(std::make_shared<Receiver>()),
      m_contentScaleValue(std::min(AppPlatform::current().device().scale(), 2)),
      m_showsFrames(g_showsFrames.value_or(QGuiApplication::platformName() != "offscreen"))
{
    m_receiver->owner = this;
    // A view made while the link sleeps (a map screen pushed over a still map) wakes it with
    // its first request, as the views it slept on do.
    m_receiver->wakeUp = &wakeDisplayLink;
    m_receiver->sleeping.store(g_displayLinkWanted && !g_displayLink);
    liveMapViews().push_back(this);
}

MapViewController::~MapViewController()
{
    auto& views = liveMapViews();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    if (views.empty())
        stopDisplayLink();
    if (m_panLockReset && AppPlatform::exists())
        AppPlatform::current().scheduler().cancel(m_panLockReset);
    if (m_tileWaitTimer && AppPlatform::exists())
        AppPlatform::current().scheduler().cancel(m_tileWaitTimer);
    NotificationManager::defaultCenter().removeObserver(this);
    releaseDownloadManager();
    tearDownGL();
    if (g_targetHolder == this)
        g_targetHolder = nullptr;
    if (g_unreadHolder == this)
        g_unreadHolder = nullptr;
    if (m_context)
        m_context->releaseTarget(this);
    m_receiver->owner = nullptr;
}

std::vector<MapViewController*> MapViewController::mapViews()
{
    return liveMapViews();
}

void MapViewController::chartTilesMissed()
{
    for (MapViewController* view : liveMapViews())
        view->updateNoDataNotice();
}

void MapViewController::setShowsFramesForAll(bool shows)
{
    g_showsFrames = shows;
    for (MapViewController* view : liveMapViews())
        view->setShowsFrames(shows);
}

void MapViewController::loadViewIfNeeded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    viewDidLoad();
}

void MapViewController::viewDidLoad()
{
    setupGL();
    if (m_context && m_context->drawsIntoTexture()) {
        // The direct path: under every child, letting input through to the view.
        m_surface = new ui::GlFrameView(this);
        m_surface->setObjectName("mapSurface");
        m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_surface->setGeometry(rect());
        // A picture of the screen holds the frame at full size, read from the view's target as
        // it is now: the widget's own pixels may be an earlier composition.
        m_surface->setStillSource([this] { return readFrame(); });
        // Without shared textures the frames come as read-back images, painted by the view.
        m_surface->setWhenNotSharing([this] {
            if (!m_surface)
                return;
            std::fprintf(stderr, "gridal-app: the window's GL widget does not share the engine's textures: "
                                 "the map is shown from a read-back image\n");
            m_surface->hide();
            m_surface->deleteLater();
            m_surface = nullptr;
            m_receiver->render(0);
        });
        m_surface->lower();
        m_surface->show();
    }
    // The hint line over the map in route editing.
    m_editRouteLabel = new QLabel(this);
    m_editRouteLabel->setObjectName("editRouteLabel");
    m_editRouteLabel->setAlignment(Qt::AlignCenter);
    m_editRouteLabel->setStyleSheet("background-color: rgba(0, 0, 0, 75%); color: white;");
    m_editRouteLabel->setFont(tlvFontNamed("HelveticaNeue", 16));
    m_editRouteLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Two lines: the hint wraps on a phone's width.
    m_editRouteLabel->setWordWrap(true);
    m_editRouteLabel->setGeometry(0, 0, width(), 2 * QFontMetrics(m_editRouteLabel->font()).lineSpacing() + 6);
    m_editRouteLabel->hide();
    setupGestures();
    // The bus listeners of the map view's handlers are registered here as those handlers come.
    auto& bus = NotificationManager::getInstance();
    bus.addListener(this, [this](const platform::Notification& n) {
        const auto route = n.object.value<std::shared_ptr<RouteVO>>();
        if (!route) {
            removeRoute();
            // The route page has closed: the map looks again where it did before the page
            // fitted it to the route, unless the user has moved it since.
            if (const auto before = std::exchange(m_viewBeforeRoute, std::nullopt))
                setCameraPlace(*before);
            return;
        }
        addRoute(route, 0, std::nullopt);
        if (n.userInfo && n.userInfo->value("zoomTo").toBool()) {
            m_viewBeforeRoute = cameraPlace();
            zoomToRoute(route, true);
        }
    }, kNotificationRouteShowOnMap);
    bus.addListener(this, [this](const platform::Notification& n) {
        setEditRoute(n.object.value<std::shared_ptr<RouteVO>>(), n.userInfo && n.userInfo->value("editOn").toBool());
    }, kNotificationRouteEditMode);
    for (const char* name : {kNotificationRouteRemoveFromMap, kNotificationRouteStopNavigation})
        bus.addListener(this, [this](const platform::Notification&) { removeRoute(); }, name);
    bus.addListener(this, [this](const platform::Notification& n) { settingsReceived(&n); },
                    kNotificationSettingsReceived);
    bus.addListener(this, [this](const platform::Notification& n) { mapVersionHasChanged(&n); },
                    kNotificationMapVersionReceived);
    // Offline regions: the object is the region (anything else reads as none).
    const auto region = [](const platform::Notification& n) { return n.object.value<Region>(); };
    bus.addListener(this, [this, region](const platform::Notification& n) { setEditOfflineMap(region(n)); },
                    kNotificationOfflineMapEditMode);
    bus.addListener(this, [this, region](const platform::Notification& n) { showOfflineMap(region(n)); },
                    kNotificationOfflineShow);
    // One map runs the downloads: another (a page's) would take the waiting regions for a queue of
    // its own and start them with nothing to fetch them.
    if (m_runsOfflineDownloads) {
        bus.addListener(this, [this, region](const platform::Notification& n) {
            offlineMapDownload(region(n), n.userInfo && n.userInfo->value("download").toBool());
        }, kNotificationOfflineDownloadMap);
        updateOfflineMapQueue();
    }
    bus.addListener(this, [this, region](const platform::Notification& n) { getOfflineMapSize(region(n)); },
                    kNotificationOfflineGetSize);
    listenForNavigationAndLongHold();
}

void MapViewController::viewWillAppear()
{
    m_paused = false;
    m_receiver->render(0);
    update();
}

void MapViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The last frame drawn while the window was being built is what its first paint shows.
    if (g_unreadHolder == this && m_context) {
        const QSize pixels = pixelSize();
        if (!pixels.isEmpty() && selectViewTarget(*m_context, pixels, this) && g_unreadHolder == this)
            readWholeFrame();
        g_unreadHolder = nullptr;
    }
    loadViewIfNeeded();
    viewWillAppear();
}

void MapViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_editRouteLabel)
        m_editRouteLabel->setGeometry(0, 0, width(), m_editRouteLabel->height());
    if (m_surface)
        m_surface->setGeometry(rect());
    if (m_noDataLabel && m_noDataLabel->isVisible())
        updateNoDataNotice(); // it keeps to the map's top or foot
    viewWillLayoutSubviews();
}

void MapViewController::setupGL()
{
    if (m_context)
        m_context->makeCurrent();
}

void MapViewController::tearDownGL()
{
    if (m_compositeID == -1)
        return;
    GridalInterface::unregister(m_compositeID);
    engine().destroyComposite(m_compositeID);
    // The id is gone with its composite: nothing may reach it again.
    m_compositeID = -1;
}

bool MapViewController::setComposite(const QString& path)
{
    if (m_compositeID != -1) {
        GridalInterface::unregister(m_compositeID);
        engine().destroyComposite(m_compositeID);
    }
    m_compositeID = engine().createComposite();
    QString description;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        description = QString::fromUtf8(file.readAll());
        if (description.isNull())
            description = QString("");
    }
    const QString answer = GridalInterface::execute(m_compositeID, description);
    bool created = false;
    if (!answer.isNull()) {
        sizeChanged();
        GridalInterface::registerDelegate(m_compositeID, m_receiver);
        m_receiver->render(0);
        created = true;
        // The engine reports the camera only after a frame: the map's centre is known before
        // it first draws. A later map leaves the first one's centre alone.
        if (!AppModel::getAppModel().mapCenterLocation.get())
            publishCameraPlace();
    } else {
        engine().destroyComposite(m_compositeID);
        m_compositeID = -1;
    }
    setDefaultURLsForAllMapLayers();
    return created;
}

int MapViewController::contentScaleFactor() const
{
    return AppPlatform::current().device().scale();
}

QSize MapViewController::pixelSize() const
{
    return {static_cast<int>(static_cast<double>(width()) * contentScaleFactor()),
            static_cast<int>(static_cast<double>(height()) * contentScaleFactor())};
}

void MapViewController::sizeChanged()
{
    const QSize pixels = pixelSize();
    // The context's target stands for the view's drawable: it takes its size.
    if (m_context && !pixels.isEmpty())
        selectViewTarget(*m_context, pixels, this);
    engine().setCompositeWindow(m_compositeID, 0, 0, pixels.width(), pixels.height());
}

void MapViewController::setMapFrame(const QRect& frame)
{
    setGeometry(frame);
    sizeChanged();
}

void MapViewController::viewWillLayoutSubviews()
{
    m_receiver->render(0);
    sizeChanged();
}

void MapViewController::render(int)
{
    m_receiver->render(0);
}

void MapViewController::willRotateFromInterfaceOrientation()
{
    m_receiver->render(0);
}

void MapViewController::didRotateFromInterfaceOrientation()
{
    m_receiver->render(0);
}

bool MapViewController::tick()
{
    struct Ticking {
        Ticking() { ++g_ticking; }
        ~Ticking() { --g_ticking; }
    } ticking;
    // Those of a frame drawn before the window was shown, first and in order.
    if (!m_receiver->holding && !m_receiver->held.empty())
        m_receiver->deliverHeld();
    // A paused map (an inactive window) draws nothing: the link may sleep until it resumes.
    if (m_paused)
        return false;
    // Another map view may have drawn with the context since: this view's own target first.
    // Without a size yet there is nothing to draw into, and the request waits (a size's
    // arrival asks for a frame).
    const QSize pixels = pixelSize();
    if (m_context && m_receiver->doRender.load() &&
        (pixels.isEmpty() || !selectViewTarget(*m_context, pixels, this)))
        return false;
    bool drawn = false;
    // Cleared before the frame: a request made while it is drawn asks for one more.
    if (m_receiver->doRender.exchange(false) && (!m_context || m_context->beginFrame())) {
        // On the read-back path the engine may draw only what changed, when the target and
        // this view's image still hold its last frame.
        if (m_context && !m_surface && m_showsFrames)
            engine().setFrameKept(m_compositeID, g_targetHolder == this && m_frame.size() == pixels);
        else
            g_targetHolder = nullptr; // drawn over, and not read back by anyone
        g_unreadHolder = nullptr;
        engine().render(m_compositeID);
        m_drawnOnce = true;
        showFrame();
        moveAttachments();
        drawn = true;
        if (m_responder)
            m_responder->mapViewControllerDidRender(this);
    }
    if (m_responder)
        m_responder->mapViewControllerDidFinishDrawRect(this);
    return drawn || m_receiver->doRender.load() || (m_responder && m_responder->mapViewControllerNeedsTicks(this));
}

bool MapViewController::drawFirstFrameEarly()
{
    // A map made once the window is on screen (a pushed map screen) draws on the display link.
    if (!g_firstFrameEarly || m_drawnOnce || window()->isVisible() || m_compositeID == -1 || pixelSize().isEmpty() ||
        !needsRedraw())
        return false;
    return tickBeforeShown();
}

bool MapViewController::tickBeforeShown()
{
    // The frame's callbacks may close the view.
    QPointer<MapViewController> self(this);
    m_receiver->holding = true;
    m_readsBack = false;
    const bool drawn = tick();
    if (self) {
        m_readsBack = true;
        m_receiver->holding = false;
    }
    return drawn;
}

void MapViewController::setFirstFrameEarly(bool early)
{
    g_firstFrameEarly = early;
    ui::ViewController::setViewLoadedHook(early ? std::function<void()>(&MapViewController::drawEarlyFrames) : nullptr);
}

void MapViewController::setFrameTap(std::function<void(const char*)> tap)
{
    g_frameTap = std::move(tap);
}

void MapViewController::drawEarlyFrames()
{
    // Not from inside a frame (a view its responder loads while it draws).
    if (g_ticking)
        return;
    std::vector<QPointer<MapViewController>> views;
    for (MapViewController* view : liveMapViews())
        views.emplace_back(view);
    for (const auto& view : views) {
        if (!view || !view->m_drawnOnce || view->m_paused || !view->m_receiver->doRender.load() ||
            view->window()->isVisible())
            continue;
        view->tickBeforeShown();
    }
}

void MapViewController::wakeDisplayLink()
{
    // From an engine thread: the link starts again on the main thread. Through the
    // application object, which outlives the views and their receivers' callers.
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, [] {
            if (g_displayLinkWanted)
                startDisplayLink();
        }, Qt::QueuedConnection);
}

void MapViewController::sleepDisplayLink()
{
    stopDisplayLink();
    g_displayLinkWanted = true;
    bool pending = false;
    for (MapViewController* view : liveMapViews()) {
        Receiver& receiver = *view->m_receiver;
        receiver.sleeping.store(true);
        // A request that came in between is not lost (a paused map takes it when it resumes).
        if (!view->m_paused && receiver.doRender.load() && receiver.sleeping.exchange(false))
            pending = true;
    }
    if (pending)
        startDisplayLink();
}

namespace {

// The context's target read into `frame`, which is kept when it is of the size and no one else
// holds it (each frame several megabytes: no new image, zeroed and copied, for every one). As
// B, G, R, A into a 32-bit image where the context reads that order, the one Qt paints without
// converting; else as RGBA. On a failure the image is as it was, or null when it was replaced.
bool readInto(const GlContext& context, QImage& frame)
{
    const QSize size(context.width(), context.height());
    if (size.isEmpty())
        return false;
    const bool reusable = frame.size() == size && frame.isDetached();
    if (!reusable || frame.format() != QImage::Format_RGBA8888) {
        // Qt's 32-bit pixels are B, G, R, A in memory on little-endian machines only.
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            const bool fresh = !reusable || frame.format() != QImage::Format_ARGB32;
            if (fresh)
                frame = QImage(size, QImage::Format_ARGB32);
            if (!frame.isNull() &&
                context.readPixelsBgra(frame.bits(), static_cast<size_t>(frame.sizeInBytes())))
                return true;
            if (!fresh)
                return false;
        }
        frame = QImage(size, QImage::Format_RGBA8888);
    }
    if (!frame.isNull() && context.readPixels(frame.bits(), static_cast<size_t>(frame.sizeInBytes())))
        return true;
    if (!reusable)
        frame = QImage();
    return false;
}

} // namespace

void MapViewController::showFrame()
{
    if (m_surface) {
        m_context->finishFrame();
        m_surface->showTexture(m_context->frameTexture());
        return;
    }
    if (!m_showsFrames)
        return;
    if (!m_readsBack) {
        g_targetHolder = nullptr;
        g_unreadHolder = this;
        return;
    }
    const QSize pixels = pixelSize();
    if (!m_context || pixels.isEmpty() || !selectViewTarget(*m_context, pixels, this))
        return;
    std::vector<int> rects;
    const int change =
        g_targetHolder == this && m_frame.size() == pixels ? engine().getFrameChange(m_compositeID, rects) : -1;
    // Nothing drawn anew: the image shows the frame already.
    if (change == 0)
        return;
    if (change == 1 && readChangedRects(rects))
        return;
    readWholeFrame();
}

void MapViewController::readWholeFrame()
{
    g_targetHolder = nullptr;
    if (!readInto(*m_context, m_frame))
        return;
    g_targetHolder = this;
    m_frame.setDevicePixelRatio(contentScaleFactor());
    update();
    tellFrameTap("shown");
}

bool MapViewController::readChangedRects(const std::vector<int>& rects)
{
    const bool bgra = m_frame.format() == QImage::Format_ARGB32;
    if (rects.empty() || (!bgra && m_frame.format() != QImage::Format_RGBA8888))
        return false;
    uchar* bits = m_frame.bits();
    const size_t stride = static_cast<size_t>(m_frame.bytesPerLine());
    const size_t bytes = static_cast<size_t>(m_frame.sizeInBytes());
    const qreal scale = m_frame.devicePixelRatio();
    QRegion changed;
    for (size_t i = 0; i + 3 < rects.size(); i += 4) {
        if (!m_context->readRect(rects[i], rects[i + 1], rects[i + 2], rects[i + 3], bits, stride, bytes, bgra))
            return false;
        // In the widget's points: a rectangle of pixels widened to whole points.
        changed += QRectF(rects[i] / scale, rects[i + 1] / scale, rects[i + 2] / scale, rects[i + 3] / scale)
                       .toAlignedRect();
    }
    update(changed);
    tellFrameTap("shown");
    return true;
}

QImage MapViewController::readFrame() const
{
    const QSize pixels = pixelSize();
    QImage frame;
    if (!m_context || pixels.isEmpty() || !selectViewTarget(*m_context, pixels, this) ||
        !readInto(*m_context, frame))
        return QImage();
    frame.setDevicePixelRatio(contentScaleFactor());
    return frame;
}

void MapViewController::paintEvent(QPaintEvent*)
{
    if (m_frame.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(rect(), m_frame);
    tellFrameTap("painted");
}

void MapViewController::setPaused(bool paused)
{
    if (m_paused && !paused)
        m_receiver->render(0);
    m_paused = paused;
}

void MapViewController::pauseWhileInactive(ui::Window& window)
{
    connect(&window, &ui::Window::activeChanged, this, [this](bool active) { setPaused(!active); });
}

void MapViewController::startDisplayLink()
{
    g_displayLinkWanted = true;
    if (g_displayLink)
        return;
    g_idleTicks = 0;
    for (MapViewController* view : liveMapViews())
        view->m_receiver->sleeping.store(false);
    g_displayLink = AppPlatform::current().scheduler().callEvery(16, [] {
        // A frame's callbacks may close a map screen: each view is checked before its tick.
        std::vector<QPointer<MapViewController>> views;
        for (MapViewController* view : liveMapViews())
            views.emplace_back(view);
        bool busy = false;
        for (const auto& view : views)
            if (view && view->isVisible())
                busy = view->tick() || busy;
        // Still maps ask the process for nothing: the link sleeps until a redraw is requested.
        if (busy)
            g_idleTicks = 0;
        else if (++g_idleTicks >= kIdleTicksBeforeSleep)
            sleepDisplayLink();
    });
}

void MapViewController::stopDisplayLink()
{
    g_displayLinkWanted = false;
    if (g_displayLink && AppPlatform::exists())
        AppPlatform::current().scheduler().cancel(g_displayLink);
    g_displayLink = 0;
}

bool MapViewController::displayLinkRunning()
{
    return g_displayLink != 0;
}

} // namespace app
