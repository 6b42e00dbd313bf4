// The instrument panels.
#include "boating/InstrumentsBaseViewController.h"

#include "AppPlatform.h"
#include "boating/LocationActions.h"
#include "controls/Control.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "utils/Utils.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <functional>

namespace app {

namespace {

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

// Sets the formatter up and hands the same reference back, so the call can stand as the
// initialiser of a function-local static and runs on the first use alone. The suffix is decoded as
// UTF-8 because the degree sign is not ASCII.
NumberFormatter& makeOnce(NumberFormatter& formatter, unsigned integerDigits, const char* suffix)
{
    formatter.setMinimumIntegerDigits(integerDigits);
    formatter.setSuffix(QString::fromUtf8(suffix));
    return formatter;
}

// Figures of a fix that is no longer current.
QColor staleColor()
{
    return QColor(96, 104, 109);
}

// A known, non-negative figure of the payload; none for a negative, missing or non-numeric one.
std::optional<double> figure(const QVariantMap& data, const char* key)
{
    bool ok = false;
    const double v = data.value(key).toDouble(&ok);
    return ok && v >= 0 ? std::optional<double>(v) : std::nullopt;
}

QLabel* makeLabel(QWidget* parent, const char* name, double size, bool bold = true)
{
    // The parent owns the label. The font set here is more than a look: placeColumn takes line
    // heights from it and labelSizes reads the figure sizes back from it.
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(bold ? tlv_appBoldFontWithSize(size) : tlv_appNormalFontWithSize(size));
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    // Dark on white with a dark outline, whatever the panel's palette.
    button->setStyleSheet(QString("QPushButton { color: %1; background: white; border: 1px solid %1; "
                                  "border-radius: 4px; padding: 0 6px; } QPushButton:pressed { background: #e6e6e6; }")
                              .arg(tlv_darkColor().name()));
    return button;
}

QWidget* makeSeparator(QWidget* parent, const char* name)
{
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    line->setFixedHeight(1); // a point: widgets have no finer line
    // A plain widget paints no background of its own, so the line needs both the Window colour and
    // autoFillBackground to be seen.
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tlv_thinSeparatorColor());
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    return line;
}

// Font sizes a panel's labels start with, where position serves latitude and longitude alike. A
// layout may shrink the others later, so the labels' current fonts count, not these numbers.
struct Figures {
    double speed, trip, heading, direction, position;
};

// A view that places its children itself, by a function of its size, on every resize.
class PlacedView : public QWidget {
public:
    // When opaque, the view fills itself with white; otherwise whatever lies behind it shows
    // through.
    explicit PlacedView(const char* name, bool opaque)
    {
        setObjectName(name);
        if (opaque) {
            QPalette palette = this->palette();
            palette.setColor(QPalette::Window, Qt::white);
            setPalette(palette);
            setAutoFillBackground(true);
        }
    }
    // Empty until loadView or loadNib assigns it, and a resize before that places nothing. The
    // panels assign it after making the children, because the function uses them without null
    // checks.
    std::function<void(QSize)> place;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (place)
            place(size());
    }
};

// The figures every panel shows and the captions naming them.
void makeFigures(InstrumentsBaseViewController& c, QWidget* root, const Figures& sizes)
{
    // Overwrites the controller's label and share button fields with new widgets owned by root.
    // The labels carry no text yet; viewDidLoad or a payload fills them.
    c.speedLabel = makeLabel(root, "speedLabel", sizes.speed);
    c.tripLabel = makeLabel(root, "tripLabel", sizes.trip);
    c.headingLabel = makeLabel(root, "headingLabel", sizes.heading);
    c.directionLabel = makeLabel(root, "directionLabel", sizes.direction);
    c.latitudeLabel = makeLabel(root, "latitudeLabel", sizes.position, false);
    c.longitudeLabel = makeLabel(root, "longitudeLabel", sizes.position, false);
    c.shareButton = makeButton(root, "shareButton");
    for (QLabel* label : {c.latitudeLabel.data(), c.longitudeLabel.data()})
        controls::setTextColor(label, tlv_darkColor());
}

QLabel* makeCaption(QWidget* parent, const char* name, const char* key, double size)
{
    // The size is also stored as the captionSize property, because placeColumn may shrink the
    // caption's font and needs the unshrunk size to start from at the next layout.
    QLabel* caption = makeLabel(parent, name, size, false);
    caption->setText(Utils::upperCasedKeepingNauticalMiles(localized(key)));
    caption->setProperty("captionSize", size);
    controls::setTextColor(caption, tlv_darkColor());
    return caption;
}

// The line height of a face.
int lineHeight(const QFont& font)
{
    // Rounded up, as a height cut down to whole points could clip the descenders.
    return static_cast<int>(std::ceil(QFontMetricsF(font).height()));
}

// How far below the heading the direction's label goes: its compass name (small, on the
// same baseline as the clear number at the big size) then starts under the heading's line.
int directionDrop(double bigSize, double smallSize)
{
    // Example with a big ascent of 50 and descent of 12 and a small ascent of 18: the drop is 12 +
    // 18 + 1 = 31. The shared baseline then lies at 31 + 50 = 81 and the small name starts at 81 -
    // 18 = 63, one point under the heading's line, which ends at 62.
    const QFontMetricsF big(tlv_appBoldFontWithSize(bigSize)), small(tlv_appThinFontWithSize(smallSize));
    return static_cast<int>(std::ceil(big.descent() + small.ascent())) + 1;
}

// A caption over its figure in a column at `x`; the bottom of the figure's line.
int placeColumn(QLabel* caption, QLabel* figure, int x, int y, int width)
{
    // A null caption is allowed, and the figure then starts at y itself. The figure's font must
    // already have its final size, since its height is taken from it here.
    int top = y;
    if (caption) {
        caption->setGeometry(x, top, width, lineHeight(caption->font()));
        // Shrunk from its own size where a narrow column needs it; the height then follows the
        // face it was given (a wider column may give back the size a narrow one took).
        controls::fitLabelFont(caption, tlv_appNormalFontWithSize(caption->property("captionSize").toDouble()), 0.7);
        // Width and position stay; just the height is taken again from the fitted font, so that
        // the figure moves up under a shrunken caption.
        caption->resize(width, lineHeight(caption->font()));
        top += caption->height();
    }
    figure->setGeometry(x, top, width, lineHeight(figure->font()));
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the first free
    // row below.
    return figure->geometry().bottom() + 1;
}

// The heading's column with the direction under the heading's figure.
int placeHeading(InstrumentsBaseViewController& c, QLabel* caption, int x, int y, int width, double directionSmall)
{
    // The result is the bottom of the heading's figure, not of the direction, which hangs lower. A
    // caller that puts something underneath has to ask directionLabel for its geometry.
    const int bottom = placeColumn(caption, c.headingLabel, x, y, width);
    const double big = c.headingLabel->font().pixelSize();
    // The label is as high as the big face because its text holds the heading's number in that
    // size, drawn transparent. It overlaps the lower part of the heading's figure without hiding
    // it.
    c.directionLabel->setGeometry(x, c.headingLabel->y() + directionDrop(big, directionSmall), width,
                                  lineHeight(tlv_appBoldFontWithSize(big)));
    return bottom;
}

// The widest figure a column shows ("1,234", "015°") at `size` points.
double figureWidth(double size)
{
    // Digits are measured as zeros, and the larger of the two patterns counts because speed, trip
    // and heading share one column width.
    const QFontMetricsF metrics(tlv_appBoldFontWithSize(size));
    return std::max(metrics.horizontalAdvance("0,000"), metrics.horizontalAdvance("000°"));
}

// The largest size up to `most` at which the widest figure fits `width`.
double fittingSize(double most, double width)
{
    // Goes down a point at a time and stops at 10 even if the figure is still too wide, so a very
    // narrow column gets a readable size and not a fitting one. A start at or below 10 is returned
    // unchanged.
    double size = most;
    while (size > 10 && figureWidth(size) > width)
        size -= 1;
    return size;
}

} // namespace

NumberFormatter& InstrumentsBaseViewController::decimalFormatter()
{
    // One instance for all panels, returned by a reference that can be changed: a setting altered
    // by one caller holds for all later ones.
    static NumberFormatter formatter(1, 1);
    return formatter;
}

NumberFormatter& InstrumentsBaseViewController::highDecimalFormatter()
{
    static NumberFormatter formatter(0, 0);
    return formatter;
}

NumberFormatter& InstrumentsBaseViewController::degreesFormatter()
{
    // Two statics: the first holds the formatter, and the initialiser of the second configures it
    // once. With three integer digits and the suffix, 7 becomes "007°", which keeps the heading's
    // width steady.
    static NumberFormatter base(0, 0);
    static NumberFormatter& formatter = makeOnce(base, 3, "°");
    return formatter;
}

NumberFormatter& InstrumentsBaseViewController::metersFormatter()
{
    static NumberFormatter base(0, 1);
    static NumberFormatter& formatter = makeOnce(base, 1, "m");
    return formatter;
}

ui::AttributedString InstrumentsBaseViewController::attributedStringWithDecimal(const QString& text, double sizeBig,
                                                                                double sizeSmall)
{
    // Starts as one run in the big bold face, then gives the smaller size to the separator alone.
    // In "12.4" with a point as separator, position 2 and length 1 change while both digit groups
    // stay big.
    ui::AttributedString s;
    s.runs = {{text, tlv_appBoldFontWithSize(sizeBig), tlv_darkColor()}};
    const QString separator = decimalFormatter().decimalSeparator();
    // The empty case is tested first because indexOf finds an empty string at position 0. A text
    // without separator, such as "120" or "-", keeps its single big run.
    const auto at = separator.isEmpty() ? -1 : text.indexOf(separator);
    if (at >= 0)
        s.setAttributes(static_cast<int>(at), static_cast<int>(separator.size()), tlv_appBoldFontWithSize(sizeSmall));
    return s;
}

ui::AttributedString InstrumentsBaseViewController::attributedStringWithDegrees(const QString& text, double size)
{
    // The degree sign keeps the size of the digits. attributedStringWithDirection depends on this
    // number being the same as its own transparent copy.
    ui::AttributedString s;
    s.runs = {{text, tlv_appBoldFontWithSize(size), tlv_darkColor()}};
    return s;
}

ui::AttributedString InstrumentsBaseViewController::attributedStringWithDirection(const QString& direction,
                                                                                  const QString& degrees,
                                                                                  double sizeBig, double sizeSmall)
{
    // Builds the number and the compass name in one text so that Qt aligns them. "015°" with "NNE"
    // becomes "015 NNE": the number is transparent in the big face and just reserves its width,
    // then " NNE" is made small, thin and dark beside it.
    const QString suffix = degreesFormatter().suffix();
    // A text without the suffix is taken whole, which lets the phone strip pass a bare "000" when
    // it measures the widest direction.
    const auto cut = suffix.isEmpty() ? -1 : degrees.indexOf(suffix);
    const QString number = cut >= 0 ? degrees.left(cut) : degrees;
    const QString text = QString("%1 %2").arg(number, direction);
    ui::AttributedString s;
    s.runs = {{text, tlv_appBoldFontWithSize(sizeBig), Qt::transparent}};
    // Searched with its leading space, so the match begins right after the number and the space
    // takes the small face too.
    const QString tail = " " + direction;
    const auto at = text.indexOf(tail);
    if (at >= 0)
        s.setAttributes(static_cast<int>(at), static_cast<int>(tail.size()), tlv_appThinFontWithSize(sizeSmall),
                        tlv_darkColor());
    return s;
}

double InstrumentsBaseViewController::fontSize(const QLabel* label)
{
    // A missing label counts as size 0, so callers need no check of their own.
    if (!label)
        return 0;
    // The application's faces are sized in points of the screen (Qt's pixel size).
    const QFont font = label->font();
    // pixelSize() is -1 for a font that was set in points, and the point size then stands in.
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

InstrumentsBaseViewController::Sizes InstrumentsBaseViewController::labelSizes(double directionSmall) const
{
    // Reads the fonts the labels have now, so sizes changed by a layout or for a small phone carry
    // over into the texts. A speed font of 56 gives 56 for the digits and 28 for the separator;
    // heading and direction share one big size to keep their numbers equally wide.
    const double speed = fontSize(speedLabel), trip = fontSize(tripLabel), heading = fontSize(headingLabel);
    return {speed, speed / 2, trip, trip / 2, heading, heading, directionSmall};
}

// Writes one payload into the labels. An absent speed, trip or heading leaves its label as it was,
// while a speed or heading that is present but negative or not a number turns into a dash. The
// coordinates have no such distinction: a missing one empties its label.
void InstrumentsBaseViewController::refresh(const QVariantMap& data, const Sizes& sizes)
{
    if (latitudeLabel)
        latitudeLabel->setText(data.value("latitudeString").toString());
    if (longitudeLabel)
        longitudeLabel->setText(data.value("longitudeString").toString());
    // From 100 on the decimal is dropped to keep the figure narrow: 99.5 goes to the decimal
    // formatter, 100 to the one without decimals.
    const auto decimal = [](double v) {
        return v >= 100 ? highDecimalFormatter().stringFromNumber(v) : decimalFormatter().stringFromNumber(v);
    };
    // A fix without speed or course shows "-" for them: the last values would read as current.
    const auto unknown = [&data](const char* key) { return data.contains(key) && !figure(data, key); };
    // The payload's numbers are single precision.
    if (const auto speed = figure(data, "speed"))
        ui::setAttributedText(speedLabel, attributedStringWithDecimal(decimal(static_cast<float>(*speed)),
                                                                      sizes.speedBig, sizes.speedSmall));
    else if (unknown("speed"))
        showDash(speedLabel);
    // Unlike speed and heading, the trip has no dash here: without a usable value the last
    // distance stays on show. It becomes a dash in showPositionState when no location is known.
    if (const auto trip = figure(data, "trip"))
        ui::setAttributedText(tripLabel, attributedStringWithDecimal(decimal(static_cast<float>(*trip)), sizes.tripBig,
                                                                     sizes.tripSmall));
    if (const auto heading = figure(data, "heading")) {
        // The same formatted text goes to both labels, so the transparent number in the direction
        // takes the width of the visible heading above it.
        const QString degrees = degreesFormatter().stringFromNumber(*heading);
        ui::setAttributedText(headingLabel, attributedStringWithDegrees(degrees, sizes.heading));
        ui::setAttributedText(directionLabel,
                              attributedStringWithDirection(data.value("directionString").toString(), degrees,
                                                            sizes.directionBig, sizes.directionSmall));
    } else if (unknown("heading")) {
        // Heading and direction go together, as a compass name left beside a dash would still read
        // as a course.
        showDash(headingLabel);
        ui::setAttributedText(directionLabel, {});
    }
    // A payload shown again (a new layout) after the fixes stopped is marked as old.
    const LocationManager& location = LocationManager::getInstance();
    // Runs last on purpose, because it replaces the speed and heading just written with dashes and
    // greys the coordinates.
    if (location.currentLocation() && !location.positionLive())
        showPositionState();
}

void InstrumentsBaseViewController::showDash(QLabel* label)
{
    // Uses the label's own font size, so the dash is as tall as the figure it replaces and the
    // layout does not jump.
    if (label)
        ui::setAttributedText(label, attributedStringWithDecimal("-", fontSize(label), fontSize(label) / 2));
}

void InstrumentsBaseViewController::showPositionState()
{
    // Two separate questions are asked: whether fixes are arriving now, and whether there was one
    // at all. Fixes that stopped cost speed, heading and direction; the trip and coordinates
    // become dashes when there is no location whatever. While live and known, just the colour is
    // restored and the figures wait for the next payload.
    const LocationManager& location = LocationManager::getInstance();
    const bool live = location.positionLive();
    const bool known = location.currentLocation().has_value();
    if (!live) {
        showDash(speedLabel);
        showDash(headingLabel);
        ui::setAttributedText(directionLabel, {});
    }
    if (!known) {
        showDash(tripLabel);
        for (QLabel* label : {latitudeLabel.data(), longitudeLabel.data()})
            if (label)
                label->setText("-");
    }
    // The last position stays, greyed, until fixes return.
    for (QLabel* label : {latitudeLabel.data(), longitudeLabel.data()})
        if (label)
            controls::setTextColor(label, live ? tlv_darkColor() : staleColor());
}

void InstrumentsBaseViewController::shareFrom(QWidget* button)
{
    // Takes the manager's location at the moment of the click, not the text on the panel. Without
    // a location the click does nothing.
    if (const auto fix = LocationManager::getInstance().currentLocation())
        LocationActions::shareLocation(*fix, this, button);
}

void InstrumentsBaseViewController::listenToLocation()
{
    // The call goes to the concrete panel's own locationUpdated. The function captures this, so
    // the listener must be removed before the panel is gone.
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { locationUpdated(n); }, kNotificationLocationUpdated);
    // A state change does not load a view, unlike a location update, whose handlers call
    // loadViewIfNeeded. Nothing is lost by skipping it, since viewDidLoad reaches
    // showPositionState or refresh and catches up.
    NotificationManager::getInstance().addListener(
        this,
        [this](const platform::Notification&) {
            if (isViewLoaded())
                showPositionState();
        },
        kNotificationLocationStateChanged);
}

void InstrumentsBaseViewController::stopListening()
{
    // Must name the same notifications as listenToLocation. The four panels' destructors call it,
    // as the registered functions hold a pointer to the panel.
    NotificationManager::getInstance().removeListener(this, kNotificationLocationUpdated);
    NotificationManager::getInstance().removeListener(this, kNotificationLocationStateChanged);
}

void InstrumentsBaseViewController::setButtonTitles()
{
    // Both buttons are checked because panels differ: the phone strip makes no reset button.
    // Upper-casing follows the locale's rules, which matter for letters such as the Turkish i.
    if (shareButton)
        shareButton->setText(QLocale().toUpper(localized("share")));
    if (resetButton)
        resetButton->setText(QLocale().toUpper(localized("reset_log")));
}

// Pad.

InstrumentsViewController::InstrumentsViewController(QObject* parent) : InstrumentsBaseViewController(parent)
{
    setObjectName("InstrumentsViewController");
    listenToLocation();
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { selectNib(n); }, kNotificationSelectInstrumentNib);
}

InstrumentsViewController::~InstrumentsViewController()
{
    stopListening();
    // stopListening covers the two location notifications; this third one belongs to the pad panel
    // alone and has to be removed here.
    NotificationManager::getInstance().removeListener(this, kNotificationSelectInstrumentNib);
}

void InstrumentsViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("instrumentsPanel");
    // The root is set before loadNib, which fetches it through view(). It stays for the life of
    // the view while loadNib exchanges what is inside it.
    setView(root);
    loadNib("InstrumentsViewController");
}

// Replaces the whole content of the root with the layout called name. The new widgets have neither
// titles nor values, so a caller that switches layouts must run viewDidLoad afterwards.
void InstrumentsViewController::loadNib(const QString& name)
{
    QWidget* root = view();
    // Deleted at once so that old and new widgets never stand in the root together. findChildren
    // returns its own list, so deleting while walking through it does no harm to the loop.
    for (QWidget* old : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    // A widget accepts no second layout while it has one, so the old one goes before the new grid
    // is made. On the first load this is a null pointer, which delete allows.
    delete root->layout();
    m_nibName = name;
    const bool expanded = name.endsWith("_iPadPortraitExpanded");
    auto* nib = new PlacedView(qPrintable(name), false);
    nib->setParent(root);
    auto* outer = new QGridLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(nib, 0, 0);
    // Upper limits for this layout, with the trip smaller than the rest. The placing function
    // below shrinks the figures from here when columns are narrow.
    const Figures sizes = expanded ? Figures{64, 44, 64, 64, 14} : Figures{56, 40, 56, 56, 14};
    makeFigures(*this, nib, sizes);
    QLabel* speedCaption = makeCaption(nib, "speedCaption", "ais_speed", 13);
    QLabel* tripCaption = makeCaption(nib, "tripCaption", "trip", 13);
    QLabel* headingCaption = makeCaption(nib, "headingCaption", "heading", 13);
    latitudeLabel2 = makeLabel(nib, "latitudeLabel2", 20, false);
    longitudeLabel2 = makeLabel(nib, "longitudeLabel2", 20, false);
    for (QLabel* label : {latitudeLabel2.data(), longitudeLabel2.data()})
        controls::setTextColor(label, tlv_darkColor());
    resetButton = makeButton(nib, "resetButton");
    // The expanded layout shows the position in its larger second copy.
    latitudeLabel2->setVisible(expanded);
    longitudeLabel2->setVisible(expanded);
    latitudeLabel->setVisible(!expanded);
    longitudeLabel->setVisible(!expanded);
    // Sizes and caption pointers are captured by value, since this function outlives loadNib. The
    // captions are children of the nib that holds the function, so they go away together.
    nib->place = [this, sizes, expanded, speedCaption, tripCaption, headingCaption](QSize size) {
        // Three figure columns, then the position and the buttons at the right (the root's
        // expand button stands in the top right corner).
        const int margin = 16, right = 200, w = size.width(), h = size.height();
        // At a width of 768 this gives (768 - 32 - 200 - 8) / 3 = 176. Below a width of 360 the
        // columns stay at 40 and no longer shrink.
        const int column = std::max(40, (w - 2 * margin - right - 8) / 3);
        const double figure = fittingSize(sizes.speed, column - 8);
        // A figure of 56 gives 22, one of 64 would give 26 and is held at 23. It is kept in a
        // field because setValuesWithData needs the same size when it builds the direction's text.
        m_directionSmall = std::min(23.0, std::floor(figure * 0.41));
        // Fonts come before the placing calls, which derive heights and the direction's drop from
        // them.
        speedLabel->setFont(tlv_appBoldFontWithSize(figure));
        headingLabel->setFont(tlv_appBoldFontWithSize(figure));
        directionLabel->setFont(tlv_appBoldFontWithSize(figure));
        // The trip keeps its own smaller size until the column forces the other figures below it,
        // then follows them.
        tripLabel->setFont(tlv_appBoldFontWithSize(std::min(sizes.trip, figure)));
        placeColumn(speedCaption, speedLabel, margin, 8, column);
        placeColumn(tripCaption, tripLabel, margin + column, 8, column);
        placeHeading(*this, headingCaption, margin + 2 * column, 8, column, m_directionSmall);
        const int x = w - margin - right;
        // Just the visible copy of the position is placed; the hidden one keeps its old geometry.
        QLabel* latitude = expanded ? latitudeLabel2.data() : latitudeLabel.data();
        QLabel* longitude = expanded ? longitudeLabel2.data() : longitudeLabel.data();
        const int line = lineHeight(latitude->font());
        // The position gives up 48 of the 200 points at the right for the root's expand button.
        latitude->setGeometry(x, 8, right - 48, line);
        longitude->setGeometry(x, 8 + line, right - 48, line);
        shareButton->setGeometry(x, h - 40, 84, 32);
        // Starts 6 points after the share button, which is 84 wide, and takes the remaining 110 up
        // to the margin.
        resetButton->setGeometry(x + 90, h - 40, right - 90, 32);
        // The texts carry font sizes of their own, so they are built again to follow the sizes
        // chosen above.
        if (lastData)
            setValuesWithData(*lastData);
    };
    // Hidden until setValuesWithData has shown a payload.
    shareButton->hide();
    connect(shareButton, &QPushButton::clicked, this, [this] { shareLocation(); });
    connect(resetButton, &QPushButton::clicked, this, [this] { resetTrip(); });
}

void InstrumentsViewController::viewDidLoad()
{
    // Also called by selectNib for a layout loaded into an existing view, so it may run more than
    // once. The last payload fills the new labels at once; without one they show the position's
    // state.
    setButtonTitles();
    if (lastData)
        setValuesWithData(*lastData);
    else
        showPositionState();
}

void InstrumentsViewController::setValuesWithData(const QVariantMap& data)
{
    // The labels do not exist before the view does. On a first call this runs viewDidLoad, which
    // may already show an earlier payload before this one replaces it.
    loadViewIfNeeded();
    if (latitudeLabel2)
        latitudeLabel2->setText(data.value("latitudeString").toString());
    if (longitudeLabel2)
        longitudeLabel2->setText(data.value("longitudeString").toString());
    refresh(data, labelSizes(m_directionSmall));
    shareButton->show();
}

void InstrumentsViewController::locationUpdated(const platform::Notification& event)
{
    // A notification without a payload counts as an empty one: the figures stay and the
    // coordinates are emptied.
    const QVariantMap data = event.userInfo.value_or(QVariantMap());
    setValuesWithData(data);
    // Kept for the next resize or change of layout, which would otherwise have no values to show
    // until another fix arrives.
    lastData = data;
}

void InstrumentsViewController::selectNib(const platform::Notification& event)
{
    bool ok = false;
    // 1 selects the normal layout and 2 the expanded one. Anything else, including a value that is
    // no number, leaves the current layout alone.
    const int which = event.object.toInt(&ok);
    if (!ok || (which != 1 && which != 2))
        return;
    // loadNib needs the root. On an unloaded panel this first builds the normal layout, which is
    // then replaced.
    loadViewIfNeeded();
    loadNib(which == 2 ? QString("%1_iPadPortraitExpanded").arg("InstrumentsViewController")
                       : QString("InstrumentsViewController"));
    viewDidLoad();
}

void InstrumentsViewController::resetTrip()
{
    LocationManager::getInstance().resetTrip();
}

// Phone strip.

InstrumentsViewController_iPhone::InstrumentsViewController_iPhone(QObject* parent)
    : InstrumentsBaseViewController(parent)
{
    setObjectName("InstrumentsViewController_iPhone");
    listenToLocation();
}

InstrumentsViewController_iPhone::~InstrumentsViewController_iPhone()
{
    stopListening();
}

void InstrumentsViewController_iPhone::loadView()
{
    auto* root = new PlacedView("InstrumentsViewController_iPhone", false);
    topSeparator = makeSeparator(root, "topSeparator");
    // The small sizes suit a low strip. viewDidLoad takes two more points off the figures on small
    // phones.
    makeFigures(*this, root, {30, 30, 30, 30, 11});
    headingTitleLabel = makeCaption(root, "headingTitleLabel", "heading", 12);
    speedTitleLabel = makeCaption(root, "speedTitleLabel", "ais_speed", 12);
    tripTitleLabel = makeCaption(root, "tripTitleLabel", "trip", 12);
    // Reads the label fields at each resize, so font changes made in viewDidLoad count in later
    // layouts.
    root->place = [this](QSize size) {
        // Three columns of a caption over its figure, the direction under the heading, the
        // position and the share button along the bottom.
        // The root's expand button stands in the top right corner, beside the heading.
        const int margin = 8, w = size.width(), h = size.height();
        // For a width of 320 this is (320 - 16 - 40) / 3 = 88. The columns start at 8, 96 and 184
        // and end at 272, leaving 40 points for the expand button and 8 for the margin.
        const int column = (w - 2 * margin - 40) / 3;
        topSeparator->setGeometry(0, 0, w, 1);
        placeColumn(speedTitleLabel, speedLabel, margin, 2, column);
        placeColumn(tripTitleLabel, tripLabel, margin + column, 2, column);
        placeHeading(*this, headingTitleLabel, margin + 2 * column, 2, column, fontSize(headingTitleLabel));
        const int line = lineHeight(latitudeLabel->font());
        // The share button starts after the direction's compass name, which ends the heading's
        // column on the button's line, and is never narrower than its title.
        // Measured on the widest it can be: the clear "000" before the name "WNW".
        const Sizes sizes = labelSizes(fontSize(headingTitleLabel));
        // A label without parent that is never shown; it exists to let Qt measure the attributed
        // text and ends with this call.
        QLabel widest;
        ui::setAttributedText(&widest, attributedStringWithDirection("WNW", "000", sizes.directionBig, sizes.directionSmall));
        const int directionEnd = directionLabel->x() + widest.sizeHint().width() + 4;
        // The 16 points cover the button's style, 6 of padding and 1 of border on each side, with
        // 2 to spare.
        const int title = QFontMetrics(shareButton->font()).horizontalAdvance(shareButton->text()) + 16;
        // With a width of 320 and a title of 50, a direction ending at 250 leaves 62, which is
        // used. An end at 200 leaves 112, cut to 80; an end at 280 leaves 32, and the title's 50
        // wins.
        const int share = std::max(title, std::min(80, w - margin - directionEnd));
        latitudeLabel->setGeometry(margin, h - 4 - line, column + 16, line);
        // The subtracted 20 are the 18 points by which the longitude starts after the column and a
        // gap of 2 before the share button.
        longitudeLabel->setGeometry(margin + column + 18, h - 4 - line, w - 2 * margin - share - column - 20, line);
        // With its top at h - 30 and a height of 26 it ends at h - 4, level with the coordinates.
        shareButton->setGeometry(w - margin - share, h - 30, share, 26);
    };
    shareButton->hide();
    connect(shareButton, &QPushButton::clicked, this, [this] { shareLocation(); });
    setView(root);
}

void InstrumentsViewController_iPhone::viewDidLoad()
{
    const platform::Device& device = AppPlatform::current().device();
    // The longer side is compared, so the result is the same in portrait and landscape.
    const QSize screen = device.screenPoints();
    // Small phones: the titles a point smaller, the figures two.
    if (device.isPhone() && std::max(screen.width(), screen.height()) <= 568) {
        for (QLabel* title : {headingTitleLabel.data(), speedTitleLabel.data(), tripTitleLabel.data()})
        {
            title->setFont(tlv_appNormalFontWithSize(fontSize(title) - 1));
            // The stored size must follow the font, because placeColumn refits from it and would
            // otherwise bring the caption back to 12 instead of 11. fontSize reads the font just
            // set, so the order of these two lines matters.
            title->setProperty("captionSize", fontSize(title));
        }
        // Figures go from 30 to 28. labelSizes picks this up from the fonts, so later texts use 28
        // with separators of 14.
        for (QLabel* value : {headingLabel.data(), speedLabel.data(), tripLabel.data()})
            value->setFont(tlv_appBoldFontWithSize(fontSize(value) - 2));
    }
    setButtonTitles();
    // The strip keeps no payload of its own; its figures come with the next location update.
    showPositionState();
}

void InstrumentsViewController_iPhone::locationUpdated(const platform::Notification& event)
{
    loadViewIfNeeded();
    // The direction's small size is the heading title's font size, as in the placing function, so
    // the drawn text matches what was measured there.
    refresh(event.userInfo.value_or(QVariantMap()), labelSizes(fontSize(headingTitleLabel)));
    shareButton->show();
}

// Phone full screen.

FullInstrumentsViewController_iPhone::FullInstrumentsViewController_iPhone(QObject* parent)
    : InstrumentsBaseViewController(parent)
{
    setObjectName("FullInstrumentsViewController_iPhone");
    listenToLocation();
}

FullInstrumentsViewController_iPhone::~FullInstrumentsViewController_iPhone()
{
    stopListening();
}

void FullInstrumentsViewController_iPhone::loadView()
{
    // A page of its own over the map: opaque, the figures in their fixed large sizes.
    auto* root = new PlacedView("FullInstrumentsViewController_iPhone", true);
    makeFigures(*this, root, {110, 30, 90, 90, 14});
    QLabel* speedCaption = makeCaption(root, "speedCaption", "ais_speed", 14);
    QLabel* headingCaption = makeCaption(root, "headingCaption", "heading", 14);
    tripBackgroundView = new QWidget(root);
    tripBackgroundView->setObjectName("tripBackgroundView");
    separator1 = makeSeparator(tripBackgroundView, "separator1");
    separator2 = makeSeparator(tripBackgroundView, "separator2");
    QLabel* tripCaption = makeCaption(tripBackgroundView, "tripCaption", "trip", 14);
    // makeFigures put the trip into root. It moves into the background view, because its geometry
    // is set relative to that view.
    tripLabel->setParent(tripBackgroundView);
    resetButton = makeButton(tripBackgroundView, "resetButton");
    collapseButton = makeButton(root, "collapseButton");
    collapseButton->setText("×");
    collapseButton->setFont(tlv_appNormalFontWithSize(22));
    // Replaces the style from makeButton with one without padding, which leaves the small square
    // button's width to its sign.
    collapseButton->setStyleSheet(QString("QPushButton { border: 1px solid %1; color: %1; background: white; }")
                                      .arg(tlv_darkColor().name()));
    root->place = [this, speedCaption, headingCaption, tripCaption](QSize size) {
        const int margin = 12, w = size.width(), h = size.height();
        const int inner = w - 2 * margin;
        collapseButton->setGeometry(w - margin - 36, 8, 36, 36);
        int y = placeColumn(speedCaption, speedLabel, margin, 8, inner);
        y = placeHeading(*this, headingCaption, margin, y + 4, inner, 26);
        // The compass name's small text ends near its label's baseline, above the label's bottom.
        y = std::max(y, directionLabel->geometry().bottom() - lineHeight(directionLabel->font()) / 8) + 4;
        // The trip between its two separators, its reset beside it.
        const int tripLine = lineHeight(tripLabel->font());
        const int captionLine = lineHeight(tripCaption->font());
        // The height covers 2 points above the caption, both lines and 4 below, where the second
        // separator takes the last row.
        tripBackgroundView->setGeometry(margin, y, inner, 2 + captionLine + tripLine + 4);
        separator1->setGeometry(0, 0, inner, 1);
        tripCaption->setGeometry(0, 2, inner - 130, captionLine);
        tripLabel->setGeometry(0, 2 + captionLine, inner - 130, tripLine);
        // Centred on the trip's line: a line of 36 puts it (36 - 32) / 2 = 2 points below the
        // line's top. It begins 6 points after the label ends.
        resetButton->setGeometry(inner - 124, 2 + captionLine + (tripLine - 32) / 2, 124, 32);
        separator2->setGeometry(0, tripBackgroundView->height() - 1, inner, 1);
        y = tripBackgroundView->geometry().bottom() + 8;
        const int line = lineHeight(latitudeLabel->font());
        latitudeLabel->setGeometry(margin, y, inner / 2, line);
        longitudeLabel->setGeometry(margin + inner / 2, y, inner / 2, line);
        // On a short screen the button is held at h - 40, which keeps it in view with 8 points
        // beneath it.
        shareButton->setGeometry(margin, std::min(y + line + 8, h - 40), 120, 32);
    };
    connect(shareButton, &QPushButton::clicked, this, [this] { share(); });
    connect(resetButton, &QPushButton::clicked, this, [this] { resetTrip(); });
    connect(collapseButton, &QPushButton::clicked, this, [this] { fullscreen(); });
    setView(root);
}

void FullInstrumentsViewController_iPhone::viewDidLoad()
{
    setButtonTitles();
    // The manager's current strings fill a page opened between two fixes, so it does not have to
    // wait for the next one.
    const QVariantMap& current = LocationManager::getInstance().currentInstrumentStrings();
    if (!current.isEmpty())
        locationUpdatedDictionary(current);
    else
        showPositionState();
}

void FullInstrumentsViewController_iPhone::locationUpdatedDictionary(const QVariantMap& data)
{
    loadViewIfNeeded();
    // These must agree with loadView: 110, 30 and 90 are the label fonts there, with half sizes
    // for the separators, and 26 is the size the placing function gives to placeHeading. A
    // difference would shift the compass name against the heading.
    refresh(data, {110, 55, 30, 15, 90, 90, 26});
}

void FullInstrumentsViewController_iPhone::locationUpdated(const platform::Notification& event)
{
    locationUpdatedDictionary(event.userInfo.value_or(QVariantMap()));
}

void FullInstrumentsViewController_iPhone::resetTrip()
{
    // Leaves the label alone; the new distance comes back through a later payload.
    LocationManager::getInstance().resetTrip();
}

void FullInstrumentsViewController_iPhone::fullscreen()
{
    // The page does not close itself. It just sends the toggle notification with false and leaves
    // the rest to the listeners.
    NotificationManager::getInstance().notifyListeners(kNotificationInstrumentsToggle, false);
}

// Pad split pane.

SplitInstrumentsViewController::SplitInstrumentsViewController(QObject* parent)
    : InstrumentsBaseViewController(parent)
{
    setObjectName("SplitInstrumentsViewController");
    listenToLocation();
}

SplitInstrumentsViewController::~SplitInstrumentsViewController()
{
    stopListening();
}

void SplitInstrumentsViewController::loadView()
{
    auto* root = new PlacedView("SplitInstrumentsViewController", true);
    makeFigures(*this, root, {48, 36, 48, 48, 14});
    QLabel* speedCaption = makeCaption(root, "speedCaption", "ais_speed", 13);
    QLabel* tripCaption = makeCaption(root, "tripCaption", "trip", 13);
    QLabel* headingCaption = makeCaption(root, "headingCaption", "heading", 13);
    resetButton = makeButton(root, "resetButton");
    closeButton = makeButton(root, "closeButton");
    closeButton->setText("×");
    // Each block starts from the bottom of the one before, so changed fonts move everything below
    // them.
    root->place = [this, speedCaption, tripCaption, headingCaption](QSize size) {
        // One column: the figures under their captions, the position, then the actions.
        const int margin = 12, inner = size.width() - 2 * margin;
        // The button ends at 8 + 36 = 44, which is where the first caption starts.
        closeButton->setGeometry(size.width() - margin - 36, 8, 36, 36);
        int y = placeColumn(speedCaption, speedLabel, margin, 44, inner) + 8;
        y = placeColumn(tripCaption, tripLabel, margin, y, inner) + 8;
        placeHeading(*this, headingCaption, margin, y, inner, 28);
        // Continues from the direction and not from placeHeading's result, because the direction
        // reaches lower than the heading's figure.
        y = directionLabel->geometry().bottom() + 8;
        const int line = lineHeight(latitudeLabel->font());
        latitudeLabel->setGeometry(margin, y, inner, line);
        longitudeLabel->setGeometry(margin, y + line, inner, line);
        y += 2 * line + 12;
        shareButton->setGeometry(margin, y, (inner - 8) / 2, 32);
        // Two halves with a gap of 8: for an inner width of 276 both are 134 wide, the share
        // button ends at 146 and this one starts at 154.
        resetButton->setGeometry(margin + (inner + 8) / 2, y, (inner - 8) / 2, 32);
    };
    connect(shareButton, &QPushButton::clicked, this, [this] { shareLocation(); });
    connect(resetButton, &QPushButton::clicked, this, [this] { resetTrip(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closeFullscreen(); });
    setView(root);
}

void SplitInstrumentsViewController::viewDidLoad()
{
    setButtonTitles();
    // No payload is kept or fetched here, so the figures stay without values until the next
    // update, apart from the dashes this may set.
    showPositionState();
}

void SplitInstrumentsViewController::locationUpdated(const platform::Notification& event)
{
    loadViewIfNeeded();
    // 28 is also what the placing function passes to placeHeading; change both together, or the
    // name no longer starts right under the heading.
    refresh(event.userInfo.value_or(QVariantMap()), labelSizes(28));
}

void SplitInstrumentsViewController::resetTrip()
{
    LocationManager::getInstance().resetTrip();
}

void SplitInstrumentsViewController::closeFullscreen()
{
    NotificationManager::getInstance().notifyListeners(kNotificationInstrumentsToggle, false);
}

} // namespace app
