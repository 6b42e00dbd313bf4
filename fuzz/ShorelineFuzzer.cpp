// The shoreline file the chart is painted from, and the chart tile painted from it: the file's
// sections and index read, then one tile painted in one look at one level, every bin it needs
// found, decoded, closed into land and projected. Six bytes choose the tile (look, level, then
// column and row, each 16-bit little-endian, taken modulo the level's width); the rest is the file.
#include "chart/ChartPainter.h"
#include "chart/ShoreFile.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // QPainter's pens and fills on a picture, without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > (4u << 20))
        return 0;
    const auto look = static_cast<chart::Look>(data[0] % 3);
    const int level = data[1] % 13;
    const int side = 1 << level;
    const int x = (data[2] | data[3] << 8) % side;
    const int y = (data[4] | data[5] << 8) % side;
    auto shore = std::make_shared<chart::ShoreFile>();
    QString error;
    if (!shore->adopt(QByteArray(reinterpret_cast<const char*>(data + 6), static_cast<qsizetype>(size - 6)), error))
        return 0;
    chart::ChartPainter painter(shore, 4);
    const QImage tile = painter.paintTile(look, level, x, y, error);
    if (!tile.isNull() && (tile.width() != 256 || tile.height() != 256))
        __builtin_trap();
    if (tile.isNull() && error.isEmpty())
        __builtin_trap();
    return 0;
}
