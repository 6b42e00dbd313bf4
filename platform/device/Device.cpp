// The device's description and the file system's free space.
#include "platform/device/Device.h"

#include <net/if.h>

#include <QLocale>
#include <QStorageInfo>

#include <algorithm>

namespace platform {

// Answers questions about the device from stored settings, asking the system for free space,
// network interfaces and languages only while no override is set; the scale is clamped, so 0
// becomes 1 and 5 becomes 3.
Device::Device(Idiom idiom, int scale, QSize screenPoints)
    : m_idiom(idiom), m_scale(std::clamp(scale, 1, 3)), m_screenPoints(screenPoints)
{
}

bool Device::isLandscape() const
{
    return m_orientation == Orientation::LandscapeLeft || m_orientation == Orientation::LandscapeRight;
}

qint64 Device::freeBytes(const QString& path) const
{
    if (m_freeBytes)
        return *m_freeBytes;
    const QStorageInfo storage(path);
    // Counts the bytes available to the current user, which can be fewer than are free.
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

std::optional<Device::Idiom> Device::idiomNamed(const QString& name)
{
    if (name == "phone")
        return Idiom::Phone;
    if (name == "pad")
        return Idiom::Pad;
    return std::nullopt;
}

QStringList Device::networkInterfaces() const
{
    // An empty list that was set counts as an answer; only an unset one asks the system.
    if (m_interfaces)
        return *m_interfaces;
    QStringList names;
    if (struct if_nameindex* list = if_nameindex()) {
        // An entry with index 0 and no name ends the array.
        for (struct if_nameindex* entry = list; entry->if_index != 0 && entry->if_name; ++entry)
            names << QString::fromLocal8Bit(entry->if_name);
        if_freenameindex(list);
    }
    return names;
}

QStringList Device::preferredLanguages() const
{
    return m_languages ? *m_languages : QLocale::system().uiLanguages();
}

} // namespace platform
