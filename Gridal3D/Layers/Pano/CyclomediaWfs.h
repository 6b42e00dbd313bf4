// Street-level recordings from a WFS service: the description of one recording and the list of
// recordings around it (both read from GML feature collections), the position of a recording in
// UTM, the neighbour query's box, and the request options of the recordings layer.
#pragma once
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Pano {

class Cyclomedia;

// Where one recording was taken, as read from the image answer.
struct CyclomediaImageDescription {
    int32_t zone = 0;
    double longitude = 0.0;
    double latitude = 0.0;
    double easting = 0.0;
    double northing = 0.0;
    double height = 0.0;
    double recorderDirection = 0.0;
    std::string srsName;
    std::string heightSystem;
    double near = 2.0;
    double far = 200.0;
};

struct CyclomediaRecording {
    std::string imageId;
    std::string productType;
    double longitude = -401.0;
    double latitude = -401.0;
    double height = -999999.0;
};

namespace cyclomedia {

// The deepest element nesting an answer may have.
constexpr int kMaxNesting = 32;

// Reads an image answer; false (with the warning logged) when it is not one recording with a
// usable position.
bool readImageInfo(const std::string& answer, CyclomediaImageDescription& description);
// Reads a neighbour answer into `recordings` (authorized, unexpired, with a position); false
// (with the warning logged, the list empty) when it is not a feature collection of at least one.
bool readRecordings(const std::string& answer, std::vector<std::shared_ptr<CyclomediaRecording>>& recordings);

// The UTM zone of a longitude, and easting/northing of a point in that zone (WGS84).
int32_t utmZone(double longitude);
void toUtm(double latitude, double longitude, int32_t zone, double& easting, double& northing);
// The offset (east, north, up) in metres of `to` from `from` in the local frame of `from`.
void localOffset(double fromLongitude, double fromLatitude, double fromHeight, double toLongitude, double toLatitude,
                 double toHeight, double offset[3]);
// "lon1,lat1,lon2,lat2" of the square of half-size `distance` metres around the point.
std::string neighbourBox(double longitude, double latitude, double height, double distance);

// An image id as it goes into a URL: every byte outside [A-Za-z0-9._~-] percent-encoded.
std::string encodeId(const std::string& id);
// A copy of `pattern` with every `placeholder` replaced by `value` (not searched again).
std::string fill(const std::string& pattern, const char* placeholder, const std::string& value);

// True for https URLs and for URLs whose host is a loopback address.
bool mayCarryCredentials(const std::string& url);
// The options of every request of the layer: no disk cache, no merging, and the credentials
// only where mayCarryCredentials holds (`withheld` says they were left out).
Resource::QueryOptions requestOptions(const std::string& url, const std::string& user, const std::string& password,
                                      bool& withheld);

} // namespace cyclomedia

// The image answer of one "setImage"; its activation continues the layer's loading.
class CyclomediaImageInfo : public Resource::Handler {
public:
    CyclomediaImageInfo(Cyclomedia* layer, const std::string& url) : m_layer(layer), m_url(url) {}

    Resource::LoadState onLoad(Resource::Job& job) override;
    // An error status of the service is logged, as an answer that is no recording is.
    void onLoadFailed() override;
    bool activate() override;
    bool requiresRenderThread() override { return true; }
    // The layer is going: activation must not reach it.
    void detach() { m_layer = nullptr; }

    bool isRead() const { return m_read; }
    const CyclomediaImageDescription& description() const { return m_description; }

private:
    Cyclomedia* m_layer;
    std::string m_url;
    bool m_read = false;
    CyclomediaImageDescription m_description;
};

// The recordings around one recording; its activation rebuilds the layer's discs.
class CyclomediaNavigation : public Resource::Handler {
public:
    CyclomediaNavigation(Cyclomedia* layer, const std::string& imageId) : m_layer(layer), m_imageId(imageId) {}

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;
    bool requiresRenderThread() override { return true; }
    void detach() { m_layer = nullptr; }

    const std::string& imageId() const { return m_imageId; }
    const std::vector<std::shared_ptr<CyclomediaRecording>>& recordings() const { return m_recordings; }

private:
    Cyclomedia* m_layer;
    std::string m_imageId;
    std::vector<std::shared_ptr<CyclomediaRecording>> m_recordings;
};

} // namespace Pano
