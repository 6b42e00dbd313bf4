// The ring vertex of feature polygons, which the polygon tessellator copies and mixes at
// intersections. Header only: the renderer's selection pass tessellates with it too.
#pragma once
#include <cstdint>

namespace Features {

struct ContourVertex {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    // Up direction used to extrude; all zero where none was set.
    float up[3] = {0.0f, 0.0f, 0.0f};
    // Bit 0 from the feature data, bit 1 the tessellator's edge flag, bit 2 no wall after it.
    uint8_t flags = 0;

    // The vertex the tessellator makes where edges cross: the position rounded through single
    // precision, the up direction the weighted sum of the sources with a non-zero weight.
    static void combine(const double coordinates[3], const ContourVertex* const sources[4], const float weights[4],
                        ContourVertex& out)
    {
        out = ContourVertex();
        out.x = static_cast<double>(static_cast<float>(coordinates[0]));
        out.y = static_cast<double>(static_cast<float>(coordinates[1]));
        out.z = static_cast<double>(static_cast<float>(coordinates[2]));
        for (int i = 0; i < 4; ++i) {
            if (weights[i] == 0.0f || !sources[i])
                continue;
            for (int c = 0; c < 3; ++c)
                out.up[c] += weights[i] * sources[i]->up[c];
        }
    }
};

} // namespace Features
