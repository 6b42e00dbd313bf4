// What the two root screens share: the animated layout constants, the AIS switch with its
// disclaimer, hint callout and update bar, the clear-results button and the listeners.
#include "shell/MainViewController.h"

#include "AppPlatform.h"
#include "boating/AISButton.h"
#include "boating/AISManagerState.h"
#include "boating/AISShip.h"
#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "foundation/CheckedFormat.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/NotificationNames.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "look/Talvo.h"
#include "map/MapController.h"
#include "shell/TLVAlertManager.h"
#include "ui/Animation.h"

#include <QEvent>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

platform::Scheduler& scheduler()
{
    return AppPlatform::current().scheduler();
}

} // namespace

MainViewControllerBase::MainViewControllerBase(QObject* parent) : LaunchImageViewController(parent) {}

// The handlers given to listen capture this, so they come off the bus here; a post made afterwards
// would otherwise call into a destroyed controller. cancelAISDialog then stops the callout's
// pending wait and its fade.
MainViewControllerBase::~MainViewControllerBase()
{
    for (const QString& name : m_listening)
        NotificationManager::getInstance().removeListener(this, name);
    cancelAISDialog();
}

void MainViewControllerBase::listen(const char* name, std::function<void(const platform::Notification&)> handler)
{
    NotificationManager::getInstance().addListener(this, std::move(handler), name);
    m_listening.emplace_back(name);
}

void MainViewControllerBase::postFromSelf(const char* name, std::optional<QVariantMap> userInfo)
{
    NotificationManager::getInstance().notifyListeners(name, QVariant::fromValue<QObject*>(this), std::move(userInfo));
}

// A post without an object fails canConvert and so counts as someone else's. The tablet's
// routeEditMode relies on that to have its own post mirrored on the buttons.
bool MainViewControllerBase::postedBySelf(const platform::Notification& note) const
{
    return note.object.canConvert<QObject*>() && note.object.value<QObject*>() == this;
}

MapController* MainViewControllerBase::childViewControllerForStatusBarStyle() const
{
    for (ui::ViewController* child : childViewControllers())
        if (auto* map = dynamic_cast<MapController*>(child))
            return map;
    return nullptr;
}

QWidget* MainViewControllerBase::makePanel(QWidget* parent, const char* name, bool opaque)
{
    auto* view = new QWidget(parent);
    view->setObjectName(name);
    // A plain child widget paints no ground of its own, so without the fill the siblings lying
    // under the panel would show through.
    if (opaque) {
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, Qt::white);
        view->setPalette(palette);
        view->setAutoFillBackground(true);
    }
    return view;
}

// The child is registered before its view is asked for and hears of the move once the view is in
// place. setParent hides a widget, hence the show after it.
void MainViewControllerBase::embed(ui::ViewController* child, QWidget* into)
{
    addChildViewController(child);
    QWidget* childView = child->view();
    childView->setParent(into);
    childView->setGeometry(into->rect());
    childView->show();
    child->didMoveToParentViewController(this);
}

// Call it from loadView after the panels are made: later siblings stack above earlier ones, and
// the buttons have to lie on top of the map.
void MainViewControllerBase::makeCommonViews(QWidget* view)
{
    m_homeButton = new controls::Button(view);
    m_homeButton->setObjectName("homeButton");
    m_homeButton->setTitle(QString(QChar(0x2630)));
    m_AISButton = new AISButton(view);
    m_AISButton->setObjectName("AISButton");
    m_AISButton->setTitle("AIS");
    m_AISSearchButton = new controls::Button(view);
    m_AISSearchButton->setObjectName("AISSearchButton");
    m_AISSearchButton->setTitle(QString(QChar(0x2315)));
    // AIS left on at the last run is on again (the AIS map starts polling by itself).
    const bool aisOn = AISManagerState::sharedInstance().AISIsOn();
    m_AISButton->setSelected(aisOn);
    m_AISSearchButton->setHidden(!aisOn);
    m_AISDialog = new controls::TVUILabelCalloutView(view);
    m_AISDialog->setObjectName("AISDialog");
    m_AISDialog->setArrowDirection(controls::TVUILabelCalloutView::Up);
    m_expandButton = new controls::TVUIExpandedHitAreaButton(view);
    m_expandButton->setObjectName("expandButton");
    m_expandButton->setTitle(QString(QChar(0x2303)));
    m_expandButton->setExpandSize(10);
    m_clearButton = new controls::Button(view);
    m_clearButton->setTitle(QString(QChar(0x2715)));
    m_clearButton->hide();
    // Buttons standing on the map get a ground of their own: the map under them is anything.
    for (controls::Button* onMap : {m_homeButton, m_AISSearchButton, m_clearButton}) {
        onMap->setBackgroundColor(QColor(Qt::white));
        onMap->setTintColor(tlv_highlightedActionColor());
    }
    // The root view's resizes reach eventFilter through this; without it a turned screen would
    // keep the old panel frames.
    view->installEventFilter(this);
    QObject::connect(m_clearButton, &controls::Control::touchUpInside, this, [this] { didPressClearResultsButton(); });
    listen(kNotificationAISUpdate, [this](const platform::Notification& note) { didUpdateAIS(note); });
    listen(kNotificationSearchCompleted, [this](const platform::Notification&) { searchCompleted(); });
    listen(kNotificationClearSearchOnMap, [this](const platform::Notification&) { clearSearchWithNotification(); });
}

void MainViewControllerBase::viewDidLoad()
{
    LaunchImageViewController::viewDidLoad();
    const QString title = checkedFormat(localized("ais_update_dialog"), QVariantList{kAISDialogValue})
                              .value_or(localized("ais_update_dialog"));
    // Kept apart from the label because showAISFailure overwrites the label's text;
    // showAISDialogWithState puts the hint back from here.
    m_AISHint = title;
    m_AISDialog->titleLabel()->setText(title);
    ui::setAlpha(m_AISDialog, 0);
    // The map area never counts as the expand button's wider touch area.
    QPointer<MainViewControllerBase> self(this);
    m_expandButton->setExcludedViews([self]() -> std::vector<QWidget*> {
        if (!self || !self->m_mapView)
            return {};
        return {self->m_mapView};
    });
    layoutPanels();
}

// The filter just watches. The event goes on to the base class, and the panels are placed before
// constraintsDidChange publishes anything derived from the new size.
bool MainViewControllerBase::eventFilter(QObject* watched, QEvent* event)
{
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) {
        layoutPanels();
        // A turned screen changes the map area as much as a panel move does.
        constraintsDidChange();
    }
    return LaunchImageViewController::eventFilter(watched, event);
}

// Each constraint gets its final constant at once while presented travels from its current value.
// With homeViewLeading going from -320 to 0, constant reads 0 straight away and presented is -160
// at progress 0.5. A move that interrupts another starts from the value then on screen, so the
// panel doesn't jump.
void MainViewControllerBase::setConstraintsAnimated(const std::vector<PanelConstraint*>& constraints,
                                                    const std::vector<double>& values, float animationTime, float delay,
                                                    std::function<void()> completion)
{
    layoutPanels();
    if (constraints.size() != values.size())
        appLog("setConstraintsAnimated:Number of constraints and values doesnt match", kLogWarning);
    const std::size_t pairs = std::min(constraints.size(), values.size());
    struct Move {
        PanelConstraint* constraint;
        double from, to;
    };
    std::vector<Move> moves;
    // Incremented before use, so the first number is 1 and 0 stays free to mean that no animation
    // owns a constraint.
    const std::uint64_t animation = ++m_animations;
    for (std::size_t i = 0; i < pairs; ++i) {
        PanelConstraint* constraint = constraints[i];
        // The constant is the layout's end at once; the screen follows over the duration.
        moves.push_back({constraint, constraint->presented, values[i]});
        constraint->constant = values[i];
        // Taking ownership here disarms an older move of the same constraint: its steps compare
        // this number with their own and skip the constraint, while they go on moving the others
        // they still own.
        constraint->animation = animation;
    }
    QPointer<MainViewControllerBase> self(this);
    auto step = [self, moves, animation](double progress) {
        if (!self)
            return;
        for (const Move& move : moves)
            if (move.constraint->animation == animation)
                move.constraint->presented = move.from + (move.to - move.from) * progress;
        self->layoutPanels();
    };
    // The end value is written exactly, just for the constraints this move still owns. The
    // completion isn't tied to ownership or to the finished flag: it also runs when a newer move
    // has taken over, so callers can't read it as proof that the panel arrived.
    auto finish = [self, moves, animation, completion](bool) {
        if (!self)
            return;
        for (const Move& move : moves) {
            if (move.constraint->animation != animation)
                continue;
            move.constraint->presented = move.to;
            move.constraint->animation = 0;
        }
        self->layoutPanels();
        if (completion)
            completion();
    };
    const int durationMs = static_cast<int>(std::lround(double(animationTime) * 1000));
    const int delayMs = static_cast<int>(std::lround(double(delay) * 1000));
    // An id of 0 means no animation is running, so the move is brought to its end here; otherwise
    // presented would stay at the old value and the completion would not run.
    auto start = [durationMs, step, finish] {
        if (ui::animate(durationMs, ui::Curve::EaseOut, step, finish) == 0)
            finish(true);
    };
    if (delayMs > 0)
        scheduler().callAfter(delayMs, start);
    else
        start();
    // Runs at once, even while a delayed move still waits, so overrides should work from constant
    // and not from presented.
    constraintsDidChange();
}

void MainViewControllerBase::fadeTo(QWidget* widget, double to, int durationMs, ui::Curve curve,
                                    std::function<void(bool)> completion)
{
    // The entry leaves the map before the cancel, because cancelling runs the old fade's
    // completion, which looks into the same map. The new fade then starts from the alpha the
    // widget has reached.
    if (auto running = m_fades.find(widget); running != m_fades.end()) {
        const auto id = running->second;
        m_fades.erase(running);
        ui::cancelAnimation(id);
    }
    QPointer<MainViewControllerBase> self(this);
    // The id is shared because the completion needs it, yet it is known only once animateAlpha has
    // returned. Comparing it with the map's entry keeps an old fade from erasing the entry of the
    // one that replaced it.
    auto id = std::make_shared<platform::Scheduler::TimerId>(0);
    *id = ui::animateAlpha(widget, to, durationMs, curve, [self, widget, id, completion](bool finished) {
        if (self) {
            auto entry = self->m_fades.find(widget);
            if (entry != self->m_fades.end() && entry->second == *id)
                self->m_fades.erase(entry);
        }
        if (completion)
            completion(finished);
    });
    if (*id != 0)
        m_fades[widget] = *id;
}

// Stops whichever stage the callout is in, the wait or a fade, and leaves its alpha where it
// stands, so callers set the alpha or start a new fade themselves. The scheduler is reached
// through AppPlatform, hence the check when the controller outlives it.
void MainViewControllerBase::cancelAISDialog()
{
    if (!AppPlatform::exists())
        return;
    if (m_dialogWait)
        scheduler().cancel(m_dialogWait);
    m_dialogWait = 0;
    if (auto running = m_fades.find(m_AISDialog); running != m_fades.end()) {
        const auto id = running->second;
        m_fades.erase(running);
        ui::cancelAnimation(id);
    }
}

void MainViewControllerBase::showAISDialogWithState(bool on)
{
    cancelAISDialog();
    // A failure already said stays: it says more than the hint.
    if (on && m_AISFailureShown) {
        // cancelAISDialog may have stopped the failure's fade-in halfway, so the callout is made
        // fully opaque here.
        ui::setAlpha(m_AISDialog, 1);
        return;
    }
    m_AISFailureShown = false;
    m_AISDialog->titleLabel()->setText(m_AISHint);
    if (!on) {
        ui::setAlpha(m_AISDialog, 0);
        return;
    }
    QPointer<MainViewControllerBase> self(this);
    // Fade, wait and fade-out are chained: in until 400 ms, out from 5400 ms, gone at 5800 ms. A
    // cancelled fade-in reports false and ends the chain there, so a replaced callout leaves no
    // timer behind.
    fadeTo(m_AISDialog, 1, kAISDialogInMs, ui::Curve::EaseOut, [self](bool finished) {
        if (!self || !finished)
            return;
        self->m_dialogWait = scheduler().callAfter(kAISDialogShownMs, [self] {
            if (!self)
                return;
            self->m_dialogWait = 0;
            self->fadeTo(self->m_AISDialog, 0, kAISDialogOutMs);
        });
    });
}

// The flag is checked whichever way the switch went, so a first press that turns AIS off shows the
// disclaimer too. Whichever button closes the alert, the callout follows with the state remembered
// from the press.
void MainViewControllerBase::checkForDisclaimerPopupWithState(bool on)
{
    auto& defaults = AppPlatform::current().defaults();
    if (defaults.boolValue("AISPopupShown")) {
        showAISDialogWithState(on);
        return;
    }
    // Written before the alert shows: the disclaimer is seen once per installation.
    defaults.setObject("AISPopupShown", true);
    QPointer<MainViewControllerBase> self(this);
    TLVAlertManager::showMessage(localized("disclaimer_ais_full"), localized("navigationWarningTitle"), localized("ok"),
                                 std::nullopt, [self, on](int) {
                                     if (self)
                                         self->showAISDialogWithState(on);
                                 });
}

void MainViewControllerBase::switchAIS(bool on)
{
    m_AISSearchButton->setHidden(!on);
    // The shared state is set and stored before the post, so a listener that reads AISManagerState
    // while handling it finds the new value.
    AISManagerState::sharedInstance().setAISIsOn(on);
    SettingsManager::persistent_setAISOn(on);
    postFromSelf(kNotificationAISSwitched, QVariantMap{{"isOn", on}});
    SitecatalystManager::getInstance().siteCatalystLogPageType("mp", on ? "ais_enable" : "ais_disable", QString(),
                                                                nullptr);
}

// Returns false for this controller's own post, whose buttons are already right. For others it
// changes the buttons alone and posts nothing, so two mirroring controllers can't set each other
// off. A post without isOn reads as off.
bool MainViewControllerBase::mirrorAISSwitch(const platform::Notification& note)
{
    if (postedBySelf(note))
        return false;
    const bool on = note.userInfo.value_or(QVariantMap()).value("isOn").toBool();
    m_AISButton->setSelected(on);
    m_AISSearchButton->setHidden(!on);
    return true;
}

void MainViewControllerBase::didUpdateAIS(const platform::Notification& note)
{
    // The button reads "error" and "interval" itself; a missing interval fills the bar at once.
    const QVariantMap update = note.userInfo.value_or(QVariantMap());
    m_AISButton->showUpdate(update);
    if (update.contains("error"))
        showAISFailure(update);
    else if (m_AISFailureShown)
        showAISDialogWithState(false);
}

// An update that arrives after AIS was switched off is ignored, or it would bring the callout back
// with nothing left to dismiss it.
void MainViewControllerBase::showAISFailure(const QVariantMap& update)
{
    if (!AISManagerState::sharedInstance().AISIsOn())
        return;
    cancelAISDialog();
    // Rounds to whole seconds and turns negatives into 0. A missing interval reads as 0. An age of
    // 59.6 becomes 60 and shows as "1 min"; 119 shows as "1 min" too, since the division drops the
    // rest.
    const auto seconds = [](double value) { return static_cast<qlonglong>(std::max(0.0, std::round(value))); };
    const qlonglong retry = seconds(update.value("interval").toDouble());
    QString text;
    if (update.value("error").toMap().value("code").toInt() == kErrorServiceNotConfigured) {
        text = localized("ais_not_configured");
    } else if (update.contains("age")) {
        const qlonglong age = seconds(update.value("age").toDouble());
        const QString ageText = age < 60 ? QString("%1 s").arg(age) : QString("%1 min").arg(age / 60);
        text = checkedFormat(localized("ais_unreachable_age"), {ageText, retry}).value_or(QString());
    } else {
        text = checkedFormat(localized("ais_unreachable"), {retry}).value_or(QString());
    }
    m_AISDialog->titleLabel()->setText(text);
    m_AISFailureShown = true;
    // No completion and no wait are attached, unlike the hint: the message stays until an update
    // without an error or a switch-off takes it away.
    fadeTo(m_AISDialog, 1, kAISDialogInMs, ui::Curve::EaseOut);
}

void MainViewControllerBase::AISSearchViewControllerDidSelectShip(AISSearchViewController*, const AISShip& ship)
{
    // Straight on the default centre, as the map listens there.
    NotificationManager::defaultCenter().post(kNotificationAISSearchSelectShip, QVariant::fromValue<QObject*>(this),
                                              QVariantMap{{"ship", QVariant::fromValue(ship)}});
}

void MainViewControllerBase::searchCompleted()
{
    m_clearButton->show();
}

void MainViewControllerBase::clearSearchWithNotification()
{
    m_clearButton->hide();
}

// This controller listens to the same name and isn't filtered out, so clearSearchWithNotification
// hides the button a second time, which changes nothing.
void MainViewControllerBase::didPressClearResultsButton()
{
    m_clearButton->hide();
    postFromSelf(kNotificationClearSearchOnMap);
}

} // namespace app
