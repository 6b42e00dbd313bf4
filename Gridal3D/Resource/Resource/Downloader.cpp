// One web fetch over the loading thread's own HTTP session, so connections stay
// open between the fetches of one I/O thread.
#include "Resource/Downloader.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace Resource {

namespace {

platform::net::HttpSession& threadSession()
{
    thread_local std::unique_ptr<platform::net::HttpSession> session(new platform::net::HttpSession());
    return *session;
}

} // namespace

void Downloader::init()
{
    m_useCookies = false;
    mData.clear();
    mHttpCode = 0;
    mFinished = true;
}

void Downloader::enableCookies()
{
    m_useCookies = true;
}

void Downloader::performDownload(platform::net::HttpRequest request, const std::function<bool()>& cancelled)
{
    mFinished = false;
    mHttpCode = 404;
    mData.clear();
    m_failureReason.clear();
    m_tooLarge = false;
    request.useCookies = m_useCookies;

    platform::net::HttpResponse response;
    const auto started = std::chrono::steady_clock::now();
    const bool answered = threadSession().perform(request, response, cancelled, 50);
    if (response.tooLarge) {
        m_tooLarge = true;
        m_failureReason = "the answer is larger than " + std::to_string(request.maxResponseBytes) + " bytes";
        const std::string line = "GridalSDK: error in request " + loggableUrl(request.url) + ": " + m_failureReason + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else if (response.timedOut) {
        // The total limit, or a minute without a byte: the time taken tells which (the
        // transport's timers may fire a few milliseconds early).
        const auto taken = std::chrono::steady_clock::now() - started + std::chrono::seconds(1);
        m_failureReason = request.timeLimitSeconds > 0 && taken >= std::chrono::seconds(request.timeLimitSeconds)
                              ? "no complete answer within " + std::to_string(request.timeLimitSeconds) + " s"
                              : "the server stopped sending";
        const std::string line = "GridalSDK: error in request " + loggableUrl(request.url) + ": " + m_failureReason + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else if (!answered) {
        // No server's status says why: the transport's own word does (a fixed text of the
        // library's, never the address). Cancellation counts as a transport error too.
        if (!response.cancelled)
            m_failureReason = "the transfer failed (" + response.error + ")";
        // One fwrite keeps the line whole.
        const std::string line = "GridalSDK: error in request " + loggableUrl(request.url) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else {
        mHttpCode = response.status;
        mData.swap(response.body);
    }
    mFinished = true;
}

std::string Downloader::loggableUrl(const std::string& url)
{
    // Keys, tokens and user data travel in the query, or after a "&" that a base address
    // without "?" leaves in the path: nothing from the first of those reaches a log line.
    std::string cleaned = url.substr(0, url.find_first_of("?#&"));
    const size_t schemeEnd = cleaned.find("://");
    const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t authorityEnd = cleaned.find('/', authorityStart);
    const size_t at = cleaned.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && at >= authorityStart)
        cleaned.erase(authorityStart, at + 1 - authorityStart);
    // Addresses come from documents anyone may serve: one of megabytes would fill the log
    // with every line that names it.
    if (cleaned.size() > kMaxLoggedUrl) {
        const size_t left = cleaned.size() - kMaxLoggedUrl;
        cleaned.resize(kMaxLoggedUrl);
        cleaned += "... (" + std::to_string(left) + " more characters)";
    }
    return cleaned;
}

} // namespace Resource
