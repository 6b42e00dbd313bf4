// The controller layer, the look and the alerts, headless on the manual clock.
#include "AppFixture.h"

#include "look/Talvo.h"
#include "shell/TLVAlertManager.h"
#include "ui/Animation.h"
#include "ui/Gestures.h"
#include "ui/ItemViews.h"
#include "ui/NavigationController.h"
#include "ui/SyntheticInput.h"
#include "ui/ViewController.h"
#include "ui/WidgetDump.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPushButton>

#include <cmath>

namespace {

using namespace app;
using apptest::writeFile;

// A controller that writes down its lifecycle.
class Recorded : public ui::ViewController {
public:
    // The log is held by reference, so several controllers write into one list and the order of
    // calls between them can be read from it.
    Recorded(const QString& name, QStringList& log) : m_name(name), m_log(log) {}
    void viewDidLoad() override { m_log << m_name + " load"; }
    void viewWillAppear(bool) override { m_log << m_name + " willAppear"; }
    void viewDidAppear(bool) override { m_log << m_name + " didAppear"; }
    void viewWillDisappear(bool) override { m_log << m_name + " willDisappear"; }
    void viewDidDisappear(bool) override { m_log << m_name + " didDisappear"; }
    // A null parent means that the controller has been taken out of its container.
    void didMoveToParentViewController(ui::ViewController* parent) override
    {
        m_log << m_name + (parent ? " moved in" : " moved out");
    }

private:
    QString m_name;
    QStringList& m_log;
};

// Each test starts with a window of 320x480 that has an empty root controller and is already
// shown. Tests replace the root, present on it or add widgets to its view, and move the manual
// clock to finish what is animated.
class UiTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The value differs from its key, so a localised title can be told from one that merely
        // repeats the key.
        writeFile(bundle.filePath("en.lproj/Localizable.strings"), "\"Cancel\" = \"Avbryt\";\n");
        openWindow();
    }
    void TearDown() override
    {
        window.reset();
        AppFixture::TearDown();
    }
    // The window is shown only after its size and its root are set, so the root's view is laid out
    // at that size from the start.
    void openWindow(QSize size = QSize(320, 480))
    {
        window = std::make_unique<ui::Window>();
        window->resize(size);
        window->setRootViewController(new ui::ViewController);
        window->makeKeyAndVisible();
    }
    void advance(int ms) { ASSERT_TRUE(platform->scheduler().advance(ms)); }
    // The topmost controller if it is an alert, otherwise null: the cast fails for an ordinary
    // controller, so a null result also serves as the check that no alert is left.
    TLVAlertController* topAlert()
    {
        return qobject_cast<TLVAlertController*>(TLVAlertManager::presentingViewController());
    }

    std::unique_ptr<ui::Window> window;
};

TEST_F(UiTest, ColoursAndTheDarkerShade)
{
    EXPECT_EQ(tlv_darkColor(), QColor(35, 45, 50));
    // One step of red apart from the dark colour, so the two are separate values and cannot stand
    // in for each other.
    EXPECT_EQ(tlv_mapScaleBlackColor(), QColor(36, 45, 50));
    EXPECT_NEAR(tlv_thinSeparatorColor().alphaF(), 0.3, 1e-4);
    EXPECT_EQ(tlv_AISColor(), QColor(255, 111, 0));

    // The shade divides the HSV value by 1.5 and leaves the rest alone: white goes from 1 to 0.667
    // and stays without saturation.
    const QColor grey = tlv_darkerColor(Qt::white);
    EXPECT_NEAR(grey.valueF(), 1 / 1.5, 1e-4);
    EXPECT_NEAR(grey.hsvSaturationF(), 0, 1e-6);
    // The largest channel is 1, so the value starts at 1 here too and ends at 0.667, with hue and
    // opacity kept. The tolerances are there because QColor stores its channels as rounded
    // integers.
    const QColor blue = tlv_darkerColor(QColor::fromRgbF(0, 0.5f, 1, 0.4f));
    EXPECT_NEAR(blue.valueF(), 1 / 1.5, 1e-4);
    EXPECT_NEAR(blue.hsvHueF(), QColor::fromRgbF(0, 0.5f, 1).hsvHueF(), 1e-3);
    EXPECT_NEAR(blue.alphaF(), 0.4, 1e-3);
}

TEST_F(UiTest, PixelConstantIsInDevicePixelsOfTheScreen)
{
    // Constant 3 at scale 2. One device pixel is then 1/2 = 0.5 points, and reading it back
    // multiplies by the scale again.
    LayoutConstraint line(3, 2);
    line.setPixelConstant(1);
    EXPECT_DOUBLE_EQ(line.constant(), 0.5);
    EXPECT_DOUBLE_EQ(line.pixelConstant(), 1);
    LayoutConstraint running(4); // the application's screen: scale 2 in the fixture
    EXPECT_DOUBLE_EQ(running.pixelConstant(), 8);
}

TEST_F(UiTest, ImagesFromColours)
{
    // A single pixel at ratio 1, whatever the scale of the screen.
    const QImage plain = tlv_imageWithColor(tlv_nativeAppColor());
    EXPECT_EQ(plain.size(), QSize(1, 1));
    EXPECT_EQ(plain.devicePixelRatio(), 1);
    EXPECT_EQ(plain.pixelColor(0, 0), tlv_nativeAppColor());

    // Radius 10 at scale 2: 20 points, 40 pixels, a ring of diameter 19 points from 0.5.
    const QImage ring = tlv_circleImageWithRadius(10, Qt::red, false, 2);
    ASSERT_EQ(ring.size(), QSize(40, 40));
    EXPECT_EQ(ring.devicePixelRatio(), 2);
    EXPECT_EQ(ring.deviceIndependentSize(), QSizeF(20, 20));
    // Reads device pixels: the coordinates go up to 39 for a ring of 20 points at scale 2.
    auto alphaAt = [](const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); };
    EXPECT_EQ(alphaAt(ring, 0, 0), 0);         // corner
    EXPECT_EQ(alphaAt(ring, 20, 20), 0);       // centre: stroked only
    // The one-point stroke is centred on the circle of diameter 19 from 0.5: it covers 0 to 1
    // and 19 to 20 points, two device pixels on each side, and nothing inside them.
    for (int x : {0, 1, 38, 39}) {
        EXPECT_GT(alphaAt(ring, x, 20), 200) << x;
        EXPECT_GT(alphaAt(ring, 20, x), 200) << x;
    }
    // The first pixels inside the stroke. They need not be fully clear, as smoothing may leave a
    // trace, hence below 30 and not 0.
    for (int x : {2, 37}) {
        EXPECT_LT(alphaAt(ring, x, 20), 30) << x;
        EXPECT_LT(alphaAt(ring, 20, x), 30) << x;
    }
    EXPECT_EQ(QColor(ring.pixel(1, 20)).red(), 255);

    // The same radius filled: the centre is now painted while the corner outside the circle stays
    // clear.
    const QImage disc = tlv_circleImageWithRadius(10, Qt::blue, true, 2);
    EXPECT_EQ(disc.pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_EQ(alphaAt(disc, 0, 0), 0);
    // Without a scale the running screen's is used.
    EXPECT_EQ(tlv_circleImageWithRadius(5, Qt::red, true).size(), QSize(20, 20));
}

TEST_F(UiTest, FacesAndIconGlyphs)
{
    struct Case {
        QFont font;
        const char* family;
        bool bold;
    };
    // An unknown face must come out as the normal one and not as whatever the system would choose,
    // which is what the last row is for.
    const Case cases[] = {
        {tlv_appNormalFontWithSize(15), "DejaVu Sans", false},
        {tlv_appBoldFontWithSize(15), "DejaVu Sans", true},
        {talvoBoldFontWithSize(44), "DejaVu Sans", true},
        {talvoLightWithSize(44), "DejaVu Sans", false},
        {tlv_monospacedFontWithSize(12), "DejaVu Sans Mono", false},
        {tlvFontNamed("NoSuchFace", 12), "DejaVu Sans", false},
    };
    for (const Case& c : cases) {
        // QFont holds what was asked for, QFontInfo what the system found for it, so the check has
        // to go through the latter.
        const QFontInfo info(c.font);
        EXPECT_EQ(info.family(), c.family) << c.font.toString().toStdString();
        EXPECT_EQ(info.bold(), c.bold) << c.font.toString().toStdString();
    }
    // Sizes are in pixels and not in typographic points, which keeps text independent of the
    // screen's resolution setting.
    EXPECT_EQ(tlv_appNormalFontWithSize(15).pixelSize(), 15);

    // Each pictogram the screens use is drawn by a glyph one of the icon face's fonts has.
    const QFont icon = tlv_iconFontWithSize(20);
    // The icon font names two families, and a glyph may come from either, so each is measured
    // separately.
    const QFontMetrics sans(QFont(icon.families().at(0), 20)), mono(QFont(icon.families().at(1), 20));
    for (char32_t c : {0xE003u, 0xF601u, 0x25BBu, 0x25C5u, 0x1F50Du}) {
        const QString shown = tlvIconText(QString::fromUcs4(&c, 1));
        // The text is turned into whole code points first, because 1F50D takes two QChars and the
        // first of them alone would be no character.
        const char32_t glyph = shown.toUcs4().at(0);
        EXPECT_TRUE(sans.inFontUcs4(glyph) || mono.inFontUcs4(glyph)) << std::hex << c;
    }
    // Text that needs no replacement is returned as it came.
    EXPECT_EQ(tlvIconText("a\u25C5"), "a\u25C5");
}

TEST_F(UiTest, CancelTitleNilIsLocalisedAndEmptyStaysEmpty)
{
    // A missing title is another case than a title that was given: nullopt is looked up under
    // "Cancel" and shows "Avbryt", while a given one is shown unchanged.
    const std::pair<OptionalText, QString> cases[] = {{std::nullopt, "Avbryt"}, {QString(""), ""}, {QString("Close"), "Close"}};
    for (const auto& [title, shown] : cases) {
        TLVAlertManager::showMessage(QString("message"), QString("title"), title);
        TLVAlertController* alert = topAlert();
        ASSERT_NE(alert, nullptr);
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions()[0].title, shown);
        EXPECT_EQ(alert->actions()[0].style, AlertAction::Style::Cancel);
        // Action buttons are named by their position in actions(), so the cancel action is always
        // alert.action.0.
        auto* button = alert->view()->findChild<QPushButton*>("alert.action.0");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), shown);
        // The press closes it, even without a completion.
        ui::sendTap(button);
        // The alert needs the length of a transition to go. With the root on top again, the next
        // title starts without an alert beneath it.
        advance(ui::ViewController::kTransitionMs);
        EXPECT_EQ(TLVAlertManager::presentingViewController(), window->rootViewController());
    }
}

TEST_F(UiTest, ButtonsReportTheirPositionAndCancelZero)
{
    // Position 0 is the cancel action and the listed titles follow from 1, so the number reported
    // is the number of the button: "b" reports 2.
    for (int press : {0, 1, 2}) {
        std::vector<int> reported;
        TLVAlertManager::showMessage(QString("m"), QString("t"), std::nullopt, QStringList{"a", "b"},
                                     [&reported](int index) { reported.push_back(index); });
        TLVAlertController* alert = topAlert();
        ASSERT_NE(alert, nullptr);
        ASSERT_EQ(alert->actions().size(), 3u);
        EXPECT_EQ(alert->actions()[1].title, "a");
        EXPECT_EQ(alert->actions()[2].title, "b");
        advance(ui::ViewController::kTransitionMs);
        ui::sendTap(ui::findWidget(QString("alert.action.%1").arg(press)));
        // The alert is still on its way out and its button can still be found, so the second tap
        // reaches it and must be ignored.
        ui::sendTap(ui::findWidget(QString("alert.action.%1").arg(press))); // a second press counts no more
        EXPECT_TRUE(reported.empty()) << "the completion waits until the alert has gone";
        advance(ui::ViewController::kTransitionMs);
        // Comparing the whole list proves both the right index and that it was reported once.
        EXPECT_EQ(reported, std::vector<int>{press});
        EXPECT_EQ(topAlert(), nullptr);
    }
    // A nil list and a nil completion: the cancel action alone, which still closes.
    TLVAlertManager::showMessage(std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_EQ(topAlert()->actions().size(), 1u);
    // The first press is taken and starts the closing; any later press is refused, and the return
    // value says so.
    EXPECT_TRUE(topAlert()->pressAction(0));
    EXPECT_FALSE(topAlert()->pressAction(0));
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(topAlert(), nullptr);
}

TEST_F(UiTest, AnAlertGoesOnTheTopMostPresentedController)
{
    auto* sheet = new ui::ViewController;
    // Presented without animation, so the sheet is already in place when the first alert looks for
    // the topmost controller.
    ASSERT_TRUE(window->rootViewController()->presentViewController(sheet, false));
    TLVAlertManager::showMessage(QString("first"), std::nullopt, std::nullopt);
    TLVAlertController* first = topAlert();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->presentingViewController(), sheet);
    // No time has passed since the first alert was asked for: it counts as topmost although its
    // transition is still running.
    TLVAlertManager::showMessage(QString("second"), std::nullopt, std::nullopt);
    TLVAlertController* second = topAlert();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->presentingViewController(), first);
    advance(ui::ViewController::kTransitionMs);
    // Both dialogs are listed, the second after the first.
    const QString dump = ui::dumpScreen().join('\n');
    EXPECT_LT(dump.indexOf("text=\"first\""), dump.indexOf("text=\"second\""));
    // Without a window nothing is shown and nothing breaks.
    window.reset();
    EXPECT_EQ(TLVAlertManager::presentingViewController(), nullptr);
    TLVAlertManager::showMessage(QString("nowhere"), std::nullopt, std::nullopt);
}

TEST_F(UiTest, ActionSheetUsesItsAnchorOnTabletsOnly)
{
    for (auto idiom : {platform::Device::Idiom::Phone, platform::Device::Idiom::Pad}) {
        // The window goes before the device is started again with the other idiom, and a new one
        // is opened on it.
        window.reset();
        start(idiom);
        openWindow(QSize(768, 1024));
        auto* anchor = new QWidget(window->rootViewController()->view());
        anchor->setGeometry(200, 40, 60, 30);
        anchor->show();
        // The same call for both idioms; where the sheet ends up is decided by the device, not by
        // the caller.
        TLVAlertManager::showActionSheetFromView(anchor, QString("m"), QString("t"), std::nullopt, QStringList{"x"}, {});
        TLVAlertController* sheet = topAlert();
        ASSERT_NE(sheet, nullptr);
        QWidget* view = sheet->view();
        // The alert's view has its position in screen coordinates, so it is brought into the
        // window's before the comparison.
        const QRect onWindow(window->mapFromGlobal(view->geometry().topLeft()), view->size());
        if (idiom == platform::Device::Idiom::Phone) {
            EXPECT_EQ(sheet->popoverPresentationController(), nullptr);
            // A gap of 8 points is left below the sheet. QRect::bottom() is the last row inside
            // the rectangle, hence one more off: 1024-8-1 = 1015.
            EXPECT_EQ(onWindow.bottom(), 1024 - 8 - 1); // at the bottom of the screen
        } else {
            ASSERT_NE(sheet->popoverPresentationController(), nullptr);
            EXPECT_EQ(sheet->popoverPresentationController()->sourceView, anchor);
            // The source rectangle is in the anchor's own coordinates and covers it whole, so it
            // starts at 0,0 and not at 200,40.
            EXPECT_EQ(sheet->popoverPresentationController()->sourceRect, QRect(0, 0, 60, 30));
            // The anchor starts at 40 and is 30 high, so the sheet's first row is 70.
            EXPECT_EQ(onWindow.top(), 70); // just under the anchor
            EXPECT_NEAR(onWindow.center().x(), QRect(200, 40, 60, 30).center().x(), 1); // centred under it
        }
    }
}

TEST_F(UiTest, StatusBarStateIsTakenAtCreation)
{
    ui::setStatusBarHidden(true);
    // Takes the hidden state as it is now and keeps it when the bar is shown again on the next
    // line; the controller made after that sees the bar shown.
    TLVViewController hiding;
    ui::setStatusBarHidden(false);
    TLVViewController showing;
    EXPECT_TRUE(hiding.prefersStatusBarHidden());
    EXPECT_FALSE(showing.prefersStatusBarHidden());
    // The captured state is a starting value that can be changed afterwards.
    showing.setHideStatusBar(true);
    EXPECT_TRUE(showing.hideStatusBar());
}

TEST_F(UiTest, PushAndPopCallTheLifecycleInOrder)
{
    QStringList log;
    auto* navigation = new ui::NavigationController(new Recorded("root", log));
    window->setRootViewController(navigation);
    // With no transition the whole sequence runs inside the call. The controller is told of its
    // parent before its view is loaded, unlike a push, where that comes last.
    EXPECT_EQ(log, QStringList({"root moved in", "root load", "root willAppear", "root didAppear"}));

    log.clear();
    auto* next = new Recorded("next", log);
    next->setTitle("Next");
    navigation->pushViewController(next, true);
    // A push loads the new view and sends both "will" calls at once. The "did" calls and the move
    // into the parent wait for the end of the transition.
    EXPECT_EQ(log, QStringList({"next load", "root willDisappear", "next willAppear"}));
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(log, QStringList({"next load", "root willDisappear", "next willAppear", "root didDisappear",
                                "next didAppear", "next moved in"}));
    EXPECT_EQ(navigation->topViewController(), next);
    EXPECT_EQ(next->navigationController(), navigation);

    log.clear();
    ui::sendTap(ui::findWidget("navigation.back")); // the bar's back button pops, animated
    advance(ui::ViewController::kTransitionMs);
    // Going back, the controller on top is told first at each stage, and it is moved out after
    // everything else.
    EXPECT_EQ(log, QStringList({"next willDisappear", "root willAppear", "next didDisappear", "root didAppear",
                                "next moved out"}));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    // The null result means that nothing was popped.
    EXPECT_EQ(navigation->popViewControllerAnimated(false), nullptr); // the root stays

    // Pop to root from three deep tells only the top and the root.
    navigation->pushViewController(new Recorded("a", log), false);
    navigation->pushViewController(new Recorded("b", log), false);
    log.clear();
    EXPECT_EQ(navigation->popToRootViewControllerAnimated(false).size(), 2u);
    // "a" was covered already, so it gets no disappearance calls; it is still moved out like "b",
    // in stack order.
    EXPECT_EQ(log, QStringList({"b willDisappear", "root willAppear", "b didDisappear", "root didAppear",
                                "a moved out", "b moved out"}));
    navigation->setNavigationBarHidden(true);
    EXPECT_TRUE(navigation->navigationBar()->isHidden());
}

TEST_F(UiTest, PresentationUsesItsControllerAndEndsOnTheClock)
{
    // A presentation controller that places its view by itself: in 320x480 a frame of 200x100
    // starts at (320-200)/2 = 60 and (480-100)/2 = 190.
    struct Centred : ui::PresentationController {
        QRect frameOfPresentedViewInContainerView(const QSize& c) const override
        {
            return QRect((c.width() - 200) / 2, (c.height() - 100) / 2, 200, 100);
        }
    };
    QStringList log;
    auto* sheet = new Recorded("sheet", log);
    sheet->setPresentationController(std::make_unique<Centred>());
    bool presented = false;
    ASSERT_TRUE(window->rootViewController()->presentViewController(sheet, true, [&] { presented = true; }));
    // The refused controller gets the sheet as its parent, so it is deleted along with it.
    EXPECT_FALSE(window->rootViewController()->presentViewController(new ui::ViewController(sheet), false))
        << "one presentation at a time";
    EXPECT_EQ(sheet->view()->geometry(), QRect(60, 190, 200, 100));
    EXPECT_EQ(ui::alpha(sheet->view()), 0.0);
    // One millisecond short of the end the completion must not have run; the next one brings it.
    advance(ui::ViewController::kTransitionMs - 1);
    EXPECT_FALSE(presented);
    advance(1);
    EXPECT_TRUE(presented);
    EXPECT_EQ(ui::alpha(sheet->view()), 1.0);
    // The sheet's appearance is complete at the same moment as the completion, and each stage was
    // reported once.
    EXPECT_EQ(log, QStringList({"sheet load", "sheet willAppear", "sheet didAppear"}));
    bool dismissed = false;
    sheet->dismissViewControllerAnimated(false, [&] { dismissed = true; });
    // Without animation the completion runs inside the call, so no time has to pass first.
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
}

TEST_F(UiTest, AnimationsEndAtTheirManualTimeAndCancelSaysSo)
{
    std::vector<double> steps;
    std::vector<bool> ends;
    // The step function gets the progress from 0 to 1, the end function whether the animation ran
    // to its end.
    ui::animate(100, ui::Curve::Linear, [&](double t) { steps.push_back(t); }, [&](bool f) { ends.push_back(f); });
    // At 99 of 100 ms there have been steps, none of them at 1; the last millisecond brings the
    // step at exactly 1.0 and then the end.
    advance(99);
    EXPECT_TRUE(ends.empty());
    ASSERT_FALSE(steps.empty());
    EXPECT_LT(steps.back(), 1.0);
    advance(1);
    EXPECT_EQ(ends, std::vector<bool>{true});
    EXPECT_EQ(steps.back(), 1.0);

    auto* box = new QWidget(window->rootViewController()->view());
    box->setGeometry(0, 0, 10, 10);
    const auto id = ui::animateFrame(box, QRect(100, 0, 10, 10), 192, ui::Curve::EaseInOut, [&](bool f) { ends.push_back(f); });
    // Half of 192 ms. The curve is symmetric, so half the time gives half the way from 0 to 100.
    advance(96);
    EXPECT_EQ(box->x(), 50); // half way at half time on the symmetric curve
    // Cancelling calls the end function with false and leaves the box where it is. The id is spent
    // afterwards, so a second cancel finds nothing.
    EXPECT_TRUE(ui::cancelAnimation(id));
    EXPECT_FALSE(ui::cancelAnimation(id));
    advance(200);
    EXPECT_EQ(box->x(), 50);
    EXPECT_EQ(ends, (std::vector<bool>{true, false}));
}

// Serves as the delegate and as the log for all recognisers of a test, so the order of events
// between different recognisers is visible in one list.
struct GestureLog : ui::GestureRecognizerDelegate {
    QStringList lines;
    // With this off, every recogniser is kept from beginning; with "together" off, two of them may
    // not run at the same time. Both can be changed between two gestures.
    bool allowBegin = true;
    bool together = false;
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer*) override { return allowBegin; }
    bool shouldRecognizeSimultaneouslyWith(ui::GestureRecognizer*, ui::GestureRecognizer*) override { return together; }
    // Returns an action that writes one line per state change: the name, the state and the measure
    // of that kind of gesture, such as "pan began 10,-5" or "pinch ended 2.00". A tap or a long
    // press has no measure and gets the first two alone. The action points back to this object,
    // which must outlive the recogniser.
    ui::GestureRecognizer::Action record(const QString& name)
    {
        return [this, name](ui::GestureRecognizer& g) {
            QString line = name + " " + ui::gestureStateName(g.state());
            if (auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&g))
                line += QString(" %1,%2").arg(pan->translationInView().x()).arg(pan->translationInView().y());
            if (auto* pinch = dynamic_cast<ui::PinchGestureRecognizer*>(&g))
                line += QString(" %1").arg(pinch->scale(), 0, 'f', 2);
            if (auto* rotation = dynamic_cast<ui::RotationGestureRecognizer*>(&g))
                line += QString(" %1").arg(rotation->rotation(), 0, 'f', 2);
            lines << line;
        };
    }
};

class GestureTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        surface = new QWidget(window->rootViewController()->view());
        surface->setObjectName("surface");
        // At the window's origin and 300 points square, so its middle is at 150,150, about which
        // the mouse rotation is measured.
        surface->setGeometry(0, 0, 300, 300);
        surface->show();
    }
    // Builds the recogniser with a logging action, followed by any further arguments such as the
    // number of taps. The view takes it over; the pointer returned is for setting it up and owns
    // nothing. The order of the calls is the order in gestureRecognizers().
    template <class G, class... Args>
    G* add(const QString& name, Args... args)
    {
        auto* g = static_cast<G*>(ui::addGestureRecognizer(surface, std::make_unique<G>(log.record(name), args...)));
        g->setDelegate(&log);
        return g;
    }
    QWidget* surface = nullptr;
    GestureLog log;
};

TEST_F(GestureTest, PanReportsBeganChangedEndedWithItsTranslation)
{
    add<ui::PanGestureRecognizer>("pan");
    add<ui::TapGestureRecognizer>("tap");
    // Four steps of 10,-5 each. The length of one step is the root of 125, about 11.2.
    ui::sendDrag(ui::findWidget("surface"), 40, -20, 4);
    // The first step of 10,-5 is past the pan's 10 points: it begins there.
    EXPECT_EQ(log.lines, QStringList({"pan began 10,-5", "pan changed 20,-10", "pan changed 30,-15",
                                      "pan changed 40,-20", "pan ended 40,-20"}));
    log.lines.clear();
    ui::sendTap(surface); // the tap was failed by the pan, and is ready again
    EXPECT_EQ(log.lines, QStringList({"tap ended"}));
}

TEST_F(GestureTest, DelegateVetoAndSimultaneity)
{
    add<ui::PanGestureRecognizer>("pan");
    add<ui::PinchGestureRecognizer>("pinch");
    // The veto applies before anything is reported, so neither recogniser writes a line, not even
    // a failed one.
    log.allowBegin = false;
    ui::sendDrag(surface, 40, 0);
    ui::sendPinch(surface, 2.0);
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(", ").toStdString();

    // Two fingers spreading: the pan starts first; the pinch only joins when allowed.
    log.allowBegin = true;
    ui::sendPinch(surface, 2.0, 100, 4);
    // The first check demands that one of the two ran, the second that not both did. Which one
    // wins is left open.
    EXPECT_FALSE(log.lines.filter("pinch").isEmpty() && log.lines.filter("pan").isEmpty());
    EXPECT_TRUE(log.lines.filter("pan").isEmpty() || log.lines.filter("pinch").isEmpty())
        << log.lines.join(", ").toStdString();
    log.lines.clear();
    log.together = true;
    ui::sendPinch(surface, 2.0, 100, 4);
    // Now that both may run, the pinch must reach its full factor even though the pan is following
    // the same fingers.
    EXPECT_TRUE(log.lines.contains("pinch ended 2.00")) << log.lines.join(", ").toStdString();
}

TEST_F(GestureTest, TapsLongPressAndRotation)
{
    log.together = true;
    add<ui::TapGestureRecognizer>("double", 2);
    add<ui::LongPressGestureRecognizer>("long");
    add<ui::RotationGestureRecognizer>("rotate");
    ui::sendTap(surface);
    advance(100);
    // Within the time allowed between taps, so the two count as one double tap, reported at the
    // second release.
    ui::sendTap(surface);
    EXPECT_EQ(log.lines, QStringList({"double ended"}));
    log.lines.clear();
    ui::sendTap(surface);
    // One millisecond past the limit. The first tap is dropped and the second starts a new count,
    // so neither is reported.
    advance(ui::TapGestureRecognizer::kBetweenTapsMs + 1);
    ui::sendTap(surface); // too late: a first tap again
    EXPECT_TRUE(log.lines.isEmpty());
    // Lets the wait for another tap run out, so that the press below does not count as its second
    // half.
    advance(1000);

    // A hold of half a second is a long press, at its manual time.
    QWidget* target = surface;
    // Press and release are sent separately because the clock has to move while the button is
    // down.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), target->mapToGlobal(QPointF(50, 50)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The limit is 500 ms: nothing at 499, the report at the next millisecond, while the button is
    // still held.
    advance(499);
    EXPECT_TRUE(log.lines.isEmpty());
    advance(1);
    EXPECT_EQ(log.lines, QStringList({"long began"}));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 50), QPointF(50, 50), target->mapToGlobal(QPointF(50, 50)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    EXPECT_EQ(log.lines, QStringList({"long began", "long ended"}));

    log.lines.clear();
    // Half a radian in five steps, so the first report carries 0.10 and the last the whole 0.50.
    ui::sendRotation(surface, 0.5, 100, 5);
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_EQ(log.lines.first(), "rotate began 0.10");
    EXPECT_EQ(log.lines.last(), "rotate ended 0.50");
}

// A single and a double tap on one view, the single waiting for the double to fail, and a
// long press beside them: each touch is exactly one of the three.
TEST_F(GestureTest, ASingleTapWaitsForTheDoubleTapAndALongPressIsNoTap)
{
    auto* doubleTap = add<ui::TapGestureRecognizer>("double", 2);
    // The single tap may report only when the double tap has failed; without this a double tap
    // would also report a single one.
    add<ui::TapGestureRecognizer>("single")->requireGestureRecognizerToFail(doubleTap);
    add<ui::LongPressGestureRecognizer>("long");
    log.together = false;

    ui::sendTap(surface);
    advance(100);
    ui::sendTap(surface);
    // Gives a single tap that was merely delayed the time to show up in the log.
    advance(1000);
    EXPECT_EQ(log.lines, QStringList({"double ended"}));

    log.lines.clear();
    ui::sendTap(surface, QPointF(30, 40));
    EXPECT_TRUE(log.lines.isEmpty()) << "a single tap is reported before the double tap has failed";
    // The double tap can still come until the limit has passed, so the single tap is held back to
    // the last millisecond and reported at the limit.
    advance(ui::TapGestureRecognizer::kBetweenTapsMs - 1);
    EXPECT_TRUE(log.lines.isEmpty());
    advance(1);
    EXPECT_EQ(log.lines, QStringList({"single ended"}));
    // Index 1 is the single tap, the second one added. It still knows where the touch was, though
    // the report comes long after the release.
    EXPECT_EQ(ui::gestureRecognizers(surface)[1]->locationInView(), QPointF(30, 40));

    // Held past the long press and let go: a long press, and no tap of any kind.
    for (bool together : {false, true}) {
        log.lines.clear();
        log.together = together;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), surface->mapToGlobal(QPointF(50, 50)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &press);
        // Past the 500 ms of a long press, and the release comes after that. The second wait then
        // gives a delayed tap time to appear.
        advance(600);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(50, 50), QPointF(50, 50),
                            surface->mapToGlobal(QPointF(50, 50)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &release);
        advance(1000);
        EXPECT_EQ(log.lines, QStringList({"long began", "long ended"})) << "together " << together;
    }
}

// On the wall clock, with the main thread held up (as a long frame holds it) while the input
// waits to be handled: the events' own times decide, and a timer that comes late lets the
// input that came in time be handled before it decides. Qt hands posted events over before
// timers, but a window system's input is read after them: the late timer then has its turn
// first, with the input still queued behind it.
class GestureTestOnTheWallClock : public GestureTest {
protected:
    void SetUp() override
    {
        // Has to be set before the base SetUp(), which starts the platform with the clock chosen
        // here.
        clock = platform::Scheduler::ClockMode::Wall;
        GestureTest::SetUp();
    }
};

TEST_F(GestureTestOnTheWallClock, InputHandledLateCountsByTheEventsOwnTimes)
{
    auto* doubleTap = add<ui::TapGestureRecognizer>("double", 2);
    add<ui::TapGestureRecognizer>("single")->requireGestureRecognizerToFail(doubleTap);
    add<ui::LongPressGestureRecognizer>("long");
    log.together = false;
    // Makes an event on the heap with a time stamp of its own choosing. A posted event is deleted
    // by Qt after delivery; a sent one is not, so the callers that send it keep it in a
    // unique_ptr. On a release no button is down any more.
    auto mouse = [this](QEvent::Type type, quint64 timestamp) {
        auto* event = new QMouseEvent(type, QPointF(50, 50), QPointF(50, 50), surface->mapToGlobal(QPointF(50, 50)),
                                      Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                                      Qt::NoModifier);
        event->setTimestamp(timestamp);
        return event;
    };
    // The first list is handled before the thread is held up, the second is the input still
    // waiting during that time. The last field is the one line the log may then contain.
    struct Case {
        const char* name;
        std::vector<std::pair<QEvent::Type, quint64>> handledAtOnce, waiting;
        QString first;
    };
    // By their own stamps the second click comes 130 ms after the first press and the waiting
    // release 80 ms after its press, although both are handled at least 700 ms later.
    const quint64 t = 100000;
    const std::vector<Case> cases = {
        {"a double click, its second click waiting",
         {{QEvent::MouseButtonPress, t}, {QEvent::MouseButtonRelease, t + 40}},
         {{QEvent::MouseButtonDblClick, t + 130}, {QEvent::MouseButtonRelease, t + 170}},
         "double ended"},
        {"a click, its release waiting", {{QEvent::MouseButtonPress, t + 5000}}, {{QEvent::MouseButtonRelease, t + 5080}},
         "single ended"},
    };
    for (const bool afterTheTimers : {false, true}) {
        // Each round later on the window system's clock than the last.
        const quint64 round = afterTheTimers ? 100000 : 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (afterTheTimers ? ", read after the late timers" : ", posted"));
            log.lines.clear();
            // The timers that exist before the gesture; the count has to come back to this at the
            // end.
            const std::size_t timers = platform->scheduler().scheduledCount();
            for (const auto& [type, at] : c.handledAtOnce) {
                std::unique_ptr<QMouseEvent> event(mouse(type, round + at));
                QApplication::sendEvent(surface, event.get());
            }
            // Posted before the thread is held up, so these events are in the queue when the
            // timers fall due.
            if (!afterTheTimers)
                for (const auto& [type, at] : c.waiting)
                    QCoreApplication::postEvent(surface, mouse(type, round + at));
            QElapsedTimer held;
            held.start();
            // Spins without handling events, so the 500 ms of the long press pass while nothing
            // can react to them.
            while (held.elapsed() < 700) {
            }
            if (afterTheTimers) {
                // The timers that fell due while the thread was held up run before the input.
                platform->scheduler().runPending();
                for (const auto& [type, at] : c.waiting) {
                    std::unique_ptr<QMouseEvent> event(mouse(type, round + at));
                    QApplication::sendEvent(surface, event.get());
                }
            }
            QElapsedTimer waited;
            waited.start();
            // Stops at the first line or after ten seconds. The limit is shared with the loop
            // further down, as both read the same timer.
            while (log.lines.isEmpty() && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_FALSE(log.lines.isEmpty()) << "no gesture at all";
            EXPECT_EQ(log.lines.first(), c.first) << log.lines.join(", ").toStdString();
            // What the first one decided leaves nothing pending.
            while (platform->scheduler().scheduledCount() > timers && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_EQ(log.lines, QStringList({c.first}));
        }
    }
}

TEST_F(GestureTest, TheMouseStandsInForFingersOnADesktop)
{
    log.together = true;
    add<ui::PanGestureRecognizer>("pan");
    add<ui::PinchGestureRecognizer>("pinch");
    add<ui::RotationGestureRecognizer>("rotate");
    // Sends one mouse event at a point of the surface. The first button is the one that changed,
    // which is none for a move; the second argument holds those still down.
    auto mouse = [this](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, at, at, surface->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(surface, &event);
    };
    // A wheel notch away is a pinch of 1.1 about the pointer; towards, of 1/1.1.
    for (int delta : {120, -120}) {
        QWheelEvent wheel(QPointF(100, 100), surface->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface, &wheel);
    }
    EXPECT_EQ(log.lines, QStringList({"pinch began 1.10", "pinch ended 1.10", "pinch began 0.91", "pinch ended 0.91"}));

    // The right button turns two fingers about the press point by the angle the pointer
    // sweeps about the view's middle (150, 150): a quarter turn clockwise, then 30 degrees back.
    log.lines.clear();
    mouse(QEvent::MouseButtonPress, {150, 50}, Qt::RightButton, Qt::RightButton);
    // From straight above the middle to the upper right is 45 degrees, 0.785 radians. The next
    // move, to the right of the middle, makes it 90 degrees, 1.57. Clockwise is positive.
    mouse(QEvent::MouseMove, {150 + 100 * std::sqrt(0.5), 150 - 100 * std::sqrt(0.5)}, Qt::NoButton, Qt::RightButton);
    mouse(QEvent::MouseMove, {250, 150}, Qt::NoButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {250, 150}, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(log.lines, QStringList({"rotate began 0.79", "rotate changed 1.57", "rotate ended 1.57"}));
    log.lines.clear();
    mouse(QEvent::MouseButtonPress, {250, 150}, Qt::RightButton, Qt::RightButton);
    // From the right of the middle 30 degrees back up: cosine and sine give the point, y is
    // subtracted because it grows downwards, and the angle comes out as -0.52.
    mouse(QEvent::MouseMove, {150 + 100 * std::cos(M_PI / 6), 150 - 100 * std::sin(M_PI / 6)}, Qt::NoButton,
          Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {150 + 100 * std::cos(M_PI / 6), 150 - 100 * std::sin(M_PI / 6)}, Qt::RightButton,
          Qt::NoButton);
    EXPECT_EQ(log.lines, QStringList({"rotate began -0.52", "rotate ended -0.52"}));

    // Shift with the left button: two fingers moving together, which pan.
    log.lines.clear();
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, {140, 100}, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, {140, 100}, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    // Moved in parallel, the two fingers keep their distance and direction, so the pinch and the
    // rotation stay silent though they are allowed to run.
    EXPECT_EQ(log.lines, QStringList({"pan began 40,0", "pan ended 40,0"}));
    // After the release the fingers the mouse stood in for have been lifted too.
    EXPECT_EQ(ui::gestureRecognizers(surface).front()->numberOfTouches(), 0);
}

TEST_F(UiTest, EscapeIsTheBackButton)
{
    auto* navigation = new ui::NavigationController(new ui::ViewController);
    window->setRootViewController(navigation);
    navigation->pushViewController(new ui::ViewController, false);
    ui::sendKey(window.get(), Qt::Key_Escape);
    // Going back by key is animated like the button in the bar, so the stack is checked after a
    // transition.
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    // With one controller left and nothing presented the key must have no effect, so the stack is
    // the same right after it.
    ui::sendKey(window.get(), Qt::Key_Escape); // nothing to go back to
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    // A presented menu page's own back button (a bar item of its own) goes back first; then,
    // with no way back left, the presented stack is put away.
    auto* menuRoot = new ui::ViewController;
    auto* menu = new ui::NavigationController(menuRoot);
    ASSERT_TRUE(navigation->presentViewController(menu, false));
    auto* page = new ui::ViewController;
    // The page's own item pops the menu without animation. As the standard back button is hidden,
    // the key has to find and use this item.
    page->navigationItem().leftBarButtonItem =
        std::make_shared<ui::BarButtonItem>(ui::BarButtonItem{"<", [menu] { menu->popViewControllerAnimated(false); }, "menu.back"});
    page->navigationItem().hidesBackButton = true;
    menu->pushViewController(page, false);
    ui::sendKey(window.get(), Qt::Key_Escape);
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(menu->viewControllers().size(), 1u);
    // The first press must have been used up by the page: the menu is back at its root but still
    // presented. The second press then puts it away.
    ASSERT_EQ(navigation->presentedViewController(), menu);
    ui::sendKey(window.get(), Qt::Key_Escape);
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
}

TEST_F(UiTest, DumpListsVisibleWidgetsInAStableOrder)
{
    QWidget* root = window->rootViewController()->view();
    root->setObjectName("root");
    auto* label = new QLabel("Hello \"you\"", root);
    label->setObjectName("greeting");
    label->setGeometry(10, 20, 100, 30);
    auto* hiddenBox = new QWidget(root);
    hiddenBox->setObjectName("box");
    // A child of the hidden box; the dump lists the box itself with hidden=yes but does not go
    // into it.
    new QLabel("never listed", hiddenBox);
    hiddenBox->hide();
    auto* faded = new QPushButton("Go", root);
    faded->setObjectName("go");
    faded->setGeometry(0, 100, 50, 20);
    ui::setAlpha(faded, 0.5);
    // The window is already on screen, and Qt does not show children added to a visible parent
    // until show() is called on them.
    label->show();
    faded->show();
    // Children follow in the order they were made, two spaces deeper than their parent. Quotes
    // inside a text are escaped so that it remains one field. The box was given no geometry and
    // has Qt's default for a child widget, 100x30.
    EXPECT_EQ(ui::dumpScreen(), QStringList({
                                    "Window name=window frame=(0,0,320,480) alpha=1 hidden=no",
                                    "  QWidget name=root frame=(0,0,320,480) alpha=1 hidden=no",
                                    "    QLabel name=greeting frame=(10,20,100,30) alpha=1 hidden=no text=\"Hello \\\"you\\\"\"",
                                    "    QWidget name=box frame=(0,0,100,30) alpha=1 hidden=yes",
                                    "    QPushButton name=go frame=(0,100,50,20) alpha=0.5 hidden=no text=\"Go\"",
                                }));
    int clicks = 0;
    QObject::connect(faded, &QPushButton::clicked, [&clicks] { ++clicks; });
    // Half transparent still counts as visible: the button can be found and pressed.
    ui::sendTap(ui::findWidget("go"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(ui::findWidget("box"), nullptr); // hidden widgets are not found
}

} // namespace

namespace {

// Two sections of named rows, the second with a header; rows of section 1 may be deleted.
struct Rows : ui::TableViewDataSource, ui::TableViewDelegate {
    // The data behind the table. Deleting a row changes this list, and the table learns of it
    // through a reload.
    std::vector<QStringList> sections{{"a", "b"}, {"c", "d", "e"}};
    QStringList calls;
    ui::TableView* table = nullptr;
    int numberOfSectionsInTableView(ui::TableView*) override { return static_cast<int>(sections.size()); }
    int numberOfRowsInSection(ui::TableView*, int s) override { return static_cast<int>(sections[size_t(s)].size()); }
    // Makes a new label on each call and gives it no parent; the table puts it in place. It is
    // named after its text and not its position, so a row can still be found after others have
    // gone.
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& p) override
    {
        auto* label = new QLabel(sections[size_t(p.section)][p.row]);
        label->setObjectName("cell." + label->text());
        return label;
    }
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& p) override { return p.section == 0 ? 30 : 50; }
    // Null means that the section has no header, and its height is given as 0 to match.
    QWidget* viewForHeaderInSection(ui::TableView*, int s) override { return s == 1 ? new QLabel("Second") : nullptr; }
    int heightForHeaderInSection(ui::TableView*, int s) override { return s == 1 ? 20 : 0; }
    // Rows of section 0 refuse the highlight, and with it the selection that a tap would bring.
    bool shouldHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& p) override { return p.section == 1; }
    void didHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& p) override { record("highlight", p); }
    void didUnhighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& p) override { record("unhighlight", p); }
    void didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& p) override { record("select", p); }
    bool canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath& p) override { return p.section == 1; }
    void commitDeleteForRowAtIndexPath(ui::TableView* t, const ui::IndexPath& p) override
    {
        record("delete", p);
        // The row is taken out of the data before the reload, since the reload asks for the rows
        // again and would otherwise bring the deleted one back.
        sections[size_t(p.section)].removeAt(p.row);
        t->reloadData();
    }
    // Writes the section before the row: "select 1.1" is the second row of the second section.
    void record(const char* what, const ui::IndexPath& p) { calls << QString("%1 %2.%3").arg(what).arg(p.section).arg(p.row); }
};

} // namespace

TEST_F(UiTest, TableRowsComeFromTheDataSourceAndTapsGoToTheDelegate)
{
    auto* table = new ui::TableView(window->rootViewController()->view());
    table->setGeometry(0, 0, 320, 400);
    table->show();
    Rows rows;
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    // Source and delegate are both set by now, so this one reload has the rows as well as their
    // heights.
    table->reloadData();
    // Rows stacked in order under the second section's header, each as high as the delegate says.
    const std::pair<const char*, QRect> frames[] = {
        {"cell.a", QRect(0, 0, 320, 30)},  {"cell.b", QRect(0, 30, 320, 30)},  {"cell.c", QRect(0, 80, 320, 50)},
        {"cell.d", QRect(0, 130, 320, 50)}, {"cell.e", QRect(0, 180, 320, 50)},
    };
    for (const auto& [name, frame] : frames) {
        QWidget* cell = ui::findWidget(name);
        ASSERT_NE(cell, nullptr) << name;
        EXPECT_EQ(cell->geometry().topLeft(), frame.topLeft()) << name;
        EXPECT_EQ(cell->height(), frame.height()) << name;
    }
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 2}), ui::findWidget("cell.e"));
    // There is no section 2, and asking for it gives null.
    EXPECT_EQ(table->cellForRowAtIndexPath({2, 0}), nullptr);

    ui::sendTap(ui::findWidget("cell.a")); // section 0 does not highlight, so it is not selected
    ui::sendTap(ui::findWidget("cell.d"));
    // A tap is three calls in this order. The row refused the highlight left no trace at all,
    // since it comes first in the same list.
    EXPECT_EQ(rows.calls, QStringList({"highlight 1.1", "unhighlight 1.1", "select 1.1"}));

    // Editing offers a delete button on the rows that may go; a press removes the row.
    rows.calls.clear();
    table->setEditing(true);
    // Section 0 may not be edited, so its rows get no button.
    EXPECT_EQ(ui::findWidget("table.delete.0.0"), nullptr);
    ui::sendTap(ui::findWidget("table.delete.1.0"));
    EXPECT_EQ(rows.calls, QStringList({"delete 1.0"}));
    // The cells replaced by the reload are deleted later by Qt; until then an old one could still
    // be found by its name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ui::findWidget("cell.c"), nullptr);
    ASSERT_NE(ui::findWidget("cell.d"), nullptr);
    // With "c" gone, "d" is the first row under the header, at 60+20 = 80.
    EXPECT_EQ(ui::findWidget("cell.d")->y(), 80);
    EXPECT_NE(ui::findWidget("table.delete.1.0"), nullptr) << "still editing after the reload";
}

namespace {

struct Items : ui::CollectionViewDataSource, ui::CollectionViewDelegate {
    QStringList calls;
    // Four items whichever section is asked for; the test works with section 0.
    int numberOfItemsInSection(ui::CollectionView*, int) override { return 4; }
    QWidget* cellForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& p) override
    {
        auto* label = new QLabel(QString::number(p.row));
        label->setObjectName(QString("item.%1").arg(p.row));
        return label;
    }
    QSize sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&) override { return QSize(90, 40); }
    int minimumInteritemSpacingForSectionAtIndex(ui::CollectionView*, int) override { return 10; }
    // Logs the index together with the cell's name, so a cell handed over with another item's
    // index would be noticed.
    void willDisplayCell(ui::CollectionView*, QWidget* cell, const ui::IndexPath& p) override
    {
        calls << QString("display %1 %2").arg(p.row).arg(cell->objectName());
    }
    void didSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& p) override { calls << QString("select %1").arg(p.row); }
};

} // namespace

TEST_F(UiTest, CollectionItemsAreLaidOutInLinesAndTapsSelect)
{
    auto* collection = new ui::CollectionView(window->rootViewController()->view());
    collection->setGeometry(0, 0, 300, 200);
    collection->show();
    Items items;
    collection->setDataSource(&items);
    collection->setDelegate(&items);
    // The cells are made and announced during this call, in index order, without waiting for a
    // paint.
    collection->reloadData();
    EXPECT_EQ(items.calls, QStringList({"display 0 item.0", "display 1 item.1", "display 2 item.2", "display 3 item.3"}));
    // Three 90-point items and their spacing fit a 300-point line; the fourth starts the next.
    QWidget* first = ui::findWidget("item.0");
    QWidget* second = ui::findWidget("item.1");
    QWidget* fourth = ui::findWidget("item.3");
    ASSERT_TRUE(first && second && fourth);
    // QRect::right() is the last column inside the item, so one more is taken off to get the free
    // space between the two.
    EXPECT_EQ(second->x() - first->geometry().right() - 1, 10);
    EXPECT_EQ(second->y(), first->y());
    // The next line begins at least one item height, 40 points, below the first; the space between
    // lines is left open.
    EXPECT_GT(fourth->y(), first->y() + 40 - 1);
    items.calls.clear();
    ui::sendTap(fourth);
    EXPECT_EQ(items.calls, QStringList({"select 3"}));
    // A tap both tells the delegate and is remembered by the collection.
    EXPECT_EQ(collection->selectedItem(), (ui::IndexPath{0, 3}));
    // Selecting in code replaces the earlier selection in the same way, but the call list still
    // has the one entry from the tap.
    collection->selectItemAtIndexPath({0, 1});
    EXPECT_EQ(collection->selectedItem(), (ui::IndexPath{0, 1}));
    EXPECT_EQ(items.calls.size(), 1) << "selecting in code tells no delegate";
}
