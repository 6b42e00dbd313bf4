// The dynamic mesh layer against what the same work costs without it, ratios from interleaved
// rounds:
// - a 1,000,000-vertex mesh through "requestMeshLoad" with its arrays served by the host through
//   a virtual source, until the first frame that shows it, against glBufferData of the same
//   bytes and one draw;
// - "setMesh" with 100,000 vertices through Orvex::execute against plain code doing the same:
//   jsoncpp parsing the text, the numbers and indices read (indices checked against the vertex
//   count), the vertices interleaved with the default colour and both buffers made anew with
//   glBufferData.
#include "Orvex/DataRequest.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"
#include "Ratio.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;
constexpr uint32_t kMeshVertices = 1000000;
constexpr uint32_t kJsonVertices = 100000;

std::string blob(uint32_t type, uint32_t count, const void* elements, size_t bytes)
{
    const uint32_t header[5] = {0, 0, type, count, 0};
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    std::memcpy(&out[0], "mArr", 4);
    out.append(reinterpret_cast<const char*>(elements), bytes);
    return out;
}

// A strip of triangles across the window: vertex i on the bottom or the top edge.
struct Mesh {
    std::vector<uint8_t> vertices; // 16 bytes each: colour, x, y, z
    std::vector<uint32_t> indices;
};

Mesh makeMesh(uint32_t count)
{
    Mesh mesh;
    mesh.vertices.resize(static_cast<size_t>(count) * 16);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t colour = 0xFF00A0FFu;
        const float xyz[3] = {-1.0f + 2.0f * static_cast<float>(i / 2) / static_cast<float>(count / 2),
                              (i % 2) ? 0.5f : -0.5f, 0.0f};
        std::memcpy(&mesh.vertices[static_cast<size_t>(i) * 16], &colour, 4);
        std::memcpy(&mesh.vertices[static_cast<size_t>(i) * 16 + 4], xyz, 12);
    }
    for (uint32_t i = 0; i + 3 < count; i += 2) {
        // Clockwise as the engine's meshes are.
        const uint32_t quad[6] = {i, i + 1, i + 2, i + 1, i + 3, i + 2};
        mesh.indices.insert(mesh.indices.end(), quad, quad + 6);
    }
    return mesh;
}

// Serves the two arrays by name and counts the "loadingInformation" callbacks.
class Host : public Orvex::ICallbackExecutor {
public:
    void callback(int, const std::string& json) override
    {
        if (json.find("loadingInformation") != std::string::npos)
            applied.fetch_add(1);
    }
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest& request) override
    {
        const std::string* bytes = request.name == "coloredvertices"   ? &vertices
                                   : request.name == "triangleindices" ? &indices
                                                                       : nullptr;
        if (!bytes)
            return false;
        request.data = reinterpret_cast<const uint8_t*>(bytes->data());
        request.size = static_cast<int32_t>(bytes->size());
        return true;
    }
    void releaseData(Orvex::DataRequest&) override {}

    std::string vertices;
    std::string indices;
    std::atomic<int> applied{0};
};

bool run(int composite, const std::string& query)
{
    std::string answer;
    return Orvex::execute(composite, query, answer);
}

// The same draw by hand: one program of colour and position, the buffers filled, one draw.
class HandDraw {
public:
    HandDraw()
    {
        const char* vertex = "attribute vec3 position;\nattribute vec4 color0;\nvarying vec4 c;\n"
                             "void main() { c = color0; gl_Position = vec4(position, 1.0); }\n";
        const char* fragment = "precision mediump float;\nvarying vec4 c;\nvoid main() { gl_FragColor = c; }\n";
        m_program = glCreateProgram();
        for (const auto& source : {std::make_pair(GL_VERTEX_SHADER, vertex), std::make_pair(GL_FRAGMENT_SHADER, fragment)}) {
            const GLuint shader = glCreateShader(source.first);
            glShaderSource(shader, 1, &source.second, nullptr);
            glCompileShader(shader);
            glAttachShader(m_program, shader);
            glDeleteShader(shader);
        }
        glBindAttribLocation(m_program, 0, "position");
        glBindAttribLocation(m_program, 1, "color0");
        glLinkProgram(m_program);
    }
    ~HandDraw() { glDeleteProgram(m_program); }

    void draw(const Mesh& mesh)
    {
        GLuint buffers[2];
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size()), mesh.vertices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * 4), mesh.indices.data(),
                     GL_STATIC_DRAW);
        glUseProgram(m_program);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(4));
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, nullptr);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indices.size()), GL_UNSIGNED_INT, nullptr);
        glFinish();
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDeleteBuffers(2, buffers);
    }

private:
    GLuint m_program = 0;
};

std::string jsonMesh(uint32_t count)
{
    std::string text = R"({"executeOnLayer": {"id": 2, "query": {"setMesh": {"vertices": [)";
    for (uint32_t i = 0; i < count; ++i) {
        const float x = -1.0f + 2.0f * static_cast<float>(i / 2) / static_cast<float>(count / 2);
        text += (i ? ", " : "") + std::to_string(x) + ((i % 2) ? ", 0.5, 0" : ", -0.5, 0");
    }
    text += R"(], "triangleindices": [)";
    bool first = true;
    for (uint32_t i = 0; i + 3 < count; i += 2) {
        const uint32_t quad[6] = {i, i + 1, i + 2, i + 1, i + 3, i + 2};
        for (uint32_t index : quad) {
            text += (first ? "" : ", ") + std::to_string(index);
            first = false;
        }
    }
    return text + "]}}}}";
}

// The plain side of "setMesh": the mesh of the text into a new vertex and index buffer, the
// previous ones deleted, as the layer replaces its mesh.
class PlainSetMesh {
public:
    ~PlainSetMesh() { glDeleteBuffers(2, m_buffers); }

    bool run(const std::string& text)
    {
        Json::Value root;
        if (!Json::Reader().parse(text, root))
            return false;
        const Json::Value& mesh = root["executeOnLayer"]["query"]["setMesh"];
        const Json::Value& numbers = mesh["vertices"];
        std::vector<float> xyz;
        xyz.reserve(numbers.size());
        for (const Json::Value& number : numbers) {
            if (!number.isNumeric())
                return false;
            xyz.push_back(number.asFloat());
        }
        const size_t n = xyz.size() / 3;
        std::vector<uint32_t> indices;
        indices.reserve(mesh["triangleindices"].size());
        for (const Json::Value& index : mesh["triangleindices"]) {
            if (!index.isInt64() || index.asInt64() < 0 || static_cast<uint64_t>(index.asInt64()) >= n)
                return false;
            indices.push_back(static_cast<uint32_t>(index.asInt64()));
        }
        // Colour, x, y, z per vertex.
        const uint32_t colour = 0xFFFF68B4u;
        std::vector<uint8_t> vertices(n * 16);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(vertices.data() + i * 16, &colour, 4);
            std::memcpy(vertices.data() + i * 16 + 4, &xyz[i * 3], 12);
        }
        glDeleteBuffers(2, m_buffers);
        glGenBuffers(2, m_buffers);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size()), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        return true;
    }

private:
    GLuint m_buffers[2] = {0, 0};
};

} // namespace

int main()
{
    platform::gl::EglContext gl;
    if (!gl.create(kSize, kSize)) {
        std::fprintf(stderr, "bench_dynamic_mesh: no GL context: %s\n", gl.error().c_str());
        return 1;
    }
    static Host host;
    if (!Orvex::initialize(R"({"httpSourceEnable": false, "virtualSources": [{"name": "host", "id": 1}]})", &host))
        return 1;
    const int composite = Orvex::createComposite();
    if (composite < 0 || !Orvex::setCompositeWindow(composite, 0, 0, kSize, kSize))
        return 1;

    const Mesh mesh = makeMesh(kMeshVertices);
    host.vertices = blob(0, kMeshVertices, mesh.vertices.data(), mesh.vertices.size());
    host.indices = blob(3, static_cast<uint32_t>(mesh.indices.size()), mesh.indices.data(), mesh.indices.size() * 4);
    HandDraw hand;
    bool ok = true;

    benchratio::header("dynamic mesh layer");
    benchratio::compare(
        "1M-vertex arrays to the first frame",
        1.0,
        [&] {
            host.applied.store(0);
            ok = ok && run(composite, R"({"createLayer": {"type": "DynamicMesh", "id": 1}})") &&
                 run(composite, R"({"executeOnLayer": {"id": 1, "query": {"requestMeshLoad": {"arrays": [)"
                                R"({"name": "coloredvertices"}, {"name": "triangleindices"}]}}}})");
            // The frame after the second array was applied is the first that shows the mesh.
            while (ok && host.applied.load() < 2) {
                Orvex::render(composite);
                glFinish();
            }
            Orvex::render(composite);
            glFinish();
            ok = ok && run(composite, R"({"destroyLayer": {"id": 1}})");
        },
        [&] { hand.draw(mesh); }, benchratio::Timing::Wall, 5);

    const std::string text = jsonMesh(kJsonVertices);
    ok = ok && run(composite, R"({"createLayer": {"type": "DynamicMesh", "id": 2}})");
    PlainSetMesh plain;
    benchratio::compare(
        "setMesh of 100,000 vertices / plain code",
        1.0, [&] { ok = ok && run(composite, text); }, [&] { ok = ok && plain.run(text); },
        benchratio::Timing::ThreadCpu, 9);
    if (!ok) {
        std::fprintf(stderr, "bench_dynamic_mesh: a command failed\n");
        return 1;
    }
    return 0;
}
