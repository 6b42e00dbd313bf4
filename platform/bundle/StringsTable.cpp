// The strings-table reader: a small hand-written scanner over the decoded text.
#include "platform/bundle/StringsTable.h"

#include "platform/bundle/PropertyList.h"

#include <QStringDecoder>
#include <QVariantMap>

namespace platform {

namespace {

// Turns the bytes of a localisation table into a hash of keys and texts. parseStringsTable first
// looks at how the bytes begin: a property list goes through readPropertyList, anything else is
// decoded to text and given to a Scanner. The scanner moves one position, m_pos, forward through
// the text, and parse() reads entry after entry with token() and skipSpaceAndComments(). The first
// failure records its message and line in m_error, and an empty optional then travels up to the
// caller, so no partial table gets out.
class Scanner {
public:
    explicit Scanner(const QString& text) : m_text(text) {}

    std::optional<StringsTable> parse()
    {
        StringsTable table;
        for (;;) {
            if (!skipSpaceAndComments())
                return std::nullopt;
            // The end of the text is accepted only here, between entries, so an empty text or one
            // of comments alone gives an empty table.
            if (atEnd())
                return table;
            const auto key = token();
            if (!key || !skipSpaceAndComments())
                return std::nullopt;
            QString value = *key; // `"key";` alone stands for itself
            if (peek() == '=') {
                ++m_pos;
                if (!skipSpaceAndComments())
                    return std::nullopt;
                const auto given = token();
                if (!given || !skipSpaceAndComments())
                    return std::nullopt;
                value = *given;
            }
            // At the end of the text peek() gives a null character, which matches neither '=' nor
            // ';', so an entry cut short ends here as an error.
            if (peek() != ';')
                return fail("expected ';'");
            ++m_pos;
            // A key that appears twice keeps its last value.
            table.insert(*key, value);
        }
    }

    QString error() const { return m_error; }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }

    std::nullopt_t fail(const char* what)
    {
        const int line = static_cast<int>(m_text.left(m_pos).count('\n')) + 1;
        m_error = QString("line %1: %2").arg(line).arg(what);
        return std::nullopt;
    }

    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            if (peek().isSpace()) {
                ++m_pos;
            } else if (m_text.mid(m_pos, 2) == "//") {
                // Stops on the newline itself, which the next round skips as space.
                while (!atEnd() && peek() != '\n')
                    ++m_pos;
            } else if (m_text.mid(m_pos, 2) == "/*") {
                const qsizetype end = m_text.indexOf("*/", m_pos + 2);
                if (end < 0) {
                    fail("comment not closed");
                    return false;
                }
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isBareChar(QChar c)
    {
        return c.isLetterOrNumber() || QStringLiteral("_$+/:.-").contains(c);
    }

    // Reads a quoted text or a bare word such as `CFName`. Success always moves m_pos; where
    // neither starts, as after the '=' in `"a" = ;`, it fails.
    std::optional<QString> token()
    {
        if (peek() == '"')
            return quoted();
        const qsizetype start = m_pos;
        while (!atEnd() && isBareChar(peek()))
            ++m_pos;
        if (m_pos == start)
            return fail("expected a quoted text");
        return m_text.mid(start, m_pos - start);
    }

    // Moves on only when the digits were read; with too few characters left, or none that make a
    // number, m_pos stays put.
    std::optional<uint> hexDigits(int count)
    {
        if (m_pos + count > m_text.size())
            return std::nullopt;
        bool ok = false;
        const uint value = m_text.mid(m_pos, count).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        m_pos += count;
        return value;
    }

    // Expects m_pos on the opening quote and leaves it behind the closing one. Line breaks inside
    // the quotes are kept as part of the text.
    std::optional<QString> quoted()
    {
        ++m_pos; // opening quote
        QString result;
        while (!atEnd() && peek() != '"') {
            const QChar c = m_text[m_pos++];
            if (c != '\\') {
                result += c;
                continue;
            }
            // A backslash as the very last character leaves the loop and is reported below as a
            // text not closed.
            if (atEnd())
                break;
            const QChar e = m_text[m_pos++];
            switch (e.unicode()) {
            case 'n': result += '\n'; break;
            case 't': result += '\t'; break;
            case 'r': result += '\r'; break;
            case 'a': result += '\a'; break;
            case 'b': result += '\b'; break;
            case 'f': result += '\f'; break;
            case 'v': result += '\v'; break;
            case 'U':
            case 'u': {
                const auto code = hexDigits(4);
                if (!code)
                    return fail("bad \\U escape");
                // Each escape adds one UTF-16 unit, so a character beyond U+FFFF is written as two
                // escapes, its surrogate pair.
                result += QChar(static_cast<char16_t>(*code));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // Up to three octal digits.
                    uint value = e.unicode() - '0';
                    for (int i = 0; i < 2 && !atEnd() && peek() >= '0' && peek() <= '7'; ++i)
                        value = value * 8 + (m_text[m_pos++].unicode() - '0');
                    // For example, \101 gives (1 * 8 + 0) * 8 + 1 = 65, the letter A.
                    result += QChar(static_cast<char16_t>(value));
                } else {
                    result += e; // \" \\ \' and any other character stand for themselves
                }
            }
        }
        if (atEnd())
            return fail("quoted text not closed");
        ++m_pos; // closing quote
        return result;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

} // namespace

std::optional<StringsTable> parseStringsTable(const QByteArray& bytes, QString* error)
{
    // Bytes that begin like a property list are judged as one only: if reading fails, the text
    // scanner is not tried.
    if (bytes.startsWith("bplist") || bytes.trimmed().startsWith("<?xml")) {
        const QVariant list = readPropertyList(bytes);
        if (list.metaType().id() != QMetaType::QVariantMap) {
            if (error)
                *error = "not a dictionary of texts";
            return std::nullopt;
        }
        StringsTable table;
        const QVariantMap map = list.toMap();
        // Values that are not texts are converted: a number becomes its digits, a nested list or
        // dictionary an empty text.
        for (auto it = map.begin(); it != map.end(); ++it)
            table.insert(it.key(), it.value().toString());
        return table;
    }
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decode(encoding);
    // The decoder works only when its result is turned into a QString, so this type must be
    // spelled out: with `auto`, hasError() below would be asked before anything was decoded.
    QString text = decode(bytes);
    if (decode.hasError()) {
        if (error)
            *error = "not valid text";
        return std::nullopt;
    }
    // A byte-order mark left in the text is neither space nor a bare character, and would make the
    // first key fail.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    Scanner scanner(text);
    auto table = scanner.parse();
    if (!table && error)
        *error = scanner.error();
    return table;
}

} // namespace platform
