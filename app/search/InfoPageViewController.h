// The information page of one directory hit, a company or a person: name, address and logo on
// a card, buttons to show it on the map, navigate to it and open it in the directory
// application, and for a company the contact rows (phone, website, e-mail, Facebook).
#pragma once
#include "search/SearchResults.h"
#include "shell/AbstractMenuViewController.h"
#include "ui/AsyncImageView.h"
#include "ui/ItemViews.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>

#include <memory>

namespace app {

class FullCompany;

class InfoPageViewCell : public QWidget {
    Q_OBJECT
public:
    explicit InfoPageViewCell(QWidget* parent = nullptr);
    QLabel *label, *descriptionLabel, *icon;
    QString iconName;
};

class InfoPageViewController : public AbstractMenuViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public ui::AsyncImageViewDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 80;
    static constexpr int kLogoWidth = 60;

    // The page for the hit; the rows start empty.
    explicit InfoPageViewController(std::shared_ptr<BaseValueObject> valueObject, QObject* parent = nullptr);
    ~InfoPageViewController() override;

    void viewWillAppear(bool animated) override;

    // The rows of a company, in order: "phone", "website", "email", "facebook", each only when
    // the company has the value; entries "label", "description", "icon", "selector".
    static QVariantList infoItemsFromCompany(const FullCompany& company);

    void showOnMap();
    void navigateTo();
    void openInCoreApp();
    void openUrl(const QString& url);
    void sendMail(const QString& address);
    void getAppForSettings(const QString& setting, const QString& key);
    // The mail composer ended (any result): it is put away.
    void mailComposeControllerDidFinish(const QString& result);

    int numberOfRowsInSection(ui::TableView*, int section) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return kRowHeight; }
    void didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;

    void imageViewLoadedImage(ui::AsyncImageView* view, bool hasImage) override;
    void imageViewFailedToLoadImage(ui::AsyncImageView*, const QString&) override {}

    std::shared_ptr<BaseValueObject> valueObject;
    QVariantList rows;
    QString pageType;
    int logoWidth = 0;
    bool mailComposerShown = false;

    QPointer<QWidget> cardView;
    QPointer<QLabel> name, address, showOnMapButtonLabel, navigationButtonLabel, openInAppButtonLabel, openInLabel;
    QPointer<ui::AsyncImageView> logo;
    QPointer<QPushButton> showOnMapButton, navigationButton, openInAppButton;
    QPointer<ui::TableView> infoTableView;

protected:
    void viewDidLoad() override;

private:
    void logAction(const QString& leadType, const QString& linkName, bool anyHit = false);
};

} // namespace app
