// Property lists through libplist, converted to and from Qt values.
#include "platform/bundle/PropertyList.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace platform {

namespace {

// Seconds between 1 January 1970 and the property lists' reference date, 1 January 2001.
constexpr qint64 kReferenceDateOffset = 978307200;

// Frees a node together with everything below it. The unique_ptr leaves a null pointer alone, so a
// failed parse or conversion needs no test before its owner goes out of scope.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Takes over a string the library allocated: the text is copied and the buffer freed, so the
// caller must not touch the pointer afterwards. Null gives a null QString.
QString takeText(char* text)
{
    QString result = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return result;
}

// Copies a node and all below it into Qt values by recursion. The result shares no memory with the
// tree, which stays the caller's to free. An invalid QVariant means failure and containers pass it
// upwards, so one node of an unsupported type refuses the whole list.
QVariant toVariant(plist_t node, int depth)
{
    // Nesting deeper than any real property list is refused rather than recursed into.
    if (!node || depth > 512)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        // Negative integers arrive as their 64-bit two's complement.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return static_cast<qint64>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        // By pointer: the copying getter asserts (ends the process) on a string that holds a
        // zero byte. The text ends at that byte, as it did when copied.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // A QVariant holding a null QString is still valid, so this does not make the surrounding
        // array or dictionary fail.
        if (!text)
            return QString();
        const uint64_t bound = std::min<uint64_t>(length, std::numeric_limits<int>::max());
        const size_t used = strnlen(text, static_cast<size_t>(bound));
        return QString::fromUtf8(text, static_cast<qsizetype>(used));
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The sum is made in 64 bits, since milliseconds since 1970 do not fit in 32. One second
        // and 500000 microseconds after the reference date give (978307200 + 1) * 1000 + 500 =
        // 978307201500.
        const qint64 ms = (kReferenceDateOffset + seconds) * 1000 + microseconds / 1000;
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        if (length > static_cast<uint64_t>(std::numeric_limits<int>::max()))
            return {};
        return QByteArray(data, static_cast<qsizetype>(length));
    }
    // A UID turns into an ordinary integer, so fromVariant writes it back as an integer node and
    // not as a UID.
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return static_cast<qint64>(value);
    }
    case PLIST_ARRAY: {
        QVariantList items;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            QVariant item = toVariant(plist_array_get_item(node, i), depth + 1);
            if (!item.isValid())
                return {};
            items.append(item);
        }
        return items;
    }
    case PLIST_DICT: {
        QVariantMap entries;
        plist_dict_iter iterator = nullptr;
        // The iterator is allocated by the library and must be freed on both ways out: the normal
        // end and the early return for a bad value.
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            // A null value marks the end of the dictionary. Freeing the key is harmless when it is
            // null too.
            if (!value) {
                std::free(key);
                break;
            }
            // The key is a copy handed to us, which takeText frees; the value still belongs to the
            // dictionary and must not be freed here.
            const QString name = takeText(key);
            QVariant item = toVariant(value, depth + 1);
            if (!item.isValid()) {
                std::free(iterator);
                return {};
            }
            entries.insert(name, item);
        }
        std::free(iterator);
        return entries;
    }
    default:
        return {};
    }
}

// Builds a new tree that the caller owns, or returns null when the value, or anything nested in
// it, has a type without a case here.
plist_t fromVariant(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // A negative number goes in as its two's complement: -1 becomes 2^64 - 1, and the cast in
        // toVariant makes it -1 again.
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
        // Splits the milliseconds into whole seconds and a rest in microseconds: 1500 gives 1 and
        // 500000.
        return plist_new_date(static_cast<int32_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t node = fromVariant(item);
            if (!node) {
                // The array owns the items appended so far, so this frees them as well.
                plist_free(array);
                return nullptr;
            }
            // Appending hands the node over to the array; freeing it here too would free it twice.
            plist_array_append_item(array, node);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t node = fromVariant(it.value());
            if (!node) {
                plist_free(dict);
                return nullptr;
            }
            // The dictionary takes over the node, as the array does above, but copies the key,
            // whose UTF-8 buffer lives only for this statement.
            plist_dict_set_item(dict, it.key().toUtf8().constData(), node);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

} // namespace

QVariant readPropertyList(const QByteArray& bytes)
{
    // The size is handed to the library as 32 bits, so larger input is refused before the cast
    // could cut it.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max())
        return {};
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    // Holds the tree until toVariant has copied it. When parsing fails, root stays null and
    // toVariant answers with an invalid value.
    const PlistPtr owner(root);
    return toVariant(root, 0);
}

QByteArray writePropertyList(const QVariant& value, bool binary)
{
    const PlistPtr root(fromVariant(value));
    if (!root)
        return {};
    char* text = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root.get(), &text, &length);
    else
        plist_to_xml(root.get(), &text, &length);
    // The bytes are copied before the library's buffer is freed; a null buffer gives an empty
    // result.
    QByteArray result(text, static_cast<qsizetype>(length));
    std::free(text);
    return result;
}

} // namespace platform
