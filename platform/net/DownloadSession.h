// Download tasks over libcurl for files fetched in the background of the application: each task
// writes its body into a temporary file, a hook picks the file's final place once it is
// complete, writes are reported as they happen, and a cancelled task can hand back resume
// data (the partial file and the server's validator) from which a task in any session of the
// process continues with a Range request. A gzip or deflate coded body is inflated on the
// session's thread as it arrives, and the file holds what it inflates to; only a plain body can
// be continued. Every session has its own thread: its reports come
// one at a time from it, never while a lock of the session is held, so a report may call into
// any session. Server certificates are always verified.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace net {

// Error codes of failed downloads (the same values as the application's URL connection).
enum DownloadErrorCode : int {
    kDownloadErrorUnknown = -1,
    kDownloadErrorCancelled = -999,
    kDownloadErrorBadURL = -1000,
    kDownloadErrorTimedOut = -1001,
    kDownloadErrorUnsupportedURL = -1002,
    kDownloadErrorCannotFindHost = -1003,
    kDownloadErrorCannotConnectToHost = -1004,
    kDownloadErrorNetworkConnectionLost = -1005,
    kDownloadErrorHTTPTooManyRedirects = -1007,
    kDownloadErrorCannotWriteToFile = -3003,
    kDownloadErrorCannotDecodeContentData = -1016,
    kDownloadErrorDataLengthExceedsMaximum = -1103,
    kDownloadErrorSecureConnectionFailed = -1200,
    kDownloadErrorServerCertificateUntrusted = -1202,
};

struct DownloadError {
    // "url" for transport errors; other layers use their own domains.
    std::string domain = "url";
    int code = kDownloadErrorUnknown;
    std::string description;
};

struct DownloadSessionConfiguration {
    // Names the session; a background session's identifier is fixed by the application.
    std::string identifier;
    bool background = false;
    // Seconds one transfer may take as a whole (0: no limit).
    long resourceTimeoutSeconds = 0;
    // Seconds without any byte before a transfer fails.
    long requestTimeoutSeconds = 60;
    // Connections to one host at once (0: no limit).
    long maxConnectionsPerHost = 0;
    // Bytes one file may take (0: no limit), counted as they are inflated; a transfer past it ends
    // at once with kDownloadErrorDataLengthExceedsMaximum.
    int64_t maxFileBytes = 0;
    // Where the temporary files are written (made when missing). Resume data is accepted only
    // for files in this folder, so sessions that hand transfers to each other share it.
    std::string temporaryFolder = defaultTemporaryFolder();

    // The process's own folder below the system's temporary folder. The first call sweeps the
    // folders of processes that ended without removing theirs.
    static std::string defaultTemporaryFolder();
    // Removes the per-process folders below `base` ("<prefix><pid>") whose process no longer
    // runs; answers how many. The prefix is the download folders' unless another is given.
    static int sweepAbandonedTemporaryFolders(const std::string& base, const std::string& prefix = std::string());
};

class DownloadSession;
struct DownloadSessionCore;

class DownloadTask {
public:
    enum class State { Suspended, Running, Canceling, Completed };

    // Unique within the process, across sessions.
    uint64_t taskIdentifier() const { return m_identifier; }
    const std::string& url() const { return m_url; }
    State state() const { return m_state.load(); }
    // The last response's HTTP status (0 before a response arrived).
    int statusCode() const { return m_status.load(); }

    // Starts a suspended task; anything else is left as it is.
    void resume();
    // Stops the transfer; its completion reports kDownloadErrorCancelled.
    void cancel();
    // As cancel, but first hands `done` the resume data on the session's thread: empty when the
    // transfer cannot be continued (nothing written yet, no validator from the server, or an
    // inflated body).
    void cancelByProducingResumeData(std::function<void(const std::string& resumeData)> done);

    // Made by a session only.
    DownloadTask(std::weak_ptr<DownloadSessionCore> session, uint64_t identifier, std::string url);

private:
    friend struct DownloadSessionCore;
    friend class DownloadSession;

    std::weak_ptr<DownloadSessionCore> m_session;
    uint64_t m_identifier;
    std::string m_url;
    std::atomic<State> m_state{State::Suspended};
    std::atomic<int> m_status{0};
    // Set for tasks made from resume data.
    std::string m_resumeFile;
    int64_t m_resumeOffset = 0;
    std::string m_resumeValidator;
};

class DownloadSession {
public:
    // The temporary file is complete; the answer is where it is moved to. A file still at its
    // temporary place afterwards is deleted.
    using FinishedDownloading = std::function<std::string(DownloadSession&, DownloadTask&, const std::string& location)>;
    // The task ended, with an error or without.
    using Completed = std::function<void(DownloadSession&, DownloadTask&, const std::optional<DownloadError>& error)>;
    // Bytes were written to the temporary file: this write, all of this task, the length expected
    // (-1: unknown, as for an inflated body).
    using WroteData = std::function<void(DownloadSession&, DownloadTask&, int64_t written, int64_t totalWritten,
                                         int64_t expected)>;
    // Background sessions only: every task has ended and all its reports were made.
    using EventsDelivered = std::function<void(DownloadSession&)>;

    explicit DownloadSession(DownloadSessionConfiguration configuration);
    // Cancels every transfer (nothing more is reported) and removes their temporary files.
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    const DownloadSessionConfiguration& configuration() const { return m_configuration; }

    // Set before tasks run.
    void setFinishedDownloading(FinishedDownloading hook);
    void setCompleted(Completed hook);
    void setWroteData(WroteData hook);
    void setEventsDelivered(EventsDelivered hook);

    // A GET of the URL that accepts gzip and deflate bodies; suspended until resume. A body that
    // is cut short, damaged or in another coding fails with kDownloadErrorCannotDecodeContentData.
    std::shared_ptr<DownloadTask> downloadTask(const std::string& url);
    // A task continuing a cancelled one (Range from the written length, If-Range with the
    // validator, and only the plain body accepted: a range of a coded body cannot continue a
    // decoded file, so such a part fails; a full answer, coded or not, restarts the file); none
    // when the data cannot be read or its file is gone or outside the temporary folder.
    std::shared_ptr<DownloadTask> downloadTaskWithResumeData(const std::string& resumeData);
    // Tasks not yet completed (suspended, running or being cancelled).
    std::vector<std::shared_ptr<DownloadTask>> downloadTasks();

private:
    DownloadSessionConfiguration m_configuration;
    std::shared_ptr<DownloadSessionCore> m_core;
};

} // namespace net
} // namespace platform
