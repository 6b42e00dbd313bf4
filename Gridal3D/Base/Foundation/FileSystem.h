// Small POSIX file helpers for cache folders, local sources and record files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Foundation {

class FileSystem {
public:
    struct DirectoryEntry {
        std::string name;
        bool isFile = false; // true unless the entry is a directory
        int64_t size = 0;
    };

    static const std::string& pathSeparator();
    static void appendSeparator(std::string& path);
    static bool exists(const std::string& path);
    static bool isDirectory(const std::string& path);
    // One level only; true when the path is already a directory.
    static bool createDirectory(const std::string& path);
    // Creates every missing folder along the path (with `whole` != 1 the last piece is a
    // file name and is left alone). Relative paths stay relative to the working directory.
    static void createDirectories(const std::string& path, int whole);
    static void removeFile(const std::string& path);
    static void removeDirectory(const std::string& path);
    // Appends every entry, "." and ".." included; false when the folder cannot be opened.
    static bool listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);
    // The path up to and including its last separator.
    static bool directoryOf(const std::string& path, std::string& out);
};

} // namespace Foundation
