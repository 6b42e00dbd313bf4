// JPEG files through libjpeg: an image encoded in memory and written whole or not at all.
#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

namespace app {

// The image as a baseline JPEG of the given quality (0 to 1); empty for a null image or when
// the encoder fails.
QByteArray jpegRepresentation(const QImage& image, double quality);
// Writes `data` to `path` through a temporary file renamed over it, so a reader never sees a
// part of it; false (and the old file kept) when any step fails or `data` is empty.
bool writeFileAtomically(const QString& path, const QByteArray& data);

} // namespace app
