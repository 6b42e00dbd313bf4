// The record of one model: the reader chosen by the ending of the model's URL, its mesh, and
// whether the model's arrival has been reported.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <string>

namespace Models {

class ModelEntry {
public:
    // By the URL's exact, case-sensitive ending: ".obj", ".orvex", ".blob", ".blob2"; empty for any
    // other. The reader is not requested yet.
    static Foundation::SharedPtr<ModelEntry> create(const std::string& url);

    ModelEntry() = default;
    // Cancels the reader's request before letting go of it.
    ~ModelEntry();
    ModelEntry(const ModelEntry&) = delete;
    ModelEntry& operator=(const ModelEntry&) = delete;

    // True once: on the first call that finds the reader active.
    bool becameActive();

    bool reported = false;
    Render::RenderableMesh* drawable = nullptr;
    Foundation::SharedPtr<Resource::Handler> reader;
    uint64_t id = 0;
};

} // namespace Models
