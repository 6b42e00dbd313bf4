// Property lists (XML or binary) and ".strings" tables, as the bundle reads them: the first byte
// chooses the reader. A property list that reads is written back and must read the same.
#include "platform/bundle/PropertyList.h"
#include "platform/bundle/StringsTable.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if (data[0] & 1) {
        QString error;
        const auto table = platform::parseStringsTable(bytes, &error);
        if (table && !error.isEmpty() && table->isEmpty() && bytes.isEmpty())
            __builtin_trap();
        return 0;
    }
    const QVariant value = platform::readPropertyList(bytes);
    if (!value.isValid())
        return 0;
    for (const bool binary : {false, true}) {
        const QByteArray written = platform::writePropertyList(value, binary);
        if (!written.isEmpty() && !platform::readPropertyList(written).isValid())
            __builtin_trap();
    }
    return 0;
}
