// The result rows, the filter selector and the sorting panel.
#include "search/ResultViews.h"

#include "AppPlatform.h"
#include "boating/LocationActions.h"
#include "foundation/AppModel.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"
#include "utils/Utils.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

namespace app {

namespace {

// Builds the widgets of the result lists: rows filled from a record, tabs that choose the filter,
// and a panel that chooses the sorting. A row is cleared before it is filled, so nothing of the
// previous record remains. The tabs and the panel keep their own current state and repaint from it
// in updateStates. On a tap that changes something they first update themselves and then tell
// their delegate. The small helpers here give widgets their names, pictures and texts.
QLabel* makeLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

QPushButton* makeButton(QWidget* parent, const QString& name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    // Without a focus policy a tap leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

bool isPhone()
{
    // With no platform the device counts as a phone, so call buttons are shown.
    return !AppPlatform::exists() || AppPlatform::current().device().isPhone();
}

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

void setSelectedBackground(QWidget* widget, bool selected)
{
    widget->setAutoFillBackground(selected);
    QPalette colours = widget->palette();
    // Both roles get the colour, so the fill shows whichever of them the widget paints its
    // background with.
    colours.setColor(QPalette::Window, selected ? QColor(0xff, 0xcd, 0x1f) : QColor(Qt::transparent));
    colours.setColor(QPalette::Button, selected ? QColor(0xff, 0xcd, 0x1f) : QColor(Qt::transparent));
    widget->setPalette(colours);
    // Lets the state be read back without comparing colours.
    widget->setProperty("selectedBackground", selected);
}

} // namespace

QPixmap bundlePixmap(const QString& name)
{
    // With no platform or no such image the pixmap is null, and callers get a button or label
    // without a picture.
    if (!AppPlatform::exists())
        return {};
    const QImage image = AppPlatform::current().bundle().image(name, AppPlatform::current().device().scale());
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

std::optional<QString> telephoneUrl(const QString& number)
{
    const QString cleaned = Utils::getValidPhoneNumber(number);
    // One optional plus and at least one digit must remain after cleaning: "+4722334455" gives
    // "tel:+4722334455", while empty text or a leftover letter gives none.
    static const QRegularExpression dialable("^\\+?[0-9]+$");
    if (!dialable.match(cleaned).hasMatch())
        return std::nullopt;
    return "tel:" + cleaned;
}

QString distanceTextFor(const BaseValueObject& record)
{
    const auto location = record.getLocation();
    // Both ends of the distance are needed. The platform is tested before the location manager is
    // asked.
    if (!location || !AppPlatform::exists() || !LocationManager::getInstance().currentLocation())
        return {};
    return Utils::getStringWithDistance(*location);
}

// The company and person row.

ResultViewCell::ResultViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("searchResultCell");
    logoContainer = new QWidget(this);
    logoContainer->setObjectName("logoContainer");
    // The image sits inside the container, so hiding the container hides both.
    logoImageView = new ui::AsyncImageView(logoContainer);
    logoImageView->setObjectName("logoImageView");
    // The cell hears how loading ended and can give the logo's space back.
    logoImageView->setDelegate(this);
    nameLabel = makeLabel(this, "nameLabel");
    addressLabel = makeLabel(this, "addressLabel");
    addressLabel->setWordWrap(true);
    numberLabel = makeLabel(this, "numberLabel");
    distanceLabel = makeLabel(this, "distanceLabel");
    distanceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    extraContent = new QWidget(this);
    extraContent->setObjectName("extraContent");
    callButton = makeButton(this, "callButton");
    // A second name for the same button, not another widget.
    phoneButton = callButton;
    connect(callButton, &QPushButton::clicked, this, [this] { callButtonClicked(); });
    // Comes last because it touches every child created above.
    clearCell();
}

void ResultViewCell::resizeEvent(QResizeEvent*)
{
    layOut();
}

void ResultViewCell::layOut()
{
    // At 320 without a logo, x is 10 and right is 260: the name spans 10 to 200, the distance 200
    // to 260, and the button 266 to 310. A logo shifts the texts right and narrows the name, but
    // moves neither distance nor button.
    const int w = width() > 0 ? width() : 320;
    logoContainer->setGeometry(logoLeading, 10, logoWidth, logoWidth);
    logoImageView->setGeometry(0, 0, logoWidth, logoWidth);
    const int x = logoLeading + logoWidth + 10;
    const int right = w - 60;
    nameLabel->setGeometry(x, 8, right - x - 60, 22);
    // Must follow the new geometry, since the ellipsis depends on the label's width.
    showName();
    distanceLabel->setGeometry(right - 60, 8, 60, 22);
    addressLabel->setGeometry(x, 30, right - x, 40);
    numberLabel->setGeometry(x, 72, right - x, 22);
    callButton->setGeometry(w - 54, 30, 44, 44);
    // Lies under the normal row; a height of 0 means there is none.
    extraContent->setGeometry(0, 100, w, extraContentHeight);
}

void ResultViewCell::setName(const QString& name)
{
    // The label may hold a shortened text, so the whole name is kept here and cut afresh at each
    // layout. A cell that grows wider gets its letters back.
    nameLabel->setProperty("fullText", name);
    showName();
}

void ResultViewCell::showName()
{
    // A long name ends in an ellipsis in its place beside the distance.
    const QString name = nameLabel->property("fullText").toString();
    // Measured once the row is on screen at its width; until then the whole name.
    if (!isVisible()) {
        nameLabel->setText(name);
        return;
    }
    nameLabel->setText(QFontMetricsF(nameLabel->font()).elidedText(name, Qt::ElideRight, nameLabel->width()));
    // The tip appears when the name was cut and is removed when it fits.
    nameLabel->setToolTip(nameLabel->text() == name ? QString() : name);
}

void ResultViewCell::setLogoVisible(bool visible)
{
    // Both measures go to 0 without a logo, so the texts start at x = 10 instead of leaving a gap.
    logoWidth = visible ? kLogoWidth : 0;
    logoLeading = visible ? kLogoLeading : 0;
    logoContainer->setVisible(visible);
    layOut();
}

void ResultViewCell::setCallButtonImage(const QString& name)
{
    // An icon does not know which picture it came from; the property keeps the name.
    callButton->setProperty("imageName", name);
    const QPixmap pixmap = bundlePixmap(name);
    callButton->setIcon(pixmap.isNull() ? QIcon() : QIcon(pixmap));
}

void ResultViewCell::clearCell()
{
    // An empty number also disarms callButtonClicked until populate finds a new one.
    phoneNumber.clear();
    // Only the default: populate hides the button when there is nothing to call, or shows it for a
    // home page.
    callButton->setVisible(isPhone());
    setCallButtonImage("action_phone");
    logoImageView->clearImage();
    setLogoVisible(false);
    for (QLabel* label : {nameLabel, addressLabel, numberLabel, distanceLabel})
        label->clear();
    // Clearing the label is not enough, because layOut calls showName, which would bring the old
    // name back from this property.
    nameLabel->setProperty("fullText", QString());
    extraContentHeight = 0;
    layOut();
}

void ResultViewCell::populate(const std::shared_ptr<BaseValueObject>& record)
{
    // Kept for callButtonClicked, which needs the record's kind and logs it.
    baseValueObject = record;
    clearCell();
    if (const auto* company = dynamic_cast<const FullCompany*>(record.get())) {
        setName(company->companyName.value_or(QString()));
        // Two lines: the record's closing line break would make a third, empty one.
        addressLabel->setText(company->getTwoLineAddress().trimmed());
        const QString logo = company->getLogoUrl().value_or(QString());
        if (!logo.isEmpty()) {
            // The space is opened before loading starts; the image callbacks close it again if no
            // picture comes.
            setLogoVisible(true);
            logoImageView->loadImageFromURL(logo);
        }
        const auto main = company->mainPhoneNumber();
        // A phone number goes before the home page, and with neither the button is hidden.
        if (main && !main->phoneNumber.isEmpty()) {
            numberLabel->setText(main->phoneNumber);
            phoneNumber = main->phoneNumber;
        } else if (const QString href = company->getHomepageHref().value_or(QString()); !href.isEmpty()) {
            setCallButtonImage("action_website");
            const QString label = company->getHomepageLabel().value_or(QString());
            // The address itself is shown when the page has no label.
            numberLabel->setText(label.isEmpty() ? href : label);
            // Overrides clearCell, which hides the button on devices that are not phones.
            callButton->setVisible(true);
        } else {
            callButton->setVisible(false);
        }
    } else if (const auto* person = dynamic_cast<const BasePerson*>(record.get())) {
        setName(person->getFullname());
        addressLabel->setText(person->getMainAddressTwoLines().trimmed());
        const auto main = person->getMainPhoneNumber();
        if (main && !main->phoneNumber.isEmpty()) {
            numberLabel->setText(main->phoneNumber);
            phoneNumber = main->phoneNumber;
        } else {
            callButton->setVisible(false);
        }
    } else {
        // Other kinds and a null record leave the row cleared. Returning here also keeps the
        // dereference below from meeting null.
        return;
    }
    distanceLabel->setText(distanceTextFor(*record));
}

void ResultViewCell::imageViewLoadedImage(ui::AsyncImageView*, bool hasImage)
{
    // Loading can end without an error and still bring no image, so that case closes the space
    // too.
    if (!hasImage)
        setLogoVisible(false);
}

void ResultViewCell::imageViewFailedToLoadImage(ui::AsyncImageView*, const QString&)
{
    setLogoVisible(false);
}

void ResultViewCell::callButtonClicked()
{
    if (phoneNumber.isEmpty())
        return;
    const auto url = telephoneUrl(phoneNumber);
    // Stops when the number cannot be dialled as written or the device has nothing to open it
    // with.
    if (!url || !LocationActions::canOpenURL(*url))
        return;
    LocationActions::openURL(*url);
    // Calls to persons are not logged. The entry is made after the call was handed over.
    if (dynamic_cast<const FullCompany*>(baseValueObject.get()))
        SitecatalystManager::getInstance().siteCatalystLogPageType("hl", "phone_click", "Phone Call", baseValueObject);
}

// The place row.

MapSearchViewCell::MapSearchViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("mapSearchCell");
    nameLabel = makeLabel(this, "nameLabel");
    // Fixed places, since this row does not lay itself out on resize: the name ends at 250, where
    // the distance begins.
    nameLabel->setGeometry(10, 8, 240, 22);
    addressLabel = makeLabel(this, "addressLabel");
    addressLabel->setGeometry(10, 34, 300, 22);
    distanceLabel = makeLabel(this, "distanceLabel");
    distanceLabel->setGeometry(250, 8, 60, 22);
}

void MapSearchViewCell::clearCell()
{
    for (QLabel* label : {nameLabel, addressLabel, distanceLabel})
        label->clear();
}

void MapSearchViewCell::populate(const std::shared_ptr<BaseValueObject>& record)
{
    // Runs before the null test, so a missing record gives an empty row and not the previous one.
    clearCell();
    if (!record)
        return;
    // These getters belong to the base class, so no cast is needed.
    nameLabel->setText(record->getPoiName());
    addressLabel->setText(record->getMainAddressOneline());
    distanceLabel->setText(distanceTextFor(*record));
}

// The filter selector.

FilterStateSelectorView::FilterStateSelectorView(QWidget* parent) : QWidget(parent)
{
    setObjectName("filterStateSelector");
    companyButton = makeButton(this, "companyButton");
    personButton = makeButton(this, "personButton");
    mapButton = makeButton(this, "mapButton");
    optionsButton = makeButton(this, "optionsButton");
    for (QPushButton* button : {companyButton, personButton, mapButton, optionsButton})
        button->setCheckable(true);
    // Each tab shows its kind as a picture beside its hit count.
    companyButton->setIcon(bundlePixmap("filter_company"));
    personButton->setIcon(bundlePixmap("filter_person"));
    mapButton->setIcon(bundlePixmap("filter_place"));
    optionsButton->setIcon(bundlePixmap("filter_options"));
    for (QPushButton* button : {companyButton, personButton, mapButton, optionsButton})
        button->setIconSize(QSize(24, 24));
    // A tap never toggles a filter button itself: the model's state decides what is selected.
    connect(companyButton, &QPushButton::clicked, this, [this] { companyFilterStateSelected(); });
    connect(personButton, &QPushButton::clicked, this, [this] { personFilterStateSelected(); });
    connect(mapButton, &QPushButton::clicked, this, [this] { mapFilterStateSelected(); });
    connect(optionsButton, &QPushButton::clicked, this, [this] {
        // The click has flipped it already; the action flips it itself.
        optionsButton->setChecked(!optionsButton->isChecked());
        notifyDelegateOptionButtonToggled();
    });
}

void FilterStateSelectorView::resizeEvent(QResizeEvent*)
{
    const int w = width(), h = height();
    // The options button takes a fixed 60 and the tabs share the rest: at 320 each is 86 wide,
    // leaving 2 unused before the options button at 260.
    const int buttonWidth = (w - 60) / 3;
    companyButton->setGeometry(0, 0, buttonWidth, h);
    personButton->setGeometry(buttonWidth, 0, buttonWidth, h);
    mapButton->setGeometry(2 * buttonWidth, 0, buttonWidth, h);
    optionsButton->setGeometry(w - 60, 0, 60, h);
}

QLinearGradient FilterStateSelectorView::backgroundGradient(int height)
{
    QLinearGradient gradient(0, 0, 0, height);
    // The same grey fades from partly opaque at the top to fully transparent at the bottom.
    gradient.setColorAt(0, QColor(153, 153, 153, 120));
    gradient.setColorAt(1, QColor(153, 153, 153, 0));
    return gradient;
}

void FilterStateSelectorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundGradient(height()));
}

QString FilterStateSelectorView::countText(int number)
{
    // Zero hits show no text; 99 shows "99" and 100 shows "99+".
    if (number <= 0)
        return "";
    return number >= 100 ? "99+" : QString::number(number);
}

void FilterStateSelectorView::setButtonText(QPushButton* button, int number)
{
    button->setText(countText(number));
}

void FilterStateSelectorView::companyFilterStateSelected()
{
    // Qt has already unchecked the tapped button, so the current tab must be checked again. The
    // delegate hears nothing, as the filter did not change. The other two tabs work alike.
    if (m_state == kFilterCompanies)
        companyButton->setChecked(true);
    else
        notifyDelegateFilterStateChanged(kFilterCompanies);
}

void FilterStateSelectorView::personFilterStateSelected()
{
    if (m_state == kFilterPersons)
        personButton->setChecked(true);
    else
        notifyDelegateFilterStateChanged(kFilterPersons);
}

void FilterStateSelectorView::mapFilterStateSelected()
{
    if (m_state == kFilterPlaces)
        mapButton->setChecked(true);
    else
        notifyDelegateFilterStateChanged(kFilterPlaces);
}

void FilterStateSelectorView::notifyDelegateFilterStateChanged(int state)
{
    // Repaints at once with the new state. The model's filter is not written here; the delegate is
    // told the state instead.
    updateStates(state);
    if (m_delegate)
        m_delegate->filterStateChanged(state);
}

void FilterStateSelectorView::notifyDelegateOptionButtonToggled()
{
    // A tap flips the button three times: off becomes on by Qt, off by the click handler, and on
    // here. The delegate hears true. A direct call flips it once, with the same outcome.
    optionsButton->setChecked(!optionsButton->isChecked());
    if (m_delegate)
        m_delegate->optionButtonToggled(optionsButton->isChecked());
}

void FilterStateSelectorView::updateStates()
{
    // For a filter changed elsewhere: the model's state replaces the selector's own.
    updateStates(AppModel::getAppModel().filterState);
}

void FilterStateSelectorView::updateStates(int state)
{
    // Remembered for the tab handlers, which compare a tap with it.
    m_state = state;
    const auto results = AppModel::getAppModel().searchResults;
    const std::optional<SearchMetaDataVO> metadata = results ? results->metadata : std::nullopt;
    // Counts come from the model even when the state was passed in. Without metadata all three are
    // 0, which disables the tabs and empties their texts.
    const int counts[3] = {metadata ? metadata->yellowHits : 0, metadata ? metadata->whiteHits : 0,
                           metadata ? metadata->mapHits : 0};
    QPushButton* buttons[3] = {companyButton, personButton, mapButton};
    const int codes[3] = {kFilterCompanies, kFilterPersons, kFilterPlaces};
    for (int i = 0; i < 3; ++i) {
        buttons[i]->setEnabled(counts[i] > 0);
        setButtonText(buttons[i], counts[i]);
        // A state that is none of the three codes leaves every tab unchecked.
        buttons[i]->setChecked(state == codes[i]);
    }
}

void FilterStateSelectorView::setOptionsSelected(bool selected)
{
    // Changes the mark without calling the delegate: setChecked does not emit clicked, which is
    // the signal connected here.
    optionsButton->setChecked(selected);
}

// The sorting panel.

SortSelectorView::SortSelectorView(QWidget* parent) : QWidget(parent)
{
    setObjectName("sortSelector");
    headingLabel = makeLabel(this, "headingLabel");
    headingLabel->setText(localized("sort_header"));
    alphabeticButton = makeButton(this, "alphabeticButton");
    // A child of the button, so its place is relative to the button and it moves along with it.
    alphabeticButtonLabel = makeLabel(alphabeticButton, "alphabeticButtonLabel");
    alphabeticButtonLabel->setText(localized("alphabetic"));
    proximityButton = makeButton(this, "proximityButton");
    proximityButtonLabel = makeLabel(proximityButton, "proximityButtonLabel");
    proximityButtonLabel->setText(localized("proximity"));
    proximityIcon = makeLabel(proximityButton, "proximityIcon");
    for (QPushButton* button : {alphabeticButton, proximityButton})
        button->setFlat(true);
    connect(alphabeticButton, &QPushButton::clicked, this, [this] { alphabeticSelected(); });
    connect(proximityButton, &QPushButton::clicked, this, [this] { proximitySelected(); });
    // Needs the buttons, label and icon made above, and gives the panel its first colours and
    // picture.
    updateStates();
}

void SortSelectorView::resizeEvent(QResizeEvent*)
{
    const int w = width();
    headingLabel->setGeometry(10, 8, w - 20, 24);
    // Margins and gap are 10: at 320 both buttons are 145 wide, at 10 and 165. They are placed
    // first because the labels and the icon take their measures from them.
    alphabeticButton->setGeometry(10, 40, (w - 30) / 2, 96);
    proximityButton->setGeometry(20 + (w - 30) / 2, 40, (w - 30) / 2, 96);
    alphabeticButtonLabel->setGeometry(0, 60, alphabeticButton->width(), 30);
    proximityButtonLabel->setGeometry(0, 60, proximityButton->width(), 30);
    proximityIcon->setGeometry((proximityButton->width() - 40) / 2, 10, 40, 40);
}

void SortSelectorView::alphabeticSelected()
{
    // A second tap on the chosen order returns to relevance.
    notifyDelegateSortingStateChanged(sortingState == kAlphabetical ? kRelevance : kAlphabetical);
}

void SortSelectorView::proximitySelected()
{
    // Without a device position there is nothing to measure from, so the tap is ignored and the
    // current order stays.
    if (!LocationManager::getInstance().currentLocation())
        return;
    notifyDelegateSortingStateChanged(sortingState == kProximity ? kRelevance : kProximity);
}

void SortSelectorView::notifyDelegateSortingStateChanged(int state)
{
    // Stored and painted before the delegate is called, so a delegate that looks at the panel
    // finds the new order.
    sortingState = state;
    updateStates();
    if (m_delegate)
        m_delegate->sortingStateChanged(state);
}

void SortSelectorView::updateStates()
{
    setSelectedBackground(alphabeticButton, sortingState == kAlphabetical);
    const bool located = AppPlatform::exists() && LocationManager::getInstance().currentLocation().has_value();
    // Losing the position removes the highlight but not the stored order, so the highlight returns
    // at the next update with a position.
    setSelectedBackground(proximityButton, located && sortingState == kProximity);
    QPalette text = proximityButtonLabel->palette();
    text.setColor(QPalette::WindowText, located ? QColor(Qt::black) : QColor(Qt::lightGray));
    proximityButtonLabel->setPalette(text);
    proximityIconName = located ? "sort_location.png" : "sort_location_disabled.png";
    proximityIcon->setPixmap(bundlePixmap(proximityIconName));
}

} // namespace app
