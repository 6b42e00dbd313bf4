// The shoreline file: written from GMT's dumps, read by bin number with every size checked, so
// a damaged file gives an error, never a read outside it.
#include "ShoreFile.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chart {

namespace {

constexpr char kMagic[8] = {'G', 'R', 'S', 'H', 'O', 'R', 'E', '1'};
// The sum of what extractShore writes per section, 1 + 3 + 4 + 4 + 8 bytes. The offset of the
// first index is worked out from it, so a new field has to change both.
constexpr size_t kSectionBytes = 20; // letter, 3 spare, columns, rows, index offset
// 8 + 4 + 4 bytes. As all entries are equally long, bin() can go straight to the one it wants.
constexpr size_t kIndexEntryBytes = 16; // offset, size, extracted
// These values are written into the file, so existing ones must keep their numbers. decodeBin
// refuses anything above Border and has to change with a new kind.
enum Kind : uint8_t { Shoreline = 0, LakeShore = 1, River = 2, Border = 3 };

// Writes the value in the machine's own byte order, and get reads it back the same way. The type
// sets the number of bytes, which is why callers name or cast it.
template <typename T> void put(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T> bool get(const uchar* data, uint64_t size, uint64_t& at, T& value)
{
    // `at` is compared first because size - at is unsigned and would wrap to a huge number. On
    // failure neither `at` nor `value` changes.
    if (at > size || size - at < sizeof value)
        return false;
    // Copied and not read through a cast pointer, as a value may start at any byte.
    std::memcpy(&value, data + at, sizeof value);
    at += sizeof value;
    return true;
}

// The place of a value in its bin as a whole step: 0 on the low edge, kShoreSteps on the high one.
// extractShore has readShore snap to this same grid, so rounding here finds the step again and
// loses nothing more.
uint16_t step(double value, double low, double size)
{
    return static_cast<uint16_t>(std::clamp(std::lround((value - low) / size * kShoreSteps), 0L, long(kShoreSteps)));
}

// Writes the flipped flag, 3 spare bytes and the number of lines, then for each line its kind,
// class, 2 spare bytes, point count and 4 bytes per point. A bin with one river of 3 points takes
// 8 + 8 + 12 = 28 bytes, an empty bin 8. The box is not stored, so the reader must know it from
// the bin's number.
QByteArray encodeBin(const Bin& bin)
{
    QByteArray out;
    const double size = bin.box.east - bin.box.west;
    put<uint8_t>(out, bin.flipped ? 1 : 0);
    out.append(3, '\0');
    const uint32_t lines = static_cast<uint32_t>(bin.shorelines.size() + bin.lakeShores.size() + bin.rivers.size() +
                                                 bin.borders.size());
    put(out, lines);
    auto putLines = [&](const std::vector<Line>& list, Kind kind, const std::vector<int>* classes) {
        for (size_t i = 0; i < list.size(); ++i) {
            put<uint8_t>(out, kind);
            // Shores have no class and store 1, which decodeBin reads and drops.
            put<uint8_t>(out, static_cast<uint8_t>(classes ? std::clamp((*classes)[i], 0, 255) : 1));
            out.append(2, '\0');
            put(out, static_cast<uint32_t>(list[i].size()));
            for (const QPointF& p : list[i]) {
                put(out, step(p.x(), bin.box.west, size));
                put(out, step(p.y(), bin.box.south, size));
            }
        }
    };
    putLines(bin.shorelines, Shoreline, nullptr);
    putLines(bin.lakeShores, LakeShore, nullptr);
    putLines(bin.rivers, River, &bin.riverClasses);
    putLines(bin.borders, Border, &bin.borderClasses);
    return out;
}

// The mirror of encodeBin, field by field. The box must be set beforehand, since the points are
// worked out from it, and the lines are added to whatever lists the bin already has.
bool decodeBin(const uchar* data, uint64_t size, Bin& bin)
{
    const double edge = bin.box.east - bin.box.west;
    uint64_t at = 0;
    uint8_t flipped = 0;
    uint32_t lines = 0;
    if (!get(data, size, at, flipped) || (at += 3) > size || !get(data, size, at, lines))
        return false;
    bin.flipped = flipped != 0;
    for (uint32_t i = 0; i < lines; ++i) {
        uint8_t kind = 0, lineClass = 0;
        uint32_t count = 0;
        // The count is checked against the bytes left before memory is taken for it, and by
        // division, so that a huge count cannot overflow: 10 bytes left hold 10 / 4 = 2 points,
        // and a count of 3 is refused.
        if (!get(data, size, at, kind) || !get(data, size, at, lineClass) || (at += 2) > size ||
            !get(data, size, at, count) || kind > Border || count < 2 || (size - at) / 4 < count)
            return false;
        Line line(count);
        for (uint32_t k = 0; k < count; ++k) {
            uint16_t x, y;
            std::memcpy(&x, data + at, 2);
            std::memcpy(&y, data + at + 2, 2);
            at += 4;
            // The reverse of step(). The last step falls on the far edge, so lines cut there meet
            // those of the next bin.
            line[k] = QPointF(bin.box.west + x * edge / kShoreSteps, bin.box.south + y * edge / kShoreSteps);
        }
        switch (kind) {
        case Shoreline: bin.shorelines.push_back(std::move(line)); break;
        case LakeShore: bin.lakeShores.push_back(std::move(line)); break;
        case River:
            bin.rivers.push_back(std::move(line));
            bin.riverClasses.push_back(lineClass);
            break;
        default:
            bin.borders.push_back(std::move(line));
            bin.borderClasses.push_back(lineClass);
            break;
        }
    }
    // Bytes left over mean that the counts and the size do not belong together, so they count as
    // damage too.
    return at == size;
}

} // namespace

bool ShoreFile::open(const QString& path, QString& error)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        error = "cannot read the shoreline file " + path + ": " + file->errorString();
        return false;
    }
    // The mapping lasts as long as its QFile, which is why the file is kept in m_file. An empty
    // file is not mapped and is reported like a failed mapping.
    uchar* data = file->size() > 0 ? file->map(0, file->size()) : nullptr;
    if (!data) {
        error = "cannot map the shoreline file " + path;
        return false;
    }
    m_file = std::move(file);
    m_bytes.clear();
    m_data = data;
    m_size = static_cast<uint64_t>(m_file->size());
    if (!readSections(error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool ShoreFile::adopt(QByteArray bytes, QString& error)
{
    m_file.reset();
    m_bytes = std::move(bytes);
    // Taken from m_bytes after the move, so the pointer belongs to the array this object holds.
    m_data = reinterpret_cast<const uchar*>(m_bytes.constData());
    m_size = static_cast<uint64_t>(m_bytes.size());
    return readSections(error);
}

bool ShoreFile::readSections(QString& error)
{
    m_sections.clear();
    uint64_t at = sizeof kMagic;
    uint32_t count = 0;
    if (m_size < sizeof kMagic || std::memcmp(m_data, kMagic, sizeof kMagic) != 0 || !get(m_data, m_size, at, count) ||
        count > 8) {
        error = "not a shoreline file";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Section s;
        uint8_t letter = 0;
        if (!get(m_data, m_size, at, letter) || (at += 3) > m_size || !get(m_data, m_size, at, s.columns) ||
            !get(m_data, m_size, at, s.rows) || !get(m_data, m_size, at, s.index)) {
            error = "the shoreline file is cut short";
            return false;
        }
        s.resolution = static_cast<char>(letter);
        const double size = binSize(s.resolution);
        // Columns and rows must be those of the resolution's bin size, and the whole index must
        // fit in the file. For 'f' that is 360 * 180 = 64800 entries of 16 bytes, 1036800 bytes in
        // all. bin() relies on this when it reads an entry.
        if (size <= 0 || s.columns != std::lround(360.0 / size) || s.rows != std::lround(180.0 / size) ||
            s.index > m_size || (m_size - s.index) / kIndexEntryBytes < uint64_t(s.columns) * s.rows) {
            error = "the shoreline file's index is damaged";
            return false;
        }
        m_sections.push_back(s);
    }
    return true;
}

const ShoreFile::Section* ShoreFile::section(char resolution) const
{
    for (const Section& s : m_sections)
        if (s.resolution == resolution)
            return &s;
    return nullptr;
}

bool ShoreFile::hasResolution(char resolution) const
{
    return section(resolution) != nullptr;
}

bool ShoreFile::bin(char resolution, int number, Bin& bin, QString& error) const
{
    const Section* s = section(resolution);
    if (!s || number < 0 || uint64_t(number) >= uint64_t(s->columns) * s->rows) {
        error = QString("the shoreline file has no bin %1 at resolution %2").arg(number).arg(resolution);
        return false;
    }
    // The three reads below cannot fail, because readSections found room for the whole index and
    // the number was checked above.
    uint64_t at = s->index + uint64_t(number) * kIndexEntryBytes;
    uint64_t offset = 0;
    uint32_t size = 0, extracted = 0;
    get(m_data, m_size, at, offset);
    get(m_data, m_size, at, size);
    get(m_data, m_size, at, extracted);
    // Tells a bin that was never fetched from one that was fetched and has no lines, which still
    // has its 8 bytes of data.
    if (!extracted) {
        error = QString("bin %1 at resolution %2 was not extracted into the shoreline file").arg(number).arg(resolution);
        return false;
    }
    const double edge = binSize(resolution);
    const int row = number / static_cast<int>(s->columns), column = number % static_cast<int>(s->columns);
    // Keep a box the caller placed (longitudes past 180); else place it from its number.
    if (bin.box.east - bin.box.west != edge || binNumber(bin.box, edge) != number) {
        // Bin 14755 at 1 degree is row 40, column 355, so its box runs from -5 to -4 and its north
        // edge is 50. Column 180 stays at 180.
        bin.box.west = column * edge > 180.0 ? column * edge - 360.0 : column * edge;
        bin.box.east = bin.box.west + edge;
        bin.box.north = 90.0 - row * edge;
        bin.box.south = bin.box.north - edge;
    }
    // The offset is tested before it is subtracted, which keeps the unsigned difference from
    // wrapping, and the pointer is formed only after both tests.
    if (offset > m_size || m_size - offset < size || !decodeBin(m_data + offset, size, bin)) {
        error = QString("bin %1 at resolution %2 of the shoreline file is damaged").arg(number).arg(resolution);
        return false;
    }
    return true;
}

// Works in two passes: every part is first read from GMT and encoded bin by bin, then the sections
// are laid out in `bytes`. The offsets need the sizes of all blobs, so nothing is written before
// the last part is read, and a failing GMT run leaves `bytes` untouched.
bool extractShore(const std::vector<ShorePart>& parts, QByteArray& bytes, QString& error,
                  const std::function<void(const QString&)>& progress)
{
    struct Extracted {
        char resolution;
        uint32_t columns, rows;
        std::vector<QByteArray> blobs;
        std::vector<bool> present;
    };
    std::vector<Extracted> sections;
    for (const ShorePart& wanted : parts) {
        const char resolution = wanted.resolution;
        const Region& region = wanted.region;
        const double size = binSize(resolution);
        if (size <= 0) {
            error = QString("no GSHHG bins known for resolution %1").arg(resolution);
            return false;
        }
        Extracted e{resolution, uint32_t(std::lround(360.0 / size)), uint32_t(std::lround(180.0 / size)), {}, {}};
        // Room for every bin of the world at this resolution, so that a bin's number is its index.
        // Bins outside the region stay empty and not present.
        e.blobs.resize(size_t(e.columns) * e.rows);
        e.present.assign(e.blobs.size(), false);
        // Bands of latitude keep what is held at once small; the fine shoreline is most of it.
        const double band = resolution == 'f' ? 10.0 : resolution == 'h' ? 30.0 : 180.0;
        const double south = std::max(-90.0, std::floor(region.south / size) * size);
        const double north = std::min(90.0, std::ceil(region.north / size) * size);
        // Each band is a whole number of bins high (10 of 1 degree, 15 of 2), so no bin is cut
        // between two bands.
        for (double s = south; s < north - 1e-9; s += band) {
            if (progress)
                progress(QString("resolution %1, latitudes %2 to %3").arg(resolution).arg(s).arg(std::min(north, s + band)));
            Shore shore;
            const Region part{region.west, region.east, s, std::min(north, s + band)};
            if (!readShore(resolution, part, shore, error, kShoreSteps))
                return false;
            for (const Bin& bin : shore.bins) {
                const int number = binNumber(bin.box, size);
                if (number < 0 || size_t(number) >= e.blobs.size())
                    continue;
                e.blobs[size_t(number)] = encodeBin(bin);
                e.present[size_t(number)] = true;
            }
        }
        sections.push_back(std::move(e));
    }

    bytes.clear();
    bytes.append(kMagic, sizeof kMagic);
    put(bytes, static_cast<uint32_t>(sections.size()));
    // Where the first index will start: magic, section count and all section headers, so 8 + 4 +
    // 20 = 32 for a single section. Each section then takes its index and its blobs, in the order
    // of the second loop below.
    uint64_t at = sizeof kMagic + 4 + sections.size() * kSectionBytes;
    for (const Extracted& e : sections) {
        put<uint8_t>(bytes, static_cast<uint8_t>(e.resolution));
        bytes.append(3, '\0');
        put(bytes, e.columns);
        put(bytes, e.rows);
        put(bytes, at);
        at += e.blobs.size() * kIndexEntryBytes;
        for (const QByteArray& blob : e.blobs)
            at += static_cast<uint64_t>(blob.size());
    }
    for (const Extracted& e : sections) {
        // At this point the array ends where the section's index begins, the offset its header
        // gave. The blobs follow the index: with only 'l' in the file, 648 entries take 10368
        // bytes and the first blob lies at 32 + 10368 = 10400.
        uint64_t data = static_cast<uint64_t>(bytes.size()) + e.blobs.size() * kIndexEntryBytes;
        for (size_t i = 0; i < e.blobs.size(); ++i) {
            // A bin not present gets an entry as well, with size 0, to keep the later entries in
            // their places.
            put(bytes, data);
            put(bytes, static_cast<uint32_t>(e.blobs[i].size()));
            put(bytes, static_cast<uint32_t>(e.present[i] ? 1 : 0));
            data += static_cast<uint64_t>(e.blobs[i].size());
        }
        // Must run in the same order as the index, whose offsets were summed up that way.
        for (const QByteArray& blob : e.blobs)
            bytes.append(blob);
    }
    return true;
}

} // namespace chart
