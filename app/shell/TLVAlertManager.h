// Alerts and action sheets: screens ask the user and report problems through class
// functions, shown on top of whatever is presented at the time. The completion hears 0 for
// the cancel action and n for the n-th listed button.
#pragma once
#include "ui/ViewController.h"

#include <QRect>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;

namespace app {

using AlertCompletion = std::function<void(int index)>; // empty: none
using OptionalText = std::optional<QString>;             // nullopt: nil

struct AlertAction {
    enum class Style { Default, Cancel, Destructive };
    QString title;
    Style style = Style::Default;
    std::function<void()> handler;
};

// The anchor of an action sheet shown as a popover (tablets).
struct PopoverAnchor {
    QPointer<QWidget> sourceView;
    QRect sourceRect;
};

class TLVAlertController : public ui::ViewController {
    Q_OBJECT
public:
    enum class Style { Alert, ActionSheet };
    TLVAlertController(const OptionalText& title, const OptionalText& message, Style style, QObject* parent = nullptr);

    // One cancel-style action titled `title`, or the localised "Cancel" when it is nil; its
    // press calls the completion with 0.
    void createCancelActionWithTitle(const OptionalText& title, const AlertCompletion& completion);
    // One default-style action per title, in order; the i-th (from 0) calls the completion
    // with i + 1. Nil or empty adds nothing.
    void addButtons(const std::optional<QStringList>& titles, const AlertCompletion& completion);

    void addAction(AlertAction action);
    const std::vector<AlertAction>& actions() const { return m_actions; }
    Style preferredStyle() const { return m_style; }
    OptionalText alertTitle() const { return m_alertTitle; }
    OptionalText message() const { return m_message; }
    // The popover anchor: only an action sheet on a tablet has one.
    PopoverAnchor* popoverPresentationController();

    // What a press on the action's button does: the alert closes, then the action's handler
    // runs. False for an index outside the actions or once the alert is closing.
    bool pressAction(int index);

protected:
    void loadView() override;

private:
    OptionalText m_alertTitle;
    OptionalText m_message;
    Style m_style;
    std::vector<AlertAction> m_actions;
    std::optional<PopoverAnchor> m_popover;
    bool m_pressed = false;
};

class TLVAlertManager {
public:
    TLVAlertManager() = delete;
    static void showMessage(const OptionalText& message, const OptionalText& title, const OptionalText& cancelTitle);
    static void showMessage(const OptionalText& message, const OptionalText& title, const OptionalText& cancelTitle,
                            const std::optional<QStringList>& buttons, const AlertCompletion& completion);
    static void showActionSheetFromView(QWidget* anchor, const OptionalText& message, const OptionalText& title,
                                        const OptionalText& cancelTitle, const std::optional<QStringList>& buttons,
                                        const AlertCompletion& completion);
    // The root controller of the key window, followed up its chain of presented controllers;
    // null without a window.
    static ui::ViewController* presentingViewController();

private:
    static void present(TLVAlertController* alert);
};

// A controller that keeps the status bar's hidden state of its creation. (The leading
// underscore of its name elsewhere is reserved in C++.)
class TLVViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit TLVViewController(QObject* parent = nullptr);
    bool hideStatusBar() const { return m_hideStatusBar; }
    void setHideStatusBar(bool hide) { m_hideStatusBar = hide; }
    bool prefersStatusBarHidden() const override { return m_hideStatusBar; }

private:
    bool m_hideStatusBar;
};

} // namespace app
