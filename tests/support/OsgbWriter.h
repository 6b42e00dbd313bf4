// A writer of binary scene-graph tile files (the subset tile sets use) for tests, the fuzz seeds
// and benchmarks: groups, geodes, paged level-of-detail nodes, position-attitude transforms and
// geometries with state sets (material colour, 2D texture with an embedded or inline image),
// in the older (version 91) or newer (113 on) array layouts, with or without block sizes.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Turns an in-memory description of a scene into the bytes of a tile file. A caller fills an
// `OsgbFile` with a node tree and a table of state sets, and `osgbFile` hands it to an
// `OsgbWriter`, which writes the header and then walks the tree depth first, appending to one
// buffer. Geometries name their state sets by id, and the writer remembers which ids it has
// written so that a repeat becomes a bare reference. Blocks are opened and closed in strictly
// nested pairs, so that each size word can be filled in once its content is known.
struct OsgbImage {
    // 1: embedded image file in `bytes`; 0: inline pixels in `bytes`; 2 or 3: external file.
    uint32_t storage = 1;
    std::vector<uint8_t> bytes;
    // Written after the image data for every storage kind, and also before the pixels when
    // `storage` is 0.
    uint32_t width = 0, height = 0;
    uint32_t internalFormat = 6407;
    uint32_t dataType = 5121;
    uint32_t mipmaps = 0;
};

struct OsgbStateSet {
    std::optional<std::array<float, 4>> diffuse;
    std::optional<OsgbImage> image;
    // Update callbacks (each an object written after its set flag) on the state set itself,
    // its material and its texture.
    bool callback = false;
    // Takes effect only when `diffuse` is set, since the material is not written otherwise;
    // `textureCallback` depends on `image` in the same way.
    bool materialCallback = false;
    bool textureCallback = false;
};

struct OsgbGeometry {
    // Three floats a vertex.
    std::vector<float> positions;
    // When false, a clear flag is written and `positions` is ignored.
    bool hasVertices = true;
    // Older layout's vertex array type (16: three-float vectors).
    uint32_t vertexType = 16;
    // Two floats a vertex; none written when empty.
    std::vector<float> texCoords;
    // Each inner list becomes a primitive set of its own, in this order.
    std::vector<std::vector<uint32_t>> indexLists;
    // 0: no state set.
    uint32_t stateSetId = 0;
    // A node-preamble-like flag that must be clear: set here to write a user-data flag.
    bool userData = false;
};

struct OsgbNode {
    // "osg::Group", "osg::Geode", "osg::PagedLOD", "osg::PositionAttitudeTransform", "osg::Geometry"
    // or any other name (written as a block of `opaque` bytes).
    std::string className = "osg::Group";
    // Used by the group, geode, transform and paged classes; a geometry or an unknown class
    // ignores its children.
    std::vector<OsgbNode> children;
    OsgbGeometry geometry;
    // Paged level of detail.
    std::optional<std::array<double, 4>> centreAndRadius;
    // Unset writes just a clear flag; set but empty still writes the flag, two zero counts and
    // their blocks.
    std::optional<std::vector<std::string>> fileNames;
    // Position-attitude transform.
    double position[3] = {0.0, 0.0, 0.0};
    std::vector<uint8_t> opaque = {1, 2, 3, 4, 5, 6, 7};
};

struct OsgbFile {
    uint32_t magicHigh = 0x1AFB4545u;
    uint32_t version = 91;
    bool bracketSizes = false;
    std::string compressor = "0";
    // Keyed by the id that `OsgbGeometry::stateSetId` refers to; key 0 can't be reached, as 0
    // there means no state set.
    std::map<uint32_t, OsgbStateSet> stateSets;
    OsgbNode root;
};

class OsgbWriter {
public:
    // Keeps a reference, not a copy: `file` must outlive the writer.
    explicit OsgbWriter(const OsgbFile& file) : m_file(file) {}

    // Call once per writer: the buffer and the set of written state set ids are not reset, so a
    // second call would append to the first result.
    std::vector<uint8_t> write()
    {
        header();
        node(m_file.root);
        return m_out;
    }

    // `depth` groups each holding the next, the innermost empty, without block sizes; built
    // without recursion so that any depth can be written.
    static std::vector<uint8_t> nestedGroups(int depth)
    {
        OsgbFile file;
        OsgbWriter writer(file);
        writer.header();
        // Runs depth + 1 times: for depth 2 the first two groups write flag 1 and count 1, and the
        // third writes flag 0. `preamble` opens a block that is not closed here, which is harmless
        // only because `bracketSizes` is false by default and `open` then does nothing.
        for (int i = 0; i <= depth; ++i) {
            writer.string("osg::Group");
            writer.preamble();
            writer.byte(i < depth ? 1 : 0);
            if (i < depth)
                writer.u32(1);
        }
        return writer.m_out;
    }

private:
    void header()
    {
        u32(0x6C910EA1u);
        u32(m_file.magicHigh);
        u32(2);
        u32(m_file.version);
        u32(m_file.bracketSizes ? 0x4u : 0u);
        // Only the name is written; the body goes out uncompressed whatever it says.
        string(m_file.compressor);
    }

    // Copies memory as it stands, so the numbers written through it take the host's byte order.
    void bytes(const void* data, size_t n)
    {
        const uint8_t* at = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), at, at + n);
    }
    void byte(uint8_t value) { m_out.push_back(value); }
    void u32(uint32_t value) { bytes(&value, 4); }
    void f32(float value) { bytes(&value, 4); }
    void f64(double value) { bytes(&value, 8); }
    void string(const std::string& text)
    {
        u32(static_cast<uint32_t>(text.size()));
        bytes(text.data(), text.size());
    }
    // Reserves a size word and remembers where it is, for the matching `close` to fill in. Without
    // block sizes both do nothing, so callers pair them unconditionally.
    void open()
    {
        if (!m_file.bracketSizes)
            return;
        m_open.push_back(m_out.size());
        u32(0);
    }
    void close()
    {
        if (!m_file.bracketSizes)
            return;
        const size_t at = m_open.back();
        m_open.pop_back();
        // The size leaves out its own four bytes: a block opened at offset 100 with 7 bytes of
        // content ends at 111, giving 111 - 100 - 4 = 7.
        const uint32_t size = static_cast<uint32_t>(m_out.size() - at - 4);
        std::memcpy(m_out.data() + at, &size, 4);
    }

    // Leaves its block open on return, so that the fields of the concrete class fall inside it;
    // the caller must call `close` once after the last of them.
    void preamble()
    {
        open();
        u32(7);
        string("node");
        u32(0);
        for (int i = 0; i < 6; ++i)
            byte(0);
        byte(1);
        u32(0xFFFFFFFFu);
        byte(0);
    }
    void groupHead()
    {
        string("osg::Group");
        preamble();
    }
    void childList(const OsgbNode& node)
    {
        byte(node.children.empty() ? 0 : 1);
        // An empty list is the clear flag alone, with neither count nor block.
        if (node.children.empty())
            return;
        u32(static_cast<uint32_t>(node.children.size()));
        open();
        for (const OsgbNode& child : node.children)
            this->node(child);
        close();
    }

    void node(const OsgbNode& node)
    {
        string(node.className);
        if (node.className == "osg::Group") {
            preamble();
            childList(node);
            close();
        } else if (node.className == "osg::Geode") {
            preamble();
            // Unlike `childList`, a geode writes its flag and count even with no children, so an
            // empty one has a count of 0 and an empty block.
            byte(1);
            u32(static_cast<uint32_t>(node.children.size()));
            open();
            for (const OsgbNode& child : node.children)
                this->node(child);
            close();
            close();
        } else if (node.className == "osg::PositionAttitudeTransform") {
            preamble();
            childList(node);
            u32(0);
            for (double component : node.position)
                f64(component);
            // Identity attitude (0, 0, 0, 1), unit scale and zero pivot, so the position alone
            // moves the children.
            for (double value : {0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0})
                f64(value);
            close();
        } else if (node.className == "osg::PagedLOD") {
            pagedLod(node);
        } else if (node.className == "osg::Geometry") {
            open();
            u32(11);
            geometry(node.geometry);
            close();
        } else {
            // With block sizes a reader can step over these bytes; without them nothing marks
            // where they end.
            open();
            bytes(node.opaque.data(), node.opaque.size());
            close();
        }
    }

    void pagedLod(const OsgbNode& node)
    {
        preamble();
        u32(0);
        byte(node.centreAndRadius ? 1 : 0);
        if (node.centreAndRadius)
            for (double value : *node.centreAndRadius)
                f64(value);
        u32(0);
        byte(1);
        // Two ranges, 0 to 1000 and 0 to 100, are written however many children or file names the
        // node has.
        u32(2);
        open();
        for (float value : {0.0f, 1000.0f, 0.0f, 100.0f})
            f32(value);
        close();
        byte(0);
        u32(0);
        byte(0);
        byte(node.fileNames ? 1 : 0);
        if (node.fileNames) {
            u32(static_cast<uint32_t>(node.fileNames->size()));
            open();
            for (const std::string& name : *node.fileNames)
                string(name);
            close();
            // A second list, parallel to the names and with the same count, holds two floats per
            // name.
            u32(static_cast<uint32_t>(node.fileNames->size()));
            open();
            for (size_t i = 0; i < node.fileNames->size(); ++i) {
                f32(0.0f);
                f32(1.0f);
            }
            close();
        }
        childList(node);
        close();
    }

    bool newer() const { return m_file.version >= 113; }

    void newerArray(const char* className, const std::vector<float>& values, int components)
    {
        string(className);
        open();
        u32(3);
        string("");
        u32(0);
        byte(0);
        u32(4);
        byte(0);
        byte(0);
        // Counts elements, not floats: 9 floats of 3 components give 3. The division rounds down
        // while every float is still written, so `values` should hold whole elements.
        u32(static_cast<uint32_t>(values.size() / components));
        for (float value : values)
            f32(value);
        close();
    }

    void geometry(const OsgbGeometry& g)
    {
        string("geometry");
        u32(0);
        // No object follows the flag even when it is set.
        byte(g.userData ? 1 : 0);
        byte(g.stateSetId ? 1 : 0);
        if (g.stateSetId)
            stateSet(g.stateSetId);
        for (int i = 0; i < 10; ++i)
            byte(0);
        u32(static_cast<uint32_t>(g.indexLists.size()));
        for (const std::vector<uint32_t>& list : g.indexLists) {
            // The newer layout makes each list a named object in its own block; the older one
            // writes two words and then the indices directly. Both store the count and 32-bit
            // indices.
            if (newer()) {
                string("osg::DrawElementsUInt");
                open();
                u32(5);
                string("");
                u32(0);
                byte(0);
                u32(0);
                u32(4);
            } else {
                u32(54);
                u32(4);
            }
            u32(static_cast<uint32_t>(list.size()));
            for (uint32_t index : list)
                u32(index);
            if (newer())
                close();
        }
        byte(g.hasVertices ? 1 : 0);
        if (g.hasVertices) {
            if (newer()) {
                newerArray("osg::Vec3Array", g.positions, 3);
            } else {
                byte(1);
                u32(3);
                // Only the declared type changes with `vertexType`; the data is still three floats
                // a vertex.
                u32(g.vertexType);
                u32(static_cast<uint32_t>(g.positions.size() / 3));
                for (float value : g.positions)
                    f32(value);
                byte(0);
                u32(4);
                u32(0);
            }
        }
        for (int i = 0; i < 4; ++i)
            byte(0);
        if (newer()) {
            // The newer layout has a count of arrays here where the older one has a single flag
            // byte.
            u32(g.texCoords.empty() ? 0 : 1);
            if (!g.texCoords.empty())
                newerArray("osg::Vec2Array", g.texCoords, 2);
            u32(0);
        } else {
            byte(g.texCoords.empty() ? 0 : 1);
            if (!g.texCoords.empty()) {
                byte(1);
                byte(0);
                byte(0);
                byte(0);
                byte(1);
                u32(9);
                u32(15);
                u32(static_cast<uint32_t>(g.texCoords.size() / 2));
                for (float value : g.texCoords)
                    f32(value);
                byte(0);
                u32(4);
                u32(0);
            }
            byte(0);
            byte(0);
        }
    }

    void stateSet(uint32_t id)
    {
        string("osg::StateSet");
        open();
        u32(id);
        // Only the first use of an id writes the body: if two geometries use id 5, the second gets
        // the class name, its block and the id alone. An id absent from `stateSets` makes `at`
        // throw `std::out_of_range`.
        if (m_written.insert(id).second) {
            const OsgbStateSet& set = m_file.stateSets.at(id);
            string("state");
            u32(0);
            byte(0);
            byte(0);
            byte(set.diffuse ? 1 : 0);
            if (set.diffuse) {
                u32(1);
                open();
                string("osg::Material");
                material(*set.diffuse, set.materialCallback);
                u32(1);
                close();
            }
            byte(set.image ? 1 : 0);
            if (set.image) {
                u32(1);
                open();
                u32(1);
                open();
                u32(0x0DE1);
                u32(1);
                close();
                close();
            }
            // Texture modes and texture attributes are separate lists, each nested one block
            // deeper than the material's, and both depend on the image.
            byte(set.image ? 1 : 0);
            if (set.image) {
                u32(1);
                open();
                u32(1);
                open();
                string("osg::Texture2D");
                texture(*set.image, set.textureCallback);
                u32(1);
                close();
                close();
            }
            byte(0);
            u32(0);
            u32(0);
            u32(0);
            string("");
            byte(0);
            callbackFlags(set.callback);
        }
        close();
    }

    // Update and event callback flags, a callback object after a set update flag.
    void callbackFlags(bool update)
    {
        byte(update ? 1 : 0);
        if (update) {
            string("osg::Callback");
            open();
            u32(99);
            string("pulse");
            u32(0xDEADBEEFu);
            close();
        }
        byte(0);
    }

    void material(const std::array<float, 4>& diffuse, bool callback)
    {
        open();
        u32(13);
        string("");
        u32(0);
        byte(0);
        callbackFlags(callback);
        u32(0);
        // Four colours, each stored twice, and only the second carries `diffuse`. For (1, 0, 0, 1)
        // that one is written as 1, 0, 0, 1 twice and the rest are all 0.25, so a reader that
        // picks the wrong colour gets a different value.
        for (int which = 0; which < 4; ++which) {
            byte(1);
            byte(1);
            for (int copy = 0; copy < 2; ++copy)
                for (float value : diffuse)
                    f32(which == 1 ? value : 0.25f);
        }
        byte(1);
        byte(1);
        f32(8.0f);
        f32(8.0f);
        close();
    }

    void texture(const OsgbImage& image, bool callback)
    {
        open();
        u32(17);
        string("");
        u32(0);
        byte(0);
        callbackFlags(callback);
        for (int i = 0; i < 5; ++i) {
            byte(1);
            u32(0x2901);
        }
        f32(1.0f);
        for (int i = 0; i < 4; ++i)
            byte(0);
        for (int i = 0; i < 4; ++i)
            f64(0.0);
        u32(0);
        u32(0);
        for (int i = 0; i < 4; ++i)
            byte(0);
        u32(0);
        u32(0);
        f32(0.0f);
        // Fields here depend on thresholds below the 113 of `newer`: version 91 has none of them,
        // 95 adds this byte and the image's class name, and 98 also adds the flag and "rgba".
        // Versions 98 to 112 thus combine these with the older arrays.
        if (m_file.version >= 95)
            byte(0);
        if (m_file.version >= 98) {
            byte(1);
            string("rgba");
        }
        byte(1);
        if (m_file.version >= 95)
            string("osg::Image");
        // The image opens no block of its own; its fields lie directly in the texture's.
        u32(19);
        string("texture.png");
        u32(0);
        u32(image.storage);
        // For storage 2 or 3 neither branch runs, so no image data is written and `bytes` is
        // ignored.
        if (image.storage == 1) {
            u32(static_cast<uint32_t>(image.bytes.size()));
            bytes(image.bytes.data(), image.bytes.size());
        } else if (image.storage == 0) {
            u32(0);
            u32(image.width);
            u32(image.height);
            u32(1);
            u32(image.internalFormat);
            u32(image.internalFormat);
            u32(image.dataType);
            u32(1);
            u32(0);
            // Taken from `bytes`, not worked out from width, height and format, so the two can
            // disagree.
            u32(static_cast<uint32_t>(image.bytes.size()));
            bytes(image.bytes.data(), image.bytes.size());
            u32(image.mipmaps);
        }
        string("image");
        u32(0);
        byte(0);
        u32(image.width);
        u32(image.height);
        close();
    }

    const OsgbFile& m_file;
    std::vector<uint8_t> m_out;
    // Offsets of the size words still to be filled in, innermost last; stays empty without block
    // sizes.
    std::vector<size_t> m_open;
    std::set<uint32_t> m_written;
};

inline std::vector<uint8_t> osgbFile(const OsgbFile& file)
{
    return OsgbWriter(file).write();
}

} // namespace testsupport
