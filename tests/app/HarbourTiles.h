// A loopback tile server's answers near the harbour of the offline examples: one solid tile
// picture for every tile around 59.9 N 10.75 E on levels 0 to 19, in both row orders.
#pragma once
#include "support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QVariantMap>

#include <cmath>
#include <string>

namespace apptest {

inline std::string solidPng(const QColor& colour, int size = 256)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Every tile around the harbour on levels `fromLevel` to 19, in both row orders, answered with
// `reply` (`slowMs` late from level `slowFrom` on); the tiles of the map layer `layer` (the
// path's first part, as harbourTileUrls names it).
inline void serveHarbourReplies(testsupport::LoopbackHttpServer& server,
                                const testsupport::LoopbackHttpServer::Reply& reply, const std::string& layer,
                                int slowFrom = 20, int64_t slowMs = 0, int fromLevel = 0)
{
    testsupport::LoopbackHttpServer::Reply tile = reply;
    const double latitude = 59.9 * M_PI / 180, longitude = 10.75;
    for (int level = fromLevel; level <= 19; ++level) {
        tile.delayMs = level >= slowFrom ? slowMs : reply.delayMs;
        const int n = 1 << level;
        const int x = static_cast<int>((longitude + 180) / 360 * n);
        const int y = static_cast<int>((1 - std::log(std::tan(latitude) + 1 / std::cos(latitude)) / M_PI) / 2 * n);
        for (int dx = -6; dx <= 6; ++dx)
            for (int dy = -8; dy <= 8; ++dy) {
                if (x + dx < 0 || x + dx >= n || y + dy < 0 || y + dy >= n)
                    continue;
                for (const int row : {y + dy, n - 1 - (y + dy)})
                    server.setReply("/" + layer + "/" + std::to_string(level) + "/" + std::to_string(x + dx) + "/" +
                                        std::to_string(row) + ".png",
                                    tile);
            }
    }
}

// Tiles from level `slowFrom` on are answered `slowMs` late (or when the server stops); the
// tiles of the map layer `layer` (the path's first part, as harbourTileUrls names it).
inline void serveHarbour(testsupport::LoopbackHttpServer& server, const QColor& colour, int slowFrom = 20,
                         int64_t slowMs = 0, const std::string& layer = "nautical")
{
    testsupport::LoopbackHttpServer::Reply tile;
    tile.body = solidPng(colour);
    tile.headers.push_back({"Content-Type", "image/png"});
    serveHarbourReplies(server, tile, layer, slowFrom, slowMs);
}

// The settings' "MAP_TILE_URLS" with every map layer's tiles on the server.
inline QVariantMap harbourTileUrls(testsupport::LoopbackHttpServer& server)
{
    QVariantMap tiles{{"DEFAULT_MAP_VERSION", "m7"}, {"DEFAULT_AERIAL_VERSION", "a7"},
                      {"DEFAULT_HYBRID_VERSION", "h7"}, {"DEFAULT_NAUTICAL_VERSION", "n7"}};
    for (const char* layer : {"NORMAL", "AERIAL", "NAUTICAL", "HYBRID"})
        tiles[QString(layer) + "_MAP_RETINA"] =
            QString::fromStdString(server.url("/")) + QString(layer).toLower() + "/%l/%x/%y.png?v=";
    return tiles;
}

} // namespace apptest
