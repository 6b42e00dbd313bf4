// The XML client and the weather manager against a loopback server: the request built from
// the settings, the forecast delivered to the latest listener only, and failures.
#include "AppFixture.h"
#include "boating/AISManager.h"
#include "boating/WeatherManager.h"
#include "foundation/XMLCommunicator.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QTest>
#include <QThreadPool>

#include <json/json.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using app::WeatherLocationForecastVO;
using app::WeatherManager;
using app::XMLCommunicator;
using testsupport::LoopbackHttpServer;

// Drives the XML client and the weather manager over real local HTTP and judges them by the order
// of their callbacks. The fixture starts a server and points the weather settings at it. Listeners
// turn callbacks into text lines, and tests wait until enough lines have come before comparing the
// whole list, so a missing, extra or misplaced callback shows up. Time limits run on the
// platform's scheduler, which tests advance by hand, while network traffic needs the Qt event loop
// to turn. Where silence is expected, tests first release replies, advance the clock or drain
// queued work, so that a wrong callback has had its chance to arrive.
const char kAnswer[] = R"(<?xml version="1.0" encoding="utf-8"?>
<weatherdata><product class="pointData">
<time datatype="forecast" from="2026-06-01T12:00:00Z" to="2026-06-01T12:00:00Z"><location><temperature value="0"/></location></time>
<time datatype="forecast" from="2026-06-01T11:00:00Z" to="2026-06-01T12:00:00Z"><location><symbol number="3" id="PartlyCloud"/></location></time>
</product></weatherdata>)";

LoopbackHttpServer::Reply reply(int status, const std::string& body)
{
    LoopbackHttpServer::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

// Every event as a line.
struct XmlListener : app::XMLCommunicatorDelegate {
    void willSendXmlRequest(XMLCommunicator*, const platform::net::UrlRequest& r) override
    {
        // Just the path is recorded, so the expected lines do not depend on the address the server
        // was given.
        events << "send " + r.url.path();
    }
    void didReceiveXmlResponse(XMLCommunicator*, const platform::net::UrlResponse& r) override
    {
        events << QString("response %1").arg(r.statusCode);
    }
    void didXmlFailWithError(XMLCommunicator*, const platform::net::UrlError& e) override
    {
        events << QString("fail %1").arg(e.code);
    }
    void finishedReceivingXmlData(XMLCommunicator*, const QByteArray& data, const platform::net::UrlResponse&,
                                  const Json::Value* tree) override
    {
        // The tree pointer is null when the body is not XML, which reads as "none"; the byte count
        // is that of the raw body, so "not xml" gives "finished 7 none".
        events << QString("finished %1 %2").arg(data.size()).arg(tree ? "tree" : "none");
        body = data;
    }
    QStringList events;
    QByteArray body;
};

// A good answer gives two lines, "parsed" then "forecast ...", and a failed one gives "xmlfail
// <code>" then "failed". That is why tests on this listener wait for two events.
struct WeatherListener : app::WeatherManagerDelegate {
    void didXmlFailWithError(const platform::net::UrlError& e) override { events << QString("xmlfail %1").arg(e.code); }
    void forecastFetchedFailedWithError(const platform::net::UrlError&) override { events << "failed"; }
    void finishedParsingXmlData(const Json::Value* tree) override { events << (tree ? "parsed" : "parsed none"); }
    void forecastFetchedSuccessfully(std::shared_ptr<app::WeatherLocationForecastVO> f) override
    {
        events << "forecast " + f->getCurrentTemperature();
    }
    QStringList events;
};

// The manager is a singleton, so it is reset on both sides of a test to keep a forecast or running
// request from reaching the next one. The server starts before its address goes into the settings,
// and the manager is dropped before the server stops.
class WeatherService : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        WeatherManager::resetInstance();
        ASSERT_TRUE(server.start());
        useWeather(url("/forecast"), "?lat=%@&lon=%@");
    }
    void TearDown() override
    {
        WeatherManager::resetInstance();
        server.stop();
        AppFixture::TearDown();
    }
    QString url(const std::string& path) { return QString::fromStdString(server.url(path)); }
    void useWeather(const QString& base, const QString& parameters)
    {
        settings().setAppSettings(QVariantMap{{"WEATHER", QVariantMap{{"URL", base}, {"PARAMS", parameters}}}});
    }
    // Turns the event loop until at least count lines are there, for up to 20 seconds. The
    // assertion returns from this helper and not from the calling test, so after a timeout the
    // caller goes on and its own comparison fails too, showing what did arrive.
    static void waitFor(const QStringList& events, int count = 1)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= count; }, 20000)) << events.join('\n');
    }
    static platform::LocationFix position(double latitude, double longitude)
    {
        platform::LocationFix fix;
        fix.latitude = latitude;
        fix.longitude = longitude;
        return fix;
    }

    LoopbackHttpServer server;
};

TEST_F(WeatherService, TheClientHandsOverBytesAndTree)
{
    server.setReply("/xml", reply(200, "<a><b>t</b></a>"));
    server.setReply("/text", reply(200, "not xml"));
    // An error status with an XML body still counts as finished for the client, tree included.
    // Treating the status as a failure is left to the manager:
    // FailedAnswersReachTheListenerAsFailures gets "xmlfail -1011" for a 503 with a similar body.
    server.setReply("/error", reply(500, "<error>broken</error>"));
    // Larger than what is read on the main thread: joined and read on a worker, handed over the
    // same way, every piece in its place (each hour numbered).
    std::string large = "<a>";
    // The loop ends with the first size above kReadOnMainBytes, so the document takes the worker
    // path whatever value that constant has.
    for (int hour = 0; large.size() <= static_cast<size_t>(XMLCommunicator::kReadOnMainBytes); ++hour)
        large += "<b>forecast hour " + std::to_string(hour) + "</b>";
    large += "</a>";
    server.setReply("/large", reply(200, large));
    const QString largeFinished = QString("finished %1 tree").arg(large.size());
    const struct {
        const char* path;
        QStringList events;
    } cases[] = {
        {"/xml", {"send /xml", "response 200", "finished 15 tree"}},
        {"/text", {"send /text", "response 200", "finished 7 none"}},
        {"/error", {"send /error", "response 500", "finished 21 tree"}},
        {"/large", {"send /large", "response 200", largeFinished}},
    };
    for (const auto& c : cases) {
        XMLCommunicator communicator;
        auto listener = std::make_shared<XmlListener>();
        communicator.setDelegate(listener);
        communicator.requestXML(url(c.path));
        // The request must be running as soon as requestXML returns, before the event loop has
        // turned.
        EXPECT_TRUE(communicator.inProgress());
        waitFor(listener->events, c.events.size());
        EXPECT_EQ(listener->events, c.events) << c.path;
        if (std::string(c.path) == "/large") {
            // Compared as a plain truth value, so that a mismatch does not print two whole
            // documents.
            EXPECT_TRUE(listener->body.toStdString() == large);
        }
        EXPECT_FALSE(communicator.inProgress());
    }
}

TEST_F(WeatherService, ANewRequestCancelsTheRunningOneSilently)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/first", stalled);
    server.setReply("/second", reply(200, "<a/>"));
    XMLCommunicator communicator;
    auto listener = std::make_shared<XmlListener>();
    communicator.setDelegate(listener);
    communicator.requestXML(url("/first"));
    // The first request must have reached the server before it is replaced; otherwise the test
    // could pass without anything in flight being cancelled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    communicator.requestXML(url("/second"));
    waitFor(listener->events, 4);
    // The held reply is let go and a minute passes on the scheduler, so a late answer or timeout
    // of the first request would add a line here. Its "send" line is the one trace it may leave:
    // no failure is reported for the cancelling.
    server.releaseStalled();
    platform->scheduler().advance(60000);
    QCoreApplication::processEvents();
    EXPECT_EQ(listener->events, QStringList({"send /first", "send /second", "response 200", "finished 4 tree"}));
}

// A large document aborted once its body has come, before the worker that reads it hands it
// over: nothing is heard of it. The pool is held busy until the abort, so the read waits.
TEST_F(WeatherService, ALargeDocumentAbortedWhileItIsReadIsNeverHeard)
{
    std::string large = "<a>";
    for (int hour = 0; large.size() <= static_cast<size_t>(XMLCommunicator::kReadOnMainBytes); ++hour)
        large += "<b>forecast hour " + std::to_string(hour) + "</b>";
    large += "</a>";
    server.setReply("/large", reply(200, large));
    QThreadPool* pool = QThreadPool::globalInstance();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // One blocking task for each thread the pool may use, so the read of the document has to queue
    // behind them.
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&] {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return release; });
        });
    XMLCommunicator communicator;
    auto listener = std::make_shared<XmlListener>();
    communicator.setDelegate(listener);
    communicator.requestXML(url("/large"));
    // Once inProgress is false the body has come, but the read is still queued. The result is kept
    // and asserted further down, because returning at this point would leave the pool's threads
    // blocked for good on a mutex and condition that belong to this test.
    const bool arrived = QTest::qWaitFor([&] { return !communicator.inProgress(); }, 20000);
    communicator.abortRequest();
    {
        // The flag is set under the mutex, so a worker that has just tested it cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(arrived) << "waited 20 s for the body";
    ASSERT_TRUE(pool->waitForDone(20000)) << "waited 20 s for the workers to end";
    // A result handed over by the worker would come as a posted event. Delivering those now makes
    // the missing "finished" line mean something.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(listener->events, QStringList({"send /large", "response 200"})) << listener->events.join('\n').toStdString();
}

TEST_F(WeatherService, FailuresAreLoggedAtInfo)
{
    // The expected line is written at info level, so that level has to be active for the console
    // to receive it.
    app::TVLog::getInstance().setActiveLogLevel(app::kLogInfo);
    LoopbackHttpServer closed;
    // Started and stopped again to get an address on which nothing listens any more, so the
    // connection is refused.
    ASSERT_TRUE(closed.start());
    const QString refused = QString::fromStdString(closed.url("/gone"));
    closed.stop();
    XMLCommunicator communicator;
    auto listener = std::make_shared<XmlListener>();
    communicator.setDelegate(listener);
    communicator.requestXML(refused);
    waitFor(listener->events, 2);
    EXPECT_EQ(listener->events.last(), QString("fail %1").arg(platform::net::kUrlErrorCannotConnectToHost));
    // The spelling of the prefix has to match the logged text exactly as it stands.
    EXPECT_EQ(console.filter("INFO: XMLCommunticator: Connection failed: ").size(), 1) << console.join('\n');
}

TEST_F(WeatherService, TheForecastIsFetchedForThePosition)
{
    server.setReply("/forecast", reply(200, kAnswer));
    useWeather(url("/forecast"), "?lat=%@&lon=%@&apikey=s3cret");
    const auto listener = std::make_shared<WeatherListener>();
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(listener, position(59.5, 10.25));
    waitFor(listener->events, 2);
    EXPECT_EQ(listener->events, QStringList({"parsed", "forecast 0.0"}));
    ASSERT_EQ(server.requests().size(), 1u);
    // Both %@ are filled with six decimals, latitude first: 59.5 becomes 59.500000. The server
    // receives the key in full, while the console line checked below shows *** in its place.
    EXPECT_EQ(server.requests()[0].query, "lat=59.500000&lon=10.250000&apikey=s3cret");
    const QStringList lines = console.filter("WeatherManager requests ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("?lat=59.500000&lon=10.250000&apikey=***")) << lines[0];
    ASSERT_TRUE(WeatherManager::getInstance().forecast());
    // The symbol comes from the second time element of the answer, the period that ends at the
    // point's own time of 12:00.
    EXPECT_EQ(WeatherManager::getInstance().forecast()->getCurrentWeatherSymbol(), "3");
    EXPECT_EQ(posts.filter("kNotificationWeatherForecastUpdated").size(), 1);
}

// A forecast far longer than the page shows: the tree handed over holds the times the forecast
// reads and one more, never the whole answer, and the forecast is built from the first ones.
TEST_F(WeatherService, ALongForecastsTreeHoldsOnlyTheTimesRead)
{
    std::string xml = R"(<weatherdata><product class="pointData">)";
    const std::size_t times = 3 * WeatherLocationForecastVO::kMaxTimeElements;
    // Each element carries its own index as temperature, so "forecast 0.0" shows that the first
    // one was used and that the cut took elements from the end.
    for (std::size_t i = 0; i < times; ++i)
        xml += R"(<time datatype="forecast" from="2026-06-01T12:00:00Z" to="2026-06-01T12:00:00Z">)"
               R"(<location><temperature value=")" + std::to_string(i) + R"("/></location></time>)";
    xml += "</product></weatherdata>";
    ASSERT_GT(xml.size(), static_cast<std::size_t>(XMLCommunicator::kReadOnMainBytes));
    server.setReply("/forecast", reply(200, xml));
    struct TreeListener : WeatherListener {
        void finishedParsingXmlData(const Json::Value* tree) override
        {
            WeatherListener::finishedParsingXmlData(tree);
            // Counted inside the callback, so the test does not rely on the tree outliving it.
            // Without a tree the count stays 0 and the comparison below fails.
            if (tree)
                kept = (*tree)["weatherdata"]["product"]["time"].size();
        }
        Json::ArrayIndex kept = 0;
    };
    const auto listener = std::make_shared<TreeListener>();
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(listener, position(59.5, 10.25));
    waitFor(listener->events, 2);
    EXPECT_EQ(listener->events, QStringList({"parsed", "forecast 0.0"}));
    EXPECT_EQ(listener->kept, WeatherLocationForecastVO::kMaxTimeElements + 1);
    // The number is written out here while the count above uses the constant, so a change to the
    // logged limit has to be made in this text as well.
    EXPECT_EQ(console.filter("holds more than 4000 times").size(), 1) << console.join('\n').toStdString();
}

TEST_F(WeatherService, FailedAnswersReachTheListenerAsFailures)
{
    server.setReply("/text", reply(200, "no xml here"));
    server.setReply("/error", reply(503, "<error>busy</error>"));
    server.setReply("/empty", reply(200, "<weatherdata/>"));
    server.setReply("/bare", reply(200, "<weatherdata><product/></weatherdata>"));
    const struct {
        QString base, parameters;
        QStringList events;
    } cases[] = {
        {url("/text"), "?%@,%@", {"xmlfail -1011", "failed"}},
        {url("/error"), "?%@,%@", {"xmlfail -1011", "failed"}},
        {url("/bare"), "?%@,%@", {"parsed", "forecast "}},
        // Templates that do not take two values send nothing.
        {url("/empty"), "?%@", {"xmlfail -1000", "failed"}},
        {url("/empty"), "?%@%n%@", {"xmlfail -1000", "failed"}},
    };
    for (const auto& c : cases) {
        useWeather(c.base, c.parameters);
        const auto listener = std::make_shared<WeatherListener>();
        // The server counts requests over all cases, so "nothing sent" is checked as no change
        // from this value.
        const auto before = server.requestCount();
        WeatherManager::getInstance().requestWeatherForecastWithDelegate(listener, std::nullopt);
        waitFor(listener->events, 2);
        EXPECT_EQ(listener->events, c.events) << c.base.toStdString() << c.parameters.toStdString();
        if (c.events[0] == "xmlfail -1000") {
            EXPECT_EQ(server.requestCount(), before);
        }
    }
}

TEST_F(WeatherService, OnlyTheLatestListenerHearsAndOnlyWhileAlive)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/first", stalled);
    server.setReply("/second", reply(200, kAnswer));
    const auto first = std::make_shared<WeatherListener>(), second = std::make_shared<WeatherListener>();
    useWeather(url("/first"), "?%@,%@");
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(first, std::nullopt);
    // Waiting for the server to hold the first request makes sure the second one replaces it in
    // flight. The first listener must then hear nothing, not even a failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    useWeather(url("/second"), "?%@,%@");
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(second, std::nullopt);
    waitFor(second->events, 2);
    server.releaseStalled();
    platform->scheduler().advance(60000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(first->events.isEmpty()) << first->events.join('\n');
    EXPECT_EQ(second->events, QStringList({"parsed", "forecast 0.0"}));

    // A listener gone before its answer gets nothing; the forecast is still kept.
    auto gone = std::make_shared<WeatherListener>();
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(gone, std::nullopt);
    // The weak pointer shows whether the manager kept the listener alive; after the reset the test
    // holds no strong reference.
    std::weak_ptr<WeatherListener> watch = gone;
    gone.reset();
    // Read after the request is made, so the wait below cannot be satisfied by the request itself
    // changing the stored forecast. It ends when a new forecast object is in place.
    const auto forecastBefore = WeatherManager::getInstance().forecast();
    ASSERT_TRUE(QTest::qWaitFor([&] { return WeatherManager::getInstance().forecast() != forecastBefore; }, 20000));
    EXPECT_TRUE(watch.expired());
}

TEST_F(WeatherService, ALateForecastOfAnEarlierRequestIsNotDelivered)
{
    server.setReply("/one", reply(200, kAnswer));
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/two", stalled);
    const auto first = std::make_shared<WeatherListener>(), second = std::make_shared<WeatherListener>();
    // The second request starts while the first answer's forecast is being built: the bus
    // hears of the answer before the forecast is handed over.
    int marker = 0;
    bool started = false;
    platform->notifications().addObserver(&marker, "kNotificationWeatherForecastUpdated", [&](const platform::Notification&) {
        // Set before the second request is made, the flag keeps a further notification from
        // starting another one.
        if (started)
            return;
        started = true;
        useWeather(url("/two"), "?%@,%@");
        WeatherManager::getInstance().requestWeatherForecastWithDelegate(second, std::nullopt);
    });
    useWeather(url("/one"), "?%@,%@");
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(first, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 20000));
    // The build is waited for, then the scheduler's pending work and Qt's events are run. Without
    // these steps the empty lists could just mean that the first forecast had not been handed over
    // yet.
    WeatherManager::getInstance().waitForBuilding();
    platform->scheduler().runPending();
    QCoreApplication::processEvents();
    EXPECT_TRUE(first->events.isEmpty()) << first->events.join('\n');
    // The second request is still held by the server, so its listener has nothing to hear, and the
    // discarded forecast must not be stored in the manager either.
    EXPECT_TRUE(second->events.isEmpty()) << second->events.join('\n');
    EXPECT_FALSE(WeatherManager::getInstance().forecast());
    // The callback refers to this test's locals, so it is removed before they go out of scope.
    platform->notifications().removeObserver(&marker);
    server.releaseStalled();
}

} // namespace

// A forecast that drips a byte now and then never trips the no-progress limit: the total limit
// ends it, as it ends the AIS poll, and the listener hears of the failure.
TEST_F(WeatherService, AnAnswerThatDripsFailsAtTheTotalTimeLimit)
{
    server.setReply("/forecast", LoopbackHttpServer::Reply::drip(1 << 20, 50));
    const auto listener = std::make_shared<WeatherListener>();
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(listener, position(59.5, 10.25));
    // The request has to be at the server before the clock moves, so that the limit is measured
    // against an answer already under way.
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    const auto limit = static_cast<std::int64_t>(XMLCommunicator::kTotalTimeLimit * 1000);
    // Ties the two limits together: changing one of them alone fails here.
    EXPECT_EQ(limit, static_cast<std::int64_t>(app::AISManager::kPollTimeLimitSeconds * 1000));
    // The limit is in milliseconds. One short of it nothing may have failed, and the single
    // millisecond added afterwards must bring the timeout, which pins the limit exactly.
    platform->scheduler().advance(limit - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(listener->events.isEmpty()) << listener->events.join('\n');
    platform->scheduler().advance(1);
    waitFor(listener->events, 2);
    EXPECT_EQ(listener->events, QStringList({QString("xmlfail %1").arg(platform::net::kUrlErrorTimedOut), "failed"}));
    server.releaseStalled();
}
