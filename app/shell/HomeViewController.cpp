/*
 * Runs the application's menu: a table whose rows open pages, switch services, choose the map type
 * and hold the boat's data, above a man-overboard button. setupDataSource fills the texts first,
 * and the table then asks this class for row counts, cells and heights by section and row. A
 * user's change is passed to the managers, the stored settings and the notification bus, and
 * changes made elsewhere come back over the same bus. Requests for a new route are served from
 * construction on, before the view exists. A new boat picture ends in processImage, whether it was
 * picked here or on the full-screen page.
 */
#include "shell/HomeViewController.h"

#include "AppPlatform.h"
#include "boating/AISManagerState.h"
#include "boating/ManOverboardViewController.h"
#include "boating/RouteListViewController.h"
#include "boating/RouteViewController.h"
#include "boating/WeatherViewController.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "map/OfflineMapsViewController.h"
#include "search/SearchViewController.h"
#include "shell/BasicWebViewController.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "store/Records.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"
#include "ui/TextMetrics.h"
#include "utils/JpegWriter.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace app {

namespace {

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

struct ButtonRow {
    const char* titleKey;
    const char* icon;
    const char* leadType;
};
// The row number is the index, so the order must match the titles in setupDataSource and the cases
// in buttonRowClicked. Otherwise a row would show one thing and open or log another.
constexpr ButtonRow kButtonRows[] = {
    {"search", "searchLoupe", "search"},
    {"menuRoutes", "routeLine", "routes"},
    {"weather", "cloud", "weather"},
    {"offlineMaps", "offlineMaps", "offline_maps"},
};

struct SwitchRow {
    const char* titleKey;
    const char* icon;
};
// The order is shared with the switch titles in setupDataSource, the cases of switchStateForRow
// and the tags handled in switchButtonDidChangeValue.
constexpr SwitchRow kSwitchRows[] = {
    {"AIS", "ais"},
    {"background_location", "gpsIcon"},
    {"trace_plotter", "crosshair"},
    {"keep_screen_awake", "keep_screen_awake"},
};

struct MapTypeItem {
    const char* image;
    const char* titleKey;
};
// The position here is the item index that mapTypeForItem and itemForMapType translate. It is not
// the map type number: the second item stands for type 3.
constexpr MapTypeItem kMapTypeItems[] = {
    {"MenuMapSea", "maptype_nautical"},
    {"MenuMapStandard", "maptype_standard"},
    {"MenuMapAerial", "maptype_aerial"},
    {"MenuMapHybrid", "maptype_hybrid"},
};

QImage bundleImage(const QString& name)
{
    // Without a platform the image is empty, tinted then returns an empty pixmap, and the row is
    // laid out as one without an icon.
    if (!AppPlatform::exists())
        return {};
    auto& platform = AppPlatform::current();
    return platform.bundle().image(name, platform.device().scale());
}

// An icon drawn in one colour, whatever its own colours (a template image).
QPixmap tinted(const QImage& image, const QColor& colour)
{
    if (image.isNull())
        return {};
    QImage tintedImage = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tintedImage);
    // SourceIn keeps the image's transparency and takes the colour from the fill, so only the
    // icon's shape is coloured. This needs the alpha channel that the conversion above ensures.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tintedImage.rect(), colour);
    // Painting has to end before the image is turned into a pixmap.
    painter.end();
    return QPixmap::fromImage(tintedImage);
}

bool isWithinMenu(QWidget* widget, QWidget* menu)
{
    // isAncestorOf is false for the widget itself, hence the separate comparison.
    return widget && menu && (widget == menu || menu->isAncestorOf(widget));
}

} // namespace

// ---- plain row

MenuRowCell::MenuRowCell(QWidget* parent) : QWidget(parent)
{
    imageView = new QLabel(this);
    imageView->setObjectName("menuRow.image");
    imageView->setAlignment(Qt::AlignCenter);
    textLabel = new QLabel(this);
    textLabel->setObjectName("menuRow.text");
    textLabel->setWordWrap(true);
}

void MenuRowCell::setAccessoryView(QWidget* view)
{
    accessoryView = view;
    // The cell becomes the parent and so deletes the view along with itself. The view gets its
    // place only in resizeEvent, so it should be set before the cell is given its size.
    if (view)
        view->setParent(this);
}

void MenuRowCell::resizeEvent(QResizeEvent*)
{
    const bool icon = imageView->pixmap().isNull() == false;
    // In a row of 320 by 44 with an icon and an accessory of 50 by 30, the accessory lands at
    // (254, 7) and the text runs from 52 to 246.
    const int left = icon ? 52 : 16;
    imageView->setGeometry(12, 0, 28, height());
    imageView->setVisible(icon);
    int right = width() - 8;
    if (accessoryView) {
        const QSize size = accessoryView->size();
        accessoryView->move(width() - 16 - size.width(), (height() - size.height()) / 2);
        right = accessoryView->x() - 8;
    }
    // An inset row has the same margin on both sides: with 8, a row 320 wide leaves 304 for the
    // text. disclaimerTextHeightForIndexPath subtracts the same 16, and the two have to stay equal
    // or the text is cut off.
    if (textInset && !icon && !accessoryView)
        textLabel->setGeometry(*textInset, 0, std::max(0, width() - 2 * *textInset), height());
    else
        textLabel->setGeometry(left, 0, std::max(0, right - left), height());
}

// ---- menu

HomeViewController::HomeViewController(const QString& nibName, QObject* parent)
    : AbstractMenuViewController(parent), nibName(nibName)
{
    // Before the view loads: routes can be started while the menu has never been shown.
    NotificationManager::getInstance().addListener(
        this,
        [this](const platform::Notification& note) {
            // A notification that carries a position asks for a route to it; without one an empty
            // route is started.
            if (note.object.canConvert<platform::LocationFix>())
                newRouteTo(note.object.value<platform::LocationFix>());
            else
                newRouteTo(std::nullopt);
        },
        kNotificationRouteNew);
}

HomeViewController::~HomeViewController()
{
    if (m_keyboardObservation)
        disconnect(m_keyboardObservation);
    // The listeners capture this object, so they must be gone before it is. The picture and AIS
    // listeners are added in viewDidLoad, so for a menu that was not shown they are removed here
    // without having been added.
    NotificationManager& bus = NotificationManager::getInstance();
    for (const char* name : {kNotificationRouteNew, kNotificationImageSelected, kNotificationAISSwitched})
        bus.removeListener(this, name);
}

// The menu's order differs from the numbering of the map types: items 0, 1, 2 and 3 give types 1,
// 3, 2 and 4. An index beyond them gives type 1. itemForMapType is the inverse, and the two must
// be changed together.
int HomeViewController::mapTypeForItem(unsigned index)
{
    switch (index) {
    case 1:
        return 3;
    case 2:
        return 2;
    case 3:
        return 4;
    default:
        return 1;
    }
}

// Undoes mapTypeForItem, so type 3 selects item 1. An unknown number, such as one from an odd
// stored setting, selects item 0.
unsigned HomeViewController::itemForMapType(int mapType)
{
    switch (mapType) {
    case 2:
        return 2;
    case 3:
        return 1;
    case 4:
        return 3;
    default:
        return 0;
    }
}

void HomeViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("HomeViewController");
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, Qt::white);
    root->setPalette(palette);
    fakeNavigationBar = new QWidget(root);
    fakeNavigationBar->setObjectName("home.fakeNavigationBar");
    fakeNavigationBar->setAutoFillBackground(true);
    tableView = new ui::TableView(root);
    tableView->setObjectName("home.table");
    tableView->setFrameShape(QFrame::NoFrame);
    manOverBoardButton = new controls::Button(root);
    manOverBoardButton->setObjectName("home.manOverboard");
    manOverBoardButton->setTitle("MOB");
    manOverBoardButton->setBackgroundColor(QColor(200, 30, 30));
    manOverBoardButton->setTintColor(Qt::white);
    connect(manOverBoardButton, &controls::Control::touchUpInside, this, [this] { manOverboard(); });
    // The table over the whole page but a strip at the bottom for the man-overboard button.
    class Layout : public QObject {
    public:
        // The controller is the parent, so the filter lives as long as the controller whose
        // pointer it holds.
        Layout(HomeViewController* home) : QObject(home), m_home(home) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Resize && m_home->isViewLoaded() && watched == m_home->view()) {
                const QSize size = m_home->view()->size();
                // A page of 320 by 568 gives the table 492 from y = 20 and puts the button at 512.
                // Below a height of 76 the table shrinks to nothing and does not get a negative
                // height.
                const int bar = 20, button = 56;
                m_home->fakeNavigationBar->setGeometry(0, 0, size.width(), bar);
                m_home->tableView->setGeometry(0, bar, size.width(), std::max(0, size.height() - bar - button));
                m_home->manOverBoardButton->setGeometry(0, size.height() - button, size.width(), button);
                // The disclaimer rows are measured in the table's width.
                if (m_home->tableView->width() != m_width) {
                    // Row heights depend on the width alone, so a change of height does not reload
                    // the table. The starting value of -1 matches no real width, which makes the
                    // first resize reload.
                    m_width = m_home->tableView->width();
                    m_home->tableView->reloadData();
                }
            }
            // The resize is only watched, so it still goes on to the page itself.
            return false;
        }

    private:
        HomeViewController* m_home;
        int m_width = -1;
    };
    root->installEventFilter(new Layout(this));
    setView(root);
}

void HomeViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    NotificationManager& bus = NotificationManager::getInstance();
    bus.addListener(
        this,
        [this](const platform::Notification& note) {
            // A notification without user info, or without a picture in it, yields an invalid
            // value and is ignored. A null picture is ignored too, so it cannot replace the saved
            // one.
            const QVariant image = note.userInfo.value_or(QVariantMap()).value(kNotificationImageSelected);
            if (image.canConvert<QImage>() && !image.value<QImage>().isNull())
                processImage(image.value<QImage>());
        },
        kNotificationImageSelected);
    bus.addListener(this, [this](const platform::Notification& note) { didSwitchAIS(note); }, kNotificationAISSwitched);
    // The data must be in place before setupTableView, which reloads at once and has the cells
    // read both dataSource and m_mapTypeItems.
    setupDataSource();
    setupTableView();
    setupNavigationController();
    manOverBoardButton->titleLabel()->setFont(tlv_appNormalFontWithSize(20));
}

void HomeViewController::setupDataSource()
{
    auto titles = [](std::initializer_list<const char*> keys) {
        QStringList list;
        for (const char* key : keys)
            list << localized(key);
        return list;
    };
    QString version = localized("disclaimer_version");
    // The localized text carries "%@" where the version number belongs. The finished line becomes
    // the last row of the disclaimers.
    version.replace("%@", SettingsManager::appVersion());
    // The map type and boat sections have no texts: their single rows are counted in
    // numberOfRowsInSection and build cells of their own.
    dataSource[MapTypes] = QVariant();
    dataSource[Buttons] = titles({"search", "menuRoutes", "weather", "offlineMaps"});
    dataSource[Switches] = titles({"AIS", "background_location", "trace_plotter", "keep_screen_awake"});
    dataSource[Boat] = QVariant();
    dataSource[DisclaimerHeader] = localized("disclaimer_header");
    dataSource[DisclaimerLinks] = titles({"settings_button_disclaimer_label", "disclaimer_ais"});
    dataSource[Disclaimers] = titles({"disclaimer_map_se", "disclaimer_map_no", "disclaimer_map_engine",
                                      "disclaimer_aerial", "disclaimer_hybrid"})
                              << version;
    // The items are appended, so this method is meant to run once; a second call would offer each
    // map type twice.
    for (const MapTypeItem& item : kMapTypeItems)
        m_mapTypeItems.push_back(
            std::make_shared<const MenuSelectionCellItem>(bundleImage(item.image), localized(item.titleKey)));
}

void HomeViewController::setupTableView()
{
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    tableView->reloadData();
}

void HomeViewController::setupNavigationController()
{
    QPalette palette = fakeNavigationBar->palette();
    palette.setColor(QPalette::Window, tlv_nativeAppColor());
    fakeNavigationBar->setPalette(palette);
}

void HomeViewController::viewWillAppear(bool animated)
{
    AbstractMenuViewController::viewWillAppear(animated);
    // The keyboard shows while one of the menu's text fields has the focus.
    if (!m_keyboardObservation)
        m_keyboardObservation = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // When no widget has the focus any more, the cast gives null and this counts as the
            // end of editing. Moving from one menu field to another keeps it true, and
            // keyboardWillShow then returns at once.
            const bool editing = qobject_cast<QLineEdit*>(now) && isWithinMenu(now, view());
            if (editing)
                keyboardWillShow();
            else if (keyboardIsShown)
                keyboardWillHide();
        });
}

void HomeViewController::viewWillDisappear(bool animated)
{
    AbstractMenuViewController::viewWillDisappear(animated);
    if (m_keyboardObservation)
        disconnect(m_keyboardObservation);
    // Cleared so that viewWillAppear connects again; in between, focus changes on other pages do
    // not move the menu.
    m_keyboardObservation = {};
}

// ---- table

int HomeViewController::numberOfRowsInSection(ui::TableView*, int section)
{
    switch (section) {
    case MapTypes:
    case Boat:
    case DisclaimerHeader:
        return 1;
    case Buttons:
    case Switches:
    case DisclaimerLinks:
    case Disclaimers: {
        // Before setupDataSource has run there is no entry, and the section counts as empty.
        const auto it = dataSource.find(section);
        return it == dataSource.end() ? 0 : static_cast<int>(it->second.toStringList().size());
    }
    default:
        return 0;
    }
}

QString HomeViewController::textAtIndexPath(const ui::IndexPath& path) const
{
    const auto it = dataSource.find(path.section);
    if (path.section == Boat || it == dataSource.end())
        return {};
    if (path.section == DisclaimerHeader)
        return it->second.toString();
    const QStringList list = it->second.toStringList();
    // A row outside the list gives an empty text. So does the map type section, whose empty value
    // converts to an empty list.
    return path.row >= 0 && path.row < list.size() ? list[path.row] : QString();
}

bool HomeViewController::switchStateForRow(int row)
{
    switch (row) {
    case 0:
        return AISManagerState::sharedInstance().AISIsOn();
    case 1:
        return LocationManager::getInstance().backgroundLocation();
    case 2:
        return LocationManager::getInstance().traceOn();
    case 3:
        // The row says "keep awake" while the setting says whether the idle timer may run, so the
        // two are opposites.
        return !SettingsManager::persistent_isIdleTimerEnabled();
    default:
        return false;
    }
}

QWidget* HomeViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    if (path.section == MapTypes) {
        auto* cell = new MenuSelectionCell;
        cell->setItems(m_mapTypeItems);
        // The selection is read from the model whenever the cell is built, so a rebuilt row shows
        // the current map type without being told of changes.
        cell->setSelectedItemIndex(itemForMapType(AppModel::getAppModel().mapType));
        cell->delegate = this;
        cell->titleLabel->setText(localized("menu_maptypes"));
        cell->titleLabel->setFont(tlv_appThinFontWithSize(16));
        controls::setTextColor(cell->titleLabel, tlv_darkColor());
        return cell;
    }
    if (path.section == Boat) {
        auto* cell = new MenuTableCell;
        cell->setDefaultValues();
        cell->cellDelegate = this;
        return cell;
    }
    auto* cell = new MenuRowCell;
    cell->setObjectName(QString("home.row.%1.%2").arg(path.section).arg(path.row));
    // The limit of 4 is the length of both icon tables and keeps the lookup inside them. A longer
    // list of rows needs longer tables and a new limit.
    if ((path.section == Buttons || path.section == Switches) && path.row >= 0 && path.row < 4) {
        const char* icon = path.section == Buttons ? kButtonRows[path.row].icon : kSwitchRows[path.row].icon;
        cell->imageView->setPixmap(tinted(bundleImage(icon), tlv_darkColor()));
    }
    const bool small = path.section == DisclaimerLinks || path.section == Disclaimers;
    cell->textLabel->setText(textAtIndexPath(path));
    // disclaimerTextHeightForIndexPath measures the small rows in this same font. A different one
    // here would make the rows too low or too high.
    cell->textLabel->setFont(small ? ui::systemFontOfSize(kDisclaimerFontSize) : tlv_appThinFontWithSize(16));
    if (small)
        cell->textInset = 8;
    controls::setTextColor(cell->textLabel, path.section == DisclaimerLinks ? tlv_actionColor() : tlv_darkColor());
    if (path.section == Switches) {
        auto* toggle = new controls::TVUISwitch;
        toggle->setObjectName(QString("home.switch.%1").arg(path.row));
        // switchButtonDidChangeValue tells the switches apart by this property.
        toggle->setProperty("tag", path.row);
        // The state is set before the signal is connected, so building a row cannot trigger the
        // action behind its switch.
        toggle->setOn(switchStateForRow(path.row));
        connect(toggle, &controls::Control::valueChanged, this, [this, toggle] { switchButtonDidChangeValue(toggle); });
        cell->setAccessoryView(toggle);
    }
    return cell;
}

int HomeViewController::heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // The fixed heights are looked up by section number, so kRowHeights needs an entry for each
    // section before DisclaimerLinks, in the order of the sections.
    if (path.section >= 0 && path.section < DisclaimerLinks)
        return kRowHeights[path.section];
    if (path.section == DisclaimerLinks || path.section == Disclaimers)
        return disclaimerTextHeightForIndexPath(path);
    return 0;
}

int HomeViewController::disclaimerTextHeightForIndexPath(const ui::IndexPath& path)
{
    const auto it = dataSource.find(path.section);
    if (it == dataSource.end() || it->second.toStringList().isEmpty())
        return 0;
    const QString text = textAtIndexPath(path);
    // The list's scroll bar may come only once every row is in: the text is measured beside it,
    // so a row never turns out one line short when the bar takes its room.
    const int bar = tableView ? tableView->verticalScrollBar()->sizeHint().width() : 0;
    // The 16 stands for the text inset of 8 on each side. A table 320 wide with a scroll bar of 15
    // leaves 289 for the text.
    const double width = (tableView ? tableView->width() - bar : 0) - 16;
    const QSizeF size = ui::TextMetrics::current().boundingSize(text, ui::systemFontOfSize(kDisclaimerFontSize),
                                                                QSizeF(width, kDisclaimerMaxHeight));
    // Rounding up keeps the last line whole, and 8 is added as room around the text. A text
    // measured at 30.2, if under the maximum, gives 31 + 8 = 39.
    return static_cast<int>(std::ceil(std::min<double>(size.height(), kDisclaimerMaxHeight))) + 8;
}

QWidget* HomeViewController::viewForHeaderInSection(ui::TableView*, int section)
{
    if (section != MapTypes)
        return nullptr;
    auto* spacer = new QWidget;
    spacer->setObjectName("home.spacer");
    return spacer;
}

bool HomeViewController::shouldHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // These are the two sections where didSelectRowAtIndexPath does something, so rows that do
    // nothing when tapped do not light up either.
    return path.section == Buttons || path.section == DisclaimerLinks;
}

void HomeViewController::animateRow(const ui::IndexPath& path, double alpha, int durationMs)
{
    // The table may have no cell for the row, and then there is nothing to fade. A press dims a
    // row to 0.7 in 100 ms, and letting go brings it back more slowly, in 300 ms.
    if (QWidget* cell = tableView ? tableView->cellForRowAtIndexPath(path) : nullptr)
        ui::animateAlpha(cell, alpha, durationMs, ui::Curve::EaseInOut);
}

void HomeViewController::didHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    animateRow(path, 0.7, 100);
}

void HomeViewController::didUnhighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    animateRow(path, 1.0, 300);
}

void HomeViewController::didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    if (path.section == Buttons)
        buttonRowClicked(path.row);
    else if (path.section == DisclaimerLinks)
        presentDisclaimerInfo(path.row);
}

MenuSelectionCell* HomeViewController::mapTypeCell() const
{
    return tableView ? qobject_cast<MenuSelectionCell*>(tableView->cellForRowAtIndexPath({MapTypes, 0})) : nullptr;
}

MenuTableCell* HomeViewController::boatCell() const
{
    return tableView ? qobject_cast<MenuTableCell*>(tableView->cellForRowAtIndexPath({Boat, 0})) : nullptr;
}

controls::TVUISwitch* HomeViewController::switchAtRow(int row) const
{
    // Null when the table is not made yet, when it has no cell for the row or when the row carries
    // no switch, so callers have to check.
    auto* cell = tableView ? qobject_cast<MenuRowCell*>(tableView->cellForRowAtIndexPath({Switches, row})) : nullptr;
    return cell ? qobject_cast<controls::TVUISwitch*>(cell->accessoryView.data()) : nullptr;
}

// ---- actions

void HomeViewController::log(const QString& leadType)
{
    SitecatalystManager::getInstance().siteCatalystLogPageType("mn", leadType, QString(), nullptr);
}

void HomeViewController::buttonRowClicked(int row)
{
    auto* navigation = navigationController();
    // This also guards the lookup in kButtonRows at the end, which has just the rows 0 to 3.
    if (!navigation || row < 0 || row > 3)
        return;
    switch (row) {
    case 0:
        navigation->pushViewController(new SearchViewController, true);
        break;
    case 1:
        navigation->pushViewController(new RouteListViewController("RouteListViewController"), true);
        break;
    case 2: {
        auto* weather = new WeatherViewController;
        navigation->pushViewController(weather, true);
        weather->refreshForecastFromCurrentLocation();
        break;
    }
    case 3:
        navigation->pushViewController(new OfflineMapsViewController("OfflineMapsViewController"), true);
        break;
    }
    // Reached only after a page was pushed, so a tap without a navigation controller is not logged
    // as a visit.
    log(kButtonRows[row].leadType);
}

void HomeViewController::switchButtonDidChangeValue(controls::TVUISwitch* sender)
{
    if (!sender)
        return;
    const bool on = sender->isOn();
    // A switch without the property would read as 0 and act as the AIS switch, which is why
    // cellForRowAtIndexPath sets a tag on each one.
    switch (sender->property("tag").toInt()) {
    case 0:
        // The handler's answer decides what the switch shows, here and for the trace. Both
        // handlers return the value they were given, so the switch stays where the user put it.
        sender->setOn(didToggleAISWithState(on));
        break;
    case 1:
        didToggleGPSWithState(on);
        break;
    case 2:
        sender->setOn(didToggleTraceWithState(on));
        break;
    case 3:
        didSwitchKeepScreenAwakeWithState(on);
        break;
    }
}

void HomeViewController::presentDisclaimerInfo(int row)
{
    if (row == 0) {
        // A missing setting becomes an empty string and so an empty address, which leads to the
        // message and not to a page.
        const QUrl url(SettingsManager::getInstance().getSettingsValue("DISCLAIMER_URL").toString());
        if (url.isEmpty()) {
            // A blank page would look like a failed one.
            SettingsManager::getInstance().noteServiceNotConfigured("DISCLAIMER_URL");
            TLVAlertManager::showMessage(localized("disclaimer_not_configured"),
                                         localized("settings_button_disclaimer_label"), localized("ok"));
        } else if (auto* navigation = navigationController()) {
            navigation->pushViewController(new BasicWebViewController(url), true);
        }
    } else if (row == 1) {
        TLVAlertManager::showMessage(localized("disclaimer_ais_full"), localized("navigationWarningTitle"),
                                     localized("ok"));
    }
}

void HomeViewController::manOverboard()
{
    if (auto* navigation = navigationController())
        navigation->pushViewController(new ManOverboardViewController, true);
}

bool HomeViewController::didToggleAISWithState(bool on)
{
    auto& defaults = AppPlatform::current().defaults();
    // The first toggle, in either direction, shows the AIS notice and makes the change only when
    // the notice is answered. Later ones take effect at once.
    if (defaults.boolValue("AISPopupShown")) {
        notifyAIStoggled(on);
    } else {
        // Stored before the notice is shown, so a second toggle does not bring up another one and
        // goes straight to notifyAIStoggled.
        defaults.setObject("AISPopupShown", true);
        QPointer<HomeViewController> self(this);
        TLVAlertManager::showMessage(localized("disclaimer_ais_full"), localized("navigationWarningTitle"),
                                     localized("ok"), std::nullopt, [self, on](int) {
                                         if (self)
                                             self->notifyAIStoggled(on);
                                     });
    }
    // On the first toggle this is logged, and the switch keeps its new position, while the notice
    // is still unanswered and the AIS state unchanged.
    log(on ? "ais_enable" : "ais_disable");
    return on;
}

void HomeViewController::notifyAIStoggled(bool on)
{
    // This menu is named as the sender so that didSwitchAIS can recognise its own notification.
    // The call comes before the shared state and the setting are changed, so listeners should take
    // the new state from "isOn".
    NotificationManager::getInstance().notifyListeners(kNotificationAISSwitched, QVariant::fromValue<QObject*>(this),
                                                       QVariantMap{{"isOn", on}});
    AISManagerState::sharedInstance().setAISIsOn(on);
    SettingsManager::persistent_setAISOn(on);
}

void HomeViewController::didSwitchAIS(const platform::Notification& note)
{
    // The menu's own switch already shows the state it has just announced; only changes made
    // elsewhere need to be carried over.
    if (note.object.value<QObject*>() == this)
        return;
    // If the row has no cell nothing needs updating, as a cell built later reads its state in
    // switchStateForRow.
    if (auto* toggle = switchAtRow(0))
        toggle->setOn(note.userInfo.value_or(QVariantMap()).value("isOn").toBool());
}

void HomeViewController::didToggleGPSWithState(bool on)
{
    LocationManager::getInstance().setBackgroundLocation(on);
    // The battery warning comes after the setting is made and does not ask for consent; switching
    // off needs none.
    if (on)
        TLVAlertManager::showMessage(localized("batteryWarningMessage"), localized("batteryWarningTitle"),
                                     localized("ok"));
    log(on ? "gps_in_background_enable" : "gps_in_background_disable");
}

bool HomeViewController::didToggleTraceWithState(bool on)
{
    // The state is set before the notification goes out. Unlike the AIS one, this notification
    // carries no value, so a listener has to ask the location manager.
    LocationManager::getInstance().setTraceOn(on);
    NotificationManager::getInstance().notifyListeners(kNotificationTraceSwitched);
    log(on ? "trace_plotter_enable" : "trace_plotter_disable");
    return on;
}

void HomeViewController::didSwitchKeepScreenAwakeWithState(bool on)
{
    // The switch has the opposite sense of the setting: turned on, it records "disabled" as true
    // and stores the idle timer as not enabled. switchStateForRow turns it round again when
    // reading.
    AppPlatform::current().recorders().idleTimer.record("idleTimerDisabled", {{"disabled", on}});
    SettingsManager::persistent_setIdleTimerEnabled(!on);
}

void HomeViewController::menuSelectionCellDidSelectItemAtIndex(MenuSelectionCell*, unsigned index)
{
    const int mapType = mapTypeForItem(index);
    // The model is updated before listeners are told, so one that reads it sees the new type.
    // Picking item 1 stores and announces type 3.
    AppModel::getAppModel().mapType = mapType;
    SettingsManager::persistent_setMapType(mapType);
    NotificationManager::getInstance().notifyListeners(
        kNotificationMapTypeChanged, QVariant::fromValue<QObject*>(this),
        QVariantMap{{"mapType", static_cast<unsigned>(mapType)}, {"mapId", 1u}});
    // When the menu sits in a navigation controller, that controller is the one that would have
    // been presented. If neither was presented over another page, the menu simply stays open.
    ui::ViewController* presented = navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    if (presented->presentingViewController())
        presented->dismissViewControllerAnimated(true);
}

// ---- new routes

void HomeViewController::newRouteTo(const std::optional<platform::LocationFix>& target)
{
    // Running navigation is stopped first, and it stays stopped even if no new route can be made.
    NotificationManager::getInstance().notifyListeners(kNotificationRouteStopNavigation);
    std::shared_ptr<RouteVO> route = CoreDataManager::getInstance().newRoute();
    if (!route)
        return;
    if (target) {
        // With a known position the route gets two points, from here to the target. Without one it
        // holds the target alone.
        if (const auto current = LocationManager::getInstance().currentLocation())
            route->addLocation(current);
        route->addLocation(target);
        // Each new point is made saved but filled after: the last one is only in the store
        // with its place and its route once saved again.
        CoreDataManager::getInstance().saveModel();
    }
    auto* page = new RouteViewController("RouteViewController");
    page->setRoute(route);
    // The list goes beneath the new route's page, so going back from the route leads to the list
    // of routes and then to the menu.
    auto* list = new RouteListViewController("RouteListViewController");
    QPointer<HomeViewController> self(this);
    QPointer<RouteViewController> pageGuard(page);
    QPointer<RouteListViewController> listGuard(list);
    // After the current event (the closing of the long-press menu, say) has finished.
    AppPlatform::current().scheduler().runOnMain([self, pageGuard, listGuard] {
        auto* navigation = self ? self->navigationController() : nullptr;
        if (!navigation || !pageGuard || !listGuard) {
            // Pages that were not pushed belong to nobody, so they are deleted here. For one
            // already gone the pointer is null and the delete does nothing.
            delete pageGuard.data();
            delete listGuard.data();
            return;
        }
        // Pushed without animation, so the user sees a single movement, that of the route's page
        // coming in.
        navigation->pushViewController(listGuard, false);
        navigation->pushViewController(pageGuard, true);
    });
}

// ---- the boat picture

void HomeViewController::boatTableCellAddImageClicked(MenuTableCell*, BoatImageCompletion completion)
{
    // Kept after use, too: processImage calls it for each picture saved until another request
    // replaces it.
    m_imageBlock = std::move(completion);
    addImageClicked();
}

void HomeViewController::boatTableCellShowFullscreenImage(MenuTableCell*, const QImage& image,
                                                          BoatImageCompletion completion)
{
    showFullscreenImage(image, std::move(completion));
}

void HomeViewController::addImageClicked()
{
    MenuTableCell* cell = boatCell();
    QPointer<HomeViewController> self(this);
    // The sheet starts from the boat picture when its row has a cell, otherwise from the menu as a
    // whole.
    chooseImageSource(cell ? static_cast<QWidget*>(cell->boatImageView) : view(),
                      [self](ui::ImagePickerController::SourceType source) {
                          if (self)
                              self->selectImage(source);
                      });
}

void HomeViewController::selectImage(ui::ImagePickerController::SourceType source)
{
    QPointer<HomeViewController> self(this);
    presentImagePicker(this, source, [self](ui::ImagePickerController* picker, const QImage& image) {
        if (self)
            self->imagePickerDidFinishPicking(picker, image);
    });
}

void HomeViewController::imagePickerDidFinishPicking(ui::ImagePickerController* picker, const QImage& image)
{
    if (picker && picker->presentingViewController())
        picker->presentingViewController()->dismissViewControllerAnimated(true);
    processImage(image);
}

bool HomeViewController::processImage(const QImage& image)
{
    const QString folder = AppPlatform::current().files().documents();
    // The folder may not exist yet; creating one that is already there does no harm.
    QDir().mkpath(folder);
    const QString path = folder + "/boatImage.jpg";
    // When writing fails, the method leaves before the stored path is set and the completion
    // called, so the cell goes on showing its earlier picture.
    if (!writeFileAtomically(path, jpegRepresentation(image, 1.0))) {
        appLog("The boat picture could not be written to " + path, kLogError);
        return false;
    }
    AppPlatform::current().defaults().setObject("boatImageUrl", path);
    // Pictures can also arrive over the bus without a request from the boat row, and then there
    // may be no completion to call.
    if (m_imageBlock)
        m_imageBlock(image);
    return true;
}

void HomeViewController::showFullscreenImage(const QImage& image, BoatImageCompletion completion)
{
    m_imageBlock = std::move(completion);
    if (AppPlatform::current().device().isPhone()) {
        // The phone page reads the picture from its file, so `image` is not passed on. A picture
        // chosen there comes back over the bus and reaches the completion stored above.
        if (auto* navigation = navigationController())
            navigation->pushViewController(new FullscreenImageViewController("FullscreenImageViewController"), true);
        return;
    }
    ui::ViewController* navigation = navigationController();
    ui::ViewController* parent = navigation ? navigation->parentViewController() : nullptr;
    // The overlay goes on the view of the container around the navigation controller, so that it
    // covers more than the menu. Failing that it goes on the navigation controller's view, and
    // last on the menu's own.
    QWidget* host = parent ? parent->view() : (navigation ? navigation->view() : view());
    // One overlay at a time, counting one that is still fading out. The completion has been
    // replaced by then all the same.
    if (fullscreenView)
        return;
    fullscreenView = new FullscreenImageView(image, host);
    // Made transparent before it is shown, so it does not flash up at full strength ahead of the
    // fade.
    ui::setAlpha(fullscreenView, 0);
    fullscreenView->setGeometry(host->rect());
    fullscreenView->show();
    fullscreenView->raise();
    connect(fullscreenView, &FullscreenImageView::tapped, this, [this] { closeFullscreenImage(); });
    connect(fullscreenView->chooseOtherImage, &QPushButton::clicked, this, [this] { chooseOtherImage(); });
    ui::animateAlpha(fullscreenView, 1, 400, ui::Curve::EaseInOut);
}

void HomeViewController::closeFullscreenImage()
{
    QPointer<FullscreenImageView> overlay(fullscreenView);
    if (!overlay)
        return;
    QPointer<HomeViewController> self(this);
    // The overlay is removed whether or not the fade ran to its end. The guarded pointers cover a
    // menu or an overlay destroyed in the meantime, and a second tap during the fade is harmless,
    // as deleteLater may be called twice.
    ui::animateAlpha(overlay, 0, 400, ui::Curve::EaseInOut, [self, overlay](bool) {
        if (overlay)
            overlay->deleteLater();
        // Compared first, so that a different overlay set in the meantime is not forgotten.
        if (self && self->fullscreenView == overlay)
            self->fullscreenView = nullptr;
    });
}

void HomeViewController::chooseOtherImage()
{
    // The overlay fades while the source is being asked for. The completion stored by
    // showFullscreenImage is still in place, so the new picture reaches the same cell.
    closeFullscreenImage();
    addImageClicked();
}

// ---- keyboard

void HomeViewController::keyboardWillShow()
{
    // Stepping from one field to the next would otherwise scroll the table again each time.
    if (keyboardIsShown)
        return;
    keyboardIsShown = true;
    QWidget* cell = tableView ? tableView->cellForRowAtIndexPath({Boat, 0}) : nullptr;
    // The boat row is found by the centre of its cell and moved to the top, which leaves its
    // fields the most room above the keyboard.
    if (cell)
        tableView->scrollTo(tableView->indexAt(cell->geometry().center()), QAbstractItemView::PositionAtTop);
}

void HomeViewController::keyboardWillHide()
{
    // Only the flag is reset, so the next field to get the focus scrolls again; the table stays
    // where it was scrolled to.
    keyboardIsShown = false;
}

} // namespace app
