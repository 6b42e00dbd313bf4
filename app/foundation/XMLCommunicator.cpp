// One XML request at a time over the application's URL connection.
#include "foundation/XMLCommunicator.h"

#include "AppPlatform.h"
#include "foundation/FreedMemory.h"
#include "foundation/TVLog.h"
#include "foundation/XMLReader.h"

#include <QCoreApplication>

#include <QThreadPool>

namespace app {

using platform::net::UrlConnection;
using platform::net::UrlRequest;

XMLCommunicator::~XMLCommunicator()
{
    abortRequest();
}

void XMLCommunicator::requestXML(const QString& url)
{
    UrlRequest request;
    request.url = QUrl(url);
    begin(std::move(request));
}

void XMLCommunicator::postToUrl(const QString& url, const QString& body)
{
    UrlRequest request;
    request.url = QUrl(url);
    request.method = "POST";
    request.body = body.toUtf8();
    begin(std::move(request));
}

void XMLCommunicator::begin(UrlRequest request)
{
    ++*m_generation;
    if (m_inProgress)
        abortRequest();
    m_responseData.emplace();
    m_responseBytes = 0;
    m_response = {};
    request.timeoutInterval = kTimeout;
    request.totalTimeoutInterval = kTotalTimeLimit;
    // The reader takes no more than this; the transfer stops the moment it is passed.
    request.maxBodyBytes = XMLReader::kMaxDocumentBytes;
    request.cachePolicy = 0;
    m_inProgress = true;

    UrlConnection::Handlers handlers;
    handlers.willSendRequest = [this](const UrlRequest& r) {
        if (const auto listener = m_delegate)
            listener->willSendXmlRequest(this, r);
    };
    handlers.didReceiveResponse = [this](const platform::net::UrlResponse& response) {
        // A second head (after a redirect) starts the answer again.
        m_responseData.emplace();
        m_responseBytes = 0;
        m_response = response;
        if (const auto listener = m_delegate)
            listener->didReceiveXmlResponse(this, response);
    };
    handlers.didReceiveData = [this](const QByteArray& bytes) {
        if (m_responseData) {
            m_responseData->push_back(bytes);
            m_responseBytes += bytes.size();
        }
    };
    handlers.didFailWithError = [this](const platform::net::UrlError& error) {
        appLog("XMLCommunticator: Connection failed: " + error.description, kLogInfo);
        const auto listener = m_delegate;
        m_responseData.reset();
        dropConnection();
        m_inProgress = false;
        if (listener)
            listener->didXmlFailWithError(this, error);
    };
    handlers.didFinishLoading = [this] {
        dropConnection();
        m_inProgress = false;
        std::vector<QByteArray> pieces = m_responseData ? std::move(*m_responseData) : std::vector<QByteArray>();
        const qint64 size = m_responseData ? m_responseBytes : 0;
        m_responseData.reset();
        const platform::net::UrlResponse response = m_response;
        const std::size_t maxRepeats = m_maxRepeats;
        QCoreApplication* application = QCoreApplication::instance();
        if (size <= kReadOnMainBytes || !application) {
            const QByteArray body = platform::net::joinedBody(pieces, size);
            const std::optional<Json::Value> tree = XMLReader::dictionaryForXMLData(body, maxRepeats);
            if (const auto listener = m_delegate)
                listener->finishedReceivingXmlData(this, body, response, tree ? &*tree : nullptr);
            return;
        }
        // A large document is joined and read on a worker; the main thread takes only the tree.
        const std::weak_ptr<std::uint64_t> generation = m_generation;
        const std::uint64_t asked = *m_generation;
        // On Qt's pool, which the application object waits for as it goes: no read outlives it.
        QThreadPool::globalInstance()->start([this, pieces = std::move(pieces), size, response, generation, asked,
                                              application, maxRepeats]() mutable {
            QByteArray body = platform::net::joinedBody(pieces, size);
            pieces.clear();
            std::optional<Json::Value> read = XMLReader::dictionaryForXMLData(body, maxRepeats);
            // Whoever lets the tree go last (a listener may keep it to build from), its memory
            // is handed back once it is freed.
            std::shared_ptr<const Json::Value> tree;
            if (read)
                tree.reset(new Json::Value(std::move(*read)), [](const Json::Value* freed) {
                    delete freed;
                    releaseFreedMemory();
                });
            QMetaObject::invokeMethod(application, [this, body = std::move(body), response, tree, generation, asked]() mutable {
                const std::shared_ptr<std::uint64_t> current = generation.lock();
                if (current && *current == asked) {
                    m_deliveredTree = tree;
                    if (const auto listener = m_delegate)
                        listener->finishedReceivingXmlData(this, body, response, tree.get());
                    m_deliveredTree.reset();
                }
                // A large tree and body nobody kept are freed on a worker, not here.
                QThreadPool::globalInstance()->start([doomed = std::move(tree), body = std::move(body)]() mutable {
                    // The tree's own deleter asks for the trim, which then also covers the body.
                    const bool noTree = !doomed;
                    doomed.reset();
                    body = QByteArray();
                    if (noTree)
                        releaseFreedMemory();
                });
            }, Qt::QueuedConnection);
        });
    };
    m_activeConnection = std::make_unique<UrlConnection>(std::move(request), std::move(handlers),
                                                         AppPlatform::current().scheduler());
    m_activeConnection->start();
}

void XMLCommunicator::dropConnection()
{
    if (!m_activeConnection)
        return;
    m_activeConnection->cancel();
    // It may be reporting right now: it is kept until the next one is dropped.
    m_retiredConnection = std::move(m_activeConnection);
}

void XMLCommunicator::abortRequest()
{
    ++*m_generation;
    if (!m_inProgress)
        return;
    dropConnection();
    m_inProgress = false;
    m_responseData.reset();
}

} // namespace app
