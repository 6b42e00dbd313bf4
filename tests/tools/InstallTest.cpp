// The install step: the programs, the bundle (with its settings pointing at the tiles beside
// it), the desktop entry and the icon under a prefix; the installed application runs from
// there after the prefix has moved, with nothing of the checkout to lean on.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream stream;
    stream << file.rdbuf();
    return stream.str();
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(Install, InstalledApplicationRunsFromAMovedPrefix)
{
    testsupport::TempDir temp;
    const fs::path prefix = fs::path(temp.path()) / "prefix";
    const testsupport::ChildRun install = testsupport::runCommand(
        std::string("'") + GRIDAL_CMAKE_COMMAND + "' --install '" + GRIDAL_BINARY_DIR + "' --prefix " + quoted(prefix) +
        " --component gridal --strip");
    ASSERT_EQ(install.status, 0) << install.output;

    // Installed as `make install` installs them: stripped of their debug information.
    for (const char* program : {"gridal-app", "gridal-render", "gridal-chart-tiles", "gridal-world-tiles",
                                "gridal-height-tiles", "gridal-samples", "gridal-feature-blob", "gridal-pano-tiles",
                                "gridal-cloud-tiles"}) {
        EXPECT_TRUE(fs::exists(prefix / "bin" / program)) << program;
        const testsupport::ChildRun sections = testsupport::runCommand("readelf -S -W " + quoted(prefix / "bin" / program));
        EXPECT_EQ(sections.status, 0) << sections.output;
        EXPECT_NE(sections.output.find(".text"), std::string::npos) << sections.output;
        EXPECT_EQ(sections.output.find(".debug_"), std::string::npos) << program << " keeps debug information";
        EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << program << " keeps its symbol table";
    }
    EXPECT_TRUE(fs::exists(prefix / "share/applications/gridal-app.desktop"));
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps/gridal-app.svg"));
    const std::string desktop = readText(prefix / "share/applications/gridal-app.desktop");
    EXPECT_NE(desktop.find("\nExec=gridal-app"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nIcon=gridal-app"), std::string::npos) << desktop;
    // Every file of the shipped bundle is installed; the settings find the tiles beside it.
    for (const auto& entry : fs::directory_iterator(fs::path(GRIDAL_SOURCE_DIR) / "app/bundle"))
        EXPECT_TRUE(fs::exists(prefix / "share/gridal/bundle" / entry.path().filename())) << entry.path();
    const std::string settings = readText(prefix / "share/gridal/bundle/AppSettings.plist");
    EXPECT_NE(settings.find("%{BUNDLE}/../chart-data/shoreline.bin"), std::string::npos);
    EXPECT_NE(settings.find("%{BUNDLE}/../chart-tiles<"), std::string::npos);
    EXPECT_EQ(settings.find("/build/"), std::string::npos);

    // Moved: the install's old place is gone, so only what travels with the program counts.
    const fs::path moved = fs::path(temp.path()) / "moved";
    fs::rename(prefix, moved);
    const fs::path home = fs::path(temp.path()) / "home";
    const fs::path script = fs::path(temp.path()) / "start.txt";
    std::ofstream(script) << "tick\nidle\n";
    const testsupport::ChildRun run = testsupport::runCommand(quoted(moved / "bin/gridal-app") +
                                                              " --headless --home " + quoted(home) + " --script " +
                                                              quoted(script));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("t=0 end"), std::string::npos) << run.output;
    // The chart's shoreline is looked for beside the moved bundle (not installed here: the tile
    // component was left out, so the program names the file it misses).
    EXPECT_NE(run.output.find((moved / "share/gridal/chart-data/shoreline.bin").string()), std::string::npos)
        << run.output;

    // A named bundle still wins over the installed one.
    const testsupport::ChildRun named = testsupport::runCommand(
        quoted(moved / "bin/gridal-app") + " --headless --home " + quoted(home) + " --bundle " +
        quoted(fs::path(temp.path()) / "nowhere") + " --script " + quoted(script));
    EXPECT_EQ(named.status, 2) << named.output;
    EXPECT_NE(named.output.find("the bundle folder " + (fs::path(temp.path()) / "nowhere").string() + " does not exist"),
              std::string::npos)
        << named.output;
}

// The tile pyramids' install step copies a pyramid whole, keeping the hard links the chart
// shares its one-colour tiles by, and names a pyramid not made yet.
TEST(Install, TilePyramidsKeepTheirHardLinks)
{
    testsupport::TempDir temp;
    const fs::path source = fs::path(temp.path()) / "build";
    fs::create_directories(source / "chart-tiles/chart/0/0");
    std::ofstream(source / "chart-tiles/chart/0/0/0.png") << "sea";
    fs::create_hard_link(source / "chart-tiles/chart/0/0/0.png", source / "chart-tiles/chart/0/0/1.png");
    const fs::path prefix = fs::path(temp.path()) / "prefix";
    const testsupport::ChildRun run = testsupport::runCommand(
        std::string("'") + GRIDAL_CMAKE_COMMAND + "' -DGRIDAL_TILES_SOURCE=" + quoted(source) +
        " -DGRIDAL_TILES_TARGET=share/gridal -DCMAKE_INSTALL_PREFIX=" + quoted(prefix) + " -P '" GRIDAL_SOURCE_DIR
        "/cmake/InstallTiles.cmake'");
    ASSERT_EQ(run.status, 0) << run.output;
    const fs::path installed = prefix / "share/gridal/chart-tiles/chart/0/0";
    EXPECT_EQ(readText(installed / "0.png"), "sea");
    EXPECT_TRUE(fs::equivalent(installed / "0.png", installed / "1.png"));
    EXPECT_NE(run.output.find(source.string() + "/world-tiles is not made yet"), std::string::npos) << run.output;
}

} // namespace
