// gridal-app with the search page against loopback back-end and suggestion servers: typing,
// a suggestion chosen, the search, scrolling to the next page and a company's page, checked
// in the view-tree dumps.
#include "AppRun.h"
#include "SearchAnswers.h"
#include "platform/bundle/PropertyList.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// A page of `count` companies from `offset`, each with a number and three links.
std::string companies(int count, int offset)
{
    // Numbers run from the offset, not from zero, so companies(20, 20) yields ids c20 to c39. Two
    // pages put together then hold 40 different companies, and "Marina 39" can come from the
    // second page alone.
    std::string features;
    for (int i = offset; i < offset + count; ++i) {
        const std::string n = std::to_string(i);
        // The comma goes before an item rather than after it, so the joined text stays valid JSON
        // with no trailing comma. The last group of the number keeps two digits: 0 gives 10, 89
        // gives 99 and 90 starts again at 10.
        features += (i > offset ? "," : "") + std::string(R"({"type": "Feature", "id": "c)") + n +
                    R"(", "companyName": "Marina )" + n + R"(", "phoneNumbers": ["22 33 44 )" + std::to_string(10 + i % 90) +
                    R"("], "links": [{"type": "HOMEPAGE", "label": "Home", "href": "marina)" + n +
                    R"(.example"}, {"type": "EMAIL", "label": "Mail", "href": "post@marina)" + n +
                    R"(.example"}, {"type": "FACEBOOK_LINK", "href": "https://fb.example/m)" + n + R"("}]})";
    }
    // The total stays at 100 whatever the page holds, so after two pages of 20 there is still more
    // to fetch. That is where the "40 of 100" in the output comes from.
    return R"({"displ": {"index": "yp"}, "apiMetaData": {"searchWord": "marina", "numberOfYellowHits": 100},
        "search": {"yp": {"features": [)" + features + R"(], "hits": )" + std::to_string(count) +
           R"(, "totalHits": 100, "offset": )" + std::to_string(offset) + R"(, "pageSize": 20}}})";
}

TEST(SearchPageApp, TypingSearchingPagingAndACompanyPage)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/mobile/suggest", {200, R"({"suggestions": [{"text": "marina"}, {"text": "marine"}]})"});
    // The replies are handed out in order: the first search gets companies 0 to 19 and the request
    // for the next page gets 20 to 39.
    server.setReplies("/search/mobile/full", {{200, companies(20, 0)}, {200, companies(20, 20)}});

    // The application runs from a copy of the bundle, so the edited settings never reach the
    // folder the other tests copy from.
    QTemporaryDir home, bundle;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        // toMap() returns a copy. The changed map has to be put back under its key, or the new
        // address and key would be lost; the other members of the map are kept.
        QVariantMap backend = settings.value("MOBILE_BACKEND").toMap();
        backend["URL"] = QString::fromStdString(server.url("/mobile/"));
        // An easily recognised key, searched for in the output further down.
        backend["KEY"] = "k3y";
        settings["MOBILE_BACKEND"] = backend;
        settings["SEARCH_API_BASE"] = QString::fromStdString(server.url("/search"));
    }));

    const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--bundle", bundle.path(),
                                                 "--script", apptest::example("search.txt")});
    // The application has ended by now, so its requests are complete before they are counted.
    server.stop();
    // This comes first and ends the test, because the checks on the output mean nothing after a
    // failed run.
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(run.output.contains("search suggestions 2: marina | marine")) << run.output;
    EXPECT_TRUE(run.output.contains("search rows 40 of 100")) << run.output;
    EXPECT_FALSE(run.output.contains("k3y")) << run.output;

    // Requests: the suggestions for "m", "ma", "mar" (the first two cancelled, possibly before
    // they were sent), the search for the chosen suggestion and one next page.
    std::map<std::string, int> byPath;
    std::string searched;
    // The first search is kept for its query, as the second one asks for the next page. Indexing
    // byPath with a path that was not requested gives 0, so a missing request shows as a wrong
    // count.
    for (const auto& request : server.requests()) {
        ++byPath[request.path];
        if (request.path == "/search/mobile/full" && searched.empty())
            searched = request.query;
    }
    EXPECT_EQ(byPath["/search/mobile/full"], 2);
    EXPECT_GE(byPath["/mobile/suggest"], 1);
    EXPECT_NE(searched.find("q=marina"), std::string::npos) << searched;

    // The two dumps, told apart by their times.
    std::map<QString, QStringList> dumps;
    // A dump is spread over many lines that share one time. The first group is that time and
    // becomes the map key, the second is the text for one view.
    static const QRegularExpression dumpLine("^t=(\\d+) dump (.*)$");
    for (const QString& line : run.output.split('\n', Qt::SkipEmptyParts))
        if (const auto match = dumpLine.match(line); match.hasMatch())
            dumps[match.captured(1)] << match.captured(2);
    // The map orders its keys as text, not as numbers. The first entry is the earlier dump as long
    // as both times have the same number of digits, since "900" sorts after "1000"; keep this in
    // mind when changing the script's clock steps.
    ASSERT_EQ(dumps.size(), 2u) << run.output;
    const QStringList& list = dumps.begin()->second;
    const QStringList& info = dumps.rbegin()->second;
    // Rows of an earlier reload may still wait for deletion, hidden.
    EXPECT_EQ(list.filter(QRegularExpression("ResultViewCell name=searchResultCell .*hidden=no")).size(), 40)
        << list.join('\n');
    // The last company of the second page: finding it beside 40 visible rows shows that the new
    // page was added to the first and did not replace it.
    EXPECT_EQ(list.filter("text=\"Marina 39\"").size(), 1);
    // The company's page: its name and the contact rows in order.
    EXPECT_EQ(info.filter("QLabel name=name ").filter("text=\"Marina 0\"").size(), 1) << info.join('\n');
    // The label is cut out of the dump line: everything after the first text=" is taken and the
    // closing quote dropped. This needs the text to be the last thing on the line.
    QStringList rowLabels;
    for (const QString& line : info)
        if (line.contains("QLabel name=label ") && !line.contains("hidden=yes"))
            rowLabels << line.section("text=\"", 1).chopped(1);
    // The links come with the labels "Home" and "Mail" and, for Facebook, with none. The page
    // shows its own titles instead, below the number of company 0.
    EXPECT_EQ(rowLabels, (QStringList{"22 33 44 10", "Website", "E-mail", "Facebook"})) << info.join('\n');
}

// Suggestions that cannot be had are said over the categories as the user types: a server that
// keeps silent is given up at the answer's 15 s, and the shipped settings name no service.
TEST(SearchPageApp, SuggestionsThatCannotBeHadAreSaid)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // Accepts the request and sends nothing, so the request can end only through the application's
    // own time limit.
    testsupport::LoopbackHttpServer::Reply silent;
    silent.stall = true;
    server.setReply("/mobile/suggest", silent);
    const struct {
        bool configured;
        const char* said;
    } cases[] = {{true, "Suggestions could not be fetched"}, {false, "No suggestion service is set up."}};
    // Both cases share one server, but the second leaves the copied settings as they were shipped,
    // so its run is not pointed at it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        QTemporaryDir home, bundle, work;
        ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
        if (c.configured) {
            ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
                QVariantMap backend = settings.value("MOBILE_BACKEND").toMap();
                backend["URL"] = QString::fromStdString(server.url("/mobile/"));
                settings["MOBILE_BACKEND"] = backend;
            }));
        }
        QFile script(work.filePath("type.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The clock is moved by exactly the limit of 15000 after the key, so the failure has been
        // told by the time the suggestions and the dump are asked for.
        script.write("clock +400\nsearch open\nsearch type m\nclock +15000\nsearch suggestions\ndump\n");
        script.close();
        const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--bundle", bundle.path(),
                                                     "--script", script.fileName()});
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_TRUE(run.output.contains("search suggestions none")) << run.output;
        // The sentence is escaped because one of them ends in a full stop, which would otherwise
        // match any character. The label must be visible as well as filled, hence hidden=no ahead
        // of the text.
        EXPECT_TRUE(run.output.contains(QRegularExpression(R"(name=search\.suggestionStatus .*hidden=no text=")" +
                                                           QRegularExpression::escape(c.said) + "\"")))
            << run.output;
        // The categories stay under the words.
        EXPECT_TRUE(run.output.contains(QRegularExpression(R"(name=suggestionCategoryTable frame=\(0,40,)")))
            << run.output;
    }
    server.stop();
}

// The map's composites in the bundle made to start at this place, wherever they started.
bool startMapsAt(const QString& bundle, double latitude, double longitude)
{
    // The same composite exists once for each screen scale. All three are changed, so the result
    // does not depend on which one the application loads.
    for (const char* name : {"talvo.json", "talvo@2x.json", "talvo@3x.json"}) {
        QFile file(QDir(bundle).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Text that is no JSON array gives an empty array here. No command is then found, and the
        // function reports failure through `placed`.
        QJsonArray commands = QJsonDocument::fromJson(file.readAll()).array();
        file.close();
        bool placed = false;
        // The reference type matters: assigning to it at the end of the loop body writes into the
        // array itself.
        for (QJsonValueRef command : commands) {
            // Every toObject() gives a copy, so the change is carried back from the inside out:
            // position into query, query into execute, execute into the command.
            QJsonObject execute = command.toObject().value("executeOnLayer").toObject();
            QJsonObject query = execute.value("query").toObject();
            if (!query.contains("setPosition"))
                continue;
            QJsonObject position = query.value("setPosition").toObject();
            position["latitude"] = latitude;
            position["longitude"] = longitude;
            query["setPosition"] = position;
            execute["query"] = query;
            // The command is rebuilt from this one member, so anything that stood beside
            // executeOnLayer is dropped.
            command = QJsonObject{{"executeOnLayer", execute}};
            placed = true;
        }
        // The file is opened for writing only after a position was replaced, so a file without one
        // stays as it was. Truncating keeps the tail of a longer old text from being left behind.
        if (!placed || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(QJsonDocument(commands).toJson()) <= 0)
            return false;
    }
    return true;
}

// The place a suggestion request carries: right after launch the map's starting centre, with
// a fix the boat the map went to; never a made-up 0, 0.
TEST(SearchPageApp, SuggestionsAskNearTheMapFromTheFirstKeystroke)
{
    struct Case {
        const char* name;
        QString beforeSearch;
        double latitude, longitude;
    };
    // The fix lies well away from the starting centre (latitude 63.4305 against 60.3913), so a
    // request still carrying the starting place fails the second case. The script's fix command
    // takes latitude before longitude, as these members do.
    const Case cases[] = {
        {"right after launch, no fix", "clock +400\n", 60.3913, 5.3221},
        {"with a fix", QString(apptest::kAnswerTheGuide) + "tick\nidle\nlocation start\nfix 63.4305 10.3951 0 0\nidle\n",
         63.4305, 10.3951},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the request list holds this run's requests alone and can
        // be expected to have one entry.
        testsupport::LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        server.setReply("/mobile/suggest", {200, R"({"suggestions": [{"text": "marina"}]})"});
        QTemporaryDir home, bundle;
        ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
        ASSERT_TRUE(startMapsAt(bundle.path(), 60.3913, 5.3221));
        ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
            QVariantMap backend = settings.value("MOBILE_BACKEND").toMap();
            backend["URL"] = QString::fromStdString(server.url("/mobile/"));
            settings["MOBILE_BACKEND"] = backend;
        }));
        const QString script = QDir(home.path()).filePath("suggest.txt");
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((c.beforeSearch + "search open\nsearch type m\nsearch suggestions\n").toUtf8());
        // Closing writes out what is buffered; the application reads this file in its own process.
        file.close();

        const apptest::AppRun run =
            apptest::runApp({"--headless", "--home", home.path(), "--bundle", bundle.path(), "--script", script});
        server.stop();
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_TRUE(run.output.contains("search suggestions 1: marina")) << run.output;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const apptest::Pairs sent = apptest::pairsOf(requests[0].query);
        // Checked before at() is called, which needs the pair to be there.
        ASSERT_TRUE(sent.count("xcoord") && sent.count("ycoord")) << requests[0].query;
        // x is the longitude and y the latitude, the reverse of the usual spoken order. The
        // tolerance of 1e-7 degrees is about a centimetre, enough for rounding in the text form.
        EXPECT_NEAR(sent.at("xcoord").toDouble(), c.longitude, 1e-7) << requests[0].query;
        EXPECT_NEAR(sent.at("ycoord").toDouble(), c.latitude, 1e-7) << requests[0].query;
    }
}

} // namespace
