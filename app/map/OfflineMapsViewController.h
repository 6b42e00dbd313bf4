// The offline maps list: every stored offline region with its name, preview and a one-word
// status; rows are deleted with the table's delete action, a new region is made and framed,
// and a row opens the region's detail screen. The list changes regions only through the
// store and through posts to the map view.
#pragma once
#include "shell/AbstractMenuViewController.h"
#include "store/Records.h"
#include "platform/scheduler/Scheduler.h"
#include "ui/ItemViews.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <vector>

namespace app {

class OfflineMapDetailViewController;

// One row: the region's name, its status and its preview.
class OfflineMapTableViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kReuseIdentifier = "kOfflineMapCellIdentifier";
    explicit OfflineMapTableViewCell(QWidget* parent = nullptr);

    QLabel* nameLabel;
    QLabel* statusLabel;
    QLabel* mapImageView;

    // The touch feedback's scale of the drawn row (1: as laid out); its alpha is ui::alpha.
    double layerScale() const;
    void setPressedLook(double alpha, double scale);
    platform::Scheduler::TimerId feedbackAnimation = 0;
    // Sizes the status text to the room it has.
    void fitStatusText();
    // The region's name, elided to the row's width (the detail shows it whole).
    void setName(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_name;
    bool m_laidOut = false;
};

class OfflineMapsViewController : public AbstractMenuViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 80;
    // Kilobytes a tile is reckoned at, and the largest region (1.5 GiB) in kilobytes.
    static constexpr float kKilobytesPerTile = 9;
    static constexpr float kLargestRegionKilobytes = 1572864;
    static constexpr int kHighlightMs = 100;
    static constexpr int kUnhighlightMs = 300;

    explicit OfflineMapsViewController(const QString& nibName = "OfflineMapsViewController", QObject* parent = nullptr);
    ~OfflineMapsViewController() override;

    // The localisation key of a region's status with that much free space (kilobytes), and
    // whether the region is being downloaded now: it waits its turn ("queued") only when not.
    static QString statusKeyForOfflineMap(const OfflineMapVO& region, float freeKilobytes, bool downloadingNow = false);
    // "N tiles failed: why" for a switched-on region whose last download gave tiles up, else "".
    static QString failureTextForOfflineMap(const OfflineMapVO& region);
    // The row's status: the failure when there is one, else the status of the key above.
    static QString statusTextForOfflineMap(const OfflineMapVO& region, float freeKilobytes);

    // The rows: the store's regions at set-up, new ones appended, deleted ones removed.
    std::vector<std::shared_ptr<OfflineMapVO>> offlineMaps;
    QPointer<ui::TableView> offlineMapTable;
    QPointer<QPushButton> addButton;
    QString nibName;

    void awakeFromNib();
    // The table reloads on the next turn of the main queue; the rows are not read again.
    void updateOfflineMap();
    void close();
    void didPressNewOfflineMap();
    OfflineMapDetailViewController* showDetails(const std::shared_ptr<OfflineMapVO>& region, bool animated);
    // A region made here whose framing was cancelled: gone from the rows and the store.
    void discardRegion(const std::shared_ptr<OfflineMapVO>& region);

    // ui::TableViewDataSource
    int numberOfRowsInSection(ui::TableView*, int) override { return static_cast<int>(offlineMaps.size()); }
    QWidget* cellForRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path) override;
    bool canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    void commitDeleteForRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path) override;
    // ui::TableViewDelegate
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return kRowHeight; }
    void didHighlightRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path) override;
    void didUnhighlightRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path) override;
    void didSelectRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path) override;

    // A row swiped to the left shows its delete button ("offlineMaps.delete.N"), swiped to the
    // right hides it again; a swipe selects nothing.
    static constexpr double kSwipeDistance = 30;
    static constexpr int kDeleteButtonWidth = 80;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animateCell(ui::TableView* table, const ui::IndexPath& path, double alpha, double scale, int durationMs);
    void showDeleteButton(int row, bool shown);
    void removeRegion(const std::shared_ptr<OfflineMapVO>& region, ui::TableView* table);
    // Its download stopped, its picture and its record gone.
    static void forgetRegion(const std::shared_ptr<OfflineMapVO>& region);
    bool m_listening = false;
    // The press a swipe starts from, in the table's viewport.
    QPointF m_pressAt;
    int m_pressRow = -1;
    bool m_swiping = false;
    const QObject* m_viewport = nullptr;
};

} // namespace app
