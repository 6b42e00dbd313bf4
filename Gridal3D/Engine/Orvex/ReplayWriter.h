// The replay file: one length-prefixed compact JSON record per call of the engine's
// interface, each stamped with the API time stamp and flushed at once. The file holds the
// configuration and every query verbatim (credentials included), so it is made readable
// by its owner only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace Json {
class Value;
}

namespace Orvex {

class ReplayWriter {
public:
    ReplayWriter() = default;
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    // With a replay path: creates its folder and "virtual" beside it, opens
    // <path><time in ms>.json and writes "replayStart"; false when the file cannot be opened.
    // Always (when open) writes the "initialize" record. Later calls pass an empty path.
    bool startRecording(uint32_t context, const std::string& replayPath, const std::string& configuration);

    void writeCreateComposite(uint32_t context, int32_t id);
    void writeDestroyComposite(uint32_t context, int32_t id);
    void writeSetCompositeWindow(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
    void writeExecute(int32_t id, const std::string& query, bool stopAtFirstSuccess);
    void writeRender(uint32_t context, int32_t id);
    void writeInputEvent(int32_t id, int32_t type, float x, float y, float x2, float y2, float value);
    // The record's compact text (with its line feed) after its 4-byte little-endian length.
    void writeRecord(const Json::Value& record);

    const std::string& fileName() const { return m_fileName; }

private:
    FILE* m_file = nullptr;
    std::string m_fileName;
};

} // namespace Orvex
