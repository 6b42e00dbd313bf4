// The launch sequence and the lifecycle of the application.
#include "shell/AppDelegate.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/SitecatalystManager.h"
#include "boating/AISManagerState.h"
#include "boating/WeatherManager.h"
#include "foundation/TVLog.h"
#include "location/LocationManager.h"
#include "map/MapVersionManager.h"
#include "map/TLVDownloadManager.h"
#include "search/GeoCoderManager.h"
#include "search/MobileBackendManager.h"
#include "look/Talvo.h"
#include "shell/PushClient.h"
#include "store/CoreDataManager.h"
#include "store/Records.h"
#include "ui/NavigationController.h"

#include <QJsonObject>

namespace app {

namespace {
// Runs the application's start, its moves between active and inactive, and its end. The launch
// goes through numbered steps in a fixed order, each reported to an optional tap before its work
// begins. Going inactive saves the main map's place and may stop location, and becoming active
// starts location again. The end resets the shared managers in a set order. The data model and
// store are created only when first asked for.
AppDelegate* g_current = nullptr;
}

// Remembers the delegate that was current so the destructor can put it back: after A and then B
// are constructed, destroying B makes A current again. Delegates therefore have to be destroyed in
// the reverse order of their construction.
AppDelegate::AppDelegate() : m_previous(g_current)
{
    g_current = this;
}

AppDelegate::~AppDelegate()
{
    // The listener's lambda captures this object, so it must be gone before the object is.
    NotificationManager::getInstance().removeListener(this, kNotificationSettingsReceived);
    g_current = m_previous;
}

AppDelegate* AppDelegate::current()
{
    return g_current;
}

void AppDelegate::applicationWillTerminate()
{
    saveMapPosition();
    // Requests first (each cancels its connection through the scheduler), then the downloads
    // and their threads, then the sources and stores the rest read.
    GeoCoderManager::resetInstance();
    WeatherManager::resetInstance();
    MobileBackendManager::resetInstance();
    MapVersionManager::resetInstance();
    // Cleared ahead of the shared manager's reset, so this object does not hold on to it past that
    // point.
    m_downloadManager = nullptr;
    TLVDownloadManager::resetSharedManager();
    LocationManager::resetInstance();
    PushClient::resetInstance();
    SitecatalystManager::resetInstance();
    SettingsManager::resetInstance();
    CoreDataManager::resetInstance();
}

void AppDelegate::step(int number, const char* name)
{
    // The tap is optional and runs before the step's work, so a last report of 4 means the
    // settings step was entered, not that it finished.
    if (m_launchTap)
        m_launchTap(number, name);
}

bool AppDelegate::didFinishLaunchingWithOptions(const QVariantMap& launchOptions)
{
    auto& platform = AppPlatform::current();
    step(1, "run counter");
    SettingsManager::persistent_initialize();
    step(2, "map engine");
    context = GridalInterface::initMapEngine();
    step(3, "network activity indicator");
    platform.recorders().activityIndicator.record("automaticIndicatorEnabled", {{"enabled", true}});
    step(4, "settings");
    SettingsManager::getInstance();
    step(5, "analytics lifecycle");
    SitecatalystManager::collectLifecycleData();
    step(6, "idle timer");
    // Left alone by default: the screen dims and locks as usual.
    if (!SettingsManager::persistent_isIdleTimerEnabled())
        platform.recorders().idleTimer.record("idleTimerDisabled", {{"disabled", true}});
    step(7, "initialize application");
    initializeApplication();
    step(8, "push client");
    // The listener is set before start, so an answer arriving during start is not missed. It
    // captures this object, which has to outlive the listener.
    PushClient::getInstance().setAnswerListener([this](int types) { didRegisterUserNotificationSettings(types); });
    PushClient::getInstance().start(launchOptions,
                                    platform.bundle().infoDictionary().value("PushServiceAppId").toString());
    step(9, "run recorded");
    SettingsManager::persistent_update();
    // The map as the user left it: its type and the AIS switch (the map controller puts the
    // map back at its place).
    if (const int mapType = SettingsManager::persistent_mapType())
        AppModel::getAppModel().mapType = mapType;
    AISManagerState::sharedInstance().setAISIsOn(SettingsManager::persistent_isAISOn());
    return true;
}

// When the model has no main map place, nothing is written and the position saved earlier stays.
void AppDelegate::saveMapPosition()
{
    // The main map's place: a page's own map over it ("Choose region") moves the model's
    // camera but not where the user left the map.
    if (const auto place = AppModel::getAppModel().mainMapPlace.get())
        SettingsManager::persistent_setMapPosition({place->latitude, place->longitude, place->zoomLevel});
}

void AppDelegate::initializeApplication()
{
    // Registered before the refresh below, because a notification sent during that call would
    // otherwise be missed.
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification&) { settingsLoadingCompleted(); }, kNotificationSettingsReceived);
    SettingsManager::getInstance().refreshSettings();
    setupNavigationBar();
}

// The analytics session waits for the settings. The listener stays registered, so this runs on
// every such notification, not just the first.
void AppDelegate::settingsLoadingCompleted()
{
    appLog("Settings loaded completely", kLogInfo);
    SitecatalystManager::getInstance().sessionInit();
}

void AppDelegate::setupNavigationBar()
{
    // This is a reference to the shared look, so the assignments change it directly.
    auto& look = ui::NavigationController::appearance();
    look.tintColor = tlv_darkColor();
    look.titleFont = tlv_appNormalFontWithSize(20);
    look.titleColor = tlv_darkColor();
    look.buttonFont = tlv_appThinFontWithSize(16);
    look.buttonColor = tlv_darkColor();
}

void AppDelegate::applicationWillResignActive()
{
    saveMapPosition();
    auto& location = LocationManager::getInstance();
    // With background location on, updates keep running while the application is inactive.
    if (!location.backgroundLocation())
        location.stop();
    if (m_downloadManager)
        m_downloadManager->switchState(1);
}

void AppDelegate::applicationDidBecomeActive()
{
    // Called whether or not location was stopped on going inactive.
    LocationManager::getInstance().startSilently();
    if (m_downloadManager)
        m_downloadManager->switchState(0);
}

void AppDelegate::didRegisterUserNotificationSettings(int types)
{
    PushClient::getInstance().setCurrentNotificationTypes(types);
    AppModel::getAppModel().remoteNotificationsDidInit = true;
    // Posted last, so a listener that reads the types or the flag sees the new values.
    NotificationManager::defaultCenter().post(kNotificationPermissionNotificationsUpdated, QVariant::fromValue<QObject*>(this));
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const QString& /*error*/)
{
    AppModel::getAppModel().remoteNotificationsSupported = false;
    // The same notification as after an answer, so listeners have to read the model to tell the
    // two cases apart.
    NotificationManager::defaultCenter().post(kNotificationPermissionNotificationsUpdated, QVariant::fromValue<QObject*>(this));
}

// The empty check keeps an empty identifier from matching a manager whose own identifier is empty.
// Without a match the handler is dropped uncalled.
void AppDelegate::handleEventsForBackgroundURLSession(const QString& identifier, std::function<void()> completionHandler)
{
    // Another session's handler is not ours to keep or call.
    if (m_downloadManager && !identifier.isEmpty() && identifier == m_downloadManager->backgroundSessionIdentifier())
        m_downloadManager->setBackgroundHandler(std::move(completionHandler));
}

QString AppDelegate::applicationDocumentsDirectory() const
{
    return AppPlatform::current().files().documents();
}

const platform::store::Model& AppDelegate::managedObjectModel()
{
    // Built on the first call and reused afterwards.
    if (!m_model)
        m_model = dataModel();
    return *m_model;
}

// Opens the store on first use and keeps it. A failed open returns null, so callers have to check,
// and the next call tries again.
platform::store::Store* AppDelegate::managedObjectContext()
{
    // A store that cannot be opened does not stop the start: saves fail later and say why.
    if (!m_store) {
        // Removes the text of an earlier failed try, so it cannot be taken for the result of this
        // one.
        m_storeError.clear();
        m_store = platform::store::Store::open(applicationDocumentsDirectory() + "/DataModel.sqlite",
                                               managedObjectModel(), &m_storeError);
        if (m_store && !m_store->setAsideAs().isEmpty())
            consoleLine("AppDelegate: the saved routes could not be read; the file was set aside as " +
                        m_store->setAsideAs() + " and an empty store was started",
                        kLogWarning);
    }
    return m_store.get();
}

} // namespace app
