// Temporary folders for file tests.
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <ftw.h>
#include <unistd.h>

namespace testsupport {

namespace {
// Called by nftw for each entry. remove takes both files and empty folders; a nonzero result ends
// the walk, leaving the rest in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/gridal-test-XXXXXX";
    // Fills in the X's within the string's own buffer, so pattern is the folder's path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder after its contents, when it can be removed; FTW_PHYS removes
    // symbolic links themselves instead of following them.
    nftw(m_path.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const { return m_path + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    const std::string full = file(name);
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full;
}

std::string TempDir::read(const std::string& fullPath)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(fullPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fixturePath(const std::string& name)
{
    const char* root = std::getenv("GRIDAL_TEST_FIXTURES");
    // The environment variable, when set, overrides the folder built in at compile time.
    return std::string(root ? root : GRIDAL_TEST_FIXTURES_DIR) + "/" + name;
}

} // namespace testsupport
