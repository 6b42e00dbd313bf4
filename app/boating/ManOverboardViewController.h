// The man-overboard screen: opening it raises the alarm. It records the boat's position and
// the time at that moment, shows them with the boat's VHF call sign and the emergency number
// and channel, fetches a small map of the spot, saves a picture of the whole screen to the
// photo album (at once when the map comes within half a second, else once without the map
// and again with it), and offers a call to the emergency number.
#pragma once
#include "platform/location/LocationManager.h"
#include "platform/scheduler/Scheduler.h"
#include "shell/AbstractMenuViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <optional>

class QWidget;

namespace platform {
struct Notification;
}

namespace app {

class ManOverboardViewController : public AbstractMenuViewController {
    Q_OBJECT
public:
    explicit ManOverboardViewController(QObject* parent = nullptr);
    ~ManOverboardViewController() override;

    // The call button's action: asks, then dials the emergency number.
    void callEmergency();
    // Opens the URL when the device can open it; otherwise nothing.
    static void openUrl(const QString& url);
    // The screen as one picture, saved to the photo album.
    void takeScreenshot();

    // What was recorded when the view loaded: the position (none without a fix) and the map
    // request (none without a position or when the template does not fit).
    const std::optional<platform::LocationFix>& location() const { return m_location; }
    const QString& mapRequest() const { return m_mapRequest; }
    // Where the map image is stored: "manOverBoard" in the documents folder.
    const QString& imagePath() const { return m_imagePath; }
    // The map image's size in pixels for the image view's size in points: doubled on screens
    // of scale 2 and more, each side truncated.
    static QSize mapPixels(double widthPoints, double heightPoints, int scale);
    // The static map request for a position; empty when the template is empty (no service) or
    // does not take (west, south, east, north, width, height, ring).
    static QString staticMapURL(const QString& format, double latitude, double longitude, int width, int height);

    QLabel* mapImageView() const { return m_mapImageView; }
    QPushButton* callButton() const { return m_callButton; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void showMapPicture(const QPixmap& picture);
    void fitMapPicture();
    void setLineThickness();
    void setLabels();
    void setValues();
    void getStaticMap();
    // The map's area says why it shows no map.
    void sayWhyNoMap(const QString& text);
    void imageLoaded(const platform::Notification& notification);

    std::optional<platform::LocationFix> m_location;
    QString m_imagePath;
    QString m_mapRequest;
    double m_mapHeight = 150; // points
    std::optional<platform::Scheduler::TimerId> m_screenshotTimer;

    QPointer<QLabel> m_mapImageView;
    // The map as it came (the chart's own or the service's), before it is fitted to the area.
    QPixmap m_mapPicture;
    QPointer<QLabel> m_latLabel, m_latValue, m_lonLabel, m_lonValue, m_timeLabel, m_timeValue;
    QPointer<QLabel> m_vhfLabel, m_vhfValue, m_emergencyLabel, m_emergencyNumber, m_vhfChannelLabel, m_vhfChannel;
    QPointer<QLabel> m_screenshotMessage;
    QPointer<QPushButton> m_callButton;
    std::vector<QPointer<QWidget>> m_lines; // the five separators
};

} // namespace app
