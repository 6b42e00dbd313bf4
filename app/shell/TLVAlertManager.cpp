// Alerts on Qt dialogs.
#include "shell/TLVAlertManager.h"

#include "AppPlatform.h"
#include "foundation/TVLog.h"
#include "look/Talvo.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// The alert width is used twice: loadView() fixes the dialog to it and AlertPresentation computes
// the frame from it, so both must keep using this constant.
constexpr int kAlertWidth = 270;
constexpr int kPopoverWidth = 304;
constexpr int kSheetMargin = 8;

// Escape and the window's close button press the cancel action, so the alert never goes
// without its controller hearing of it; without a cancel action they do nothing.
class AlertDialog : public QDialog {
public:
    explicit AlertDialog(TLVAlertController* alert) : m_alert(alert)
    {
        setWindowModality(Qt::WindowModal);
    }
    // QDialog::reject() is not called, so the dialog doesn't hide itself; closing is left to
    // pressAction(), which dismisses the controller and then runs the handler.
    void reject() override
    {
        const auto& actions = m_alert->actions();
        for (size_t i = 0; i < actions.size(); ++i)
            if (actions[i].style == AlertAction::Style::Cancel) {
                // Once an action has been pressed this call just returns false, so Escape during
                // the closing animation has no second effect.
                m_alert->pressAction(static_cast<int>(i));
                return;
            }
    }

private:
    TLVAlertController* m_alert;
};

// Where the alert goes: centred (alerts), at the bottom (action sheets on phones), or by its
// anchor (action sheets on tablets, as a popover).
class AlertPresentation : public ui::PresentationController {
public:
    explicit AlertPresentation(TLVAlertController* alert) : m_alert(alert) {}
    QRect frameOfPresentedViewInContainerView(const QSize& container) const override
    {
        QWidget* view = m_alert->view();
        if (m_alert->preferredStyle() == TLVAlertController::Style::Alert) {
            // heightForWidth() gives -1 when the layout's height doesn't depend on its width;
            // word-wrapped labels make it depend, and then the real height at 270 is used instead
            // of the size hint.
            const int height = view->heightForWidth(kAlertWidth) > 0 ? view->heightForWidth(kAlertWidth)
                                                                      : view->sizeHint().height();
            // Centred both ways: in a 400 x 800 container an alert 150 high lands at x = (400 -
            // 270) / 2 = 65 and y = (800 - 150) / 2 = 325.
            return QRect((container.width() - kAlertWidth) / 2, (container.height() - height) / 2, kAlertWidth, height);
        }
        // sourceView is a QPointer, so a sheet whose anchor was null or has since been destroyed
        // falls through to the bottom placement below.
        if (PopoverAnchor* anchor = m_alert->popoverPresentationController(); anchor && anchor->sourceView) {
            const int height = view->sizeHint().height();
            QWidget* window = anchor->sourceView->window();
            const QRect source(anchor->sourceView->mapTo(window, anchor->sourceRect.topLeft()), anchor->sourceRect.size());
            // Centred on the anchor, then kept inside the container: with a width of 1024 the
            // limit is 1024 - 304 = 720, so an anchor centred at 1000 gives 848 and is pulled back
            // to 720. The max() keeps the upper bound from dropping under 0, which std::clamp does
            // not allow.
            const int x = std::clamp(source.center().x() - kPopoverWidth / 2, 0, std::max(0, container.width() - kPopoverWidth));
            // QRect::bottom() is the last row inside the rectangle, so one more is the first row
            // under the anchor.
            const int below = source.bottom() + 1;
            // Under the anchor if it fits, else above it. For an anchor at rows 700 to 739 and a
            // sheet 200 high in a container of 800, 740 + 200 is too much, so y = 700 - 200 = 500.
            const int y = below + height <= container.height() ? below : std::max(0, source.top() - height);
            return QRect(x, y, kPopoverWidth, height);
        }
        const int width = std::max(1, container.width() - 2 * kSheetMargin);
        const int height = view->sizeHint().height();
        // The margin is left on both sides and underneath: a 360 x 640 container and a sheet 200
        // high give x = 8, y = 640 - 200 - 8 = 432 and width 344.
        return QRect(kSheetMargin, container.height() - height - kSheetMargin, width, height);
    }

private:
    TLVAlertController* m_alert;
};

// Only nullopt falls back to the localised word; a title that is present but empty is used as it
// stands.
QString cancelText(const OptionalText& title)
{
    if (title)
        return *title;
    return AppPlatform::exists() ? AppPlatform::current().bundle().localizedString("Cancel") : QString("Cancel");
}

} // namespace

TLVAlertController::TLVAlertController(const OptionalText& title, const OptionalText& message, Style style, QObject* parent)
    : ui::ViewController(parent), m_alertTitle(title), m_message(message), m_style(style)
{
    // Decided at construction, so a caller can fill in the anchor before presenting. Without a
    // platform there is no device to ask and the sheet gets no anchor.
    if (style == Style::ActionSheet && AppPlatform::exists() && !AppPlatform::current().device().isPhone())
        m_popover.emplace();
    setPresentationController(std::make_unique<AlertPresentation>(this));
}

PopoverAnchor* TLVAlertController::popoverPresentationController()
{
    // The pointer leads into this controller's own member, so it must not be kept longer than the
    // controller.
    return m_popover ? &*m_popover : nullptr;
}

void TLVAlertController::createCancelActionWithTitle(const OptionalText& title, const AlertCompletion& completion)
{
    // The completion is captured by copy because the handler runs long after the caller's
    // reference may have ended.
    addAction({cancelText(title), AlertAction::Style::Cancel, [completion]() {
                   if (completion)
                       completion(0);
               }});
}

void TLVAlertController::addButtons(const std::optional<QStringList>& titles, const AlertCompletion& completion)
{
    if (!titles)
        return;
    for (int i = 0; i < titles->size(); ++i)
        addAction({titles->at(i), AlertAction::Style::Default, [completion, i]() {
                       if (completion)
                           completion(i + 1);
                   }});
}

void TLVAlertController::addAction(AlertAction action)
{
    // An action's position here is its index for pressAction(), and loadView() makes the buttons
    // from the list as it is then, so actions have to be added before the view loads.
    m_actions.push_back(std::move(action));
}

bool TLVAlertController::pressAction(int index)
{
    if (m_pressed || index < 0 || index >= static_cast<int>(m_actions.size()))
        return false;
    // Set before the dismissal starts, so a second click while the alert animates away is refused
    // and just one handler runs.
    m_pressed = true;
    // The handler runs once the alert has gone, so what it presents finds a clear chain.
    std::function<void()> handler = m_actions[static_cast<size_t>(index)].handler;
    // The closure holds its own copy of the handler and not this controller, so it doesn't depend
    // on the controller still existing when the dismissal ends.
    dismissViewControllerAnimated(true, [handler]() {
        if (handler)
            handler();
    });
    return true;
}

void TLVAlertController::loadView()
{
    auto* dialog = new AlertDialog(this);
    dialog->setObjectName(m_style == Style::Alert ? "alert" : "actionSheet");
    dialog->setWindowTitle(m_alertTitle.value_or(QString()));
    // White, as the system's alerts are: the action colour reads on it.
    QPalette face = dialog->palette();
    face.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(face);
    dialog->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 16, 16, 8);
    auto addLabel = [column](const QString& name, const QString& text, const QFont& font) {
        auto* label = new QLabel(text);
        label->setObjectName(name);
        label->setFont(font);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    };
    // A nil or empty text gets no label at all, so it leaves no blank row or spacing in the
    // column.
    if (m_alertTitle && !m_alertTitle->isEmpty())
        addLabel("alert.title", *m_alertTitle, tlv_appBoldFontWithSize(17));
    if (m_message && !m_message->isEmpty())
        addLabel("alert.message", *m_message, tlv_appNormalFontWithSize(13));
    // Two actions of an alert sit side by side, the cancel one left; otherwise they are
    // stacked with the cancel action last.
    std::vector<int> order;
    // Two passes keep the order of adding within each group: cancel at 0 and buttons at 1 and 2
    // give 1, 2, 0.
    for (size_t i = 0; i < m_actions.size(); ++i)
        if (m_actions[i].style != AlertAction::Style::Cancel)
            order.push_back(static_cast<int>(i));
    for (size_t i = 0; i < m_actions.size(); ++i)
        if (m_actions[i].style == AlertAction::Style::Cancel)
            order.push_back(static_cast<int>(i));
    const bool sideBySide = m_style == Style::Alert && m_actions.size() == 2;
    // With cancel at 0 and one button at 1 the order so far is 1, 0; reversing it puts cancel
    // first, which is the left side in a left-to-right layout.
    if (sideBySide)
        std::reverse(order.begin(), order.end());
    QBoxLayout* buttons = sideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    for (int index : order) {
        const AlertAction& action = m_actions[static_cast<size_t>(index)];
        auto* button = new QPushButton(action.title);
        // The name and the click both carry the index in m_actions, not the place on screen, so
        // reordering the buttons never changes which action they press.
        button->setObjectName(QString("alert.action.%1").arg(index));
        button->setFlat(true);
        QFont font = action.style == AlertAction::Style::Cancel ? tlv_appBoldFontWithSize(17) : tlv_appNormalFontWithSize(17);
        button->setFont(font);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, action.style == AlertAction::Style::Destructive ? QColor(190, 0, 0) : tlv_actionColor());
        button->setPalette(palette);
        QObject::connect(button, &QPushButton::clicked, this, [this, index]() { pressAction(index); });
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    // Action sheets get no fixed width, as theirs comes from the presentation frame.
    if (m_style == Style::Alert)
        dialog->setFixedWidth(kAlertWidth);
    setView(dialog);
}

void TLVAlertManager::showMessage(const OptionalText& message, const OptionalText& title, const OptionalText& cancelTitle)
{
    auto* alert = new TLVAlertController(title, message, TLVAlertController::Style::Alert);
    // The empty handler is skipped in pressAction(), so this button does no more than close the
    // alert.
    alert->addAction({cancelText(cancelTitle), AlertAction::Style::Cancel, {}});
    present(alert);
}

void TLVAlertManager::showMessage(const OptionalText& message, const OptionalText& title, const OptionalText& cancelTitle,
                                  const std::optional<QStringList>& buttons, const AlertCompletion& completion)
{
    auto* alert = new TLVAlertController(title, message, TLVAlertController::Style::Alert);
    // Cancel is added first and takes index 0, so each action's index equals the number its
    // completion receives: the second listed button is action 2 and reports 2.
    alert->createCancelActionWithTitle(cancelTitle, completion);
    alert->addButtons(buttons, completion);
    present(alert);
}

void TLVAlertManager::showActionSheetFromView(QWidget* anchor, const OptionalText& message, const OptionalText& title,
                                              const OptionalText& cancelTitle, const std::optional<QStringList>& buttons,
                                              const AlertCompletion& completion)
{
    auto* alert = new TLVAlertController(title, message, TLVAlertController::Style::ActionSheet);
    alert->createCancelActionWithTitle(cancelTitle, completion);
    alert->addButtons(buttons, completion);
    if (PopoverAnchor* popover = alert->popoverPresentationController()) {
        popover->sourceView = anchor;
        // rect() is in the anchor's own coordinates, which is what the frame computation expects
        // when it maps the rectangle to the window.
        popover->sourceRect = anchor ? anchor->rect() : QRect();
    }
    present(alert);
}

ui::ViewController* TLVAlertManager::presentingViewController()
{
    ui::Window* window = ui::Window::keyWindow();
    ui::ViewController* top = window ? window->rootViewController() : nullptr;
    // Walks to the topmost presented controller, so an alert raised over another one is presented
    // by that one and not by the root beneath it.
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

void TLVAlertManager::present(TLVAlertController* alert)
{
    ui::ViewController* on = presentingViewController();
    // The alert was made without a parent, so when nothing presents it, it is deleted here. Its
    // completion is then never called, and the log line is the only trace.
    if (!on || !on->presentViewController(alert, true)) {
        appLog("alert not shown: no controller on screen to present it", kLogWarning);
        delete alert;
    }
}

// The global state is read once, here; afterwards only setHideStatusBar() changes what
// prefersStatusBarHidden() answers.
TLVViewController::TLVViewController(QObject* parent) : ui::ViewController(parent), m_hideStatusBar(ui::statusBarHidden()) {}

} // namespace app
