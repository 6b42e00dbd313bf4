// Archive files: the registry of names, aliases and connections, entry lookups with
// bound parameters, and the source that resolves "archive://" addresses.
#include "Resource/SourceArchiveFile.h"

#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"
#include "Foundation/ZlibUncompress.h"
#include "Resource/Job.h"
#include "Resource/ResourceData.h"
#include "Threading/Mutex.h"

#include <cstdio>
#include <map>
#include <utility>
#include <sqlite3.h>

namespace Resource {

namespace {

const char kScheme[] = "archive://";
constexpr sqlite3_int64 kMaxZlibRatio = 1032;
const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS files(name TEXT PRIMARY KEY ASC, data BLOB, compression INTEGER, "
    "uncompressedSize INTEGER);";

// Process-wide; every member is used under `lock`, and so is every connection it holds.
struct Registry {
    Threading::Mutex lock;
    std::map<std::string, std::string> archives;
    std::map<std::string, std::string> aliases;
    // Empty after a failed open: neither opened nor warned about again.
    std::map<std::string, sqlite3*> openDatabases;
    // The source's two queries, prepared once per open connection and reset after each use.
    struct Queries {
        sqlite3_stmt* exists = nullptr;
        sqlite3_stmt* read = nullptr;
    };
    std::map<sqlite3*, Queries> queries;

    ~Registry() { closeAll(); }

    // A connection with statements still prepared would refuse to close.
    void closeDatabase(sqlite3* connection)
    {
        if (!connection)
            return;
        auto found = queries.find(connection);
        if (found != queries.end()) {
            sqlite3_finalize(found->second.exists);
            sqlite3_finalize(found->second.read);
            queries.erase(found);
        }
        sqlite3_close(connection);
    }

    void closeAll()
    {
        for (auto& database : openDatabases)
            closeDatabase(database.second);
        openDatabases.clear();
    }
};

// Never destroyed: the resource manager may be destroyed after it at exit, and its archive
// source closes the registry's connections then. Created first use, it would otherwise be
// destroyed first and those connections freed twice.
Registry& registry()
{
    static Registry& instance = *new Registry();
    return instance;
}

void reportError(sqlite3* connection)
{
    std::fprintf(stderr, "SQLITE3 ERROR: %s\n", connection ? sqlite3_errmsg(connection) : "out of memory");
}

// Owns a prepared statement so every path finalises it.
class Statement {
public:
    Statement(sqlite3* connection, const char* sql)
    {
        if (sqlite3_prepare_v2(connection, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

const char kExistsQuery[] = "SELECT name FROM files WHERE name = ?1;";
const char kReadQuery[] = "SELECT data, compression, uncompressedSize FROM files WHERE name = ?1;";

bool bindName(sqlite3* connection, sqlite3_stmt* statement, const std::string& name)
{
    // The name outlives every step of the statement, so SQLite need not copy it.
    if (sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC) == SQLITE_OK)
        return true;
    reportError(connection);
    return false;
}

// Leaves a reused statement with no open read and no binding to a caller's string.
class ResetOnExit {
public:
    explicit ResetOnExit(sqlite3_stmt* statement) : m_statement(statement) {}
    ~ResetOnExit()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite3_stmt* m_statement;
};

int existsWith(sqlite3* connection, sqlite3_stmt* statement, const std::string& entryName)
{
    if (!bindName(connection, statement, entryName))
        return 0;
    int rows = 0;
    int result;
    for (;;) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW)
            ++rows;
        else if (result != SQLITE_BUSY)
            break;
    }
    if (result != SQLITE_DONE) {
        reportError(connection);
        return 0;
    }
    return rows > 0 ? 1 : 0;
}

void putBytes(std::vector<uint8_t>& out, const uint8_t* bytes, size_t length) { out.assign(bytes, bytes + length); }
void putBytes(ResourceData& out, const uint8_t* bytes, size_t length)
{
    out.assign(bytes, static_cast<uint32_t>(length));
}
void putBytes(std::vector<uint8_t>& out, std::vector<uint8_t>&& bytes) { out = std::move(bytes); }
void putBytes(ResourceData& out, std::vector<uint8_t>&& bytes) { out.assign(bytes); }
void clearBytes(std::vector<uint8_t>& out) { out.clear(); }
void clearBytes(ResourceData& out) { out.clear(); }

// Reads straight from the row into `out`: a stored blob is copied once.
template <class Out>
int readWith(sqlite3* connection, sqlite3_stmt* statement, const std::string& entryName, Out& out)
{
    if (!bindName(connection, statement, entryName))
        return 0;
    int result;
    do {
        result = sqlite3_step(statement);
    } while (result == SQLITE_BUSY);
    if (result == SQLITE_DONE)
        return 0;
    if (result != SQLITE_ROW) {
        reportError(connection);
        return 0;
    }
    const uint8_t* blob = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
    const int blobLength = sqlite3_column_bytes(statement, 0);
    const int compression = sqlite3_column_int(statement, 1);
    const sqlite3_int64 uncompressedSize = sqlite3_column_int64(statement, 2);
    clearBytes(out);
    if (compression != 1 || uncompressedSize == blobLength) {
        if (blob && blobLength > 0)
            putBytes(out, blob, static_cast<size_t>(blobLength));
        return 1;
    }
    // A size the archive claims is checked before anything is allocated for it: within
    // the cap, and within what zlib can make of the stored bytes (at most 1032 to 1). The
    // entry must inflate to exactly that size; anything else is a damaged entry, not data.
    const sqlite3_int64 inflatable = static_cast<sqlite3_int64>(blobLength) * kMaxZlibRatio;
    if (blob && uncompressedSize > 0 && uncompressedSize <= inflatable &&
        uncompressedSize <= static_cast<sqlite3_int64>(Foundation::kMaxZlibOutputSize)) {
        std::vector<uint8_t> inflated =
            Foundation::zlibUncompress(blob, static_cast<uint32_t>(blobLength), static_cast<uint32_t>(uncompressedSize));
        if (static_cast<sqlite3_int64>(inflated.size()) == uncompressedSize) {
            putBytes(out, std::move(inflated));
            return 1;
        }
    }
    Foundation::logWarning("Archive entry %s is damaged (compressed size %d, claimed size %lld) and is not loaded.",
                           entryName.c_str(), blobLength, static_cast<long long>(uncompressedSize));
    return 0;
}

// Under the registry lock: the connection's prepared query, made on first use.
sqlite3_stmt* cachedQuery(sqlite3* connection, bool read)
{
    Registry::Queries& queries = registry().queries[connection];
    sqlite3_stmt*& slot = read ? queries.read : queries.exists;
    if (!slot &&
        sqlite3_prepare_v3(connection, read ? kReadQuery : kExistsQuery, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) !=
            SQLITE_OK) {
        reportError(connection);
        sqlite3_finalize(slot);
        slot = nullptr;
    }
    return slot;
}

std::string resolveAlias(const std::string& url)
{
    for (const auto& alias : registry().aliases) {
        if (url.compare(0, alias.first.size(), alias.first) == 0)
            return alias.second + url.substr(alias.first.size());
    }
    return url;
}

sqlite3* openArchive(const std::string& path)
{
    auto found = registry().openDatabases.find(path);
    if (found != registry().openDatabases.end())
        return found->second;
    sqlite3*& slot = registry().openDatabases[path];
    if (!SourceArchiveFile::openDatabase(slot, path, false))
        Foundation::logWarning("Warning, unable to open archive file %s, the archive source will be unavailable.",
                               path.c_str());
    return slot;
}

// Under the registry lock: the connection and entry an address stands for, or none.
sqlite3* resolve(const std::string& jobUrl, std::string& entry)
{
    const std::string url = resolveAlias(jobUrl);
    const size_t schemeLength = sizeof(kScheme) - 1;
    if (url.compare(0, schemeLength, kScheme) != 0)
        return nullptr;
    std::vector<std::string> pieces;
    if (Foundation::splitString(url.substr(schemeLength), "/", pieces) < 2)
        return nullptr;
    entry = pieces[1];
    for (size_t i = 2; i < pieces.size(); ++i)
        entry += "/" + pieces[i];
    auto archive = registry().archives.find(pieces[0]);
    return openArchive(archive != registry().archives.end() ? archive->second : pieces[0]);
}

} // namespace

SourceArchiveFile::SourceArchiveFile() : ISource("Archive") {}
SourceArchiveFile::~SourceArchiveFile() = default;

void SourceArchiveFile::registerArchive(const std::string& name, const std::string& path)
{
    Threading::ScopedLock lock(registry().lock);
    registry().archives[name] = path;
    Foundation::logInfo("Registered archive file '%s' with name '%s'", path.c_str(), name.c_str());
}

bool SourceArchiveFile::registeredPath(const std::string& name, std::string& path)
{
    Threading::ScopedLock lock(registry().lock);
    auto archive = registry().archives.find(name);
    if (archive == registry().archives.end())
        return false;
    path = archive->second;
    return true;
}

void SourceArchiveFile::registerAlias(const std::string& alias, const std::string& replacement)
{
    Threading::ScopedLock lock(registry().lock);
    registry().aliases[alias] = replacement;
    Foundation::logInfo("Registered alias '%s' for archive '%s'", alias.c_str(), replacement.c_str());
}

void SourceArchiveFile::closeArchive(const std::string& name)
{
    Threading::ScopedLock lock(registry().lock);
    auto archive = registry().archives.find(name);
    if (archive == registry().archives.end())
        return;
    auto database = registry().openDatabases.find(archive->second);
    if (database == registry().openDatabases.end())
        return;
    registry().closeDatabase(database->second);
    registry().openDatabases.erase(database);
}

void SourceArchiveFile::close()
{
    Threading::ScopedLock lock(registry().lock);
    registry().closeAll();
    registry().archives.clear();
    registry().aliases.clear();
}

int SourceArchiveFile::openDatabase(sqlite3*& connection, const std::string& path, bool create)
{
    if (connection)
        return 1;
    // The source only reads; a writable file with a table is made only when asked for.
    const int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
        reportError(connection);
        sqlite3_close(connection);
        connection = nullptr;
        return 0;
    }
    if (create) {
        createTable(connection);
        return 1;
    }
    // SQLite reads a file lazily: look at the table now, so a file that is no archive
    // is refused once here instead of failing every query.
    Statement probe(connection, "SELECT name FROM files LIMIT 0;");
    if (!probe.get()) {
        reportError(connection);
        sqlite3_close(connection);
        connection = nullptr;
        return 0;
    }
    return 1;
}

int SourceArchiveFile::createTable(sqlite3* connection)
{
    Statement statement(connection, kCreateTable);
    if (!statement.get()) {
        reportError(connection);
        return 0;
    }
    int result;
    do {
        result = sqlite3_step(statement.get());
    } while (result == SQLITE_BUSY || result == SQLITE_ROW);
    if (result == SQLITE_DONE)
        return 1;
    reportError(connection);
    return 0;
}

int SourceArchiveFile::exists(sqlite3* connection, const std::string& entryName)
{
    Statement statement(connection, kExistsQuery);
    if (!statement.get()) {
        reportError(connection);
        return 0;
    }
    return existsWith(connection, statement.get(), entryName);
}

int SourceArchiveFile::readEntry(sqlite3* connection, const std::string& entryName, std::vector<uint8_t>& out)
{
    Statement statement(connection, kReadQuery);
    if (!statement.get()) {
        reportError(connection);
        return 0;
    }
    const int result = readWith(connection, statement.get(), entryName, out);
    if (!result)
        out.clear();
    return result;
}

bool SourceArchiveFile::canLoad(const Foundation::SharedPtr<Job>& job)
{
    Threading::ScopedLock lock(registry().lock);
    std::string entry;
    sqlite3* connection = resolve(job->options.url, entry);
    sqlite3_stmt* statement = connection ? cachedQuery(connection, false) : nullptr;
    if (!statement)
        return false;
    ResetOnExit reset(statement);
    return existsWith(connection, statement, entry) == 1;
}

bool SourceArchiveFile::load(const Foundation::SharedPtr<Job>& job)
{
    Threading::ScopedLock lock(registry().lock);
    std::string entry;
    sqlite3* connection = resolve(job->options.url, entry);
    sqlite3_stmt* statement = connection ? cachedQuery(connection, true) : nullptr;
    if (!statement)
        return false;
    ResetOnExit reset(statement);
    // A missing entry answers 0, so no separate existence query is needed.
    if (readWith(connection, statement, entry, job->data) != 1) {
        job->data.clear();
        return false;
    }
    // Archive data is already local: it is not copied into the disk cache.
    job->options.flags = static_cast<uint8_t>(job->options.flags & ~QueryOptions::FlagStoreInCache);
    return true;
}

} // namespace Resource
