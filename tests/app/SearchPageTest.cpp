// The search page and what it is made of, in the running application's platform: suggestions
// from a loopback service, the result rows, the filter and sort selectors, the page's typing,
// paging and clearing, and the information page's rows and buttons.
#include "AppFixture.h"
#include "JsonText.h"
#include "SearchAnswers.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "search/CompanyRecords.h"
#include "search/InfoPageViewController.h"
#include "search/MobileBackendManager.h"
#include "search/PersonRecords.h"
#include "search/ResultViewController.h"
#include "search/SearchViewController.h"
#include "shell/TLVAlertManager.h"
#include "support/HostileReplies.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "controls/Buttons.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"

#include <QBuffer>
#include <QTest>
#include <QUrl>

#include <map>

namespace {

using app::AppModel;
using app::BaseValueObject;
using testsupport::LoopbackHttpServer;
using apptest::Pairs;
using apptest::pairsOf;

// Builds a company from bare JSON members, such as "id": "c1", without the outer braces. At least
// one member is needed, since the text before it already ends in a comma.
std::shared_ptr<app::FullCompany> company(const std::string& members)
{
    return BaseValueObject::initWithInfo<app::FullCompany>(apptest::parseJson(R"({"type": "Feature", )" + members + "}"));
}

// The same for a person. Persons keep their numbers as objects with a phoneNumber member, where
// companies have plain strings.
std::shared_ptr<app::BasePerson> person(const std::string& members)
{
    return BaseValueObject::initWithInfo<app::BasePerson>(apptest::parseJson(R"({"type": "Feature", )" + members + "}"));
}

// An answer with counts for the three lists and `shown` companies of `total`.
std::string answerWith(int companies, int persons, int places, int shown = 0, int total = 0)
{
    // The three counts and the list are independent of each other: answerWith(250, 0, 3, 2, 250)
    // announces 250 companies but carries two. With the defaults the list is empty, which is
    // enough for tests that look at counts alone.
    return R"({"displ": {"index": "yp"}, "search": {"yp": )" + apptest::companyPage(shown, 0, total) +
           R"(}, "apiMetaData": {"searchWord": "marina", "numberOfYellowHits": )" + std::to_string(companies) +
           R"(, "numberOfWhiteHits": )" + std::to_string(persons) + R"(, "numberOfGeoHits": )" +
           std::to_string(places) + "}}";
}

// Records both callbacks in one list, so a test can check their order as well as their content. A
// success with no suggestions reads "x: " and a failure "x failed", which keeps the two apart.
class Suggestions : public app::SearchSuggestConnectorDelegate {
public:
    void searchSuggestForSearchWord(const QString& word, const QStringList& results) override
    {
        heard << word + ": " + results.join(",");
    }
    void searchSuggestFailed(const QString& word) override { heard << word + " failed"; }
    QStringList heard;
};

// Gives each test a started server, settings that point at it and a small window to present pages
// over. Answers reach a page either over the network, awaited with waitFor(), or straight from
// modelHolds() followed by the page's searchCompleted().
class SearchPage : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Started before the settings are made, because the addresses in them contain the port.
        ASSERT_TRUE(server.start());
        // The managers and the search model outlive a single test, so what an earlier one left in
        // them is dropped here and again in TearDown().
        app::MobileBackendManager::resetInstance();
        app::LocationManager::resetInstance();
        apptest::resetSearchModel();
        // The two services are addressed differently: the suggestion URL is complete, while the
        // search base has no scheme and takes it from SEARCH_API_PROTOCOL. The single category is
        // what gives the category table its one row in the tests below.
        settings().setAppSettings(QVariantMap{
            {"MOBILE_BACKEND", QVariantMap{{"URL", QString::fromStdString(server.url("/mobile/"))},
                                           {"SUGGEST", "suggest"},
                                           {"PROFILE", "boating"},
                                           {"KEY", "k3y"},
                                           {"COUNTRY_CODE", "NO"}}},
            {"CATEGORIES", QVariantList{QVariantMap{{"LABEL_EN", "Fuel"}, {"LABEL_SE", "Drivmedel"},
                                                    {"LABEL_NO", "Drivstoff"}, {"SEARCH_WORD", "fuel"},
                                                    {"HEADING_CODE", "12"}}}},
            {"SEARCH_API_BASE", QString("127.0.0.1:%1/search").arg(server.port())},
            {"SEARCH_API_PROTOCOL", "http"},
            {"SEARCH_API_MOBILEBACKEND", QVariantMap{{"FULL", QVariantMap{{"URL", "mobile/full"}}}}},
            {"SEARCH_API_PROFILES",
             QVariantMap{{"production", QVariantMap{{"SEARCH_API_KEY", "s"}, {"SEARCH_API_HOST", "h"}}}}},
            {"TURN_BY_TURN", QVariantMap{{"TURN_BY_TURN_NAME", "Navigate"},
                                         {"TURN_BY_TURN_BASEURL", "navapp://"},
                                         {"TURN_BY_TURN_PARAMETERS", "?daddr=%f,%f"},
                                         {"TURN_BY_TURN_APPSTORE", "https://store.example/navapp"}}},
            {"CORE_APP", QVariantMap{{"CORE_APP_BRAND_NAME", "Directory"},
                                     {"CORE_APP_BASEURL", "dirapp://hit/%@?type=%@"},
                                     {"CORE_APP_APPSTORE", "https://store.example/dir"}}},
        });
        // The description is a format filled with the count, the search word and the word for
        // "nearby", so two hits read "2 hits for ... nearby".
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                  "\"search_description_base_html\" = \"%d hits for %@ %@\";\n\"nearby\" = \"nearby\";\n"
                  "\"search_failed\" = \"Search failed.\";\n\"search_not_configured\" = \"No search service.\";\n");
        window = std::make_unique<app::ui::Window>();
        window->resize(320, 480);
        // An empty controller that exists so that pages can be presented over it and dismissed
        // again.
        window->setRootViewController(new app::ui::ViewController);
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        // The window goes first, and the pages in it with it, while the managers and the server
        // they use still exist.
        window.reset();
        app::MobileBackendManager::resetInstance();
        app::LocationManager::resetInstance();
        apptest::resetSearchModel();
        server.stop();
        AppFixture::TearDown();
    }
    // The answer becomes the model's current search.
    static void modelHolds(const std::string& answer)
    {
        // This only fills the model. A page that is already open takes the answer up when the test
        // calls its searchCompleted().
        AppModel::getAppModel().searchResults = app::FullMapApiSearchResultsVO::initWithResults(apptest::parseJson(answer), false);
    }
    void placeDevice()
    {
        // The manager is created before updates start and the fix is set, so it is there to
        // receive the fix.
        app::LocationManager::getInstance();
        platform->location().startUpdatingLocation();
        platform::LocationFix fix;
        fix.latitude = 59.0;
        fix.longitude = 11.0;
        // A failed assertion leaves this helper but not the test that called it.
        ASSERT_TRUE(platform->location().setFix(fix));
    }
    // The page in a navigation stack presented over the window's root.
    app::SearchViewController* openPage()
    {
        // The caller gets a pointer for looking at the page and must not delete it. The view is
        // loaded before returning, so the labels and tables exist at once.
        auto* page = new app::SearchViewController;
        auto* stack = new app::ui::NavigationController(page);
        EXPECT_TRUE(window->rootViewController()->presentViewController(stack, false));
        page->loadViewIfNeeded();
        return page;
    }
    bool waitFor(const std::function<bool()>& ready)
    {
        // Network answers need the real event loop, while the application's own callbacks wait in
        // the platform's scheduler, so both are served on every poll. Time-outs and animations
        // follow the scheduler's clock, which the tests move with advance(). After 20 real seconds
        // the wait gives up and returns false.
        return QTest::qWaitFor(
            [&] {
                platform->scheduler().runPending();
                return ready();
            },
            20000);
    }
    void advance(int ms) { ASSERT_TRUE(platform->scheduler().advance(ms)); }
    QStringList openedUrls() const
    {
        QStringList urls;
        for (const QJsonObject& entry : platform->recorders().openURL.entries())
            urls << entry.value("url").toString();
        return urls;
    }
    // section('_', 2) keeps everything from the third field on, underscores included:
    // "lead.k_yp_phone_click" becomes "phone_click". A page type containing an underscore would
    // shift the fields.
    QStringList analyticsLeads() const
    {
        QStringList leads;
        // "lead.<kind>_<page>_<lead>": the lead type is what follows the page type.
        for (const QJsonObject& entry : platform->recorders().analytics.entries())
            if (entry.value("action").toString().startsWith("lead."))
                leads << entry.value("action").toString().section('_', 2);
        return leads;
    }

    // A test may stop it early to have connections refused; TearDown() then calls stop() a second
    // time.
    LoopbackHttpServer server;
    std::unique_ptr<app::ui::Window> window;
};

// Suggestions.

TEST_F(SearchPage, SuggestionAnswersBecomeListsOrFailures)
{
    // Entries without a string under "text" are skipped and the rest survive, so five entries give
    // "a,b". An empty list is still a success. A missing list, an object in its place, a bare
    // array or broken JSON is a failure.
    struct Case {
        std::string body;
        QString heard;
    } cases[] = {
        {R"({"suggestions": [{"text": "a"}, {"other": 1}, {"text": "b"}, "c", {"text": 5}]})", "x: a,b"},
        {R"({"suggestions": []})", "x: "},
        {R"({"other": []})", "x failed"},
        {R"({"suggestions": {"text": "a"}})", "x failed"},
        {R"([{"text": "a"}])", "x failed"},
        {"not json", "x failed"},
    };
    for (const Case& c : cases) {
        server.setReply("/mobile/suggest", {200, c.body});
        // A new listener and connector for each body, so one case cannot hear the answer to
        // another.
        Suggestions listener;
        app::SearchSuggestConnector connector;
        connector.setDelegate(&listener);
        connector.suggestForSearchWord("x");
        ASSERT_TRUE(waitFor([&] { return !listener.heard.isEmpty(); })) << c.body;
        // Comparing the whole list also shows that the answer was told once and not twice.
        EXPECT_EQ(listener.heard, QStringList{c.heard}) << c.body;
    }
    // A refused connection fails too.
    server.stop();
    // Another word is used here, so the failure heard must belong to this request.
    Suggestions listener;
    app::SearchSuggestConnector connector;
    connector.setDelegate(&listener);
    connector.suggestForSearchWord("y");
    ASSERT_TRUE(waitFor([&] { return !listener.heard.isEmpty(); }));
    EXPECT_EQ(listener.heard, QStringList{"y failed"});
}

TEST_F(SearchPage, SuggestionRequestsCarryTheirPairsAndTheLatestWordWins)
{
    server.setReply("/mobile/suggest", {200, R"({"suggestions": [{"text": "ab"}]})"});
    Suggestions listener;
    app::SearchSuggestConnector connector;
    connector.setDelegate(&listener);
    connector.suggestForSearchWord("a");
    // The word contains the characters that separate pairs in a query. Sent unencoded it would
    // arrive as q=a and b=c+d, so finding it whole among the requests proves the encoding.
    connector.suggestForSearchWord("a&b=c+d");
    // The cancelled request fails at once, named with the latest text.
    EXPECT_EQ(listener.heard, QStringList{"a&b=c+d failed"});
    // Two entries in all: the failure of the cancelled request, heard before any waiting, and this
    // answer.
    ASSERT_TRUE(waitFor([&] { return listener.heard.size() == 2; }));
    EXPECT_EQ(listener.heard.last(), "a&b=c+d: ab");
    // The cancelled "a" may still reach the server, and after the newer request: find the
    // latest word's request among those the server saw.
    // Neither a map nor a fix: no place at all, rather than a made-up 0, 0.
    const Pairs expected{
        {"profile", "boating"}, {"key", "k3y"}, {"q", "a&b=c+d"}, {"country", "NO"}, {"num_hits", "5"}};
    // Without this flag the test would pass if no request matched, because the comparison stands
    // inside the loop.
    bool seen = false;
    for (const auto& request : server.requests()) {
        const Pairs pairs = pairsOf(request.query);
        if (pairs.count("q") && pairs.at("q") == "a&b=c+d") {
            // The whole set of pairs is compared, so an unexpected xcoord or ycoord would fail
            // here too.
            EXPECT_EQ(pairs, expected);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);

    // Returns the pairs of the last request for a word, or none if it was not sent. A missing
    // coordinate then reads as an empty string and fails the comparison.
    const auto sentFor = [&](const QString& word) {
        Pairs sent;
        for (const auto& request : server.requests()) {
            const Pairs pairs = pairsOf(request.query);
            if (pairs.count("q") && pairs.at("q") == word)
                sent = pairs;
        }
        return sent;
    };
    // A fix without a map: the boat's place.
    placeDevice();
    connector.suggestForSearchWord("f");
    ASSERT_TRUE(waitFor([&] { return listener.heard.size() == 3; }));
    // The fix is latitude 59, longitude 11: x carries the longitude, and whole numbers are sent
    // without decimals.
    EXPECT_EQ(sentFor("f")["xcoord"], "11");
    EXPECT_EQ(sentFor("f")["ycoord"], "59");
    // The map's centre before the boat.
    platform::LocationFix centre;
    // Chosen to differ from the fix in both coordinates, so the request shows which of the two
    // places was used.
    centre.latitude = 59.5;
    centre.longitude = 10.25;
    AppModel::getAppModel().mapCenterLocation.set(centre);
    connector.suggestForSearchWord("q");
    ASSERT_TRUE(waitFor([&] { return listener.heard.size() == 4; }));
    EXPECT_EQ(sentFor("q")["xcoord"], "10.25");
    EXPECT_EQ(sentFor("q")["ycoord"], "59.5");
    // The key rides in the query, never in a log line.
    for (const QString& line : console)
        EXPECT_FALSE(line.contains("k3y")) << line.toStdString();
}

TEST_F(SearchPage, SuggestionsShowOnlyWhenThereAreSome)
{
    app::SearchViewController* page = openPage();
    // One table serves both lists and its tag tells which is up: 33 for the categories, 66 for the
    // suggestions.
    EXPECT_EQ(app::SearchViewController::tagOf(page->suggestionCategoryTable), 33);
    EXPECT_EQ(page->suggestionCategoryTable->model()->rowCount(), 1); // the one category
    // The callback is called directly, without the connector, so no request is involved. With
    // nothing shown yet, an empty list leaves the categories in place.
    page->searchSuggestForSearchWord("m", {});
    EXPECT_FALSE(page->isSuggestionsActive);
    page->searchSuggestForSearchWord("m", {"marina", "marine"});
    EXPECT_TRUE(page->isSuggestionsActive);
    EXPECT_EQ(app::SearchViewController::tagOf(page->suggestionCategoryTable), 66);
    EXPECT_EQ(page->suggestionCategoryTable->model()->rowCount(), 2);
    // An empty list afterwards keeps what is shown; an empty controller has no section.
    page->searchSuggestForSearchWord("m", {});
    EXPECT_EQ(page->suggestionCategoryTable->model()->rowCount(), 2);
    EXPECT_EQ(page->suggestionController->numberOfSectionsInTableView(nullptr), 1);
    // Emptying the controller itself does remove the section, unlike an empty answer given to the
    // page.
    page->suggestionController->setSuggestions({});
    EXPECT_EQ(page->suggestionController->numberOfSectionsInTableView(nullptr), 0);
    // Choosing a suggestion puts it into the field and starts no search.
    page->suggestionController->setSuggestions({"marina", "marine"});
    page->didSelectRowAtIndexPath(page->suggestionCategoryTable, {0, 1});
    // Section 0, row 1 is the second suggestion.
    EXPECT_EQ(page->searchBar->text(), "marine");
    // Counts every request to the server, so it rules out a new suggestion request as well as a
    // search.
    EXPECT_EQ(server.requestCount(), 0u);
}

// A suggestion request that fails (every hostile answer, a silent server at its 15 s) is said
// over the categories, which stay below it; one cancelled by the next key is not, and an answer
// takes the words away. Without a suggestion service the page says that none is set up.
TEST_F(SearchPage, AFailedSuggestionRequestIsSaidOverTheCategoriesAndACancelledOneIsNot)
{
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                       "\"search_suggestions_failed\" = \"Suggestions could not be fetched\";\n"
                       "\"search_suggestions_not_configured\" = \"No suggestion service is set up.\";\n");
    app::SearchViewController* page = openPage();
    // A hidden label counts as saying nothing even if it still holds a text, so an empty string
    // means that the user sees no message.
    const auto said = [page] {
        return page->suggestionStatusLabel->isHidden() ? QString() : page->suggestionStatusLabel->text();
    };
    const std::string answer = R"({"suggestions": [{"text": "marina"}]})";
    // Not every kind is a failure: `fails` says which ones the page has to report. The others must
    // end with the suggestions shown and no message.
    for (const testsupport::HostileReply& kind : testsupport::hostileReplies()) {
        SCOPED_TRACE(kind.name);
        const LoopbackHttpServer::Reply reply = kind.reply(answer, "application/json", server.url("/mobile/suggest"));
        server.setReply("/mobile/suggest", reply);
        // The server is shared by all kinds and its count keeps growing, so the new request is
        // recognised by a count above this one.
        const size_t asked = server.requestCount();
        page->searchBar->setText("ma");
        // The text is set in the field and the change is reported by hand, as both happen when a
        // user types.
        page->textFieldDidChange("ma");
        // A silent or dripping server is given up at the answer's 15 s, on the page's clock.
        if (reply.stall || reply.dripIntervalMs > 0) {
            // The clock may be moved only once the request has reached the server; otherwise the
            // limit could pass before there was anything to be silent about.
            ASSERT_TRUE(waitFor([&] { return server.requestCount() > asked; }));
            // The limit is tested from both sides: at 14900 ms the request is still running, and
            // the 100 ms after that complete the 15000.
            advance(14900);
            EXPECT_TRUE(page->suggestionConnector->isRunning());
            advance(100);
        }
        ASSERT_TRUE(waitFor([&] { return !page->suggestionConnector->isRunning(); }));
        EXPECT_EQ(said(), kind.fails ? "Suggestions could not be fetched" : "");
        // After a failure the table still shows the categories; after a good answer it has changed
        // to the suggestions.
        EXPECT_EQ(app::SearchViewController::tagOf(page->suggestionCategoryTable), kind.fails ? 33 : 66);
        if (kind.fails) {
            // Said above the categories, which stay below it in full.
            EXPECT_EQ(page->suggestionStatusLabel->geometry().bottom() + 1, page->suggestionCategoryTable->y());
            EXPECT_EQ(page->suggestionCategoryTable->model()->rowCount(), 1);
        }
        // Emptied, the field takes the words away with the suggestions.
        page->searchBar->setText("");
        // Besides checking that the message goes, this brings the page back to its starting state
        // for the next kind.
        page->textFieldDidChange("");
        EXPECT_EQ(said(), "");
    }
    // The next key cancels the request before: that is no failure to tell.
    server.setReply("/mobile/suggest", {200, answer});
    page->textFieldDidChange("m");
    page->textFieldDidChange("ma");
    // Checked right after the second key, when the first request has just been cancelled, and
    // again once the second has been answered.
    EXPECT_EQ(said(), "");
    ASSERT_TRUE(waitFor([&] { return !page->suggestionConnector->isRunning(); }));
    EXPECT_EQ(said(), "");

    // An empty address is what the page takes for no service.
    settings().setAppSettings(QVariantMap{{"MOBILE_BACKEND", QVariantMap{{"URL", ""}}}});
    // The old page is dismissed without animation, which leaves the root free to present the next
    // one at once.
    window->rootViewController()->dismissViewControllerAnimated(false);
    app::SearchViewController* unset = openPage();
    // No waiting is needed: with no service to ask, the message is there as soon as the key is
    // typed.
    unset->textFieldDidChange("m");
    EXPECT_FALSE(unset->suggestionStatusLabel->isHidden());
    EXPECT_EQ(unset->suggestionStatusLabel->text(), "No suggestion service is set up.");
}

// Selectors.

TEST_F(SearchPage, FilterButtonsShowCountsAndReportOnlyChanges)
{
    // Keeps every report in order, so a missing or repeated one shows up when the lists are
    // compared.
    struct Delegate : app::FilterStateSelectorDelegate {
        void filterStateChanged(int state) override { states.push_back(state); }
        void optionButtonToggled(bool selected) override { toggles.push_back(selected); }
        std::vector<int> states;
        std::vector<bool> toggles;
    } delegate;
    // The number is shown in full up to 99 and capped from 100 on. Zero shows nothing and disables
    // the button.
    const std::pair<int, QString> counts[] = {{0, ""}, {7, "7"}, {99, "99"}, {100, "99+"}, {250, "99+"}};
    for (const auto& [count, text] : counts) {
        EXPECT_EQ(app::FilterStateSelectorView::countText(count), text) << count;
        // The model must hold the answer before updateStates(), which takes the counts from it.
        // The place count is 0 throughout, hence the disabled map button.
        modelHolds(answerWith(count, 7, 0));
        app::FilterStateSelectorView selector;
        // The filter states used in these tests are 110 for companies, 111 for persons and 112 for
        // places.
        selector.updateStates(110);
        EXPECT_EQ(selector.companyButton->text(), text);
        EXPECT_EQ(selector.companyButton->isEnabled(), count > 0);
        EXPECT_FALSE(selector.mapButton->isEnabled());
    }
    app::FilterStateSelectorView selector;
    selector.setDelegate(&delegate);
    selector.updateStates(110);
    // Companies are already the active filter. A click would uncheck an ordinary checkable button,
    // so the test asks that it stays checked and that nothing is reported.
    QTest::mouseClick(selector.companyButton, Qt::LeftButton);
    EXPECT_TRUE(delegate.states.empty());
    EXPECT_TRUE(selector.companyButton->isChecked());
    // The model still holds the last answer of the loop, with 7 persons, so there is something to
    // choose.
    selector.personFilterStateSelected();
    EXPECT_EQ(delegate.states, std::vector<int>{111});
    EXPECT_TRUE(selector.personButton->isChecked());
    EXPECT_FALSE(selector.companyButton->isChecked());
    // The option state flips with each call and starts from off, so the first report is true and
    // the second false.
    selector.notifyDelegateOptionButtonToggled();
    selector.notifyDelegateOptionButtonToggled();
    EXPECT_EQ(delegate.toggles, (std::vector<bool>{true, false}));
}

TEST_F(SearchPage, SortTogglesAndTheResultScreensCounts)
{
    struct Delegate : app::SortSelectorDelegate {
        void sortingStateChanged(int state) override { states.push_back(state); }
        std::vector<int> states;
    } delegate;
    app::SortSelectorView sort;
    sort.setDelegate(&delegate);
    // The first choice sorts by name (93) and the second one undoes it, going back to relevance
    // (90).
    sort.alphabeticSelected();
    sort.alphabeticSelected();
    sort.proximitySelected(); // no device position: nothing
    EXPECT_EQ(delegate.states, (std::vector<int>{93, 90}));
    EXPECT_EQ(sort.proximityIconName, "sort_location_disabled.png");
    // With a position known, the same call that did nothing above reports 91 and the icon loses
    // its disabled form.
    placeDevice();
    sort.proximitySelected();
    EXPECT_EQ(delegate.states.back(), 91);
    EXPECT_EQ(sort.proximityIconName, "sort_location.png");
    EXPECT_TRUE(sort.proximityButton->property("selectedBackground").toBool());

    // The result screen: "-" on a disabled button, the plain count on an enabled one.
    modelHolds(answerWith(250, 0, 3, 2, 250));
    // Decides which of the answer's lists the screen shows and which button is checked.
    AppModel::getAppModel().filterState = 110;
    app::ResultViewController results;
    results.loadViewIfNeeded();
    results.updateStates();
    // The count is not capped here; the filter selector would show 99+ for the same answer.
    EXPECT_EQ(results.companyButton->text(), "250");
    EXPECT_EQ(results.personButton->text(), "-");
    EXPECT_FALSE(results.personButton->isEnabled());
    EXPECT_EQ(results.placeButton->text(), "3");
    EXPECT_TRUE(results.companyButton->isChecked());
    // The list holds what the answer carried, two companies, and not the 250 it announced.
    EXPECT_EQ(results.results.size(), 2u);
    // Choosing a filter also sets the sorting to relevance (90) and tells the rest of the
    // application.
    results.selectButton(results.placeButton);
    EXPECT_EQ(AppModel::getAppModel().filterState, 112);
    EXPECT_EQ(AppModel::getAppModel().sortingState, 90);
    EXPECT_TRUE(posts.contains("kNotificationFilter"));
}

// Rows.

TEST_F(SearchPage, ResultRowsPickTheirAction)
{
    const std::string homepage = R"("links": [{"type": "HOMEPAGE", "label": "Shop", "href": "https://shop.example"}])";
    // A number wins over a homepage. A homepage shows its label, or its address if the label is
    // empty. On a tablet a number is shown without a button, as there is nothing to dial with,
    // while a homepage keeps its button. With neither, the phone image stays set but its button is
    // hidden.
    struct Case {
        const char* what;
        std::shared_ptr<BaseValueObject> record;
        platform::Device::Idiom idiom;
        QString number;
        QString image;
        bool buttonShown;
    } cases[] = {
        {"number and homepage", company(R"("phoneNumbers": ["22 33 44 55"], )" + homepage),
         platform::Device::Idiom::Phone, "22 33 44 55", "action_phone", true},
        {"homepage only", company(homepage), platform::Device::Idiom::Phone, "Shop", "action_website", true},
        {"homepage without label", company(R"("links": [{"type": "HOMEPAGE", "label": "", "href": "https://shop.example"}])"),
         platform::Device::Idiom::Phone, "https://shop.example", "action_website", true},
        {"neither", company(R"("companyName": "Bare")"), platform::Device::Idiom::Phone, "", "action_phone", false},
        {"tablet with number", company(R"("phoneNumbers": ["22 33 44 55"])"), platform::Device::Idiom::Pad,
         "22 33 44 55", "action_phone", false},
        {"tablet homepage only", company(homepage), platform::Device::Idiom::Pad, "Shop", "action_website", true},
        {"person with number", person(R"("name": "Berg", "phoneNumbers": [{"phoneNumber": "900 11 222"}])"),
         platform::Device::Idiom::Phone, "900 11 222", "action_phone", true},
        {"person without number", person(R"("name": "Berg")"), platform::Device::Idiom::Phone, "", "action_phone",
         false},
    };
    for (const Case& c : cases) {
        // The kind of device has to be set before the cell is made and filled, since the choice of
        // action depends on it.
        start(c.idiom);
        app::ResultViewCell cell;
        // A row reused from another record keeps nothing of it.
        cell.populate(company(R"("companyName": "Old", "phoneNumbers": ["1"])"));
        cell.populate(c.record);
        // The record without number or homepage is the telling case: the "1" of the earlier record
        // must be gone.
        EXPECT_EQ(cell.numberLabel->text(), c.number) << c.what;
        EXPECT_EQ(cell.callButtonImage(), c.image) << c.what;
        EXPECT_EQ(!cell.callButton->isHidden(), c.buttonShown) << c.what;
        EXPECT_NE(cell.nameLabel->text(), "Old") << c.what;
    }
}

TEST_F(SearchPage, LogosLoadInTheBackgroundOrStayHidden)
{
    // The unusual size of 8 by 4 makes the served picture easy to recognise later.
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    // The picture is encoded straight into the byte array, so the server sends a real PNG without
    // a file being needed.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.setReply("/logo.png", {200, png.toStdString()});
    server.setReply("/text.png", {200, "not a picture"});
    server.setReply("/error.png", {404, "missing"});
    // One picture that loads and three ways to have none: an answer that is no picture, an error
    // status and an address that is not on the web.
    const std::pair<QString, bool> cases[] = {
        {QString::fromStdString(server.url("/logo.png")), true},
        {QString::fromStdString(server.url("/text.png")), false},
        {QString::fromStdString(server.url("/error.png")), false},
        {"file:///etc/hostname", false},
    };
    for (const auto& [url, shown] : cases) {
        app::ResultViewCell cell;
        cell.populate(company(R"("links": [{"type": "MOBILE_LOGO", "href": ")" + url.toStdString() + "\"}]"));
        // The full width is reserved as soon as the row is filled, before the outcome is known,
        // and goes to 0 if the logo cannot be had.
        EXPECT_EQ(cell.logoWidth, 60) << url.toStdString(); // shown while it loads
        // Not loading is not enough to wait for, as it could also hold before the load has begun.
        // The row has settled once it has either given up its width or received a picture.
        ASSERT_TRUE(waitFor([&] { return !cell.logoImageView->isLoading() && (cell.logoWidth == 0 || !cell.logoImageView->image().isNull()); }))
            << url.toStdString();
        EXPECT_EQ(cell.logoWidth, shown ? 60 : 0) << url.toStdString();
        // The size() of a null picture is 0 by 0, while a default QSize is -1 by -1, so the empty
        // case is mapped by hand to compare equal.
        EXPECT_EQ(cell.logoImageView->image().isNull() ? QSize() : cell.logoImageView->image().size(),
                  shown ? QSize(8, 4) : QSize())
            << url.toStdString();
    }
    // The information page widens its logo once the picture is there.
    app::InfoPageViewController page(
        company(R"("links": [{"type": "MOBILE_LOGO", "href": ")" + server.url("/logo.png") + "\"}]"));
    page.loadViewIfNeeded();
    // The opposite of the result row, which starts at 60 and shrinks on failure.
    EXPECT_EQ(page.logoWidth, 0);
    ASSERT_TRUE(waitFor([&] { return page.logoWidth == 60; }));
}

TEST_F(SearchPage, TheCallActionDialsOnlyPlainNumbers)
{
    // Spaces and hyphens are dropped and a leading plus is kept. A number with anything else in it
    // is refused as a whole, not trimmed to its digits: "22?call=1" dials nothing.
    struct Case {
        const char* number;
        QString dialled;
    } cases[] = {
        {"22 33-44 55", "tel:22334455"},
        {"+47 22 33 44 55", "tel:+4722334455"},
        {"22 33 44 55;x", ""},
        {"22?call=1", ""},
    };
    for (const Case& c : cases) {
        // All cases run on one platform, so both logs are replaced; otherwise a refused number
        // would still show the call from the case before.
        platform->recorders().openURL = platform::Recorder("openURL");
        platform->recorders().analytics = platform::Recorder("analytics");
        app::ResultViewCell cell;
        cell.populate(company(std::string(R"("phoneNumbers": [")") + c.number + "\"]"));
        cell.callButtonClicked();
        EXPECT_EQ(openedUrls(), c.dialled.isEmpty() ? QStringList() : QStringList{c.dialled}) << c.number;
        // A refused number must not be counted as a call either.
        EXPECT_EQ(analyticsLeads(), c.dialled.isEmpty() ? QStringList() : QStringList{"phone_click"}) << c.number;
    }
}

// The page.

TEST_F(SearchPage, EmptyingTheFieldClearsTheSearchOnce)
{
    app::SearchViewController* page = openPage();
    modelHolds(answerWith(3, 0, 0, 3, 3));
    AppModel::getAppModel().filterState = 110;
    // Gives the page three rows, so there is a search to be cleared later.
    page->searchCompleted();
    ASSERT_EQ(page->searchResultTable->model()->rowCount(), 3);
    // Ends the typing. The overlay fades out, and 400 ms on the scheduler's clock are enough for
    // it to be gone.
    page->textFieldShouldReturn();
    advance(400);
    EXPECT_TRUE(page->darkOverlay->isHidden());
    page->searchBar->setText("a");
    page->textFieldDidChange("a");
    // Puts suggestions on the screen, so that the return of the categories can be seen afterwards.
    page->searchSuggestForSearchWord("a", {"ab"});
    // Dropped so that the count below covers the emptying alone.
    posts.clear();
    page->searchBar->setText("");
    page->textFieldDidChange("");
    advance(400);
    EXPECT_EQ(AppModel::getAppModel().searchResults, nullptr);
    EXPECT_EQ(page->searchResultTable->model()->rowCount(), 0);
    EXPECT_FALSE(page->darkOverlay->isHidden());
    // Being visible is not enough, as the overlay could still be part-way through its fade.
    EXPECT_EQ(app::ui::alpha(page->darkOverlay), 1.0);
    EXPECT_EQ(app::SearchViewController::tagOf(page->suggestionCategoryTable), 33);
    // The map must be told once: neither the reset of the suggestions nor that of the results may
    // tell it a second time.
    EXPECT_EQ(posts.count("kNotificationClearSearchOnMap"), 1);
    // The request for "a" was ended: its suggestions cannot come back over the categories.
    EXPECT_FALSE(page->suggestionConnector->isRunning());
}

TEST_F(SearchPage, CategoryLabelsFollowTheFirstLanguageExactly)
{
    const QVariantMap category{{"LABEL_EN", "Fuel"}, {"LABEL_SE", "Drivmedel"}, {"LABEL_NO", "Drivstoff"}};
    // Only the first language counts, and it must match exactly. "sv" gives the Swedish label but
    // "sv-SE" the English one, and a "sv" in second place is not looked at. With no language at
    // all the label is English.
    const std::pair<QStringList, QString> cases[] = {
        {{"sv"}, "Drivmedel"}, {{"sv-SE"}, "Fuel"}, {{"nb", "sv"}, "Drivstoff"}, {{"en-GB", "sv"}, "Fuel"}, {{}, "Fuel"}};
    for (const auto& [languages, label] : cases) {
        platform->device().setPreferredLanguages(languages);
        EXPECT_EQ(app::CategoriesTableViewController::labelString(category), label) << languages.join(',').toStdString();
    }
    // Choosing a category searches for its word and code.
    app::SearchViewController* page = openPage();
    page->didSelectRowAtIndexPath(page->suggestionCategoryTable, {0, 0});
    // No reply has been set for the search: the test looks at what was asked and not at the
    // answer.
    ASSERT_TRUE(waitFor([&] { return server.requestCount() > 0; }));
    const Pairs sent = pairsOf(server.requests().back().query);
    // A missing heading code is turned into an empty string, so it fails the comparison instead of
    // at().
    EXPECT_EQ(sent.count("heading_code") ? sent.at("heading_code") : QString(), "12");
    EXPECT_TRUE(QString::fromStdString(server.requests().back().query).contains("fuel"));
}

TEST_F(SearchPage, ScrollingAsksForTheNextPageOnce)
{
    // Two pages of 20 shown (an answer holds no more than the page asked for).
    const auto yp = [](int offset) {
        // Each page carries 20 companies of 100, so the list is never complete in the first part
        // of this test.
        return R"({"displ": {"index": "yp"}, "search": {"yp": )" + apptest::companyPage(20, offset, 100) + "}}";
    };
    server.setReplies("/search/mobile/full", {{200, yp(0)}, {200, yp(20)}, {200, yp(40)}});
    app::SearchViewController* page = openPage();
    app::MobileBackendManager::getInstance().searchFor("marina");
    ASSERT_TRUE(waitFor([&] { return page->searchResults.size() == 20; }));
    // The second page is requested directly, to bring the list to 40 rows before the scrolling is
    // tried.
    app::MobileBackendManager::getInstance().extendSearchWith(20);
    ASSERT_TRUE(waitFor([&] { return page->searchResults.size() == 40; }));
    EXPECT_EQ(server.requestCount(), 2u);
    // Three rows come into view but one page is asked for: once isExtendSearchStarted is set,
    // further rows start nothing. The request count below goes from 2 to 3 and not beyond.
    page->tableViewWillDisplayRow(29);
    page->tableViewWillDisplayRow(30);
    page->tableViewWillDisplayRow(30);
    EXPECT_TRUE(page->isExtendSearchStarted);
    ASSERT_TRUE(waitFor([&] { return page->searchResults.size() == 60; }));
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(pairsOf(server.requests().back().query).at("pageSize"), "20");
    // Cleared when the page has arrived; if it stayed set, scrolling could not fetch the page
    // after it.
    EXPECT_FALSE(page->isExtendSearchStarted);

    // Everything shown: no further page.
    modelHolds(answerWith(40, 0, 0, 40, 40));
    page->searchCompleted();
    // The same kind of row as before, but now 40 of 40 are shown.
    page->tableViewWillDisplayRow(30);
    EXPECT_FALSE(page->isExtendSearchStarted);
}

TEST_F(SearchPage, AFailedSearchStopsTheStatusRowAndFreesPaging)
{
    app::SearchViewController* page = openPage();
    // 40 shown of 100, so that there is a next page to fail.
    modelHolds(answerWith(100, 0, 0, 40, 100));
    AppModel::getAppModel().filterState = 110;
    page->searchCompleted();
    // Set after the results are in place, so the request started by scrolling is the one that
    // meets the error.
    server.setReply("/search/mobile/full", {500, "no"});
    page->textFieldShouldReturn();
    page->tableViewWillDisplayRow(30);
    EXPECT_TRUE(page->isExtendSearchStarted);
    EXPECT_FALSE(page->resultStatusSpinner->isHidden());
    ASSERT_TRUE(waitFor([&] { return posts.contains("kNotificationSearchFailed"); }));
    // If the flag survived the failure, scrolling again would do nothing and the rest of the list
    // would be out of reach.
    EXPECT_FALSE(page->isExtendSearchStarted);
    EXPECT_TRUE(page->resultStatusSpinner->isHidden());
    // Lets the status row finish fading; the spinner above is hidden without waiting for that.
    advance(400);
    EXPECT_EQ(app::ui::alpha(page->resultStatus), 0.0);
}

TEST_F(SearchPage, AFailureIsSaidAboveTheListWhateverWentWrong)
{
    const auto reply = [](int status, const std::string& body) {
        LoopbackHttpServer::Reply made;
        made.status = status;
        made.body = body;
        return made;
    };
    // The body would be a good answer with three companies if it arrived whole, so the failure can
    // come only from the cut after 40 bytes.
    LoopbackHttpServer::Reply cut = reply(200, answerWith(3, 0, 0, 3, 3));
    cut.stallAfterBytes = 40; // the answer stops half-way and the connection stays open
    const struct {
        const char* what;
        LoopbackHttpServer::Reply reply;
        int waitMs; // on the application's clock: the request's time-out
        const char* says;
    } cases[] = {
        {"server error", reply(500, "<html>oops</html>"), 0, "Search failed."},
        // An error status says so even with a well-formed (empty) answer: never "nothing found".
        {"server error with an empty answer", reply(500, answerWith(0, 0, 0, 0, 0)), 0, "Search failed."},
        {"not found with an empty object", reply(404, "{}"), 0, "Search failed."},
        {"garbage", reply(200, "\x01\x02 not json"), 0, "Search failed."},
        {"answer cut short", cut, 31000, "Search failed."},
        {"no service set up", reply(200, ""), 0, "No search service."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected text also tells whether the case has a service, which saves a separate
        // member in the table.
        const bool configured = std::string(c.says) != "No search service.";
        // A copy with one value changed, so the rest of SetUp()'s settings stays in force and a
        // configured case gets its address back.
        QVariantMap settingsNow = *settings().appSettings();
        settingsNow["SEARCH_API_BASE"] = configured ? QString("127.0.0.1:%1/search").arg(server.port()) : QString();
        settings().setAppSettings(settingsNow);
        server.setReply("/search/mobile/full", c.reply);
        // The failure of the case before would otherwise end the wait below at once.
        posts.clear();
        app::SearchViewController* page = openPage();
        page->searchBar->setText("marina");
        page->textFieldShouldReturn();
        if (c.waitMs > 0) {
            ASSERT_TRUE(server.waitForRequests(1, 30000));
            // Moves the application's clock past the request's time-out, as a connection that
            // stays open would not end by itself.
            advance(c.waitMs);
        }
        ASSERT_TRUE(waitFor([&] { return posts.contains("kNotificationSearchFailed"); }));
        EXPECT_TRUE(page->searchDescription->html().contains(c.says)) << page->searchDescription->html().toStdString();
        // The message must not stand beside a spinner that still promises results.
        EXPECT_TRUE(page->resultStatusSpinner->isHidden());
        window->rootViewController()->dismissViewControllerAnimated(false);
        // Lets go of the connection held open by the cut answer before the next case begins.
        server.releaseStalled();
    }
    // The missing service is said once in the log, however often the user searches.
    EXPECT_EQ(console.filter("no address for the service of 'SEARCH_API_BASE'").size(), 1) << console.join('\n').toStdString();
}

TEST_F(SearchPage, TheDescriptionEscapesTheSearchWord)
{
    app::SearchViewController* page = openPage();
    modelHolds(answerWith(2, 0, 0, 2, 2));
    AppModel::getAppModel().filterState = 110;
    // Set after the model is filled. The description uses this word and not the "marina" that the
    // answer names.
    AppModel::getAppModel().activeSearchWord = "<img src=x onerror=alert(1)>";
    page->searchCompleted();
    const QString html = page->searchDescription->html();
    EXPECT_TRUE(html.startsWith("<div style='text-align:left; font-size:14px;")) << html.toStdString();
    // The markup arrives as text: the angle brackets are replaced while the rest of the word stays
    // readable.
    EXPECT_TRUE(html.contains("2 hits for &lt;img src=x onerror=alert(1)&gt; nearby")) << html.toStdString();
    const QJsonObject loaded = platform->recorders().webView.entries().last();
    // The default of true makes the check fail when the record has no such member, instead of
    // passing by accident.
    EXPECT_FALSE(loaded.value("javaScriptEnabled").toBool(true));
}

TEST_F(SearchPage, SortingByDistanceAndNameReordersTheShownList)
{
    // The device stands at latitude 59, longitude 11, and distances are measured from there. The
    // coordinates below give the longitude first, so "near" is off by 0.001 degrees, "mid" by 0.1
    // and "far" by 1 in both directions.
    placeDevice();
    app::SearchViewController* page = openPage();
    modelHolds(R"({"displ": {"index": "yp"}, "search": {"yp": {"features": [
        {"type": "Feature", "id": "far", "companyName": "ähtäri", "geometry": {"type": "Point", "coordinates": [12.0, 60.0]}},
        {"type": "Feature", "id": "near", "companyName": "Zulu", "geometry": {"type": "Point", "coordinates": [11.001, 59.001]}},
        {"type": "Feature", "id": "mid", "companyName": "alfa", "geometry": {"type": "Point", "coordinates": [11.1, 59.1]}}],
        "hits": 3, "totalHits": 3}}})");
    AppModel::getAppModel().filterState = 110;
    page->searchCompleted();
    // Reads the order from the page's own list each time it is called, so the same helper serves
    // every sorting below.
    auto ids = [&] {
        QStringList shown;
        for (const auto& record : page->searchResults)
            shown << record->getId();
        return shown;
    };
    page->sortingStateChanged(91);
    // Runs the work a change of sorting may leave in the scheduler, so the order is final when it
    // is read.
    platform->scheduler().runPending();
    EXPECT_EQ(ids(), (QStringList{"near", "mid", "far"}));
    // The language decides the order of names, so it is set before sorting by name (93) is asked
    // for.
    platform->device().setPreferredLanguages(QStringList{"sv"});
    page->sortingStateChanged(93);
    platform->scheduler().runPending();
    // Swedish order: "ä" after "z", case ignored.
    EXPECT_EQ(ids(), (QStringList{"mid", "near", "far"}));
    platform->device().setPreferredLanguages(QStringList{"en"});
    page->sortingStateChanged(93);
    platform->scheduler().runPending();
    // English treats "ä" as a form of "a", so "ähtäri" comes before "alfa" because h precedes l.
    // Under Swedish rules the same name came last.
    EXPECT_EQ(ids(), (QStringList{"far", "mid", "near"}));
    // Relevance keeps what is shown.
    page->sortingStateChanged(90);
    // Going back to relevance does not restore the order of the answer, which was far, near, mid.
    platform->scheduler().runPending();
    EXPECT_EQ(ids(), (QStringList{"far", "mid", "near"}));
}

TEST_F(SearchPage, APlaceIsSelectedFromTheMapAndChoosingItOnAPhonePutsThePageAway)
{
    app::SearchViewController* page = openPage();
    modelHolds(R"({"displ": {"index": "geo"}, "search": {"geo": {"type": "Feature", "addressId": "g1"}}})");
    // Places are shown under state 112. The answer holds a single place as an object and not as a
    // list, and it becomes one row.
    AppModel::getAppModel().filterState = 112;
    page->searchCompleted();
    ASSERT_EQ(page->searchResults.size(), 1u);
    EXPECT_EQ(page->heightForRowAtIndexPath(page->searchResultTable, {0, 0}), 90);
    // A press on its pin on the map selects its row.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationMapPOIPressed,
                                                            QVariant::fromValue(page->searchResults[0]));
    EXPECT_EQ(page->selectedResultRow, 0);
    // A place is merely selected in the list. A company pressed on the map opens its own page
    // instead.
    EXPECT_EQ(page->navigationController()->topViewController(), page);
    // Separates the choice in the list from the press on the map just before.
    posts.clear();
    page->didSelectRowAtIndexPath(page->searchResultTable, {0, 0});
    EXPECT_EQ(posts.count("kNotificationSelectPoi"), 1);
    // Dismissing is animated, so the page is gone only after the clock has moved. The test does
    // not touch `page` from here on.
    advance(400);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
}

TEST_F(SearchPage, OnATabletTheListBottomFollowsTheOrientation)
{
    start(platform::Device::Idiom::Pad);
    app::SearchViewController* page = openPage();
    // A tablet page starts with the landscape value before any rotation has been told. Portrait
    // gives 164, and turning back restores 252.
    EXPECT_EQ(page->categoryTableViewBottom, 252);
    page->willRotateToInterfaceOrientation(platform::Device::Orientation::Portrait);
    EXPECT_EQ(page->categoryTableViewBottom, 164);
    page->willRotateToInterfaceOrientation(platform::Device::Orientation::LandscapeLeft);
    EXPECT_EQ(page->categoryTableViewBottom, 252);
    EXPECT_EQ(page->heightForRowAtIndexPath(page->suggestionCategoryTable, {0, 0}), 40);
}

TEST_F(SearchPage, AMapPressOnACompanyOpensItsPage)
{
    app::SearchViewController* page = openPage();
    // Kept by the test, so that the object on the opened page can be compared by identity with the
    // one sent.
    auto hit = company(R"("id": "c1", "companyName": "Harbour")");
    posts.clear();
    // The company is converted to a pointer to the base type first. A QVariant remembers the exact
    // type put into it, and this is the one used for places too.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationMapPOIPressed,
                                                            QVariant::fromValue(std::shared_ptr<BaseValueObject>(hit)));
    // Gives the push time to finish before the top of the stack is looked at.
    advance(400);
    auto* info = dynamic_cast<app::InfoPageViewController*>(page->navigationController()->topViewController());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->valueObject, hit);
    EXPECT_FALSE(posts.contains("kNotificationSelectPoi"));
}

// The information page.

TEST_F(SearchPage, InformationPageRowsAndTheirActions)
{
    // The links are listed in the reverse of the order expected on the page, so the rows must
    // follow the page's own order and not that of the record.
    auto full = company(R"("id": "a/b c", "companyName": "Harbour", "phoneNumbers": ["22 33 44 55"],
        "links": [{"type": "FACEBOOK_LINK", "href": "https://fb.example/h"}, {"type": "EMAIL", "label": "Mail", "href": "post@h.example"},
                  {"type": "HOMEPAGE", "label": "Home", "href": "h.example"}])");
    app::InfoPageViewController page(full);
    page.loadViewIfNeeded();
    QStringList selectors;
    for (const QVariant& row : page.rows)
        selectors << row.toMap().value("selector").toString();
    EXPECT_EQ(selectors, (QStringList{"phone", "website", "email", "facebook"}));
    EXPECT_EQ(page.pageType, "yp");
    // Loading a company's page is logged by itself, before any row is pressed. This entry comes
    // first in the list, which is why mid(1) skips it further down.
    EXPECT_TRUE(analyticsLeads().contains("profile_view"));
    for (int row = 0; row < 4; ++row)
        page.didSelectRowAtIndexPath(page.infoTableView, {0, row});
    EXPECT_EQ(openedUrls(), (QStringList{"tel:22334455", "http://h.example", "https://fb.example/h"}));
    // Ends the test if there is no entry, since the next check reads the first one.
    ASSERT_EQ(platform->recorders().mailComposer.entries().size(), 1);
    EXPECT_EQ(platform->recorders().mailComposer.entries()[0].value("recipients").toArray().at(0).toString(),
              "post@h.example");
    // Reports the composer as finished. The dismissal is logged as a second entry, which is why
    // the count at the end of this test is 2.
    page.mailComposeControllerDidFinish("cancelled");
    EXPECT_EQ(platform->recorders().mailComposer.entries().last().value("event").toString(), "dismiss");
    EXPECT_EQ(analyticsLeads().mid(1),
              (QStringList{"phone_click", "homepage_click", "mail_click", "facebook_click"}));

    // The core-application link carries the id and type encoded; without the application, the
    // alert's button opens its store link.
    platform->device().setAppSchemes({"dirapp"});
    page.openInCoreApp();
    // The id "a/b c" contains a slash and a space. Encoded as a%2Fb%20c it stays one part of the
    // path, where a bare slash would split it.
    EXPECT_EQ(openedUrls().last(), "dirapp://hit/a%2Fb%20c?type=yp");

    // Links that are no web pages are not opened; no mail account: no composer.
    auto odd = company(
        R"j("links": [{"type": "FACEBOOK_LINK", "href": "javascript:alert(1)"}, {"type": "EMAIL", "label": "Mail", "href": "x@y"}])j");
    // Set before the page is made, so it holds whenever the page asks.
    platform->device().setCanSendMail(false);
    app::InfoPageViewController oddPage(odd);
    oddPage.loadViewIfNeeded();
    // The presses below are measured against this count, as the log still contains everything
    // opened earlier.
    const qsizetype opened = openedUrls().size();
    // Presses whatever rows the page has made, so the test does not depend on whether an unusable
    // link gets a row.
    for (int row = 0; row < static_cast<int>(oddPage.rows.size()); ++row)
        oddPage.didSelectRowAtIndexPath(oddPage.infoTableView, {0, row});
    EXPECT_EQ(openedUrls().size(), opened);
    EXPECT_EQ(platform->recorders().mailComposer.entries().size(), 2);
}

TEST_F(SearchPage, APersonPageHasNoRowsAndLogsShowingIt)
{
    auto hit = person(R"("recordId": "p9", "name": "Berg", "phoneNumbers": [{"phoneNumber": "900"}])");
    app::InfoPageViewController page(hit);
    page.loadViewIfNeeded();
    // The person has a number, and still no contact rows are made. Loading the page logs no view
    // either, unlike a company's.
    EXPECT_TRUE(page.rows.isEmpty());
    EXPECT_EQ(page.infoTableView->model()->rowCount(), 0);
    EXPECT_EQ(page.pageType, "wp");
    EXPECT_TRUE(analyticsLeads().isEmpty());
    page.showOnMap();
    EXPECT_EQ(analyticsLeads(), QStringList{"showlocation_click"});
    EXPECT_TRUE(posts.contains("kNotificationShowOnMap"));
    platform->device().setAppSchemes({"dirapp"});
    page.openInCoreApp();
    // The link takes the person's recordId, where a company gives its id, and the type is wp.
    EXPECT_EQ(openedUrls().last(), "dirapp://hit/p9?type=wp");
}

TEST_F(SearchPage, TabletPhoneRowsHaveNoIconAndDoNothing)
{
    // Has to come before the page is made, as its rows depend on the kind of device.
    start(platform::Device::Idiom::Pad);
    app::InfoPageViewController page(company(R"("phoneNumbers": ["22 33 44 55"])"));
    page.loadViewIfNeeded();
    // The cast is unchecked and relies on the table giving this kind of cell. A missing row would
    // come back as null and be caught by the assertion.
    auto* cell = static_cast<app::InfoPageViewCell*>(page.infoTableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->icon->isHidden());
    page.didSelectRowAtIndexPath(page.infoTableView, {0, 0});
    EXPECT_TRUE(openedUrls().isEmpty());
    // The press adds no phone_click: viewing the page is all that is logged.
    EXPECT_EQ(analyticsLeads(), QStringList{"profile_view"});
}

TEST_F(SearchPage, WithoutTheNavigationAppTheAlertOffersTheStore)
{
    auto* root = window->rootViewController();
    auto* page = new app::InfoPageViewController(company(R"("companyName": "Harbour")"));
    ASSERT_TRUE(root->presentViewController(new app::ui::NavigationController(page), false));
    // 0 turns the offer down and 1 goes to the store. The order matters, because the log of opened
    // addresses is not cleared in between: it must be empty after the first press and hold a
    // single link after the second.
    for (int pressed : {0, 1}) {
        page->navigateTo();
        auto* alert = qobject_cast<app::TLVAlertController*>(app::TLVAlertManager::presentingViewController());
        ASSERT_NE(alert, nullptr);
        // Makes sure that both buttons exist before one is pressed by its index.
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_TRUE(alert->pressAction(pressed));
        // Lets the alert disappear before navigateTo() is called again in the next round.
        advance(400);
        EXPECT_EQ(openedUrls(), pressed ? QStringList{"https://store.example/navapp"} : QStringList()) << pressed;
    }
    // Installed: the app is handed the hit.
    platform->device().setAppSchemes({"navapp"});
    page->navigateTo();
    // Only the beginning is compared. This company has no position of its own, so the test leaves
    // the two numbers after daddr open.
    EXPECT_TRUE(openedUrls().last().startsWith("navapp://?daddr=")) << openedUrls().last().toStdString();
    EXPECT_EQ(analyticsLeads().last(), "turnbyturn_click");
}

} // namespace
