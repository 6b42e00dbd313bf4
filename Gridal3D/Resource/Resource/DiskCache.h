// One disk-cache folder: one file per resource in 32 bucket folders, an index file
// (".cache") that survives restarts, trimming of a main cache to its limits, and a
// thread that saves the index periodically.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/CacheParameters.h"
#include "Resource/QueryOptions.h"
#include "Threading/Mutex.h"
#include "Threading/Thread.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace Resource {

class ResourceData;

class DiskCache {
public:
    // Negative limits mean "no limit" (2147483647). With readIndex the index is read and
    // the cache trimmed before the saver thread starts.
    DiskCache(const CacheParameters& parameters, bool readIndex);
    // Stops the saver and writes the index a last time.
    ~DiskCache();
    DiskCache(const DiskCache&) = delete;
    DiskCache& operator=(const DiskCache&) = delete;

    bool contains(const std::string& keyText, const QueryOptions& options);
    // Loads the file of the entry into `out`; a stale, foreign or unreadable entry is erased.
    bool read(const std::string& keyText, const QueryOptions& options, ResourceData& out);
    // Stores `data` (whole, whatever its read position) and trims; answers 1.
    int push(const std::string& keyText, const QueryOptions& options, ResourceData& data);
    bool remove(int32_t key);
    // Adds entries for files the host puts into a permanent cache itself; answers 1.
    int registerEntries(const std::vector<QueryOptions>& requests);
    int readIndex();
    // Writes the index when it changed since the last write; 0 when it could not be written.
    int writeIndex();

    // Deletes every file the cache owns (its index and its bucket folders) and forgets
    // its entries; later stores and reads into this cache fail.
    void clear(bool removeFolder);
    // Adds the number and sizes of the entries to the counters.
    void addSize(uint64_t& bytes, uint64_t& files);

    const CacheParameters& parameters() const { return m_parameters; }
    bool isPermanent() const { return (m_parameters.flags & CacheParameters::FlagPermanent) != 0; }
    int64_t totalBytes();
    int32_t fileCount();

    // The URL without its scheme and first host label when the host is dotted.
    static std::string keyText(const std::string& url);
    // The key text of a request: a request with a body (a POST) differs from another of the
    // same URL by its body, so both take part.
    static std::string keyText(const QueryOptions& options);
    // CRC-32 of the key text plus the salt, wrapping.
    static int32_t computeKey(const std::string& keyText, int32_t salt);
    // "1F/0000001F": the bucket folder and the file name of a key.
    static std::string fileName(int32_t key);
    // The path of a request's file relative to the permanent root: "<id>/<bucket>/<key>".
    static void cacheFilePath(const QueryOptions& options, int32_t salt, std::string& out);

private:
    struct Entry {
        std::list<int32_t>::iterator orderPosition;
        std::string name;
        std::string userName;
        int32_t size = 0;
        uint32_t dataVersion = 0;
    };
    using EntryMap = std::map<int32_t, Entry>;

    std::string filePath(int32_t key) const;
    int32_t keyFor(const std::string& keyText, const QueryOptions& options) const;
    int32_t readKeyFor(const std::string& keyText, const QueryOptions& options) const;
    void erase(EntryMap::iterator entry);
    int writeIndexLocked();
    int readIndexLocked(const std::string& indexPath);
    void garbageCollect();
    void clean();
    void removeOwnedFiles();
    void removeUnindexedFiles();
    int32_t adoptUnindexed(int32_t key);
    void forgetUnindexed();
    void forgetEntries();
    void makeBucketFolders();
    bool writeDataFile(int32_t key, ResourceData& data);

    CacheParameters m_parameters;
    EntryMap m_entries;
    int64_t m_totalBytes = 0;
    int32_t m_fileCount = 0;
    std::list<int32_t> m_order;
    // Files of a permanent cache found at start under no record: key and size.
    std::map<int32_t, int32_t> m_unindexed;
    Threading::Mutex m_lock;
    Threading::Platform::Thread m_saverThread;
    Foundation::SharedPtr<Threading::Runnable> m_saver;
    bool m_dirty = false;
    // Set by clear: the folder is gone and nothing may be written into it again.
    bool m_cleared = false;
};

} // namespace Resource
