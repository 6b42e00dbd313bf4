// A fresh temporary folder per test, removed with everything in it afterwards.
#pragma once
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes `content` to `name` inside the folder; answers the full path.
    std::string write(const std::string& name, const std::string& content) const;
    static std::string read(const std::string& fullPath);

private:
    std::string m_path;
};

// Path of a file under tests/fixtures.
std::string fixturePath(const std::string& name);

} // namespace testsupport
