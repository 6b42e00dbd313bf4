// The dynamic mesh layer's JSON commands, the mesh it builds from them, its textures and its
// frame steps. The typed-array commands and their application are in DynamicMeshArrays.cpp.
#include "DynamicMesh/DynamicMeshLayer.h"
#include "DynamicMesh/MeshJson.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Orvex/DataRequest.h"
#include "Orvex/ThreadSlots.h"
#include "Render/RenderList.h"
#include "Render/Renderable.h"
#include "Render/RenderableKind.h"
#include "Resource/QueryOptions.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace DynamicMesh {

namespace {

const char* const kThreadMessage = "The command must be called from the same thread that called Orvex::initialize "
                                   "initially and has a current OpenGL rendering context.";
const char* const kBufferMessage = "The device could not make a buffer for the mesh.";
const char* const kRangeMessage = "The vertex range must lie within the mesh.";
const char* const kColourListMessage = "The mesh has no vertex colours for this range.";

constexpr float kTexturePriority = 10000000.0f;
// Render flags: the main pass, or the screen overlay pass.
constexpr uint32_t kMainPass = 1;
constexpr uint32_t kOverlayPass = 512;

// Builds the signature text handed to ParameterReader, so the handlers share one pattern:
// "setMesh" becomes "bool DynamicMesh::DynamicMeshLayer::setMesh(const ::Json::Value &,
// ::Json::Value &, ::Json::Value &)".
std::string prototypeOf(const char* command)
{
    return std::string("bool DynamicMesh::DynamicMeshLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

// Each command handler calls this first, because the commands reach the device or replace texture
// requests. On the wrong thread it records the error in the answer and the handler returns false
// before it has changed anything.
bool onEngineThread(Json::Value& answer)
{
    if (Orvex::isEngineThread())
        return true;
    log_error_to_json(kThreadMessage, answer);
    return false;
}

// Parameters that are not an object read as an object without members.
const Json::Value& membersOf(const Json::Value& params)
{
    // Allocated once and never freed, so the returned reference stays valid for the life of the
    // program. The other branch returns params itself, which must outlive the result.
    static const Json::Value* empty = new Json::Value(Json::objectValue);
    return params.isObject() ? params : *empty;
}

// A const lookup of a missing key yields a null value in JsonCpp, so an absent member and an
// explicit null both count as not present.
bool present(const Json::Value& value) { return !value.isNull(); }

// Copies bytes instead of storing through a float pointer, since the buffer is plain bytes. The
// caller must make sure that at + 4 does not pass the end of the vector.
void putFloat(std::vector<uint8_t>& out, size_t at, float value) { std::memcpy(out.data() + at, &value, 4); }

// Coloured vertices (colour, x, y, z) of `count` vertices from `xyz`.
std::vector<uint8_t> colouredVertices(const float* xyz, const uint32_t* colours, size_t count)
{
    // Each vertex takes 16 bytes: colour at 0, then x, y and z at 4, 8 and 12. The y of vertex 2
    // therefore lands at 2 * 16 + 4 + 4 = 40. Both inputs must hold at least count entries, three
    // floats each in xyz.
    std::vector<uint8_t> out(count * 16);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out.data() + i * 16, &colours[i], 4);
        for (size_t c = 0; c < 3; ++c)
            putFloat(out, i * 16 + 4 + c * 4, xyz[i * 3 + c]);
    }
    return out;
}

// Textured vertices (u, v, x, y, z); no texture coordinates give zeros.
std::vector<uint8_t> texturedVertices(const float* xyz, const std::vector<float>& uv, size_t count)
{
    // Each vertex takes 20 bytes: u and v at 0 and 4, then x, y and z at 8, 12 and 16. The z of
    // vertex 1 lands at 20 + 8 + 8 = 36.
    std::vector<uint8_t> out(count * 20, 0);
    for (size_t i = 0; i < count; ++i) {
        // Needs both numbers of the pair, so an empty or short list leaves the zeros written when
        // the vector was created.
        if (uv.size() >= (i + 1) * 2) {
            putFloat(out, i * 20, uv[i * 2]);
            putFloat(out, i * 20 + 4, uv[i * 2 + 1]);
        }
        for (size_t c = 0; c < 3; ++c)
            putFloat(out, i * 20 + 8 + c * 4, xyz[i * 3 + c]);
    }
    return out;
}

} // namespace

void log_error_to_json(const char* message, Json::Value& answer)
{
    // Building a std::string from a null pointer is undefined, so null becomes an empty text
    // before it is logged and added to the answer's "error" records.
    const std::string text = message ? message : "";
    Foundation::logLine(Foundation::LogLevel::Error, "void DynamicMesh::log_error_to_json(const char *, Json::Value &)",
                        text);
    Compositing::appendRecord(answer, "error", text);
}

Compositing::IBaseLayer* DynamicMeshLayer::create(int32_t id) { return new DynamicMeshLayer(id); }

// Both line clouds start without indices, marked by -1, and with the coloured vertex format. The
// sizes set here hold until a command passes "linewidth" or "pointsize".
DynamicMeshLayer::DynamicMeshLayer(int32_t id) : IBaseLayer(id)
{
    m_mesh.passMask = kMainPass;
    for (Render::RenderableLineCloud* cloud : {&m_edges, &m_points}) {
        cloud->passMask = kMainPass;
        cloud->pointSize = 10.0f;
        cloud->lineWidth = 5.0f;
        cloud->indexBuffer = -1;
        cloud->vertexFormat = lineCloudFormat(kColouredVertexType);
    }
}

// Drops the queued array work first, then the device buffers, while the members that hold their
// handles still exist.
DynamicMeshLayer::~DynamicMeshLayer()
{
    m_pendingLoads.clear();
    m_pendingUpdates.clear();
    m_triangleIds.reset();
    releaseResources();
}

// Gives 0 while the layer is not attached to a composite. Texture requests carry this id.
int32_t DynamicMeshLayer::ownerId() const { return m_composite ? m_composite->getId() : 0; }

bool DynamicMeshLayer::isEnabled(const Render::Renderable& drawable)
{
    return (drawable.flags & Render::Renderable::kDrawable) != 0;
}

// Overwrites the whole flag word: the drawable bit and the current eye restriction stay, and any
// other bit is lost. Use it only once the buffers behind the drawable are in place.
void DynamicMeshLayer::enable(Render::Renderable& drawable)
{
    drawable.flags = Render::Renderable::kDrawable | m_eyeFlags;
}

void DynamicMeshLayer::registerCommands()
{
    addCommand("configure", &DynamicMeshLayer::configure);
    addCommand("setMesh", &DynamicMeshLayer::setMesh);
    addCommand("modifyVertexRange", &DynamicMeshLayer::modifyVertexRange);
    addCommand("requestTextureLoad", &DynamicMeshLayer::requestTextureLoad);
    addCommand("requestMeshLoad", &DynamicMeshLayer::requestMeshLoad);
    addCommand("requestMeshUpdate", &DynamicMeshLayer::requestMeshUpdate);
    // 10 ms already counted: the first frame updates at once.
    setUpdateRate(10);
}

bool DynamicMeshLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!onEngineThread(answer))
        return false;
    Compositing::ParameterReader reader(params, answer, prototypeOf("configure"));
    reader.inPlace("continuous-rendering", m_continuous);
    reader.inPlace("overlay-rendering", m_overlay);
    reader.inPlace("source-id", m_sourceId);
    // The eye setting changes only when the key is given. "left" and "right" restrict drawing to
    // one eye, and any other text removes the restriction. The value is only stored here; it
    // reaches the drawables when enable, addPart, setEdges or setPoints next runs.
    if (params.isObject() && params.isMember("eye")) {
        std::string eye;
        reader.inPlace("eye", eye);
        m_eyeFlags = eye == "left"    ? Render::Renderable::kLeftEyeOnly
                     : eye == "right" ? Render::Renderable::kRightEyeOnly
                                      : 0u;
    }
    return true;
}

// Reads the optional line width and point size straight into the drawables. They take effect even
// if the calling command fails later, because setMesh calls this before it checks the mesh data.
void DynamicMeshLayer::readSizes(const Json::Value& params, Json::Value& answer, const char* command)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf(command));
    struct Size {
        const char* key;
        float* value;
    } const sizes[] = {{"linewidth", &m_edges.lineWidth}, {"pointsize", &m_points.pointSize}};
    // A negative size is replaced by 1, while 0 is kept: -3 becomes 1 and 0 stays 0. Reading
    // starts from the current value, and a missing key is skipped.
    for (const Size& size : sizes) {
        if (!params.isObject() || !params.isMember(size.key))
            continue;
        float value = *size.value;
        reader.inPlace(size.key, value);
        *size.value = value < 0.0f ? 1.0f : value;
    }
}

// Checks and converts the whole input into a MeshInput before buildMesh touches the device, so bad
// mesh data leaves the old mesh drawn. Textures are requested last, because buildMesh is what
// moves the new list into m_textures.
bool DynamicMeshLayer::setMesh(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!onEngineThread(answer))
        return false;
    const Json::Value& p = membersOf(params);
    readSizes(p, answer, "setMesh");
    const auto fail = [&answer](const std::string& message) {
        log_error_to_json(message.c_str(), answer);
        return false;
    };

    std::vector<uint32_t> table;
    std::string message;
    // A bad colour table is reported but does not end the command. It matters only if colour
    // indices are given, since those are checked against the table below.
    if (!readColourTable(p["colortable"], table, message))
        log_error_to_json(message.c_str(), answer);

    MeshInput in;
    const Json::Value& vertices = p["vertices"];
    if (!vertices.isArray() || vertices.empty())
        return fail("'vertices' must be an non-empty array.");
    if (!readNumbers(vertices, "vertices", in.vertices, message))
        return fail(message);
    // Only whole triples count: 10 numbers make 3 vertices and the last number is cut off. One or
    // two numbers give n = 0, a case buildMesh handles.
    const size_t n = in.vertices.size() / 3;
    in.vertices.resize(n * 3);
    if (!readNumbers(p["texcoords"], "texcoords", in.texcoords, message))
        return fail(message);
    // The division rounds down, so one spare number is tolerated: 7 numbers still match 3
    // vertices, while 8 do not.
    if (!in.texcoords.empty() && in.texcoords.size() / 2 != n)
        return fail("The number of texture coordinates and vertices must match.");
    // Colour indices come back signed, so that a negative one can be told apart and refused in the
    // loop below instead of turning into a huge position.
    const std::vector<int64_t> colourIndices = readColourIndices(p["colorindices"], table.size());
    if (!colourIndices.empty() && colourIndices.size() != n)
        return fail("The number of color indices and vertices must match.");

    // Pairs each JSON key with the list it fills, so the three index lists go through the same
    // checks. A null or missing list is skipped and stays empty, which means that kind of
    // primitive is not drawn.
    struct IndexKey {
        const char* key;
        std::vector<uint32_t>* out;
    } const keys[] = {{"triangleindices", &in.triangles}, {"edgeindices", &in.edges}, {"pointindices", &in.points}};
    for (const IndexKey& key : keys) {
        const Json::Value& value = p[key.key];
        if (!present(value))
            continue;
        const std::string name(key.key);
        if (!value.isArray())
            return fail("The '" + name + "' node must be an array.");
        if (!readIndices(value, n, *key.out))
            return fail("The values in '" + name +
                        "' are incorrect. They must be in the range [0, numVertices-1].");
    }

    // Without colour indices each vertex keeps the default colour. With them the counts are
    // already known to match, so vertex i takes the table entry named by index i.
    in.colours.assign(n, kDefaultColour);
    for (size_t i = 0; i < colourIndices.size(); ++i) {
        if (colourIndices[i] < 0 || static_cast<uint64_t>(colourIndices[i]) >= table.size())
            return fail("Invalid color index. Out of range.");
        in.colours[i] = table[static_cast<size_t>(colourIndices[i])];
    }

    // Must come before the texture ids, whose permitted range is the number of textures read here.
    if (present(p["textures"]) && !readTextures(p["textures"], in.textures, in.names, answer, prototypeOf("setMesh")))
        return false;
    const Json::Value& ids = p["triangletextureids"];
    if (present(ids)) {
        if (!ids.isArray())
            return fail("The 'triangletextureids' node must be an array.");
        if (!readIndices(ids, in.textures.size(), in.textureIds))
            return fail("The elements in 'triangletextures' must have values in the range [0, numTextures-1].");
        if (in.texcoords.empty() && n >= 1)
            in.texcoords.assign(2 * n, 0.0f);
    }

    if (!buildMesh(in, answer))
        return false;
    for (Texture& texture : m_textures)
        requestTexture(texture);
    return true;
}

// Replaces the whole mesh. The old buffers, parts and textures go first, so a device failure
// further down does not bring the previous mesh back. Each drawable is enabled only after its own
// buffers were made.
bool DynamicMeshLayer::buildMesh(MeshInput& in, Json::Value& answer)
{
    releaseResources();
    const uint32_t n = static_cast<uint32_t>(in.vertices.size() / 3);
    m_vertexCount = n;
    // The old mesh is already gone here, so too few numbers clear the layer and still count as
    // success. The texture list is empty too, so setMesh requests nothing.
    if (n == 0) {
        Foundation::logError("no vertices");
        return true;
    }
    // These moves must follow releaseResources, which clears the texture list and the names. The
    // colours stay on the CPU side because modifyVertexRange builds new vertices from them.
    m_colours = std::move(in.colours);
    m_textures = std::move(in.textures);
    m_textureNames = std::move(in.names);
    // Triangles are either textured or coloured, never both: texture ids select the textured form,
    // and without them the vertex colours are used. With no triangles both flags are false.
    m_textured = !in.triangles.empty() && !in.textureIds.empty();
    m_colouredTriangles = !in.triangles.empty() && !m_textured;
    m_mesh.flags &= ~Render::Renderable::kDrawable;

    if (m_textured) {
        const std::vector<uint8_t> bytes = texturedVertices(in.vertices.data(), in.texcoords, n);
        if (!replaceTexturedBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), n))
            return log_error_to_json(kBufferMessage, answer), false;
        m_mesh.kind = Render::kKindMeshTextured;
        if (!buildTexturedParts(in.triangles, in.textureIds.data(), in.textureIds.size(), true))
            return log_error_to_json(kBufferMessage, answer), false;
        enable(m_mesh);
        applyTextures();
    }
    // Edges and points use the coloured buffer even when the triangles are textured, so one mesh
    // can hold both vertex buffers. This must precede buildColouredPart, setEdges and setPoints,
    // which use the handle made here.
    if (!in.edges.empty() || !in.points.empty() || m_colouredTriangles) {
        const std::vector<uint8_t> bytes = colouredVertices(in.vertices.data(), m_colours.data(), n);
        if (!replaceColouredBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), n))
            return log_error_to_json(kBufferMessage, answer), false;
    }
    if (m_colouredTriangles) {
        if (!buildColouredPart(in.triangles))
            return log_error_to_json(kBufferMessage, answer), false;
        m_mesh.kind = Render::kKindMeshColoured;
        enable(m_mesh);
    }
    m_edges.flags &= ~Render::Renderable::kDrawable;
    if (!in.edges.empty()) {
        if (!setEdges(in.edges))
            return log_error_to_json(kBufferMessage, answer), false;
        enable(m_edges);
    }
    m_points.flags &= ~Render::Renderable::kDrawable;
    if (!in.points.empty()) {
        // The indices only ask for points: every vertex is drawn.
        setPoints(kColouredVertexType);
        enable(m_points);
    }
    return true;
}

// Overwrites a run of vertices inside the existing buffers; counts and indices stay as they are.
// All checks come before the first write, so a refused command leaves the colours and the buffers
// untouched.
bool DynamicMeshLayer::modifyVertexRange(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!onEngineThread(answer))
        return false;
    Compositing::ParameterReader reader(params, answer, prototypeOf("modifyVertexRange"));
    int32_t offset = 0;
    if (!reader.mandatory("offset", offset))
        return false;
    const auto fail = [&answer](const std::string& message) {
        log_error_to_json(message.c_str(), answer);
        return false;
    };
    std::string message;
    std::vector<float> xyz;
    const Json::Value& vertices = params["vertices"];
    if (!vertices.isArray() || vertices.empty())
        return fail("'vertices' must be an array.");
    if (!readNumbers(vertices, "vertices", xyz, message))
        return fail(message);
    const size_t m = xyz.size() / 3;
    std::vector<float> uv;
    if (!readNumbers(params["texcoords"], "texcoords", uv, message))
        return fail(message);
    // Stricter than setMesh: the list must be empty or hold exactly two numbers per vertex.
    if (!uv.empty() && uv.size() != 2 * m)
        return fail("The number of texture coordinates and vertices must match.");
    std::vector<uint32_t> table;
    if (!readColourTable(params["colortable"], table, message))
        log_error_to_json(message.c_str(), answer);
    std::vector<int64_t> colourIndices;
    // Colour indices count only when there is a table. Without one they are ignored and the
    // vertices keep their stored colours.
    if (!table.empty()) {
        colourIndices = readColourIndices(params["colorindices"], table.size());
        if (!colourIndices.empty() && colourIndices.size() != m)
            return fail("The number of color indices and vertices must match.");
    }

    // Nothing is written or read outside the mesh, its buffers and its colour list.
    const uint64_t end = static_cast<uint64_t>(offset) + m;
    // With 100 vertices, offset 97 and 3 new vertices end at 100 and pass; offset 98 ends at 101
    // and is refused. The sum is 64-bit so that a large offset cannot wrap, and a negative offset
    // is caught by its own test.
    if (offset < 0 || end > m_vertexCount)
        return fail(kRangeMessage);
    // Decides which buffers are in use. A textured mesh whose parts were dropped by
    // dropStaleIndices needs no textured write, whereas edges and points count only while they are
    // enabled.
    const bool writeTextured = m_textured && !m_mesh.parts.empty();
    const bool writeColoured = m_colouredTriangles || isEnabled(m_edges) || isEnabled(m_points);
    if ((writeTextured || writeColoured) && !currentDevice())
        return fail(kBufferMessage);
    if (writeTextured && (m_texturedBuffer <= 0 || end > m_texturedCount))
        return fail(kRangeMessage);
    // The bytes written below are 16-byte coloured vertices, so the shared buffer must exist, be
    // long enough and hold that layout. With another layout the offsets would hit the wrong
    // vertices.
    if (writeColoured &&
        (m_edges.vertexBuffer <= 0 || end > m_colouredCount || m_pointLayout != kColouredVertexType))
        return fail(kRangeMessage);
    // The list is indexed up to end, both when new colours are stored and when the old ones are
    // read back for the coloured buffer.
    if ((writeColoured || !colourIndices.empty()) && m_colours.size() < end)
        return fail(kColourListMessage);
    // Checks all the indices before the first colour is stored, so that a bad one in the middle
    // cannot leave the range half recoloured.
    for (int64_t index : colourIndices)
        if (index < 0 || static_cast<uint64_t>(index) >= table.size())
            return fail("Invalid color index. Out of range.");

    // Must run before the coloured write, which takes its colours from m_colours. Vertices without
    // a new colour are thus sent again with the one they had.
    for (size_t i = 0; i < colourIndices.size(); ++i)
        m_colours[static_cast<size_t>(offset) + i] = table[static_cast<size_t>(colourIndices[i])];
    Render::IDevice* device = currentDevice();
    // Offset 10 with 3 vertices writes 60 bytes from byte 200. Position and texture coordinates
    // share a vertex, so leaving out "texcoords" writes zeros over the old coordinates in this
    // range.
    if (writeTextured) {
        const std::vector<uint8_t> bytes = texturedVertices(xyz.data(), uv, m);
        device->updateBuffer(m_texturedBuffer, offset * 20, static_cast<int32_t>(bytes.size()), bytes.data());
    }
    // The same range in the coloured buffer: offset 10 with 3 vertices writes 48 bytes from byte
    // 160. The handle is shared, so edges, points and coloured triangles all see the change.
    if (writeColoured) {
        const std::vector<uint8_t> bytes = colouredVertices(xyz.data(), m_colours.data() + offset, m);
        device->updateBuffer(m_edges.vertexBuffer, offset * 16, static_cast<int32_t>(bytes.size()), bytes.data());
    }
    return true;
}

// Loads one texture of the current mesh again, found by the name given in setMesh. The parts and
// their order do not change; applyTextures picks up the new image once it is ready.
bool DynamicMeshLayer::requestTextureLoad(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!onEngineThread(answer))
        return false;
    Compositing::ParameterReader reader(params, answer, prototypeOf("requestTextureLoad"));
    std::string name;
    if (!reader.mandatory("name", name))
        return false;
    std::string url;
    reader.inPlace("url", url);
    const auto found = m_textureNames.find(name);
    if (found == m_textureNames.end() || found->second < 0 || static_cast<size_t>(found->second) >= m_textures.size()) {
        log_error_to_json("The texture 'name' is invalid.", answer);
        return false;
    }
    Texture& texture = m_textures[static_cast<size_t>(found->second)];
    // Assigned even when empty: a command without "url" drops an earlier address and makes
    // requestTexture ask for the bitmap by name.
    texture.url = url;
    requestTexture(texture);
    return true;
}

// Fills the list in JSON order and maps each name to its position, the same number that
// "triangletextureids" uses. It writes to the caller's MeshInput, so a failure halfway does not
// reach the layer's own textures.
bool DynamicMeshLayer::readTextures(const Json::Value& value, std::vector<Texture>& list,
                                    std::map<std::string, int>& names, Json::Value& answer,
                                    const std::string& prototype)
{
    if (!value.isArray())
        return log_error_to_json("The 'textures' node must be an array.", answer), false;
    if (value.size() < 1 || value.size() > kMaxTextures)
        return log_error_to_json("The number of textures must be in the range [1, 16].", answer), false;
    list.resize(value.size());
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        const Json::Value& node = value[i];
        Texture& texture = list[i];
        texture = Texture();
        Compositing::ParameterReader reader(node, answer, prototype);
        if (!reader.mandatory("name", texture.name))
            return false;
        reader.inPlace("url", texture.url);
        // emplace does not replace an existing key, so a false second value means that the name
        // was used by an earlier node.
        if (!names.emplace(texture.name, static_cast<int>(i)).second)
            return log_error_to_json("Each texture node must have a unique 'name' identifier.", answer), false;
        const Json::Value& projected = node["projected"];
        // A missing node reads as null, which is not a bool, so "projected" is required and not
        // defaulted to false.
        if (!projected.isBool())
            return log_error_to_json("Each texture node must have a bool node called 'projected'.", answer), false;
        texture.projected = projected.asBool();
        const Json::Value& transform = node["transform"];
        if (!transform.isArray() || transform.size() != 16)
            return log_error_to_json("Each texture node must have an array node called 'transform' with 16 double "
                                     "values.",
                                     answer),
                   false;
        for (Json::ArrayIndex k = 0; k < 16; ++k) {
            // The separate isBool test refuses true and false even where JsonCpp counts booleans
            // as numeric.
            if (!transform[k].isNumeric() || transform[k].isBool())
                return log_error_to_json("Each transform array element must be a double.", answer), false;
            texture.transform[k] = transform[k].asDouble();
        }
    }
    return true;
}

// A texture with an address is loaded from it. Without one, the texture's name goes out in a
// DataRequest together with the composite, layer and source ids, so the receiver can tell which
// bitmap is wanted.
void DynamicMeshLayer::requestTexture(Texture& texture)
{
    Resource::QueryOptions query;
    if (!texture.url.empty()) {
        query.url = texture.url;
    } else {
        Foundation::SharedPtr<Orvex::DataRequest> request(new Orvex::DataRequest());
        request->name = texture.name;
        request->compositeId = ownerId();
        request->layerId = m_id;
        request->type = Orvex::DataRequest::Bitmap;
        request->sourceId = m_sourceId;
        query.url = texture.name;
        query.dataRequest = request;
        query.flags |= Resource::QueryOptions::FlagSkipMainCache;
    }
    // The new handle's request replaces the old one, whose pending load is cancelled as it goes.
    Foundation::SharedPtr<Render::TextureResource> handle(new Render::TextureResource());
    handle->loadQuery(ownerId(), query, kTexturePriority, 0, Foundation::SharedPtr<Resource::ResourcePriorityGroup>());
    texture.handle = handle;
}

// Part i draws texture i, which holds because buildTexturedParts makes one part per texture, in
// order. Loads finish at their own time, so update calls this again each frame, and a texture that
// is not ready is passed over.
void DynamicMeshLayer::applyTextures()
{
    for (size_t i = 0; i < m_textures.size() && i < m_mesh.parts.size(); ++i) {
        const Foundation::SharedPtr<Render::TextureResource>& handle = m_textures[i].handle;
        if (handle && handle->isReady())
            m_mesh.parts[i].texture = handle->textureId();
    }
}

// ---------------------------------------------------------------- device objects

bool DynamicMeshLayer::replaceVertexBuffer(Render::BufferId& handle, const void* bytes, uint32_t size)
{
    Render::IDevice* device = currentDevice();
    // The device call takes a signed 32-bit size, so anything larger would turn negative in the
    // cast.
    if (!device || size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return false;
    // The new buffer is made before the old one is given up. If that fails, the handle and the
    // drawables that use it stay as they were.
    const Render::BufferId made = device->createVertexBuffer(static_cast<int32_t>(size), bytes, true);
    if (made <= 0)
        return false;
    m_device = device;
    Render::BufferId old = handle;
    handle = made;
    if (old > 0) {
        // Whoever drew the old buffer draws the new one.
        if (m_points.vertexBuffer == old)
            m_points.vertexBuffer = made;
        for (Render::MeshPart& part : m_mesh.parts)
            if (part.vertexBuffers[0] == old)
                part.vertexBuffers[0] = made;
        destroyBuffer(old);
    }
    return true;
}

// The caller gives the size in bytes and the count in vertices. The count must be stored before
// dropStaleIndices runs, as that compares the indices with it.
bool DynamicMeshLayer::replaceColouredBuffer(const void* bytes, uint32_t size, uint32_t count)
{
    // One handle shared by the edges, the points and the coloured part.
    if (!replaceVertexBuffer(m_edges.vertexBuffer, bytes, size))
        return false;
    m_colouredCount = count;
    dropStaleIndices();
    return true;
}

bool DynamicMeshLayer::replaceTexturedBuffer(const void* bytes, uint32_t size, uint32_t count)
{
    if (!replaceVertexBuffer(m_texturedBuffer, bytes, size))
        return false;
    m_texturedCount = count;
    dropStaleIndices();
    return true;
}

void DynamicMeshLayer::dropStaleIndices()
{
    // Indices made for a larger vertex set than the buffer they draw now would make the GPU
    // read past it: such edges or triangles go until new indices come.
    if (m_edges.indexBuffer > 0 && m_edgesNeed > m_colouredCount) {
        m_edges.flags &= ~Render::Renderable::kDrawable;
        destroyBuffer(m_edges.indexBuffer);
        m_edges.indexBuffer = -1;
        m_edges.indexCount = 0;
        m_edgesNeed = 0;
    }
    // The parts draw from the coloured or the textured buffer depending on the mesh kind, so their
    // need is compared with the count of that buffer.
    const uint32_t partsHave = m_mesh.kind == Render::kKindMeshColoured ? m_colouredCount : m_texturedCount;
    if (!m_mesh.parts.empty() && m_partsNeed > partsHave) {
        m_mesh.flags &= ~Render::Renderable::kDrawable;
        releaseParts();
    }
}

// Returns 0 on failure, and callers treat any handle of 0 or less as failed. The size is computed
// in 64 bits so that the product cannot wrap before the limit check; at 4 bytes each, 536,870,911
// indices still fit.
Render::BufferId DynamicMeshLayer::makeIndexBuffer(IndexRange indices)
{
    Render::IDevice* device = currentDevice();
    const uint64_t size = static_cast<uint64_t>(indices.count) * 4;
    if (!device || size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    m_device = device;
    return device->createIndexBuffer(static_cast<int32_t>(size), indices.bytes, false);
}

// Resets the caller's handle to 0, so a second call on it does nothing. Where -1 stands for "no
// indices", as in m_edges, the caller must set it again afterwards.
void DynamicMeshLayer::destroyBuffer(Render::BufferId& buffer)
{
    if (buffer > 0)
        Render::IDevice::release(m_device ? m_device : currentDevice(), Render::IDevice::ObjectKind::Buffer, buffer);
    buffer = 0;
}

namespace {

// The smallest vertex count that covers the indices: {0, 4, 2} needs 5. An empty range needs 0, so
// it can never become stale.
uint32_t neededVertices(const IndexRange& indices)
{
    uint32_t need = 0;
    for (size_t i = 0; i < indices.count; ++i)
        need = std::max(need, indices.at(i) + 1);
    return need;
}

} // namespace

// Adds one part to the mesh after its index buffer was made, so a failed part is not left in the
// list. An empty range is valid and gives a part without an index buffer. The vertex buffer is
// only borrowed; the part owns just its indices.
bool DynamicMeshLayer::addPart(IndexRange indices, Render::BufferId vertexBuffer, uint32_t count)
{
    Render::MeshPart part;
    if (indices.count > 0) {
        part.indexBuffer = makeIndexBuffer(indices);
        if (part.indexBuffer <= 0)
            return false;
    }
    part.indexCount = static_cast<int32_t>(indices.count);
    part.indexType = 2;
    part.vertexBuffers[0] = vertexBuffer;
    part.endVertex = static_cast<int32_t>(count);
    part.material.flags |= m_eyeFlags;
    // Keeps the largest need of all parts, since they draw from one vertex buffer and are dropped
    // together.
    m_partsNeed = std::max(m_partsNeed, neededVertices(indices));
    m_mesh.parts.push_back(part);
    return true;
}

// Sorts the triangles into one part per texture. With ids {0, 1, 0}, part 0 gets triangles 0 and
// 2, which is 6 indices, and part 1 gets triangle 1. A texture without triangles still gets an
// empty part, so that part and texture numbers stay equal. When withIds is false, ids is not read
// and each part gets all the triangles.
bool DynamicMeshLayer::buildTexturedParts(const std::vector<uint32_t>& indices, const uint32_t* ids, size_t idCount,
                                          bool withIds)
{
    releaseParts();
    m_mesh.ownerDevice = currentDevice();
    const size_t triangles = indices.size() / 3;
    for (size_t i = 0; i < m_textures.size(); ++i) {
        std::vector<uint32_t> list;
        for (size_t t = 0; t < triangles; ++t) {
            // A triangle without an id joins no part.
            if (withIds && (t >= idCount || ids[t] != i))
                continue;
            list.insert(list.end(), indices.begin() + static_cast<long>(3 * t),
                        indices.begin() + static_cast<long>(3 * t + 3));
        }
        if (!addPart(list, m_texturedBuffer, m_texturedCount))
            return false;
        Render::MeshPart& part = m_mesh.parts.back();
        for (int k = 0; k < 16; ++k)
            part.textureMatrix[k] = static_cast<float>(m_textures[i].transform[k]);
        part.projectiveTexturing = m_textures[i].projected ? 1 : 0;
    }
    return true;
}

// Coloured triangles need a single part. It borrows the buffer held in m_edges, so
// replaceColouredBuffer must have run before.
bool DynamicMeshLayer::buildColouredPart(IndexRange indices)
{
    releaseParts();
    m_mesh.ownerDevice = currentDevice();
    return addPart(indices, m_edges.vertexBuffer, m_colouredCount);
}

// The old indices go before the new ones are made, so a failure leaves the edges without any. The
// drawable bit is kept as it was; the caller has to call enable.
bool DynamicMeshLayer::setEdges(IndexRange indices)
{
    destroyBuffer(m_edges.indexBuffer);
    m_edges.indexBuffer = -1;
    m_edges.indexCount = 0;
    m_edgesNeed = 0;
    const Render::BufferId made = makeIndexBuffer(indices);
    if (made <= 0)
        return false;
    m_edges.primitiveMode = kLines;
    m_edges.vertexCount = static_cast<int32_t>(m_vertexCount);
    m_edges.indexBuffer = made;
    m_edges.indexCount = static_cast<int32_t>(indices.count);
    m_edges.indexType = 2;
    m_edges.vertexFormat = lineCloudFormat(kColouredVertexType);
    m_edges.flags = (m_edges.flags & Render::Renderable::kDrawable) | m_eyeFlags;
    m_edgesNeed = neededVertices(indices);
    return true;
}

// Copies the handle of the shared buffer, so that buffer must exist first; replaceVertexBuffer
// updates the copy later. The points use no indices and draw m_vertexCount vertices in order.
void DynamicMeshLayer::setPoints(uint32_t layout)
{
    m_pointLayout = layout;
    m_points.primitiveMode = kPoints;
    m_points.vertexBuffer = m_edges.vertexBuffer;
    m_points.vertexFormat = lineCloudFormat(layout);
    m_points.vertexCount = static_cast<int32_t>(m_vertexCount);
    m_points.indexBuffer = -1;
    m_points.indexCount = 0;
    m_points.flags = (m_points.flags & Render::Renderable::kDrawable) | m_eyeFlags;
}

// Destroys only the index buffers. The vertex buffer belongs to m_edges or m_texturedBuffer and
// may still be in use by edges and points.
void DynamicMeshLayer::releaseParts()
{
    for (Render::MeshPart& part : m_mesh.parts)
        destroyBuffer(part.indexBuffer);
    m_mesh.parts.clear();
    m_partsNeed = 0;
}

int32_t DynamicMeshLayer::lineCloudFormat(uint32_t elementType)
{
    // The line-cloud shader's formats: 1 colour then position, 2 a 16-bit value then position.
    return elementType == kPointVertexType ? 2 : 1;
}

// ---------------------------------------------------------------- frames

void DynamicMeshLayer::update(Compositing::LayerFrameContext&)
{
    // Gives the parts those textures that have finished loading, then lets the queued array
    // commands change the mesh before it is drawn.
    applyTextures();
    applyPendingArrays();
}

// Adds the enabled drawables to the frame's list in the order mesh, edges, points. The list keeps
// pointers to the layer's members, not copies.
void DynamicMeshLayer::render(Compositing::LayerFrameContext& context)
{
    if (!context.renderList)
        return;
    Render::RenderList& list = *context.renderList;
    for (Render::Renderable* drawable : {static_cast<Render::Renderable*>(&m_mesh),
                                         static_cast<Render::Renderable*>(&m_edges),
                                         static_cast<Render::Renderable*>(&m_points)}) {
        if (!isEnabled(*drawable))
            continue;
        // Set anew each frame, so a change of "overlay-rendering" shows in the next one without a
        // rebuild. The list collects the masks of all its items.
        drawable->passMask = m_overlay ? kOverlayPass : kMainPass;
        list.items.push_back(Render::RenderItem{drawable, drawable->kind, 1.0f, static_cast<uint32_t>(m_id), 0});
        list.passMask |= drawable->passMask;
    }
    // Asking for another redraw from within each frame is what keeps continuous rendering going.
    if (m_continuous && m_composite)
        m_composite->requestRedraw();
}

// Returns the layer to an empty state and can be called repeatedly, since destroyed handles are
// reset. It leaves m_vertexCount and m_colours alone; buildMesh sets the count right after this
// call.
void DynamicMeshLayer::releaseResources()
{
    destroyBuffer(m_edges.vertexBuffer);
    // The points share the buffer destroyed just above, so their copy of the handle is only
    // cleared. Destroying it as well would release the same buffer twice.
    m_points.vertexBuffer = 0;
    destroyBuffer(m_texturedBuffer);
    m_colouredCount = 0;
    m_texturedCount = 0;
    m_points.flags &= ~Render::Renderable::kDrawable;
    m_edges.flags &= ~Render::Renderable::kDrawable;
    destroyBuffer(m_edges.indexBuffer);
    m_edges.indexBuffer = -1;
    m_edges.indexCount = 0;
    m_edgesNeed = 0;
    releaseParts();
    m_mesh.flags &= ~Render::Renderable::kDrawable;
    m_textures.clear();
    m_textureNames.clear();
}

} // namespace DynamicMesh
