// The route list: the saved routes by name, newest first, each opening its route page; a new
// route opens at once in editing, and the first new route ever brings the route tutorial.
#pragma once
#include "shell/AbstractMenuViewController.h"
#include "controls/Buttons.h"
#include "store/Records.h"
#include "ui/ItemViews.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace app {

class RouteViewController;

class RouteListViewController : public AbstractMenuViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr int kHighlightMs = 100;
    static constexpr int kUnhighlightMs = 300;

    explicit RouteListViewController(const QString& nibName = "RouteListViewController", QObject* parent = nullptr);
    QString nibName;

    const std::vector<std::shared_ptr<RouteVO>>& routeList() const { return m_routeList; }
    ui::TableView* routeListTableView() const { return m_routeListTableView; }
    controls::TVUIButtonWithShadow* addRouteButton() const { return m_addRouteButton; }

    void close();
    void addRoute();
    // The route page, pushed; the page is returned.
    RouteViewController* openRoute(const std::shared_ptr<RouteVO>& route, bool animated);
    void saveModel();

    // The two pages of the tutorial shown with the first new route.
    static QList<QVariantMap> newRouteTutorialPages();

    // TableViewDataSource
    int numberOfRowsInSection(ui::TableView*, int) override { return static_cast<int>(m_routeList.size()); }
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    bool canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    void commitDeleteForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    // TableViewDelegate
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return kRowHeight; }
    void didHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    void didUnhighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    void didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void reloadFromStore();
    void animateRow(const ui::IndexPath& path, double alpha, double scale, int durationMs);

    std::vector<std::shared_ptr<RouteVO>> m_routeList;
    QPointer<ui::TableView> m_routeListTableView;
    QPointer<controls::TVUIButtonWithShadow> m_addRouteButton;
};

} // namespace app
