// The reader choice by URL ending.
#include "Models/ModelEntry.h"

#include "Models/ModelDataBlob.h"
#include "Models/ModelDataOBJ.h"
#include "Models/ModelDataPointCloud.h"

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

} // namespace

Foundation::SharedPtr<ModelEntry> ModelEntry::create(const std::string& url)
{
    if (endsWith(url, ".obj"))
        return entryFor<ModelDataOBJ>();
    if (endsWith(url, ".blob"))
        return entryFor<ModelDataPointCloud>();
    if (endsWith(url, ".blob2"))
        return entryFor<ModelDataBlob>();
    return Foundation::SharedPtr<ModelEntry>();
}

bool ModelEntry::becameActive()
{
    if (reported || !reader || reader->getState() != Resource::Handler::StateActive)
        return false;
    reported = true;
    return true;
}

} // namespace Models
