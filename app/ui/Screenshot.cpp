// The screen rendered window by window.
#include "ui/Screenshot.h"

#include "ui/ViewController.h"
#include "ui/WidgetDump.h"

#include <QPainter>
#include <QWidget>

namespace app::ui {

QImage renderScreen(int scale)
{
    const QList<QWidget*> windows = windowsInOrder();
    if (windows.isEmpty() || scale < 1)
        return QImage();
    QWidget* base = windows.first();
    QImage image(base->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (QWidget* window : windows) {
        const QPoint at = window == base ? QPoint(0, 0) : base->mapFromGlobal(window->geometry().topLeft());
        window->render(&painter, at);
    }
    return image;
}

} // namespace app::ui
