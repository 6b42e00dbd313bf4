// The record of one model: the reader chosen by the ending of the model's URL, its mesh, and
// whether the model's arrival has been reported.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Models {

class ModelEntry {
public:
    // By the ending of the URL's path (its query and fragment left out), in any case: ".obj",
    // ".orvex", ".blob", ".blob2"; empty for any other. The reader is not requested yet.
    static Foundation::SharedPtr<ModelEntry> create(const std::string& url);

    ModelEntry() = default;
    // Cancels the reader's request before letting go of it.
    ~ModelEntry();
    ModelEntry(const ModelEntry&) = delete;
    ModelEntry& operator=(const ModelEntry&) = delete;

    // True once: on the first call that finds the reader active.
    bool becameActive();
    // Once: the model's own URL when its reader failed, or the files (material files, textures)
    // an active model is drawn without; empty otherwise.
    std::vector<std::string> takeFailures();
    // Why the model's own URL is among the failures, when the reader can tell ("" otherwise).
    std::string failureReason() const;

    bool reported = false;
    bool failuresReported = false;
    std::string url;
    Render::RenderableMesh* drawable = nullptr;
    Foundation::SharedPtr<Resource::Handler> reader;
    uint64_t id = 0;
};

} // namespace Models
