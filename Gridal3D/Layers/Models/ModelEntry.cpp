// The reader choice by URL ending.
#include "Models/ModelEntry.h"

#include "Models/ModelDataBlob.h"
#include "Models/ModelDataOBJ.h"
#include "Models/ModelDataPointCloud.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Resource/ResourceManager.h"

namespace Models {

namespace {

bool endsWith(const std::string& text, const char* ending)
{
    const std::string tail(ending);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <class Reader>
Foundation::SharedPtr<ModelEntry> entryFor()
{
    Foundation::SharedPtr<ModelEntry> entry(new ModelEntry());
    Reader* reader = new Reader();
    entry->reader.reset(reader);
    entry->drawable = reader;
    return entry;
}

// A version-2 tile file read as one model: the whole world's tile, every option off.
Foundation::SharedPtr<ModelEntry> tileEntry()
{
    constexpr double kWorld = 20037508.342789244;
    Platform::TileKey key;
    key.set(0, 0, 0, 0);
    key.bounds[0] = key.bounds[1] = -kWorld;
    key.bounds[2] = key.bounds[3] = kWorld;
    Foundation::SharedPtr<ModelEntry> entry(new ModelEntry());
    auto* reader = new Map3D::Tile3Dv2Loader(key, false, false, 0.0, 0);
    entry->reader.reset(reader);
    entry->drawable = reader;
    return entry;
}

} // namespace

Foundation::SharedPtr<ModelEntry> ModelEntry::create(const std::string& url)
{
    if (endsWith(url, ".obj"))
        return entryFor<ModelDataOBJ>();
    if (endsWith(url, ".orvex"))
        return tileEntry();
    if (endsWith(url, ".blob"))
        return entryFor<ModelDataPointCloud>();
    if (endsWith(url, ".blob2"))
        return entryFor<ModelDataBlob>();
    return Foundation::SharedPtr<ModelEntry>();
}

ModelEntry::~ModelEntry()
{
    if (!reader)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(reader);
}

bool ModelEntry::becameActive()
{
    if (reported || !reader || reader->getState() != Resource::Handler::StateActive)
        return false;
    reported = true;
    return true;
}

} // namespace Models
