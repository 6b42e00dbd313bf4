// The application bundle: a folder of resources found by name and type, its information
// dictionary ("Info.plist"), property lists, localisation tables ("<table>.strings", in the
// language's "<lang>.lproj" folder first) and images chosen by screen scale ("name@2x.png",
// or a vector drawing "name.svg" rendered at the scale).
#pragma once
#include <QHash>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

#include "platform/bundle/StringsTable.h"

namespace platform {

class Bundle {
public:
    explicit Bundle(const QString& root, const QString& language = "en");

    const QString& root() const { return m_root; }

    // The file's path, or the empty text when there is none. `name` may name a subfolder
    // ("sounds/horn") but never leave the bundle: absolute names and ".." are refused.
    QString pathForResource(const QString& name, const QString& type) const;

    // The property list "<name>.plist" read (XML or binary); invalid when missing or broken.
    QVariant propertyList(const QString& name) const;
    QVariantMap infoDictionary() const;
    QVariant objectForInfoDictionaryKey(const QString& key) const;

    // The table's text for `key`; when missing, `value` when given, else the key itself.
    QString localizedString(const QString& key, const QString& value = {},
                            const QString& table = "Localizable") const;

    // The image for the scale: "name@3x", "name@2x" and "name" tried from the scale down,
    // then upward, then the drawing "name.svg"; the empty text when none exists. Type "png"
    // unless the name has one.
    QString imagePath(const QString& name, int scale) const;
    // A drawing comes rendered at the scale, its device pixel ratio the scale.
    QImage image(const QString& name, int scale) const;

private:
    static QImage drawing(const QString& path, int scale);
    StringsTable table(const QString& name) const;

    QString m_root;
    QString m_language;
    // Tables are read on first use, from any thread (localisation is called from workers).
    mutable std::mutex m_tablesMutex;
    mutable QHash<QString, StringsTable> m_tables;
    mutable QVariantMap m_info;
    mutable bool m_infoRead = false;
};

} // namespace platform
