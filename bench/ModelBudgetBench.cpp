// What an OBJ model costs the process, in the build it runs in: the render tool's peak resident
// size (not its time) while it loads and draws one model of triangles that share no corner, less
// the peak of the same run with a one-triangle model, against what the model's budget counts;
// then models of large textures and one with a huge material file. For each model the run is
// made twice: loaded and drawn once, and then drawn again from other views; the second must not
// cost more than the first. Prints the growth over the count (goal: at most twice for the
// geometry, the GL driver's copy of the buffers being one of the two; at most once for textures,
// whose count holds the device's copy) and exits with 1 when an admitted model passes it, a model
// past the budget is admitted, or a refused model grew the process by more than the budget.
#include "Foundation/Bitmap.h"
#include "support/PeakMemory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr uint64_t kBudget = 256ull * 1024 * 1024;

struct Model {
    uint64_t textBytes = 0;
    uint64_t positions = 0;
    uint64_t triangles = 0;
    // What the budget counts, by its rule: the text, 24 bytes a position, and for each triangle
    // three vertices of 32 bytes and three 16-bit indices.
    uint64_t counted() const { return textBytes + positions * 24 + triangles * (3 * 32 + 3 * 2); }
    // What an upload holds: the vertices and indices.
    uint64_t uploaded() const { return triangles * (3 * 32 + 3 * 2); }
};

// `triangles` small triangles 0.2 apart on a square grid in the plane z = 0, each with three
// positions of its own (no two corners alike, so none is shared); with `blocks` above 1 the faces
// are cut into that many "usemtl" blocks, each of a material of its own.
Model writeModel(const std::string& path, uint64_t triangles, uint64_t blocks = 1)
{
    std::ofstream out(path);
    uint64_t side = 1;
    while (side * side < triangles)
        ++side;
    char line[96];
    for (uint64_t t = 0; t < triangles; ++t) {
        const double x = double(t % side) * 0.2, y = double(t / side) * 0.2;
        std::snprintf(line, sizeof line, "v %.2f %.2f 0\nv %.2f %.2f 0\nv %.2f %.2f 0\n", x, y, x + 0.1, y, x,
                      y + 0.1);
        out << line;
    }
    const uint64_t perBlock = (triangles + blocks - 1) / blocks;
    for (uint64_t t = 0; t < triangles; ++t) {
        if (blocks > 1 && t % perBlock == 0)
            out << "usemtl m" << t / perBlock << '\n';
        out << "f " << 3 * t + 1 << ' ' << 3 * t + 2 << ' ' << 3 * t + 3 << '\n';
    }
    Model model;
    model.textBytes = static_cast<uint64_t>(out.tellp());
    model.positions = 3 * triangles;
    model.triangles = triangles;
    return model;
}

// A rough surface: a grid of `side` x `side` cells whose corners have heights of their own,
// two triangles a cell. The corners' positions are shared, but no two triangles lie in one
// plane, and a corner takes its triangle's normal, so no vertex is shared either: the vertices
// weigh more than the text. With `blocks` above 1 the faces are cut into that many "usemtl"
// blocks, each of a material of its own.
Model writeRoughModel(const std::string& path, uint64_t side, uint64_t blocks)
{
    std::ofstream out(path);
    char line[96];
    uint64_t state = 12345;
    for (uint64_t y = 0; y <= side; ++y)
        for (uint64_t x = 0; x <= side; ++x) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            std::snprintf(line, sizeof line, "v %llu %llu %.3f\n", static_cast<unsigned long long>(x),
                          static_cast<unsigned long long>(y), double(state >> 40) / double(1 << 24));
            out << line;
        }
    const uint64_t triangles = 2 * side * side;
    const uint64_t perBlock = (triangles + blocks - 1) / blocks;
    uint64_t t = 0;
    for (uint64_t y = 0; y < side; ++y)
        for (uint64_t x = 0; x < side; ++x) {
            const uint64_t a = y * (side + 1) + x + 1, b = a + 1, c = a + side + 1, d = c + 1;
            for (const auto& face : {std::array<uint64_t, 3>{a, b, d}, std::array<uint64_t, 3>{a, d, c}}) {
                if (blocks > 1 && t % perBlock == 0)
                    out << "usemtl m" << t / perBlock << '\n';
                out << "f " << face[0] << ' ' << face[1] << ' ' << face[2] << '\n';
                ++t;
            }
        }
    Model model;
    model.textBytes = static_cast<uint64_t>(out.tellp());
    model.positions = (side + 1) * (side + 1);
    model.triangles = triangles;
    return model;
}

// The model looked at from above and at a slant, waited for; `again`: then drawn from four more
// views.
std::string script(const std::string& file, double side, bool again)
{
    const std::string centre = std::to_string(side / 2);
    std::string text = "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
                       "{\"createLayer\": {\"type\": \"ModelInput\", \"id\": 2}}\n"
                       "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" +
                       file + "\", \"id\": 1}}}}\n"
                              "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": {\"x\": " +
                       centre + ", \"y\": " + centre + ", \"z\": 0, \"yaw\": 0, \"pitch\": 60, \"radius\": " +
                       std::to_string(side * 1.5) + "}}}}\n"
                                                    "idle 120000\n"
                                                    "render\n";
    if (again) {
        for (int yaw : {30, 90, 180, 270})
            text += "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": {\"x\": " + centre + ", \"y\": " +
                    centre + ", \"z\": 0, \"yaw\": " + std::to_string(yaw) + ", \"pitch\": 40, \"radius\": " +
                    std::to_string(side) + "}}}}\nrender 2\n";
    }
    return text;
}

// Quads side by side, each of a material of its own whose texture is a `side` x `side` picture
// (`textures` pictures, the materials beyond them taking the last): `quads` materials in all.
// Answers what the budget counts, by its rule: the texts, the lists and parts, and each texture
// its file, 4 bytes a decoded pixel and 4 bytes a pixel and a third more for the device's
// mipmapped copy (a file names at most 256 textures: those beyond are not loaded).
uint64_t writeTexturedModel(const std::string& dir, uint64_t quads, uint64_t textures, int side)
{
    Foundation::Bitmap picture;
    std::vector<uint8_t> png;
    if (picture.create(side, side, 1, 180) != 1 || picture.encodePNG(png) != 1)
        return 0;
    std::ofstream obj(dir + "/textured.obj"), mtl(dir + "/textured.mtl");
    obj << "mtllib textured.mtl\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    uint64_t counted = 4 * 16;
    for (uint64_t q = 0; q < quads; ++q) {
        const uint64_t t = std::min(q, textures - 1);
        const std::string name = "t" + std::to_string(t) + ".png";
        if (q == t)
            std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                    static_cast<std::streamsize>(png.size()));
        mtl << "newmtl m" << q << "\nmap_Kd " << name << "\n";
        const double x = double(q % 64) * 1.1, y = double(q / 64) * 1.1;
        obj << "v " << x << ' ' << y << " 0\nv " << x + 1 << ' ' << y << " 0\nv " << x + 1 << ' ' << y + 1
            << " 0\nv " << x << ' ' << y + 1 << " 0\n";
        obj << "usemtl m" << q << "\nf " << 4 * q + 1 << "/1 " << 4 * q + 2 << "/2 " << 4 * q + 3 << "/3 " << 4 * q + 4
            << "/4\n";
        // Four positions; a part of four vertices and six indices, its own 2 KB and its map.
        counted += 4 * 24 + 4 * 32 + 6 * 2 + 2048 + 4 * 80;
        if (q < 256) {
            const uint64_t pixels = uint64_t(side) * uint64_t(side);
            counted += png.size() + 4 * pixels + 4 * pixels + 4 * pixels / 3;
        }
    }
    counted += static_cast<uint64_t>(obj.tellp()) + static_cast<uint64_t>(mtl.tellp());
    return counted;
}

} // namespace

int main()
{
    char folder[] = "/tmp/bench-model-budget-XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "bench_model_budget: no temporary folder\n");
        return 1;
    }
    const std::string dir = folder;
    writeModel(dir + "/one.obj", 1);
    bool within = true;
    // The model at `file` loaded and drawn, then drawn again from four views, against the run with
    // one triangle; `goal`: the most the growth may be, as a share of `counted`, for a model
    // admitted; a refused model must not grow the process by more than the budget.
    auto measure = [&](const std::string& file, double size, uint64_t counted, uint64_t uploaded, double goal) {
        const bool admitted = counted <= kBudget;
        for (const bool again : {false, true}) {
            const std::string base = dir + "/base.txt", with = dir + "/with.txt";
            std::ofstream(base) << script("one.obj", size, again);
            std::ofstream(with) << script(file, size, again);
            const int64_t without = testsupport::peakResidentBytesOf(GRIDAL_RENDER_PATH, base, dir + "/base.log", dir);
            const int64_t peak = testsupport::peakResidentBytesOf(GRIDAL_RENDER_PATH, with, dir + "/with.log", dir);
            if (without <= 0 || peak <= 0) {
                std::fprintf(stderr, "bench_model_budget: a run failed (see %s)\n", folder);
                return false;
            }
            std::ifstream log(dir + "/with.log");
            const std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            const bool refused = output.find("the most one model may hold") != std::string::npos;
            const double growth = double(peak - without);
            const double ratio = growth / double(counted);
            std::printf("  %s: process %.0f MB without it, grows by %.0f MB: %.2f times the count",
                        again ? "drawn again from four views" : "loaded and drawn", double(without) / kMegabyte,
                        growth / kMegabyte, ratio);
            if (uploaded > 0)
                std::printf(", %.2f times the vertices and indices", growth / double(uploaded));
            std::printf("%s\n", refused    ? (growth > double(kBudget) ? " (refused, past the budget!)" : " (refused)")
                                 : admitted ? (ratio > goal ? " (past the goal!)" : " (within the goal)")
                                            : " (admitted past the budget!)");
            std::fflush(stdout);
            if (admitted && (refused || ratio > goal))
                within = false;
            if (!admitted && (!refused || growth > double(kBudget)))
                within = false;
        }
        return true;
    };
    struct Case {
        uint64_t triangles; // of the grid of separate triangles; 0: the rough surface
        uint64_t blocks;
    };
    // The same model in one block and cut into many: a model's cost does not depend on how its
    // file is cut. BENCH_MODEL_BLOCKS_ONLY=1: only the rough surface's rows;
    // BENCH_MODEL_TEXTURES_ONLY=1: only the rows of textures and material files.
    const char* only = std::getenv("BENCH_MODEL_BLOCKS_ONLY");
    const char* texturesOnly = std::getenv("BENCH_MODEL_TEXTURES_ONLY");
    constexpr uint64_t kRoughSide = 900;
    for (const Case c : {Case{600000, 1}, Case{800000, 1}, Case{1200000, 1}, Case{2400000, 1}, Case{0, 1},
                         Case{0, 512}, Case{0, 4096}}) {
        if ((only && *only && c.triangles != 0) || (texturesOnly && *texturesOnly))
            continue;
        const Model model = c.triangles ? writeModel(dir + "/model.obj", c.triangles)
                                        : writeRoughModel(dir + "/model.obj", kRoughSide, c.blocks);
        const uint64_t triangles = model.triangles;
        uint64_t side = kRoughSide;
        if (c.triangles) {
            side = 1;
            while (side * side < triangles)
                ++side;
        }
        const bool admitted = model.counted() <= kBudget;
        std::printf("%llu triangles, %s, %llu block%s: text %.0f MB, counted %.0f MB (vertices and "
                    "indices %.0f MB), %s\n",
                    static_cast<unsigned long long>(triangles),
                    c.triangles ? "no shared corner" : "a rough surface (shared positions, no shared vertex)",
                    static_cast<unsigned long long>(c.blocks),
                    c.blocks == 1 ? "" : "s", double(model.textBytes) / kMegabyte,
                    double(model.counted()) / kMegabyte, double(model.uploaded()) / kMegabyte,
                    admitted ? "within the budget" : "past the budget: not loaded");
        std::fflush(stdout);
        // Goal: at most twice the count, the GL driver's copy of the buffers being one of the two.
        if (!measure("model.obj", c.triangles ? double(side) * 0.2 : double(side), model.counted(), model.uploaded(), 2.0))
            return 1;
    }
    // Textures and material files: quads with 2048 x 2048 textures, six (within the budget), 64
    // and 4,096 (of which a file loads 256), and a model whose material file is 1 GB (a sparse
    // file: nothing of it is written, and a reader that took it would read zeros).
    struct Textured {
        uint64_t quads;
        uint64_t textures;
    };
    if (!(only && *only)) {
        for (const Textured t : {Textured{6, 6}, Textured{64, 64}, Textured{4096, 4096}}) {
            const uint64_t counted = writeTexturedModel(dir, t.quads, t.textures, 2048);
            if (counted == 0) {
                std::fprintf(stderr, "bench_model_budget: no picture written\n");
                return 1;
            }
            std::printf("%llu quads, each a material with its own 2048 x 2048 texture (%llu loaded): counted %.0f MB, "
                        "%s\n",
                        static_cast<unsigned long long>(t.quads),
                        static_cast<unsigned long long>(std::min<uint64_t>(t.textures, 256)), double(counted) / kMegabyte,
                        counted <= kBudget ? "within the budget" : "past the budget: not loaded");
            std::fflush(stdout);
            // Goal: at most the count, which holds the device's copy of the textures.
            if (!measure("textured.obj", std::min<double>(64, double(t.quads)) * 1.1, counted, 0, 1.0))
                return 1;
            for (uint64_t i = 0; i < std::min<uint64_t>(t.textures, 4096); ++i)
                std::remove((dir + "/t" + std::to_string(i) + ".png").c_str());
        }
        {
            std::ofstream(dir + "/huge.obj") << "mtllib huge.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl m\nf 1 2 3\n";
            std::ofstream(dir + "/huge.mtl") << "newmtl m\nKd 1 0 0\n";
            if (truncate((dir + "/huge.mtl").c_str(), 1ll << 30) != 0) {
                std::fprintf(stderr, "bench_model_budget: no sparse material file\n");
                return 1;
            }
            std::printf("a triangle whose material file is 1 GB: counted 1024 MB, past the budget: not loaded\n");
            std::fflush(stdout);
            if (!measure("huge.obj", 1.0, 1ull << 30, 0, 1.0))
                return 1;
        }
    }
    for (const char* name : {"/one.obj", "/model.obj", "/textured.obj", "/textured.mtl", "/huge.obj", "/huge.mtl",
                             "/base.txt", "/with.txt", "/base.log", "/with.log"})
        std::remove((dir + name).c_str());
    std::remove(folder);
    return within ? 0 : 1;
}
