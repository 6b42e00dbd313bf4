// libFuzzer target over a panorama recording description: the first byte chooses whether the
// rest is the plain text, a text the target compresses and frames as a ".zml" file, or a whole
// ".zml" file; it goes through the description loader, then the tile tree is collected for
// views in several directions and every wanted tile's request is checked.
#include "Pano/SphericalTileService.h"
#include "Platform/Camera.h"
#include "Resource/Job.h"
#include "support/LookAtCamera.h"

#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string framed(const uint8_t* data, size_t size)
{
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, data, static_cast<uLong>(size), 6) != Z_OK)
        return std::string();
    std::string file;
    for (uint32_t value : {static_cast<uint32_t>(size), static_cast<uint32_t>(packedSize)})
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return file + packed.substr(0, packedSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 3;
    std::string bytes;
    if (mode == 1)
        bytes = framed(data + 1, size - 1);
    else
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);

    Pano::PanoServiceDescriptor descriptor;
    descriptor.imageRoots = {"a/", "b/"};
    descriptor.imagePath = "p/";
    descriptor.suffix = ".jpg";
    const auto service = std::make_shared<Pano::SphericalTileService>(descriptor, 0, 1);
    Pano::SphericalPanoXMLData loader(service, "config.zml");
    Resource::Job job;
    job.options.url = mode == 0 ? "p/config.xml" : "p/config.zml";
    job.data.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    loader.onLoad(job);
    if (!service->descriptionLoaded)
        return 0;

    for (int direction = 0; direction < 8; ++direction) {
        const double a = direction * M_PI / 4.0;
        const double pitch = (direction % 3 - 1) * 0.8;
        Platform::Camera camera;
        testsupport::lookAtCamera(camera, Platform::Vector3{0, 0, 0},
                                  Platform::Vector3{std::cos(a), std::sin(a), pitch}, Platform::Vector3{0, 0, 1},
                                  256 << (direction % 4), 1.0, 1000.0);
        camera.horizontalFieldOfView = 60.0;
        const double position[3] = {0.0, 0.0, 0.0};
        std::vector<Pano::PanoWantedTile> wanted;
        service->tilesForView(camera, position, 0.0, wanted);
        for (const Pano::PanoWantedTile& tile : wanted) {
            Pano::PanoTileRequest request;
            service->getTileRequest(tile.key, request);
            const size_t vertices = request.vertices.size() / 5;
            if (request.vertices.size() % 5 != 0 || vertices > 65536)
                std::abort();
            for (uint16_t index : request.indices)
                if (index >= vertices)
                    std::abort();
        }
    }
    return 0;
}
