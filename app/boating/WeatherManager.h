// The weather forecast for a position: the request built from the "WEATHER" setting, the XML
// answer fetched, the forecast built off the main thread and handed to the one listener of the
// latest request on the main thread.
#pragma once
#include "boating/WeatherForecast.h"
#include "foundation/XMLCommunicator.h"
#include "platform/location/LocationManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace app {

// Every operation is optional; all run on the main thread.
class WeatherManagerDelegate {
public:
    virtual ~WeatherManagerDelegate() = default;
    virtual void willSendXmlRequest(const platform::net::UrlRequest&) {}
    virtual void didReceiveXmlResponse(const platform::net::UrlResponse&) {}
    // Followed by `forecastFetchedFailedWithError`.
    virtual void didXmlFailWithError(const platform::net::UrlError&) {}
    virtual void forecastFetchedFailedWithError(const platform::net::UrlError&) {}
    // Followed by `forecastFetchedSuccessfully`.
    virtual void finishedParsingXmlData(const Json::Value*) {}
    virtual void forecastFetchedSuccessfully(std::shared_ptr<WeatherLocationForecastVO>) {}
};

class WeatherManager {
public:
    static WeatherManager& getInstance();
    // Drops the manager, its request and the forecasts being built (a new home, tests).
    static void resetInstance();

    WeatherManager();
    ~WeatherManager();

    // The listener replaces any earlier one and is held weakly: a page gone before the answer
    // gets nothing.
    void requestWeatherForecastWithDelegate(std::weak_ptr<WeatherManagerDelegate> delegate,
                                            const std::optional<platform::LocationFix>& location);
    // The setting's "URL" followed by its "PARAMS" filled with the latitude and the longitude
    // ("%f"); "" when "PARAMS" does not take two values.
    QString weatherUrlwithLocation(const std::optional<platform::LocationFix>& location);
    void requestWeatherForecast(const QString& url);
    void abortRequest();

    std::weak_ptr<WeatherManagerDelegate> delegate() const { return m_delegate; }
    bool inProgress() const { return m_inProgress; }
    std::shared_ptr<WeatherLocationForecastVO> forecast() const { return m_forecast; }
    // Joins the forecasts being built (tests that need the work finished).
    void waitForBuilding();

private:
    class Listener;
    friend class Listener;
    void willSend(std::uint64_t request, const platform::net::UrlRequest& r);
    void receivedResponse(std::uint64_t request, const platform::net::UrlResponse& response);
    void failed(std::uint64_t request, const platform::net::UrlError& error);
    // `shared`: the tree itself when the communicator hands it over, kept rather than copied.
    void finished(std::uint64_t request, const platform::net::UrlResponse& response, const Json::Value* tree,
                  std::shared_ptr<const Json::Value> shared = nullptr);
    void deliver(std::uint64_t request, std::shared_ptr<const Json::Value> tree,
                 std::shared_ptr<WeatherLocationForecastVO> forecast);
    void reportFailure(const platform::net::UrlError& error);

    std::weak_ptr<WeatherManagerDelegate> m_delegate;
    bool m_inProgress = false;
    std::unique_ptr<XMLCommunicator> m_activeConnection;
    std::shared_ptr<WeatherLocationForecastVO> m_forecast;
    // Each request has its number; only the latest one's answer is delivered.
    std::uint64_t m_requestNumber = 0;
    // Gone with the manager: work queued for the main thread checks it first.
    std::shared_ptr<WeatherManager*> m_alive;
    // One thread per answer; a finished one is joined when the next answer arrives.
    struct Builder {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_buildersMutex;
    std::vector<Builder> m_builders;
};

} // namespace app
