// The map says why its tiles do not show, at its foot as the chart's shoreline notice does: a
// tile server that gives none names the failure, one that keeps silent or drips has the map say
// it waits once it has waited five seconds, and a server that gives its tiles leaves the map
// without a word. gridal-app on the real engine, against one loopback server that answers each
// level of the view (a place of its own) with one hostile answer.
#include "AppRun.h"
#include "HarbourTiles.h"
#include "PngTile.h"
#include "support/HostileReplies.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using testsupport::LoopbackHttpServer;

struct Place {
    std::string kind;
    // The server's answer for a tile of the place, whose own level's address is given.
    std::function<LoopbackHttpServer::Reply(const std::string& url)> reply;
    bool waits;
    // What the map's notice says there: "" none; the text's start otherwise.
    QString said;
};

// The text of the map's notice in each `dump` of the run, "" where it is hidden.
QStringList noticesOf(const QString& output)
{
    QStringList notices;
    for (const QString& dump : output.split(QRegularExpression(R"(\n[^\n]* dump Window )")).mid(1)) {
        const QRegularExpressionMatch shown =
            QRegularExpression(R"re(name=map\.noDataLabel [^\n]*hidden=no text="([^"]*)")re").match(dump);
        notices << (shown.hasMatch() ? shown.captured(1) : QString());
    }
    return notices;
}

TEST(MapTileNotice, TheMapSaysWhyItsTileServerGivesNoTilesAndThatItWaits)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const std::string good = apptest::solidPng(QColor(40, 120, 200));
    const QString failed = "The map's tiles could not be loaded: ";
    const auto fixed = [](const LoopbackHttpServer::Reply& reply) {
        return [reply](const std::string&) { return reply; };
    };
    const LoopbackHttpServer::Reply goodReply(200, good, {{"Content-Type", "image/png"}});
    std::vector<Place> places{{"good", fixed(goodReply), false, ""}};
    // What each hostile answer is said to be: too large at the tile's cap, refused by the
    // transport, or (a gzip body cut short, which inflates to a picture's first part) no picture.
    const std::map<std::string, QString> reasons{
        {"gzip bomb", "the answer is larger than 8388608 bytes"},
        {"over the cap", "the answer is larger than 8388608 bytes"},
        {"endless chunked body", "the answer is larger than 8388608 bytes"},
        {"declared length of 2 GB", "the answer is larger than 8388608 bytes"},
        {"302 to itself", "the transfer failed ("},
        {"unknown coding br", "the transfer failed ("},
        {"damaged gzip", "the transfer failed ("},
        {"cut gzip", "the answer is not a map picture"},
    };
    for (const testsupport::HostileReply& kind : testsupport::hostileReplies()) {
        if (!kind.fails)
            continue;
        const LoopbackHttpServer::Reply sample = kind.reply(good, "image/png", "");
        const bool waits = sample.stall || sample.dripIntervalMs > 0;
        ASSERT_TRUE(waits || reasons.count(kind.name)) << kind.name;
        places.push_back({kind.name, [kind, good](const std::string& url) { return kind.reply(good, "image/png", url); },
                          waits, waits ? "Waiting for the map's tiles…" : failed + reasons.at(kind.name)});
    }
    places.push_back({"a picture too large", fixed(testsupport::rawReply(200, apptest::pngBomb(5000, 5000))), false,
                      failed + "the picture is larger than 4096 pixels a side"});
    places.push_back({"a redirect to a file",
                      fixed(testsupport::rawReply(302, {}, {{"Location", "file:///etc/hostname"}})), false,
                      failed + "the transfer failed ("});
    places.push_back({"not a picture", fixed(testsupport::rawReply(200, "<html>busy</html>")), false,
                      failed + "the answer is not a map picture"});
    // The waits last: their connections hold loading threads to the end.
    std::stable_partition(places.begin(), places.end(), [](const Place& place) { return !place.waits; });

    // Each place a level of its own: the good one at 16, the failures from 15 down, the waits at
    // 2 and 1. The good levels 4, 3 and 0 between them end the stand-ins a failed tile asks for
    // one level up after another (and the parent pass two levels up), so no other place asks
    // for tiles of the waits.
    for (const int level : {0, 3, 4})
        server.setRepliesUnder("/nautical/" + std::to_string(level) + "/", {goodReply});
    QByteArray script = apptest::kAnswerTheGuide;
    int level = 16;
    for (const Place& place : places) {
        if (place.waits && level > 2)
            level = 2;
        const std::string under = "/nautical/" + std::to_string(level) + "/";
        // A redirect to itself goes round within the level's answers.
        server.setRepliesUnder(under, {place.reply(server.url(under + "again.png"))});
        script += QString("position 59.9 10.75 %1\n").arg(level).toUtf8();
        // A wait is told after five seconds of it; anything else once the map has settled.
        script += place.waits ? "tick 3\nclock +5500\ntick 2\ndump\n" : "idle\ndump\n";
        --level;
    }
    ASSERT_EQ(level, 0) << "the failures reach no good level";
    QTemporaryDir home, bundle, work;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&server](QVariantMap& settings) {
        settings["MAP_TILE_URLS"] = apptest::harbourTileUrls(server);
    }));
    QFile file(work.filePath("places.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(script) == script.size());
    file.close();
    const apptest::AppRun run = apptest::runApp({"--headless", "--device", "phone", "--home", home.path(), "--bundle",
                                                 bundle.path(), "--script", file.fileName()},
                                                QProcessEnvironment::systemEnvironment(), work.path());
    server.releaseStalled();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QStringList notices = noticesOf(run.output);
    ASSERT_EQ(notices.size(), static_cast<int>(places.size())) << run.output;
    for (size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].kind);
        if (places[i].said.isEmpty())
            EXPECT_EQ(notices[i], "");
        else
            EXPECT_TRUE(notices[i].startsWith(places[i].said)) << notices[i];
    }
}

} // namespace
