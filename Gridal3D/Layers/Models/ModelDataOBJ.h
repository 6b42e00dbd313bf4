// A Wavefront OBJ model (positions, texture coordinates, normals, faces of up to 4,096 corners,
// lit materials with a diffuse texture) read through the resource system and drawn as a mesh. The same reader
// parses the MTL files a model names: their readers are children of the model, so the model is
// activated only once its material files and textures are done, and copies the materials it
// uses from them then.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Render/RenderableMesh.h"
#include "Render/TextureResource.h"
#include "Resource/Handler.h"
#include "Threading/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Resource {
class Job;
}

namespace Models {

class ModelBudget;

class ModelDataOBJ : public Resource::Handler, public Render::RenderableMesh {
public:
    struct Material {
        float ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        // Its alpha is the opacity ("d", or 1 - "Tr").
        float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float specular[3] = {0.0f, 0.0f, 0.0f};
        float shininess = 0.0f;
        // Without "Ka" the surface's ambient colour is its diffuse one.
        bool ambientGiven = false;
        Foundation::SharedPtr<Render::TextureResource> texture;
        std::string textureUrl;
    };

    // One corner as it is uploaded (u, v, normal, position as floats), so a part's vertex list
    // is its vertex buffer and nothing is held twice.
    struct Vertex {
        float u, v;
        // The corner's normal, or its face's where the file gives none.
        float nx, ny, nz;
        float x, y, z;
        // Exact: every member equal (a zero equals its negative).
        bool operator==(const Vertex& other) const;
    };

    // Agrees with ==: a negative zero hashes as zero.
    struct VertexHash {
        size_t operator()(const Vertex& vertex) const;
    };

    struct Part {
        // The part's vertices by value while it takes faces; emptied once it is closed.
        std::unordered_map<Vertex, uint16_t, VertexHash> vertexMap;
        // In the order of first use: a vertex's index is its place here.
        std::vector<Vertex> vertices;
        std::vector<uint16_t> indices;
        uint16_t highestIndex = 0;
    };

    // Bytes of one uploaded vertex: u, v, normal, position as floats.
    static constexpr int kVertexBytes = 32;
    // What one entry of a part's vertex map costs while the part takes faces: the node (the
    // vertex, its index and the link, as the allocator rounds it) and its share of the buckets.
    static constexpr uint64_t kMapEntryBytes = 80;
    // What a part costs beside its vertices and indices: its mesh part and its two device buffers.
    static constexpr uint64_t kPartBytes = 2048;
    // What one model may hold while it loads: its file's text, its lists of positions, texture
    // coordinates and normals, the vertices and indices it uploads with each part's own cost,
    // the vertex map of the part taking faces, the text and lists of its material files, and
    // each texture they name (its file, its decoded pixels and the device's copy). A model that
    // needs more is not loaded, and the layer says so. Once uploaded, the model holds its
    // vertices, indices and textures only, in the device's buffers.
    static constexpr uint64_t kMaxModelBytes = 256ull * 1024 * 1024;
    // A part stops taking faces once it holds more than this many indices or vertices, so
    // 16-bit indices always suffice.
    static constexpr size_t kMaxPartIndices = 16000;
    static constexpr size_t kMaxPartVertices = 32000;
    // A face of more corners is dropped, so one face cannot overflow a part's 16-bit indices.
    static constexpr size_t kMaxFaceCorners = 4096;
    // Mipmaps, no merge, repeat.
    static constexpr uint32_t kTextureFlags = Render::TextureResource::FlagMipmaps |
                                              Render::TextureResource::FlagNoMerge |
                                              Render::TextureResource::FlagRepeat;

    ModelDataOBJ();
    ~ModelDataOBJ() override;

    // Sets the base directory from the job's URL and parses its data; 0 when the job was
    // cancelled during the parse.
    Resource::LoadState onLoad(Resource::Job& job) override;
    // Resolves the materials and uploads the parts (render thread).
    bool activate() override;
    // Frees the parts' buffers (not their textures) and the materials.
    bool deactivate() override;
    // A cancelled load lets go of its material files and textures, which point back at it.
    void unload() override;
    // A material file longer than what its model had left passes the model's budget.
    void onLoadFailed() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;

    // Parses OBJ or MTL text. With a job (whose handler is this reader) the material files and
    // textures named are requested as children; without one, names are checked but nothing is
    // requested. Stops at the next line once the job is cancelled.
    void parse(const char* text, size_t size, Resource::Job* job);

    // The folder part of a URL (its query left out), up to and including its last "/" or "\\"
    // (empty without one).
    static std::string directoryOf(const std::string& url);
    // The URL of a file named in downloaded text, relative to `base`; empty (with a warning)
    // for a name that is not a plain relative path.
    static std::string childUrl(const std::string& base, std::string_view name);

    std::map<std::string, Foundation::SharedPtr<Material>> materials;
    std::string baseDirectory;
    std::deque<Foundation::SharedPtr<ModelDataOBJ>> materialFiles;
    Threading::Mutex materialMutex{1};
    std::map<std::string, std::vector<Part>> partLists;
    // The URL this reader was requested for, when it reads a material file.
    std::string sourceUrl;
    // Material files and textures that failed to load; the model is drawn without them.
    // Filled on activation, read by the layer once the model is active.
    std::vector<std::string> missingFiles;
    // A model (not a material file) whose text held no face: set by the load, before activation.
    bool withoutFaces = false;
    // What this model may hold: kMaxModelBytes (tests give less).
    uint64_t budgetBytes = kMaxModelBytes;
    // The count of what the model, its material files and their textures hold, shared by them
    // all: made by the model's parse from budgetBytes, handed to each material file it names.
    std::shared_ptr<ModelBudget> budget;
    // A model that, with its material files and textures, needs more than its budget: it holds
    // no part and no texture, and is not drawn.
    bool overBudget = false;
    // The most the parse held at once (text, coordinate lists, parts): a model that needs more
    // than its budget is refused before it holds more than the budget and one line's growth.
    uint64_t peakHeldBytes = 0;

private:
    struct ParseState;
    void parseLine(std::string_view line, ParseState& state);
    void addFace(const std::string_view* corners, size_t count, ParseState& state);
    // Adds what the parse holds beyond its most so far to the budget; false once the budget is
    // passed (by this parse or by the model's other files).
    bool charge(ParseState& state);
    // The part takes no more faces: its map goes and its lists keep only what they hold.
    static void closePart(Part& part, ParseState& state);
    void requestMaterialFile(std::string_view name, ParseState& state);
    void requestTexture(std::string_view name, ParseState& state);
    // True for a material name already known, or while the file may name more.
    bool knownOrRoom(std::string_view name, ParseState& state) const;
    void resolveMaterials();
    static void reflectanceOf(const Material& material, Render::MeshPart& part);
    void releaseChildren();
};

static_assert(sizeof(ModelDataOBJ::Vertex) == ModelDataOBJ::kVertexBytes, "a vertex is uploaded as it is held");

} // namespace Models
