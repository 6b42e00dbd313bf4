// The byte stream with a read position that carries a resource from the source that
// loaded it to the handler that decodes it; also the engine's compressed-blob framing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Resource {

class ResourceData {
public:
    // Largest stream and largest decompressed output accepted; a blob that asks for more
    // comes from a broken or hostile source and is refused before anything is allocated.
    static constexpr uint32_t kMaxSize = 0x7FFFFFFFu;
    static constexpr uint32_t kMaxDecompressedSize = 256u * 1024u * 1024u;

    ResourceData() = default;

    // Appends n bytes; the position is unchanged. Answers 0 only when the stream would
    // outgrow what a 32-bit position can address.
    int append(const void* source, uint32_t n);
    // Copies n bytes from the position and moves past them, or copies nothing and answers 0.
    int read(void* destination, uint32_t n);
    // whence 0: from the start, 1: from the position, 2: size - offset. Answers the move.
    int32_t seek(int32_t offset, int whence);
    int32_t tell() const { return m_position; }
    int32_t size();
    // Bytes between the position and the end (0 when the position is outside the stream).
    uint32_t remaining() const;
    // Reads up to the next line feed or zero byte; a trailing CR is dropped.
    int readLine(std::string& out);
    void clear();
    void resize(uint32_t n);
    const uint8_t* data() const;
    uint8_t* bytes();
    int assign(const std::vector<uint8_t>& bytes);
    // Replaces the stream with n bytes; the position goes to the start.
    int assign(const void* source, uint32_t n);
    // Replaces the stream with `bytes`, taken over without a copy; the position goes to the
    // start. Answers 0, and leaves the stream as it was, beyond kMaxSize.
    int adopt(std::string&& bytes);
    int copyTo(std::vector<uint8_t>& out) const;
    int copyTo(std::string& out) const;
    // The whole file. With `maxBytes` above 0 a longer file is not read: 0, and `tooLarge` set.
    int loadFromFile(const std::string& path, uint64_t maxBytes = 0, bool* tooLarge = nullptr);
    // The whole of an open file, read from its start; the descriptor stays open. `maxBytes` and
    // `tooLarge` as for loadFromFile.
    int loadFromDescriptor(int descriptor, uint64_t maxBytes = 0, bool* tooLarge = nullptr);
    int saveToFile(const std::string& path) const;
    // Inflates inputLength bytes from the position ("LZMA" framing or zlib) into `out`, which
    // then holds the bytes produced: at most outputSize, fewer when the stream ends before.
    // Answers 0 (and `out` is empty) on a corrupt stream or one that outgrows outputSize.
    int decompress(ResourceData& out, uint32_t inputLength, uint32_t outputSize) const;

private:
    std::string m_buffer;
    int32_t m_position = 0;
};

// Reads one field of a binary format; at a short read logs
// "Failed to read in stream, cannot read <field>." and answers false.
bool readField(ResourceData& stream, void* destination, uint32_t n, const char* field);
// The writers' counterpart: "Failed to write in stream, cannot write <field>.".
void logWriteFailure(const char* field);

} // namespace Resource

// Reads sizeof(*(dest)) bytes into dest, naming the field as it is written in the decoder.
#define GRIDAL_READ_FIELD(stream, dest) \
    ::Resource::readField((stream), (dest), static_cast<uint32_t>(sizeof(*(dest))), #dest)
