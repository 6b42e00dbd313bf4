/*
 * Decodes a requested blob into a typed array and hands it out once its handler is active.
 * ArrayData makes the loader, sends the request and keeps the handler alive; the layer polls
 * isReady and then reads array(). A failed load also counts as ready, so waiting ends, and it
 * reads as an array without elements.
 */
#include "DynamicMesh/ArrayLoader.h"

#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

namespace DynamicMesh {

namespace {

const Foundation::TypedArray& noArray()
{
    // Never deleted, so references handed out stay valid even while the program's statics are
    // destroyed.
    static const Foundation::TypedArray* empty = [] {
        auto* made = new Foundation::TypedArray();
        made->elementType = ArrayLoader::kNoElements;
        return made;
    }();
    return *empty;
}

} // namespace

ArrayLoader::ArrayLoader()
{
    array.elementType = kNoElements;
}

Resource::LoadState ArrayLoader::onLoad(Resource::Job& job)
{
    const int32_t size = job.data.size();
    if (size <= 0) {
        array = noArray();
        return Resource::LoadStateLoaded;
    }
    // Decoding into a local keeps a blob that fails halfway from touching `array`.
    Foundation::TypedArray decoded;
    if (!Foundation::TypedArray::fromBlob(decoded, job.data.data(), static_cast<uint32_t>(size)))
        return Resource::LoadStateNextSource;
    array = std::move(decoded);
    return Resource::LoadStateLoaded;
}

ArrayData::Ptr ArrayData::create(int32_t ownerId, const Resource::QueryOptions& query, float priority)
{
    Ptr made(new ArrayData());
    auto* loader = new ArrayLoader();
    made->m_handler.reset(loader);
    // A plain pointer to the object m_handler owns, so both have to change together, as they do
    // below when another handler is served.
    made->m_loader = loader;
    // Set before the request, so that the manager never sees the loader without it.
    loader->priority.store(priority);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return made;
    Foundation::SharedPtr<Resource::Handler> served =
        manager->request(made->m_handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), query);
    // Requests are never merged, but should one be, the earlier loader carries the data.
    if (served && served != made->m_handler) {
        if (auto* earlier = dynamic_cast<ArrayLoader*>(served.get())) {
            made->m_handler = served;
            made->m_loader = earlier;
        }
    }
    return made;
}

ArrayData::~ArrayData()
{
    if (!m_handler)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(m_handler);
}

bool ArrayData::isReady() const
{
    const int32_t state = m_handler->getState();
    return state == Resource::Handler::StateActive || state == Resource::Handler::StateFailed;
}

const Foundation::TypedArray& ArrayData::array() const
{
    // Until the state is active a resource thread may still be writing the loader's array.
    if (m_handler->getState() != Resource::Handler::StateActive)
        return noArray();
    return m_loader->array;
}

} // namespace DynamicMesh
