// The user defaults file as the application finds it at start: read, every value asked for, a
// value set and written back, and read again. A file that cannot be read is set aside and the
// defaults start empty.
#include "platform/defaults/Defaults.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // In memory when /dev/shm is there: the file is written durably for every input.
    static QTemporaryDir home(QDir("/dev/shm").exists() ? QString("/dev/shm/gridal-fuzz-defaults-XXXXXX")
                                                        : QDir::temp().filePath("gridal-fuzz-defaults-XXXXXX"));
    const QString path = home.filePath("defaults.json");
    QFile::remove(path);
    QFile::remove(path + ".corrupt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    platform::Defaults defaults(path);
    const QStringList keys = defaults.keys();
    for (const QString& key : keys) {
        defaults.boolValue(key);
        defaults.integerValue(key);
        defaults.doubleValue(key);
        defaults.stringValue(key);
        // What reads must encode and decode to a value again.
        if (!platform::Defaults::decode(platform::Defaults::encode(defaults.object(key))).isValid())
            __builtin_trap();
    }
    defaults.setObject("fuzz", true);
    // A write that failed (a full disk) has nothing to read back.
    if (!defaults.lastError().isEmpty())
        return 0;
    const platform::Defaults reloaded(path);
    if (!reloaded.object("fuzz").toBool())
        __builtin_trap();
    return 0;
}
