// The information page and its contact rows.
#include "search/InfoPageViewController.h"

#include "AppPlatform.h"
#include "boating/LocationActions.h"
#include "foundation/CheckedFormat.h"
#include "foundation/SettingsManager.h"
#include "foundation/SitecatalystManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "search/ResultViews.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace app {

namespace {

// Shows one directory hit and acts on taps. Loading the view builds the card, buttons and table,
// then fills them by whether the hit is a company or a person. A company's contact rows are maps;
// the table callbacks read them by index, and the "selector" of a tapped row picks the action.
// Actions hand links to LocationActions or requests to the platform's recorders, and many also log
// a click. The page type set at load goes into the core application's link later.
bool isPhone()
{
    return AppPlatform::current().device().isPhone();
}

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

QVariantMap settingDictionary(const QString& name)
{
    const QVariant value = SettingsManager::getInstance().getSettingsValue(name);
    // A missing setting or one of another type gives an empty map, so later lookups yield empty
    // strings.
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

bool isSettingDictionary(const QString& name)
{
    // Unlike settingDictionary, this tells a missing setting from an empty map, which still counts
    // as present.
    return SettingsManager::getInstance().getSettingsValue(name).typeId() == QMetaType::QVariantMap;
}

QVariantMap row(const QString& selector, const QString& label, const std::optional<QString>& description,
                const QString& icon)
{
    QVariantMap entry{{"selector", selector}, {"label", label}, {"icon", icon}};
    // The key is left out, not stored empty, when there is no description; the cell checks for the
    // key before setting its second line.
    if (description)
        entry.insert("description", *description);
    return entry;
}

// A server link opened only as a web page.
bool isWebLink(const QString& url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == "http" || scheme == "https";
}

QLabel* makeLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

} // namespace

InfoPageViewCell::InfoPageViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("infopageCell");
    icon = makeLabel(this, "icon");
    // In a row of 80 the icon of 40 is centred, with 20 above and below. The two text lines beside
    // it cover 12 to 38 and 42 to 68.
    icon->setGeometry(10, 20, 40, 40);
    label = makeLabel(this, "label");
    label->setGeometry(60, 12, 250, 26);
    descriptionLabel = makeLabel(this, "descriptionLabel");
    descriptionLabel->setGeometry(60, 42, 250, 26);
}

InfoPageViewController::InfoPageViewController(std::shared_ptr<BaseValueObject> object, QObject* parent)
    : AbstractMenuViewController(parent), valueObject(std::move(object))
{
    setObjectName("InfoPageViewController");
    rows.clear();
}

InfoPageViewController::~InfoPageViewController()
{
    // The views outlive this part of the page (the base class deletes them).
    if (infoTableView) {
        infoTableView->setDataSource(nullptr);
        infoTableView->setDelegate(nullptr);
    }
    // The pointer is null when the view was never loaded or is already gone.
    if (logo)
        logo->setDelegate(nullptr);
}

QVariantList InfoPageViewController::infoItemsFromCompany(const FullCompany& company)
{
    QVariantList items;
    // The phone row carries the number in its label and has no description. The other rows have a
    // caption as label and the link or address as description, and didSelectRowAtIndexPath reads
    // them accordingly.
    if (const auto phone = company.mainPhoneNumber())
        items << row("phone", phone->phoneNumber, std::nullopt, "action_phone.png");
    if (const auto homepage = company.getHomepageHref())
        items << row("website", localized("website"), homepage, "action_website.png");
    if (const auto email = company.getEmailHref())
        items << row("email", localized("email"), email, "action_email.png");
    if (const auto facebook = company.getFacebookHref())
        items << row("facebook", localized("Facebook"), facebook, "action_facebook.png");
    return items;
}

void InfoPageViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    // A root without a width yet is laid out as if 320 wide.
    const int w = root->width() > 0 ? root->width() : 320;

    cardView = new QWidget(root);
    cardView->setObjectName("cardView");
    cardView->setGeometry(10, 10, w - 20, 150);
    name = makeLabel(cardView, "name");
    name->setGeometry(10, 10, w - 110, 26);
    address = makeLabel(cardView, "address");
    address->setGeometry(10, 40, w - 110, 60);
    address->setWordWrap(true);
    logo = new ui::AsyncImageView(cardView);
    logo->setObjectName("logo");
    logo->setGeometry(w - 90, 10, 60, 60);

    // The three buttons share the width left by margins of 10: for 320 each is 100 wide, at 10,
    // 110 and 210.
    const int buttonWidth = (w - 20) / 3;
    auto button = [&](const QString& objectName, int index, QPointer<QLabel>& caption, const QString& captionName) {
        auto* b = new QPushButton(root);
        b->setObjectName(objectName);
        b->setGeometry(10 + index * buttonWidth, 190, buttonWidth, 60);
        // The caption is a label of its own inside the button, so texts are set on the label and
        // not on the button.
        caption = makeLabel(b, captionName);
        caption->setGeometry(0, 36, buttonWidth, 20);
        caption->setAlignment(Qt::AlignCenter);
        return b;
    };
    showOnMapButton = button("showOnMapButton", 0, showOnMapButtonLabel, "showOnMapButtonLabel");
    navigationButton = button("navigationButton", 1, navigationButtonLabel, "navigationButtonLabel");
    openInAppButton = button("openInAppButton", 2, openInAppButtonLabel, "openInAppButtonLabel");
    openInLabel = makeLabel(root, "openInLabel");
    openInLabel->setGeometry(10 + 2 * buttonWidth, 166, buttonWidth, 20);
    infoTableView = new ui::TableView(root);
    infoTableView->setObjectName("infoTableView");
    // The table takes what is left below 260; the limit at 0 avoids a negative height on a short
    // or unsized root.
    infoTableView->setGeometry(0, 260, w, std::max(0, root->height() - 260));

    // 2. to 4.: the buttons whose settings exist get their texts and actions.
    if (isSettingDictionary("CORE_APP")) {
        openInAppButtonLabel->setText(settingDictionary("CORE_APP").value("CORE_APP_BRAND_NAME").toString());
        // With this object as context the connection ends when the page is destroyed, which
        // matters because the button can outlive it.
        connect(openInAppButton, &QPushButton::clicked, this, [this] { openInCoreApp(); });
    }
    if (isSettingDictionary("TURN_BY_TURN")) {
        navigationButtonLabel->setText(settingDictionary("TURN_BY_TURN").value("TURN_BY_TURN_NAME").toString());
        connect(navigationButton, &QPushButton::clicked, this, [this] { navigateTo(); });
    }
    showOnMapButtonLabel->setText(localized("show_on_map"));
    connect(showOnMapButton, &QPushButton::clicked, this, [this] { showOnMap(); });

    // 5. The card's thin grey border: half a point on sharp screens.
    const double borderWidth = AppPlatform::current().device().scale() >= 2 ? 0.5 : 1.0;
    cardView->setProperty("borderWidth", borderWidth);
    cardView->setAttribute(Qt::WA_StyledBackground);
    // The name selector keeps the border on the card; without it the labels inside would get one
    // too.
    cardView->setStyleSheet("#cardView { border: 1px solid rgba(200, 200, 200, 255); }");
    openInLabel->setText(localized("open_in_app"));

    // 6.
    logoWidth = 0;
    logo->setFixedWidth(0);

    // A null hit, or one that is neither company nor person, matches no branch: the card stays
    // blank and the page type empty.
    if (const auto company = std::dynamic_pointer_cast<FullCompany>(valueObject)) {
        name->setText(company->getPoiName());
        address->setText(company->getTwoLineAddress());
        const QString logoUrl = company->getLogoUrl().value_or(QString());
        if (!logoUrl.isEmpty()) {
            // The delegate is set before loading starts, so a picture that is ready at once is
            // still reported.
            logo->setDelegate(this);
            logo->loadImageFromURL(logoUrl);
        }
        rows = infoItemsFromCompany(*company);
        pageType = "yp";
        // Only a company's page view is logged here.
        SitecatalystManager::getInstance().siteCatalystLogProfilePageWithObject(valueObject);
    } else if (const auto person = std::dynamic_pointer_cast<BasePerson>(valueObject)) {
        name->setText(person->getFullname());
        address->setText(person->getMainAddressTwoLines());
        rows.clear();
        pageType = "wp";
    }
    // The table is connected after the rows are filled, since its callbacks read them.
    infoTableView->setDataSource(this);
    infoTableView->setDelegate(this);
    infoTableView->reloadData();
}

void InfoPageViewController::viewWillAppear(bool animated)
{
    AbstractMenuViewController::viewWillAppear(animated);
    // Done at each appearance, not once at load, so the bar returns if another page hid it. A page
    // outside a navigation controller has no bar to show.
    if (ui::NavigationController* navigation = navigationController())
        navigation->setNavigationBarHidden(false, true);
}

void InfoPageViewController::imageViewLoadedImage(ui::AsyncImageView*, bool hasImage)
{
    // The outcome decides the width, 60 with a picture and 0 without. The view is checked first
    // because it may be gone by the time loading ends.
    logoWidth = hasImage ? kLogoWidth : 0;
    if (logo)
        logo->setFixedWidth(logoWidth);
}

int InfoPageViewController::numberOfRowsInSection(ui::TableView*, int)
{
    return static_cast<int>(rows.size());
}

QWidget* InfoPageViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    auto* cell = new InfoPageViewCell;
    // An index outside the rows reads as an empty map and gives a blank cell rather than a failed
    // access.
    const QVariantMap entry = rows.value(path.row).toMap();
    cell->label->setText(entry.value("label").toString());
    if (entry.contains("description"))
        cell->descriptionLabel->setText(entry.value("description").toString());
    cell->iconName = entry.value("icon").toString();
    cell->icon->setPixmap(bundlePixmap(cell->iconName));
    // Devices that are not phones keep the number on show but lose the icon, matching the tap that
    // does nothing there.
    if (!isPhone() && entry.value("selector") == "phone")
        cell->icon->hide();
    return cell;
}

void InfoPageViewController::logAction(const QString& leadType, const QString& linkName, bool anyHit)
{
    // Clicks count for companies only, unless the caller passes anyHit, as showOnMap does to
    // include persons.
    if (anyHit || std::dynamic_pointer_cast<FullCompany>(valueObject))
        SitecatalystManager::getInstance().siteCatalystLogPageType("ip", leadType, linkName, valueObject);
}

void InfoPageViewController::didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    const QVariantMap entry = rows.value(path.row).toMap();
    const QString selector = entry.value("selector").toString();
    const QString description = entry.value("description").toString();
    if (selector == "email") {
        sendMail(description);
        // The click is logged whether or not sendMail could open a composer; the other links below
        // work the same way.
        logAction("mail_click", "Mail");
    } else if (selector == "facebook") {
        openUrl(description);
        logAction("facebook_click", "Facebook");
    } else if (selector == "phone") {
        // Returns before the log call, so a tap on a device that is not a phone leaves no click
        // behind.
        if (!isPhone())
            return;
        // The number is taken from the label. If it yields no telephone link nothing opens, yet
        // the click is logged.
        if (const auto url = telephoneUrl(entry.value("label").toString()))
            openUrl(*url);
        logAction("phone_click", "Phone Call");
    } else if (selector == "website") {
        const bool hasScheme = description.contains("http://") || description.contains("https://");
        openUrl(hasScheme ? description : "http://" + description);
        logAction("homepage_click", "Homepage Click");
    }
}

void InfoPageViewController::openUrl(const QString& url)
{
    // Links from the server open only as web pages; "tel:" is made here from a checked number.
    if (!url.startsWith("tel:") && !isWebLink(url))
        return;
    if (LocationActions::canOpenURL(url))
        LocationActions::openURL(url);
}

void InfoPageViewController::sendMail(const QString& recipient)
{
    if (!AppPlatform::current().device().canSendMail())
        return;
    // Set only when a composer is really presented, so that mailComposeControllerDidFinish can
    // pair each dismissal with it.
    mailComposerShown = true;
    AppPlatform::current().recorders().mailComposer.record(
        "present", QJsonObject{{"recipients", QJsonArray{recipient}}, {"animated", true}});
}

void InfoPageViewController::mailComposeControllerDidFinish(const QString& result)
{
    // A finish without an open composer, or a second one for the same composer, records nothing.
    if (!mailComposerShown)
        return;
    mailComposerShown = false;
    AppPlatform::current().recorders().mailComposer.record("dismiss",
                                                           QJsonObject{{"result", result}, {"animated", true}});
}

void InfoPageViewController::showOnMap()
{
    LocationActions::showOnMap(QVariant::fromValue(valueObject));
    if (isPhone()) {
        // On a phone the page is put away to uncover the map. Inside a navigation controller that
        // controller is the one presented, so its presenter must do the dismissing; otherwise the
        // page's own does.
        ViewController* presented =
            navigationController() ? static_cast<ViewController*>(navigationController()) : this;
        if (ViewController* presenter = presented->presentingViewController())
            presenter->dismissViewControllerAnimated(true);
    }
    logAction("showlocation_click", "Show Location", true);
}

void InfoPageViewController::navigateTo()
{
    const QVariantMap turnByTurn = settingDictionary("TURN_BY_TURN");
    // Whether the base URL can be opened decides between starting the navigation application and
    // offering its download.
    if (LocationActions::canOpenURL(turnByTurn.value("TURN_BY_TURN_BASEURL").toString())) {
        LocationActions::openTurnByTurnApp(valueObject ? valueObject->getLocation() : std::nullopt);
        logAction("turnbyturn_click", "TurnByTurn");
        return;
    }
    // The message may be answered after the page is gone; the guarded pointer is null then and the
    // answer is ignored.
    QPointer<InfoPageViewController> self(this);
    TLVAlertManager::showMessage(localized("download_turnbyturn"), std::nullopt, localized("cancel"),
                                 QStringList{localized("download_OK")}, [self](int index) {
                                     // Index 1 is the download button, the one listed after
                                     // cancel; another index does nothing.
                                     if (self && index == 1)
                                         self->getAppForSettings("TURN_BY_TURN", "TURN_BY_TURN_APPSTORE");
                                 });
}

void InfoPageViewController::openInCoreApp()
{
    const QVariantMap coreApp = settingDictionary("CORE_APP");
    // The id comes from the server: it and the page type are encoded before they go into the link.
    QString error;
    // The template must take exactly these two texts, id first and page type second; if it does
    // not, the reason is logged and no link opens. A null hit gives an empty id.
    const auto link = checkedFormat(coreApp.value("CORE_APP_BASEURL").toString(),
                                    {urlEncode(valueObject ? valueObject->getId() : QString()), urlEncode(pageType)},
                                    &error);
    if (!link) {
        appLog("InfoPageViewController: the setting 'CORE_APP_BASEURL' does not fit its arguments: " + error,
               kLogError);
        return;
    }
    if (LocationActions::canOpenURL(*link)) {
        // Called directly and not through openUrl, which lets only http, https and tel links pass.
        LocationActions::openURL(*link);
        return;
    }
    const QString brand = coreApp.value("CORE_APP_BRAND_NAME").toString();
    // The text names the brand twice. If it does not take two arguments, the message falls back to
    // the brand alone.
    const auto message = checkedFormat(localized("core_application_information"), {brand, brand}, &error);
    QPointer<InfoPageViewController> self(this);
    TLVAlertManager::showMessage(message.value_or(brand), std::nullopt, localized("cancel"),
                                 QStringList{localized("download_OK")}, [self](int index) {
                                     if (self && index == 1)
                                         self->getAppForSettings("CORE_APP", "CORE_APP_APPSTORE");
                                 });
}

void InfoPageViewController::getAppForSettings(const QString& setting, const QString& key)
{
    // The setting is read again when the download is chosen, so a change made while the message
    // was open counts. If it is no longer a map, nothing happens.
    const QVariant value = SettingsManager::getInstance().getSettingsValue(setting);
    if (value.typeId() != QMetaType::QVariantMap)
        return;
    const QString url = percentEscapedURL(value.toMap().value(key).toString());
    // Opened without asking first whether it can be.
    AppPlatform::current().recorders().openURL.record("openURL", QJsonObject{{"url", url}});
}

} // namespace app
