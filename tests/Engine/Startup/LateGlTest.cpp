// The engine started while the host's GL context is still being made on another thread: the
// first tiles are asked for before the engine waits for the context, the map is drawn once it
// comes, and a context that never comes is reported without a hang.
#include "PngFile.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// One colour for every tile: whichever tile covers the centre, the pixel is known.
const uint8_t kTile[3] = {40, 160, 90};

void writePyramid(const std::string& folder)
{
    const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> all;
        for (int i = 0; i < 256 * 256; ++i)
            all.insert(all.end(), kTile, kTile + 3);
        return all;
    }();
    for (int level = 0; level <= 2; ++level) {
        ::mkdir((folder + "/" + std::to_string(level)).c_str(), 0755);
        for (int x = 0; x < (1 << level); ++x) {
            const std::string column = folder + "/" + std::to_string(level) + "/" + std::to_string(x);
            ::mkdir(column.c_str(), 0755);
            for (int y = 0; y < (1 << level); ++y) {
                std::string error;
                ASSERT_TRUE(tools::writePng(column + "/" + std::to_string(y) + ".png", pixels, 256, 256, 3, error))
                    << error;
            }
        }
    }
}

testsupport::ChildRun runProbe(const std::string& folder, const std::string& environment = "")
{
    return testsupport::runCommand(environment + " \"" + LATE_GL_PROBE_PATH + "\" '" + folder + "'");
}

bool hasLine(const std::string& output, const std::string& line)
{
    std::istringstream lines(output);
    std::string each;
    while (std::getline(lines, each))
        if (each == line)
            return true;
    return false;
}

} // namespace

TEST(LateGlContext, TilesAreAskedForBeforeTheContextAndDrawnOnceItComes)
{
    testsupport::TempDir dir;
    writePyramid(dir.path());
    const testsupport::ChildRun run = runProbe(dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(hasLine(run.output, "asked-before-gl 1")) << run.output;
    // Built once: later frames find the render system made.
    EXPECT_TRUE(hasLine(run.output, "waits 1")) << run.output;
    EXPECT_TRUE(hasLine(run.output, "pixel 40 160 90")) << run.output;
    EXPECT_EQ(run.output.find("Cannot initialize rendering system."), std::string::npos) << run.output;
}

TEST(LateGlContext, AContextThatNeverComesIsReportedAndTheEngineGoesOnWithoutDrawing)
{
    testsupport::TempDir dir;
    writePyramid(dir.path());
    // No EGL vendor at all: the driver's start fails on its thread.
    const testsupport::ChildRun run = runProbe(dir.path(), "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("late-gl-probe: no GL context:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Cannot initialize rendering system."), std::string::npos) << run.output;
    EXPECT_TRUE(hasLine(run.output, "waits 1")) << run.output;
    EXPECT_TRUE(hasLine(run.output, "asked-before-gl 1")) << run.output;
}
