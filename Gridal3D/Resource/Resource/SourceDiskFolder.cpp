// Reads files below a configured folder. The URL comes from outside, so it is
// normalised first and refused when it would climb out of the folder.
#include "Resource/SourceDiskFolder.h"

#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Resource/Job.h"

#include <vector>

namespace Resource {

// Serves a job from a file below one folder. canLoad screens the URL by its prefix; load then has
// relativePath turn it into a clean relative path, appends that to the root and reads the file.
// The constructor ends the root with a separator because load joins the two by plain
// concatenation.
SourceDiskFolder::SourceDiskFolder(const std::string& folder) : ISource("Disk folder"), m_root(folder)
{
    Foundation::FileSystem::appendSeparator(m_root);
}

bool SourceDiskFolder::relativePath(const std::string& url, std::string& out)
{
    std::vector<std::string> segments;
    size_t start = 0;
    // The bound is inclusive so that a last segment is handled like the others: for "a/", start
    // reaches 2, the size, and yields one empty segment, which is dropped.
    while (start <= url.size()) {
        size_t end = url.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = url.size();
        const std::string segment = url.substr(start, end - start);
        if (segment == "..") {
            // Refuses as soon as the path climbs above the root, even if it would come back:
            // "a/../../b" pushes "a", pops it, then fails at the second "..". "a/b/../c" passes as
            // "a/c".
            if (segments.empty())
                return false;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    out.clear();
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i)
            out += '/';
        out += segments[i];
    }
    // A URL that names the folder itself, such as "", "." or "a/..", leaves no segments and is
    // refused too.
    return !out.empty();
}

bool SourceDiskFolder::load(const Foundation::SharedPtr<Job>& job)
{
    std::string relative;
    if (!relativePath(job->options.url, relative)) {
        Foundation::logWarning("Disk folder: refused the path %s, it does not lead into %s.",
                               job->options.url.c_str(), m_root.c_str());
        return false;
    }
    const std::string path = m_root + relative;
    if (!Foundation::FileSystem::exists(path))
        return false;
    // Overrides the request's own wish, so a file read from here is not marked for the cache.
    job->options.flags &= static_cast<uint8_t>(~QueryOptions::FlagStoreInCache);
    return loadFile(*job, path);
}

void SourceDiskFolder::store(const Foundation::SharedPtr<Job>&) {}

bool SourceDiskFolder::canLoad(const Foundation::SharedPtr<Job>& job)
{
    const std::string& url = job->options.url;
    return url.compare(0, 4, "http") != 0 && url.compare(0, 7, "archive") != 0;
}

} // namespace Resource
