// The engine bridge, the callback executor and the map view's composite and frame loop,
// over a recording stand-in of the engine's entry points.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "map/CallbackExecutor.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "ui/Screenshot.h"
#include "ui/ViewController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPaintEvent>

#include "Orvex/DataRequest.h"

#include <GLES2/gl2.h>
#include "support/QtPrinters.h"

#include <json/json.h>

#include <functional>
#include <map>
#include <optional>

namespace {

using apptest::RecordingEngine;
using app::GridalInterface;

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

class Bridge : public apptest::AppFixture {
protected:
    void TearDown() override
    {
        GridalInterface::reset();
        GridalInterface::setContextFactory(nullptr);
        AppFixture::TearDown();
    }

    RecordingEngine engine;
};

// Records what reaches a receiver.
struct Receiver : app::GridalInterfaceDelegate {
    void jsonCallback(int id, const QString& json) override { heard << QString("%1 %2").arg(id).arg(json); }
    void render(int id) override { heard << QString("render %1").arg(id); }
    QStringList heard;
};

TEST_F(Bridge, TheConfigurationOfAStart)
{
    ASSERT_NE(GridalInterface::initMapEngine(), nullptr);
    const Json::Value config = parse(engine.configuration);
    EXPECT_NE(engine.configuration.find("\n    \"cacheSizeInMega\""), std::string::npos) << "pretty-printed";
    EXPECT_EQ(config["cacheSizeInMega"].asInt(), 2000);
    EXPECT_EQ(config["cacheMaxNumberOfFiles"].asInt(), 200000);
    EXPECT_EQ(config["cachePath"].asString(), home.filePath("Library/Caches/orvex/").toStdString());
    EXPECT_EQ(config["permanentCachePath"].asString(), home.filePath("Documents/permanentCache/").toStdString());
    EXPECT_EQ(config["httpUserAgent"].asString(), "Gridal/1.0 CURL/7.23.1");
    EXPECT_EQ(config["cacheVersion"].asInt(), 1);
    EXPECT_TRUE(config["continuousRendering"].isBool());
    EXPECT_FALSE(config["continuousRendering"].asBool());
    EXPECT_EQ(config["diskSources"], parse("[\"" + bundle.path().toStdString() + "\"]"));
    EXPECT_TRUE(config["minGLVersion"].isDouble());
    EXPECT_EQ(config["minGLVersion"].asDouble(), 2.0);
    EXPECT_FALSE(config.isMember("cacheForceClean"));
    EXPECT_EQ(config.size(), 9u);
}

TEST_F(Bridge, ClearCacheIsSentOnceAndOpenGlEs1DropsTheMinimumVersion)
{
    int askedVersion = 0;
    GridalInterface::setContextFactory([&](int version) {
        askedVersion = version;
        return app::makeEglContext(2);
    });
    platform->defaults().setObject("clear_cache", true);
    platform->defaults().setObject("gl10_enable", true);
    ASSERT_NE(GridalInterface::initMapEngine(), nullptr);
    EXPECT_EQ(askedVersion, 1);
    Json::Value config = parse(engine.configuration);
    EXPECT_TRUE(config["cacheForceClean"].asBool());
    EXPECT_FALSE(config.isMember("minGLVersion"));
    EXPECT_EQ(platform->defaults().object("clear_cache"), QVariant(false));

    GridalInterface::reset();
    platform->defaults().setObject("gl10_enable", false);
    ASSERT_NE(GridalInterface::initMapEngine(), nullptr);
    config = parse(engine.configuration);
    EXPECT_FALSE(config.isMember("cacheForceClean"));
    EXPECT_EQ(askedVersion, 2);
}

TEST_F(Bridge, WithoutAGlContextNothingStarts)
{
    GridalInterface::setContextFactory([](int) { return std::unique_ptr<app::GlContext>(); });
    EXPECT_EQ(GridalInterface::initMapEngine(), nullptr);
    EXPECT_EQ(console, QStringList{"failed to create GL context"});
    EXPECT_TRUE(engine.calls.isEmpty()) << "the engine is not started";
    auto receiver = std::make_shared<Receiver>();
    GridalInterface::registerDelegate(0, receiver);
    GridalInterface::jsonCallback(0, "{}");
    GridalInterface::render(0);
    GridalInterface::unregister(0);
    EXPECT_TRUE(receiver->heard.isEmpty());
}

TEST_F(Bridge, CallbacksAndRedrawRequestsReachTheOneLiveReceiver)
{
    ASSERT_NE(GridalInterface::initMapEngine(), nullptr);
    auto first = std::make_shared<Receiver>();
    auto second = std::make_shared<Receiver>();
    GridalInterface::registerDelegate(0, first);
    GridalInterface::registerDelegate(0, second);
    GridalInterface::render(-1);
    GridalInterface::render(7);
    GridalInterface::jsonCallback(7, "{\"lost\": 1}");
    GridalInterface::jsonCallback(0, "{\"action\": \"a\"}");
    GridalInterface::jsonCallback(0, "\xff\xfe not text");
    GridalInterface::render(0);
    EXPECT_TRUE(first->heard.isEmpty()) << "replaced by the second";
    // -1, the engine's request for every composite, reaches it too; another id does not.
    EXPECT_EQ(second->heard, QStringList({"render 0", "0 {\"action\": \"a\"}", "render 0"}));

    // A receiver freed without unregistering reads as none.
    std::weak_ptr<Receiver> gone = second;
    second.reset();
    GridalInterface::jsonCallback(0, "{}");
    GridalInterface::render(0);
    EXPECT_TRUE(gone.expired());
}

TEST_F(Bridge, QueriesCarryTheAnswerBack)
{
    ASSERT_NE(GridalInterface::initMapEngine(), nullptr);
    EXPECT_EQ(GridalInterface::execute(3, QString("{}")), "") << "no such composite";
    EXPECT_FALSE(GridalInterface::execute(3, QString("{}")).isNull());
    EXPECT_TRUE(GridalInterface::execute(3, QString()).isNull());
    const int calls = engine.calls.size();
    EXPECT_EQ(GridalInterface::execute(-1, QString("{}")), "[]");
    Json::Value query;
    query["setLayerVisible"]["id"] = 5;
    GridalInterface::execute(-1, query);
    EXPECT_EQ(engine.calls.mid(calls), QStringList({"execute -1 {}", "execute -1 {\"setLayerVisible\":{\"id\":5}}"}));
}

TEST_F(Bridge, TheExecutorDeliversPerCompositeInOrderAndLaterTextsNextFrame)
{
    ASSERT_NE(GridalInterface::initMapEngine(), nullptr);
    Orvex::ICallbackExecutor& executor = *engine.executor;
    auto receiver = std::make_shared<Receiver>();
    auto other = std::make_shared<Receiver>();
    QStringList order;
    struct Ordered : app::GridalInterfaceDelegate {
        QStringList& order;
        Orvex::ICallbackExecutor& executor;
        Ordered(QStringList& o, Orvex::ICallbackExecutor& e) : order(o), executor(e) {}
        void jsonCallback(int id, const QString& json) override
        {
            order << QString("%1 %2").arg(id).arg(json);
            if (json == "b") // a handler's own command makes the engine call back again
                executor.callback(id, "from handler");
        }
        void render(int) override {}
    };
    auto two = std::make_shared<Ordered>(order, executor);
    auto zero = std::make_shared<Ordered>(order, executor);
    GridalInterface::registerDelegate(2, two);
    GridalInterface::registerDelegate(0, zero);
    executor.callback(2, "b");
    executor.callback(0, "");
    executor.callback(2, "c");
    executor.callback(0, "a");
    executor.flushCallbacks();
    EXPECT_EQ(order, QStringList({"0 a", "2 b", "2 c"}));
    order.clear();
    executor.flushCallbacks();
    EXPECT_EQ(order, QStringList({"2 from handler"}));
    order.clear();
    executor.flushCallbacks();
    EXPECT_TRUE(order.isEmpty());

    Orvex::DataRequest request;
    EXPECT_FALSE(executor.loadData(request)) << "no data is served";
}

// A map view that notes the callbacks it receives.
class NotingMapView : public app::MapViewController {
public:
    using MapViewController::MapViewController;
    QStringList callbacks;

protected:
    void jsonCallback(int id, const QString& json) override { callbacks << QString("%1 %2").arg(id).arg(json); }
};

struct Responder : app::GridalViewDelegate {
    void mapViewControllerDidRender(app::MapViewController*) override { notes << "render"; }
    void mapViewControllerDidFinishDrawRect(app::MapViewController*) override { notes << "finish"; }
    void jsonCallback(int, const QString&) override {}
    void onTap(int, const QPointF&) override {}
    void mapViewControllerWillChangeZoom(app::MapViewController*) override {}
    QStringList notes;
};

class MapView : public Bridge {
protected:
    void SetUp() override
    {
        Bridge::SetUp();
        apptest::writeFile(bundle.filePath("talvo.json"), R"([{"createLayer": {"type": "Vector", "id": 5}}])");
        context = GridalInterface::initMapEngine();
        ASSERT_NE(context, nullptr);
    }

    app::GlContext* context = nullptr;
};

TEST_F(MapView, TheCompositeIsMadeFromTheDescriptionFile)
{
    NotingMapView view(context);
    view.resize(320, 480);
    EXPECT_EQ(view.compositeID(), -1);
    engine.calls.clear();
    ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
    EXPECT_EQ(view.compositeID(), 0) << "the first composite";
    // The map layers' tile servers and map type follow (their own tests).
    EXPECT_EQ(engine.calls.mid(0, 3),
              QStringList({"create 0", "execute 0 [{\"createLayer\": {\"type\": \"Vector\", \"id\": 5}}]",
                           "window 0 0 0 640x960"}));
    EXPECT_EQ(context->width(), 640) << "the drawable follows the view";
    EXPECT_TRUE(view.needsRedraw());

    // Replacing: the old composite goes first and its callbacks no longer arrive.
    engine.calls.clear();
    ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
    EXPECT_EQ(engine.calls.mid(0, 2), QStringList({"destroy 0", "create 1"}));
    GridalInterface::jsonCallback(0, "{\"old\": 1}");
    GridalInterface::jsonCallback(1, "{\"new\": 1}");
    EXPECT_EQ(view.callbacks, QStringList{"1 {\"new\": 1}"});

    // A file that cannot be read leaves no composite.
    engine.calls.clear();
    EXPECT_FALSE(view.setComposite(bundle.filePath("missing.json")));
    EXPECT_EQ(view.compositeID(), -1);
    EXPECT_EQ(engine.calls, QStringList({"destroy 1", "create 2", "destroy 2"}));
}

TEST_F(MapView, ReleasingTheViewDestroysItsComposite)
{
    {
        app::MapViewController view(context);
        ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
        engine.calls.clear();
    }
    EXPECT_EQ(engine.calls, QStringList{"destroy 0"});
    EXPECT_TRUE(engine.composites.empty());
}

TEST_F(MapView, FramesAreDrawnOnlyWhenAskedFor)
{
    app::MapViewController view(context);
    Responder responder;
    view.setResponder(&responder);
    ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
    engine.calls.clear();

    view.tick(); // the new composite's own request
    view.tick(); // nothing asked
    EXPECT_EQ(engine.calls, QStringList{"render 0"});
    EXPECT_EQ(responder.notes, QStringList({"render", "finish", "finish"}));

    // A request that arrives while a frame is drawn gives exactly one more frame.
    engine.calls.clear();
    int requests = 0;
    engine.onRender = [&](int id) {
        if (requests++ == 0)
            GridalInterface::render(id);
    };
    GridalInterface::render(0);
    view.tick();
    view.tick();
    view.tick();
    EXPECT_EQ(engine.calls, QStringList({"render 0", "render 0"}));

    // A paused view is not ticked; resuming draws once.
    engine.calls.clear();
    view.setPaused(true);
    GridalInterface::render(0);
    view.tick();
    EXPECT_TRUE(engine.calls.isEmpty());
    view.setPaused(false);
    view.tick();
    view.tick();
    EXPECT_EQ(engine.calls, QStringList{"render 0"});
    view.setResponder(nullptr);
}

TEST_F(MapView, AViewOnAScreenShowsEachFrameTheRightWayUp)
{
    app::MapViewController view(context);
    view.setShowsFrames(true);
    view.resize(20, 10);
    ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
    // The engine's frame: blue, with a red band along the bottom of the drawable.
    engine.onRender = [](int) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 40, 4);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    };
    view.tick();
    const QImage shown = view.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(20, 10) * shown.devicePixelRatio());
    EXPECT_EQ(shown.pixelColor(10, 1), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(10, shown.height() - 1), QColor(Qt::red));

    // The next frames come into the image already shown (same size), then into a new one after
    // a resize: each the right way up, its own colour, nothing of the one before left.
    const std::vector<std::pair<QSize, QColor>> frames = {
        {{20, 10}, Qt::green}, {{20, 10}, Qt::yellow}, {{15, 12}, Qt::cyan}};
    for (const auto& [size, colour] : frames) {
        view.resize(size);
        const QSize pixels = size * 2;
        engine.onRender = [pixels, colour](int) {
            glDisable(GL_SCISSOR_TEST);
            glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, pixels.height() - 4, pixels.width(), 4);
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
        };
        view.render(0);
        ASSERT_TRUE(view.tick());
        const QImage next = view.grab().toImage();
        ASSERT_EQ(next.size(), size * next.devicePixelRatio());
        EXPECT_EQ(next.pixelColor(next.width() / 2, 0), QColor(Qt::red)) << colour.name().toStdString();
        EXPECT_EQ(next.pixelColor(next.width() / 2, next.height() - 1), colour);
    }
}

// Fills the target with one colour, as the engine's frame.
std::function<void(int)> fill(const QColor& colour)
{
    return [colour](int) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
}

// The program's way in a window: the EGL context is made beside the engine's start, and what
// first needs GL waits for it.
class LateContext : public Bridge {
protected:
    void SetUp() override
    {
        Bridge::SetUp();
        GridalInterface::setContextBesideStart(true);
    }
    void TearDown() override
    {
        GridalInterface::setContextBesideStart(false);
        Bridge::TearDown();
    }
};

TEST_F(LateContext, TheEngineStartsAtOnceAndTheFirstFrameIsDrawnAtTheViewsSize)
{
    apptest::writeFile(bundle.filePath("talvo.json"), R"([{"createLayer": {"type": "Vector", "id": 5}}])");
    app::GlContext* context = GridalInterface::initMapEngine();
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(engine.configuration.empty()) << "started";
    app::MapViewController view(context);
    view.setShowsFrames(true);
    view.resize(20, 10);
    ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
    EXPECT_EQ(QSize(context->width(), context->height()), QSize(40, 20));
    engine.onRender = fill(Qt::magenta);
    ASSERT_TRUE(view.tick());
    const QImage shown = view.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(20, 10) * shown.devicePixelRatio());
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::magenta));
    EXPECT_EQ(shown.pixelColor(shown.width() - 1, shown.height() - 1), QColor(Qt::magenta));
    std::vector<unsigned char> rgba;
    ASSERT_TRUE(context->readPixels(rgba));
    EXPECT_EQ(rgba.size(), 40u * 20u * 4u) << "the drawable took the size asked for before it existed";
}

TEST_F(MapView, TheFirstFrameBeforeTheWindowShowsHoldsItsCallbacksForTheNextFrame)
{
    NotingMapView view(context);
    view.resize(20, 10);
    ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
    int frame = 0;
    engine.onRender = [&frame](int id) {
        ++frame;
        GridalInterface::jsonCallback(id, QString("{\"frame\": %1}").arg(frame).toUtf8().constData());
    };
    engine.calls.clear();
    EXPECT_FALSE(view.drawFirstFrameEarly()) << "only where the program asked for it";
    EXPECT_TRUE(engine.calls.isEmpty());

    struct Early {
        Early() { app::MapViewController::setFirstFrameEarly(true); }
        ~Early() { app::MapViewController::setFirstFrameEarly(false); }
    };
    std::optional<Early> early(std::in_place);
    EXPECT_TRUE(view.drawFirstFrameEarly());
    EXPECT_EQ(engine.calls, QStringList{"render 0"});
    EXPECT_TRUE(view.callbacks.isEmpty()) << "held: the screens that hear them are not built yet";
    EXPECT_TRUE(view.needsRedraw()) << "the held callbacks still ask for a tick";
    GridalInterface::render(0);
    EXPECT_FALSE(view.drawFirstFrameEarly()) << "the first frame only";

    view.tick();
    EXPECT_EQ(view.callbacks, QStringList({"0 {\"frame\": 1}", "0 {\"frame\": 2}"}))
        << "in order, before the next frame's";
    EXPECT_EQ(engine.calls, QStringList({"render 0", "render 0"}));

    // Held callbacks reach the view on the next tick even when no frame is asked for then.
    NotingMapView other(context);
    other.resize(20, 10);
    ASSERT_TRUE(other.setComposite(bundle.filePath("talvo.json")));
    EXPECT_TRUE(other.drawFirstFrameEarly());
    early.reset();
    EXPECT_TRUE(other.callbacks.isEmpty());
    other.tick();
    EXPECT_EQ(other.callbacks, QStringList{QString("%1 {\"frame\": 3}").arg(other.compositeID())});

    // A map made once the window is on screen draws on the display link, as every later frame.
    early.emplace();
    NotingMapView shown(context);
    shown.resize(20, 10);
    shown.show();
    ASSERT_TRUE(shown.setComposite(bundle.filePath("talvo.json")));
    engine.calls.clear();
    EXPECT_FALSE(shown.drawFirstFrameEarly());
    EXPECT_TRUE(engine.calls.isEmpty());
}

// The engine's frame drawn into a rectangle of the target (pixels from the top left).
std::function<void(int)> fillRect(const QRect& rect, const QColor& colour, int targetHeight)
{
    return [=](int) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect.x(), targetHeight - rect.y() - rect.height(), rect.width(), rect.height());
        glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    };
}

// While the screens are built, each view that loads lets the map draw the frames its loads ask
// for; none is read back until the window shows, and then only the last one, for its first paint.
TEST_F(MapView, FramesDrawnBeforeTheWindowShowsAreReadOnceWhenItShows)
{
    QWidget window;
    window.resize(40, 30);
    auto* view = new NotingMapView(context, &window);
    view->setShowsFrames(true);
    view->resize(40, 30);
    ASSERT_TRUE(view->setComposite(bundle.filePath("talvo.json")));
    const QSize pixels = view->pixelSize();
    QStringList taps;
    app::MapViewController::setFrameTap([&taps](const char* what) { taps << what; });
    struct Early {
        Early() { app::MapViewController::setFirstFrameEarly(true); }
        ~Early()
        {
            app::MapViewController::setFirstFrameEarly(false);
            app::MapViewController::setFrameTap(nullptr);
        }
    } early;
    int frame = 0;
    const auto drawIn = [&](const QColor& colour) {
        engine.onRender = [&frame, colour, pixels, fill = fillRect(QRect(QPoint(0, 0), pixels), colour, pixels.height())](int id) {
            fill(id);
            GridalInterface::jsonCallback(id, QString("{\"frame\": %1}").arg(++frame).toUtf8().constData());
        };
    };
    const auto loadAView = [] {
        app::ui::ViewController screen;
        screen.view();
    };
    drawIn(Qt::blue);
    engine.calls.clear();
    ASSERT_TRUE(view->drawFirstFrameEarly());

    // A view loaded while the map asks for nothing draws nothing.
    loadAView();
    EXPECT_EQ(engine.calls, QStringList{"render 0"});
    // The map asks (its loads finished): the next view loaded draws, not from inside a frame.
    drawIn(Qt::red);
    const auto redFill = engine.onRender;
    engine.onRender = [&](int id) {
        redFill(id);
        view->render(0);
        loadAView();
    };
    view->render(0);
    loadAView();
    EXPECT_EQ(engine.calls, QStringList({"render 0", "render 0"}));
    EXPECT_TRUE(taps.isEmpty()) << "nothing read back before the window shows";
    EXPECT_TRUE(view->callbacks.isEmpty()) << "held for the screens built meanwhile";

    // Shown: the last early frame is read once, for the first paint; the held callbacks come
    // in order with the next tick.
    window.show();
    EXPECT_EQ(taps, QStringList{"shown"});
    EXPECT_EQ(view->grab().toImage().pixelColor(1, 1), QColor(Qt::red));
    view->tick();
    EXPECT_EQ(view->callbacks.mid(0, 2), QStringList({"0 {\"frame\": 1}", "0 {\"frame\": 2}"}));
    // Once the window is on screen, views that load draw nothing.
    engine.calls.clear();
    view->render(0);
    loadAView();
    EXPECT_TRUE(engine.calls.isEmpty());

    // A view resized after its early frame has nothing to read when it shows: its next tick draws.
    QWidget other;
    auto* resized = new NotingMapView(context, &other);
    resized->setShowsFrames(true);
    resized->resize(40, 30);
    ASSERT_TRUE(resized->setComposite(bundle.filePath("talvo.json")));
    drawIn(Qt::green);
    ASSERT_TRUE(resized->drawFirstFrameEarly());
    resized->resize(42, 30);
    taps.clear();
    other.show();
    EXPECT_TRUE(taps.isEmpty());
    resized->tick();
    EXPECT_EQ(taps, QStringList{"shown"});
}

// Records the region of every paint the widget gets.
class PaintRegions : public QObject {
public:
    explicit PaintRegions(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion painted;
};

TEST_F(MapView, OnlyTheRectanglesAFrameChangedAreReadAndRepainted)
{
    app::MapViewController view(context);
    view.setShowsFrames(true);
    view.resize(40, 30);
    ASSERT_TRUE(view.setComposite(bundle.filePath("talvo.json")));
    const QSize pixels = view.pixelSize();
    ASSERT_EQ(pixels, QSize(80, 60));
    PaintRegions paints(view);
    view.show();

    engine.onRender = fillRect(QRect(QPoint(0, 0), pixels), Qt::blue, pixels.height());
    engine.frameChange = 2;
    view.render(0);
    ASSERT_TRUE(view.tick());
    EXPECT_EQ(engine.frameKept, QStringList{"0 lost"}) << "the first frame has nothing to keep";

    // The engine redraws a rectangle and says so: the target keeps the rest, and only that
    // rectangle is read and repainted, in points.
    engine.frameKept.clear();
    QCoreApplication::processEvents();
    paints.painted = QRegion();
    engine.onRender = fillRect(QRect(20, 12, 10, 8), Qt::red, pixels.height());
    engine.frameChange = 1;
    engine.changedRects = {20, 12, 10, 8};
    view.render(0);
    ASSERT_TRUE(view.tick());
    EXPECT_EQ(engine.frameKept, QStringList{"0 kept"});
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.painted, QRegion(10, 6, 5, 4));
    // The picture is the whole target, the rectangle and what it kept (the grab is at the
    // screen's scale; the frame's rectangles fall on whole points, so each point is one colour).
    const QImage shown = view.grab().toImage();
    const QImage target = view.readFrame();
    ASSERT_EQ(target.size(), pixels);
    const int scale = pixels.width() / shown.width();
    ASSERT_EQ(shown.size() * scale, pixels);
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            differing += shown.pixelColor(x, y) != target.pixelColor(x * scale, y * scale) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(target.pixelColor(25, 15), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(5, 5), QColor(Qt::blue));

    // A frame that changed nothing is neither read nor repainted.
    paints.painted = QRegion();
    engine.onRender = fillRect(QRect(0, 0, 10, 10), Qt::green, pixels.height());
    engine.frameChange = 0;
    view.render(0);
    ASSERT_TRUE(view.tick());
    QCoreApplication::processEvents();
    EXPECT_TRUE(paints.painted.isEmpty());
    EXPECT_EQ(view.grab().toImage().pixelColor(1, 1), QColor(Qt::blue));

    // A resize loses what the target held: the next frame is drawn and read whole.
    engine.frameKept.clear();
    engine.frameChange = 2;
    engine.onRender = fillRect(QRect(0, 0, 82, 60), Qt::yellow, 60);
    view.resize(41, 30);
    view.render(0);
    ASSERT_TRUE(view.tick());
    EXPECT_EQ(engine.frameKept, QStringList{"0 lost"});
    EXPECT_EQ(view.grab().toImage().pixelColor(1, 1), QColor(Qt::yellow));
}

TEST_F(MapView, ContentScale)
{
    app::MapViewController phone(context);
    EXPECT_EQ(phone.contentScaleValue(), 2);
    platform::Device& device = platform->device();
    device = platform::Device(platform::Device::Idiom::Phone, 3, {320, 480});
    app::MapViewController three(context);
    EXPECT_EQ(three.contentScaleValue(), 2);
    EXPECT_EQ(three.contentScaleFactor(), 3);
    three.resize(320, 480);
    ASSERT_TRUE(three.setComposite(bundle.filePath("talvo.json")));
    EXPECT_TRUE(engine.calls.contains("window 0 0 0 960x1440"));
}

} // namespace

namespace {

// The application's window at scale 2 with the map under a red button and a label.
class MapWindow : public MapView {
protected:
    void SetUp() override
    {
        MapView::SetUp();
        window.resize(200, 120);
        window.setRootViewController(new app::ui::ViewController);
        map = new app::MapViewController(context, window.rootViewController()->view());
        map->setShowsFrames(true);
        map->setGeometry(0, 0, 200, 120);
        map->pauseWhileInactive(window);
        ASSERT_TRUE(map->setComposite(bundle.filePath("talvo.json")));
        engine.onRender = [this](int) {
            ++frames;
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        };
        auto* button = new QWidget(window.rootViewController()->view());
        button->setGeometry(20, 30, 100, 40);
        button->setStyleSheet("background: red");
        button->setAttribute(Qt::WA_StyledBackground);
        label = new QLabel("Harbour", window.rootViewController()->view());
        label->setGeometry(130, 80, 60, 20);
        window.makeKeyAndVisible();
    }
    void TearDown() override
    {
        window.setRootViewController(nullptr);
        MapView::TearDown();
    }

    app::ui::Window window;
    app::MapViewController* map = nullptr;
    QLabel* label = nullptr;
    int frames = 0;
};

TEST_F(MapWindow, TheScreenShowsTheMapUnderTheWidgetsInDevicePixels)
{
    map->tick();
    ASSERT_EQ(frames, 1);
    const QImage screen = app::ui::renderScreen(2);
    ASSERT_EQ(screen.size(), QSize(400, 240));
    EXPECT_EQ(screen.pixelColor(140, 100), QColor(Qt::red)); // inside the button at (20,30) 100x40
    EXPECT_EQ(screen.pixelColor(40, 60), QColor(Qt::red));
    EXPECT_EQ(screen.pixelColor(239, 139), QColor(Qt::red));
    for (QPoint p : {QPoint(0, 0), QPoint(39, 59), QPoint(240, 100), QPoint(399, 239)})
        EXPECT_EQ(screen.pixelColor(p), QColor(Qt::blue)) << p.x() << "," << p.y(); // the map
    // The label's text is drawn over the map inside its frame, and nowhere outside it.
    int text = 0;
    for (int y = 160; y < 200; ++y)
        for (int x = 260; x < 380; ++x)
            text += screen.pixelColor(x, y) != QColor(Qt::blue);
    EXPECT_GT(text, 50);
}

TEST_F(MapWindow, AMinimisedWindowDrawsNothingAndOneFrameOnReturn)
{
    map->tick();
    map->tick(); // nothing asked for a frame
    EXPECT_EQ(frames, 1);
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(map->isPaused());
    map->render(map->compositeID());
    map->tick();
    EXPECT_EQ(frames, 1);
    window.setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(map->isPaused());
    map->tick();
    map->tick();
    EXPECT_EQ(frames, 2);
}

// Two maps on screen at once, side by side as the split screen shows them: while both move,
// each tick of the display link draws both, whichever of them drew first.
TEST_F(MapView, TwoMapsOnScreenAreBothDrawnAtEveryTickOfTheLink)
{
    app::ui::Window window;
    window.resize(200, 120);
    window.setRootViewController(new app::ui::ViewController);
    app::MapViewController* maps[2] = {};
    for (int i = 0; i < 2; ++i) {
        maps[i] = new app::MapViewController(context, window.rootViewController()->view());
        maps[i]->setShowsFrames(true);
        maps[i]->setGeometry(100 * i, 0, 100, 120);
        ASSERT_TRUE(maps[i]->setComposite(bundle.filePath("talvo.json")));
    }
    std::map<int, int> frames;
    engine.onRender = [&](int id) {
        ++frames[id];
        const bool left = id == maps[0]->compositeID();
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, left ? 0 : 1, left ? 1 : 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        GridalInterface::render(id); // a moving map asks for its next frame
    };
    window.makeKeyAndVisible();
    app::MapViewController::startDisplayLink();
    for (int tick = 0; tick < 10; ++tick)
        platform->scheduler().advance(16);
    app::MapViewController::stopDisplayLink();
    engine.onRender = nullptr;

    EXPECT_EQ(frames[maps[0]->compositeID()], 10);
    EXPECT_EQ(frames[maps[1]->compositeID()], 10);
    const QImage screen = app::ui::renderScreen(2);
    ASSERT_EQ(screen.size(), QSize(400, 240));
    EXPECT_EQ(screen.pixelColor(100, 120).name(), "#0000ff") << "the left map";
    EXPECT_EQ(screen.pixelColor(300, 120).name(), "#00ff00") << "the right map";
    window.setRootViewController(nullptr);
}

} // namespace
