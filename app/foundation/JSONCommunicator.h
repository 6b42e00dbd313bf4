// Fetches one JSON document over HTTP at a time for a delegate: a GET of a URL or a prepared
// request, the body collected, the transfer measured, the body parsed as JSON and the result
// handed over. A new request aborts the running one, which then reports nothing.
#pragma once
#include "foundation/JsonListCut.h"
#include "platform/net/UrlConnection.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Json {
class Value;
}

namespace app {

class JSONCommunicator;

class JSONCommunicatorDelegate {
public:
    virtual ~JSONCommunicatorDelegate() = default;
    virtual void didJSONFailWithError(JSONCommunicator* communicator, const platform::net::UrlError& error) = 0;
    // The parsed body: an object or an array, null when the body is not JSON (or not UTF-8).
    virtual void finishedReceivingJSONData(JSONCommunicator* communicator, const Json::Value* parsedResult) = 0;
    // The first send and every redirect.
    virtual void willSendJSONRequest(JSONCommunicator*, const platform::net::UrlRequest&) {}
    virtual void didReceiveJSONResponse(JSONCommunicator*, const platform::net::UrlResponse&) {}
};

// The body as JSON: an object or array of UTF-8 text in the standard's grammar (see
// JsonCutText::wellFormed), none otherwise (never throws). Whole or cut, an answer is held to
// that one grammar, so cutting never changes whether it is taken.
std::optional<Json::Value> parseJsonDocument(const QByteArray& body);
// The same with the cut's lists cut before the tree is built (`dropped`: whether rows were left
// out); the rows left out must be well-formed too.
std::optional<Json::Value> parseJsonDocument(const QByteArray& body, const JsonListCut& cut, bool* dropped);

class JSONCommunicator {
public:
    static constexpr double kDefaultTimeout = 30.0;
    // The cap of a helper that names none: far above any answer its callers read.
    static constexpr qint64 kDefaultMaxResponseBytes = 4 * 1024 * 1024;
    // Answers larger than this are read on a worker thread, so the window goes on drawing.
    static constexpr qsizetype kReadOnMainBytes = 256 * 1024;
    // Runs on the thread that read the answer, before it is handed over: what the client keeps
    // of it (a page of rows), so the main thread never holds or frees the whole of a large one.
    using AnswerReducer = std::function<void(Json::Value&)>;

    JSONCommunicator();
    ~JSONCommunicator();
    JSONCommunicator(const JSONCommunicator&) = delete;
    JSONCommunicator& operator=(const JSONCommunicator&) = delete;

    // Not owned; null silences every report.
    JSONCommunicatorDelegate* delegate() const { return m_delegate; }
    void setDelegate(JSONCommunicatorDelegate* delegate) { m_delegate = delegate; }
    // Seconds; 0 means the default, written back at the next request.
    double timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(double seconds) { m_timeoutInterval = seconds; }
    unsigned cachePolicy() const { return m_cachePolicy; }
    // The largest body taken (0: the default); a bigger answer ends the transfer the moment it
    // is passed and is reported as a body that is not JSON.
    qint64 maxResponseBytes() const { return m_maxResponseBytes; }
    void setMaxResponseBytes(qint64 bytes) { m_maxResponseBytes = bytes; }
    void setAnswerReducer(AnswerReducer reducer) { m_reducer = std::move(reducer); }
    // The lists cut while the answer is read, before the reducer: their rows past the cut are
    // checked but never become part of a tree.
    void setListCut(std::optional<JsonListCut> cut) { m_listCut = std::move(cut); }
    // During the finish report: whether the list cut left rows out of this answer.
    bool answerWasCut() const { return m_answerWasCut; }
    bool inProgress() const { return m_inProgress; }

    // A GET of the URL text.
    void requestJSON(const QString& url);
    // The prepared request, with the helper's cache policy and time-out.
    void requestJSONWithUrl(platform::net::UrlRequest request);
    void abortRequest();

    float byteCount() const { return m_byteCount; }
    float downloadSizeInKiloBytes() const { return m_downloadSizeInKiloBytes; }
    float downloadSpeedKiloBytesPerSecond() const { return m_downloadSpeedKiloBytesPerSecond; }

private:
    void begin(platform::net::UrlRequest& request);
    void willSendRequest(const platform::net::UrlRequest& request);
    void didReceiveResponse(const platform::net::UrlResponse& response);
    void didReceiveData(const QByteArray& bytes);
    void didFail(const platform::net::UrlError& error);
    void didFinishLoading();
    void setActivityIndicatorVisible(bool visible);
    void dropConnection();
    void deliver(const std::optional<Json::Value>& parsed, bool cut);

    JSONCommunicatorDelegate* m_delegate = nullptr;
    double m_timeoutInterval = 0.0;
    unsigned m_cachePolicy = 0;
    qint64 m_maxResponseBytes = 0;
    bool m_inProgress = false;
    std::unique_ptr<platform::net::UrlConnection> m_activeConnection;
    std::unique_ptr<platform::net::UrlConnection> m_retiredConnection;
    // The body as it came, piece by piece: joined where it is read (on a worker when large),
    // so the main thread never copies a growing body.
    std::optional<std::vector<QByteArray>> m_responseData;
    qint64 m_responseBytes = 0;
    std::optional<double> m_searchStartTime;
    float m_byteCount = 0;
    float m_downloadSizeInKiloBytes = 0;
    float m_downloadSpeedKiloBytesPerSecond = 0;
    AnswerReducer m_reducer;
    std::optional<JsonListCut> m_listCut;
    bool m_answerWasCut = false;
    // Moves on with every request and abort: an answer read on a worker for an older request,
    // or for a communicator that is gone, is dropped.
    std::shared_ptr<std::uint64_t> m_generation = std::make_shared<std::uint64_t>(0);
};

} // namespace app
