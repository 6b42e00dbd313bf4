// The weather request and the building of its forecast.
#include "boating/WeatherManager.h"
#include "utils/Utils.h"

#include "AppPlatform.h"
#include "foundation/FreedMemory.h"
#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"

#include <QThreadPool>

namespace app {

namespace {

// Turns a position into a weather URL, fetches the XML answer and builds the forecast from it on a
// separate thread. Communicator events come in through a listener object that tags them with a
// request number, and an event whose number is no longer the latest is dropped. A good answer
// starts a builder thread, which hands its forecast back through the scheduler to the main thread,
// where it is stored and passed to the delegate. The number is compared again at that point, since
// a newer request may have started during the build.
std::mutex g_instanceMutex;
std::unique_ptr<WeatherManager> g_instance;

// Writes fixed notation with six decimals, so 59.9139 becomes "59.913900"; QString::number uses a
// point whatever the locale, as a URL needs.
QString figure(double value)
{
    return QString::number(value, 'f', 6);
}

} // namespace

// Passes one request's events to the manager with the request's number.
class WeatherManager::Listener : public XMLCommunicatorDelegate {
public:
    // The number is fixed at construction, so a late event still carries its own request's number
    // and not the manager's current one.
    Listener(WeatherManager& manager, std::uint64_t request) : m_manager(manager), m_request(request) {}
    void willSendXmlRequest(XMLCommunicator*, const platform::net::UrlRequest& request) override
    {
        m_manager.willSend(m_request, request);
    }
    void didReceiveXmlResponse(XMLCommunicator*, const platform::net::UrlResponse& response) override
    {
        m_manager.receivedResponse(m_request, response);
    }
    void didXmlFailWithError(XMLCommunicator*, const platform::net::UrlError& error) override
    {
        m_manager.failed(m_request, error);
    }
    void finishedReceivingXmlData(XMLCommunicator* communicator, const QByteArray&,
                                  const platform::net::UrlResponse& response, const Json::Value* parsedResult) override
    {
        // The raw tree pointer always goes along; the shared one lets the builder thread keep the
        // tree without copying it.
        m_manager.finished(m_request, response, parsedResult, communicator ? communicator->deliveredTree() : nullptr);
    }

private:
    WeatherManager& m_manager;
    std::uint64_t m_request;
};

// Created on first use under the lock, so two simultaneous first calls get the same manager. The
// reference holds until resetInstance.
WeatherManager& WeatherManager::getInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = std::make_unique<WeatherManager>();
    return *g_instance;
}

void WeatherManager::resetInstance()
{
    // The manager is moved out under the lock but destroyed after it is released: its destructor
    // joins builder threads, and getInstance would otherwise block for that long.
    std::unique_ptr<WeatherManager> old;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        old = std::move(g_instance);
    }
}

WeatherManager::WeatherManager() : m_alive(std::make_shared<WeatherManager*>(this)) {}

WeatherManager::~WeatherManager()
{
    // Expires the weak pointers first, so a delivery still queued for the main thread finds no
    // manager. The builder threads are joined last.
    m_alive.reset();
    abortRequest();
    waitForBuilding();
}

void WeatherManager::waitForBuilding()
{
    // The list is swapped out under the lock and joined outside it. Joining ends the building; the
    // delivery itself goes through the scheduler.
    std::vector<Builder> builders;
    {
        std::lock_guard<std::mutex> lock(m_buildersMutex);
        builders.swap(m_builders);
    }
    for (Builder& builder : builders)
        builder.thread.join();
}

void WeatherManager::requestWeatherForecastWithDelegate(std::weak_ptr<WeatherManagerDelegate> delegate,
                                                        const std::optional<platform::LocationFix>& location)
{
    // Stored before the URL is checked, so that a failure found below reaches the new listener and
    // not the previous one.
    m_delegate = std::move(delegate);
    const QString url = weatherUrlwithLocation(location);
    if (url.isEmpty()) {
        abortRequest();
        ++m_requestNumber; // nothing built for an earlier request reaches this listener
        auto& settings = SettingsManager::getInstance();
        // An empty "URL" means the service is not configured and is noted as such; a URL with
        // unusable "PARAMS" is reported as a bad URL instead.
        if (settings.getSettingsValue("WEATHER").toMap().value("URL").toString().isEmpty()) {
            settings.noteServiceNotConfigured("WEATHER");
            reportFailure({kErrorServiceNotConfigured, "WeatherManager: no weather service in the settings"});
            return;
        }
        reportFailure({platform::net::kUrlErrorBadURL, "WeatherManager: the WEATHER setting does not make a URL"});
        return;
    }
    requestWeatherForecast(url);
}

QString WeatherManager::weatherUrlwithLocation(const std::optional<platform::LocationFix>& location)
{
    auto& settings = SettingsManager::getInstance();
    const QVariantMap weather = settings.getSettingsValue("WEATHER").toMap();
    const QString base = weather.value("URL").toString();
    // The parameters' template comes from the settings: filled only when it takes two
    // values, never handed to printf.
    const QString parameters = settings.formatSettingsValue(
        "WEATHER PARAMS", weather.value("PARAMS").toString(),
        {figure(location ? location->latitude : 0), figure(location ? location->longitude : 0)});
    if (base.isEmpty() || parameters.isEmpty())
        return "";
    return base + parameters;
}

void WeatherManager::requestWeatherForecast(const QString& url)
{
    if (m_inProgress)
        abortRequest();
    m_inProgress = true;
    // Raising the number makes events and builds of earlier requests stale: with 4 current,
    // anything tagged 3 is ignored.
    const std::uint64_t request = ++m_requestNumber;
    m_activeConnection = std::make_unique<XMLCommunicator>();
    m_activeConnection->setDelegate(std::make_shared<Listener>(*this, request));
    // The forecast reads no more times than it holds (one more, so that it sees the answer
    // went on): a longer answer's rest never becomes part of the tree.
    m_activeConnection->setMaxRepeatedElements(WeatherLocationForecastVO::kMaxTimeElements + 1);
    consoleLine("WeatherManager requests " + urlWithKeysMasked(url));
    m_activeConnection->requestXML(url);
}

void WeatherManager::abortRequest()
{
    if (!m_inProgress || !m_activeConnection)
        return;
    // Detached before the abort, so that the abort cannot report back as a failure of the request.
    m_activeConnection->setDelegate(nullptr);
    m_activeConnection->abortRequest();
    m_inProgress = false;
}

void WeatherManager::willSend(std::uint64_t request, const platform::net::UrlRequest& r)
{
    if (request != m_requestNumber)
        return;
    if (const auto listener = m_delegate.lock())
        listener->willSendXmlRequest(r);
}

void WeatherManager::receivedResponse(std::uint64_t request, const platform::net::UrlResponse& response)
{
    if (request != m_requestNumber)
        return;
    if (const auto listener = m_delegate.lock())
        listener->didReceiveXmlResponse(response);
}

void WeatherManager::reportFailure(const platform::net::UrlError& error)
{
    if (const auto listener = m_delegate.lock())
        listener->didXmlFailWithError(error);
    // Locked anew for the second call, because the first callback may have released the listener.
    if (const auto listener = m_delegate.lock())
        listener->forecastFetchedFailedWithError(error);
}

void WeatherManager::failed(std::uint64_t request, const platform::net::UrlError& error)
{
    if (request == m_requestNumber)
        reportFailure(error);
}

void WeatherManager::finished(std::uint64_t request, const platform::net::UrlResponse& response, const Json::Value* tree,
                              std::shared_ptr<const Json::Value> shared)
{
    if (request != m_requestNumber)
        return;
    // An error page or an answer that is not XML is a failure, not an empty forecast.
    if (response.statusCode < 200 || response.statusCode > 299 || !tree) {
        // A missing tree takes precedence over the status: a 500 without XML is described as not
        // XML, a 404 with a parsed page as HTTP status 404.
        const QString description =
            !tree ? "WeatherManager: the answer is not XML" : QString("WeatherManager: HTTP status %1").arg(response.statusCode);
        reportFailure({platform::net::kUrlErrorBadServerResponse, description});
        return;
    }
    // A large forecast's tree is taken as it is: copying it here would stop the window.
    std::shared_ptr<const Json::Value> ownTree = shared ? std::move(shared) : std::make_shared<const Json::Value>(*tree);
    platform::Scheduler& scheduler = AppPlatform::current().scheduler();
    std::weak_ptr<WeatherManager*> alive = m_alive;
    // Shared by the thread and its list entry, so the flag stays in place when the vector moves or
    // erases entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> lock(m_buildersMutex);
        for (auto it = m_builders.begin(); it != m_builders.end();) {
            // Joins just the threads that have raised their flag, so the main thread does not wait
            // for a build in progress. A std::thread must be joined before its entry is erased, or
            // the program terminates.
            if (it->done->load()) {
                it->thread.join();
                it = m_builders.erase(it);
            } else {
                ++it;
            }
        }
        // The thread captures the weak pointer rather than the manager, and the manager is reached
        // from the main thread alone.
        m_builders.push_back({std::thread([ownTree, &scheduler, alive, request, done] {
                                  auto forecast = BaseValueObject::initWithInfo<WeatherLocationForecastVO>(*ownTree);
                                  scheduler.runOnMain([ownTree, forecast, alive, request]() mutable {
                                      if (const auto manager = alive.lock())
                                          (*manager)->deliver(request, ownTree, forecast);
                                      // A large tree is freed on a worker, not on the main thread.
                                      if (ownTree.use_count() == 1)
                                          QThreadPool::globalInstance()->start([doomed = std::move(ownTree)]() mutable {
                                              doomed.reset();
                                              releaseFreedMemory();
                                          });
                                  });
                                  // Raised last, after the delivery is handed over, so a join that
                                  // follows it returns almost at once.
                                  done->store(true);
                              }),
                              done});
    }
    NotificationManager::getInstance().notifyListeners(kNotificationWeatherForecastUpdated,
                                                       QVariant::fromValue(static_cast<void*>(this)));
}

void WeatherManager::deliver(std::uint64_t request, std::shared_ptr<const Json::Value> tree,
                             std::shared_ptr<WeatherLocationForecastVO> forecast)
{
    // A forecast built for an earlier request came in late: the latest one's listener may be
    // another page.
    if (request != m_requestNumber)
        return;
    // Stored before the callbacks, so a listener that asks the manager for its forecast gets this
    // one.
    m_forecast = forecast;
    if (const auto listener = m_delegate.lock())
        listener->finishedParsingXmlData(tree.get());
    if (const auto listener = m_delegate.lock())
        listener->forecastFetchedSuccessfully(forecast);
}

} // namespace app
