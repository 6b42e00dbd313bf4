// The whole start-up in new processes: a resource fetched from a loopback web server is kept
// in the disk cache and served from it after the engine restarts with the server gone.
#include "Foundation/FileSystem.h"
#include "support/LoopbackHttpServer.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ProbeRun = testsupport::ChildRun;

// The quotes keep spaces and characters such as & in paths and URLs from splitting the command, so
// the arguments must hold no single quote themselves. Passing an index file makes the probe wait,
// after its request, until that file has grown.
ProbeRun runProbe(const std::string& configFile, const std::string& url, const std::string& indexFile = "")
{
    std::string command = std::string("\"") + STARTUP_PROBE_PATH + "\" '" + configFile + "' '" + url + "'";
    if (!indexFile.empty())
        command += " '" + indexFile + "'";
    return testsupport::runCommand(command);
}

TEST(EngineStartUp, WebDataIsCachedOnDiskAndServedFromItAfterARestart)
{
    testsupport::TempDir dir;
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply reply;
    reply.body = "tile-bytes-42";
    server.setReply("/tiles/1/2/3.png", reply);
    const std::string url = server.url("/tiles/1/2/3.png");
    const std::string config = dir.write(
        "config.json", "{\"cachePath\": \"" + dir.file("cache") +
                           "\", \"httpNumberOfThreads\": 2, \"cacheDeltaBetweenIndexSave\": 20}");

    // The probe leaves by _exit without shutting the engine down, so nothing is saved on the way
    // out. Given the index file, it stays until the entry is on disk, which the second run depends
    // on.
    const ProbeRun first = runProbe(config, url, dir.file("cache/.cache"));
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("initialization done, SDK branch_revision"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("state 11 tile-bytes-42\n"), std::string::npos) << first.output;
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("cache")));

    server.stop();
    // No index file this time: a run served from the cache may not make the index grow, and the
    // probe would then wait out its 20 second limit.
    const ProbeRun second = runProbe(config, url);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("state 11 tile-bytes-42\n"), std::string::npos) << second.output;
    // Still the one request of the first run, so the second body came from disk.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(EngineStartUp, TheResponseSizeLimitComesFromTheConfiguration)
{
    testsupport::TempDir dir;
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply reply;
    // Half as much again as the limit of 1 set below, which the engine counts as 1000000 bytes.
    reply.body = std::string(1500000, 't');
    server.setReply("/big.png", reply);
    // Without retries the refused answer settles the request at once, within the time the probe
    // waits for it.
    const std::string config =
        dir.write("config.json", "{\"httpMaxResponseSizeInMega\": 1, \"httpRetryBeforeFailure\": 0}");
    const ProbeRun run = runProbe(config, server.url("/big.png"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the answer is larger than 1000000 bytes"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("state 11"), std::string::npos) << run.output;
}

// A TCP port that was free a moment ago.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to pick a free one;
    // getsockname then tells which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Length-prefixed records; the command of each.
std::vector<std::string> replayCommands(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> commands;
    // Fewer than four bytes left cannot hold a length and end the loop, so an empty or unreadable
    // file gives an empty list.
    for (size_t offset = 0; offset + 4 <= bytes.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        // The length is little-endian: the bytes 44, 1, 0, 0 give 44 + 256 = 300, and the next
        // record starts 304 bytes on. The top byte is widened first, as shifting 128 or more by 24
        // would overflow an int.
        const size_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24);
        Json::Value record;
        Json::Reader().parse(bytes.substr(offset + 4, length), record, false);
        commands.push_back(record["command"].asString());
        offset += 4 + length;
    }
    return commands;
}

TEST(EngineStartUp, ConfigurationStartsTelemetryAndRecording)
{
    testsupport::TempDir dir;
    const std::string config = dir.write(
        "config.json", "{\"telemetryPort\": " + std::to_string(freePort()) +
                           ", \"telemetryBindAddress\": \"127.0.0.1\", \"telemetryHostname\": \"probe\","
                           " \"replayFile\": \"" + dir.file("replay/run-") + "\"}");
    // The probe needs some URL to run; how this request ends is not checked.
    const ProbeRun run = runProbe(config, "internal://nothing");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("telemetry 1\n"), std::string::npos) << run.output;

    std::vector<Foundation::FileSystem::DirectoryEntry> entries;
    ASSERT_TRUE(Foundation::FileSystem::listDirectory(dir.file("replay"), entries));
    std::string file;
    for (const auto& entry : entries) {
        // The configured replay path is only a prefix, so the file is found by how its name
        // begins. The isFile test passes over directories such as virtual.
        if (entry.isFile && entry.name.rfind("run-", 0) == 0)
            file = dir.file("replay/" + entry.name);
    }
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(Foundation::FileSystem::isDirectory(dir.file("replay/virtual")));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::vector<std::string> commands = replayCommands(file);
    // Must stop the test when short, since the next check reads five elements from the start.
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 5),
              (std::vector<std::string>{"replayStart", "initialize", "createComposite", "setCompositeWindow",
                                        "render"}));

    // Port 0 keeps telemetry off.
    const std::string off = dir.write("off.json", "{\"telemetryPort\": 0}");
    EXPECT_NE(runProbe(off, "internal://nothing").output.find("telemetry 0\n"), std::string::npos);
}

TEST(EngineStartUp, GraphicsReportIsPostedToTheConfiguredHost)
{
    testsupport::TempDir dir;
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // The probe's own request waits until the report has arrived, so the probe outlives it.
    testsupport::LoopbackHttpServer::Reply hold;
    hold.body = "held";
    hold.stall = true;
    server.setReply("/hold", hold);
    const std::string config = dir.write("config.json", "{\"sendDebugInformation\": true, \"debugInformationHost\": \"" +
                                                            server.url("") + "\"}");
    ProbeRun run;
    // runProbe blocks until the child ends, and the child ends only after this thread releases the
    // held reply. The result is written on the other thread and so read only after the join.
    std::thread probe([&] { run = runProbe(config, server.url("/hold")); });
    // Two requests: the held one and the report, in whichever order they come.
    const bool arrived = server.waitForRequests(2, 20000);
    server.releaseStalled();
    // Joined before anything is asserted: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    probe.join();
    ASSERT_TRUE(arrived) << run.output;
    EXPECT_NE(run.output.find("state 11 held\n"), std::string::npos) << run.output;
    bool reported = false;
    for (const auto& request : server.requests()) {
        if (request.path == "/gpu/gpu.php") {
            reported = true;
            EXPECT_EQ(request.method, "POST");
            // The device's description carries the engine revision.
            EXPECT_NE(request.body.find("42350"), std::string::npos) << request.body;
        }
    }
    EXPECT_TRUE(reported);
}

TEST(EngineStartUp, WithoutACacheARestartHasNothingToServe)
{
    testsupport::TempDir dir;
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply reply;
    reply.body = "fresh";
    server.setReply("/a.png", reply);
    const std::string url = server.url("/a.png");
    const std::string config = dir.write("config.json", "{}");
    EXPECT_NE(runProbe(config, url).output.find("state 11 fresh\n"), std::string::npos);
    server.stop();
    const ProbeRun second = runProbe(config, url);
    // The space before the line end is the probe's separator followed by no bytes: the request
    // settled without data.
    EXPECT_NE(second.output.find("state 12 \n"), std::string::npos) << second.output;
}

} // namespace
