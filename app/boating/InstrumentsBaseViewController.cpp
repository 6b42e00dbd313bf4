// The instrument panels.
#include "boating/InstrumentsBaseViewController.h"

#include "AppPlatform.h"
#include "boating/LocationActions.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"

#include <QGridLayout>
#include <QLocale>

#include <algorithm>

namespace app {

namespace {

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

NumberFormatter& makeOnce(NumberFormatter& formatter, unsigned integerDigits, const char* suffix)
{
    formatter.setMinimumIntegerDigits(integerDigits);
    formatter.setSuffix(QString::fromUtf8(suffix));
    return formatter;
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
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(bold ? tlv_appBoldFontWithSize(size) : tlv_appNormalFontWithSize(size));
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    return button;
}

QWidget* makeSeparator(QWidget* parent, const char* name)
{
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    line->setFixedHeight(1); // a point: widgets have no finer line
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tlv_thinSeparatorColor());
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    return line;
}

// The labels and buttons every panel shows, laid out in rows (or one row when `wide`).
struct Figures {
    double speed, trip, heading, direction, position;
};

void layOutFigures(InstrumentsBaseViewController& c, QWidget* root, const Figures& sizes, bool wide, QGridLayout* grid)
{
    c.speedLabel = makeLabel(root, "speedLabel", sizes.speed);
    c.tripLabel = makeLabel(root, "tripLabel", sizes.trip);
    c.headingLabel = makeLabel(root, "headingLabel", sizes.heading);
    c.directionLabel = makeLabel(root, "directionLabel", sizes.direction);
    c.latitudeLabel = makeLabel(root, "latitudeLabel", sizes.position, false);
    c.longitudeLabel = makeLabel(root, "longitudeLabel", sizes.position, false);
    c.shareButton = makeButton(root, "shareButton");
    const QList<QWidget*> order{c.speedLabel, c.tripLabel, c.headingLabel, c.directionLabel,
                                c.latitudeLabel, c.longitudeLabel, c.shareButton};
    int i = 0;
    for (QWidget* w : order) {
        if (wide)
            grid->addWidget(w, 1, i++);
        else
            grid->addWidget(w, i++, 0);
    }
}

} // namespace

NumberFormatter& InstrumentsBaseViewController::decimalFormatter()
{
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
    ui::AttributedString s;
    s.runs = {{text, tlv_appBoldFontWithSize(sizeBig), tlv_darkColor()}};
    const QString separator = decimalFormatter().decimalSeparator();
    const auto at = separator.isEmpty() ? -1 : text.indexOf(separator);
    if (at >= 0)
        s.setAttributes(static_cast<int>(at), static_cast<int>(separator.size()), tlv_appBoldFontWithSize(sizeSmall));
    return s;
}

ui::AttributedString InstrumentsBaseViewController::attributedStringWithDegrees(const QString& text, double size)
{
    ui::AttributedString s;
    s.runs = {{text, tlv_appBoldFontWithSize(size), tlv_darkColor()}};
    return s;
}

ui::AttributedString InstrumentsBaseViewController::attributedStringWithDirection(const QString& direction,
                                                                                  const QString& degrees,
                                                                                  double sizeBig, double sizeSmall)
{
    const QString suffix = degreesFormatter().suffix();
    const auto cut = suffix.isEmpty() ? -1 : degrees.indexOf(suffix);
    const QString number = cut >= 0 ? degrees.left(cut) : degrees;
    const QString text = QString("%1 %2").arg(number, direction);
    ui::AttributedString s;
    s.runs = {{text, tlv_appBoldFontWithSize(sizeBig), Qt::transparent}};
    const QString tail = " " + direction;
    const auto at = text.indexOf(tail);
    if (at >= 0)
        s.setAttributes(static_cast<int>(at), static_cast<int>(tail.size()), tlv_appThinFontWithSize(sizeSmall),
                        tlv_darkColor());
    return s;
}

double InstrumentsBaseViewController::fontSize(const QLabel* label)
{
    if (!label)
        return 0;
    // The application's faces are sized in points of the screen (Qt's pixel size).
    const QFont font = label->font();
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

InstrumentsBaseViewController::Sizes InstrumentsBaseViewController::labelSizes(double directionSmall) const
{
    const double speed = fontSize(speedLabel), trip = fontSize(tripLabel), heading = fontSize(headingLabel);
    return {speed, speed / 2, trip, trip / 2, heading, heading, directionSmall};
}

void InstrumentsBaseViewController::refresh(const QVariantMap& data, const Sizes& sizes)
{
    if (latitudeLabel)
        latitudeLabel->setText(data.value("latitudeString").toString());
    if (longitudeLabel)
        longitudeLabel->setText(data.value("longitudeString").toString());
    const auto decimal = [](double v) {
        return v >= 100 ? highDecimalFormatter().stringFromNumber(v) : decimalFormatter().stringFromNumber(v);
    };
    // The payload's numbers are single precision.
    if (const auto speed = figure(data, "speed"))
        ui::setAttributedText(speedLabel, attributedStringWithDecimal(decimal(static_cast<float>(*speed)),
                                                                      sizes.speedBig, sizes.speedSmall));
    if (const auto trip = figure(data, "trip"))
        ui::setAttributedText(tripLabel, attributedStringWithDecimal(decimal(static_cast<float>(*trip)), sizes.tripBig,
                                                                     sizes.tripSmall));
    if (const auto heading = figure(data, "heading")) {
        const QString degrees = degreesFormatter().stringFromNumber(*heading);
        ui::setAttributedText(headingLabel, attributedStringWithDegrees(degrees, sizes.heading));
        ui::setAttributedText(directionLabel,
                              attributedStringWithDirection(data.value("directionString").toString(), degrees,
                                                            sizes.directionBig, sizes.directionSmall));
    }
}

void InstrumentsBaseViewController::shareFrom(QWidget* button)
{
    if (const auto fix = LocationManager::getInstance().currentLocation())
        LocationActions::shareLocation(*fix, this, button);
}

void InstrumentsBaseViewController::listenToLocation()
{
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& n) { locationUpdated(n); }, kNotificationLocationUpdated);
}

void InstrumentsBaseViewController::stopListening()
{
    NotificationManager::getInstance().removeListener(this, kNotificationLocationUpdated);
}

void InstrumentsBaseViewController::setButtonTitles()
{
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
    NotificationManager::getInstance().removeListener(this, kNotificationSelectInstrumentNib);
}

void InstrumentsViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("instrumentsPanel");
    setView(root);
    loadNib("InstrumentsViewController");
}

void InstrumentsViewController::loadNib(const QString& name)
{
    QWidget* root = view();
    for (QWidget* old : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    delete root->layout();
    m_nibName = name;
    const bool expanded = name.endsWith("_iPadPortraitExpanded");
    auto* nib = new QWidget(root);
    nib->setObjectName(name);
    auto* outer = new QGridLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(nib, 0, 0);
    auto* grid = new QGridLayout(nib);
    layOutFigures(*this, nib, expanded ? Figures{64, 44, 64, 64, 14} : Figures{56, 40, 56, 56, 14}, expanded, grid);
    latitudeLabel2 = makeLabel(nib, "latitudeLabel2", 14, false);
    longitudeLabel2 = makeLabel(nib, "longitudeLabel2", 14, false);
    resetButton = makeButton(nib, "resetButton");
    latitudeLabel2->setVisible(expanded);
    longitudeLabel2->setVisible(expanded);
    grid->addWidget(latitudeLabel2, expanded ? 2 : 7, 0);
    grid->addWidget(longitudeLabel2, expanded ? 2 : 8, expanded ? 1 : 0);
    grid->addWidget(resetButton, expanded ? 2 : 9, expanded ? 2 : 0);
    shareButton->hide();
    connect(shareButton, &QPushButton::clicked, this, [this] { shareLocation(); });
    connect(resetButton, &QPushButton::clicked, this, [this] { resetTrip(); });
}

void InstrumentsViewController::viewDidLoad()
{
    setButtonTitles();
    if (lastData)
        setValuesWithData(*lastData);
}

void InstrumentsViewController::setValuesWithData(const QVariantMap& data)
{
    loadViewIfNeeded();
    if (latitudeLabel2)
        latitudeLabel2->setText(data.value("latitudeString").toString());
    if (longitudeLabel2)
        longitudeLabel2->setText(data.value("longitudeString").toString());
    refresh(data, labelSizes(23));
    shareButton->show();
}

void InstrumentsViewController::locationUpdated(const platform::Notification& event)
{
    const QVariantMap data = event.userInfo.value_or(QVariantMap());
    setValuesWithData(data);
    lastData = data;
}

void InstrumentsViewController::selectNib(const platform::Notification& event)
{
    bool ok = false;
    const int which = event.object.toInt(&ok);
    if (!ok || (which != 1 && which != 2))
        return;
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
    auto* root = new QWidget;
    root->setObjectName("InstrumentsViewController_iPhone");
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(8, 2, 8, 2);
    topSeparator = makeSeparator(root, "topSeparator");
    grid->addWidget(topSeparator, 0, 0, 1, 7);
    layOutFigures(*this, root, {30, 30, 30, 30, 11}, true, grid);
    headingTitleLabel = makeLabel(root, "headingTitleLabel", 12, false);
    speedTitleLabel = makeLabel(root, "speedTitleLabel", 12, false);
    tripTitleLabel = makeLabel(root, "tripTitleLabel", 12, false);
    grid->addWidget(speedTitleLabel, 2, 0);
    grid->addWidget(tripTitleLabel, 2, 1);
    grid->addWidget(headingTitleLabel, 2, 2);
    shareButton->hide();
    connect(shareButton, &QPushButton::clicked, this, [this] { shareLocation(); });
    setView(root);
}

void InstrumentsViewController_iPhone::viewDidLoad()
{
    const platform::Device& device = AppPlatform::current().device();
    const QSize screen = device.screenPoints();
    // Small phones: the titles a point smaller, the figures two.
    if (device.isPhone() && std::max(screen.width(), screen.height()) <= 568) {
        for (QLabel* title : {headingTitleLabel.data(), speedTitleLabel.data(), tripTitleLabel.data()})
            title->setFont(tlv_appNormalFontWithSize(fontSize(title) - 1));
        for (QLabel* value : {headingLabel.data(), speedLabel.data(), tripLabel.data()})
            value->setFont(tlv_appBoldFontWithSize(fontSize(value) - 2));
    }
    setButtonTitles();
}

void InstrumentsViewController_iPhone::locationUpdated(const platform::Notification& event)
{
    loadViewIfNeeded();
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
    auto* root = new QWidget;
    root->setObjectName("FullInstrumentsViewController_iPhone");
    auto* grid = new QGridLayout(root);
    layOutFigures(*this, root, {110, 30, 90, 90, 14}, false, grid);
    tripBackgroundView = new QWidget(root);
    tripBackgroundView->setObjectName("tripBackgroundView");
    auto* trip = new QGridLayout(tripBackgroundView);
    trip->setContentsMargins(0, 0, 0, 0);
    separator1 = makeSeparator(tripBackgroundView, "separator1");
    separator2 = makeSeparator(tripBackgroundView, "separator2");
    trip->addWidget(separator1, 0, 0, 1, 2);
    grid->removeWidget(tripLabel);
    tripLabel->setParent(tripBackgroundView);
    trip->addWidget(tripLabel, 1, 0);
    resetButton = makeButton(tripBackgroundView, "resetButton");
    trip->addWidget(resetButton, 1, 1);
    trip->addWidget(separator2, 2, 0, 1, 2);
    grid->addWidget(tripBackgroundView, 7, 0);
    collapseButton = makeButton(root, "collapseButton");
    collapseButton->setText("×");
    collapseButton->setStyleSheet(QString("border: 1px solid %1;").arg(tlv_darkColor().name()));
    grid->addWidget(collapseButton, 8, 0);
    connect(shareButton, &QPushButton::clicked, this, [this] { share(); });
    connect(resetButton, &QPushButton::clicked, this, [this] { resetTrip(); });
    connect(collapseButton, &QPushButton::clicked, this, [this] { fullscreen(); });
    setView(root);
}

void FullInstrumentsViewController_iPhone::viewDidLoad()
{
    setButtonTitles();
    const QVariantMap& current = LocationManager::getInstance().currentInstrumentStrings();
    if (!current.isEmpty())
        locationUpdatedDictionary(current);
}

void FullInstrumentsViewController_iPhone::locationUpdatedDictionary(const QVariantMap& data)
{
    loadViewIfNeeded();
    refresh(data, {110, 55, 30, 15, 90, 90, 26});
}

void FullInstrumentsViewController_iPhone::locationUpdated(const platform::Notification& event)
{
    locationUpdatedDictionary(event.userInfo.value_or(QVariantMap()));
}

void FullInstrumentsViewController_iPhone::resetTrip()
{
    LocationManager::getInstance().resetTrip();
}

void FullInstrumentsViewController_iPhone::fullscreen()
{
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
    auto* root = new QWidget;
    root->setObjectName("SplitInstrumentsViewController");
    auto* grid = new QGridLayout(root);
    layOutFigures(*this, root, {48, 36, 48, 48, 14}, false, grid);
    resetButton = makeButton(root, "resetButton");
    closeButton = makeButton(root, "closeButton");
    closeButton->setText("×");
    grid->addWidget(resetButton, 7, 0);
    grid->addWidget(closeButton, 8, 0);
    connect(shareButton, &QPushButton::clicked, this, [this] { shareLocation(); });
    connect(resetButton, &QPushButton::clicked, this, [this] { resetTrip(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closeFullscreen(); });
    setView(root);
}

void SplitInstrumentsViewController::viewDidLoad()
{
    setButtonTitles();
}

void SplitInstrumentsViewController::locationUpdated(const platform::Notification& event)
{
    loadViewIfNeeded();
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
