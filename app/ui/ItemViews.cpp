// Table and collection views over QListView with one widget per index.
#include "ui/ItemViews.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <cstdlib>
#include <functional>

namespace app::ui {

// The reset makes the view drop its current index and its index widgets, so a caller has to place
// the new widgets afterwards, as both `reloadData` methods do through `placeWidgets`.
void SectionedModel::setEntries(std::vector<Entry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

// Heights stay as they are. The result tells `resizeEvent` whether a new layout is needed.
bool SectionedModel::setWidth(int width)
{
    bool changed = false;
    for (Entry& entry : m_entries)
        if (entry.size.width() != width) {
            entry.size.setWidth(width);
            changed = true;
        }
    // An empty model never sets `changed`, so the last row here is at least 0.
    if (changed)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::SizeHintRole});
    return changed;
}

int SectionedModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

// Only the size is answered: what a row shows is drawn by its index widget, not from model data.
QVariant SectionedModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::SizeHintRole)
        return m_entries[static_cast<size_t>(index.row())].size;
    return {};
}

// A header takes up a model row like any other but is neither enabled nor selectable.
Qt::ItemFlags SectionedModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= rowCount() || m_entries[static_cast<size_t>(index.row())].header)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

namespace {

// Places each widget on its index at once: Qt would lay the list out on a later turn of the
// event loop.
void placeWidgets(QListView* view, const std::vector<QWidget*>& widgets)
{
    // `widgets[i]` belongs to model row i, so the two lists must have the same order and length. A
    // null entry leaves its row bare; the others pass into the view's ownership.
    for (size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i])
            view->setIndexWidget(view->model()->index(static_cast<int>(i), 0), widgets[i]);
    // The layout has to run before the next loop, since `visualRect` reads the positions it
    // computes.
    view->doItemsLayout();
    for (size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i]) {
            widgets[i]->setGeometry(view->visualRect(view->model()->index(static_cast<int>(i), 0)));
            widgets[i]->show();
        }
}

// Searches by path, because a model row is not an index path once headers and earlier sections are
// counted in. Null when no entry matches or the matching one has no widget.
QWidget* widgetAt(const QListView* view, const SectionedModel& model, const IndexPath& path, bool header = false)
{
    const auto& entries = model.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].header == header && entries[i].path == path)
            return view->indexWidget(model.index(static_cast<int>(i), 0));
    return nullptr;
}

// The move handle of an editing row: a press on it and the release elsewhere in the table.
class MoveHandle : public QLabel {
public:
    MoveHandle(QWidget* parent, std::function<void(const QPoint& global)> released)
        : QLabel(QString::fromUtf8("\u2261"), parent), m_released(std::move(released))
    {
        setAlignment(Qt::AlignCenter);
    }

protected:
    // Accepting the press keeps it from the table, which would otherwise highlight the row, and
    // makes the release come to this handle even when the pointer has left it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        m_released(event->globalPosition().toPoint());
    }

private:
    std::function<void(const QPoint&)> m_released;
};

} // namespace

TableView::TableView(QWidget* parent) : QListView(parent)
{
    setObjectName("table");
    setModel(&m_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Asks the data source and delegate for everything again and builds two lists in step, one entry
// and one widget per model row. A section 0 with a header and two rows, then a section 1 with one
// row and no header, gives the paths {0,-1}, {0,0}, {0,1}, {1,0} in model rows 0 to 3.
void TableView::reloadData()
{
    std::vector<SectionedModel::Entry> entries;
    std::vector<QWidget*> widgets;
    if (m_dataSource) {
        const int width = viewport()->width();
        const int sections = m_dataSource->numberOfSectionsInTableView(this);
        for (int s = 0; s < sections; ++s) {
            QWidget* header = m_delegate ? m_delegate->viewForHeaderInSection(this, s) : nullptr;
            int headerHeight = m_delegate ? m_delegate->heightForHeaderInSection(this, s) : 0;
            // A header view without a height of its own takes its size hint: a height of 0 and a
            // hint of 28 give a 28 point row. A height without a view gives an empty header row.
            if (header && headerHeight <= 0)
                headerHeight = header->sizeHint().height();
            if (headerHeight > 0) {
                entries.push_back({{s, -1}, true, QSize(width, headerHeight)});
                widgets.push_back(header);
            } else {
                // No row will take this header, so nothing else would own it. It may also be null,
                // which `delete` allows.
                delete header;
            }
            const int rows = m_dataSource->numberOfRowsInSection(this, s);
            for (int r = 0; r < rows; ++r) {
                const IndexPath path{s, r};
                const int height = m_delegate ? m_delegate->heightForRowAtIndexPath(this, path) : 44;
                entries.push_back({path, false, QSize(width, height)});
                widgets.push_back(m_dataSource->cellForRowAtIndexPath(this, path));
            }
        }
    }
    // The highlighted row belongs to the old entries; a release after the reload must not select
    // whatever now has its place.
    m_highlighted = QPersistentModelIndex();
    m_model.setEntries(std::move(entries));
    placeWidgets(this, widgets);
    // The handles and buttons sit inside the cells, so the newly placed cells need theirs added.
    if (m_editing)
        setEditing(true);
}

QWidget* TableView::cellForRowAtIndexPath(const IndexPath& path) const
{
    return widgetAt(this, m_model, path);
}

// Can be called again with the same value, as `reloadData` does: each cell first loses the
// controls found under its names, then gets those the data source allows. The loop walks the
// model's own entries, so the data source must not reload the table while answering here.
void TableView::setEditing(bool editing)
{
    m_editing = editing;
    for (const auto& entry : m_model.entries()) {
        if (entry.header)
            continue;
        QWidget* cell = cellForRowAtIndexPath(entry.path);
        if (!cell)
            continue;
        const QString name = QString("table.delete.%1.%2").arg(entry.path.section).arg(entry.path.row);
        delete cell->findChild<QPushButton*>(name);
        const QString handleName = QString("table.move.%1.%2").arg(entry.path.section).arg(entry.path.row);
        delete cell->findChild<QLabel*>(handleName);
        if (editing && m_dataSource && m_dataSource->canMoveRowAtIndexPath(this, entry.path)) {
            // The handle keeps a copy, since `entry` refers into a list that the next reload
            // replaces.
            const IndexPath from = entry.path;
            auto* handle = new MoveHandle(cell, [this, from](const QPoint& global) {
                // `entryAt` gives null for a header or the empty space below the rows, so a drop
                // there moves nothing.
                const auto* to = entryAt(indexAt(viewport()->mapFromGlobal(global)));
                if (to && !(to->path == from))
                    moveRow(from, to->path);
            });
            handle->setObjectName(handleName);
            // Leaves the last 80 points to the delete button: in a cell 320 wide the handle spans
            // 200 to 240 and the button 240 to 320.
            handle->setGeometry(cell->width() - 120, 0, 40, cell->height());
            handle->show();
        }
        if (!editing || !m_dataSource || !m_dataSource->canEditRowAtIndexPath(this, entry.path))
            continue;
        addDeleteButton(cell, entry.path);
    }
}

void TableView::addDeleteButton(QWidget* cell, const IndexPath& path)
{
    const QString name = QString("table.delete.%1.%2").arg(path.section).arg(path.row);
    // A second swipe on the same row finds the button by its name and adds no other.
    if (cell->findChild<QPushButton*>(name))
        return;
    auto* remove = new QPushButton("Delete", cell);
    remove->setObjectName(name);
    remove->setGeometry(cell->width() - 80, 0, 80, cell->height());
    remove->show();
    connect(remove, &QPushButton::clicked, this, [this, path]() {
        // The data source usually reloads, which takes this button's row away: Qt
        // deletes the old index widgets later, not inside this press.
        if (m_dataSource)
            m_dataSource->commitDeleteForRowAtIndexPath(this, path);
    });
}

// Refused while editing, when the rows that can be edited already have their button. The button
// stays after the swipe; `setEditing(false)` removes it.
bool TableView::swipeToDelete(const IndexPath& path)
{
    QWidget* cell = cellForRowAtIndexPath(path);
    if (m_editing || !cell || !m_dataSource || !m_dataSource->canEditRowAtIndexPath(this, path))
        return false;
    addDeleteButton(cell, path);
    return true;
}

// Works only while editing and within one section. It only tells the data source: the cells keep
// their places until the table is reloaded.
bool TableView::moveRow(const IndexPath& from, const IndexPath& to)
{
    if (!m_editing || !m_dataSource || from.section != to.section || from == to)
        return false;
    // The range is checked against the data source's present count, not the model's. With 3 rows,
    // a target row of 3 is refused.
    const int rows = m_dataSource->numberOfRowsInSection(this, from.section);
    if (from.row < 0 || from.row >= rows || to.row < 0 || to.row >= rows ||
        !m_dataSource->canMoveRowAtIndexPath(this, from))
        return false;
    m_dataSource->moveRowAtIndexPath(this, from, to);
    return true;
}

void TableView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A change of height alone leaves the widths equal, and the rows need no new layout.
    if (!m_model.setWidth(viewport()->width()))
        return;
    // As in `placeWidgets`, the rows are laid out first so that `visualRect` gives the new places.
    doItemsLayout();
    for (int row = 0; row < m_model.rowCount(); ++row) {
        const QModelIndex index = m_model.index(row, 0);
        if (QWidget* widget = indexWidget(index))
            widget->setGeometry(visualRect(index));
    }
}

// The pointer leads into the model's entries and holds only until the next `setEntries`; copy the
// path before calling anything that may reload.
const SectionedModel::Entry* TableView::entryAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_model.entries().size()))
        return nullptr;
    const auto& entry = m_model.entries()[static_cast<size_t>(index.row())];
    return entry.header ? nullptr : &entry;
}

void TableView::mousePressEvent(QMouseEvent* event)
{
    QListView::mousePressEvent(event);
    // Kept even when no row is highlighted, because the release measures its swipe from here.
    m_pressAt = event->position().toPoint();
    const QModelIndex index = indexAt(event->position().toPoint());
    const auto* entry = entryAt(index);
    if (!entry || !m_delegate || !m_delegate->shouldHighlightRowAtIndexPath(this, entry->path))
        return;
    // Set before the delegate is told, so that a reload made from its call clears it again.
    m_highlighted = index;
    m_delegate->didHighlightRowAtIndexPath(this, entry->path);
}

void TableView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    const QPoint moved = event->position().toPoint() - m_pressAt;
    // At least `kSwipeDistance` to the left and less than half of that up or down; a steeper
    // movement goes on to the tap handling below.
    if (moved.x() <= -kSwipeDistance && std::abs(moved.y()) < kSwipeDistance / 2) {
        // A swipe to the left: no tap, and the row offers its delete button.
        const auto* pressed = entryAt(m_highlighted);
        m_highlighted = QPersistentModelIndex();
        // Null when the press highlighted nothing: the movement is then dropped without a delete
        // button.
        if (pressed) {
            // Copied because the delegate may reload, which replaces the entry. `swipeToDelete`
            // then looks the cell up afresh by this path.
            const IndexPath path = pressed->path;
            if (m_delegate)
                m_delegate->didUnhighlightRowAtIndexPath(this, path);
            swipeToDelete(path);
        }
        return;
    }
    // A press on a header, on empty space or on a row the delegate refused to highlight ends here,
    // so it selects nothing.
    if (!m_highlighted.isValid())
        return;
    const QModelIndex pressed = m_highlighted;
    // Cleared before the delegate is called, so the highlight is already over for anything it does
    // in turn.
    m_highlighted = QPersistentModelIndex();
    const auto* entry = entryAt(pressed);
    if (!entry || !m_delegate)
        return;
    const IndexPath path = entry->path;
    m_delegate->didUnhighlightRowAtIndexPath(this, path);
    // Released over another row, the press only loses its highlight.
    if (indexAt(event->position().toPoint()) == pressed)
        m_delegate->didSelectRowAtIndexPath(this, path);
}

CollectionView::CollectionView(QWidget* parent) : QListView(parent)
{
    setObjectName("collection");
    setModel(&m_model);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The delegate is read at the click, so it may be set or changed after construction.
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (m_delegate && index.isValid() && index.row() < static_cast<int>(m_model.entries().size()))
            m_delegate->didSelectItemAtIndexPath(this, m_model.entries()[static_cast<size_t>(index.row())].path);
    });
}

void CollectionView::reloadData()
{
    std::vector<SectionedModel::Entry> entries;
    std::vector<QWidget*> widgets;
    if (m_dataSource) {
        const int sections = m_dataSource->numberOfSectionsInCollectionView(this);
        for (int s = 0; s < sections; ++s) {
            const int items = m_dataSource->numberOfItemsInSection(this, s);
            for (int i = 0; i < items; ++i) {
                const IndexPath path{s, i};
                // The entries here are cells only, with no header rows; without a delegate each is
                // 50 by 50.
                entries.push_back({path, false, m_delegate ? m_delegate->sizeForItemAtIndexPath(this, path) : QSize(50, 50)});
                widgets.push_back(m_dataSource->cellForItemAtIndexPath(this, path));
            }
        }
    }
    // Qt's list has one spacing and one margin: those of the first section.
    if (m_delegate) {
        // Half the delegate's spacing, rounded down: 10 gives 5, and 5 gives 2. Both settings come
        // before the widgets are placed, since the margins change the width the items wrap in.
        setSpacing(m_delegate->minimumInteritemSpacingForSectionAtIndex(this, 0) / 2);
        setViewportMargins(m_delegate->insetForSectionAtIndex(this, 0));
    }
    // Passed without a move, unlike in the table, because the loop below still reads the paths.
    m_model.setEntries(entries);
    placeWidgets(this, widgets);
    // Told once per cell at the reload, after placing, whether or not the cell is scrolled into
    // sight.
    if (m_delegate)
        for (size_t i = 0; i < widgets.size(); ++i)
            if (widgets[i])
                m_delegate->willDisplayCell(this, widgets[i], entries[i].path);
}

QWidget* CollectionView::cellForItemAtIndexPath(const IndexPath& path) const
{
    return widgetAt(this, m_model, path);
}

// Makes the item current without a click, so `didSelectItemAtIndexPath` is not called. An unknown
// path leaves the selection as it was.
void CollectionView::selectItemAtIndexPath(const IndexPath& path)
{
    const auto& entries = m_model.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].path == path)
            setCurrentIndex(m_model.index(static_cast<int>(i), 0));
}

IndexPath CollectionView::selectedItem() const
{
    const QModelIndex current = currentIndex();
    // {-1, -1} stands for no current item, as after a reload has reset the model.
    if (!current.isValid() || current.row() >= static_cast<int>(m_model.entries().size()))
        return {-1, -1};
    return m_model.entries()[static_cast<size_t>(current.row())].path;
}

} // namespace app::ui
