// What the terrain examples' tests share: a made GTX height grid, gridal-height-tiles run on it,
// and the cut pyramid served from a loopback server. GRIDAL_HEIGHT_TILES_PATH is defined by the
// tests' target.
#pragma once
#include "Foundation/Bitmap.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// A GTX grid of 10-degree cells (19 rows from the south pole, 36 columns from 180 west): 0
// everywhere but `value` within the given longitudes and latitudes, and `dent` in the mirror
// region in the south-west.
inline std::string gtxGrid(double west, double east, double south, double north, float value, float dent = 0.0f)
{
    const int rows = 19, columns = 36;
    std::string bytes;
    auto putBig = [&](const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = size; i-- > 0;)
            bytes.push_back(static_cast<char>(p[i]));
    };
    for (double header : {-90.0, -180.0, 10.0, 10.0})
        putBig(&header, 8);
    for (int32_t count : {rows, columns})
        putBig(&count, 4);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double latitude = -90.0 + 10.0 * r;
            const double longitude = -180.0 + 10.0 * c;
            float h = longitude >= west && longitude <= east && latitude >= south && latitude <= north ? value : 0.0f;
            if (dent != 0.0f && longitude >= -east && longitude <= -west && latitude >= -north && latitude <= -south)
                h = dent;
            putBig(&h, 4);
        }
    }
    return bytes;
}

// gridal-height-tiles on `grid`, writing into the folder `name` of `dir`.
inline ChildRun cutTiles(TempDir& dir, const std::string& name, const std::string& grid, const std::string& extra = "")
{
    const std::string path = dir.write(name + ".gtx", grid);
    return runCommand(std::string("\"") + GRIDAL_HEIGHT_TILES_PATH + "\" --grid '" + path + "' --out '" +
                      dir.file(name) + "'" + extra);
}

// Serves the TIFF tiles of levels 0 to `levels` of a cut folder under `prefix` + "/l/x/y.tif",
// each answered after `delayMs`.
inline void serveHeightTiles(LoopbackHttpServer& server, const std::string& prefix, const std::string& folder,
                             int levels, int64_t delayMs = 0)
{
    for (int level = 0; level <= levels; ++level)
        for (int x = 0; x < (1 << level); ++x)
            for (int y = 0; y < (1 << level); ++y) {
                const std::string tile = std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y);
                const std::string bytes = TempDir::read(folder + "/" + tile + ".tif");
                if (bytes.empty())
                    continue;
                LoopbackHttpServer::Reply reply = typedReply(bytes, "image/tiff");
                reply.delayMs = delayMs;
                server.setReply(prefix + "/" + tile + ".tif", reply);
            }
}

// The script with the first `from` replaced by `to`; empty when it holds no `from`.
inline std::string replaced(std::string script, const std::string& from, const std::string& to)
{
    const size_t at = script.find(from);
    if (at == std::string::npos)
        return std::string();
    return script.replace(at, from.size(), to);
}

// The samples of a float TIFF tile and its side; empty when it is none.
inline std::vector<float> heightsOf(const std::string& path, int& side)
{
    const std::string bytes = testsupport::TempDir::read(path);
    Foundation::Bitmap bitmap;
    if (bytes.empty()
        || !bitmap.decodeByFormat(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                  false)
        || bitmap.format != 15)
        return {};
    side = bitmap.width;
    std::vector<float> heights(static_cast<size_t>(bitmap.width) * bitmap.height);
    std::memcpy(heights.data(), bitmap.pixels.data(), heights.size() * 4);
    return heights;
}

// The index of the rightmost pixel of the middle row that is not the black background.
inline int rightmostGround(const std::vector<uint8_t>& rows, int width, int height)
{
    const int y = height / 2;
    for (int x = width - 1; x >= 0; --x) {
        const uint8_t* p = &rows[(static_cast<size_t>(y) * width + x) * 4];
        if (p[0] + p[1] + p[2] > 60)
            return x;
    }
    return -1;
}

} // namespace testsupport
