// The application's asynchronous HTTP connection over Qt's network access: one request, each
// redirect reported before it is followed, the response head, the body in chunks, then
// completion or failure, all on the main thread. Server certificates are always verified.
// The time-out runs on the application's scheduler, so a manual clock decides it in tests.
// A compressed body is inflated here, in small steps counted against the cap, and the work is
// spread over turns of the event loop: a small answer that inflates to gigabytes is refused at
// the cap without holding the main thread or more memory than the cap.
#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "platform/scheduler/Scheduler.h"

#include <QNetworkReply>

class QNetworkAccessManager;

namespace platform {
namespace net {

// Error codes of failed connections, as the application's clients read them.
enum UrlErrorCode : int {
    kUrlErrorUnknown = -1,
    kUrlErrorCancelled = -999,
    kUrlErrorBadURL = -1000,
    kUrlErrorTimedOut = -1001,
    kUrlErrorUnsupportedURL = -1002,
    kUrlErrorCannotFindHost = -1003,
    kUrlErrorCannotConnectToHost = -1004,
    kUrlErrorNetworkConnectionLost = -1005,
    kUrlErrorHTTPTooManyRedirects = -1007,
    kUrlErrorResourceUnavailable = -1008,
    kUrlErrorNotConnectedToInternet = -1009,
    kUrlErrorBadServerResponse = -1011,
    kUrlErrorCannotDecodeContentData = -1016,
    kUrlErrorDataLengthExceedsMaximum = -1103,
    kUrlErrorSecureConnectionFailed = -1200,
    kUrlErrorServerCertificateUntrusted = -1202,
};

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The whole-answer limit of a service request: a screen waiting for an answer says it failed
// within this, whether the server is silent, slow or drips.
constexpr double kAnswerTimeLimitSeconds = 15.0;

struct UrlRequest {
    QUrl url;
    QByteArray method = "GET";
    QByteArray body;
    HeaderList headers;
    // Seconds without progress before the request fails with kUrlErrorTimedOut.
    double timeoutInterval = 60.0;
    // Seconds from start to the end of the answer, progress or not (a drip ends too). Every
    // service answer the application waits for has this limit unless its client sets its own.
    double totalTimeoutInterval = kAnswerTimeLimitSeconds;
    // The largest body taken; a bigger one (announced or counted as it arrives) ends the
    // transfer at once with kUrlErrorDataLengthExceedsMaximum. Each client sets what fits
    // its answers; 0 or less means the default.
    qint64 maxBodyBytes = 0;
    // 0: the protocol's default policy (the only one this connection knows).
    unsigned cachePolicy = 0;
};

// The body cap of a request that names none.
constexpr qint64 kDefaultMaxBodyBytes = 16 * 1024 * 1024;
// The most body bytes inflated (or handed on) in one step, and so the largest piece a client
// receives at once.
constexpr qint64 kBodyStepBytes = 64 * 1024;

struct UrlResponse {
    QUrl url;
    int statusCode = 0;
    HeaderList headers;
    // -1 when the server did not say.
    qint64 expectedContentLength = -1;
};

struct UrlError {
    int code = kUrlErrorUnknown;
    // Our own text with the failing URL cut to scheme, host and path.
    QString description;
};

// The URL as it may be logged or shown: scheme, host, port and path; no user, query or fragment.
QString redactedUrl(const QUrl& url);
// The fixed text of an error code.
QString describeError(int code);
// A body kept as the pieces that arrived, joined into one (`size` bytes in all). Callers join a
// large one where they read it, off the main thread.
QByteArray joinedBody(const std::vector<QByteArray>& pieces, qint64 size);

class UrlConnection : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        // The first send and every redirect, before it goes out.
        std::function<void(const UrlRequest&)> willSendRequest;
        std::function<void(const UrlResponse&)> didReceiveResponse;
        std::function<void(const QByteArray&)> didReceiveData;
        std::function<void()> didFinishLoading;
        std::function<void(const UrlError&)> didFailWithError;
    };

    // Not started; the scheduler runs the time-out.
    UrlConnection(UrlRequest request, Handlers handlers, Scheduler& scheduler, QObject* parent = nullptr);
    // Cancels a running request (nothing is reported).
    ~UrlConnection() override;

    void start();
    // Drops the request; nothing more is reported.
    void cancel();
    bool isRunning() const { return m_reply != nullptr; }
    const UrlRequest& currentRequest() const { return m_request; }

    // The application's one network access manager (made on first use on the main thread).
    static QNetworkAccessManager& networkAccess();
    // Ends the network access before the application object goes: the manager is deleted with
    // the requests still running, and Qt's network thread is waited for until it has ended.
    // Qt's own wait for that thread stops after 5 s and leaves the thread to ask for its own
    // deletion by a queued call, which the application object's end then drops: the thread and
    // what it holds are lost. That call is delivered here, with the other queued calls waiting
    // on the main thread, so this is called where those may still run. False when the thread
    // still ran at the deadline. A request started afterwards makes a new manager.
    static bool endNetworkAccess(int deadlineMs = 60000);

private:
    // True (and the reply dropped) once the scheduler has gone: nothing may be reported then.
    bool orphaned();
    void onRedirected(const QUrl& url);
    void onReadyRead();
    void onFinished();
    // Takes raw bytes from the reply and hands the body on in steps until the work of one turn
    // is done; continues in a later turn when more is waiting; completes a finished reply.
    void pump();
    void schedulePump();
    // Hands on one step of the body from the raw bytes waiting; false when the connection
    // ended (failed, or a handler dropped it) or nothing could be made.
    bool step(bool& progressed);
    void complete();
    void resetBody();
    void reportResponse();
    void fail(int code);
    void armTimeout();
    qint64 bodyCap() const;
    // Counts a piece of the body; past the cap the transfer fails (false).
    bool takeBody(qint64 bytes);
    void release();

    UrlRequest m_request;
    Handlers m_handlers;
    Scheduler& m_scheduler;
    QPointer<QObject> m_schedulerLife; // null once the scheduler is gone
    QPointer<QNetworkReply> m_reply;
    Scheduler::TimerId m_timeout = 0;
    Scheduler::TimerId m_totalTimeout = 0;
    qint64 m_bodyBytes = 0;
    bool m_responseReported = false;
    // The reply has ended; its last raw bytes may still wait here.
    bool m_replyFinished = false;
    bool m_pumpScheduled = false;
    // Raw bytes read from the reply and not yet handed on (or inflated), from m_rawOffset on.
    QByteArray m_raw;
    qint64 m_rawOffset = 0;
    struct Inflater;
    // Set while the current answer's body is gzip or deflate coded.
    std::unique_ptr<Inflater> m_inflater;
};

} // namespace net
} // namespace platform
