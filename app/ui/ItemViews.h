// Table and collection views on Qt's list view: the rows (or items) of every section come
// from a data source as widgets, their sizes and the taps on them go to a delegate. A table
// stacks full-width rows under optional section headers and, while editing, offers each
// row its data source lets go a delete button; a collection lays sized items out in lines.
#pragma once
#include <QAbstractListModel>
#include <QListView>
#include <QMargins>
#include <QPointer>

#include <vector>

namespace app::ui {

struct IndexPath {
    int section = 0;
    int row = 0; // the item, in a collection
    bool operator==(const IndexPath& o) const { return section == o.section && row == o.row; }
};

class TableView;
class CollectionView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView*) { return 1; }
    virtual int numberOfRowsInSection(TableView*, int section) = 0;
    // The row's widget; the table owns it from then on.
    virtual QWidget* cellForRowAtIndexPath(TableView*, const IndexPath& path) = 0;
    virtual bool canEditRowAtIndexPath(TableView*, const IndexPath&) { return false; }
    // Deleting is the one editing style.
    virtual void commitDeleteForRowAtIndexPath(TableView*, const IndexPath&) {}
    // Rows that can move get a handle while editing; a drag of it ends in `moveRowAtIndexPath`.
    virtual bool canMoveRowAtIndexPath(TableView*, const IndexPath&) { return false; }
    virtual void moveRowAtIndexPath(TableView*, const IndexPath& /*from*/, const IndexPath& /*to*/) {}
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual int heightForRowAtIndexPath(TableView*, const IndexPath&) { return 44; }
    virtual QWidget* viewForHeaderInSection(TableView*, int) { return nullptr; }
    virtual int heightForHeaderInSection(TableView*, int) { return 0; }
    virtual bool shouldHighlightRowAtIndexPath(TableView*, const IndexPath&) { return true; }
    virtual void didHighlightRowAtIndexPath(TableView*, const IndexPath&) {}
    virtual void didUnhighlightRowAtIndexPath(TableView*, const IndexPath&) {}
    virtual void didSelectRowAtIndexPath(TableView*, const IndexPath&) {}
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfSectionsInCollectionView(CollectionView*) { return 1; }
    virtual int numberOfItemsInSection(CollectionView*, int section) = 0;
    virtual QWidget* cellForItemAtIndexPath(CollectionView*, const IndexPath& path) = 0;
};

class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    virtual QSize sizeForItemAtIndexPath(CollectionView*, const IndexPath&) { return QSize(50, 50); }
    virtual QMargins insetForSectionAtIndex(CollectionView*, int) { return QMargins(); }
    virtual int minimumLineSpacingForSectionAtIndex(CollectionView*, int) { return 10; }
    virtual int minimumInteritemSpacingForSectionAtIndex(CollectionView*, int) { return 10; }
    virtual void willDisplayCell(CollectionView*, QWidget* /*cell*/, const IndexPath&) {}
    virtual void didSelectItemAtIndexPath(CollectionView*, const IndexPath&) {}
};

// The sections' rows as one list for Qt's view: each entry a header or a row, with its size.
class SectionedModel : public QAbstractListModel {
public:
    struct Entry {
        IndexPath path;
        bool header = false;
        QSize size;
    };
    void setEntries(std::vector<Entry> entries);
    // Every entry as wide as `width`; false when all already were.
    bool setWidth(int width);
    const std::vector<Entry>& entries() const { return m_entries; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<Entry> m_entries;
};

class TableView : public QListView {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);
    // Not owned.
    void setDataSource(TableViewDataSource* dataSource) { m_dataSource = dataSource; }
    void setDelegate(TableViewDelegate* delegate) { m_delegate = delegate; }
    // Asks the data source and delegate afresh for every section, header and row.
    void reloadData();
    // The row's widget (null when the path is not shown).
    QWidget* cellForRowAtIndexPath(const IndexPath& path) const;
    // While editing, each row its data source lets edit shows a delete button.
    void setEditing(bool editing);
    bool isEditing() const { return m_editing; }
    // What the end of a handle's drag does: while editing, a movable row goes to another place
    // in its section. False (nothing told) otherwise.
    bool moveRow(const IndexPath& from, const IndexPath& to);
    // Outside editing, a left swipe over a row its data source lets edit shows that row's
    // delete button. False when the row offers none.
    bool swipeToDelete(const IndexPath& path);
    static constexpr int kSwipeDistance = 40;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The rows follow the list's width: a scroll bar that comes after the rows narrows it.
    void resizeEvent(QResizeEvent* event) override;

private:
    const SectionedModel::Entry* entryAt(const QModelIndex& index) const;
    void addDeleteButton(QWidget* cell, const IndexPath& path);

    SectionedModel m_model;
    TableViewDataSource* m_dataSource = nullptr;
    TableViewDelegate* m_delegate = nullptr;
    bool m_editing = false;
    QPersistentModelIndex m_highlighted;
    QPoint m_pressAt;
};

class CollectionView : public QListView {
    Q_OBJECT
public:
    explicit CollectionView(QWidget* parent = nullptr);
    void setDataSource(CollectionViewDataSource* dataSource) { m_dataSource = dataSource; }
    void setDelegate(CollectionViewDelegate* delegate) { m_delegate = delegate; }
    void reloadData();
    QWidget* cellForItemAtIndexPath(const IndexPath& path) const;
    // Selects the item without telling the delegate (as a screen restoring its choice does).
    void selectItemAtIndexPath(const IndexPath& path);
    IndexPath selectedItem() const;

private:
    SectionedModel m_model;
    CollectionViewDataSource* m_dataSource = nullptr;
    CollectionViewDelegate* m_delegate = nullptr;
};

} // namespace app::ui
