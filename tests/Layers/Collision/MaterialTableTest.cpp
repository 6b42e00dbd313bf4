// The material table: channel bytes, where a material's six rows lie, the marker colours after
// the last material, and the limit of written materials.
#include "Collision/TreeMaterialTable.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace {

using Texel = std::array<uint8_t, 4>;

Texel texelAt(const Collision::TreeMaterialTable& table, int column, int row)
{
    const uint8_t* t = table.texel(column, row);
    return {t[0], t[1], t[2], t[3]};
}

Collision::TreeMaterial material(float base)
{
    Collision::TreeMaterial m;
    float* colours[5] = {m.diffuse, m.specular, m.ambient, m.baseSpecular, m.wireframe};
    for (int row = 0; row < 5; ++row)
        for (int c = 0; c < 4; ++c)
            colours[row][c] = base + 0.01f * static_cast<float>(row * 4 + c);
    m.transparency = 0.25f;
    m.exponent = 2.0f;
    m.factor = -1.0f;
    m.parameter = 0.5f;
    return m;
}

TEST(MaterialTable, ChannelBytes)
{
    const std::pair<float, uint8_t> cases[] = {
        {1.5f, 255}, {-0.2f, 0}, {0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {0.1f, 25},
        {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 255},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.second, Collision::TreeMaterialTable::channelByte(test.first)) << test.first;
}

TEST(MaterialTable, MaterialRowsAndMarkers)
{
    // 200 file materials and 101 defined ones: material 300 is the 101st defined.
    std::vector<Collision::TreeMaterial> file(200, material(0.0f));
    std::vector<Collision::TreeMaterial> defined(101, material(0.0f));
    defined[100] = material(0.5f);
    Collision::TreeMaterialTable table;
    ASSERT_EQ(301, table.build(file, defined));
    // Column 300 mod 256 = 44, rows 8 to 13: diffuse, specular, ambient, base specular,
    // wireframe, parameters.
    const Collision::TreeMaterial& m = defined[100];
    const float* rows[5] = {m.diffuse, m.specular, m.ambient, m.baseSpecular, m.wireframe};
    for (int row = 0; row < 5; ++row) {
        const Texel expected = {Collision::TreeMaterialTable::channelByte(rows[row][0]),
                                Collision::TreeMaterialTable::channelByte(rows[row][1]),
                                Collision::TreeMaterialTable::channelByte(rows[row][2]),
                                Collision::TreeMaterialTable::channelByte(rows[row][3])};
        EXPECT_EQ(expected, texelAt(table, 44, 8 + row)) << row;
    }
    EXPECT_EQ((Texel{63, 255, 0, 127}), texelAt(table, 44, 13));
    EXPECT_EQ((Texel{0, 0, 0, 0}), texelAt(table, 44, 14));
    // The markers take row 0 of the group in slots 301 to 306, then zeros.
    for (int i = 0; i < Collision::TreeMaterialTable::kMarkerCount; ++i) {
        const uint8_t* marker = Collision::TreeMaterialTable::kMarkers[i];
        EXPECT_EQ((Texel{marker[0], marker[1], marker[2], marker[3]}), texelAt(table, 45 + i, 8)) << i;
        EXPECT_EQ((Texel{0, 0, 0, 0}), texelAt(table, 45 + i, 9)) << i;
    }
    EXPECT_EQ((Texel{255, 0, 0, 0}), texelAt(table, 45, 8));
    EXPECT_EQ((Texel{0, 0, 0, 0}), texelAt(table, 51, 8));

    // A rebuild starts from zeros: fewer materials leave no trace of the earlier ones.
    ASSERT_EQ(200, table.build(file, {}));
    EXPECT_EQ((Texel{0, 0, 0, 0}), texelAt(table, 44, 13));
}

TEST(MaterialTable, WritesAtMost8191MaterialsAndTheMarkersThatFit)
{
    const Collision::TreeMaterial blank = material(0.0f);
    struct Case {
        size_t materials;
        int written;
        int markers;
    };
    for (const Case& test : {Case{8186, 8186, 6}, Case{8190, 8190, 2}, Case{8191, 8191, 1}, Case{9000, 8191, 1}}) {
        Collision::TreeMaterialTable table;
        EXPECT_EQ(test.written, table.build(std::vector<Collision::TreeMaterial>(test.materials, blank), {}));
        for (int i = 0; i < test.markers; ++i) {
            const int slot = test.written + i;
            const uint8_t* marker = Collision::TreeMaterialTable::kMarkers[i];
            EXPECT_EQ((Texel{marker[0], marker[1], marker[2], marker[3]}), texelAt(table, slot % 256, 8 * (slot / 256)))
                << test.materials << " slot " << slot;
        }
        // The last material written keeps its parameter row.
        const int last = test.written - 1;
        EXPECT_EQ((Texel{63, 255, 0, 127}), texelAt(table, last % 256, 8 * (last / 256) + 5)) << test.materials;
    }
}

} // namespace
