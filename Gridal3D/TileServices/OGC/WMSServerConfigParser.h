// The capabilities document of a Web Map Service (versions 1.1.0, 1.1.1 and 1.3.x) as a
// resource handler: its GetMap operation and its tree of layers with their CRS, boxes, styles
// and transparency, and the small operations the WMS tile service uses on those records.
// Loaded on a decompress thread; read and changed only on the engine thread once active.
#pragma once
#include "Resource/Handler.h"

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

// A service URL ready for key-value parameters: "?" or "&" added when needed, then "service=WMS&".
std::string prepareWMSUrl(const std::string& url);

class WMSServerConfigParser : public Resource::Handler {
public:
    // Elements nested deeper than this are refused before the XML parser (which recurses) sees them.
    static constexpr int kMaxDepth = 64;
    // CRS records of all layers together, inherited ones included: a small document of many
    // empty child layers under a long CRS list would otherwise multiply into gigabytes.
    static constexpr size_t kMaxCrsRecords = 1000000;

    struct RequestInfo {
        // Bit 0: a Get online resource was read; bit 1: a Post one.
        uint32_t methods = 0;
        std::string getUrl;
        std::string postUrl;
        std::string selectedFormat;
        std::set<std::string> formats;

        // A listed format, else the first listed one, else the format as given.
        void setFormat(const std::string& format);
    };

    struct CrsInfo {
        // min x, min y, max x, max y in the CRS's own units, x (east) first.
        double bbox[4] = {-180.0, -90.0, 180.0, 90.0};
        // Geographic EPSG code in a 1.3 document: GetMap boxes go latitude first.
        bool swapAxes = false;
        bool hasBBox = false;
        // 5 degrees, 1 metres.
        int32_t unit = 1;
        // Width of the single level-0 tile, in CRS units.
        double extentWidth = 0.0;
        int32_t maxLod = 0;
    };

    struct Style {
        std::string title;
        std::string legendUrl;
    };

    struct Layer;
    using Layers = std::vector<Layer>;

    struct Layer {
        // west, south, east, north in degrees.
        double llBBox[4] = {-180.0, -90.0, 180.0, 90.0};
        std::string title;
        std::string selectedStyle;
        std::map<std::string, Style> styles;
        int32_t index = 0;
        std::string name;
        bool visible = false;
        bool transparent = false;
        std::set<std::string> crsList;
        std::map<std::string, CrsInfo> crsInfos;
        std::string selectedCrs;
        Orvex::IProjection* projection = nullptr;
        CrsInfo* crsInfo = nullptr;
        int32_t reloadRequest = 0;
        int32_t priority = 0;
        Layers children;

        // Makes a listed CRS current, with its projection and record; false leaves none.
        bool selectCrs(const std::string& name);
        // Store the value; true when it differed.
        bool setVisible(bool value);
        bool setTransparent(bool value);
    };

    WMSServerConfigParser();
    ~WMSServerConfigParser() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    // The same reading over bytes in memory (onLoad's body); any input ends in an answer.
    Resource::LoadState read(const char* data, size_t size);

    void setPreselectedLayers(const std::vector<std::string>& names);
    static CrsInfo& crsInfoFor(Layer& layer, const std::string& name);
    // Whether a name is an authority code ("EPSG:4326", "CRS:84", "urn:ogc:def:crs:EPSG::3857"):
    // only such names from a document may reach the projection registry, never definitions.
    static bool isAuthorityCode(const std::string& name);

    RequestInfo getMap;
    std::string wmsVersion;
    std::string wmsException;
    bool isVersion13 = false;
    Layers layers;
    std::vector<Layer*> allLayers;
    // How many layers the document lists, and how many of them (in document order) are read.
    size_t listedLayers = 0;
    size_t maxLayers = SIZE_MAX;
    std::set<std::string> preselectedLayers;

private:
    struct Reading;
    Resource::LoadState readDocument(char* text);
};

} // namespace OGC
