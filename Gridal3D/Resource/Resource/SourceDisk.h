// The source whose URLs are file paths: any local file the request names.
#pragma once
#include "Resource/ISource.h"

namespace Resource {

class SourceDisk : public ISource {
public:
    SourceDisk();

    bool load(const Foundation::SharedPtr<Job>& job) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    // Not web or archive addresses, and something exists at the path.
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
