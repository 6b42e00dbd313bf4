// TruView depth cubes: six "LCCF" face files per scan, each a square grid of zlib-packed depth
// samples with small per-pixel angle corrections. A depth set requests the six files and keeps
// the decoded faces; a face pixel becomes the 3D point the scanner measured there.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/Handler.h"
#include "Threading/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Pano {

// One decoded face. A decoder whose decoding failed answers no point.
class TruViewFaceDecoder {
public:
    // Largest face side, and the most the three planes of one face may take together.
    static constexpr int32_t kMaxSize = 8192;
    static constexpr uint64_t kMaxPlaneBytes = 256ull * 1024ull * 1024ull;

    TruViewFaceDecoder() = default;
    virtual ~TruViewFaceDecoder() { release(); }
    TruViewFaceDecoder(const TruViewFaceDecoder&) = delete;
    TruViewFaceDecoder& operator=(const TruViewFaceDecoder&) = delete;

    virtual void reset();
    // Sizes the planes and fills the angle tables from the header fields.
    virtual bool prepare();
    // True when each plane the header declares has its full size and enough stored bytes
    // inside the `size` bytes of the face: checked before anything is allocated.
    bool planesPresent(size_t size) const;
    virtual void release();

    bool decode(const uint8_t* data, size_t size);
    // The point of the pixel at (column, row); false for no measurement or outside the face.
    bool pointAt(int32_t column, int32_t row, double out[3]) const;
    // Depth sample value of a pixel, for tests and tools.
    uint32_t depthSample(int32_t column, int32_t row) const;

    bool isValid() const { return m_valid; }
    float version = 0.0f;
    uint32_t convention = 0;
    int32_t faceType = 0;
    int32_t n = 0;
    int32_t depthBits = 0;
    int32_t correctionBits = 0;
    double minimumDepth = 0.0;
    double maximumDepth = 0.0;
    double depthRange = 0.0;
    uint32_t depthSteps = 0;
    uint32_t correctionBias = 0;
    uint32_t correctionSteps = 0;
    double halfSize = 0.0;
    std::vector<double> angles;
    std::vector<double> angleSteps;
    // Depth, column and row plane: offset, inflated size, stored size.
    uint32_t planes[3][3] = {};

private:
    bool inflatePlane(int index, const uint8_t* data, size_t size);
    static uint32_t sample(const std::vector<uint8_t>& plane, uint64_t index, int32_t bits);

    std::vector<uint8_t> m_buffers[3];
    bool m_valid = false;
};

class TruViewFaceReader : public TruViewFaceDecoder {};

// The decoded faces of one depth set, by face number.
class TruViewFaceSet {
public:
    // Decodes and stores the face whether or not decoding succeeded; answers the decoding result.
    bool addFace(int32_t face, const uint8_t* data, size_t size);
    // The point at face texture coordinates (u, v) in [0, 1).
    bool pointAt(int32_t face, double u, double v, double out[3]);
    size_t faceCount();

private:
    Threading::Mutex m_mutex;
    std::map<int32_t, std::shared_ptr<const TruViewFaceDecoder>> m_faces;
};

// One face file's handler: decodes into the face set of the depth set that asked for it.
class DepthResourceData : public Resource::Handler {
public:
    explicit DepthResourceData(std::shared_ptr<TruViewFaceSet> faces) : m_faces(std::move(faces)) {}
    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override { return false; }
    bool deactivate() override { return true; }
    bool requiresRenderThread() override { return !m_noRenderThread; }

    int32_t face = 0;

private:
    std::shared_ptr<TruViewFaceSet> m_faces;
    bool m_noRenderThread = true;
};

// One face file's request; ending it cancels the load.
class TruViewDepthFaceRequest {
public:
    TruViewDepthFaceRequest(int32_t face, const std::string& url, int32_t ownerId,
                            const Foundation::SharedPtr<DepthResourceData>& handler);
    ~TruViewDepthFaceRequest();
    TruViewDepthFaceRequest(const TruViewDepthFaceRequest&) = delete;
    TruViewDepthFaceRequest& operator=(const TruViewDepthFaceRequest&) = delete;
    void request(const Foundation::SharedPtr<Resource::Handler>& parent);

    int32_t face;
    Foundation::SharedPtr<Resource::Handler> handler;
    std::string url;
    int32_t ownerId;
};

// The six face requests of one scan and the faces they decode into; never requested itself.
class TruViewDepthResourceData : public Resource::Handler {
public:
    static Foundation::SharedPtr<TruViewDepthResourceData> create(int32_t compositeId, const std::string& url,
                                                                  int32_t resolution);
    // The face file's URL: url + "Pnt_<face>_<resolution>.DAT", url used as given.
    static std::string faceUrl(const std::string& url, int32_t face, int32_t resolution);

    void onLoadFailed() override;
    bool activate() override { return true; }
    bool deactivate() override { return true; }
    bool requiresRenderThread() override { return true; }
    // Ends the six requests.
    void releaseRequests();

    const std::shared_ptr<TruViewFaceSet>& faces() const { return m_faces; }
    const std::shared_ptr<TruViewDepthFaceRequest>& faceRequest(int face) const { return m_requests[face]; }

private:
    std::shared_ptr<TruViewFaceSet> m_faces = std::make_shared<TruViewFaceSet>();
    std::shared_ptr<TruViewDepthFaceRequest> m_requests[6];
};

// What a TruView layer keeps: a depth set, cancelled and released when the holder lets go.
class TruViewDepthSet {
public:
    explicit TruViewDepthSet(Foundation::SharedPtr<TruViewDepthResourceData> data) : m_data(std::move(data)) {}
    ~TruViewDepthSet();
    TruViewDepthSet(const TruViewDepthSet&) = delete;
    TruViewDepthSet& operator=(const TruViewDepthSet&) = delete;
    TruViewDepthResourceData& data() const { return *m_data; }
    TruViewFaceSet& faces() const { return *m_data->faces(); }

private:
    Foundation::SharedPtr<TruViewDepthResourceData> m_data;
};

} // namespace Pano
