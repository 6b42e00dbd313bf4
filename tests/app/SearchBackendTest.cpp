// The search back-end client against a loopback back end: the requests each entry point
// builds, the answers stored in the model and the events the screens hear.
#include "AppFixture.h"
#include "SearchAnswers.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SitecatalystManager.h"
#include "location/LocationManager.h"
#include "search/MobileBackendManager.h"
#include "search/SearchResults.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QTest>
#include <QUrl>

#include <map>
#include <string>

namespace {

using app::AppModel;
using app::MobileBackendManager;
using testsupport::LoopbackHttpServer;
using apptest::Pairs;
using apptest::pairsOf;

// The path the server sees is the tail of SEARCH_API_BASE, "/search", joined to the FULL entry's
// URL, "mobile/full", both set in startAfresh(). A change to either must be made here too, or the
// replies are registered under a path that no request asks for.
const char kSearchPath[] = "/search/mobile/full";

// The address's own pairs, in every request.
Pairs withBase(Pairs pairs)
{
    // insert() leaves a key that is already there alone, so a case that lists one of these four
    // itself keeps its own value. The version, key and profile repeat what startAfresh() puts in
    // the settings.
    pairs.insert({{"version", "2"}, {"key", "s3cret"}, {"profile", "local"}, {"country", "NO"}});
    return pairs;
}

// A company answer as the back end sends it, with the display hint on the company list.
std::string companyAnswer(int count, int offset, int zoom = 12)
{
    // The zoom goes in the display hint, outside the list itself. The total stays at
    // companyPage()'s default of 100, whatever the count.
    return R"({"displ": {"index": "yp", "zoom": )" + std::to_string(zoom) + R"(}, "search": {"yp": )" +
           apptest::companyPage(count, offset) + R"(}, "apiMetaData": {"searchWord": "marina", "numberOfWhiteHits": 3}})";
}

// These hits carry their id as "recordId", where the company hits use "id". The page size of 20 is
// larger than the three hits, so this is a list that ends on its first page.
const char kPersonAnswer[] = R"({"displ": {"index": "wp"}, "search": {"wp": {"features": [
    {"type": "Feature", "recordId": "p1"}, {"type": "Feature", "recordId": "p2"}, {"type": "Feature", "recordId": "p3"}],
    "hits": 3, "totalHits": 3, "offset": 0, "pageSize": 20}}})";

// Events that end a request. Those for a search started or in progress are left out, because
// answered() would otherwise stop waiting before the answer is in.
const QStringList kOutcomes{"kNotificationSearchCompleted", "kNotificationSearchFailed", "kNotificationInfoPageLoaded"};

// Each test gets its own loopback server, with the application's settings pointed at it. The
// manager, the location source and the model are shared by the whole process, so they are reset
// both before and after a test.
class SearchBackend : public apptest::AppFixture {
public:
    // The server has to run before startAfresh(), which writes its port into the settings. A
    // failed start ends SetUp() at the assertion, and GoogleTest then skips the test body but
    // still runs TearDown().
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(server.start());
        startAfresh(false);
    }
    // A fresh manager, model and location source over a new start of the application.
    void startAfresh(bool restart = true)
    {
        // The old instances go before start(), so that the new start does not meet a manager or
        // location source with state from the previous case. The model and the heard events are
        // cleared after it, which also drops whatever start() itself posted.
        MobileBackendManager::resetInstance();
        app::LocationManager::resetInstance();
        if (restart)
            start();
        resetModel();
        posts.clear();
        // This also undoes a reply that an earlier case registered for the same path, such as the
        // place answer in the table of entry points.
        server.setReply(kSearchPath, {200, companyAnswer(20, 0)});
        // Many expected pairs come from here: the relevance "A", the adjPx, viewPx and zoom sent
        // with a device position, and the heading code 777 of the web shop. Changing a value means
        // changing the cases that expect it.
        settings().setAppSettings(QVariantMap{
            {"SEARCH_API_BASE", QString("127.0.0.1:%1/search").arg(server.port())},
            {"SEARCH_API_PROTOCOL", "http"},
            {"SEARCH_API_MOBILEBACKEND",
             QVariantMap{{"FULL", QVariantMap{{"URL", "mobile/full"}, {"VERSION", "2"}}},
                         {"INFOPAGE", QVariantMap{{"URL", "mobile/page"}, {"VERSION", "2"}}}}},
            {"SEARCH_API_PERSON", QVariantMap{{"INFOPAGE", QVariantMap{{"URL", "person/page"}, {"VERSION", "2"}}}}},
            {"SEARCH_API_PROFILES",
             QVariantMap{{"production", QVariantMap{{"SEARCH_API_KEY", "s3cret"}, {"SEARCH_API_HOST", "local"}}}}},
            {"SEARCH_API_DEFAULT_RELEVANCE", "A"},
            {"XI_API_PARAMETERS", QVariantMap{{"adjpx", "1,2,3,4"}, {"viewpx", "320,480"}, {"zoom", "9"}}},
            {"WEBSHOP_SETTINGS", QVariantMap{{"WEBSHOP_HEADINGCODES", QVariantMap{{"NO", "777"}}}}},
        });
    }
    void TearDown() override
    {
        // The manager goes first, while the server and the platform it works with are still there.
        // The base class comes last because it is the layer the others were set up on.
        MobileBackendManager::resetInstance();
        app::LocationManager::resetInstance();
        resetModel();
        server.stop();
        AppFixture::TearDown();
    }
    static void resetModel() { apptest::resetSearchModel(); }
    static MobileBackendManager& manager() { return MobileBackendManager::getInstance(); }
    static AppModel& model() { return AppModel::getAppModel(); }

    void placeDevice()
    {
        // The location manager is created on first use, so it is called up before the fix is set
        // and is there when the fix comes in. The requests show the position with the longitude
        // first: "18.0686,59.3293".
        app::LocationManager::getInstance();
        platform->location().startUpdatingLocation();
        platform::LocationFix fix;
        fix.latitude = 59.3293;
        fix.longitude = 18.0686;
        ASSERT_TRUE(platform->location().setFix(fix));
    }
    // The outcome events heard so far, in order.
    QStringList outcomes() const
    {
        QStringList heard;
        for (const QString& name : posts)
            if (kOutcomes.contains(name))
                heard << name;
        return heard;
    }
    // Waits for the next outcome event and answers the pairs of the last request.
    Pairs answered()
    {
        // The count is taken when this is called, so the outcome must come from the event loop
        // afterwards. One heard before the call does not count, and the wait would then run its
        // full 20 seconds and fail.
        const qsizetype before = outcomes().size();
        // qWaitFor() runs the event loop, which lets the client and the server work in this
        // thread. A timeout is recorded with the events heard, and the test goes on.
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcomes().size() > before; }, 20000)) << posts.join(' ').toStdString();
        const auto requests = server.requests();
        // With no request received the result is an empty map, which fails a comparison instead of
        // reading past the end of the list.
        return requests.empty() ? Pairs{} : pairsOf(requests.back().query);
    }
    // Returns after a failure as well as after a success, so tests of failed searches use it too
    // and check outcomes() themselves.
    void runSearch(const QString& text = "marina")
    {
        manager().searchFor(text);
        answered();
    }

    LoopbackHttpServer server;
};

TEST_F(SearchBackend, EachEntryPointSendsItsParameters)
{
    // The act must leave its last request unanswered, because the loop below waits for one more
    // outcome. Earlier requests in the same act have to be waited for inside it.
    struct Case {
        const char* what;
        std::function<void(SearchBackend&)> act;
        Pairs expected;
    };
    const Pairs firstText{{"q", "marina"}, {"pageSize", "20"}, {"phase", "first"}, {"relevance", "A"}};
    // The list is chosen after the answer, since a company answer itself sets filterState to 110.
    // In the cases below 110 asks for index "yp", 111 for "wp", 112 for "geo", and 114 for "yp"
    // with the web shop's heading code.
    const auto shownCompanies = [](SearchBackend& test, int state) {
        test.runSearch();
        model().filterState = state;
    };
    const std::vector<Case> cases{
        {"text without a position", [](SearchBackend&) { manager().searchFor("marina"); }, firstText},
        {"text with a position",
         [](SearchBackend& test) {
             test.placeDevice();
             // Neither "count" nor "empty" is among the expected pairs. The maps are compared
             // whole, so either one turning up in the request would fail the case.
             manager().searchFor("marina", QVariantMap{{"count", 3}, {"empty", ""}});
         },
         {{"q", "marina"},
          {"pageSize", "20"},
          {"phase", "first"},
          {"relevance", "A"},
          {"center", "18.0686,59.3293"},
          {"adjPx", "1,2,3,4"},
          {"viewPx", "320,480"},
          {"zoom", "9"},
          {"autoExpand", "true"}}},
        {"person list switch",
         [&](SearchBackend& test) {
             shownCompanies(test, 111);
             // The position is known by the time of the switch, yet no "center" is expected: a
             // change of list repeats the text search without it.
             test.placeDevice();
             app::NotificationManager::getInstance().notifyListeners(app::kNotificationFilter);
         },
         {{"q", "marina"}, {"pageSize", "20"}, {"phase", "first"}, {"relevance", "A"}, {"index", "wp"}}},
        {"place list switch after a category",
         [&](SearchBackend& test) {
             // The switch to places keeps the word "boats" but drops the category's heading code
             // H12. The relevance is missing too, as in the category search itself.
             manager().searchForCategory("boats", "H12", "Boats and more");
             test.answered();
             model().filterState = 112;
             manager().filterChangedAndRequiresSearchUpdate();
         },
         {{"q", "boats"}, {"pageSize", "20"}, {"phase", "first"}, {"index", "geo"}}},
        {"company next page",
         [&](SearchBackend& test) {
             // The first page had offset 0 and 20 hits, so the next one starts at 20.
             shownCompanies(test, 110);
             manager().extendSearchWith(20);
         },
         {{"q", "marina"}, {"pageSize", "20"}, {"phase", "move"}, {"relevance", "A"}, {"index", "yp"}, {"offset", "20"}}},
        {"place next page",
         [&](SearchBackend& test) {
             // The answer holds one place but states a page size of 10. The next offset is
             // expected to be 0 + 10 = 10, so it follows the stated page and not the number of
             // hits held. The 15 asked for only sets the new page size.
             test.server.setReply(kSearchPath, {200, R"({"displ": {"index": "geo"}, "apiMetaData": {"searchWord": "kai"},
                 "search": {"geo": {"type": "x", "features": [{"addressId": "g"}], "offset": 0, "pageSize": 10}}})"});
             test.runSearch("kai");
             manager().extendSearchWith(15);
         },
         {{"q", "kai"},
          {"pageSize", "15"},
          {"phase", "move"},
          {"relevance", "A"},
          {"index", "geo"},
          {"offset", "10"},
          {"disableRankLogic", "true"}}},
        {"web shop next page",
         [&](SearchBackend& test) {
             // The 20 companies already loaded do not count for the web shop, although both use
             // index "yp": its offset starts at 0.
             shownCompanies(test, 114);
             manager().extendSearchWith(20);
         },
         {{"q", "marina"},
          {"pageSize", "20"},
          {"phase", "move"},
          {"relevance", "A"},
          {"index", "yp"},
          {"offset", "0"},
          {"heading_code", "777"},
          {"geo_area", "-"}}},
        {"category", [](SearchBackend&) { manager().searchForCategory("boats", "H12", "Boats and more"); },
         {{"q", "boats"}, {"pageSize", "20"}, {"phase", "first"}, {"heading_code", "H12"}}},
        {"area by name",
         [](SearchBackend& test) {
             // A named area takes the place of the device's position, so "geo_area" is expected
             // and "center" is not.
             test.placeDevice();
             manager().searchForInGeoLocation("marina", "Bergen");
         },
         {{"q", "marina"}, {"pageSize", "20"}, {"phase", "move"}, {"relevance", "A"}, {"index", "yp"}, {"geo_area", "Bergen"}}},
        {"id look-up", [](SearchBackend&) { manager().searchForTalvoId("42", "wp"); },
         {{"pageSize", "20"}, {"phase", "first"}, {"index", "wp"}, {"ps_id", "42"}}},
        {"refresh after a map move",
         [&](SearchBackend& test) {
             shownCompanies(test, 110);
             // The zoom and the centre come from the model, not from the settings or the device.
             // The pixel pairs are zeros here although the settings hold "1,2,3,4" and "320,480".
             model().mapZoomLevel = 11;
             platform::LocationFix center;
             center.latitude = 60.5;
             center.longitude = 5.25;
             model().mapCenterLocation.set(center);
             app::NotificationManager::getInstance().notifyListeners(app::kNotificationSearchInMap);
         },
         {{"q", "marina"},
          {"pageSize", "20"},
          {"phase", "move"},
          {"relevance", "A"},
          {"index", "yp"},
          {"center", "5.25,60.5"},
          {"adjPx", "0,0,0,0"},
          {"viewPx", "0,0"},
          {"zoom", "11"}}},
        {"proximity sorting",
         [](SearchBackend&) {
             // Sorting state 91 adds the centre and the search type. With no device position the
             // centre is sent as "0,0". The id travels as "id" for "yp", where the look-up in "wp"
             // above uses "ps_id".
             model().sortingState = 91;
             manager().searchForTalvoId("7", "yp");
         },
         {{"pageSize", "20"}, {"phase", "first"}, {"index", "yp"}, {"id", "7"}, {"center", "0,0"}, {"search_type", "proximity_all"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a new start, the filter, the sorting or the position of one case would add pairs
        // to the next one's request.
        startAfresh();
        c.act(*this);
        EXPECT_EQ(answered(), withBase(c.expected));
    }
}

TEST_F(SearchBackend, AnalyticsIdsGoWithSearchesButNotWithPages)
{
    // The settings are copied, extended and set again as a whole, which keeps the search entries
    // from startAfresh() next to the new one.
    auto all = *settings().appSettings();
    all["SITE_CATALYST"] = QVariantMap{{"ACTIVE", "YES"}, {"SUITE_ID", "suite-prod"}, {"APPNAME", "gridal"}};
    settings().setAppSettings(all);
    auto& analytics = app::SitecatalystManager::getInstance();
    analytics.sessionInit();
    // The identifier is fetched in the background. The fetch has to end and the scheduled work has
    // to run before the visitor id is read, otherwise the expected "vid" could be empty.
    analytics.waitForIdentifierFetch();
    platform->scheduler().runPending();
    const QString visitor = analytics.sitecatalyst_visitorId();
    ASSERT_FALSE(visitor.isEmpty());

    manager().searchFor("marina");
    EXPECT_EQ(answered(), withBase({{"q", "marina"},
                                    {"pageSize", "20"},
                                    {"phase", "first"},
                                    {"relevance", "A"},
                                    {"vid", visitor},
                                    {"rsid", "suite-prod"}}));
    // An empty object is enough, because only the request matters here: answered() returns on a
    // loaded page and on a failure alike.
    server.setReply("/search/mobile/page", {200, "{}"});
    manager().getInfopageForCustomerWithId("5");
    EXPECT_EQ(answered(), withBase({{"talvo_id", "5"}}));
    // startAfresh() and this fixture's TearDown() do not reset the analytics, so it is done here,
    // or later requests could carry these ids too.
    app::SitecatalystManager::resetInstance();
}

TEST_F(SearchBackend, NothingIsSentForAnEmptyTextAndKeysStayOutOfTheLog)
{
    manager().searchFor("");
    // A "q" among the extra parameters does not stand in for the missing text. That nothing was
    // sent shows below, where the first real search is request number one.
    manager().searchFor("", QVariantMap{{"q", "x"}});
    EXPECT_EQ(manager().currentSearchWord, "");
    EXPECT_EQ(model().sortingState, 0);

    // The "&" has to arrive percent-encoded. pairsOf() splits before it decodes, so a bare one
    // would cut the value to "båt ".
    runSearch("båt & motor");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(pairsOf(server.requests()[0].query).at("q"), "båt & motor");
    const QStringList lines = console.filter("URL: ");
    ASSERT_EQ(lines.size(), 1) << console.join('\n');
    EXPECT_TRUE(lines[0].contains("key=***&")) << lines[0];
    EXPECT_FALSE(console.join('\n').contains("s3cret"));
}

TEST_F(SearchBackend, AnswersAreStoredAndAnnounced)
{
    // A new company search: the model takes the answer and the zoom of its hint.
    server.setReply(kSearchPath, {200, companyAnswer(20, 0, 0)});
    QVariantMap payload;
    // The lambda writes to a local variable, so the listener is removed at the end of the test.
    // The "none" entry marks an event that came without a payload, which an untouched map could
    // not show.
    app::NotificationManager::getInstance().addListener(
        this, [&](const platform::Notification& n) { payload = n.userInfo.value_or(QVariantMap{{"none", true}}); },
        app::kNotificationSearchCompleted);
    runSearch();
    EXPECT_EQ(outcomes(), QStringList{"kNotificationSearchCompleted"});
    EXPECT_EQ(posts.filter("kNotificationSearchStarted").size(), 1);
    EXPECT_EQ(posts.filter("kNotificationSearchInProgress").size(), 1);
    EXPECT_EQ(payload.value("searchType").toString(), "1");
    EXPECT_EQ(payload.value("result").toMap().value("displ").toMap().value("index").toString(), "yp");
    EXPECT_EQ(model().filterState, 110);
    EXPECT_EQ(model().activeSearchWord, "marina");
    EXPECT_EQ(model().activeSearchType, 1);
    EXPECT_EQ(manager().searchZoomLevel, 1) << "a hint of zoom 0 counts as 1";
    EXPECT_EQ(manager().lastYpMethod, 0);
    // Keeps the same object, not a copy of its contents, so the checks after the failures can tell
    // whether the model's results were replaced.
    const auto shown = model().searchResults;

    // A switch to a list that already holds hits: no request, an event without payload.
    model().filterState = 111;
    // Any hit makes the person list count as filled, so a company is borrowed. The method stored
    // for that list, 1, must then become the active one. The event is checked without waiting, as
    // it is posted during the call.
    shown->wpResults->results.push_back(shown->ypResults->results[0]);
    manager().lastWpMethod = 1;
    manager().filterChangedAndRequiresSearchUpdate();
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(payload, QVariantMap({{"none", true}}));
    EXPECT_EQ(model().activeSearchMethod, 1);

    // Failures: an "error" answer, a body that is not JSON, one over the size cap, a refused
    // connection. The model keeps what it had.
    model().filterState = 110;
    for (const std::string& body : {std::string(R"({"error": "bad key"})"), std::string("<html>"),
                                    std::string(R"({"search": {}, "pad": ")") + std::string(3000, 'x') + "\"}"}) {
        SCOPED_TRACE(body.substr(0, 20));
        server.setReply(kSearchPath, {200, body});
        // The first two bodies are far below this cap. The third is complete JSON of a little over
        // 3,000 bytes and exceeds it.
        manager().maxAnswerBytes = 2000;
        posts.clear();
        runSearch("other");
        EXPECT_EQ(outcomes(), QStringList{"kNotificationSearchFailed"});
        EXPECT_EQ(model().searchResults, shown);
        EXPECT_EQ(model().activeSearchWord, "marina");
    }
    posts.clear();
    server.stop();
    // The word must not change on failure: it still names the search whose results are shown,
    // "marina".
    runSearch("other");
    EXPECT_EQ(outcomes(), QStringList{"kNotificationSearchFailed"});
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationSearchCompleted);
}

// However many hits the server sends, a list keeps no more than the page asked for: the
// screens build a row for each, and 150,000 would hold the window for minutes.
TEST_F(SearchBackend, AnAnswerLongerThanThePageIsCutToIt)
{
    // The surplus is not an error: the search completes, keeps the first page's 20 and logs the
    // cut once, not once for each hit dropped.
    server.setReply(kSearchPath, {200, companyAnswer(150000, 0)});
    runSearch();
    ASSERT_EQ(outcomes(), QStringList{"kNotificationSearchCompleted"});
    ASSERT_TRUE(model().searchResults && model().searchResults->ypResults);
    EXPECT_EQ(model().searchResults->ypResults->results.size(), 20u);
    EXPECT_EQ(console.filter("the answer holds more than 20 hits").size(), 1) << console.join('\n').toStdString();

    // A next page of 15 keeps 15 more.
    server.setReply(kSearchPath, {200, companyAnswer(5000, 20)});
    // The limit applies to each page and not to the whole list: 20 held + 15 asked for = 35,
    // although 5,000 were sent.
    manager().extendSearchWith(15);
    answered();
    EXPECT_EQ(model().searchResults->ypResults->results.size(), 35u);
}

TEST_F(SearchBackend, AnAbortedSearchEndsSilently)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReplies(kSearchPath, {stalled, {200, companyAnswer(2, 0)}});
    manager().searchFor("first");
    // The abort must meet a request that is already at the server. The stalled reply is released
    // only after it, so a late answer has its chance to be taken by mistake. A single outcome
    // afterwards shows that the aborted search posted neither success nor failure.
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationAbortOngoingSearches);
    server.releaseStalled();
    runSearch("second");
    EXPECT_EQ(outcomes(), QStringList{"kNotificationSearchCompleted"});
    EXPECT_EQ(model().activeSearchWord, "second");
}

TEST_F(SearchBackend, WideningLowersTheZoom)
{
    // From 14 the zoom drops by two, from 13 and 2 by one, and it never goes below 1. It is read
    // before the event loop runs, because the answer's own hint of 12 would replace it.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{{14, 12}, {13, 12}, {2, 1}, {1, 1}}) {
        manager().searchZoomLevel = from;
        manager().searchExtendGeoProximity();
        EXPECT_EQ(manager().searchZoomLevel, to) << from;
    }
    answered();
    EXPECT_EQ(pairsOf(server.requests().back().query).at("phase"), "move") << "a given phase sends move";
}

TEST_F(SearchBackend, InformationPagesAreStoredApart)
{
    // The two pages differ in shape: a company comes as one "advert" object, a person in a list of
    // "records".
    server.setReply("/search/mobile/page", {200, R"({"totalHits": 1, "advert": {"id": "555"}})"});
    server.setReply("/search/person/page", {200, R"({"totalCount": 1, "records": [{"id": "p9"}]})"});
    QStringList types;
    app::NotificationManager::getInstance().addListener(
        this, [&](const platform::Notification& n) { types << n.userInfo->value("searchType").toString(); },
        app::kNotificationInfoPageLoaded);
    manager().getInfopageForCustomerWithId("555");
    EXPECT_EQ(answered(), withBase({{"talvo_id", "555"}}));
    // Both kinds of page share one slot in the model, so the type of the stored object tells which
    // one was loaded last. The plain search results stay empty throughout.
    ASSERT_TRUE(std::dynamic_pointer_cast<app::CompanySearchResults>(model().infoPageSearch));
    EXPECT_EQ(model().infoPageSearch->results.size(), 1u);
    manager().getInfopageForPersonWithId("p 9");
    EXPECT_EQ(answered(), withBase({{"ps_id", "p 9"}}));
    ASSERT_TRUE(std::dynamic_pointer_cast<app::PersonSearchResults>(model().infoPageSearch));
    EXPECT_EQ(types, QStringList({"3", "2"}));
    EXPECT_FALSE(model().searchResults);
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationInfoPageLoaded);
}

TEST_F(SearchBackend, TheTestBackEndIsSwitchedInAndOut)
{
    LoopbackHttpServer test;
    ASSERT_TRUE(test.start());
    test.setReply("/test/mobile/full", {200, companyAnswer(1, 0)});
    auto all = *settings().appSettings();
    all["TEST_API_SETTINGS"] = QVariantMap{{"SEARCH_API_KEY", "t-key"},
                                           {"SEARCH_API_HOST", "staging"},
                                           {"SEARCH_API_BASE", QString("127.0.0.1:%1/test").arg(test.port())},
                                           {"SEARCH_API_PROTOCOL", "http://"}};
    settings().setAppSettings(all);

    MobileBackendManager::setTestAPIOn(true);
    EXPECT_EQ(posts.filter("kNotificationTestAPIEnabled").size(), 1);
    runSearch();
    ASSERT_EQ(test.requestCount(), 1u);
    const Pairs sent = pairsOf(test.requests()[0].query);
    EXPECT_EQ(sent.at("key"), "t-key");
    EXPECT_EQ(sent.at("profile"), "staging");

    // The counts on both servers show the switch: the test server stays at one request, and the
    // ordinary one gets its first only now.
    MobileBackendManager::setTestAPIOn(false);
    runSearch();
    EXPECT_EQ(test.requestCount(), 1u);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(pairsOf(server.requests()[0].query).at("key"), "s3cret");
    test.stop();
}

TEST_F(SearchBackend, ATextSearchANextPageAndASwitchToThePersons)
{
    // The replies are used in order, one for each request, so every step has to be answered before
    // the next begins.
    server.setReplies(kSearchPath, {{200, companyAnswer(20, 0)}, {200, companyAnswer(20, 20)}, {200, kPersonAnswer}});
    runSearch();
    manager().extendSearchWith(20);
    answered();
    model().filterState = 111;
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationFilter);
    answered();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(pairsOf(requests[0].query),
              withBase({{"q", "marina"}, {"pageSize", "20"}, {"phase", "first"}, {"relevance", "A"}}));
    EXPECT_EQ(pairsOf(requests[1].query), withBase({{"q", "marina"},
                                                    {"pageSize", "20"},
                                                    {"phase", "move"},
                                                    {"relevance", "A"},
                                                    {"index", "yp"},
                                                    {"offset", "20"}}));
    EXPECT_EQ(pairsOf(requests[2].query), withBase({{"q", "marina"},
                                                    {"pageSize", "20"},
                                                    {"phase", "first"},
                                                    {"relevance", "A"},
                                                    {"index", "wp"}}));
    EXPECT_EQ(outcomes(), QStringList(3, "kNotificationSearchCompleted"));
    const auto results = model().searchResults;
    ASSERT_TRUE(results);
    EXPECT_EQ(results->ypResults->results.size(), 40u);
    // The second answer states 20 hits for itself, and appending adds them up: 20 + 20 = 40. The
    // switch to persons leaves this list as it was.
    EXPECT_EQ(results->ypResults->hits, 40);
    EXPECT_TRUE(results->ypResults->lastSearchWasAppend);
    EXPECT_EQ(results->wpResults->results.size(), 3u);
    EXPECT_TRUE(results->filterChangeSearch);
    EXPECT_EQ(model().filterState, 111);
    // The methods are kept for each list: companies were last loaded by a next page (1, after 0
    // for the first search), persons by a change of list (4).
    EXPECT_EQ(manager().lastYpMethod, 1);
    EXPECT_EQ(manager().lastWpMethod, 4);
}

} // namespace
