// Location fixes: set ones, a track played on the manual clock, and what is refused.
#include "platform/location/LocationManager.h"

#include <QFile>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::LocationFix;
using platform::LocationManager;
using platform::Scheduler;

// Feeds a LocationManager by the two ways a fix can come, a track file and setFix, and compares
// what its listener, tap and authorization listener record. The manual clock moves only when a
// test calls advance, so the times of a track can be checked to the millisecond. The track's QFile
// closes as the helper returns, so the text is on disk before playTrack opens the path. The file
// name is fixed: a later call for the same directory replaces the earlier track.
QString writeTrack(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath("track.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

TEST(Location, ATrackPlaysItsFixesAtTheirTimes)
{
    QTemporaryDir dir;
    Scheduler scheduler(Scheduler::ClockMode::Manual, 2000.0);
    LocationManager location(scheduler);
    std::vector<std::pair<std::int64_t, LocationFix>> heard;
    location.addListener([&](const LocationFix& fix) { heard.emplace_back(scheduler.elapsedMs(), fix); });
    location.startUpdatingLocation();
    // The clock stands at 100 ms when the track starts, which shows that offsets count from
    // playTrack: 0, 1000 and 2500 are heard at 100, 1100 and 2600.
    scheduler.advance(100);
    const QString path = writeTrack(dir, "# offset lat lon course speed [accuracy]\n"
                                         "0 59.9 10.7 90 2.5\n\n"
                                         "1000 59.91 10.71 95.5 3 12   # comment\n"
                                         "2500 59.92 10.72 -1 -1\n");
    ASSERT_TRUE(location.playTrack(path));
    scheduler.advance(3000);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].first, 100);
    EXPECT_EQ(heard[1].first, 1100);
    EXPECT_EQ(heard[2].first, 2600);
    EXPECT_DOUBLE_EQ(heard[1].second.latitude, 59.91);
    EXPECT_DOUBLE_EQ(heard[1].second.course, 95.5);
    EXPECT_DOUBLE_EQ(heard[1].second.speed, 3);
    EXPECT_DOUBLE_EQ(heard[1].second.horizontalAccuracy, 12);
    // Seconds: the clock's start of 2000.0 plus the 1100 ms gone by.
    EXPECT_DOUBLE_EQ(heard[1].second.timestamp, 2001.1);
    EXPECT_DOUBLE_EQ(heard[0].second.horizontalAccuracy, 5) << "the default accuracy";
    EXPECT_DOUBLE_EQ(location.location()->latitude, 59.92);
}

TEST(Location, ABrokenTrackIsRefusedWhole)
{
    QTemporaryDir dir;
    Scheduler scheduler(Scheduler::ClockMode::Manual);
    LocationManager location(scheduler);
    // One fault each: speed missing, latitude over 90, longitude over 180, course over 360,
    // negative offset, not a number, and a field too many.
    const QByteArray broken[] = {"0 59 10 90\n", "0 91 10 90 1\n", "0 59 181 90 1\n", "0 59 10 361 1\n",
                                 "-5 59 10 90 1\n", "0 nan 10 90 1\n", "0 59 10 90 1 2 3\n"};
    for (const QByteArray& text : broken) {
        QString error;
        EXPECT_FALSE(location.playTrack(writeTrack(dir, "0 1 1 1 1\n" + text), &error)) << text.toStdString();
        EXPECT_TRUE(error.endsWith("line 2: not a fix")) << error.toStdString();
    }
    EXPECT_FALSE(location.playTrack(dir.filePath("missing.txt")));
    EXPECT_EQ(scheduler.scheduledCount(), 0u) << "nothing of a refused track is played";
}

TEST(Location, ListenersHearFixesOnlyWhileUpdatesAreOn)
{
    Scheduler scheduler(Scheduler::ClockMode::Manual);
    LocationManager location(scheduler);
    int heard = 0, tapped = 0;
    const int id = location.addListener([&](const LocationFix&) { ++heard; });
    location.setTap([&](const LocationFix&) { ++tapped; });
    EXPECT_TRUE(location.setFix({59, 10}));
    location.startUpdatingLocation();
    EXPECT_TRUE(location.setFix({59.5, 10}));
    EXPECT_FALSE(location.setFix({95, 10}));
    location.removeListener(id);
    EXPECT_TRUE(location.setFix({60, 10}));
    // Only 59.5 is heard: 59 came before updates started and 60 after the listener was removed.
    // The tap needs no updates and counts all three accepted fixes, but not the refused 95.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(tapped, 3);
    EXPECT_DOUBLE_EQ(location.location()->latitude, 60);
}

TEST(Location, PermissionChangesAreReportedOnceAndImpossibleOnesIgnored)
{
    Scheduler scheduler(Scheduler::ClockMode::Manual);
    LocationManager location(scheduler);
    std::vector<int> reported;
    location.setAuthorizationListener([&](int status) { reported.push_back(status); });
    // The second 4 changes nothing, and -1 and 5 are out of range, so three of the six are
    // reported.
    for (int status : {4, 4, -1, 5, 2, 0})
        location.setAuthorizationStatus(status);
    EXPECT_EQ(reported, (std::vector<int>{4, 2, 0}));
    EXPECT_EQ(location.authorizationStatus(), 0);
}

} // namespace
