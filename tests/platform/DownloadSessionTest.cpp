// Download tasks against the loopback server: a transfer cancelled with resume data continues
// in another session by a Range request (or starts over when the server's file changed),
// resume data naming any other file is refused, certificates are verified and only http and
// https are fetched; compressed bodies are stored inflated, held to the file limit as they
// inflate, and never joined to a file of decoded bytes.
#include "platform/net/DownloadSession.h"
#include "support/CompressedBlobs.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

using platform::net::DownloadError;
using platform::net::DownloadSession;
using platform::net::DownloadSessionConfiguration;
using platform::net::DownloadTask;
using testsupport::LoopbackHttpServer;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string pattern(size_t length, char seed)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(seed + i % 23);
    return text;
}

// Bytes that hardly compress, so a stalled coded reply has sent a part of them.
std::string noise(size_t length, uint32_t seed)
{
    std::string text(length, '\0');
    for (char& c : text) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return text;
}

LoopbackHttpServer::Reply coded(const std::string& body, const std::string& coding = "gzip")
{
    return LoopbackHttpServer::Reply(200, body, {{"Content-Encoding", coding}});
}

// What one session reported, waited on by the test thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t written = 0;
    std::map<uint64_t, std::string> bodies; // task -> the complete temporary file's content
    std::map<uint64_t, std::optional<DownloadError>> completed;

    void attach(DownloadSession& session)
    {
        session.setWroteData([this](DownloadSession&, DownloadTask&, int64_t bytes, int64_t, int64_t) {
            std::lock_guard<std::mutex> lock(mutex);
            written += bytes;
            changed.notify_all();
        });
        session.setFinishedDownloading([this](DownloadSession&, DownloadTask& task, const std::string& location) {
            std::lock_guard<std::mutex> lock(mutex);
            bodies[task.taskIdentifier()] = readFile(location);
            return location;
        });
        session.setCompleted([this](DownloadSession&, DownloadTask& task, const std::optional<DownloadError>& error) {
            std::lock_guard<std::mutex> lock(mutex);
            completed[task.taskIdentifier()] = error;
            changed.notify_all();
        });
    }

    template <typename Predicate>
    bool waitUntil(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), predicate);
    }

    std::optional<DownloadError> completion(uint64_t task)
    {
        waitUntil([&] { return completed.count(task) > 0; });
        std::lock_guard<std::mutex> lock(mutex);
        return completed.count(task) ? completed[task] : DownloadError{"test", 0, "never completed"};
    }
};

DownloadSessionConfiguration configurationIn(const std::string& folder, const std::string& identifier)
{
    DownloadSessionConfiguration configuration;
    configuration.identifier = identifier;
    configuration.temporaryFolder = folder;
    return configuration;
}

TEST(DownloadSession, ResumesInAnotherSessionWithRangeOrStartsOverWhenTheFileChanged)
{
    struct Case {
        const char* name;
        std::string secondTag; // the server's tag when the transfer continues
        int expectedStatus;
    };
    const Case cases[] = {
        {"same file", "\"v1\"", 206},
        {"changed file", "\"v2\"", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir temp;
        LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        const std::string first = pattern(200000, 'a');
        const std::string second = c.secondTag == "\"v1\"" ? first : pattern(150000, 'A');
        LoopbackHttpServer::Reply partial;
        partial.body = first;
        partial.etag = "\"v1\"";
        partial.stallAfterBytes = 70000;
        LoopbackHttpServer::Reply rest;
        rest.body = second;
        rest.etag = c.secondTag;
        server.setReplies("/big", {partial, rest});

        DownloadSession foreground(configurationIn(temp.path(), "one"));
        DownloadSession background(configurationIn(temp.path(), "two"));
        Reports before;
        Reports after;
        before.attach(foreground);
        after.attach(background);

        std::shared_ptr<DownloadTask> task = foreground.downloadTask(server.url("/big"));
        task->resume();
        ASSERT_TRUE(before.waitUntil([&] { return before.written >= 70000; }));
        std::string resumeData;
        bool handed = false;
        task->cancelByProducingResumeData([&](const std::string& data) {
            std::lock_guard<std::mutex> lock(before.mutex);
            resumeData = data;
            handed = true;
        });
        std::optional<DownloadError> cancelled = before.completion(task->taskIdentifier());
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(platform::net::kDownloadErrorCancelled, cancelled->code);
        ASSERT_TRUE(handed);
        ASSERT_FALSE(resumeData.empty());

        std::shared_ptr<DownloadTask> resumed = background.downloadTaskWithResumeData(resumeData);
        ASSERT_TRUE(resumed);
        resumed->resume();
        EXPECT_FALSE(after.completion(resumed->taskIdentifier()));
        EXPECT_EQ(c.expectedStatus, resumed->statusCode());
        EXPECT_EQ(second, after.bodies[resumed->taskIdentifier()]);

        std::vector<LoopbackHttpServer::Received> requests = server.requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_FALSE(requests[0].hasHeader("Range"));
        EXPECT_EQ("bytes=70000-", requests[1].header("Range"));
        EXPECT_EQ("\"v1\"", requests[1].header("If-Range"));
        // Nothing is left in the temporary folder once the file was handed over.
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    }
}

TEST(DownloadSession, RefusesResumeDataForAnyOtherFile)
{
    testsupport::TempDir temp;
    DownloadSession session(configurationIn(temp.path() + "/own", "one"));
    const std::string partial = temp.path() + "/own/download-part";
    std::ofstream(partial) << "12345";
    const std::string outside = temp.path() + "/outside";
    std::ofstream(outside) << "12345";
    auto data = [](const std::string& file, int offset) {
        return "{\"format\":\"gridal-download-resume-1\",\"url\":\"http://127.0.0.1:1/x\",\"file\":\"" + file +
               "\",\"offset\":" + std::to_string(offset) + ",\"validator\":\"\\\"v1\\\"\"}";
    };
    EXPECT_TRUE(session.downloadTaskWithResumeData(data(partial, 5)));
    const std::string refused[] = {
        "",
        "not json",
        "[1, 2]",
        std::string(5000, '['),
        data(outside, 5),
        data(temp.path() + "/own/../outside", 5),
        data(partial, 4),
        data(temp.path() + "/own/missing", 5),
        data(temp.path() + "/own", 5),
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_FALSE(session.downloadTaskWithResumeData(text));
    }
}

TEST(DownloadSession, FailsOnAnUntrustedCertificateOrAnotherSchemeAndLeavesNoFile)
{
    LoopbackHttpServer server(0, true);
    ASSERT_TRUE(server.start());
    LoopbackHttpServer::Reply reply;
    reply.body = "tile";
    server.setReply("/t", reply);
    const std::string urls[] = {server.url("/t"), "file:///etc/hostname", "ftp://127.0.0.1/t"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        testsupport::TempDir temp;
        DownloadSession session(configurationIn(temp.path(), "one"));
        Reports reports;
        reports.attach(session);
        std::shared_ptr<DownloadTask> task = session.downloadTask(url);
        task->resume();
        std::optional<DownloadError> error = reports.completion(task->taskIdentifier());
        ASSERT_TRUE(error);
        EXPECT_NE(platform::net::kDownloadErrorCancelled, error->code);
        EXPECT_TRUE(reports.bodies.empty());
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    }
}

} // namespace

// A process killed during downloads leaves its folder of partial files; the next start removes
// the folders of processes that are gone and leaves those of running ones and anything else.
TEST(DownloadSession, FoldersOfEndedProcessesAreSweptAtStart)
{
    // The download folders by default, and the application's check folders by their own prefix.
    for (const std::string named : {std::string(), std::string("gridal-app-check-")}) {
        const std::string prefix = named.empty() ? "gridal-downloads-" : named;
        SCOPED_TRACE(prefix);
        testsupport::TempDir base;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(0);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        const std::string gone = base.path() + "/" + prefix + std::to_string(child);
        const std::string running = base.path() + "/" + prefix + std::to_string(getppid());
        const std::string mine = base.path() + "/" + prefix + std::to_string(getpid());
        const std::string other = base.path() + "/" + (named.empty() ? "gridal-app-check-" : "gridal-downloads-") +
                                  std::to_string(child);
        for (const std::string& folder : {gone, running, mine, base.path() + "/" + prefix + "x1", other}) {
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/download-abc123") << "partial";
        }
        std::ofstream(base.path() + "/" + prefix + "7") << "a file, not a folder";
        EXPECT_EQ(1, platform::net::DownloadSessionConfiguration::sweepAbandonedTemporaryFolders(base.path(), named));
        EXPECT_FALSE(std::filesystem::exists(gone));
        for (const std::string& kept :
             {running, mine, base.path() + "/" + prefix + "x1", base.path() + "/" + prefix + "7", other})
            EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    }
}

namespace {

// A resumed transfer's file limit counts what is already on disk: a file of 200000 bytes, 70000
// of them written before the move, passes a limit of exactly 200000 and fails one a byte less,
// although the rest alone (130000) lies far below both.
TEST(DownloadSession, AResumedTransfersLimitCountsTheBytesAlreadyOnDisk)
{
    for (const int64_t limit : {int64_t(200000), int64_t(199999)}) {
        SCOPED_TRACE(limit);
        testsupport::TempDir temp;
        LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        const std::string body = pattern(200000, 'a');
        LoopbackHttpServer::Reply partial;
        partial.body = body;
        partial.etag = "\"v1\"";
        partial.stallAfterBytes = 70000;
        LoopbackHttpServer::Reply rest = partial;
        rest.stallAfterBytes = -1;
        server.setReplies("/big", {partial, rest});

        DownloadSession first(configurationIn(temp.path(), "one"));
        DownloadSessionConfiguration limited = configurationIn(temp.path(), "two");
        limited.maxFileBytes = limit;
        DownloadSession second(limited);
        Reports before;
        Reports after;
        before.attach(first);
        after.attach(second);
        std::shared_ptr<DownloadTask> task = first.downloadTask(server.url("/big"));
        task->resume();
        ASSERT_TRUE(before.waitUntil([&] { return before.written >= 70000; }));
        std::string resumeData;
        task->cancelByProducingResumeData([&](const std::string& data) {
            std::lock_guard<std::mutex> lock(before.mutex);
            resumeData = data;
        });
        ASSERT_TRUE(before.completion(task->taskIdentifier()));
        ASSERT_FALSE(resumeData.empty());
        std::shared_ptr<DownloadTask> resumed = second.downloadTaskWithResumeData(resumeData);
        ASSERT_TRUE(resumed);
        resumed->resume();
        const std::optional<DownloadError> error = after.completion(resumed->taskIdentifier());
        if (limit >= static_cast<int64_t>(body.size())) {
            EXPECT_FALSE(error) << error->description;
            EXPECT_EQ(body, after.bodies[resumed->taskIdentifier()]);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(platform::net::kDownloadErrorDataLengthExceedsMaximum, error->code) << error->description;
            EXPECT_EQ(0u, after.bodies.count(resumed->taskIdentifier()));
        }
        EXPECT_EQ(206, resumed->statusCode());
        server.releaseStalled();
    }
}

} // namespace

namespace {

// A server that declares a file far over the limit and then drips it: refused from the head with
// the size error, before a byte is written and long before any time limit (30 s here) could end
// it. A body that declares nothing and goes on past the limit is cut off as it passes.
TEST(DownloadSession, AFileOverTheLimitIsRefusedFromItsDeclaredLength)
{
    testsupport::TempDir temp;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    constexpr int64_t kLimit = 1 << 20;
    LoopbackHttpServer::Reply declared;
    declared.generatedBytes = 2LL << 30;
    declared.dripIntervalMs = 1000;
    server.setReply("/declared", declared);
    LoopbackHttpServer::Reply undeclared;
    undeclared.generatedBytes = 2LL << 30;
    undeclared.chunked = true;
    server.setReply("/undeclared", undeclared);
    DownloadSessionConfiguration limited = configurationIn(temp.path(), "limited");
    limited.maxFileBytes = kLimit;
    limited.resourceTimeoutSeconds = 30;
    limited.requestTimeoutSeconds = 30;
    DownloadSession session(limited);
    for (const char* path : {"/declared", "/undeclared"}) {
        SCOPED_TRACE(path);
        Reports reports;
        reports.attach(session);
        std::shared_ptr<DownloadTask> task = session.downloadTask(server.url(path));
        const auto started = std::chrono::steady_clock::now();
        task->resume();
        const std::optional<DownloadError> error = reports.completion(task->taskIdentifier());
        ASSERT_TRUE(error);
        EXPECT_EQ(platform::net::kDownloadErrorDataLengthExceedsMaximum, error->code) << error->description;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_LE(reports.written, kLimit);
        if (std::string(path) == "/declared")
            EXPECT_EQ(0, reports.written);
    }
    server.releaseStalled();
    EXPECT_TRUE(server.waitForGeneratedBodiesEnded(20000));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

} // namespace

namespace {

// A coded body, asked for, is stored as it inflates, whatever the server calls the coding and
// whichever of the two deflate forms it sends; its bytes are counted against the file limit as
// they are made. A body cut short, damaged (even only in its checksum, when every byte was
// written), or in a coding not read fails with its own code, and nothing is handed over.
TEST(DownloadSession, CodedBodiesAreStoredInflatedOrFailAndLeaveNothing)
{
    testsupport::TempDir temp;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    constexpr int64_t kLimit = 1 << 20;
    const std::string tile = pattern(300000, 'a');
    const std::string gzip = testsupport::deflateCoded(tile);
    std::string badCheck = gzip;
    badCheck[badCheck.size() - 8] ^= 0x55;
    const std::string bomb = testsupport::deflateCoded(std::string(64 << 20, '\0'));
    const struct {
        const char* path;
        LoopbackHttpServer::Reply reply;
        int code; // 0: stored
    } cases[] = {
        {"/gzip", coded(gzip), 0},
        {"/x-gzip", coded(gzip, "X-Gzip"), 0},
        {"/zlib", coded(testsupport::deflateCoded(tile, 15), "deflate"), 0},
        {"/raw-deflate", coded(testsupport::deflateCoded(tile, -15), "deflate"), 0},
        {"/identity", coded(tile, "identity"), 0},
        {"/limit", coded(testsupport::deflateCoded(pattern(kLimit, 'q'))), 0},
        {"/bomb", coded(bomb), platform::net::kDownloadErrorDataLengthExceedsMaximum},
        {"/over-by-one", coded(testsupport::deflateCoded(pattern(kLimit + 1, 'q'))),
         platform::net::kDownloadErrorDataLengthExceedsMaximum},
        {"/cut", coded(gzip.substr(0, gzip.size() / 2)), platform::net::kDownloadErrorCannotDecodeContentData},
        {"/no-trailer", coded(gzip.substr(0, gzip.size() - 8)), platform::net::kDownloadErrorCannotDecodeContentData},
        {"/one-byte", coded(gzip.substr(0, 1)), platform::net::kDownloadErrorCannotDecodeContentData},
        {"/bad-check", coded(badCheck), platform::net::kDownloadErrorCannotDecodeContentData},
        {"/not-gzip", coded(tile), platform::net::kDownloadErrorCannotDecodeContentData},
        {"/brotli", coded(gzip, "br"), platform::net::kDownloadErrorCannotDecodeContentData},
        {"/twice", coded(testsupport::deflateCoded(gzip), "gzip, gzip"), platform::net::kDownloadErrorCannotDecodeContentData},
    };
    DownloadSessionConfiguration limited = configurationIn(temp.path(), "limited");
    limited.maxFileBytes = kLimit;
    DownloadSession session(limited);
    for (const auto& c : cases)
        server.setReply(c.path, c.reply);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Reports reports;
        reports.attach(session);
        std::shared_ptr<DownloadTask> task = session.downloadTask(server.url(c.path));
        task->resume();
        const std::optional<DownloadError> error = reports.completion(task->taskIdentifier());
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_LE(reports.written, kLimit);
        if (c.code == 0) {
            EXPECT_FALSE(error) << error->description;
            const std::string expected = std::string(c.path) == "/limit" ? pattern(kLimit, 'q') : tile;
            EXPECT_TRUE(reports.bodies[task->taskIdentifier()] == expected);
        } else {
            EXPECT_TRUE(error);
            EXPECT_EQ(c.code, error ? error->code : 0) << (error ? error->description : "stored");
            EXPECT_EQ(0u, reports.bodies.count(task->taskIdentifier()));
        }
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    }
    for (const auto& request : server.requests())
        EXPECT_EQ("gzip, deflate", request.header("Accept-Encoding")) << request.path;
}

// Resume data continues a file of decoded bytes with the plain body's bytes only. A transfer whose
// body came coded hands over no resume data (its file cannot be continued from a place in the
// coded body), so it starts again elsewhere; a resumed request asks for the plain body, a coded
// part in answer fails rather than joining the file, and a whole new body, even coded unasked,
// restarts the file.
TEST(DownloadSession, AResumedTransferNeverJoinsCodedBytesToADecodedFile)
{
    const std::string first = noise(200000, 7);
    const std::string changed = noise(150000, 9);
    struct Case {
        const char* name;
        bool firstCoded;
        LoopbackHttpServer::Reply second;
        bool resumable;
        int code;             // of the second transfer; 0: stored
        std::string expected; // the stored file
    };
    LoopbackHttpServer::Reply codedPart = coded(testsupport::deflateCoded(first));
    codedPart.etag = "\"v1\"";
    LoopbackHttpServer::Reply codedWhole = coded(testsupport::deflateCoded(changed));
    codedWhole.etag = "\"v2\"";
    LoopbackHttpServer::Reply again = coded(testsupport::deflateCoded(first));
    again.etag = "\"v1\"";
    const Case cases[] = {
        {"coded first: starts again", true, again, false, 0, first},
        {"a coded part of the same file", false, codedPart, true,
         platform::net::kDownloadErrorCannotDecodeContentData, ""},
        {"a changed file sent whole and coded", false, codedWhole, true, 0, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir temp;
        LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        LoopbackHttpServer::Reply partial = c.firstCoded ? coded(testsupport::deflateCoded(first)) : LoopbackHttpServer::Reply(200, first);
        partial.etag = "\"v1\"";
        partial.stallAfterBytes = 70000;
        server.setReplies("/big", {partial, c.second});

        DownloadSession foreground(configurationIn(temp.path(), "one"));
        DownloadSession background(configurationIn(temp.path(), "two"));
        Reports before;
        Reports after;
        before.attach(foreground);
        after.attach(background);
        std::shared_ptr<DownloadTask> task = foreground.downloadTask(server.url("/big"));
        task->resume();
        ASSERT_TRUE(before.waitUntil([&] { return before.written >= 60000; }));
        std::string resumeData;
        task->cancelByProducingResumeData([&](const std::string& data) {
            std::lock_guard<std::mutex> lock(before.mutex);
            resumeData = data;
        });
        ASSERT_TRUE(before.completion(task->taskIdentifier()));
        EXPECT_EQ(c.resumable, !resumeData.empty());
        std::shared_ptr<DownloadTask> next = resumeData.empty() ? background.downloadTask(server.url("/big"))
                                                                : background.downloadTaskWithResumeData(resumeData);
        ASSERT_TRUE(next);
        next->resume();
        const std::optional<DownloadError> error = after.completion(next->taskIdentifier());
        if (c.code == 0) {
            EXPECT_FALSE(error) << error->description;
            EXPECT_TRUE(after.bodies[next->taskIdentifier()] == c.expected);
        } else {
            EXPECT_TRUE(error);
            EXPECT_EQ(c.code, error ? error->code : 0) << (error ? error->description : "stored");
            EXPECT_EQ(0u, after.bodies.count(next->taskIdentifier()));
        }
        const std::vector<LoopbackHttpServer::Received> requests = server.requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ(c.resumable ? "identity" : "gzip, deflate", requests[1].header("Accept-Encoding"));
        EXPECT_EQ(c.resumable, requests[1].hasHeader("Range"));
        server.releaseStalled();
        EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    }
}

} // namespace
