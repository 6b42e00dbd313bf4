// A Wavefront OBJ model (positions, texture coordinates, triangles and quadrilaterals, materials
// with a diffuse texture) read through the resource system and drawn as a mesh. The same reader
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
#include <string>
#include <string_view>
#include <vector>

namespace Resource {
class Job;
}

namespace Models {

class ModelDataOBJ : public Resource::Handler, public Render::RenderableMesh {
public:
    struct Material {
        float ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        Foundation::SharedPtr<Render::TextureResource> texture;
    };

    struct Vertex {
        double x, y, z, u, v;
        // Exact and lexicographic: a strict weak ordering, as the vertex map needs.
        bool operator<(const Vertex& other) const;
    };

    struct Part {
        std::map<Vertex, uint16_t> vertexMap;
        // In the order of first use: a vertex's index is its place here.
        std::vector<Vertex> vertices;
        std::vector<uint16_t> indices;
        uint16_t highestIndex = 0;
    };

    // A part stops taking faces once it holds more than this many indices or vertices, so
    // 16-bit indices always suffice.
    static constexpr size_t kMaxPartIndices = 16000;
    static constexpr size_t kMaxPartVertices = 32000;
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
    bool requiresRenderThread() override;
    bool isContextFree() override;

    // Parses OBJ or MTL text. With a job (whose handler is this reader) the material files and
    // textures named are requested as children; without one, names are checked but nothing is
    // requested. Stops at the next line once the job is cancelled.
    void parse(const char* text, size_t size, Resource::Job* job);

    // The folder part of a URL, up to and including its last "/" or "\\" (empty without one).
    static std::string directoryOf(const std::string& url);
    // The URL of a file named in downloaded text, relative to `base`; empty (with a warning)
    // for a name that is not a plain relative path.
    static std::string childUrl(const std::string& base, std::string_view name);

    std::map<std::string, Foundation::SharedPtr<Material>> materials;
    std::string baseDirectory;
    std::deque<Foundation::SharedPtr<ModelDataOBJ>> materialFiles;
    Threading::Mutex materialMutex{1};
    std::map<std::string, std::vector<Part>> partLists;

private:
    struct ParseState;
    void parseLine(std::string_view line, ParseState& state);
    void addFace(const std::string_view* corners, int count, ParseState& state);
    void requestMaterialFile(std::string_view name, ParseState& state);
    void requestTexture(std::string_view name, ParseState& state);
    // True for a material name already known, or while the file may name more.
    bool knownOrRoom(std::string_view name, ParseState& state) const;
    void resolveMaterials();
    void releaseChildren();
};

} // namespace Models
