// Pictures written with libpng, each to a new file that no other picture had.
#include "platform/photos/PhotoAlbum.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <png.h>

#include <algorithm>

namespace platform {

namespace {

// Four digits or more, so that numbering goes on past IMG_9999.png; capture 1 is the number.
const QRegularExpression kPictureName("^IMG_([0-9]{4,})\\.png$");

} // namespace

QStringList PhotoAlbum::pictures() const
{
    QStringList names = QDir(m_folder).entryList({"IMG_*.png"}, QDir::Files);
    // The wildcard also lets through names such as IMG_old.png. Dropping them here means the sort
    // and saveImage() find a number in each name.
    names = names.filter(kPictureName);
    // Compares the numbers, not the text: as text, IMG_10000.png would come before IMG_9999.png.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return kPictureName.match(a).captured(1).toLongLong() < kPictureName.match(b).captured(1).toLongLong();
    });
    QStringList paths;
    for (const QString& name : names)
        paths << QDir(m_folder).filePath(name);
    return paths;
}

QString PhotoAlbum::saveImage(const QImage& image, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (image.isNull())
        return fail("no image");
    if (!QDir().mkpath(m_folder))
        return fail("cannot create " + m_folder);
    // One past the highest number in use, so gaps are not filled: with 0001 and 0005 present the
    // next is 6, and an empty folder starts at 1.
    long long next = 1;
    for (const QString& path : pictures())
        next = std::max(next, kPictureName.match(QFileInfo(path).fileName()).captured(1).toLongLong() + 1);
    // This format stores the bytes as R, G, B, A on every platform, without premultiplied alpha,
    // which is the layout PNG_FORMAT_RGBA tells libpng to expect.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(rgba.width());
    png.height = static_cast<png_uint_32>(rgba.height());
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only works out the size needed; the second call encodes into a
    // buffer of that size and sets `size` to the bytes really written.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.constBits(), rgba.bytesPerLine(), nullptr))
        return fail(QString("cannot encode the picture: %1").arg(png.message));
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgba.constBits(), rgba.bytesPerLine(), nullptr))
        return fail(QString("cannot encode the picture: %1").arg(png.message));
    bytes.truncate(static_cast<qsizetype>(size));

    // A name no picture has: an existing file is never overwritten.
    for (;; ++next) {
        // Padded to at least four digits: 7 gives IMG_0007.png, 12345 gives IMG_12345.png.
        const QString path = QDir(m_folder).filePath(QString("IMG_%1.png").arg(next, 4, 10, QChar('0')));
        QFile file(path);
        // NewOnly makes the check and the creation one step, so a file that appeared since
        // pictures() was read is skipped too. Only an existing file moves on to the next number;
        // any other failure, such as a folder without write permission, would repeat for each
        // number and loop forever.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            return fail("cannot write " + path + ": " + file.errorString());
        }
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            // The reason is read before remove(), which can replace the file's error. Removing the
            // partial file keeps it out of pictures().
            const QString why = file.errorString();
            file.remove();
            return fail("cannot write " + path + ": " + why);
        }
        return path;
    }
}

} // namespace platform
