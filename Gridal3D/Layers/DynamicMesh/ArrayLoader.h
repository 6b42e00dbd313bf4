// Typed arrays of the dynamic mesh layer: the handler that decodes one "mArr" blob on a
// resource thread, and the counted request record that cancels the load when it goes.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Foundation/TypedArray.h"
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"

#include <cstdint>

namespace DynamicMesh {

class ArrayLoader : public Resource::Handler {
public:
    // Element type of an array that carries nothing (not loaded, or an empty answer).
    static constexpr uint32_t kNoElements = 5;

    ArrayLoader();

    // An empty stream is an empty array; a blob with another magic, or cut short, goes to
    // the next source.
    Resource::LoadState onLoad(Resource::Job& job) override;
    // Nothing to upload: the layer copies the elements into its buffers itself.
    bool activate() override { return true; }
    bool deactivate() override { return true; }
    bool requiresRenderThread() override { return false; }

    // Written by the decode; read on the API thread once the state is active.
    Foundation::TypedArray array;
};

class ArrayData {
public:
    using Ptr = Foundation::SharedPtr<ArrayData>;

    // Requests a new loader for the query, owned by the composite `ownerId`, at `priority`.
    static Ptr create(int32_t ownerId, const Resource::QueryOptions& query, float priority);
    // Cancels the load when it has not finished.
    ~ArrayData();
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;

    // Active (loaded) or failed (no source served it).
    bool isReady() const;
    // The loaded elements; an empty array of no type when the load failed or is not done.
    const Foundation::TypedArray& array() const;
    const Foundation::SharedPtr<Resource::Handler>& handler() const { return m_handler; }

private:
    ArrayData() = default;

    Foundation::SharedPtr<Resource::Handler> m_handler;
    ArrayLoader* m_loader = nullptr;
};

} // namespace DynamicMesh
