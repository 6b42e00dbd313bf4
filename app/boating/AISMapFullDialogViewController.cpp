/*
 * Shows everything known about one AIS ship on a page that is either a phone screen or a panel
 * over the map. loadView builds the widgets without values; viewDidLoad then adapts them to the
 * device and fills them from the stored ship, and setShip fills them again whenever another report
 * comes in. The text helpers turn raw figures and times into what the labels read, with separate
 * wording for values the ship did not send. An event filter on the root view drives the layout
 * pass, which keeps the panel's border and the strip below it in place. Closing is left to the
 * delegate, while pressing the MMSI number presents a web image search.
 */
#include "boating/AISMapFullDialogViewController.h"

#include "AppPlatform.h"
#include "boating/AISMapDialogView.h"
#include "foundation/CheckedFormat.h"
#include "foundation/SettingsManager.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TXLocalizedString.h"
#include "look/Talvo.h"
#include "shell/BasicWebViewController.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QGridLayout>
#include <QLocale>
#include <QPainter>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <unicode/udat.h>
#include <unicode/ureldatefmt.h>
#include <unicode/ustring.h>

#include <cmath>

namespace app {

namespace {

QString localized(const char* key) { return TXLocalizedString::getInstance().localizedStringForKey(key); }

// A plain text in place of a two-size number: what the label read before must not linger.
void setPlainText(QLabel* label, const QString& text)
{
    // The format is set before the text so that the words are shown literally, even where they
    // could be taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setProperty("plainText", QVariant());
}

// ICU's name for the current Qt locale (Qt's "C" is ICU's POSIX English).
// Dates in the user's own formats; without a locale (C), day before month and a 24-hour clock
// rather than the US forms the toolkit's neutral locale would give.
QByteArray icuDateLocale()
{
    // A German default locale, for example, gives "de_DE". This choice affects the absolute date
    // alone; the relative time uses kTextLocale.
    const QLocale locale;
    return locale.language() == QLocale::C ? QByteArray("en_GB") : locale.name().toLatin1();
}

// The page's words are English whatever the locale: the relative time is part of an English text.
const char* const kTextLocale = "en";

// The cast relies on UChar and char16_t both being 16-bit code units. The length is passed because
// ICU writes no terminator when the text exactly fills the buffer.
QString fromUChars(const UChar* text, int32_t length) { return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length); }

// The boat seen from above, for the phone page's dimension labels around it.
class PaperboatDrawing : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The hull takes the middle 40% of the width: in a 120 by 120 widget it runs from x 36 to
        // 84 and from y 4 to 116.
        const QRectF r = QRectF(rect()).adjusted(width() * 0.3, 4, -width() * 0.3, -4);
        QPainterPath hull;
        // Drawn from the bow at the top centre, down the right side, across the flat stern and
        // back up the left side to the bow.
        hull.moveTo(r.center().x(), r.top());
        hull.quadTo(r.right(), r.top() + r.height() * 0.3, r.right(), r.bottom());
        hull.lineTo(r.left(), r.bottom());
        hull.quadTo(r.left(), r.top() + r.height() * 0.3, r.center().x(), r.top());
        painter.setPen(QPen(tlv_darkColor(), 1));
        painter.drawPath(hull);
    }
};

} // namespace

// Multiplies the font sizes in a tree of views. Labels and Qt buttons are scaled directly, a
// controls::Button through its title label, and plain QWidget containers are entered recursively;
// other widget classes with their own meta-object are passed over. The factor applies to the
// present size, so a second call on the same views scales them again.
void scaleFontsInViews(const QList<QWidget*>& views, double factor)
{
    if (factor == 1)
        return;
    const auto scaled = [factor](QWidget* widget) {
        QFont font = widget->font();
        // pixelSize() is -1 for a font set in points; its point size then serves as the pixel
        // figure. With a factor of 1.25, a 14-pixel font gives 17.5 and is rounded to 18. The
        // lower bound of 1 is there because Qt rejects a pixel size of zero.
        const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
        font.setPixelSize(std::max(1, static_cast<int>(std::round(factor * size))));
        widget->setFont(font);
    };
    for (QWidget* view : views) {
        if (!view)
            continue;
        if (qobject_cast<QLabel*>(view) || qobject_cast<QAbstractButton*>(view)) {
            scaled(view);
        } else if (auto* button = qobject_cast<controls::Button*>(view)) {
            scaled(button->titleLabel());
        } else if (view->metaObject() == &QWidget::staticMetaObject) {
            // An exact class test, not a cast: every widget would pass a cast to QWidget, and the
            // insides of composite controls would be scaled too.
            scaleFontsInViews(view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly), factor);
        }
    }
}

// Presents the page from the topmost controller, found by following the chain of presented ones
// from the key window's root. On false, when there is no window or root or the presentation is
// refused, the page still belongs to the caller, who must delete it as didPressMMSINumber does.
bool showViewController(ui::ViewController* page, bool animated)
{
    ui::Window* window = ui::Window::keyWindow();
    ui::ViewController* top = window ? window->rootViewController() : nullptr;
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top && top->presentViewController(page, animated);
}

AISMapFullDialogViewController::AISMapFullDialogViewController(const AISShip& ship, QObject* parent)
    : InstrumentsBaseViewController(parent), m_ship(ship)
{
}

AISMapFullDialogViewController::~AISMapFullDialogViewController()
{
    // The strip is a child of the panel's parent, not of the panel, so it would outlive the view
    // if it were not deleted here. On a phone it is not created, and deleting null does nothing.
    delete shadowLayer.data();
}

void AISMapFullDialogViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("AISMapFullDialogViewController");
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, Qt::white);
    root->setPalette(palette);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(12, 12, 12, 12);

    auto* header = new QWidget(root);
    header->setObjectName("aisDetail.header");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    flagImageView = new controls::ImageView({}, header);
    flagImageView->setObjectName("flagImageView");
    flagImageView->setFixedSize(24, 16);
    nameLabel = makeAISLabel(header, "nameLabel", tlv_appBoldFontWithSize(18));
    closeButton = new QPushButton(header);
    closeButton->setObjectName("aisDetail.close");
    // The page's way back, as a panel over the map or presented alike.
    closeButton->setProperty(ui::kStandsForBackProperty, true);
    closeButton->setFont(tlv_iconFontWithSize(16));
    closeButton->setText(tlvIconText(QString(QChar(0xE003))));
    connect(closeButton, &QPushButton::clicked, this, [this] { didPressCloseButton(); });
    headerRow->addWidget(flagImageView);
    headerRow->addWidget(nameLabel, 1);
    headerRow->addWidget(closeButton);
    column->addWidget(header);

    auto* rows = new QWidget(root);
    rows->setObjectName("aisDetail.rows");
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // Adds one line to the grid, title on the left and value on the right. Without a title label
    // it makes one; without a key it leaves the title's text alone, which suits the three
    // dimension titles that viewDidLoad fills in. The row counter advances in the second
    // addWidget, so the title must be placed first.
    const auto addRow = [&](const char* titleKey, QLabel* title, QWidget* value) {
        if (!title)
            title = makeAISLabel(rows, "", tlv_appLightFontWithSize(12));
        if (titleKey)
            title->setText(localized(titleKey));
        grid->addWidget(title, row, 0);
        grid->addWidget(value, row++, 1);
    };
    const QFont valueFont = tlv_appNormalFontWithSize(14);
    typeValueLabel = makeAISLabel(rows, "typeValueLabel", valueFont);
    statusValueLabel = makeAISLabel(rows, "statusValueLabel", valueFont);
    speedValueLabel = makeAISLabel(rows, "speedValueLabel", tlv_appBoldFontWithSize(24));
    headingValueLabel = makeAISLabel(rows, "headingValueLabel", tlv_appBoldFontWithSize(24));
    lengthTitleLabel = makeAISLabel(rows, "lengthTitleLabel", tlv_appLightFontWithSize(12));
    lengthValueLabel = makeAISLabel(rows, "lengthValueLabel", tlv_appBoldFontWithSize(18));
    widthTitleLabel = makeAISLabel(rows, "widthTitleLabel", tlv_appLightFontWithSize(12));
    widthValueLabel = makeAISLabel(rows, "widthValueLabel", tlv_appBoldFontWithSize(18));
    draughtTitleLabel = makeAISLabel(rows, "draughtTitleLabel", tlv_appLightFontWithSize(12));
    draughtValueLabel = makeAISLabel(rows, "draughtValueLabel", tlv_appBoldFontWithSize(18));
    latitudeValueLabel = makeAISLabel(rows, "latitudeValueLabel", valueFont);
    longitudeValueLabel = makeAISLabel(rows, "longitudeValueLabel", valueFont);
    etaValueLabel = makeAISLabel(rows, "etaValueLabel", valueFont);
    callsignValueLabel = makeAISLabel(rows, "callsignValueLabel", valueFont);
    mmsiValueButton = new QPushButton(rows);
    mmsiValueButton->setObjectName("mmsiValueButton");
    mmsiValueButton->setFont(valueFont);
    mmsiValueButton->setFlat(true);
    // A link in line with the other values: starting where they start, in the action colour.
    mmsiValueButton->setStyleSheet(QString("QPushButton { text-align: left; border: none; padding: 0; color: %1; }")
                                       .arg(tlv_actionColor().name()));
    connect(mmsiValueButton, &QPushButton::clicked, this, [this] { didPressMMSINumber(); });
    imoValueLabel = makeAISLabel(rows, "imoValueLabel", valueFont);
    destinationValueLabel = makeAISLabel(rows, "destinationValueLabel", valueFont);
    addRow("ais_type", nullptr, typeValueLabel);
    addRow("ais_status", nullptr, statusValueLabel);
    addRow("ais_speed", nullptr, speedValueLabel);
    addRow("ais_heading", nullptr, headingValueLabel);
    addRow(nullptr, lengthTitleLabel, lengthValueLabel);
    addRow(nullptr, widthTitleLabel, widthValueLabel);
    addRow(nullptr, draughtTitleLabel, draughtValueLabel);
    addRow("ais_latitude", nullptr, latitudeValueLabel);
    addRow("ais_longitude", nullptr, longitudeValueLabel);
    addRow("ais_eta", nullptr, etaValueLabel);
    addRow("ais_callsign", nullptr, callsignValueLabel);
    addRow("ais_mmsi", nullptr, mmsiValueButton);
    addRow("ais_imo", nullptr, imoValueLabel);
    addRow("ais_destination", nullptr, destinationValueLabel);
    column->addWidget(rows);

    // The dimensions repeated around a drawn boat: width above it, length to its left, draught
    // below. viewDidLoad removes this whole block on screens that have no room for it.
    paperboatView = new QWidget(root);
    paperboatView->setObjectName("paperboatView");
    auto* boat = new QGridLayout(paperboatView);
    auto* drawing = new PaperboatDrawing(paperboatView);
    drawing->setObjectName("aisDetail.boat");
    drawing->setMinimumSize(120, 120);
    length2ValueLabel = makeAISLabel(paperboatView, "length2ValueLabel", tlv_appBoldFontWithSize(14));
    width2ValueLabel = makeAISLabel(paperboatView, "width2ValueLabel", tlv_appBoldFontWithSize(14));
    draught2ValueLabel = makeAISLabel(paperboatView, "draught2ValueLabel", tlv_appBoldFontWithSize(14));
    boat->addWidget(length2ValueLabel, 1, 0);
    boat->addWidget(drawing, 1, 1);
    boat->addWidget(width2ValueLabel, 0, 1, Qt::AlignHCenter);
    boat->addWidget(draught2ValueLabel, 2, 1, Qt::AlignHCenter);
    column->addWidget(paperboatView);

    timestampLabel = makeAISLabel(root, "timestampLabel", tlv_appLightFontWithSize(12));
    timestampLabel->setWordWrap(true);
    column->addWidget(timestampLabel);
    column->addStretch(1);
    // The root is a plain QWidget with no handlers of its own to override, so its moves and
    // resizes are learned through this filter.
    root->installEventFilter(this);
    setView(root);
}

// The order matters: fonts are scaled before the values are set, because setLabelValuesWithShip
// reads each label's font size to work out the size of the figures.
void AISMapFullDialogViewController::viewDidLoad()
{
    InstrumentsBaseViewController::viewDidLoad();
    // Without a platform the page behaves as on a phone of 320 by 480 points.
    const platform::Device* device = AppPlatform::exists() ? &AppPlatform::current().device() : nullptr;
    const bool phone = !device || device->isPhone();
    QWidget* root = view();
    if (!phone) {
        auto* border = new controls::LayerView(root);
        border->setObjectName("aisDetail.border");
        border->setBorder(tlv_darkColor(), 1);
        border->setAttribute(Qt::WA_TransparentForMouseEvents);
        border->setGeometry(root->rect());
        // The strip hangs under the panel: the panel's own children are clipped, so it is a
        // sibling placed by the layout pass.
        shadowLayer = new controls::LayerView(root->parentWidget());
        shadowLayer->setObjectName("aisDetail.shadow");
        shadowLayer->hide();
        shadowLayer->setBackgroundColor(tlv_thinSeparatorColor());
    }
    const QSize screen = device ? device->screenPoints() : QSize(320, 480);
    const int longer = std::max(screen.width(), screen.height());
    // The boat stays only on a phone whose longer side is at least 568 points. Deleting it also
    // deletes the three labels inside, so it comes before the values are set; the dimension step
    // there skips a null label.
    if (!phone || longer < 568) {
        delete paperboatView;
    } else {
        // The sizes in loadView are meant for a screen 320 points wide. At 375 by 667 the factor
        // is about 1.17, which turns a 12-pixel font into 14 and an 18-pixel one into 21.
        scaleFontsInViews(root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly),
                          std::min(screen.width(), screen.height()) / 320.0);
    }
    setLabelValuesWithShip(m_ship);
    lengthTitleLabel->setText(localized("ais_length"));
    widthTitleLabel->setText(localized("ais_width"));
    draughtTitleLabel->setText(localized("ais_draught"));
}

// Reacts to the root's changes without consuming them: the event goes on to the base class, whose
// answer is returned. ParentChange is included because the strip has to follow the panel to its
// new parent.
bool AISMapFullDialogViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view() && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                              event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        viewWillLayoutSubviews();
    return InstrumentsBaseViewController::eventFilter(watched, event);
}

void AISMapFullDialogViewController::viewWillLayoutSubviews()
{
    QWidget* root = view();
    if (auto* border = root->findChild<controls::LayerView*>("aisDetail.border", Qt::FindDirectChildrenOnly))
        border->setGeometry(root->rect());
    // A phone has neither border nor strip, so the pass ends here.
    if (!shadowLayer)
        return;
    // The strip may have been created before the panel had a parent, or the panel may have been
    // moved since. setParent() hides a widget, which is why visibility is set last.
    if (shadowLayer->parentWidget() != root->parentWidget())
        shadowLayer->setParent(root->parentWidget());
    const QRect frame = root->geometry();
    // The strip lies directly under the panel: for a panel at y 20 and 300 high it starts at y 320
    // and is 2 high. QRect::bottom() would give 319, one less than y plus height.
    shadowLayer->setGeometry(frame.x(), frame.y() + frame.height(), frame.width(), 2);
    shadowLayer->setVisible(root->isVisible() && root->parentWidget());
}

void AISMapFullDialogViewController::setShip(const AISShip& ship)
{
    // Stored even when the view is not loaded yet, since viewDidLoad fills the labels from m_ship.
    m_ship = ship;
    if (isViewLoaded())
        setLabelValuesWithShip(ship);
}

// Converts metres per second to knots and picks the formatter by size. 10 m/s is 19.4 knots and
// takes the decimal one; 51.42 m/s is 99.952 knots, which rounds to 100.0 and so takes the high
// one.
QString AISMapFullDialogViewController::speedText(double metresPerSecond)
{
    const double knots = metresPerSecond * 1.94384;
    // Decided on the value as one decimal shows it: 99.99993 kn reads "100", not "100.0".
    const bool high = std::round(knots * 10) / 10 >= 100;
    return (high ? highDecimalFormatter() : decimalFormatter()).stringFromNumber(knots);
}

// A zero or negative length reads "-". That differs from a dimension marked as unavailable, which
// the caller words itself without coming here.
QString AISMapFullDialogViewController::metersText(double metres)
{
    return metres > 0 ? metersFormatter().stringFromNumber(metres) : QStringLiteral("-");
}

// Both times are in seconds. Under a minute reads as just now, and so does a report time ahead of
// the clock, because its age is negative. Beyond that the largest unit that fits is used, rounded
// down: 3599 seconds is 59 minutes, 5400 is 1 hour and 90000 is 1 day. If ICU fails, the result is
// an empty string.
QString AISMapFullDialogViewController::relativeTimeText(double reported, double now)
{
    const double age = now - reported;
    if (age < 60)
        return localized("ais_time_justnow");
    UErrorCode status = U_ZERO_ERROR;
    URelativeDateTimeFormatter* formatter =
        ureldatefmt_open(kTextLocale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, &status);
    if (U_FAILURE(status) || !formatter)
        return {};
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_MINUTE;
    double amount = std::floor(age / 60);
    // Days are tested before hours, since an age of a day or more would pass the hour test as
    // well.
    if (age >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        amount = std::floor(age / 86400);
    } else if (age >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = std::floor(age / 3600);
    }
    UChar buffer[128];
    // A negative amount puts the time in the past, as in "1 day ago"; the numeric form keeps the
    // figure where ICU could otherwise say "yesterday". A text too long for the buffer sets a
    // failure status and so comes back empty.
    const int32_t length = ureldatefmt_formatNumeric(formatter, -amount, unit, buffer, 128, &status);
    ureldatefmt_close(formatter);
    return U_SUCCESS(status) ? fromUChars(buffer, std::min(length, 128)) : QString();
}

QString AISMapFullDialogViewController::dateTimeText(double reported)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the time style first and the date style second, so this is a long time with a
    // short date. The null zone stands for the default time zone.
    UDateFormat* format = udat_open(UDAT_LONG, UDAT_SHORT, icuDateLocale().constData(), nullptr, -1, nullptr, 0, &status);
    if (U_FAILURE(status) || !format)
        return {};
    UChar buffer[256];
    // ICU counts dates in milliseconds since 1970, while the report time is in seconds.
    const int32_t length = udat_format(format, reported * 1000.0, buffer, 256, nullptr, &status);
    udat_close(format);
    return U_SUCCESS(status) ? fromUChars(buffer, std::min(length, 256)) : QString();
}

// Combines the age and the full date, in that order, through the localized pattern. A ship without
// a report time, or a pattern that cannot be filled, gives an empty text.
QString AISMapFullDialogViewController::receivedText(const std::optional<double>& reported, double now)
{
    if (!reported)
        return {};
    return checkedFormat(localized("ais_time_received"), {relativeTimeText(*reported, now), dateTimeText(*reported)})
        .value_or(QString());
}

// Builds the image search address from the configured base. An unset or invalid base gives an
// empty URL, which didPressMMSINumber takes as not configured.
QUrl AISMapFullDialogViewController::imageSearchURL(const AISShip& ship)
{
    const QString base = SettingsManager::getInstance().getSettingsValue("AISImageSearchBaseURL").toString();
    QUrl url(base);
    if (base.isEmpty() || !url.isValid())
        return {};
    // Every character of the name that a query could read as syntax is escaped: a name
    // holding "&" or "#" stays inside "q".
    QString text = "MMSI+" + ship.mmsi;
    // The name is encoded by itself so that the "+" joining the terms stays a separator: MMSI
    // 123456789 with the name "A&B" gives "MMSI+123456789+A%26B".
    if (ship.name && !ship.name->isEmpty())
        text += "+" + QString::fromLatin1(ship.name->toUtf8().toPercentEncoding());
    // Trailing slashes are dropped so that a base path written "/images" or "/images/" leads to
    // "/images/search" either way.
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + "/search");
    QUrlQuery query;
    query.setQueryItems({{"q", text}, {"tbm", "isch"}});
    // Replaces any query the configured base already had.
    url.setQuery(query);
    return url;
}

// Fills every value label from the ship, on first load and on each later report. Each branch must
// write its label, or the previous ship's value would stay on show.
void AISMapFullDialogViewController::setLabelValuesWithShip(const AISShip& ship)
{
    m_flagImageName = "ais_flag_" + AISUtils::countryCodeFromAISMMSI(ship.mmsi).toLower();
    const QImage flag = AppPlatform::exists()
                            ? AppPlatform::current().bundle().image(m_flagImageName, AppPlatform::current().device().scale())
                            : QImage();
    flagImageView->setImage(flag);
    nameLabel->setText(ship.name.value_or(QString()));
    typeValueLabel->setText(AISUtils::stringFromAISShipTypeCategory(ship.shipTypeCategory, ship.shipTypeCategoryDetail));
    statusValueLabel->setText(AISUtils::stringFromAISNavigationStatus(ship.navigationalStatus));
    // A value the ship sent as "not available" is said so, never shown as a figure.
    const QString notAvailable = localized("ais_not_available");
    // Read from the label rather than fixed, so that fonts scaled for the screen keep their size.
    // The decimals get half of it: 12 beside a 24-pixel figure.
    const double speedSize = fontSize(speedValueLabel);
    if (ship.location.speedAvailable)
        ui::setAttributedText(speedValueLabel,
                              attributedStringWithDecimal(speedText(ship.location.speed), speedSize, speedSize / 2));
    else
        setPlainText(speedValueLabel, notAvailable);
    // The whole degrees are held at 0 or above, so a negative result is not shown as a heading.
    if (ship.location.courseAvailable)
        ui::setAttributedText(headingValueLabel,
                              attributedStringWithDegrees(degreesFormatter().stringFromNumber(std::max(0, Utils::wholeDegrees(ship.location.course))),
                                                          fontSize(headingValueLabel)));
    else
        setPlainText(headingValueLabel, notAvailable);
    if (ship.location.positionAvailable) {
        Fix at;
        at.latitude = ship.location.latitude;
        at.longitude = ship.location.longitude;
        const QVariantMap position = Utils::coordinateStrings(at);
        latitudeValueLabel->setText(position.value("latitude").toString());
        longitudeValueLabel->setText(position.value("longitude").toString());
    } else {
        latitudeValueLabel->setText(notAvailable);
        longitudeValueLabel->setText(notAvailable);
    }
    // The dash stands for a field that is absent; one that is present but empty shows as blank.
    etaValueLabel->setText(ship.eta.value_or("-"));
    callsignValueLabel->setText(ship.callsign.value_or(QString()));
    mmsiValueButton->setText(ship.mmsi + " ");
    imoValueLabel->setText(ship.imo.value_or("-"));
    destinationValueLabel->setText(ship.destination.value_or("-"));
    // Used for both the row labels and those around the boat, which may be gone. Availability is
    // checked before the figure, so a number that came with an unavailable dimension is not shown.
    const auto dimension = [&notAvailable](QLabel* label, double value, bool available) {
        if (!label)
            return;
        if (!available) {
            setPlainText(label, notAvailable);
            return;
        }
        const double size = fontSize(label);
        ui::setAttributedText(label, attributedStringWithDecimal(metersText(value), size, size / 2));
    };
    dimension(lengthValueLabel, ship.size.length, ship.size.lengthAvailable);
    dimension(length2ValueLabel, ship.size.length, ship.size.lengthAvailable);
    dimension(widthValueLabel, ship.size.width, ship.size.widthAvailable);
    dimension(width2ValueLabel, ship.size.width, ship.size.widthAvailable);
    // Draught is held in tenths of a metre, unlike length and width: 80 stands for 8 metres.
    dimension(draughtValueLabel, ship.draught / 10, ship.draughtAvailable);
    dimension(draught2ValueLabel, ship.draught / 10, ship.draughtAvailable);
    // Must count from the same start as the report's timestamp, since the age is their difference.
    // Without a platform it is 0, which makes the age of a normal report negative and reads as
    // just now. The text is worked out here alone and does not advance until the labels are filled
    // again.
    const double now = AppPlatform::exists() ? AppPlatform::current().scheduler().now() : 0;
    timestampLabel->setText(receivedText(ship.location.timestamp, now));
}

// The page does not dismiss itself: whoever put it up, as a panel or presented, takes it down
// through the delegate. Without a delegate the press does nothing.
void AISMapFullDialogViewController::didPressCloseButton()
{
    if (m_delegate)
        m_delegate->AISMapFullDialogViewControllerDidPressClose(this);
}

void AISMapFullDialogViewController::didPressMMSINumber()
{
    const QUrl url = imageSearchURL(m_ship);
    // With no usable address the missing setting is noted, the user is told, and no web page is
    // created.
    if (!url.isValid() || url.isEmpty()) {
        SettingsManager::getInstance().noteServiceNotConfigured("AISImageSearchBaseURL");
        TLVAlertManager::showMessage(localized("ais_images_not_configured"), std::nullopt, localized("ok"));
        return;
    }
    auto* navigation = new ui::NavigationController(new BasicWebViewController(url));
    // A page that was not presented has no other owner, so it is deleted here.
    if (!showViewController(navigation))
        delete navigation;
    SitecatalystManager::getInstance().siteCatalystLogPageType("ai", "google_search", QString(), nullptr);
}

} // namespace app
