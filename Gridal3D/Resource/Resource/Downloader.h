// The transport object of one web fetch: runs the transfer through the loading
// thread's HTTP session and keeps the status and the body of the answer.
#pragma once
#include "platform/net/HttpSession.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Resource {

class Downloader {
public:
    // mHttpCode 0, mFinished true, no data.
    void init();
    // Cookies set by servers are kept in the shared store and sent back for this transfer.
    void enableCookies();
    // Runs the transfer on the calling thread; `cancelled` is asked at least every 50 ms
    // and ends the transfer when it answers true. mHttpCode is 404 until a response arrives.
    void performDownload(platform::net::HttpRequest request, const std::function<bool()>& cancelled);

    bool isFinished() const { return mFinished; }
    int32_t getHttpCode() const { return mHttpCode; }
    // Why no answer was delivered, in words, when no status says it ("" otherwise).
    const std::string& failureReason() const { return m_failureReason; }
    // The answer was stopped at the request's byte bound.
    bool tooLarge() const { return m_tooLarge; }
    // Hands the body over (empty when the answer had none); the downloader keeps nothing of it.
    std::string takeDownloadedData()
    {
        std::string taken;
        taken.swap(mData);
        return taken;
    }

    // The URL without user-info, query and fragment, cut after kMaxLoggedUrl characters: what
    // may appear in a log line.
    static std::string loggableUrl(const std::string& url);
    static constexpr size_t kMaxLoggedUrl = 512;

private:
    bool m_useCookies = false;
    std::string m_failureReason;
    bool m_tooLarge = false;
    std::string mData;
    int32_t mHttpCode = 0;
    bool mFinished = true;
};

} // namespace Resource
