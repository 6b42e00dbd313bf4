// A synchronous HTTP client over libcurl for the engine's web source: one session
// per loading thread keeps its connections open between requests, and the
// transfer gives up soon after the caller's cancel test answers true.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace net {

struct HttpRequest {
    std::string url;
    // "POST" sends `body`; anything else is a GET.
    std::string method = "GET";
    std::string body;
    // Header fields sent as given, in order; an empty value is sent as an empty field.
    std::vector<std::pair<std::string, std::string>> headers;
    // Accept cookies into, and send them from, the process-wide cookie store.
    bool useCookies = false;
    // Largest body accepted, counted after content decoding (0: no limit); a bigger answer
    // ends the transfer as a transport error.
    uint64_t maxResponseBytes = 0;
    // Seconds the whole transfer may take, progress or not (0: no limit): a server that drips
    // a byte now and then keeps the no-progress limit from ever firing.
    uint32_t timeLimitSeconds = 0;
};

struct HttpResponse {
    // 0 when no response arrived.
    int32_t status = 0;
    // The body's bytes, in a string so a caller can take them over without a copy.
    std::string body;
    // Set when the transfer failed without a complete response (or was cancelled).
    bool transportError = false;
    bool cancelled = false;
    // Set when the body outgrew the request's maxResponseBytes.
    bool tooLarge = false;
    // Set when the transfer ran out of time (its total limit, or no byte for a minute).
    bool timedOut = false;
    std::string error;
};

class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Runs one transfer on the calling thread. `cancelled` (may be empty) is asked at
    // least every `pollMs` milliseconds; when it answers true the transfer is dropped.
    // Redirects are followed (http and https only); server certificates are verified.
    // Answers true when a complete response arrived, whatever its status.
    bool perform(const HttpRequest& request, HttpResponse& response, const std::function<bool()>& cancelled,
                 int pollMs = 50);

    // Forgets every cookie of the process-wide store.
    static void clearCookies();

    // Initialises the transport library once for the process. Call it on the main thread at
    // start-up, before any thread makes a session (a session also calls it, for programs
    // that do not start the engine).
    static void initializeTransport();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace net
} // namespace platform
