// The screen rendered window by window.
#include "ui/Screenshot.h"

#include "ui/GlFrameView.h"
#include "ui/ViewController.h"
#include "ui/WidgetDump.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace app::ui {

namespace {

// A frame as it is: painted over its rectangle at the image's own pixel ratio (a label would
// bring a pixmap to the screen's ratio first).
class StillView : public QWidget {
public:
    StillView(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(rect(), m_image); }

private:
    QImage m_image;
};

// While the screen is rendered, each GL frame view gives way to a still of its frame at full
// resolution in its place in the stacking order; afterwards the view comes back.
class StillsInPlace {
public:
    explicit StillsInPlace(const QList<QWidget*>& windows)
    {
        for (QWidget* window : windows)
            for (GlFrameView* view : window->findChildren<GlFrameView*>()) {
                const QImage still = view->isVisibleTo(window) ? view->still() : QImage();
                if (still.isNull())
                    continue;
                auto* stand = new StillView(still, view->parentWidget());
                stand->setGeometry(view->geometry());
                stand->stackUnder(view);
                stand->show();
                view->hide();
                m_swapped.push_back({view, stand});
            }
    }
    ~StillsInPlace()
    {
        for (const auto& [view, stand] : m_swapped) {
            delete stand.data();
            if (view)
                view->show();
        }
    }

private:
    std::vector<std::pair<QPointer<GlFrameView>, QPointer<QWidget>>> m_swapped;
};

} // namespace

QImage renderScreen(int scale)
{
    const QList<QWidget*> windows = windowsInOrder();
    if (windows.isEmpty() || scale < 1)
        return QImage();
    QWidget* base = windows.first();
    QImage image(base->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    const StillsInPlace stills(windows);
    QPainter painter(&image);
    for (QWidget* window : windows) {
        const QPoint at = window == base ? QPoint(0, 0) : base->mapFromGlobal(window->geometry().topLeft());
        window->render(&painter, at);
    }
    return image;
}

} // namespace app::ui
