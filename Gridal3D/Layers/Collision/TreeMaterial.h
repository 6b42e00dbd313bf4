// One material of a parametric model as its tree file stores it (and as commands define it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Collision {

struct TreeMaterial {
    // The fixed part of a record in the file, before the name units.
    static constexpr size_t kFileRecordSize = 112;

    float diffuse[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float specular[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float baseSpecular[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float ambient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float wireframe[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float transparency = 0.0f;
    float exponent = 0.0f;
    float factor = 0.0f;
    // The fourth parameter of the table's parameter row; 0 in defined materials.
    float parameter = 0.0f;
    // Kept as read, not used.
    uint32_t reserved[3] = {0, 0, 0};
    // UTF-16 code units, one per wide character.
    std::wstring name;
};

} // namespace Collision
