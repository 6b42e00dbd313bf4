// Fills a printf-style format text that comes from outside the program (settings) with
// arguments, without ever handing the text to printf: each conversion is matched against
// its argument by count and type first, and a text that does not fit is refused.
#pragma once
#include <QString>
#include <QVariantList>

#include <optional>

namespace app {

// Conversions: %@ and %s (text; %@ also takes a number), %d %i %u %x %X %o (integer),
// %f %F %e %E %g %G (number), each with optional flags "-+ 0#", width, precision and a
// length modifier (h, hh, l, ll, q, L, z, t, j); "%%" is a percent sign. Positional
// arguments, "*" widths, %n, %p and %c are refused. None (with `error` set) when the text
// does not fit the arguments.
std::optional<QString> checkedFormat(const QString& format, const QVariantList& arguments, QString* error = nullptr);

} // namespace app
