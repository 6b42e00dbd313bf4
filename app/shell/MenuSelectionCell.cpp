/*
 * Lays out a titled row of round picture items and keeps one selected index that drives how they
 * are drawn. The cell is both data source and delegate of its collection view: setItems reloads
 * the row, the collection asks back for item widgets, and willDisplayCell gives each its selected
 * look. A user's choice arrives in didSelectItemAtIndexPath and a programmatic one in
 * setSelectedItemIndex; both store the index first and then call showSelection, but only the
 * user's choice is passed on to the delegate. The grid depends on the row's width, so it is worked
 * out again after a resize and after new items.
 */
#include "shell/MenuSelectionCell.h"

#include "AppPlatform.h"
#include "controls/Control.h"
#include "look/Talvo.h"
#include "ui/Animation.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace app {

namespace {
// The row, with its insets settable from the cell: one line of items that never wraps (the
// last item's grid cell ends with a spacing the row has no room for, which would push it onto
// a hidden second line) and never scrolls, its wheel left to the menu around it.
class ItemRow : public ui::CollectionView {
public:
    explicit ItemRow(QWidget* parent) : ui::CollectionView(parent) { setWrapping(false); }
    using QAbstractScrollArea::setViewportMargins;

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

// The thickness of one device pixel in layout points: a scale of 2 gives 0.5. Without a platform
// the scale counts as 1, and the lower bound of 1 keeps a zero scale from dividing.
double pixel()
{
    const int scale = AppPlatform::exists() ? AppPlatform::current().device().scale() : 1;
    return 1.0 / std::max(1, scale);
}
} // namespace

// ---- item

MenuSelectionCellCollectionViewCell::MenuSelectionCellCollectionViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("menuSelection.item");
    label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    controls::setTextColor(label, tlv_darkColor());
    controls::fitLabelFont(label, tlv_appLightFontWithSize(12), 0.8);
    // The unselected border is set here because the first paint may come before setSelected has
    // been called.
    m_borderWidth = borderWidthWithSelected(false);
    m_borderColor = borderColorWithSelected(false);
}

void MenuSelectionCellCollectionViewCell::setImage(const QImage& image)
{
    m_image = image;
    update();
}

QColor MenuSelectionCellCollectionViewCell::borderColorWithSelected(bool selected)
{
    return selected ? tlv_actionColor() : tlv_darkColor();
}

double MenuSelectionCellCollectionViewCell::borderWidthWithSelected(bool selected)
{
    return selected ? 2.0 : pixel();
}

// Applies the state even when it is unchanged, so callers that want to save the font fitting and
// the repaint compare first, as showSelection does.
void MenuSelectionCellCollectionViewCell::setSelected(bool selected)
{
    m_selected = selected;
    m_borderWidth = borderWidthWithSelected(selected);
    m_borderColor = borderColorWithSelected(selected);
    controls::fitLabelFont(label, selected ? tlv_appNormalFontWithSize(12) : tlv_appLightFontWithSize(12), 0.8);
    update();
}

void MenuSelectionCellCollectionViewCell::setHighlighted(bool highlighted)
{
    // Without this return a repeated press or release would start the fade again.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    ui::animateAlpha(this, highlighted ? 0.9 : 1.0, highlighted ? 100 : 330, ui::Curve::EaseInOut);
}

void MenuSelectionCellCollectionViewCell::resizeEvent(QResizeEvent*)
{
    // The caption gets what is left under the square picture: an item 56 wide and 76 high has a
    // caption 20 high starting at 56. The lower bound covers an item wider than it is high.
    label->setGeometry(0, width(), width(), std::max(0, height() - width()));
    // The caption's rectangle has just changed, so its font is fitted again, in the weight that
    // goes with the current selection.
    controls::fitLabelFont(label, m_selected ? tlv_appNormalFontWithSize(12) : tlv_appLightFontWithSize(12), 0.8);
}

void MenuSelectionCellCollectionViewCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its outline, so the circle shrinks by half the border on each side to
    // keep the stroke inside the square. With a border of 2 on a 56 point square it runs from 1 to
    // 55.
    const QRectF circle = QRectF(imageRect()).adjusted(m_borderWidth / 2, m_borderWidth / 2, -m_borderWidth / 2,
                                                        -m_borderWidth / 2);
    QPainterPath clip;
    clip.addEllipse(QRectF(imageRect()));
    if (!m_image.isNull()) {
        // The clip rounds off the picture only; restoring the painter afterwards leaves the border
        // free of it.
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(QRectF(imageRect()), m_image);
        painter.restore();
    }
    painter.setPen(QPen(m_borderColor, m_borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
}

void MenuSelectionCellCollectionViewCell::mousePressEvent(QMouseEvent* event)
{
    setHighlighted(true);
    event->ignore(); // the collection selects on the click
}

void MenuSelectionCellCollectionViewCell::mouseReleaseEvent(QMouseEvent* event)
{
    setHighlighted(false);
    event->ignore();
}

// ---- cell

MenuSelectionCell::MenuSelectionCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("MenuSelectionCell");
    titleLabel = new QLabel(this);
    titleLabel->setObjectName("menuSelection.title");
    titleLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // placeItems casts this pointer back to ItemRow with a static_cast, so the object made here
    // has to stay an ItemRow.
    collectionView = new ItemRow(this);
    collectionView->setObjectName("menuSelection.items");
    collectionView->setFrameShape(QFrame::NoFrame);
    collectionView->setStyleSheet("background: transparent");
    // The selection shows as the picture's border, not as a filled box.
    QPalette items = collectionView->palette();
    items.setColor(QPalette::Highlight, Qt::transparent);
    collectionView->setPalette(items);
    collectionView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    collectionView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    collectionView->setDataSource(this);
    collectionView->setDelegate(this);
    separator = new QWidget(this);
    separator->setObjectName("menuSelection.separator");
    // A plain QWidget paints its Window colour only with this switched on; the line would be
    // invisible otherwise.
    separator->setAutoFillBackground(true);
    QPalette palette = separator->palette();
    palette.setColor(QPalette::Window, tlv_thinSeparatorColor());
    separator->setPalette(palette);
}

void MenuSelectionCell::resizeEvent(QResizeEvent*)
{
    // "V:|[title(36)][collection]-16-[separator(pixel)]", the separator's top 16 above the bottom.
    const int w = width();
    // At a height of 144 the separator starts at 128 and the row gets 128 - 16 - 36 = 76 points,
    // exactly kItemHeight.
    const int separatorTop = height() - 16;
    titleLabel->setGeometry(16, 0, std::max(0, w - 32), kTitleHeight);
    collectionView->setGeometry(0, kTitleHeight, w, std::max(0, separatorTop - 16 - kTitleHeight));
    // Widget geometry is in whole points, so half a point on a scale of 2 is rounded up to 1.
    separator->setGeometry(16, separatorTop, std::max(0, w - 32), std::max(1, static_cast<int>(std::ceil(pixel()))));
    placeItems();
}

void MenuSelectionCell::placeItems()
{
    // Each item in a grid cell as wide as the item and the spacing after it, from the top:
    // the row starts 24 points in and keeps every item (and its label) whole. A point less
    // of margin keeps the last cell from wrapping on rounding.
    const int spacing = std::max(0, interitemSpacingForWidth(collectionView->width()));
    // The grid size below already contains the gap, and spacing set here would add to it.
    collectionView->setSpacing(0);
    // For a row 375 wide the gap is 34 and a grid cell 90. With a left margin of 23 the fourth
    // item ends at 23 + 270 + 56 = 349, inside the row, though its grid cell reaches 383.
    collectionView->setGridSize(QSize(kItemWidth + spacing, kItemHeight));
    static_cast<ItemRow*>(collectionView)->setViewportMargins(std::max(0, kSideInset - 1), 0,
                                                            std::max(0, kSideInset - spacing - 1), 0);
}

// Takes two insets and four items off the width and shares the rest among three gaps, rounded
// down: 375 gives 103 / 3, so 34. Below 272 the result is negative, which placeItems turns into 0.
int MenuSelectionCell::interitemSpacingForWidth(int width)
{
    return static_cast<int>(std::floor((width - 2 * kSideInset - 4 * kItemWidth) / 3.0));
}

// The lists compare by shared pointer, so new item objects with the same picture and text count as
// different and reload the row.
void MenuSelectionCell::setItems(const MenuSelectionCellItems& items)
{
    if (items == m_items)
        return;
    m_items = items;
    collectionView->reloadData();
    placeItems();
}

// Does not call the delegate. Items have to be set first, since with an empty list any index is
// out of range and ignored.
void MenuSelectionCell::setSelectedItemIndex(unsigned index)
{
    if (index == m_selectedItemIndex || index >= m_items.size())
        return;
    m_selectedItemIndex = index;
    showSelection();
}

// Callers store the new index beforehand. Should the collection answer the selection by calling
// didSelectItemAtIndexPath, the index already matches and that call ends at its guard.
void MenuSelectionCell::showSelection()
{
    collectionView->selectItemAtIndexPath({0, static_cast<int>(m_selectedItemIndex)});
    for (unsigned i = 0; i < m_items.size(); ++i)
        if (auto* cell = itemCell(i))
            if (cell->isSelected() != (i == m_selectedItemIndex))
                cell->setSelected(i == m_selectedItemIndex);
}

// Null when the collection has no widget for the index or has one of another type, so callers test
// the result.
MenuSelectionCellCollectionViewCell* MenuSelectionCell::itemCell(unsigned index) const
{
    return qobject_cast<MenuSelectionCellCollectionViewCell*>(
        collectionView->cellForItemAtIndexPath({0, static_cast<int>(index)}));
}

int MenuSelectionCell::numberOfItemsInSection(ui::CollectionView*, int)
{
    return static_cast<int>(m_items.size());
}

QWidget* MenuSelectionCell::cellForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& path)
{
    // A row outside the list still yields a widget, with no picture or caption, rather than null.
    auto* cell = new MenuSelectionCellCollectionViewCell;
    cell->setObjectName(QString("menuSelection.item.%1").arg(path.row));
    if (path.row >= 0 && path.row < static_cast<int>(m_items.size())) {
        const auto& item = m_items[static_cast<size_t>(path.row)];
        cell->setImage(item->image);
        cell->label->setText(item->text);
    }
    return cell;
}

QSize MenuSelectionCell::sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&)
{
    return QSize(kItemWidth, kItemHeight);
}

QMargins MenuSelectionCell::insetForSectionAtIndex(ui::CollectionView*, int)
{
    return QMargins(kSideInset, 0, kSideInset, 0);
}

int MenuSelectionCell::minimumInteritemSpacingForSectionAtIndex(ui::CollectionView* view, int)
{
    return interitemSpacingForWidth(view ? view->width() : 0);
}

void MenuSelectionCell::willDisplayCell(ui::CollectionView*, QWidget* cell, const ui::IndexPath& path)
{
    auto* item = qobject_cast<MenuSelectionCellCollectionViewCell*>(cell);
    if (!item)
        return;
    const bool selected = path.row == static_cast<int>(m_selectedItemIndex);
    // Set in both cases, because a new item widget starts unselected whatever the stored index is.
    item->setSelected(selected);
    if (selected)
        collectionView->selectItemAtIndexPath(path);
}

void MenuSelectionCell::didSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& path)
{
    // The negative test comes before the casts to unsigned. Choosing the current item again stops
    // here, so the delegate hears of changes only.
    if (path.row < 0 || static_cast<unsigned>(path.row) == m_selectedItemIndex ||
        static_cast<unsigned>(path.row) >= m_items.size())
        return;
    m_selectedItemIndex = static_cast<unsigned>(path.row);
    // Index and borders are up to date before the delegate runs, so it can read selectedItemIndex
    // and get the new value.
    showSelection();
    if (delegate)
        delegate->menuSelectionCellDidSelectItemAtIndex(this, m_selectedItemIndex);
}

} // namespace app
