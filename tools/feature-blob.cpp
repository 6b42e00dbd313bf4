// gridal-feature-blob: writes a feature tile blob from a JSON list of features.
//
//   gridal-feature-blob --in features.json --out tile.blob [--version 2|3]
//
// Each feature is an object; every member may be left out:
//   "type" (0 points, 1 line or ring, 3 text, 4 polygon, 5 and 6 collections), "flags" (byte;
//   1 drawn, 2 line, 4 closed, 8 reversed rings), "index" (default: its place in the list),
//   "layer" (a name; the names table lists them in order of first use), "points"
//   ([[x, y, z], ...], z may be left out), "nodeFlags" (one byte per point), "alignment",
//   "text", "rotation" (radians), "anchor" ([x, y, z], version 3), "children" (places in the
//   list), "metadata" (an object of texts), "id" (a text or an integer).
#include "CommandLine.h"
#include "FeatureBlobWriter.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Checks a JSON list of features member by member, turns it into the writer's records and saves
// the resulting blob. A bad member throws an InputError naming the feature's place, and main
// catches it in one spot together with the JSON library's own exceptions. The helpers treat a
// missing member and a null one alike. The output file is opened only after the whole blob has
// been built in memory, so bad input leaves an existing blob as it was.
const char* const kHelp =
    "gridal-feature-blob: writes a feature tile blob from a JSON list of features (points, lines,\n"
    "texts, polygons, collections; see the comment at the top of tools/feature-blob.cpp).\n"
    "\n"
    "usage: gridal-feature-blob --in FEATURES.json --out BLOB [--version 2|3]\n"
    "  --in FEATURES.json  the features, a JSON array of objects\n"
    "  --out BLOB          the blob written\n"
    "  --version 2|3       the blob's format version (default 3)\n"
    "  --help              this text\n"
    "\n"
    "example:\n"
    "  gridal-feature-blob --in examples/features/baltic.json --out build/features.blob\n";

int usage(const std::string& message)
{
    return tools::commandLineError("gridal-feature-blob", message);
}

// Thrown with the place and the problem of a bad member.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An integer from 0 to `largest`; the checks come in the order that keeps the JSON library's
// conversions from throwing.
bool inRange(const Json::Value& v, uint64_t largest, uint64_t& out)
{
    // isIntegral also accepts a number such as 3.0, and rules out fractions and whatever is too
    // large for 64 bits. With the negatives gone too, asUInt64 below cannot throw.
    if (!v.isIntegral() || (v.isInt64() && v.asInt64() < 0))
        return false;
    // Set even when the value is then found too large, so callers may use it only after a true
    // answer.
    out = v.asUInt64();
    return out <= largest;
}

uint32_t unsignedMember(const Json::Value& feature, const char* name, uint32_t fallback, uint32_t largest,
                        const std::string& where)
{
    const Json::Value& v = feature[name];
    // Reading a missing member of a const Value gives null and does not add it, so a missing
    // member and a written null both take the fallback.
    if (v.isNull())
        return fallback;
    uint64_t value = 0;
    if (!inRange(v, largest, value))
        throw InputError(where + ": \"" + name + "\" must be an integer from 0 to " + std::to_string(largest));
    return static_cast<uint32_t>(value);
}

double number(const Json::Value& v, const std::string& where)
{
    // The type is tested first because asDouble throws an error of the library's own on a text or
    // a list, and that would not say where the bad member stands.
    if (!v.isNumeric() || !std::isfinite(v.asDouble()))
        throw InputError(where + " must be a number");
    return v.asDouble();
}

std::array<double, 3> triple(const Json::Value& v, const std::string& where)
{
    if (!v.isArray() || v.size() < 2 || v.size() > 3)
        throw InputError(where + " must be [x, y] or [x, y, z]");
    // Filled with zeros so that a pair gets z = 0: [20.5, 58] becomes 20.5, 58, 0.
    std::array<double, 3> out{{0.0, 0.0, 0.0}};
    for (Json::ArrayIndex c = 0; c < v.size(); ++c)
        out[c] = number(v[c], where);
    return out;
}

// A list member: absent (null) or an array.
const Json::Value& listMember(const Json::Value& feature, const char* name, const std::string& where)
{
    const Json::Value& v = feature[name];
    if (!v.isNull() && !v.isArray())
        throw InputError(where + ": \"" + name + "\" must be a list");
    // The reference points into the feature, or to the library's shared null value if the member
    // is missing. Looping over null runs no rounds, so callers need no test of their own.
    return v;
}

std::string text(const Json::Value& v, const std::string& where)
{
    if (v.isNull())
        return std::string();
    if (!v.isString())
        throw InputError(where + " must be a text");
    return v.asString();
}

FeatureBlob::Blob readFeatures(const Json::Value& list, uint32_t version)
{
    if (!list.isArray())
        throw InputError("the input must be a JSON list of features");
    FeatureBlob::Blob blob;
    blob.version = version;
    std::map<std::string, uint32_t> layers;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& f = list[i];
        const std::string where = "feature " + std::to_string(i);
        if (!f.isObject())
            throw InputError(where + " is not an object");
        FeatureBlob::Record r;
        r.type = unsignedMember(f, "type", 0, 255, where);
        // The default of 1 means drawn, so a feature without flags is still seen.
        r.flags = static_cast<uint8_t>(unsignedMember(f, "flags", 1, 255, where));
        r.index = unsignedMember(f, "index", i, std::numeric_limits<uint32_t>::max(), where);
        r.alignment = static_cast<uint8_t>(unsignedMember(f, "alignment", 0, 255, where));
        if (f.isMember("layer")) {
            const std::string name = text(f["layer"], where + " \"layer\"");
            // The number offered is the next free one. For a known name emplace changes nothing
            // and hands back the earlier entry, so the layers "coast", "sea", "coast" get 0, 1, 0
            // and layerNames stays in step with the numbers.
            auto entry = layers.emplace(name, static_cast<uint32_t>(blob.layerNames.size()));
            if (entry.second)
                blob.layerNames.push_back(name);
            // Numbers 0 to 254 pass, which makes 255 names; the 256th would get 255 and ends the
            // run.
            if (entry.first->second >= 255)
                throw InputError(where + ": more than 255 layer names");
            r.layer = entry.first->second;
        }
        for (const Json::Value& p : listMember(f, "points", where))
            r.points.push_back(triple(p, where + " point"));
        for (const Json::Value& b : listMember(f, "nodeFlags", where)) {
            uint64_t value = 0;
            if (!inRange(b, 255, value))
                throw InputError(where + ": node flags are bytes");
            r.nodeFlags.push_back(static_cast<uint8_t>(value));
        }
        // Fewer flags than points are fine, as writeRecord fills the rest with 0. Surplus flags
        // would have no point to belong to and would be dropped there without a word.
        if (r.nodeFlags.size() > r.points.size())
            throw InputError(where + ": more node flags than points");
        r.text = text(f["text"], where + " \"text\"");
        if (f.isMember("rotation"))
            r.rotation = number(f["rotation"], where + " \"rotation\"");
        if (f.isMember("anchor"))
            r.anchor = triple(f["anchor"], where + " \"anchor\"");
        for (const Json::Value& c : listMember(f, "children", where)) {
            uint64_t value = 0;
            // Compared with the whole list and not with the features read so far, so a collection
            // may stand before its children. A list of 3 features allows 0 to 2.
            if (list.size() == 0 || !inRange(c, list.size() - 1, value))
                throw InputError(where + ": a child is the place of another feature of the list");
            r.children.push_back(static_cast<uint32_t>(value));
        }
        const Json::Value& metadata = f["metadata"];
        // Checked before getMemberNames, which is meant only for objects and null; for null it
        // gives no names and the loop is passed over.
        if (!metadata.isNull() && !metadata.isObject())
            throw InputError(where + ": \"metadata\" must be an object of texts");
        for (const std::string& key : metadata.getMemberNames())
            r.metadata.emplace_back(key, text(metadata[key], where + " metadata \"" + key + "\""));
        const Json::Value& id = f["id"];
        // A whole number becomes its decimal text. The signed reading is tried first so that
        // negative ids keep their sign, and the unsigned one serves ids above the signed 64-bit
        // range. Anything else must be a text, or null for an empty id.
        r.id = id.isIntegral() ? (id.isInt64() ? std::to_string(id.asInt64()) : std::to_string(id.asUInt64()))
                               : text(id, where + " \"id\"");
        blob.records.push_back(std::move(r));
    }
    return blob;
}

} // namespace

int main(int argc, char** argv)
{
    std::string in, out;
    uint32_t version = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (const std::string wrong = tools::valuedOptionError(arg, {"--in", "--out", "--version"}, i, argc); !wrong.empty())
            return usage(wrong);
        const std::string value = argv[++i];
        if (arg == "--in")
            in = value;
        else if (arg == "--out")
            out = value;
        else if (arg == "--version" && (value == "2" || value == "3"))
            version = value == "2" ? 2 : 3;
        else
            return usage("--version is 2 or 3");
    }
    if (in.empty() || out.empty())
        return usage("--in and --out are required");

    std::ifstream file(in, std::ios::binary);
    if (!file) {
        // An input that cannot be opened ends with 2, while bad content and failed writing end
        // with 1, so a calling script can tell them apart.
        std::fprintf(stderr, "gridal-feature-blob: cannot open %s\n", in.c_str());
        return 2;
    }
    std::vector<uint8_t> bytes;
    try {
        Json::CharReaderBuilder builder;
        Json::Value list;
        std::string errors;
        if (!Json::parseFromStream(builder, file, &list, &errors)) {
            std::fprintf(stderr, "gridal-feature-blob: %s is no JSON: %s\n", in.c_str(), errors.c_str());
            return 1;
        }
        // Inside the try because readFeatures reports bad members by throwing.
        bytes = FeatureBlob::write(readFeatures(list, version));
    } catch (const std::exception& e) {
        // Bad members, and the JSON library's own limits (nesting depth).
        std::fprintf(stderr, "gridal-feature-blob: %s\n", e.what());
        return 1;
    }
    // Every finished blob holds at least its header, so an empty result can only mean that write
    // refused a record for its size.
    if (bytes.empty()) {
        std::fprintf(stderr, "gridal-feature-blob: a feature is too large for the format\n");
        return 1;
    }
    std::ofstream output(out, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test because the last buffered bytes go out here; a full disk may not show
    // until then.
    output.close();
    if (!output) {
        std::fprintf(stderr, "gridal-feature-blob: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
