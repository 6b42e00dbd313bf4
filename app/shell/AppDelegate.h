// The application's start and lifecycle: the services started in a fixed order at launch,
// the activity changes handed on to the location source and the offline download manager,
// the outcome of push registration reported to the permissions guide, and the stored
// records' store, opened once. The program makes one and keeps it for the whole run.
#pragma once
#include "map/GridalInterface.h"
#include "platform/store/ObjectStore.h"
#include "ui/ViewController.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// What the application delegate asks of the offline download manager.
class DownloadManagerLifecycle {
public:
    virtual ~DownloadManagerLifecycle() = default;
    // 1 background, 0 foreground.
    virtual void switchState(int state) = 0;
    virtual void setBackgroundHandler(std::function<void()> completionHandler) = 0;
    // The identifier of the manager's own background session.
    virtual QString backgroundSessionIdentifier() const = 0;
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The delegate of the running application; none before one is made.
    static AppDelegate* current();

    // The main window (set by the program); alerts start from it.
    ui::Window* window = nullptr;
    // The rendering context of the map engine (none when it could not be made).
    GlContext* context = nullptr;

    // Runs the launch steps; true.
    bool didFinishLaunchingWithOptions(const QVariantMap& launchOptions);
    void initializeApplication();
    void settingsLoadingCompleted();
    void setupNavigationBar();

    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void applicationDidEnterBackground() {}
    void applicationWillEnterForeground() {}
    // Stops the services that talk to the network or the scheduler, in a fixed order, while
    // the platform they use still exists; the program calls it once its window is gone.
    void applicationWillTerminate();

    // The user's notification settings as the system reports them (PushClient types).
    void didRegisterUserNotificationSettings(int types);
    void didFailToRegisterForRemoteNotificationsWithError(const QString& error);
    // The system's completion handler of a background session; only the download manager's
    // own session is handed on.
    void handleEventsForBackgroundURLSession(const QString& identifier, std::function<void()> completionHandler);

    QString applicationDocumentsDirectory() const;
    const platform::store::Model& managedObjectModel();
    // Opened on first use; none while the store cannot be opened (each call tries again,
    // and `storeError` says why).
    platform::store::Store* managedObjectContext();
    QString storeError() const { return m_storeError; }

    // The offline download manager the lifecycle reaches (none until it exists).
    void setDownloadManager(DownloadManagerLifecycle* manager) { m_downloadManager = manager; }
    // Sees each launch step before it runs (tools that print the start).
    void setLaunchTap(std::function<void(int step, const QString& name)> tap) { m_launchTap = std::move(tap); }

private:
    void step(int number, const char* name);
    // The main map's centre and zoom, kept for the next start.
    void saveMapPosition();

    std::optional<platform::store::Model> m_model;
    std::unique_ptr<platform::store::Store> m_store;
    QString m_storeError;
    DownloadManagerLifecycle* m_downloadManager = nullptr;
    std::function<void(int, const QString&)> m_launchTap;
    AppDelegate* m_previous = nullptr;
};

} // namespace app
