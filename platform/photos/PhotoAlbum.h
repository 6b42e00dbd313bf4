// The device's photo album: pictures saved by the application land as PNG files, numbered
// in order of saving, in one folder ("Pictures" in the documents folder).
#pragma once
#include <QImage>
#include <QString>
#include <QStringList>

namespace platform {

class PhotoAlbum {
public:
    explicit PhotoAlbum(const QString& folder) : m_folder(folder) {}

    // Saves the image as the next "IMG_NNNN.png"; its path, or empty (with `error` set) when
    // the image is null or cannot be written.
    QString saveImage(const QImage& image, QString* error = nullptr);
    // The saved pictures' paths, oldest first.
    QStringList pictures() const;

private:
    QString m_folder;
};

} // namespace platform
