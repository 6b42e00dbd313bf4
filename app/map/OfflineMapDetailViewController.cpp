// The offline region detail screen.
#include "map/OfflineMapDetailViewController.h"
#include "map/ChartPicture.h"

#include "AppPlatform.h"
#include "controls/TVUISwitch.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TXLocalizedString.h"
#include "map/MapController.h"
#include "map/MapViewController.h"
#include "map/OfflineMapsViewController.h"
#include "map/TLVDownloadManager.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

QLabel* newLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// A caption on the left, its value on the right.
void addRow(QVBoxLayout* column, QWidget* caption, QWidget* value)
{
    auto* row = new QHBoxLayout;
    row->addWidget(caption, 1);
    row->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(row);
}

QString estimatedSizeText(const OfflineMapVO& region)
{
    const float tiles = static_cast<float>(region.count("estimatedTileCount").value_or(0));
    return Utils::readableMapSize(static_cast<qint64>(tiles * 9 * 1024));
}

// The region's place in the download queue: its number while it waits its turn, "Downloading"
// while the map fetches it (before its first tile too), else "-". `fetched`: the region's own
// progress was just heard.
QString queuePlaceText(const OfflineMapVO& region, bool fetched = false)
{
    const qint64 total = region.count("totalTileCount").value_or(0);
    const bool complete = total > 0 && total == region.count("currentTileCount").value_or(0);
    if (region.isOn().value_or(false) && !complete && (fetched || MapViewController::downloadsRegion(region)))
        return localized("downloading");
    const qint64 queueIndex = region.count("queueIndex").value_or(0);
    return queueIndex != 0 ? QString::number(queueIndex) : QString("-");
}

QString tilesText(qint64 current, qint64 total)
{
    return QString("%1 / %2 %3").arg(current).arg(total).arg(localized("tiles"));
}

std::shared_ptr<OfflineMapVO> regionOf(const platform::Notification& notification)
{
    return notification.object.value<std::shared_ptr<OfflineMapVO>>();
}

void postEditMode(const std::shared_ptr<OfflineMapVO>& region, bool editing)
{
    NotificationManager::getInstance().notifyListeners(kNotificationOfflineMapEditMode,
                                                       region ? QVariant::fromValue(region) : QVariant(),
                                                       QVariantMap{{"editing", editing}});
}

const char* const kListened[] = {kNotificationOfflineMapUpdated, kNotificationOfflineDownloadProgress,
                                 kNotificationImageLoaded, kNotificationOfflineEditingStateChanged};

} // namespace

OfflineMapDetailViewController::OfflineMapDetailViewController(const QString& nibName, QObject* parent)
    : AbstractMenuViewController(parent), nibName(nibName)
{
    editButton = systemItem("Edit", "offlineMap.edit", &OfflineMapDetailViewController::editOfflineMap);
    doneButton = systemItem("Done", "offlineMap.done", &OfflineMapDetailViewController::editOfflineMap);
    setRightBarButtonItem(editButton);
}

OfflineMapDetailViewController::~OfflineMapDetailViewController()
{
    stopListening();
    // Left without confirming its box (Escape, the menu or the window closed): no region.
    if (discardUnconfirmed) {
        const std::function<void()> discard = std::move(discardUnconfirmed);
        discardUnconfirmed = nullptr;
        discard();
    }
    // The map leaves region framing whenever the screen goes.
    if (AppPlatform::exists())
        postEditMode(nullptr, false);
}

std::shared_ptr<ui::BarButtonItem>
OfflineMapDetailViewController::systemItem(const char* title, const QString& name,
                                           void (OfflineMapDetailViewController::*action)())
{
    QPointer<OfflineMapDetailViewController> self(this);
    return std::make_shared<ui::BarButtonItem>(ui::BarButtonItem{QString(title),
                                                                 [self, action] {
                                                                     if (self)
                                                                         (self.data()->*action)();
                                                                 },
                                                                 name});
}

void OfflineMapDetailViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    // Opaque: the page may lie over the map or another screen.
    root->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    nameField = new QLineEdit(root);
    nameField->setObjectName("nameField");
    nameField->setFrame(false);
    column->addWidget(nameField);
    auto* underline = new QFrame(root);
    underline->setObjectName("line");
    underline->setFrameShape(QFrame::HLine);
    line = underline;
    column->addWidget(line);

    imageView = newLabel(root, "imageView");
    imageView->setFixedSize(kPreviewWidth, kPreviewHeight);
    imageView->setScaledContents(true);
    imageView->setFrameShape(QFrame::Box);
    imageView->installEventFilter(this);
    m_filteredImage = imageView.data();
    column->addWidget(imageView, 0, Qt::AlignHCenter);

    availableText = newLabel(root, "availableText");
    downloadSwitch = new controls::TVUISwitch(root);
    downloadSwitch->setObjectName("downloadSwitch");
    addRow(column, availableText, downloadSwitch);
    queueText = newLabel(root, "queueText");
    queuePosition = newLabel(root, "queuePosition");
    addRow(column, queueText, queuePosition);
    estimateText = newLabel(root, "estimateText");
    estimatedSizeLabel = newLabel(root, "estimatedSizeLabel");
    addRow(column, estimateText, estimatedSizeLabel);
    downloadedTilesText = newLabel(root, "downloadedTilesText");
    sizeLabel = newLabel(root, "sizeLabel");
    addRow(column, downloadedTilesText, sizeLabel);
    progressBar = new QProgressBar(root);
    progressBar->setObjectName("progressBar");
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    column->addWidget(progressBar);
    actualSizeLabel = newLabel(root, "actualSizeLabel");
    currentSizeLabel = newLabel(root, "currentSizeLabel");
    addRow(column, actualSizeLabel, currentSizeLabel);
    appOpenText = newLabel(root, "appOpenText");
    appOpenText->setWordWrap(true);
    appOpenText->hide();
    column->addWidget(appOpenText);
    // In place of the hint, which a failed download does not show: the reason beside its button.
    failureText = newLabel(root, "failureText");
    failureText->setWordWrap(true);
    failureText->hide();
    retryButton = new QPushButton(root);
    retryButton->setObjectName("retryButton");
    retryButton->setMinimumHeight(36);
    retryButton->hide();
    addRow(column, failureText, retryButton);
    useRegionButton = new QPushButton(root);
    useRegionButton->setObjectName("useRegionButton");
    useRegionButton->hide();
    column->addWidget(useRegionButton);
    column->addStretch(1);

    setTitle(localized("newOfflineName"));
    availableText->setText(localized("availableOffline"));
    queueText->setText(localized("downloadQueue"));
    estimateText->setText(localized("estimatedSize"));
    actualSizeLabel->setText(localized("actualSize"));
    downloadedTilesText->setText(localized("numberOfTiles"));
    useRegionButton->setText(localized("useRegion"));
    appOpenText->setText(localized("fastestDownloadMessage"));
    retryButton->setText(localized("offlineRetry"));

    connect(downloadSwitch, &controls::Control::valueChanged, this,
            [this] { deleteDownloadOfflineMap(downloadSwitch->isOn()); });
    connect(useRegionButton, &QPushButton::clicked, this, [this] { useRegion(); });
    connect(retryButton, &QPushButton::clicked, this, [this] { retryDownload(); });
    downloadManager = &TLVDownloadManager::sharedManager();
    updateOfflineMap(nullptr);
    nameField->installEventFilter(this);
    m_filteredName = nameField.data();
    connect(nameField, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
}

void OfflineMapDetailViewController::viewDidAppear(bool)
{
    startListening();
}

void OfflineMapDetailViewController::viewWillDisappear(bool animated)
{
    stopListening();
    AbstractMenuViewController::viewWillDisappear(animated);
}

void OfflineMapDetailViewController::startListening()
{
    if (m_listening)
        return;
    auto& bus = NotificationManager::getInstance();
    bus.addListener(this, [this](const platform::Notification& n) { updateOfflineMap(&n); }, kNotificationOfflineMapUpdated);
    bus.addListener(this, [this](const platform::Notification& n) { updateProgress(n); },
                    kNotificationOfflineDownloadProgress);
    bus.addListener(this, [this](const platform::Notification& n) { imageLoaded(n); }, kNotificationImageLoaded);
    bus.addListener(this, [this](const platform::Notification& n) { editingStateChanged(n); },
                    kNotificationOfflineEditingStateChanged);
    m_listening = true;
}

void OfflineMapDetailViewController::stopListening()
{
    if (!m_listening || !AppPlatform::exists())
        return;
    for (const char* name : kListened)
        NotificationManager::getInstance().removeListener(this, name);
    m_listening = false;
}

bool OfflineMapDetailViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as plain objects: the widgets may be half destroyed by now.
    if (watched == m_filteredImage && event->type() == QEvent::MouseButtonRelease)
        didPressMapMiniature();
    else if (watched == m_filteredName && event->type() == QEvent::FocusIn)
        textFieldDidBeginEditing();
    return AbstractMenuViewController::eventFilter(watched, event);
}

QString OfflineMapDetailViewController::staticMapURL(const QString& format, const OfflineMapVO& region, int scale)
{
    if (format.isEmpty())
        return {};
    const double minLon = region.box("minLongitude").value_or(0), maxLon = region.box("maxLongitude").value_or(0);
    const double minLat = region.box("minLatitude").value_or(0), maxLat = region.box("maxLatitude").value_or(0);
    const int factor = scale >= 2 ? 2 : 1;
    const QString ring = QString::asprintf("%f,%f;%f,%f;%f,%f;%f,%f;%f,%f", minLon, maxLat, maxLon, maxLat, maxLon,
                                           minLat, minLon, minLat, minLon, maxLat);
    return SettingsManager::getInstance().formatSettingsValue(
        "STATIC_MAP_URL", format,
        {minLon, minLat, maxLon, maxLat, kPreviewWidth * factor, kPreviewHeight * factor, ring});
}

QString OfflineMapDetailViewController::currentSizeTextFromOfflineMap(const OfflineMapVO& region, qint64 actualMapSize)
{
    const qint64 stored = region.count("totalSize").value_or(0);
    if (stored > 0)
        return Utils::readableMapSize(stored);
    if (actualMapSize > 0)
        return Utils::readableMapSize(actualMapSize);
    return "-";
}

QString OfflineMapDetailViewController::currentSizeTextFromOfflineMap(const OfflineMapVO& region) const
{
    return currentSizeTextFromOfflineMap(region, downloadManager ? downloadManager->actualMapSize() : 0);
}

void OfflineMapDetailViewController::getImageForOfflineMap()
{
    if (!m_offlineMap || !AppPlatform::exists())
        return;
    const QString format =
        SettingsManager::getInstance().getSettingsValue("MAP_TILE_URLS").toMap().value("STATIC_MAP_URL").toString();
    if (format.isEmpty())
        SettingsManager::getInstance().noteServiceNotConfigured("STATIC_MAP_URL");
    m_previewRequest = staticMapURL(format, *m_offlineMap, AppPlatform::current().device().scale());
    if (!m_previewRequest.isEmpty())
        Utils::startAsyncDownload(m_previewRequest, m_offlineMap->imagePath(), QVariant::fromValue(m_offlineMap));
    // The region on the chart's own tiles until (or instead of) the service's picture.
    const auto south = m_offlineMap->box("minLatitude"), west = m_offlineMap->box("minLongitude");
    const auto north = m_offlineMap->box("maxLatitude"), east = m_offlineMap->box("maxLongitude");
    if (!imageView || !south || !west || !north || !east)
        return;
    const int factor = AppPlatform::current().device().scale() >= 2 ? 2 : 1;
    const QString chart =
        SettingsManager::getInstance().getSettingsValue("MAP_TILE_URLS").toMap().value("NAUTICAL_MAP").toString();
    const QImage picture = chartPictureOfBox(chart, *south, *west, *north, *east,
                                             QSize(kPreviewWidth, kPreviewHeight) * factor);
    if (!picture.isNull())
        imageView->setPixmap(QPixmap::fromImage(picture));
}

void OfflineMapDetailViewController::setSizeTexts(qint64 current, qint64 total, bool knownTotal)
{
    const double progress = knownTotal && total > 0 ? std::clamp(double(current) / double(total), 0.0, 1.0) : 0.0;
    if (sizeLabel)
        sizeLabel->setText(knownTotal ? tilesText(current, total)
                                      : tilesText(0, m_offlineMap->count("estimatedTileCount").value_or(0)));
    if (progressBar)
        progressBar->setValue(static_cast<int>(progress * 1000 + 0.5));
    if (appOpenText)
        appOpenText->setVisible(m_offlineMap->isOn().value_or(false) && current != total &&
                                m_offlineMap->failedTileCount() <= 0);
    showFailure();
}

void OfflineMapDetailViewController::showFailure()
{
    if (!failureText || !retryButton || !m_offlineMap)
        return;
    const QString failure = OfflineMapsViewController::failureTextForOfflineMap(*m_offlineMap);
    failureText->setText(failure);
    failureText->setVisible(!failure.isEmpty());
    retryButton->setVisible(!failure.isEmpty());
}

void OfflineMapDetailViewController::retryDownload()
{
    if (!m_offlineMap)
        return;
    m_offlineMap->setFailure(0, QString());
    CoreDataManager::getInstance().saveModel();
    showFailure();
    NotificationManager::getInstance().notifyListeners(kNotificationOfflineDownloadMap, QVariant::fromValue(m_offlineMap),
                                                       QVariantMap{{"download", true}});
}

void OfflineMapDetailViewController::updateOfflineMap(const platform::Notification* notification)
{
    if (!m_offlineMap || !AppPlatform::exists())
        return;
    if (notification) {
        const auto region = regionOf(*notification);
        if (!region || region->getId() != m_offlineMap->getId())
            return;
    }
    getImageForOfflineMap();
    QPixmap stored;
    const QString path = m_offlineMap->imagePath();
    const bool hasStored = QFileInfo::exists(path) && stored.load(path);
    const bool fromNotification = notification != nullptr;
    // A region switched off: the space its tiles took, given back.
    const QVariant freed = notification && notification->userInfo ? notification->userInfo->value("freedBytes") : QVariant();
    QPointer<OfflineMapDetailViewController> self(this);
    AppPlatform::current().scheduler().runOnMain([self, stored, hasStored, fromNotification, freed] {
        if (!self || !self->m_offlineMap || !self->nameField)
            return;
        OfflineMapDetailViewController& s = *self;
        const OfflineMapVO& region = *s.m_offlineMap;
        QFont underlined = s.nameField->font();
        underlined.setUnderline(true);
        s.nameField->setFont(underlined);
        s.nameField->setText(region.name());
        if (hasStored)
            s.imageView->setPixmap(stored);
        if (!AppPlatform::current().device().isPhone()) {
            if (s.editOn) {
                s.useRegionButton->show();
                s.setRightBarButtonItem(s.doneButton);
            } else {
                s.setRightBarButtonItem(s.editButton);
            }
        }
        s.downloadSwitch->setOn(region.isOn().value_or(false));
        s.queuePosition->setText(queuePlaceText(region));
        if (freed.toLongLong() > 0)
            s.currentSizeLabel->setText(localized("offlineSpaceFreed").arg(Utils::readableMapSize(freed.toLongLong())));
        else if (fromNotification || region.isMapDownloaded())
            s.currentSizeLabel->setText(s.currentSizeTextFromOfflineMap(region));
        if (region.count("estimatedTileCount").value_or(0) > 0)
            s.estimatedSizeLabel->setText(estimatedSizeText(region));
        const qint64 total = region.count("totalTileCount").value_or(0);
        s.setSizeTexts(region.count("currentTileCount").value_or(0), total, total >= 1);
        s.isNew = true;
    });
}

void OfflineMapDetailViewController::updateProgress(const platform::Notification& notification)
{
    if (!m_offlineMap || regionOf(notification) != m_offlineMap || !AppPlatform::exists())
        return;
    QPointer<OfflineMapDetailViewController> self(this);
    AppPlatform::current().scheduler().runOnMain([self] {
        if (!self || !self->m_offlineMap || !self->queuePosition)
            return;
        OfflineMapDetailViewController& s = *self;
        const OfflineMapVO& region = *s.m_offlineMap;
        s.queuePosition->setText(queuePlaceText(region, true));
        s.setSizeTexts(region.count("currentTileCount").value_or(0), region.count("totalTileCount").value_or(0), true);
        s.downloadSwitch->setOn(region.isOn().value_or(false));
        s.estimatedSizeLabel->setText(estimatedSizeText(region));
        s.currentSizeLabel->setText(s.currentSizeTextFromOfflineMap(region));
    });
}

void OfflineMapDetailViewController::imageLoaded(const platform::Notification& notification)
{
    if (!m_offlineMap || regionOf(notification) != m_offlineMap || !imageView)
        return;
    QPixmap image;
    const QString path = m_offlineMap->imagePath();
    if (QFileInfo::exists(path) && image.load(path))
        imageView->setPixmap(image);
}

void OfflineMapDetailViewController::editOfflineMap()
{
    if (editOn) {
        setEditingOn(false);
        return;
    }
    QPointer<OfflineMapDetailViewController> self(this);
    TLVAlertManager::showMessage(localized("editOfflineMapWarningMessage"), localized("editOfflineMapWarningTitle"),
                                 localized("cancel"), QStringList{localized("ok")}, [self](int index) {
                                     if (!self || index == 0)
                                         return;
                                     if (self->downloadSwitch)
                                         self->downloadSwitch->setOn(false, true);
                                     self->deleteDownloadOfflineMap(false);
                                     if (AppPlatform::current().device().isPhone())
                                         self->showMap();
                                     else
                                         self->setEditingOn(true);
                                 });
}

void OfflineMapDetailViewController::deleteDownloadOfflineMap(bool on)
{
    if (!m_offlineMap)
        return;
    m_offlineMap->setIsOn(on);
    m_offlineMap->setCount("totalSize", std::nullopt);
    CoreDataManager::getInstance().saveModel();
    NotificationManager::getInstance().notifyListeners(kNotificationOfflineDownloadMap, QVariant::fromValue(m_offlineMap),
                                                       QVariantMap{{"download", on}});
}

void OfflineMapDetailViewController::switchOnAndQueue()
{
    // Switched on, the region is the user's: leaving the page keeps it.
    discardUnconfirmed = nullptr;
    if (downloadSwitch)
        downloadSwitch->setOn(true, true);
    deleteDownloadOfflineMap(true);
}

void OfflineMapDetailViewController::didPressMapMiniature()
{
    if (!m_offlineMap)
        return;
    NotificationManager::getInstance().notifyListeners(kNotificationOfflineShow, QVariant::fromValue(m_offlineMap));
    ViewController* screen = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    if (screen->presentingViewController())
        close();
}

void OfflineMapDetailViewController::close()
{
    ViewController* screen = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    screen->dismissViewControllerAnimated(true);
}

void OfflineMapDetailViewController::editingStateChanged(const platform::Notification& notification)
{
    setEditingOn(notification.object.toBool());
}

void OfflineMapDetailViewController::textFieldDidBeginEditing()
{
    if (line)
        line->hide();
}

bool OfflineMapDetailViewController::textFieldShouldReturn()
{
    if (line)
        line->show();
    if (!nameField || !m_offlineMap)
        return true;
    nameField->clearFocus();
    m_offlineMap->setName(nameField->text());
    updateOfflineMap(nullptr);
    CoreDataManager::getInstance().saveModel();
    return true;
}

void OfflineMapDetailViewController::showMap()
{
    ui::NavigationController* navigation = navigationController();
    if (!navigation || !m_offlineMap)
        return;
    auto* map = new MapController;
    map->setSplitIdentifier(2);
    map->setTitle(localized("chooseRegion"));
    map->navigationItem().rightBarButtonItems = {
        systemItem("Done", "chooseRegion.done", &OfflineMapDetailViewController::didPressMapOkButton)};
    map->navigationItem().leftBarButtonItem =
        systemItem("Cancel", "chooseRegion.cancel", &OfflineMapDetailViewController::didPressMapCancelButton);
    map->navigationItem().hidesBackButton = true;
    // Recorded before the push: the push loads the map's view, whose set-up starts the framing.
    map->showModalEditMode(QVariant::fromValue(m_offlineMap));
    m_mapScreen = map;
    navigation->pushViewController(map, true);
}

MapController* OfflineMapDetailViewController::mapScreen() const
{
    return m_mapScreen;
}

void OfflineMapDetailViewController::didPressMapOkButton()
{
    discardUnconfirmed = nullptr;
    if (ui::NavigationController* navigation = navigationController())
        navigation->popViewControllerAnimated(true);
    switchOnAndQueue();
    updateOfflineMap(nullptr);
    isNew = false;
}

void OfflineMapDetailViewController::didPressMapCancelButton()
{
    isNew = false;
    ui::NavigationController* navigation = navigationController();
    if (discardUnconfirmed) {
        const std::function<void()> discard = std::move(discardUnconfirmed);
        discardUnconfirmed = nullptr;
        discard();
        // Back to the list past this page, whose region is gone (both are deleted later).
        if (navigation) {
            navigation->popViewControllerAnimated(false);
            navigation->popViewControllerAnimated(true);
        }
        return;
    }
    if (navigation)
        navigation->popViewControllerAnimated(true);
}

void OfflineMapDetailViewController::setEditingOn(bool on)
{
    editOn = on;
    editButton = on ? systemItem("Done", "offlineMap.done", &OfflineMapDetailViewController::editOfflineMap)
                    : systemItem("Edit", "offlineMap.edit", &OfflineMapDetailViewController::editOfflineMap);
    setRightBarButtonItem(editButton);
    if (on) {
        if (useRegionButton)
            useRegionButton->show();
        postEditMode(m_offlineMap, true);
        return;
    }
    if (isNew) {
        switchOnAndQueue();
        isNew = false;
    }
    if (useRegionButton)
        useRegionButton->hide();
    postEditMode(nullptr, false);
}

} // namespace app
