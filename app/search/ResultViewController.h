// A result list screen with its own three filter buttons: the current filter's records, one
// row each, refreshed whenever a search completes.
#pragma once
#include "search/SearchResults.h"
#include "ui/ItemViews.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <QPushButton>

#include <memory>
#include <vector>

namespace app {

class ResultViewController : public ui::ViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 108;

    explicit ResultViewController(QObject* parent = nullptr);
    ~ResultViewController() override;

    void selectButton(QObject* sender);
    void updateStates();
    void searchCompleted() { updateStates(); }

    int numberOfRowsInSection(ui::TableView*, int section) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return kRowHeight; }

    QPointer<QPushButton> companyButton, personButton, placeButton;
    QPointer<ui::TableView> tableView;
    std::vector<std::shared_ptr<BaseValueObject>> results;

protected:
    void viewDidLoad() override;
};

} // namespace app
