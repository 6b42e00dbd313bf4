// The permissions guide and its pages.
#include "shell/PermissionsPageViewController.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/CheckedFormat.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "shell/LaunchImageViewController.h"
#include "shell/PushClient.h"
#include "ui/Animation.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace app {

namespace {

QString text(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

// Without a platform the answer is false, so the page fonts are then left alone.
bool isTablet()
{
    return AppPlatform::exists() && !AppPlatform::current().device().isPhone();
}

// The codes are compared as bare numbers below: at 0 the location page can call start(), 2 is
// logged as denied, and 3 or 4 is needed before the GPS warning is considered.
int locationStatus()
{
    return LocationManager::getInstance().authorizationStatus();
}

// The checkbox's look: the ballot box, ticked when selected.
QString checkboxText(bool selected)
{
    return selected ? QString::fromUtf8("\u2611") : QString::fromUtf8("\u2610");
}

} // namespace

// --- the guide ---

bool PermissionsPageViewController::shouldShowWarning()
{
    return SettingsManager::persistent_showLaunchWarning();
}

// With any other status the question counts as answered and the guide passes over this page.
bool PermissionsPageViewController::shouldShowLocation()
{
    const int status = locationStatus();
    return status == 0 || status == 2;
}

// Depends on the answer to the location page: the status must be 3 or 4 first. It also needs a
// device on which no GPS hardware is detected and a warning that has not been switched off by its
// checkbox.
bool PermissionsPageViewController::shouldShowGPSWarning()
{
    const int status = locationStatus();
    return (status == 3 || status == 4) && !detectGPSHardware(AppPlatform::current().device()) &&
           SettingsManager::persistent_showGPSWarning();
}

// All three must hold: the dialog has not been recorded as shown, the model says remote
// notifications are supported, and no notification type is currently enabled.
bool PermissionsPageViewController::shouldShowNotifications()
{
    return !SettingsManager::persistent_didShowPushNotificationsDialog() &&
           AppModel::getAppModel().remoteNotificationsSupported &&
           PushClient::getInstance().currentNotificationTypes() == PushClient::kNone;
}

// Asks the same four predicates as the steps in viewDidLoad, so a new step has to be added in both
// places. True means that at least one page is due at this moment.
bool PermissionsPageViewController::areAnyPermissionsToConfirm()
{
    return shouldShowWarning() || shouldShowLocation() || shouldShowNotifications() || shouldShowGPSWarning();
}

PermissionsPageViewController::Step PermissionsPageViewController::dictionaryFromStoryboardIdentifier(
    const QString& identifier, bool (*selector)())
{
    // The predicate is stored as a function pointer and not called yet, which lets an earlier page
    // still change its answer.
    return {identifier, selector};
}

// Each identifier used in viewDidLoad needs a branch here, as any other gives null. The page
// returned is a new object, which setPage deletes once a later page has replaced it.
ui::ViewController* PermissionsPageViewController::instantiateViewControllerWithIdentifier(const QString& identifier)
{
    if (identifier == "warning")
        return new PermissionsWarningController;
    if (identifier == "location")
        return new PermissionsLocationController;
    if (identifier == "gps")
        return new PermissionsGPSWarningController;
    if (identifier == "notifications")
        return new PermissionsNotificationsController;
    return nullptr;
}

PermissionsPageViewController* PermissionsPageViewController::instantiateInitialViewController()
{
    return new PermissionsPageViewController;
}

PermissionsPageViewController::~PermissionsPageViewController()
{
    // The listener captures this object, so it must be gone before the guide is, even when
    // viewDidDisappear has not run.
    NotificationManager::getInstance().removeListener(this, PermissionsMoveToNext);
}

void PermissionsPageViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    view()->setObjectName("permissions");
    // The page and the launch overlay are placed by hand rather than by a layout; eventFilter
    // resizes them with the view.
    view()->installEventFilter(this);
    // Presented full screen: sized before the first page and the overlay are laid out.
    if (ui::Window* window = ui::Window::keyWindow())
        view()->resize(window->size());
    // The order matters: the GPS predicate needs the status that the location page may bring
    // about, so it has to follow that page.
    m_steps = {dictionaryFromStoryboardIdentifier("warning", &shouldShowWarning),
               dictionaryFromStoryboardIdentifier("location", &shouldShowLocation),
               dictionaryFromStoryboardIdentifier("gps", &shouldShowGPSWarning),
               dictionaryFromStoryboardIdentifier("notifications", &shouldShowNotifications)};
    showNextViewControllerOrDismissAnimated(false);
    // Added after the first page and raised over it, so the launch picture covers the guide until
    // viewDidAppear hides it.
    m_launchScreen = new LaunchScreenView(view()->rect(), view());
    m_launchScreen->show();
    m_launchScreen->raise();
}

void PermissionsPageViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // From here until viewDidDisappear a page can move the guide on by posting this notification.
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { moveToNextPermissionWithNotification(n); },
        PermissionsMoveToNext);
}

void PermissionsPageViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    if (m_launchScreen)
        m_launchScreen->hideLaunchScreen();
    // Dropping the pointer keeps later resizes and page changes from touching the overlay while it
    // goes away.
    m_launchScreen = nullptr;
}

void PermissionsPageViewController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    NotificationManager::getInstance().removeListener(this, PermissionsMoveToNext);
}

// The page passed along in the notification is not looked at: any post moves the guide on by one
// due step.
void PermissionsPageViewController::moveToNextPermissionWithNotification(const platform::Notification&)
{
    showNextViewControllerOrDismissAnimated(true);
}

void PermissionsPageViewController::showNextViewControllerOrDismissAnimated(bool animated)
{
    // Each predicate is asked only when its turn comes: an answer on one page changes what
    // follows.
    while (!m_steps.empty()) {
        const Step step = m_steps.front();
        // Taken off the list before the predicate is asked, so a step is decided once and does not
        // come back in this run of the guide.
        m_steps.pop_front();
        if (step.invocation()) {
            if (ui::ViewController* page = instantiateViewControllerWithIdentifier(step.identifier))
                setPage(page, animated);
            return;
        }
        // Passing over a step turns the slide on, even for the first page. If the warning is not
        // due but the location is, the location page slides in although viewDidLoad asked for no
        // animation.
        animated = true;
    }
    // No step is left, so the presenter closes the guide; without a presenter nothing happens.
    if (ui::ViewController* presenting = presentingViewController())
        presenting->dismissViewControllerAnimated(true);
}

bool PermissionsPageViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view() && event->type() == QEvent::Resize) {
        const QRect frame = view()->rect();
        // During a slide the animation sets the page's geometry, and setting it here too would
        // make the page jump.
        if (m_page && !m_sliding)
            m_page->view()->setGeometry(frame);
        if (m_launchScreen)
            m_launchScreen->setGeometry(frame);
    }
    return ViewController::eventFilter(watched, event);
}

// Holds just the current page. A page on its way out gets its appearance calls from setPage
// instead.
std::vector<ui::ViewController*> PermissionsPageViewController::appearanceChildren() const
{
    if (m_page)
        return {m_page.data()};
    return {};
}

// Swaps pages in a fixed order: the new one is added as a child and placed, the appearance
// transitions begin, the slide runs, and only then do the transitions end and the old page go. The
// old page therefore stays visible beneath the new one during the slide.
void PermissionsPageViewController::setPage(ui::ViewController* page, bool animated)
{
    QPointer<ui::ViewController> old = m_page;
    // Remembered once, so that each begun transition is also ended even if the guide's own state
    // changes during the slide. When the guide is not on screen yet, both halves are left out.
    const bool onScreen = isAppeared();
    addChildViewController(page);
    m_page = page;
    QWidget* container = view();
    QWidget* pageView = page->view();
    pageView->setParent(container);
    const QRect frame = container->rect();
    // An animated page starts one full width to the right: in a view 400 wide it begins at x = 400
    // and slides to 0.
    pageView->setGeometry(animated ? frame.translated(frame.width(), 0) : frame);
    if (onScreen) {
        page->beginAppearanceTransition(true, animated);
        if (old)
            old->beginAppearanceTransition(false, animated);
    }
    page->didMoveToParentViewController(this);
    pageView->show();
    // The new page goes above the old one, and the launch overlay, if still there, goes back above
    // both.
    pageView->raise();
    if (m_launchScreen)
        m_launchScreen->raise();
    m_sliding = animated;
    // The slide can outlast the guide and its pages, so the closing step holds guarded pointers
    // and tests each before use.
    QPointer<PermissionsPageViewController> self(this);
    auto done = [self, old, page = QPointer<ui::ViewController>(page), onScreen](bool) {
        if (self)
            self->m_sliding = false;
        if (onScreen && page)
            page->endAppearanceTransition();
        if (old) {
            if (onScreen)
                old->endAppearanceTransition();
            old->willMoveToParentViewController(nullptr);
            old->view()->hide();
            old->view()->setParent(nullptr);
            old->removeFromParentViewController();
            // Deletion waits for the event loop, so a handler of the old page that is still
            // running, such as a press that posts the move and then logs, can finish.
            old->deleteLater();
        }
    };
    // Both ways end in the same closing step; without animation it runs at once.
    if (animated)
        ui::animateFrame(pageView, frame, kTransitionMs, ui::Curve::EaseOut, done);
    else
        done(true);
}

// --- the pages ---

PermissionsPage::PermissionsPage(const QString& identifier, const QStringList& outlets, const char* observed)
    : m_identifier(identifier), m_outlets(outlets), m_observed(observed)
{
}

PermissionsPage::~PermissionsPage()
{
    // Pages without a notification to observe, such as the warning and the GPS page, never
    // registered and have nothing to remove.
    if (!m_observed.isEmpty())
        NotificationManager::getInstance().removeListener(this, m_observed);
}

void PermissionsPage::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    // Registers only for the time the page is in view. An update then calls didUpdatePermission,
    // the page's own reaction to the answer.
    if (!m_observed.isEmpty())
        NotificationManager::getInstance().addListener(
            this, [this](const platform::Notification&) { didUpdatePermission(); }, m_observed);
}

void PermissionsPage::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    // Stops as the page begins to leave, so that a late update does not make it move the guide on
    // again.
    if (!m_observed.isEmpty())
        NotificationManager::getInstance().removeListener(this, m_observed);
}

void PermissionsPage::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    SitecatalystManager::getInstance().siteCatelystLogPage(m_identifier, "permissions");
}

// Builds just the widgets named in m_outlets, in the order of that list. The others stay null, so
// a page may use only the outlets it passed to the constructor, or must test them first.
void PermissionsPage::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(m_identifier);
    view->setAutoFillBackground(true);
    // The page's texts and buttons in a column of reading width, centred, from the top.
    auto* centre = new QHBoxLayout(view);
    auto* body = new QWidget;
    body->setObjectName(m_identifier + ".body");
    body->setMaximumWidth(560);
    centre->addStretch(1);
    // The large stretch gives the body nearly the whole width up to its limit of 560. In a wider
    // view the two equal stretches share the rest and centre it.
    centre->addWidget(body, 100);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 32, 16, 16);
    column->setSpacing(16);
    // Object names carry the page's identifier in front, as in "warning.titleLabel", which keeps
    // them distinct between pages.
    auto name = [this](const char* outlet) { return m_identifier + "." + outlet; };
    auto label = [&](QPointer<QLabel>& outlet, const char* outletName) {
        outlet = new QLabel;
        outlet->setObjectName(name(outletName));
        outlet->setWordWrap(true);
        column->addWidget(outlet);
    };
    auto button = [&](QPointer<QPushButton>& outlet, const char* outletName, void (PermissionsPage::*press)()) {
        outlet = new QPushButton;
        outlet->setObjectName(name(outletName));
        connect(outlet, &QPushButton::clicked, this, press);
        column->addWidget(outlet);
    };
    for (const QString& outlet : m_outlets) {
        if (outlet == "title")
            label(titleLabel, "titleLabel");
        else if (outlet == "description")
            label(descriptionLabel, "descriptionLabel");
        else if (outlet == "hint")
            label(hintLabel, "hintLabel");
        else if (outlet == "checkbox") {
            // The box beside its caption on one row, as a check box reads; the caption takes
            // the press too, so the whole line ticks the box.
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            checkboxButton = new QPushButton(checkboxText(false));
            checkboxButton->setObjectName(name("checkboxButton"));
            checkboxButton->setFlat(true);
            checkboxButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            checkboxButton->setStyleSheet("QPushButton { border: none; padding: 0 4px; }");
            connect(checkboxButton, &QPushButton::clicked, this, &PermissionsPage::didPressCheckbox);
            checkboxLabel = new QLabel;
            checkboxLabel->setObjectName(name("checkboxLabel"));
            checkboxLabel->setWordWrap(true);
            // A QLabel has no clicked signal, so eventFilter turns a release on the caption into a
            // press of the box.
            checkboxLabel->installEventFilter(this);
            row->addWidget(checkboxButton, 0, Qt::AlignVCenter);
            row->addWidget(checkboxLabel, 1, Qt::AlignVCenter);
            column->addLayout(row);
        } else if (outlet == "next")
            button(nextButton, "nextButton", &PermissionsPage::didPressNextButton);
        else if (outlet == "skip")
            button(skipButton, "skipButton", &PermissionsPage::didPressSkipButton);
    }
    // Takes up the spare height, which would otherwise spread the widgets down the page.
    column->addStretch(1);
    setView(view);
}

// Needs the "next" outlet, so it is called from viewDidLoad, when the button exists. The fill
// follows the title's lightness: white has 255 and gets the highlighted action colour, black has 0
// and gets the light grey.
void PermissionsPage::setNextTitle(const QString& next, const QColor& colour)
{
    // The text in the bold face followed by a blank and the pointer sign.
    nextButton->setText(next + " " + tlvIconText(QString::fromUtf8("\u25BB")));
    nextButton->setFont(talvoBoldFontWithSize(15));
    // A light title stands on the action colour, a dark one on the plain button.
    const QColor fill = colour.lightness() > 128 ? tlv_highlightedActionColor() : QColor(240, 240, 240);
    nextButton->setMinimumHeight(44);
    nextButton->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; "
                                      "padding: 0 16px; }")
                                  .arg(colour.name(), fill.name()));
}

bool PermissionsPage::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the caption's pointer is not looked at while the page's widgets go.
    if (event->type() == QEvent::MouseButtonRelease && watched == checkboxLabel &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        checkboxLabel->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        // Reached only when the left button is released inside the caption, so dragging off it
        // first cancels the press, as on a button.
        didPressCheckbox();
        return true;
    }
    return ui::ViewController::eventFilter(watched, event);
}

// Changes only the page's own flag and its look. The setting behind it is written when Next is
// pressed, so leaving without that stores nothing.
void PermissionsPage::didPressCheckbox()
{
    if (!checkboxButton)
        return;
    m_checkboxSelected = !m_checkboxSelected;
    checkboxButton->setText(checkboxText(m_checkboxSelected));
    logAction(m_identifier + (m_checkboxSelected ? "_checkbox_select" : "_checkbox_deselect"));
}

// Title and description must exist when this runs on a tablet. The hint is optional: pages without
// one pass false, and the pointer is tested as well. On a phone the fonts stay as they are.
void PermissionsPage::setTabletFonts(bool hint)
{
    if (!isTablet())
        return;
    titleLabel->setFont(talvoBoldFontWithSize(44));
    descriptionLabel->setFont(talvoLightWithSize(44));
    if (hint && hintLabel)
        hintLabel->setFont(talvoLightWithSize(25));
}

void PermissionsPage::logAction(const QString& action)
{
    SitecatalystManager::getInstance().siteCatalystLogPageType("pg", action, QString(), nullptr);
}

// The page does not know the guide directly: the guide listens for this notification and shows the
// next due page or closes.
void PermissionsPage::moveToNextPermission()
{
    NotificationManager::defaultCenter().post(PermissionsMoveToNext, QVariant::fromValue<QObject*>(this));
}

// Warning.

PermissionsWarningController::PermissionsWarningController()
    : PermissionsPage("warning", {"title", "description", "checkbox", "next"})
{
}

void PermissionsWarningController::viewDidLoad()
{
    // The base call comes first, and the labels filled below were already made by loadView.
    PermissionsPage::viewDidLoad();
    titleLabel->setText(text("permissions_warning_title"));
    descriptionLabel->setText(text("permissions_warning_description"));
    checkboxLabel->setText(text("permissions_warning_checkbox"));
    setNextTitle(text("permissions_warning_next"), Qt::white);
    setTabletFonts(false);
}

void PermissionsWarningController::didPressNextButton()
{
    // A ticked box means the warning is not shown again.
    SettingsManager::persistent_setShowLaunchWarning(!m_checkboxSelected);
    // The choice is stored before the guide is asked to move on.
    moveToNextPermission();
    logAction("warning_next");
}

// GPS.

PermissionsGPSWarningController::PermissionsGPSWarningController()
    : PermissionsPage("gps", {"title", "description", "checkbox", "next"})
{
}

// Changes only the model "pad", to "pad WiFi"; any other model name is used as it is.
QString PermissionsGPSWarningController::deviceName()
{
    const QString model = AppPlatform::current().device().model();
    return model == "pad" ? QString("pad WiFi") : model;
}

void PermissionsGPSWarningController::viewDidLoad()
{
    PermissionsPage::viewDidLoad();
    titleLabel->setText(text("permissions_gps_title"));
    const QString format = text("permissions_gps_description");
    // When the device name cannot be put into the translated text, the text is shown unfilled
    // rather than left empty.
    descriptionLabel->setText(checkedFormat(format, {deviceName()}).value_or(format));
    checkboxLabel->setText(text("permissions_gps_checkbox"));
    setNextTitle(text("permissions_gps_next"), QColor(0, 0, 0));
    setTabletFonts(false);
}

// A ticked box switches off the setting that shouldShowGPSWarning reads. Left unticked, the page
// can come up again the next time the guide runs.
void PermissionsGPSWarningController::didPressNextButton()
{
    SettingsManager::persistent_setShowGPSWarning(!m_checkboxSelected);
    moveToNextPermission();
    logAction("gps_next");
}

// Location.

PermissionsLocationController::PermissionsLocationController()
    : PermissionsPage("location", {"title", "description", "hint", "next", "skip"}, kNotificationPermissionLocationUpdated)
{
}

void PermissionsLocationController::viewDidLoad()
{
    PermissionsPage::viewDidLoad();
    // Chooses between two sets of texts. With status 2 or location services off, the keys get the
    // longer prefix, as in "permissions_location_skipped_title"; the skip button has the same text
    // in both.
    const bool skipped = locationStatus() == 2 || !LocationManager::getInstance().locationServicesEnabled();
    const QString prefix = skipped ? "permissions_location_skipped_" : "permissions_location_";
    setNextTitle(text(prefix + "next"), Qt::white);
    skipButton->setText(text("permissions_location_skip"));
    titleLabel->setText(text(prefix + "title"));
    descriptionLabel->setText(text(prefix + "description"));
    hintLabel->setText(text(prefix + "hint"));
    setTabletFonts(true);
}

void PermissionsLocationController::didPressNextButton()
{
    auto& location = LocationManager::getInstance();
    // Asked again at the press, since status and services may have changed since the texts were
    // chosen. Only an open question with services on calls start(); otherwise the request is for
    // the app's settings. Either way the page stays until an update arrives or the user skips.
    if (locationStatus() == 0 && location.locationServicesEnabled()) {
        location.start();
        logAction("location_show_dialog");
    } else {
        AppPlatform::current().recorders().openURL.record("openURL", {{"url", "app-settings:"}});
        logAction("location_open_settings");
    }
}

// Stores nothing, so while the status remains 0 or 2 the page is due again the next time the guide
// runs.
void PermissionsLocationController::didPressSkipButton()
{
    moveToNextPermission();
    logAction("location_skip");
}

// Records the dialog as shown, logs the answer and moves on. Every status other than 2 is logged
// as allowed.
void PermissionsLocationController::didUpdateLocationPermission()
{
    SettingsManager::persistent_setDidShowLocationDialog(true);
    logAction(locationStatus() == 2 ? "location_denied" : "location_allowed");
    moveToNextPermission();
}

// Notifications.

PermissionsNotificationsController::PermissionsNotificationsController()
    : PermissionsPage("notifications", {"title", "description", "hint", "next", "skip"},
                      kNotificationPermissionNotificationsUpdated)
{
}

void PermissionsNotificationsController::viewDidLoad()
{
    PermissionsPage::viewDidLoad();
    setNextTitle(text("permissions_notifications_next"), Qt::white);
    skipButton->setText(text("permissions_notifications_skip"));
    titleLabel->setText(text("permissions_notifications_title"));
    descriptionLabel->setText(text("permissions_notifications_description"));
    hintLabel->setText(text("permissions_notifications_hint"));
    setTabletFonts(true);
}

// Only starts the registration. The page stays until the observed notification reports an answer
// or the user skips.
void PermissionsNotificationsController::didPressNextButton()
{
    PushClient::getInstance().registerForPushNotifications();
    logAction("notifications_show_dialog");
}

// Leaves the dialog unrecorded, unlike an answer, so shouldShowNotifications can ask for this page
// again in a later run.
void PermissionsNotificationsController::didPressSkipButton()
{
    moveToNextPermission();
    logAction("notifications_skip");
}

void PermissionsNotificationsController::didUpdateNotificationsPermission()
{
    // Recorded whatever the answer was: after a refusal no type is enabled, and without this flag
    // the page would be due on each run.
    SettingsManager::persistent_setDidShowPushNotificationsDialog(true);
    moveToNextPermission();
    // One enabled notification type of any kind is enough to be logged as allowed.
    logAction(PushClient::getInstance().currentNotificationTypes() != PushClient::kNone ? "notifications_allowed"
                                                                                      : "notifications_denied");
}

} // namespace app
