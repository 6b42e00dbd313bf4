// The source that fetches resources over HTTP: one synchronous fetch per job on
// one of its I/O threads; only status 200 delivers.
#pragma once
#include "Resource/ISource.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Resource {

class SourceWeb : public ISource {
public:
    // Default largest answer: 64 MiB after content decoding.
    static constexpr uint64_t kDefaultMaxResponseBytes = 64u * 1024u * 1024u;

    SourceWeb(const std::string& userAgent, int32_t retryCount,
              uint64_t maxResponseBytes = kDefaultMaxResponseBytes);

    // Seconds one transfer may take from start to end, however slowly it goes.
    static constexpr uint32_t kDefaultTransferTimeLimitSeconds = 300;

    // The engine-wide cookie switch ("httpUseCookies"), set once at start-up.
    static void setOptions(bool useCookies);
    // Before the source runs: the total time limit of each transfer (0: none).
    void setTransferTimeLimit(uint32_t seconds) { m_timeLimitSeconds = seconds; }

    bool load(const Foundation::SharedPtr<Job>& job) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    bool isNetworkSource() override;
    // The host and port of the job's URL.
    std::string loadGroup(const Job& job) override;
    bool allowsRetry() override;
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;
    // Ends the transfers in flight (the engine is stopping).
    void interrupt() override;

private:
    // Answers the HTTP status (404 when no response came); fills the job's data on 200.
    int32_t fetch(Job& job);

    const std::string m_userAgent;
    const bool m_hasUserAgent;
    const int32_t m_retryCount;
    const uint64_t m_maxResponseBytes;
    uint32_t m_timeLimitSeconds = kDefaultTransferTimeLimitSeconds;
    std::atomic<bool> m_interrupted{false};
};

} // namespace Resource
