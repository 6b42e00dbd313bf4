// Faces over the DejaVu files through Qt's font database, the palette, generated images.
#include "look/Talvo.h"

#include "AppPlatform.h"

#include <QFontDatabase>
#include <QHash>
#include <QPainter>

#include <mutex>

namespace app {

namespace {

const char* const kFontFolder = "/usr/share/fonts/truetype/dejavu/";

struct Face {
    const char* file;
    QFont::Weight weight;
};

// The shipped faces and the DejaVu file standing in for each. DejaVu has no medium, light
// or thin cut in its core files: those keep the weight asked for on the nearest file.
const QHash<QString, Face>& faces()
{
    static const QHash<QString, Face> table{
        {"HelveticaNeue", {"DejaVuSans.ttf", QFont::Normal}},
        {"HelveticaNeue-Bold", {"DejaVuSans-Bold.ttf", QFont::Bold}},
        {"HelveticaNeue-Medium", {"DejaVuSans.ttf", QFont::Medium}},
        {"HelveticaNeue-Light", {"DejaVuSans.ttf", QFont::Light}},
        {"HelveticaNeue-Thin", {"DejaVuSans.ttf", QFont::Thin}},
        {"TalvoNetto", {"DejaVuSans.ttf", QFont::Normal}},
        {"TalvoNetto-Bold", {"DejaVuSans-Bold.ttf", QFont::Bold}},
        {"TalvoNetto-Light", {"DejaVuSans.ttf", QFont::Light}},
        {"Menlo-Regular", {"DejaVuSansMono.ttf", QFont::Normal}},
        {"talvo-icon", {"DejaVuSans.ttf", QFont::Normal}},
    };
    return table;
}

// The family of a font file, loaded once into the application's font database; DejaVu's own
// name when the file cannot be read (the system's copy is then used).
QString familyOf(const QString& file)
{
    static std::mutex mutex;
    static QHash<QString, QString> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(file);
    if (found != loaded.end())
        return *found;
    const int id = QFontDatabase::addApplicationFont(kFontFolder + file);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    const QString family = families.isEmpty() ? (file.contains("Mono") ? "DejaVu Sans Mono" : "DejaVu Sans")
                                              : families.first();
    loaded.insert(file, family);
    return family;
}

struct Glyph {
    char32_t icon;
    char32_t shown;
};

// The pictograms of the icon face the screens use, each drawn with a glyph our faces have.
const Glyph kIconGlyphs[] = {
    {0xE003, 0x2715},  // close: a cross
    {0xF601, 0x2197},  // open outside: an arrow up and out
    {0x25BB, 0x25BB},  // next
    {0x25C5, 0x25C5},  // back
    {0x1F50D, 0x2315}, // search: the loupe of the mono face
};

QColor rgb(int r, int g, int b, double a = 1.0)
{
    return QColor::fromRgbF(static_cast<float>(r / 255.0), static_cast<float>(g / 255.0),
                            static_cast<float>(b / 255.0), static_cast<float>(a));
}

int runningScale()
{
    return AppPlatform::exists() ? AppPlatform::current().device().scale() : 1;
}

} // namespace

QFont tlvFontNamed(const QString& name, double size)
{
    const Face face = faces().value(name, faces().value("HelveticaNeue"));
    QFont font(familyOf(face.file));
    font.setWeight(face.weight);
    // Sizes are in points of the screen, which are Qt's device-independent pixels.
    font.setPixelSize(std::max(1, qRound(size)));
    if (name == "talvo-icon")
        font.setFamilies({familyOf("DejaVuSans.ttf"), familyOf("DejaVuSansMono.ttf")});
    return font;
}

QFont tlv_appNormalFontWithSize(double size) { return tlvFontNamed("HelveticaNeue", size); }
QFont tlv_appBoldFontWithSize(double size) { return tlvFontNamed("HelveticaNeue-Bold", size); }
QFont tlv_appMediumFontWithSize(double size) { return tlvFontNamed("HelveticaNeue-Medium", size); }
QFont tlv_appLightFontWithSize(double size) { return tlvFontNamed("HelveticaNeue-Light", size); }
QFont tlv_appThinFontWithSize(double size) { return tlvFontNamed("HelveticaNeue-Thin", size); }
QFont tlv_iconFontWithSize(double size) { return tlvFontNamed("talvo-icon", size); }
QFont tlv_monospacedFontWithSize(double size) { return tlvFontNamed("Menlo-Regular", size); }
QFont talvoFontWithSize(double size) { return tlvFontNamed("TalvoNetto", size); }
QFont talvoBoldFontWithSize(double size) { return tlvFontNamed("TalvoNetto-Bold", size); }
QFont talvoLightWithSize(double size) { return tlvFontNamed("TalvoNetto-Light", size); }

QString tlvIconText(const QString& text)
{
    QString shown;
    for (char32_t c : text.toUcs4()) {
        for (const Glyph& glyph : kIconGlyphs)
            if (glyph.icon == c)
                c = glyph.shown;
        shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

QColor tlv_darkColor() { return rgb(35, 45, 50); }
QColor tlv_thinSeparatorColor() { return rgb(36, 45, 50, 0.3); }
QColor tlv_navigateToGreenColor() { return rgb(103, 217, 2); }
QColor tlv_navigateToYellowColor() { return rgb(235, 232, 0); }
QColor tlv_navigateToRedColor() { return rgb(255, 55, 22); }
// The blue of buttons and actions, deep enough that white text on it and it as text on white
// both read (contrast 5:1).
QColor tlv_buttonBlueColor() { return rgb(0, 117, 178); }
QColor tlv_nativeAppColor() { return rgb(255, 215, 22); }
QColor tlv_actionColor() { return rgb(0, 117, 178); }
QColor tlv_highlightedActionColor() { return rgb(0, 99, 165); }
QColor tlv_oddTableRowColor() { return rgb(36, 45, 50, 0.02); }
QColor tlv_AISColor() { return rgb(255, 111, 0); }
QColor tlv_mapScaleBlackColor() { return rgb(36, 45, 50); }
QColor tlv_mapScaleWhiteColor() { return rgb(254, 254, 254); }

QColor tlv_darkerColor(const QColor& color)
{
    float h = 0, s = 0, v = 0, a = 0;
    color.toHsv().getHsvF(&h, &s, &v, &a);
    return QColor::fromHsvF(h, s, v / 1.5f, a);
}

QImage tlv_imageWithColor(const QColor& color)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    image.setDevicePixelRatio(1);
    return image;
}

QImage tlv_circleImageWithRadius(double radius, const QColor& color, bool filled)
{
    return tlv_circleImageWithRadius(radius, color, filled, runningScale());
}

QImage tlv_circleImageWithRadius(double radius, const QColor& color, bool filled, int scale)
{
    const int side = std::max(1, qRound(2 * radius * scale));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image); // paints in points: the ratio scales
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.0));
    painter.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    painter.drawEllipse(QRectF(0.5, 0.5, 2 * radius - 1, 2 * radius - 1));
    return image;
}

int LayoutConstraint::screenScale() const
{
    return m_scale > 0 ? m_scale : runningScale();
}

double LayoutConstraint::pixelConstant() const
{
    return m_constant * screenScale();
}

void LayoutConstraint::setPixelConstant(double pixels)
{
    m_constant = pixels / screenScale();
}

} // namespace app
