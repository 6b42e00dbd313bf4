// The content check of offline downloads: the picture's signature, then Qt's image reader
// with the format fixed to that signature, so a loose format guess never lets other bytes in.
#include "map/OfflineFileCheck.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace app {

namespace {

// The picture kind the bytes start with, "" for none.
QByteArray signatureKind(const QByteArray& head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (head.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("BM") && head.size() >= 26)
        return "bmp";
    return {};
}

// The picture kind an address (or a path) promises by its name, or "" for one that names none.
// An address's query and fragment are no part of the name.
QByteArray expectedKind(const std::string& address)
{
    const QString text = QString::fromStdString(address);
    const QString name = (text.contains("://") ? QUrl(text).path() : text.section('?', 0, 0).section('#', 0, 0)).toLower();
    if (name.endsWith(".png"))
        return "png";
    if (name.endsWith(".jpg") || name.endsWith(".jpeg"))
        return "jpeg";
    if (name.endsWith(".gif"))
        return "gif";
    if (name.endsWith(".bmp"))
        return "bmp";
    return {};
}

OfflineFileVerdict refused(OfflineTileFailure failure, std::string problem)
{
    return {failure, std::move(problem)};
}

} // namespace

OfflineFileVerdict offlineFileCheck(const std::string& file, const std::string& address)
{
    QFile content(QString::fromStdString(file));
    if (!content.open(QIODevice::ReadOnly))
        return refused(OfflineTileFailure::NotStored, "cannot read the file");
    const qint64 size = content.size();
    if (size <= 0)
        return refused(OfflineTileFailure::NotAPicture, "the file is empty");
    if (size > kMaxOfflineFileBytes)
        return refused(OfflineTileFailure::TooLarge,
                       "the file is larger than " + std::to_string(kMaxOfflineFileBytes) + " bytes");
    const QByteArray kind = signatureKind(content.peek(32));
    if (kind.isEmpty())
        return refused(OfflineTileFailure::NotAPicture, "not a picture");
    const QByteArray promised = expectedKind(address);
    if (!promised.isEmpty() && promised != kind)
        return refused(OfflineTileFailure::NotAPicture,
                       "a " + kind.toStdString() + " picture listed as " + promised.toStdString());
    // A cut PNG or JPEG may still decode (the rest filled in): its closing marker must be there.
    content.seek(std::max<qint64>(0, size - 16));
    const QByteArray tail = content.read(16);
    content.seek(0);
    if ((kind == "png" && !tail.contains("IEND")) || (kind == "jpeg" && !tail.contains("\xff\xd9")))
        return refused(OfflineTileFailure::NotAPicture, "a cut " + kind.toStdString() + " picture");
    QImageReader reader(&content, kind);
    reader.setDecideFormatFromContent(false);
    const QSize dimensions = reader.size();
    if (dimensions.width() > kMaxOfflineTileSide || dimensions.height() > kMaxOfflineTileSide)
        return refused(OfflineTileFailure::TooLarge, "a picture of " + std::to_string(dimensions.width()) + " x " +
                                                         std::to_string(dimensions.height()) + " pixels");
    if (dimensions.width() < 1 || dimensions.height() < 1)
        return refused(OfflineTileFailure::NotAPicture, "a picture without a readable size");
    // Qt fills what a cut file lacks and still answers a picture: the reader's error says so.
    QImage image;
    if (!reader.read(&image) || image.isNull() || reader.error() != QImageReader::UnknownError)
        return refused(OfflineTileFailure::NotAPicture,
                       "the picture does not decode: " + reader.errorString().toStdString());
    // The size read before may not be the size decoded: a GIF's first picture can be small on a
    // screen far wider than a tile.
    if (image.width() > kMaxOfflineTileSide || image.height() > kMaxOfflineTileSide)
        return refused(OfflineTileFailure::TooLarge, "a picture of " + std::to_string(image.width()) + " x " +
                                                         std::to_string(image.height()) + " pixels");
    return {};
}

std::string offlineFileProblem(const std::string& file, const std::string& address)
{
    return offlineFileCheck(file, address).problem;
}

const char* offlineFailureKey(OfflineTileFailure failure)
{
    switch (failure) {
    case OfflineTileFailure::NotAPicture:
        return "offlineFailureNotAPicture";
    case OfflineTileFailure::Refused:
        return "offlineFailureRefused";
    case OfflineTileFailure::TooLarge:
        return "offlineFailureTooLarge";
    case OfflineTileFailure::TooSlow:
        return "offlineFailureTooSlow";
    case OfflineTileFailure::NotStored:
        return "offlineFailureNotStored";
    case OfflineTileFailure::Damaged:
        return "offlineFailureDamaged";
    case OfflineTileFailure::None:
        break;
    }
    return "";
}

} // namespace app
