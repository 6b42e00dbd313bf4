// The defaults file: {"key": {"type": T, "value": V}, ...} with T one of bool, int, real,
// string, date (seconds since 1970), data (base64), array and dict; JSON alone cannot tell
// 1 from 1.0 once written, nor a date from a number.
#include "platform/defaults/Defaults.h"

#include "platform/files/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

#include <cmath>
#include <limits>
#include <optional>

namespace platform {

namespace {

// Keeps a map of values in memory and mirrors it to a JSON file in which each value is wrapped
// with the name of its type. toTyped and fromTyped are the two directions of that wrapping, both
// recursive, and both give up on the whole value when one nested part fails. The constructor loads
// the file once; after that, reads come from m_values, and setObject and remove change the map and
// then rewrite the entire file through save(). m_values must hold only values toTyped accepts,
// because save() relies on it without a test.
std::optional<QJsonValue> toTyped(const QVariant& value)
{
    QJsonValue plain;
    QString type;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        type = "bool", plain = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        type = "int", plain = value.toLongLong();
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // The file's integers are signed 64-bit. Anything above 9223372036854775807 would turn
        // negative in toLongLong, so it is refused.
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        type = "int", plain = value.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        if (!std::isfinite(value.toDouble()))
            return std::nullopt; // JSON has no infinities, and NaN would come back as null
        type = "real", plain = value.toDouble();
        break;
    case QMetaType::QString:
        type = "string", plain = value.toString();
        break;
    case QMetaType::QDateTime:
        type = "date", plain = static_cast<double>(value.toDateTime().toMSecsSinceEpoch()) / 1000.0;
        break;
    case QMetaType::QByteArray:
        type = "data", plain = QString::fromLatin1(value.toByteArray().toBase64());
        break;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray items;
        for (const QVariant& item : value.toList()) {
            const auto typed = toTyped(item);
            if (!typed)
                return std::nullopt;
            // Items are wrapped one by one, so a list may mix types: 1 and "a" become
            // {"type":"int","value":1} and {"type":"string","value":"a"}.
            items.append(*typed);
        }
        type = "array", plain = items;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const auto typed = toTyped(it.value());
            if (!typed)
                return std::nullopt;
            entries.insert(it.key(), *typed);
        }
        type = "dict", plain = entries;
        break;
    }
    default:
        return std::nullopt;
    }
    return QJsonObject{{"type", type}, {"value", plain}};
}

// Undoes toTyped. The type name and the JSON kind of the value must agree: "int" with a text, an
// unknown name or something that is no object gives an invalid QVariant.
QVariant fromTyped(const QJsonValue& typed)
{
    const QJsonObject object = typed.toObject();
    const QString type = object.value("type").toString();
    const QJsonValue plain = object.value("value");
    if (type == "bool" && plain.isBool())
        return plain.toBool();
    // isDouble() holds for every JSON number, so only the type name tells an integer from a real;
    // toInteger() avoids the detour through double, which is exact only up to 2^53.
    if (type == "int" && plain.isDouble())
        return static_cast<qint64>(plain.toInteger());
    if (type == "real" && plain.isDouble())
        return plain.toDouble();
    if (type == "string" && plain.isString())
        return plain.toString();
    if (type == "date" && plain.isDouble())
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(plain.toDouble() * 1000.0), Qt::UTC);
    if (type == "data" && plain.isString()) {
        const auto decoded = QByteArray::fromBase64Encoding(plain.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // One character outside the base64 alphabet makes the value invalid instead of being
        // skipped. Empty data is still valid.
        return decoded ? QVariant(*decoded) : QVariant();
    }
    if (type == "array" && plain.isArray()) {
        QVariantList items;
        for (const QJsonValue& item : plain.toArray()) {
            QVariant value = fromTyped(item);
            // An invalid item fails the list as a whole; leaving it out would shift the items
            // behind it.
            if (!value.isValid())
                return {};
            items.append(value);
        }
        return items;
    }
    if (type == "dict" && plain.isObject()) {
        QVariantMap entries;
        const QJsonObject map = plain.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            QVariant value = fromTyped(it.value());
            if (!value.isValid())
                return {};
            entries.insert(it.key(), value);
        }
        return entries;
    }
    return {};
}

} // namespace

Defaults::Defaults(const QString& path) : m_path(path)
{
    load();
}

QByteArray Defaults::encode(const QVariant& value)
{
    const auto typed = toTyped(value);
    // An unsupported value gives empty bytes, which decode() turns into an invalid QVariant.
    return typed ? QJsonDocument(typed->toObject()).toJson(QJsonDocument::Compact) : QByteArray();
}

QVariant Defaults::decode(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isObject() ? fromTyped(document.object()) : QVariant();
}

// Fills m_values all at once or not at all: one malformed entry rejects the whole file.
void Defaults::load()
{
    // A write cut short by a kill leaves its temporary beside the file.
    removeAtomicWriteLeftovers(m_path);
    QFile file(m_path);
    // A missing file is the normal first start: the defaults are empty, with no warning and
    // nothing set aside.
    if (!file.exists())
        return;
    bool good = file.open(QIODevice::ReadOnly);
    QJsonParseError error{};
    const QJsonDocument document = good ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    file.close();
    // `good` has to be tested first, since the error object also says NoError when the file was
    // never opened and parsed.
    good = good && error.error == QJsonParseError::NoError && document.isObject();
    QVariantMap values;
    const QJsonObject object = document.object();
    // The loop ends at the first bad entry. That entry is still put into `values`, which is then
    // thrown away.
    for (auto it = object.begin(); good && it != object.end(); ++it) {
        QVariant value = fromTyped(it.value());
        good = value.isValid();
        values.insert(it.key(), value);
    }
    if (good) {
        m_values = values;
        return;
    }
    // Kept for whoever wants to look at it; the application goes on with empty defaults.
    const QString aside = m_path + ".corrupt";
    // QFile::rename does not replace an existing file, so an earlier ".corrupt" has to go first;
    // just the latest one is kept.
    QFile::remove(aside);
    QFile::rename(m_path, aside);
    qWarning().noquote() << "defaults: cannot read" << m_path << "- set aside as" << aside;
}

void Defaults::save()
{
    QJsonObject object;
    // Dereferenced without a test because both ways into m_values guarantee success: setObject
    // tries toTyped first, and load takes only what fromTyped could read.
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        object.insert(it.key(), *toTyped(it.value()));
    // The folder may not exist before the first write.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_lastError.clear();
    // Mode 0600 lets only the owner read and write the file. When writing fails, the change stays
    // in memory, and the next change tries again with the complete map.
    if (!writeFileAtomically(m_path, QJsonDocument(object).toJson(QJsonDocument::Indented), 0600, &m_lastError))
        qWarning().noquote() << "defaults:" << m_lastError;
}

QVariant Defaults::object(const QString& key) const
{
    return m_values.value(key);
}

// The result tells whether the value was accepted, not whether it reached the disk; lastError()
// tells that. A refused value leaves the key's earlier one in place.
bool Defaults::setObject(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    // A trial conversion whose result is dropped; it keeps values out of the map that save() could
    // not write.
    if (!toTyped(value)) {
        qWarning().noquote() << "defaults: a value of type" << value.typeName() << "cannot be kept for" << key;
        return false;
    }
    m_values.insert(key, value);
    save();
    return true;
}

void Defaults::remove(const QString& key)
{
    // Removing an absent key does not rewrite the file.
    if (m_values.remove(key) > 0)
        save();
}

bool Defaults::boolValue(const QString& key) const
{
    const QVariant value = object(key);
    // Texts are handled here because QVariant's own conversion takes any text but "", "0" and
    // "false" as true, so "NO" would read as true. Here "NO" is no number, toLongLong() gives 0
    // and the answer is false.
    if (value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        return text.compare("YES", Qt::CaseInsensitive) == 0 || text.compare("true", Qt::CaseInsensitive) == 0 ||
               text.toLongLong() != 0;
    }
    return value.toBool();
}

qint64 Defaults::integerValue(const QString& key) const
{
    // A text that is not a number, or a value with no numeric form, reads as 0, the same as an
    // absent key.
    return object(key).toLongLong();
}

double Defaults::doubleValue(const QString& key) const
{
    return object(key).toDouble();
}

QString Defaults::stringValue(const QString& key) const
{
    const QVariant value = object(key);
    const int id = value.metaType().id();
    // Without this test QVariant would convert data bytes to a text. Numbers and booleans do
    // convert: 3 reads as "3".
    if (id == QMetaType::QVariantList || id == QMetaType::QVariantMap || id == QMetaType::QByteArray)
        return {};
    return value.toString();
}

} // namespace platform
