// The screen check: the widget tree walked in paint order, texts measured in their own fonts,
// colours read from one rendering of the widgets over a stand-in colour for the map.
#include "ScreenCheck.h"

#include "controls/Control.h"
#include "ui/Animation.h"
#include "ui/GlFrameView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace apptest {

namespace {

// What stands for the map in the rendering: nothing the application draws is this colour.
const QColor kMapStandIn(255, 0, 255);
constexpr int kScale = 2;

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

struct Shown {
    QWidget* widget;
    QRect frame;   // in the window
    QRect visible; // the frame cut by every ancestor
};

struct Text {
    const Shown* shown;
    QString plain;
    QSizeF need;
    QRectF room; // in the widget
    QRectF ink;  // in the window: where the text is drawn
    QList<QColor> colours;
    Qt::Alignment alignment;
    std::optional<QRectF> seen; // within the text's own box: the part not drawn clear
};

QString describe(const QWidget* w, const QWidget* window, const QString& text = QString())
{
    QStringList path;
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        path.prepend(p->objectName().isEmpty() ? QString(p->metaObject()->className()) : p->objectName());
    QString name = path.join('/') + " [" + w->metaObject()->className() + "]";
    if (!text.isEmpty())
        name += " \"" + text.left(40) + "\"";
    return name;
}

bool isMap(const QWidget* w)
{
    return qobject_cast<const QOpenGLWidget*>(w) || qobject_cast<const app::ui::GlFrameView*>(w);
}

bool insideScrolledContent(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return true;
    return false;
}

// The frame of a widget cut by its ancestors up to the scrolled content it lies in: what it
// shows once scrolled into view.
QRect clipWithinScrolledContent(const QWidget* w, const QRect& frame, const QWidget* window)
{
    QRect clip = frame;
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            break;
        clip &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    }
    return clip;
}

// The visible widgets in paint order (a widget before its children, children in stacking order).
void collect(QWidget* w, QWidget* window, const QRect& clip, std::vector<Shown>& out)
{
    for (QObject* child : w->children()) {
        auto* c = qobject_cast<QWidget*>(child);
        if (!c || c->isWindow() || c->isHidden() || app::ui::alpha(c) <= 0.01)
            continue;
        const QRect frame(c->mapTo(window, QPoint(0, 0)), c->size());
        const QRect visible = frame & clip;
        if (visible.isEmpty())
            continue;
        out.push_back({c, frame, visible});
        collect(c, window, visible, out);
    }
}

bool opaqueColour(const QColor& c) { return c.isValid() && c.alpha() == 255; }

// What takes a press of its own: buttons, fields, the application's controls.
bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const app::controls::Control*>(w);
}

// The widget's alpha times its ancestors': a text in a faded panel is seen faded.
double opacityIn(const QWidget* w, const QWidget* window)
{
    double opacity = 1;
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        opacity *= app::ui::alpha(p);
    return opacity;
}

// Whether the widget paints its whole frame (so that what is under it does not show).
bool paintsOpaque(const QWidget* w)
{
    if (w->autoFillBackground() && opaqueColour(w->palette().color(w->backgroundRole())))
        return true;
    if (auto* layer = qobject_cast<const app::controls::LayerView*>(w))
        return layer->backgroundColor() && opaqueColour(*layer->backgroundColor()) && layer->cornerRadius() == 0 &&
               !layer->maskPath();
    if (auto* button = qobject_cast<const app::controls::Button*>(w))
        return button->backgroundColor() && opaqueColour(*button->backgroundColor());
    return false;
}

QList<QColor> documentColours(const QTextDocument& doc, const QColor& fallback)
{
    QList<QColor> colours;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.text().trimmed().isEmpty())
                continue;
            const QBrush brush = fragment.charFormat().foreground();
            const QColor colour = brush.style() == Qt::NoBrush ? fallback : brush.color();
            if (colour.alpha() > 0 && !colours.contains(colour))
                colours << colour;
        }
    return colours;
}

// The part of a laid-out document its visible (not clear, not blank) fragments take.
QRectF seenPart(const QTextDocument& doc)
{
    QRectF part;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QPointF origin = doc.documentLayout()->blockBoundingRect(block).topLeft();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QBrush brush = fragment.charFormat().foreground();
            if (fragment.text().trimmed().isEmpty() || (brush.style() != Qt::NoBrush && brush.color().alpha() == 0))
                continue;
            // Leading and trailing blanks of the fragment take no ink.
            const QString text = fragment.text();
            int from = 0, to = text.size();
            while (from < to && text[from].isSpace())
                ++from;
            while (to > from && text[to - 1].isSpace())
                --to;
            const int start = fragment.position() - block.position() + from;
            const int end = fragment.position() - block.position() + to;
            const QTextLine line = layout->lineForTextPosition(start);
            if (!line.isValid())
                continue;
            const double x0 = line.cursorToX(start), x1 = line.cursorToX(end);
            // Upright, the fragment takes its own face's height about the line's baseline.
            const QFontMetricsF face(fragment.charFormat().font());
            const double baseline = line.y() + line.ascent();
            part |= QRectF(origin + QPointF(std::min(x0, x1), baseline - face.ascent()),
                           QSizeF(std::abs(x1 - x0), face.height()));
        }
    }
    return part;
}

QColor roleColour(const QWidget* w, QPalette::ColorRole role)
{
    return w->palette().color(w->isEnabled() ? QPalette::Active : QPalette::Disabled, role);
}

// The text a widget shows and the room it has, or nothing.
std::optional<Text> textOf(const Shown& s)
{
    QWidget* w = s.widget;
    Text t{&s, {}, {}, {}, {}, {}, Qt::AlignLeft | Qt::AlignVCenter, std::nullopt};
    const QFontMetricsF fm(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return std::nullopt;
        const int m = label->margin();
        t.room = QRectF(label->contentsRect().adjusted(m, m, -m, -m));
        t.alignment = label->alignment();
        const QColor ink = roleColour(label, label->foregroundRole());
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (rich) {
            QTextDocument doc;
            doc.setDocumentMargin(0);
            doc.setDefaultFont(label->font());
            doc.setHtml(label->text());
            if (label->wordWrap())
                doc.setTextWidth(t.room.width());
            t.plain = doc.toPlainText();
            t.need = QSizeF(label->wordWrap() ? doc.size().width() : doc.idealWidth(), doc.size().height());
            t.colours = documentColours(doc, ink);
            t.seen = seenPart(doc);
        } else {
            t.plain = label->text();
            if (label->wordWrap()) {
                t.need = fm.boundingRect(QRectF(0, 0, t.room.width(), 1e6), Qt::TextWordWrap, t.plain).size();
            } else {
                double width = 0;
                const QStringList lines = t.plain.split('\n');
                for (const QString& line : lines)
                    width = std::max(width, fm.horizontalAdvance(line));
                t.need = QSizeF(width, fm.height() + fm.lineSpacing() * (lines.size() - 1));
            }
            t.colours = {ink};
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty())
            return std::nullopt;
        t.plain = button->text();
        t.need = QSizeF(fm.horizontalAdvance(t.plain), fm.height());
        t.room = QRectF(button->rect());
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            QStyleOptionButton option;
            option.initFrom(push);
            t.room = QRectF(push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push));
        }
        t.alignment = Qt::AlignCenter;
        t.colours = {roleColour(button, QPalette::ButtonText)};
    } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
        const bool placeholder = field->text().isEmpty();
        t.plain = placeholder ? field->placeholderText() : field->text();
        if (t.plain.isEmpty() || field->echoMode() != QLineEdit::Normal)
            return std::nullopt;
        t.need = QSizeF(fm.horizontalAdvance(t.plain), fm.height());
        const QMargins margins = field->textMargins();
        t.room = QRectF(field->rect()).adjusted(2 + margins.left(), margins.top(), -2 - margins.right(), -margins.bottom());
        t.alignment = field->alignment();
        t.colours = {roleColour(field, placeholder ? QPalette::PlaceholderText : QPalette::Text)};
    } else {
        return std::nullopt;
    }
    if (t.plain.trimmed().isEmpty())
        return std::nullopt;
    if (w->property("turned").toBool()) {
        // A text drawn turned a quarter up its label: measured along the label's height, its
        // ink centred in the label.
        t.room = QRectF(0, 0, t.room.height(), t.room.width());
        const QSizeF drawn(std::min(t.need.width(), t.room.width()), std::min(t.need.height(), t.room.height()));
        QRectF ink(0, 0, drawn.height(), drawn.width());
        ink.moveCenter(QRectF(QPointF(0, 0), QSizeF(w->size())).center());
        t.ink = ink.translated(s.frame.topLeft());
        return t;
    }
    const QSizeF drawn(std::min(t.need.width(), t.room.width()), std::min(t.need.height(), t.room.height()));
    const QRect aligned = QStyle::alignedRect(Qt::LeftToRight, t.alignment, drawn.toSize(), t.room.toRect());
    t.ink = QRectF(aligned.translated(s.frame.topLeft()));
    if (t.seen)
        t.ink = t.seen->translated(t.ink.topLeft()) & t.ink;
    return t;
}

bool isAncestor(const QWidget* a, const QWidget* of)
{
    for (const QWidget* p = of->parentWidget(); p; p = p->parentWidget())
        if (p == a)
            return true;
    return false;
}

// The text a button shows (a control's title or a push button's text), or nothing.
QString buttonText(const QWidget* w)
{
    if (auto* b = qobject_cast<const app::controls::Button*>(w))
        return b->titleLabel()->text().trimmed();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text().trimmed();
    return {};
}

bool isButton(const QWidget* w)
{
    return qobject_cast<const app::controls::Button*>(w) || qobject_cast<const QAbstractButton*>(w);
}

// Where a label draws its picture, in the window; empty for a label without one.
QRect drawnPicture(const QLabel* label, const QRect& frame)
{
    const QPixmap pixmap = label->pixmap();
    if (pixmap.isNull())
        return {};
    const QSize size = (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
    return QStyle::alignedRect(Qt::LeftToRight, label->alignment(), size, label->contentsRect())
        .translated(frame.topLeft());
}

// The colour most of the rectangle's pixels have: the background a text stands on. Colours
// are counted in groups of near shades (a button's face is a gradient), the group's mean
// is the answer; the map's stand-in is exact.
QColor commonColour(const QImage& image, const QRectF& rect)
{
    struct Group {
        int count = 0;
        double r = 0, g = 0, b = 0;
    };
    QHash<QRgb, Group> groups;
    int standIn = 0;
    const QRect pixels = QRect((rect.topLeft() * kScale).toPoint(), (rect.size() * kScale).toSize()) & image.rect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (QColor(pixel) == kMapStandIn) {
                ++standIn;
                continue;
            }
            Group& group = groups[qRgb(qRed(pixel) >> 4, qGreen(pixel) >> 4, qBlue(pixel) >> 4)];
            ++group.count;
            group.r += qRed(pixel);
            group.g += qGreen(pixel);
            group.b += qBlue(pixel);
        }
    const Group* best = nullptr;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        if (!best || it->count > best->count)
            best = &it.value();
    if (!best || standIn >= best->count)
        return kMapStandIn;
    return QColor(qRound(best->r / best->count), qRound(best->g / best->count), qRound(best->b / best->count));
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage renderWidgets(QWidget* window, int scale, const QColor& mapColour)
{
    QImage image(window->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(mapColour);
    // The maps give way to the stand-in colour: what shows it stands straight over the map.
    QList<QWidget*> maps;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (isMap(w) && !w->isHidden() && !w->graphicsEffect()) {
            auto* gone = new QGraphicsOpacityEffect(w);
            gone->setOpacity(0);
            w->setGraphicsEffect(gone);
            maps << w;
        }
    QPainter painter(&image);
    // A window of its own (a dialog) draws its background; the key window's is the map's place.
    const bool own = window->windowType() == Qt::Dialog;
    window->render(&painter, QPoint(), QRegion(),
                   own ? QWidget::DrawChildren | QWidget::DrawWindowBackground : QWidget::DrawChildren);
    painter.end();
    for (QWidget* w : maps)
        w->setGraphicsEffect(nullptr);
    return image;
}

QStringList checkScreen(QWidget* window, const ScreenCheckOptions& options)
{
    QStringList faults;
    std::vector<Shown> shown;
    collect(window, window, window->rect(), shown);

    // Paint order and what covers what.
    QHash<const QWidget*, int> order;
    for (size_t i = 0; i < shown.size(); ++i)
        order[shown[i].widget] = static_cast<int>(i);
    // Whether an opaque widget painted after `s` (other than `except` and its children) hides
    // the middle of `area`.
    const auto covered = [&](const Shown& s, const QRectF& area, const QWidget* except = nullptr) {
        const QPointF middle = area.center();
        for (size_t i = order.value(s.widget) + 1; i < shown.size(); ++i) {
            const Shown& above = shown[i];
            if (isAncestor(s.widget, above.widget) ||
                (except && (above.widget == except || isAncestor(except, above.widget))))
                continue;
            const bool opaque = paintsOpaque(above.widget) || options.pages.contains(above.widget);
            if (opaque && QRectF(above.visible).contains(middle))
                return true;
        }
        return false;
    };

    // Widgets partly outside the window (the outermost such widget is named).
    std::vector<const QWidget*> outside;
    for (const Shown& s : shown) {
        if (window->rect().contains(s.frame) || insideScrolledContent(s.widget, window))
            continue;
        if (std::any_of(outside.begin(), outside.end(), [&](const QWidget* o) { return isAncestor(o, s.widget); }))
            continue;
        outside.push_back(s.widget);
        const QRect f = s.frame;
        faults << describe(s.widget, window) + QString(": lies partly outside the window (%1,%2 %3x%4 in %5x%6)")
                                                   .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
                                                   .arg(window->width()).arg(window->height());
    }

    // Buttons with neither a text nor an image.
    for (const Shown& s : shown) {
        if (covered(s, s.visible))
            continue;
        bool empty = false;
        if (auto* b = qobject_cast<app::controls::Button*>(s.widget))
            empty = b->titleLabel()->text().trimmed().isEmpty() &&
                    b->imageForState(app::controls::ControlState::Normal).isNull() &&
                    b->imageForState(b->currentState()).isNull();
        else if (auto* b = qobject_cast<QAbstractButton*>(s.widget))
            empty = b->text().trimmed().isEmpty() && b->icon().isNull();
        if (empty)
            faults << describe(s.widget, window) + ": a button with neither a text nor an image";
    }

    // The same button twice, side by side: one control shown as two.
    std::vector<const Shown*> buttons;
    for (const Shown& s : shown)
        if (isButton(s.widget) && !buttonText(s.widget).isEmpty() && !covered(s, s.visible))
            buttons.push_back(&s);
    for (size_t i = 0; i < buttons.size(); ++i)
        for (size_t j = i + 1; j < buttons.size(); ++j) {
            const Shown &a = *buttons[i], &b = *buttons[j];
            if (buttonText(a.widget) != buttonText(b.widget))
                continue;
            const bool sameRow = a.visible.top() <= b.visible.bottom() && b.visible.top() <= a.visible.bottom();
            const int gap = std::max(a.visible.left(), b.visible.left()) - std::min(a.visible.right(), b.visible.right());
            if (sameRow && gap <= std::max(a.visible.width(), b.visible.width()))
                faults << describe(a.widget, window, buttonText(a.widget)) + ": shown beside a second " +
                              describe(b.widget, window) + " that says the same";
        }

    // Pictures: no control stands on the part of a picture that is drawn. Small pictures are
    // icons, which buttons may well carry.
    constexpr int kPicture = 64;
    for (const Shown& p : shown) {
        auto* label = qobject_cast<QLabel*>(p.widget);
        const QRect picture = label ? drawnPicture(label, p.frame) & p.visible : QRect();
        if (picture.width() < kPicture || picture.height() < kPicture)
            continue;
        for (size_t i = order.value(p.widget) + 1; i < shown.size(); ++i) {
            const Shown& above = shown[i];
            if (!isButton(above.widget) || isAncestor(above.widget, p.widget) || isAncestor(p.widget, above.widget))
                continue;
            const QRect over = above.visible & picture;
            if (over.width() > 1 && over.height() > 1)
                faults << describe(above.widget, window, buttonText(above.widget)) + ": covers the picture of " +
                              describe(p.widget, window);
        }
    }

    // Lists that scroll only up and down: their rows lie within the list's sides (not under
    // its scroll bar), so every part of a row can be seen.
    for (const Shown& s : shown) {
        auto* area = qobject_cast<QAbstractScrollArea*>(s.widget->parentWidget()
                                                             ? s.widget->parentWidget()->parentWidget()
                                                             : nullptr);
        if (!area || area->viewport() != s.widget->parentWidget() ||
            (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && area->horizontalScrollBar()->maximum() > 0))
            continue;
        const QRect viewport(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
        if (s.frame.left() < viewport.left() || s.frame.right() > viewport.right())
            faults << describe(s.widget, window) +
                          QString(": reaches %1 points past the side of the list it scrolls in")
                              .arg(std::max(viewport.left() - s.frame.left(), s.frame.right() - viewport.right()));
    }

    // Texts: fit, clipping, overlap, contrast.
    const QImage drawn = renderWidgets(window, kScale, kMapStandIn);
    std::vector<Text> texts;
    for (const Shown& s : shown)
        if (auto t = textOf(s); t && !covered(s, t->ink))
            texts.push_back(*t);
    for (const Text& t : texts) {
        const QString name = describe(t.shown->widget, window, t.plain);
        const QString objectName = t.shown->widget->objectName();
        // An ellipsis after some text is a shortened text (an ellipsis alone is a sign).
        const QString shortened = QString(t.plain).remove(QChar(0x2026)).remove("...").trimmed();
        if (shortened != t.plain.trimmed() && !shortened.isEmpty() && !options.elidable.contains(objectName))
            faults << name + ": the text is elided";
        // No face has the private-use characters: they show as boxes.
        const auto ucs4 = t.plain.toUcs4();
        if (std::any_of(ucs4.begin(), ucs4.end(), [](char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }))
            faults << name + ": shows a character no face has";
        if (t.need.width() > t.room.width() + 0.5 || t.need.height() > t.room.height() + 0.5)
            faults << name + QString(": the text needs %1x%2 points, its frame gives %3x%4")
                                 .arg(std::ceil(t.need.width())).arg(std::ceil(t.need.height()))
                                 .arg(t.room.width()).arg(t.room.height());
        else if (!QRectF(t.shown->visible).adjusted(-0.5, -0.5, 0.5, 0.5).contains(t.ink)) {
            // A row cut only by the edge of the list it scrolls in shows whole once scrolled.
            const bool scrolledAway =
                insideScrolledContent(t.shown->widget, window) &&
                QRectF(clipWithinScrolledContent(t.shown->widget, t.shown->frame, window)).adjusted(-0.5, -0.5, 0.5, 0.5).contains(t.ink);
            if (!scrolledAway)
                faults << name + ": the text is cut by a view around it";
        }
        // A row mostly scrolled under the list's edge is read once scrolled into view.
        const QRectF seenInk = t.ink & QRectF(t.shown->visible);
        if (insideScrolledContent(t.shown->widget, window) &&
            seenInk.width() * seenInk.height() < 0.5 * t.ink.width() * t.ink.height())
            continue;
        const QColor behind = commonColour(drawn, seenInk);
        if (behind == kMapStandIn) {
            if (!options.overMap.contains(objectName))
                faults << name + ": the text stands straight over the map";
        } else {
            for (const QColor& ink : t.colours) {
                // A half-transparent or faded text is seen blended over what is behind it.
                QColor seen = ink;
                const double a = ink.alphaF() * opacityIn(t.shown->widget, window);
                seen.setRgbF(ink.redF() * a + behind.redF() * (1 - a), ink.greenF() * a + behind.greenF() * (1 - a),
                             ink.blueF() * a + behind.blueF() * (1 - a));
                const double ratio = contrastRatio(seen, behind);
                if (ratio < 4.5)
                    faults << name + QString(": contrast %1:1 of %2 on %3").arg(ratio, 0, 'f', 2).arg(ink.name(), behind.name());
            }
        }
    }
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j) {
            // Only where both are seen: a row scrolled under the list's edge overlaps nothing.
            const QRectF both = (texts[i].ink & QRectF(texts[i].shown->visible)) & (texts[j].ink & QRectF(texts[j].shown->visible));
            if (both.width() > 1 && both.height() > 1)
                faults << describe(texts[i].shown->widget, window, texts[i].plain) + ": overlaps " +
                              describe(texts[j].shown->widget, window, texts[j].plain);
        }

    // Controls over one another: a press there reaches only the upper one (a control within
    // another is part of it).
    std::vector<const Shown*> controls;
    for (const Shown& s : shown)
        if (isControl(s.widget))
            controls.push_back(&s);
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const Shown& below = *controls[i];
            const Shown& above = *controls[j];
            if (isAncestor(below.widget, above.widget) || isAncestor(above.widget, below.widget))
                continue;
            const QRect both = below.visible & above.visible;
            if (both.width() > 1 && both.height() > 1 && !covered(below, both, above.widget))
                faults << describe(below.widget, window) + ": lies under " + describe(above.widget, window);
        }

    // Pages over the map: opaque everywhere, and every click on them theirs.
    for (QWidget* page : options.pages) {
        if (!page || page->isHidden())
            continue;
        const QRect frame(page->mapTo(window, QPoint(0, 0)), page->size());
        QStringList seeThrough;
        for (int y = frame.top() + 1; y < frame.bottom(); y += 4)
            for (int x = frame.left() + 1; x < frame.right(); x += 4) {
                if (!window->rect().contains(x, y))
                    continue;
                QWidget* top = window->childAt(x, y);
                if (top && top != page && !isAncestor(page, top)) {
                    const QString fault = describe(page, window) + ": takes no click at " +
                                          QString("%1,%2, %3 does").arg(x).arg(y).arg(describe(top, window));
                    if (!seeThrough.contains(fault) && seeThrough.size() < 3)
                        seeThrough << fault;
                }
            }
        QImage alone(page->size() * kScale, QImage::Format_ARGB32_Premultiplied);
        alone.setDevicePixelRatio(kScale);
        alone.fill(kMapStandIn);
        {
            QPainter painter(&alone);
            page->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        QStringList where;
        for (int y = 0; y < alone.height(); y += 4)
            for (int x = 0; x < alone.width(); x += 4)
                if (QColor(alone.pixel(x, y)) == kMapStandIn) {
                    const QPoint at(x / kScale, y / kScale);
                    QWidget* under = page->childAt(at);
                    const QString fault = describe(under ? under : page, window) + ": lets what is under the page show";
                    if (!where.contains(fault))
                        where << fault;
                }
        faults << seeThrough << where;
    }
    return faults;
}

} // namespace apptest
