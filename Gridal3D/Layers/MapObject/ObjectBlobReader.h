// What the vector layer needs of a binary object file: the reader's load state and its line
// and polygon records. The file format and its loading live with the objects subsystem; it
// hands the layer its requester through `setObjectBlobRequester`, and until then the layer
// refuses binary object files.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MapObject {

class IObjectBlobReader {
public:
    // Load states a reader reports, as the resource handlers count them.
    static constexpr int32_t kActive = 11;
    static constexpr int32_t kFailed = 12;

    struct Line {
        std::string name;
        int32_t id = 0;
        std::vector<Foundation::Vector3d> points; // longitude, latitude, height
    };
    struct Poly {
        std::string name;
        int32_t id = 0;
        std::vector<Foundation::Vector2d> points; // longitude, latitude
        std::vector<uint16_t> indices;            // triangles over `points`
    };

    virtual ~IObjectBlobReader() = default;
    virtual int32_t loadState() const = 0;
    // The id given with the request.
    virtual int32_t requestId() const = 0;
    virtual const std::vector<Line>& lines() const = 0;
    virtual const std::vector<Poly>& polys() const = 0;
    // Drops the request (and the decoded records) once the layer has taken what it needs.
    virtual void cancel() = 0;

    // The visibility the requesting layer gives the group made from the file.
    bool visible = false;
};

// Queues the load of the file at `url` for a composite; an empty pointer when it cannot.
using ObjectBlobRequester = Foundation::SharedPtr<IObjectBlobReader> (*)(const std::string& url, int32_t ownerId,
                                                                         int32_t id);
void setObjectBlobRequester(ObjectBlobRequester requester);
ObjectBlobRequester objectBlobRequester();

} // namespace MapObject
