// File helpers against a real temporary folder.
#include "Foundation/FileSystem.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using Foundation::FileSystem;
using testsupport::TempDir;

namespace {

// Runs a body with the working directory changed, restoring it afterwards.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path)
    {
        char buffer[4096];
        m_saved = getcwd(buffer, sizeof buffer) ? buffer : "/";
        EXPECT_EQ(0, chdir(path.c_str()));
    }
    ~WorkingDirectory() { EXPECT_EQ(0, chdir(m_saved.c_str())); }

private:
    std::string m_saved;
};

} // namespace

TEST(FileSystem, DirectoryOf)
{
    struct Case { const char* path; bool ok; const char* dir; };
    const Case cases[] = {
        {"/a/b/c.json", true, "/a/b/"},
        {"/a/b/", true, "/a/b/"},
        {"/top", true, "/"},
        {"name.json", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(c.ok, FileSystem::directoryOf(c.path, out)) << c.path;
        if (c.ok) {
            EXPECT_EQ(c.dir, out) << c.path;
        }
    }
}

TEST(FileSystem, AppendSeparator)
{
    std::string withSlash = "/tmp/";
    FileSystem::appendSeparator(withSlash);
    EXPECT_EQ("/tmp/", withSlash);
    std::string without = "/tmp";
    FileSystem::appendSeparator(without);
    EXPECT_EQ("/tmp/", without);
    EXPECT_EQ("/", FileSystem::pathSeparator());
}

TEST(FileSystem, CreateDirectoryOnDirectoryAndOnFile)
{
    TempDir tmp;
    EXPECT_TRUE(FileSystem::createDirectory(tmp.path()));
    const std::string file = tmp.write("plain", "x");
    EXPECT_FALSE(FileSystem::createDirectory(file));
    EXPECT_TRUE(FileSystem::createDirectory(tmp.file("new")));
    EXPECT_TRUE(FileSystem::isDirectory(tmp.file("new")));
    EXPECT_TRUE(FileSystem::exists(file));
    EXPECT_FALSE(FileSystem::isDirectory(file));
}

TEST(FileSystem, CreateDirectoriesAbsoluteCreatesEveryLevelButTheFileName)
{
    TempDir tmp;
    const std::string target = tmp.path() + "/one\\two/three/file.bin";
    FileSystem::createDirectories(target, 0);
    EXPECT_TRUE(FileSystem::isDirectory(tmp.path() + "/one/two/three"));
    EXPECT_FALSE(FileSystem::exists(tmp.path() + "/one/two/three/file.bin"));

    FileSystem::createDirectories(tmp.path() + "/whole/tree", 1);
    EXPECT_TRUE(FileSystem::isDirectory(tmp.path() + "/whole/tree"));
}

TEST(FileSystem, CreateDirectoriesRelativeStaysUnderWorkingDirectory)
{
    TempDir tmp;
    {
        WorkingDirectory cwd(tmp.path());
        FileSystem::createDirectories("cache/tiles/file.bin", 0);
    }
    EXPECT_TRUE(FileSystem::isDirectory(tmp.path() + "/cache"));
    EXPECT_TRUE(FileSystem::isDirectory(tmp.path() + "/cache/tiles"));
    EXPECT_FALSE(FileSystem::exists(tmp.path() + "/cache/tiles/file.bin"));
}

TEST(FileSystem, ListDirectoryIncludesDotEntriesAndSizes)
{
    TempDir tmp;
    std::vector<FileSystem::DirectoryEntry> entries;
    ASSERT_TRUE(FileSystem::listDirectory(tmp.path(), entries));
    ASSERT_EQ(2u, entries.size());
    for (const auto& e : entries) {
        EXPECT_TRUE(e.name == "." || e.name == "..");
        EXPECT_FALSE(e.isFile);
    }
    tmp.write("five", "12345");
    entries.clear();
    ASSERT_TRUE(FileSystem::listDirectory(tmp.path(), entries));
    auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "five"; });
    ASSERT_NE(entries.end(), it);
    EXPECT_TRUE(it->isFile);
    EXPECT_EQ(5, it->size);
    EXPECT_FALSE(FileSystem::listDirectory(tmp.file("missing"), entries));
}

TEST(FileSystem, RemoveDirectoryRemovesTheTreeButNotLinkTargets)
{
    TempDir tmp;
    TempDir outside;
    outside.write("keep.txt", "keep");
    const std::string root = tmp.file("root");
    FileSystem::createDirectories(root + "/a/b", 1);
    tmp.write("root/a/b/f.txt", "x");
    tmp.write("root/top.txt", "y");
    ASSERT_EQ(0, symlink(outside.path().c_str(), (root + "/link").c_str()));
    // A dangling link used to stop the removal: it is unlinked like any other entry.
    ASSERT_EQ(0, symlink(tmp.file("gone").c_str(), (root + "/a/dangling").c_str()));
    FileSystem::removeDirectory(root);
    EXPECT_FALSE(FileSystem::exists(root));
    EXPECT_TRUE(FileSystem::exists(outside.file("keep.txt")));

    FileSystem::removeFile(tmp.file("never-there"));
}
