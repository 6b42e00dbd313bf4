// Reading the engine configuration: defaults, type checks, ranges and the list keys.
#include "Orvex/EngineConfiguration.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/reader.h>

namespace {

// Feeds JSON texts to EngineConfiguration::read through readText and compares the resulting fields
// and the printed warnings. A value that cannot be used leaves its field at the default, and the
// tests pin down which cases warn and which stay silent. The expected warnings share this prefix,
// which carries the signature of Orvex::initialize even though the tests call read directly.
const std::string kWarningPrefix =
    "(GridalSDK bool Orvex::initialize(const std::string &, Orvex::ICallbackExecutor *)) Warning: ";

Orvex::EngineConfiguration readText(const std::string& text)
{
    Json::Value root;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. After a failed parse the test is marked as failed but read still runs. The last
    // argument turns off the collecting of JSON comments.
    EXPECT_TRUE(Json::Reader().parse(text, root, false)) << text;
    Orvex::EngineConfiguration configuration;
    configuration.read(root);
    return configuration;
}

// A root that is not an object is treated like an empty one: no warning, and the defaults stay.
TEST(EngineConfiguration, EmptyObjectAndNonObjectsGiveTheDefaults)
{
    for (const char* text : {"{}", "[]", "7", "null"}) {
        // Created anew for each text, so that a warning is reported with the text that caused it.
        testsupport::StdoutCapture capture;
        const Orvex::EngineConfiguration c = readText(text);
        EXPECT_TRUE(capture.lines().empty()) << text;
        EXPECT_EQ(c.cachePath, "");
        EXPECT_EQ(c.cacheSizeInMega, 200);
        EXPECT_EQ(c.cacheMaxNumberOfFiles, 20000);
        EXPECT_EQ(c.cacheDeltaBetweenIndexSave, 60000);
        EXPECT_TRUE(c.httpSourceEnable);
        EXPECT_EQ(c.httpNumberOfThreads, 4);
        EXPECT_EQ(c.httpMaxResponseSizeInMega, 64);
        EXPECT_EQ(c.httpRetryBeforeFailure, 5u);
        EXPECT_EQ(c.telemetryPort, -1);
        EXPECT_EQ(c.replayFile, "");
        EXPECT_FALSE(c.replayMode);
        EXPECT_EQ(c.maxActivationPerFrame, 2);
        EXPECT_EQ(c.maxNumberOfShaderUniforms, 512);
        EXPECT_FLOAT_EQ(c.minGLVersion, 2.0f);
        EXPECT_EQ(c.emscriptenWorkerPath, "worker.js");
        EXPECT_EQ(c.telemetryBindAddress, "0.0.0.0");
        EXPECT_EQ(c.debugInformationHost, "");
        EXPECT_FALSE(c.sendDebugInformation);
        EXPECT_TRUE(c.virtualSources.empty());
    }
}

// Each row holds a value or key that cannot be used, and the fields have to stay at their
// defaults. A wrong type and a number that does not fit have different messages: 3000000000 is
// numeric but above 2147483647, and -1 does not fit the retry count. An explicit null counts as an
// absent key and prints nothing.
TEST(EngineConfiguration, WrongTypesWarnAndKeepTheDefault)
{
    struct Case {
        const char* text;
        const char* warning; // empty: no warning
    };
    const Case cases[] = {
        {"{\"cachePath\": 12}", "value \"cachePath\" is defined but not of type isString."},
        {"{\"replayFile\": true}", "value \"replayFile\" is defined but not of type isString."},
        {"{\"continuousRendering\": 1}", "value \"continuousRendering\" is defined but not of type isBool."},
        {"{\"cacheSizeInMega\": \"big\"}", "value \"cacheSizeInMega\" is defined but not of type isNumeric."},
        {"{\"telemetryPort\": false}", "value \"telemetryPort\" is defined but not of type isNumeric."},
        {"{\"minGLVersion\": \"3\"}", "value \"minGLVersion\" is defined but not of type isNumeric."},
        {"{\"cacheSizeInMega\": 3000000000}", "value \"cacheSizeInMega\" is out of range and is ignored."},
        {"{\"httpRetryBeforeFailure\": -1}", "value \"httpRetryBeforeFailure\" is out of range and is ignored."},
        {"{\"cacheSizeInMega\": 1e300}", "value \"cacheSizeInMega\" is out of range and is ignored."},
        {"{\"cachePath\": null, \"cacheSizeInMega\": null}", ""},
        // A misspelt key is said, and changes nothing.
        {"{\"cacheSizeInMB\": 5}", "value \"cacheSizeInMB\" is not a configuration key and is ignored."},
        {"{\"diskSources\": [], \"virtualSources\": [], \"\": 1}", "value \"\" is not a configuration key and is ignored."},
    };
    for (const Case& test : cases) {
        testsupport::StdoutCapture capture;
        const Orvex::EngineConfiguration c = readText(test.text);
        // The first character of an empty string is its terminator, so rows without a warning take
        // the other branch. Comparing the whole list also proves that a row prints one warning and
        // no more.
        if (*test.warning)
            EXPECT_EQ(capture.lines(), std::vector<std::string>{kWarningPrefix + test.warning}) << test.text;
        else
            EXPECT_TRUE(capture.lines().empty()) << test.text;
        // A fresh object supplies the expected values, so changing a default does not require
        // changing this test. All seven fields are compared for each row, which also catches a bad
        // value that ends up in another field.
        const Orvex::EngineConfiguration defaults;
        EXPECT_EQ(c.cachePath, defaults.cachePath) << test.text;
        EXPECT_EQ(c.replayFile, defaults.replayFile) << test.text;
        EXPECT_EQ(c.continuousRendering, defaults.continuousRendering) << test.text;
        EXPECT_EQ(c.cacheSizeInMega, defaults.cacheSizeInMega) << test.text;
        EXPECT_EQ(c.telemetryPort, defaults.telemetryPort) << test.text;
        EXPECT_EQ(c.httpRetryBeforeFailure, defaults.httpRetryBeforeFailure) << test.text;
        EXPECT_FLOAT_EQ(c.minGLVersion, defaults.minGLVersion) << test.text;
    }
}

// Two spellings of the thread key fill one field. With both present httpNumberOfThreads wins, here
// 6 over 2. Json::Value sorts members by name, so their order in the text cannot decide this.
TEST(EngineConfiguration, NumbersConvertAndTheLaterThreadKeyWins)
{
    Orvex::EngineConfiguration c = readText(
        "{\"httpNumberOfthread\": 2, \"httpNumberOfThreads\": 6, \"cacheSizeInMega\": 3000, \"cacheVersion\": 3.9,"
        " \"minGLVersion\": 3, \"telemetryPort\": 7000, \"telemetryHostname\": \"boat\", \"replayMode\": true,"
        " \"emscriptenWorkerPath\": \"w.js\"}");
    EXPECT_EQ(c.httpNumberOfThreads, 6);
    EXPECT_EQ(c.cacheSizeInMega, 3000);
    // The fraction is cut off, not rounded: 3.9 becomes 3.
    EXPECT_EQ(c.cacheVersion, 3);
    // An integer is accepted for a floating-point field, while the string "3" in the test above is
    // not.
    EXPECT_FLOAT_EQ(c.minGLVersion, 3.0f);
    EXPECT_EQ(c.telemetryPort, 7000);
    EXPECT_EQ(c.telemetryHostname, "boat");
    EXPECT_TRUE(c.replayMode);
    EXPECT_EQ(c.emscriptenWorkerPath, "w.js");
    // On its own the lower-case spelling still works.
    EXPECT_EQ(readText("{\"httpNumberOfthread\": 2}").httpNumberOfThreads, 2);
}

// A bad entry costs only itself and the rest of its list is kept. A value of the wrong container
// type leaves the whole list empty.
TEST(EngineConfiguration, ListKeysSkipWhatTheyCannotUse)
{
    testsupport::StdoutCapture capture;
    const Orvex::EngineConfiguration c = readText(R"({
        "diskSources": ["/maps", 4, "/more"],
        "userProjections": "EPSG:4326",
        "archiveSources": {"b": "/b.db", "a": "/a.db", "c": 5},
        "archiveAliases": ["not", "an", "object"],
        "virtualSources": ["plain", 5, {"name": "full", "id": 3, "threadCount": 2, "saveToCache": true},
                           {"name": "badId", "id": "7"}, {}]
    })");
    EXPECT_EQ(c.diskSources, (std::vector<std::string>{"/maps", "/more"}));
    EXPECT_TRUE(c.userProjections.empty());
    // The text names b before a; the pairs come out sorted because Json::Value keeps its members
    // in name order. Member c has a number for its path and is dropped.
    EXPECT_EQ(c.archiveSources, (std::vector<std::pair<std::string, std::string>>{{"a", "/a.db"}, {"b", "/b.db"}}));
    EXPECT_TRUE(c.archiveAliases.empty());
    // Five entries give three sources: the number 5 and the entry with a string id are dropped,
    // while the empty object is kept with an empty name and the default id -1.
    ASSERT_EQ(c.virtualSources.size(), 3u);
    EXPECT_EQ(c.virtualSources[0].name, "plain");
    EXPECT_EQ(c.virtualSources[0].id, -1);
    EXPECT_EQ(c.virtualSources[0].threadCount, 1);
    EXPECT_FALSE(c.virtualSources[0].saveToCache);
    EXPECT_EQ(c.virtualSources[1].name, "full");
    EXPECT_EQ(c.virtualSources[1].id, 3);
    EXPECT_EQ(c.virtualSources[1].threadCount, 2);
    EXPECT_TRUE(c.virtualSources[1].saveToCache);
    EXPECT_EQ(c.virtualSources[2].name, "");
    EXPECT_EQ(c.virtualSources[2].id, -1);
    // Entry numbers count from zero in the source list, skipped entries included, so badId is
    // entry 3. The wrong containers of userProjections and archiveAliases and the bare 5 in
    // virtualSources print nothing.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  kWarningPrefix + "\"diskSources\" entry 1 is not of type isString and is skipped.",
                  kWarningPrefix + "\"archiveSources\" member \"c\" is not of type isString and is skipped.",
                  kWarningPrefix + "\"virtualSources\" entry 3 is skipped: \"id\" is not of type isNumeric.",
              }));
}

} // namespace
