// XML to nested dictionaries over expat's event parser: no recursion, no document type
// declarations (so no entities of any kind beyond the built-in five), capped size and depth.
#include "foundation/XMLReader.h"

#include "AppPlatform.h"

#include <QFile>

#include <cstring>

#include <expat.h>

namespace app {

namespace {

// Ties the expat parser to a unique_ptr, so that every way out of objectWithData after its
// creation frees it.
struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Expat hands each handler the pointer given to XML_SetUserData; the cast holds because
// objectWithData passes the reader itself there.
XMLReader& readerOf(void* userData)
{
    return *static_cast<XMLReader*>(userData);
}

void trimInto(std::string& out, const char* text, int length)
{
    int begin = 0, end = length;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // A piece of blanks only, such as the indentation between two tags, adds nothing, so it does
    // not count as an element's text.
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    out.append(text + begin, static_cast<size_t>(end - begin));
}

// The leading integer of a text, 0 when it starts with none; clamped to int's range.
long long leadingInteger(const QString& text)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    long long value = 0;
    // Only ASCII digits count, as isDigit also accepts those of other scripts. Capping at every
    // step keeps the multiplication from overflowing however long the number is; "12abc" gives 12.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i)
        value = std::min<long long>(value * 10 + (t[i].unicode() - '0'), 1LL << 40);
    return negative ? -value : value;
}

} // namespace

std::optional<Json::Value> XMLReader::dictionaryForXMLData(const QByteArray& data)
{
    XMLReader reader;
    return reader.objectWithData(data);
}

std::optional<Json::Value> XMLReader::dictionaryForXMLData(const QByteArray& data, std::size_t maxRepeats)
{
    XMLReader reader;
    // Set before the parse, since startElement consults it; objectWithData resets the other state
    // but leaves this setting alone.
    reader.m_maxRepeats = maxRepeats;
    return reader.objectWithData(data);
}

std::optional<Json::Value> XMLReader::dictionaryForXMLString(const QString& text)
{
    return dictionaryForXMLData(text.toUtf8());
}

std::optional<Json::Value> XMLReader::dictionaryForPath(const QString& name)
{
    if (!AppPlatform::exists())
        return std::nullopt;
    const QString path = AppPlatform::current().bundle().pathForResource(name, "xml");
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxDocumentBytes)
        return std::nullopt;
    return dictionaryForXMLData(file.readAll());
}

std::optional<Json::Value> XMLReader::objectWithData(const QByteArray& data)
{
    // A fresh start for each document. The stack points at m_root itself, so the root must stay in
    // place until parsing ends.
    m_root = Json::Value(Json::objectValue);
    m_dictionaryStack.assign(1, &m_root);
    m_textInProgress.clear();
    m_failed = false;
    m_skipping = 0;
    // This cap also keeps the size within int for the cast in the XML_Parse call.
    if (data.size() > kMaxDocumentBytes)
        return std::nullopt;

    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return std::nullopt;
    XML_Parser p = parser.get();
    // Lets fail() stop the parse from inside a handler; cleared again below, before the parser is
    // freed.
    m_parser = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(
        p, [](void* self, const XML_Char* name, const XML_Char** attributes) { readerOf(self).startElement(name, attributes); },
        [](void* self, const XML_Char* name) { readerOf(self).endElement(name); });
    XML_SetCharacterDataHandler(p, [](void* self, const XML_Char* text, int length) { readerOf(self).characters(text, length); });
    // Document type declarations are refused outright: with them go internal and external
    // entities and their expansion.
    XML_SetStartDoctypeDeclHandler(p, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        readerOf(self).fail();
    });
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

    // The whole document goes in as the final piece, so one that breaks off early is an error
    // here.
    const XML_Status status = XML_Parse(p, data.constData(), static_cast<int>(data.size()), XML_TRUE);
    const bool ok = status == XML_STATUS_OK && !m_failed;
    m_parser = nullptr;
    m_dictionaryStack.clear();
    m_textInProgress.clear();
    if (!ok)
        return std::nullopt;
    return std::move(m_root);
}

void XMLReader::startElement(const char* name, const char** attributes)
{
    if (m_failed)
        return;
    // The stack includes the root and skipped levels count too, so 256 nested elements pass and
    // the 257th fails, even inside an element that is not kept.
    if (static_cast<int>(m_dictionaryStack.size()) + m_skipping > kMaxDepth)
        return fail();
    if (m_skipping) {
        ++m_skipping;
        return;
    }
    Json::Value& parent = *m_dictionaryStack.back();
    if (m_maxRepeats) {
        // Looks the name up without creating it. A lone entry counts as one: with a cap of 2 the
        // second element makes a list of two, and the third is skipped.
        const Json::Value* kept = parent.find(name, name + std::strlen(name));
        if (kept && (kept->isArray() ? kept->size() : 1u) >= m_maxRepeats) {
            // Past the cap: read, not kept.
            m_skipping = 1;
            return;
        }
    }
    Json::Value element(Json::objectValue);
    // Expat lists names and values alternately, ended by a null. No XML name starts with "@", so
    // an attribute cannot collide with a child.
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
        element[std::string("@") + attributes[i]] = attributes[i + 1];

    Json::Value* placed = nullptr;
    if (!parent.isMember(name)) {
        placed = &(parent[name] = std::move(element));
    } else {
        // The second element of a name turns the entry into a list: with "1" already there, it
        // becomes ["1"], and then the new dictionary is appended.
        Json::Value& entry = parent[name];
        if (!entry.isArray()) {
            Json::Value list(Json::arrayValue);
            list.append(std::move(entry));
            entry = std::move(list);
        }
        placed = &entry.append(std::move(element));
    }
    m_dictionaryStack.push_back(placed);
}

void XMLReader::endElement(const char* name)
{
    // Back at zero, the skipped element itself has closed, and the stack's top is still its
    // parent.
    if (m_skipping) {
        --m_skipping;
        return;
    }
    if (m_failed || m_dictionaryStack.size() < 2)
        return;
    Json::Value* element = m_dictionaryStack.back();
    m_dictionaryStack.pop_back();
    Json::Value& parent = *m_dictionaryStack.back();
    // Either the closing element itself or the list whose last item it is.
    Json::Value& entry = parent[name];

    if (!m_textInProgress.empty()) {
        // With attributes or kept children the dictionary stays and gains the text; otherwise the
        // text replaces it. So <a id="1">x</a> gives {"@id": "1", "text": "x"}, while <a>x</a>
        // gives just "x".
        if (!element->empty()) {
            (*element)["text"] = m_textInProgress;
        } else if (entry.isArray()) {
            entry[entry.size() - 1] = m_textInProgress;
        } else {
            entry = m_textInProgress;
        }
        m_textInProgress.clear();
    } else if (element->empty()) {
        // <a>x</a><a/> leaves the list ["x"], which does not turn back into a single value. An
        // empty document element leaves the root without keys, which is still a result rather than
        // none.
        if (entry.isArray()) {
            Json::Value removed;
            entry.removeIndex(entry.size() - 1, &removed);
        } else {
            parent.removeMember(name);
        }
    }
}

void XMLReader::characters(const char* text, int length)
{
    if (m_failed || m_skipping)
        return;
    trimInto(m_textInProgress, text, length);
    // The input's cap does not bound this text, as expat delivers UTF-8: a Latin-1 "é" grows from
    // one byte to two.
    if (static_cast<qsizetype>(m_textInProgress.size()) > kMaxDocumentBytes)
        fail();
}

void XMLReader::fail()
{
    // Expat may still make some calls after being stopped, so the handlers check this flag as
    // well.
    m_failed = true;
    if (m_parser)
        XML_StopParser(static_cast<XML_Parser>(m_parser), XML_FALSE);
}

std::optional<Json::Value> retrieveForPath(const Json::Value& dictionary, const QString& path)
{
    if (!dictionary.isObject())
        return std::nullopt;
    const QStringList parts = path.split('.');
    // Splitting gives at least one part, even for an empty path, so the first is there to read.
    const std::string first = parts[0].toStdString();
    const Json::Value* value = dictionary.find(first.data(), first.data() + first.size());
    for (qsizetype i = 1; value && i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (value->isArray()) {
            if (part == "last") {
                value = value->empty() ? nullptr : &(*value)[value->size() - 1];
            } else {
                const long long index = leadingInteger(part);
                // Compared before narrowing, so a huge number cannot wrap round to a valid
                // position. A part without leading digits reads as 0 and takes the first item.
                value = index >= 0 && index < static_cast<long long>(value->size())
                            ? &(*value)[static_cast<Json::ArrayIndex>(index)]
                            : nullptr;
            }
        } else if (value->isObject()) {
            // An element that occurred once is no list, so "0" or "last" is looked up here as a
            // key.
            const std::string key = part.toStdString();
            value = value->find(key.data(), key.data() + key.size());
        } else {
            value = nullptr;
        }
    }
    if (!value)
        return std::nullopt;
    // Hands out a copy of the whole subtree, independent of the dictionary.
    return *value;
}

} // namespace app
