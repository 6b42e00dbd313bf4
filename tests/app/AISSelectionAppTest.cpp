// gridal-app choosing an AIS ship in the search over the real engine: a sample written by the
// test and served from loopback answers the search and the poll; the ship is centred, AIS
// switches on 0.4 s later, and the widget dump shows the ship's callout over its icon.
#include "AppRun.h"
#include "platform/bundle/PropertyList.h"
#include "LoopbackReply.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One moored cargo ship north-east of the map's start, reported when the headless clock starts.
const char* const kSample = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.8,59.93]},
  "properties":{"mmsi":257000001,"name":"NORDIC STAR","destination":"OSLO","navStatusCode":5,"sog":0,"cog":0,
                "shipTypeCode":70,"time":"2025-06-01T00:00:00.000Z"}}]})";

int timeOf(const QString& line) { return line.section(' ', 0, 0).mid(2).toInt(); }

TEST(AISSelectionApp, AShipChosenInTheSearchIsCentredWithItsCalloutAndAISComesOn)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/ais/sql", apptest::reply(kSample));
    QTemporaryDir home, bundle;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        settings["AISServiceBaseURL"] = QString::fromStdString(server.url("/ais/"));
    }));

    const apptest::AppRun run =
        apptest::runApp({"--headless", "--trace-engine", "--home", home.path(), "--bundle", bundle.path(), "--script",
                         apptest::example("ais-select.txt")},
                        QProcessEnvironment::systemEnvironment(), home.path());
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);

    // The search for "NORDIC" (typed in lower case) lists the ship.
    const QStringList hits = lines.filter(" ais-search hit ");
    ASSERT_EQ(hits.size(), 1) << run.output;
    EXPECT_TRUE(hits[0].endsWith(R"(ais-search hit 257000001 "NORDIC STAR")")) << hits[0];
    // The search went out for what was typed, and only that.
    bool searchedTyped = false;
    for (const auto& request : server.requests())
        searchedTyped |= QString::fromStdString(request.query + request.body).toLower().contains("nordic");
    EXPECT_TRUE(searchedTyped) << "no search for the typed name";

    // The choice reaches the map; the camera goes to the ship at level 13 in 200 ms.
    const QStringList chosen = lines.filter(" post kNotificationAISSearchSelectShip ");
    ASSERT_EQ(chosen.size(), 1) << run.output;
    EXPECT_TRUE(chosen[0].endsWith(R"(userInfo={"ship":"257000001"})")) << chosen[0];
    const QStringList moves = lines.filter(QRegularExpression(R"(engine query 0 .*"setPosition")"));
    ASSERT_FALSE(moves.isEmpty()) << run.output;
    EXPECT_TRUE(moves.last().contains(R"("lod":13)")) << moves.last();
    EXPECT_TRUE(moves.last().contains(R"("time":200)")) << moves.last();
    EXPECT_TRUE(moves.last().contains(R"("latitude":59.93)")) << moves.last();

    // AIS switches on exactly 0.4 s after the choice.
    const QStringList switched = lines.filter(" post kNotificationAISSwitched ");
    ASSERT_EQ(switched.size(), 1) << run.output;
    EXPECT_TRUE(switched[0].endsWith(R"(userInfo={"isOn":true})")) << switched[0];
    EXPECT_EQ(timeOf(switched[0]) - timeOf(chosen[0]), 400);

    // Centred: the icon in the middle of the 320 x 480 view.
    const QStringList where = lines.filter(" ais 257000001 at ");
    ASSERT_EQ(where.size(), 1) << run.output;
    const double x = where[0].section(' ', 4, 4).toDouble(), y = where[0].section(' ', 5, 5).toDouble();
    EXPECT_NEAR(x, 160, 2);
    EXPECT_NEAR(y, 240, 2);

    // The dump holds the callout with the ship's name and type line; its bottom edge (the
    // arrow's tip) 15 points above the icon, centred over it.
    const QStringList dumps = lines.filter(QRegularExpression(R"( dump +AISMapDialogView )"));
    ASSERT_EQ(dumps.size(), 1) << run.output;
    const QRegularExpressionMatch frame =
        QRegularExpression(R"(frame=\((-?\d+),(-?\d+),(\d+),(\d+)\))").match(dumps[0]);
    ASSERT_TRUE(frame.hasMatch()) << dumps[0];
    const int left = frame.captured(1).toInt(), top = frame.captured(2).toInt();
    const int width = frame.captured(3).toInt(), height = frame.captured(4).toInt();
    EXPECT_NEAR(top + height, y - 15, 1);
    EXPECT_NEAR(left + width / 2.0, x, 1);
    EXPECT_FALSE(lines.filter(R"(text="NORDIC STAR")").isEmpty()) << run.output;
    EXPECT_FALSE(lines.filter(R"(text="Cargo >> OSLO")").isEmpty()) << run.output;

    // A press on empty map space ends the selection.
    const QStringList callouts = lines.filter(" ais-callout ");
    ASSERT_EQ(callouts.size(), 3) << run.output;
    EXPECT_TRUE(callouts[0].contains("ais-callout AISMapDialogView selected 257000001")) << callouts[0];
    EXPECT_TRUE(callouts[2].endsWith("ais-callout none selected none")) << callouts[2];
}

} // namespace
