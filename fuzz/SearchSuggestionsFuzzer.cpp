// Search suggestion answers through the connector's reader: never more rows than were asked for.
#include "search/SearchSuggestConnector.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto suggestions = app::SearchSuggestConnector::suggestionsFromAnswer(body);
    if (suggestions && suggestions->size() > app::SearchSuggestConnector::kNumberOfHits)
        __builtin_trap();
    return 0;
}
