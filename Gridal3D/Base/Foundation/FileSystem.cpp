// POSIX file helpers; failures are results, never exceptions.
#include "Foundation/FileSystem.h"
#include "Foundation/StringUtils.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Foundation {

const std::string& FileSystem::pathSeparator()
{
    static const std::string separator = "/";
    return separator;
}

void FileSystem::appendSeparator(std::string& path)
{
    // An empty path becomes "/", the root, not the working directory.
    if (path.empty() || path.back() != pathSeparator()[0])
        path += pathSeparator()[0];
}

bool FileSystem::exists(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as missing.
    return stat(path.c_str(), &st) == 0;
}

bool FileSystem::isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem::createDirectory(const std::string& path)
{
    // mkdir fails on an existing path, so this check is what makes repeated calls succeed. A
    // missing parent still gives false.
    if (isDirectory(path))
        return true;
    return mkdir(path.c_str(), 0777) == 0;
}

void FileSystem::createDirectories(const std::string& path, int whole)
{
    std::vector<std::string> pieces;
    const int count = splitString(path, "/\\", pieces);
    // With `whole` 0, "cache/7/3.png" has three pieces, and "cache" and then "cache/7" are
    // created. Failures of mkdir are not reported, so a caller that depends on the folder has to
    // check for it.
    const int folders = whole == 1 ? count : count - 1;
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    std::string current = absolute ? "/" : "";
    for (int i = 0; i < folders; ++i) {
        if (i > 0)
            current += '/';
        current += pieces[static_cast<size_t>(i)];
        if (!isDirectory(current))
            mkdir(current.c_str(), 0777);
    }
}

void FileSystem::removeFile(const std::string& path)
{
    if (exists(path))
        unlink(path.c_str());
}

void FileSystem::removeDirectory(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        std::perror("Error opendir()");
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Following ".." would climb out and delete the parent folder's contents.
        if (name == "." || name == "..")
            continue;
        const std::string full = path + "/" + name;
        bool directory = entry->d_type == DT_DIR;
        // Some file systems do not report the entry type. lstat is used, not stat, so that a link
        // to a folder is seen as a link and its target is left alone.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            directory = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        // A symbolic link (dangling or not) is removed itself, never followed.
        if (directory)
            removeDirectory(full);
        else
            unlink(full.c_str());
    }
    closedir(dir);
    // rmdir only removes an empty folder, so it has to come after the contents are gone.
    rmdir(path.c_str());
}

bool FileSystem::listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries)
{
    std::string base = folder;
    appendSeparator(base);
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir)) {
        struct stat st;
        // Entries that cannot be examined, such as dangling links, are left out without failing
        // the listing. For other links, type and size are those of the target.
        if (stat((base + entry->d_name).c_str(), &st) != 0)
            continue;
        DirectoryEntry item;
        item.name = entry->d_name;
        item.isFile = !S_ISDIR(st.st_mode);
        item.size = static_cast<int64_t>(st.st_size);
        entries.push_back(item);
    }
    closedir(dir);
    return true;
}

// "a/b.png" gives "a/" and "a/b/" comes back unchanged. A bare "b.png" or an empty path answers
// false and leaves `out` untouched.
bool FileSystem::directoryOf(const std::string& path, std::string& out)
{
    if (path.empty())
        return false;
    const char separator = pathSeparator()[0];
    if (path.back() == separator) {
        out = path;
        return true;
    }
    const std::string::size_type last = path.rfind(separator);
    if (last == std::string::npos)
        return false;
    out = path.substr(0, last + 1);
    return true;
}

} // namespace Foundation
