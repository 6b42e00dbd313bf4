// The boat instruments: speed over ground, trip, heading with its compass name and the
// position, refreshed by every location update, with share and trip-reset actions. Four
// panels (pad, phone strip, phone full screen, pad split pane) on one base that holds the
// shared number formatters and the builders of the panels' texts.
#pragma once
#include "platform/notifications/NotificationCenter.h"
#include "ui/AttributedString.h"
#include "ui/ViewController.h"
#include "utils/NumberFormatter.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>

namespace app {

class InstrumentsBaseViewController : public ui::ViewController {
    Q_OBJECT
public:
    using ui::ViewController::ViewController;

    // Made once per process, shared by every panel; the current locale's decimal style.
    static NumberFormatter& decimalFormatter();     // exactly one fraction digit
    static NumberFormatter& highDecimalFormatter(); // no fraction digits
    static NumberFormatter& degreesFormatter();     // at least 3 integer digits, "°" after
    static NumberFormatter& metersFormatter();      // up to one fraction digit, "m" after

    // The text bold at the big size in the dark colour, its first decimal separator small.
    static ui::AttributedString attributedStringWithDecimal(const QString& text, double sizeBig, double sizeSmall);
    static ui::AttributedString attributedStringWithDegrees(const QString& text, double size);
    // "<number> <direction>": the number (the degrees text before its "°") takes its width at
    // the big size but is clear; the direction is thin, small and dark.
    static ui::AttributedString attributedStringWithDirection(const QString& direction, const QString& degrees,
                                                              double sizeBig, double sizeSmall);

    // The outlets every panel has; each panel's layout makes them.
    QPointer<QLabel> speedLabel, tripLabel, headingLabel, directionLabel, latitudeLabel, longitudeLabel;
    QPointer<QPushButton> shareButton, resetButton;

    // Font sizes of one refresh.
    struct Sizes {
        double speedBig, speedSmall, tripBig, tripSmall, heading, directionBig, directionSmall;
    };

protected:
    // The labels' own sizes: figures big at their label's size, their separator at half of it.
    Sizes labelSizes(double directionSmall) const;
    // Fills the labels from a "kNotificationLocationUpdated" payload; unknown (negative or
    // missing) speed, trip or heading leave what the labels show.
    void refresh(const QVariantMap& data, const Sizes& sizes);
    // The figures as the position's state has them: all "-" before the first fix; while the
    // last fix is old (lost, no fix) speed and heading "-" and the position greyed.
    void showPositionState();
    // The share sheet for the current fix, pointing at the button; nothing without a fix.
    void shareFrom(QWidget* button);
    void listenToLocation();
    void stopListening();
    virtual void locationUpdated(const platform::Notification& event) = 0;
    // Share and reset titles, upper-cased.
    void setButtonTitles();
    static double fontSize(const QLabel* label);
    // "-" in the label's own size: a figure not known.
    static void showDash(QLabel* label);
};

// Pad: the instruments area, in a normal and an expanded layout.
class InstrumentsViewController : public InstrumentsBaseViewController {
    Q_OBJECT
public:
    explicit InstrumentsViewController(QObject* parent = nullptr);
    ~InstrumentsViewController() override;
    void loadView() override;
    void viewDidLoad() override;
    void setValuesWithData(const QVariantMap& data);
    // 2: the expanded layout, 1: the normal one; anything else is ignored.
    void selectNib(const platform::Notification& event);
    void shareLocation() { shareFrom(shareButton); }
    void resetTrip();
    QString nibName() const { return m_nibName; }

    QPointer<QLabel> latitudeLabel2, longitudeLabel2;
    std::optional<QVariantMap> lastData;

protected:
    void locationUpdated(const platform::Notification& event) override;

private:
    void loadNib(const QString& name);
    QString m_nibName;
    double m_directionSmall = 23; // the direction's size in the present layout
};

// Phone: the compact strip under the map.
class InstrumentsViewController_iPhone : public InstrumentsBaseViewController {
    Q_OBJECT
public:
    explicit InstrumentsViewController_iPhone(QObject* parent = nullptr);
    ~InstrumentsViewController_iPhone() override;
    void loadView() override;
    void viewDidLoad() override;
    void shareLocation() { shareFrom(shareButton); }

    QPointer<QLabel> headingTitleLabel, speedTitleLabel, tripTitleLabel;
    QPointer<QWidget> topSeparator;

protected:
    void locationUpdated(const platform::Notification& event) override;
};

// Phone: the full-screen instruments page.
class FullInstrumentsViewController_iPhone : public InstrumentsBaseViewController {
    Q_OBJECT
public:
    explicit FullInstrumentsViewController_iPhone(QObject* parent = nullptr);
    ~FullInstrumentsViewController_iPhone() override;
    void loadView() override;
    void viewDidLoad() override;
    void locationUpdatedDictionary(const QVariantMap& data);
    void share() { shareFrom(shareButton); }
    void resetTrip();
    // Closes the page: "kNotificationInstrumentsToggle" with NO.
    void fullscreen();
    bool prefersLightStatusBar() const { return true; }

    QPointer<QWidget> tripBackgroundView, separator1, separator2;
    QPointer<QPushButton> collapseButton;

protected:
    void locationUpdated(const platform::Notification& event) override;
};

// Pad: the instruments pane of the split screen.
class SplitInstrumentsViewController : public InstrumentsBaseViewController {
    Q_OBJECT
public:
    explicit SplitInstrumentsViewController(QObject* parent = nullptr);
    ~SplitInstrumentsViewController() override;
    void loadView() override;
    void viewDidLoad() override;
    void shareLocation() { shareFrom(shareButton); }
    void resetTrip();
    void closeFullscreen();

    QPointer<QPushButton> closeButton;

protected:
    void locationUpdated(const platform::Notification& event) override;
};

} // namespace app
