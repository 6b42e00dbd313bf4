// libFuzzer target over a parametric model's tree file: the whole read, then the leaf boxes,
// sizes and centring drawn from the node words, every leaf number checked against the count.
#include "Collision/KDopTree.h"
#include "Parametrics/TreeFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Collision::KDopTree tree;
    std::vector<Collision::TreeMaterial> materials;
    std::string owner;
    Parametrics::readTreeFile(data, size, tree, materials, owner);
    if (materials.size() > size / Collision::TreeMaterial::kFileRecordSize + 1 || (owner.size() > size && owner != Parametrics::kOwnerNotSet))
        __builtin_trap();
    std::vector<double> boxes;
    std::vector<float> sizes;
    Collision::extractLeaves(tree, boxes, sizes);
    if (boxes.size() != static_cast<size_t>(tree.leafCount) * 6 || sizes.size() != static_cast<size_t>(tree.leafCount))
        __builtin_trap();
    double matrix[16];
    Collision::centringMatrix(boxes, matrix);
    uint64_t sum = 0;
    for (const Collision::TreeMaterial& material : materials)
        sum += material.name.size();
    return static_cast<int>(sum & 0);
}
