// Turns an XML document into nested dictionaries: each element a dictionary of its attributes
// ("@name"), its children by name (a list when a name repeats) and its text ("text"); an
// element with text only becomes the text, an empty one is dropped. Values stay texts.
// The tree is held in a JSON value of objects, arrays and strings.
#pragma once
#include <QByteArray>
#include <QString>

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app {

class XMLReader {
public:
    // Answers larger than this or nested deeper are refused (no tree).
    static constexpr qsizetype kMaxDocumentBytes = 8 * 1024 * 1024;
    static constexpr int kMaxDepth = 256;

    // The root dictionary, whose one key is the document element's name; none when the bytes
    // are not well-formed XML, hold a document type declaration, or pass the caps.
    static std::optional<Json::Value> dictionaryForXMLData(const QByteArray& data);
    // The same, keeping no more than `maxRepeats` elements of one name in one element: the
    // later ones are read (the document must still be well-formed) but not kept.
    static std::optional<Json::Value> dictionaryForXMLData(const QByteArray& data, std::size_t maxRepeats);
    static std::optional<Json::Value> dictionaryForXMLString(const QString& text);
    // The application resource "<name>.xml".
    static std::optional<Json::Value> dictionaryForPath(const QString& name);

    std::optional<Json::Value> objectWithData(const QByteArray& data);

    // The parser's events (called by the parser only).
    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characters(const char* text, int length);

private:
    void fail();

    void* m_parser = nullptr; // the running parser
    Json::Value m_root;
    // The open elements' dictionaries; the bottom is the root. The pointers stay valid while
    // the element is open: only closed siblings are moved when a name turns into a list.
    std::vector<Json::Value*> m_dictionaryStack;
    std::string m_textInProgress;
    bool m_failed = false;
    std::size_t m_maxRepeats = 0; // 0: all kept
    // Open elements inside one that is not kept.
    int m_skipping = 0;
};

// The value at a dotted path below a dictionary: dictionary keys by name, list items by
// position or "last"; none when a step does not lead anywhere.
std::optional<Json::Value> retrieveForPath(const Json::Value& dictionary, const QString& path);

} // namespace app
