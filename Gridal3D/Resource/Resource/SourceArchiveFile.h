// The "Archive" source: reads named, optionally zlib-compressed entries of SQLite
// archive files addressed as "archive://<name>/<entry>", through a process-wide
// registry of archive names, URL aliases and open connections.
#pragma once
#include "Resource/ISource.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace Resource {

class SourceArchiveFile : public ISource {
public:
    SourceArchiveFile();
    ~SourceArchiveFile() override;

    bool canLoad(const Foundation::SharedPtr<Job>& job) override;
    bool load(const Foundation::SharedPtr<Job>& job) override;
    void store(const Foundation::SharedPtr<Job>&) override {}
    // Closes every connection and forgets every archive and alias.
    void close() override;

    // Registry operations; each takes the registry lock.
    static void registerArchive(const std::string& name, const std::string& path);
    // The path registered under a name; false when the name is free.
    static bool registeredPath(const std::string& name, std::string& path);
    static void registerAlias(const std::string& alias, const std::string& replacement);
    // Closes the archive's connection; it stays registered and is opened again on use.
    static void closeArchive(const std::string& name);

    // Database operations on a connection the caller does not share between threads.
    // Opens read-only unless `create` asks for a new, writable archive with its table.
    static int openDatabase(sqlite3*& connection, const std::string& path, bool create);
    static int createTable(sqlite3* connection);
    static int exists(sqlite3* connection, const std::string& entryName);
    static int readEntry(sqlite3* connection, const std::string& entryName, std::vector<uint8_t>& out);
};

} // namespace Resource
