// Resource look-up in the bundle folder.
#include "platform/bundle/Bundle.h"

#include "platform/bundle/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>
#include <QtDebug>

namespace platform {

namespace {

// Works on the text of the name alone: each part between slashes is compared with "..", so
// "a/../b" is refused although it would resolve inside the folder, while "a..b" passes.
bool staysInside(const QString& name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return false;
    for (const QString& part : name.split('/'))
        if (part == "..")
            return false;
    return true;
}

// A file that can't be opened gives the same empty array as an empty file; callers leave it to
// their parser to tell.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The root is made absolute once, so a later change of working directory doesn't move the bundle.
Bundle::Bundle(const QString& root, const QString& language)
    : m_root(QDir::cleanPath(QDir(root).absolutePath())), m_language(language)
{
}

QString Bundle::pathForResource(const QString& name, const QString& type) const
{
    const QString file = type.isEmpty() ? name : name + "." + type;
    // The check runs on the joined name, so a type holding slashes is covered as well.
    if (!staysInside(file))
        return {};
    // The first match wins: with language "nb", a file in the root hides the one in nb.lproj,
    // which in turn hides the one in Base.lproj.
    for (const QString& folder : {QString(), m_language + ".lproj/", QString("Base.lproj/")}) {
        const QString path = m_root + "/" + folder + file;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QVariant Bundle::propertyList(const QString& name) const
{
    const QString path = pathForResource(name, "plist");
    if (path.isEmpty())
        return {};
    // A missing file has already returned quietly above; only one that exists but doesn't parse is
    // logged. Both give an invalid QVariant.
    const QVariant list = readPropertyList(readAll(path));
    if (!list.isValid())
        qWarning().noquote() << "bundle: not a property list:" << path;
    return list;
}

QVariantMap Bundle::infoDictionary() const
{
    // A flag, not an empty map, marks the read as done, so a missing Info.plist isn't looked for
    // again.
    if (!m_infoRead) {
        m_info = propertyList("Info").toMap();
        m_infoRead = true;
    }
    return m_info;
}

QVariant Bundle::objectForInfoDictionaryKey(const QString& key) const
{
    return infoDictionary().value(key);
}

StringsTable Bundle::table(const QString& name) const
{
    // The lock is held through reading and parsing, so two threads asking for the same table don't
    // both load it. The result is returned by value, copied before the lock is released.
    const std::lock_guard<std::mutex> lock(m_tablesMutex);
    const auto cached = m_tables.constFind(name);
    if (cached != m_tables.constEnd())
        return *cached;
    StringsTable table;
    const QString path = pathForResource(name, "strings");
    if (!path.isEmpty()) {
        QString error;
        const auto parsed = parseStringsTable(readAll(path), &error);
        if (parsed)
            table = *parsed;
        else
            qWarning().noquote() << "bundle: strings table" << path << "not read:" << error;
    }
    // A missing or unreadable table is stored empty, so it is tried and logged only once.
    return *m_tables.insert(name, table);
}

QString Bundle::localizedString(const QString& key, const QString& value, const QString& tableName) const
{
    const StringsTable strings = table(tableName.isEmpty() ? QString("Localizable") : tableName);
    const auto found = strings.constFind(key);
    // An entry that exists is returned even when its text is empty; the fallbacks are for absent
    // keys.
    if (found != strings.constEnd())
        return *found;
    return value.isEmpty() ? key : value;
}

QString Bundle::imagePath(const QString& name, int scale) const
{
    const QFileInfo info(name);
    const QString type = info.suffix().isEmpty() ? QString("png") : info.suffix();
    // For "pin.svg" the type is "svg" and the base keeps 7 - 3 - 1 = 3 characters, "pin". Whatever
    // follows the last dot counts as the type.
    const QString base = info.suffix().isEmpty() ? name : name.left(name.size() - type.size() - 1);
    const auto variant = [&](int s) {
        return pathForResource(s == 1 ? base : base + QString("@%1x").arg(s), type);
    };
    const int wanted = qBound(1, scale, 3);
    // Smaller variants are tried before larger ones: for scale 2 the order is @2x, plain, @3x.
    for (int s = wanted; s >= 1; --s)
        if (QString path = variant(s); !path.isEmpty())
            return path;
    for (int s = wanted + 1; s <= 3; ++s)
        if (QString path = variant(s); !path.isEmpty())
            return path;
    // A drawing serves every scale, and stands in for a picture asked for by its raster name.
    if (type == "png" || type == "svg")
        return pathForResource(base, "svg");
    return {};
}

QImage Bundle::image(const QString& name, int scale) const
{
    const QString path = imagePath(name, scale);
    if (path.endsWith(".svg"))
        return drawing(path, qBound(1, scale, 3));
    QImage image = path.isEmpty() ? QImage() : QImage(path);
    // An "@2x" picture is drawn at half its pixel size, like the one-scale picture.
    const QString file = QFileInfo(path).completeBaseName();
    // The ratio follows the file found, not the scale asked for: if only a 90-pixel @3x picture
    // exists, it still measures 30 points at scale 1.
    image.setDevicePixelRatio(file.endsWith("@3x") ? 3 : file.endsWith("@2x") ? 2 : 1);
    return image;
}

QImage Bundle::drawing(const QString& path, int scale)
{
    // The drawing's own size is its size in points; it is rendered with `scale` pixels to the
    // point, so it is as sharp as the screen.
    QSvgRenderer renderer(path);
    const QSize points = renderer.defaultSize();
    if (!renderer.isValid() || points.isEmpty())
        return {};
    // A 24 by 24 point drawing at scale 2 gets 48 by 48 pixels, and the ratio set at the end
    // brings it back to 24 points.
    QImage image(points * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show wherever the drawing paints
    // nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace platform
