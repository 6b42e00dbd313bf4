// The shoreline, rivers and borders of GSHHG, bin by bin, in one compact indexed file read
// without GMT: extracted once through GMT's programs, then each bin found by its number and
// decoded in microseconds, so tiles are painted anywhere on earth without a program per tile.
//
// Layout (little-endian): "GRSHORE1", a section count, then per section its resolution letter,
// bin columns and rows and the offset of its index; an index entry per bin (offset, size, and
// whether the bin was extracted); a bin is its flipped flag, a line count and per line its kind,
// GMT class, point count and points as 16-bit steps of the bin's edge (GSHHG's own precision).
#pragma once

#include "ChartShore.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace chart {

// Steps of a bin's edge a point is stored in.
constexpr int kShoreSteps = 65535;

class ShoreFile {
public:
    // Opens (maps) a file written by writeShoreFile. False with a message when it is missing,
    // cut short or not such a file.
    bool open(const QString& path, QString& error);
    // Takes the bytes of such a file made in memory.
    bool adopt(QByteArray bytes, QString& error);

    bool hasResolution(char resolution) const;
    // One bin by its GSHHG number, its box kept when the caller placed it (longitudes past 180)
    // and else placed from the number. False with a message when the bin was not extracted or
    // its bytes are damaged.
    bool bin(char resolution, int number, Bin& bin, QString& error) const;

private:
    struct Section {
        char resolution;
        uint32_t columns, rows;
        uint64_t index;
    };
    bool readSections(QString& error);
    const Section* section(char resolution) const;

    std::unique_ptr<QFile> m_file;
    QByteArray m_bytes;
    const uchar* m_data = nullptr;
    uint64_t m_size = 0;
    std::vector<Section> m_sections;
};

// What to extract at one resolution.
struct ShorePart {
    char resolution;
    Region region;
};

// The bytes of a shoreline file for the parts, read through GMT in bands of latitude; bins
// outside them are marked as not extracted.
bool extractShore(const std::vector<ShorePart>& parts, QByteArray& bytes, QString& error,
                  const std::function<void(const QString&)>& progress = {});

} // namespace chart
