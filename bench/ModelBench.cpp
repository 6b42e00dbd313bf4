// Model readers against hand-written baselines doing the same work; prints the ratios:
// - reading an OBJ model of a million triangles (the whole parse: tokens, numbers, index
//   resolution, vertex sharing and part splitting) against a loop that only splits the same
//   lines into tokens and converts their numbers;
// - decoding and activating a point-cloud file of a million points (one vertex buffer on a
//   headless GL context) against copying the same bytes into a buffer and uploading it by hand.
#include "Models/ModelDataOBJ.h"
#include "Models/ModelDataPointCloud.h"
#include "Orvex/ThreadSlots.h"
#include "BenchDevice.h"
#include "Ratio.h"
#include "Render/OpenGL2.0/Device.h"
#include "Resource/Job.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>

#include <cstring>
#include <memory>
#include <vector>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A grid of 708 x 708 positions and texture coordinates, two triangles per cell:
// 999,698 faces.
constexpr int kSide = 708;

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

// Splits every line into tokens at spaces and tabs and converts each number it holds.
double tokensAndNumbers(const std::string& text)
{
    double sum = 0.0;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + position, end - position);
        position = end + 1;
        size_t i = 0;
        bool first = true;
        bool face = false;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                ++i;
            if (i == start)
                break;
            const std::string_view token = line.substr(start, i - start);
            if (first) {
                face = token == "f";
                first = false;
            } else if (face) {
                for (size_t p = 0; p < token.size();) {
                    const size_t slash = std::min(token.find('/', p), token.size());
                    int64_t value = 0;
                    std::from_chars(token.data() + p, token.data() + slash, value);
                    sum += static_cast<double>(value);
                    p = slash + 1;
                }
            } else {
                double value = 0.0;
                std::from_chars(token.data(), token.data() + token.size(), value);
                sum += value;
            }
        }
    }
    return sum;
}

// A point-cloud file of a million points on a 1000 x 1000 grid.
std::vector<uint8_t> pointCloudFile()
{
    constexpr uint32_t kCount = 1000000;
    std::vector<uint8_t> bytes(4 + static_cast<size_t>(kCount) * 16);
    std::memcpy(bytes.data(), &kCount, 4);
    for (uint32_t i = 0; i < kCount; ++i) {
        const uint32_t colour = 0xFF000000u | i;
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
    benchratio::compare(
        "point cloud reader / copy and upload", 1e6,
        [&] {
            Foundation::SharedPtr<Models::ModelDataPointCloud> cloud(new Models::ModelDataPointCloud());
            Resource::Job job;
            job.data.assign(file);
            cloud->onLoad(job);
            cloud->activate();
            glFinish();
            cloud->releaseDeviceObjects();
        },
        [&] {
            std::vector<uint8_t> points(file.begin() + 4, file.end());
            GLuint buffer = 0;
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size()), points.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glFinish();
            glDeleteBuffers(1, &buffer);
        },
        benchratio::Timing::ProcessCpu, 9);
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    gl.device.reset();
}

} // namespace

int main()
{
    const std::string text = gridModel();
    const double faces = 2.0 * (kSide - 1) * (kSide - 1);
    volatile double sink = 0.0;
    benchratio::header("OBJ parse of a million triangles");
    benchratio::compare(
        "OBJ reader / token and number loop", faces,
        [&] {
            Foundation::SharedPtr<Models::ModelDataOBJ> model(new Models::ModelDataOBJ());
            model->parse(text.data(), text.size(), nullptr);
            sink = sink + static_cast<double>(model->partLists.size());
        },
        [&] { sink = sink + tokensAndNumbers(text); }, benchratio::Timing::ThreadCpu, 5);
    benchratio::header("point-cloud decode and activation of a million points");
    comparePointClouds();
    return 0;
}
