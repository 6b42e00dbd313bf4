// Localisation tables: `"key" = "value";` text files (UTF-8, or UTF-16 with a byte-order
// mark) with C comments and backslash escapes, or the same table as a property list.
#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace platform {

using StringsTable = QHash<QString, QString>;

// No table (and `error` says where it broke) when the text is not a strings table; a table
// is taken whole or not at all.
std::optional<StringsTable> parseStringsTable(const QByteArray& bytes, QString* error = nullptr);

} // namespace platform
