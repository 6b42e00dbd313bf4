// Serves the data request a layer attached to its resource request by asking the
// host's callback executors for it; one per entry of the virtual-source setting.
#pragma once
#include "Resource/ISource.h"

#include <cstdint>
#include <string>

namespace Resource {

class SourceVirtual : public ISource {
public:
    // One entry of the "virtualSources" setting.
    struct Setting {
        std::string name;
        int32_t id = 0;
        int32_t threadCount = 1;
        bool saveToCache = false;
    };

    explicit SourceVirtual(const Setting& setting);

    bool load(const Foundation::SharedPtr<Job>& job) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    // A data request for this source's id, or for any virtual source (-1).
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;

    int32_t id() const { return m_id; }

private:
    const std::string m_settingName;
    const int32_t m_id;
    const bool m_saveToCache;
};

} // namespace Resource
