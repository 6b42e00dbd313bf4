// The application's main menu: one table of seven fixed sections (the map type picker, the
// buttons to the search, routes, weather and offline maps, the switches for AIS, location in
// the background, the trace and keeping the screen awake, the boat profile, and the
// disclaimers ending with the version), and a man-overboard button under it. It starts new
// routes asked for on the bus and owns the picking of the boat's picture.
#pragma once
#include "controls/Buttons.h"
#include "controls/TVUISwitch.h"
#include "platform/location/LocationManager.h"
#include "platform/notifications/NotificationCenter.h"
#include "shell/AbstractMenuViewController.h"
#include "shell/FullscreenImageViewController.h"
#include "shell/MenuSelectionCell.h"
#include "shell/MenuTableCell.h"
#include "ui/ImagePickerController.h"
#include "ui/ItemViews.h"

#include <QLabel>
#include <QPointer>

#include <optional>
#include <QVariant>

#include <map>
#include <optional>

namespace app {

// A plain row of the menu: an icon, a wrapped text and an optional accessory at the right.
class MenuRowCell : public QWidget {
    Q_OBJECT
public:
    explicit MenuRowCell(QWidget* parent = nullptr);
    QLabel* imageView = nullptr;
    QLabel* textLabel = nullptr;
    QPointer<QWidget> accessoryView;
    void setAccessoryView(QWidget* view);
    // The text's inset from each side when it runs the row's whole width (the small texts,
    // measured for that width); the plain rows keep their own insets.
    std::optional<int> textInset;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class HomeViewController : public AbstractMenuViewController,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate,
                           public BoatCellDelegate,
                           public MenuSelectionCellDelegate {
    Q_OBJECT
public:
    explicit HomeViewController(const QString& nibName = "HomeViewController", QObject* parent = nullptr);
    ~HomeViewController() override;

    enum Section { MapTypes, Buttons, Switches, Boat, DisclaimerHeader, DisclaimerLinks, Disclaimers, SectionCount };
    static constexpr int kRowHeights[] = {144, 40, 40, 208, 40};
    static constexpr int kDisclaimerFontSize = 12;
    static constexpr int kDisclaimerMaxHeight = 100;

    QString nibName;
    QPointer<controls::Button> manOverBoardButton;
    QPointer<ui::TableView> tableView;
    QPointer<QWidget> fakeNavigationBar;
    // Section number to its content: a null marker, a list of titles or one title.
    std::map<int, QVariant> dataSource;
    bool keyboardIsShown = false;
    QPointer<FullscreenImageView> fullscreenView;

    // The map type number of each picker item, and back.
    static int mapTypeForItem(unsigned index);
    static unsigned itemForMapType(int mapType);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Table.
    int numberOfSectionsInTableView(ui::TableView*) override { return SectionCount; }
    int numberOfRowsInSection(ui::TableView*, int section) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    QWidget* viewForHeaderInSection(ui::TableView*, int section) override;
    int heightForHeaderInSection(ui::TableView*, int section) override { return section == MapTypes ? 5 : 0; }
    bool shouldHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    void didHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    void didUnhighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    void didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;

    // Rows.
    QString textAtIndexPath(const ui::IndexPath& path) const;
    int disclaimerTextHeightForIndexPath(const ui::IndexPath& path);
    static bool switchStateForRow(int row);

    // Actions.
    void buttonRowClicked(int row);
    void switchButtonDidChangeValue(controls::TVUISwitch* sender);
    void presentDisclaimerInfo(int row);
    void manOverboard();
    bool didToggleAISWithState(bool on);
    void notifyAIStoggled(bool on);
    void didSwitchAIS(const platform::Notification& note);
    void didToggleGPSWithState(bool on);
    bool didToggleTraceWithState(bool on);
    void didSwitchKeepScreenAwakeWithState(bool on);
    void menuSelectionCellDidSelectItemAtIndex(MenuSelectionCell* cell, unsigned index) override;

    // New routes.
    void newRouteTo(const std::optional<platform::LocationFix>& target);
    void newRoute() { newRouteTo(std::nullopt); }

    // The boat picture.
    void boatTableCellAddImageClicked(MenuTableCell* cell, BoatImageCompletion completion) override;
    void boatTableCellShowFullscreenImage(MenuTableCell* cell, const QImage& image,
                                          BoatImageCompletion completion) override;
    void addImageClicked();
    void selectImage(ui::ImagePickerController::SourceType source);
    void imagePickerDidFinishPicking(ui::ImagePickerController* picker, const QImage& image);
    // Writes the picture as "boatImage.jpg" in the documents folder, stores its path once the
    // write has succeeded, and hands the picture to the boat cell. False when the write failed.
    bool processImage(const QImage& image);
    void showFullscreenImage(const QImage& image, BoatImageCompletion completion);
    void closeFullscreenImage();
    void chooseOtherImage();

    // The keyboard (a text field of the menu taking the focus).
    void keyboardWillShow();
    void keyboardWillHide();

    MenuSelectionCell* mapTypeCell() const;
    MenuTableCell* boatCell() const;
    controls::TVUISwitch* switchAtRow(int row) const;

private:
    void setupDataSource();
    void setupTableView();
    void setupNavigationController();
    void log(const QString& leadType);
    void animateRow(const ui::IndexPath& path, double alpha, int durationMs);

    MenuSelectionCellItems m_mapTypeItems;
    BoatImageCompletion m_imageBlock;
    QMetaObject::Connection m_keyboardObservation;
};

} // namespace app
