// The directory search page: the search field, a darkened overlay with the categories that
// turns into suggestions while the user types, the current filter's results paging themselves
// as the user scrolls, a status row, the filter selector, the sorting panel and a short
// description of the result.
#pragma once
#include "search/ResultViews.h"
#include "search/SearchSuggestConnector.h"
#include "shell/AbstractMenuViewController.h"
#include "ui/ItemViews.h"

#include "platform/device/Device.h"
#include "platform/scheduler/Scheduler.h"

#include <QLabel>
#include <QMutex>
#include <QPointer>
#include <QVariantList>

#include <memory>
#include <vector>

namespace platform {
struct Notification;
}

namespace app {

namespace controls {
class CustomTextField;
}

class CategoryViewCell : public QWidget {
    Q_OBJECT
public:
    explicit CategoryViewCell(QWidget* parent = nullptr);
    QLabel* categoryLabel;
};

// The rows of the shared list while it shows the categories of the setting "CATEGORIES".
class CategoriesTableViewController : public ui::TableViewDataSource {
public:
    explicit CategoriesTableViewController(ui::TableView* tableView);

    // Takes the setting only when it is a list.
    void refreshCategories();
    QVariantList categories() const;
    // "LABEL_SE" for exactly "sv" as the first preferred language, "LABEL_NO" for exactly
    // "nb", "LABEL_EN" otherwise.
    static QString labelString(const QVariantMap& category);

    int numberOfSectionsInTableView(ui::TableView*) override;
    int numberOfRowsInSection(ui::TableView*, int section) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;

private:
    mutable QMutex m_mutex;
    QVariantList m_categories;
};

// The result description: HTML shown without scripting and without scrolling.
class SearchDescriptionView : public QLabel {
    Q_OBJECT
public:
    explicit SearchDescriptionView(QWidget* parent = nullptr);
    void loadHTMLString(const QString& html);
    const QString& html() const { return m_html; }

private:
    QString m_html;
};

class SearchViewController : public AbstractMenuViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate,
                             public SearchSuggestConnectorDelegate,
                             public FilterStateSelectorDelegate,
                             public SortSelectorDelegate {
    Q_OBJECT
public:
    enum Tag { kTagCategories = 33, kTagSuggestions = 66, kTagResults = 99 };
    static constexpr int kSortSelectorShownHeight = 148;
    static constexpr int kAnimationMs = 300;
    static constexpr int kPageSize = 20;

    explicit SearchViewController(QObject* parent = nullptr);
    ~SearchViewController() override;

    void viewWillAppear(bool animated) override;
    void viewOpened();
    void viewClosed();

    // The search field's events.
    void textFieldDidChange(const QString& text);
    bool textFieldShouldClear();
    void textFieldDidBeginEditing();
    bool textFieldShouldReturn();

    void connectCategoryList();
    void connectSuggestionsList();
    // The suggestion service's failure said over the shared list, or (empty) taken away.
    void showSuggestionStatus(const QString& text);

    // The bus.
    void searchCompleted();
    // `error`: the failure's code (a connection error, a bad answer, or no service set up).
    void searchFailed(int error = 0);
    void clearSearch();
    void clearSearchWithNotification(const QVariant& object);
    void openInfoPageWithNotification(const QVariant& object);
    void openInfoPage(const std::shared_ptr<BaseValueObject>& record, bool sendNotification);
    void updateSearchDescriptionLabel();
    void willRotateToInterfaceOrientation(platform::Device::Orientation orientation);

    // A result row comes into view: the next page is asked for when the row is ten before the
    // end of what is shown and more hits exist.
    void tableViewWillDisplayRow(int row);

    void animateDarkOverlay(bool show);
    void animateResultStatus(bool show, const QString& label);
    void animateSortSelector(bool show, bool updateSelection);

    // Table data source (the result table) and delegate (both tables).
    int numberOfRowsInSection(ui::TableView*, int section) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    int heightForRowAtIndexPath(ui::TableView* table, const ui::IndexPath&) override;
    void didSelectRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path) override;

    void searchSuggestForSearchWord(const QString& word, const QStringList& results) override;
    void searchSuggestFailed(const QString& word) override;
    void filterStateChanged(int state) override;
    void optionButtonToggled(bool selected) override;
    void sortingStateChanged(int state) override;

    // Outlets.
    QPointer<controls::CustomTextField> searchBar;
    QPointer<SearchDescriptionView> searchDescription;
    QPointer<ui::TableView> searchResultTable;
    QPointer<QWidget> darkOverlay;
    QPointer<ui::TableView> suggestionCategoryTable;
    // Over the shared list while the suggestions for the text typed could not be had.
    QPointer<QLabel> suggestionStatusLabel;
    QPointer<FilterStateSelectorView> filterStateSelector;
    QPointer<QWidget> resultStatus;
    QPointer<QLabel> resultStatusLabel;
    QPointer<QLabel> resultStatusSpinner;
    QPointer<SortSelectorView> sortSelector;
    int sortSelectorHeight = 0;
    int categoryTableViewBottom = 0;

    std::unique_ptr<CategoriesTableViewController> categoryController;
    std::unique_ptr<SuggestionTableViewController> suggestionController;
    std::unique_ptr<SearchSuggestConnector> suggestionConnector;
    bool isSuggestionsActive = false;
    bool isExtendSearchStarted = false;
    std::vector<std::shared_ptr<BaseValueObject>> searchResults;
    // The row last selected in the result list (-1: none).
    int selectedResultRow = -1;

    static int tagOf(const ui::TableView* table);

protected:
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    void scrollResultsToTop();
    void checkVisibleRows();
    void dismissFromPresenter();

    platform::Scheduler::TimerId m_overlayAnimation = 0, m_statusAnimation = 0, m_sortAnimation = 0;
    std::shared_ptr<SearchViewController*> m_alive;
    QObject* m_searchField = nullptr;
};

} // namespace app
