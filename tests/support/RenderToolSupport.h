// What the end-to-end tests of gridal-render share: running the tool, PNG tiles to serve from a
// loopback server, and reading the screenshot's pixels back. Header-only, so that only the tests
// that use it need libpng; GRIDAL_RENDER_PATH is defined by those tests' targets.
#pragma once
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/PeakMemory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

#ifdef GRIDAL_RENDER_PATH
// Runs the tool with the arguments (already quoted for the shell), standard error merged.
inline ChildRun runRenderTool(const std::string& arguments)
{
    return runCommand(std::string("\"") + GRIDAL_RENDER_PATH + "\" " + arguments);
}

// The peak resident size of a run of the tool (support/PeakMemory.h).
inline int64_t peakResidentBytes(const std::string& script, const std::string& outputPath,
                                 const std::string& workingFolder = std::string())
{
    return peakResidentBytesOf(GRIDAL_RENDER_PATH, script, outputPath, workingFolder);
}
#endif

// The text of an example script whose "screenshot build/NAME" lines write into `folder` (ending
// in a separator) instead.
inline std::string exampleWithShotsIn(const std::string& path, const std::string& folder)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    const std::string from = "screenshot build/";
    for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at))
        script.replace(at, from.size(), "screenshot " + folder);
    return script;
}

#if defined(GRIDAL_EXAMPLES_DIR) && defined(GRIDAL_RENDER_PATH) && defined(GRIDAL_SOURCE_DIR)
// The example `name` run by the tool on the manual clock at `size` (WxH) from the checkout, so
// that its own relative folders resolve, its screenshots written into `dir`.
inline ChildRun runExampleWithShotsIn(TempDir& dir, const std::string& name, const std::string& size)
{
    const std::string path =
        dir.write(name, exampleWithShotsIn(std::string(GRIDAL_EXAMPLES_DIR "/") + name, dir.file("")));
    return runCommand(std::string("cd '") + GRIDAL_SOURCE_DIR + "' && '" + GRIDAL_RENDER_PATH +
                      "' --clock manual --size " + size + " --script '" + path + "'");
}
#endif
#ifdef GRIDAL_EXAMPLES_DIR
// The example script's text with its local tile folder replaced by the server's URL; empty when
// it reads none.
inline std::string servedExample(const char* name, LoopbackHttpServer& server)
{
    std::ifstream in(std::string(GRIDAL_EXAMPLES_DIR "/") + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    const std::string folder = "build/world-tiles/%l/%x/%y.png";
    const size_t at = script.find(folder);
    if (at == std::string::npos)
        return std::string();
    return script.replace(at, folder.size(), server.url("/%l/%x/%y.png"));
}
#endif

// A script line running the command with its JSON parameters on the layer.
inline std::string onLayer(int layer, const std::string& command, const std::string& params)
{
    return "{\"executeOnLayer\": {\"id\": " + std::to_string(layer) + ", \"query\": {\"" + command + "\": " + params +
           "}}}\n";
}

// Every output line that starts with the prefix, whole.
inline std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

// The JSON after the prefix of every output line that starts with it.
inline std::vector<Json::Value> linesAfter(const std::string& output, const std::string& prefix)
{
    std::vector<Json::Value> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        Json::Value value;
        if (Json::Reader().parse(line.substr(prefix.size()), value))
            values.push_back(value);
    }
    return values;
}

// Script lines creating the 2D map layer with id 1, tiles shown without blending and the
// layer updated every frame, so that one frame after the loads shows them.
inline std::string map2DLayerLines()
{
    return "{\"createLayer\": {\"type\": \"Map2D\", \"id\": 1}}\n"
           "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": {\"blending-time\": 0}}}}\n"
           "{\"setLayerUpdateRate\": {\"id\": 1, \"update-rate\": 0}}\n";
}

// The PNG bytes of tightly packed RGB rows, top row first; empty when encoding fails.
inline std::string encodeRgbPng(const std::vector<uint8_t>& rgb, int width, int height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
        return std::string();
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, &bytes[0], &size, 0, rgb.data(), 0, nullptr))
        return std::string();
    bytes.resize(size);
    return bytes;
}

// A 256-pixel PNG: columns before `split` in the quadrant colours (north-west, north-east,
// south-west, south-east, the quadrants split at 128), columns from `split` on in `beyond`.
inline std::string quadrantPng(const uint8_t* nw, const uint8_t* ne, const uint8_t* sw, const uint8_t* se,
                               int split = 256, const uint8_t* beyond = nullptr)
{
    const int side = 256;
    std::vector<uint8_t> rgb(static_cast<size_t>(side * side * 3));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const uint8_t* colour = y < side / 2 ? (x < side / 2 ? nw : ne) : (x < side / 2 ? sw : se);
            if (x >= split && beyond)
                colour = beyond;
            std::memcpy(&rgb[static_cast<size_t>((y * side + x) * 3)], colour, 3);
        }
    }
    return encodeRgbPng(rgb, side, side);
}

// A 256-pixel PNG of one colour.
inline std::string solidPng(const uint8_t* colour)
{
    return quadrantPng(colour, colour, colour, colour);
}

// A reply carrying `body` as `type`.
inline LoopbackHttpServer::Reply typedReply(const std::string& body, const char* type = "image/png")
{
    LoopbackHttpServer::Reply reply;
    reply.body = body;
    reply.headers.push_back({"Content-Type", type});
    return reply;
}

// Decoded rows of a PNG file in `format` (RGBA unless told), top row first; empty when it cannot
// be read.
inline std::vector<uint8_t> readPng(const std::string& path, int& width, int& height,
                                    uint32_t format = PNG_FORMAT_RGBA)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return pixels;
    image.format = format;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        pixels.clear();
        return pixels;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// RGBA of pixel (x, y) of decoded RGBA rows, row 0 being the top of the image.
inline std::vector<int> pixelOf(const std::vector<uint8_t>& rows, int width, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u;
    return {rows[at], rows[at + 1], rows[at + 2], rows[at + 3]};
}

// Whether pixel (x, y) of RGBA rows has `colour` within a step of the 16-bit (5-6-5) textures
// that tiles are kept in.
inline bool nearColour(const std::vector<uint8_t>& rows, int width, int x, int y, const uint8_t* colour)
{
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u;
    if (rows.size() < at + 4)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(rows[at + static_cast<size_t>(i)] - colour[i]) > 8)
            return false;
    }
    return true;
}

// nearColour as a check that names the pixel it found.
inline ::testing::AssertionResult shows(const std::vector<uint8_t>& rows, int width, int x, int y,
                                        const uint8_t* colour)
{
    if (nearColour(rows, width, x, y, colour))
        return ::testing::AssertionSuccess();
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4u;
    if (rows.size() < at + 4)
        return ::testing::AssertionFailure() << "no pixel (" << x << ", " << y << ")";
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(rows[at]) << ","
                                         << int(rows[at + 1]) << "," << int(rows[at + 2]);
}

// The JSON objects of the output lines that start with `prefix` and whose "action" is `action`.
inline std::vector<Json::Value> linesWithAction(const std::string& output, const std::string& prefix,
                                                const std::string& action)
{
    std::vector<Json::Value> found;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        Json::Value value;
        if (line.compare(0, prefix.size(), prefix) == 0 && Json::Reader().parse(line.substr(prefix.size()), value) &&
            value.isObject() && value["action"].asString() == action)
            found.push_back(value);
        start = end + 1;
    }
    return found;
}

} // namespace testsupport
