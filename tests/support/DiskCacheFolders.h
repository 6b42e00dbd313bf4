// A main and a permanent disk cache in folders of their own under one test folder, saved only
// when asked (the save interval is an hour).
#pragma once
#include "Foundation/FileSystem.h"
#include "Resource/CacheParameters.h"

#include <string>

namespace testsupport {

struct DiskCacheFolders {
    Resource::CacheParameters main;
    Resource::CacheParameters permanent;
};

inline DiskCacheFolders diskCacheFolders(const std::string& root)
{
    DiskCacheFolders folders;
    folders.main.folder = root + "/main/";
    folders.main.flags = Resource::CacheParameters::FlagUsable;
    folders.main.saveIntervalMs = 3600000;
    folders.permanent = folders.main;
    folders.permanent.folder = root + "/permanent/";
    folders.permanent.flags = Resource::CacheParameters::FlagUsable | Resource::CacheParameters::FlagPermanent;
    Foundation::FileSystem::createDirectory(folders.permanent.folder);
    return folders;
}

} // namespace testsupport
