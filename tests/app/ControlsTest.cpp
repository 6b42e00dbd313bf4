// The application's own controls: callouts, the popover presentation, the small buttons and
// views, and the on/off switch, headless on the manual clock; then the controls page of
// gridal-app, read back from its screenshot.
#include "AppFixture.h"
#include "AppRun.h"

#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "controls/Popover.h"
#include "controls/TVUISwitch.h"
#include "look/Talvo.h"
#include "ui/Animation.h"
#include "ui/Gestures.h"
#include "ui/SyntheticInput.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>

#include <vector>

namespace {

using namespace app;
using namespace app::controls;

// Flattens a path to its element coordinates, so an outline can be compared with a plain list.
// Each move-to or line-to gives one point and the element's kind is dropped; an empty path gives
// an empty list.
std::vector<QPointF> points(const QPainterPath& path)
{
    std::vector<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return out;
}

// A press, move or release of the finger (the left button) at a point of the widget.
void send(QWidget* widget, QEvent::Type type, const QPointF& at)
{
    // The event carries the point three times: in the widget, in its window and on the screen.
    // Qt's convention for the buttons is kept: a move names no button as its cause but reports the
    // left one as held, and a release names the left button but reports none held any more.
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    // Delivered at once and straight to this widget, with no hit test on the way. That is why the
    // tests can move or release the finger at points outside the widget's bounds.
    QApplication::sendEvent(widget, &event);
}

// One finger on the widget: down at the first point, moved through the others, up at the last.
void touch(QWidget* widget, const std::vector<QPointF>& path)
{
    // The path needs at least one point, as its first and last are read unchecked. With a single
    // point the same spot gets the press and the release and there is no move between them: a
    // plain tap.
    send(widget, QEvent::MouseButtonPress, path.front());
    for (size_t i = 1; i < path.size(); ++i)
        send(widget, QEvent::MouseMove, path[i]);
    // With several points the last one has already been sent as a move, so the release comes where
    // the finger already is.
    send(widget, QEvent::MouseButtonRelease, path.back());
}

// Gives each test a fresh 320 x 480 key window whose root view is the parent of the controls under
// test. Animations are stepped with advance(), so a test reads an alpha or a frame either before
// the clock moves or after the whole duration has run.
class ControlsTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Written before any control exists, so that their texts can be looked up in it. Just two
        // keys are defined; the switch test counts on "switch_state_off" being absent and reading
        // as its own key.
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"switch_state_on\" = \"På\";\n\"search\" = \"Søk\";\n");
        window = std::make_unique<ui::Window>();
        // The popover frames, the dimming's size and the spacer's frame in the tests below are
        // worked out from this size.
        window->resize(320, 480);
        window->setRootViewController(new ui::ViewController);
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        // The window and the widgets still in it are destroyed first, while everything the base
        // fixture set up is still in place.
        window.reset();
        AppFixture::TearDown();
    }
    // A failed assertion here ends only this helper, not the test that called it; the test is
    // marked as failed and runs on.
    void advance(int ms) { ASSERT_TRUE(platform->scheduler().advance(ms)); }
    QWidget* root() { return window->rootViewController()->view(); }

    std::unique_ptr<ui::Window> window;
};

// --- callouts

TEST_F(ControlsTest, CalloutFramesFollowTheDirectionAndClampTheOffset)
{
    // One size, direction and requested offset, with the frames of the box, its shadow strip and
    // the arrow that must come out, all in the callout's own coordinates.
    struct Case {
        unsigned direction;
        QSizeF size;
        double offset;
        QRectF container, shadow, arrow;
    };
    // Pointing up at 100 x 60, the arrow takes 8 points, the box 50 and the strip 2. The arrow is
    // 18 wide, so it starts at (100 - 18) / 2 = 41, and the offset is added: 41 + 33 = 74. It is 9
    // deep and so overlaps the box by one point: pointing down it starts at 49, not 50. On the
    // sides it starts at 17 plus the offset: 4 gives 21, and -9, held to -5, gives 12.
    const Case cases[] = {
        {ArrowDirectionUp, {100, 60}, 0, {0, 8, 100, 50}, {0, 58, 100, 2}, {41, 0, 18, 9}},
        {ArrowDirectionUp, {100, 60}, 50, {0, 8, 100, 50}, {0, 58, 100, 2}, {74, 0, 18, 9}},   // 50 drawn as 33
        {ArrowDirectionUp, {100, 60}, -50, {0, 8, 100, 50}, {0, 58, 100, 2}, {8, 0, 18, 9}},   // -33
        {ArrowDirectionDown, {100, 60}, 20, {0, 0, 100, 50}, {0, 50, 100, 2}, {61, 49, 18, 9}},
        {ArrowDirectionLeft, {120, 52}, 9, {8, 0, 112, 50}, {8, 50, 112, 2}, {0, 22, 9, 22}},   // 9 drawn as 5
        {ArrowDirectionRight, {120, 52}, -9, {0, 0, 112, 50}, {0, 50, 112, 2}, {111, 12, 9, 22}},
        {ArrowDirectionRight, {120, 52}, 4, {0, 0, 112, 50}, {0, 50, 112, 2}, {111, 21, 9, 22}},
        {ArrowDirectionUp, {101, 60}, 0, {0, 8, 101, 50}, {0, 58, 101, 2}, {42, 0, 18, 9}},    // 41.5 rounds up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("direction %1 offset %2").arg(c.direction).arg(c.offset).toStdString());
        TVUICalloutBackgroundView view(root());
        view.show(); // a hidden widget hears of its new size only once shown
        view.resize(c.size.toSize());
        view.setArrowDirection(c.direction);
        view.setArrowOffset(c.offset);
        // The expected values are whole numbers, so toRect() changes none of them; the rounding
        // seen in the last case is the view's own.
        EXPECT_EQ(view.containerView()->geometry(), c.container.toRect());
        EXPECT_EQ(view.shadowView()->geometry(), c.shadow.toRect());
        EXPECT_EQ(view.arrowView()->geometry(), c.arrow.toRect());
        EXPECT_EQ(view.arrowView()->arrowDirection(), c.direction);
    }
    // At 33 the 18-point arrow still ends 8 points before the edge: 50 + 33 + 9 = 92 of 100. The
    // limit depends on the direction as well as the size, as the arrow slides along the height on
    // the left and right sides.
    EXPECT_EQ(calloutOffsetLimit(ArrowDirectionUp, {100, 60}), 33);
    EXPECT_EQ(calloutOffsetLimit(ArrowDirectionLeft, {120, 52}), 5);
    // 16 is none of the four directions the cases use, and the result then tests as false instead
    // of holding frames.
    EXPECT_FALSE(calloutFrames(16, {100, 60}, 0));

    // Another direction value leaves every frame where it was.
    TVUICalloutBackgroundView view(root());
    view.show();
    view.resize(100, 60);
    view.setArrowDirection(ArrowDirectionDown);
    view.setArrowDirection(ArrowDirectionUp | ArrowDirectionDown);
    // Still the frame for down: an up arrow would be at y 0. The combined value set just before
    // has moved nothing.
    EXPECT_EQ(view.arrowView()->geometry(), QRect(41, 49, 18, 9));
}

TEST_F(ControlsTest, OnlyTheDownCalloutHidesItsStripUnderTheArrow)
{
    for (unsigned direction : {ArrowDirectionUp, ArrowDirectionLeft, ArrowDirectionRight, ArrowDirectionDown}) {
        TVUICalloutBackgroundView view(root());
        view.show();
        view.resize(100, 60);
        view.setArrowDirection(direction);
        // The mask is in the strip's own coordinates, so y 1 below is the middle of its 2 points,
        // which is y 51 in the callout.
        const std::optional<QPainterPath> mask = view.shadowView()->maskPath();
        // An assertion rather than an expectation, as the points are only worth testing once the
        // mask is known to be there for down and missing for the other three.
        ASSERT_EQ(mask.has_value(), direction == ArrowDirectionDown) << direction;
        if (mask) {
            // The strip (0, 50, 100, 2) under the arrow (41, 49, 18, 9): x 41..59 cut out.
            EXPECT_TRUE(mask->contains(QPointF(20, 1)));
            EXPECT_FALSE(mask->contains(QPointF(50, 1)));
            EXPECT_TRUE(mask->contains(QPointF(70, 1)));
        }
    }
}

TEST_F(ControlsTest, ArrowOutlinesAndTheirSeparatorStrokes)
{
    // A direction with the arrow's width and height, the corner points of its outline, and how
    // many path elements its separator stroke has. The stroke's points themselves are not
    // compared.
    struct Case {
        unsigned direction;
        double w, h;
        std::vector<QPointF> outline;
        size_t separatorPoints;
    };
    // The outlines run one point past the arrow's frame on the side of the box: x from -1 to 19
    // for a width of 18. Left is right mirrored in its width of 9, so 6.5 becomes 2.5. Down is not
    // up mirrored: its tip is at 5.5, where mirroring 1.5 in a height of 9 would give 7.5.
    // Direction 0 gives two empty paths.
    const Case cases[] = {
        {ArrowDirectionUp, 18, 9, {{-1, 10}, {9, 1.5}, {19, 10}}, 0},
        {ArrowDirectionDown, 18, 9, {{-1, -1}, {9, 5.5}, {19, -1}}, 3},
        {ArrowDirectionRight, 9, 22, {{-1, 18}, {6.5, 10.25}, {7.5, 9}, {-1, 0}}, 2},
        {ArrowDirectionLeft, 9, 22, {{10, 18}, {2.5, 10.25}, {1.5, 9}, {10, 0}}, 2},
        {0, 18, 9, {}, 0},
    };
    for (const Case& c : cases) {
        const CalloutArrowPaths paths = calloutArrowPaths(c.direction, c.w, c.h);
        EXPECT_EQ(points(paths.outline), c.outline) << c.direction;
        EXPECT_EQ(size_t(paths.separator.elementCount()), c.separatorPoints) << c.direction;
    }
}

TEST_F(ControlsTest, LabelCalloutCodesTurnTheArrowAndPlaceTheTitle)
{
    // The label callout numbers its sides in its own way, 0 to 3, and translates the number to a
    // direction for its background view. The title gets what the arrow and the insets leave: for
    // code 0 it starts at 8 + 1 = 9 and is 60 - 8 - 1 - 3 = 48 high; for code 2 it is 100 - 8 - 1
    // - 1 = 90 wide.
    struct Case {
        int code;
        unsigned side;
        QRect title;
    };
    // 100 x 60 with insets top 1, left 1, bottom 3, right 1 and an 8-point arrow.
    const Case cases[] = {
        {0, ArrowDirectionUp, {1, 9, 98, 48}},
        {1, ArrowDirectionDown, {1, 1, 98, 48}},
        {2, ArrowDirectionRight, {1, 1, 90, 56}},
        {3, ArrowDirectionLeft, {9, 1, 90, 56}},
    };
    for (const Case& c : cases) {
        TVUILabelCalloutView callout(root());
        callout.show();
        callout.resize(100, 60);
        callout.setArrowDirection(c.code);
        // Read before the layout below, as the background view must have its new direction without
        // one.
        EXPECT_EQ(callout.backgroundView()->arrowDirection(), c.side) << c.code;
        callout.layoutSubviews();
        EXPECT_EQ(callout.titleLabel()->geometry(), c.title) << c.code;
        EXPECT_EQ(callout.backgroundView()->geometry(), QRect(0, 0, 100, 60));
    }

    TVUILabelCalloutView callout(root());
    callout.show();
    callout.resize(100, 60);
    EXPECT_EQ(callout.arrowDirection(), 0);
    // No explicit layout was asked for here: showing and sizing the callout are enough to place
    // the title for code 0.
    EXPECT_EQ(callout.titleLabel()->geometry(), QRect(1, 9, 98, 48));
    // The label waits for the callout's next layout; the background turns at once.
    callout.setArrowDirection(2);
    EXPECT_EQ(callout.titleLabel()->geometry(), QRect(1, 9, 98, 48));
    // The 9-point arrow now ends at the right edge: 100 - 9 = 91.
    EXPECT_EQ(callout.backgroundView()->arrowView()->geometry().x(), 91);
    // An unknown code is kept, the arrow stays on the right.
    callout.setArrowDirection(7);
    EXPECT_EQ(callout.arrowDirection(), 7);
    EXPECT_EQ(callout.backgroundView()->arrowDirection(), unsigned(ArrowDirectionRight));
    callout.layoutSubviews();
    // The layout under the unknown code 7 places the title as for code 2, in line with the arrow
    // that stayed on the right.
    EXPECT_EQ(callout.titleLabel()->geometry(), QRect(1, 1, 90, 56));
}

// --- popover presentation

class PopoverContent : public ui::ViewController {
public:
    // Builds a view holding one child with rounded corners, so that the test can see the
    // presentation take the rounding away. The child belongs to the view.
    void loadView() override
    {
        auto* view = new QWidget;
        rounded = new LayerView(view);
        rounded->setCornerRadius(6);
        setView(view);
    }
    // Null until loadView() has run; owned by the view, not by this controller.
    LayerView* rounded = nullptr;
};

TEST_F(ControlsTest, PopoverDimsBehindItAndPointsAtItsSource)
{
    // The same checks run with and without animation. The frames must agree in both; only the
    // dimming's alpha and the moment it is taken out differ.
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        auto* source = new QWidget(root());
        // The source ends at y 430 and leaves 50 points below it in the 480-point window. The
        // popover needs 72, so it has to go above.
        source->setGeometry(140, 400, 40, 30);
        source->show();
        ui::ViewController* presenter = window->rootViewController();
        auto* content = new PopoverContent;
        // The popover controller is attached before presenting, which is what makes this
        // presentation a popover; it is fetched back further down through
        // tlv_popoverPresentationController().
        content->setPresentationController(
            TVUIPopoverPresentationManager::sharedInstance().presentationControllerForPresentedViewController(content, presenter,
                                                                                                            nullptr));
        content->setPreferredContentSize(QSize(160, 60));
        ASSERT_TRUE(presenter->presentViewController(content, animated));
        TVUIPopoverPresentationController* popover = tlv_popoverPresentationController(content);
        ASSERT_TRUE(popover);
        // The source is named only after the presentation has begun, and the clock does not move
        // before the frames are read, so the popover must follow its source without waiting for
        // the animation.
        popover->setSourceView(source);

        QWidget* dimming = popover->tlv_dimmingView();
        QWidget* container = popover->containerView();
        ASSERT_EQ(dimming->parentWidget(), container);
        // Qt keeps sibling widgets in stacking order, so the first direct child lies at the
        // bottom: the dimming is beneath everything else in the container.
        EXPECT_EQ(container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).first(), dimming) << "index 0";
        EXPECT_EQ(dimming->geometry(), QRect(0, 0, 320, 480));
        EXPECT_EQ(qobject_cast<LayerView*>(dimming)->backgroundColor(), QColor::fromRgbF(0, 0, 0, 0.08f));
        // Without this attribute the dimming could take taps itself; with it they pass on to other
        // widgets in the container.
        EXPECT_TRUE(dimming->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(ui::alpha(dimming), animated ? 0.0 : 1.0);
        // The platform's own shadow goes; the layer that takes taps beside the popover stays.
        for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A child must be hidden exactly when it has no gesture recognizer. isHidden() reads
            // the widget's own flag, so the answer does not depend on whether the parents are on
            // screen.
            if (child != dimming) {
                EXPECT_EQ(child->isHidden(), ui::gestureRecognizers(child).empty()) << child->objectName().toStdString();
            }
        }
        // The content gave this view a radius of 6 when it was loaded; being presented in a
        // popover has set it to 0.
        EXPECT_EQ(content->rounded->cornerRadius(), 0);

        // No room below the source: the popover sits above it, its arrow pointing down at it.
        EXPECT_EQ(popover->arrowDirection(), unsigned(ArrowDirectionDown));
        auto* background = qobject_cast<TVUIPopoverBackgroundView*>(popover->backgroundView());
        ASSERT_TRUE(background);
        // The content's 160 x 60 grows by 1 point left and right to 162, and by 1 above, 3 below
        // and 8 for the arrow to 72. The bottom edge, 328 + 72 = 400, meets the top of the source,
        // and the middle, 79 + 81 = 160, is the source's middle. The arrow is centred at (162 -
        // 18) / 2 = 72.
        EXPECT_EQ(background->geometry(), QRect(79, 328, 162, 72));
        EXPECT_EQ(content->view()->geometry(), QRect(80, 329, 160, 60));
        EXPECT_EQ(background->arrowView()->geometry(), QRect(72, 61, 18, 9));
        // Runs the fade to its end; presented at once, the dimming was already at 1 and must stay
        // there.
        advance(ui::ViewController::kTransitionMs);
        EXPECT_EQ(ui::alpha(dimming), 1.0);
        // The dimming follows the window's size.
        window->resize(360, 500);
        EXPECT_EQ(dimming->geometry(), QRect(0, 0, 360, 500));
        // Back to the fixture's size, as the second pass expects the same frames.
        window->resize(320, 480);

        presenter->dismissViewControllerAnimated(animated);
        if (animated) {
            // Halfway through the fade the dimming must still be in the container. The full
            // duration that follows more than covers the remaining half.
            advance(ui::ViewController::kTransitionMs / 2);
            EXPECT_EQ(dimming->parentWidget(), container) << "fading with the popover";
            advance(ui::ViewController::kTransitionMs);
        }
        EXPECT_EQ(dimming->parentWidget(), nullptr);
        EXPECT_EQ(presenter->presentedViewController(), nullptr);
        // Carries out the pending deleteLater() requests now, so that nothing waiting for deletion
        // is carried into the next pass. It comes after the checks above, which still use the
        // dimming.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Deleted only once the popover that pointed at it has been dismissed.
        delete source;
    }
    // A controller that was never given a popover controller answers with null.
    ui::ViewController plain;
    EXPECT_EQ(tlv_popoverPresentationController(&plain), nullptr);
}

TEST_F(ControlsTest, TapBesideThePopoverDismissesIt)
{
    ui::ViewController* presenter = window->rootViewController();
    auto* content = new PopoverContent;
    content->setPresentationController(
        TVUIPopoverPresentationManager::sharedInstance().presentationControllerForPresentedViewController(content, presenter,
                                                                                                        nullptr));
    content->setPreferredContentSize(QSize(100, 40));
    ASSERT_TRUE(presenter->presentViewController(content, false));
    // The layer beside the popover is found by its object name, and the tap goes to its corner,
    // far from the content. The clock then runs on for a whole transition, in case the dismissal
    // is animated.
    ui::sendTap(ui::findWidget("popover.dismiss"), QPointF(5, 5));
    advance(ui::ViewController::kTransitionMs);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
}

// --- buttons and small views

TEST_F(ControlsTest, BorderedButtonDrawsItsBorderOnlyWithWidthAndColour)
{
    TVUIBorderedButton button(root());
    // A width alone draws nothing; the image must first appear when the colour is there too.
    button.setBorderWidth(1.5);
    EXPECT_TRUE(button.backgroundImageForState(ControlState::Normal).isNull()) << "no colour yet";
    button.setBorderColor(QColor(Qt::red));
    const ResizableImage image = button.backgroundImageForState(ControlState::Normal);
    // 2 x ceil(1.5) + 2 = 6 points at scale 2, caps of 2.5; 1.5 points of stroke inside.
    ASSERT_EQ(image.image.size(), QSize(12, 12));
    EXPECT_EQ(image.image.devicePixelRatio(), 2);
    // The caps are a point wider than the stroke, so the border lies wholly in the part that is
    // not stretched. Narrower caps would thicken it along with the button.
    EXPECT_EQ(image.capInsets, QMarginsF(2.5, 2.5, 2.5, 2.5));
    EXPECT_EQ(image.image.pixelColor(1, 6), QColor(Qt::red));
    EXPECT_EQ(image.image.pixelColor(6, 6).alpha(), 0);

    // Stretched over the button, the border stays 1.5 points wide at every edge.
    button.resize(60, 30);
    // Two pixels for each point of the 60 x 30 button, matching the scale of its border image.
    QImage drawn(120, 60, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(2);
    drawn.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so whatever the button does not paint
    // stays transparent and the inside can be tested for alpha 0.
    button.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    // 1.5 points are 3 pixels, so the border covers columns 0 to 2 and 117 to 119, and rows 0 to 2
    // and 57 to 59. Each point tested is inside one of these bands.
    for (const QPoint& edge : {QPoint(1, 30), QPoint(118, 30), QPoint(60, 1), QPoint(60, 58)})
        EXPECT_EQ(drawn.pixelColor(edge), QColor(Qt::red)) << edge.x() << "," << edge.y();
    EXPECT_EQ(drawn.pixelColor(20, 20).alpha(), 0);

    button.setBorderWidth(0);
    EXPECT_TRUE(button.backgroundImageForState(ControlState::Normal).isNull());
    button.setBorderWidth(2);
    button.setBorderColor(std::nullopt);
    EXPECT_TRUE(button.backgroundImageForState(ControlState::Normal).isNull());
}

TEST_F(ControlsTest, ShadowButtonsKeepTheirStripAndBackgrounds)
{
    TVUIButtonWithShadow button(root());
    button.setGeometry(10, 20, 100, 40);
    button.show();
    // The shadow is a sibling of the button, not its child, so Qt does not move, fade or hide it
    // along with the button. The button has to pass each of these changes on, and the checks below
    // go through them one by one.
    EXPECT_EQ(button.shadowLayer()->parentWidget(), root());
    // Directly under the button: 20 + 40 = 60, with the button's x and width.
    EXPECT_EQ(button.shadowLayer()->geometry(), QRect(10, 60, 100, 2));
    EXPECT_TRUE(button.shadowLayer()->isVisible());
    button.move(30, 40);
    EXPECT_EQ(button.shadowLayer()->geometry(), QRect(30, 80, 100, 2));
    // A see-through button leaves no shadow line behind.
    for (const double alpha : {0.0, 0.5, 1.0}) {
        ui::setAlpha(&button, alpha);
        EXPECT_EQ(ui::alpha(button.shadowLayer()), alpha);
    }
    button.setBackgroundColor(QColor(Qt::red));
    const QImage normal = button.backgroundImageForState(ControlState::Normal).image;
    EXPECT_EQ(normal.pixelColor(0, 0), QColor(Qt::red));
    // Compared as 8-bit values, since QColor's own equality also looks at the colour model and at
    // finer component values.
    EXPECT_EQ(button.backgroundImageForState(ControlState::Highlighted).image.pixelColor(0, 0).rgba(),
              tlv_darkerColor(QColor(Qt::red)).rgba());
    button.setBackgroundColor(std::nullopt);
    EXPECT_EQ(button.backgroundImageForState(ControlState::Normal).image, normal) << "none keeps the images";
    button.hide();
    EXPECT_FALSE(button.shadowLayer()->isVisible());

    TVUIBlueButtonWithShadow blue(root());
    EXPECT_EQ(blue.backgroundColor(), tlv_actionColor());
    EXPECT_EQ(blue.tintColor(), QColor(Qt::white));
    EXPECT_FALSE(blue.isCrossDissolving()) << "the first colour comes at once";
    // Not shown yet (its screen being built): nothing was seen to fade from.
    blue.hide();
    blue.setBackgroundColor(QColor(Qt::blue));
    EXPECT_EQ(blue.backgroundColor(), QColor(Qt::blue));
    EXPECT_FALSE(blue.isCrossDissolving()) << "a hidden button takes its colour at once";
    blue.setGeometry(10, 20, 100, 40);
    blue.show();
    // The fade asked for next depends on the button being seen, so the test stops here if it is
    // not.
    ASSERT_TRUE(blue.isVisible());
    blue.setBackgroundColor(QColor(Qt::red));
    // The property has the new colour at once; only the drawing fades, until kCrossDissolveMs have
    // passed on the clock.
    EXPECT_EQ(blue.backgroundColor(), QColor(Qt::red));
    EXPECT_TRUE(blue.isCrossDissolving());
    advance(TVUIBlueButtonWithShadow::kCrossDissolveMs);
    EXPECT_FALSE(blue.isCrossDissolving());
    // Here no colour means the default action colour again, unlike the plain shadow button above,
    // which keeps its images.
    blue.setBackgroundColor(std::nullopt);
    EXPECT_EQ(blue.backgroundColor(), tlv_actionColor());
    QImage icon(4, 4, QImage::Format_ARGB32);
    icon.fill(Qt::green);
    blue.setImage(icon, ControlState::Normal);
    // An image set for the normal state also serves the highlighted one when that has none of its
    // own.
    EXPECT_EQ(blue.imageForState(ControlState::Highlighted), icon);
}

TEST_F(ControlsTest, CircleButtonLayoutAndSize)
{
    TVUICircleWithLabelButton button(root());
    button.show();
    // The 44-point ring is centred and rounded to whole points: (64 - 44) / 2 = 10, and for 45 the
    // half point becomes 1. The caption takes the full width in the 20 points below the ring.
    for (const auto& [width, ringX] : std::vector<std::pair<int, int>>{{64, 10}, {45, 1}, {100, 28}, {44, 0}}) {
        button.resize(width, 64);
        EXPECT_EQ(button.circleImageView()->geometry(), QRect(ringX, 0, 44, 44)) << width;
        EXPECT_EQ(button.filledCircleImageView()->geometry(), QRect(ringX, 0, 44, 44));
        EXPECT_EQ(button.iconLabel()->geometry(), QRect(ringX, 0, 44, 44));
        EXPECT_EQ(button.textLabel()->geometry(), QRect(0, 44, width, 20));
    }
    // 44 x 64 is the smallest size. A wider offer is taken up, a taller one is not: 80 x 200 gives
    // 80 x 64.
    EXPECT_EQ(button.sizeThatFits(QSize(10, 10)), QSize(44, 64));
    EXPECT_EQ(button.sizeThatFits(QSize(80, 200)), QSize(80, 64));
    // The default caption is not the bundle's "search" entry; that one appears further down, once
    // its key has been set.
    EXPECT_EQ(button.text(), "Search");
    EXPECT_EQ(button.icon(), QString::fromUcs4(U"\U0001F50D"));
}

TEST_F(ControlsTest, CircleButtonTapsAndColours)
{
    for (const bool autoSelect : {false, true}) {
        TVUICircleWithLabelButton button(root());
        button.resize(64, 64);
        button.setAutoSelect(autoSelect);
        QSignalSpy changed(&button, &Control::valueChanged);
        // A single point, so press and release come in the same place inside the button.
        touch(&button, {{32, 20}});
        // The ring and the disc swap by a fade, so their alphas are final only after this time.
        advance(TVUICircleWithLabelButton::kAnimationMs);
        EXPECT_EQ(button.isSelected(), autoSelect);
        // A tap reports a change only when it also selects; without auto-select the owner of the
        // button has to change the selection itself.
        EXPECT_EQ(changed.size(), autoSelect ? 1 : 0);
        EXPECT_EQ(ui::alpha(button.filledCircleImageView()), autoSelect ? 1.0 : 0.0);
        EXPECT_EQ(ui::alpha(button.circleImageView()), autoSelect ? 0.0 : 1.0);
        EXPECT_EQ(ui::alpha(button.iconLabel()), 1.0);
    }

    // Without a selected tint the disc takes the tint and the caption keeps its colour;
    // the icon is white while selected.
    TVUICircleWithLabelButton button(root());
    button.setTintColor(QColor(Qt::blue));
    button.setSelected(true);
    EXPECT_EQ(button.filledCircleImageView()->tintColor(), QColor(Qt::blue));
    EXPECT_EQ(button.textLabel()->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(button.iconLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    button.setSelectedTintColor(QColor(Qt::green));
    EXPECT_EQ(button.filledCircleImageView()->tintColor(), QColor(Qt::green));
    EXPECT_EQ(button.textLabel()->palette().color(QPalette::WindowText), QColor(Qt::green));
    // The button is selected at this point, so the selected text and icon replace the shown ones
    // at once. They are kept apart from the normal ones, which come back when the selection ends.
    button.setSelectedText(QString("Found"));
    button.setSelectedIcon(QString("x"));
    EXPECT_EQ(button.textLabel()->text(), "Found");
    EXPECT_EQ(button.iconLabel()->text(), "x");
    button.setSelected(false);
    EXPECT_EQ(button.textLabel()->text(), "Search");
    button.setLocalizedTextKey("search");
    EXPECT_EQ(button.textLabel()->text(), QString::fromUtf8("Søk"));
    button.setLocalizedSelectedTextKey("no_such_text");
    EXPECT_EQ(button.selectedText(), "no_such_text") << "a missing text reads as its key";
    EXPECT_EQ(button.textLabel()->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(button.iconLabel()->palette().color(QPalette::WindowText), QColor(Qt::blue));
}

TEST_F(ControlsTest, CircleButtonDimsWhileTheTouchIsInside)
{
    TVUICircleWithLabelButton button(root());
    button.resize(64, 64);
    // One event of a single continuous touch. The steps build on each other, so their order
    // matters.
    struct Step {
        QEvent::Type type;
        QPointF at;
        double shown; // alpha of the ring, the icon and the caption once the step has run
    };
    const Step steps[] = {
        {QEvent::MouseButtonPress, {32, 20}, 0.5},
        {QEvent::MouseMove, {120, 20}, 1.0},  // out: brighter again
        {QEvent::MouseMove, {30, 30}, 0.5},   // back in: dimmed again
        {QEvent::MouseButtonRelease, {30, 30}, 1.0},
    };
    for (const Step& step : steps) {
        // (120, 20) is well outside the 64-point button and still reaches it, because the event is
        // sent to it directly.
        send(&button, step.type, step.at);
        advance(TVUICircleWithLabelButton::kAnimationMs);
        EXPECT_DOUBLE_EQ(ui::alpha(button.circleImageView()), step.shown);
        EXPECT_DOUBLE_EQ(ui::alpha(button.textLabel()), step.shown);
        EXPECT_DOUBLE_EQ(ui::alpha(button.filledCircleImageView()), 0.0) << "the hidden disc stays hidden";
    }
}

TEST_F(ControlsTest, ExpandedHitAreaAndSpacerTouches)
{
    auto* button = new TVUIExpandedHitAreaButton(root());
    button->setGeometry(50, 50, 44, 44);
    button->setExpandSize(10);
    auto* excluded = new QWidget(root());
    // Covers x 30 to 45 and y 60 to 70 in the root view, beside the button but partly within its
    // expanded area, which begins at x 40.
    excluded->setGeometry(30, 60, 15, 10);
    excluded->show();
    button->show();
    QSignalSpy taps(button, &Control::touchUpInside);

    EXPECT_TRUE(button->pointInside(QPointF(-8, 15)));
    EXPECT_FALSE(button->pointInside(QPointF(-12, 15)));
    // (42, 65) in the root view is (-8, 15) in the button: outside its bounds, but within the 10
    // points added. The tap goes to the root view, so its search for the hit view is tested too.
    ui::sendTap(root(), QPointF(42, 65));
    EXPECT_EQ(taps.size(), 1) << "a tap 8 points left of the bounds";

    button->setExcludedViews([excluded]() { return std::vector<QWidget*>{excluded}; });
    EXPECT_FALSE(button->pointInside(QPointF(-8, 15)));
    // (42, 80) in the root view, below the excluded view's bottom edge at 70, so the expanded area
    // still counts there.
    EXPECT_TRUE(button->pointInside(QPointF(-8, 30)));
    ui::sendTap(root(), QPointF(42, 65));
    EXPECT_EQ(taps.size(), 1) << "inside an excluded view";
    // The button's own bounds always hit, even over an excluded view.
    excluded->setGeometry(50, 50, 20, 20);
    EXPECT_TRUE(button->pointInside(QPointF(5, 5)));

    // A spacer over the button lets the tap through to it.
    auto* spacer = new SpacerView(root());
    // It covers the whole root view and is raised above the button, so a spacer that took touches
    // would swallow the tap below.
    spacer->setGeometry(0, 0, 320, 480);
    spacer->show();
    spacer->raise();
    EXPECT_FALSE(spacer->pointInside(QPointF(10, 10)));
    ui::sendTap(root(), QPointF(80, 80));
    // One more than before: the count runs through the whole test. (80, 80) is inside the button's
    // own bounds.
    EXPECT_EQ(taps.size(), 2);
}

TEST_F(ControlsTest, TextFieldsShareTheLastInsets)
{
    CustomTextField first(root());
    // The vertical inset comes first, then the horizontal one. The 100 x 30 bounds therefore leave
    // 100 - 20 = 80 by 30 - 8 = 22, starting at (10, 4). The insets are shared by the class, so
    // the field made before this call must follow as well.
    CustomTextField::setTextInsetsY(4, 10);
    CustomTextField second(root());
    for (const CustomTextField* field : {&first, &second}) {
        EXPECT_EQ(field->textRectForBounds(QRectF(0, 0, 100, 30)), QRectF(10, 4, 80, 22));
        EXPECT_EQ(field->textMargins(), QMargins(10, 4, 10, 4));
    }
    CustomTextField::setTextInsetsY(2, 3);
    for (const CustomTextField* field : {&first, &second})
        EXPECT_EQ(field->editingRectForBounds(QRectF(0, 0, 100, 30)), QRectF(3, 2, 94, 26));
    // The insets are static and outlive this test; left as they were, they would reach text fields
    // made later in the same process.
    CustomTextField::setTextInsetsY(0, 0);
}

// --- the on/off switch

TEST_F(ControlsTest, SwitchHasOneSizeWhateverItsFrame)
{
    // Only the position of a given frame is used; the size stays 56 x 24, here and in a later
    // setGeometry().
    TVUISwitch toggle(QRect(10, 20, 200, 100), root());
    EXPECT_EQ(toggle.geometry(), QRect(10, 20, 56, 24));
    toggle.setGeometry(5, 6, 100, 100);
    EXPECT_EQ(toggle.geometry(), QRect(5, 6, 56, 24));
    EXPECT_EQ(toggle.sizeHint(), QSize(56, 24));
    EXPECT_EQ(TVUISwitch().geometry(), QRect(0, 0, 56, 24));
    EXPECT_EQ(toggle.onLabel()->text(), QString::fromUtf8("På"));
    EXPECT_EQ(toggle.offLabel()->text(), "switch_state_off");
}

TEST_F(ControlsTest, SwitchTouchesSendAValueChangeOnlyWhenTheUserChangedIt)
{
    // A touch from a known state, with the state it must end in and the number of value changes it
    // must send.
    struct Case {
        const char* what;
        bool startOn;
        std::vector<QPointF> path;
        bool endOn;
        int events;
    };
    // The switch is 56 wide, so its middle is at 28. A touch that hardly moves toggles; one that
    // is dragged goes by the half where it ends, so 10 to 40 and back to 10 ends off, as it began,
    // and sends nothing. A release outside, at x 80 or y 40, restores the state from before the
    // touch.
    const Case cases[] = {
        {"tap turns on", false, {{20, 12}}, true, 1},
        {"tap turns off", true, {{20, 12}}, false, 1},
        {"5 points is still a tap", false, {{20, 12}, {25, 12}}, true, 1},
        {"drag across the middle and back", false, {{10, 12}, {40, 12}, {10, 12}}, false, 0},
        {"drag to the right half, released inside", false, {{10, 12}, {45, 12}}, true, 1},
        {"drag to the right half, released outside", false, {{10, 12}, {45, 12}, {80, 12}}, false, 0},
        {"drag to the left half", true, {{45, 12}, {10, 12}}, false, 1},
        {"tap released outside", false, {{20, 12}, {20, 40}}, false, 0},
    };
    for (const Case& c : cases) {
        TVUISwitch toggle(root());
        // Set before the spy is connected; the change made in code would send no signal anyway, as
        // the end of this test shows.
        toggle.setOn(c.startOn);
        QSignalSpy changed(&toggle, &Control::valueChanged);
        touch(&toggle, c.path);
        EXPECT_EQ(toggle.isOn(), c.endOn) << c.what;
        EXPECT_EQ(changed.size(), c.events) << c.what;
        EXPECT_FALSE(toggle.isPressed()) << c.what;
        // The state at the start of the touch is kept after it has ended, even when the touch
        // changed the switch.
        EXPECT_EQ(toggle.initialOnStatus(), c.startOn) << c.what;
    }

    TVUISwitch toggle(root());
    QSignalSpy changed(&toggle, &Control::valueChanged);
    toggle.setOn(true);
    toggle.setOn(false, true);
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(ControlsTest, SwitchColoursThumbAndLabels)
{
    TVUISwitch toggle(root());
    const QColor grey = TVUISwitch::offColor(), green = TVUISwitch::onColor();
    EXPECT_EQ(green, QColor(115, 215, 82));
    EXPECT_EQ(toggle.backgroundColor(), grey);
    EXPECT_EQ(toggle.thumbRect(), QRectF(2, 2, 20, 20));
    EXPECT_EQ(ui::alpha(toggle.offLabel()), 1.0);
    EXPECT_EQ(ui::alpha(toggle.onLabel()), 0.0);
    // The thumb is a hole in the pill.
    EXPECT_FALSE(toggle.maskPath().contains(QPointF(12, 12)));
    EXPECT_TRUE(toggle.maskPath().contains(QPointF(40, 12)));

    toggle.setOn(true);
    EXPECT_EQ(toggle.backgroundColor(), green);
    // 20 wide with a margin of 2 on the right: 56 - 2 - 20 = 34. Switched off, it has the same
    // margin on the left.
    EXPECT_EQ(toggle.thumbRect(), QRectF(34, 2, 20, 20));
    EXPECT_FALSE(toggle.maskPath().contains(QPointF(44, 12)));

    // Pressed: darker, the thumb wider, no text.
    send(&toggle, QEvent::MouseButtonPress, QPointF(40, 12));
    EXPECT_EQ(toggle.backgroundColor(), TVUISwitch::darkerColorFromColor(green));
    EXPECT_NEAR(toggle.backgroundColor().valueF(), green.valueF() * 0.75, 0.01);
    // It widens by 6 towards the middle while its outer edge stays put: 28 + 26 = 54, the same as
    // 34 + 20.
    EXPECT_EQ(toggle.thumbRect(), QRectF(28, 2, 26, 20));
    // Lets a label fade run its course, so that the 0 read next is a final value and not the start
    // of an animation.
    advance(TVUISwitch::kColorMs);
    EXPECT_EQ(ui::alpha(toggle.onLabel()), 0.0);
    // Ends the touch without a release: the switch keeps its state and the thumb returns to its
    // normal width.
    toggle.cancelTracking();
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(toggle.thumbRect(), QRectF(34, 2, 20, 20));

    // Disabled: desaturated at 0.6, its text at 0.3.
    toggle.setEnabled(false);
    const QColor disabled = toggle.backgroundColor();
    EXPECT_NEAR(disabled.hsvSaturationF(), green.hsvSaturationF() * 0.3, 0.01);
    EXPECT_NEAR(disabled.alphaF(), 0.6, 0.01);
    EXPECT_NEAR(ui::alpha(toggle.onLabel()), 0.3, 0.001);
    EXPECT_EQ(ui::alpha(toggle.offLabel()), 0.0);

    // An invalid colour stays invalid instead of turning into a real one such as black.
    EXPECT_FALSE(TVUISwitch::darkerColorFromColor(QColor()).isValid());
    EXPECT_FALSE(TVUISwitch::desaturatedColorFromColor(QColor()).isValid());
}

// --- gridal-app's controls page

TEST(ControlsApp, PageDrivesTheSwitchAndTheRoundButtonAndShowsThemOnScreen)
{
    // The program writes its screenshots here; the directory and its files are removed when the
    // test ends.
    QTemporaryDir home;
    const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--script",
                                                 apptest::example("controls.txt")},
                                                QProcessEnvironment::systemEnvironment(), home.path());
    // The output and the pictures are worth reading only after a clean exit, so a failure stops
    // the test here and prints what the program wrote.
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QString& out = run.output;
    // The switch going on, the switch going off and the round button being selected; the exact
    // count rules out further changes.
    EXPECT_EQ(out.count("value-changed"), 3) << out.toStdString();
    EXPECT_TRUE(out.contains("control controls.switch.off value-changed on\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("control controls.switch.off value-changed off\n"));
    EXPECT_TRUE(out.contains("control controls.circle value-changed selected\n"));
    EXPECT_TRUE(out.contains("popover shown arrow up\n"));
    EXPECT_TRUE(out.contains(QRegularExpression("dump +TVUISwitch name=controls.switch.on frame=\\(20,120,56,24\\)")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("dump +TVUICircleWithLabelButton name=controls.circle frame=\\(190,220,64,64\\)")));
    EXPECT_TRUE(out.contains(QRegularExpression("dump +QLabel name=circle.text .* text=\"Searching\"")));
    EXPECT_TRUE(out.contains(QRegularExpression("dump +TVUIPopoverBackgroundView name=popover.background frame=")));

    // The page at scale 2: the callout at (20, 40, 180, 52) with its arrow up at (101, 40),
    // the switches at (20, 120) on and (100, 120) off, the bordered button at (20, 170).
    const QImage screen(home.filePath("controls.png"));
    // The 320 x 480 page at two pixels for each point. Stopping on a wrong size keeps the pixel
    // reads below inside the picture.
    ASSERT_EQ(screen.size(), QSize(640, 960));
    // Takes points and gives the colour of a pixel: 20.5 becomes column 41.
    auto at = [&screen](double x, double y) { return screen.pixelColor(int(x * 2), int(y * 2)); };
    const QColor page(236, 240, 242);
    EXPECT_EQ(at(5, 5), page);
    // The arrow's area in pixels: rows 80 to 95 are the 8 points above the box, and columns 202 to
    // 237 the 18 points of its width from x 101. Pixels are counted rather than compared one by
    // one, as the slanted edges may be blended.
    int dark = 0, white = 0;
    for (int y = 80; y < 96; ++y)
        for (int x = 202; x < 238; ++x) {
            dark += screen.pixelColor(x, y).lightness() < 120;
            white += screen.pixelColor(x, y) == QColor(Qt::white);
        }
    EXPECT_GT(dark, 20) << "the arrow's outline above the box";
    EXPECT_GT(white, 20) << "the arrow's white inside";
    EXPECT_EQ(at(101.5, 40.5), page) << "beside the arrow's tip";
    // 33 is just left of the thumb, which begins at 34 when the switch is on.
    EXPECT_EQ(at(20 + 33, 132), QColor(115, 215, 82)) << "the on switch, between its text and its thumb";
    EXPECT_EQ(at(20 + 44, 132), page) << "through the thumb's hole";
    // 23 is just right of the thumb, which ends at 22 when the switch is off.
    EXPECT_EQ(at(100 + 23, 132), QColor(118, 118, 118)) << "the off switch";
    EXPECT_EQ(at(20.5, 190), app::tlv_darkColor()) << "the bordered button's border";
    EXPECT_EQ(at(24, 174), page) << "inside the border";

    // The popover below the bordered button, its white box over the dimmed page.
    const QImage popover(home.filePath("popover.png"));
    ASSERT_EQ(popover.size(), QSize(640, 960));
    // The point (300, 450), far from the popover. It is only required to be darker than the page,
    // not to have an exact colour.
    const QColor dimmed = popover.pixelColor(600, 900);
    EXPECT_LT(dimmed.lightness(), page.lightness());
    // Pure white inside the box shows that the dimming lies beneath the popover and not over it.
    EXPECT_EQ(popover.pixelColor(40 * 2, 230 * 2), QColor(Qt::white));
}

} // namespace
