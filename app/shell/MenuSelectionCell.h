// A table cell with a title over one row of round picture buttons with captions, exactly one
// of them selected. The cell keeps the selected index and tells its delegate only of changes.
#pragma once
#include "ui/ItemViews.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace app {

class MenuSelectionCell;

struct MenuSelectionCellItem {
    MenuSelectionCellItem(const QImage& image, const QString& text) : image(image), text(text) {}
    QImage image;
    QString text;
};
using MenuSelectionCellItems = std::vector<std::shared_ptr<const MenuSelectionCellItem>>;

class MenuSelectionCellDelegate {
public:
    virtual ~MenuSelectionCellDelegate() = default;
    virtual void menuSelectionCellDidSelectItemAtIndex(MenuSelectionCell* cell, unsigned index) = 0;
};

// One item: a circular picture (its border marks the selection) over a caption.
class MenuSelectionCellCollectionViewCell : public QWidget {
    Q_OBJECT
public:
    explicit MenuSelectionCellCollectionViewCell(QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QLabel* label = nullptr;

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    static QColor borderColorWithSelected(bool selected);
    static double borderWidthWithSelected(bool selected);
    double borderWidth() const { return m_borderWidth; }
    QColor borderColor() const { return m_borderColor; }
    // The square the picture takes: the width of the cell, at its top.
    QRect imageRect() const { return QRect(0, 0, width(), width()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    bool m_selected = false;
    bool m_highlighted = false;
    double m_borderWidth = 0;
    QColor m_borderColor;
};

class MenuSelectionCell : public QWidget,
                          public ui::CollectionViewDataSource,
                          public ui::CollectionViewDelegate {
    Q_OBJECT
public:
    explicit MenuSelectionCell(QWidget* parent = nullptr);

    static constexpr int kTitleHeight = 36;
    static constexpr int kItemWidth = 56;
    static constexpr int kItemHeight = 76;
    static constexpr int kSideInset = 24;

    QLabel* titleLabel = nullptr;
    ui::CollectionView* collectionView = nullptr;
    QWidget* separator = nullptr;
    MenuSelectionCellDelegate* delegate = nullptr; // not owned

    const MenuSelectionCellItems& items() const { return m_items; }
    // Reloads the row only when the items differ from the current ones.
    void setItems(const MenuSelectionCellItems& items);
    unsigned selectedItemIndex() const { return m_selectedItemIndex; }
    // Ignored when unchanged or not smaller than the number of items.
    void setSelectedItemIndex(unsigned index);
    // The spacing between items for a row `width` points wide (four items between two insets).
    static int interitemSpacingForWidth(int width);

    int numberOfItemsInSection(ui::CollectionView*, int section) override;
    QWidget* cellForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& path) override;
    QSize sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&) override;
    QMargins insetForSectionAtIndex(ui::CollectionView*, int) override;
    int minimumLineSpacingForSectionAtIndex(ui::CollectionView*, int) override { return 0; }
    int minimumInteritemSpacingForSectionAtIndex(ui::CollectionView* view, int) override;
    void willDisplayCell(ui::CollectionView*, QWidget* cell, const ui::IndexPath& path) override;
    void didSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& path) override;

    MenuSelectionCellCollectionViewCell* itemCell(unsigned index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showSelection();
    void placeItems();

    MenuSelectionCellItems m_items;
    unsigned m_selectedItemIndex = 0;
};

} // namespace app
