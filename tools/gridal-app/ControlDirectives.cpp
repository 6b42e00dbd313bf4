// The directives of gridal-app about the application's own controls: a page of them shown
// over the map, their events printed, and a popover pointing at one of them.
#include "AppScript.h"

#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "controls/Popover.h"
#include "controls/TVUISwitch.h"
#include "look/Talvo.h"
#include "ui/SyntheticInput.h"
#include "ui/ViewController.h"

#include <QLabel>
#include <QPointer>

namespace tools {

namespace {

using namespace app::controls;

// Every control the application shares, at fixed places on a light page.
class ControlsPage : public app::ui::ViewController {
public:
    explicit ControlsPage(AppScript& script) : m_script(script) {}

    // Builds the page in code and hands it over with setView. Each control is a child of the page,
    // so Qt deletes the controls along with it. The object names matter beyond this method: they
    // begin the event text printed below, and the popover directive finds its source widget by
    // such a name, so renaming one changes what scripts must say and what they print.
    void loadView() override
    {
        auto* page = new LayerView;
        page->setObjectName("controls");
        page->setBackgroundColor(QColor(236, 240, 242));
        setView(page);

        auto* callout = new TVUILabelCalloutView(page);
        callout->setObjectName("controls.callout");
        callout->titleLabel()->setText("Anchor alarm is on");
        callout->setGeometry(20, 40, 180, 52);

        // The state is set before the signal is connected, so putting the first switch on prints
        // nothing; later changes do. Turning that one off prints "control controls.switch.on
        // value-changed off", where the "on" in the name is the starting state, not the current
        // one.
        for (const bool on : {true, false}) {
            auto* toggle = new TVUISwitch(QRect(on ? 20 : 100, 120, 100, 100), page);
            toggle->setObjectName(on ? "controls.switch.on" : "controls.switch.off");
            toggle->setOn(on);
            QPointer<TVUISwitch> guard(toggle);
            // The page is the context object, so the connection ends when the page is destroyed,
            // and the guarded pointer reads null once the switch is gone.
            QObject::connect(toggle, &Control::valueChanged, page, [this, guard]() {
                if (guard)
                    m_script.print(QString("control %1 value-changed %2")
                                       .arg(guard->objectName(), guard->isOn() ? "on" : "off"));
            });
        }

        auto* bordered = new TVUIBorderedButton(page);
        bordered->setObjectName("controls.bordered");
        bordered->setTitle("Bordered");
        bordered->setBorderColor(app::tlv_darkColor());
        bordered->setBorderWidth(2);
        bordered->setGeometry(20, 170, 120, 40);

        auto* shadowed = new TVUIButtonWithShadow(page);
        shadowed->setObjectName("controls.shadow");
        shadowed->setTitle("Shadow");
        shadowed->setBackgroundColor(QColor(Qt::white));
        shadowed->setGeometry(160, 170, 120, 40);

        auto* blue = new TVUIBlueButtonWithShadow(page);
        blue->setObjectName("controls.blue");
        blue->setTitle("Blue");
        blue->setGeometry(20, 230, 120, 40);

        auto* circle = new TVUICircleWithLabelButton(page);
        circle->setObjectName("controls.circle");
        circle->setAutoSelect(true);
        circle->setSelectedText(QString("Searching"));
        // The button chooses its own size from the 64 by 64 offered; only its top left corner, at
        // 190, 220, is fixed here.
        circle->setGeometry(QRect(QPoint(190, 220), circle->sizeThatFits(QSize(64, 64))));
        QPointer<TVUICircleWithLabelButton> circleGuard(circle);
        QObject::connect(circle, &Control::valueChanged, page, [this, circleGuard]() {
            if (circleGuard)
                m_script.print(QString("control %1 value-changed %2")
                                   .arg(circleGuard->objectName(), circleGuard->isSelected() ? "selected" : "not-selected"));
        });

        auto* expanded = new TVUIExpandedHitAreaButton(page);
        expanded->setObjectName("controls.expanded");
        expanded->setTitle("+");
        expanded->setExpandSize(10);
        expanded->setGeometry(20, 300, 44, 44);

        auto* field = new CustomTextField(page);
        field->setObjectName("controls.field");
        field->setPlaceholderText("Harbour");
        field->setGeometry(20, 360, 280, 36);

        auto* spacer = new SpacerView(page);
        spacer->setObjectName("controls.spacer");
        spacer->setGeometry(240, 300, 60, 40);

        // The list type is spelled out because the four pointers have different classes and a bare
        // braced list would not deduce a common one. The circle button is left out because it
        // reports value-changed instead of a press.
        for (Button* button : std::initializer_list<Button*>{bordered, shadowed, blue, expanded}) {
            QPointer<Button> guard(button);
            QObject::connect(button, &Control::touchUpInside, page, [this, guard]() {
                if (guard)
                    m_script.print("control " + guard->objectName() + " touch-up-inside");
            });
        }
    }

private:
    // Held by reference and used by the signal handlers, so the script must outlive the page.
    AppScript& m_script;
};

// The content of the popover the script shows: one line of text.
class PopoverContent : public app::ui::ViewController {
public:
    void loadView() override
    {
        auto* label = new QLabel("Depth 4.2 m");
        label->setObjectName("popover.content");
        label->setAlignment(Qt::AlignCenter);
        // A QLabel does not fill its background by default; without this the white set in the
        // palette below would not be painted.
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, app::tlv_darkColor());
        label->setPalette(palette);
        setView(label);
    }
};

// Starts at the key window's root controller and follows the presented controllers to the last: if
// the root presents A and A presents B, the result is B. It is null when there is no key window or
// the window has no root, so callers must check.
app::ui::ViewController* topController()
{
    app::ui::Window* window = app::ui::Window::keyWindow();
    app::ui::ViewController* top = window ? window->rootViewController() : nullptr;
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

} // namespace

// Both directives capture the script by reference and look up the top controller each time they
// run, not at registration. After "controls" the page is itself the top controller, so a following
// "popover controls.circle" is presented over it.
void addControlDirectives(AppScript& script)
{
    script.addDirective(
        "controls", [](const QString& a) { return a.trimmed().isEmpty(); },
        [&script](const QString&) {
            app::ui::ViewController* top = topController();
            // With no top controller the condition stops before the page is created, so nothing is
            // allocated in that case.
            if (!top || !top->presentViewController(new ControlsPage(script), false)) {
                script.print("error cannot show the controls page");
                return false;
            }
            script.print("controls shown");
            return true;
        });
    // Exactly one word is accepted: "popover controls.blue" passes, while no word or two words are
    // refused before the script runs. A widget whose name contains a space therefore cannot be a
    // source.
    script.addDirective(
        "popover", [](const QString& a) { return a.split(' ', Qt::SkipEmptyParts).size() == 1; },
        [&script](const QString& a) {
            QWidget* source = app::ui::findWidget(a.trimmed());
            app::ui::ViewController* top = topController();
            if (!source || !top) {
                script.print("error no visible widget named " + a.trimmed());
                return false;
            }
            auto* content = new PopoverContent;
            // Attached before presenting, so that the presentation goes through the popover's
            // controller.
            content->setPresentationController(TVUIPopoverPresentationManager::sharedInstance()
                                                   .presentationControllerForPresentedViewController(content, top, nullptr));
            content->setPreferredContentSize(QSize(160, 60));
            if (!top->presentViewController(content, true)) {
                // A refused presentation leaves the content with this function, which has to
                // delete it.
                delete content;
                script.print("error cannot show the popover");
                return false;
            }
            TVUIPopoverPresentationController* popover = tlv_popoverPresentationController(content);
            popover->setSourceView(source);
            // Read after the source view is set, since the popover points at that widget. The
            // value is compared whole with up, down and left; whatever matches none of them prints
            // as "right".
            const unsigned side = popover->arrowDirection();
            script.print(QString("popover shown arrow %1")
                             .arg(side == ArrowDirectionUp     ? "up"
                                  : side == ArrowDirectionDown ? "down"
                                  : side == ArrowDirectionLeft ? "left"
                                                               : "right"));
            return true;
        });
}

} // namespace tools
