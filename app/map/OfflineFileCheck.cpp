// The content check of offline downloads, over Qt's image readers.
#include "map/OfflineFileCheck.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

namespace app {

namespace {

// The picture kind a listed path promises, or "" for a path that names none.
QByteArray expectedKind(const std::string& path)
{
    const QString name = QString::fromStdString(path).toLower();
    if (name.endsWith(".png"))
        return "png";
    if (name.endsWith(".jpg") || name.endsWith(".jpeg"))
        return "jpeg";
    return {};
}

} // namespace

std::string offlineFileProblem(const std::string& file, const std::string& path)
{
    QFile content(QString::fromStdString(file));
    if (!content.open(QIODevice::ReadOnly))
        return "cannot read the file";
    const qint64 size = content.size();
    if (size <= 0)
        return "the file is empty";
    if (size > kMaxOfflineFileBytes)
        return "the file is larger than " + std::to_string(kMaxOfflineFileBytes) + " bytes";
    const QByteArray kind = expectedKind(path);
    if (kind.isEmpty())
        return {};
    QImageReader reader(&content);
    reader.setDecideFormatFromContent(true);
    if (reader.format() != kind)
        return "not a " + kind.toStdString() + " picture";
    const QSize dimensions = reader.size();
    if (dimensions.width() < 1 || dimensions.height() < 1 || dimensions.width() > kMaxOfflineTileSide ||
        dimensions.height() > kMaxOfflineTileSide)
        return "a picture of " + std::to_string(dimensions.width()) + " x " + std::to_string(dimensions.height()) +
               " pixels";
    if (reader.read().isNull())
        return "the picture does not decode: " + reader.errorString().toStdString();
    return {};
}

} // namespace app
