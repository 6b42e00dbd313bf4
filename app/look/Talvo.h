// The application's look in one place: its faces, its palette, the images made from colours,
// and constraints set in device pixels. Every screen takes these from here.
#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace app {

// Faces by name ("HelveticaNeue-Bold", "talvo-icon", "Menlo-Regular", "TalvoNetto-Light"...),
// at a size in points. The shipped faces are stood in for by DejaVu (sans and mono); a name
// not in the table gets the plain sans face.
QFont tlvFontNamed(const QString& name, double size);
QFont tlv_appNormalFontWithSize(double size);
QFont tlv_appBoldFontWithSize(double size);
QFont tlv_appMediumFontWithSize(double size);
QFont tlv_appLightFontWithSize(double size);
QFont tlv_appThinFontWithSize(double size);
QFont tlv_iconFontWithSize(double size);
QFont tlv_monospacedFontWithSize(double size);
QFont talvoFontWithSize(double size);
QFont talvoBoldFontWithSize(double size);
QFont talvoLightWithSize(double size);

// The icon face's characters as the glyphs our faces draw them with: each pictogram the
// screens use has an entry; other characters are kept.
QString tlvIconText(const QString& text);

QColor tlv_darkColor();
QColor tlv_thinSeparatorColor();
QColor tlv_navigateToGreenColor();
QColor tlv_navigateToYellowColor();
QColor tlv_navigateToRedColor();
QColor tlv_buttonBlueColor();
QColor tlv_nativeAppColor();
QColor tlv_actionColor();
QColor tlv_highlightedActionColor();
QColor tlv_oddTableRowColor();
QColor tlv_AISColor();
QColor tlv_mapScaleBlackColor();
QColor tlv_mapScaleWhiteColor();

// The colour with its brightness divided by 1.5; hue, saturation and alpha kept.
QColor tlv_darkerColor(const QColor& color);

// A 1 x 1 point image of the colour at scale 1 (stretched as a background).
QImage tlv_imageWithColor(const QColor& color);
// A transparent square of 2 x radius points at the screen's scale (its device pixel ratio)
// with the circle stroked one point wide in the rectangle inset by half a point, and filled
// when asked.
QImage tlv_circleImageWithRadius(double radius, const QColor& color, bool filled);
QImage tlv_circleImageWithRadius(double radius, const QColor& color, bool filled, int scale);

// A layout constant in points that designers may give in device pixels of the screen.
class LayoutConstraint {
public:
    explicit LayoutConstraint(double constant = 0, int scale = 0) : m_constant(constant), m_scale(scale) {}
    double constant() const { return m_constant; }
    void setConstant(double constant) { m_constant = constant; }
    double pixelConstant() const;
    void setPixelConstant(double pixels);

private:
    int screenScale() const;
    double m_constant;
    int m_scale; // 0: the running application's screen
};

} // namespace app
