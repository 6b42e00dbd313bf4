// The tree file of a parametric model ("tree0000.bin"): in the chunk container, a material list
// ("MTRL"), the tree's node words ("SKIP") and the owner text ("OWNR"), the model's file-version
// text; or, in the older bare form, the node words alone.
#pragma once
#include "Collision/KDopTree.h"
#include "Collision/TreeMaterial.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Parametrics {

// The owner text of a file that carries none.
extern const char* const kOwnerNotSet;

// Replaces the tree's node words, the materials and the owner text by what the file holds.
// An unreadable container leaves the tree without nodes. Decompress threads call it.
void readTreeFile(const uint8_t* data, size_t size, Collision::KDopTree& tree,
                  std::vector<Collision::TreeMaterial>& materials, std::string& ownerText);

// The owner text as the model's file version is answered: the JSON object it holds when it
// opens with "{" and reads as JSON (comments allowed), else the text itself.
Json::Value fileVersionValue(const std::string& ownerText);

} // namespace Parametrics
