// gridal-render as its users run it: scripts in, answers and exit status out.
#include "Foundation/FileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs the tool with the arguments (already quoted for the shell), standard error merged.
ToolRun runTool(const std::string& arguments)
{
    ToolRun run;
    const std::string command = std::string("\"") + GRIDAL_RENDER_PATH + "\" " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, count);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(GridalRender, QueriesPrintTheirAnswersInOrder)
{
    testsupport::TempDir dir;
    const std::string script = dir.write("script.txt", "# comment\n\n  [{\"nothing\": 1}]\nrender 2\n"
                                                       "input 1 10 10 10 10 0\nidle 100\n");
    const ToolRun run = runTool("--size 64x48 --query '{\"first\": true}' --script '" + script + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t first = run.output.find("answer false []\n");
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("answer false []\n", first + 1), std::string::npos) << run.output;
}

TEST(GridalRender, BadScriptLineExitsWithTwoAndNamesTheLine)
{
    testsupport::TempDir dir;
    const std::string table[] = {"render\nfly away\n", "render many\n", "input 1 2 3\n", "screenshot\n"};
    const int lines[] = {2, 1, 1, 1};
    for (size_t i = 0; i < 4; ++i) {
        const std::string script = dir.write("bad" + std::to_string(i) + ".txt", table[i]);
        const ToolRun run = runTool("--script '" + script + "'");
        EXPECT_EQ(run.status, 2) << table[i];
        EXPECT_NE(run.output.find("line " + std::to_string(lines[i]) + ": not a directive"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("answer"), std::string::npos) << "nothing runs from a bad script";
    }
}

TEST(GridalRender, BadCommandLineAndMissingFilesExitWithTwo)
{
    EXPECT_EQ(runTool("--frobnicate 1").status, 2);
    EXPECT_EQ(runTool("--size 12").status, 2);
    EXPECT_EQ(runTool("--script /nonexistent/script.txt").status, 2);
    EXPECT_EQ(runTool("--query 'not json'").status, 2);
}

TEST(GridalRender, BadConfigurationMeansTheEngineDidNotStart)
{
    testsupport::TempDir dir;
    const std::string config = dir.write("config.json", "{broken");
    const ToolRun run = runTool("--config '" + config + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("(GridalSDK) Error: Failed to parse initialize json configuration"), std::string::npos);
}

TEST(GridalRender, ConfigurationWithEveryKeyStartsTheEngine)
{
    testsupport::TempDir dir;
    const std::string config = dir.write("config.json", R"({
        "cachePath": ")" + dir.file("cache") + R"(", "cacheVersion": 2, "continuousRendering": false,
        "cacheSizeInMega": 50, "cacheMaxNumberOfFiles": 100, "cacheDeltaBetweenIndexSave": 1000,
        "cacheForceClean": true, "httpUserAgent": "probe/1.0", "httpRetryBeforeFailure": 1, "minGLVersion": 2.0,
        "httpSourceEnable": true, "httpUseCache": false, "httpNumberOfthread": 1, "httpNumberOfThreads": 2,
        "saveRestoreRenderState": true, "ecwpSourceEnable": false, "ecwpSourceNumberOfThreads": 2,
        "resourceManagerNoRandom": true, "replayFile": ")" + dir.file("replay/run-") + R"(", "replayMode": false,
        "useCustomProjection": false, "cacheSalt": 3, "permanentCacheForceClean": false,
        "permanentCachePath": ")" + dir.file("offline") + R"(", "permanentCacheVersion": 1,
        "telemetryPort": -1, "telemetryHostname": "boat", "emscriptenWorkerPath": "",
        "emscriptenWorkerCount": 1, "maxActivationPerFrame": 4, "sendDebugInformation": true,
        "httpUseCookies": true, "maxNumberOfShaderUniforms": 256,
        "diskSources": [")" + dir.path() + R"("], "userProjections": ["EPSG:4326"],
        "archiveSources": {"maps": ")" + dir.file("maps.db") + R"("}, "archiveAliases": {"m": "maps"},
        "virtualSources": ["host", {"name": "second", "id": 2, "threadCount": 2, "saveToCache": true}]
    })");
    const ToolRun run = runTool("--config '" + config + "' --query '{}'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("(GridalSDK) Info: initialization done, SDK branch_revision main_42350"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Projection named 'EPSG:4326' already exists"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("is defined but not of type"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("(GridalSDK) Info: replay on file " + dir.file("replay/run-")), std::string::npos);
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("cache")));
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("offline")));
}

} // namespace
