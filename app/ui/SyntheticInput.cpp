// Synthetic mouse, touch and key events.
#include "ui/SyntheticInput.h"

#include "ui/WidgetDump.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>

#include <cmath>

namespace app::ui {

namespace {

// Depth first, the widget itself before its children, so an outer match wins over an inner one. A
// hidden widget ends the search of its whole branch, and child windows are passed over because
// findWidget goes through the windows one by one.
QWidget* findIn(QWidget* widget, const QString& name)
{
    if (!widget->isVisible())
        return nullptr;
    if (widget->objectName() == name)
        return widget;
    for (QObject* child : widget->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            if (QWidget* found = findIn(w, name))
                return found;
    return nullptr;
}

// The deepest visible child under the point, and the point in its coordinates.
QWidget* targetAt(QWidget* widget, QPointF& at)
{
    // Null when no child lies there; the widget is then its own target and the point stays as
    // given.
    QWidget* child = widget->childAt(at.toPoint());
    if (!child)
        return widget;
    at = child->mapFrom(widget, at);
    return child;
}

void sendMouse(QWidget* target, QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons)
{
    const QPointF scene = target->mapTo(target->window(), at);
    const QPointF global = target->mapToGlobal(at);
    // No button causes a move, so the event names none, while the buttons held during it go in
    // `buttons`. For the release the callers pass none held, as the button is already up.
    QMouseEvent event(type, at, scene, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

const QPointingDevice* touchScreen()
{
    // Static, because each touch event refers to its device by pointer and every sequence should
    // come from the same one.
    static QPointingDevice device("synthetic touch screen", 7001, QInputDevice::DeviceType::TouchScreen,
                                  QPointingDevice::PointerType::Finger,
                                  QInputDevice::Capability::Position, 10, 0);
    return &device;
}

// Two fingers moved through `positions` (one pair per step), the first pair pressed and
// the last released.
void sendTwoFingers(QWidget* widget, const std::vector<std::pair<QPointF, QPointF>>& positions)
{
    if (!widget)
        return;
    for (size_t i = 0; i < positions.size(); ++i) {
        // The first pair wins over the last, so a single pair would send a begin without an end;
        // both callers here pass at least three pairs.
        const bool first = i == 0, last = i + 1 == positions.size();
        const QEventPoint::State state = first ? QEventPoint::Pressed : last ? QEventPoint::Released : QEventPoint::Updated;
        QList<QEventPoint> points;
        // The ids are 1 and 2 again in each step, which lets the receiver follow each finger from
        // event to event.
        int id = 1;
        for (const QPointF& p : {positions[i].first, positions[i].second})
            points << QEventPoint(id++, state, widget->mapTo(widget->window(), p), widget->mapToGlobal(p));
        QTouchEvent event(first ? QEvent::TouchBegin : last ? QEvent::TouchEnd : QEvent::TouchUpdate, touchScreen(),
                          Qt::NoModifier, points);
        QApplication::sendEvent(widget, &event);
    }
}

QPointF centre(const QWidget* widget)
{
    return QPointF(widget->width() / 2.0, widget->height() / 2.0);
}

} // namespace

QWidget* findWidget(const QString& objectName)
{
    for (QWidget* window : windowsInOrder())
        if (QWidget* found = findIn(window, objectName))
            return found;
    return nullptr;
}

void sendTap(QWidget* widget, QPointF at)
{
    if (!widget)
        return;
    // Any negative coordinate selects the centre, as the default (-1, -1) does.
    if (at.x() < 0 || at.y() < 0)
        at = centre(widget);
    // This also rewrites `at` into the target's coordinates, which both events below rely on.
    QWidget* target = targetAt(widget, at);
    sendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void sendDrag(QWidget* widget, double dx, double dy, int steps)
{
    if (!widget)
        return;
    QPointF at = centre(widget);
    // The widget pressed keeps every move until the release, as a real press grabs the mouse.
    QWidget* target = targetAt(widget, at);
    // At least one step, so that the division below is never by zero and a move reaches the end
    // point before the release.
    steps = std::max(1, steps);
    sendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
    // With dx 100 and 5 steps the moves are at 20, 40, 60, 80 and 100 from the centre; the release
    // repeats the last place.
    for (int i = 1; i <= steps; ++i)
        sendMouse(target, QEvent::MouseMove, at + QPointF(dx, dy) * (double(i) / steps), Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, at + QPointF(dx, dy), Qt::NoButton);
}

void sendPinch(QWidget* widget, double scale, double startGap, int steps)
{
    if (!widget)
        return;
    const QPointF c = centre(widget);
    std::vector<std::pair<QPointF, QPointF>> positions;
    steps = std::max(1, steps);
    for (int i = 0; i <= steps; ++i) {
        // From 100 to a scale of 2 in 5 steps the gaps are 100, 120, 140, 160, 180 and 200.
        const double gap = startGap * (1 + (scale - 1) * double(i) / steps);
        positions.push_back({c - QPointF(gap / 2, 0), c + QPointF(gap / 2, 0)});
    }
    // Without the repeat the final gap would arrive only with the touch end. Five steps thus make
    // seven events: a begin, five updates and an end.
    positions.push_back(positions.back()); // lifted where they stopped
    sendTwoFingers(widget, positions);
}

void sendRotation(QWidget* widget, double radians, double gap, int steps)
{
    if (!widget)
        return;
    const QPointF c = centre(widget);
    std::vector<std::pair<QPointF, QPointF>> positions;
    steps = std::max(1, steps);
    for (int i = 0; i <= steps; ++i) {
        const double a = radians * double(i) / steps;
        // Widget y grows downwards, so a positive angle turns clockwise: with a gap of 100, a
        // quarter turn takes the second finger from (50, 0) to (0, 50) about the centre.
        const QPointF half(std::cos(a) * gap / 2, std::sin(a) * gap / 2);
        positions.push_back({c - half, c + half});
    }
    // As in sendPinch, the full angle is reached in an update before the fingers lift.
    positions.push_back(positions.back());
    sendTwoFingers(widget, positions);
}

void sendKey(QWidget* widget, int key, const QString& text, Qt::KeyboardModifiers modifiers)
{
    if (!widget)
        return;
    // A widget with a focus proxy hands its keyboard focus to it, so the keys go there too.
    QWidget* target = widget->focusProxy() ? widget->focusProxy() : widget;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

} // namespace app::ui
