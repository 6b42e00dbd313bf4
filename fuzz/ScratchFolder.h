// A folder of the target's own for the files its inputs are written to, removed at exit: in
// memory (/dev/shm) when there is one, where making and removing files costs microseconds
// rather than the milliseconds of a disk file system, which held runs to a few thousand inputs.
#pragma once
#include "Foundation/FileSystem.h"

#include <cstdlib>
#include <string>

// The folder's path ending in "/", or "" when none could be made.
inline std::string scratchFolder(const std::string& name)
{
    static std::string folder;
    std::string inMemory = "/dev/shm/gridal-fuzz-" + name + "-XXXXXX";
    std::string onDisk = "/tmp/gridal-fuzz-" + name + "-XXXXXX";
    const char* made = mkdtemp(&inMemory[0]);
    if (!made)
        made = mkdtemp(&onDisk[0]);
    if (!made)
        return std::string();
    folder = std::string(made) + "/";
    std::atexit([] { Foundation::FileSystem::removeDirectory(folder); });
    return folder;
}
