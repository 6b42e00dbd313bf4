// The start-up's decisions: decompress threads from the processor count, the disk-cache
// settings and the order of the source chain.
#include "EngineFixture.h"
#include "Foundation/BitmapEffectList.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/EngineConfiguration.h"
#include "Orvex/IDataSource.h"
#include "Orvex/LayerTypes.h"
#include "Orvex/StartUp.h"
#include "Foundation/FileSystem.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <string>

namespace {

// Checks what the start-up derives from a JSON configuration: thread counts, cache folders and
// limits, and the order of the source links. readText turns a text into an EngineConfiguration,
// and chain joins the leading and trailing links into name and thread pairs that are compared as a
// whole. The processor count comes from a replaceable, process-wide function, so a test that sets
// it puts null back at its end. The last tests use a started engine, where a taken effect name and
// a late data source must be refused.
Orvex::EngineConfiguration readText(const std::string& text)
{
    Json::Value root;
    EXPECT_TRUE(Json::Reader().parse(text, root, false)) << text;
    Orvex::EngineConfiguration configuration;
    configuration.read(root);
    return configuration;
}

struct Link {
    std::string name;
    int32_t threads;
    bool operator==(const Link& other) const { return name == other.name && threads == other.threads; }
};

// GoogleTest uses this to print a failed comparison, so a web source with four threads shows as
// Web/4 and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const Link& link)
{
    return out << link.name << "/" << link.threads;
}

// The whole chain as the start-up adds it (internal source: no I/O threads of its own).
std::vector<Link> chain(const Orvex::EngineConfiguration& configuration, std::vector<Orvex::IDataSource*> data = {})
{
    std::vector<Orvex::SourceLink> links = Orvex::leadingSources(configuration);
    std::vector<Orvex::SourceLink> trailing = Orvex::trailingSources(configuration, data);
    // trailingSources must empty the list it is given: it takes the pointers over, and the caller
    // no longer holds them.
    EXPECT_TRUE(data.empty());
    links.insert(links.end(), trailing.begin(), trailing.end());
    std::vector<Link> out;
    for (const Orvex::SourceLink& link : links)
        out.push_back(Link{link.name(), link.ioThreads});
    return out;
}

// The least a data source needs. It refuses every load, since the tests look only at its name and
// its 3 threads, which the chain shows as "Data Source (host)".
class HostData : public Orvex::IDataSource {
public:
    HostData()
    {
        m_name = "host";
        m_threadCount = 3;
    }
    bool loadData(const std::string&, int, const uint8_t*&, uint32_t&) override { return false; }
    void releaseData(const std::string&, int, const uint8_t*) override {}
    void cancelLoad(const std::string&, int) override {}
};

int32_t fourProcessors() { return 4; }
int32_t failedQuery() { return -1; }

TEST(StartUp, DecompressThreadsAreOneFewerThanProcessorsButAtLeastOne)
{
    // Pairs of processors and expected threads: 4 gives 3, while 1 would give 0 and is raised to
    // 1.
    const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {2, 1}, {4, 3}, {16, 15}};
    for (const auto& test : cases)
        EXPECT_EQ(Orvex::decompressThreadCount(test.first), test.second) << test.first;

    Orvex::setProcessorCountFunction(&fourProcessors);
    EXPECT_EQ(Orvex::queryProcessorCount(), 4);
    // A failed query answers -1, which must be read as one processor and not passed on.
    Orvex::setProcessorCountFunction(&failedQuery);
    EXPECT_EQ(Orvex::queryProcessorCount(), 1);
    // Null brings back the real query. Its answer depends on the machine, so only the lower bound
    // can be checked.
    Orvex::setProcessorCountFunction(nullptr);
    EXPECT_GE(Orvex::queryProcessorCount(), 1);
}

TEST(StartUp, DefaultsChainArchiveDiskAndAWebSourceWithFourThreads)
{
    EXPECT_EQ(chain(readText("{}")), (std::vector<Link>{
                                         {"Internal Source", 0}, {"Archive", 1}, {"Disk source", 1}, {"Web", 4}}));
    // Switching the web source off removes the last link and leaves the others as they were.
    EXPECT_EQ(chain(readText("{\"httpSourceEnable\": false}")),
              (std::vector<Link>{{"Internal Source", 0}, {"Archive", 1}, {"Disk source", 1}}));
}

TEST(StartUp, EverySourceJoinsInChainOrder)
{
    testsupport::TempDir dir;
    // A virtual source can be a plain string, which gets one thread, or an object with its own
    // threadCount: v1 gets 1 and v2 gets 2. The disk folder and the cache path each add a link
    // that the default chain lacks.
    const Orvex::EngineConfiguration configuration = readText(
        "{\"virtualSources\": [\"v1\", {\"name\": \"v2\", \"threadCount\": 2}], \"diskSources\": [\"" +
        dir.path() + "\"], \"cachePath\": \"" + dir.file("cache") + "\", \"httpNumberOfThreads\": 6}");
    EXPECT_EQ(chain(configuration, {new HostData()}),
              (std::vector<Link>{{"Internal Source", 0},
                                 {"Virtual Source (v1)", 1},
                                 {"Virtual Source (v2)", 2},
                                 {"Disk folder", 1},
                                 {"Archive", 1},
                                 {"Disk source", 1},
                                 {"Disk cache", 1},
                                 {"Web", 6},
                                 {"Data Source (host)", 3}}));
    // Building the chain has a side effect: it makes the cache folder, which the test did not make
    // itself.
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("cache")));
}

TEST(StartUp, ThreadCountsAreBoundedWithAWarning)
{
    // Four processors: at most 16 I/O threads per source, and at least one.
    Orvex::setProcessorCountFunction(&fourProcessors);
    const struct {
        const char* name;
        const char* text;
        int32_t virtualThreads;
        int32_t webThreads;
    } cases[] = {
        {"in range", R"({"virtualSources": [{"name": "v", "threadCount": 3}], "httpNumberOfThreads": 16})", 3, 16},
        {"zero web threads would leave every request waiting",
         R"({"virtualSources": [{"name": "v", "threadCount": 0}], "httpNumberOfThreads": 0})", 1, 1},
        {"negative", R"({"virtualSources": [{"name": "v", "threadCount": -5}], "httpNumberOfThreads": -1})", 1, 1},
        {"huge", R"({"virtualSources": [{"name": "v", "threadCount": 2147483647}], "httpNumberOfThreads": 20000})",
         16, 16},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so a warning from one row cannot satisfy or spoil the next.
        testsupport::StdoutCapture capture;
        const std::vector<Link> links = chain(readText(c.text));
        // The virtual source follows the internal one, so it is at index 1. The web source is last
        // because no host data source is passed.
        EXPECT_EQ(links[1], (Link{"Virtual Source (v)", c.virtualThreads})) << c.name;
        EXPECT_EQ(links.back(), (Link{"Web", c.webThreads})) << c.name;
        // Only the first row, with 3 and 16, is in range. The rows with 1 and 1 differ in both
        // numbers and the huge row, 16 and 16, differs in the virtual one, so a warning is
        // demanded there and forbidden in the first.
        const bool clamped = c.webThreads != 16 || c.virtualThreads != 3;
        EXPECT_EQ(clamped, capture.contains("is out of range (1 to 16)")) << c.name << capture.text();
    }
    Orvex::setProcessorCountFunction(nullptr);
}

TEST(StartUp, IndexSaveIntervalHasAFloor)
{
    // Both values are raised to 10 ms, while the warning quotes the number as it was configured.
    for (const char* value : {"0", "-100"}) {
        testsupport::StdoutCapture capture;
        const Orvex::CacheSetup setup =
            Orvex::makeCacheSetup(readText(std::string("{\"cacheDeltaBetweenIndexSave\": ") + value + "}"));
        EXPECT_EQ(setup.main.saveIntervalMs, 10) << value;
        EXPECT_TRUE(capture.contains("\"cacheDeltaBetweenIndexSave\" of " + std::string(value) + " ms is too short"))
            << value;
    }
}

TEST(StartUp, CacheSettingsFollowTheConfiguration)
{
    testsupport::TempDir dir;
    // Folders whose parents do not exist yet are made with them.
    Orvex::CacheSetup setup = Orvex::makeCacheSetup(readText(
        "{\"cachePath\": \"" + dir.file("a/main") + "\", \"permanentCachePath\": \"" + dir.file("b/c/offline") +
        "\", \"cacheSizeInMega\": 3000, \"cacheMaxNumberOfFiles\": 10, \"cacheDeltaBetweenIndexSave\": 500,"
        " \"cacheVersion\": 7, \"permanentCacheVersion\": 9, \"cacheSalt\": 11, \"permanentCacheForceClean\": true}"));
    // The folder comes back with a closing slash that the configuration did not have.
    EXPECT_EQ(setup.main.folder, dir.file("a/main") + "/");
    // A mega is 1000000 bytes here: 3000 of them make 3000000000, which is above the 2147483647 of
    // a signed 32-bit integer, so the product has to be formed in 64 bits.
    EXPECT_EQ(setup.main.maxBytes, 3000000000LL);
    EXPECT_EQ(setup.main.maxFiles, 10);
    EXPECT_EQ(setup.main.saveIntervalMs, 500);
    EXPECT_EQ(setup.main.version, 7u);
    EXPECT_EQ(setup.main.salt, 11);
    EXPECT_EQ(setup.main.flags, 1u);
    EXPECT_EQ(setup.permanent.folder, dir.file("b/c/offline") + "/");
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(setup.permanent.folder));
    // Only cacheSizeInMega was given, so the permanent cache takes the same size limit as the main
    // one. The versions are separate: 7 and 9.
    EXPECT_EQ(setup.permanent.maxBytes, 3000000000LL);
    EXPECT_EQ(setup.permanent.version, 9u);
    EXPECT_EQ(setup.permanent.flags, 1u | 2u | 4u);

    // A folder that cannot be one leaves its cache out; with neither there is no cache source.
    const std::string file = dir.write("plain-file", "x");
    testsupport::StdoutCapture capture;
    // The path leads below a plain file, so no folder can be made there.
    setup = Orvex::makeCacheSetup(readText("{\"cachePath\": \"" + file + "/below\", \"cacheForceClean\": true}"));
    EXPECT_EQ(setup.main.flags, 2u);
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Error: cache folder " + file + "/below cannot be made; that cache is not used."))
        << capture.text();
    // The main folder failed and no permanent one was configured, so no cache remains.
    EXPECT_FALSE(setup.usable());
    // Four links are the default chain without a "Disk cache" link. Here the path is the file
    // itself; in the next line it is a number instead of a string, with the same result.
    EXPECT_EQ(chain(readText("{\"cachePath\": \"" + file + "\"}")).size(), 4u);
    EXPECT_EQ(chain(readText("{\"cachePath\": 5}")).size(), 4u);
}

TEST(StartUp, LayerTypeTableKeepsItsOrder)
{
    size_t count = 0;
    const Orvex::LayerType* types = Orvex::layerTypes(count);
    // The count and a few fixed positions pin the order: a type inserted at 20 would move "Icons"
    // from 29 to 30 and fail here.
    ASSERT_EQ(count, 54u);
    EXPECT_STREQ(types[0].name, "Map2D");
    EXPECT_STREQ(types[14].name, "Map3D");
    EXPECT_STREQ(types[29].name, "Icons");
    EXPECT_STREQ(types[30].name, "Vector");
    EXPECT_STREQ(types[42].name, "Map");
    EXPECT_STREQ(types[53].name, "Viewshed");
}

} // namespace

namespace {
class StartedEngine : public EngineTest {};
// Makes no effect at all, which is enough for a registration that is to be refused.
Foundation::IBitmapEffect* noEffect(const Json::Value&) { return nullptr; }
} // namespace

TEST_F(StartedEngine, BitmapEffectsAreRegistered)
{
    // "talvo" is taken already, so a second registration under its name is refused.
    EXPECT_FALSE(Foundation::BitmapEffectList::registerEffect("talvo", &noEffect));
}

// A data source that says when it is destroyed.
class CountedData : public HostData {
public:
    // The flag is held by reference, so it must outlive the source. The test declares it before
    // the source is made and can still read it after the source is gone.
    explicit CountedData(bool& destroyed) : m_destroyed(destroyed) {}
    ~CountedData() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

TEST_F(StartedEngine, ADataSourceHandedOverAfterTheStartIsRefusedAndDestroyed)
{
    // Null is refused with the same false result.
    EXPECT_FALSE(Orvex::addDataSource(nullptr));
    bool destroyed = false;
    testsupport::StdoutCapture capture;
    // The source is handed over even when it is refused: it is destroyed before the call returns,
    // so the caller must not delete it or use it again.
    EXPECT_FALSE(Orvex::addDataSource(new CountedData(destroyed)));
    EXPECT_TRUE(destroyed);
    EXPECT_NE(capture.text().find("addDataSource: the engine has started; the data source is not used."), std::string::npos)
        << capture.text();
    EXPECT_TRUE(Orvex::getDataSources().empty());
}
