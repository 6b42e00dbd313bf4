// The JSON request helper against a loopback server: one request at a time, the default
// time-out, parsing of what comes back, redirects, failures and the activity indicator.
#include "AppFixture.h"
#include "foundation/JSONCommunicator.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <json/json.h>

namespace {

using app::JSONCommunicator;
using testsupport::LoopbackHttpServer;

// Every report as a line; parsed results as compact JSON or "nil".
struct Delegate : app::JSONCommunicatorDelegate {
    void didJSONFailWithError(JSONCommunicator*, const platform::net::UrlError& error) override
    {
        reports << QString("failed %1").arg(error.code);
        ++ended;
    }
    void finishedReceivingJSONData(JSONCommunicator*, const Json::Value* parsed) override
    {
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        reports << "finished " +
                       (parsed ? QString::fromStdString(Json::writeString(compact, *parsed)) : QString("nil"));
        ++ended;
    }
    void willSendJSONRequest(JSONCommunicator*, const platform::net::UrlRequest& request) override
    {
        reports << "send " + request.url.path();
        timeouts << request.timeoutInterval;
    }
    void didReceiveJSONResponse(JSONCommunicator*, const platform::net::UrlResponse& response) override
    {
        reports << QString("response %1").arg(response.statusCode);
    }
    QStringList reports;
    QList<double> timeouts;
    int ended = 0;
};

class JsonRequest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(server.start());
        communicator.setDelegate(&delegate);
    }
    void TearDown() override
    {
        communicator.abortRequest();
        server.stop();
        AppFixture::TearDown();
    }
    void waitForEnd(int count = 1)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.ended >= count; }, 20000)) << delegate.reports.join('\n');
    }
    QString url(const std::string& path) { return QString::fromStdString(server.url(path)); }
    QStringList indicator() const
    {
        QStringList states;
        for (const QJsonObject& entry : platform->recorders().activityIndicator.entries())
            states << (entry.value("visible").toBool() ? "shown" : "hidden");
        return states;
    }

    LoopbackHttpServer server;
    Delegate delegate;
    JSONCommunicator communicator;
};

TEST_F(JsonRequest, TheDefaultTimeOutIsSentAndKeptAndTheAnswerParsed)
{
    server.setReply("/doc", {200, R"({"tileVersion":"7"})"});
    communicator.requestJSON(url("/doc?key=hidden"));
    EXPECT_TRUE(communicator.inProgress());
    EXPECT_EQ(communicator.timeoutInterval(), 30.0);
    waitForEnd();
    EXPECT_EQ(delegate.reports, QStringList({"send /doc", "response 200", R"(finished {"tileVersion":"7"})"}));
    EXPECT_EQ(delegate.timeouts, QList<double>({30.0}));
    EXPECT_FALSE(communicator.inProgress());
    EXPECT_FLOAT_EQ(communicator.downloadSizeInKiloBytes(), 19.0f / 1024.0f);
    EXPECT_EQ(indicator(), QStringList({"shown", "hidden"}));
    // The query never reaches the log.
    EXPECT_FALSE(console.join('\n').contains("hidden"));
}

TEST_F(JsonRequest, OfTwoRequestsInARowOnlyTheSecondReports)
{
    server.setReply("/first", {200, R"({"n":1})"});
    server.setReply("/second", {200, R"({"n":2})"});
    communicator.setTimeoutInterval(5);
    communicator.requestJSON(url("/first"));
    communicator.requestJSON(url("/second"));
    waitForEnd();
    EXPECT_EQ(delegate.reports, QStringList({"send /first", "send /second", "response 200", R"(finished {"n":2})"}));
    EXPECT_EQ(delegate.timeouts, QList<double>({5.0, 5.0}));
}

TEST_F(JsonRequest, BodiesThatAreNotJsonDocumentsCompleteWithNil)
{
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* name;
        std::string body;
        int status;
        const char* parsed;
    } cases[] = {
        {"empty", "", 200, "nil"},
        {"text", "not json", 200, "nil"},
        {"bare string", "\"text\"", 200, "nil"},
        {"not UTF-8", "{\"a\":\"\xff\"}", 200, "nil"},
        {"trailing garbage", "{} {}", 200, "nil"},
        {"nested past the reader", deep, 200, "nil"},
        {"array", "[1,2]", 200, "[1,2]"},
        {"error status with JSON", "{\"e\":1}", 500, "{\"e\":1}"},
    };
    for (const auto& c : cases) {
        server.setReply("/body", {c.status, c.body});
        delegate = Delegate();
        communicator.requestJSON(url("/body"));
        waitForEnd();
        EXPECT_EQ(delegate.reports.last(), QString("finished ") + c.parsed) << c.name;
        if (c.body.empty()) {
            EXPECT_EQ(communicator.downloadSizeInKiloBytes(), 0.0f);
        }
    }
}

// A server that never stops sending: the helper's cap ends the transfer the moment it is
// passed (the default cap when the caller names none), reported like a body that is not JSON.
TEST_F(JsonRequest, AnEndlessAnswerStopsAtTheCap)
{
    LoopbackHttpServer::Reply flood;
    flood.generatedBytes = 40LL << 30;
    flood.chunked = true;
    server.setReply("/flood", flood);
    for (const qint64 cap : {qint64(0), qint64(64 * 1024)}) {
        delegate = Delegate();
        communicator.setMaxResponseBytes(cap);
        communicator.requestJSON(url("/flood"));
        waitForEnd();
        EXPECT_EQ(delegate.reports.last(), "finished nil") << cap;
        EXPECT_LE(communicator.byteCount(), cap ? cap : JSONCommunicator::kDefaultMaxResponseBytes);
        EXPECT_TRUE(server.waitForGeneratedBodiesEnded(20000));
        EXPECT_FALSE(communicator.inProgress());
    }
    EXPECT_LT(server.generatedBytesSent(), 64LL << 20);
}

// A body in the given content coding: zlib's stream (qCompress's after its four bytes of
// length) for "deflate", the same stream in gzip's wrapper for "gzip".
QByteArray coded(const QByteArray& plain, const char* encoding)
{
    const QByteArray stream = qCompress(plain, 9).mid(4);
    if (QByteArray(encoding) == "deflate")
        return stream;
    quint32 crc = 0xffffffffu;
    for (const char byte : plain) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    QByteArray body = QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + stream.mid(2, stream.size() - 6);
    for (const quint32 value : {~crc, quint32(plain.size())})
        for (int i = 0; i < 4; ++i)
            body += char((value >> (8 * i)) & 0xff);
    return body;
}

// Compressed answers count as what they inflate to: a small one that inflates past the cap (a
// bomb) is refused as soon as the inflated bytes pass it, as a plain body over the cap is, even
// while its server holds the connection open (it ended only at the time-out, which the test's
// clock never reaches); a good one reads as its JSON, a cut one as nothing.
TEST_F(JsonRequest, CompressedAnswersAreInflatedAndABombIsRefusedAtTheCap)
{
    for (const char* encoding : {"deflate", "gzip"}) {
        SCOPED_TRACE(encoding);
        // A type the test server does not compress once more.
        const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Encoding", encoding},
                                                                          {"Content-Type", "application/octet-stream"}};
        const QByteArray body = coded(QByteArray(64 << 20, ' ') + "{}", encoding);
        ASSERT_LT(body.size(), 1 << 20);
        LoopbackHttpServer::Reply bomb{200, body.toStdString() + std::string(64, '\0'), headers};
        bomb.stallAfterBytes = body.size();
        server.setReply("/bomb", bomb);
        delegate = Delegate();
        // The search service's cap.
        communicator.setMaxResponseBytes(32 << 20);
        communicator.requestJSON(url("/bomb"));
        waitForEnd();
        EXPECT_EQ(delegate.reports.last(), "finished nil");
        EXPECT_LE(communicator.byteCount(), 32 << 20);
        EXPECT_FALSE(communicator.inProgress());
        EXPECT_TRUE(console.filter("answer larger than").size() >= 1) << console.join('\n').toStdString();

        const QByteArray good = coded(R"({"rows":[1,2,3]})", encoding);
        server.setReply("/good", {200, good.toStdString(), headers});
        server.setReply("/cut", {200, good.left(good.size() / 2).toStdString(), headers});
        delegate = Delegate();
        communicator.requestJSON(url("/good"));
        waitForEnd();
        EXPECT_EQ(delegate.reports.last(), R"(finished {"rows":[1,2,3]})");
        delegate = Delegate();
        communicator.requestJSON(url("/cut"));
        waitForEnd();
        EXPECT_TRUE(delegate.reports.last() == "finished nil" || delegate.reports.last().startsWith("failed"))
            << delegate.reports.last().toStdString();
    }
    server.releaseStalled();
}

TEST_F(JsonRequest, ARedirectEmptiesTheBodySoFar)
{
    server.setReply("/old", {301, "{\"stale\":true}", {{"Location", "/new"}}});
    server.setReply("/new", {200, "{\"fresh\":true}"});
    communicator.requestJSON(url("/old"));
    waitForEnd();
    EXPECT_EQ(delegate.reports, QStringList({"send /old", "send /new", "response 200", R"(finished {"fresh":true})"}));
}

TEST_F(JsonRequest, AnUntrustedServerFailsWithTheErrorLine)
{
    LoopbackHttpServer tls(0, true);
    ASSERT_TRUE(tls.start());
    communicator.requestJSON(QString::fromStdString(tls.url("/doc?key=secret")));
    waitForEnd();
    EXPECT_EQ(delegate.reports, QStringList({"send /doc", "failed -1202"}));
    const QStringList errors = console.filter("ERROR: JSONCommunicator: Connection failed: ");
    ASSERT_EQ(errors.size(), 1) << console.join('\n');
    EXPECT_FALSE(errors[0].contains("secret")) << errors[0];
    EXPECT_FALSE(communicator.inProgress());
    EXPECT_EQ(indicator(), QStringList({"shown", "hidden"}));
    tls.stop();
}

TEST_F(JsonRequest, AnAbortedRequestReportsNothing)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/slow", stalled);
    communicator.requestJSON(url("/slow"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    communicator.abortRequest();
    EXPECT_FALSE(communicator.inProgress());
    server.releaseStalled();
    platform->scheduler().advance(60000);
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.reports, QStringList({"send /slow"}));
    EXPECT_EQ(indicator(), QStringList({"shown", "hidden"}));
}

} // namespace

namespace {

// A large answer is read, and cut to what the client keeps, on another thread, so the window
// goes on drawing; a small one is read at once on the main thread. Either way the delegate
// hears it on the main thread.
TEST_F(JsonRequest, ALargeAnswerIsReadAndCutOffTheMainThread)
{
    const auto rows = [](int count) {
        std::string text = "{\"rows\":[";
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") + std::string("{\"name\":\"Marina ") + std::to_string(i) + "\",\"depth\":4.5}";
        return text + "]}";
    };
    const std::thread::id mainThread = std::this_thread::get_id();
    for (const int count : {10, 20000}) {
        SCOPED_TRACE(count);
        const std::string body = rows(count);
        ASSERT_EQ(count > 10, body.size() > static_cast<size_t>(JSONCommunicator::kReadOnMainBytes));
        server.setReply("/rows", {200, body});
        std::thread::id readOn;
        communicator.setAnswerReducer([&readOn](Json::Value& answer) {
            readOn = std::this_thread::get_id();
            answer["rows"].resize(std::min(answer["rows"].size(), 2u));
        });
        delegate = Delegate();
        communicator.setDelegate(&delegate);
        communicator.requestJSON(url("/rows"));
        waitForEnd();
        EXPECT_EQ(count > 10, readOn != mainThread);
        EXPECT_EQ(delegate.reports.last(),
                  R"(finished {"rows":[{"depth":4.5,"name":"Marina 0"},{"depth":4.5,"name":"Marina 1"}]})");
    }
}

} // namespace

namespace {

// A large answer aborted once its body has come, while a worker reads it: nothing is heard of
// it, and the next request's answer is heard once, as its own.
TEST_F(JsonRequest, ALargeAnswerAbortedWhileItIsReadIsNeverHeard)
{
    std::string body = "{\"rows\":[";
    for (int i = 0; i < 20000; ++i)
        body += (i ? "," : "") + std::string("{\"name\":\"Marina ") + std::to_string(i) + "\"}";
    body += "]}";
    ASSERT_GT(body.size(), static_cast<size_t>(JSONCommunicator::kReadOnMainBytes));
    server.setReply("/rows", {200, body});
    server.setReply("/small", {200, "{\"rows\":[]}"});

    // The worker waits for the abort before it hands its result over.
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, aborted = false;
    communicator.setAnswerReducer([&](Json::Value& answer) {
        std::unique_lock<std::mutex> lock(mutex);
        reading = true;
        changed.notify_all();
        changed.wait(lock, [&] { return aborted; });
        answer["rows"].resize(1);
    });
    communicator.requestJSON(url("/rows"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return reading;
        },
        20000))
        << "waited 20 s for the whole body to reach the worker; " << delegate.reports.join('\n').toStdString();
    communicator.abortRequest();
    {
        std::lock_guard<std::mutex> lock(mutex);
        aborted = true;
    }
    changed.notify_all();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000)) << "waited 20 s for the worker to end";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.reports, QStringList({"send /rows", "response 200"}));
    EXPECT_EQ(delegate.ended, 0);

    communicator.setAnswerReducer(nullptr);
    communicator.requestJSON(url("/small"));
    waitForEnd();
    EXPECT_EQ(delegate.reports.mid(2), QStringList({"send /small", "response 200", R"(finished {"rows":[]})"}));
}

} // namespace

namespace {

std::string compactText(const std::optional<Json::Value>& value)
{
    if (!value)
        return "nil";
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    return Json::writeString(compact, *value);
}

// What the cut must give: the whole text read into a tree, then each named list reached through
// objects only, `depth` levels down at most, shortened to `keep` rows.
void cutTree(Json::Value& value, const app::JsonListCut& cut, int depth)
{
    if (!value.isObject() || depth > cut.maxDepth)
        return;
    for (const std::string& name : value.getMemberNames()) {
        Json::Value& member = value[name];
        const bool listed = std::find(cut.listNames.begin(), cut.listNames.end(), name) != cut.listNames.end();
        if (member.isArray() && listed && member.size() > cut.keep)
            member.resize(static_cast<Json::ArrayIndex>(cut.keep));
        cutTree(member, cut, depth + 1);
    }
}

// The lists are cut in the text before the tree is built; the result is the tree of the whole
// text cut afterwards, and a text that is not JSON is refused even where it lies in rows that are
// dropped.
TEST(JsonListCut, CutsAsTheWholeTreeCutWouldAndChecksTheDroppedRows)
{
    const app::JsonListCut cut{{"features", "records"}, 2, 3};
    std::string deep;
    for (int i = 0; i < app::kJsonNestingLimit + 5; ++i)
        deep = "[" + deep + "]";
    const struct {
        const char* name;
        std::string text;
        bool dropped;
    } cases[] = {
        {"top list", R"({"features":[1,2,3,4,5,6],"hits":6})", true},
        {"nested list", R"({"search":{"yp":{"features":[{"a":1},{"a":2},{"a":3},{"a":4}]}},"records":[1]})", true},
        {"as long as kept", R"({"features":[1,2,3]})", false},
        {"too deep", R"({"a":{"b":{"c":{"features":[1,2,3,4,5]}}}})", false},
        {"inside an array", R"({"a":[{"features":[1,2,3,4,5]}]})", false},
        {"not a listed name", R"({"rows":[1,2,3,4,5]})", false},
        {"root array", R"([{"features":[1,2,3,4]},2,3,4,5])", false},
        {"rows holding brackets", R"({"features":["]",  "[\"]", {"x":"}"}, "\\", ",]", "\u005d"] })", true},
        {"escaped name", R"({"feat\u0075res":[1,2,3,4,5]})", true},
        {"twice", R"({"features":[1,2,3,4,5],"features":[6,7,8,9]})", true},
        {"two lists", R"({"features":[1,2,3,4],"records":[5,6,7,8,9]} )", true},
        {"whitespace", " \n{ \"features\" : [ 1 , 2 , 3 , 4 ] }\t", true},
        {"objects and literals", R"({"features":[{"b":true},{"n":null},{"f":false},{"x":-1.5e3},{"y":"z"}]})", true},
        {"bad literal dropped", R"({"features":[1,2,3,4,tru]})", false},
        {"bad escape dropped", R"({"features":[1,2,3,"\x"]})", false},
        {"missing comma dropped", R"({"features":[1,2,3,4 5]})", false},
        {"cut short", R"({"features":[1,2,3,4,5)", false},
        {"trailing text", R"({"features":[1,2,3,4,5]} x)", false},
        {"nested too deep", R"({"features":[1,2,3,)" + deep + "]}", false},
        {"empty list", R"({"features":[]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = QByteArray::fromStdString(c.text);
        std::optional<Json::Value> expected = app::parseJsonDocument(body);
        if (expected)
            cutTree(*expected, cut, 0);
        bool dropped = !c.dropped;
        EXPECT_EQ(compactText(app::parseJsonDocument(body, cut, &dropped)), compactText(expected));
        EXPECT_EQ(dropped, c.dropped);
    }
    // None kept: the lists are emptied.
    bool dropped = false;
    EXPECT_EQ(compactText(app::parseJsonDocument(R"({"features":[1,2]})", {{"features"}, 0, 0}, &dropped)),
              R"({"features":[]})");
    EXPECT_TRUE(dropped);
    // Text that is not UTF-8 is refused whatever the cut.
    EXPECT_EQ(compactText(app::parseJsonDocument("{\"features\":[1,2,3,4,\"\xc0\xaf\"]}", cut, &dropped)), "nil");
}

// One grammar, the standard's, whatever part of an answer a text sits in: a row read whole, kept
// by the cut or dropped by it is taken or refused alike, so cutting an answer never changes
// whether it is taken.
TEST(JsonListCut, EveryPartOfAnAnswerIsReadInTheStandardGrammar)
{
    const app::JsonListCut cut{{"features"}, 0, 3};
    // Containers around a row: the answer's object and its list.
    const auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    const struct {
        const char* name;
        std::string row;
        bool taken;
    } cases[] = {
        {"trailing comma in an object", R"({"time":"2025-06-01T12:30:15.250Z",})", false},
        {"trailing comma after an empty name", R"({"":1,})", false},
        {"trailing comma in a list", "[1,]", false},
        {"comment", "/* c */ 1", false},
        {"single quotes", "'a'", false},
        {"not a number", "NaN", false},
        {"control character in a string", "\"a\tb\"", false},
        {"escaped control character", R"("a\tb")", true},
        {"lone high surrogate", R"("\ud800")", false},
        {"high surrogate before another escape", R"("\ud800\u0041")", false},
        {"lone low surrogate", R"("\udc00")", false},
        {"surrogate pair", R"("\ud83d\udea2")", true},
        {"minus alone", "-", false},
        {"leading zero", "01", false},
        {"two zeros", "00", false},
        {"point without a fraction", "1.", false},
        {"fraction without an integer", ".5", false},
        {"minus before a point", "-.5", false},
        {"plus sign", "+1", false},
        {"exponent without digits", "1e", false},
        {"exponent sign without digits", "1e+", false},
        {"point before an exponent", "2.e3", false},
        {"negative zero", "-0", true},
        {"capital exponent", "1E5", true},
        {"signed exponent", "-1.5e+3", true},
        {"below the double range", "1e-400", true},
        {"largest double", "1.7976931348623157e308", true},
        {"past the double range", "1e400", false},
        {"past it by rounding", "1.7976931348623159e308", false},
        {"past it by a long integer", std::string(310, '9'), false},
        {"past it below the point", "0.1e310", false},
        {"a thousand containers in all", nested(998), true},
        {"one more", nested(999), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray kept = QByteArray::fromStdString(R"({"features":[)" + c.row + "]}");
        const QByteArray dropped = QByteArray::fromStdString(R"({"features":[1,2,3,)" + c.row + "]}");
        bool wasCut = !c.taken;
        EXPECT_EQ(app::parseJsonDocument(kept).has_value(), c.taken);
        EXPECT_EQ(app::parseJsonDocument(kept, cut, &wasCut).has_value(), c.taken);
        EXPECT_FALSE(wasCut);
        EXPECT_EQ(app::parseJsonDocument(dropped).has_value(), c.taken);
        EXPECT_EQ(compactText(app::parseJsonDocument(dropped, cut, &wasCut)), c.taken ? R"({"features":[1,2,3]})" : "nil");
        EXPECT_EQ(wasCut, c.taken);
    }
    // The reader ends a text at a zero byte; the answer goes on to its last byte.
    const QByteArray zeroTail = QByteArray(R"({"features":[1,2,3,4]})") + '\0' + "x";
    bool wasCut = false;
    EXPECT_FALSE(app::parseJsonDocument(zeroTail));
    EXPECT_FALSE(app::parseJsonDocument(zeroTail, cut, &wasCut));
}

// The client's list cut applies where the answer is read, before any tree: the reducer and the
// delegate see only the rows kept, and say whether rows were left out.
TEST_F(JsonRequest, TheRowsPastTheListCutNeverReachTheTree)
{
    std::string body = R"({"search":{"yp":{"features":[)";
    for (int i = 0; i < 50000; ++i)
        body += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","depth":4.5})";
    body += "]}}}";
    ASSERT_GT(body.size(), static_cast<size_t>(JSONCommunicator::kReadOnMainBytes));
    server.setReply("/rows", {200, body});
    server.setReply("/bad", {200, body.substr(0, body.size() - 40) + "tru]}}}"});
    server.setReply("/short", {200, R"({"search":{"yp":{"features":[{"id":"0"}]}}})"});
    communicator.setListCut(app::JsonListCut{{"features"}, 4, 2});
    Json::ArrayIndex seen = 0;
    communicator.setAnswerReducer([&seen](Json::Value& answer) { seen = answer["search"]["yp"]["features"].size(); });
    struct Cut : Delegate {
        void finishedReceivingJSONData(JSONCommunicator* c, const Json::Value* parsed) override
        {
            cut = c->answerWasCut();
            Delegate::finishedReceivingJSONData(c, parsed);
        }
        bool cut = false;
    };
    const struct {
        const char* path;
        Json::ArrayIndex seen;
        bool cut;
        QString finished;
    } cases[] = {
        {"/rows", 2, true, R"(finished {"search":{"yp":{"features":[{"depth":4.5,"id":"0"},{"depth":4.5,"id":"1"}]}}})"},
        {"/bad", 0, false, "finished nil"},
        {"/short", 1, false, R"(finished {"search":{"yp":{"features":[{"id":"0"}]}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Cut reports;
        seen = 0;
        communicator.setDelegate(&reports);
        communicator.requestJSON(url(c.path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reports.ended >= 1; }, 20000)) << reports.reports.join('\n');
        EXPECT_EQ(reports.reports.last(), c.finished);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(reports.cut, c.cut);
    }
    communicator.setDelegate(&delegate);
}

} // namespace
