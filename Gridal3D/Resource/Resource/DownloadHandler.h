// The one handler the resource system supplies itself: it only keeps the bytes.
#pragma once
#include "Resource/Handler.h"

#include <cstdint>
#include <vector>

namespace Resource {

class DownloadHandler : public Handler {
public:
    DownloadHandler();
    ~DownloadHandler() override;

    // Keeps a copy of non-empty data and answers loaded; empty data answers
    // "next source" and leaves earlier bytes alone.
    LoadState onLoad(Job& job) override;

    // Written by onLoad on a decompress thread; read once the handler is active.
    std::vector<uint8_t> bytes;
};

} // namespace Resource
