// One HTTP request on Qt's network access manager, reported through handlers.
#include "platform/net/UrlConnection.h"

#include "platform/net/BodyInflater.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace platform {
namespace net {

namespace {

// What Qt keeps read ahead of us: without a limit its network thread reads as fast as the
// server sends, whatever the cap.
constexpr qint64 kReadBufferBytes = 256 * 1024;

// How long the body's steps may hold the main thread in one turn of the event loop before the
// rest waits for the next turn (input and painting go first).
constexpr qint64 kTurnBudgetMs = 8;

std::int64_t milliseconds(double seconds)
{
    return static_cast<std::int64_t>(std::min(std::ceil(seconds * 1000.0), 1e12));
}

int errorCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return kUrlErrorCannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
        return kUrlErrorNetworkConnectionLost;
    case QNetworkReply::HostNotFoundError:
        return kUrlErrorCannotFindHost;
    case QNetworkReply::TimeoutError:
        return kUrlErrorTimedOut;
    case QNetworkReply::OperationCanceledError:
        return kUrlErrorCancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return kUrlErrorServerCertificateUntrusted;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return kUrlErrorNotConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return kUrlErrorHTTPTooManyRedirects;
    case QNetworkReply::ProtocolUnknownError:
        return kUrlErrorUnsupportedURL;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return kUrlErrorBadServerResponse;
    default:
        return kUrlErrorUnknown;
    }
}

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

// Owned by the application object, so it goes before Qt does at the latest.
QPointer<QNetworkAccessManager> g_manager;

// Qt's network threads still running in this process. Qt names each "QNetworkAccessManager
// thread", of which the system keeps the first 15 bytes.
int networkThreadsRunning()
{
    int running = 0;
    const QDir tasks("/proc/self/task");
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + "/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QNetworkAccessM")
            ++running;
    }
    return running;
}

} // namespace

QString redactedUrl(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString describeError(int code)
{
    switch (code) {
    case kUrlErrorCancelled:
        return "cancelled";
    case kUrlErrorBadURL:
        return "bad URL";
    case kUrlErrorTimedOut:
        return "The request timed out.";
    case kUrlErrorUnsupportedURL:
        return "unsupported URL";
    case kUrlErrorCannotFindHost:
        return "A server with the specified hostname could not be found.";
    case kUrlErrorCannotConnectToHost:
        return "Could not connect to the server.";
    case kUrlErrorNetworkConnectionLost:
        return "The network connection was lost.";
    case kUrlErrorHTTPTooManyRedirects:
        return "too many HTTP redirects";
    case kUrlErrorNotConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case kUrlErrorBadServerResponse:
        return "bad server response";
    case kUrlErrorDataLengthExceedsMaximum:
        return "resource exceeds maximum size";
    case kUrlErrorCannotDecodeContentData:
        return "cannot decode raw data";
    case kUrlErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    default:
        return "An unknown error occurred.";
    }
}

QByteArray joinedBody(const std::vector<QByteArray>& pieces, qint64 size)
{
    if (pieces.size() == 1)
        return pieces.front();
    QByteArray body;
    body.reserve(size);
    for (const QByteArray& piece : pieces)
        body.append(piece);
    return body;
}

struct UrlConnection::Inflater : BodyInflater {};

QNetworkAccessManager& UrlConnection::networkAccess()
{
    if (!g_manager)
        g_manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *g_manager;
}

bool UrlConnection::endNetworkAccess(int deadlineMs)
{
    // Its replies go first (each asks the network thread to drop its transfer), then the
    // thread is asked to quit.
    delete g_manager.data();
    QElapsedTimer waited;
    waited.start();
    bool ended = networkThreadsRunning() == 0;
    for (; !ended && waited.elapsed() < deadlineMs; ended = networkThreadsRunning() == 0)
        QThread::msleep(5);
    // A thread that outlasted Qt's own wait asked, as it finished, to be deleted: a queued call,
    // then a deferred delete. Whether it did is not told, so both are delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ended;
}

UrlConnection::UrlConnection(UrlRequest request, Handlers handlers, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_handlers(std::move(handlers)), m_scheduler(scheduler),
      m_schedulerLife(scheduler.lifetime())
{
}

UrlConnection::~UrlConnection()
{
    release();
}

void UrlConnection::start()
{
    if (m_reply)
        return;
    m_responseReported = false;
    if (m_handlers.willSendRequest)
        m_handlers.willSendRequest(m_request);
    if (!isWebUrl(m_request.url)) {
        // Reported from the event loop, as every other outcome.
        QMetaObject::invokeMethod(
            this, [guard = QPointer<UrlConnection>(this)] {
                if (guard)
                    guard->fail(kUrlErrorUnsupportedURL);
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(m_request.url);
    // Never from https down to http; each followed redirect is reported.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    bool namesEncoding = false;
    for (const auto& header : m_request.headers) {
        request.setRawHeader(header.first, header.second);
        namesEncoding = namesEncoding || header.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0;
    }
    // Asked for by us, a compressed body comes raw: Qt would inflate a whole read buffer in one
    // call on the main thread (a bomb's 256 KiB become gigabytes before any cap is looked at).
    // The body is inflated here instead, step by step.
    if (!namesEncoding)
        request.setRawHeader("Accept-Encoding", "gzip, deflate");
    m_reply = m_request.method == "GET" ? networkAccess().get(request)
                                        : networkAccess().sendCustomRequest(request, m_request.method, m_request.body);
    m_reply->setReadBufferSize(kReadBufferBytes);
    resetBody();
    connect(m_reply, &QNetworkReply::redirected, this, &UrlConnection::onRedirected);
    connect(m_reply, &QNetworkReply::readyRead, this, &UrlConnection::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UrlConnection::onFinished);
    armTimeout();
    const double total = m_request.totalTimeoutInterval > 0 ? m_request.totalTimeoutInterval : kAnswerTimeLimitSeconds;
    m_totalTimeout = m_scheduler.callAfter(milliseconds(total), [this] {
        m_totalTimeout = 0;
        fail(kUrlErrorTimedOut);
    });
}

qint64 UrlConnection::bodyCap() const
{
    return m_request.maxBodyBytes > 0 ? m_request.maxBodyBytes : kDefaultMaxBodyBytes;
}

void UrlConnection::cancel()
{
    release();
}

void UrlConnection::resetBody()
{
    m_bodyBytes = 0;
    m_replyFinished = false;
    m_raw.clear();
    m_rawOffset = 0;
    m_inflater.reset();
}

void UrlConnection::release()
{
    // A connection that outlived the scheduler has no timers left to cancel.
    if (!m_schedulerLife)
        m_timeout = m_totalTimeout = 0;
    if (m_timeout) {
        m_scheduler.cancel(m_timeout);
        m_timeout = 0;
    }
    if (m_totalTimeout) {
        m_scheduler.cancel(m_totalTimeout);
        m_totalTimeout = 0;
    }
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    resetBody();
}

void UrlConnection::armTimeout()
{
    if (m_timeout)
        m_scheduler.cancel(m_timeout);
    const double seconds = m_request.timeoutInterval > 0 ? m_request.timeoutInterval : 60.0;
    m_timeout = m_scheduler.callAfter(milliseconds(seconds), [this] {
        m_timeout = 0;
        fail(kUrlErrorTimedOut);
    });
}

bool UrlConnection::orphaned()
{
    if (m_schedulerLife)
        return false;
    // The application (and its scheduler, with this connection's timers) has gone while the
    // reply ran on: it is dropped without a report, as a cancel would drop it.
    release();
    return true;
}

void UrlConnection::onRedirected(const QUrl& url)
{
    if (orphaned())
        return;
    m_request.url = url;
    m_responseReported = false;
    resetBody();
    armTimeout();
    if (m_handlers.willSendRequest)
        m_handlers.willSendRequest(m_request);
}

void UrlConnection::reportResponse()
{
    if (m_responseReported || !m_reply)
        return;
    m_responseReported = true;
    UrlResponse response;
    response.url = m_reply->url();
    response.statusCode = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& pair : m_reply->rawHeaderPairs())
        response.headers.append(pair);
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    response.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    // An announced body over the cap is not waited for.
    if (response.expectedContentLength > bodyCap()) {
        fail(kUrlErrorDataLengthExceedsMaximum);
        return;
    }
    const QByteArray coding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
        m_inflater = std::make_unique<Inflater>();
    } else if (!coding.isEmpty() && coding != "identity") {
        // A coding not asked for (br, zstd, stacked codings): its bytes cannot be read as the
        // answer, whatever they happen to look like.
        fail(kUrlErrorCannotDecodeContentData);
        return;
    }
    if (m_handlers.didReceiveResponse)
        m_handlers.didReceiveResponse(response);
}

bool UrlConnection::takeBody(qint64 bytes)
{
    m_bodyBytes += bytes;
    if (m_bodyBytes <= bodyCap())
        return true;
    fail(kUrlErrorDataLengthExceedsMaximum);
    return false;
}

void UrlConnection::onReadyRead()
{
    // A body still being handed on goes on in its own turn; the reply keeps what arrives.
    if (!m_pumpScheduled)
        pump();
}

void UrlConnection::onFinished()
{
    if (!m_reply || orphaned())
        return;
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool answered = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // An HTTP answer of any status is a completed load; only transport failures fail.
    if (error != QNetworkReply::NoError &&
        (!answered || error == QNetworkReply::TooManyRedirectsError || error == QNetworkReply::InsecureRedirectError)) {
        fail(errorCode(error));
        return;
    }
    m_replyFinished = true;
    if (!m_pumpScheduled)
        pump();
}

void UrlConnection::schedulePump()
{
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pumpScheduled = false;
        pump();
    });
}

void UrlConnection::pump()
{
    if (!m_reply || orphaned())
        return;
    QPointer<UrlConnection> guard(this);
    reportResponse();
    if (!guard || !m_reply)
        return;
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        bool progressed = false;
        if (!step(progressed))
            return;
        if (!progressed)
            break;
        if (turn.elapsed() >= kTurnBudgetMs) {
            schedulePump();
            return;
        }
    }
    if (m_replyFinished)
        complete();
}

bool UrlConnection::step(bool& progressed)
{
    progressed = false;
    if (m_rawOffset >= m_raw.size()) {
        m_raw.clear();
        m_rawOffset = 0;
        if (m_reply->bytesAvailable() <= 0)
            return true;
        m_raw = m_reply->read(kBodyStepBytes);
        if (m_raw.isEmpty())
            return true;
        // Bytes came from the server: that is progress, whatever they inflate to.
        if (!m_replyFinished)
            armTimeout();
    }
    QByteArray piece;
    if (!m_inflater) {
        piece = m_rawOffset == 0 ? m_raw : m_raw.mid(m_rawOffset);
        m_raw.clear();
        m_rawOffset = 0;
    } else if (m_inflater->ended) {
        // What follows the end of the coded stream is not part of the body.
        m_raw.clear();
        m_rawOffset = 0;
        progressed = true;
        return true;
    } else {
        if (!m_inflater->started) {
            if (m_raw.size() - m_rawOffset < 2) {
                // The two bytes that tell the kind are not both here yet.
                m_raw = m_raw.mid(m_rawOffset) + m_reply->read(kBodyStepBytes);
                m_rawOffset = 0;
                if (m_raw.isEmpty() || (m_raw.size() < 2 && !m_replyFinished))
                    return true;
            }
            const unsigned char first = static_cast<unsigned char>(m_raw[m_rawOffset]);
            const unsigned char second =
                m_raw.size() - m_rawOffset >= 2 ? static_cast<unsigned char>(m_raw[m_rawOffset + 1]) : 0;
            if (!m_inflater->start(first, second)) {
                fail(kUrlErrorCannotDecodeContentData);
                return false;
            }
        }
        piece.resize(kBodyStepBytes);
        z_stream& stream = m_inflater->stream;
        const qint64 waiting = m_raw.size() - m_rawOffset;
        stream.next_in = reinterpret_cast<Bytef*>(m_raw.data() + m_rawOffset);
        stream.avail_in = static_cast<uInt>(waiting);
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(piece.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        m_rawOffset += waiting - static_cast<qint64>(stream.avail_in);
        piece.resize(piece.size() - static_cast<qsizetype>(stream.avail_out));
        if (result == Z_STREAM_END) {
            m_inflater->ended = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            fail(kUrlErrorCannotDecodeContentData);
            return false;
        }
        if (result == Z_BUF_ERROR && piece.isEmpty()) {
            // No byte could be used: the rest of the input is needed first.
            m_rawOffset = m_raw.size();
        }
    }
    progressed = true;
    if (piece.isEmpty())
        return true;
    if (!takeBody(piece.size()))
        return false;
    if (m_handlers.didReceiveData) {
        QPointer<UrlConnection> guard(this);
        const auto report = m_handlers.didReceiveData; // it may drop this connection
        report(piece);
        if (!guard || !m_reply)
            return false;
    }
    return true;
}

void UrlConnection::complete()
{
    // A coded body cut before its end is no body.
    if (m_inflater && m_inflater->started && !m_inflater->ended) {
        fail(kUrlErrorCannotDecodeContentData);
        return;
    }
    release();
    const Handlers handlers = m_handlers; // they may delete this connection
    if (handlers.didFinishLoading)
        handlers.didFinishLoading();
}

void UrlConnection::fail(int code)
{
    const UrlError error{code, describeError(code) + " (" + redactedUrl(m_request.url) + ")"};
    release();
    // A copy: the handler may delete this connection.
    if (const auto report = m_handlers.didFailWithError)
        report(error);
}

} // namespace net
} // namespace platform
