// What the search page's result area is made of: the company and person row, the place row,
// the filter selector with its hit counts and the sorting panel.
#pragma once
#include "search/SearchResults.h"
#include "ui/AsyncImageView.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

namespace app {

// A company or person row: name, address, number or website, distance, logo, call action.
class ResultViewCell : public QWidget, public ui::AsyncImageViewDelegate {
    Q_OBJECT
public:
    static constexpr int kLogoWidth = 60, kLogoLeading = 10;

    explicit ResultViewCell(QWidget* parent = nullptr);

    void populate(const std::shared_ptr<BaseValueObject>& record);
    void clearCell();
    void setLogoVisible(bool visible);
    void callButtonClicked();

    void imageViewLoadedImage(ui::AsyncImageView* view, bool hasImage) override;
    void imageViewFailedToLoadImage(ui::AsyncImageView* view, const QString& error) override;

    QLabel *nameLabel, *addressLabel, *numberLabel, *distanceLabel;
    QWidget *logoContainer, *extraContent;
    ui::AsyncImageView* logoImageView;
    QPushButton* callButton;
    QPushButton* phoneButton; // the same button as the call button
    int logoWidth = 0, logoLeading = 0, extraContentHeight = 0;
    std::shared_ptr<BaseValueObject> baseValueObject;
    QString phoneNumber;
    // The image name the call button shows ("action_phone", "action_website").
    QString callButtonImage() const { return callButton->property("imageName").toString(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setName(const QString& name);
    void showName();
    void layOut();
    void setCallButtonImage(const QString& name);
};

// A place row: name, one-line address, distance.
class MapSearchViewCell : public QWidget {
    Q_OBJECT
public:
    explicit MapSearchViewCell(QWidget* parent = nullptr);
    void populate(const std::shared_ptr<BaseValueObject>& record);
    void clearCell();
    QLabel *nameLabel, *addressLabel, *distanceLabel;
};

// The bundle's image of that name (".png" added when it has no type); empty when missing.
QPixmap bundlePixmap(const QString& name);

// "tel:" and the number cleaned for dialling, only when that reads as a plain number
// ("+" and digits): a server text never reaches the dialler as an address.
std::optional<QString> telephoneUrl(const QString& number);

// The distance text of a row: only when the record has a place and the device a position.
QString distanceTextFor(const BaseValueObject& record);

class FilterStateSelectorDelegate {
public:
    virtual ~FilterStateSelectorDelegate() = default;
    virtual void filterStateChanged(int state) = 0;
    virtual void optionButtonToggled(bool selected) = 0;
};

// Three filter buttons with their hit counts and the options button of the sorting panel.
class FilterStateSelectorView : public QWidget {
    Q_OBJECT
public:
    explicit FilterStateSelectorView(QWidget* parent = nullptr);

    void setDelegate(FilterStateSelectorDelegate* delegate) { m_delegate = delegate; }
    void companyFilterStateSelected();
    void personFilterStateSelected();
    void mapFilterStateSelected();
    void notifyDelegateOptionButtonToggled();
    // From the model's filter state and current metadata.
    void updateStates();
    void updateStates(int state);
    void setButtonText(QPushButton* button, int number);
    void setOptionsSelected(bool selected);
    static QLinearGradient backgroundGradient(int height);
    // "" for 0 (or less), the number up to 99, "99+" from 100.
    static QString countText(int number);
    static bool isSelected(const QPushButton* button) { return button->isChecked(); }

    QPushButton *companyButton, *personButton, *mapButton, *optionsButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void notifyDelegateFilterStateChanged(int state);

    FilterStateSelectorDelegate* m_delegate = nullptr;
    int m_state = 0;
};

class SortSelectorDelegate {
public:
    virtual ~SortSelectorDelegate() = default;
    virtual void sortingStateChanged(int state) = 0;
};

// The sorting panel: an alphabetical and a proximity toggle.
class SortSelectorView : public QWidget {
    Q_OBJECT
public:
    enum { kRelevance = 90, kProximity = 91, kAlphabetical = 93 };

    explicit SortSelectorView(QWidget* parent = nullptr);
    void setDelegate(SortSelectorDelegate* delegate) { m_delegate = delegate; }
    void proximitySelected();
    void alphabeticSelected();
    void notifyDelegateSortingStateChanged(int state);
    void updateStates();

    int sortingState = kRelevance;
    QLabel *headingLabel, *proximityButtonLabel, *alphabeticButtonLabel, *proximityIcon;
    QPushButton *proximityButton, *alphabeticButton;
    // The icon asked for ("sort_location.png" or "sort_location_disabled.png").
    QString proximityIconName;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SortSelectorDelegate* m_delegate = nullptr;
};

} // namespace app
