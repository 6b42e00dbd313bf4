// The map-version answer as the version manager reads it: parsed like every JSON answer, its
// "tileVersion" taken only when it is letters, digits, '.', '_' or '-'. The answer comes from a
// request of no kind the manager keeps, so nothing is stored and runs stay independent.
#include "AppFuzzPlatform.h"
#include "foundation/JSONCommunicator.h"
#include "map/MapVersionManager.h"

#include <json/json.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    startAppFuzzPlatform(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static app::MapVersionManager* manager = new app::MapVersionManager();
    static app::JSONCommunicator* other = new app::JSONCommunicator();
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<Json::Value> parsed = app::parseJsonDocument(body);
    manager->finishedReceivingJSONData(other, parsed ? &*parsed : nullptr);
    if (parsed && parsed->isObject() && (*parsed)["tileVersion"].isString()) {
        const QString version = QString::fromStdString((*parsed)["tileVersion"].asString());
        if (app::MapVersionManager::isAcceptableVersion(version) &&
            (version.isEmpty() || version.contains('/') || version.contains(' ')))
            __builtin_trap();
    }
    return 0;
}
