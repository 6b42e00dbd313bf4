// The widget tree as text.
#include "ui/WidgetDump.h"

#include "ui/Animation.h"
#include "ui/ViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace app::ui {

namespace {

// The result brings its own leading space, so the caller can append it as it is. An empty label
// still gives text="", while a widget of another kind gives nothing.
QString textOf(const QWidget* widget)
{
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(widget))
        // A label showing runs of rich text reads as its plain text.
        text = label->textFormat() == Qt::RichText && label->property("plainText").isValid()
                   ? label->property("plainText").toString()
                   : label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    else if (auto* field = qobject_cast<const QLineEdit*>(widget))
        text = field->text();
    else
        return QString();
    // Backslashes are doubled first; done later, that would double the ones the other two
    // replacements add. Escaped line feeds keep a widget on one line of the dump.
    text.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return " text=\"" + text + "\"";
}

QString className(const QWidget* widget)
{
    // Takes what follows the last "::", so app::ui::WebView reads WebView; a name without a
    // namespace stays whole.
    return QString(widget->metaObject()->className()).section("::", -1);
}

void dumpInto(const QWidget* widget, int depth, QStringList& lines)
{
    QRect frame = widget->geometry();
    // Windows are placed on the key window's area, which itself is at the origin.
    if (widget->isWindow()) {
        Window* key = Window::keyWindow();
        // With the key window at (100,50) on the screen and no frame around it, a window at
        // (150,80) is listed at (50,30). The key window itself, or a window when there is no key
        // window, goes to (0,0).
        frame.moveTopLeft(key && key != widget ? key->mapFromGlobal(frame.topLeft()) : QPoint(0, 0));
    }
    // isHidden() rather than !isVisible(): a child not hidden itself still reads "no" when its
    // window is not showing.
    const bool hidden = widget->isHidden();
    lines << QString(depth * 2, ' ') +
                 QString("%1 name=%2 frame=(%3,%4,%5,%6) alpha=%7 hidden=%8")
                     .arg(className(widget), widget->objectName().isEmpty() ? "-" : widget->objectName())
                     .arg(frame.x())
                     .arg(frame.y())
                     .arg(frame.width())
                     .arg(frame.height())
                     .arg(QString::number(alpha(widget), 'g', 3), hidden ? "yes" : "no") +
                 textOf(widget);
    if (hidden)
        return;
    // children() is in stacking order, bottom first.
    for (const QObject* child : widget->children()) {
        auto* w = qobject_cast<const QWidget*>(child);
        // A dialog is a QObject child of its parent widget but a window of its own;
        // windowsInOrder() lists it if visible, so going into it here would dump it twice.
        if (w && !w->isWindow())
            dumpInto(w, depth + 1, lines);
    }
}

// Depth first: what the children present comes before what the controller itself presents. A
// presented view that is not a window is not added, but the walk goes on through its controller,
// which may present a window in turn.
void presentedWindows(ViewController* controller, QList<QWidget*>& windows)
{
    if (!controller)
        return;
    for (ViewController* child : controller->childViewControllers())
        presentedWindows(child, windows);
    if (ViewController* presented = controller->presentedViewController()) {
        QWidget* view = presented->view();
        if (view->isWindow() && view->isVisible() && !windows.contains(view))
            windows << view;
        presentedWindows(presented, windows);
    }
}

} // namespace

QStringList dumpWidgetTree(const QWidget* root)
{
    QStringList lines;
    if (root)
        dumpInto(root, 0, lines);
    return lines;
}

QList<QWidget*> windowsInOrder()
{
    QList<QWidget*> windows;
    // Without a visible key window the controllers are not walked, and the visible windows all
    // fall into the sorted group below.
    if (Window* key = Window::keyWindow(); key && key->isVisible()) {
        windows << key;
        presentedWindows(key->rootViewController(), windows);
    }
    QList<QWidget*> others;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && !windows.contains(widget))
            others << widget;
    // Qt promises no order for topLevelWidgets(), so object name and then class name decide;
    // windows equal in both keep the order Qt gave.
    std::stable_sort(others.begin(), others.end(), [](const QWidget* a, const QWidget* b) {
        return std::make_pair(a->objectName(), className(a)) < std::make_pair(b->objectName(), className(b));
    });
    return windows + others;
}

QStringList dumpScreen()
{
    QStringList lines;
    for (QWidget* window : windowsInOrder())
        lines += dumpWidgetTree(window);
    return lines;
}

} // namespace app::ui
