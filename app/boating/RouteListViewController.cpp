// The route list page.
#include "boating/RouteListViewController.h"

#include "boating/RouteViewController.h"
#include "controls/Buttons.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "look/Talvo.h"
#include "shell/TutorialPageController.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// The name under which the settings remember that the new-route tutorial has been shown. addRoute
// reads and writes it, so both uses must keep the same text.
constexpr char kTutorialRouteNew[] = "RouteNew";

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

} // namespace

RouteListViewController::RouteListViewController(const QString& nibName, QObject* parent)
    : AbstractMenuViewController(parent), nibName(nibName)
{
}

// The list order is the page order: first making a route, then dragging its points. Each map pairs
// a video name with a text already localized at the moment of the call.
QList<QVariantMap> RouteListViewController::newRouteTutorialPages()
{
    return {QVariantMap{{"videoName", "TutorialRouteNew"}, {"text", localized("tutorial_text_route_new")}},
            QVariantMap{{"videoName", "TutorialRouteDrag"}, {"text", localized("tutorial_text_route_drag")}}};
}

void RouteListViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    root->setObjectName("routeListPage");
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_routeListTableView = new ui::TableView(root);
    m_routeListTableView->setObjectName("routeListTableView");
    m_routeListTableView->setDataSource(this);
    m_routeListTableView->setDelegate(this);
    column->addWidget(m_routeListTableView, 1);
    m_addRouteButton = new controls::TVUIButtonWithShadow(root);
    m_addRouteButton->setObjectName("addRouteButton");
    m_addRouteButton->setTitle(localized("newRoute"));
    m_addRouteButton->setMinimumHeight(44);
    connect(m_addRouteButton, &controls::Control::touchUpInside, this, [this] { addRoute(); });
    // Room under the button for its shadow strip.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(20, 10, 20, 12);
    buttonRow->addWidget(m_addRouteButton);
    column->addLayout(buttonRow);
    setTitle(localized("menuRoutes"));
}

// Reading the store again on each appearance lets the list follow a rename or a deletion made on a
// route page in the meantime.
void RouteListViewController::viewWillAppear(bool animated)
{
    AbstractMenuViewController::viewWillAppear(animated);
    reloadFromStore();
}

void RouteListViewController::reloadFromStore()
{
    // The list is replaced before the table reloads, because the table asks this object for its
    // row count and cells, and both come from m_routeList. The table does not exist until
    // viewDidLoad.
    m_routeList = CoreDataManager::getInstance().getAllRouteRecords();
    if (m_routeListTableView)
        m_routeListTableView->reloadData();
}

void RouteListViewController::close()
{
    if (auto* stack = navigationController())
        stack->dismissViewControllerAnimated(true);
}

// Creates the route in the store first and then lists it, opens its page in editing and, if the
// settings have no record of it, presents the tutorial over the page. A null route from the store
// ends the method before the list is touched.
void RouteListViewController::addRoute()
{
    const std::shared_ptr<RouteVO> route = CoreDataManager::getInstance().newRoute();
    if (!route) {
        // The store service has logged its failed save; nothing is listed or opened.
        appLog("RouteListViewController: no new route, the store could not save it", kLogError);
        return;
    }
    m_routeList.push_back(route);
    if (m_routeListTableView)
        m_routeListTableView->reloadData();
    // The page is pushed without animation and then switched to editing. The order matters:
    // setEditing looks at the stack the page is in to choose between editing in place and pushing
    // a map. With discardIfLeftEmpty set, the page deletes the route again if it is left without a
    // point.
    if (RouteViewController* page = openRoute(route, false)) {
        page->discardIfLeftEmpty = true;
        page->setEditing(true, true);
    }
    if (!SettingsManager::persistent_didShowTutorialNamed(kTutorialRouteNew)) {
        auto* tutorial = new TutorialPageController;
        tutorial->setControllersConfiguration(newRouteTutorialPages());
        // The tutorial belongs to this method until a stack accepts it, so with no stack or a
        // refused presentation it is deleted here.
        ui::NavigationController* stack = navigationController();
        if (!stack || !stack->presentViewController(tutorial, true))
            delete tutorial;
        SettingsManager::persistent_setDidShowTutorialNamed(kTutorialRouteNew);
    }
}

RouteViewController* RouteListViewController::openRoute(const std::shared_ptr<RouteVO>& route, bool animated)
{
    AppModel& model = AppModel::getAppModel();
    // Opening a route other than the navigated one ends that navigation, and its single-target
    // location is cleared with it. Opening the navigated route itself leaves both values alone, so
    // its navigation goes on.
    if (model.navigationRoute.get() != route) {
        model.navigationRoute.set(nullptr);
        model.navigationLocation.set(std::nullopt);
    }
    auto* page = new RouteViewController("RouteViewController");
    // The route is set before the push, so that the page has its points by the time its view is
    // built and filled.
    page->setRoute(route);
    if (auto* stack = navigationController()) {
        stack->pushViewController(page, animated);
        return page;
    }
    // Without a stack nobody takes the page over. The null result tells addRoute to skip the
    // editing step.
    delete page;
    return nullptr;
}

void RouteListViewController::saveModel()
{
    CoreDataManager::getInstance().saveModel();
}

QWidget* RouteListViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    auto* cell = new QWidget;
    cell->setObjectName("routeListCell");
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(15, 0, 10, 0);
    auto* name = new QLabel(cell);
    name->setObjectName("routeName");
    // A row outside the list gives a cell with an empty name instead of a read past the end of the
    // vector.
    if (path.row >= 0 && path.row < static_cast<int>(m_routeList.size()))
        name->setText(m_routeList[static_cast<size_t>(path.row)]->routeName());
    name->setFont(tlv_appLightFontWithSize(18));
    QPalette colours = name->palette();
    colours.setColor(QPalette::WindowText, tlv_darkColor());
    name->setPalette(colours);
    row->addWidget(name, 1);
    auto* disclosure = new QLabel(QString::fromUtf8("\u203A"), cell);
    disclosure->setObjectName("disclosure");
    row->addWidget(disclosure);
    return cell;
}

void RouteListViewController::commitDeleteForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    if (path.row < 0 || path.row >= static_cast<int>(m_routeList.size()))
        return;
    // This copy of the shared pointer keeps the record alive after its entry is erased from the
    // list, since the store still needs it for the deletion.
    const std::shared_ptr<RouteVO> route = m_routeList[static_cast<size_t>(path.row)];
    // The route being navigated is let go by the usual stop before it goes.
    if (AppModel::getAppModel().navigationRoute.get() == route)
        NotificationManager::getInstance().notifyListeners(kNotificationRouteStopNavigation);
    m_routeList.erase(m_routeList.begin() + path.row);
    auto& store = CoreDataManager::getInstance();
    if (!store.deleteObject(route)) {
        // What the store holds is what the list shows.
        appLog("RouteListViewController: couldn't save the deletion of a route", kLogError);
        reloadFromStore();
        return;
    }
    if (m_routeListTableView)
        m_routeListTableView->reloadData();
}

// Shrinks or restores a row about its centre. A 300 by 50 row at scale 0.97 gets a frame of 291 by
// 48.5 before rounding. The place comes from the table's layout and not from the cell, which may
// still be in the middle of an earlier animation.
void RouteListViewController::animateRow(const ui::IndexPath& path, double alpha, double scale, int durationMs)
{
    if (!m_routeListTableView)
        return;
    QWidget* cell = m_routeListTableView->cellForRowAtIndexPath(path);
    if (!cell)
        return;
    // The row's place in the table, shrunk about its centre.
    const QRect place = m_routeListTableView->visualRect(m_routeListTableView->model()->index(path.row, 0));
    const QSizeF size = QSizeF(place.size()) * scale;
    const QRect to = QRectF(QPointF(place.center()) - QPointF(size.width(), size.height()) / 2, size).toRect();
    ui::animateFrame(cell, to, durationMs, ui::Curve::EaseInOut);
    ui::animateAlpha(cell, alpha, durationMs, ui::Curve::EaseInOut);
}

void RouteListViewController::didHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    animateRow(path, 0.7, 0.97, kHighlightMs);
}

void RouteListViewController::didUnhighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // Alpha 1 and scale 1 bring the row back to its full place in the table, more slowly than it
    // was pressed in.
    animateRow(path, 1, 1, kUnhighlightMs);
}

void RouteListViewController::didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    if (path.row >= 0 && path.row < static_cast<int>(m_routeList.size()))
        openRoute(m_routeList[static_cast<size_t>(path.row)], true);
}

} // namespace app
