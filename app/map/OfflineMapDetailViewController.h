// One offline region in detail: its editable name, a preview of its box, the download switch,
// its place in the download queue, the estimated size, the tile counts with a progress bar and
// the size on disk. From here the region is framed on the map (a pushed map screen on a phone,
// the map beside the panel on a tablet), switched on or off, and shown on the map. It changes
// the region only through the store and through posts to the map view.
#pragma once
#include "shell/AbstractMenuViewController.h"
#include "store/Records.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
struct Notification;
}

namespace app {

class MapController;
class TLVDownloadManager;
namespace controls {
class TVUISwitch;
}

class OfflineMapDetailViewController : public AbstractMenuViewController {
    Q_OBJECT
public:
    // The preview's size in pixels, doubled on screens of scale 2 and up.
    static constexpr int kPreviewWidth = 280;
    static constexpr int kPreviewHeight = 170;

    explicit OfflineMapDetailViewController(const QString& nibName = "OfflineMapDetailViewController",
                                            QObject* parent = nullptr);
    // Ends region framing on the map (a post without region, "editing" NO).
    ~OfflineMapDetailViewController() override;

    std::shared_ptr<OfflineMapVO> offlineMap() const { return m_offlineMap; }
    void setOfflineMap(std::shared_ptr<OfflineMapVO> region) { m_offlineMap = std::move(region); }
    bool editOn = false;
    bool isNew = false;
    // Set by the list for the region it has just made: Cancel on the framing map, or leaving
    // this page any other way before the box is confirmed, takes the region away again (the
    // list drops it and the store forgets it), so a region is made only when the user confirms
    // its box. Done, "use this region" and the switch clear it.
    std::function<void()> discardUnconfirmed;
    // The shared manager, set when the view loads (its running download's byte count is read).
    TLVDownloadManager* downloadManager = nullptr;
    std::shared_ptr<ui::BarButtonItem> editButton, doneButton;
    QString nibName;

    QPointer<QLineEdit> nameField;
    QPointer<QWidget> line;
    QPointer<QLabel> imageView;
    QPointer<controls::TVUISwitch> downloadSwitch;
    QPointer<QLabel> estimatedSizeLabel, sizeLabel, currentSizeLabel, queuePosition;
    QPointer<QProgressBar> progressBar;
    QPointer<QPushButton> useRegionButton;
    QPointer<QLabel> availableText, queueText, estimateText, actualSizeLabel, downloadedTilesText, appOpenText;
    // How many tiles the last download gave up and why, with the button that asks for them again.
    QPointer<QLabel> failureText;
    QPointer<QPushButton> retryButton;

    // The preview request for a region: the format filled with the box, the pixel size and the
    // box's closed outline; empty when the format does not take those values.
    static QString staticMapURL(const QString& format, const OfflineMapVO& region, int scale);
    // The size on disk: the stored total, else the running download's bytes, else "-".
    static QString currentSizeTextFromOfflineMap(const OfflineMapVO& region, qint64 actualMapSize);
    QString currentSizeTextFromOfflineMap(const OfflineMapVO& region) const;
    // The last preview URL asked for (empty when none could be made).
    QString previewRequest() const { return m_previewRequest; }
    // The map screen pushed for framing on a phone while it is there.
    MapController* mapScreen() const;

    // Actions.
    void editOfflineMap();
    void useRegion() { setEditingOn(false); }
    // The switch's action: stores the state, clears the size on disk and tells the map view.
    void deleteDownloadOfflineMap(bool on);
    // Queues a region whose download gave tiles up again.
    void retryDownload();
    void didPressMapMiniature();
    void close();
    void editingStateChanged(const platform::Notification& notification);
    void textFieldDidBeginEditing();
    bool textFieldShouldReturn();

    void showMap();
    void didPressMapOkButton();
    void didPressMapCancelButton();
    void setEditingOn(bool on);
    void getImageForOfflineMap();
    // Without a notification the refresh always runs; with one only for this region.
    void updateOfflineMap(const platform::Notification* notification);
    void updateProgress(const platform::Notification& notification);
    void imageLoaded(const platform::Notification& notification);

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<ui::BarButtonItem> systemItem(const char* key, const QString& name, void (OfflineMapDetailViewController::*action)());
    void switchOnAndQueue();
    void setSizeTexts(qint64 current, qint64 total, bool knownTotal);
    void showFailure();
    void startListening();
    void stopListening();

    std::shared_ptr<OfflineMapVO> m_offlineMap;
    QString m_previewRequest;
    QPointer<MapController> m_mapScreen;
    bool m_listening = false;
    const QObject* m_filteredImage = nullptr;
    const QObject* m_filteredName = nullptr;
};

} // namespace app
