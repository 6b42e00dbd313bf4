// Fetches one XML document over HTTP at a time for a listener: the body collected, parsed into
// the reader's tree, and both handed over with the response. A new request aborts the running
// one, which then reports nothing.
#pragma once
#include "platform/net/UrlConnection.h"

#include <QByteArray>
#include <QString>

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace app {

class XMLCommunicator;

class XMLCommunicatorDelegate {
public:
    virtual ~XMLCommunicatorDelegate() = default;
    // The first send and every redirect.
    virtual void willSendXmlRequest(XMLCommunicator* communicator, const platform::net::UrlRequest& request) = 0;
    virtual void didReceiveXmlResponse(XMLCommunicator* communicator, const platform::net::UrlResponse& response) = 0;
    virtual void didXmlFailWithError(XMLCommunicator* communicator, const platform::net::UrlError& error) = 0;
    // The whole answer, its response head (status 0 when none arrived) and its tree (null when
    // the bytes are not well-formed XML).
    virtual void finishedReceivingXmlData(XMLCommunicator* communicator, const QByteArray& data,
                                          const platform::net::UrlResponse& response, const Json::Value* parsedResult) = 0;
};

class XMLCommunicator {
public:
    static constexpr double kTimeout = 30.0;
    // Seconds the whole answer may take, progress or not: a server that drips a byte now and
    // then fails as soon as the AIS poll would, rather than after minutes.
    static constexpr double kTotalTimeLimit = platform::net::kAnswerTimeLimitSeconds;
    // Documents larger than this are read on a worker thread, so the window goes on drawing.
    static constexpr qsizetype kReadOnMainBytes = 256 * 1024;

    XMLCommunicator() = default;
    ~XMLCommunicator();
    XMLCommunicator(const XMLCommunicator&) = delete;
    XMLCommunicator& operator=(const XMLCommunicator&) = delete;

    // Kept alive by the communicator; null silences every report.
    std::shared_ptr<XMLCommunicatorDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::shared_ptr<XMLCommunicatorDelegate> delegate) { m_delegate = std::move(delegate); }
    bool inProgress() const { return m_inProgress; }
    std::int32_t uniqueId = 0;
    // Elements of one name kept in one element (0: all), for the next requests: the rest of a
    // long answer is read but never becomes part of the tree.
    void setMaxRepeatedElements(std::size_t count) { m_maxRepeats = count; }

    // A GET of the URL text.
    void requestXML(const QString& url);
    // A POST of the URL text with the body as UTF-8.
    void postToUrl(const QString& url, const QString& body);
    void abortRequest();
    // During the finish report of a document read on a worker: the tree itself, which the
    // delegate may keep rather than copy on the main thread (null otherwise).
    std::shared_ptr<const Json::Value> deliveredTree() const { return m_deliveredTree; }

private:
    void begin(platform::net::UrlRequest request);
    void dropConnection();

    std::shared_ptr<XMLCommunicatorDelegate> m_delegate;
    bool m_inProgress = false;
    std::unique_ptr<platform::net::UrlConnection> m_activeConnection;
    std::unique_ptr<platform::net::UrlConnection> m_retiredConnection;
    // The body as it came, piece by piece: joined where it is read (on a worker when large), so
    // the main thread never copies a growing body.
    std::optional<std::vector<QByteArray>> m_responseData;
    qint64 m_responseBytes = 0;
    platform::net::UrlResponse m_response;
    // Moves on with every request and abort: a document read on a worker for an older
    // request, or for a communicator that is gone, is dropped.
    std::shared_ptr<std::uint64_t> m_generation = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<const Json::Value> m_deliveredTree;
    std::size_t m_maxRepeats = 0;
};

} // namespace app
