// The offline download's content check: each input is written as a downloaded file and checked
// as the file of a listed path, by its signature and Qt's picture decoders. The first byte
// chooses the extension of the listed path (none, .png, .jpg, .gif, .bmp); the rest is the file.
// A file the check keeps must read as a picture within the tile limit.
#include "map/OfflineFileCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The picture format plug-ins are found through the application.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    // In memory when /dev/shm is there: a file is written for every input.
    static QTemporaryDir folder(QFile::exists("/dev/shm") ? QString("/dev/shm/gridal-fuzz-offline-XXXXXX")
                                                          : QDir::temp().filePath("gridal-fuzz-offline-XXXXXX"));
    const QString path = folder.filePath("tile");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    static const char* const kListed[] = {"maps/7/1/2", "maps/7/1/2.png", "maps/7/1/2.jpg", "maps/7/1/2.gif",
                                          "maps/7/1/2.bmp"};
    const app::OfflineFileVerdict verdict = app::offlineFileCheck(path.toStdString(), kListed[data[0] % 5]);
    if (verdict.failure == app::OfflineTileFailure::None) {
        if (!verdict.problem.empty())
            __builtin_trap();
        QImageReader reader(path);
        const QImage image = reader.read();
        if (image.isNull() || image.width() > app::kMaxOfflineTileSide || image.height() > app::kMaxOfflineTileSide)
            __builtin_trap();
    } else if (verdict.problem.empty()) {
        __builtin_trap();
    }
    return 0;
}
