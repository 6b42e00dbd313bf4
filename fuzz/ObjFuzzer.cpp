// libFuzzer target over OBJ and MTL text: the parse as a model in a folder and as a material
// file without one. No resource manager exists, so the files and textures it names are checked
// and then requested nowhere. Every index must name a vertex of its part.
#include "Models/ModelDataOBJ.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* base : {"models/", ""}) {
        Foundation::SharedPtr<Models::ModelDataOBJ> model(new Models::ModelDataOBJ());
        model->baseDirectory = base;
        model->parse(reinterpret_cast<const char*>(data), size, nullptr);
        for (const auto& entry : model->partLists)
            for (const Models::ModelDataOBJ::Part& part : entry.second)
                for (uint16_t index : part.indices)
                    if (index >= part.vertices.size() || index > part.highestIndex ||
                        part.indices.size() > Models::ModelDataOBJ::kMaxPartIndices + 6)
                        __builtin_trap();
    }
    return 0;
}
