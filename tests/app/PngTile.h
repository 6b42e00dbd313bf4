// A real picture for offline download tests: a small PNG that carries a text (so files of
// different paths differ) and is padded to an exact length with a text chunk.
#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <string>

namespace apptest {

inline std::uint32_t pngCrc(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline std::string bigEndian32(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// An 8 x 8 PNG of `length` bytes (at least about 120) whose text chunk repeats `text`.
inline std::string pngTile(const std::string& text, size_t length)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(static_cast<int>(text.size() * 37 % 256), 90, 160));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::string png = encoded.toStdString();
    // "tEXt": a keyword, a zero byte, then the text; placed before the closing IEND chunk.
    const size_t room = length - png.size() - 12;
    std::string data = std::string("path") + '\0';
    while (data.size() < room)
        data += text + ";";
    data.resize(room);
    const std::string chunk = bigEndian32(static_cast<std::uint32_t>(room)) + "tEXt" + data +
                              bigEndian32(pngCrc("tEXt" + data));
    png.insert(png.size() - 12, chunk);
    return png;
}

// A PNG of `width` x `height` black pixels (one bit each) that is small on the wire and huge
// once decoded: an image bomb. Complete and valid, so only a size limit refuses it.
inline std::string pngBomb(std::uint32_t width, std::uint32_t height)
{
    const auto chunk = [](const std::string& type, const std::string& data) {
        return bigEndian32(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian32(pngCrc(type + data));
    };
    std::string header = bigEndian32(width) + bigEndian32(height);
    header += std::string{1, 0, 0, 0, 0}; // bit depth 1, greyscale, deflate, no filter, no interlace
    const QByteArray rows(static_cast<int>((width + 7) / 8 + 1) * static_cast<int>(height), '\0');
    // qCompress puts the length before the zlib stream that PNG takes.
    const QByteArray deflated = qCompress(rows, 9).mid(4);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", std::string(deflated.constData(), static_cast<size_t>(deflated.size()))) + chunk("IEND", "");
}

} // namespace apptest
