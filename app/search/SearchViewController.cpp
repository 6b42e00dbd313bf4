// The search page with its category list.
#include "search/SearchViewController.h"

#include "AppPlatform.h"
#include "controls/Buttons.h"
#include "foundation/AppModel.h"
#include "foundation/CheckedFormat.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "search/CompanyRecords.h"
#include "search/InfoPageViewController.h"
#include "search/MobileBackendManager.h"
#include "search/PersonRecords.h"
#include "search/ResultSorting.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"

#include <QEvent>
#include <QFont>
#include <QJsonObject>
#include <QScrollBar>
#include <QTextDocumentFragment>

namespace app {

namespace {

// Drives a search page whose one field feeds both a suggestion list and the full search. Typing
// goes to the suggestion connector, Return or a category to MobileBackendManager; the outcome
// comes back as bus events, which searchCompleted and searchFailed turn into rows, a description
// line and a fading status row. The overlay's table serves categories and suggestions in turn,
// told apart by a tag that row heights and taps read. searchResults is the page's own list, and
// rows, paging and selection index into it. The panel animations load the view first, since they
// touch its widgets.
bool isPhone()
{
    return AppPlatform::current().device().isPhone();
}

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

// The description line's page around a text that is already HTML.
QString descriptionHtml(const QString& body)
{
    // The size goes in first and the body last: a "%1" inside the body stays text, because no
    // arg() follows it.
    return QString("<div style='text-align:left; font-size:%1px;font-family:HelveticaNeue-Light;color:#000000;'>%2")
        .arg(14)
        .arg(body);
}

std::shared_ptr<BaseValueObject> recordOf(const QVariant& value)
{
    // A variant holding something else gives null, which openInfoPageWithNotification takes as
    // nothing to open.
    return value.canConvert<std::shared_ptr<BaseValueObject>>() ? value.value<std::shared_ptr<BaseValueObject>>()
                                                                 : nullptr;
}

// The bus events the page hears while it exists.
const char* const kListenedEvents[] = {kNotificationSearchCompleted, kNotificationSearchFailed, kNotificationSearchStarted,
                                       kNotificationClearSearchOnMap, kNotificationHideSearch,
                                       kNotificationShowSearch, kNotificationMapPOIPressed};

} // namespace

// The category list.

CategoryViewCell::CategoryViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("categoryCell");
    categoryLabel = new QLabel(this);
    categoryLabel->setObjectName("categoryLabel");
    QFont font("HelveticaNeue-Light");
    // isPhone asks the current platform, so its existence is checked first. Without a platform the
    // cell gets the phone's sizes, 16 points and a height of 30.
    font.setPointSize(AppPlatform::exists() && !isPhone() ? 20 : 16);
    categoryLabel->setFont(font);
    categoryLabel->setGeometry(40, 0, 260, AppPlatform::exists() && !isPhone() ? 40 : 30);
}

CategoriesTableViewController::CategoriesTableViewController(ui::TableView*)
{
    refreshCategories();
}

void CategoriesTableViewController::refreshCategories()
{
    const QVariant categories = SettingsManager::getInstance().getCategories();
    // Anything but a list leaves the categories as they were. The setting is read before the lock
    // is taken, so the lock covers only the swap.
    if (categories.typeId() != QMetaType::QVariantList && categories.typeId() != QMetaType::QStringList)
        return;
    const QMutexLocker lock(&m_mutex);
    m_categories = categories.toList();
}

QVariantList CategoriesTableViewController::categories() const
{
    const QMutexLocker lock(&m_mutex);
    return m_categories;
}

QString CategoriesTableViewController::labelString(const QVariantMap& category)
{
    // Only the first preferred language counts, and it is compared whole. Every other value, an
    // empty language list included, ends at the English label.
    const QString language = AppPlatform::current().device().preferredLanguages().value(0);
    if (language == "sv")
        return category.value("LABEL_SE").toString();
    if (language == "nb")
        return category.value("LABEL_NO").toString();
    return category.value("LABEL_EN").toString();
}

int CategoriesTableViewController::numberOfSectionsInTableView(ui::TableView*)
{
    return categories().isEmpty() ? 0 : 1;
}

int CategoriesTableViewController::numberOfRowsInSection(ui::TableView*, int)
{
    return static_cast<int>(categories().size());
}

QWidget* CategoriesTableViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    auto* cell = new CategoryViewCell;
    // A row past the end gives an empty map and so an empty label, not an access outside the list.
    cell->categoryLabel->setText(labelString(categories().value(path.row).toMap()));
    return cell;
}

// The description.

SearchDescriptionView::SearchDescriptionView(QWidget* parent) : QLabel(parent)
{
    setObjectName("searchDescription");
    setTextFormat(Qt::RichText);
    // Links in the text are not followed: the view shows, it does not browse.
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // A web page's body stands 8 points in from the view's sides; the text keeps that inset.
    setContentsMargins(8, 0, 8, 0);
}

void SearchDescriptionView::loadHTMLString(const QString& html)
{
    // An empty string is a normal argument: the page blanks the line with it when there is nothing
    // to describe.
    m_html = html;
    setProperty("plainText", QTextDocumentFragment::fromHtml(html).toPlainText());
    setText(html);
    AppPlatform::current().recorders().webView.record(
        "loadHTMLString", QJsonObject{{"view", objectName()}, {"html", html}, {"javaScriptEnabled", false},
                                      {"scrollEnabled", false}});
}

// The page.

SearchViewController::SearchViewController(QObject* parent)
    : AbstractMenuViewController(parent), m_alive(std::make_shared<SearchViewController*>(this))
{
    setObjectName("SearchViewController");
}

SearchViewController::~SearchViewController()
{
    // The page may be destroyed after the platform; the bus and the animations are then left
    // alone. Removal goes by the names in kListenedEvents, so an event added in viewDidLoad needs
    // its name there too, or its lambda could be called with a page that is gone.
    if (AppPlatform::exists())
        for (const char* name : kListenedEvents)
            NotificationManager::getInstance().removeListener(this, name);
    for (auto id : {m_overlayAnimation, m_statusAnimation, m_sortAnimation})
        if (id && AppPlatform::exists())
            ui::cancelAnimation(id);
    // The connector is a member and still alive here; without a delegate, an answer coming in now
    // finds nobody to call.
    if (suggestionConnector)
        suggestionConnector->setDelegate(nullptr);
    // The views outlive this part of the page (the base class deletes them): they must not
    // call back into it meanwhile.
    for (ui::TableView* table : {searchResultTable.data(), suggestionCategoryTable.data()})
        if (table) {
            table->verticalScrollBar()->disconnect(this);
            table->setDataSource(nullptr);
            table->setDelegate(nullptr);
        }
    if (searchBar)
        searchBar->removeEventFilter(this);
    if (isViewLoaded())
        view()->removeEventFilter(this);
}

int SearchViewController::tagOf(const ui::TableView* table)
{
    // Zero for no table and for one whose tag was never set.
    return table ? table->property("tag").toInt() : 0;
}

void SearchViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    // Brings the root's resizes to eventFilter, which lays the page out again.
    root->installEventFilter(this);
    // The height left free below the shared list. layOut subtracts it, and a rotation changes it
    // on devices that are not phones.
    categoryTableViewBottom = isPhone() ? 216 : 252;

    NotificationManager& bus = NotificationManager::getInstance();
    bus.addListener(this, [this](const platform::Notification&) { searchCompleted(); }, kNotificationSearchCompleted);
    // After a failed search the status row stops, paging is free again and the page says so.
    bus.addListener(
        this,
        [this](const platform::Notification& note) {
            // An event without details counts as error 0.
            searchFailed(note.userInfo ? note.userInfo->value("error").toInt() : 0);
        },
        kNotificationSearchFailed);
    // However a search was started (the field, a category, the next page), the page says it is
    // waiting until the answer or the failure comes.
    bus.addListener(
        this, [this](const platform::Notification&) { animateResultStatus(true, localized("search_in_progress")); },
        kNotificationSearchStarted);
    // The page sends this event too, from clearSearch; the object passed along lets it recognise
    // its own.
    bus.addListener(
        this, [this](const platform::Notification& note) { clearSearchWithNotification(note.object); },
        kNotificationClearSearchOnMap);
    bus.addListener(this, [this](const platform::Notification&) { viewClosed(); }, kNotificationHideSearch);
    bus.addListener(this, [this](const platform::Notification&) { viewOpened(); }, kNotificationShowSearch);
    bus.addListener(
        this, [this](const platform::Notification& note) { openInfoPageWithNotification(note.object); },
        kNotificationMapPOIPressed);

    // The page is white wherever its parts leave room (under the description, between the
    // rows), whatever colour the navigation it is pushed on has.
    root->setAutoFillBackground(true);
    QPalette white = root->palette();
    white.setColor(QPalette::Window, Qt::white);
    root->setPalette(white);
    searchBar = new controls::CustomTextField(root);
    searchBar->setObjectName("searchBar");
    filterStateSelector = new FilterStateSelectorView(root);
    filterStateSelector->setDelegate(this);
    sortSelector = new SortSelectorView(root);
    sortSelector->setDelegate(this);
    searchDescription = new SearchDescriptionView(root);
    searchResultTable = new ui::TableView(root);
    searchResultTable->setObjectName("searchResultTable");
    resultStatus = new QWidget(root);
    resultStatus->setObjectName("resultStatus");
    resultStatusLabel = new QLabel(resultStatus);
    resultStatusLabel->setObjectName("resultStatusLabel");
    // Drawn as the long-press panel's is: an empty label would show nothing while a search runs.
    resultStatusSpinner = new QLabel(QString(QChar(0x2026)), resultStatus);
    resultStatusSpinner->setObjectName("resultStatusSpinner");
    resultStatusSpinner->setAlignment(Qt::AlignCenter);
    resultStatusSpinner->hide();
    darkOverlay = new QWidget(root);
    darkOverlay->setObjectName("darkOverlay");
    darkOverlay->setAutoFillBackground(true);
    QPalette dark = darkOverlay->palette();
    dark.setColor(QPalette::Window, QColor(0, 0, 0, 150));
    darkOverlay->setPalette(dark);
    // A child of the overlay, so the list and the status label above it fade, hide and move
    // together with it.
    suggestionCategoryTable = new ui::TableView(darkOverlay);
    suggestionCategoryTable->setObjectName("suggestionCategoryTable");
    suggestionStatusLabel = new QLabel(darkOverlay);
    suggestionStatusLabel->setObjectName("search.suggestionStatus");
    suggestionStatusLabel->setWordWrap(true);
    suggestionStatusLabel->setIndent(40);
    suggestionStatusLabel->setAutoFillBackground(true);
    QPalette statusColours = suggestionStatusLabel->palette();
    statusColours.setColor(QPalette::Window, QColor(20, 28, 36));
    statusColours.setColor(QPalette::WindowText, Qt::white);
    suggestionStatusLabel->setPalette(statusColours);
    suggestionStatusLabel->hide();

    // One table, two data sources: both controllers live as long as the page, and
    // connectCategoryList and connectSuggestionsList switch between them. The page itself stays
    // the table's delegate, so heights and taps for both lists arrive here and are sorted by tag.
    suggestionController = std::make_unique<SuggestionTableViewController>(suggestionCategoryTable);
    suggestionConnector = std::make_unique<SearchSuggestConnector>();
    suggestionConnector->setDelegate(this);
    categoryController = std::make_unique<CategoriesTableViewController>(suggestionCategoryTable);
    suggestionCategoryTable->setDelegate(this);

    // Needs categoryController, whose constructor has already read the categories, so the first
    // reload has its rows.
    connectCategoryList();
    searchResultTable->setDataSource(this);
    searchResultTable->setDelegate(this);
    // This table keeps its tag for good; the overlay's table changes its tag with its list.
    searchResultTable->setProperty("tag", kTagResults);
    // Scrolling is what asks for the next page: each move checks which rows have come into view.
    connect(searchResultTable->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { checkVisibleRows(); });

    controls::CustomTextField::setTextInsetsY(0, 40);
    searchBar->setPlaceholderText(localized("search"));
    searchBar->setClearButtonEnabled(true);
    searchBar->installEventFilter(this);
    // The same field as a plain address, for eventFilter to compare without using the object.
    m_searchField = searchBar.data();
    // textEdited comes from the user's editing only. Text set by the program, such as a tapped
    // suggestion, does not pass through here.
    connect(searchBar, &QLineEdit::textEdited, this, [this](const QString& text) { textFieldDidChange(text); });
    connect(searchBar, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });

    isExtendSearchStarted = false;
    ui::setAlpha(resultStatus, 0);
    // Zero means closed. Set before layOut, which places everything under the selector by this
    // height.
    sortSelectorHeight = 0;
    layOut();
    sortSelector->sortingState = SortSelectorView::kRelevance;
    sortSelector->updateStates();
    filterStateSelector->updateStates();
}

bool SearchViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as plain objects: the field may be in its destructor when its events come.
    if (event->type() == QEvent::Resize && watched == static_cast<QObject*>(view()))
        layOut();
    if (event->type() == QEvent::FocusIn && watched == m_searchField)
        textFieldDidBeginEditing();
    // The page only watches: the event goes on to the base class, whose answer decides whether it
    // is swallowed.
    return AbstractMenuViewController::eventFilter(watched, event);
}

// Places every part from the root's size and sortSelectorHeight, so it can run again at any step
// of an animation. For a phone root 600 high with the selector closed, the description starts at
// 88, the results at 118 with 482 left, and the overlay at 44 with a height of 556. Its list gets
// 600 - 44 - 216 = 340, or 300 under a failure text. The maxima with 0 keep a small root from
// giving negative heights.
void SearchViewController::layOut()
{
    QWidget* root = view();
    const int w = root->width(), h = root->height();
    searchBar->setGeometry(0, 0, w, 44);
    filterStateSelector->setGeometry(0, 44, w, 44);
    sortSelector->setGeometry(0, 88, w, sortSelectorHeight);
    sortSelector->setVisible(sortSelectorHeight > 0);
    const int top = 88 + sortSelectorHeight;
    searchDescription->setGeometry(0, top, w, 30);
    searchResultTable->setGeometry(0, top + 30, w, std::max(0, h - top - 30));
    resultStatus->setGeometry(0, top + 30, w, 30);
    resultStatusSpinner->setGeometry(10, 5, 20, 20);
    resultStatusLabel->setGeometry(40, 0, w - 50, 30);
    darkOverlay->setGeometry(0, 44, w, std::max(0, h - 44));
    // The suggestions' failure heads the shared list; the categories stay below it.
    const int status = suggestionStatusLabel->isHidden() ? 0 : 40;
    suggestionStatusLabel->setGeometry(0, 0, w, status);
    suggestionCategoryTable->setGeometry(0, status, w, std::max(0, h - 44 - categoryTableViewBottom - status));
    // The overlay covers the selectors, the description and the results, so it must stand above
    // its siblings.
    darkOverlay->raise();
}

void SearchViewController::showSuggestionStatus(const QString& text)
{
    // Clearing a label that is already hidden changes nothing, so the layout is spared on this
    // frequent path.
    if (!suggestionStatusLabel || (text.isEmpty() && suggestionStatusLabel->isHidden()))
        return;
    suggestionStatusLabel->setText(text);
    suggestionStatusLabel->setVisible(!text.isEmpty());
    layOut();
}

void SearchViewController::connectCategoryList()
{
    suggestionCategoryTable->setContentsMargins(0, 10, 0, 0);
    // Data source, flag and tag change together: the source fills the rows, while the tag decides
    // their height and what a tap does. A tag from the other list would have a tap read the wrong
    // controller.
    suggestionCategoryTable->setDataSource(categoryController.get());
    isSuggestionsActive = false;
    suggestionCategoryTable->setProperty("tag", kTagCategories);
    suggestionCategoryTable->reloadData();
}

// Unlike connectCategoryList this does not reload. The caller first hands over the new suggestions
// and then reloads, so older ones are not shown in between.
void SearchViewController::connectSuggestionsList()
{
    suggestionCategoryTable->setContentsMargins(0, 0, 0, 0);
    suggestionCategoryTable->setDataSource(suggestionController.get());
    isSuggestionsActive = true;
    suggestionCategoryTable->setProperty("tag", kTagSuggestions);
}

void SearchViewController::viewWillAppear(bool animated)
{
    AbstractMenuViewController::viewWillAppear(animated);
    if (isPhone())
        viewOpened();
    if (!searchResults.empty())
        NotificationManager::getInstance().notifyListeners(kNotificationZoomToAllPois);
}

void SearchViewController::viewOpened()
{
    loadViewIfNeeded();
    categoryController->refreshCategories();
    // An overlay may still be shown while clear, before its fade ends, so its alpha counts as
    // well.
    const bool overlayVisible = darkOverlay->isVisible() && ui::alpha(darkOverlay) > 0;
    // With results on show and no overlay the field is left alone: focus would bring the overlay
    // up over them.
    if (searchResults.empty() || overlayVisible)
        searchBar->setFocus();
    suggestionCategoryTable->reloadData();
}

void SearchViewController::viewClosed()
{
    loadViewIfNeeded();
    searchBar->clearFocus();
    animateSortSelector(false, true);
}

// Typing.

void SearchViewController::textFieldDidChange(const QString& text)
{
    if (!text.isEmpty()) {
        suggestionConnector->suggestForSearchWord(text);
        return;
    }
    // A request for the text just deleted would bring its suggestions back over the categories.
    suggestionConnector->abortSearchSuggest();
    // The cancellation just reported is ignored by searchSuggestFailed, so an older failure text
    // has to be taken away here.
    showSuggestionStatus(QString());
    connectCategoryList();
    // Emptying the field drops the results too, not only the suggestions.
    clearSearch();
}

bool SearchViewController::textFieldShouldClear()
{
    suggestionConnector->abortSearchSuggest();
    showSuggestionStatus(QString());
    connectCategoryList();
    clearSearch();
    return true;
}

void SearchViewController::textFieldDidBeginEditing()
{
    // Skipped when the overlay is already showing, so a second focus does not start the fade
    // again.
    if (!darkOverlay->isVisible() || ui::alpha(darkOverlay) == 0)
        animateDarkOverlay(true);
}

bool SearchViewController::textFieldShouldReturn()
{
    animateDarkOverlay(false);
    searchBar->clearFocus();
    // Shown before the search starts: a search that fails at once takes it away again.
    animateResultStatus(true, localized("search_in_progress"));
    MobileBackendManager::getInstance().searchFor(searchBar->text(), std::nullopt);
    return true;
}

void SearchViewController::searchSuggestForSearchWord(const QString&, const QStringList& results)
{
    // The service answered: whatever failed before is over.
    showSuggestionStatus(QString());
    // No suggestions for this text: the list keeps what it showed, be it categories or earlier
    // suggestions.
    if (results.isEmpty())
        return;
    // The switch is made only once. With suggestions already on show, new texts and a reload are
    // enough.
    if (!isSuggestionsActive)
        connectSuggestionsList();
    suggestionController->setSuggestions(results);
    suggestionCategoryTable->reloadData();
}

void SearchViewController::searchSuggestFailed(const QString&)
{
    // A request overtaken by the next text, or by the field emptied, is no failure to tell.
    switch (suggestionConnector->lastFailure()) {
    case SearchSuggestConnector::Failure::Cancelled:
        return;
    case SearchSuggestConnector::Failure::NotConfigured:
        showSuggestionStatus(localized("search_suggestions_not_configured"));
        return;
    case SearchSuggestConnector::Failure::Failed:
        showSuggestionStatus(localized("search_suggestions_failed"));
        return;
    }
}

// Rows.

int SearchViewController::numberOfRowsInSection(ui::TableView*, int)
{
    const int state = AppModel::getAppModel().filterState;
    // Rows are shown only under one of the three known filters; any other state gives an empty
    // table, whatever searchResults holds.
    if (state != kFilterCompanies && state != kFilterPersons && state != kFilterPlaces)
        return 0;
    return static_cast<int>(searchResults.size());
}

QWidget* SearchViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // A row outside the list gives a null record, so the table still gets a cell.
    const std::shared_ptr<BaseValueObject> record =
        path.row >= 0 && path.row < static_cast<int>(searchResults.size()) ? searchResults[path.row] : nullptr;
    if (AppModel::getAppModel().filterState == kFilterPlaces) {
        auto* cell = new MapSearchViewCell;
        cell->populate(record);
        return cell;
    }
    auto* cell = new ResultViewCell;
    cell->populate(record);
    return cell;
}

int SearchViewController::heightForRowAtIndexPath(ui::TableView* table, const ui::IndexPath&)
{
    // The shared table's rows follow its current tag. The results table falls to the default,
    // where the filter picks the height.
    switch (tagOf(table)) {
    case kTagCategories:
        return isPhone() ? 30 : 40;
    case kTagSuggestions:
        return isPhone() ? 40 : 50;
    default:
        return AppModel::getAppModel().filterState == kFilterPlaces ? 90 : 120;
    }
}

// Asks for the next page when the row ten from the end comes into view. With 25 rows of 60 hits
// that is row 15, as 15 + 10 = 25. Nothing is asked while an extension is running or once all hits
// are loaded: 60 of 60 stops here. With fewer than ten rows no index fits.
void SearchViewController::tableViewWillDisplayRow(int row)
{
    const int shown = static_cast<int>(searchResults.size());
    if (row + 10 != shown || isExtendSearchStarted ||
        shown >= AppModel::getAppModel().totalHitCountForCurrentFilterState())
        return;
    // Set before the call, so that a search that fails at once can free it again in searchFailed.
    // Set afterwards, it would stay true and block paging.
    isExtendSearchStarted = true;
    MobileBackendManager::getInstance().extendSearchWith(kPageSize);
}

void SearchViewController::checkVisibleRows()
{
    // The table makes every row at a reload; a row counts as asked for once it is in view.
    QAbstractItemModel* model = searchResultTable->model();
    const QRect visible = searchResultTable->viewport()->rect();
    // Without a model there are no rows, and the loop does not run.
    const int rows = model ? model->rowCount() : 0;
    for (int i = 0; i < rows; ++i)
        if (searchResultTable->visualRect(model->index(i, 0)).intersects(visible))
            tableViewWillDisplayRow(i);
}

void SearchViewController::didSelectRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path)
{
    switch (tagOf(table)) {
    case kTagCategories: {
        const QVariantMap category = categoryController->categories().value(path.row).toMap();
        // A row past the end gives an empty map, and no search is started.
        if (category.isEmpty())
            return;
        MobileBackendManager::getInstance().searchForCategory(category.value("SEARCH_WORD").toString(),
                                                              category.value("HEADING_CODE").toString(),
                                                              CategoriesTableViewController::labelString(category));
        searchBar->clearFocus();
        animateDarkOverlay(false);
        return;
    }
    case kTagSuggestions: {
        const QStringList suggestions = suggestionController->suggestions();
        // Only fills the field. setText does not emit textEdited, so the tap neither asks for new
        // suggestions nor starts the search; Return does that.
        if (path.row >= 0 && path.row < suggestions.size())
            searchBar->setText(suggestions[path.row]);
        return;
    }
    case kTagResults: {
        // The list may have changed since the row was drawn, so the index is checked before it is
        // remembered.
        if (path.row < 0 || path.row >= static_cast<int>(searchResults.size()))
            return;
        selectedResultRow = path.row;
        const std::shared_ptr<BaseValueObject> record = searchResults[path.row];
        const int state = AppModel::getAppModel().filterState;
        // Companies and persons open a page of their own, which also sends kNotificationSelectPoi.
        // A place only sends the event and, on a phone, the search page then goes away.
        if (state == kFilterCompanies || state == kFilterPersons) {
            openInfoPage(record, true);
        } else if (state == kFilterPlaces) {
            NotificationManager::getInstance().notifyListeners(kNotificationSelectPoi, QVariant::fromValue(record));
            if (isPhone())
                dismissFromPresenter();
        }
        animateSortSelector(false, true);
        return;
    }
    default:
        return;
    }
}

void SearchViewController::dismissFromPresenter()
{
    // On a navigation stack it is the stack that was presented, not this page, so the presenter is
    // asked of the stack.
    ViewController* presented = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    if (ViewController* presenter = presented->presentingViewController())
        presenter->dismissViewControllerAnimated(true);
}

void SearchViewController::openInfoPage(const std::shared_ptr<BaseValueObject>& record, bool sendNotification)
{
    if (!record)
        return;
    auto* page = new InfoPageViewController(record);
    if (ui::NavigationController* navigation = navigationController()) {
        // Pages above this one are removed first, so info pages do not pile up. The size check
        // ends the loop at the last page, even if that is not this one.
        while (navigation->topViewController() != this && navigation->viewControllers().size() > 1)
            navigation->popViewControllerAnimated(false);
        navigation->pushViewController(page, true);
    } else {
        // Without a navigation nobody takes the page over, so it is deleted here. The event below
        // is still sent.
        delete page;
    }
    if (sendNotification)
        NotificationManager::getInstance().notifyListeners(kNotificationSelectPoi, QVariant::fromValue(record));
}

// Search events.

void SearchViewController::scrollResultsToTop()
{
    searchResultTable->verticalScrollBar()->setValue(searchResultTable->verticalScrollBar()->minimum());
}

void SearchViewController::searchCompleted()
{
    loadViewIfNeeded();
    AppModel& model = AppModel::getAppModel();
    // Only a new search starts at the top; when more rows were added to the same search, the
    // reader keeps the place.
    if (model.activeSearchMethod == kSearchMethodNew)
        scrollResultsToTop();
    filterStateSelector->updateStates();
    sortSelector->sortingState = SortSelectorView::kRelevance;
    sortSelector->updateStates();
    const auto* list = model.searchResultsForCurrentFilterState();
    // A copy, which sortingStateChanged may reorder without touching the model's list. No list for
    // this filter gives an empty page.
    searchResults = list ? *list : std::vector<std::shared_ptr<BaseValueObject>>();
    searchResultTable->reloadData();
    // Cleared before checkVisibleRows below, which would otherwise refuse to ask for another page
    // when the trigger row is already in view.
    isExtendSearchStarted = false;
    animateResultStatus(false, QString());
    updateSearchDescriptionLabel();
    checkVisibleRows();
}

void SearchViewController::searchFailed(int error)
{
    // Paging may have been what failed; with the flag left set, no further page would be
    // requested.
    isExtendSearchStarted = false;
    animateResultStatus(false, QString());
    // In the description's line above the list, which keeps the results it had.
    const QString text = localized(error == kErrorServiceNotConfigured ? "search_not_configured" : "search_failed");
    searchDescription->loadHTMLString(descriptionHtml(text.toHtmlEscaped()));
}

void SearchViewController::updateSearchDescriptionLabel()
{
    // Without results there is no sentence to build, and the line is blanked.
    if (searchResults.empty()) {
        searchDescription->loadHTMLString(QString());
        return;
    }
    AppModel& model = AppModel::getAppModel();
    // The search word may be the server's: every inserted text is escaped.
    QString error;
    // The arguments are, in order, the total number of hits, the search word and the word for
    // nearby. The base text is HTML and stays unescaped, so its markup works. A translation whose
    // placeholders do not fit gives no value, and the line stays blank with the reason logged.
    const auto text = checkedFormat(localized("search_description_base_html"),
                                    {model.totalHitCountForCurrentFilterState(), model.activeSearchWord.toHtmlEscaped(),
                                     localized("nearby").toHtmlEscaped()},
                                    &error);
    if (!text) {
        appLog("SearchViewController: the text 'search_description_base_html' does not fit its arguments: " + error,
               kLogError);
        searchDescription->loadHTMLString(QString());
        return;
    }
    searchDescription->loadHTMLString(descriptionHtml(*text));
}

void SearchViewController::clearSearch()
{
    // An empty variant names no sender, so the page's own clearing goes through. The event after
    // it names this page as the sender, and the listener skips it; otherwise the search would be
    // cleared twice.
    clearSearchWithNotification(QVariant());
    NotificationManager::getInstance().notifyListeners(kNotificationClearSearchOnMap,
                                                       QVariant::fromValue(static_cast<QObject*>(this)));
}

void SearchViewController::clearSearchWithNotification(const QVariant& object)
{
    // The page's own event coming back.
    if (object.canConvert<QObject*>() && object.value<QObject*>() == this)
        return;
    loadViewIfNeeded();
    // The model is cleared along with the page's copy, before the filter selector updates its
    // states.
    AppModel::getAppModel().clearCurrentSearch();
    searchResults.clear();
    searchResultTable->reloadData();
    searchDescription->loadHTMLString(QString());
    filterStateSelector->updateStates();
    // With no results left, the overlay with its list comes back.
    animateDarkOverlay(true);
}

void SearchViewController::openInfoPageWithNotification(const QVariant& object)
{
    const std::shared_ptr<BaseValueObject> record = recordOf(object);
    if (!record)
        return;
    // Taken away for a place as well: the overlay would cover the row selected below.
    animateDarkOverlay(false);
    // Decided by the record's type and not by the filter, since the event can bring a record that
    // is not in the current list.
    if (dynamic_cast<BasePerson*>(record.get()) || dynamic_cast<FullCompany*>(record.get())) {
        // No event this time: the press came from the bus, and false keeps openInfoPage from
        // sending a selection back.
        openInfoPage(record, false);
        return;
    }
    for (size_t i = 0; i < searchResults.size(); ++i) {
        // Compared by pointer: only the very object held in the list matches, not an equal copy.
        // When none matches, the selection stays as it was.
        if (searchResults[i] != record)
            continue;
        const QModelIndex index = searchResultTable->model()->index(static_cast<int>(i), 0);
        searchResultTable->scrollTo(index);
        searchResultTable->setCurrentIndex(index);
        selectedResultRow = static_cast<int>(i);
        return;
    }
}

void SearchViewController::willRotateToInterfaceOrientation(platform::Device::Orientation orientation)
{
    if (isPhone())
        return;
    const bool landscape = orientation == platform::Device::Orientation::LandscapeLeft ||
                           orientation == platform::Device::Orientation::LandscapeRight;
    // On a device that is not a phone, landscape leaves 252 free under the list and portrait 164.
    // The value is stored even before the view is loaded, but viewDidLoad then sets its own.
    categoryTableViewBottom = landscape ? 252 : 164;
    if (isViewLoaded())
        layOut();
}

// Selectors.

void SearchViewController::filterStateChanged(int state)
{
    scrollResultsToTop();
    const QString label = state == kFilterCompanies ? localized("companies")
                          : state == kFilterPersons ? localized("persons")
                          : state == kFilterPlaces  ? localized("places")
                                                    : QString();
    animateResultStatus(true, label);
    // Back to relevance, as searchCompleted also does: an order chosen for one filter is not
    // carried over to the next.
    sortSelector->sortingState = SortSelectorView::kRelevance;
    animateSortSelector(false, true);
    // Stored before the event goes out, so a listener that reads the model finds the new filter.
    AppModel::getAppModel().filterState = state;
    // The status row shown above stays until searchCompleted or searchFailed takes it away.
    NotificationManager::getInstance().notifyListeners(kNotificationFilter);
}

void SearchViewController::optionButtonToggled(bool selected)
{
    animateSortSelector(selected, false);
}

void SearchViewController::sortingStateChanged(int state)
{
    scrollResultsToTop();
    const QString label = state == SortSelectorView::kProximity      ? localized("sort_proximity")
                          : state == SortSelectorView::kAlphabetical ? localized("sort_alphabetically")
                                                                     : localized("sort_relevance");
    animateResultStatus(true, label);
    animateSortSelector(false, true);
    // Sorted after the event that chose the order has been handled.
    std::weak_ptr<SearchViewController*> alive = m_alive;
    // The task may run after the page is gone. It holds only a weak reference to m_alive, which
    // dies with the page, and returns when the lock fails. Capturing this would leave a dangling
    // pointer.
    AppPlatform::current().scheduler().runOnMain([alive, state] {
        const auto page = alive.lock();
        if (!page)
            return;
        SearchViewController* self = *page;
        if (state == SortSelectorView::kProximity)
            sortResults(self->searchResults, compareResultsByDistance);
        else if (state == SortSelectorView::kAlphabetical)
            sortResults(self->searchResults, compareResultsByName);
        // The order changed under the table, so its rows are made again before the status row
        // fades.
        self->searchResultTable->reloadData();
        self->animateResultStatus(false, QString());
    });
}

// Panels.

void SearchViewController::animateDarkOverlay(bool show)
{
    loadViewIfNeeded();
    // The overlay and the open sort selector are not shown together.
    if (show)
        animateSortSelector(false, true);
    // An earlier fade would work against this one, and a fade-out reaching its end would hide the
    // overlay just shown.
    if (m_overlayAnimation)
        ui::cancelAnimation(m_overlayAnimation);
    // A finished fade-out has hidden the widget, and alpha alone would not bring it back.
    if (show)
        darkOverlay->show();
    QPointer<QWidget> overlay = darkOverlay;
    // The overlay is hidden only when a fade-out runs to its end. The weak pointer covers an
    // overlay deleted before then.
    m_overlayAnimation = ui::animateAlpha(darkOverlay, show ? 1 : 0, kAnimationMs, ui::Curve::EaseInOut,
                                          [overlay, show](bool finished) {
                                              // A clear overlay takes no taps: it goes away.
                                              if (finished && !show && overlay)
                                                  overlay->hide();
                                          });
}

void SearchViewController::animateResultStatus(bool show, const QString& label)
{
    loadViewIfNeeded();
    // The spinner switches at once, while the row around it fades. Hiding passes an empty label,
    // so the text goes at once too.
    resultStatusSpinner->setVisible(show);
    resultStatusSpinner->setProperty("animating", show);
    resultStatusLabel->setText(label);
    // The latest call wins: a search that fails at once turns the fade-in just begun into a
    // fade-out.
    if (m_statusAnimation)
        ui::cancelAnimation(m_statusAnimation);
    m_statusAnimation = ui::animateAlpha(resultStatus, show ? 1 : 0, kAnimationMs, ui::Curve::EaseInOut);
}

// Opens or closes the sort selector by animating sortSelectorHeight and laying the page out at
// every step. Opening starts at once; closing first waits kAnimationMs. m_sortAnimation holds
// whichever part is running, the wait or the movement, so a new call cancels either.
// updateSelection also brings the filter row's options button into step at the end;
// optionButtonToggled passes false, as the button has changed already.
void SearchViewController::animateSortSelector(bool show, bool updateSelection)
{
    loadViewIfNeeded();
    if (m_sortAnimation)
        ui::cancelAnimation(m_sortAnimation);
    // The start is the present height, not the full one, so a call in the middle of a movement
    // goes on from there without a jump.
    const int from = sortSelectorHeight, to = show ? kSortSelectorShownHeight : 0;
    std::weak_ptr<SearchViewController*> alive = m_alive;
    // The button follows only a movement that ran to its end; a cancelled one leaves it to the
    // call that replaced it.
    auto finish = [alive, show, updateSelection](bool finished) {
        const auto page = alive.lock();
        if (finished && page && updateSelection)
            (*page)->filterStateSelector->setOptionsSelected(show);
    };
    // Works through the weak reference, since it may run after the wait, when the page can be
    // gone.
    auto run = [alive, from, to, finish] {
        const auto page = alive.lock();
        if (!page)
            return;
        (*page)->m_sortAnimation = ui::animate(
            kAnimationMs, ui::Curve::EaseInOut,
            [alive, from, to](double progress) {
                // Checked at every step. Closing from 40 to 0 gives 30 at progress 0.25, rounded
                // to whole pixels where needed.
                if (const auto p = alive.lock()) {
                    (*p)->sortSelectorHeight = static_cast<int>(std::lround(from + (to - from) * progress));
                    (*p)->layOut();
                }
            },
            finish);
        // No animation id means that nothing is left running, so the final height is set directly;
        // the selector cannot stop halfway.
        if (!(*page)->m_sortAnimation) {
            (*page)->sortSelectorHeight = to;
            (*page)->layOut();
        }
    };
    if (show) {
        run();
        return;
    }
    // Hiding waits one animation's time first, so a panel closing after a tap is seen.
    m_sortAnimation = ui::animate(kAnimationMs, ui::Curve::Linear, [](double) {}, [run, finish](bool finished) {
        // A wait that was cancelled must not start the movement, or a selector reopened meanwhile
        // would close again.
        if (finished)
            run();
        else
            finish(false);
    });
}

} // namespace app
