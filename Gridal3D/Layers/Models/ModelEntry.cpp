// The reader choice by URL ending.
#include "Models/ModelEntry.h"

#include "Models/ModelDataBlob.h"
#include "Models/ModelDataOBJ.h"
#include "Models/ModelDataPointCloud.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Resource/ResourceManager.h"

#include <cctype>

namespace Models {

namespace {

bool endsWith(const std::string& text, const char* ending)
{
    const std::string tail(ending);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The URL's path in lower case: "Quad.OBJ" and "model.obj?v=2" are OBJ files.
std::string pathForEnding(const std::string& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    for (char& c : path)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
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
    const std::string path = pathForEnding(url);
    Foundation::SharedPtr<ModelEntry> entry;
    if (endsWith(path, ".obj"))
        entry = entryFor<ModelDataOBJ>();
    else if (endsWith(path, ".orvex"))
        entry = tileEntry();
    else if (endsWith(path, ".blob"))
        entry = entryFor<ModelDataPointCloud>();
    else if (endsWith(path, ".blob2"))
        entry = entryFor<ModelDataBlob>();
    if (entry)
        entry->url = url;
    return entry;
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

std::vector<std::string> ModelEntry::takeFailures()
{
    std::vector<std::string> failures;
    if (failuresReported || !reader)
        return failures;
    const int32_t state = reader->getState();
    if (state == Resource::Handler::StateFailed) {
        failures.push_back(url);
    } else if (state == Resource::Handler::StateActive) {
        if (auto* obj = dynamic_cast<ModelDataOBJ*>(reader.get())) {
            failures = obj->missingFiles;
            // A file with no face is no model, whatever else it holds: nothing would ever show.
            // Nor is one that needs more than a model may hold, of which nothing is drawn (what
            // it did not fetch is not missing).
            if (obj->overBudget)
                failures.clear();
            if (obj->withoutFaces || obj->overBudget)
                failures.insert(failures.begin(), url);
        }
    } else {
        return failures;
    }
    failuresReported = true;
    return failures;
}

std::string ModelEntry::failureReason() const
{
    const auto* obj = dynamic_cast<const ModelDataOBJ*>(reader.get());
    if (obj && obj->withoutFaces)
        return "it holds no face an OBJ reader understands";
    if (obj && (obj->overBudget || obj->failedTooLarge.load()))
        return "its text, coordinate lists, faces, material files and textures need more than " +
               std::to_string(obj->budgetBytes >> 20) + " MiB, the most one model may hold";
    if (reader && reader->failedStatus.load() > 0)
        return "the server answered " + std::to_string(reader->failedStatus.load());
    return std::string();
}

} // namespace Models
