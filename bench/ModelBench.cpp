// Reading an OBJ model of a million triangles (the whole parse: tokens, numbers, index
// resolution, vertex sharing and part splitting) against a hand-written loop that only splits
// the same lines into tokens and converts their numbers; prints faces per second of both and
// reader / loop.
#include "Models/ModelDataOBJ.h"
#include "Ratio.h"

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
    return 0;
}
