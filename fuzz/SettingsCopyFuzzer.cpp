// The copy of the application settings kept in the home (JSON in the documents folder) as the
// settings manager takes it at start, then read as the application reads it: every value, the
// search addresses, the banner ratio under each filter and the settings' templates filled by the
// checked substitution with the arguments their callers give; the copy is written again.
#include "AppFuzzPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>

#include <cstddef>
#include <cstdint>
#include <utility>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startAppFuzzPlatform(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    app::SettingsManager::resetInstance();
    app::SettingsManager& settings = app::SettingsManager::getInstance();
    // The copy is read only in the production environment.
    settings.setLocalEnvironmentToProduction();
    const QString path = settings.savedSettingsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    settings.useLocalSettings();
    const auto loaded = settings.appSettings();
    if (!loaded)
        return 0;
    const QVariantList geocoder{QString("10.500000"), QString("59.500000"), 25};
    const QVariantList staticMap{10.0, 59.0, 11.0, 60.0, 640, 480, QString("10,60;11,60;11,59;10,59;10,60")};
    const QVariantList version{QString("chart")};
    for (auto it = loaded->begin(); it != loaded->end(); ++it) {
        const QString text = settings.getSettingsValue(it.key()).toString();
        // The templates: texts with conversions.
        if (text.contains(u'%'))
            for (const QVariantList* arguments : {&geocoder, &staticMap, &version})
                settings.formatSettingsValue(it.key(), text, *arguments);
    }
    // A few of the search addresses: a setting the copy lacks is looked up in the bundle, read
    // again for each look-up, which would cost most of the time of an input.
    for (const auto& [api, type] : {std::pair<int, int>{0, 0}, {1, 4}, {2, 6}, {3, 8}})
        settings.getSearchURLFor(api, type);
    for (int filter : {app::kFilterCompanies, app::kFilterPersons, app::kFilterPlaces}) {
        app::AppModel::getAppModel().filterState = filter;
        settings.getBannerRatio();
    }
    settings.getCategories();
    return 0;
}
