// What a person sees on a screen, checked widget by widget: every visible text fits its frame
// in its font (an elided text does not fit), no two visible texts overlap, every text stands
// out from what is behind it (contrast at least 4.5:1, never straight over the map), every
// button shows a text or an image, no button stands beside a second one saying the same, no
// button covers a picture, the rows of a list that scrolls only up and down lie within its
// sides, no widget lies partly outside the window, and pages shown over the map hide the map
// and the root's controls (in paint and to clicks).
// Each fault is one line naming the widget by its path of object names.
// No control lies over another where both show: a press there reaches only the upper one.
#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace apptest {

struct ScreenCheckOptions {
    // Pages presented over the map: nothing under them may show or take a click.
    QList<QWidget*> pages;
    // Object names of texts that elide by design (a long name in a fixed cell).
    QStringList elidable;
    // Object names of widgets that may stand straight over the map (the map's own marks).
    QStringList overMap;
};

// The faults of what `window` shows now; empty when it passes.
QStringList checkScreen(QWidget* window, const ScreenCheckOptions& options = {});

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// The window as drawn, its widgets only (the map's place left in `mapColour`), at `scale`.
QImage renderWidgets(QWidget* window, int scale, const QColor& mapColour);

} // namespace apptest
