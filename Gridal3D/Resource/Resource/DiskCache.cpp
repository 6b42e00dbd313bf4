// One disk-cache folder: entries keyed by the CRC-32 of a URL's key text, their files,
// the ".cache" index and the thread that saves it.
#include "Resource/DiskCache.h"

#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Resource/ResourceData.h"
#include "Threading/Event.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace Resource {

namespace {

constexpr uint32_t kIndexFileVersion = 3;
constexpr uint32_t kEntryInfoSize = 8;
constexpr int32_t kNoLimit = 2147483647;
constexpr int kBucketCount = 32;

std::string bucketName(int32_t key)
{
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "%02X", static_cast<unsigned>(static_cast<uint32_t>(key) & 0x1Fu));
    return buffer;
}

void appendUint32(ResourceData& stream, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    stream.append(bytes, 4);
}

void appendText(ResourceData& stream, const std::string& text)
{
    appendUint32(stream, static_cast<uint32_t>(text.size()));
    if (!text.empty())
        stream.append(text.data(), static_cast<uint32_t>(text.size()));
}

bool readUint32(ResourceData& stream, uint32_t& value, const char* field)
{
    uint8_t bytes[4];
    if (!readField(stream, bytes, 4, field))
        return false;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

// A length-prefixed text; the length is checked against the bytes left before anything
// is allocated, so a corrupt index cannot ask for gigabytes.
bool readText(ResourceData& stream, std::string& text, const char* field)
{
    uint32_t raw = 0;
    if (!readUint32(stream, raw, "&size"))
        return false;
    const int32_t length = static_cast<int32_t>(raw);
    text.clear();
    if (length <= 0)
        return true;
    if (static_cast<uint32_t>(length) > stream.remaining()) {
        Foundation::logWarning("Failed to read in stream, cannot read %s.", field);
        return false;
    }
    text.resize(static_cast<size_t>(length));
    return readField(stream, &text[0], static_cast<uint32_t>(length), field);
}

// Writes next to the target and renames over it, so a writer killed half-way never
// leaves a half-written file under a name the index knows.
bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t length)
{
    const std::string temporary = path + ".tmp";
    // Plain calls: the bytes go out in one write, so a stream's buffer would only be made and freed.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(descriptor, bytes + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool ok = (::close(descriptor) == 0) && written == length;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

// Saves the index every interval until stopped.
class CacheSaver : public Threading::Runnable {
public:
    // An interval of 0 or below would make the loop spin.
    CacheSaver(DiskCache& cache, int64_t intervalMs)
        : m_event(false), m_cache(cache), m_intervalMs(std::max<int64_t>(intervalMs, 1))
    {
    }

    void run(void*) override
    {
        for (;;) {
            if (m_event.timedWait(m_intervalMs) != Threading::WaitTimedOut)
                return;
            m_cache.writeIndex();
        }
    }

    void stop() override
    {
        m_event.set();
    }

private:
    Threading::Event m_event;
    DiskCache& m_cache;
    const int64_t m_intervalMs;
};

} // namespace

DiskCache::DiskCache(const CacheParameters& parameters, bool readIndexNow) : m_parameters(parameters)
{
    if (m_parameters.maxBytes < 0)
        m_parameters.maxBytes = kNoLimit;
    if (m_parameters.maxFiles < 0)
        m_parameters.maxFiles = kNoLimit;
    if (readIndexNow) {
        readIndex();
        Threading::ScopedLock lock(m_lock);
        removeUnindexedFiles();
        garbageCollect();
    }
    Foundation::logInfo("*** current cache size : %d, number of files : %d ***", static_cast<int32_t>(m_totalBytes),
                        m_fileCount);
    m_saver.reset(new CacheSaver(*this, m_parameters.saveIntervalMs));
    m_saverThread.start(m_saver, nullptr);
}

DiskCache::~DiskCache()
{
    m_saver->stop();
    m_saverThread.join(-1);
    {
        Threading::ScopedLock lock(m_lock);
        for (const auto& file : m_unindexed)
            Foundation::FileSystem::removeFile(filePath(file.first));
        forgetUnindexed();
    }
    if (!writeIndex())
        Foundation::logWarning("failed to write cache index file, this will be reconstructed at the next initialization.");
}

std::string DiskCache::keyText(const std::string& url)
{
    const size_t dot = url.find('.');
    const size_t slash = url.find('/');
    if (dot == std::string::npos || slash == std::string::npos)
        return url;
    const size_t pathStart = url.find('/', slash + 2);
    if (pathStart == std::string::npos || dot >= pathStart)
        return url;
    return url.substr(dot + 1);
}

std::string DiskCache::keyText(const QueryOptions& options)
{
    std::string text = keyText(options.url);
    if (!options.body.empty()) {
        text += '\n';
        text += options.body;
    }
    return text;
}

int32_t DiskCache::computeKey(const std::string& text, int32_t salt)
{
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return static_cast<int32_t>(static_cast<uint32_t>(crc) + static_cast<uint32_t>(salt));
}

// Appends the "%02X", separator, "%08X" name of a key's file: made for every read and store,
// so it is spelt out rather than formatted.
namespace {
void appendFileName(std::string& out, int32_t key)
{
    static const char digits[] = "0123456789ABCDEF";
    const uint32_t value = static_cast<uint32_t>(key);
    const std::string& separator = Foundation::FileSystem::pathSeparator();
    out += digits[(value >> 4) & 0x1u];
    out += digits[value & 0xFu];
    out += separator;
    for (int shift = 28; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xFu];
}
} // namespace

std::string DiskCache::fileName(int32_t key)
{
    std::string name;
    name.reserve(11 + Foundation::FileSystem::pathSeparator().size());
    appendFileName(name, key);
    return name;
}

void DiskCache::cacheFilePath(const QueryOptions& options, int32_t salt, std::string& out)
{
    const int32_t key = options.cacheKey != -1 ? options.cacheKey : computeKey(keyText(options), salt);
    out = std::to_string(options.permanentCacheId) + Foundation::FileSystem::pathSeparator() + fileName(key);
}

std::string DiskCache::filePath(int32_t key) const
{
    std::string path;
    path.reserve(m_parameters.folder.size() + 11 + Foundation::FileSystem::pathSeparator().size());
    path += m_parameters.folder;
    appendFileName(path, key);
    return path;
}

int32_t DiskCache::keyFor(const std::string& text, const QueryOptions& options) const
{
    if (isPermanent() && options.cacheKey != -1)
        return options.cacheKey;
    return computeKey(text, m_parameters.salt);
}

// The caller holds the lock: a permanent cache answers for the request's own key only
// when that entry was stored for the same key text.
int32_t DiskCache::readKeyFor(const std::string& text, const QueryOptions& options) const
{
    if (isPermanent() && options.cacheKey != -1) {
        auto found = m_entries.find(options.cacheKey);
        if (found != m_entries.end() && found->second.name == text)
            return options.cacheKey;
    }
    return computeKey(text, m_parameters.salt);
}

bool DiskCache::contains(const std::string& text, const QueryOptions& options)
{
    Threading::ScopedLock lock(m_lock);
    if (isPermanent() && options.cacheKey != -1) {
        auto found = m_entries.find(options.cacheKey);
        if (found != m_entries.end() && found->second.name == text)
            return true;
    }
    return m_entries.count(computeKey(text, m_parameters.salt)) != 0;
}

bool DiskCache::read(const std::string& text, const QueryOptions& options, ResourceData& out)
{
    int32_t key = 0;
    int descriptor = -1;
    {
        Threading::ScopedLock lock(m_lock);
        auto found = m_entries.find(readKeyFor(text, options));
        if (found == m_entries.end() || m_cleared)
            return false;
        const Entry& entry = found->second;
        const bool versionMatches = entry.dataVersion == static_cast<uint32_t>(options.dataVersion) || isPermanent();
        if (!versionMatches || entry.userName != options.user || entry.name != text) {
            // A stale version or another URL with the same key: the file is of no use.
            erase(found);
            return false;
        }
        key = found->first;
        descriptor = ::open(filePath(key).c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            erase(found);
            return false;
        }
    }
    // Read outside the lock: files are replaced by rename and removed by unlink, so the
    // file opened for this entry keeps its bytes whatever other threads do meanwhile.
    const int loaded = out.loadFromDescriptor(descriptor);
    ::close(descriptor);
    if (loaded)
        return true;
    Threading::ScopedLock lock(m_lock);
    auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.name == text && found->second.userName == options.user)
        erase(found);
    return false;
}

int DiskCache::push(const std::string& text, const QueryOptions& options, ResourceData& data)
{
    Threading::ScopedLock lock(m_lock);
    if (m_cleared)
        return 1;
    const int32_t key = keyFor(text, options);
    const uint32_t dataVersion = static_cast<uint32_t>(options.dataVersion);
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        Entry& entry = found->second;
        if (std::next(entry.orderPosition) != m_order.end())
            m_order.splice(m_order.end(), m_order, entry.orderPosition);
        if (entry.dataVersion != dataVersion || entry.name != text || entry.userName != options.user) {
            if (writeDataFile(key, data)) {
                entry.dataVersion = dataVersion;
                entry.name = text;
                entry.userName = options.user;
                const int32_t size = data.size();
                m_totalBytes += static_cast<int64_t>(size) - entry.size;
                entry.size = size;
            } else {
                erase(found);
            }
        }
    } else if (writeDataFile(key, data)) {
        adoptUnindexed(key); // its file was just replaced
        Entry entry;
        entry.name = text;
        entry.userName = options.user;
        entry.size = data.size();
        entry.dataVersion = dataVersion;
        entry.orderPosition = m_order.insert(m_order.end(), key);
        m_totalBytes += entry.size;
        ++m_fileCount;
        m_entries.emplace(key, std::move(entry));
    } else {
        Foundation::logInfo("=> pushing (%08x) to the cache FAILED", static_cast<unsigned>(static_cast<uint32_t>(key)));
    }
    garbageCollect();
    m_dirty = true;
    return 1;
}

bool DiskCache::writeDataFile(int32_t key, ResourceData& data)
{
    const std::string path = filePath(key);
    const size_t length = static_cast<size_t>(data.size());
    if (writeFileAtomically(path, data.data(), length))
        return true;
    // A cache made without reading an index has no bucket folders yet, and a host may
    // have removed one: make the bucket (never the cache folder itself) and try again.
    if (errno != ENOENT || !Foundation::FileSystem::isDirectory(m_parameters.folder))
        return false;
    Foundation::FileSystem::createDirectory(m_parameters.folder + bucketName(key));
    return writeFileAtomically(path, data.data(), length);
}

bool DiskCache::remove(int32_t key)
{
    Threading::ScopedLock lock(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    erase(found);
    m_dirty = true;
    return true;
}

void DiskCache::erase(EntryMap::iterator entry)
{
    const std::string path = filePath(entry->first);
    Foundation::FileSystem::removeFile(path);
    --m_fileCount;
    m_totalBytes -= entry->second.size;
    m_order.erase(entry->second.orderPosition);
    m_entries.erase(entry);
    m_dirty = true;
}

void DiskCache::garbageCollect()
{
    if (isPermanent())
        return;
    const int64_t maxBytes = m_parameters.maxBytes;
    const int64_t maxFiles = m_parameters.maxFiles;
    if (m_totalBytes <= maxBytes && m_fileCount <= maxFiles)
        return;
    // 90 percent, truncated, without a product that could overflow.
    const int64_t targetBytes = maxBytes / 10 * 9 + maxBytes % 10 * 9 / 10;
    const int64_t targetFiles = maxFiles * 9 / 10;
    Foundation::logInfo("<!> cache garbage collect (%lld/%lld), (%d/%d)", static_cast<long long>(targetBytes),
                        static_cast<long long>(maxBytes), static_cast<int32_t>(targetFiles),
                        static_cast<int32_t>(maxFiles));
    while (!m_order.empty() && (m_totalBytes > targetBytes || m_fileCount > targetFiles)) {
        const int32_t key = m_order.front();
        auto found = m_entries.find(key);
        if (found != m_entries.end())
            erase(found);
        else
            m_order.remove(key);
    }
}

int DiskCache::registerEntries(const std::vector<QueryOptions>& requests)
{
    Threading::ScopedLock lock(m_lock);
    for (const QueryOptions& request : requests) {
        const std::string text = keyText(request);
        const int32_t key = request.cacheKey != -1 ? request.cacheKey : computeKey(text, m_parameters.salt);
        if (m_entries.count(key)) {
            Foundation::logWarning("trying to register permanent cache file that already exists: %s", text.c_str());
            continue;
        }
        Entry entry;
        entry.name = text;
        entry.dataVersion = m_parameters.version;
        // A file already there since the last start counts with its own size.
        entry.size = std::max(0, adoptUnindexed(key));
        m_totalBytes += entry.size;
        entry.orderPosition = m_order.insert(m_order.end(), key);
        ++m_fileCount;
        m_entries.emplace(key, std::move(entry));
    }
    m_dirty = true;
    return 1;
}

int DiskCache::writeIndex()
{
    Threading::ScopedLock lock(m_lock);
    return writeIndexLocked();
}

int DiskCache::writeIndexLocked()
{
    if (!m_dirty)
        return 1;
    ResourceData stream;
    stream.append("ORVC", 4);
    appendUint32(stream, kIndexFileVersion);
    appendUint32(stream, m_parameters.version);
    appendUint32(stream, kEntryInfoSize);
    const size_t countOffset = static_cast<size_t>(stream.size());
    appendUint32(stream, 0);
    uint32_t count = 0;
    for (int32_t key : m_order) {
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            continue;
        const Entry& entry = found->second;
        appendUint32(stream, static_cast<uint32_t>(key));
        appendText(stream, entry.name);
        appendText(stream, entry.userName);
        appendUint32(stream, static_cast<uint32_t>(entry.size));
        appendUint32(stream, entry.dataVersion);
        ++count;
    }
    uint8_t* bytes = stream.bytes();
    for (int i = 0; i < 4; ++i)
        bytes[countOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
    m_dirty = false;
    if (writeFileAtomically(m_parameters.folder + ".cache", stream.data(), static_cast<size_t>(stream.size())))
        return 1;
    // Still to be written: the next period or the destructor tries again.
    m_dirty = true;
    return 0;
}

int DiskCache::readIndex()
{
    Threading::ScopedLock lock(m_lock);
    const std::string indexPath = m_parameters.folder + ".cache";
    const int result = readIndexLocked(indexPath);
    // Also after a truncated index, so the entries read are counted and stores can
    // find their bucket folders.
    m_fileCount = static_cast<int32_t>(m_order.size());
    makeBucketFolders();
    return result;
}

int DiskCache::readIndexLocked(const std::string& indexPath)
{
    if (!Foundation::FileSystem::exists(indexPath) || (m_parameters.flags & CacheParameters::FlagForceClean)) {
        clean();
        return 0;
    }
    ResourceData stream;
    stream.loadFromFile(indexPath); // an empty or unreadable file reads as truncated
    // Until the whole index was read, what is kept must be written again.
    m_dirty = true;
    char magic[4];
    uint32_t fileVersion = 0, requestedVersion = 0, sizeOfEntry = 0, entryCount = 0;
    if (!readField(stream, magic, 4, "magic") || !readUint32(stream, fileVersion, "&fileVersion") ||
        !readUint32(stream, requestedVersion, "&requestedVersion") ||
        !readUint32(stream, sizeOfEntry, "&sizeOfEntry"))
        return 0;
    if (std::memcmp(magic, "ORVC", 4) != 0 || fileVersion != kIndexFileVersion ||
        requestedVersion != m_parameters.version || sizeOfEntry != kEntryInfoSize) {
        clean();
        return 0;
    }
    if (!readUint32(stream, entryCount, "&entryCount"))
        return 0;
    for (uint32_t i = 0; i < entryCount; ++i) {
        uint32_t crc = 0, size = 0, dataVersion = 0;
        std::string name, userName;
        if (!readUint32(stream, crc, "&crc") || !readText(stream, name, "&fileName[0]") ||
            !readText(stream, userName, "&userName[0]") || !readUint32(stream, size, "&entry.infos") ||
            !readUint32(stream, dataVersion, "&entry.infos"))
            return 0;
        // No file is that large: the record is damaged, and counting it would upset the
        // byte limit (a negative size disables it).
        if (name.empty() || size > static_cast<uint32_t>(ResourceData::kMaxSize))
            continue;
        const int32_t key = static_cast<int32_t>(crc);
        auto found = m_entries.find(key);
        if (found != m_entries.end()) {
            // A repeated key replaces the earlier record, in its later place.
            m_totalBytes -= found->second.size;
            m_order.erase(found->second.orderPosition);
            m_entries.erase(found);
        }
        Entry entry;
        entry.name = std::move(name);
        entry.userName = std::move(userName);
        entry.size = static_cast<int32_t>(size);
        entry.dataVersion = dataVersion;
        entry.orderPosition = m_order.insert(m_order.end(), key);
        m_totalBytes += entry.size;
        m_entries.emplace(key, std::move(entry));
    }
    m_dirty = false;
    return 1;
}

// Caller holds the lock. Files written after the last index save (the process was killed
// before the next) are in no record, so nothing would count or trim them. A main cache's
// buckets are its own: such files go. A permanent cache's host may put files there itself
// before registering them, so a file named for a key is held, counted, until a registration
// or a store of its key indexes it, and goes when the cache closes without one.
void DiskCache::removeUnindexedFiles()
{
    for (int i = 0; i < kBucketCount; ++i) {
        const std::string bucket = bucketName(i);
        std::vector<Foundation::FileSystem::DirectoryEntry> files;
        if (!Foundation::FileSystem::listDirectory(m_parameters.folder + bucket, files))
            continue;
        for (const auto& file : files) {
            if (!file.isFile)
                continue;
            char* end = nullptr;
            const int32_t key = static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(file.name.c_str(), &end, 16)));
            // The exact name the key gives, in the bucket the key gives ("1F/0000001F").
            const bool named = end && *end == '\0' &&
                               bucket + Foundation::FileSystem::pathSeparator() + file.name == fileName(key);
            if (named && m_entries.count(key) != 0)
                continue;
            if (named && isPermanent() && file.size <= static_cast<int64_t>(ResourceData::kMaxSize)) {
                m_unindexed[key] = static_cast<int32_t>(file.size);
                m_totalBytes += file.size;
                ++m_fileCount;
                continue;
            }
            Foundation::FileSystem::removeFile(m_parameters.folder + bucket + "/" + file.name);
        }
    }
}

// Caller holds the lock: the key's file is about to be indexed, so it stops counting apart.
// Answers its size, or -1 when the key has no such file.
int32_t DiskCache::adoptUnindexed(int32_t key)
{
    auto found = m_unindexed.find(key);
    if (found == m_unindexed.end())
        return -1;
    const int32_t size = found->second;
    m_totalBytes -= size;
    --m_fileCount;
    m_unindexed.erase(found);
    return size;
}

void DiskCache::makeBucketFolders()
{
    for (int i = 0; i < kBucketCount; ++i)
        Foundation::FileSystem::createDirectory(m_parameters.folder + bucketName(i));
}

// Caller holds the lock. Deletes only what the cache owns, so a folder shared with
// other files keeps them.
void DiskCache::clean()
{
    removeOwnedFiles();
    Foundation::FileSystem::createDirectories(m_parameters.folder, 1);
    forgetEntries();
    m_dirty = true;
    writeIndexLocked();
}

void DiskCache::removeOwnedFiles()
{
    Foundation::FileSystem::removeFile(m_parameters.folder + ".cache");
    Foundation::FileSystem::removeFile(m_parameters.folder + ".cache.tmp");
    for (int i = 0; i < kBucketCount; ++i) {
        const std::string bucket = m_parameters.folder + bucketName(i);
        if (Foundation::FileSystem::isDirectory(bucket))
            Foundation::FileSystem::removeDirectory(bucket);
    }
}

void DiskCache::forgetUnindexed()
{
    for (const auto& file : m_unindexed)
        m_totalBytes -= file.second;
    m_fileCount -= static_cast<int32_t>(m_unindexed.size());
    m_unindexed.clear();
}

void DiskCache::forgetEntries()
{
    m_unindexed.clear();
    m_entries.clear();
    m_order.clear();
    m_totalBytes = 0;
    m_fileCount = 0;
}

void DiskCache::clear(bool removeFolder)
{
    Threading::ScopedLock lock(m_lock);
    if (removeFolder) {
        if (Foundation::FileSystem::isDirectory(m_parameters.folder))
            Foundation::FileSystem::removeDirectory(m_parameters.folder);
    } else {
        removeOwnedFiles();
    }
    forgetEntries();
    m_cleared = true;
    // Nothing left to save, and the folder may be gone.
    m_dirty = false;
}

void DiskCache::addSize(uint64_t& bytes, uint64_t& files)
{
    Threading::ScopedLock lock(m_lock);
    for (const auto& entry : m_entries) {
        files += 1;
        bytes += static_cast<uint64_t>(static_cast<int64_t>(entry.second.size));
    }
    for (const auto& file : m_unindexed) {
        files += 1;
        bytes += static_cast<uint64_t>(static_cast<int64_t>(file.second));
    }
}

int64_t DiskCache::totalBytes()
{
    Threading::ScopedLock lock(m_lock);
    return m_totalBytes;
}

int32_t DiskCache::fileCount()
{
    Threading::ScopedLock lock(m_lock);
    return m_fileCount;
}

} // namespace Resource
