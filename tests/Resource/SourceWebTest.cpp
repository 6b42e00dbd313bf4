// The web source against a real loopback server: what it sends (method, body,
// authentication, user agent, header fields, cookies), what it keeps of the answer,
// cancelling a stalled transfer, transport errors and the failed-URL memory.
#include "ResourceFakes.h"

#include "Foundation/Bitmap.h"
#include "Foundation/FileSystem.h"
#include "Resource/AsyncSource.h"
#include "Resource/DiskCache.h"
#include "Resource/SourceDiskCache.h"
#include "support/ServicesForTest.h"
#include "support/DiskCacheFolders.h"
#include "support/HostileReplies.h"
#include "Resource/SourceWeb.h"
#include "Threading/Clock.h"
#include "platform/net/HttpSession.h"
#include "support/LoopbackHttpServer.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <zlib.h>

using namespace resourcetest;
using Resource::AsyncSource;
using Resource::QueryOptions;
using Resource::SourceWeb;
using testsupport::LoopbackHttpServer;

namespace {

// The job has a plain handler and no manager, so the tests that use it call the source, or an
// AsyncSource around it, directly.
SharedPtr<Job> makeJob(const std::string& url)
{
    SharedPtr<Job> job(new Job());
    job->handler.reset(new Handler());
    job->options.url = url;
    return job;
}

// The result is a std::string with its own length, so answers with zero bytes in them can be
// compared as well.
std::string text(const SharedPtr<Job>& job)
{
    std::string out;
    job->data.copyTo(out);
    return out;
}

// Braces with name and value pairs can be passed straight in as the header fields; without them
// the reply has none beyond what the server adds itself.
LoopbackHttpServer::Reply reply(int status, const std::string& body,
                                std::vector<std::pair<std::string, std::string>> headers = {})
{
    LoopbackHttpServer::Reply r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

// A gzip member of `n` zero bytes: about a thousandth of that on the wire.
std::string gzipOfZeros(size_t n)
{
    z_stream stream{};
    // Window bits of 31 are 15 + 16: the largest window, and zlib writes a gzip wrapper instead of
    // its own. "Content-Encoding: gzip" needs that wrapper.
    EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY));
    const std::string zeros(n, '\0');
    // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH gets to
    // the stream's end. With a smaller buffer it would stop early and not return Z_STREAM_END.
    std::string out(deflateBound(&stream, static_cast<uLong>(n)), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(n);
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    // The buffer was sized for the worst case; total_out is what was really written.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class SourceWebTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // didn't start.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    // The cookie switch and the cookie store are static, shared by every source in the process.
    // They are reset here, or one test's cookies would go out with the next test's requests.
    // AClosedPortIsA404WithTheCleanedUrlInTheLog has already stopped the server by now, so stop()
    // is called twice there.
    void TearDown() override
    {
        server.stop();
        SourceWeb::setOptions(false);
        platform::net::HttpSession::clearCookies();
    }

    LoopbackHttpServer server;
    testsupport::ServicesForTest services;
};

TEST_F(SourceWebTest, CanLoadTakesLowerCaseHttpUrlsWhileTheWebIsEnabled)
{
    SourceWeb web("", 5);
    // The scheme is compared with its case, so "HTTP" and "Http" are refused. "/data/http.png"
    // shows that it has to stand at the start: finding "http" anywhere in the text is not enough.
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"http://tiles/1.png", true}, {"https://tiles/1.png", true}, {"HTTP://tiles/1.png", false},
        {"Http://tiles", false},      {"ftp://tiles", false},        {"/data/http.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, web.canLoad(makeJob(c.url))) << c.url;

    // The source was built while the switch was on, so canLoad must read the switch at each call
    // rather than keep a copy.
    services.http.store(false);
    EXPECT_FALSE(web.canLoad(makeJob("https://tiles/1.png")));
    EXPECT_TRUE(web.isNetworkSource());
    EXPECT_TRUE(web.allowsRetry());
    EXPECT_FALSE(web.isCache());
}

TEST_F(SourceWebTest, Status200ReplacesTheDataAndOtherStatusesLeaveIt)
{
    // The length is given because the text holds a zero byte; without it the string would end
    // after "PNG".
    server.setReply("/tile", reply(200, std::string("PNG\0data", 8)));
    server.setReply("/missing", reply(404, "<html>Not here</html>", {{"Content-Type", "text/html"}}));
    server.setReply("/empty", reply(200, ""));
    // The second argument is the retry count, which the load copies into the job's options, as
    // checked below. The tests that go through a manager pass 0, so that a failure is final at
    // once.
    SourceWeb web("", 3);

    SharedPtr<Job> ok = makeJob(server.url("/tile"));
    ok->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});
    EXPECT_TRUE(web.load(ok));
    EXPECT_EQ(std::string("PNG\0data", 8), text(ok));
    // Whoever reads the data next starts at the first byte.
    EXPECT_EQ(0, ok->data.tell());
    EXPECT_EQ(200, ok->statusCode);
    EXPECT_EQ(3, ok->options.retryCount);

    SharedPtr<Job> missing = makeJob(server.url("/missing"));
    missing->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});
    EXPECT_FALSE(web.load(missing));
    // The error page's text is not put into the job; only the status says what happened.
    EXPECT_EQ("old", text(missing));
    EXPECT_EQ(404, missing->statusCode);

    // An empty 200 succeeds with no bytes (the wrapper then fails the handler), and
    // whatever an earlier attempt left is gone.
    SharedPtr<Job> empty = makeJob(server.url("/empty"));
    empty->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});
    EXPECT_TRUE(web.load(empty));
    EXPECT_EQ(0u, empty->data.size());
}

TEST_F(SourceWebTest, SendsAuthenticationUserAgentAndHeaderFieldsAsConfigured)
{
    server.setReply("/h", reply(200, "x"));
    // Each row is one load with its own source. The order of precedence it pins down: a header
    // pair beats the source's agent setting, which beats the request's own agent. Basic
    // credentials are the base64 form of user, colon and password, so "user" with an empty
    // password is sent as "user:". Without a user no field is sent, even if there is a password.
    const struct {
        const char* name;
        std::string sourceAgent, requestAgent, user, password;
        std::vector<std::pair<std::string, std::string>> pairs;
        const char* authorization; // nullptr: no field
        const char* agent;         // nullptr: no field
    } cases[] = {
        {"user with empty password", "", "", "user", "", {}, "Basic dXNlcjo=", nullptr},
        {"user and password", "", "", "Aladdin", "open sesame", {}, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", nullptr},
        {"no user, whatever the password", "", "", "", "secret", {}, nullptr, nullptr},
        {"the request's own agent without a setting", "", "Mine/1", "", "", {}, nullptr, "Mine/1"},
        {"the setting replaces the request's agent", "Engine/2", "Mine/1", "", "", {}, nullptr, "Engine/2"},
        {"pairs replace agent and authorization", "Engine/2", "", "user", "pw",
         {{"user-agent", "Pair/3"}, {"Authorization", "Bearer t"}, {"X-Extra", "1"}}, "Bearer t", "Pair/3"},
        {"a later pair of the same name wins", "", "", "", "", {{"X-Extra", "1"}, {"x-extra", "2"}}, nullptr, nullptr},
    };
    // The server keeps the requests of all rows, so the expected total grows by one per row. This
    // also shows that no load was sent twice.
    size_t seen = 0;
    for (const auto& c : cases) {
        SourceWeb web(c.sourceAgent, 5);
        SharedPtr<Job> job = makeJob(server.url("/h"));
        job->options.userAgent = c.requestAgent;
        job->options.user = c.user;
        job->options.password = c.password;
        job->options.headers = c.pairs;
        EXPECT_TRUE(web.load(job)) << c.name;
        const auto requests = server.requests();
        ASSERT_EQ(++seen, requests.size()) << c.name;
        const auto& got = requests.back();
        // Presence is checked apart from the value, since a missing field reads as an empty
        // string.
        EXPECT_EQ(c.authorization != nullptr, got.hasHeader("Authorization")) << c.name;
        if (c.authorization) {
            EXPECT_EQ(c.authorization, got.header("Authorization")) << c.name;
        }
        EXPECT_EQ(c.agent != nullptr, got.hasHeader("User-Agent")) << c.name;
        if (c.agent) {
            EXPECT_EQ(c.agent, got.header("User-Agent")) << c.name;
        }
        if (!c.pairs.empty()) {
            // Takes the last pair's value as the one expected for X-Extra: "1" in the row with
            // three pairs, "2" in the row with the doubled name. A new row with pairs has to end
            // with an X-Extra pair as well.
            EXPECT_EQ(c.pairs.back().second, got.header("X-Extra")) << c.name;
        }
    }
}

TEST_F(SourceWebTest, PostsExactlyWhenTheBodyIsNotEmpty)
{
    server.setReply("/q", reply(200, "answer"));
    SourceWeb web("", 5);
    SharedPtr<Job> post = makeJob(server.url("/q"));
    post->options.body = "{\"where\":\"1=1\"}";
    EXPECT_TRUE(web.load(post));
    // The same source sends both requests, so the second also shows that nothing of the first body
    // is carried over.
    EXPECT_TRUE(web.load(makeJob(server.url("/q"))));

    const auto requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("{\"where\":\"1=1\"}", requests[0].body);
    EXPECT_EQ("GET", requests[1].method);
    EXPECT_EQ("", requests[1].body);
}

TEST_F(SourceWebTest, CancellingAStalledTransferReturnsWithoutTouchingTheData)
{
    LoopbackHttpServer::Reply stalled = reply(200, "late");
    stalled.stall = true;
    server.setReply("/slow", stalled);
    SourceWeb web("", 5);
    SharedPtr<Job> job = makeJob(server.url("/slow"));
    job->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});

    // Read while the loader thread is still running, hence atomic. The plain bool below it is only
    // read after the join.
    std::atomic<bool> finished{false};
    bool loaded = true;
    Threading::Event done(false);
    std::thread loader([&] {
        loaded = web.load(job);
        finished.store(true);
        done.set();
    });
    // The cancel must hit a transfer in flight. Without this wait it could come before the request
    // was sent, and the test would pass without ever having a stalled transfer.
    ASSERT_TRUE(server.waitForRequests(1, 5000));
    EXPECT_FALSE(finished.load());
    job->cancel();
    // The server still holds the answer back: only the cancel can end the load.
    const bool returned = done.timedWait(5000) == Threading::WaitSignalled;
    // If the cancel had no effect, the server lets go of the answer so that the join can end. The
    // test then fails on its expectation instead of hanging.
    if (!returned)
        server.releaseStalled();
    loader.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(loaded);
    // A cancelled load reports 404, as a transport error does, although no answer ever came.
    EXPECT_EQ(404, job->statusCode);
    EXPECT_EQ("old", text(job));
}

TEST_F(SourceWebTest, AnswersBeyondTheSizeLimitFailCountedAfterDecoding)
{
    // 2 MB of zeros arrive as about 2 kB of gzip: the limit applies to what they inflate to.
    const std::string packed = gzipOfZeros(2000000);
    // The packed answer stays under a tenth of the 100000 byte limit used below, so if it is
    // refused, it can only be for its decoded size of 2000000 bytes.
    ASSERT_LT(packed.size(), 10000u);
    server.setReply("/bomb", reply(200, packed, {{"Content-Encoding", "gzip"}}));
    server.setReply("/big", reply(200, std::string(150000, 'b')));
    // Exactly as long as the limit, and accepted: only an answer that goes beyond it fails.
    server.setReply("/fits", reply(200, std::string(100000, 'f')));
    SourceWeb web("", 5, 100000);
    // One compressed and one plain answer, both over the limit. Neither may leave a partial body:
    // the job keeps its old data.
    for (const char* path : {"/bomb", "/big"}) {
        SharedPtr<Job> job = makeJob(server.url(path));
        job->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});
        testsupport::StdoutCapture capture;
        EXPECT_FALSE(web.load(job)) << path;
        EXPECT_EQ(404, job->statusCode) << path;
        EXPECT_EQ("old", text(job)) << path;
        EXPECT_TRUE(capture.contains("the answer is larger than 100000 bytes")) << path << capture.text();
    }
    SharedPtr<Job> job = makeJob(server.url("/fits"));
    EXPECT_TRUE(web.load(job));
    EXPECT_EQ(100000u, text(job).size());
    // Without a limit of its own a source takes the default, which the bomb exceeds too.
    SourceWeb byDefault("", 5);
    SharedPtr<Job> bomb = makeJob(server.url("/bomb"));
    // Replaces the earlier reply at the same path with one that inflates to a single byte more
    // than the default limit.
    server.setReply("/bomb", reply(200, gzipOfZeros(SourceWeb::kDefaultMaxResponseBytes + 1), {{"Content-Encoding", "gzip"}}));
    EXPECT_FALSE(byDefault.load(bomb));
}

TEST_F(SourceWebTest, HeaderPairsWithLineBreaksAreRefused)
{
    server.setReply("/h", reply(200, "x"));
    SourceWeb web("", 5);
    SharedPtr<Job> job = makeJob(server.url("/h"));
    job->options.userAgent = "Agent/1\r\nX-Agent-Injected: yes";
    // The break stands in the value of the first pair and in the name of the second. The third is
    // in order and must still be sent: a refused field doesn't fail the request.
    job->options.headers = {{"X-A", "1\r\nX-Injected: yes"}, {"X-B\nX-Name-Injected: yes", "2"}, {"X-Ok", "3"}};
    testsupport::StdoutCapture capture;
    EXPECT_TRUE(web.load(job));
    const auto requests = server.requests();
    ASSERT_EQ(1u, requests.size());
    const auto& got = requests.back();
    EXPECT_EQ("3", got.header("X-Ok"));
    // The names before the breaks are in the list too. A field with a break is left out whole, not
    // cut at the break and sent in part; the user agent is treated the same way.
    for (const char* name : {"X-A", "X-Injected", "X-B", "X-Name-Injected", "X-Agent-Injected", "User-Agent"})
        EXPECT_FALSE(got.hasHeader(name)) << name;
    EXPECT_TRUE(capture.contains("Warning: Web source: the header field \"X-A\" holds a line break and is not sent."))
        << capture.text();
    // The name in the warning ends where the break was, so the logged message stays on one line.
    EXPECT_TRUE(capture.contains("the header field \"X-B\" holds a line break"));
}

TEST_F(SourceWebTest, StoppingTheSourceEndsATransferInFlight)
{
    LoopbackHttpServer::Reply stalled = reply(200, "late");
    stalled.stall = true;
    server.setReply("/slow", stalled);
    // One I/O thread is enough, and the stalled transfer holds it.
    AsyncSource source(SharedPtr<Resource::ISource>(new SourceWeb("", 5)), 1);
    source.start();
    SharedPtr<Job> job = makeJob(server.url("/slow"));
    source.enqueue(job);
    ASSERT_TRUE(server.waitForRequests(1, 5000));

    Threading::Event done(false);
    // stop() runs on a thread of its own, so that the test can time it and release the server if
    // it doesn't come back.
    std::thread stopper([&] {
        source.stop();
        done.set();
    });
    // The server never answers by itself: only the stop can end the transfer.
    const bool returned = done.timedWait(5000) == Threading::WaitSignalled;
    if (!returned)
        server.releaseStalled();
    stopper.join();
    EXPECT_TRUE(returned);
    // The job was ended by the stop, not forgotten: it has the status of a failed transfer.
    EXPECT_EQ(404, job->statusCode);
}

// A server that sends a byte now and then never trips the no-progress limit; the time limit
// of the whole transfer ends it (the source's own, or a request's smaller one), the server sees
// the hang-up, and the job says why it failed.
TEST_F(SourceWebTest, ADripEndsAtTheTransferTimeLimit)
{
    const auto drip = LoopbackHttpServer::Reply::drip(1 << 30, 20);
    server.setReply("/drip", drip);
    // A request limit of 0 means the request sets none. Otherwise the smaller of the two counts: 1
    // and 0 give 1, 300 and 1 give 1, 1 and 300 give 1. As every row comes to 1 s, one expected
    // message fits them all.
    const struct {
        const char* name;
        uint32_t sourceLimit;
        uint32_t requestLimit;
    } cases[] = {{"the source's", 1, 0}, {"the request's", 300, 1}, {"the smaller", 1, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceWeb web("", 0);
        web.setTransferTimeLimit(c.sourceLimit);
        SharedPtr<Job> job = makeJob(server.url("/drip"));
        job->options.timeLimitSeconds = c.requestLimit;
        testsupport::StdoutCapture capture;
        // A transfer that ignores its limit would drip for years: it has 10 s, then the server
        // hangs up so that the test fails instead of hanging.
        bool loaded = true;
        Threading::Event ended(false);
        std::thread transfer([&] {
            loaded = web.load(job);
            ended.set();
        });
        const bool endedInTime = ended.timedWait(10000) == Threading::WaitSignalled;
        if (!endedInTime)
            server.releaseStalled();
        transfer.join();
        // Comes after the join on purpose: a fatal assertion leaves the function, and a
        // std::thread that is still joinable when destroyed ends the process.
        ASSERT_TRUE(endedInTime) << "waited 10 s for a transfer with a 1 s time limit to end";
        EXPECT_FALSE(loaded);
        EXPECT_EQ(404, job->statusCode);
        // The job and the log line give the same reason, so a caller need not read the log to
        // learn it.
        EXPECT_EQ("no complete answer within 1 s", job->failureReason);
        EXPECT_TRUE(capture.contains("GridalSDK: error in request " + server.url("/drip") +
                                     ": no complete answer within 1 s"))
            << capture.text();
        // Waits until the server itself has noticed the end of each body, which shows that the
        // connection was closed and not merely abandoned.
        EXPECT_TRUE(server.waitForGeneratedBodiesEnded(10000));
    }
    // The server's count covers all three rows, each cut off after about a second.
    EXPECT_LT(server.generatedBytesSent(), 3000);
}

// Requests to a server that never answers hold at most half the I/O threads: tiles from
// another server keep arriving while it stalls.
TEST_F(SourceWebTest, TilesKeepArrivingBesideAStalledServer)
{
    LoopbackHttpServer slow;
    ASSERT_TRUE(slow.start());
    LoopbackHttpServer::Reply stalled = reply(200, "late");
    stalled.stall = true;
    slow.setReply("/feature", stalled);
    server.setReply("/tile", reply(200, "tile"));
    // Four I/O threads, so at most two of them may be waiting for the silent server.
    AsyncSource source(SharedPtr<Resource::ISource>(new SourceWeb("", 0)), 4);
    std::vector<const Job*> finished;
    // The lambda captures nothing, because the list reaches it through the argument pointer. The
    // list has no lock; the loop below reads it on this thread, right after deliverFinished.
    source.setFinishedCallback(
        [](const SharedPtr<Job>& job, void* argument) {
            static_cast<std::vector<const Job*>*>(argument)->push_back(job.get());
        },
        &finished);
    Threading::Event returned(true);
    source.setReturnSignal(&returned);
    source.start();
    std::vector<SharedPtr<Job>> held, tiles;
    // Eight requests are twice the number of threads. Without the cap they would take all four,
    // and no tile behind them in the queue would get a turn.
    for (int i = 0; i < 8; ++i) {
        held.push_back(makeJob(slow.url("/feature")));
        source.enqueue(held.back());
    }
    // The tiles are queued only once two requests are known to hang, so they can't slip through
    // before the stall begins.
    ASSERT_TRUE(slow.waitForRequests(2, 5000));
    for (int i = 0; i < 6; ++i) {
        tiles.push_back(makeJob(server.url("/tile")));
        source.enqueue(tiles.back());
    }
    const int64_t end = Threading::getTimeMs() + 10000;
    size_t done = 0;
    // Each round waits for the signal for at most 100 ms, hands over what has finished and counts
    // again from zero. Comparing the count with 0 adds at most one per tile, so a tile reported
    // twice could not stand in for a missing one.
    while (done < tiles.size() && Threading::getTimeMs() < end) {
        returned.timedWait(100);
        source.deliverFinished();
        done = 0;
        for (const SharedPtr<Job>& tile : tiles)
            done += std::count(finished.begin(), finished.end(), tile.get()) > 0;
    }
    EXPECT_EQ(tiles.size(), done);
    for (const SharedPtr<Job>& tile : tiles)
        EXPECT_EQ("tile", text(tile));
    // Still two after all the tiles came: the other six requests were held back and never reached
    // the slow server.
    EXPECT_EQ(2u, slow.requestCount());
    slow.stop();
    // The event and the list were declared after the source and are destroyed before it. Stopping
    // it here ends its work while both still exist.
    source.stop();
}

TEST_F(SourceWebTest, AClosedPortIsA404WithTheCleanedUrlInTheLog)
{
    // Read before the stop, while the server still has its port. Once it is stopped, that port is
    // one where nobody is expected to answer.
    const int port = server.port();
    server.stop();
    const std::string where = "127.0.0.1:" + std::to_string(port) + "/tiles/3/4/5.png";
    SourceWeb web("", 5);
    // Holds everything the log must leave out: user and password before the host, a key in the
    // query, and a fragment. The logged line goes from the scheme straight to the host and ends
    // with the path.
    SharedPtr<Job> job = makeJob("http://someone:hunter2@" + where + "?apikey=topsecret#frag");
    testsupport::StdoutCapture capture;
    EXPECT_FALSE(web.load(job));
    EXPECT_EQ(404, job->statusCode);
    EXPECT_TRUE(capture.hasLine("GridalSDK: error in request http://" + where)) << capture.text();
    EXPECT_FALSE(capture.contains("hunter2"));
    EXPECT_FALSE(capture.contains("topsecret"));

    // A base address without "?" puts its parameters, the key among them, after a "&".
    EXPECT_FALSE(web.load(makeJob("http://" + where + "&x=1&y=2&key=keysecret&Referer=me")));
    const std::vector<std::string> lines = capture.lines();
    // Both loads have been captured by now, and both addresses shorten to the same line: the
    // second one is cut at its first "&".
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "GridalSDK: error in request http://" + where))
        << capture.text();
    EXPECT_FALSE(capture.contains("keysecret"));

    // An address of a megabyte is cut in the line that names it.
    const std::string longUrl = "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(1000000, 'p');
    EXPECT_FALSE(web.load(makeJob(longUrl)));
    // The first 512 characters are kept and the rest is counted. With a five-digit port the
    // address has 17 + 5 + 1 + 1000000 = 1000023 characters, so the line reports 999511 more.
    EXPECT_TRUE(capture.hasLine("GridalSDK: error in request " + longUrl.substr(0, 512) + "... (" +
                                std::to_string(longUrl.size() - 512) + " more characters)"));
}

TEST_F(SourceWebTest, CookiesAreSentBackOnlyWhenSwitchedOn)
{
    server.setReply("/login", reply(200, "ok", {{"Set-Cookie", "session=abc123; Path=/"}}));
    server.setReply("/tile", reply(200, "t"));
    SourceWeb web("", 5);

    // Off comes first, so that round can't find a cookie from the other one. The source already
    // exists when the switch changes, so the setting also applies to sources that are in use.
    for (bool useCookies : {false, true}) {
        SourceWeb::setOptions(useCookies);
        EXPECT_TRUE(web.load(makeJob(server.url("/login"))));
        EXPECT_TRUE(web.load(makeJob(server.url("/tile"))));
        // The last request is the one for the tile; the login before it only sets the cookie.
        const auto got = server.requests().back();
        EXPECT_EQ(useCookies ? "session=abc123" : "", got.header("Cookie")) << useCookies;
    }
}

TEST_F(SourceWebTest, AuthorizationIsNotForwardedToAnotherHostOnARedirect)
{
    LoopbackHttpServer other;
    ASSERT_TRUE(other.start());
    other.setReply("/elsewhere", reply(200, "moved here"));
    server.setReply("/start", reply(302, "", {{"Location", other.url("/elsewhere")}}));
    SourceWeb web("", 5);
    SharedPtr<Job> job = makeJob(server.url("/start"));
    job->options.user = "user";
    job->options.password = "pw";
    testsupport::StdoutCapture capture;
    // The redirect itself is followed and the load succeeds with the second server's answer. Only
    // the Authorization field stays behind, although the job still holds its user and password.
    EXPECT_TRUE(web.load(job));
    EXPECT_EQ("moved here", text(job));
    ASSERT_EQ(1u, server.requestCount());
    EXPECT_TRUE(server.requests()[0].hasHeader("Authorization"));
    ASSERT_EQ(1u, other.requestCount());
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    other.stop();
}

TEST_F(SourceWebTest, CredentialsOverPlainHttpAreWarnedAboutOncePerHost)
{
    server.setReply("/a", reply(200, "a"));
    SourceWeb web("", 5);
    testsupport::StdoutCapture capture;
    for (int i = 0; i < 3; ++i) {
        SharedPtr<Job> job = makeJob(server.url("/a"));
        job->options.user = "user";
        job->options.password = "pw";
        EXPECT_TRUE(web.load(job));
    }
    // A load without credentials, which must not add a warning either.
    EXPECT_TRUE(web.load(makeJob(server.url("/a"))));
    const std::string warning = "(GridalSDK) Warning: Web source: credentials are sent over plain http to 127.0.0.1:" +
                                std::to_string(server.port()) + ".";
    // Compares whole lines, so the text, the host and the port must all match. Three loads with
    // credentials and one without must leave exactly one.
    int count = 0;
    for (const std::string& line : capture.lines())
        count += line == warning;
    EXPECT_EQ(1, count) << capture.text();
    EXPECT_FALSE(capture.contains("pw"));
}

// Stands outside the fixture, because it needs a TLS server in place of the plain one that SetUp
// starts.
TEST(SourceWebTls, AnUntrustedCertificateIsATransportError)
{
    LoopbackHttpServer server(0, true);
    ASSERT_TRUE(server.start());
    LoopbackHttpServer::Reply secret;
    secret.body = "should not arrive";
    server.setReply("/tile", secret);
    SourceWeb web("", 5);
    SharedPtr<Job> job = makeJob(server.url("/tile"));
    testsupport::StdoutCapture capture;
    EXPECT_FALSE(web.load(job));
    EXPECT_EQ(404, job->statusCode);
    EXPECT_EQ(0u, job->data.size());
    // The connection fails during the handshake, so the server never gets to see a request, and
    // the answer prepared for it can't be sent.
    EXPECT_EQ(0u, server.requestCount());
    EXPECT_TRUE(capture.hasLine("GridalSDK: error in request " + server.url("/tile"))) << capture.text();
    server.stop();
}

// Through the manager on real I/O threads: a 404 fails the handler, and the URL is
// refused at once for a while without asking the server again.
TEST_F(SourceWebTest, A404ThroughTheManagerIsRememberedAsAFailedUrl)
{
    server.setReply("/tile", reply(200, "bytes"));
    RedrawProbe probe;
    std::unique_ptr<Resource::ResourceManager> manager(new Resource::ResourceManager(1, 10));
    // With no retries, one failed answer is enough to fail the handler, and the request counts
    // below are exact.
    manager->addSyncSource(SharedPtr<Resource::ISource>(new SourceWeb("", 0)), 2);
    manager->start();

    // Returns the handler straight after the request, without running the manager. The caller
    // chooses whether to settle first.
    auto request = [&](const std::string& path) {
        SharedPtr<RecordingHandler> handler(new RecordingHandler());
        QueryOptions options;
        options.url = server.url(path);
        manager->request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options);
        return handler;
    };
    // Runs the manager until no job is left, for 10 s at most, and tells whether it got there. The
    // outcome of the loads is left to the caller to check.
    auto settle = [&] {
        const int64_t end = Threading::getTimeMs() + 10000;
        while (manager->hasJobs(-1) && Threading::getTimeMs() < end) {
            manager->update(1, false);
            probe.wait(20);
        }
        return !manager->hasJobs(-1);
    };

    auto good = request("/tile");
    auto bad = request("/nothing");
    ASSERT_TRUE(settle());
    EXPECT_EQ(Handler::StateActive, good->getState());
    EXPECT_EQ("bytes", good->lastData);
    EXPECT_EQ(Handler::StateFailed, bad->getState());
    EXPECT_EQ(1, bad->failures.load());
    // One request for each URL: the 404 was not asked for a second time.
    ASSERT_EQ(2u, server.requestCount());

    auto again = request("/nothing");
    // There is no settle() in between: the handler has already failed when request() returns, and
    // the count below shows that the server wasn't asked.
    EXPECT_EQ(Handler::StateFailed, again->getState());
    EXPECT_EQ(1, again->failures.load());
    EXPECT_EQ(2u, server.requestCount());
    manager.reset();
}

} // namespace

namespace {

// What a tile's handler does: decode the bytes as a picture, within the decoder's limits.
class DecodingHandler : public RecordingHandler {
public:
    // The base class records the bytes first and may move the read position, so the data is
    // rewound before decoding. If decoding fails, the handler asks for the next source instead of
    // reporting a load; with no source left the request fails, and nothing is stored.
    Resource::LoadState onLoad(Job& job) override
    {
        RecordingHandler::onLoad(job);
        Foundation::Bitmap bitmap;
        job.data.seek(0, 0);
        return bitmap.decode(job.data, true) ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
    }
};

// A PNG chunk is the length, the type, the data and a CRC. The length counts the data alone, while
// the CRC covers type and data. IEND, which has no data, thus has length 0, a CRC over its four
// letters, and 12 bytes in all.
std::string pngChunk(const std::string& type, const std::string& data)
{
    // PNG numbers are big-endian, so the highest byte goes first whatever the machine's own order
    // is.
    const auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string typed = type + data;
    return be32(static_cast<uint32_t>(data.size())) + typed +
           be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A complete 1-bit greyscale PNG of width x height: small on the wire, huge decoded.
std::string pngOfSize(uint32_t width, uint32_t height)
{
    // A row takes one filter byte plus its pixels, eight to a byte, rounded up. At 16 x 16 that is
    // 2 + 1 = 3 bytes a row and 48 in all; at 20000 x 20000 it is 2501 bytes a row and 50020000 in
    // all. The cast comes before the multiplication by the height, so the product is computed as
    // size_t.
    const std::string rows(static_cast<size_t>((width + 7) / 8 + 1) * height, '\0');
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                              reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9));
    // compress2 takes the buffer's capacity in packedSize and leaves the length it used there, so
    // the unused rest has to be cut off.
    packed.resize(packedSize);
    std::string header;
    for (uint32_t v : {width, height})
        header += std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                              static_cast<char>(v)};
    // Bit depth 1, colour type 0 (greyscale), then the standard compression and filter methods and
    // no interlacing. With the two sizes before them this makes the 13 bytes of an IHDR chunk.
    header += std::string{1, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
           pngChunk("IEND", "");
}

} // namespace

// The engine's caches keep only what its tile handler decoded: a 200 answer of garbage, a login
// page, half a PNG or an image bomb is loaded, fails to decode and is stored in neither the main
// nor a permanent cache; a real tile is stored in both.
TEST_F(SourceWebTest, OnlyTilesThatDecodeAreStoredInTheDiskCaches)
{
    testsupport::TempDir dir;
    const auto [main, permanent] = testsupport::diskCacheFolders(dir.path());
    // Also the source of the half picture below, so the two differ in nothing but the missing end.
    const std::string tile = pngOfSize(16, 16);
    const std::map<std::string, std::string> answers = {
        {"/garbage", std::string(2000, '\x5a')},
        {"/login", "<html><body>Sign in to the marina Wi-Fi</body></html>"},
        {"/half", tile.substr(0, tile.size() / 2)},
        {"/bomb", pngOfSize(20000, 20000)},
        {"/tile", tile},
    };
    for (const auto& [path, body] : answers)
        server.setReply(path, reply(200, body));

    RedrawProbe probe;
    auto manager = std::make_unique<Resource::ResourceManager>(1, 10);
    SharedPtr<Resource::SourceDiskCache> cache(new Resource::SourceDiskCache(main, permanent));
    manager->addSyncSource(cache, 1);
    manager->addSyncSource(SharedPtr<Resource::ISource>(new SourceWeb("", 0)), 2);
    manager->start();
    std::map<std::string, SharedPtr<DecodingHandler>> handlers;
    for (const auto& [path, body] : answers) {
        // Each answer is requested twice, once for the main cache and once for permanent cache 7.
        // The "?permanent" makes the second a different URL, so the two requests have separate
        // cache entries and neither can be served from the other's. Five answers make ten
        // requests.
        for (const bool keep : {false, true}) {
            SharedPtr<DecodingHandler> handler(new DecodingHandler());
            QueryOptions options;
            options.url = server.url(path) + (keep ? "?permanent" : "");
            options.flags = QueryOptions::FlagStoreInCache | (keep ? QueryOptions::FlagPermanentCache : 0);
            options.permanentCacheId = keep ? 7 : 0;
            manager->request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options);
            handlers[path + (keep ? " kept" : "")] = handler;
        }
    }
    const int64_t end = Threading::getTimeMs() + 30000;
    while (manager->hasJobs(-1) && Threading::getTimeMs() < end) {
        manager->update(1, false);
        probe.wait(20);
    }
    ASSERT_FALSE(manager->hasJobs(-1)) << "every load ended";
    // rfind with position 0 is a test for the prefix: it holds for "/tile" and "/tile kept", and
    // the other eight handlers must have failed.
    for (const auto& [name, handler] : handlers)
        EXPECT_EQ(name.rfind("/tile", 0) == 0 ? Handler::StateActive : Handler::StateFailed, handler->getState()) << name;
    // One file and not two: the kept tile went to permanent cache 7 only, and the plain one to the
    // main cache only.
    EXPECT_EQ(1, cache->mainCache()->fileCount());
    ASSERT_NE(nullptr, cache->permanentCache(7));
    EXPECT_EQ(1, cache->permanentCache(7)->fileCount());
    manager.reset();
}

// The view's tiles meet the answers every fetch of the system meets (one list for all): each
// hostile one fails within the source's time limit and is kept in no cache; the good tile is
// kept. The source as the engine sets it up by default (64 MB a response).
TEST_F(SourceWebTest, EveryHostileAnswerFailsInTimeAndIsKeptNowhere)
{
    constexpr uint32_t kLimitSeconds = 2;
    const std::string tile = pngOfSize(16, 16);
    // Every kind of answer gets a new folder, cache and manager. They all use the same URL, so a
    // tile stored in an earlier round, or a URL remembered as failed, would otherwise decide the
    // next round before the server was asked.
    for (const testsupport::HostileReply& kind : testsupport::hostileReplies()) {
        SCOPED_TRACE(kind.name);
        testsupport::TempDir dir;
        const auto [main, permanent] = testsupport::diskCacheFolders(dir.path());
        // The reply is built from the good tile, its content type and its own address, so each
        // kind can bend a real answer in its own way.
        server.setReply("/tile", kind.reply(tile, "image/png", server.url("/tile")));
        RedrawProbe probe;
        auto manager = std::make_unique<Resource::ResourceManager>(1, 10);
        SharedPtr<Resource::SourceDiskCache> cache(new Resource::SourceDiskCache(main, permanent));
        manager->addSyncSource(cache, 1);
        // Kept as a plain pointer just long enough to set the time limit, which belongs to
        // SourceWeb. The SharedPtr made below then owns it, and the limit is in place before the
        // manager starts.
        auto* web = new SourceWeb("", 0, 64u * 1000000u);
        web->setTransferTimeLimit(kLimitSeconds);
        manager->addSyncSource(SharedPtr<Resource::ISource>(web), 2);
        manager->start();
        SharedPtr<DecodingHandler> handler(new DecodingHandler());
        QueryOptions options;
        options.url = server.url("/tile");
        options.flags = QueryOptions::FlagStoreInCache;
        manager->request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options);
        const int64_t start = Threading::getTimeMs();
        while (manager->hasJobs(-1) && Threading::getTimeMs() < start + 30000) {
            manager->update(1, false);
            probe.wait(20);
        }
        ASSERT_FALSE(manager->hasJobs(-1)) << "the load never ended";
        // Room for a busy machine to inflate a bomb and get round to what has ended (4.3 s beside
        // as many busy loops as cores); without the limit a drip or silence takes the whole 30 s.
        EXPECT_LE(Threading::getTimeMs() - start, kLimitSeconds * 1000 + 6000);
        // The list also holds kinds that are expected to succeed. For those the handler must be
        // active and the tile must be in the cache.
        EXPECT_EQ(kind.fails ? Handler::StateFailed : Handler::StateActive, handler->getState());
        EXPECT_EQ(kind.fails ? 0 : 1, cache->mainCache()->fileCount());
        manager.reset();
    }
    // Lets go of the answers the server may still be holding back, before TearDown stops it.
    server.releaseStalled();
}
