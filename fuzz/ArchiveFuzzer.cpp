// libFuzzer target over archive entries: each input becomes one row of an archive (its
// stored bytes, compression flag and claimed size), which the archive source then reads.
#include "Resource/SourceArchiveFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sqlite3.h>
#include <vector>

namespace {

sqlite3* g_archive = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Resource::SourceArchiveFile::openDatabase(g_archive, ":memory:", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_archive || size < 9 || size > (1u << 20))
        return 0;
    // One byte of compression flag, eight of claimed size, then the stored bytes.
    const int compression = data[0] % 3;
    int64_t claimed = 0;
    std::memcpy(&claimed, data + 1, 8);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(g_archive, "INSERT OR REPLACE INTO files VALUES ('entry', ?1, ?2, ?3);", -1, &insert,
                           nullptr) != SQLITE_OK)
        return 0;
    sqlite3_bind_blob(insert, 1, data + 9, static_cast<int>(size - 9), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, compression);
    sqlite3_bind_int64(insert, 3, claimed);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    std::vector<uint8_t> out;
    Resource::SourceArchiveFile::readEntry(g_archive, "entry", out);
    return 0;
}
