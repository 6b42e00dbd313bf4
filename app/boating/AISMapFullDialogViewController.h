// Everything known about one AIS ship: flag, name, type, status, speed, heading, dimensions,
// position, ETA, call sign, MMSI, IMO, destination and when the report came. The numbers use
// the boat instruments' formatters and two-size texts. On a tablet it is a panel beside the
// ship; on a phone a page of its own, with a drawing of a boat on tall screens. The MMSI opens
// a web image search for the ship.
#pragma once
#include "boating/AISShip.h"
#include "boating/InstrumentsBaseViewController.h"
#include "controls/Control.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <optional>

namespace app {

class AISMapFullDialogViewController;

class AISMapFullDialogViewControllerDelegate {
public:
    virtual ~AISMapFullDialogViewControllerDelegate() = default;
    virtual void AISMapFullDialogViewControllerDidPressClose(AISMapFullDialogViewController* page) = 0;
};

// Labels (and the titles of buttons, plain or the application's own) get their face at
// round(factor x size); plain views are descended into, any other view is left alone.
// Nothing happens for the factor 1.
void scaleFontsInViews(const QList<QWidget*>& views, double factor);

// Shows a page of its own over what is on screen: presented by the top-most controller of
// the key window (there is no navigation stack to push onto). False, and the page left to
// the caller, when nothing can present it.
bool showViewController(ui::ViewController* page, bool animated = true);

class AISMapFullDialogViewController : public InstrumentsBaseViewController {
    Q_OBJECT
public:
    // The tablet panel's size.
    static constexpr int kPanelWidth = 310;
    static constexpr int kPanelHeight = 440;

    explicit AISMapFullDialogViewController(const AISShip& ship, QObject* parent = nullptr);
    ~AISMapFullDialogViewController() override;

    // Not owned; the delegate clears itself (or the page goes) first.
    AISMapFullDialogViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(AISMapFullDialogViewControllerDelegate* delegate) { m_delegate = delegate; }

    const AISShip& ship() const { return m_ship; }
    // Refills a loaded page.
    void setShip(const AISShip& ship);
    void setLabelValuesWithShip(const AISShip& ship);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews();
    bool prefersStatusBarHidden() const override { return false; }
    // Light content.
    int preferredStatusBarStyle() const { return 1; }

    void didPressCloseButton();
    void didPressMMSINumber();

    // The texts of the page's values.
    static QString speedText(double metresPerSecond);
    // `metersFormatter` of the value when above 0, else "-".
    static QString metersText(double metres);
    // "ais_time_justnow" under a minute, else the locale's relative time of the report.
    static QString relativeTimeText(double reported, double now);
    // The report time as the locale's short date and long time.
    static QString dateTimeText(double reported);
    // "ais_time_received" with both; empty without a report time.
    static QString receivedText(const std::optional<double>& reported, double now);
    // The setting "AISImageSearchBaseURL" + "/search" with "q" (the ship's MMSI and name) and
    // "tbm" "isch"; invalid without the setting.
    static QUrl imageSearchURL(const AISShip& ship);

    // The image the flag view asked for last ("ais_flag_" + country code).
    QString flagImageName() const { return m_flagImageName; }

    QPointer<controls::LayerView> shadowLayer;
    QPointer<controls::ImageView> flagImageView;
    QPointer<QLabel> nameLabel, typeValueLabel, statusValueLabel, speedValueLabel, headingValueLabel,
        lengthValueLabel, widthValueLabel, draughtValueLabel, latitudeValueLabel, longitudeValueLabel, etaValueLabel,
        callsignValueLabel, imoValueLabel, destinationValueLabel, length2ValueLabel, width2ValueLabel,
        draught2ValueLabel, lengthTitleLabel, widthTitleLabel, draughtTitleLabel, timestampLabel;
    QPointer<QPushButton> mmsiValueButton, closeButton;
    QPointer<QWidget> paperboatView;

protected:
    void locationUpdated(const platform::Notification&) override {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AISMapFullDialogViewControllerDelegate* m_delegate = nullptr;
    AISShip m_ship;
    QString m_flagImageName;
};

} // namespace app
