// A parametric model's owner text as the layer answers it for the model's file version: the
// text, or the JSON object it holds, put into an answer that is written as the engine writes
// answers and must read back. The first byte chooses whether the rest is the owner text itself
// or a tree file whose owner text is taken.
#include "Collision/KDopTree.h"
#include "Parametrics/TreeFile.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    std::string owner(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        Collision::KDopTree tree;
        std::vector<Collision::TreeMaterial> materials;
        Parametrics::readTreeFile(data + 1, size - 1, tree, materials, owner);
    }
    Json::Value answer(Json::objectValue);
    answer["version-string"] = Parametrics::fileVersionValue(owner);
    const Json::Value& version = answer["version-string"];
    if (!version.isString() && !version.isObject())
        __builtin_trap();
    if (version.isString() && version.asString() != owner)
        __builtin_trap();
    const std::string written = Json::FastWriter().write(answer);
    Json::Value back;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        if (!reader->parse(written.data(), written.data() + written.size(), &back, &errors))
            __builtin_trap();
    } catch (const std::exception&) {
        // The answer nests as deep as the owner's object did, within the reader's own limit.
        __builtin_trap();
    }
    return 0;
}
