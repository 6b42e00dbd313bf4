// The offline maps list and its rows.
#include "map/OfflineMapsViewController.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "map/MapViewController.h"
#include "map/OfflineMapDetailViewController.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Runs the list of offline regions: it reads the records once on construction, shows one row per
// record and opens a detail screen for a selected or new region. A row number is an index into
// offlineMaps, so adding or removing an entry is followed by a table reload. Store and download
// notifications, like the screen appearing, only redraw the rows through updateOfflineMap. Removal
// runs through removeRegion and forgetRegion, which tells the map view before the record goes.
// Mouse events on the table's viewport are watched so that a sideways swipe can bring up a delete
// button.
QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

// The row drawn faded and shrunk about its centre while pressed: both in one effect, since a
// widget takes one graphics effect.
class PressedLookEffect : public QGraphicsOpacityEffect {
public:
    using QGraphicsOpacityEffect::QGraphicsOpacityEffect;
    // A plain field that draw() reads: changing it repaints nothing, so the writer must call
    // update() afterwards.
    double scale = 1;

protected:
    void draw(QPainter* painter) override
    {
        // The save and restore pair keeps the scaling from leaking into whatever this painter
        // draws next.
        painter->save();
        const QPointF centre = boundingRect().center();
        // Moving to the centre, scaling and moving back leaves the centre where it was. At scale
        // 0.97 a row 300 wide draws in by 4.5 at each side; without the two moves it would shrink
        // towards the origin.
        painter->translate(centre);
        painter->scale(scale, scale);
        painter->translate(-centre);
        QGraphicsOpacityEffect::draw(painter);
        painter->restore();
    }
};

} // namespace

// The children have no layout: resizeEvent places them by hand, so their geometry means nothing
// before the first resize.
OfflineMapTableViewCell::OfflineMapTableViewCell(QWidget* parent) : QWidget(parent)
{
    mapImageView = new QLabel(this);
    mapImageView->setObjectName("mapImageView");
    mapImageView->setScaledContents(true);
    nameLabel = new QLabel(this);
    nameLabel->setObjectName("nameLabel");
    QFont bold = nameLabel->font();
    bold.setBold(true);
    nameLabel->setFont(bold);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    // A failure says why in a sentence: it wraps below the name.
    statusLabel->setWordWrap(true);
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void OfflineMapTableViewCell::resizeEvent(QResizeEvent*)
{
    // The preview at the left in the 280 x 170 proportions, the texts beside it.
    const int h = height() - 10;
    // Multiplied before dividing, because 28 / 17 alone is 1 in integers. A row 95 high gives h =
    // 85 and w = 140, and the texts then start at x = 160.
    const int w = h * 28 / 17;
    mapImageView->setGeometry(10, 5, w, h);
    nameLabel->setGeometry(w + 20, 12, width() - w - 30, 24);
    statusLabel->setGeometry(w + 20, 38, width() - w - 30, height() - 40);
    m_laidOut = true;
    // The name is cut again from the full text kept in m_name, so a wider row shows more of it.
    // The status is refitted for the same reason.
    setName(m_name);
    fitStatusText();
}

// Keeps the whole name and shows a version shortened to the label's width.
void OfflineMapTableViewCell::setName(const QString& name)
{
    m_name = name;
    // Whole until the row has its width.
    nameLabel->setText(m_laidOut ? nameLabel->fontMetrics().elidedText(name, Qt::ElideRight, nameLabel->width()) : name);
}

// Must run after each change of the status text or of the label's geometry. It starts from the
// cell's own font rather than the label's, so a short text after a long one gets its full size
// back.
void OfflineMapTableViewCell::fitStatusText()
{
    // The longest status, a failure on a phone's row, steps down in size until it fits.
    QFont font = this->font();
    // Qt reports -1 for a font sized in pixels, which leaves no point size to step down from.
    if (font.pointSizeF() <= 0)
        return;
    const QRect room = statusLabel->geometry();
    // A 13 point font is tried at 13, 12.5 and so on down to 6. If even 6 is too tall, the
    // smallest size tried stays.
    for (qreal size = font.pointSizeF(); size >= 6; size -= 0.5) {
        font.setPointSizeF(size);
        // The height of 10000 is no real limit: it lets the text wrap at the label's width and
        // report the height it needs.
        const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 10000),
                                                             Qt::TextWordWrap, statusLabel->text());
        if (needed.height() <= room.height())
            break;
    }
    statusLabel->setFont(font);
}

// The scale drawn at this moment, also halfway through an animation; without an effect the row is
// at full size.
double OfflineMapTableViewCell::layerScale() const
{
    auto* effect = dynamic_cast<PressedLookEffect*>(graphicsEffect());
    return effect ? effect->scale : 1.0;
}

// Called for each step of the press animation. Full opacity at full scale removes the effect
// altogether; other values create it on first use and then reuse it.
void OfflineMapTableViewCell::setPressedLook(double alpha, double scale)
{
    if (alpha >= 1 && scale == 1) {
        setGraphicsEffect(nullptr); // drawn straight again
        return;
    }
    auto* effect = dynamic_cast<PressedLookEffect*>(graphicsEffect());
    if (!effect) {
        effect = new PressedLookEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
    effect->scale = scale;
    effect->update();
}

OfflineMapsViewController::OfflineMapsViewController(const QString& nibName, QObject* parent)
    : AbstractMenuViewController(parent), nibName(nibName)
{
    // Fills offlineMaps before the view exists, so the first reload in viewDidLoad already has its
    // rows.
    awakeFromNib();
}

OfflineMapsViewController::~OfflineMapsViewController()
{
    if (offlineMapTable)
        offlineMapTable->setEditing(false);
    // The listeners capture this, so they have to go before the object does. They exist only once
    // the view has loaded, and the platform may already be gone at shutdown.
    if (m_listening && AppPlatform::exists())
        for (const char* name : {kNotificationOfflineMapUpdated, kNotificationOfflineFinishedDownload})
            NotificationManager::getInstance().removeListener(this, name);
}

// The first matching case wins, so the order matters: size comes before the switch, and the switch
// before progress. With the region on and enough space, counts of 120 of 120 give
// "availableOffline", 30 of 120 "downloading", and 0 with a positive estimate "queued" unless it
// is being fetched now. When nothing matches, the key is empty.
QString OfflineMapsViewController::statusKeyForOfflineMap(const OfflineMapVO& region, float freeKilobytes,
                                                          bool downloadingNow)
{
    // In kilobytes, like the free space it is compared with. A missing count is taken as 0.
    const float estimate = static_cast<float>(region.count("estimatedTileCount").value_or(0)) * kKilobytesPerTile;
    const qint64 total = region.count("totalTileCount").value_or(0);
    const qint64 current = region.count("currentTileCount").value_or(0);
    const qint64 estimated = region.count("estimatedTileCount").value_or(0);
    const bool on = region.isOn().value_or(false);
    if (freeKilobytes < estimate || estimate > kLargestRegionKilobytes)
        return "toBig";
    if (!on)
        return "notAvailableOffline";
    // The test for a positive total keeps a region without counts, 0 of 0, from passing as
    // complete.
    if (total > 0 && total == current)
        return "availableOffline";
    // The region being fetched is downloading from its start, before its first tile has come.
    if ((current > 0 && total > 0) || downloadingNow)
        return "downloading";
    if (current == 0 && estimated > 0)
        return "queued";
    return QString();
}

// Gives a text only for a region that is switched on, has failed tiles and a stored reason, and is
// not fully downloaded; otherwise it is empty and the caller falls back to the plain status.
QString OfflineMapsViewController::failureTextForOfflineMap(const OfflineMapVO& region)
{
    if (!region.isOn().value_or(false) || region.failedTileCount() <= 0 || region.isMapDownloaded() ||
        region.failureReason().isEmpty())
        return QString();
    // The stored reason is itself a key for the localized texts. The count fills the first
    // placeholder and the translated reason the second.
    return localized("offlineTilesFailed")
        .arg(region.failedTileCount())
        .arg(localized(region.failureReason().toUtf8().constData()));
}

// Joins both sources: a failure takes the place of states such as "queued" or "downloading".
QString OfflineMapsViewController::statusTextForOfflineMap(const OfflineMapVO& region, float freeKilobytes)
{
    const QString key = statusKeyForOfflineMap(region, freeKilobytes, MapViewController::downloadsRegion(region));
    const QString failure = failureTextForOfflineMap(region);
    // Too big and switched off say more than what an earlier download left.
    if (!failure.isEmpty() && key != "toBig" && key != "notAvailableOffline")
        return failure;
    return localized(key.toUtf8().constData());
}

void OfflineMapsViewController::awakeFromNib()
{
    // The one read of the whole list in this class. Later additions and removals are made by hand
    // both in the store and in this vector, which must stay in step.
    offlineMaps = CoreDataManager::getInstance().getAllOfflineMapRecords();
}

void OfflineMapsViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    // Opaque: the page may lie over the map or another screen.
    root->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    offlineMapTable = new ui::TableView(root);
    offlineMapTable->setObjectName("offlineMapTable");
    offlineMapTable->setDataSource(this);
    offlineMapTable->setDelegate(this);
    column->addWidget(offlineMapTable, 1);
    m_viewport = offlineMapTable->viewport();
    // The filter sees presses, moves and releases before the viewport handles them, which the
    // swipe detection relies on.
    offlineMapTable->viewport()->installEventFilter(this);
    addButton = new QPushButton(root);
    addButton->setObjectName("addButton");
    addButton->setMinimumHeight(44);
    connect(addButton, &QPushButton::clicked, this, [this] { didPressNewOfflineMap(); });
    column->addWidget(addButton);

    auto& bus = NotificationManager::getInstance();
    for (const char* name : {kNotificationOfflineMapUpdated, kNotificationOfflineFinishedDownload})
        bus.addListener(this, [this](const platform::Notification&) { updateOfflineMap(); }, name);
    // Tells the destructor that there are listeners to remove.
    m_listening = true;
    setTitle(localized("offlineMaps"));
    addButton->setText(localized("offline_maps_new"));
    offlineMapTable->reloadData();
}

void OfflineMapsViewController::viewDidAppear(bool)
{
    updateOfflineMap();
}

void OfflineMapsViewController::updateOfflineMap()
{
    if (!AppPlatform::exists())
        return;
    // The reload runs later, when the controller or its table may be gone, so the task holds only
    // a guarded pointer to the table and not this.
    QPointer<ui::TableView> table(offlineMapTable);
    AppPlatform::current().scheduler().runOnMain([table] {
        if (table)
            table->reloadData();
    });
}

void OfflineMapsViewController::close()
{
    // Inside a navigation controller the whole stack is dismissed, otherwise just this screen. The
    // cast gives both branches one common type.
    ViewController* screen = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    screen->dismissViewControllerAnimated(true);
}

// Returns a cell for a row outside the list too, but a blank one.
QWidget* OfflineMapsViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    auto* cell = new OfflineMapTableViewCell;
    cell->setObjectName(QString("offlineMaps.row.%1").arg(path.row));
    if (path.row < 0 || path.row >= static_cast<int>(offlineMaps.size()))
        return cell;
    const OfflineMapVO& region = *offlineMaps[static_cast<size_t>(path.row)];
    cell->setName(region.name());
    cell->statusLabel->setText(statusTextForOfflineMap(region, Utils::kbFreeDiskspace()));
    cell->fitStatusText();
    const QString preview = region.imagePath();
    // Without a preview file, or with one that does not load, the picture stays empty and the row
    // is still shown.
    if (QFileInfo::exists(preview)) {
        QPixmap image;
        if (image.load(preview))
            cell->mapImageView->setPixmap(image);
    }
    return cell;
}

void OfflineMapsViewController::commitDeleteForRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path)
{
    if (path.row < 0 || path.row >= static_cast<int>(offlineMaps.size()))
        return;
    removeRegion(offlineMaps[static_cast<size_t>(path.row)], table);
}

void OfflineMapsViewController::discardRegion(const std::shared_ptr<OfflineMapVO>& region)
{
    removeRegion(region, offlineMapTable);
}

// Uses no member of the list, so the discard callback can call it after the list is gone. The
// record must be deleted last, since the post hands it to the listeners.
void OfflineMapsViewController::forgetRegion(const std::shared_ptr<OfflineMapVO>& region)
{
    region->removeImage();
    // The map view stops the region's download or clears its cache while the record still exists.
    NotificationManager::getInstance().notifyListeners(kNotificationOfflineDownloadMap, QVariant::fromValue(region),
                                                       QVariantMap{{"download", false}});
    CoreDataManager::getInstance().deleteObject(region);
}

void OfflineMapsViewController::removeRegion(const std::shared_ptr<OfflineMapVO>& region, ui::TableView* table)
{
    // Found by pointer identity, not by name or content. A region already removed is not found, so
    // a second call does nothing.
    const auto row = std::find(offlineMaps.begin(), offlineMaps.end(), region);
    if (row == offlineMaps.end())
        return;
    // Has to come before the erase: region may be a reference to the very element of offlineMaps,
    // as it is from commitDeleteForRowAtIndexPath, and would no longer name this region
    // afterwards. Listeners reached from here must not change offlineMaps, or the iterator goes
    // stale.
    forgetRegion(region);
    offlineMaps.erase(row);
    if (table)
        table->reloadData();
}

void OfflineMapsViewController::animateCell(ui::TableView* table, const ui::IndexPath& path, double alpha,
                                            double scale, int durationMs)
{
    auto* cell = table ? qobject_cast<OfflineMapTableViewCell*>(table->cellForRowAtIndexPath(path)) : nullptr;
    if (!cell)
        return;
    // Stops the running animation, so that a quick release does not leave two of them setting the
    // same row's look.
    if (cell->feedbackAnimation)
        ui::cancelAnimation(cell->feedbackAnimation);
    // Starting from the present look avoids a jump when a press is released early. Going from
    // alpha 1 to 0.7 and scale 1 to 0.97, t = 0.5 gives 0.85 and 0.985.
    const double fromAlpha = ui::alpha(cell), fromScale = cell->layerScale();
    QPointer<OfflineMapTableViewCell> guard(cell);
    cell->feedbackAnimation = ui::animate(
        durationMs, ui::Curve::EaseInOut,
        [guard, fromAlpha, fromScale, alpha, scale](double t) {
            if (guard)
                guard->setPressedLook(fromAlpha + (alpha - fromAlpha) * t, fromScale + (scale - fromScale) * t);
        },
        [guard](bool finished) {
            // A cancelled animation leaves the field alone, so it cannot wipe the number of the
            // one that replaces it.
            if (guard && finished)
                guard->feedbackAnimation = 0;
        });
}

// Follows one press through its moves to the release. It returns false for all but the end of a
// swipe, so the table goes on handling presses, taps and scrolling.
bool OfflineMapsViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as a plain object first: the viewport may be half destroyed by now.
    const auto type = event->type();
    if (watched != m_viewport ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
        return AbstractMenuViewController::eventFilter(watched, event);
    const QPointF at = static_cast<QMouseEvent*>(event)->position();
    if (type == QEvent::MouseButtonPress) {
        m_pressAt = at;
        m_swiping = false;
        // Stays -1 when the press hits no row, and then no swipe can start.
        m_pressRow = -1;
        for (int row = 0; row < static_cast<int>(offlineMaps.size()); ++row)
            if (QWidget* cell = offlineMapTable->cellForRowAtIndexPath({0, row}); cell && cell->geometry().contains(at.toPoint()))
                m_pressRow = row;
        return false;
    }
    const QPointF moved = at - m_pressAt;
    // A swipe must cover kSwipeDistance sideways and more than twice its vertical movement: 60
    // across with 20 down has the right slope, 60 with 35 does not. Once recognised it stays a
    // swipe until the release.
    if (!m_swiping && m_pressRow >= 0 && std::abs(moved.x()) >= kSwipeDistance && std::abs(moved.x()) > 2 * std::abs(moved.y())) {
        m_swiping = true;
        // The press look is undone at once, since this gesture will not end in a selection.
        didUnhighlightRowAtIndexPath(offlineMapTable, {0, m_pressRow});
    }
    if (type == QEvent::MouseButtonRelease && m_swiping) {
        m_swiping = false;
        // The release point decides: left of the press shows the button, otherwise it is taken
        // away.
        showDeleteButton(m_pressRow, moved.x() < 0);
        return true; // a swipe is no selection
    }
    return false;
}

void OfflineMapsViewController::showDeleteButton(int row, bool shown)
{
    QWidget* cell = offlineMapTable ? offlineMapTable->cellForRowAtIndexPath({0, row}) : nullptr;
    if (!cell)
        return;
    const QString name = QString("offlineMaps.delete.%1").arg(row);
    // Any earlier button goes first, so repeated swipes never stack two, and hiding needs no more
    // than this. Deleting a null result is harmless.
    delete cell->findChild<QPushButton*>(name);
    if (!shown)
        return;
    // The platform's own face of the action, as the table's editing mode shows it.
    auto* remove = new QPushButton("Delete", cell);
    remove->setObjectName(name);
    remove->setGeometry(cell->width() - kDeleteButtonWidth, 0, kDeleteButtonWidth, cell->height());
    remove->show();
    QPointer<ui::TableView> table(offlineMapTable);
    // The button belongs to its cell and the captured row number to the present order of the list;
    // the reload after each change replaces both.
    connect(remove, &QPushButton::clicked, this, [this, table, row] {
        // The reload takes this button's row away: Qt deletes the old rows later.
        commitDeleteForRowAtIndexPath(table, {0, row});
    });
}

void OfflineMapsViewController::didHighlightRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path)
{
    animateCell(table, path, 0.7, 0.97, kHighlightMs);
}

void OfflineMapsViewController::didUnhighlightRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path)
{
    // Aims at exactly the values at which setPressedLook drops the effect.
    animateCell(table, path, 1.0, 1.0, kUnhighlightMs);
}

void OfflineMapsViewController::didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    if (path.row >= 0 && path.row < static_cast<int>(offlineMaps.size()))
        showDetails(offlineMaps[static_cast<size_t>(path.row)], true);
}

// The caller gets the screen back after the push has loaded its view, so whatever it sets then,
// such as editOn, was not there yet during loading.
OfflineMapDetailViewController* OfflineMapsViewController::showDetails(const std::shared_ptr<OfflineMapVO>& region,
                                                                       bool animated)
{
    auto* detail = new OfflineMapDetailViewController("OfflineMapDetailViewController");
    // Set before the push: the push loads the view at once, and its first refresh needs the region.
    detail->setOfflineMap(region);
    if (ui::NavigationController* navigation = navigationController())
        navigation->pushViewController(detail, animated);
    return detail;
}

void OfflineMapsViewController::didPressNewOfflineMap()
{
    // The record is in the store from here on, before the user has confirmed anything, which is
    // why the detail screen needs a way to discard it.
    const std::shared_ptr<OfflineMapVO> region = CoreDataManager::getInstance().newOfflineMap();
    if (!region)
        return; // not saved: the store reported it on the console
    OfflineMapDetailViewController* detail = showDetails(region, false);
    detail->editOn = true;
    detail->isNew = true;
    // Guarded because the detail screen may outlive the list. The region is captured as a shared
    // pointer, so it stays alive for as long as the callback does.
    QPointer<OfflineMapsViewController> self(this);
    // Also when the list went first (the whole menu closed, the window shut): the store forgets
    // a region the user never confirmed.
    detail->discardUnconfirmed = [self, region] {
        if (self)
            self->discardRegion(region);
        else if (AppPlatform::exists())
            forgetRegion(region);
    };
    // On a larger device the map beside the panel is told to frame the region; a phone has no map
    // in view, so the detail screen opens its own.
    if (!AppPlatform::current().device().isPhone()) {
        NotificationManager::getInstance().notifyListeners(kNotificationOfflineMapEditMode, QVariant::fromValue(region),
                                                           QVariantMap{{"editing", true}});
    } else {
        detail->showMap();
    }
    // Goes to the end, so the rows before it keep their numbers.
    offlineMaps.push_back(region);
    if (offlineMapTable)
        offlineMapTable->reloadData();
}

} // namespace app
