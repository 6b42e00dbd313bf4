// Model readers against hand-written baselines doing the same work; prints the ratios:
// - reading an OBJ model of a million triangles (the whole parse: tokens, numbers, index
//   resolution, vertex sharing and part splitting) against plain code doing the same into the
//   same parts, sharing vertices through a hash map;
// - decoding and activating a point-cloud file of a million points (one vertex buffer on a
//   headless GL context) against copying the same bytes into a buffer, taking the points' box and
//   uploading it by hand.
#include "Models/ModelDataOBJ.h"
#include "Models/ModelDataPointCloud.h"
#include "Orvex/ThreadSlots.h"
#include "BenchDevice.h"
#include "Ratio.h"
#include "Render/OpenGL2.0/Device.h"
#include "Resource/Job.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <array>
#include <algorithm>

namespace {

// A grid of 708 x 708 positions and texture coordinates, two triangles per cell:
// 999,698 faces.
constexpr int kSide = 708;

// Builds the OBJ text in memory, so no file access enters the timings. All positions are written
// before the first face, row by row, so the vertex at column x and row y is number y * kSide + x +
// 1, counted from 1 as OBJ does.
std::string gridModel()
{
    std::string text;
    text.reserve(40u * 1024u * 1024u);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            text += "v " + std::to_string(x * 0.5) + " " + std::to_string(y * 0.5) + " 0.125\nvt " +
                    std::to_string(x / double(kSide)) + " " + std::to_string(y / double(kSide)) + "\n";
    for (int y = 0; y + 1 < kSide; ++y) {
        for (int x = 0; x + 1 < kSide; ++x) {
            // The cell's corners go round in order: the first cell has a = 1, b = 2, c = 710 and d
            // = 709. Position and texture coordinate lists are written in step, so one number
            // serves on both sides of the slash. The two triangles meet on the diagonal from a to
            // c and wind the same way, which gives them the same normal and lets them share those
            // corners.
            const std::string a = std::to_string(y * kSide + x + 1);
            const std::string b = std::to_string(y * kSide + x + 2);
            const std::string c = std::to_string((y + 1) * kSide + x + 2);
            const std::string d = std::to_string((y + 1) * kSide + x + 1);
            text += "f " + a + "/" + a + " " + b + "/" + b + " " + c + "/" + c + "\n";
            text += "f " + c + "/" + c + " " + d + "/" + d + " " + a + "/" + a + "\n";
        }
    }
    return text;
}

// Plain code reading the same model: positions and texture coordinates (v flipped) into
// lists, each face's corners resolved (from 1, or negative from the end) to position and
// texture coordinate, the face's unit normal (Newell's sum over its corners) given to every
// corner, as the file has no normals, and the triangles' corners shared within 16-bit parts
// through a hash map, a new part begun at the reader's limits.
struct PlainObj {
    using Vertex = Models::ModelDataOBJ::Vertex;
    struct Hash {
        // Mixes the bit patterns of all eight floats, multiplying before each step so that the
        // order of the values counts: swapping x and y gives another hash. The bits are copied out
        // with memcpy because reading a float through an integer pointer is undefined.
        size_t operator()(const Vertex& v) const
        {
            const float values[8] = {v.x, v.y, v.z, v.u, v.v, v.nx, v.ny, v.nz};
            size_t h = 0;
            for (float value : values) {
                uint32_t bits;
                std::memcpy(&bits, &value, sizeof bits);
                h = h * 1000003u ^ std::hash<uint64_t>()(bits);
            }
            return h;
        }
    };
    struct Equal {
        // Exact comparison with no tolerance: corners are shared only when position, texture
        // coordinate and normal all agree. main uses it too, to hold the reader's vertices against
        // these.
        bool operator()(const Vertex& a, const Vertex& b) const
        {
            return a.x == b.x && a.y == b.y && a.z == b.z && a.u == b.u && a.v == b.v && a.nx == b.nx &&
                   a.ny == b.ny && a.nz == b.nz;
        }
    };
    // One run of triangles with its own vertex list. The indices count from the start of this
    // part's vertices, and the map gives each distinct vertex its place there.
    struct Part {
        std::unordered_map<Vertex, uint16_t, Hash, Equal> shared;
        std::vector<Vertex> vertices;
        std::vector<uint16_t> indices;
    };
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 2>> texCoords;
    std::vector<Part> parts;

    // Turns an OBJ index into a place in a list of count entries. With 10 entries "3" gives 2,
    // "-1" gives 9, and "0" and "11" are refused. Parsing stops at the first character that is not
    // part of the number, so "7/3" reads as 7. On failure the place is left as it was.
    static bool resolve(std::string_view text, size_t count, size_t& place)
    {
        int64_t index = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), index).ec != std::errc())
            return false;
        const int64_t resolved = index >= 0 ? index - 1 : static_cast<int64_t>(count) + index;
        if (resolved < 0 || resolved >= static_cast<int64_t>(count))
            return false;
        place = static_cast<size_t>(resolved);
        return true;
    }

    // Takes three or four corners; the vertex array holds no more, and parse keeps to that. A
    // corner whose position does not resolve drops the whole face, before any part has been
    // touched. One without a usable texture coordinate keeps the values the fresh Vertex started
    // with.
    void face(const std::string_view* corners, int count)
    {
        Vertex vertices[4];
        for (int c = 0; c < count; ++c) {
            const std::string_view corner = corners[c];
            const size_t slash = std::min(corner.find('/'), corner.size());
            size_t place = 0;
            if (!resolve(corner.substr(0, slash), positions.size(), place))
                return;
            const std::array<double, 3>& p = positions[place];
            vertices[c] = Vertex{};
            vertices[c].x = static_cast<float>(p[0]);
            vertices[c].y = static_cast<float>(p[1]);
            vertices[c].z = static_cast<float>(p[2]);
            if (slash < corner.size() && resolve(corner.substr(slash + 1), texCoords.size(), place)) {
                vertices[c].u = static_cast<float>(texCoords[place][0]);
                vertices[c].v = static_cast<float>(texCoords[place][1]);
            }
        }
        // Newell's sum over the edges, the last corner joined back to the first by the modulo. For
        // the grid's first triangle (0, 0), (0.5, 0), (0.5, 0.5) at height 0.125, the x terms
        // cancel and z adds up to 0.25, so the normal is (0, 0, 1).
        double n[3] = {0.0, 0.0, 0.0};
        for (int c = 0; c < count; ++c) {
            const Vertex& a = vertices[c];
            const Vertex& b = vertices[(c + 1) % count];
            n[0] += (a.y - b.y) * (a.z + b.z);
            n[1] += (a.z - b.z) * (a.x + b.x);
            n[2] += (a.x - b.x) * (a.y + b.y);
        }
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A face without area has a zero sum, and dividing by its length would give NaN; such a
        // face gets the normal (0, 0, 1) instead.
        const bool usable = length > 0.0 && std::isfinite(length);
        for (int c = 0; c < count; ++c) {
            vertices[c].nx = static_cast<float>(usable ? n[0] / length : 0.0);
            vertices[c].ny = static_cast<float>(usable ? n[1] / length : 0.0);
            vertices[c].nz = static_cast<float>(usable ? n[2] / length : 1.0);
        }
        // The limits are tested before a face is added, so a face is never split between parts,
        // but a part standing exactly at the vertex limit can still take four more. The limit must
        // therefore stay at or below 65532 for the indices to fit in 16 bits.
        if (parts.empty() || parts.back().indices.size() > Models::ModelDataOBJ::kMaxPartIndices ||
            parts.back().vertices.size() > Models::ModelDataOBJ::kMaxPartVertices) {
            // A full part's map is let go of, as the reader does.
            if (!parts.empty())
                std::unordered_map<Vertex, uint16_t, Hash, Equal>().swap(parts.back().shared);
            parts.emplace_back();
        }
        // Taken only after emplace_back, which may move the parts and would leave an earlier
        // reference dangling.
        Part& part = parts.back();
        // A quad is cut along the diagonal between corners 0 and 2 and gives six indices; a
        // triangle uses the first row alone.
        static const int kTriangles[2][3] = {{0, 1, 2}, {2, 3, 0}};
        for (int t = 0; t < (count == 4 ? 2 : 1); ++t) {
            for (int k = 0; k < 3; ++k) {
                const Vertex& vertex = vertices[kTriangles[t][k]];
                // The value offered is the place the vertex would get if new. When an equal vertex
                // is already in the map, emplace changes nothing and returns the existing entry,
                // so the index pushed below is right in both cases.
                const auto inserted = part.shared.emplace(vertex, static_cast<uint16_t>(part.vertices.size()));
                if (inserted.second)
                    part.vertices.push_back(vertex);
                part.indices.push_back(inserted.first->second);
            }
        }
    }

    // Reads the text in one pass, so a face can refer only to positions and texture coordinates
    // listed above it. Lines and tokens are views into the text, which must stay alive during the
    // call. Lines other than v, vt and f are passed over.
    void parse(const std::string& text)
    {
        positions.clear();
        texCoords.clear();
        parts.clear();
        size_t position = 0;
        while (position < text.size()) {
            size_t end = text.find('\n', position);
            if (end == std::string::npos)
                end = text.size();
            const std::string_view line(text.data() + position, end - position);
            // Steps over the newline; after a last line without one this lands past the end and
            // the loop stops.
            position = end + 1;
            // Six places are enough to tell a quad (five tokens) from a larger polygon: splitting
            // stops at six, and the test for faces below refuses that count.
            std::string_view tokens[6];
            int count = 0;
            for (size_t i = 0; i < line.size() && count < 6;) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                    ++i;
                const size_t start = i;
                while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                    ++i;
                if (i > start)
                    tokens[count++] = line.substr(start, i - start);
            }
            // A token that is not a number gives 0.0, as from_chars leaves the value alone on
            // failure. Callers check the token count first.
            auto number = [&](int i) {
                double value = 0.0;
                std::from_chars(tokens[i].data(), tokens[i].data() + tokens[i].size(), value);
                return value;
            };
            if (count >= 4 && tokens[0] == "v")
                positions.push_back({number(1), number(2), number(3)});
            else if (count >= 3 && tokens[0] == "vt")
                texCoords.push_back({number(1), 1.0 - number(2)});
            else if (count >= 4 && count < 6 && tokens[0] == "f")
                face(tokens + 1, count - 1);
        }
    }
};

// A point-cloud file of a million points on a 1000 x 1000 grid.
std::vector<uint8_t> pointCloudFile()
{
    // The layout is a 4-byte count, then 16 bytes per point: the colour in 4 and three floats in
    // 12, which makes 16,000,004 bytes in all.
    constexpr uint32_t kCount = 1000000;
    std::vector<uint8_t> bytes(4 + static_cast<size_t>(kCount) * 16);
    std::memcpy(bytes.data(), &kCount, 4);
    for (uint32_t i = 0; i < kCount; ++i) {
        // The index stays below 2^24, so it varies the lower three bytes and never disturbs the
        // top one.
        const uint32_t colour = 0xFF000000u | i;
        // Point 2345 lies at x = 345, y = 2; its record starts at byte 37524 and its position at
        // 37528.
        const float position[3] = {static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0.5f};
        std::memcpy(bytes.data() + 4 + i * 16, &colour, 4);
        std::memcpy(bytes.data() + 8 + i * 16, position, 12);
    }
    return bytes;
}

void comparePointClouds()
{
    benchgl::BenchDevice gl;
    if (!gl.start()) {
        std::printf("  no GL context: point-cloud comparison skipped\n");
        return;
    }
    const std::vector<uint8_t> file = pointCloudFile();
    // Volatile, so that the compiler cannot drop the baseline's box loop as unused work.
    volatile float bounds = 0.0f;
    benchratio::compare(
        "point cloud reader / copy and upload", 1e6,
        [&] {
            Foundation::SharedPtr<Models::ModelDataPointCloud> cloud(new Models::ModelDataPointCloud());
            Resource::Job job;
            job.data.assign(file);
            cloud->onLoad(job);
            cloud->activate();
            // Waits for GL to complete the upload, so that it falls within the timed round; the
            // baseline does the same before deleting its buffer.
            glFinish();
            cloud->releaseDeviceObjects();
        },
        [&] {
            // Leaves out the leading count, so each record starts at a multiple of 16 with its
            // position 4 bytes in.
            std::vector<uint8_t> points(file.begin() + 4, file.end());
            // The box of the points, which places and culls the model, as the reader makes it.
            float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
            for (size_t offset = 0; offset + 16 <= points.size(); offset += 16) {
                float position[3];
                std::memcpy(position, points.data() + offset + 4, sizeof position);
                for (int axis = 0; axis < 3; ++axis) {
                    low[axis] = std::min(low[axis], position[axis]);
                    high[axis] = std::max(high[axis], position[axis]);
                }
            }
            bounds = low[0] + low[1] + low[2] + high[0] + high[1] + high[2];
            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size()), points.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glFinish();
            glDeleteBuffers(1, &buffer);
        },
        benchratio::Timing::ProcessCpu, 9);
    // The current render system is cleared before the device is destroyed, so that it cannot be
    // left referring to a device that is gone.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
}

} // namespace

int main()
{
    const std::string text = gridModel();
    const double faces = 2.0 * (kSide - 1) * (kSide - 1);
    volatile double sink = 0.0;
    // Both sides must make the same parts.
    {
        Models::ModelDataOBJ model;
        model.parse(text.data(), text.size(), nullptr);
        PlainObj plain;
        plain.parse(text);
        const std::vector<Models::ModelDataOBJ::Part>& parts = model.partLists[""];
        // The sizes are compared first: the loop stops at the first difference and so never
        // indexes past the shorter list, and std::equal reads as many vertices from the plain side
        // as the reader has.
        bool same = parts.size() == plain.parts.size();
        for (size_t i = 0; same && i < parts.size(); ++i)
            same = parts[i].vertices.size() == plain.parts[i].vertices.size() &&
                   parts[i].indices == plain.parts[i].indices &&
                   std::equal(parts[i].vertices.begin(), parts[i].vertices.end(), plain.parts[i].vertices.begin(),
                              PlainObj::Equal());
        std::printf("OBJ parts: reader %zu, plain %zu%s\n", parts.size(), plain.parts.size(),
                    same ? ", the same vertices and indices" : "");
        // A ratio between sides that do different work would mean nothing, so the run fails before
        // any timing.
        if (!same)
            return 1;
    }
    benchratio::header("OBJ parse of a million triangles");
    benchratio::compare(
        "OBJ reader / plain reader", faces,
        [&] {
            Foundation::SharedPtr<Models::ModelDataOBJ> model(new Models::ModelDataOBJ());
            model->parse(text.data(), text.size(), nullptr);
            // Using the result through a volatile keeps the parse from being optimised away.
            sink = sink + static_cast<double>(model->partLists.size());
        },
        [&] {
            // Fresh lists each round, as the reader's side makes a fresh model.
            PlainObj plain;
            plain.parse(text);
            sink = sink + static_cast<double>(plain.parts.size());
        },
        benchratio::Timing::ThreadCpu, 5);
    benchratio::header("point-cloud decode and activation of a million points");
    // Has no say in the exit status: without a GL context the run still succeeds on the OBJ
    // comparison alone.
    comparePointClouds();
    return 0;
}
