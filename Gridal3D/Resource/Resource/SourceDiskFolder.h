// The source that reads URLs as paths relative to one configured folder.
#pragma once
#include "Resource/ISource.h"

#include <string>

namespace Resource {

class SourceDiskFolder : public ISource {
public:
    explicit SourceDiskFolder(const std::string& folder);

    bool load(const Foundation::SharedPtr<Job>& job) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    // Not web or archive addresses; whether the file exists is found out by load.
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;

    const std::string& root() const { return m_root; }

    // The URL as a path below the folder: backslashes become "/", "." and empty
    // segments go, ".." takes back the segment before it. False when the path
    // would leave the folder.
    static bool relativePath(const std::string& url, std::string& out);

private:
    std::string m_root;
};

} // namespace Resource
