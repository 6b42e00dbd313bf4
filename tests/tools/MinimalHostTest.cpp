// The minimal host of docs/embedding.md as a host developer builds and runs it: its own GL
// context and executor, one composite configured by commands, frames drawn while the engine asks
// for them and the last one read back.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool readPpm(const std::string& path, Picture& picture)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> picture.width >> picture.height >> maximum;
    file.get();
    if (magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0)
        return false;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    file.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    return file.gcount() == static_cast<std::streamsize>(picture.rgb.size());
}

bool isYellow(const unsigned char* p) { return p[0] > 200 && p[1] > 170 && p[2] < 90; }

TEST(MinimalHost, DrawsTheBackgroundAndTheLineAndHearsTheCallbacks)
{
    testsupport::TempDir dir;
    const std::string picturePath = dir.file("frame.ppm");
    const testsupport::ChildRun run = testsupport::runCommand(std::string("'") + GRIDAL_MINIMAL_HOST_PATH + "' '" +
                                                              picturePath + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // Every command answered true, the callbacks reached the host in a frame's flush, and the
    // engine asked for more than the first frame (the camera's move to its place).
    EXPECT_EQ(run.output.find("answer false"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("callback 0 {\"action\":\"cameraPositionChange\""), std::string::npos) << run.output;
    int frames = 0;
    const size_t at = run.output.find("\nframes ");
    ASSERT_NE(at, std::string::npos) << run.output;
    std::istringstream(run.output.substr(at + 8)) >> frames;
    EXPECT_GT(frames, 1);
    EXPECT_LT(frames, 100) << "the engine never stopped asking for frames";

    Picture picture;
    ASSERT_TRUE(readPpm(picturePath, picture));
    ASSERT_EQ(picture.width, 256);
    ASSERT_EQ(picture.height, 128);
    // The clear colour (0.05, 0.25, 0.45) in the corners.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{255, 0}, std::pair{0, 127}, std::pair{255, 127}}) {
        const unsigned char* p = picture.at(x, y);
        EXPECT_NEAR(p[0], 13, 2) << x << "," << y;
        EXPECT_NEAR(p[1], 64, 2) << x << "," << y;
        EXPECT_NEAR(p[2], 115, 2) << x << "," << y;
    }
    // The line along the latitude the camera looks at: yellow across the middle rows, nowhere
    // near the top or the bottom.
    int yellowInMiddle = 0;
    for (int x = 0; x < picture.width; ++x)
        for (int y = 60; y < 68; ++y)
            yellowInMiddle += isYellow(picture.at(x, y)) ? 1 : 0;
    EXPECT_GT(yellowInMiddle, picture.width * 3);
    for (int x = 0; x < picture.width; ++x)
        for (const int y : {10, 117})
            EXPECT_FALSE(isYellow(picture.at(x, y))) << x << "," << y;
}

} // namespace
