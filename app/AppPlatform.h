// The platform services of one running application, built from its start options: the
// scheduler and clock, folders under the home, user defaults, the bundle, the device, the
// notification centre, location fixes and the recorders. The application reaches them
// through `AppPlatform::current()`; a test makes its own over a fresh home.
#pragma once
#include "platform/bundle/Bundle.h"
#include "platform/defaults/Defaults.h"
#include "platform/device/Device.h"
#include "platform/files/Files.h"
#include "platform/location/LocationManager.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/recorders/Recorder.h"
#include "platform/scheduler/Scheduler.h"

#include <QSize>
#include <QString>

namespace app {

struct AppOptions {
    QString home;                 // the user's folder: documents, caches, defaults
    QString bundle;               // the resource folder
    platform::Device::Idiom idiom = platform::Device::Idiom::Phone;
    int scale = 2;
    QSize screenPoints{320, 480};
    platform::Scheduler::ClockMode clock = platform::Scheduler::ClockMode::Wall;
};

class AppPlatform {
public:
    // Becomes the current platform until destroyed.
    explicit AppPlatform(const AppOptions& options);
    ~AppPlatform();
    AppPlatform(const AppPlatform&) = delete;
    AppPlatform& operator=(const AppPlatform&) = delete;

    // The platform of the running application; only valid while one exists.
    static AppPlatform& current();
    static bool exists();

    const AppOptions& options() const { return m_options; }
    platform::Scheduler& scheduler() { return m_scheduler; }
    platform::Files& files() { return m_files; }
    platform::Defaults& defaults() { return m_defaults; }
    platform::Bundle& bundle() { return m_bundle; }
    platform::Device& device() { return m_device; }
    platform::NotificationCenter& notifications() { return m_notifications; }
    platform::LocationManager& location() { return m_location; }
    platform::Recorders& recorders() { return m_recorders; }

private:
    AppOptions m_options;
    platform::Scheduler m_scheduler;
    platform::Files m_files;
    platform::Defaults m_defaults;
    platform::Bundle m_bundle;
    platform::Device m_device;
    platform::NotificationCenter m_notifications;
    platform::LocationManager m_location;
    platform::Recorders m_recorders;
    AppPlatform* m_previous;
};

} // namespace app
