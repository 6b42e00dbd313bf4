// The version-2 tile file: a 19-byte header and one zlib body of objects, each with texture
// records, vertex blocks and index records. Reading decodes everything into memory; what is
// made of it (buffers, height map, skirts) is the loader's.
#pragma once
#include "Foundation/Bitmap.h"
#include "Foundation/Matrix4f.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Resource {
class ResourceData;
}

namespace Map3D {

struct Tile3Dv2Texture {
    Foundation::Bitmap image;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool hasImage = false;
    bool blend = false;
};

struct Tile3Dv2Block {
    uint8_t type = 0;
    uint32_t vertexCount = 0;
    // Decoded vertices, vertexSize bytes each.
    std::vector<uint8_t> vertices;
    // Normalised frame.
    double boxMin[3] = {0.0, 0.0, 0.0};
    double boxMax[3] = {0.0, 0.0, 0.0};
    // umin, vmin, umax, vmax; 0 unless the block carries quantised texture coordinates.
    double textureRange[4] = {0.0, 0.0, 0.0, 0.0};
    Foundation::Matrix4f textureMatrix = Foundation::Matrix4f::identity();
};

struct Tile3Dv2Part {
    uint16_t block = 0;
    // -1: the tile has no texture.
    int32_t texture = -1;
    std::vector<uint16_t> indices;
    uint16_t minIndex = 0;
    uint16_t maxIndex = 0;
    // A packed-texture record of a quantised tile: drawn by the parametric mesh shader.
    bool parametric = false;
};

// The in-memory layout of a tile's vertices, from its one block type.
struct Tile3Dv2Layout {
    uint8_t blockType = 1;
    // Renderable kind that draws it.
    uint32_t kind = 1;
    uint32_t vertexSize = 16;
    // Byte offset of the three position floats; not used for the quantised type 8.
    uint32_t positionOffset = 4;
    bool quantised() const { return blockType == 8; }
    static Tile3Dv2Layout forBlockType(uint8_t type);
};

struct Tile3Dv2Data {
    std::string description;
    std::string copyright;
    // The last object's: the writer gives all objects the same pair.
    double origin[3] = {0.0, 0.0, 0.0};
    double extent[3] = {1.0, 1.0, 1.0};
    std::vector<Tile3Dv2Texture> textures;
    std::vector<Tile3Dv2Block> blocks;
    std::vector<Tile3Dv2Part> parts;
    Tile3Dv2Layout layout;
    // World-frame box of all block boxes; empty (min above max) without blocks.
    double boundsMin[3];
    double boundsMax[3];
    Tile3Dv2Data();
};

struct Tile3Dv2ReadOptions {
    // Colour records become 16 x 16 images.
    bool placeholderTextures = false;
    // Sides that are not powers of two are scaled down (devices without support for them).
    bool powerOfTwoTextures = false;
    // Files of version 0x0100 from binary object files are stored with the second axis
    // flipped: their positions (not quantised ones) and boxes are mirrored back.
    bool mirrorVersion0100 = false;
};

// Reads one tile file from the stream's position. Problems are logged as warnings naming the
// field; answers false and leaves `out` partly filled on any of them.
bool readTile3Dv2(Resource::ResourceData& stream, const Tile3Dv2ReadOptions& options, Tile3Dv2Data& out);

} // namespace Map3D
