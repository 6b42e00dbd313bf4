// The panel about a point pressed and held on the map: its address (reverse geocoding), its
// distance and compass direction from the boat, its coordinates, the forecast there, and the
// actions navigate to and new route. On tablets one panel is made for each press and shown as
// a popover; on phones one panel lives at the bottom of the root screen and follows every press.
#pragma once
#include "boating/WeatherViewController.h"
#include "platform/notifications/NotificationCenter.h"
#include "search/GeoCoderManager.h"
#include "ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

namespace app {

class LongHoldViewController : public ui::ViewController {
public:
    static constexpr int kGeocodingAccuracy = 25000;

    // The phone's panel: the point comes with each long press once `awakeFromNib` has run.
    explicit LongHoldViewController(QObject* parent = nullptr);
    // A panel for a known point (tablets).
    LongHoldViewController(const QString& nibName, const platform::LocationFix& location, QObject* parent = nullptr);
    ~LongHoldViewController() override;

    // Listens for the long press: each one with a point restarts the look-ups for it.
    void awakeFromNib();
    void setLongHoldLocation(const platform::Notification& notification);
    // Reverse geocoding and the forecast for the point.
    void locationReady();
    void refreshForecast();
    void initSpinner();

    void receivedGeoCode(const std::shared_ptr<ReverseGeocodeLocation>& place, int error);
    // The place line over the point's own distance, bearing and coordinates.
    void showPlaceLine(const QString& placeLine);
    void forecastFetchedSuccessfully(const std::shared_ptr<WeatherLocationForecastVO>& forecast);
    // The spinner stops and the weather area says that the forecast could not be fetched;
    // the next look-up (the panel opened again) tries anew.
    virtual void forecastFetchedFailedWithError(const platform::net::UrlError& error);

    // The actions: the weather screen for the point, navigation to it, a new route from it.
    void showWeather();
    void navigateTo();
    void newRoute();
    void closeLongHold();

    std::optional<platform::LocationFix> location() const { return m_location; }
    // The place line: "road, municipality", the municipality, the city, or "-".
    static QString placeText(const ReverseGeocodeLocation* place);

    QLabel* geoAndDistanceLabel() const { return m_geoAndDistanceLabel; }
    QWidget* weatherContainer() const { return m_weatherContainer; }
    WeatherCollectionViewCell* weatherView() const { return m_weatherView; }
    // The activity indicator while the forecast loads; none once it has come.
    QLabel* spinner() const { return m_spinner; }
    // Shown in the weather area while the last forecast look-up failed.
    QLabel* forecastFailureLabel() const { return m_forecastFailureLabel; }
    QPushButton* closeButton() const { return m_closeButton; }
    QPushButton* routeButton() const { return m_routeButton; }
    QPushButton* navigateToButton() const { return m_navigateToButton; }

protected:
    void viewDidLoad() override;
    // Keeps the spinner in the middle of the weather area as the area is laid out.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Listener;
    void centreSpinner();
    // Without a weather service set up it says so, else that the forecast could not be fetched.
    void showForecastFailure(bool notConfigured = false);
    std::shared_ptr<Listener> m_listener;
    std::optional<platform::LocationFix> m_location;
    bool m_listening = false;
    QPointer<QLabel> m_geoAndDistanceLabel;
    QPointer<QWidget> m_weatherContainer;
    QPointer<WeatherCollectionViewCell> m_weatherView;
    QPointer<QLabel> m_spinner;
    QPointer<QLabel> m_forecastFailureLabel;
    QPointer<QPushButton> m_closeButton, m_routeButton, m_navigateToButton;
};

} // namespace app
