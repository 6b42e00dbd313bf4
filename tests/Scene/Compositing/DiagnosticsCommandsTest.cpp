// The composite's pixel, cache, telemetry and diagnostics commands.
#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Orvex/ResourceLink.h"
#include "Resource/Handler.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Resource/SourceDiskCache.h"
#include "Telemetry/Telemetry.h"
#include "Foundation/FileSystem.h"
#include "support/FakeRenderSystem.h"
#include "support/DiskCacheFolders.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>

using Compositing::Composite;

namespace {

// Drives a composite through its JSON commands and checks the return value, the results array and
// the side effects for pixel requests, job counts, the permanent cache, telemetry and render
// options. The fixture empties the process-wide resource manager slot and builds a fresh
// composite, and a test that needs a manager creates its own. Query text goes through run, which
// parses it, executes it and hands back the results for comparison as one-line JSON. Shared state
// has to be put back afterwards: the manager in TearDown, the telemetry settings at the end of the
// test that changes them.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    // The function returns a value, so an ASSERT macro would not compile here. Malformed text
    // marks the test failed, prints the text and carries on.
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

std::string compact(const Json::Value& v)
{
    std::string s = Json::FastWriter().write(v);
    // FastWriter ends its text with a newline, which has to go before comparing with a literal.
    s.pop_back();
    return s;
}

class DiagnosticsCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::startEngine();
        // The engine's own manager is put aside so each test sees only the jobs and caches it makes.
        savedManager = Resource::ResourceManager::instance();
        // instance() gives access to the shared pointer itself, so this empties the global slot
        // while savedManager keeps the engine's object alive. Until a test calls create there is
        // no manager, and the permanent cache test relies on that.
        Resource::ResourceManager::instance().reset();
        // The id 21 doubles as the owner id under which the queue length test files its jobs.
        composite.reset(new Composite(21, 1));
        composite->setViewport(0, 0, 800, 600);
    }
    void TearDown() override
    {
        // Shut down before the swap, so the composite winds down while the test's own manager is
        // still in place.
        composite->shutdown();
        // Overwriting the slot also drops its reference to a manager the test created.
        Resource::ResourceManager::instance() = savedManager;
        Orvex::installResourceLink();
    }
    // Returns the verdict of execute. The caller's results are replaced, not appended to, so one
    // variable can serve several calls in a row.
    bool run(Composite& target, const std::string& text, Json::Value* results = nullptr)
    {
        Json::Value out(Json::arrayValue);
        const bool ok = target.execute(parse(text), out);
        if (results)
            *results = out;
        return ok;
    }
    bool run(const std::string& text, Json::Value* results = nullptr) { return run(*composite, text, results); }

    std::unique_ptr<Composite> composite;
    Foundation::SharedPtr<Resource::ResourceManager> savedManager;
};

TEST_F(DiagnosticsCommandsTest, ColourProbeIsFiledOnlyForPointsInsideTheVisibleViewport)
{
    struct Case {
        const char* query;
        bool visible;
        bool accepted;
    };
    // With the viewport at 0,0 and 800 by 600, the left and top edges count as inside and the
    // right edge does not: x 799.5 is accepted, x 800 refused. The last row is a point well inside
    // that is refused because the composite is hidden.
    const Case cases[] = {
        {"{\"getColorAt\": {\"x\": 0, \"y\": 0}}", true, true},
        {"{\"getColorAt\": {\"x\": 799.5, \"y\": 599.9}}", true, true},
        {"{\"getColorAt\": {\"x\": 800, \"y\": 10}}", true, false},
        {"{\"getColorAt\": {\"x\": 10, \"y\": -0.5}}", true, false},
        {"{\"getColorAt\": {\"x\": 10, \"y\": 10}}", false, false},
    };
    for (const Case& c : cases) {
        // A new composite for each row keeps a probe filed by an accepted row from showing up in
        // the next row's pending requests.
        composite.reset(new Composite(21, 1));
        composite->setViewport(0, 0, 800, 600);
        composite->setVisible(c.visible);
        Json::Value results;
        EXPECT_EQ(run(c.query, &results), c.accepted) << c.query;
        // Accepted probes leave the results empty as well, since the command merely files a
        // request. The return value and the pending bit tell the two outcomes apart.
        EXPECT_EQ(results.size(), 0u) << "refusals are silent: " << c.query;
        EXPECT_EQ((composite->getPendingRequests() & Composite::ColourProbe) != 0, c.accepted) << c.query;
    }
}

TEST_F(DiagnosticsCommandsTest, ColourProbeNeedsBothCoordinates)
{
    Json::Value results;
    EXPECT_FALSE(run("{\"getColorAt\": {\"x\": 5}}", &results));
    // An error arrives wrapped in an array of its own, whereas a plain answer such as the queue
    // length is an object directly in the results.
    EXPECT_EQ(compact(results), "[[{\"error\":\"value \\\"y\\\" not defined or not of type isNumeric. This value is "
                                "mandatory for this function.\"}]]");
    EXPECT_EQ(composite->getPendingRequests(), 0u);
}

TEST_F(DiagnosticsCommandsTest, ScreenshotRequestKeepsTheLatestRegion)
{
    // Both commands run in array order, so the second region replaces the first. The omitted
    // height comes back as -1, giving 10, 12, 30, -1.
    EXPECT_TRUE(run("[{\"getScreenshot\": {}}, {\"getScreenshot\": {\"x\": 10, \"y\": 12, \"width\": 30}}]"));
    EXPECT_NE(composite->getPendingRequests() & Composite::ScreenshotRequest, 0u);
    const int32_t* rect = composite->getScreenshotRect();
    // Copied into vectors because comparing the raw pointer would compare addresses; a mismatch
    // also prints all four numbers.
    EXPECT_EQ((std::vector<int32_t>{rect[0], rect[1], rect[2], rect[3]}), (std::vector<int32_t>{10, 12, 30, -1}));
}

TEST_F(DiagnosticsCommandsTest, QueueLengthCountsOnlyTheCompositesOwnJobs)
{
    // SetUp left the slot empty, so the test needs its own manager before it can file jobs.
    Resource::ResourceManager::create(1, 2);
    Composite other(22, 1);
    // Files a job straight with the manager. The owner number is what ties it to a composite: two
    // jobs for 21 and one for 22 must read as 2 and 1.
    auto request = [](int32_t owner, const std::string& url) {
        Resource::QueryOptions options;
        options.url = url;
        Resource::ResourceManager::instance()->request(
            Foundation::SharedPtr<Resource::Handler>(new Resource::Handler()), owner,
            Resource::ResourcePriorityGroup::defaultGroup(), options);
    };
    request(21, "/a");
    request(21, "/b");
    request(22, "/c");
    Json::Value results;
    // A null parameter and an empty object are both accepted as no parameters.
    EXPECT_TRUE(run("{\"getResourceQueueLength\": null}", &results));
    EXPECT_EQ(compact(results), "[{\"queue-length\":2}]");
    EXPECT_TRUE(run(other, "{\"getResourceQueueLength\": {}}", &results));
    EXPECT_EQ(compact(results), "[{\"queue-length\":1}]");
    // Jobs are cancelled by owner before the composites shut down and the manager is replaced.
    Resource::ResourceManager::instance()->cancelOwner(21);
    Resource::ResourceManager::instance()->cancelOwner(22);
    other.shutdown();
}

TEST_F(DiagnosticsCommandsTest, PermanentCacheSizeAndClearGoThroughTheManager)
{
    Json::Value results;
    EXPECT_FALSE(run("{\"getPermanentCacheSize\": {}}", &results)) << "no resource manager";
    EXPECT_EQ(results.size(), 0u);

    testsupport::TempDir dir;
    const auto [main, permanent] = testsupport::diskCacheFolders(dir.path());
    Foundation::SharedPtr<Resource::SourceDiskCache> cache(new Resource::SourceDiskCache(main, permanent));
    Resource::ResourceManager::create(1, 2);
    // The commands reach the cache through the manager, so it has to be registered as a source
    // before the size can be asked.
    Resource::ResourceManager::instance()->addSyncSource(cache, 1);
    // Builds a finished job by hand and hands it to the cache, so no download is involved. The id
    // picks the folder below "permanent" that the later checks look for.
    auto store = [&](const std::string& url, int32_t id, const std::string& content) {
        Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
        job->options.url = url;
        job->options.flags = Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagPermanentCache;
        job->options.permanentCacheId = id;
        job->data.assign(std::vector<uint8_t>(content.begin(), content.end()));
        cache->store(job);
    };
    // Five bytes under id 1 and three under id 2 give a count of 2 and a size of 8 together, or 1
    // and 5 for id 1 alone.
    store("http://a.example.com/1.png", 1, "12345");
    store("http://a.example.com/2.png", 2, "123");

    EXPECT_TRUE(run("{\"getPermanentCacheSize\": {}}", &results));
    EXPECT_EQ(compact(results), "[[{\"count\":2,\"size\":8}]]");
    EXPECT_TRUE(run("{\"getPermanentCacheSize\": {\"id\": 1}}", &results));
    EXPECT_EQ(compact(results), "[[{\"count\":1,\"size\":5}]]");
    // An id with nothing stored is a failure with no answer, not a count of zero.
    EXPECT_FALSE(run("{\"getPermanentCacheSize\": {\"id\": 9}}", &results));
    EXPECT_EQ(results.size(), 0u);

    EXPECT_TRUE(run("{\"clearPermanentCache\": {\"id\": 1}}", &results));
    EXPECT_EQ(results.size(), 0u);
    EXPECT_FALSE(Foundation::FileSystem::exists(dir.path() + "/permanent/1"));
    // Clearing id 1 must leave id 2 alone, so one entry of three bytes remains.
    EXPECT_TRUE(run("{\"getPermanentCacheSize\": null}", &results));
    EXPECT_EQ(compact(results), "[[{\"count\":1,\"size\":3}]]");
    // Without an id the clear covers what is left, here the folder of id 2.
    EXPECT_TRUE(run("{\"clearPermanentCache\": null}"));
    EXPECT_FALSE(Foundation::FileSystem::exists(dir.path() + "/permanent/2"));
}

TEST_F(DiagnosticsCommandsTest, TelemetryStartsOnTheDefaultPortAndStops)
{
    Telemetry::Settings settings = Telemetry::getSettings();
    const Telemetry::Settings saved = settings;
    // Binding and announcing on the loopback address keeps the test off the network.
    settings.bindAddress = "127.0.0.1";
    settings.announceAddress = "127.0.0.1";
    Telemetry::setSettings(settings);
    struct Case {
        const char* query;
        const char* answer;
    };
    // A missing port and a port given as text both fall back to the default. The text "9000" is
    // not converted; it adds a warning, yet the command still succeeds.
    const Case cases[] = {
        {"{\"startTelemetry\": {}}", "[]"},
        {"{\"startTelemetry\": {\"port\": \"9000\"}}",
         "[[{\"warning\":\"value \\\"port\\\" is defined but not of type isNumeric.\"}]]"},
    };
    for (const Case& c : cases) {
        // Created inside the loop and ahead of the command, so each row has to print its own start
        // line.
        testsupport::StdoutCapture capture;
        Json::Value results;
        EXPECT_TRUE(run(c.query, &results));
        EXPECT_EQ(compact(results), c.answer);
        EXPECT_TRUE(Telemetry::isStarted());
        // Stopping in each round lets the next one begin from a stopped state.
        EXPECT_TRUE(run("{\"stopTelemetry\": null}", &results));
        EXPECT_EQ(results.size(), 0u);
        EXPECT_FALSE(Telemetry::isStarted());
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Starting telemetry port 32000")) << c.query;
    }
    Telemetry::setSettings(saved);
}

TEST_F(DiagnosticsCommandsTest, TelemetryRefusesPortsOutsideOneTo65535)
{
    // 0 and 65536 lie just outside the valid range, and 1e12 does not fit a 32-bit integer. They
    // are inserted unquoted and so are real numbers: unlike a port of the wrong type, they make
    // the command fail instead of using the default.
    for (const char* port : {"0", "-1", "65536", "70000", "1e12"}) {
        testsupport::StdoutCapture capture;
        Json::Value results;
        EXPECT_FALSE(run(std::string("{\"startTelemetry\": {\"port\": ") + port + "}}", &results)) << port;
        EXPECT_EQ(compact(results),
                  "[[{\"warning\":\"value \\\"port\\\" is defined but not a port number (1-65535).\"}]]")
            << port;
        EXPECT_FALSE(Telemetry::isStarted()) << port;
        EXPECT_FALSE(capture.contains("Starting telemetry")) << port;
    }
}

TEST_F(DiagnosticsCommandsTest, TestShadersSwitchesTheShaderOptionsOn)
{
    // Options on by default are switched off first, so the command is seen to set them.
    composite->getRenderOptions().hdrAutoUpdate = false;
    composite->getRenderOptions().shadowMappingShadows = false;
    composite->getRenderOptions().shadowMappingDeferredLight = false;
    EXPECT_TRUE(run("{\"testShaders\": null}"));
    const char* const keys[] = {"depth-of-field-filter", "bloom-filter", "blur-filter", "hdr-filter",
                                "hdr-forward", "hdr-auto-update", "color-transform", "color-transform-forward",
                                "ambient-occlusion", "edge-enhance", "shadow-mapping", "sun-tracking",
                                "shadow-mapping-shadows", "shadow-mapping-separate-depth", "seamline-marking",
                                "godray-filter",
                                "anti-aliasing", "volumetric-clouds", "fog"};
    Json::Value results;
    // Asserted because results[0] is read next. With null parameters the options come back
    // together in one object.
    ASSERT_TRUE(run("{\"getRenderOption\": null}", &results));
    // A key missing from the answer reads as null, which converts to false, so an option that is
    // not reported fails here too.
    for (const char* key : keys)
        EXPECT_TRUE(results[0][key].asBool()) << key;
    // Two that "getRenderOption" does not answer.
    EXPECT_TRUE(composite->getRenderOptions().shadowMappingDeferredLight);
    EXPECT_TRUE(composite->getRenderOptions().hdrFilterApplied);
    // Shows that the command sets chosen options and does not simply turn on every flag.
    EXPECT_FALSE(composite->getRenderOptions().spareFlag);
}

} // namespace
