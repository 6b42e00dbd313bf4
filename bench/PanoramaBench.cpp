// A steady panorama frame through the whole engine ("Pano" viewer under a "PanoInput" camera,
// every visible tile loaded, 1024 x 768 headless) against hand-written GL drawing the same
// textured tile grids with the same textures and the same view-projection, interleaved through
// Ratio.h in the process's CPU time, each frame finished with glFinish. The panorama is the
// whole-earth picture cut by gridal-pano-tiles. Not part of the test run.
#include "Compositing/Composite.h"
#include "Foundation/Bitmap.h"
#include "Foundation/FileSystem.h"
#include "HeadlessHost.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "Pano/Pano.h"
#include "Pano/PanoLayer.h"
#include "Pano/PanoTileData.h"
#include "Platform/Camera.h"
#include "Ratio.h"
#include "Resource/ResourceManager.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The same size goes to the composite, to the hand-written viewport state and to the frame reads;
// the two pictures can only be compared pixel by pixel while these agree.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kFramesPerRound = 20;

using benchhost::Executor;

bool run(int composite, const std::string& query)
{
    return benchhost::run("bench_panorama", composite, query);
}

// The hand-written side: one program; per drawn tile a vertex and an index buffer and an RGB
// texture of its picture file, drawn with the composite camera's view-projection moved to the
// panorama's centre.
class HandWritten {
public:
    // Needs a current GL context, so main makes this object only after the composite is open.
    HandWritten()
    {
        const char* vertexSource = "attribute vec2 uv;\nattribute vec3 position;\nuniform mat4 mvp;\n"
                                   "varying vec2 texcoord;\nvoid main() { texcoord = uv;\n"
                                   "gl_Position = mvp * vec4(position, 1.0); }\n";
        const char* fragmentSource = "precision mediump float;\nuniform sampler2D tile;\nvarying vec2 texcoord;\n"
                                     "void main() { gl_FragColor = texture2D(tile, texcoord); }\n";
        m_vertex = benchhost::compileShader(GL_VERTEX_SHADER, vertexSource);
        m_fragment = benchhost::compileShader(GL_FRAGMENT_SHADER, fragmentSource);
        m_program = glCreateProgram();
        glAttachShader(m_program, m_vertex);
        glAttachShader(m_program, m_fragment);
        // Locations take effect at linking, so they are bound before glLinkProgram. frame() relies
        // on 0 being uv and 1 being position.
        glBindAttribLocation(m_program, 0, "uv");
        glBindAttribLocation(m_program, 1, "position");
        glLinkProgram(m_program);
        m_mvp = glGetUniformLocation(m_program, "mvp");
        m_sampler = glGetUniformLocation(m_program, "tile");
    }
    ~HandWritten()
    {
        // The GL names must be deleted while the context lives. In main this object is declared
        // after the context and is therefore destroyed before it.
        for (const Tile& tile : m_tiles) {
            glDeleteBuffers(1, &tile.vertices);
            glDeleteBuffers(1, &tile.indices);
            glDeleteTextures(1, &tile.texture);
        }
        glDeleteProgram(m_program);
        glDeleteShader(m_vertex);
        glDeleteShader(m_fragment);
    }

    // The drawn tiles of the panorama, each from its own picture file.
    bool load(Pano::Pano& pano, const Platform::Camera& camera)
    {
        for (const std::shared_ptr<Pano::PanoTile>& active : pano.activeTiles()) {
            // An active tile may have no data yet; it has no picture or grid to copy and is left
            // out.
            if (!active->data)
                continue;
            const Pano::PanoTileRequest& request = active->data->request;
            // The request's url is opened as a plain file path, which works because the panorama
            // was cut into a local folder.
            std::ifstream file(request.url, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            Foundation::Bitmap bitmap;
            // A missing file reads as no bytes and fails here like a picture that does not decode.
            // Tiles made before the failure stay in m_tiles, where the destructor frees them.
            if (bytes.empty() || !bitmap.decodeByFormat(bytes.data(), static_cast<uint32_t>(bytes.size()), false))
                return false;
            Tile tile;
            tile.count = static_cast<GLsizei>(request.indices.size());
            glGenBuffers(1, &tile.vertices);
            glBindBuffer(GL_ARRAY_BUFFER, tile.vertices);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(request.vertices.size() * sizeof(float)),
                         request.vertices.data(), GL_STATIC_DRAW);
            glGenBuffers(1, &tile.indices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, tile.indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(request.indices.size() * sizeof(uint16_t)),
                         request.indices.data(), GL_STATIC_DRAW);
            glGenTextures(1, &tile.texture);
            glBindTexture(GL_TEXTURE_2D, tile.texture);
            // Rows are handed over tightly packed. Under GL's default alignment of 4, an RGB row
            // 255 pixels wide would be taken as 768 bytes instead of 765, slanting the picture.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // OpenGL ES 2 wants the internal format equal to the pixel format, so one value chosen
            // from the channel count serves both arguments below.
            const GLenum format = bitmap.channels == 4 ? GL_RGBA : bitmap.channels == 1 ? GL_LUMINANCE : GL_RGB;
            glTexImage2D(GL_TEXTURE_2D, 0, format, bitmap.width, bitmap.height, 0, format, GL_UNSIGNED_BYTE,
                         bitmap.pixels.data());
            // The default minifying filter expects mipmaps, and none are made here; without this
            // line the texture would be incomplete and sample as black. Clamping is also what ES 2
            // requires for sizes that are not powers of two.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            m_tiles.push_back(tile);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // View-projection times the move to the panorama's centre, column-major.
        const double* p = pano.getPosition();
        const Platform::Matrix4& vp = camera.viewProjectionMatrix;
        // Multiplying by a translation on the right changes only the last column. With an identity
        // view-projection and a centre of (1, 2, 3), that column becomes 1, 2, 3, 1. The sums are
        // made in double and narrowed once at the end, so large terms can cancel before rounding.
        // The matrix is computed here just once, so the camera must not move after load().
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row) {
                double value = vp.at(row, column);
                if (column == 3)
                    value = vp.at(row, 0) * p[0] + vp.at(row, 1) * p[1] + vp.at(row, 2) * p[2] + vp.at(row, 3);
                m_matrix[4 * column + row] = static_cast<float>(value);
            }
        // An empty list counts as failure; otherwise the engine would be timed against a bare
        // clear.
        return !m_tiles.empty();
    }

    void frame()
    {
        // The engine draws in the same context between these frames, so the state of both
        // attribute arrays is noted here and put back after the draws.
        GLint enabled[2] = {0, 0};
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled[0]);
        glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled[1]);
        benchhost::plainDrawState(kWidth, kHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(m_program);
        // glUniform calls act on the program in use, so they come after glUseProgram. Sampler
        // value 0 means texture unit 0, the one made active below before any tile's texture is
        // bound.
        glUniform1i(m_sampler, 0);
        glUniformMatrix4fv(m_mvp, 1, GL_FALSE, m_matrix);
        glActiveTexture(GL_TEXTURE0);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        for (const Tile& tile : m_tiles) {
            // glVertexAttribPointer remembers the buffer bound at the time of the call, so the
            // binding comes first and both pointers are set again for each tile. A vertex is 5
            // floats, 20 bytes: uv at byte 0, position at byte 8.
            glBindBuffer(GL_ARRAY_BUFFER, tile.vertices);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                                  reinterpret_cast<const void*>(2 * sizeof(float)));
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, tile.indices);
            glBindTexture(GL_TEXTURE_2D, tile.texture);
            glDrawElements(GL_TRIANGLES, tile.count, GL_UNSIGNED_SHORT, nullptr);
        }
        // Only arrays that were off before this frame are switched off; those the engine had
        // enabled stay so.
        for (int i = 0; i < 2; ++i)
            if (!enabled[i])
                glDisableVertexAttribArray(static_cast<GLuint>(i));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // Waits for the drawing to end, so its cost falls in this frame and not in the engine's
        // next one.
        glFinish();
    }

    size_t tileCount() const { return m_tiles.size(); }

private:
    // Plain GL names without a destructor, so copying a Tile into the vector is harmless;
    // HandWritten's destructor is what deletes them.
    struct Tile {
        GLuint vertices = 0;
        GLuint indices = 0;
        GLuint texture = 0;
        GLsizei count = 0;
    };

    GLuint m_vertex = 0;
    GLuint m_fragment = 0;
    GLuint m_program = 0;
    // -1 is GL's answer for a uniform it did not find, and setting a uniform at -1 is silently
    // ignored.
    GLint m_mvp = -1;
    GLint m_sampler = -1;
    float m_matrix[16] = {};
    std::vector<Tile> m_tiles;
};

} // namespace

int main()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array. The returned
    // pointer leads into it and stays valid for the rest of main.
    char folderTemplate[] = "/tmp/gridal-pano-bench-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder)
        return 1;
    // The output name "earth" inside the folder is the one setImage asks for later, with the
    // folder itself given as imageroot.
    const std::string cut = std::string("\"") + GRIDAL_PANO_TILES +
                            "\" --image /usr/share/xplanet/images/earth.jpg --out '" + folder +
                            "/earth' --levels 4 --tile-size 256 --zml > /dev/null";
    if (std::system(cut.c_str()) != 0) {
        std::fprintf(stderr, "bench_panorama: cannot cut the panorama\n");
        return 1;
    }
    platform::gl::EglContext gl;
    // Static, so it outlives main's locals, the GL context among them.
    static Executor executor;
    const int id = benchhost::openComposite("bench_panorama", gl, executor, kWidth, kHeight);
    if (id < 0)
        return 1;
    // The || chain sends each query only if the one before succeeded. The order matters: a layer
    // must exist before executeOnLayer can name it, and the image root is set before the image is
    // asked for.
    if (!run(id, R"({"createLayer": {"type": "PanoInput", "id": 2}})") ||
        !run(id, R"({"createLayer": {"type": "Pano", "id": 1}})") ||
        !run(id, std::string(R"({"executeOnLayer": {"id": 1, "query": {"configure": {"imageroot": ")") + folder +
                     R"("}}}})") ||
        !run(id, R"({"executeOnLayer": {"id": 1, "query": {"setImage": {"url": "earth", "yaw": 30, "pitch": 100}}}})"))
        return 1;
    Orvex::render(id);
    glFinish();
    benchhost::renderUntilComplete(id, executor);
    // Past the tiles' fade-in, then still.
    for (int frame = 0; frame < 60; ++frame) {
        Orvex::render(id);
        glFinish();
    }
    Compositing::Composite* composite = Orvex::getCompositeRegistry()->find(id);
    Pano::PanoLayer* layer = nullptr;
    // The layers come as base pointers, so the panorama layer is found by its type. The scan does
    // not stop at a match, but only one Pano layer was created above.
    for (Compositing::IBaseLayer* attached : composite->getAttachedLayers())
        if (auto* found = dynamic_cast<Pano::PanoLayer*>(attached))
            layer = found;
    if (!layer || !layer->currentPanorama() || !layer->currentPanorama()->isReady()) {
        std::fprintf(stderr, "bench_panorama: the panorama did not load\n");
        return 1;
    }
    // Made only now because load() copies the active tiles and the camera matrix a single time:
    // the panorama has to be complete and the view at rest.
    HandWritten hand;
    if (!hand.load(*layer->currentPanorama(), composite->getCamera()))
        return 1;

    Orvex::render(id);
    glFinish();
    // Read back before hand.frame() clears and redraws the same target. The count of differing
    // pixels is only printed; it does not make the run fail.
    const std::vector<uint8_t> engineFrame = benchhost::readFrame(kWidth, kHeight);
    hand.frame();
    const std::vector<uint8_t> handFrame = benchhost::readFrame(kWidth, kHeight);
    benchratio::header("panorama, 1024x768, the earth picture in 4 levels of 256-pixel tiles");
    std::printf("  tiles drawn: %zu; pixels differing between the two frames: %ld of %d\n", hand.tileCount(),
                benchhost::differingPixels(engineFrame, handFrame, 16), kWidth * kHeight);
    benchhost::compareFrames("panorama frame / hand-written tile grids", kFramesPerRound, id, hand);
    Foundation::FileSystem::removeDirectory(folder);
    return 0;
}
