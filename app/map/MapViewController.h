// The drawing surface of the map screen: it owns one engine composite made from a composite
// description file, receives that composite's callbacks and redraw requests, and draws an
// engine frame on a display tick only when its redraw flag is set.
#pragma once
#include "map/GridalInterface.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>

#include "platform/scheduler/Scheduler.h"

namespace app {

namespace ui {
class Window;
}
class MapViewController;

// The map view's responder (the map controller): notices of the frame loop.
class GridalViewDelegate {
public:
    virtual ~GridalViewDelegate() = default;
    virtual void mapViewControllerDidRender(MapViewController* mapView) = 0;
    virtual void mapViewControllerDidFinishDrawRect(MapViewController* mapView) = 0;
};

class MapViewController : public QWidget {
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
    void setupDownloadManager();

    // The composite's window: the view's size in device pixels.
    void sizeChanged();
    void setMapFrame(const QRect& frame);
    void viewWillLayoutSubviews();

    // The redraw flag: set by the engine's requests (any thread) and the view's own events.
    void render(int compositeId);
    bool needsRedraw() const { return m_receiver->doRender.load(); }
    void willRotateFromInterfaceOrientation();
    void didRotateFromInterfaceOrientation();

    // One display tick: draws an engine frame when the flag is set. Paused views are not
    // ticked; resuming asks for one frame.
    void tick();
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Paused while the window is inactive (minimised), resumed when it is active again.
    void pauseWhileInactive(ui::Window& window);
    // Ticks the view from the scheduler, about 60 times a second, while it is shown (a
    // window's display link; headless scripts tick it themselves).
    void startDisplayLink();
    void stopDisplayLink();

    void setupGL();
    void tearDownGL();

    // A view on a screen shows each frame, read back from the drawable; headless views
    // (Qt's offscreen platform) skip the read-back unless told otherwise.
    void setShowsFrames(bool shows) { m_showsFrames = shows; }

    // Device pixels per point of the screen, and the same capped at 2 as the engine's
    // content scale.
    int contentScaleFactor() const;
    int contentScaleValue() const { return m_contentScaleValue; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Callback texts of the composite, on the main thread inside the engine's frame.
    virtual void jsonCallback(int compositeId, const QString& json);
    virtual void moveAttachments() {}

private:
    void showFrame();

    // The registered receiver. It outlives the view when an engine thread still holds it,
    // so the redraw flag lives here and a late request only sets it.
    struct Receiver : GridalInterfaceDelegate {
        std::atomic<bool> doRender{false};
        MapViewController* owner = nullptr; // main thread only; cleared by the view's destructor
        void jsonCallback(int compositeId, const QString& json) override;
        void render(int compositeId) override;
    };

    GlContext* m_context;
    std::shared_ptr<Receiver> m_receiver;
    int m_compositeID = -1;
    GridalViewDelegate* m_responder = nullptr;
    int m_contentScaleValue;
    bool m_loaded = false;
    bool m_paused = false;
    platform::Scheduler::TimerId m_displayLink = 0;
    bool m_showsFrames;
    QImage m_frame;
};

} // namespace app
