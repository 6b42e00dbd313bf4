// tools/serve-examples.py's AIS ships in gridal-app's own window, which runs on the wall clock:
// the server dates its ships when it answers, so the window draws them on the map, as the ship
// search lists them.
#include "XvfbServer.h"
#include "support/QtPrinters.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

namespace {

TEST(ServedShipsWindow, TheExampleServersShipsAreDrawnInTheWindow)
{
    const apptest::Xvfb display;
    ASSERT_FALSE(display.display().isEmpty()) << "no Xvfb";
    QTemporaryDir served;
    QProcess server;
    server.start("python3", {QString(GRIDAL_EXAMPLES_DIR) + "/../tools/serve-examples.py", "--bundle-out",
                             served.filePath("bundle")});
    // Its first line says it serves: the bundle is written and the port listens.
    QString said;
    ASSERT_TRUE(apptest::readUntil(server, said, [&] { return said.contains("serving http://127.0.0.1:"); }, 30000))
        << said;

    // Both ships are in the view the map opens with (59.9 N, 10.75 E at level 10).
    apptest::Program app(display.display(), "ais on\nais wait\nais where 257000001\nais where 257000002\n",
                         {"--bundle", served.filePath("bundle")});
    const QRegularExpression placed(R"(ais (25700000[12]) at (-?\d+(?:\.\d+)?) (-?\d+(?:\.\d+)?))");
    ASSERT_TRUE(app.waitForMore(placed, 1, 120000)) << app.output() << app.errors();
    for (auto it = placed.globalMatch(app.output()); it.hasNext();) {
        const QRegularExpressionMatch ship = it.next();
        SCOPED_TRACE(ship.captured(0).toStdString());
        // On the map's 320 x 568 points, not -999 (no icon).
        EXPECT_GE(ship.captured(2).toDouble(), 0.0);
        EXPECT_LE(ship.captured(2).toDouble(), 320.0);
        EXPECT_GE(ship.captured(3).toDouble(), 0.0);
        EXPECT_LE(ship.captured(3).toDouble(), 568.0);
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForEnd(60000), 0) << app.output();
    apptest::stop(server);
}

} // namespace
