#include "map/ChartPicture.h"
#include "map/ChartTileSource.h"

#include "AppPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <cmath>

namespace app {

namespace {

constexpr int kTile = 256;

QString tilePath(const QString& tileTemplate, int level, int x, int y)
{
    QString path = tileTemplate;
    path.replace("%l", QString::number(level)).replace("%x", QString::number(x)).replace("%y", QString::number(y));
    return path;
}

// Where a tile of the resolved template may be, in the order the map's chart source looks: a
// template into the chart cache folder names tiles the source takes from the pre-painted
// pyramid where that has them, and paints into the cache elsewhere.
QStringList tileFiles(const QString& files)
{
    if (!AppPlatform::exists())
        return {files};
    const QString cache = QDir::cleanPath(chartCacheFolder()) + "/";
    const QString warm = warmChartFolder();
    if (warm.isEmpty() || !files.startsWith(cache))
        return {files};
    return {warm + "/" + files.mid(cache.size()), files};
}

// The first of the templates' files that is on disk for the tile; empty when none is.
QString existingTile(const QStringList& files, int level, int x, int y)
{
    for (const QString& file : files) {
        const QString path = tilePath(file, level, x, y);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// A spot in spherical Web Mercator pixels of a level.
QPointF mercatorPixels(double latitude, double longitude, int level)
{
    const double n = std::ldexp(1.0, level) * kTile;
    const double phi = latitude * M_PI / 180;
    return {(longitude + 180) / 360 * n, (1 - std::asinh(std::tan(phi)) / M_PI) / 2 * n};
}

// The level's tiles around `centre` (in that level's pixels) painted into a picture of `pixels`;
// null when the tile under the centre is not on disk.
QImage paintTiles(const QStringList& files, int level, QPointF centre, QSize pixels)
{
    // Columns go on round the world: a centre past the 180 degree meridian is in the first ones.
    const int tiles = 1 << level;
    const int column = ((int(std::floor(centre.x() / kTile)) % tiles) + tiles) % tiles;
    if (existingTile(files, level, column, int(centre.y()) / kTile).isEmpty())
        return {};
    QImage picture(pixels, QImage::Format_RGB32);
    picture.fill(QColor(200, 225, 240));
    QPainter painter(&picture);
    const QPointF origin = centre - QPointF(pixels.width() / 2.0, pixels.height() / 2.0);
    for (int ty = int(std::floor(origin.y() / kTile)); ty * kTile < origin.y() + pixels.height(); ++ty)
        for (int tx = int(std::floor(origin.x() / kTile)); tx * kTile < origin.x() + pixels.width(); ++tx) {
            if (ty < 0 || ty >= tiles)
                continue;
            const QString path = existingTile(files, level, ((tx % tiles) + tiles) % tiles, ty);
            if (path.isEmpty())
                continue;
            const QImage tile(path);
            if (!tile.isNull())
                painter.drawImage(QRectF(QPointF(tx * kTile, ty * kTile) - origin, QSizeF(kTile, kTile)), tile);
        }
    return picture;
}

bool usable(const QString& tileTemplate, QSize pixels)
{
    return !tileTemplate.isEmpty() && !tileTemplate.contains("://") && !pixels.isEmpty();
}

const QColor kMark(200, 16, 30);

} // namespace

QImage chartPictureAround(const QString& tileTemplate, double latitude, double longitude, QSize pixels, int level)
{
    if (!usable(tileTemplate, pixels) || std::abs(latitude) > 85)
        return {};
    const QStringList files = tileFiles(resolvedTileTemplate(tileTemplate));
    for (int z = level; z >= 0; --z) {
        QImage picture = paintTiles(files, z, mercatorPixels(latitude, longitude, z), pixels);
        if (picture.isNull())
            continue;
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(pixels.width() / 2.0, pixels.height() / 2.0);
        const double ring = std::max(6.0, std::min(pixels.width(), pixels.height()) / 16.0);
        painter.setPen(QPen(Qt::white, ring / 2.5));
        painter.drawEllipse(centre, ring, ring);
        painter.setPen(QPen(kMark, ring / 4));
        painter.drawEllipse(centre, ring, ring);
        painter.setBrush(kMark);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre, ring / 4, ring / 4);
        return picture;
    }
    return {};
}

QImage chartPictureOfBox(const QString& tileTemplate, double south, double west, double north, double east,
                         QSize pixels, int level)
{
    // A west edge east of the east edge: the box lies across the 180 degree meridian.
    if (west > east)
        east += 360;
    if (!usable(tileTemplate, pixels) || south >= north || west >= east || south < -85 || north > 85)
        return {};
    const QStringList files = tileFiles(resolvedTileTemplate(tileTemplate));
    for (int z = level; z >= 0; --z) {
        const QPointF low = mercatorPixels(south, west, z), high = mercatorPixels(north, east, z);
        const QRectF box = QRectF(low, high).normalized();
        // The box with a tenth of the picture around it.
        if (box.width() > pixels.width() * 0.8 || box.height() > pixels.height() * 0.8)
            continue;
        QImage picture = paintTiles(files, z, box.center(), pixels);
        if (picture.isNull())
            continue;
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shown = box.translated(QPointF(pixels.width() / 2.0, pixels.height() / 2.0) - box.center());
        const double width = std::max(2.0, pixels.width() / 140.0);
        painter.setPen(QPen(Qt::white, width * 2));
        painter.drawRect(shown);
        painter.setPen(QPen(kMark, width));
        painter.drawRect(shown);
        return picture;
    }
    return {};
}

} // namespace app
