// The replay file: its records, their framing and stamps, and what the entry points record.
#include "EngineFixture.h"
#include "Orvex/EngineState.h"
#include "Foundation/FileSystem.h"
#include "Orvex/ReplayWriter.h"
#include "support/ManualClock.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>

namespace {

// Checks the replay file from two sides: what a ReplayWriter writes when it is started directly,
// and what the engine's entry points add once a writer is attached to the shared EngineState.
// readRecords splits the file into length-prefixed JSON texts and commands lists their names in
// file order. ReplayEngineTest attaches its writer after the engine is set up and detaches it
// before the engine is torn down, so calls returns what the test body caused.
struct Record {
    std::string text;
    Json::Value value;
};

// Every record of the file; a framing error fails the test.
std::vector<Record> readRecords(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Record> records;
    size_t offset = 0;
    while (offset < bytes.size()) {
        EXPECT_LE(offset + 4, bytes.size());
        // EXPECT notes the failure but carries on, so this break is what keeps the reads below
        // inside the data.
        if (offset + 4 > bytes.size())
            break;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        // The prefix holds the lowest byte first and does not count itself. The 42-byte
        // replayStart record is stored as 2A 00 00 00 plus its text, so the next record begins at
        // offset 46. The top byte is widened first because 128 or more shifted by 24 does not fit
        // a signed int.
        const uint32_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        offset += 4;
        EXPECT_LE(offset + length, bytes.size());
        if (offset + length > bytes.size())
            break;
        Record record;
        // The raw text is kept beside the parsed value so that a test can compare exact bytes.
        record.text = bytes.substr(offset, length);
        EXPECT_EQ(record.text.back(), '\n');
        Json::Reader().parse(record.text, record.value, false);
        records.push_back(record);
        offset += length;
    }
    return records;
}

std::vector<std::string> commands(const std::vector<Record>& records)
{
    std::vector<std::string> names;
    for (const Record& record : records)
        names.push_back(record.value["command"].asString());
    return names;
}

TEST(ReplayWriter, StartsWithReplayStartAndInitializeInAPrivateFile)
{
    testsupport::TempDir dir;
    testsupport::ManualClock clock(1700000000123);
    Orvex::ReplayWriter writer;
    const std::string prefix = dir.file("records/run-");
    ASSERT_TRUE(writer.startRecording(2, prefix, "{\"cachePath\":\"/x\"}"));
    // The name is the prefix, the clock's milliseconds and ".json"; the manual clock makes it
    // predictable.
    EXPECT_EQ(writer.fileName(), prefix + "1700000000123.json");
    struct stat info {};
    ASSERT_EQ(::stat(writer.fileName().c_str(), &info), 0);
    // The mask drops the file type bits. 0600 lets the owner read and write and gives others
    // nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("records/virtual")));

    // A later initialize adds only its own record.
    writer.startRecording(0, "", "{}");
    const std::vector<Record> records = readRecords(writer.fileName());
    ASSERT_EQ(records.size(), 3u);
    // The length counts the final line feed.
    EXPECT_EQ(records[0].text, "{\"command\":\"replayStart\",\"version\":42350}\n");
    EXPECT_EQ(records[1].value["command"].asString(), "initialize");
    EXPECT_EQ(records[1].value["json"].asString(), "{\"cachePath\":\"/x\"}");
    EXPECT_EQ(records[1].value["context"].asUInt(), 2u);
    EXPECT_TRUE(records[1].value.isMember("stamp"));
    EXPECT_EQ(records[2].value["json"].asString(), "{}");
}

TEST(ReplayWriter, UnopenableFileRefusesAndWritesNothing)
{
    testsupport::TempDir dir;
    // A plain file where the prefix needs a folder makes the open fail for any user, even one whom
    // permission bits would not stop.
    const std::string blocker = dir.write("blocker", "a file, not a folder");
    Orvex::ReplayWriter writer;
    testsupport::StdoutCapture capture;
    EXPECT_FALSE(writer.startRecording(0, blocker + "/run-", "{}"));
    // This line is printed even though the file could not be opened.
    EXPECT_TRUE(capture.contains("(GridalSDK) Info: replay on file " + blocker + "/run-"));
    EXPECT_EQ(testsupport::TempDir::read(blocker), "a file, not a folder");
}

// A writer attached to the started engine for the length of a test.
class ReplayEngineTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The engine comes first and the writer is attached last, so nothing the base fixture does
        // in its own SetUp is recorded.
        EngineTest::SetUp();
        ASSERT_TRUE(m_writer.startRecording(0, m_dir.file("run-"), "{}"));
        Orvex::EngineState::instance().replayWriter = &m_writer;
    }
    void TearDown() override
    {
        // The writer is a member of this fixture, so the engine must drop its pointer before the
        // writer is destroyed. The replay mode is reset too, because the state is shared with
        // later tests.
        Orvex::EngineState::instance().replayWriter = nullptr;
        Orvex::EngineState::instance().replayMode = false;
        EngineTest::TearDown();
    }
    // The records after "replayStart" and "initialize".
    std::vector<Record> calls()
    {
        std::vector<Record> records = readRecords(m_writer.fileName());
        // Relies on SetUp having written both records; with fewer than two the range would be
        // invalid.
        records.erase(records.begin(), records.begin() + 2);
        return records;
    }

    // Declared before the writer, so it is destroyed after it: the file is finished with before
    // its folder goes.
    testsupport::TempDir m_dir;
    Orvex::ReplayWriter m_writer;
};

TEST_F(ReplayEngineTest, EveryEntryPointRecordsItsArguments)
{
    // This call leaves no record of its own in the list expected below; it shows only through the
    // query it fills in.
    Orvex::setVariable("query", "{\"getCompositeInfo\":{}}");
    const int id = Orvex::createComposite();
    m_created.push_back(id);
    Orvex::setCompositeWindow(id, 1, 2, 30, 40);
    std::string answer;
    Orvex::execute(id, "$(query)", answer, true);
    Orvex::render(id);
    // Halves and quarters are exact in both float and double, so the recorded numbers can be
    // compared without rounding.
    Orvex::inputEvent(id, Orvex::Pinch, 1.5f, 2.5f, 3.5f, 4.5f, 0.25f);
    Orvex::destroyComposite(id);
    m_created.clear();

    const std::vector<Record> records = calls();
    ASSERT_EQ(commands(records), (std::vector<std::string>{"createComposite", "setCompositeWindow", "execute",
                                                           "render", "inputEvent", "destroyComposite"}));
    EXPECT_EQ(records[0].value["id"].asInt(), id);
    EXPECT_TRUE(records[0].value.isMember("context"));
    EXPECT_EQ(records[1].value["height"].asInt(), 40);
    // The query as it ran: the variable's value in place of its token.
    EXPECT_EQ(records[2].value["json"].asString(), "{\"getCompositeInfo\":{}}");
    EXPECT_TRUE(records[2].value["stopAtFirstSuccess"].asBool());
    EXPECT_EQ(records[3].value["id"].asInt(), id);
    const Json::Value& input = records[4].value;
    // The event type is recorded as its number, 4 for Pinch.
    EXPECT_EQ(input["type"].asInt(), 4);
    EXPECT_DOUBLE_EQ(input["screenX"].asDouble(), 1.5);
    EXPECT_DOUBLE_EQ(input["screenY"].asDouble(), 2.5);
    EXPECT_DOUBLE_EQ(input["x"].asDouble(), 3.5);
    EXPECT_DOUBLE_EQ(input["y"].asDouble(), 4.5);
    EXPECT_DOUBLE_EQ(input["value"].asDouble(), 0.25);
    EXPECT_EQ(records[5].value["id"].asInt(), id);
    // Stamps follow the clock: never decreasing.
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_GE(records[i].value["stamp"].asInt64(), records[i - 1].value["stamp"].asInt64());
}

TEST_F(ReplayEngineTest, ReplayModeFreezesTheEngineClock)
{
    testsupport::ManualClock clock(5000);
    std::string answer;
    Orvex::execute(-1, "{}", answer);
    // The execute above ran while the clock read 5000. From here the manual clock moves on to
    // 6000, but the engine must keep 5000 for its frame time and for the stamps of the next two
    // records.
    Orvex::EngineState::instance().replayMode = true;
    clock.advance(1000);
    Orvex::execute(-1, "{}", answer);
    // No composite has the id -1, yet the call is still recorded, which makes three records.
    Orvex::render(-1);
    EXPECT_EQ(Orvex::frameTimeMs(), 5000);

    const std::vector<Record> records = calls();
    ASSERT_EQ(records.size(), 3u);
    for (const Record& record : records)
        EXPECT_EQ(record.value["stamp"].asInt64(), 5000);
}

} // namespace
