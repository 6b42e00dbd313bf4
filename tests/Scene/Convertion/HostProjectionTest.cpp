// Host mode: the host makes every projection except "NONE", and there is no reference projection.
#include "Convertion/Projection.h"

#include <gtest/gtest.h>

#include "support/StdoutCapture.h"

using Convertion::Projection;
using Orvex::IProjection;

namespace {

// Scales x and y by 2 into other host projections.
class Doubling final : public IProjection {
public:
    bool transform(IProjection&, double* points, int withHeight, int count) override
    {
        for (int i = 0; i < count; ++i) {
            points[i * (withHeight ? 3 : 2)] *= 2;
            points[i * (withHeight ? 3 : 2) + 1] *= 2;
        }
        return true;
    }
    bool fromLonLat(double*, int, int) override { return true; }
    bool toLonLat(double*, int, int) override { return true; }
};

struct FakeExecutor {
    std::vector<std::pair<std::string, std::string>> asked;
    IProjection* createProjection(const char* name, const char* definition)
    {
        asked.emplace_back(name, definition);
        if (std::string(name) == "declined")
            return nullptr;
        return new Doubling; // registered projections live for the whole process
    }
};

FakeExecutor executor;

} // namespace

TEST(HostProjections, HostMakesProjectionsAndNoneIsOurs)
{
    Projection::registerBuiltins(true, &executor);
    // Only "NONE" is registered, without asking the host.
    EXPECT_TRUE(executor.asked.empty());
    IProjection* none = Projection::find("NONE", 0);
    ASSERT_NE(nullptr, none);
    EXPECT_FALSE(none->createdByHost);
    EXPECT_EQ(nullptr, Projection::find("EPSG:4326", 0));

    IProjection* custom = Projection::find("EPSG:4326", 1);
    ASSERT_NE(nullptr, custom);
    ASSERT_EQ(1u, executor.asked.size());
    EXPECT_EQ("EPSG:4326", executor.asked[0].first);
    EXPECT_EQ("EPSG:4326", executor.asked[0].second);
    EXPECT_TRUE(custom->createdByHost);
    EXPECT_EQ("EPSG:4326", custom->name);
    EXPECT_EQ(1, Projection::add("local", "my definition"));
    EXPECT_EQ("my definition", executor.asked[1].second);

    testsupport::StdoutCapture capture;
    EXPECT_EQ(0, Projection::add("declined", "x"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: failed to create custom projection:declined"));
    EXPECT_EQ(nullptr, Projection::find("declined", 0));

    // No reference projection in host mode.
    double p[2] = {1, 2};
    EXPECT_FALSE(none->fromLonLat(p, 0, 1));
    EXPECT_FALSE(none->toLonLat(p, 0, 1));
    EXPECT_TRUE(none->transform(*custom, p, 0, 1));
    EXPECT_EQ(1, p[0]);
    EXPECT_TRUE(custom->transform(*none, p, 0, 1));
    EXPECT_EQ(2, p[0]);
}
