// The AIS ship search: a search bar (a text field and a cancel button) over a list of hits,
// searching while the user types, from the second character on. A chosen hit goes to the
// page's delegate (the main screen). The page's empty area lets touches through to the map.
#pragma once
#include "boating/AISManager.h"
#include "controls/Control.h"
#include "ui/ItemViews.h"
#include "ui/ViewController.h"
#include "utils/NumberFormatter.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <vector>

namespace app {

class AISSearchViewController;

class AISSearchViewControllerDelegate {
public:
    virtual ~AISSearchViewControllerDelegate() = default;
    virtual void AISSearchViewControllerDidPressCancel(AISSearchViewController* page) = 0;
    virtual void AISSearchViewControllerDidBeginEditing(AISSearchViewController* page) = 0;
    virtual void AISSearchViewControllerDidSelectShip(AISSearchViewController* page, const AISShip& ship) = 0;
};

// The page's root: touches on its own empty area reach the views behind it (its mask is
// the region of its visible children).
class AISSearchView : public QWidget {
    Q_OBJECT
public:
    explicit AISSearchView(QWidget* parent = nullptr);
    // The child under the point; the view itself gives none.
    QWidget* hitTest(const QPoint& point) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateMask();
};

// Spins while a search runs; hidden when stopped.
class ActivityIndicatorView : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicatorView(QWidget* parent = nullptr);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_animating = false;
};

// The search text field: a typed edit goes to the page first, which may write it itself.
class AISSearchTextField : public QLineEdit {
    Q_OBJECT
public:
    using ShouldChange = std::function<bool(int start, int length, const QString& replacement)>;
    explicit AISSearchTextField(QWidget* parent = nullptr) : QLineEdit(parent) {}
    void setShouldChange(ShouldChange check) { m_shouldChange = std::move(check); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ShouldChange m_shouldChange;
};

class AISSearchShipCell : public QWidget {
    Q_OBJECT
public:
    explicit AISSearchShipCell(QWidget* parent = nullptr);
    void awakeFromNib();
    const std::optional<AISShip>& ship() const { return m_ship; }
    void setShip(const AISShip& ship);
    // Shared by every cell: up to one decimal, "M" after.
    static NumberFormatter& metersFormatter();
    // The image the flag view asked for last.
    QString flagImageName() const { return m_flagImageName; }

    QPointer<controls::ImageView> flagImageView;
    QPointer<QLabel> nameLabel, callsignLabel, lengthLabel, mmsiLabel, typeLabel;
    // The height in points of the separator line along the cell's bottom: one device pixel.
    double separatorHeightConstraint = 1;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<AISShip> m_ship;
    QString m_flagImageName;
};

class AISSearchViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit AISSearchViewController(QObject* parent = nullptr);
    ~AISSearchViewController() override;

    // Not owned; the delegate clears itself (or the page goes) first.
    AISSearchViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(AISSearchViewControllerDelegate* delegate) { m_delegate = delegate; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void createConstraints();

    void searchForText(const QString& text);
    // The message of a failed search; empty for a cancelled one.
    static QString textForError(const AISError& error);
    void didPressCancelButton();

    // The text field's listener.
    bool textFieldShouldChangeCharacters(int start, int length, const QString& replacement);
    void textFieldDidBeginEditing();
    void textFieldDidChangeText();
    bool textFieldShouldClear() { return true; }
    bool textFieldShouldReturn();
    void scrollViewWillBeginDragging();

    // The list.
    int numberOfRowsInSection(ui::TableView*, int section) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;
    void didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    void didHighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    void didUnhighlightRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;

    const std::optional<std::vector<AISShip>>& ships() const { return m_ships; }
    std::shared_ptr<AISDataTask> task() const { return m_task; }

    QPointer<QWidget> backgroundView, searchBackgroundView;
    QPointer<AISSearchTextField> textField;
    QPointer<QPushButton> cancelButton;
    QPointer<ui::TableView> tableView;
    QPointer<ActivityIndicatorView> activityIndicatorView;
    QPointer<QLabel> errorLabel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cancelTask();

    AISSearchViewControllerDelegate* m_delegate = nullptr;
    std::shared_ptr<AISDataTask> m_task;
    std::optional<std::vector<AISShip>> m_ships;
};

} // namespace app
