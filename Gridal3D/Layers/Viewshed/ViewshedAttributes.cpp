// The JSON form in which viewsheds are described: which keys each kind of viewshed reads, how
// vectors and colours may be written, and which wrong forms only warn and which fail.
#include "Viewshed/ViewshedLayer.h"

#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"

#include <json/json.h>

#include <algorithm>

namespace Viewshed {

namespace {

const char* const kReaderPrototype = "bool Viewshed::ViewshedLayer::readViewshedAttributes(const ::Json::Value &, "
                                     "Viewshed::ViewshedLayer::viewshedInfo &, bool)";

bool isNumber(const Json::Value& value) { return value.isNumeric() && !value.isBool(); }

// Coordinates and distances are kept at single precision, widened back to double.
double singlePrecision(const Json::Value& value) { return static_cast<double>(Compositing::jsonToFloat(value)); }

const Json::Value* present(const Json::Value& params, const char* key)
{
    const Json::Value* member = params.find(key, key + std::char_traits<char>::length(key));
    return member && !member->isNull() ? member : nullptr;
}

// "from" and "to": an object with "x", "y", "z" or an array of up to three numbers; either
// sets w to 0. Any other form changes nothing.
void readPosition(Compositing::ParameterReader& reader, const char* key, Foundation::Vector4<double>& out)
{
    const Json::Value* value = present(reader.parameters(), key);
    if (!value)
        return;
    double* components[3] = {&out.x, &out.y, &out.z};
    if (value->isObject()) {
        static const char* const names[3] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i) {
            const Json::Value* component = present(*value, names[i]);
            if (!component)
                continue;
            if (isNumber(*component))
                *components[i] = singlePrecision(*component);
            else
                reader.warn(Compositing::ParameterReader::optionalMessage(names[i], "isNumeric"));
        }
    } else if (value->isArray()) {
        const Json::ArrayIndex count = std::min<Json::ArrayIndex>(3, value->size());
        for (Json::ArrayIndex i = 0; i < count; ++i)
            if (isNumber((*value)[i]))
                *components[i] = singlePrecision((*value)[i]);
    } else {
        return;
    }
    out.w = 0.0;
}

// A colour as red, green, blue, alpha: an object whose "r", "g", "b", "a" win over "x", "y",
// "z", "w", or an array of up to four numbers. Any other form changes nothing.
void readColor(Compositing::ParameterReader& reader, const char* key, Foundation::Vector4<float>& out)
{
    const Json::Value* value = present(reader.parameters(), key);
    if (!value)
        return;
    if (value->isObject()) {
        Compositing::ParameterReader inner(*value, reader.answer(), reader.prototype());
        // The second name of each component is read last, so it wins.
        inner.inPlace("w", out.w);
        inner.inPlace("x", out.x);
        inner.inPlace("y", out.y);
        inner.inPlace("z", out.z);
        inner.inPlace("a", out.w);
        inner.inPlace("r", out.x);
        inner.inPlace("g", out.y);
        inner.inPlace("b", out.z);
    } else if (value->isArray()) {
        float* components[4] = {&out.x, &out.y, &out.z, &out.w};
        const Json::ArrayIndex count = std::min<Json::ArrayIndex>(4, value->size());
        for (Json::ArrayIndex i = 0; i < count; ++i)
            if (isNumber((*value)[i]))
                *components[i] = Compositing::jsonToFloat((*value)[i]);
    }
}

// A string key that, when present, must be a string: false (after the error) when it is not.
bool readMode(Compositing::ParameterReader& reader, const char* key, int32_t& out, int32_t (*decode)(const std::string&))
{
    if (!present(reader.parameters(), key))
        return true;
    std::string text;
    if (!reader.mandatory(key, text))
        return false;
    out = decode(text);
    return true;
}

int32_t decodeType(const std::string& text)
{
    if (text == "dome")
        return ViewshedLayer::Dome;
    if (text == "directional")
        return ViewshedLayer::Directional;
    return ViewshedLayer::Undefined;
}

int32_t decodeBlending(const std::string&) { return 0; }

int32_t decodeInterpolation(const std::string& text)
{
    if (text == "linear")
        return ViewshedLayer::Linear;
    if (text == "cubic")
        return ViewshedLayer::Cubic;
    return ViewshedLayer::Floor;
}

} // namespace

bool ViewshedLayer::readViewshedAttributes(const Json::Value& params, viewshedInfo& info, bool)
{
    if (params.isNull())
        return true;
    if (!params.isObject()) {
        Foundation::logLine(Foundation::LogLevel::Warning, kReaderPrototype,
                            Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    // The reading's own records: its messages are logged, never answered.
    Json::Value records;
    Compositing::ParameterReader reader(params, records, kReaderPrototype);

    readPosition(reader, "from", info.from);
    if (const Json::Value* distances = present(params, "viewDistance")) {
        if (distances->isArray()) {
            const Json::ArrayIndex count = std::min<Json::ArrayIndex>(4, distances->size());
            for (Json::ArrayIndex i = 0; i < count; ++i)
                if (isNumber((*distances)[i]))
                    info.viewDistance[i] = singlePrecision((*distances)[i]);
        }
    }
    reader.inPlace("enabled", info.enabled);
    for (int i = 0; i < 4; ++i)
        readColor(reader, kColorKeys[i], info.color[i]);
    if (!readMode(reader, "type", info.type, &decodeType) || !readMode(reader, "blending", info.blending, &decodeBlending) ||
        !readMode(reader, "colorInterpolation", info.colorInterpolation, &decodeInterpolation))
        return false;

    switch (info.type) {
    case Dome: {
        reader.inPlace("domeThreatAnalysis", info.domeThreatAnalysis);
        reader.inPlace("lineOfSight", info.lineOfSight);
        for (int i = 0; i < 4; ++i)
            readColor(reader, kLineOfSightColorKeys[i], info.lineOfSightColor[i]);
        return readMode(reader, "lineOfSightColorInterpolation", info.lineOfSightColorInterpolation,
                        &decodeInterpolation);
    }
    case Directional:
        readPosition(reader, "to", info.to);
        reader.inPlace("fov", info.fov);
        reader.inPlace("aspect", info.aspect);
        reader.inPlace("nearPlane", info.nearPlane);
        return true;
    default:
        Foundation::logLine(Foundation::LogLevel::Warning, kReaderPrototype,
                            "The value for the parameter \"type\" has to be either \"directional\" or \"dome\".");
        return false;
    }
}

} // namespace Viewshed
