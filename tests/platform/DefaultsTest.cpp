// User defaults: every kept type survives a reload, a broken file is set aside.
#include "platform/defaults/Defaults.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::Defaults;

// ASSERT_TRUE returns from this helper only, so a failed open is reported but the calling test
// runs on. The folder must already exist. The QFile destructor flushes and closes, so the text is
// on disk once this returns.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(Defaults, ValuesKeepTheirTypesAcrossAReload)
{
    QTemporaryDir home;
    // QTemporaryDir creates only its own folder, so Preferences is missing until the defaults are
    // written.
    const QString path = home.filePath("Preferences/defaults.json");
    // 9007199254740993 is 2^53 + 1 and would come back as ...992 if it passed through a double.
    // 1.0 must not return as an integer. The byte array needs its explicit length 3, as its first
    // byte is a zero.
    const QVariantMap values{
        {"yes", true},
        {"no", false},
        {"count", qint64(3)},
        {"big", qint64(9007199254740993)}, // beyond a double's exact integers
        {"whole real", 1.0},
        {"real", 2.5},
        {"text", QString("Ålesund \"quoted\"")},
        {"date", QDateTime::fromMSecsSinceEpoch(1748736000250, Qt::UTC)},
        {"data", QByteArray("\x00\xff\x10", 3)},
        {"list", QVariantList{true, qint64(2), QString("three")}},
        {"dict", QVariantMap{{"inner", QVariantMap{{"flag", false}}}}},
    };
    {
        // The inner scope destroys the writer, so the values checked below can come only from the
        // file.
        Defaults defaults(path);
        for (auto it = values.begin(); it != values.end(); ++it)
            ASSERT_TRUE(defaults.setObject(it.key(), it.value())) << it.key().toStdString();
        EXPECT_TRUE(defaults.lastError().isEmpty());
    }
    const Defaults reloaded(path);
    EXPECT_EQ(reloaded.keys().size(), values.size());
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QVariant value = reloaded.object(it.key());
        // The type is checked apart from the value because QVariant compares numbers across types:
        // qint64(1) equals 1.0.
        EXPECT_EQ(value.metaType().id(), it.value().metaType().id()) << it.key().toStdString();
        EXPECT_EQ(value, it.value()) << it.key().toStdString();
    }
    // Only its owner may read the file.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(Defaults, ABrokenFileIsSetAsideAndTheDefaultsStartEmpty)
{
    // The cases go from text that is no JSON, through a wrong top-level type, to single bad
    // entries: a value not matching its type, an entry without the type wrapper, and an unknown
    // type inside a list. One bad entry condemns the whole file. The 2000 open brackets test deep
    // nesting.
    const QByteArray broken[] = {
        "{not json",
        "[1, 2]",
        R"({"flag": {"type": "bool", "value": 3}})",
        R"({"flag": true})",
        R"({"data": {"type": "data", "value": "***"}})",
        R"({"list": {"type": "array", "value": [{"type": "nothing"}]}})",
        QByteArray(2000, '['),
    };
    for (const QByteArray& text : broken) {
        QTemporaryDir home;
        const QString path = home.filePath("defaults.json");
        writeText(path, text);
        Defaults defaults(path);
        EXPECT_TRUE(defaults.keys().isEmpty()) << text.left(60).toStdString();
        QFile aside(path + ".corrupt");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), text) << "kept as it was";
        // Checked before the next setObject, which creates the file at this path again.
        EXPECT_FALSE(QFileInfo::exists(path));
        // The defaults go on working.
        EXPECT_TRUE(defaults.setObject("after", true));
        // A second instance reads the file while the first is still alive, so setObject must have
        // written it before returning.
        EXPECT_TRUE(Defaults(path).object("after").toBool());
    }
}

// A write killed half-way leaves its temporary beside the file; the next load removes it and
// nothing else.
TEST(Defaults, TemporariesOfAKilledWriteAreRemovedAtLoad)
{
    QTemporaryDir home;
    const QString path = home.filePath("defaults.json");
    {
        Defaults defaults(path);
        ASSERT_TRUE(defaults.setObject("kept", true));
    }
    const QStringList leftovers{"defaults.json.a1B2c3", "defaults.json.XyZ987"};
    // Near misses of the temporary's pattern, the file name plus a dot and six letters or digits:
    // seven letters, a hyphen among six characters, another file's name, and only five characters.
    const QStringList others{"defaults.json.corrupt", "defaults.json.ab-123", "other.json.a1B2c3", "defaults.json.a1B2c"};
    for (const QString& name : leftovers + others)
        writeText(home.filePath(name), "{\"half\": ");
    const Defaults reloaded(path);
    EXPECT_TRUE(reloaded.object("kept").toBool());
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(home.filePath(name))) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(home.filePath(name))) << name.toStdString();
}

TEST(Defaults, RefusedValuesLeaveTheKeyAsItWas)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath("defaults.json"));
    ASSERT_TRUE(defaults.setObject("k", qint64(1)));
    EXPECT_FALSE(defaults.setObject("k", QPoint(1, 2)));
    EXPECT_FALSE(defaults.setObject("k", std::nan("")));
    // The list itself is a kept type, so the refusal has to come from checking its elements.
    EXPECT_FALSE(defaults.setObject("k", QVariantList{QPoint(1, 2)}));
    EXPECT_EQ(defaults.object("k"), QVariant(qint64(1)));
    // An invalid value removes the key, also from the file.
    EXPECT_TRUE(defaults.setObject("k", QVariant()));
    EXPECT_FALSE(Defaults(home.filePath("defaults.json")).contains("k"));
}

TEST(Defaults, ReadersConvertLikeTheirPlatform)
{
    QTemporaryDir home;
    Defaults defaults(home.filePath("defaults.json"));
    defaults.setObject("yesText", QString("YES"));
    defaults.setObject("oneText", QString("1"));
    defaults.setObject("noText", QString("no"));
    EXPECT_FALSE(defaults.boolValue("absent"));
    EXPECT_TRUE(defaults.boolValue("yesText"));
    EXPECT_TRUE(defaults.boolValue("oneText"));
    // QVariant's own toBool would give true here, as it takes only empty, "0" and "false" text as
    // false.
    EXPECT_FALSE(defaults.boolValue("noText"));
    EXPECT_EQ(defaults.stringValue("absent"), QString());
    // An invalid variant tells an absent key from a stored false, which boolValue cannot.
    EXPECT_FALSE(defaults.object("absent").isValid());
}

} // namespace
