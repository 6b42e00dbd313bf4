// One mesh that the host defines at run time: triangles coloured per vertex or textured with
// up to 16 textures, coloured edges and coloured points, all over one vertex set. The mesh
// comes as JSON arrays ("setMesh") or as typed arrays the resource system loads, usually
// served by the host itself, applied one per update ("requestMeshLoad", "requestMeshUpdate").
#pragma once
#include "Compositing/IBaseLayer.h"
#include "DynamicMesh/ArrayLoader.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/TypedArray.h"
#include "Render/IDevice.h"
#include "Render/RenderableLineCloud.h"
#include "Render/RenderableMesh.h"
#include "Render/TextureResource.h"

#include <json/forwards.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace DynamicMesh {

// Logs "(GridalSDK <its own signature>) Error: <message>" and appends {"error": message}.
void log_error_to_json(const char* message, Json::Value& answer);

// 32-bit indices where they lie: a list, or the bytes of a typed array read in place (an
// index array of millions is not copied again on its way to the GPU).
struct IndexRange {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    IndexRange(const std::vector<uint32_t>& list)
        : bytes(reinterpret_cast<const uint8_t*>(list.data())), count(list.size())
    {
    }
    IndexRange(const uint8_t* data, size_t n) : bytes(data), count(n) {}
    uint32_t at(size_t i) const
    {
        uint32_t value;
        std::memcpy(&value, bytes + 4 * i, 4);
        return value;
    }
};

class DynamicMeshLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "DynamicMesh";
    static Compositing::IBaseLayer* create(int32_t id);

    // Colours are packed RGBA8 words, red in the low byte.
    static constexpr uint32_t kDefaultColour = 0xFFFF68B4u;
    static constexpr int kMaxTextures = 16;
    static constexpr uint32_t kColouredVertexType = 0;
    static constexpr uint32_t kTexturedVertexType = 1;
    static constexpr uint32_t kPointVertexType = 2;
    static constexpr uint32_t kIndexType = 3;
    // GL primitive codes of the line drawables.
    static constexpr uint32_t kPoints = 0x0000;
    static constexpr uint32_t kLines = 0x0001;

    explicit DynamicMeshLayer(int32_t id);
    ~DynamicMeshLayer() override;

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;

    struct Texture {
        std::string name;
        std::string url;
        bool projected = false;
        double transform[16] = {};
        Foundation::SharedPtr<Render::TextureResource> handle;
    };

    // Applies one loaded array as a new part of the mesh; false (with the layout warning)
    // when its name or element type is not one the layer takes.
    bool applyArray(const std::string& name, const Foundation::TypedArray& array);
    // Writes a loaded array into an existing buffer at the array's element offset; false (with
    // its warning) when the name, the type or the range does not fit.
    bool updateArray(const std::string& name, const Foundation::TypedArray& array);
    // The URL an array without its own "url" is requested by.
    std::string arrayUrl(const std::string& name) const;

    // Read by the tests.
    uint32_t vertexCount() const { return m_vertexCount; }
    const std::vector<uint32_t>& colours() const { return m_colours; }
    bool isTextured() const { return m_textured; }
    bool hasColouredTriangles() const { return m_colouredTriangles; }
    uint32_t eyeFlags() const { return m_eyeFlags; }
    int32_t sourceId() const { return m_sourceId; }
    const Render::RenderableMesh& meshDrawable() const { return m_mesh; }
    const Render::RenderableLineCloud& edgeDrawable() const { return m_edges; }
    const Render::RenderableLineCloud& pointDrawable() const { return m_points; }
    Render::BufferId texturedVertexBuffer() const { return m_texturedBuffer; }
    uint32_t pointLayout() const { return m_pointLayout; }
    const std::vector<Texture>& textures() const { return m_textures; }
    const std::map<std::string, ArrayData::Ptr>& pendingLoads() const { return m_pendingLoads; }
    const std::map<std::string, ArrayData::Ptr>& pendingUpdates() const { return m_pendingUpdates; }
    static bool isEnabled(const Render::Renderable& drawable);

private:
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setMesh(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool modifyVertexRange(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool requestTextureLoad(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool requestMeshLoad(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool requestMeshUpdate(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The JSON mesh of "setMesh", checked.
    struct MeshInput {
        std::vector<float> vertices;
        std::vector<float> texcoords;
        std::vector<uint32_t> colours;
        std::vector<uint32_t> textureIds;
        std::vector<uint32_t> triangles;
        std::vector<uint32_t> edges;
        std::vector<uint32_t> points;
        std::vector<Texture> textures;
        std::map<std::string, int> names;
    };
    bool buildMesh(MeshInput& input, Json::Value& answer);
    void readSizes(const Json::Value& params, Json::Value& answer, const char* prototype);
    bool readTextures(const Json::Value& value, std::vector<Texture>& list, std::map<std::string, int>& names,
                      Json::Value& answer, const std::string& prototype);
    void requestTexture(Texture& texture);
    void applyTextures();
    bool requestArrays(const Json::Value& params, bool load, Json::Value& answer, const std::string& prototype);
    void requestArray(const std::string& name, const std::string& url, bool load);
    void applyPendingArrays();
    void enableOneDrawable();
    // A textured part per texture, from the indices of the triangles whose id is its index
    // (every triangle without ids).
    bool buildTexturedParts(const std::vector<uint32_t>& indices, const uint32_t* ids, size_t idCount, bool withIds);
    bool buildColouredPart(IndexRange indices);
    bool addPart(IndexRange indices, Render::BufferId vertexBuffer, uint32_t count);
    bool setEdges(IndexRange indices);
    void setPoints(uint32_t layout);
    void releaseParts();
    // Replaces the coloured vertex buffer (shared by the edges, the points and the coloured
    // part) or the textured one; false when the device made no buffer.
    bool replaceColouredBuffer(const void* bytes, uint32_t size, uint32_t count);
    bool replaceTexturedBuffer(const void* bytes, uint32_t size, uint32_t count);
    bool replaceVertexBuffer(Render::BufferId& handle, const void* bytes, uint32_t size);
    void dropStaleIndices();
    Render::BufferId makeIndexBuffer(IndexRange indices);
    void destroyBuffer(Render::BufferId& buffer);
    void enable(Render::Renderable& drawable);
    static int32_t lineCloudFormat(uint32_t elementType);
    int32_t ownerId() const;

    bool m_continuous = false;
    bool m_overlay = false;
    uint32_t m_eyeFlags = 0;
    int32_t m_sourceId = -1;
    uint32_t m_vertexCount = 0;
    std::vector<uint32_t> m_colours;
    bool m_textured = false;
    bool m_colouredTriangles = false;
    Render::BufferId m_texturedBuffer = 0;
    // Vertices in the coloured and the textured buffer, and the vertices the edge and part
    // indices reach: what keeps every draw inside its buffer.
    uint32_t m_colouredCount = 0;
    uint32_t m_texturedCount = 0;
    uint32_t m_edgesNeed = 0;
    uint32_t m_partsNeed = 0;
    // The device the buffers were made on; freed there from any thread.
    Render::IDevice* m_device = nullptr;
    Render::RenderableMesh m_mesh;
    Render::RenderableLineCloud m_edges;
    Render::RenderableLineCloud m_points;
    // Typed-array element type of the point drawable's vertices.
    uint32_t m_pointLayout = kColouredVertexType;
    std::vector<Texture> m_textures;
    std::map<std::string, int> m_textureNames;

    std::map<std::string, ArrayData::Ptr> m_pendingLoads;
    std::map<std::string, ArrayData::Ptr> m_pendingUpdates;
    ArrayData::Ptr m_triangleIds;
    bool m_loading = false;
};

} // namespace DynamicMesh
