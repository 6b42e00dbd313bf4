// User defaults: small per-user values by key, kept in one JSON file that is rewritten
// after every change. Each value keeps its type across a reload: booleans stay booleans,
// integers integers, reals reals, and dates, data, lists and dictionaries come back as such.
#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace platform {

class Defaults {
public:
    // Reads `path` when it exists. A file that cannot be read as defaults is renamed to
    // `path` + ".corrupt" with a warning and the defaults start empty.
    explicit Defaults(const QString& path);

    // An invalid QVariant when the key is absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }

    // Booleans, integers, reals, texts, dates, data, lists and string-keyed dictionaries of
    // them; anything else is refused with a warning. An invalid value removes the key.
    bool setObject(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Readers with the usual conversions: absent reads as false, 0, 0.0 or the empty text;
    // the texts "YES", "true" and non-zero numbers read as true.
    bool boolValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    QString stringValue(const QString& key) const;

    // The last write failure, empty when the file is up to date.
    const QString& lastError() const { return m_lastError; }

    // The typed JSON form of one value, and back (an invalid QVariant when malformed).
    static QByteArray encode(const QVariant& value);
    static QVariant decode(const QByteArray& json);

private:
    void load();
    void save();

    QString m_path;
    QVariantMap m_values;
    QString m_lastError;
};

} // namespace platform
