// The client of the AIS query service: polls the ships of an area on a fixed rhythm, with
// longer waits after failures, and searches ships by name, call sign or MMSI. The service
// takes SQL text; every value we write into it is a number we formatted or a cleaned text.
#pragma once
#include "boating/AISShip.h"

#include "platform/scheduler/Scheduler.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {

struct AISCoordinate {
    double latitude = 0;
    double longitude = 0;
};

struct AISBoundingBox {
    AISCoordinate sw;
    AISCoordinate ne;
};

// One request to the service: collects the body (up to the size cap) and hands the answer or
// the error to its completion on the main thread. Cancelling silences it. It keeps itself
// alive while it runs.
class AISDataTask {
public:
    using Completion = std::function<void(std::optional<AISAnswer>, std::optional<AISError>)>;

    // `timeLimitSeconds` bounds the whole transfer, progress or not (0: the connection's default);
    // `keep` is the number of ships asked for (0: all the answer holds).
    static std::shared_ptr<AISDataTask> start(const QUrl& url, Completion completion, double timeLimitSeconds = 0,
                                              std::size_t keep = 0);
    ~AISDataTask();
    void cancel();
    bool isRunning() const { return m_connection != nullptr || m_reading; }
    const QUrl& url() const { return m_url; }

private:
    AISDataTask() = default;
    // Reads the body that came: on the main thread when small, else on a worker.
    void read();
    void finish(std::optional<AISAnswer> answer, std::optional<AISError> error);

    QUrl m_url;
    Completion m_completion;
    std::unique_ptr<platform::net::UrlConnection> m_connection;
    std::shared_ptr<AISDataTask> m_self;
    platform::net::UrlResponse m_response;
    std::vector<QByteArray> m_body;
    qint64 m_bodyBytes = 0;
    // The body is being read on a worker.
    bool m_reading = false;
    AISJSONSerializer m_serializer;
};

class AISManager;

class AISManagerDelegate {
public:
    virtual ~AISManagerDelegate() = default;
    virtual void AISManagerDidFetchShips(AISManager* manager, const std::vector<AISShip>& ships) = 0;
    virtual void AISManagerDidFailWithError(AISManager* manager, const AISError& error) = 0;
};

class AISManager {
public:
    static constexpr int kPollLimit = 2222;
    static constexpr int kSearchLimit = 22;
    static constexpr std::int64_t kPollIntervalMs = 20000;
    // A poll ends within its interval however slowly the answer trickles in: a server that
    // sends a byte now and then must read as a failure, not as an empty sea.
    static constexpr double kPollTimeLimitSeconds = 15;

    AISManager();
    // Drops the scheduled poll and the running request: nothing is reported afterwards.
    ~AISManager();
    AISManager(const AISManager&) = delete;
    AISManager& operator=(const AISManager&) = delete;

    // Not owned; the owner clears it before it goes.
    AISManagerDelegate* delegate() const { return m_delegate; }
    void setDelegate(AISManagerDelegate* delegate) { m_delegate = delegate; }

    AISBoundingBox bbox;
    float zoom = 0;
    // Ships asked for wherever they are (the selected one).
    std::vector<AISShip> includedShips;

    const std::vector<AISShip>& ships() const { return m_ships; }
    bool isAtShipsLimit() const { return m_isAtShipsLimit; }
    // Seconds since 1970 on the application's clock; none before the first answer.
    std::optional<double> nextFetchDate() const { return m_nextFetchDate; }
    unsigned retryCount() const { return m_retryCount; }
    std::weak_ptr<AISDataTask> task() const { return m_task; }

    // Starts a poll now, dropping a scheduled or running one.
    void fetchNewInformation();
    void abort();

    // The search: the completion gets the ships or the error; called at once (no ships, no
    // error) and no task returned when the cleaned text is empty.
    static std::shared_ptr<AISDataTask> searchWithText(
        const QString& text, std::function<void(std::optional<std::vector<AISShip>>, std::optional<AISError>)> completion);

    static AISBoundingBox bboxForNordicCountries();
    static QString stringFromBBox(const AISBoundingBox& box);
    // Upper case, trimmed, at most 30 characters of the allowed ones (letters, marks, digits,
    // blank, . - ' / % _), never half a composed character; not yet escaped.
    static QString stringStrippedToBasicCharacters(const QString& text);
    static bool stringIsDigitsOnly(const QString& text);
    // The SQL of a poll and of a search of a cleaned text.
    static QString areaQuery(const AISBoundingBox& box, const std::vector<AISShip>& included);
    static QString searchQuery(const QString& cleanedText);
    // The request URL: the setting "AISServiceBaseURL" + "sql" with the service's parameters.
    static QUrl requestUrl(const QString& sql, int limit, const QString& orderBy);
    // How long to wait after a failure, the retry already counted; none for a cancellation.
    static std::optional<std::int64_t> retryDelayMs(const AISError& error, unsigned retryCount);

private:
    void abortSilently();
    void handle(std::optional<AISAnswer> answer, std::optional<AISError> error);
    void schedule(std::int64_t delayMs);

    AISManagerDelegate* m_delegate = nullptr;
    std::vector<AISShip> m_ships;
    bool m_isAtShipsLimit = false;
    std::optional<double> m_nextFetchDate;
    unsigned m_retryCount = 0;
    std::weak_ptr<AISDataTask> m_task;
    platform::Scheduler::TimerId m_scheduled = 0;
    // Completions hold this weakly: a manager gone before its answer hears nothing.
    std::shared_ptr<AISManager*> m_alive;
};

} // namespace app
