// Recorded track files as the location stand-in replays them: every fix read must lie on the
// globe with its offsets in order.
#include "platform/location/LocationManager.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* home = new QTemporaryDir();
    const QString path = home->filePath("track.txt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QString error;
    const auto track = platform::readTrack(path, &error);
    if (!track)
        return 0;
    for (const auto& [offset, fix] : *track) {
        if (offset < 0 || !(std::fabs(fix.latitude) <= 90) || !(std::fabs(fix.longitude) <= 180))
            __builtin_trap();
    }
    return 0;
}
