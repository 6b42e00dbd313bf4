// The web source: builds the request from the job's options (Basic authentication,
// user agent, extra header fields, POST body) and runs it through a Downloader.
#include "Resource/SourceWeb.h"

#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"
#include "Orvex/EngineServices.h"
#include "Resource/Downloader.h"
#include "Resource/Job.h"
#include "Threading/Mutex.h"

#include <atomic>
#include <cctype>
#include <set>
#include <utility>
#include <vector>

namespace Resource {

namespace {

std::atomic<bool> g_useCookies{false};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Header names are case-insensitive: a later field of the same name replaces the value in place.
void setHeader(HeaderList& headers, const std::string& name, const std::string& value)
{
    for (auto& header : headers) {
        if (sameName(header.first, name)) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

bool beginsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string authorityOf(const std::string& url)
{
    const size_t start = url.find("://");
    if (start == std::string::npos)
        return std::string();
    return url.substr(start + 3, url.find_first_of("/?#", start + 3) - (start + 3));
}

// The host part of an http URL (user-info dropped), for the plain-http warning.
std::string hostOf(const std::string& url)
{
    std::string authority = authorityOf(url);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    return authority;
}

// Credentials over plain http can be read on the way; say so once per host.
void warnPlainHttpCredentials(const std::string& url)
{
    static Threading::Mutex mutex;
    static std::set<std::string> warned;
    const std::string host = hostOf(url);
    {
        Threading::ScopedLock lock(mutex);
        if (!warned.insert(host).second)
            return;
    }
    Foundation::logWarning("Web source: credentials are sent over plain http to %s.", host.c_str());
}

// A line break inside a field would end it and start fields (or a body) of the request's
// choosing; such a pair is not sent.
bool isSafeHeader(const std::string& name, const std::string& value)
{
    if (name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos)
        return true;
    Foundation::logWarning("Web source: the header field \"%s\" holds a line break and is not sent.",
                           name.substr(0, name.find_first_of("\r\n")).c_str());
    return false;
}

} // namespace

SourceWeb::SourceWeb(const std::string& userAgent, int32_t retryCount, uint64_t maxResponseBytes)
    : ISource("Web"),
      m_userAgent(userAgent),
      m_hasUserAgent(!userAgent.empty()),
      m_retryCount(retryCount),
      m_maxResponseBytes(maxResponseBytes)
{
}

void SourceWeb::interrupt()
{
    m_interrupted.store(true);
}

void SourceWeb::setOptions(bool useCookies)
{
    g_useCookies.store(useCookies);
}

bool SourceWeb::load(const Foundation::SharedPtr<Job>& job)
{
    // The fetch itself never retries; allowsRetry and the handler decide on another attempt.
    job->options.retryCount = m_retryCount;
    if (m_hasUserAgent)
        job->options.userAgent = m_userAgent;
    const int32_t code = fetch(*job);
    job->statusCode = code;
    return code == 200;
}

void SourceWeb::store(const Foundation::SharedPtr<Job>&) {}

bool SourceWeb::isNetworkSource()
{
    return true;
}

std::string SourceWeb::loadGroup(const Job& job)
{
    return hostOf(job.options.url);
}

bool SourceWeb::allowsRetry()
{
    return true;
}

bool SourceWeb::canLoad(const Foundation::SharedPtr<Job>& job)
{
    return Orvex::engineServices().httpSourceEnabled() && beginsWith(job->options.url, "http");
}

int32_t SourceWeb::fetch(Job& job)
{
    const QueryOptions& options = job.options;
    Downloader downloader;
    downloader.init();

    platform::net::HttpRequest request;
    request.url = options.url;
    HeaderList headers;
    if (!options.user.empty()) {
        const std::string credentials = options.user + ":" + options.password;
        std::string encoded;
        Foundation::base64Encode(encoded, reinterpret_cast<const uint8_t*>(credentials.data()),
                                 static_cast<uint32_t>(credentials.size()));
        setHeader(headers, "Authorization", "Basic " + encoded);
    }
    if (g_useCookies.load())
        downloader.enableCookies();
    if (!options.userAgent.empty() && isSafeHeader("User-Agent", options.userAgent))
        setHeader(headers, "User-Agent", options.userAgent);
    for (const auto& pair : options.headers) {
        if (isSafeHeader(pair.first, pair.second))
            setHeader(headers, pair.first, pair.second);
    }
    if (!options.body.empty()) {
        request.method = "POST";
        request.body = options.body;
    }

    if (beginsWith(options.url, "http:")) {
        bool credentials = authorityOf(options.url).find('@') != std::string::npos;
        for (const auto& header : headers)
            credentials = credentials || sameName(header.first, "Authorization");
        if (credentials)
            warnPlainHttpCredentials(options.url);
    }
    request.headers = std::move(headers);

    const bool tighter =
        options.maxResponseBytes > 0 && (m_maxResponseBytes == 0 || options.maxResponseBytes < m_maxResponseBytes);
    request.maxResponseBytes = tighter ? options.maxResponseBytes : m_maxResponseBytes;
    const bool sooner =
        options.timeLimitSeconds > 0 && (m_timeLimitSeconds == 0 || options.timeLimitSeconds < m_timeLimitSeconds);
    request.timeLimitSeconds = sooner ? options.timeLimitSeconds : m_timeLimitSeconds;
    downloader.performDownload(std::move(request),
                               [this, &job] { return job.isCancelled() || m_interrupted.load(); });
    const int32_t code = downloader.getHttpCode();
    job.failureReason = downloader.failureReason();
    job.tooLarge = downloader.tooLarge();
    if (job.isCancelled())
        return code;
    if (code == 200) {
        // An earlier attempt's bytes never stay in front of (or instead of) this answer.
        if (!job.data.adopt(downloader.takeDownloadedData()))
            job.data.clear();
    }
    return code;
}

} // namespace Resource
