// The loopback test server over cpp-httplib. Only 127.0.0.1 is ever bound.
#include "support/LoopbackHttpServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

// Compares header names with ASCII case ignored, so "content-type" matches "Content-Type".
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower on a negative char is undefined behaviour, and header bytes
        // above 127 are negative where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A TLS server with a self-signed certificate made on the spot (an EC key is quick to make).
httplib::Server* makeTlsServer()
{
    // Returns null when the key or the certificate cannot be created, which start() turns into
    // false. The caller owns the returned server.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        return nullptr;
    }
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    // Valid from now for 3600 seconds, so a server kept running for more than an hour presents an
    // expired certificate.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed. The signature covers the
    // fields set above, so signing has to stay the last step.
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    // The server's context takes its own references.
    httplib::Server* server = new httplib::SSLServer(certificate, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return server;
}

} // namespace

std::string LoopbackHttpServer::Received::header(const std::string& name) const
{
    for (const auto& field : headers) {
        if (sameName(field.first, name))
            return field.second;
    }
    return std::string();
}

// Tells an absent field from one sent with an empty value; header() gives "" for both.
bool LoopbackHttpServer::Received::hasHeader(const std::string& name) const
{
    for (const auto& field : headers) {
        if (sameName(field.first, name))
            return true;
    }
    return false;
}

// State shared by the test's thread and the server's worker threads. The mutex guards the scripts,
// the log, the counters and `released`. One condition variable serves every wait (requests
// arriving, release, generated bodies ending), so changes are announced with notify_all and each
// waiter checks its own predicate.
struct LoopbackHttpServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // Scripts by exact path. A list shrinks as its replies are used, down to its last one.
    std::map<std::string, std::vector<Reply>> replies;
    // Has to stay an ordered map: handle() finds the longest matching prefix by walking it
    // backwards.
    std::map<std::string, std::vector<Reply>> prefixReplies;
    std::vector<Received> received;
    // Counts requests past recordLimit too, so it can exceed received.size().
    size_t receivedCount = 0;
    // The largest size_t, in effect no limit.
    size_t recordLimit = static_cast<size_t>(-1);
    // Set by releaseStalled() and not cleared again: from then on stalls and delays pass at once
    // and generated bodies end at their next piece.
    bool released = false;
    bool running = false;
    size_t workers = 32;
    socket_t listening = INVALID_SOCKET;
    int64_t generatedSent = 0;
    int generatedRunning = 0;

    // Serves a made-up body lazily, chunk by chunk, until it is done or the client hangs up.
    void serveGenerated(const Reply& reply, const std::string& type, httplib::Response& response)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++generatedRunning;
        }
        // Ends the count when the response (and with it the provider) is let go.
        auto done = std::shared_ptr<void>(nullptr, [this](void*) {
            // A shared_ptr runs its deleter even for a null pointer. `next` holds a copy, and the
            // content provider holds `next`, so this runs when the last of them is destroyed. It
            // takes the mutex, so the last copy must not be dropped while the mutex is held.
            std::lock_guard<std::mutex> lock(mutex);
            --generatedRunning;
            changed.notify_all();
        });
        const int64_t total = reply.generatedBytes;
        const int64_t drip = reply.dripIntervalMs;
        // Writes the next piece from `offset`: its size, or 0 when the body ends here (done,
        // released by stop, or the client gone).
        auto next = [this, total, drip, done](size_t offset, httplib::DataSink& sink) -> size_t {
            // 65600 bytes, a little more than the largest piece: a write starts at offset % 10, at
            // most 9, and takes up to 65536 bytes, so it reads no further than 65545. That start
            // keeps the digits in step across pieces: the piece at offset 65536 begins with '6'.
            static const std::string pattern = [] {
                std::string text;
                for (int i = 0; i < 6560; ++i)
                    text += "0123456789";
                return text;
            }();
            const int64_t left = total - static_cast<int64_t>(offset);
            if (left <= 0)
                return 0;
            size_t size = static_cast<size_t>(std::min<int64_t>(left, 65536));
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A drip sends one byte after each wait. Waiting on the condition variable rather
                // than sleeping lets a release cut the interval short.
                if (drip > 0) {
                    size = 1;
                    changed.wait_for(lock, std::chrono::milliseconds(drip), [this] { return released; });
                }
                if (released)
                    return 0;
            }
            // Written without the mutex, so a client that reads slowly blocks only its own worker
            // and not the other requests.
            if (!sink.write(pattern.data() + offset % 10, size))
                return 0;
            // Counted only after the write succeeded, so a piece refused because the client hung
            // up is left out.
            std::lock_guard<std::mutex> lock(mutex);
            generatedSent += static_cast<int64_t>(size);
            return size;
        };
        if (reply.chunked) {
            // Held by pointer so that copies of the provider share one count.
            auto sent = std::make_shared<size_t>(0);
            response.set_chunked_content_provider(type.c_str(), [next, sent, total](size_t, httplib::DataSink& sink) {
                // The end is checked before calling next(), so a 0 from next() here means release
                // or a lost client. The provider then returns false and the body breaks off
                // without its closing chunk.
                if (static_cast<int64_t>(*sent) >= total) {
                    sink.done();
                    return true;
                }
                const size_t written = next(*sent, sink);
                *sent += written;
                return written > 0;
            });
        } else {
            // The full size is declared up front. If next() stops early, the client has been
            // promised more bytes than it gets.
            response.set_content_provider(static_cast<size_t>(total), type.c_str(),
                                          [next](size_t offset, size_t, httplib::DataSink& sink) {
                                              return next(offset, sink) > 0;
                                          });
        }
    }

    // Runs on a worker thread for each GET or POST: logs the request, copies the next scripted
    // reply, sits out its stall or delay, then builds the response. Only the first part holds the
    // mutex; the body is built from the copy, so a test may change the scripts meanwhile.
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        Reply reply;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++receivedCount;
            if (received.size() < recordLimit) {
                Received record;
                record.method = request.method;
                record.path = request.path;
                record.body = request.body;
                for (const auto& field : request.headers)
                    record.headers.emplace_back(field.first, field.second);
                // The query is cut from the raw target: "/a?x=1" gives "x=1", and a target without
                // '?' leaves it empty.
                const size_t question = request.target.find('?');
                if (question != std::string::npos)
                    record.query = request.target.substr(question + 1);
                received.push_back(std::move(record));
            }
            // Announced before any stall or delay below, so waitForRequests() also sees a request
            // that is still waiting for its answer.
            changed.notify_all();

            // In turn: the first reply goes unless it is the last.
            const auto take = [&reply](std::vector<Reply>& list) {
                // With replies A and B, the first request takes A and removes it; B then stays and
                // answers each later request. An empty list answers nothing, which leads to the
                // 404 below.
                if (list.empty())
                    return false;
                reply = list.front();
                if (list.size() > 1)
                    list.erase(list.begin());
                return true;
            };
            bool answered = false;
            // An exact path wins over prefixes even when its list is empty; the prefixes are not
            // tried then.
            auto found = replies.find(request.path);
            if (found != replies.end()) {
                answered = take(found->second);
            } else {
                // Of the prefixes of one path the longer sorts later: walked backwards, the first
                // met is the longest.
                for (auto under = prefixReplies.rbegin(); under != prefixReplies.rend(); ++under) {
                    // A path shorter than the prefix compares unequal, so it does not match.
                    if (request.path.compare(0, under->first.size(), under->first) == 0) {
                        answered = take(under->second);
                        break;
                    }
                }
            }
            // `reply` is still the default here, whose status is 200, so the status has to be set
            // too.
            if (!answered) {
                reply.status = 404;
                reply.body = "not found";
            }
            // A stall takes precedence over a delay. Both waits give up the mutex while they
            // sleep, so other requests are served, but each keeps its worker busy.
            if (reply.stall)
                changed.wait(lock, [this] { return released; });
            else if (reply.delayMs > 0)
                changed.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [this] { return released; });
        }
        // Ranges are answered here, from the reply's own tag, not by the library.
        const std::string range = request.get_header_value("Range");
        const_cast<httplib::Request&>(request).ranges.clear();
        response.status = reply.status;
        for (const auto& field : reply.headers)
            response.set_header(field.first.c_str(), field.second);
        // The content calls below take the type as an argument. With several Content-Type fields
        // the last one is used.
        std::string type = "application/octet-stream";
        for (const auto& field : reply.headers) {
            if (sameName(field.first, "Content-Type"))
                type = field.second;
        }
        // A generated body takes no account of body, etag or stallAfterBytes. Zero counts as
        // generated; only a negative value turns it off.
        if (reply.generatedBytes >= 0) {
            serveGenerated(reply, type, response);
            return;
        }
        std::string body = reply.body;
        if (!reply.etag.empty()) {
            response.set_header("ETag", reply.etag);
            response.set_header("Accept-Ranges", "bytes");
            const std::string ifRange = request.get_header_value("If-Range");
            // Only the open form "bytes=N-" is honoured: "bytes=0-99" does not end in '-' and gets
            // the whole body with 200. The prefix test comes first, so back() is not called on an
            // empty string.
            if (reply.status == 200 && range.rfind("bytes=", 0) == 0 && range.back() == '-' &&
                (ifRange.empty() || ifRange == reply.etag)) {
                // Parsing starts after the six characters of "bytes=" and stops at the '-'.
                const size_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
                // For a 10-byte body "bytes=10-" gives 416, while "bytes=4-" gives 206 with "bytes
                // 4-9/10" and the last six bytes. An empty body always ends here, which keeps
                // size() - 1 below from wrapping.
                if (from >= body.size()) {
                    response.status = 416;
                    body.clear();
                } else {
                    response.status = 206;
                    response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                             std::to_string(body.size() - 1) + "/" +
                                                             std::to_string(body.size()));
                    body = body.substr(from);
                }
            }
        }
        if (reply.chunked) {
            // No Content-Length tells the client how much is coming.
            auto sent = std::make_shared<size_t>(0);
            response.set_chunked_content_provider(type.c_str(), [body, sent](size_t, httplib::DataSink& sink) {
                // A body of 100000 bytes goes out as 65536 and then 34464; the call after that
                // finds nothing left and closes the chunked body.
                if (*sent >= body.size()) {
                    sink.done();
                    return true;
                }
                const size_t size = std::min<size_t>(body.size() - *sent, 65536);
                if (!sink.write(body.data() + *sent, size))
                    return false;
                *sent += size;
                return true;
            });
            return;
        }
        // A pause point at or past the end of the body would hold nothing back, so the body is
        // sent plainly.
        if (reply.stallAfterBytes < 0 || static_cast<size_t>(reply.stallAfterBytes) >= body.size()) {
            response.set_content(body, type.c_str());
            return;
        }
        // Counted in the body as it is sent, so after a 206 it is measured from the start of the
        // remaining part.
        const size_t pause = static_cast<size_t>(reply.stallAfterBytes);
        response.set_content_provider(
            body.size(), type.c_str(), [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                // The library calls the provider again with the offset moved on by what was
                // written. Pausing after 3 of 10 bytes, the first call writes 3, the next waits
                // for the release and then writes the other 7.
                if (offset < pause)
                    return sink.write(body.data() + offset, pause - offset);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [this] { return released; });
                }
                return sink.write(body.data() + offset, body.size() - offset);
            });
    }
};

LoopbackHttpServer::LoopbackHttpServer(int keepAliveSeconds, bool tls)
    : m_impl(new Impl()), m_keepAliveSeconds(keepAliveSeconds), m_tls(tls)
{
}

// The serving thread and the handlers refer to Impl, so they must have ended before m_impl is
// destroyed.
LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

bool LoopbackHttpServer::start()
{
    Impl& impl = *m_impl;
    impl.server.reset(m_tls ? makeTlsServer() : new httplib::Server());
    if (!impl.server || !impl.server->is_valid())
        return false;
    // Enough workers for every client thread's kept-alive connection at once.
    const size_t workers = impl.workers;
    // The count is copied here, so setWorkers() has no effect on a server already started.
    impl.server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // The library listens with a backlog of 5, which drops connects when a client opens tens at
    // once (each dropped one retried a second later): the socket is noted here and its backlog
    // raised once bound.
    impl.listening = INVALID_SOCKET;
    // Has to be installed before the bind, which creates the socket. Setting a callback replaces
    // the library's default options, hence the explicit call to them.
    impl.server->set_socket_options([&impl](socket_t sock) {
        httplib::default_socket_options(sock);
        if (impl.listening == INVALID_SOCKET)
            impl.listening = sock;
    });
    // The library waits this long for every request on a connection, the first included: a
    // timeout of 0 drops a connection whose request is not there at once (a loaded machine).
    // Without keep-alive, one request per connection and a generous wait for it.
    if (m_keepAliveSeconds > 0) {
        impl.server->set_keep_alive_timeout(m_keepAliveSeconds);
        // With kept-alive connections, keep them for good: reconnecting many clients at once
        // overflows the library's short listen backlog.
        impl.server->set_keep_alive_max_count(1000000);
    } else {
        impl.server->set_keep_alive_timeout(10);
        impl.server->set_keep_alive_max_count(1);
    }
    // Headers and body go out in separate writes; without this, delayed ACKs stall each reply.
    impl.server->set_tcp_nodelay(true);
    auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.handle(request, response);
    };
    // Only these handlers are registered, so a PUT or DELETE does not reach handle() and is
    // neither logged nor counted.
    impl.server->Get(".*", handler);
    impl.server->Post(".*", handler);
    m_port = impl.server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        return false;
    if (impl.listening != INVALID_SOCKET)
        ::listen(impl.listening, SOMAXCONN);
    // Set before the wait below, so stop() still joins the thread when start() gives up and
    // returns false.
    impl.running = true;
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
    // Bounded wait until the accept loop runs.
    for (int i = 0; i < 500 && !impl.server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // After 500 polls of 2 ms, about a second, a server that is still not accepting is reported as
    // a failure.
    return impl.server->is_running();
}

void LoopbackHttpServer::setWorkers(size_t count)
{
    // At least one, since a pool without threads would serve nothing.
    m_impl->workers = std::max<size_t>(count, 1);
}

void LoopbackHttpServer::stop()
{
    Impl& impl = *m_impl;
    if (!impl.running)
        return;
    // Has to come before the join: workers waiting in a stalled reply wake only on release, and
    // the serving thread does not finish while they wait. The mutex is free again by the time of
    // the join, as the handlers need it to end.
    releaseStalled();
    impl.server->stop();
    if (impl.thread.joinable())
        impl.thread.join();
    impl.running = false;
}

std::string LoopbackHttpServer::url(const std::string& path) const
{
    // The port is known only after start(). The path is appended as it is, so it needs its leading
    // '/'.
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

void LoopbackHttpServer::setReply(const std::string& path, const Reply& reply)
{
    setReplies(path, {reply});
}

void LoopbackHttpServer::setReplies(const std::string& path, const std::vector<Reply>& replies)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Replaces what is left of an earlier script, so the turn starts again at the first reply.
    m_impl->replies[path] = replies;
}

void LoopbackHttpServer::setRepliesUnder(const std::string& prefix, const std::vector<Reply>& replies)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->prefixReplies[prefix] = replies;
}

void LoopbackHttpServer::releaseStalled()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->released = true;
    m_impl->changed.notify_all();
}

void LoopbackHttpServer::setRecordLimit(size_t limit)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Checked as each request arrives; lowering it does not drop requests already kept.
    m_impl->recordLimit = limit;
}

std::vector<LoopbackHttpServer::Received> LoopbackHttpServer::requests()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Returns a copy made under the mutex, so the caller can read it while the server goes on
    // logging.
    return m_impl->received;
}

size_t LoopbackHttpServer::requestCount()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->receivedCount;
}

size_t LoopbackHttpServer::requestCount(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Looks only at kept requests, so once the record limit is reached later ones are missing
    // here, unlike in the total count.
    size_t count = 0;
    for (const Received& received : m_impl->received)
        count += received.path == path;
    return count;
}

bool LoopbackHttpServer::waitForRequests(size_t count, int64_t ms)
{
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // False when the time runs out first. The count covers the server's whole life, not just
    // requests from this call on.
    return m_impl->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                    [&] { return m_impl->receivedCount >= count; });
}

int64_t LoopbackHttpServer::generatedBytesSent()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->generatedSent;
}

bool LoopbackHttpServer::waitForGeneratedBodiesEnded(int64_t ms)
{
    // Also true at once when no generated body has begun yet, so a caller has to know first that
    // the request arrived and its body started.
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                    [&] { return m_impl->generatedRunning == 0; });
}

} // namespace testsupport
