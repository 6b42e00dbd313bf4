// Sheets in the middle of the screen, the tutorial pages shown in them and the clip player,
// headless on the manual clock; then the tutorial script of gridal-app with its screenshot.
#include "AppFixture.h"
#include "AppRun.h"
#include "support/QtPrinters.h"

#include "look/Talvo.h"
#include "shell/TutorialPageController.h"
#include "ui/Animation.h"
#include "ui/ModalPresentation.h"
#include "ui/SyntheticInput.h"
#include "ui/TVUIPlayerView.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QImage>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <tuple>

namespace {

using namespace app;
using apptest::writeFile;
using Idiom = platform::Device::Idiom;

// The sheet tests and the tutorial tests share this fixture. A test opens a window of a chosen
// size on a pad or a phone, presents a controller on its root and moves the manual clock with
// advance(), so a transition can be looked at half way or at its last millisecond. Video calls
// land in one list, stamped with that clock. Controllers that have been put away stay in memory
// until settle() handles their deferred deletion, which lets a test look at them after the
// dismissal and then check that they are gone.
class SheetTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The words differ from the plain "OK" and "Next", so a button that reads "Done" or
        // "Onward" shows that its text came through the strings file.
        writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                  "\"tutorial_button_ok\" = \"Done\";\n\"tutorial_button_next\" = \"Onward\";\n");
        // One letter of content is enough: the tests look at whether a page got a player and at
        // the recorded calls, not at pictures.
        writeFile(bundle.filePath("ClipA.mov"), "a");
        writeFile(bundle.filePath("ClipB.mov"), "b");
    }
    void TearDown() override
    {
        // The window goes before the base fixture is taken down, the reverse of the order in which
        // the two were set up.
        window.reset();
        AppFixture::TearDown();
    }
    // A fresh start on the device, its window of the size, the video calls written down as
    // "t=MS EVENT CLIP".
    void openWindow(Idiom idiom, QSize size)
    {
        // The old window goes before the new start, so no widget of an earlier round is found in
        // the next one.
        window.reset();
        start(idiom);
        platform->recorders().video.setSink([this](const QString&) {
            // Reads back the newest stored entry instead of parsing the string handed to the sink,
            // which relies on the recorder storing an entry before it tells the sink.
            const QJsonObject entry = platform->recorders().video.entries().last();
            // Takes what follows the last slash and cuts it at its first dot: a url ending in
            // "/ClipA.mov" gives "ClipA". An entry without a url gives no clip name.
            const QString clip = entry.value("url").toString().section('/', -1).section('.', 0, 0);
            // The trim removes the space left at the end when there is no clip name. Patterns that
            // end in a space after the event therefore match entries with a clip and pass over the
            // others.
            video << QString("t=%1 %2 %3").arg(platform->scheduler().elapsedMs()).arg(entry.value("event").toString(), clip).trimmed();
        });
        window = std::make_unique<ui::Window>();
        window->resize(size);
        window->setRootViewController(new ui::ViewController);
        window->makeKeyAndVisible();
    }
    ui::ViewController* root() { return window->rootViewController(); }
    // The assertion is fatal for this helper alone: when it fails, the helper returns and the
    // calling test goes on with its next line.
    void advance(int ms) { ASSERT_TRUE(platform->scheduler().advance(ms)); }
    // What deleteLater left behind goes.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::unique_ptr<ui::Window> window;
    // Grows through a whole test, across openWindow() calls as well; a test that looks at one step
    // clears it first.
    QStringList video;
};

// The transitioning delegate is what turns a plain controller into a sheet: with it set,
// tlv_modalPresentationController() finds the presentation, while for the window's root it finds
// none. The controller is returned without a parent and is deleted some time after its dismissal,
// so tests hold it in a QPointer.
ui::ViewController* sheetController(QSize preferred)
{
    auto* controller = new ui::ViewController;
    controller->setPreferredContentSize(preferred);
    controller->setTransitioningDelegate(&ui::TVUIModalPresentationManager::sharedInstance());
    return controller;
}

TEST_F(SheetTest, FrameFollowsTheIdiomThePaddingAndThePreferredSize)
{
    // The frame is the preferred size plus 2 points in width and 4 in height, centred: 320x540
    // becomes 322x544, and in 768x1024 that starts at (768-322)/2 = 223 and (1024-544)/2 = 240. On
    // a phone where this does not fit, the frame is the container less the padding on each side,
    // 320-44 = 276 by 568-44 = 524. With no padding it takes the full 568 points of height, though
    // 544 would fit. A zero in either preferred dimension brings in 540x620 for both, hence
    // 542x624.
    struct Case {
        Idiom idiom;
        QSize container, preferred;
        double padding;
        QRect frame;
    } cases[] = {
        {Idiom::Pad, {768, 1024}, {320, 540}, 0, {223, 240, 322, 544}},
        {Idiom::Pad, {320, 568}, {320, 540}, 22, {-1, 12, 322, 544}}, // a tablet's sheet is never limited
        {Idiom::Phone, {320, 568}, {320, 540}, 22, {22, 22, 276, 524}},
        {Idiom::Phone, {320, 568}, {320, 540}, 0, {0, 0, 320, 568}},
        {Idiom::Phone, {1000, 1000}, {0, 100}, 22, {229, 188, 542, 624}},
        {Idiom::Pad, {1000, 1000}, {320, 0}, 0, {229, 188, 542, 624}},
        // Halves round away from zero, on both sides of it.
        {Idiom::Pad, {768, 1024}, {321, 541}, 0, {223, 240, 323, 545}},
        {Idiom::Pad, {320, 480}, {321, 541}, 0, {-2, -33, 323, 545}},
    };
    for (const Case& c : cases) {
        // The idiom belongs to the started device, so each row needs a start of its own.
        start(c.idiom);
        ui::ViewController presented;
        presented.setPreferredContentSize(c.preferred);
        // The presenter may be null here, because the frame is worked out from the presented
        // controller's preferred size, the padding, the idiom and the container size passed in.
        ui::TVUIModalPresentationController sheet(&presented, nullptr);
        sheet.setMinimalPaddingForFullScreen(c.padding);
        EXPECT_EQ(sheet.frameOfPresentedViewInContainerView(c.container), c.frame)
            << (c.idiom == Idiom::Pad ? "pad " : "phone ") << c.container.width() << "x" << c.container.height()
            << " preferring " << c.preferred.width() << "x" << c.preferred.height() << " padding " << c.padding;
    }
}

TEST_F(SheetTest, SheetOnAPadDimsTheScreenFollowsARotationAndClosesOnATapOutsideOnly)
{
    openWindow(Idiom::Pad, {768, 1024});
    // A QPointer turns null by itself when the controller is deleted, which the end of the test
    // relies on.
    QPointer<ui::ViewController> controller = sheetController({320, 540});
    ASSERT_TRUE(root()->presentViewController(controller, true));
    auto* sheet = ui::tlv_modalPresentationController(controller);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(ui::tlv_modalPresentationController(root()), nullptr);
    QWidget* dimming = sheet->tlv_dimmingView();
    QWidget* presented = sheet->tlv_presentedView();
    EXPECT_EQ(presented->geometry(), QRect(223, 240, 322, 544));
    EXPECT_EQ(controller->view()->parentWidget(), presented);
    // The content sits one point inside the border on each side, and the shadow strip takes two
    // more below: 1+540+1 = 542 for the border view, then 2 for the shadow, 544 in all.
    EXPECT_EQ(controller->view()->geometry(), QRect(1, 1, 320, 540));
    EXPECT_EQ(sheet->tlv_backgroundView()->geometry(), QRect(0, 0, 322, 544));
    EXPECT_EQ(sheet->tlv_backgroundView()->borderView()->geometry(), QRect(0, 0, 322, 542));
    EXPECT_EQ(sheet->tlv_backgroundView()->shadowView()->geometry(), QRect(0, 542, 322, 2));
    // The dimming covers the window, over the root's view and under the sheet, and fades in
    // with the presentation.
    ASSERT_EQ(dimming->parentWidget(), window.get());
    EXPECT_EQ(dimming->geometry(), window->rect());
    // Qt keeps sibling widgets in stacking order, the later child drawn over the earlier, so the
    // index in children() tells what covers what.
    const QObjectList stack = window->children();
    EXPECT_LT(stack.indexOf(root()->view()), stack.indexOf(dimming));
    EXPECT_LT(stack.indexOf(dimming), stack.indexOf(presented));
    EXPECT_EQ(ui::alpha(dimming), 0.0);
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(ui::alpha(dimming), 1.0);
    EXPECT_TRUE(root()->view()->isVisible()) << "a sheet keeps the presenter's view";

    // Centred again in the turned window: (1024-322)/2 = 351 and (768-544)/2 = 112.
    window->resize(1024, 768);
    EXPECT_EQ(presented->geometry(), QRect(351, 112, 322, 544));
    EXPECT_EQ(dimming->geometry(), QRect(0, 0, 1024, 768));

    // The clock runs for a full transition afterwards, so a dismissal wrongly started by this tap
    // would have finished and be noticed.
    ui::sendTap(controller->view());
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(root()->presentedViewController(), controller.data()) << "a tap inside the sheet";

    // The point 5,5 is given because the sheet covers the middle of the dimming; its frame now
    // starts at 351,112.
    ui::sendTap(dimming, QPointF(5, 5));
    advance(ui::ViewController::kTransitionMs / 2);
    EXPECT_GT(ui::alpha(dimming), 0.0);
    EXPECT_LT(ui::alpha(dimming), 1.0);
    ui::sendTap(dimming, QPointF(5, 5)); // while it goes: nothing more
    // The two halves add up to one transition counted from the first tap, so the second tap must
    // not have started the dismissal over.
    advance(ui::ViewController::kTransitionMs / 2);
    EXPECT_EQ(root()->presentedViewController(), nullptr);
    // Looks through a raw pointer, so it has to come before settle(), which carries out the
    // deferred deletions.
    EXPECT_EQ(dimming->parentWidget(), nullptr);
    EXPECT_EQ(ui::findWidget("modal.dimming"), nullptr);
    EXPECT_EQ(ui::findWidget("modal.sheet"), nullptr);
    settle();
    EXPECT_TRUE(controller.isNull());
    EXPECT_EQ(window->findChildren<ui::TVUIModalPresentedView*>().size(), 0);
}

TEST_F(SheetTest, FullScreenOnAPhoneHidesThePresenterAndDimsNothing)
{
    openWindow(Idiom::Phone, {320, 568});
    QPointer<ui::ViewController> controller = sheetController({320, 540});
    ASSERT_TRUE(root()->presentViewController(controller, false));
    auto* sheet = ui::tlv_modalPresentationController(controller);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isFullScreen());
    // The sheet would be 322 points wide and the screen has 320, so with no padding it takes the
    // whole container and the content fills it without border, shadow or dimming.
    EXPECT_EQ(sheet->tlv_presentedView()->geometry(), QRect(0, 0, 320, 568));
    EXPECT_EQ(controller->view()->geometry(), QRect(0, 0, 320, 568));
    EXPECT_EQ(sheet->tlv_dimmingView()->parentWidget(), nullptr);
    EXPECT_EQ(sheet->tlv_backgroundView()->parentWidget(), nullptr);
    EXPECT_EQ(sheet->tlv_presentedView()->backgroundView(), nullptr);
    EXPECT_FALSE(root()->view()->isVisible());
    // After the turn the width would fit, but 544 points of height do not fit in 320, so it stays
    // full screen.
    window->resize(568, 320);
    EXPECT_EQ(controller->view()->geometry(), QRect(0, 0, 568, 320));

    // Without animation the dismissal is complete when the call returns; the clock is not moved.
    controller->dismissViewControllerAnimated(false);
    EXPECT_TRUE(root()->view()->isVisible());
    EXPECT_EQ(root()->presentedViewController(), nullptr);
    // The sheet is still readable here because its deletion is deferred and settle() has not run.
    EXPECT_FALSE(sheet->tlv_presentedView()->isVisible());
}

TEST_F(SheetTest, ACancelledPresentationLeavesNothingInTheContainer)
{
    start(Idiom::Pad);
    for (const bool completed : {false, true}) {
        // Declared first and so destroyed last: the sheet and both controllers, whose views are
        // placed in it, go before it does.
        QWidget container;
        container.resize(768, 1024);
        ui::ViewController presenting, presented;
        ui::TVUIModalPresentationController sheet(&presented, &presenting);
        // The test plays the part of the presenting side and calls the transition hooks by hand,
        // so it puts the presented view into the container itself.
        sheet.presentedView()->setParent(&container);
        sheet.presentationTransitionWillBegin(&container);
        sheet.presentationTransitionDidEnd(completed);
        // One comparison serves both rounds: after a cancelled transition the dimming, the
        // background and the controller's view have no parent, after a completed one they stay
        // where they were put.
        EXPECT_EQ(sheet.tlv_dimmingView()->parentWidget() == &container, completed) << completed;
        EXPECT_EQ(sheet.tlv_backgroundView()->parentWidget() != nullptr, completed);
        EXPECT_EQ(presented.view()->parentWidget() != nullptr, completed);
    }
}

using TutorialTest = SheetTest;

// One map for each page, in the order of the clips: "ClipA" gives a page with that video and the
// text "About ClipA".
QList<QVariantMap> pages(const QStringList& clips)
{
    QList<QVariantMap> configuration;
    for (const QString& clip : clips)
        configuration << QVariantMap{{"videoName", clip}, {"text", "About " + clip}};
    return configuration;
}

TEST_F(TutorialTest, OnePageReadsOKAndItsPressClosesTheSheet)
{
    // A clip missing from the bundle leaves the page without a player, working as ever.
    for (const QString& clip : {QString("ClipA"), QString("Missing")}) {
        openWindow(Idiom::Phone, {320, 568});
        QPointer<TutorialPageController> pager = new TutorialPageController;
        pager->setControllersConfiguration(pages({clip}));
        ASSERT_TRUE(root()->presentViewController(pager, true));
        auto* sheet = ui::tlv_modalPresentationController(pager);
        ASSERT_NE(sheet, nullptr);
        // The test sets no delegate and no padding, so both come from the pager: 22 points on each
        // side leave 276 by 524.
        EXPECT_EQ(sheet->tlv_presentedView()->geometry(), QRect(22, 22, 276, 524));
        TutorialVideoController* page = pager->displayedController();
        ASSERT_NE(page, nullptr);
        // A single page is also the last one, so its button carries the closing title and not the
        // one for going on.
        EXPECT_EQ(page->button()->text(), "Done");
        EXPECT_EQ(page->label()->text(), "About " + clip);
        EXPECT_EQ(page->playerView()->player() != nullptr, clip == "ClipA");
        advance(ui::ViewController::kTransitionMs);
        ui::sendTap(page->button());
        advance(ui::ViewController::kTransitionMs);
        EXPECT_EQ(root()->presentedViewController(), nullptr) << clip;
        settle();
        EXPECT_TRUE(pager.isNull());
    }
    // Holds the lines of both rounds. The first plays at 0 and pauses at 600, after 300 ms of
    // opening and 300 ms of closing; the round without a clip adds nothing.
    EXPECT_EQ(video.filter(QRegularExpression(" (play|pause|seek|end) ")),
              QStringList({"t=0 play ClipA", "t=600 pause ClipA"}));
}

TEST_F(TutorialTest, TwoPagesShowTheFirstAtOnceSlideTheSecondInWithNextAndCloseWithOK)
{
    openWindow(Idiom::Phone, {320, 568});
    auto* pager = new TutorialPageController;
    pager->setControllersConfiguration(pages({"ClipA", "ClipB"}));
    ASSERT_TRUE(root()->presentViewController(pager, true));
    QPointer<TutorialVideoController> first = pager->displayedController();
    ASSERT_TRUE(first);
    EXPECT_EQ(pager->displayedControllerIndex(), 0);
    // The sheet of 276x524 less its border and shadow: 276-2 = 274 by 524-4 = 520.
    EXPECT_EQ(first->view()->geometry(), QRect(0, 0, 274, 520)) << "the first page without a slide";
    EXPECT_EQ(first->button()->text(), "Onward");
    advance(ui::ViewController::kTransitionMs);

    ui::sendTap(first->button());
    // The pager already names the second page as displayed while the slide has yet to run; both
    // pages exist until it ends.
    QPointer<TutorialVideoController> second = pager->displayedController();
    ASSERT_TRUE(second && second != first);
    EXPECT_EQ(pager->displayedControllerIndex(), 1);
    EXPECT_EQ(second->button()->text(), "Done");
    // Half way, the second page is still coming in from the right and the first is leaving to the
    // left.
    advance(ui::ViewController::kTransitionMs / 2);
    EXPECT_GT(second->view()->x(), 0);
    EXPECT_LT(second->view()->x(), 274);
    EXPECT_LT(first->view()->x(), 0);
    advance(ui::ViewController::kTransitionMs / 2);
    EXPECT_EQ(second->view()->geometry(), QRect(0, 0, 274, 520));
    EXPECT_EQ(ui::findWidget("tutorial.button"), second->button()) << "only the second page's button is left";
    settle();
    EXPECT_TRUE(first.isNull());

    ui::sendTap(second->button());
    ui::sendTap(second->button()); // a second press while the sheet goes asks nothing more
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(root()->presentedViewController(), nullptr);
    // The clips overlap during the slide: the second starts with it at 300, the first pauses when
    // it is over at 600. The last pause at 900 marks the end of the closing.
    EXPECT_EQ(video.filter(QRegularExpression(" (play|pause) ")),
              QStringList({"t=0 play ClipA", "t=300 play ClipB", "t=600 pause ClipA", "t=900 pause ClipB"}));
}

TEST_F(TutorialTest, AnEmptyConfigurationIsAnEmptyWhiteSheetThatTheDimmingCloses)
{
    openWindow(Idiom::Phone, {320, 568});
    auto* pager = new TutorialPageController;
    ASSERT_TRUE(root()->presentViewController(pager, false));
    EXPECT_EQ(pager->displayedController(), nullptr);
    EXPECT_TRUE(pager->childViewControllers().empty());
    // The grabbed image is measured in its own pixels, so the middle is taken from the image's
    // size and not from the view's.
    const QImage image = pager->view()->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::white));
    // On a phone the pager's sheet leaves a margin of 22 points, and 5,5 falls into that margin.
    ui::sendTap(ui::tlv_modalPresentationController(pager)->tlv_dimmingView(), QPointF(5, 5));
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

TEST_F(TutorialTest, LeavingAPagePausesItsClipAndReturningPlaysIt)
{
    openWindow(Idiom::Pad, {768, 1024});
    auto* pager = new TutorialPageController;
    pager->setControllersConfiguration(pages({"ClipA"}));
    ASSERT_TRUE(root()->presentViewController(pager, false));
    video.clear();
    // The pager has already appeared, so the first change is a leave. The transitions are called
    // directly and without animation, which keeps the clock at 0; the list is compared unfiltered,
    // so each change must cause exactly one video call.
    for (const bool appearing : {false, true, false, true}) {
        pager->beginAppearanceTransition(appearing, false);
        pager->endAppearanceTransition();
    }
    EXPECT_EQ(video, QStringList({"t=0 pause ClipA", "t=0 play ClipA", "t=0 pause ClipA", "t=0 play ClipA"}));
}

TEST_F(TutorialTest, AClipFadesOutRewindsWaitsFadesInAndPlaysAgain)
{
    openWindow(Idiom::Pad, {768, 1024});
    auto* pager = new TutorialPageController;
    pager->setControllersConfiguration(pages({"ClipA"}));
    ASSERT_TRUE(root()->presentViewController(pager, false));
    ui::TVUIPlayerView* playerView = pager->displayedController()->playerView();
    video.clear();
    // From the end of the clip: fading out takes 1000 ms, then the clip is rewound and paused, 500
    // ms pass, fading in takes 200 ms and playing starts at 1700.
    playerView->player()->playToEnd();
    advance(500);
    EXPECT_GT(ui::alpha(playerView), 0.0);
    EXPECT_LT(ui::alpha(playerView), 1.0);
    advance(500);
    EXPECT_EQ(ui::alpha(playerView), 0.0);
    // 500+500+499 = 1499, the last millisecond of the wait; 101 more reach 1600, the middle of the
    // fade in.
    advance(499);
    EXPECT_EQ(ui::alpha(playerView), 0.0) << "still waiting";
    advance(101);
    EXPECT_GT(ui::alpha(playerView), 0.0);
    advance(100);
    EXPECT_EQ(ui::alpha(playerView), 1.0);
    EXPECT_EQ(video, QStringList({"t=0 end ClipA", "t=1000 seek ClipA", "t=1000 pause ClipA", "t=1700 play ClipA"}));
}

// Counts the calls, so that a clip reported twice would be seen as well as one not reported.
class Finished : public ui::TVUIPlayerViewDelegate {
public:
    void playerViewDidFinishVideo(ui::TVUIPlayerView*) override { ++count; }
    int count = 0;
};

TEST_F(SheetTest, PlayerViewHearsTheEndOfItsOwnClipOnlyAndRewindsWhenRepeating)
{
    openWindow(Idiom::Phone, {320, 480});
    struct Case {
        // The two switches are independent: repeating decides whether the clip is rewound, the
        // delegate whether the end is reported. The table runs through all four combinations.
        bool autoRepeat, withDelegate;
        int seeks, finished;
    } cases[] = {{true, false, 1, 0}, {false, false, 0, 0}, {true, true, 1, 1}, {false, true, 0, 1}};
    for (const Case& c : cases) {
        ui::TVUIPlayerView view;
        Finished delegate;
        view.setAutoRepeat(c.autoRepeat);
        if (c.withDelegate)
            view.setDelegate(&delegate);
        auto replaced = std::make_shared<ui::VideoPlayer>("file:///old.mov");
        // Setting a second player must cut the link to the first, so the end of the replaced one
        // is played below and must have no effect.
        view.setPlayer(replaced);
        auto player = std::make_shared<ui::VideoPlayer>("file:///clip.mov");
        view.setPlayer(player);
        EXPECT_EQ(player->actionAtItemEnd(), ui::VideoPlayer::ActionAtItemEnd::None);
        ui::VideoPlayer other("file:///other.mov");
        video.clear();
        replaced->playToEnd();
        other.playToEnd();
        // Three players reach their end, but at most one seek and one report may follow, both from
        // the player the view holds now.
        player->playToEnd();
        EXPECT_EQ(video.filter("seek").size(), c.seeks) << c.autoRepeat << c.withDelegate;
        EXPECT_EQ(delegate.count, c.finished) << c.autoRepeat << c.withDelegate;
    }
    // Searched in the recorder's own entries, since the video list keeps just time, event and
    // clip. With no such entry an empty object comes back, and the comparisons below fail instead
    // of reading something that is not there.
    const QJsonObject category = [&] {
        for (const QJsonObject& e : platform->recorders().video.entries())
            if (e.value("event") == "audioSessionCategory")
                return e;
        return QJsonObject();
    }();
    EXPECT_EQ(category.value("category").toString(), "playback");
    EXPECT_EQ(category.value("options").toArray().first().toString(), "mixWithOthers");
}

TEST(TutorialScript, PresentsTheRouteTutorialOnAPadPressesNextAndOKAndShowsTheSheetOverTheDimmedMap)
{
    QTemporaryDir home;
    // Runs the real program as a process of its own, so what can be checked is its exit status,
    // its printed lines and the images it leaves in the home directory.
    const apptest::AppRun run =
        apptest::runApp({"--headless", "--device", "pad", "--size", "768x1024", "--home", home.path(), "--script",
                         apptest::example("tutorial.txt")},
                        QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
    auto has = [&](const QString& line) { return lines.contains(line); };
    // The dump indents by two spaces for each level, so these lines fix the nesting too: the sheet
    // beside the dimming, the pager's view inside the sheet. The frames are those of the pad case
    // above.
    EXPECT_TRUE(has("t=700 dump   QWidget name=modal.dimming frame=(0,0,768,1024) alpha=1 hidden=no")) << run.output;
    EXPECT_TRUE(has("t=700 dump   TVUIModalPresentedView name=modal.sheet frame=(223,240,322,544) alpha=1 hidden=no"));
    EXPECT_TRUE(has("t=700 dump     QWidget name=tutorial frame=(1,1,320,540) alpha=1 hidden=no"));
    EXPECT_EQ(lines.filter(QRegularExpression("^t=700 dump .*tutorial.button .*text=\"Next\"$")).size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression("^t=2700 dump .*tutorial.button .*text=\"OK\"$")).size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression("^t=2700 dump .*tutorial.text .*text=\"Drag a route point to move it.\"$")).size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression("^t=2700 dump .*tutorial.page .*hidden=no")).size(), 1)
        << "the first page has gone";
    EXPECT_EQ(lines.filter(QRegularExpression("^t=3000 dump .*(modal.dimming|tutorial)")).size(), 0);
    // The clip loop, then the pages' clips as they come and go.
    QStringList clips;
    // Captures the time, the event and the clip name, and leaves out the rest of the recorded
    // line.
    const QRegularExpression event("^(t=\\d+) record .*\"event\":\"(play|pause|seek|end)\".*(TutorialRoute\\w+)\\.mov");
    for (const QString& line : lines)
        if (const auto m = event.match(line); m.hasMatch())
            clips << m.captured(1) + " " + m.captured(2) + " " + m.captured(3);
    // The same timing as in the fade test, shifted by 700: rewound at 1700, played again at 2400.
    // The second page starts at 2400 as well, the first is paused when the slide ends at 2700, and
    // the sheet has closed by 3000.
    EXPECT_EQ(clips, QStringList({"t=400 play TutorialRouteNew", "t=700 end TutorialRouteNew", "t=1700 seek TutorialRouteNew",
                                  "t=1700 pause TutorialRouteNew", "t=2400 play TutorialRouteNew",
                                  "t=2400 play TutorialRouteDrag", "t=2700 pause TutorialRouteNew",
                                  "t=3000 pause TutorialRouteDrag"}));

    // The screenshot in device pixels: the map dimmed around the sheet (the same map, undimmed,
    // once the sheet has gone), the sheet's dark border, its shadow strip and its white inside.
    const QImage open(home.filePath("tutorial.png"));
    const QImage closed(home.filePath("closed.png"));
    ASSERT_EQ(open.size(), QSize(1536, 2048));
    ASSERT_EQ(closed.size(), QSize(1536, 2048));
    // Pixel 20,20 is point 10,10, well outside the sheet, so both images show the map there.
    const QColor map = closed.pixelColor(20, 20);
    const QColor dimmed = open.pixelColor(20, 20);
    for (const auto& [channel, shown] : {std::pair{map.red(), dimmed.red()}, {map.green(), dimmed.green()},
                                         {map.blue(), dimmed.blue()}})
        EXPECT_NEAR(shown, channel * 0.7, 2) << "dimmed by black at 0.3";
    EXPECT_NE(map, dimmed);
    // Two pixels to a point: the sheet runs from column 446 to column 545*2-1 = 1089, the last one
    // that still belongs to it.
    const int left = 223 * 2, top = 240 * 2, right = (223 + 322) * 2 - 1;
    EXPECT_EQ(open.pixelColor(left, top + 200), tlv_darkColor());
    EXPECT_EQ(open.pixelColor(right, top + 200), tlv_darkColor());
    EXPECT_EQ(open.pixelColor(left + 100, top), tlv_darkColor());
    // The strip's colour is see-through: over the dimmed map.
    const QColor strip = tlv_thinSeparatorColor();
    // The strip covers points 782 and 783, which are pixel rows 1564 to 1567; this reads the
    // second of them.
    const QColor shadow = open.pixelColor(left + 100, (240 + 542) * 2 + 1);
    for (const auto& [shown, over, under] : {std::tuple{shadow.red(), strip.red(), dimmed.red()},
                                             {shadow.green(), strip.green(), dimmed.green()},
                                             {shadow.blue(), strip.blue(), dimmed.blue()}})
        EXPECT_NEAR(shown, over * strip.alphaF() + under * (1 - strip.alphaF()), 2);
    // Four pixels are two points, past the border of one point. The next line reads one point
    // outside the sheet and expects the map to have the same flat colour there as at 20,20.
    EXPECT_EQ(open.pixelColor(left + 4, top + 4), QColor(Qt::white));
    EXPECT_EQ(open.pixelColor(left - 2, top + 200), dimmed);
}

TEST(TutorialScript, AnUnknownTutorialIsRefusedBeforeAnythingRunsAndAnEndWithoutAClipFails)
{
    QTemporaryDir home;
    // Two ways to fail: a script with an unknown name, a missing argument or a surplus one ends
    // with status 2, while a well-formed command that cannot be carried out ends with 1 and prints
    // an error line.
    const struct {
        const char* text;
        int status;
        const char* line;
    } cases[] = {
        {"tutorial RouteOld\n", 2, ""},
        {"tutorial\n", 2, ""},
        {"video-end now\n", 2, ""},
        {"video-end\n", 1, "error no clip on screen"},
    };
    for (const auto& c : cases) {
        const QString script = home.filePath("s.txt");
        writeFile(script, c.text);
        const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--script", script});
        EXPECT_EQ(run.status, c.status) << c.text;
        EXPECT_TRUE(run.output.contains(c.line)) << c.text << run.output;
    }
}

} // namespace
