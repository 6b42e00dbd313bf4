#include "map/ChartPicture.h"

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

} // namespace

QImage chartPictureAround(const QString& tileTemplate, double latitude, double longitude, QSize pixels, int level)
{
    if (tileTemplate.isEmpty() || tileTemplate.contains("://") || pixels.isEmpty() || std::abs(latitude) > 85)
        return {};
    const QString files = resolvedTileTemplate(tileTemplate);
    // The spot in spherical Web Mercator pixels of a level.
    const auto spotAt = [&](int z) {
        const double n = std::ldexp(1.0, z) * kTile;
        const double phi = latitude * M_PI / 180;
        return QPointF((longitude + 180) / 360 * n, (1 - std::asinh(std::tan(phi)) / M_PI) / 2 * n);
    };
    for (int z = level; z >= 0; --z) {
        const QPointF spot = spotAt(z);
        if (!QFileInfo::exists(tilePath(files, z, int(spot.x()) / kTile, int(spot.y()) / kTile)))
            continue;
        QImage picture(pixels, QImage::Format_RGB32);
        picture.fill(QColor(200, 225, 240));
        QPainter painter(&picture);
        const QPointF origin = spot - QPointF(pixels.width() / 2.0, pixels.height() / 2.0);
        const int tiles = 1 << z;
        for (int ty = int(std::floor(origin.y() / kTile)); ty * kTile < origin.y() + pixels.height(); ++ty)
            for (int tx = int(std::floor(origin.x() / kTile)); tx * kTile < origin.x() + pixels.width(); ++tx) {
                if (ty < 0 || ty >= tiles)
                    continue;
                const QImage tile(tilePath(files, z, ((tx % tiles) + tiles) % tiles, ty));
                if (!tile.isNull())
                    painter.drawImage(QRectF(QPointF(tx * kTile, ty * kTile) - origin, QSizeF(kTile, kTile)), tile);
            }
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(pixels.width() / 2.0, pixels.height() / 2.0);
        const double ring = std::max(6.0, std::min(pixels.width(), pixels.height()) / 16.0);
        painter.setPen(QPen(Qt::white, ring / 2.5));
        painter.drawEllipse(centre, ring, ring);
        painter.setPen(QPen(QColor(200, 16, 30), ring / 4));
        painter.drawEllipse(centre, ring, ring);
        painter.setBrush(QColor(200, 16, 30));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre, ring / 4, ring / 4);
        return picture;
    }
    return {};
}

} // namespace app
