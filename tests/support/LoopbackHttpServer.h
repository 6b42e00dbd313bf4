// An HTTP server on 127.0.0.1 with an ephemeral port for network tests: answers
// each path with a scripted reply (status, headers, body, delay or stall) and
// records every request it received.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class LoopbackHttpServer {
public:
    struct Reply {
        // Status, body and header fields as given, the rest at the defaults below.
        Reply(int status = 200, std::string body = {},
              std::vector<std::pair<std::string, std::string>> headers = {})
            : status(status), body(std::move(body)), headers(std::move(headers)) {}

        int status = 200;
        std::string body;
        // Sent as given; several "Set-Cookie" fields are allowed.
        std::vector<std::pair<std::string, std::string>> headers;
        // Wait this long before answering (ended early by stop or releaseStalled).
        int64_t delayMs = 0;
        // Wait until stop or releaseStalled before answering.
        bool stall = false;
        // Send this many bytes of the body, then wait until stop or releaseStalled for the rest.
        int64_t stallAfterBytes = -1;
        // Sent as the ETag, which makes the reply serve "Range: bytes=N-" with 206 and the rest
        // of the body when If-Range is absent or names this tag (otherwise the whole body, 200).
        std::string etag;
        // A body of this many bytes made on the fly (the pattern "0123456789" over and over),
        // in place of `body`; the server stops making it once the client hangs up, so a
        // body of gigabytes costs only what the client reads.
        int64_t generatedBytes = -1;
        // Send the body (generated or given) chunked, with no Content-Length, rather than with its
        // length (a given body: not with stallAfterBytes, etag or ranges).
        bool chunked = false;
        // With generatedBytes: one byte every this many milliseconds (a drip).
        int64_t dripIntervalMs = 0;

        // A chunked body of `bytes` that comes one byte every `intervalMs`, with the header
        // fields given. Without a type the server compresses (JSON, text) for a client that
        // accepts gzip: such a drip would stay in the compressor and reach the client only at
        // the end.
        static Reply drip(int64_t bytes, int64_t intervalMs,
                          std::vector<std::pair<std::string, std::string>> headers = {})
        {
            Reply r(200, {}, std::move(headers));
            r.generatedBytes = bytes;
            r.chunked = true;
            r.dripIntervalMs = intervalMs;
            return r;
        }
    };

    struct Received {
        std::string method;
        std::string path;
        std::string query;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;

        // The first field of that name (case-insensitive), or "" when absent.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    // How long an idle kept-alive connection is held open. Stopping the server waits
    // for idle connections, so tests keep it at 0; throughput measurements raise it.
    // With `tls`, serves https with a freshly made self-signed certificate for 127.0.0.1
    // (which no client trusts, as intended for verification tests).
    explicit LoopbackHttpServer(int keepAliveSeconds = 0, bool tls = false);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Binds 127.0.0.1 on a free port and serves on a thread until stop; false when it cannot.
    bool start();
    // Serving threads (32 unless set before start). A kept-alive connection holds one while it
    // idles, so clients keeping more connections open than that raise it.
    void setWorkers(size_t count);
    // Releases stalled replies and waits for the serving threads to end.
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by the path.
    std::string url(const std::string& path) const;

    // The reply for a path (the query is not part of it); other paths answer 404 "not found".
    void setReply(const std::string& path, const Reply& reply);
    // Replies for a path in turn, one a request; the last one answers every later request.
    void setReplies(const std::string& path, const std::vector<Reply>& replies);
    // Replies in turn, as setReplies, for every path that starts with `prefix` and has none of
    // its own (the longest such prefix wins).
    void setRepliesUnder(const std::string& prefix, const std::vector<Reply>& replies);
    void releaseStalled();

    // Keeps at most `limit` requests for requests() (the first ones); every request is
    // still counted. Long throughput runs set it so the log does not grow without end.
    void setRecordLimit(size_t limit);
    std::vector<Received> requests();
    size_t requestCount();
    // The kept requests to one path (the query is not part of it).
    size_t requestCount(const std::string& path);
    // Waits up to `ms` until at least `count` requests arrived.
    bool waitForRequests(size_t count, int64_t ms);
    // Bytes of generated bodies written so far (all replies together).
    int64_t generatedBytesSent();
    // Waits up to `ms` until every generated body has ended (finished or the client gone).
    bool waitForGeneratedBodiesEnded(int64_t ms);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    int m_keepAliveSeconds = 0;
    bool m_tls = false;
};

} // namespace testsupport
