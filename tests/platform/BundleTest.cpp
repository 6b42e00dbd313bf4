// The bundle: property lists in both forms, strings tables, resources and scaled images.
#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyList.h"
#include "platform/bundle/StringsTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using platform::Bundle;

// Makes the missing parent folders first, so a test can name a nested path such as
// "en.lproj/Localizable.strings" at once. The ASSERT leaves only this helper when the file cannot
// be opened: the failure is recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One entry for each kind of value the first test checks, with an array inside a nested dictionary
// to show that containers hold containers. The data "AP8Q" is base64 for the three bytes 00 ff 10.
const char* const kXmlList = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleShortVersionString</key><string>2.1</string>
  <key>count</key><integer>-7</integer>
  <key>ratio</key><real>0.25</real>
  <key>on</key><true/>
  <key>when</key><date>2001-01-01T00:01:00Z</date>
  <key>bytes</key><data>AP8Q</data>
  <key>nested</key><dict><key>list</key><array><string>a</string><false/></array></dict>
</dict>
</plist>
)";

TEST(Bundle, PropertyListsReadTheSameInXmlAndBinaryForm)
{
    QTemporaryDir root;
    const QVariant fromXml = platform::readPropertyList(kXmlList);
    ASSERT_EQ(fromXml.metaType().id(), QMetaType::QVariantMap);
    const QVariantMap map = fromXml.toMap();
    EXPECT_EQ(map["CFBundleShortVersionString"], QVariant(QString("2.1")));
    EXPECT_EQ(map["count"], QVariant(qint64(-7)));
    EXPECT_EQ(map["ratio"], QVariant(0.25));
    // The type is checked apart from the value, because toBool() would also be true for a number
    // such as 1.
    EXPECT_EQ(map["on"].metaType().id(), QMetaType::Bool);
    EXPECT_TRUE(map["on"].toBool());
    // 978307260 is 2001-01-01 00:00:00 UTC (978307200) plus the 60 seconds of the text's 00:01:00.
    EXPECT_EQ(map["when"].toDateTime(), QDateTime::fromSecsSinceEpoch(978307260, Qt::UTC));
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(map["bytes"], QVariant(QByteArray("\x00\xff\x10", 3)));
    EXPECT_EQ(map["nested"].toMap()["list"], QVariant(QVariantList{QString("a"), false}));

    // The binary file is written from the value just read out of the XML, so the comparison below
    // covers the writer and the binary reader together.
    writeFile(root.filePath("Info.plist"), platform::writePropertyList(fromXml, true));
    writeFile(root.filePath("AppSettings.plist"), kXmlList);
    const Bundle bundle(root.path());
    EXPECT_EQ(bundle.propertyList("Info"), fromXml) << "binary form";
    EXPECT_EQ(bundle.propertyList("AppSettings"), fromXml);
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleShortVersionString").toString(), "2.1");
}

TEST(Bundle, BrokenOrMissingPropertyListsReadAsNothing)
{
    QTemporaryDir root;
    // In turn: no bytes, a binary header with next to nothing behind it, XML that stops inside a
    // dictionary, text in neither form, and a very long run of opening brackets.
    const QByteArray broken[] = {"", "bplist00\x01\x02", "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
                                 "just text", QByteArray(100000, '<')};
    for (const QByteArray& bytes : broken)
        EXPECT_FALSE(platform::readPropertyList(bytes).isValid()) << bytes.left(30).toStdString();
    // No Info.plist is written here, which is why the info dictionary must come back empty at the
    // end.
    writeFile(root.filePath("Broken.plist"), "bplist00 nonsense");
    const Bundle bundle(root.path());
    EXPECT_FALSE(bundle.propertyList("Broken").isValid());
    EXPECT_FALSE(bundle.propertyList("Missing").isValid());
    EXPECT_TRUE(bundle.infoDictionary().isEmpty());
}

// A zero byte inside a string made the list library's copying getter assert, which ended the
// process; the string now ends at that byte.
TEST(Bundle, AStringHoldingAZeroByteIsRead)
{
    // The explicit 133 counts the whole text including the zero byte; without it the array would
    // end after "Mark". In "\0a" the escape ends before the "a", which is not an octal digit.
    const QByteArray list("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>name</key>"
                          "<string>Mark\0a</string><key>n</key><integer>3</integer></dict></plist>",
                          133);
    // Guards the hand-counted length: if the text is edited and 133 is not, the end no longer
    // matches and the test stops here.
    ASSERT_EQ(list.right(8), QByteArray("</plist>"));
    const QVariantMap map = platform::readPropertyList(list).toMap();
    // This key comes after the string with the zero byte, so it shows that reading went on past
    // it.
    EXPECT_EQ(map["n"], QVariant(qint64(3)));
    EXPECT_EQ(map["name"].toString(), QString("Mark"));
}

TEST(Bundle, StringsTablesReadEscapesAndSkipComments)
{
    // A raw string, so the backslashes reach the parser as written and it has to resolve the
    // escapes itself: octal 101 is 65, the letter A. An entry without a value stands for its own
    // key.
    const QByteArray text = R"(/* a block
   comment */
"plain" = "Plain text";
// a line comment
"escapes" = "tab\there \"quoted\" back\\slash\nline";
"unicode" = "\U00e5 and \u00F8";
"octal" = "\101";
"itself";
bare_key = bare.value;
"spaced"   =
   "value" ;
)";
    const auto table = platform::parseStringsTable(text);
    ASSERT_TRUE(table.has_value());
    const std::pair<const char*, QString> expected[] = {
        {"plain", "Plain text"},
        {"escapes", "tab\there \"quoted\" back\\slash\nline"},
        {"unicode", QString::fromUtf8("å and ø")},
        {"octal", "A"},
        {"itself", "itself"},
        {"bare_key", "bare.value"},
        {"spaced", "value"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(table->value(key), value) << key;
    // The exact count shows that neither comment left an entry behind.
    EXPECT_EQ(table->size(), 7);

    // UTF-16 with a byte-order mark, as tables often come.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray wide = utf16(QString::fromUtf8("\"båt\" = \"Båt\";"));
    EXPECT_EQ(platform::parseStringsTable(wide)->value(QString::fromUtf8("båt")), QString::fromUtf8("Båt"));

    const std::pair<const char*, const char*> broken[] = {
        {"\"a\" = \"b\"", "line 1: expected ';'"},
        {"\"a\" = \"b;\n", "line 2: quoted text not closed"},
        {"\"a\" = ;", "line 1: expected a quoted text"},
        {"/* open", "line 1: comment not closed"},
        {"\"a\" = \"\\Uzz\";", "line 1: bad \\U escape"},
    };
    for (const auto& [input, message] : broken) {
        QString error;
        EXPECT_FALSE(platform::parseStringsTable(input, &error).has_value()) << input;
        EXPECT_EQ(error, message) << input;
    }
}

TEST(Bundle, LocalizedStringsComeFromTheLanguageFolderAndFallBackToTheKey)
{
    QTemporaryDir root;
    writeFile(root.filePath("en.lproj/Localizable.strings"), "\"ok\" = \"OK\";");
    writeFile(root.filePath("Base.lproj/Localizable.strings"), "\"ok\" = \"Base OK\";");
    writeFile(root.filePath("Units.strings"), "\"meters\" = \"m\";");
    writeFile(root.filePath("Broken.strings"), "\"a\" = ");
    // "ok" stands in both the en and the Base folder, so the answer shows which was used. "Units"
    // lies outside any language folder and must still be found.
    const Bundle bundle(root.path(), "en");
    EXPECT_EQ(bundle.localizedString("ok"), "OK");
    EXPECT_EQ(bundle.localizedString("missing_key"), "missing_key");
    EXPECT_EQ(bundle.localizedString("missing_key", "Fallback"), "Fallback");
    EXPECT_EQ(bundle.localizedString("meters", {}, "Units"), "m");
    // A table that cannot be parsed acts like one without the key: the key itself comes back.
    EXPECT_EQ(bundle.localizedString("a", {}, "Broken"), "a");
    // There is no nb folder, so the Base one answers.
    EXPECT_EQ(Bundle(root.path(), "nb").localizedString("ok"), "Base OK");
}

TEST(Bundle, ResourcesAreFoundByNameWithinTheBundleOnly)
{
    // The bundle is a subfolder of the temporary folder, with secret.txt beside it. That file
    // really exists, so the empty answers below come from the bundle's boundary and not from a
    // missing file.
    QTemporaryDir outside;
    writeFile(outside.filePath("secret.txt"), "x");
    writeFile(outside.filePath("bundle/talvo.json"), "{}");
    writeFile(outside.filePath("bundle/sounds/horn.wav"), "x");
    const Bundle bundle(outside.filePath("bundle"));
    EXPECT_EQ(bundle.pathForResource("talvo", "json"), outside.filePath("bundle/talvo.json"));
    EXPECT_EQ(bundle.pathForResource("sounds/horn", "wav"), outside.filePath("bundle/sounds/horn.wav"));
    EXPECT_EQ(bundle.pathForResource("talvo", "plist"), QString());
    EXPECT_EQ(bundle.pathForResource("../secret", "txt"), QString());
    EXPECT_EQ(bundle.pathForResource(outside.filePath("secret"), "txt"), QString());
}

TEST(Bundle, ImagesArePickedByScale)
{
    QTemporaryDir root;
    QImage one(4, 4, QImage::Format_ARGB32), two(8, 8, QImage::Format_ARGB32);
    one.fill(Qt::red);
    two.fill(Qt::blue);
    ASSERT_TRUE(one.save(root.filePath("pin.png")));
    ASSERT_TRUE(two.save(root.filePath("pin@2x.png")));
    ASSERT_TRUE(two.save(root.filePath("only@3x.png")));
    const Bundle bundle(root.path());
    // The exact scale wins; without it another size is taken, so "pin" at 3 gives the @2x file and
    // "only" at 1 its single @3x file. A ".png" in the name does not stop the choice by scale.
    const std::tuple<const char*, int, QString> cases[] = {
        {"pin", 1, "pin.png"},     {"pin", 2, "pin@2x.png"},     {"pin", 3, "pin@2x.png"},
        {"pin.png", 2, "pin@2x.png"}, {"only", 1, "only@3x.png"}, {"none", 2, QString()},
    };
    for (const auto& [name, scale, file] : cases)
        EXPECT_EQ(QFileInfo(bundle.imagePath(name, scale)).fileName(), file) << name << " @" << scale;
    const QImage picked = bundle.image("pin", 2);
    EXPECT_EQ(picked.pixelColor(0, 0), QColor(Qt::blue));
    // The 8-pixel picture at ratio 2 covers 4 points, as the plain 4-pixel one does.
    EXPECT_EQ(picked.devicePixelRatio(), 2.0);
    EXPECT_TRUE(bundle.image("none", 2).isNull());
}

TEST(Bundle, DrawingsAreRenderedSharpAtTheScale)
{
    // A 10x6-point drawing: red left half, blue right half. A raster picture of the same name
    // wins; a broken drawing gives no image.
    QTemporaryDir root;
    writeFile(root.filePath("mark.svg"), R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6">
        <rect width="5" height="6" fill="#f00"/><rect x="5" width="5" height="6" fill="#00f"/></svg>)");
    writeFile(root.filePath("broken.svg"), "<svg");
    QImage green(3, 3, QImage::Format_ARGB32);
    green.fill(Qt::green);
    writeFile(root.filePath("both.svg"), R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
    ASSERT_TRUE(green.save(root.filePath("both.png")));
    const Bundle bundle(root.path());
    // A drawing also answers to its name with ".png", but not with ".jpg", as checked below.
    for (const char* name : {"mark", "mark.png", "mark.svg"})
        EXPECT_EQ(QFileInfo(bundle.imagePath(name, 2)).fileName(), "mark.svg") << name;
    EXPECT_EQ(QFileInfo(bundle.imagePath("both", 2)).fileName(), "both.png");
    EXPECT_EQ(bundle.imagePath("mark.jpg", 1), QString());
    for (int scale : {1, 2, 3}) {
        const QImage image = bundle.image("mark", scale);
        // At scale 3 the image is 30x18 pixels and the halves meet at x = 15, so pixel 14 must be
        // red and pixel 15 blue. A wrong size ends the test before pixels are read.
        ASSERT_EQ(image.size(), QSize(10, 6) * scale) << scale;
        EXPECT_EQ(image.devicePixelRatio(), scale);
        // Edges fall on pixel boundaries at every scale: no blurred column between the halves.
        EXPECT_EQ(image.pixelColor(5 * scale - 1, 3 * scale), QColor(Qt::red)) << scale;
        EXPECT_EQ(image.pixelColor(5 * scale, 3 * scale), QColor(Qt::blue)) << scale;
    }
    EXPECT_TRUE(bundle.image("broken", 2).isNull());
    // both.svg draws nothing, so green can only come from the PNG.
    EXPECT_EQ(bundle.image("both", 2).pixelColor(0, 0), QColor(Qt::green));
}

} // namespace
