// The stand-alone result list screen.
#include "search/ResultViewController.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"
#include "search/ResultViews.h"
#include "utils/Utils.h"

namespace app {

// Shows the records of the current filter in a table below three filter buttons. The shared app
// model holds the filter, the search results and the hit counts; this screen keeps a copy of the
// current list for its rows. A tap writes the filter to the model, notifies listeners and then
// calls updateStates, and a completed search leads to the same updateStates. That method refreshes
// buttons and list and reloads the table, which asks back for row count and cells.
ResultViewController::ResultViewController(QObject* parent) : ViewController(parent) {}

ResultViewController::~ResultViewController()
{
    // The listener added in viewDidLoad captures this object, so it must be gone before the object
    // is.
    if (AppPlatform::exists())
        NotificationManager::getInstance().removeListener(this, kNotificationSearchCompleted);
}

void ResultViewController::viewDidLoad()
{
    QWidget* root = view();
    root->setObjectName("resultView");
    // A view without a width yet is laid out as 320 wide, which gives buttons of 106.
    const int w = root->width() > 0 ? root->width() : 320;
    const int buttonWidth = w / 3;
    // The order company, person, place must match the count and code arrays in updateStates, which
    // pair them by index.
    QPointer<QPushButton>* buttons[3] = {&companyButton, &personButton, &placeButton};
    const char* names[3] = {"companyButton", "personButton", "placeButton"};
    const char* icons[3] = {"filter_company", "filter_person", "filter_place"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(root);
        button->setObjectName(names[i]);
        // Qt flips a checkable button on a click; updateStates then sets the marks from the model.
        button->setCheckable(true);
        button->setIcon(bundlePixmap(icons[i]));
        button->setIconSize(QSize(24, 24));
        button->setGeometry(i * buttonWidth, 0, buttonWidth, 44);
        connect(button, &QPushButton::clicked, this, [this, button] { selectButton(button); });
        *buttons[i] = button;
    }
    tableView = new ui::TableView(root);
    tableView->setObjectName("tableView");
    // The table starts below the 44 high buttons, and its height is kept from going negative in a
    // low view.
    tableView->setGeometry(0, 44, w, std::max(0, root->height() - 44));
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification&) { searchCompleted(); }, kNotificationSearchCompleted);
}

void ResultViewController::selectButton(QObject* sender)
{
    AppModel& model = AppModel::getAppModel();
    if (sender == companyButton)
        model.filterState = kFilterCompanies;
    else if (sender == personButton)
        model.filterState = kFilterPersons;
    else if (sender == placeButton)
        model.filterState = kFilterPlaces;
    // Set on every tap, so the sorting chosen for the previous filter does not carry over.
    model.sortingState = 90;
    // The model is complete before this goes out, so a listener that reads it finds the new filter
    // and sorting.
    NotificationManager::getInstance().notifyListeners(kNotificationFilter);
    updateStates();
}

void ResultViewController::updateStates()
{
    // The buttons and the table are created in viewDidLoad, and a search may complete before the
    // view was needed; the pointers below would still be null.
    loadViewIfNeeded();
    AppModel& model = AppModel::getAppModel();
    // No results or no metadata counts as zero hits: the buttons are disabled and show "-".
    const auto metadata = model.searchResults ? model.searchResults->metadata : std::nullopt;
    const int counts[3] = {metadata ? metadata->yellowHits : 0, metadata ? metadata->whiteHits : 0,
                           metadata ? metadata->mapHits : 0};
    QPushButton* buttons[3] = {companyButton, personButton, placeButton};
    const int codes[3] = {kFilterCompanies, kFilterPersons, kFilterPlaces};
    bool known = false;
    for (int i = 0; i < 3; ++i) {
        buttons[i]->setEnabled(counts[i] != 0);
        buttons[i]->setText(counts[i] != 0 ? QString::number(counts[i]) : "-");
        if (model.filterState == codes[i])
            known = true;
    }
    // A filter state outside the three codes keeps the former rows and check marks.
    if (known) {
        const auto* list = model.searchResultsForFilterState(model.filterState);
        // The list is copied, so row count and cells agree until the next refresh even if the
        // model's list changes. No list empties the table.
        results = list ? *list : std::vector<std::shared_ptr<BaseValueObject>>();
        for (int i = 0; i < 3; ++i)
            buttons[i]->setChecked(model.filterState == codes[i]);
    }
    tableView->reloadData();
}

int ResultViewController::numberOfRowsInSection(ui::TableView*, int)
{
    return static_cast<int>(results.size());
}

QWidget* ResultViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    auto* cell = new ResultViewCell;
    cell->setLogoVisible(false);
    // A row outside the list gives a null record; all casts below then fail and an empty cell is
    // returned.
    const std::shared_ptr<BaseValueObject> record =
        path.row >= 0 && path.row < static_cast<int>(results.size()) ? results[path.row] : nullptr;
    // The distance is set whether or not the device has a position (0 m from nowhere).
    auto distance = [&](const BaseValueObject& object) {
        const auto location = object.getLocation();
        return location ? Utils::getStringWithDistance(*location) : QString();
    };
    if (const auto* company = dynamic_cast<const FullCompany*>(record.get())) {
        cell->nameLabel->setText(company->companyName.value_or(QString()));
        cell->addressLabel->setText(company->getTwoLineAddress());
        // There may be no main number, in which case the label is emptied.
        const auto main = company->mainPhoneNumber();
        cell->numberLabel->setText(main ? main->phoneNumber : QString());
        cell->distanceLabel->setText(distance(*company));
        const QString logo = company->getLogoUrl().value_or(QString());
        if (!logo.isEmpty()) {
            cell->setLogoVisible(true);
            cell->logoImageView->loadImageFromURL(logo);
        }
    } else if (const auto* person = dynamic_cast<const BasePerson*>(record.get())) {
        cell->nameLabel->setText(person->getFullname());
        cell->addressLabel->setText(person->getMainAddressTwoLines());
        const auto main = person->getMainPhoneNumber();
        cell->numberLabel->setText(main ? main->phoneNumber : QString());
        cell->distanceLabel->setText(distance(*person));
    } else if (const auto* place = dynamic_cast<const MapLocation*>(record.get())) {
        cell->nameLabel->setText(place->placename);
        cell->addressLabel->setText(place->getMainAddressOneline());
        // Places have no phone number to show.
        cell->numberLabel->setText("");
        cell->distanceLabel->setText(distance(*place));
    }
    return cell;
}

} // namespace app
