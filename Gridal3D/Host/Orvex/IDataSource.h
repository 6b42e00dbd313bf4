// A host data source that the resource system wraps as a user-defined source.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Orvex {

class IDataSource {
public:
    virtual ~IDataSource() = default;

    // True when served; the data stays valid until releaseData.
    virtual bool loadData(const std::string& url, int ownerId, const uint8_t*& data, uint32_t& size) = 0;
    // Called after every loadData that returned true, once the engine has copied the bytes.
    virtual void releaseData(const std::string& url, int ownerId, const uint8_t* data) = 0;
    virtual void cancelLoad(const std::string& url, int ownerId) = 0;
    virtual const std::string& getName() const { return m_name; }

    // The wrapping source accepts a request whose URL begins with one of these.
    const std::vector<std::string>& getPrefixes() const { return m_prefixes; }
    uint32_t getThreadCount() const { return m_threadCount; }
    bool getSaveToCache() const { return m_saveToCache; }

protected:
    std::string m_name;
    std::vector<std::string> m_prefixes;
    uint32_t m_threadCount = 1;
    bool m_saveToCache = false;
};

} // namespace Orvex
