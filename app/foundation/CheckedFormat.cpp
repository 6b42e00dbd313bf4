// The checked substitution: a small scanner over the conversions, then our own rendering.
#include "foundation/CheckedFormat.h"

#include <QMetaType>

#include <cmath>

namespace app {

namespace {

// Decides by the variant's stored type, not by whether its value would convert. A bool, or a
// string such as "12", therefore counts as no integer, and a bool fits none of the conversions.
bool isInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Integers count as numbers too, so 3 may fill %f, while a double never fills %d and so is never
// silently truncated.
bool isNumber(const QVariant& v)
{
    const int id = v.metaType().id();
    return isInteger(v) || id == QMetaType::Double || id == QMetaType::Float;
}

struct Conversion {
    QString flags;
    int width = 0;
    // -1 means that no precision was written, which differs from 0: "%f" renders 2.5 with six
    // decimals, "%.0f" with none.
    int precision = -1;
    QChar letter;
};

// Fills the body up to the width and never shortens it. The '-' flag is tested first and so wins
// over '0'. Callers pass numeric as false for text and for inf or nan, which must not get leading
// zeros.
QString pad(QString body, const Conversion& conversion, bool numeric)
{
    if (body.size() >= conversion.width)
        return body;
    const int missing = conversion.width - static_cast<int>(body.size());
    if (conversion.flags.contains('-'))
        return body + QString(missing, ' ');
    if (numeric && conversion.flags.contains('0') && conversion.precision < 0) {
        // Zeros go between the sign and the digits: "-5" at width 5 becomes "-0005", not "000-5".
        const int signs = (body.startsWith('-') || body.startsWith('+') || body.startsWith(' ')) ? 1 : 0;
        return body.left(signs) + QString(missing, '0') + body.mid(signs);
    }
    return QString(missing, ' ') + body;
}

// Expects digits without a sign. A minus comes before either flag, and '+' wins over the space
// when both are given.
QString withSign(QString digits, bool negative, const Conversion& conversion)
{
    if (negative)
        return "-" + digits;
    if (conversion.flags.contains('+'))
        return "+" + digits;
    if (conversion.flags.contains(' '))
        return " " + digits;
    return digits;
}

QString renderInteger(const QVariant& v, const Conversion& conversion)
{
    const QChar c = conversion.letter;
    const bool isSigned = c == 'd' || c == 'i';
    const qint64 value = v.toLongLong();
    const bool negative = isSigned && value < 0;
    // Negating in unsigned arithmetic keeps the smallest qint64 valid: its magnitude, 2^63, has no
    // signed counterpart, so negating it as signed would overflow.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    const int base = (c == 'x' || c == 'X') ? 16 : c == 'o' ? 8 : 10;
    QString digits = QString::number(magnitude, base);
    if (c == 'X')
        digits = digits.toUpper();
    // Precision is a minimum digit count and is applied before the sign is added, so -7 under
    // "%.3d" gives "-007".
    if (conversion.precision >= 0 && digits.size() < conversion.precision)
        digits.prepend(QString(conversion.precision - digits.size(), '0'));
    if (conversion.flags.contains('#') && magnitude != 0 && base != 10)
        digits.prepend(base == 16 ? (c == 'X' ? "0X" : "0x") : "0");
    return pad(withSign(digits, negative, conversion), conversion, true);
}

QString renderReal(const QVariant& v, const Conversion& conversion)
{
    const double value = v.toDouble();
    const QChar c = conversion.letter;
    // Handled apart because precision means nothing here. A nan compares false with 0 and so gets
    // no minus, while negative infinity becomes "-inf".
    if (!std::isfinite(value)) {
        const QString word = std::isnan(value) ? "nan" : "inf";
        return pad(withSign(c.isUpper() ? word.toUpper() : word, value < 0, conversion), conversion, false);
    }
    const int precision = conversion.precision >= 0 ? conversion.precision : 6;
    const char format = static_cast<char>(c.toLower().unicode());
    // The magnitude is formatted alone and the sign added afterwards. For 'g' the precision counts
    // significant digits, so 0 is raised to 1.
    QString digits = QString::number(std::fabs(value), format, format == 'g' ? std::max(precision, 1) : precision);
    if (c.isUpper())
        digits = digits.toUpper();
    // signbit, unlike a comparison with 0, also sees the sign of negative zero, which renders as
    // "-0.000000" under "%f".
    return pad(withSign(digits, std::signbit(value), conversion), conversion, true);
}

} // namespace

// Walks the text once, with i on the current character and next counting the arguments used. Any
// refusal drops the partial result. The error is written only on failure, so a caller's earlier
// text survives a success.
std::optional<QString> checkedFormat(const QString& format, const QVariantList& arguments, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QString result;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar ch = format[i];
        if (ch != '%') {
            result += ch;
            continue;
        }
        if (++i >= format.size())
            return fail("a lone % at the end");
        if (format[i] == '%') {
            result += '%';
            continue;
        }
        Conversion conversion;
        // A leading 0 is taken here as a flag, so "%05d" leaves 5 as the width.
        while (i < format.size() && QStringLiteral("-+ 0#").contains(format[i]))
            conversion.flags += format[i++];
        qsizetype start = i;
        while (i < format.size() && format[i].isDigit())
            ++i;
        // Only after the digits can "%1$d" be told from a width of 1, so this test follows the
        // scan.
        if (i < format.size() && format[i] == '$')
            return fail("positional arguments are not taken");
        // Counting digits before the conversion bounds the padding a settings text can ask for,
        // and keeps toInt within range.
        if (i - start > 4)
            return fail("a width beyond 9999");
        conversion.width = format.mid(start, i - start).toInt();
        if (i < format.size() && format[i] == '.') {
            start = ++i;
            while (i < format.size() && format[i].isDigit())
                ++i;
            if (i - start > 2)
                return fail("a precision beyond 99");
            // A dot without digits yields an empty piece, which toInt reads as 0, so "%.f" acts
            // like "%.0f".
            conversion.precision = format.mid(start, i - start).toInt();
        }
        // Length modifiers are skipped without effect, since the variant itself knows the size of
        // its value.
        while (i < format.size() && QStringLiteral("hlqLztj").contains(format[i]))
            ++i;
        if (i >= format.size())
            return fail("a conversion cut short");
        conversion.letter = format[i];
        const QChar c = conversion.letter;
        const bool text = c == '@' || c == 's';
        const bool integer = QStringLiteral("diuxXo").contains(c);
        const bool real = QStringLiteral("fFeEgG").contains(c);
        if (!text && !integer && !real)
            return fail(QString("the conversion %%1 is not taken").arg(c));
        // Must precede the list access below, which needs a valid index.
        if (next >= arguments.size())
            return fail(QString("more conversions than the %1 arguments").arg(arguments.size()));
        // next moves on here, so the refusal message below counts conversions and arguments from
        // 1.
        const QVariant& argument = arguments[next++];
        if (text && (argument.metaType().id() == QMetaType::QString || (c == '@' && isNumber(argument))))
            result += pad(argument.toString(), conversion, false);
        else if (integer && isInteger(argument))
            result += renderInteger(argument, conversion);
        else if (real && isNumber(argument))
            result += renderReal(argument, conversion);
        else
            return fail(QString("conversion %1 does not take argument %2 (%3)").arg(next).arg(next).arg(argument.typeName()));
    }
    // Leftover arguments are refused as well: "100%%" with one argument fails, because "%%" uses
    // none.
    if (next != arguments.size())
        return fail(QString("%1 conversions for %2 arguments").arg(next).arg(arguments.size()));
    return result;
}

} // namespace app
