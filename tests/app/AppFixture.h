// A running application's platform over a fresh home and bundle, on the manual clock, with
// the console and the bus recorded; the settings and the log start afresh.
#pragma once
#include "AppPlatform.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "map/MapVersionManager.h"
#include "platform/bundle/PropertyList.h"
#include "ui/ViewController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace apptest {

// A phone's window (320 x 480 points) shown with an empty root, over which pages are presented.
inline app::ui::ViewController* showPhoneWindow(app::ui::Window& window)
{
    auto* root = new app::ui::ViewController;
    window.setRootViewController(root);
    window.resize(320, 480);
    window.makeKeyAndVisible();
    window.show();
    return root;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy of the shipped bundle in `folder`, for runs of the program with settings of their own.
inline void copyShippedBundle(const QString& shipped, const QString& folder)
{
    QDirIterator files(shipped, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = QDir(folder).filePath(QDir(shipped).relativeFilePath(from));
        QDir().mkpath(QFileInfo(to).absolutePath());
        ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
    }
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setBundle("2.1", "production", QVariantMap{{"FROM", "bundle"}});
        start();
        app::setConsoleSink([this](const QString& line) { console << line; });
        app::TVLog::getInstance().setup();
    }

    void TearDown() override
    {
        app::setConsoleSink(nullptr);
        app::MapVersionManager::resetInstance();
        app::SettingsManager::resetInstance();
        app::TVLog::getInstance().setup();
        if (platform)
            platform->notifications().removeObserver(this);
        platform.reset();
    }

    // The bundle's version, environment and application settings (none when invalid).
    void setBundle(const QString& version, const QString& environment, const QVariant& appSettings)
    {
        writeFile(bundle.filePath("Info.plist"),
                  platform::writePropertyList(QVariantMap{{"CFBundleShortVersionString", version},
                                                          {"CFBundleVersion", "77"}}));
        writeFile(bundle.filePath("LocalSettings.plist"),
                  platform::writePropertyList(QVariantMap{{"SETTINGS_API_ENVIRONMENT", environment},
                                                          {"COUNTRY_ID", "NO"}}));
        QFile::remove(bundle.filePath("AppSettings.plist"));
        if (appSettings.isValid())
            writeFile(bundle.filePath("AppSettings.plist"), platform::writePropertyList(appSettings));
    }

    // A new start of the application over the same home and bundle.
    void start(platform::Device::Idiom idiom = platform::Device::Idiom::Phone)
    {
        app::MapVersionManager::resetInstance();
        app::SettingsManager::resetInstance();
        if (platform)
            platform->notifications().removeObserver(this);
        platform.reset();
        app::AppOptions options;
        options.home = home.path();
        options.bundle = bundle.path();
        options.idiom = idiom;
        options.scale = scale;
        options.clock = clock;
        platform = std::make_unique<app::AppPlatform>(options);
        platform->notifications().addObserver(this, QString(), [this](const platform::Notification& n) {
            posts << n.name;
        });
    }

    app::SettingsManager& settings() { return app::SettingsManager::getInstance(); }
    QString savedCopy(const QString& version) const { return home.filePath("Documents/settings/Settings_" + version + ".dox"); }

    // The screen scale and the clock of the next start.
    int scale = 2;
    platform::Scheduler::ClockMode clock = platform::Scheduler::ClockMode::Manual;
    QTemporaryDir home;
    QTemporaryDir bundle;
    std::unique_ptr<app::AppPlatform> platform;
    QStringList console;
    QStringList posts;
};

} // namespace apptest
