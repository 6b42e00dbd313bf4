// The screen check against small widget trees: each with one planted fault it must name, and
// one clean tree, holding what each rule lets pass, that it must pass. A window of 320x240
// points: a white page over its top 160 points, the map's place (nothing drawn) below.
#include "ScreenCheck.h"

#include "controls/Control.h"
#include "ui/Animation.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The window owns the page and everything planted on it through Qt's parent links, so destroying a
// Tree deletes them all. The page pointer here and the one in options.pages are plain pointers
// into that ownership and must not be used after the window is gone. Moving a Tree is fine, since
// the widgets themselves stay where they are on the heap.
struct Tree {
    std::unique_ptr<QWidget> window;
    QWidget* page = nullptr;
    apptest::ScreenCheckOptions options;
};

void paintWith(QWidget* w, const QColor& colour)
{
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, colour);
    w->setPalette(palette);
    // A plain child widget does not paint its palette's Window colour unless auto fill is on, so
    // without this the colour set above would never show and the page would cover nothing.
    w->setAutoFillBackground(true);
}

// The frame is set by hand and no layout is involved, so a label keeps the size it is given even
// when its text needs more. That is what lets a case plant a text too large for its frame. The
// parent owns the label.
QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& frame,
              const QColor& ink = Qt::black)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(frame);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, ink);
    l->setPalette(palette);
    return l;
}

QLineEdit* field(QWidget* parent, const char* name, const QString& placeholder, const QRect& frame)
{
    auto* f = new QLineEdit(parent);
    f->setObjectName(name);
    f->setPlaceholderText(placeholder);
    f->setGeometry(frame);
    QPalette palette = f->palette();
    // The placeholder gets its own palette role, so a WindowText colour would not reach it. Grey
    // 90 on white is about 6.9:1, above the 4.5:1 limit, so a field does not add a contrast fault
    // of its own.
    palette.setColor(QPalette::PlaceholderText, QColor(90, 90, 90));
    f->setPalette(palette);
    return f;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& frame)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(frame);
    return b;
}

// A list whose content is taller than the list and as wide (no scroll bars take its room).
QWidget* list(QWidget* parent, const QRect& frame)
{
    // The frame and both scroll bars are switched off so the viewport is exactly as large as the
    // given frame. The "list" and "content" names, with Qt's own name for the viewport between
    // them, make up the path a fault line shows.
    auto* area = new QScrollArea(parent);
    area->setObjectName("list");
    area->setGeometry(frame);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName("content");
    // A scroll area leaves its widget's size alone by default, so this size stands: as wide as the
    // list, and 300 points tall against the lists of 140 and 45 used here.
    content->resize(frame.width(), 300);
    paintWith(content, Qt::white);
    // The content is made without a parent because the scroll area takes ownership of it here.
    area->setWidget(content);
    return content;
}

// Builds the window and its page, lets the caller add widgets and options, then shows the window.
// Siblings stack in the order they are made, so a widget planted directly on the window lies above
// the page unless it is lowered.
Tree tree(const std::function<void(Tree&)>& plant)
{
    Tree t;
    t.window = std::make_unique<QWidget>();
    t.window->resize(320, 240);
    t.page = new QWidget(t.window.get());
    t.page->setObjectName("page");
    t.page->setGeometry(0, 0, 320, 160);
    paintWith(t.page, Qt::white);
    t.options.pages << t.page;
    plant(t);
    // Showing comes after planting because a child added to a window already visible stays hidden
    // until it is shown itself, and a hidden widget would not be checked.
    t.window->show();
    return t;
}

TEST(ScreenCheck, NamesEachPlantedFault)
{
    const QString longText = "A text far longer than the label it was given";
    const struct {
        const char* fault;
        std::function<void(Tree&)> plant;
        // Compared together with the " [" that follows the path in a fault line, so "page" does
        // not also accept a fault of "page/header".
        const char* named; // the widget every fault line names
        const char* says;  // what every fault line says
    } cases[] = {
        {"text wider than its label", [&](Tree& t) { label(t.page, "narrow", longText, {10, 10, 80, 24}); },
         "page/narrow", "the text needs"},
        {"text taller than its label", [](Tree& t) { label(t.page, "flat", "Harbour", {10, 10, 200, 6}); },
         "page/flat", "the text needs"},
        {"wrapped text taller than its label",
         [&](Tree& t) { label(t.page, "wrapped", longText, {10, 10, 120, 20})->setWordWrap(true); }, "page/wrapped",
         "the text needs"},
        {"turned text longer than its label's height",
         [](Tree& t) { label(t.page, "turned", "Saturday 14 June", {10, 10, 24, 40})->setProperty("turned", true); },
         "page/turned", "the text needs"},
        {"field's placeholder wider than the field",
         [&](Tree& t) { field(t.page, "field", longText, {10, 10, 90, 28}); },
         "page/field", "the text needs"},
        {"button title wider than the button", [&](Tree& t) { button(t.page, "wordy", longText, {10, 10, 70, 32}); },
         "page/wordy", "the text needs"},
        {"label cut by the view it lies in",
         [](Tree& t) {
             // The label is 140 points wide, but starts at 20 in a holder of 60, so only its first
             // 40 points show. The fault therefore comes from the holder and not from the label's
             // own frame.
             auto* holder = new QWidget(t.page);
             holder->setObjectName("holder");
             holder->setGeometry(10, 10, 60, 30);
             label(holder, "inside", "Skjærhalden", {20, 0, 140, 30});
         },
         "page/holder/inside", "the text is cut by a view around it"},
        {"list row cut by its own cell",
         [](Tree& t) {
             // The cell is 8 points tall and its row 30, while the list has room for 140. The cut
             // is made by the cell, which scrolling cannot undo, unlike a cut at the list's edge.
             QWidget* content = list(t.page, {10, 10, 300, 140});
             auto* cell = new QWidget(content);
             cell->setObjectName("cell");
             cell->setGeometry(0, 0, 300, 8);
             label(cell, "row", "Drøbak", {10, 0, 200, 30});
         },
         "page/list/qt_scrollarea_viewport/content/cell/row", "the text is cut by a view around it"},
        {"elided text", [](Tree& t) { label(t.page, "name", QString::fromUtf8("Hvaler Gjestehavn og B\u2026"), {10, 10, 300, 24}); },
         "page/name", "the text is elided"},
        {"character no face has",
         [](Tree& t) { label(t.page, "sign", QString("Wind ") + QChar(0xE005), {10, 10, 300, 24}); }, "page/sign",
         "shows a character no face has"},
        {"two texts overlapping",
         [](Tree& t) {
             label(t.page, "speed", "11.7 kn", {10, 10, 150, 24});
             label(t.page, "course", "015", {40, 14, 150, 24});
         },
         "page/speed", "overlaps page/course"},
        {"two buttons overlapping",
         [](Tree& t) {
             // The frames span 10 to 110 and 90 to 190, so they share 20 points, while the centred
             // titles stay apart. The button made later lies on top, which is why the first is the
             // one named.
             button(t.page, "start", "Start", {10, 10, 100, 32});
             button(t.page, "stop", "Stop", {90, 10, 100, 32});
         },
         "page/start", "lies under page/stop"},
        {"grey text on white", [](Tree& t) { label(t.page, "pale", "Free map", {10, 10, 200, 24}, QColor(170, 170, 170)); },
         "page/pale", "contrast"},
        {"half-transparent black on white",
         [](Tree& t) { label(t.page, "thin", "Free map", {10, 10, 200, 24}, QColor(0, 0, 0, 60)); }, "page/thin",
         "contrast"},
        {"black text faded with its panel",
         [](Tree& t) {
             auto* panel = new QWidget(t.page);
             panel->setObjectName("panel");
             panel->setGeometry(10, 10, 220, 40);
             // The label's own ink stays black; only the panel is faded. At a quarter strength
             // over white, black comes out near grey 191, about 1.8:1, so the check must take the
             // opacity of parents into account.
             label(panel, "faded", "Course up", {0, 0, 200, 24});
             app::ui::setAlpha(panel, 0.25);
         },
         "page/panel/faded", "contrast"},
        {"pale span in a rich text",
         [](Tree& t) {
             // The bold part is black and passes, while the span is about 1.7:1 on white. One
             // colour per label would miss it.
             label(t.page, "rich", "<b>12.4 m/s</b> <span style='color:#c8c8c8'>south-west</span>", {10, 10, 300, 24});
         },
         "page/rich", "contrast"},
        {"pale title on a button",
         [](Tree& t) {
             QPushButton* b = button(t.page, "ghost", "Done", {10, 10, 100, 32});
             QPalette palette = b->palette();
             palette.setColor(QPalette::ButtonText, QColor(215, 215, 215));
             b->setPalette(palette);
         },
         "page/ghost", "contrast"},
        {"text straight over the map", [](Tree& t) { label(t.window.get(), "loose", "59.90 N", {10, 180, 150, 24}); },
         "loose", "the text stands straight over the map"},
        {"widget partly outside the window",
         [](Tree& t) {
             // The badge runs from 290 to 350 in a window 320 wide, so 30 points lie outside. It
             // carries no text, which keeps the text rules out of this case.
             auto* badge = new app::controls::LayerView(t.page);
             badge->setObjectName("badge");
             badge->setBackgroundColor(QColor(Qt::blue));
             badge->setGeometry(290, 10, 60, 20);
         },
         "page/badge", "lies partly outside the window"},
        {"push button with neither text nor icon", [](Tree& t) { button(t.page, "blank", "", {10, 10, 44, 44}); },
         "page/blank", "a button with neither a text nor an image"},
        {"own button with neither title nor image",
         [](Tree& t) {
             auto* b = new app::controls::Button(t.page);
             b->setObjectName("bare");
             b->setGeometry(10, 10, 44, 44);
         },
         "page/bare", "a button with neither a text nor an image"},
        {"page that lets the map show",
         [](Tree& t) {
             // With the fill off, only the header's top 60 of the page's 160 points are covered,
             // and the rest shows what is beneath.
             t.page->setAutoFillBackground(false);
             auto* top = new app::controls::LayerView(t.page);
             top->setObjectName("header");
             top->setBackgroundColor(QColor(Qt::white));
             top->setGeometry(0, 0, 320, 60);
         },
         "page", "lets what is under the page show"},
        {"root's button over the page",
         [](Tree& t) {
             // Being a later child of the window, this button lies above the page and takes the
             // presses there. The fault is reported against the page, not the button.
             auto* b = new app::controls::Button(t.window.get());
             b->setObjectName("homeButton");
             b->setTitle("Menu");
             b->setBackgroundColor(QColor(Qt::white));
             b->setGeometry(10, 20, 60, 44);
         },
         "page", "takes no click at"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh tree, so no planted fault carries over into the next.
        Tree t = tree(c.plant);
        const QStringList faults = apptest::checkScreen(t.window.get(), t.options);
        EXPECT_FALSE(faults.isEmpty()) << c.fault << ": not found";
        // Every line has to match, not just one. A new case must therefore trip a single rule on a
        // single widget, or its side effects fail the test.
        for (const QString& fault : faults)
            EXPECT_TRUE(fault.startsWith(c.named + QString(" [")) && fault.contains(c.says))
                << c.fault << ": " << fault.toStdString();
    }
}

// What each rule lets pass, together: texts that fit (one line, wrapped, turned, in a field and
// on buttons), an elided name allowed to elide, an ellipsis alone, hidden, faded-out and covered
// texts, a list row cut only by the list's edge, a mark allowed over the map, a button with an
// image only, and a page that covers what it lies over (a root's button under its own).
TEST(ScreenCheck, PassesACleanTree)
{
    Tree t = tree([](Tree& t) {
        label(t.page, "title", "Outer Oslofjord", {10, 4, 200, 24});
        label(t.page, "note", "Wraps onto a second line", {10, 28, 100, 44})->setWordWrap(true);
        // A turned text runs along the height, so "Sat" has 60 points to fit in and the width of
        // 24 only has to hold the line's height.
        label(t.page, "day", "Sat", {170, 28, 24, 60})->setProperty("turned", true);
        // This frame starts at 200, 10 points inside the title's, which ends at 210. It passes
        // because the texts themselves stay apart, not their frames.
        label(t.page, "name", QString::fromUtf8("Hvaler Gjest\u2026"), {200, 4, 115, 24});
        t.options.elidable << "name";
        label(t.page, "more", QString::fromUtf8("\u2026"), {200, 40, 30, 24});
        label(t.page, "gone", "Hidden", {240, 40, 60, 24})->hide();
        // Grey 200 on white would fail the contrast rule, and the frame overlaps the covered
        // label's. It passes only because zero opacity leaves nothing to see.
        QLabel* faded = label(t.page, "faded", "Faded out", {240, 70, 70, 24}, QColor(200, 200, 200));
        app::ui::setAlpha(faded, 0);
        label(t.page, "under", "Covered", {200, 70, 60, 24}, QColor(230, 230, 230));
        // Made after the "under" label so that it lies above it. Its frame, 195 to 265 by 66 to
        // 98, encloses the label's 200 to 260 by 70 to 94, so none of that pale text shows.
        auto* cover = new app::controls::LayerView(t.page);
        cover->setObjectName("cover");
        cover->setBackgroundColor(QColor(Qt::white));
        cover->setGeometry(195, 66, 70, 32);
        field(t.page, "field", "Search", {10, 80, 150, 28});
        button(t.page, "ok", "OK", {10, 116, 80, 32});
        // A root's button under the page, where the page's own button stands.
        button(t.window.get(), "menu", "Menu", {10, 116, 80, 32})->lower();
        auto* image = new app::controls::Button(t.page);
        image->setObjectName("locate");
        QImage picture(16, 16, QImage::Format_ARGB32);
        // A new QImage has undefined pixels until it is filled.
        picture.fill(Qt::blue);
        image->setImage(picture, app::controls::ControlState::Normal);
        image->setGeometry(100, 116, 38, 38);
        // Rows 30 points apart in a list 45 points tall: the second is cut by the list's edge only.
        QWidget* content = list(t.page, {200, 100, 110, 45});
        const char* rows[] = {"Son", "Horten", "Drøbak", "Moss"};
        // Rows start at 0, 30, 60 and 90 and are 24 tall. In a list of 45 the second shows 15 of
        // its points, and the last two lie wholly out of view.
        for (int i = 0; i < 4; ++i)
            label(content, "row", QString::fromUtf8(rows[i]), {10, 30 * i, 80, 24});
        // The same text and frame as the "loose" label of the planted faults; only the overMap
        // entry makes it pass.
        label(t.window.get(), "mark", "59.90 N", {10, 180, 150, 24});
        t.options.overMap << "mark";
    });
    const QStringList faults = apptest::checkScreen(t.window.get(), t.options);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

TEST(ScreenCheck, ContrastRatioOfKnownPairs)
{
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 is 21.
    // The darker colour is passed first here, so the result must not depend on the order of the
    // arguments.
    EXPECT_NEAR(apptest::contrastRatio(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(apptest::contrastRatio(Qt::white, Qt::white), 1, 1e-9);
    // The threshold's neighbourhood: #767676 on white is just above 4.5, #777777 just below.
    EXPECT_GT(apptest::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.5);
    // By that formula #767676 gives about 4.54 and #777777 about 4.48, so one step of grey crosses
    // the limit and a small error in the luminance curve would show.
    EXPECT_LT(apptest::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.5);
}

} // namespace
