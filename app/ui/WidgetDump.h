// A text dump of what is on screen: one line per widget of every visible window, in a stable
// order (the key window, then what its controllers present, then other windows by name),
// children in stacking order, each indented under its parent:
//   Class name=NAME frame=(x,y,w,h) alpha=A hidden=yes|no text="..."
// Frames are in points in the parent's coordinates; a window's on the key window, which
// stands at the origin. A hidden
// widget is listed, its children are not.
#pragma once
#include <QStringList>
#include <QWidget>

namespace app::ui {

QStringList dumpWidgetTree(const QWidget* root);
QStringList dumpScreen();
// The visible windows in the dump's order.
QList<QWidget*> windowsInOrder();

} // namespace app::ui
