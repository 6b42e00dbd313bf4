// Every picture the application asks the bundle for exists and draws something, at scale 1 and
// 2. The names come from the application's sources (literals handed to the image calls, the
// icon columns of its tables, the functions that name images), from the bundle's property lists
// (launch pictures, the MMSI country table) and from the name families built at run time
// (weather symbols, Beaufort forces).
//
// With GRIDAL_ART_SHEET set to a file name, the test also writes a contact sheet of every
// picture at scale 2 on a light and a dark background, to look at.
#include "platform/bundle/Bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList literalsIn(const QString& text)
{
    static const QRegularExpression literal("\"([A-Za-z][A-Za-z0-9_]*(?:\\.png)?)\"");
    QStringList found;
    for (const auto& m : literal.globalMatch(text))
        found << m.captured(1);
    return found;
}

// The image names one source file asks for.
QSet<QString> imageNamesInSource(const QString& text)
{
    QSet<QString> names;
    // Any literal naming a PNG.
    static const QRegularExpression png("\"([A-Za-z0-9_]+\\.png)\"");
    for (const auto& m : png.globalMatch(text))
        names << m.captured(1);
    // Literals handed to the calls that load a bundle image by name (not their definitions).
    static const QRegularExpression call(
        "\\b(?:bundleImage|bundlePixmap|setCallButtonImage|setImage|bundle\\(\\)\\.image)\\(([^;{]*?)\\);");
    for (const auto& m : call.globalMatch(text))
        for (const QString& name : literalsIn(m.captured(1)))
            names << name;
    // The names the functions that name an image return ("return "a";", "return c ? "a" : "b";").
    static const QRegularExpression namer("ImageName\\(\\) const\\s*\\{(.*?)\\n\\}",
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression returned("return\\s+(?:[^;?]*\\?\\s*)?(\"\\w+\"(?:\\s*:\\s*\"\\w+\")?)\\s*;");
    for (const auto& m : namer.globalMatch(text))
        for (const auto& r : returned.globalMatch(m.captured(1)))
            for (const QString& name : literalsIn(r.captured(1)))
                names << name;
    // Constant tables whose row type has an "icon" or "image" column: that column of each row.
    static const QRegularExpression rowType("struct (\\w+) \\{([^}]*)\\};");
    for (const auto& type : rowType.globalMatch(text)) {
        const QStringList fields = type.captured(2).split(';', Qt::SkipEmptyParts);
        int column = -1;
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].trimmed().endsWith(" icon") || fields[i].trimmed().endsWith(" image"))
                column = i;
        if (column < 0)
            continue;
        const QRegularExpression table("constexpr " + type.captured(1) + " \\w+\\[\\] = \\{(.*?)\\n\\};",
                                       QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression row("\\{([^{}]*)\\}");
        for (const auto& rows : table.globalMatch(text))
            for (const auto& r : row.globalMatch(rows.captured(1)))
                if (const QStringList cells = literalsIn(r.captured(1)); column < cells.size())
                    names << cells[column];
    }
    return names;
}

// Weather symbol numbers the forecast service sends.
QStringList weatherSymbols()
{
    QStringList numbers;
    for (int n = 1; n <= 50; ++n)
        if (n <= 15 || (n >= 20 && n <= 34) || n >= 40)
            numbers << QString("%1.png").arg(n);
    return numbers;
}

QStringList askedImageNames(const platform::Bundle& bundle)
{
    QSet<QString> names;
    QDirIterator sources(GRIDAL_APP_SOURCE_DIR, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (sources.hasNext())
        names.unite(imageNamesInSource(readText(sources.next())));
    // Built at run time from a number or a code.
    for (int force = 0; force <= 12; ++force)
        names << QString("beaufort%1.png").arg(force);
    for (const QString& symbol : weatherSymbols())
        names << symbol;
    for (const QVariant& code : bundle.propertyList("AISMMSIMIDCountryMap").toMap())
        names << "ais_flag_" + code.toString().toLower();
    for (const QVariant& launch : bundle.infoDictionary().value("UILaunchImages").toList())
        names << launch.toMap().value("UILaunchImageName").toString();
    // Nothing plays the tutorials' clips: each shows the still picture of its name.
    for (const QFileInfo& clip : QDir(GRIDAL_APP_BUNDLE_DIR).entryInfoList({"*.mov"}, QDir::Files))
        names << clip.completeBaseName();
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted;
}

// Pixels that are not fully transparent, in per cent of the picture.
double coverage(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    qint64 painted = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            painted += qAlpha(argb.pixel(x, y)) > 0;
    return 100.0 * static_cast<double>(painted) / std::max(1, argb.width() * argb.height());
}

void writeContactSheet(const platform::Bundle& bundle, const QStringList& names, const QString& path)
{
    constexpr int kCell = 92, kColumns = 12, kScale = 2;
    const int rows = (static_cast<int>(names.size()) + kColumns - 1) / kColumns;
    QImage sheet(kColumns * kCell * 2 * kScale, rows * kCell * kScale, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(kScale);
    QPainter painter(&sheet);
    painter.fillRect(QRect(0, 0, kColumns * kCell, rows * kCell), QColor("#f4f6f8"));
    painter.fillRect(QRect(kColumns * kCell, 0, kColumns * kCell, rows * kCell), QColor("#14202c"));
    QFont small = painter.font();
    small.setPixelSize(8);
    painter.setFont(small);
    for (int i = 0; i < names.size(); ++i) {
        const QImage image = bundle.image(names[i], kScale);
        for (int side = 0; side < 2; ++side) {
            const QRect cell((i % kColumns + side * kColumns) * kCell, (i / kColumns) * kCell, kCell, kCell);
            const QSizeF points = QSizeF(image.size()) / image.devicePixelRatio();
            const QSizeF fitted = points.boundedTo(QSizeF(80, 70));
            const QRectF target(cell.center().x() - fitted.width() / 2, cell.top() + 6, fitted.width(), fitted.height());
            painter.drawImage(target, image);
            painter.setPen(side ? Qt::white : Qt::black);
            painter.drawText(cell.adjusted(2, 0, -2, -2), Qt::AlignHCenter | Qt::AlignBottom,
                             QFileInfo(names[i]).completeBaseName());
        }
    }
    painter.end();
    sheet.save(path);
}

TEST(Artwork, EveryPictureTheApplicationAsksForDrawsAtScaleOneAndTwo)
{
    const platform::Bundle bundle(GRIDAL_APP_BUNDLE_DIR);
    const QStringList names = askedImageNames(bundle);
    // The collection reaches every kind of source: a broken scan would pass on nothing.
    for (const char* expected : {"MenuMapHybrid", "searchLoupe", "keep_screen_awake", "action_phone",
                                 "sort_location_disabled.png", "LockCourse", "LockFixed", "pin_navPoint",
                                 "AIS_offline", "garbage", "MapCompass", "filter_person", "ais_flag_no",
                                 "beaufort12.png", "46.png", "launch-phone"})
        EXPECT_TRUE(names.contains(expected)) << expected;

    for (const QString& name : names) {
        for (int scale : {1, 2}) {
            const QImage image = bundle.image(name, scale);
            ASSERT_FALSE(image.isNull()) << name.toStdString() << " @" << scale;
            // Drawn for this scale (or a picture made for it): no blurred stretching.
            if (bundle.imagePath(name, scale).endsWith(".svg")) {
                EXPECT_EQ(image.devicePixelRatio(), scale) << name.toStdString();
            }
            // Something is drawn: a picture that parses but paints nothing is as bad as none.
            EXPECT_GT(coverage(image), 5.0) << name.toStdString() << " @" << scale;
        }
    }

    if (const QString sheet = qEnvironmentVariable("GRIDAL_ART_SHEET"); !sheet.isEmpty())
        writeContactSheet(bundle, names, sheet);
}

TEST(Artwork, TheNameScanFindsEachKindOfReference)
{
    const QString source = R"(
struct Row {
    const char* titleKey;
    const char* icon;
};
constexpr Row kRows[] = {
    {"search", "loupe"},
    {"weather", "cloud"},
};
QString View::lockImageName() const
{
    if (moving)
        return "LockCourse";
    return dark ? "BoatDark" : "BoatLight";
}
void f() { setImage(company ? "pin_a" : "pin_b"); label->setPixmap(bundlePixmap("sort.png")); }
void g() { setTitle("not an image"); const QString key = "plain_text"; }
void Cell::setCallButtonImage(const QString& name)
{
    button->setProperty("imageName", name);
}
QString View::splashImageName() const
{
    const QString side = landscape ? "Landscape" : "Portrait";
    return entry.value("ImageKey").toString();
}
)";
    const QSet<QString> found = imageNamesInSource(source);
    QStringList names(found.begin(), found.end());
    names.sort();
    EXPECT_EQ(names, QStringList({"BoatDark", "BoatLight", "LockCourse", "cloud", "loupe", "pin_a", "pin_b",
                                  "sort.png"}));
}

} // namespace
