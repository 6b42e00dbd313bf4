// PROJ's set-up started ahead on a thread of its own: conversions made while it may still run,
// on several threads, answer as without it, and a process that never converts still ends.
#include "Convertion/Projection.h"

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using Convertion::Projection;
using Orvex::IProjection;

namespace {

struct Point {
    double x;
    double y;
};

// From zone 32 on GRS 80 to zone 33 on WGS 84 there is no ready-made operation: PROJ searches
// its database, the work the preparation overlaps. The same points through degrees (ready-made
// operations on both legs) are the reference.
TEST(ProjectionPreparedAhead, ConversionsOnSeveralThreadsWhileItRunsAnswerAsWithoutIt)
{
    Projection::prepareAhead();
    Projection::prepareAhead(); // a second start does nothing
    Projection::registerBuiltins(false, nullptr);
    IProjection* utm32 = Projection::find("EPSG:25832", 0);
    IProjection* utm33 = Projection::find("EPSG:32633", 0);
    IProjection* degrees = Projection::find("EPSG:4326", 0);
    ASSERT_NE(nullptr, utm32);
    ASSERT_NE(nullptr, utm33);
    ASSERT_NE(nullptr, degrees);

    const std::vector<Point> places = {{500000, 5500000}, {700000, 6000000}, {300000, 5200000}};
    std::vector<std::vector<Point>> direct(4, places);
    std::vector<std::vector<Point>> throughDegrees(4, places);
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < places.size(); ++i) {
                double a[2] = {places[i].x, places[i].y};
                double b[2] = {places[i].x, places[i].y};
                // Half the threads start with the database search, half without it.
                const bool searchFirst = (t & 1) == 0;
                bool ok = true;
                if (searchFirst)
                    ok = utm32->transform(*utm33, a, 0, 1);
                ok = utm32->transform(*degrees, b, 0, 1) && degrees->transform(*utm33, b, 0, 1) && ok;
                if (!searchFirst)
                    ok = utm32->transform(*utm33, a, 0, 1) && ok;
                failures[t] += ok ? 0 : 1;
                direct[t][i] = {a[0], a[1]};
                throughDegrees[t][i] = {b[0], b[1]};
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(0, failures[t]) << "thread " << t;
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_NEAR(throughDegrees[t][i].x, direct[t][i].x, 1e-3) << "thread " << t << " point " << i;
            EXPECT_NEAR(throughDegrees[t][i].y, direct[t][i].y, 1e-3) << "thread " << t << " point " << i;
            // Not left where it started: a real conversion between zones.
            EXPECT_GT(std::fabs(direct[t][i].x - places[i].x), 1000.0) << "thread " << t << " point " << i;
        }
    }
}

// The preparation's thread is ended at exit even when nothing waited for it: a thread still
// joinable when the process ends aborts it.
TEST(ProjectionPreparedAheadDeathTest, AProcessThatNeverConvertsEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Projection::prepareAhead();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
