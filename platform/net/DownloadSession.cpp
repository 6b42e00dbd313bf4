// Download sessions over libcurl: one multi handle and one thread per session. Callers only
// queue commands (start, cancel) under the session's lock; the thread owns every curl handle and
// open file, and makes every report with no lock held.
#include "platform/net/DownloadSession.h"

#include "platform/net/HttpSession.h"

#include "platform/net/BodyInflater.h"
#include "platform/net/CurlTransfer.h"

#include <curl/curl.h>
#include <json/json.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace platform {
namespace net {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_nextTaskIdentifier{1};

const char* kResumeFormat = "gridal-download-resume-1";

bool startsWithIgnoringCase(const std::string& text, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

DownloadError errorFor(CURLcode code)
{
    DownloadError error;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: error.code = kDownloadErrorTimedOut; break;
    case CURLE_URL_MALFORMAT: error.code = kDownloadErrorBadURL; break;
    case CURLE_UNSUPPORTED_PROTOCOL: error.code = kDownloadErrorUnsupportedURL; break;
    case CURLE_COULDNT_RESOLVE_HOST: error.code = kDownloadErrorCannotFindHost; break;
    case CURLE_COULDNT_CONNECT: error.code = kDownloadErrorCannotConnectToHost; break;
    case CURLE_TOO_MANY_REDIRECTS: error.code = kDownloadErrorHTTPTooManyRedirects; break;
    case CURLE_WRITE_ERROR: error.code = kDownloadErrorCannotWriteToFile; break;
    case CURLE_PEER_FAILED_VERIFICATION: error.code = kDownloadErrorServerCertificateUntrusted; break;
    case CURLE_SSL_CONNECT_ERROR: error.code = kDownloadErrorSecureConnectionFailed; break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: error.code = kDownloadErrorNetworkConnectionLost; break;
    default: error.code = kDownloadErrorUnknown; break;
    }
    error.description = curl_easy_strerror(code);
    return error;
}

DownloadError cancelledError()
{
    DownloadError error;
    error.code = kDownloadErrorCancelled;
    error.description = "cancelled";
    return error;
}

// Bytes of inflated body one step makes before they are counted and written.
constexpr size_t kInflateStepBytes = 64 * 1024;

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A file's place, made absolute and free of "." and "..", for comparing folders.
std::string normalPath(const std::string& path)
{
    std::error_code ignored;
    return fs::weakly_canonical(fs::absolute(path, ignored), ignored).lexically_normal().string();
}

// A coded body's inflation, with the bytes it holds between calls.
struct Inflater : BodyInflater {
    // The first byte, held until the second tells the stream's kind.
    std::string head;
    std::vector<unsigned char> out = std::vector<unsigned char>(kInflateStepBytes);
};

} // namespace

// One running transfer; owned and touched by the session's thread only.
struct Transfer {
    // The content coding of the answer's body, from its head.
    enum class Coding { Identity, Inflated, Unknown };
    std::shared_ptr<DownloadTask> task;
    DownloadSessionCore* core = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    FILE* file = nullptr;
    std::string path;
    // Where a resumed transfer continues; 0 once the server sent the whole file again.
    int64_t offset = 0;
    int64_t written = 0;
    // Set when the file outgrew the session's maxFileBytes and the transfer was stopped.
    bool tooLarge = false;
    Coding coding = Coding::Identity;
    // Made with the first coded byte of a successful answer.
    std::unique_ptr<Inflater> inflater;
    // Why a coded body was not kept ("" while it is fine); the transfer then ends.
    std::string undecodable;
    bool statusChecked = false;
    std::string etag;
    std::string lastModified;

    ~Transfer()
    {
        if (file)
            std::fclose(file);
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    // A strong entity tag, or else the date: what If-Range may carry.
    std::string validator() const
    {
        if (!etag.empty() && !startsWithIgnoringCase(etag, "W/"))
            return etag;
        return lastModified;
    }
};

struct DownloadSessionCore : std::enable_shared_from_this<DownloadSessionCore> {
    enum class Action { Start, Cancel };
    struct Command {
        Action action;
        std::shared_ptr<DownloadTask> task;
        std::function<void(const std::string&)> resumeDataDone;
    };

    DownloadSession* owner = nullptr;
    DownloadSessionConfiguration configuration;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    // Under the mutex.
    std::vector<Command> commands;
    std::map<uint64_t, std::shared_ptr<DownloadTask>> open;
    DownloadSession::FinishedDownloading finishedHook;
    DownloadSession::Completed completedHook;
    DownloadSession::WroteData wroteHook;
    DownloadSession::EventsDelivered deliveredHook;
    bool stopping = false;

    // The thread's own.
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    bool hadWork = false;

    ~DownloadSessionCore()
    {
        for (auto& entry : transfers) {
            curl_multi_remove_handle(multi, entry.first);
            std::fclose(entry.second->file);
            entry.second->file = nullptr;
            std::remove(entry.second->path.c_str());
        }
        transfers.clear();
        if (multi)
            curl_multi_cleanup(multi);
    }

    void post(Command command)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            commands.push_back(std::move(command));
        }
        curl_multi_wakeup(multi);
    }

    std::shared_ptr<DownloadTask> openTask(uint64_t identifier)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = open.find(identifier);
        return found == open.end() ? nullptr : found->second;
    }

    template <typename Hook>
    Hook hook(Hook DownloadSessionCore::*member)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping ? Hook() : this->*member;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        Transfer* transfer = static_cast<Transfer*>(user);
        const size_t length = size * count;
        DownloadSessionCore* core = transfer->core;
        core->checkRestart(*transfer);
        // Only a successful answer's body is decoded: an error page goes as it came, for its status.
        if (transfer->coding == Transfer::Coding::Identity || transfer->task->statusCode() / 100 != 2)
            return core->store(*transfer, data, length) ? length : 0;
        if (transfer->offset > 0) {
            // The part asked for is of the coded body, the file holds decoded bytes: they do not join.
            transfer->undecodable = "a part of a compressed answer cannot continue the file";
            return 0;
        }
        if (transfer->coding == Transfer::Coding::Unknown) {
            transfer->undecodable = "the answer comes in a content coding that cannot be read";
            return 0;
        }
        return core->inflateInto(*transfer, data, length) ? length : 0;
    }

    // Writes decoded bytes to the file, counted against the file limit before they are written.
    bool store(Transfer& transfer, const char* data, size_t length)
    {
        const int64_t limit = configuration.maxFileBytes;
        if (limit > 0 && transfer.offset + transfer.written + static_cast<int64_t>(length) > limit) {
            transfer.tooLarge = true;
            return false;
        }
        if (length == 0)
            return true;
        if (std::fwrite(data, 1, length, transfer.file) != length)
            return false;
        transfer.written += static_cast<int64_t>(length);
        if (auto wrote = hook(&DownloadSessionCore::wroteHook)) {
            // A declared length is of the coded body, not of the file an inflated one makes.
            curl_off_t expected = -1;
            if (!transfer.inflater)
                curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            const int64_t total = expected < 0 ? -1 : static_cast<int64_t>(expected) + transfer.offset;
            wrote(*owner, *transfer.task, static_cast<int64_t>(length), transfer.offset + transfer.written, total);
        }
        return true;
    }

    // Inflates the bytes that came of a gzip or deflate body in steps of kInflateStepBytes, each
    // counted and written before the next is made: a small body that inflates without end stops
    // at the limit.
    bool inflateInto(Transfer& transfer, const char* data, size_t length)
    {
        if (!transfer.inflater)
            transfer.inflater = std::make_unique<Inflater>();
        Inflater& inflater = *transfer.inflater;
        // What follows the end of the coded stream is not part of the body.
        if (inflater.ended)
            return true;
        std::string joined;
        if (!inflater.started) {
            if (inflater.head.size() + length < 2) {
                inflater.head.append(data, length);
                return true;
            }
            if (!inflater.head.empty()) {
                joined = inflater.head + std::string(data, length);
                inflater.head.clear();
                data = joined.data();
                length = joined.size();
            }
            if (!inflater.start(static_cast<unsigned char>(data[0]), static_cast<unsigned char>(data[1]))) {
                transfer.undecodable = "the compressed answer cannot be read";
                return false;
            }
        }
        z_stream& stream = inflater.stream;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = static_cast<uInt>(length);
        do {
            stream.next_out = inflater.out.data();
            stream.avail_out = static_cast<uInt>(inflater.out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            const size_t made = inflater.out.size() - stream.avail_out;
            if (result == Z_STREAM_END) {
                inflater.ended = true;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                transfer.undecodable = "the compressed answer is damaged";
                return false;
            }
            if (!store(transfer, reinterpret_cast<const char*>(inflater.out.data()), made))
                return false;
            // Nothing more can be made from what came so far.
            if (result == Z_BUF_ERROR && made == 0)
                break;
        } while (!inflater.ended && (stream.avail_in > 0 || stream.avail_out == 0));
        return true;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        Transfer* transfer = static_cast<Transfer*>(user);
        const std::string line(data, size * count);
        if (startsWithIgnoringCase(line, "HTTP/")) {
            // A new response (after a redirect): its own validators only.
            transfer->etag.clear();
            transfer->lastModified.clear();
            transfer->coding = Transfer::Coding::Identity;
        } else if (startsWithIgnoringCase(line, "Content-Encoding:")) {
            transfer->coding = codingOf(line.substr(17));
        } else if (startsWithIgnoringCase(line, "ETag:")) {
            transfer->etag = trimmed(line.substr(5));
        } else if (startsWithIgnoringCase(line, "Last-Modified:")) {
            transfer->lastModified = trimmed(line.substr(14));
        }
        return size * count;
    }

    // One gzip or deflate coding is inflated; "identity" is none; anything else (another coding,
    // or codings stacked) is not read.
    static Transfer::Coding codingOf(const std::string& value)
    {
        std::vector<std::string> codings;
        std::istringstream list(value);
        for (std::string item; std::getline(list, item, ',');) {
            item = lowered(trimmed(item));
            if (!item.empty() && item != "identity")
                codings.push_back(item);
        }
        if (codings.empty())
            return Transfer::Coding::Identity;
        if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "x-gzip" || codings[0] == "deflate"))
            return Transfer::Coding::Inflated;
        return Transfer::Coding::Unknown;
    }

    // A resumed transfer that is not answered with the part asked for starts its file again.
    void checkRestart(Transfer& transfer)
    {
        if (transfer.statusChecked)
            return;
        transfer.statusChecked = true;
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.task->m_status = static_cast<int>(status);
        if (transfer.offset > 0 && status != 206) {
            std::fflush(transfer.file);
            if (ftruncate(fileno(transfer.file), 0) == 0)
                std::fseek(transfer.file, 0, SEEK_SET);
            transfer.offset = 0;
        }
    }

    // A new file of the temporary folder, open for writing, and its path (empty when none could
    // be made). The descriptor mkstemp opened is the one written: opening the file again with
    // truncation would have ext4 write it out to the disk when it is closed.
    FILE* temporaryFile(std::string& path)
    {
        std::string pattern = (fs::path(configuration.temporaryFolder) / "download-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            path.clear();
            return nullptr;
        }
        path = pattern;
        FILE* file = fdopen(fd, "wb");
        if (!file)
            close(fd);
        return file;
    }

    // Reports a task's end, once its transfer (if any) is out of the multi handle.
    void complete(const std::shared_ptr<DownloadTask>& task, const std::optional<DownloadError>& error)
    {
        task->m_state = DownloadTask::State::Completed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            open.erase(task->taskIdentifier());
        }
        if (auto completed = hook(&DownloadSessionCore::completedHook))
            completed(*owner, *task, error);
    }

    void start(const std::shared_ptr<DownloadTask>& task)
    {
        if (task->state() != DownloadTask::State::Running)
            return;
        hadWork = true;
        auto transfer = std::make_unique<Transfer>();
        transfer->task = task;
        transfer->core = this;
        transfer->easy = curl_easy_init();
        if (!task->m_resumeFile.empty()) {
            transfer->path = task->m_resumeFile;
            transfer->offset = task->m_resumeOffset;
            transfer->file = std::fopen(transfer->path.c_str(), "r+b");
            if (transfer->file && std::fseek(transfer->file, transfer->offset, SEEK_SET) != 0) {
                std::fclose(transfer->file);
                transfer->file = nullptr;
            }
        } else {
            transfer->file = temporaryFile(transfer->path);
        }
        if (!transfer->easy || !transfer->file) {
            if (!transfer->path.empty())
                std::remove(transfer->path.c_str());
            DownloadError error;
            error.code = kDownloadErrorCannotWriteToFile;
            error.description = "cannot write the temporary file";
            transfer.reset();
            complete(task, error);
            return;
        }
        CURL* easy = transfer->easy;
        curl_easy_setopt(easy, CURLOPT_URL, task->url().c_str());
        setTransferSafety(easy);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, configuration.requestTimeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, configuration.requestTimeoutSeconds);
        if (configuration.resourceTimeoutSeconds > 0)
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, configuration.resourceTimeoutSeconds);
        // A declared length past the limit is refused from the head, before any byte is waited
        // for; a body that goes on past it is cut off as it arrives (onWrite).
        if (configuration.maxFileBytes > 0)
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(configuration.maxFileBytes));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DownloadSessionCore::onWrite);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &DownloadSessionCore::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        // Coded bodies are inflated here (inflateInto), counted as they grow, never by curl.
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        if (transfer->offset > 0) {
            // A plain Range (not curl's resume): a full answer is accepted and restarts the file.
            // The file holds decoded bytes, so only the plain body's bytes can continue it.
            const std::string range = std::to_string(transfer->offset) + "-";
            curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
            const std::string ifRange = "If-Range: " + task->m_resumeValidator;
            transfer->headers = curl_slist_append(transfer->headers, ifRange.c_str());
            transfer->headers = curl_slist_append(transfer->headers, "Accept-Encoding: identity");
        } else {
            transfer->headers = curl_slist_append(transfer->headers, "Accept-Encoding: gzip, deflate");
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            std::remove(transfer->path.c_str());
            transfer.reset();
            complete(task, errorFor(CURLE_FAILED_INIT));
            return;
        }
        transfers[easy] = std::move(transfer);
    }

    // Takes the transfer out of the multi handle and closes its file, which is kept.
    std::unique_ptr<Transfer> detach(CURL* easy)
    {
        auto found = transfers.find(easy);
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        transfers.erase(found);
        curl_multi_remove_handle(multi, easy);
        if (transfer->file) {
            std::fclose(transfer->file);
            transfer->file = nullptr;
        }
        return transfer;
    }

    std::string resumeDataOf(Transfer& transfer)
    {
        const std::string validator = transfer.validator();
        const int64_t length = transfer.offset + transfer.written;
        // A file inflated from a coded body has no place in the coded body to continue from.
        if (validator.empty() || length <= 0 || transfer.task->statusCode() / 100 != 2 || transfer.inflater)
            return std::string();
        Json::Value data(Json::objectValue);
        data["format"] = kResumeFormat;
        data["url"] = transfer.task->url();
        data["file"] = transfer.path;
        data["offset"] = Json::Int64(length);
        data["validator"] = validator;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, data);
    }

    void cancel(const Command& command)
    {
        Transfer* running = nullptr;
        for (auto& entry : transfers) {
            if (entry.second->task == command.task)
                running = entry.second.get();
        }
        std::string resumeData;
        if (running) {
            std::unique_ptr<Transfer> transfer = detach(running->easy);
            if (command.resumeDataDone)
                resumeData = resumeDataOf(*transfer);
            if (resumeData.empty())
                std::remove(transfer->path.c_str());
        } else if (command.task->state() == DownloadTask::State::Completed) {
            return;
        }
        if (command.resumeDataDone)
            command.resumeDataDone(resumeData);
        complete(command.task, cancelledError());
    }

    void finish(CURL* easy, CURLcode result)
    {
        std::unique_ptr<Transfer> transfer = detach(easy);
        std::shared_ptr<DownloadTask> task = transfer->task;
        if (result != CURLE_OK) {
            std::remove(transfer->path.c_str());
            DownloadError error = errorFor(result);
            if (transfer->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
                error.code = kDownloadErrorDataLengthExceedsMaximum;
                error.description = "the file is larger than " + std::to_string(configuration.maxFileBytes) + " bytes";
            } else if (!transfer->undecodable.empty()) {
                error.code = kDownloadErrorCannotDecodeContentData;
                error.description = transfer->undecodable;
            }
            complete(task, error);
            return;
        }
        // A coded body cut before the end of its stream is no file.
        if (transfer->inflater && !transfer->inflater->ended) {
            std::remove(transfer->path.c_str());
            DownloadError error;
            error.code = kDownloadErrorCannotDecodeContentData;
            error.description = "the compressed answer was cut short";
            complete(task, error);
            return;
        }
        // An empty full answer to a resumed request still replaces the old part.
        if (!transfer->statusChecked && transfer->offset > 0) {
            transfer->file = std::fopen(transfer->path.c_str(), "r+b");
            if (transfer->file)
                checkRestart(*transfer);
            if (transfer->file)
                std::fclose(transfer->file);
            transfer->file = nullptr;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        task->m_status = static_cast<int>(status);
        std::string location = transfer->path;
        if (auto finished = hook(&DownloadSessionCore::finishedHook))
            location = finished(*owner, *task, transfer->path);
        std::error_code ignored;
        if (location.empty() || location == transfer->path)
            fs::remove(transfer->path, ignored);
        complete(task, std::nullopt);
    }

    void run()
    {
        for (;;) {
            std::vector<Command> work;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                work.swap(commands);
            }
            for (const Command& command : work) {
                if (command.action == Action::Start)
                    start(command.task);
                else
                    cancel(command);
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE)
                    finish(message->easy_handle, message->data.result);
            }
            if (configuration.background && hadWork && transfers.empty()) {
                bool idle = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    idle = commands.empty() && open.empty();
                }
                if (idle) {
                    hadWork = false;
                    if (auto delivered = hook(&DownloadSessionCore::deliveredHook))
                        delivered(*owner);
                }
            }
            bool pending = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                pending = !commands.empty() || stopping;
            }
            if (!pending)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

DownloadTask::DownloadTask(std::weak_ptr<DownloadSessionCore> session, uint64_t identifier, std::string url)
    : m_session(std::move(session)), m_identifier(identifier), m_url(std::move(url))
{
}

void DownloadTask::resume()
{
    std::shared_ptr<DownloadSessionCore> core = m_session.lock();
    State expected = State::Suspended;
    if (!core || !m_state.compare_exchange_strong(expected, State::Running))
        return;
    if (std::shared_ptr<DownloadTask> self = core->openTask(m_identifier))
        core->post({DownloadSessionCore::Action::Start, self, nullptr});
}

void DownloadTask::cancel()
{
    cancelByProducingResumeData(nullptr);
}

void DownloadTask::cancelByProducingResumeData(std::function<void(const std::string&)> done)
{
    std::shared_ptr<DownloadSessionCore> core = m_session.lock();
    if (!core)
        return;
    State state = m_state.load();
    do {
        if (state != State::Suspended && state != State::Running)
            return;
    } while (!m_state.compare_exchange_weak(state, State::Canceling));
    if (std::shared_ptr<DownloadTask> self = core->openTask(m_identifier))
        core->post({DownloadSessionCore::Action::Cancel, self, std::move(done)});
}

namespace {
const char* const kTemporaryFolderPrefix = "gridal-downloads-";
} // namespace

std::string DownloadSessionConfiguration::defaultTemporaryFolder()
{
    std::error_code ignored;
    fs::path base = fs::temp_directory_path(ignored);
    if (base.empty())
        base = "/tmp";
    // A killed process leaves its partial files behind: they are of no use to anyone else.
    static std::once_flag swept;
    std::call_once(swept, [&base] { sweepAbandonedTemporaryFolders(base.string()); });
    return (base / (kTemporaryFolderPrefix + std::to_string(getpid()))).string();
}

int DownloadSessionConfiguration::sweepAbandonedTemporaryFolders(const std::string& base, const std::string& named)
{
    const std::string prefix = named.empty() ? std::string(kTemporaryFolderPrefix) : named;
    int removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos || name.size() > prefix.size() + 9)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name.substr(prefix.size())));
        // Only a folder whose process is gone (not one of another user's, which answers EPERM).
        if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        if (fs::is_directory(it->symlink_status(ignored)) && fs::remove_all(it->path(), ignored) > 0)
            ++removed;
    }
    return removed;
}

DownloadSession::DownloadSession(DownloadSessionConfiguration configuration)
    : m_configuration(std::move(configuration)), m_core(std::make_shared<DownloadSessionCore>())
{
    HttpSession::initializeTransport();
    std::error_code ignored;
    fs::create_directories(m_configuration.temporaryFolder, ignored);
    m_configuration.temporaryFolder = normalPath(m_configuration.temporaryFolder);
    m_core->owner = this;
    m_core->configuration = m_configuration;
    m_core->multi = curl_multi_init();
    if (m_configuration.maxConnectionsPerHost > 0)
        curl_multi_setopt(m_core->multi, CURLMOPT_MAX_HOST_CONNECTIONS, m_configuration.maxConnectionsPerHost);
    // The thread keeps the core alive until it has left its loop.
    std::shared_ptr<DownloadSessionCore> core = m_core;
    m_core->thread = std::thread([core] { core->run(); });
}

DownloadSession::~DownloadSession()
{
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->stopping = true;
        m_core->commands.clear();
    }
    curl_multi_wakeup(m_core->multi);
    // Released from one of its own reports, the session cannot wait for its thread.
    if (m_core->thread.get_id() == std::this_thread::get_id())
        m_core->thread.detach();
    else
        m_core->thread.join();
}

void DownloadSession::setFinishedDownloading(FinishedDownloading hook)
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->finishedHook = std::move(hook);
}

void DownloadSession::setCompleted(Completed hook)
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->completedHook = std::move(hook);
}

void DownloadSession::setWroteData(WroteData hook)
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->wroteHook = std::move(hook);
}

void DownloadSession::setEventsDelivered(EventsDelivered hook)
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->deliveredHook = std::move(hook);
}

std::shared_ptr<DownloadTask> DownloadSession::downloadTask(const std::string& url)
{
    auto task = std::make_shared<DownloadTask>(m_core, g_nextTaskIdentifier++, url);
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->open[task->taskIdentifier()] = task;
    return task;
}

std::shared_ptr<DownloadTask> DownloadSession::downloadTaskWithResumeData(const std::string& resumeData)
{
    Json::Value data;
    try {
        Json::CharReaderBuilder builder;
        std::istringstream stream(resumeData);
        std::string errors;
        if (!Json::parseFromStream(builder, stream, &data, &errors))
            return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!data.isObject() || data["format"] != kResumeFormat || !data["url"].isString() || !data["file"].isString() ||
        !data["validator"].isString() || !data["offset"].isInt64())
        return nullptr;
    const std::string file = data["file"].asString();
    const int64_t offset = data["offset"].asInt64();
    const std::string validator = data["validator"].asString();
    // Only a partial file of our own: the data names a file that is then written to.
    std::error_code error;
    const fs::path place = normalPath(file);
    if (place.parent_path() != fs::path(m_configuration.temporaryFolder) || !fs::is_regular_file(place, error) ||
        static_cast<int64_t>(fs::file_size(place, error)) != offset || offset <= 0 || validator.empty() ||
        validator.find_first_of("\r\n") != std::string::npos)
        return nullptr;
    std::shared_ptr<DownloadTask> task = downloadTask(data["url"].asString());
    task->m_resumeFile = place.string();
    task->m_resumeOffset = offset;
    task->m_resumeValidator = validator;
    return task;
}

std::vector<std::shared_ptr<DownloadTask>> DownloadSession::downloadTasks()
{
    std::vector<std::shared_ptr<DownloadTask>> tasks;
    std::lock_guard<std::mutex> lock(m_core->mutex);
    for (const auto& entry : m_core->open)
        tasks.push_back(entry.second);
    return tasks;
}

} // namespace net
} // namespace platform
