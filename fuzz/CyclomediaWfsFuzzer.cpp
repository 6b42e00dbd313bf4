// libFuzzer target over the WFS answers of the street-level recordings layer. The first byte picks
// what the rest is: an image answer (then a fixed neighbour answer), a neighbour answer (after a
// fixed image answer), or both separated by the first zero byte. Each answer goes through its
// handler's reader and activation: the recording description, tile service and neighbour squares.
#include "Pano/Cyclomedia.h"
#include "Pano/CyclomediaWfs.h"
#include "Resource/Job.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kImage =
    "<wfs:FeatureCollection numberOfFeatures=\"1\"><gml:featureMembers><atlas:Recording><atlas:location>"
    "<gml:Point><gml:pos>4.89 52.37 1.5</gml:pos></gml:Point></atlas:location></atlas:Recording>"
    "</gml:featureMembers></wfs:FeatureCollection>";
const char* const kNeighbours =
    "<wfs:FeatureCollection numberOfFeatures=\"1\"><gml:featureMembers><atlas:Recording>"
    "<atlas:imageId>n</atlas:imageId><atlas:isAuthorized>true</atlas:isAuthorized><atlas:location><gml:Point>"
    "<gml:pos>4.8901 52.37 1.5</gml:pos></gml:Point></atlas:location></atlas:Recording></gml:featureMembers>"
    "</wfs:FeatureCollection>";

template <class Handler>
void answer(Handler& handler, const std::string& text)
{
    Resource::Job job;
    job.data.assign(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    handler.onLoad(job);
    handler.activate();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string image = kImage, neighbours = kNeighbours;
    switch (data[0] % 3) {
    case 0: image = rest; break;
    case 1: neighbours = rest; break;
    default: {
        const size_t split = rest.find('\0');
        image = rest.substr(0, split);
        neighbours = split == std::string::npos ? std::string() : rest.substr(split + 1);
        break;
    }
    }

    // No engine and no resource manager: nothing is fetched, the handlers are fed by hand.
    Pano::Cyclomedia layer(1);
    layer.registerCommands();
    Json::Value configuration(Json::objectValue);
    configuration["wfs-get-image-info"] = "http://127.0.0.1/i?id=%FID";
    configuration["wfs-get-recordings"] = "http://127.0.0.1/r?bbox=%BBOX";
    configuration["navigationdist"] = 1e7;
    configuration["username"] = "u";
    configuration["password"] = "p";
    configuration["cyclorama-link-texture"] = "http://127.0.0.1/disc.png";
    configuration["lod-depth"] = 2;
    Json::Value reply, results(Json::arrayValue);
    layer.callCommand("configure", configuration, reply, results);

    const double position[3] = {0.0, 0.0, 0.0};
    layer.loadPanorama("recording", -999.0, -999.0, 70.0, position, false, std::string(), true);
    if (layer.imageInfoRequest())
        answer(*layer.imageInfoRequest(), image);
    if (layer.navigationRequest())
        answer(*layer.navigationRequest(), neighbours);
    return 0;
}
