// The terrain's tile sources: each names a tile server (base URL and URL scheme), the quadtree
// levels and area it serves, how its tiles are drawn and the child sources laid over it as extra
// image layers. TileSourceList holds a "sources" object parsed from the terrain layer's commands,
// highest priority first, and makes the per-tile source chains (TerrainTile).
#pragma once
#include "Foundation/SharedPtr.h"
#include "Platform/TileKey.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}

class TileSourceList;
class TerrainTile;

class TileSource {
public:
    enum Type { Type2D = 0, Type3D = 1, TypeGeoTiff = 2 };
    enum Scheme {
        SchemeOrvex = 0,
        SchemeOnYourMap = 1,
        SchemeC3 = 2,
        SchemePhp = 3,
        SchemeFinn = 4,
        SchemeOpenStreetMap = 5,
        SchemeGeomediaWms = 6,
    };
    // Quadtree levels are bounded so the packed key's 28-bit x and y, 2^level as an int and the
    // ancestor step's shifts all stay defined.
    static constexpr int32_t kMaxLevel = 28;
    // Without a map geometry, a height source's ground is made finer than its deepest level by up
    // to this many levels (a 256-sample tile's own spacing), each node from a window of its
    // deepest tile, while the curved earth's sag between the vertices would show.
    static constexpr int32_t kHeightRefineLevels = 8;

    // Reads `json` into `existing` (an update) or, when that is empty, into a new source; every
    // "maxlevel" read raises `list`'s deepest level. Keys of the wrong type are warned about and
    // leave their field as it is.
    static Foundation::SharedPtr<TileSource> fromJson(TileSourceList* list, const Json::Value& json,
                                                      Foundation::SharedPtr<TileSource> existing);
    // The form "getSources" answers with (area, coverage, gamma, provider, enabled flag and the
    // extra parameters are not written).
    Json::Value toJson() const;

    // An extra string parameter given with the source, empty when absent.
    std::string parameter(const std::string& key) const;
    bool hasChildren() const { return !children.empty(); }
    // The source's area overlaps the rectangle (min x, min y, max x, max y), edges excluded.
    bool overlaps(const double bounds[4]) const;

    std::string name;
    int32_t type = Type2D;
    std::string baseUrl;
    bool enabled = true;
    int32_t priority = 0;
    int32_t minLevel = 0;
    int32_t maxLevel = 0;
    int32_t lowestChildLevel = 9999;
    int32_t deepestChildLevel = 0;
    int32_t urlScheme = SchemeOrvex;
    // min x, min y, max x, max y in Web Mercator metres; unbounded by default.
    double area[4];
    int32_t version = 0;
    std::string provider;
    float gamma = 0.0f;
    float opacity = 1.0f;
    double minTileCoverage = 0.0;
    // Radians; -1 when none.
    float fadeOutAngle = -1.0f;
    std::map<std::string, std::string> parameters;
    // Highest priority first.
    std::vector<Foundation::SharedPtr<TileSource>> children;
    bool premultipliedAlpha = false;

    TileSource();
    void resetArea();
};

using TileSources = std::vector<Foundation::SharedPtr<TileSource>>;

// Highest priority first; equal priorities keep their order.
void sortByPriority(TileSources& sources);

class TileSourceList {
public:
    TileSourceList(int32_t compositeId, const Json::Value& json);

    // Adds the sources of a "sources" object (also "addSources"); members that are not objects
    // are ignored, except "_comment", "enabled", "northpole" and "southpole".
    void parse(const Json::Value& json);
    // Top-level sources in order, each before its direct children; empty when none matches.
    Foundation::SharedPtr<TileSource> findSource(const std::string& name) const;
    // Erases the first source findSource would answer.
    void removeSource(const std::string& name);

    // The chain for one tile over a copy of the current sources, its first source chosen; image
    // sources serve the levels below their deepest down to `groundLevel` with their deepest images.
    Foundation::SharedPtr<TerrainTile> createTile(const Platform::TileKey& key, bool visible,
                                                  int32_t groundLevel = 0) const;
    // The pole caps' chains; empty without a pole URL.
    Foundation::SharedPtr<TerrainTile> northPoleTile() const;
    Foundation::SharedPtr<TerrainTile> southPoleTile() const;

    void raiseDeepestLevel(int32_t level);

    bool enabled() const { return m_enabled; }
    const std::string& comment() const { return m_comment; }
    const std::string& northPoleUrl() const { return m_northPoleUrl; }
    const std::string& southPoleUrl() const { return m_southPoleUrl; }
    const TileSources& sources() const { return m_sources; }
    int32_t compositeId() const { return m_compositeId; }
    int32_t deepestLevel() const { return m_deepestLevel; }
    // The deepest level the height sources' windows reach (-1 without an enabled height source).
    int32_t deepestHeightWindowLevel() const;

private:
    Foundation::SharedPtr<TerrainTile> poleTile(const std::string& url, int32_t level) const;

    bool m_enabled = true;
    std::string m_comment;
    std::string m_northPoleUrl;
    std::string m_southPoleUrl;
    TileSources m_sources;
    int32_t m_compositeId;
    int32_t m_deepestLevel = 0;
};
