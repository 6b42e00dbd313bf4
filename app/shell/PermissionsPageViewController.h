// The permissions guide: up to four pages, each shown only when needed (a safety warning,
// the location permission, a warning for devices without GPS, the push permission). A page
// moves the guide on by posting "PermissionsMoveToNext"; with no page left the guide
// dismisses itself. The pages are made in code in place of a storyboard.
#pragma once
#include "platform/notifications/NotificationCenter.h"
#include "ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <deque>
#include <functional>

namespace app {

class LaunchScreenView;

class PermissionsPageViewController : public ui::ViewController {
    Q_OBJECT
public:
    // A step: the identifier of its page and the predicate that says whether it is due.
    struct Step {
        QString identifier;
        std::function<bool()> invocation;
    };

    static bool shouldShowWarning();
    static bool shouldShowLocation();
    static bool shouldShowGPSWarning();
    static bool shouldShowNotifications();
    static bool areAnyPermissionsToConfirm();
    static Step dictionaryFromStoryboardIdentifier(const QString& identifier, bool (*selector)());

    // The guide's pages by identifier ("warning", "location", "gps", "notifications"); none
    // for any other. The initial controller is the guide itself.
    static ui::ViewController* instantiateViewControllerWithIdentifier(const QString& identifier);
    static PermissionsPageViewController* instantiateInitialViewController();

    ~PermissionsPageViewController() override;

    bool prefersStatusBarHidden() const override { return true; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void moveToNextPermissionWithNotification(const platform::Notification& notification);
    void showNextViewControllerOrDismissAnimated(bool animated);

    // The page on screen; none before the first.
    ui::ViewController* currentPage() const { return m_page; }
    LaunchScreenView* launchScreen() const { return m_launchScreen; }
    const std::deque<Step>& steps() const { return m_steps; }

protected:
    std::vector<ui::ViewController*> appearanceChildren() const override;
    // The page on screen and the overlay follow the guide's size.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes `page` the only page, sliding it in from the right when animated.
    void setPage(ui::ViewController* page, bool animated);

    QPointer<LaunchScreenView> m_launchScreen;
    std::deque<Step> m_steps;
    QPointer<ui::ViewController> m_page;
    bool m_sliding = false;
};

// What the four pages share: their outlets (a page without one leaves it none), the bold
// next title with its pointer sign, the checkbox, the page view logged on appearance, the
// permission notification observed while on screen, and "PermissionsMoveToNext".
class PermissionsPage : public ui::ViewController {
    Q_OBJECT
public:
    ~PermissionsPage() override;

    QPointer<QPushButton> nextButton, skipButton, checkboxButton;
    QPointer<QLabel> titleLabel, descriptionLabel, checkboxLabel, hintLabel;

    // The checkbox's selected state (flipped by each press).
    bool checkboxSelected() const { return m_checkboxSelected; }
    void moveToNextPermission();

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidAppear(bool animated) override;
    virtual void didPressNextButton() = 0;
    virtual void didPressSkipButton() {}
    virtual void didPressCheckbox();

protected:
    // `outlets` among "title", "description", "checkbox", "hint", "next", "skip", each made
    // named "<identifier>.<outlet>" for scripts; `observed` the notification heard while on
    // screen (none: "").
    PermissionsPage(const QString& identifier, const QStringList& outlets, const char* observed = "");
    void loadView() override;
    void setNextTitle(const QString& text, const QColor& colour);
    void setTabletFonts(bool hint);
    void logAction(const QString& action);
    // A press on the checkbox's caption ticks the box.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The observed notification has come.
    virtual void didUpdatePermission() {}

    QString m_identifier;
    QStringList m_outlets;
    QString m_observed;
    bool m_checkboxSelected = false;
};

class PermissionsWarningController : public PermissionsPage {
    Q_OBJECT
public:
    PermissionsWarningController();
    void viewDidLoad() override;
    void didPressNextButton() override;
};

class PermissionsGPSWarningController : public PermissionsPage {
    Q_OBJECT
public:
    PermissionsGPSWarningController();
    // The device's model name, "pad" named "pad WiFi".
    static QString deviceName();
    void viewDidLoad() override;
    void didPressNextButton() override;
};

class PermissionsLocationController : public PermissionsPage {
    Q_OBJECT
public:
    PermissionsLocationController();
    void viewDidLoad() override;
    void didPressNextButton() override;
    void didPressSkipButton() override;
    void didUpdateLocationPermission();

protected:
    void didUpdatePermission() override { didUpdateLocationPermission(); }
};

class PermissionsNotificationsController : public PermissionsPage {
    Q_OBJECT
public:
    PermissionsNotificationsController();
    void viewDidLoad() override;
    void didPressNextButton() override;
    void didPressSkipButton() override;
    void didUpdateNotificationsPermission();

protected:
    void didUpdatePermission() override { didUpdateNotificationsPermission(); }
};

} // namespace app
