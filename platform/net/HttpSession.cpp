// HTTP over libcurl: a multi handle per session (its connection cache outlives each
// request), one easy handle kept between requests, and one process-wide share for cookies.
#include "platform/net/HttpSession.h"

#include "platform/net/CurlTransfer.h"

#include <curl/curl.h>

#include <cctype>
// Any C library header defines __GLIBC__, which the allocator's settings below are tested by.
#include <cstdlib>
#include <mutex>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {
namespace net {

namespace {

// The cookie store every session shares; made once and kept for the process's life,
// since sessions on other threads may still use it while statics are destroyed.
struct CookieShare {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<CookieShare*>(user)->locks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user)
{
    static_cast<CookieShare*>(user)->locks[data].unlock();
}

CookieShare& cookieShare()
{
    static CookieShare* shared = [] {
        HttpSession::initializeTransport();
        CookieShare* made = new CookieShare();
        made->share = curl_share_init();
        curl_share_setopt(made->share, CURLSHOPT_LOCKFUNC, &lockShare);
        curl_share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, &unlockShare);
        curl_share_setopt(made->share, CURLSHOPT_USERDATA, made);
        curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return made;
    }();
    return *shared;
}

constexpr char kAcceptedCodings[] = "gzip, deflate";

// Where the body goes, and how much of it is accepted.
struct BodySink {
    CURL* easy = nullptr;
    std::string* body = nullptr;
    uint64_t limit = 0;
    bool overflowed = false;
    bool sized = false;
};

// Room made at once for a declared length up to this: the body then grows in place instead of
// being copied as it doubles. A larger declared length is not trusted with memory before its
// bytes arrive.
constexpr curl_off_t kMaxReservedBody = 1 << 20;

size_t appendBody(char* data, size_t size, size_t count, void* user)
{
    BodySink* sink = static_cast<BodySink*>(user);
    std::string* body = sink->body;
    const size_t length = size * count;
    // Decoded bytes are counted: a small compressed answer may inflate without bound.
    if (sink->limit && static_cast<uint64_t>(body->size()) + length > sink->limit) {
        sink->overflowed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!sink->sized) {
        sink->sized = true;
        curl_off_t declared = -1;
        if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0)
            body->reserve(static_cast<size_t>(declared < kMaxReservedBody ? declared : kMaxReservedBody));
    }
    body->append(data, length);
    return length;
}

bool sameNameIgnoringCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && !b[i];
}

// Owners of curl handles, so every early return releases them. A borrowed easy handle
// belongs to the session and outlives the request.
struct EasyHandle {
    CURL* easy = nullptr;
    bool owned = false;
    curl_slist* headers = nullptr;
    ~EasyHandle()
    {
        if (easy && owned)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

// The options every request has alike: set once on a handle, which keeps them across transfers.
void setCommonOptions(CURL* easy)
{
    setTransferSafety(easy);
    // The platform session's defaults: a minute to connect, and a minute without any byte ends the request.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    // Only the codings every peer of ours is tested with: curl decodes them, and the body's cap
    // counts the decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, kAcceptedCodings);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
}

// The request's own header lines, and "Expect:" so no "100-continue" round trip comes before
// a POST body.
curl_slist* headerList(const std::vector<std::pair<std::string, std::string>>& headers)
{
    curl_slist* list = nullptr;
    bool hasExpect = false;
    for (const auto& header : headers) {
        // "Name;" is curl's way of sending a field with an empty value ("Name:" would remove it).
        const std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
        list = curl_slist_append(list, line.c_str());
        hasExpect = hasExpect || sameNameIgnoringCase(header.first, "Expect");
    }
    if (!hasExpect)
        list = curl_slist_append(list, "Expect:");
    return list;
}

} // namespace

struct HttpSession::Impl {
    CURLM* multi = nullptr;
    // Kept from request to request with its common options set once: making a handle, or
    // resetting it and setting them all again, cost more than the transfer's own set-up.
    // What differs between requests is set on every request (address, limits, sink, header
    // lines, method). After a POST the handle is reset, so no part of a body or method can
    // reach the next request. Requests with cookies get a handle of their own, since a reset
    // keeps a handle's cookies and its link to the shared store.
    CURL* kept = nullptr;
    bool keptReady = false;
    // The kept handle's header lines and the fields they were made of: most requests of a
    // session send the same ones.
    std::vector<std::pair<std::string, std::string>> keptHeaderFields;
    curl_slist* keptHeaders = nullptr;
};

HttpSession::HttpSession() : m_impl(new Impl())
{
    cookieShare();
    m_impl->multi = curl_multi_init();
}

HttpSession::~HttpSession()
{
    if (m_impl->kept)
        curl_easy_cleanup(m_impl->kept);
    curl_slist_free_all(m_impl->keptHeaders);
    if (m_impl->multi)
        curl_multi_cleanup(m_impl->multi);
}

bool HttpSession::perform(const HttpRequest& request, HttpResponse& response, const std::function<bool()>& cancelled,
                          int pollMs)
{
    response = HttpResponse();
    EasyHandle handle;
    const bool post = request.method == "POST";
    if (request.useCookies) {
        handle.easy = curl_easy_init();
        handle.owned = true;
        if (handle.easy)
            setCommonOptions(handle.easy);
    } else {
        if (!m_impl->kept)
            m_impl->kept = curl_easy_init();
        handle.easy = m_impl->kept;
        if (handle.easy && !m_impl->keptReady) {
            curl_easy_reset(handle.easy);
            curl_slist_free_all(m_impl->keptHeaders);
            m_impl->keptHeaders = nullptr;
            setCommonOptions(handle.easy);
            m_impl->keptReady = true;
        }
    }
    if (!handle.easy || !m_impl->multi) {
        response.transportError = true;
        response.error = "cannot create a transfer";
        return false;
    }
    CURL* easy = handle.easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // 0 is curl's "no limit" for both, so a limit of one request never stays for the next.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request.timeLimitSeconds));
    // A declared length beyond the limit is refused before any byte of the body is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    BodySink sink;
    sink.easy = easy;
    sink.body = &response.body;
    sink.limit = request.maxResponseBytes;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);

    if (handle.owned) {
        handle.headers = headerList(request.headers);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle.headers);
    } else if (!m_impl->keptHeaders || m_impl->keptHeaderFields != request.headers) {
        curl_slist* made = headerList(request.headers);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, made);
        curl_slist_free_all(m_impl->keptHeaders);
        m_impl->keptHeaders = made;
        m_impl->keptHeaderFields = request.headers;
    }

    if (post) {
        if (!handle.owned)
            m_impl->keptReady = false;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.useCookies) {
        curl_easy_setopt(easy, CURLOPT_SHARE, cookieShare().share);
        // An empty file name switches the cookie engine on without reading a file.
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }

    if (cancelled && cancelled()) {
        response.transportError = true;
        response.cancelled = true;
        response.error = "cancelled";
        return false;
    }
    if (curl_multi_add_handle(m_impl->multi, easy) != CURLM_OK) {
        response.transportError = true;
        response.error = "cannot start the transfer";
        return false;
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    for (;;) {
        int running = 0;
        CURLMcode code = curl_multi_perform(m_impl->multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_impl->multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (code != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (cancelled && cancelled()) {
            response.cancelled = true;
            break;
        }
        curl_multi_poll(m_impl->multi, nullptr, 0, pollMs, nullptr);
    }
    curl_multi_remove_handle(m_impl->multi, easy);

    if (response.cancelled) {
        response.transportError = true;
        response.error = "cancelled";
        response.body.clear();
        return false;
    }
    if (sink.overflowed || result == CURLE_FILESIZE_EXCEEDED) {
        response.transportError = true;
        response.tooLarge = true;
        response.error = "response larger than " + std::to_string(request.maxResponseBytes) + " bytes";
        response.body.clear();
        return false;
    }
    if (!done || result != CURLE_OK) {
        response.transportError = true;
        response.timedOut = done && result == CURLE_OPERATION_TIMEDOUT;
        response.error = curl_easy_strerror(done ? result : CURLE_FAILED_INIT);
        response.body.clear();
        return false;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    return true;
}

void HttpSession::initializeTransport()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
#if defined(__GLIBC__)
        // A body is a block of megabytes, grown and freed on the loading thread that fetched it.
        // glibc raises its mapping threshold (up to 32 MB) each time such a mapped block is freed,
        // so the next bodies come from the loading threads' arenas, and what those free stays
        // there: 28 refused tiles left some 90 MB behind. A fixed threshold keeps every block of
        // a megabyte or more mapped on its own and hands it back the moment it is freed.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    });
}

void HttpSession::clearCookies()
{
    EasyHandle handle;
    handle.easy = curl_easy_init();
    handle.owned = true;
    if (!handle.easy)
        return;
    curl_easy_setopt(handle.easy, CURLOPT_SHARE, cookieShare().share);
    curl_easy_setopt(handle.easy, CURLOPT_COOKIELIST, "ALL");
}

} // namespace net
} // namespace platform
