// The application's HTTP connection against a loopback server: what it reports and in which
// order, failures with their codes, the time-out on the manual clock, and silence after cancel.
#include "platform/net/UrlConnection.h"
#include "platform/scheduler/Scheduler.h"
#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using platform::net::UrlConnection;
using platform::net::UrlError;
using platform::net::UrlRequest;
using testsupport::LoopbackHttpServer;

// Every report as one line, and whether the connection has ended.
struct Reports {
    QStringList lines;
    bool ended = false;
    UrlError error;

    UrlConnection::Handlers handlers()
    {
        UrlConnection::Handlers h;
        h.willSendRequest = [this](const UrlRequest& r) { lines << "send " + r.url.path(); };
        h.didReceiveResponse = [this](const platform::net::UrlResponse& r) {
            lines << QString("response %1 %2").arg(r.statusCode).arg(r.url.path());
        };
        h.didReceiveData = [this](const QByteArray& bytes) { lines << "data " + QString::fromUtf8(bytes); };
        h.didFinishLoading = [this] {
            lines << "finished";
            ended = true;
        };
        h.didFailWithError = [this](const UrlError& e) {
            lines << QString("failed %1").arg(e.code);
            error = e;
            ended = true;
        };
        return h;
    }
};

UrlRequest get(const std::string& url, double timeout = 60)
{
    UrlRequest request;
    request.url = QUrl(QString::fromStdString(url));
    request.timeoutInterval = timeout;
    return request;
}

class Connection : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { server.stop(); }

    // Runs one request to its end (the event loop delivers the reports).
    void run(const UrlRequest& request)
    {
        UrlConnection connection(request, reports.handlers(), scheduler);
        connection.start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return reports.ended; }, 20000)) << reports.lines.join('\n').toStdString();
        EXPECT_FALSE(connection.isRunning());
    }

    platform::Scheduler scheduler{platform::Scheduler::ClockMode::Manual};
    LoopbackHttpServer server;
    Reports reports;
};

TEST_F(Connection, ARedirectIsReportedAndItsBodyNeverArrives)
{
    server.setReply("/moved", {302, "the old place", {{"Location", "/here"}}});
    server.setReply("/here", {404, "{\"a\":1}"});
    run(get(server.url("/moved")));
    // Any HTTP status is a completed load.
    EXPECT_EQ(reports.lines,
              QStringList({"send /moved", "send /here", "response 404 /here", "data {\"a\":1}", "finished"}));
}

TEST_F(Connection, TransportFailuresCarryTheirCodesAndNoQuery)
{
    LoopbackHttpServer tls(0, true);
    ASSERT_TRUE(tls.start());
    tls.setReply("/secret", {200, "{}"});
    struct Case {
        std::string url;
        int code;
    } cases[] = {
        {tls.url("/secret?key=abc"), platform::net::kUrlErrorServerCertificateUntrusted},
        {"http://127.0.0.1:1/refused?key=abc", platform::net::kUrlErrorCannotConnectToHost},
        {"ftp://127.0.0.1/file?key=abc", platform::net::kUrlErrorUnsupportedURL},
    };
    for (const Case& c : cases) {
        reports = Reports();
        run(get(c.url));
        EXPECT_EQ(reports.error.code, c.code) << c.url;
        EXPECT_EQ(reports.lines.last(), QString("failed %1").arg(c.code));
        EXPECT_FALSE(reports.error.description.contains("key=")) << reports.error.description.toStdString();
        EXPECT_TRUE(reports.error.description.contains("127.0.0.1")) << reports.error.description.toStdString();
    }
    // The self-signed server never saw a request: the handshake failed first.
    EXPECT_EQ(tls.requestCount(), 0u);
    tls.stop();
}

TEST_F(Connection, TheTimeOutRunsOnTheSchedulersClock)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/slow", stalled);
    UrlConnection connection(get(server.url("/slow"), 2.5), reports.handlers(), scheduler);
    connection.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.requestCount() == 1; }, 20000));
    scheduler.advance(2499);
    EXPECT_FALSE(reports.ended);
    scheduler.advance(1);
    EXPECT_EQ(reports.lines, QStringList({"send /slow", "failed -1001"}));
    EXPECT_FALSE(connection.isRunning());
    server.releaseStalled();
}

TEST_F(Connection, ACancelledRequestReportsNothingMore)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/slow", stalled);
    UrlConnection connection(get(server.url("/slow")), reports.handlers(), scheduler);
    connection.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.requestCount() == 1; }, 20000));
    connection.cancel();
    server.releaseStalled();
    scheduler.advance(120000);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.lines, QStringList({"send /slow"}));
    EXPECT_EQ(scheduler.scheduledCount(), 0u);
}

// A request that outlives the scheduler it was made with (an application that has gone while
// its map request ran on) hears the rest of its answer as nothing: no report, no timer touched.
TEST_F(Connection, ARequestThatOutlivesItsSchedulerReportsNothingMore)
{
    LoopbackHttpServer::Reply half(200, std::string(64 * 1024, 'x'));
    half.stallAfterBytes = 1000;
    server.setReply("/half", half);
    auto gone = std::make_unique<platform::Scheduler>(platform::Scheduler::ClockMode::Manual);
    UrlConnection connection(get(server.url("/half")), reports.handlers(), *gone);
    connection.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return reports.lines.filter("data ").size() > 0; }, 20000))
        << reports.lines.join('\n').toStdString();
    const QStringList before = reports.lines;
    gone.reset();
    server.releaseStalled();
    // The rest of the body arrives and the reply ends with no scheduler to arm a time-out on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !connection.isRunning(); }, 20000));
    EXPECT_EQ(reports.lines, before);
}

// The threads of this process by their names as the system keeps them (15 bytes).
QStringList threadNames()
{
    QStringList names;
    const QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + "/comm"));
        if (name.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(name.readAll().trimmed());
    }
    return names;
}

// The program's end with a request in flight: nothing is reported, Qt's network thread has
// ended when the call returns, and a later request makes a new network access of its own.
TEST_F(Connection, EndingTheNetworkAccessLeavesNoRequestOrNetworkThreadBehind)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/slow", stalled);
    server.setReply("/after", {200, "again"});
    UrlConnection connection(get(server.url("/slow")), reports.handlers(), scheduler);
    connection.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.requestCount() == 1; }, 20000));
    ASSERT_TRUE(threadNames().contains("QNetworkAccessM")) << threadNames().join(' ').toStdString();
    EXPECT_TRUE(UrlConnection::endNetworkAccess());
    EXPECT_FALSE(threadNames().contains("QNetworkAccessM")) << threadNames().join(' ').toStdString();
    EXPECT_FALSE(connection.isRunning());
    server.releaseStalled();
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.lines, QStringList({"send /slow"}));

    reports = Reports();
    run(get(server.url("/after")));
    EXPECT_EQ(reports.lines, QStringList({"send /after", "response 200 /after", "data again", "finished"}));
    // The new one ends as well; after that there is nothing left to end.
    EXPECT_TRUE(UrlConnection::endNetworkAccess());
    EXPECT_TRUE(UrlConnection::endNetworkAccess());
}

TEST(UrlText, LoggedUrlsKeepSchemeHostAndPathOnly)
{
    EXPECT_EQ(platform::net::redactedUrl(QUrl("https://user:pw@127.0.0.1:8080/a/b?key=secret#frag")),
              "https://127.0.0.1:8080/a/b");
}

} // namespace

// A server that sends without end: the body is cut at the request's cap the moment it is passed,
// whether announced or counted as it arrives, and the server sees the client hang up.
TEST_F(Connection, AnAnswerOverTheCapEndsTheTransferAtOnce)
{
    constexpr qint64 kCap = 1024 * 1024;
    constexpr int64_t kHuge = 40LL * 1024 * 1024 * 1024;
    struct Case {
        const char* name;
        bool chunked;
    } cases[] = {{"announced", false}, {"chunked", true}};
    for (const Case& c : cases) {
        LoopbackHttpServer::Reply flood;
        flood.generatedBytes = kHuge;
        flood.chunked = c.chunked;
        server.setReply("/flood", flood);
        reports = Reports();
        qint64 kept = 0;
        UrlConnection::Handlers handlers = reports.handlers();
        handlers.didReceiveData = [&kept](const QByteArray& bytes) { kept += bytes.size(); };
        UrlRequest request = get(server.url("/flood"));
        request.maxBodyBytes = kCap;
        UrlConnection connection(request, handlers, scheduler);
        connection.start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return reports.ended; }, 20000)) << c.name;
        EXPECT_EQ(reports.error.code, platform::net::kUrlErrorDataLengthExceedsMaximum) << c.name;
        EXPECT_LE(kept, kCap) << c.name;
        EXPECT_TRUE(server.waitForGeneratedBodiesEnded(20000)) << c.name;
    }
    // What went out before the hang-up is the cap and what the sockets hold, not gigabytes.
    EXPECT_LT(server.generatedBytesSent(), 64LL * 1024 * 1024);
}

// The cap is the largest body taken: a body of exactly the cap arrives whole, one byte more
// fails, whether its length is announced or not.
TEST_F(Connection, TheCapTakesABodyOfExactlyItsSizeAndNotAByteMore)
{
    constexpr qint64 kCap = 100000;
    for (const bool chunked : {false, true}) {
        for (const qint64 length : {kCap, kCap + 1}) {
            SCOPED_TRACE(std::string(chunked ? "chunked " : "announced ") + std::to_string(length));
            LoopbackHttpServer::Reply body;
            body.generatedBytes = length;
            body.chunked = chunked;
            server.setReply("/body", body);
            reports = Reports();
            qint64 kept = 0;
            UrlConnection::Handlers handlers = reports.handlers();
            handlers.didReceiveData = [&kept](const QByteArray& bytes) { kept += bytes.size(); };
            UrlRequest request = get(server.url("/body"));
            request.maxBodyBytes = kCap;
            UrlConnection connection(request, handlers, scheduler);
            connection.start();
            ASSERT_TRUE(QTest::qWaitFor([this] { return reports.ended; }, 20000));
            if (length <= kCap) {
                EXPECT_EQ(reports.lines.last(), "finished");
                EXPECT_EQ(kept, length);
            } else {
                EXPECT_EQ(reports.error.code, platform::net::kUrlErrorDataLengthExceedsMaximum);
                EXPECT_LE(kept, kCap);
            }
        }
    }
}

// A drip of a byte at a time keeps the no-progress time-out from firing; the total one ends it.
TEST_F(Connection, ADripEndsAtTheTotalTimeOut)
{
    const auto drip = LoopbackHttpServer::Reply::drip(1 << 30, 5);
    server.setReply("/drip", drip);
    qint64 kept = 0;
    UrlConnection::Handlers handlers = reports.handlers();
    handlers.didReceiveData = [&kept](const QByteArray& bytes) { kept += bytes.size(); };
    UrlRequest request = get(server.url("/drip"), 2);
    request.totalTimeoutInterval = 5;
    UrlConnection connection(request, handlers, scheduler);
    connection.start();
    for (int step = 0; step < 3; ++step) {
        const qint64 before = kept;
        ASSERT_TRUE(QTest::qWaitFor([&] { return kept > before; }, 20000));
        scheduler.advance(1500);
        EXPECT_FALSE(reports.ended) << "after " << (step + 1) * 1500 << " ms";
    }
    const qint64 before = kept;
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept > before; }, 20000));
    scheduler.advance(500);
    EXPECT_TRUE(reports.ended);
    EXPECT_EQ(reports.error.code, platform::net::kUrlErrorTimedOut);
    EXPECT_TRUE(server.waitForGeneratedBodiesEnded(20000));
}

namespace {

// `plain` repeated `times` times, coded as gzip (31), zlib (15) or bare deflate (-15) by
// zlib's own writer; the repeats are fed one by one, so a bomb costs no more than its text.
QByteArray coded(const QByteArray& plain, int windowBits, int times = 1)
{
    z_stream stream{};
    EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY));
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    for (int i = 0; i < times; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        stream.avail_in = static_cast<uInt>(plain.size());
        const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - static_cast<int>(stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

struct Coding {
    const char* name;
    const char* header;
    int windowBits;
};
const Coding kCodings[] = {{"gzip", "gzip", 31}, {"zlib deflate", "deflate", 15}, {"bare deflate", "deflate", -15}};

// Text that does not compress to nothing, so its coded form spans several reads too.
QByteArray sampleText(int bytes)
{
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QByteArray::number(i * 7919 % 100003) + (i % 13 == 0 ? "\n" : ",");
    text.truncate(bytes);
    return text;
}

} // namespace

// A small compressed answer that inflates far past the cap, from a server that then holds the
// connection open: refused with the size error as soon as the inflated bytes pass the cap (not
// at a time-out, which the manual clock never reaches), never more than the cap handed on, and
// inflated in steps no larger than one step's bytes, never a whole read buffer at once.
TEST_F(Connection, ACompressedBombOverAHeldConnectionEndsAtTheCap)
{
    constexpr qint64 kCap = 4 << 20;
    const QByteArray zeros(1 << 20, '\0');
    for (const Coding& c : kCodings) {
        SCOPED_TRACE(c.name);
        const QByteArray bomb = coded(zeros, c.windowBits, 64); // 64 MiB inflated
        ASSERT_LT(bomb.size(), 1 << 20);
        // The announced length runs past what is sent, so the server holds the rest back.
        LoopbackHttpServer::Reply reply{200, bomb.toStdString() + std::string(64, '\0'),
                                        {{"Content-Encoding", c.header}, {"Content-Type", "application/octet-stream"}}};
        reply.stallAfterBytes = bomb.size();
        server.setReply("/bomb", reply);
        reports = Reports();
        qint64 kept = 0;
        qint64 largestPiece = 0;
        UrlConnection::Handlers handlers = reports.handlers();
        handlers.didReceiveData = [&](const QByteArray& bytes) {
            kept += bytes.size();
            largestPiece = std::max<qint64>(largestPiece, bytes.size());
        };
        UrlRequest request = get(server.url("/bomb"));
        request.maxBodyBytes = kCap;
        UrlConnection connection(request, handlers, scheduler);
        connection.start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return reports.ended; }, 20000)) << reports.lines.join('\n').toStdString();
        EXPECT_EQ(reports.error.code, platform::net::kUrlErrorDataLengthExceedsMaximum);
        EXPECT_GT(kept, kCap - platform::net::kBodyStepBytes);
        EXPECT_LE(kept, kCap);
        EXPECT_LE(largestPiece, platform::net::kBodyStepBytes);
        EXPECT_FALSE(connection.isRunning());
    }
    server.releaseStalled();
}

// A body comes in several pieces, plain or inflated from any coding the connection asks for,
// and the pieces joined are the body whole, byte for byte. A coded body cut short or corrupt is
// no body: it fails with the decoding error rather than finishing with part of it.
TEST_F(Connection, BodiesArriveInPiecesThatJoinWhole)
{
    const QByteArray text = sampleText(600000);
    struct Case {
        std::string name;
        QByteArray sent;
        const char* encoding;
        // gzip and zlib carry a checksum that shows a corrupt body; bare deflate only its end.
        bool checked;
    };
    std::vector<Case> cases = {{"plain", text, nullptr, false}};
    for (const Coding& c : kCodings)
        cases.push_back({c.name, coded(text, c.windowBits), c.header, c.windowBits > 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/octet-stream"}};
        if (c.encoding)
            headers.emplace_back("Content-Encoding", c.encoding);
        server.setReply("/body", {200, c.sent.toStdString(), headers});
        reports = Reports();
        std::vector<QByteArray> pieces;
        qint64 size = 0;
        UrlConnection::Handlers handlers = reports.handlers();
        handlers.didReceiveData = [&](const QByteArray& bytes) {
            pieces.push_back(bytes);
            size += bytes.size();
        };
        UrlConnection connection(get(server.url("/body")), handlers, scheduler);
        connection.start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return reports.ended; }, 20000));
        ASSERT_EQ(reports.lines.last(), "finished") << reports.error.description.toStdString();
        EXPECT_GT(pieces.size(), 1u);
        const QByteArray joined = platform::net::joinedBody(pieces, size);
        EXPECT_EQ(joined.size(), text.size());
        EXPECT_TRUE(joined == text);
        if (!c.encoding)
            continue;

        QByteArray corrupt = c.sent;
        for (int i = corrupt.size() / 3; i < corrupt.size() / 3 + 64; ++i)
            corrupt[i] = static_cast<char>(0xff);
        std::vector<QByteArray> bad = {c.sent.left(c.sent.size() / 2)};
        if (c.checked)
            bad.push_back(corrupt);
        for (const QByteArray& answer : bad) {
            server.setReply("/bad", {200, answer.toStdString(), headers});
            reports = Reports();
            UrlConnection failing(get(server.url("/bad")), reports.handlers(), scheduler);
            failing.start();
            ASSERT_TRUE(QTest::qWaitFor([this] { return reports.ended; }, 20000));
            EXPECT_EQ(reports.error.code, platform::net::kUrlErrorCannotDecodeContentData)
                << reports.lines.join('\n').toStdString();
        }
    }
}
