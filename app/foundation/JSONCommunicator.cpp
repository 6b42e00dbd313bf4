// One JSON request at a time over the application's URL connection.
#include "foundation/JSONCommunicator.h"

#include "AppPlatform.h"
#include "foundation/FreedMemory.h"
#include "foundation/TVLog.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QJsonObject>

#include <json/json.h>

namespace app {

namespace {

using platform::net::UrlConnection;
using platform::net::UrlRequest;

// The status bar's indicator is one for the whole application: its changes are recorded.
// A new application (a test's) starts with it hidden.
bool g_activityIndicatorVisible = false;
const AppPlatform* g_activityIndicatorPlatform = nullptr;

QString figure(double value)
{
    return QString::number(value, 'f', 6);
}

// The tree of a text the scan has found well-formed. The scan holds every answer, whole or cut,
// to the standard's grammar; the reader, more lenient in places (trailing commas, numbers such
// as "01", text after a zero byte), only builds it.
std::optional<Json::Value> buildTree(const char* begin, const char* end)
{
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    builder["failIfExtra"] = true;
    builder["allowComments"] = false;
    // The reader counts the values inside the deepest of the scan's kJsonNestingLimit
    // containers as one level more.
    builder["stackLimit"] = kJsonNestingLimit + 1;
    Json::Value value;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(begin, end, &value, nullptr))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // past the reader's own limits, which the scan keeps within
    }
    if (!value.isObject() && !value.isArray())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Json::Value> parseJsonDocument(const QByteArray& body)
{
    return parseJsonDocument(body, JsonListCut{}, nullptr);
}

std::optional<Json::Value> parseJsonDocument(const QByteArray& body, const JsonListCut& cut, bool* dropped)
{
    if (dropped)
        *dropped = false;
    // Checked in place: decoding a large answer into a string would double it.
    if (body.isEmpty() || !isValidUtf8(body.constData(), body.constData() + body.size()))
        return std::nullopt;
    const JsonCutText text = cutJsonLists(body.constData(), body.constData() + body.size(), cut);
    if (!text.wellFormed)
        return std::nullopt;
    if (!text.dropped)
        return buildTree(body.constData(), body.constData() + body.size());
    if (dropped)
        *dropped = true;
    return buildTree(text.text.data(), text.text.data() + text.text.size());
}

JSONCommunicator::JSONCommunicator() = default;

JSONCommunicator::~JSONCommunicator()
{
    if (m_activeConnection)
        abortRequest();
}

void JSONCommunicator::setActivityIndicatorVisible(bool visible)
{
    if (!AppPlatform::exists())
        return;
    if (g_activityIndicatorPlatform != &AppPlatform::current()) {
        g_activityIndicatorPlatform = &AppPlatform::current();
        g_activityIndicatorVisible = false;
    }
    if (g_activityIndicatorVisible == visible)
        return;
    g_activityIndicatorVisible = visible;
    AppPlatform::current().recorders().activityIndicator.record("networkActivityIndicatorVisible",
                                                                 QJsonObject{{"visible", visible}});
}

void JSONCommunicator::requestJSON(const QString& url)
{
    UrlRequest request;
    request.url = QUrl(url);
    begin(request);
}

void JSONCommunicator::requestJSONWithUrl(UrlRequest request)
{
    begin(request);
}

void JSONCommunicator::begin(UrlRequest& request)
{
    if (m_timeoutInterval == 0)
        m_timeoutInterval = kDefaultTimeout;
    abortRequest();
    if (!m_responseData)
        m_responseData.emplace();
    m_responseData->clear();
    m_responseBytes = 0;
    m_searchStartTime = AppPlatform::current().scheduler().now();
    m_inProgress = true;
    request.cachePolicy = m_cachePolicy;
    request.timeoutInterval = m_timeoutInterval;
    request.maxBodyBytes = m_maxResponseBytes > 0 ? m_maxResponseBytes : kDefaultMaxResponseBytes;
    UrlConnection::Handlers handlers;
    handlers.willSendRequest = [this](const UrlRequest& r) { willSendRequest(r); };
    handlers.didReceiveResponse = [this](const platform::net::UrlResponse& r) { didReceiveResponse(r); };
    handlers.didReceiveData = [this](const QByteArray& bytes) { didReceiveData(bytes); };
    handlers.didFailWithError = [this](const platform::net::UrlError& e) { didFail(e); };
    handlers.didFinishLoading = [this] { didFinishLoading(); };
    m_activeConnection = std::make_unique<UrlConnection>(std::move(request), std::move(handlers),
                                                         AppPlatform::current().scheduler());
    m_activeConnection->start();
}

void JSONCommunicator::dropConnection()
{
    if (!m_activeConnection)
        return;
    m_activeConnection->cancel();
    // It may be reporting right now: it is kept until the next one is dropped.
    m_retiredConnection = std::move(m_activeConnection);
}

void JSONCommunicator::abortRequest()
{
    ++*m_generation;
    if (m_activeConnection) {
        dropConnection();
        m_responseData.reset();
        m_inProgress = false;
    }
    setActivityIndicatorVisible(false);
}

void JSONCommunicator::willSendRequest(const UrlRequest& request)
{
    setActivityIndicatorVisible(true);
    m_byteCount = 0;
    appLog("JSONCommunicator: willSendRequest (" + platform::net::redactedUrl(request.url) + ")", kLogDebug);
    if (m_delegate)
        m_delegate->willSendJSONRequest(this, request);
}

void JSONCommunicator::didReceiveResponse(const platform::net::UrlResponse& response)
{
    if (!m_responseData)
        return;
    // A redirect's body is not part of the answer.
    m_responseData->clear();
    m_responseBytes = 0;
    if (m_delegate)
        m_delegate->didReceiveJSONResponse(this, response);
}

void JSONCommunicator::didReceiveData(const QByteArray& bytes)
{
    setActivityIndicatorVisible(true);
    if (m_responseData) {
        m_responseData->push_back(bytes);
        m_responseBytes += bytes.size();
    }
    m_byteCount += static_cast<float>(bytes.size());
}

void JSONCommunicator::didFail(const platform::net::UrlError& error)
{
    if (error.code == platform::net::kUrlErrorDataLengthExceedsMaximum) {
        // The transport stopped at the cap: reported as an answer that cannot be read.
        appLog("JSONCommunicator: answer larger than " +
                   QString::number(m_maxResponseBytes > 0 ? m_maxResponseBytes : kDefaultMaxResponseBytes) + " bytes",
               kLogError);
        setActivityIndicatorVisible(false);
        m_searchStartTime.reset();
        m_responseData.reset();
        dropConnection();
        m_inProgress = false;
        if (m_delegate)
            m_delegate->finishedReceivingJSONData(this, nullptr);
        return;
    }
    appLog("JSONCommunicator: Connection failed: " + error.description, kLogError);
    setActivityIndicatorVisible(false);
    // Cleared before the report, so the delegate may start its next request from there.
    m_responseData.reset();
    dropConnection();
    m_inProgress = false;
    if (m_delegate)
        m_delegate->didJSONFailWithError(this, error);
}

void JSONCommunicator::didFinishLoading()
{
    appLog("JSONCommunicator: connectionDidFinishLoading", kLogDebug);
    setActivityIndicatorVisible(false);
    std::vector<QByteArray> pieces = m_responseData ? std::move(*m_responseData) : std::vector<QByteArray>();
    const qint64 size = m_responseData ? m_responseBytes : 0;
    m_downloadSizeInKiloBytes = static_cast<float>(size) / 1024.0f;
    const double seconds = m_searchStartTime ? AppPlatform::current().scheduler().now() - *m_searchStartTime : 0.0;
    // A transfer that took no measurable time has no speed to speak of.
    m_downloadSpeedKiloBytesPerSecond = seconds > 0 ? static_cast<float>(m_downloadSizeInKiloBytes / seconds) : 0.0f;
    appLog("JSONCommunicator: ---> new connection speed calculated: " + figure(m_downloadSpeedKiloBytesPerSecond) +
               " kbps (size " + figure(m_downloadSizeInKiloBytes) + " kb)",
           kLogDebug);
    m_searchStartTime.reset();
    dropConnection();
    m_inProgress = false;
    m_responseData.reset();
    const auto read = [cut = m_listCut, reducer = m_reducer](const QByteArray& body, bool* dropped) {
        std::optional<Json::Value> parsed = cut ? parseJsonDocument(body, *cut, dropped) : parseJsonDocument(body);
        if (parsed && reducer)
            reducer(*parsed);
        return parsed;
    };
    if (size <= kReadOnMainBytes || !AppPlatform::exists()) {
        bool dropped = false;
        const std::optional<Json::Value> parsed = read(platform::net::joinedBody(pieces, size), &dropped);
        deliver(parsed, dropped);
        return;
    }
    // A large answer is read and cut down on a worker; the main thread takes only the result.
    const std::weak_ptr<std::uint64_t> generation = m_generation;
    const std::uint64_t asked = *m_generation;
    // On Qt's pool, which the application object waits for as it goes: no read outlives it.
    QThreadPool::globalInstance()->start([this, pieces = std::move(pieces), size, read, generation, asked]() mutable {
        bool dropped = false;
        std::shared_ptr<std::optional<Json::Value>> parsed;
        {
            QByteArray body = platform::net::joinedBody(pieces, size);
            pieces.clear();
            parsed = std::make_shared<std::optional<Json::Value>>(read(body, &dropped));
        }
        // The body and what the cut dropped are freed: the allocator hands them back.
        releaseFreedMemory();
        // Through the application object, which outlives every platform a test makes.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(application, [this, parsed, dropped, generation, asked] {
            const std::shared_ptr<std::uint64_t> current = generation.lock();
            if (!current || *current != asked)
                return; // the communicator is gone, or asked again since
            deliver(*parsed, dropped);
        }, Qt::QueuedConnection);
    });
}

void JSONCommunicator::deliver(const std::optional<Json::Value>& parsed, bool cut)
{
    m_answerWasCut = cut;
    if (m_delegate)
        m_delegate->finishedReceivingJSONData(this, parsed ? &*parsed : nullptr);
}

} // namespace app
