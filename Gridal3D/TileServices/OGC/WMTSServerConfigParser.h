// The capabilities document of a Web Map Tile Service as a resource handler: the address and
// encodings of its GetTile operation, its tile matrix sets with their matrices and resolution
// ladders, and its layers with formats, styles, links to tile matrix sets and matrix limits.
// Loaded on a decompress thread; read and changed only on the engine thread once active.
#pragma once
#include "Resource/Handler.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvex {
class IProjection;
}

namespace OGC {

class WMTSServerConfigParser : public Resource::Handler {
public:
    // Elements nested deeper than this are refused before the XML parser (which recurses) sees them.
    static constexpr int kMaxDepth = 64;
    // Records of all kinds together (sets, matrices, layers, formats, styles, links, limits).
    static constexpr size_t kMaxRecords = 1000000;

    enum Encoding : uint32_t { EncodingKVP = 0x1, EncodingREST = 0x2 };
    // Bits of a tile matrix's read flags.
    enum MatrixFlag : uint32_t {
        FlagTopLeftCorner = 0x4,
        FlagTileWidth = 0x8,
        FlagTileHeight = 0x10,
        FlagMatrixSize = 0x20, // both matrix width and height were read
    };

    struct Operation {
        uint32_t encodings = EncodingKVP;
        std::string address;
    };

    struct TileMatrix {
        std::string identifier;
        double scaleDenominator = 0.0;
        double tileWidth = 256.0;
        double tileHeight = 256.0;
        double topLeftCorner[2] = {-DBL_MAX, -DBL_MAX};
        int32_t matrixWidth = 0;
        int32_t matrixHeight = 0;
        double resolution = 0.0;
        uint32_t flags = 0;
    };

    struct TileMatrixSet {
        std::vector<TileMatrix> matrices;
        std::string crs;
        Orvex::IProjection* projection = nullptr;
        // min x, min y, max x, max y in the CRS's units, x first.
        double bbox[4] = {-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX};
        double metresPerUnit = 1.0;
        bool axisSwap = false;
        // CRS units per pixel, decreasing.
        std::vector<double> ladder;
        // The level cache of the service using the set.
        int32_t cachedLevel = -1;
        const TileMatrix* cachedMatrix = nullptr;
        std::string identifier;
    };

    struct Style {
        std::string identifier;
        std::string legendUrl;
        std::string title;
    };

    struct TileMatrixLimits {
        int32_t minTileCol = 0;
        int32_t minTileRow = 0;
        int32_t maxTileCol = 0;
        int32_t maxTileRow = 0;
    };

    struct Layer {
        // min longitude, min latitude, max longitude, max latitude.
        double wgs84BBox[4] = {0.0, 0.0, 0.0, 0.0};
        std::map<std::string, TileMatrixSet*> links;
        std::string selectedTileMatrixSet;
        std::map<std::string, std::map<std::string, TileMatrixLimits>> limits;
        std::string selectedStyle = "default";
        std::string selectedFormat;
        std::string extension;
        std::set<std::string> formats;
        std::map<std::string, Style> styles;
        std::string identifier;
        bool visible = false;
        int32_t priority = 0;
        int32_t reloadRequest = 0;
    };

    WMTSServerConfigParser();
    ~WMTSServerConfigParser() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    // The same reading over bytes in memory (onLoad's body); any input ends in an answer.
    Resource::LoadState read(const char* data, size_t size);

    // A listed format, else the first listed one, else the format as given; the extension follows.
    static void selectFormat(Layer& layer, const std::string& format);
    // The set becomes the selected one; a linked set gets its projection resolved.
    static void selectTileMatrixSet(Layer& layer, const std::string& name);
    // The set's CRS from the projection registry, once; only authority codes reach it.
    static Orvex::IProjection* resolveProjection(TileMatrixSet& set);

    Operation getTile;
    Operation getFeatureInfo;
    std::vector<Layer> layers;
    // How many layers the document lists, and how many of them are read into `layers`.
    size_t listedLayers = 0;
    size_t maxLayers = SIZE_MAX;
    // Layers point into this map, whose records never move.
    std::map<std::string, TileMatrixSet> tileMatrixSets;
    std::set<std::string> requestedLayers;

private:
    struct Reading;
    Resource::LoadState readDocument(char* text);
};

} // namespace OGC
