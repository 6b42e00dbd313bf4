// Pieces of map search answers as the directory's back end writes them, for the search tests.
#pragma once
#include <string>

namespace apptest {

// A company list of one page: `count` hits with ids "c<offset>" on, and its counts.
inline std::string companyPage(int count, int offset, int totalHits = 100)
{
    std::string features;
    for (int i = 0; i < count; ++i)
        features += (i ? "," : "") + std::string(R"({"type": "Feature", "id": "c)") + std::to_string(offset + i) + "\"}";
    return R"({"features": [)" + features + R"(], "hits": )" + std::to_string(count) +
           R"(, "totalHits": )" + std::to_string(totalHits) + R"(, "offset": )" + std::to_string(offset) +
           R"(, "pageSize": )" + std::to_string(count) + "}";
}

} // namespace apptest
