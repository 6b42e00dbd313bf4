/*
 * Loads a model's tree file into leaf boxes and materials, and keeps those materials in a texture
 * while the resource is active. onLoad does the decoding without a device; activate then builds
 * the texture, addMaterial rebuilds it and deactivate destroys it. The defined materials outlive a
 * deactivation, so the next activation writes them again. createTree and releaseTree tie the
 * request to a holder, whose destruction cancels it.
 */
#include "Collision/KDopTreeResource.h"

#include "Collision/TreeMaterialTable.h"
#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Parametrics/TreeFile.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"

namespace Collision {

kDropTreeNoDataResourceData::kDropTreeNoDataResourceData(const std::string& url)
    : url(url), ownerText(Parametrics::kOwnerNotSet)
{
}

kDropTreeNoDataResourceData::~kDropTreeNoDataResourceData() = default;

Resource::LoadState kDropTreeNoDataResourceData::onLoad(Resource::Job& job)
{
    // Sets the identity first, so that an empty reply also leaves a usable matrix.
    centringMatrix({}, centring);
    if (job.data.size() <= 0)
        return Resource::LoadStateNextSource;
    Parametrics::readTreeFile(job.data.data(), static_cast<size_t>(job.data.size()), tree, fileMaterials, ownerText);
    extractLeaves(tree, leafBoxes, leafSizes);
    // Only the boxes and sizes are used from here on.
    tree.nodes.clear();
    // Clearing alone would keep the capacity allocated.
    tree.nodes.shrink_to_fit();
    // Must follow extractLeaves, which fills the boxes. A rejected tree leaves them empty and the
    // matrix becomes the identity again.
    centringMatrix(leafBoxes, centring);
    return Resource::LoadStateLoaded;
}

namespace {

// The URL without a "user:password@" part, so that no credential reaches the log.
std::string withoutUserInfo(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    // Searching backwards from the end of the host part finds the last '@' before it, so one in
    // the path or query is left alone.
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

} // namespace

void kDropTreeNoDataResourceData::onLoadFailed()
{
    Foundation::logWarning("Error downloading \"%s\"", withoutUserInfo(url).c_str());
}

bool kDropTreeNoDataResourceData::activate()
{
    rebuildMaterialTable();
    return true;
}

bool kDropTreeNoDataResourceData::deactivate()
{
    // The texture goes back to the device that made it, which need not be the current one.
    // Clearing both members makes the next activation create a new texture.
    if (materialTexture != 0 && m_textureDevice)
        m_textureDevice->destroyTexture(materialTexture);
    materialTexture = 0;
    m_textureDevice = nullptr;
    return true;
}

bool kDropTreeNoDataResourceData::requiresRenderThread()
{
    // Activation creates and uploads a texture.
    return true;
}

bool kDropTreeNoDataResourceData::isContextFree()
{
    return false;
}

int kDropTreeNoDataResourceData::addMaterial(const TreeMaterial& material)
{
    // The count before the append is the new material's index, and also its slot in the table,
    // because build places the file's materials first and the defined ones after them.
    const int index = materialCount();
    if (index >= TreeMaterialTable::kMaxMaterials) {
        Foundation::logError("Too many materials.");
        return -1;
    }
    definedMaterials.push_back(material);
    // An inactive resource has no texture to keep: the next activation writes the material.
    if (getState() == StateActive)
        rebuildMaterialTable();
    return index;
}

void kDropTreeNoDataResourceData::rebuildMaterialTable()
{
    if (materialCount() == 0) {
        materialTexture = 0;
        return;
    }
    // An existing texture stays with its own device. Without any device nothing is built, and the
    // materials wait in their lists for the next rebuild.
    Render::IDevice* device = m_textureDevice ? m_textureDevice : currentDevice();
    if (!device)
        return;
    // The texture is made once per activation; later rebuilds upload the whole table into it, so
    // its id stays the same.
    if (materialTexture == 0) {
        materialTexture = device->createTexture(Render::kTexture2D, TreeMaterialTable::kSide, TreeMaterialTable::kSide,
                                                Render::PixelFormats::RGBA8, 0);
        m_textureDevice = device;
    }
    TreeMaterialTable table;
    writtenMaterials = table.build(fileMaterials, definedMaterials);
    device->uploadTexture(materialTexture, 0, table.texels.data());
}

TreeHolder::~TreeHolder()
{
    releaseTree(*this);
}

Foundation::SharedPtr<TreeHolder> createTree(int ownerId, const Resource::QueryOptions& query)
{
    Foundation::SharedPtr<TreeHolder> holder(new TreeHolder());
    Foundation::SharedPtr<kDropTreeNoDataResourceData> resource(new kDropTreeNoDataResourceData(query.url));
    holder->resource = resource;
    // Without a manager the caller still gets a holder, with a resource that was never requested.
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return holder;
    Foundation::SharedPtr<Resource::Handler> served =
        manager->request(resource, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), query);
    // A merged request answers the earlier handler of the same URL; only a tree can stand in.
    if (dynamic_cast<kDropTreeNoDataResourceData*>(served.get()))
        holder->resource = Foundation::SharedPtr<kDropTreeNoDataResourceData>::staticCast(served);
    return holder;
}

void releaseTree(TreeHolder& holder)
{
    if (!holder.resource)
        return;
    // The reference is dropped even when the manager is gone. A second call finds no resource and
    // does nothing, so the destructor may follow an explicit release.
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(holder.resource);
    holder.resource = Foundation::SharedPtr<kDropTreeNoDataResourceData>();
}

} // namespace Collision
