// Input made up by tests and scripts, sent to widgets as the Qt events a user's would be:
// taps and drags as left-button mouse events (one finger), pinches as two-finger touch
// events, keys as key events. Positions are in the widget's points.
#pragma once
#include <QPointF>
#include <QString>
#include <QWidget>

namespace app::ui {

// The visible widget with the object name, searched window by window in the dump's order;
// null when none.
QWidget* findWidget(const QString& objectName);

// A press and release at the point (the widget's centre by default), delivered to the
// deepest visible child there.
void sendTap(QWidget* widget, QPointF at = QPointF(-1, -1));
// A press at the centre, `steps` moves to centre + (dx, dy), a release there.
void sendDrag(QWidget* widget, double dx, double dy, int steps = 5);
// Two fingers about the centre, from `startGap` points apart to `startGap * scale`, in steps.
void sendPinch(QWidget* widget, double scale, double startGap = 100, int steps = 5);
// Two fingers `gap` points apart turned about the centre by `radians` (clockwise on screen).
void sendRotation(QWidget* widget, double radians, double gap = 100, int steps = 5);
// A key press and release, to the widget (or its focus proxy), with its text.
void sendKey(QWidget* widget, int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

} // namespace app::ui
