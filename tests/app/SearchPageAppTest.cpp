// gridal-app with the search page against loopback back-end and suggestion servers: typing,
// a suggestion chosen, the search, scrolling to the next page and a company's page, checked
// in the view-tree dumps.
#include "AppRun.h"
#include "platform/bundle/PropertyList.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// A page of `count` companies from `offset`, each with a number and three links.
std::string companies(int count, int offset)
{
    std::string features;
    for (int i = offset; i < offset + count; ++i) {
        const std::string n = std::to_string(i);
        features += (i > offset ? "," : "") + std::string(R"({"type": "Feature", "id": "c)") + n +
                    R"(", "companyName": "Marina )" + n + R"(", "phoneNumbers": ["22 33 44 )" + std::to_string(10 + i % 90) +
                    R"("], "links": [{"type": "HOMEPAGE", "label": "Home", "href": "marina)" + n +
                    R"(.example"}, {"type": "EMAIL", "label": "Mail", "href": "post@marina)" + n +
                    R"(.example"}, {"type": "FACEBOOK_LINK", "href": "https://fb.example/m)" + n + R"("}]})";
    }
    return R"({"displ": {"index": "yp"}, "apiMetaData": {"searchWord": "marina", "numberOfYellowHits": 100},
        "search": {"yp": {"features": [)" + features + R"(], "hits": )" + std::to_string(count) +
           R"(, "totalHits": 100, "offset": )" + std::to_string(offset) + R"(, "pageSize": 20}}})";
}

TEST(SearchPageApp, TypingSearchingPagingAndACompanyPage)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/mobile/suggest", {200, R"({"suggestions": [{"text": "marina"}, {"text": "marine"}]})"});
    server.setReplies("/search/mobile/full", {{200, companies(20, 0)}, {200, companies(20, 20)}});

    QTemporaryDir home, bundle;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        QVariantMap backend = settings.value("MOBILE_BACKEND").toMap();
        backend["URL"] = QString::fromStdString(server.url("/mobile/"));
        backend["KEY"] = "k3y";
        settings["MOBILE_BACKEND"] = backend;
        settings["SEARCH_API_BASE"] = QString::fromStdString(server.url("/search"));
    }));

    const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--bundle", bundle.path(),
                                                 "--script", apptest::example("search.txt")});
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(run.output.contains("search suggestions 2: marina | marine")) << run.output;
    EXPECT_TRUE(run.output.contains("search rows 40 of 100")) << run.output;
    EXPECT_FALSE(run.output.contains("k3y")) << run.output;

    // Requests: the suggestions for "m", "ma", "mar" (the first two cancelled, possibly before
    // they were sent), the search for the chosen suggestion and one next page.
    std::map<std::string, int> byPath;
    std::string searched;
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
    static const QRegularExpression dumpLine("^t=(\\d+) dump (.*)$");
    for (const QString& line : run.output.split('\n', Qt::SkipEmptyParts))
        if (const auto match = dumpLine.match(line); match.hasMatch())
            dumps[match.captured(1)] << match.captured(2);
    ASSERT_EQ(dumps.size(), 2u) << run.output;
    const QStringList& list = dumps.begin()->second;
    const QStringList& info = dumps.rbegin()->second;
    // Rows of an earlier reload may still wait for deletion, hidden.
    EXPECT_EQ(list.filter(QRegularExpression("ResultViewCell name=searchResultCell .*hidden=no")).size(), 40)
        << list.join('\n');
    EXPECT_EQ(list.filter("text=\"Marina 39\"").size(), 1);
    // The company's page: its name and the contact rows in order.
    EXPECT_EQ(info.filter("QLabel name=name ").filter("text=\"Marina 0\"").size(), 1) << info.join('\n');
    QStringList rowLabels;
    for (const QString& line : info)
        if (line.contains("QLabel name=label ") && !line.contains("hidden=yes"))
            rowLabels << line.section("text=\"", 1).chopped(1);
    EXPECT_EQ(rowLabels, (QStringList{"22 33 44 10", "Website", "E-mail", "Facebook"})) << info.join('\n');
}

} // namespace
