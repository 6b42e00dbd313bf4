// A binary object file ("orBL"): object groups, point objects, lines and polygons fetched by URL
// and decoded on a decompress thread; the requesting layer takes the lists once it is active.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Resource {
class InflateStream;
class ResourceData;
} // namespace Resource

namespace MapObject {

class ObjectBinaryBlob : public Resource::Handler {
public:
    struct Point {
        int32_t groupId = 0;
        int32_t id = 0;
        double longitude = 0.0;
        double latitude = 0.0;
        double height = 0.0;
        uint8_t altitudeMode = 0;
        std::string type;
        float rotation = 0.0f;
    };
    struct Group {
        int32_t id = 0;
        std::string name;
        double minX = 0.0, minY = 0.0, minZ = 0.0;
        double maxX = 0.0, maxY = 0.0, maxZ = 0.0;
    };
    struct Line {
        std::string name;
        std::string type;
        int32_t id = 0;
        int32_t groupId = 0;
        std::vector<Point> points;
    };
    struct Poly {
        struct Point {
            double longitude = 0.0;
            double latitude = 0.0;
        };
        std::string name;
        std::string type;
        int32_t id = 0;
        int32_t groupId = 0;
        std::vector<Point> points;
        std::vector<uint16_t> indices;
    };

    ObjectBinaryBlob(const std::string& baseUrl, int32_t defaultGroupId);

    // Queues the file at `url` with the resource manager for composite `ownerId`; answers the
    // handler the manager serves (an earlier one for the same file), empty when it cannot.
    static Foundation::SharedPtr<ObjectBinaryBlob> request(const std::string& url, int32_t ownerId,
                                                           const std::string& baseUrl, int32_t defaultGroupId,
                                                           double defaultHeight, double clipDistance);

    Resource::LoadState onLoad(Resource::Job& job) override;
    // The body after magic and version: sizes, then the chunks. Answers 1 or 0.
    Resource::LoadState decode(Resource::ResourceData& data);

    bool visible = false;
    double defaultHeight = 0.0;
    double clipDistance = std::numeric_limits<double>::max();
    int32_t defaultGroupId = -1;
    std::vector<Point> points;
    std::vector<Group> groups;
    std::vector<Line> lines;
    std::vector<Poly> polys;
    bool mirrorY = false;
    std::string baseUrl;
    // The address the file was asked for, named to the host when it fails to load.
    std::string url;

private:
    bool readPoints(Resource::InflateStream& body, uint32_t kind);
    bool readGroups(Resource::InflateStream& body);
    bool readLines(Resource::InflateStream& body);
    bool readPolys(Resource::InflateStream& body, bool triangulated);
};

class IObjectBlobReader;

// The vector layer's view of a requested file: its lines and polygons once it is active.
Foundation::SharedPtr<IObjectBlobReader> vectorLayerReader(Foundation::SharedPtr<ObjectBinaryBlob> blob, int32_t id);

// Hands the vector layer its requester for binary object files.
void installObjectBlobRequester();

} // namespace MapObject
