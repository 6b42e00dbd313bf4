// Writes the replay file's records.
#include "Orvex/ReplayWriter.h"

#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Orvex/EngineState.h"
#include "Threading/Clock.h"

#include <fcntl.h>
#include <json/value.h>
#include <json/writer.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvex {

namespace {

// Turns calls into replay records: each write method fills a JSON object from its arguments and
// hands it to writeRecord, which frames it with its length and flushes it. startRecording opens
// the file; while none is open the other methods still build their records, but writeRecord drops
// them. Apart from "replayStart", records begin in stampedRecord, which gives them the command
// name and the engine's current frame time. No lock is taken here, so calls must not overlap, or
// one record's length could land before another's text.
Json::Value stampedRecord(const char* command)
{
    Json::Value record(Json::objectValue);
    record["command"] = command;
    record["stamp"] = Json::Value(static_cast<Json::Int64>(EngineState::instance().frameTime.load()));
    return record;
}

// Owner read and write only, whatever the process's umask.
FILE* openPrivate(const std::string& path)
{
    // The mode given to open counts only when the file is created; O_TRUNC empties one that
    // already exists, and O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // open leaves an existing file's mode alone, so it is set again here; if that fails, no file
    // is better than one that others might read.
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure it is still
    // ours to close.
    FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

} // namespace

ReplayWriter::~ReplayWriter()
{
    if (m_file)
        std::fclose(m_file);
}

// An empty path skips the opening and only adds an "initialize" record to the file already open,
// if there is one. When opening fails, the earlier file is already closed and m_file is null, so
// later records are dropped until a start succeeds.
bool ReplayWriter::startRecording(uint32_t context, const std::string& replayPath, const std::string& configuration)
{
    if (!replayPath.empty()) {
        std::string directory;
        if (Foundation::FileSystem::directoryOf(replayPath, directory)) {
            Foundation::FileSystem::createDirectory(directory);
            std::string virtualFolder = directory;
            Foundation::FileSystem::appendSeparator(virtualFolder);
            virtualFolder += "virtual" + Foundation::FileSystem::pathSeparator();
            Foundation::FileSystem::createDirectory(virtualFolder);
        }
        // The time is appended straight to the path: "run/trip" at 5000 ms gives
        // "run/trip5000.json", with "run/virtual/" beside it.
        m_fileName = replayPath + std::to_string(Threading::getTimeMs()) + ".json";
        Foundation::logInfo("replay on file %s", m_fileName.c_str());
        if (m_file)
            std::fclose(m_file);
        m_file = openPrivate(m_fileName);
        if (!m_file)
            return false;
        // Built without stampedRecord: the first record carries the engine's revision in place of
        // a time stamp.
        Json::Value start(Json::objectValue);
        start["command"] = "replayStart";
        start["version"] = EngineState::kRevision;
        writeRecord(start);
    }
    Json::Value record = stampedRecord("initialize");
    // The configuration is stored as one JSON string, not parsed, so its own quotes are escaped
    // and even malformed text is kept.
    record["json"] = configuration;
    record["context"] = Json::Value(static_cast<Json::UInt>(context));
    writeRecord(record);
    return m_file != nullptr;
}

void ReplayWriter::writeCreateComposite(uint32_t context, int32_t id)
{
    Json::Value record = stampedRecord("createComposite");
    record["context"] = Json::Value(static_cast<Json::UInt>(context));
    record["id"] = id;
    writeRecord(record);
}

void ReplayWriter::writeDestroyComposite(uint32_t context, int32_t id)
{
    Json::Value record = stampedRecord("destroyComposite");
    record["context"] = Json::Value(static_cast<Json::UInt>(context));
    record["id"] = id;
    writeRecord(record);
}

void ReplayWriter::writeSetCompositeWindow(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height)
{
    Json::Value record = stampedRecord("setCompositeWindow");
    record["id"] = id;
    record["x"] = x;
    record["y"] = y;
    record["width"] = width;
    record["height"] = height;
    writeRecord(record);
}

void ReplayWriter::writeExecute(int32_t id, const std::string& query, bool stopAtFirstSuccess)
{
    Json::Value record = stampedRecord("execute");
    record["id"] = id;
    record["json"] = query;
    record["stopAtFirstSuccess"] = stopAtFirstSuccess;
    writeRecord(record);
}

void ReplayWriter::writeRender(uint32_t context, int32_t id)
{
    Json::Value record = stampedRecord("render");
    record["id"] = id;
    record["context"] = Json::Value(static_cast<Json::UInt>(context));
    writeRecord(record);
}

void ReplayWriter::writeInputEvent(int32_t id, int32_t type, float x, float y, float x2, float y2, float value)
{
    Json::Value record = stampedRecord("inputEvent");
    record["id"] = id;
    record["type"] = type;
    // The first pair of coordinates goes under "screenX" and "screenY"; the plain "x" and "y" keys
    // hold the second pair, x2 and y2.
    record["screenX"] = static_cast<double>(x);
    record["screenY"] = static_cast<double>(y);
    record["x"] = static_cast<double>(x2);
    record["y"] = static_cast<double>(y2);
    record["value"] = static_cast<double>(value);
    writeRecord(record);
}

void ReplayWriter::writeRecord(const Json::Value& record)
{
    if (!m_file)
        return;
    Json::FastWriter writer;
    const std::string text = writer.write(record);
    const uint32_t length = static_cast<uint32_t>(text.size());
    // Shifting the bytes out by hand keeps the order the same on any processor: a length of 300 is
    // written as 44, 1, 0, 0.
    const unsigned char prefix[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 24)};
    // Write errors are not reported: later records simply do not reach the file.
    std::fwrite(prefix, 1, sizeof(prefix), m_file);
    std::fwrite(text.data(), 1, text.size(), m_file);
    // Flushing hands the record to the system at once, so a later crash of the process does not
    // lose it.
    std::fflush(m_file);
}

} // namespace Orvex
