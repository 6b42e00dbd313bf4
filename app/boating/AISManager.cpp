/*
 * Polls an SQL query service for the ships in a box and runs single text searches against it.
 * fetchNewInformation builds the SQL and the URL, an AISDataTask loads and parses the answer, and
 * handle stores the ships or picks a retry delay and schedules the next fetch, which closes the
 * loop. A search uses the same task but no manager state. A task owns itself through m_self until
 * finish or cancel; the manager and the worker hold it weakly, so a cancelled task can go while
 * its body is still being parsed.
 */
#include "boating/AISManager.h"

#include "AppPlatform.h"
#include "foundation/FreedMemory.h"
#include "foundation/JSONCommunicator.h"
#include "foundation/SettingsManager.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace app {

namespace {

using platform::net::UrlConnection;
using platform::net::UrlError;
using platform::net::UrlRequest;
using platform::net::UrlResponse;

constexpr int kMaxSearchLength = 30;

// The outer brackets keep the OR inside from splitting the AND conditions joined to it. A row
// whose sog is null or negative matches neither half.
const QString kRecentReports = QStringLiteral(
    "((sog > 0 AND age(now(), time) < interval '5 minutes') OR (sog = 0 AND age(now(), time) < interval '15 minutes'))");

// A setting that is missing, not a number, zero or negative gives the serializer's default.
qint64 maxBodyBytes()
{
    bool ok = false;
    const qint64 value = SettingsManager::getInstance().getSettingsValue("AISServiceMaxBodyBytes").toLongLong(&ok);
    return ok && value > 0 ? value : AISJSONSerializer::kDefaultMaxBodyBytes;
}

// The shortest text that reads back as the same double, with a dot whatever the user's locale: 54
// gives "54", 10.1 gives "10.1".
QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Inside a quoted literal compared with "=".
QString literal(const QString& text)
{
    // A doubled quote stands for one quote in SQL: O'BRIEN becomes O''BRIEN.
    QString out = text;
    out.replace(u'\'', QStringLiteral("''"));
    return out;
}

// Inside a quoted LIKE pattern with ESCAPE '\': the text matches only itself.
QString pattern(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // Wildcards get a backslash before them and quotes are doubled after them, so 5%_A'B
        // becomes 5\%\_A''B.
        if (c == u'%' || c == u'_' || c == u'\\')
            out += u'\\';
        out += c;
        if (c == u'\'')
            out += u'\'';
    }
    return out;
}

// Tested one UTF-16 unit at a time, so characters stored as surrogate pairs are dropped. Digits
// are compared by hand because QChar::isDigit also accepts those of other scripts.
bool allowed(QChar c)
{
    return c.isLetter() || c.isMark() || (c >= u'0' && c <= u'9') || c == u' ' || c == u'.' || c == u'-' ||
           c == u'\'' || c == u'/' || c == u'%' || c == u'_';
}

} // namespace

// --- AISDataTask

std::shared_ptr<AISDataTask> AISDataTask::start(const QUrl& url, Completion completion, double timeLimitSeconds,
                                                std::size_t keep)
{
    // The constructor is private, out of reach of std::make_shared.
    std::shared_ptr<AISDataTask> task(new AISDataTask);
    task->m_url = url;
    task->m_completion = std::move(completion);
    task->m_serializer = AISJSONSerializer(maxBodyBytes(), keep);
    // A deliberate cycle: the task lives on even if the caller drops the returned pointer. finish
    // and cancel both break it.
    task->m_self = task;
    // The task owns the connection that holds these handlers, so a shared pointer in them would be
    // a second cycle.
    AISDataTask* self = task.get();
    UrlConnection::Handlers handlers;
    handlers.didReceiveResponse = [self](const UrlResponse& response) {
        self->m_response = response;
        // A further response starts the body afresh, so the pieces kept belong to m_response.
        self->m_body.clear();
        self->m_bodyBytes = 0;
    };
    // The transport stops at the serializer's cap, so what is kept here stays under it. Kept as
    // the pieces came: the main thread never copies a growing body.
    handlers.didReceiveData = [self](const QByteArray& bytes) {
        self->m_body.push_back(bytes);
        self->m_bodyBytes += bytes.size();
    };
    handlers.didFinishLoading = [self] { self->read(); };
    handlers.didFailWithError = [self](const UrlError& error) {
        // Stopped at the cap: fails like an answer that is not JSON, as before.
        if (error.code == platform::net::kUrlErrorDataLengthExceedsMaximum)
            return self->finish(std::nullopt, AISError{kAISManagerErrorDomain, 0});
        self->finish(std::nullopt, AISError{kURLErrorDomain, error.code});
    };
    UrlRequest request;
    request.url = url;
    request.maxBodyBytes = task->m_serializer.maxBodyBytes();
    if (timeLimitSeconds > 0)
        request.totalTimeoutInterval = timeLimitSeconds;
    // Stored before start(), so that a report made from inside start() would already find
    // m_connection set.
    task->m_connection =
        std::make_unique<UrlConnection>(request, std::move(handlers), AppPlatform::current().scheduler());
    task->m_connection->start();
    return task;
}

AISDataTask::~AISDataTask()
{
    if (m_connection)
        m_connection->cancel();
}

void AISDataTask::read()
{
    std::vector<QByteArray> pieces = std::move(m_body);
    m_body.clear();
    const qint64 size = m_bodyBytes;
    // Holds copies of the serializer and the response, so the worker reads no member of the task.
    const auto parse = [serializer = m_serializer, response = m_response](const QByteArray& body) {
        AISError error;
        auto answer = serializer.responseObject(response, body, &error);
        return std::make_pair(std::move(answer), error);
    };
    // Without an application object there is no event loop to carry a result back, so the body is
    // read here whatever its size.
    if (size <= JSONCommunicator::kReadOnMainBytes || !QCoreApplication::instance()) {
        auto [answer, error] = parse(platform::net::joinedBody(pieces, size));
        return answer ? finish(std::move(answer), std::nullopt) : finish(std::nullopt, error);
    }
    // A large answer (thousands of ships) is read on a worker, so the map goes on drawing; the
    // main thread takes only the ships kept.
    m_connection.release()->deleteLater();
    // With the connection released, this flag is what marks the task as running; cancel clears it
    // to have the worker's result dropped.
    m_reading = true;
    const std::weak_ptr<AISDataTask> weak = m_self;
    QThreadPool::globalInstance()->start([pieces = std::move(pieces), size, parse, weak]() mutable {
        auto result = std::make_shared<std::pair<std::optional<AISAnswer>, AISError>>();
        {
            // The pieces go before parsing starts, and the block ends the joined body's life
            // before the memory is handed back.
            const QByteArray body = platform::net::joinedBody(pieces, size);
            pieces.clear();
            *result = parse(body);
        }
        // The body and the tree it made are freed: the allocator hands them back.
        releaseFreedMemory();
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [weak, result] {
                const std::shared_ptr<AISDataTask> task = weak.lock();
                if (!task || !task->m_reading)
                    return; // cancelled meanwhile
                task->m_reading = false;
                if (result->first)
                    task->finish(std::move(result->first), std::nullopt);
                else
                    task->finish(std::nullopt, result->second);
            },
            Qt::QueuedConnection);
    });
}

void AISDataTask::finish(std::optional<AISAnswer> answer, std::optional<AISError> error)
{
    // Called from inside the connection's report: it is deleted once that report returns.
    if (m_connection)
        m_connection.release()->deleteLater();
    // Completion and self-reference are moved out first: the completion runs at most once, a
    // cancel from inside it finds nothing running, and the local pointer keeps the object alive
    // until this function returns.
    Completion completion = std::move(m_completion);
    const std::shared_ptr<AISDataTask> keep = std::move(m_self);
    if (completion)
        completion(std::move(answer), std::move(error));
}

void AISDataTask::cancel()
{
    if (!m_connection && !m_reading)
        return;
    if (m_connection)
        m_connection->cancel();
    m_connection.reset();
    m_reading = false;
    m_completion = nullptr;
    m_self.reset(); // may end this object: nothing after it
}

// --- AISManager

AISManager::AISManager() : m_alive(std::make_shared<AISManager*>(this)) {}

AISManager::~AISManager()
{
    abortSilently();
}

void AISManager::abort()
{
    // A later failure then starts again from the shortest wait. fetchNewInformation calls
    // abortSilently instead, so the count survives from one retry to the next.
    m_retryCount = 0;
    abortSilently();
}

void AISManager::abortSilently()
{
    if (m_scheduled) {
        AppPlatform::current().scheduler().cancel(m_scheduled);
        m_scheduled = 0;
    }
    if (const auto running = m_task.lock())
        running->cancel();
    m_task.reset();
}

void AISManager::fetchNewInformation()
{
    // Dropping both the timer and the request first keeps a manager to one poll at a time.
    abortSilently();
    if (SettingsManager::getInstance().getSettingsValue("AISServiceBaseURL").toString().isEmpty()) {
        // Nothing to ask and nothing to retry: the map says so once.
        SettingsManager::getInstance().noteServiceNotConfigured("AISServiceBaseURL");
        if (m_delegate)
            m_delegate->AISManagerDidFailWithError(this, AISError{kAISManagerErrorDomain, kErrorServiceNotConfigured});
        return;
    }
    const QUrl url = requestUrl(areaQuery(bbox, includedShips), kPollLimit, QStringLiteral("draught:desc"));
    const std::weak_ptr<AISManager*> alive = m_alive;
    m_task = AISDataTask::start(
        url,
        [alive](std::optional<AISAnswer> answer, std::optional<AISError> error) {
            if (const auto manager = alive.lock())
                (*manager)->handle(std::move(answer), std::move(error));
        },
        kPollTimeLimitSeconds, kPollLimit);
}

void AISManager::schedule(std::int64_t delayMs)
{
    platform::Scheduler& scheduler = AppPlatform::current().scheduler();
    // The clock counts seconds, the delay milliseconds: 20000 adds 20.
    m_nextFetchDate = scheduler.now() + delayMs / 1000.0;
    const std::weak_ptr<AISManager*> alive = m_alive;
    // The id is cleared before the fetch, so abortSilently does not try to cancel the timer that
    // is just firing.
    m_scheduled = scheduler.callAfter(delayMs, [alive] {
        if (const auto manager = alive.lock()) {
            (*manager)->m_scheduled = 0;
            (*manager)->fetchNewInformation();
        }
    });
}

// Ends one poll and sets up the next. A failure leaves m_ships as it was, so the last ships
// fetched remain available.
void AISManager::handle(std::optional<AISAnswer> answer, std::optional<AISError> error)
{
    m_task.reset();
    if (answer) {
        m_retryCount = 0;
        m_ships = std::move(answer->ships);
        // A total of 2222 counts as at the limit, 2221 does not, unless the answer was cut.
        m_isAtShipsLimit = answer->cut || answer->totalCount > static_cast<std::size_t>(kPollLimit - 1);
        // Scheduled before the delegate hears of it, so an `abort` from the delegate holds.
        schedule(kPollIntervalMs);
        if (m_delegate)
            m_delegate->AISManagerDidFetchShips(this, m_ships);
        return;
    }
    const AISError failure = error.value_or(AISError{kAISManagerErrorDomain, 0});
    const unsigned retries = m_retryCount + 1;
    // A cancellation has no delay: nothing is scheduled, the count stays and the delegate is not
    // told, so polling rests until the next fetchNewInformation.
    const auto delay = retryDelayMs(failure, retries);
    if (!delay)
        return;
    m_retryCount = retries;
    schedule(*delay);
    if (m_delegate)
        m_delegate->AISManagerDidFailWithError(this, failure);
}

// Connection failures start with short waits that grow: the first retry waits 4000 ms, the second
// 5000, the tenth and later ones 13000. Other URL errors wait 20000.
std::optional<std::int64_t> AISManager::retryDelayMs(const AISError& error, unsigned retryCount)
{
    // This takes in answers that came but could not be used, such as one stopped at the size cap.
    if (error.domain != kURLErrorDomain)
        return 40000;
    switch (error.code) {
    case platform::net::kUrlErrorCancelled:
        return std::nullopt;
    case platform::net::kUrlErrorTimedOut:
    case platform::net::kUrlErrorCannotConnectToHost:
    case platform::net::kUrlErrorNetworkConnectionLost:
    case -1006: // host name lookup failed
    case platform::net::kUrlErrorResourceUnavailable:
    case platform::net::kUrlErrorNotConnectedToInternet:
    case platform::net::kUrlErrorBadServerResponse:
        return (std::min(retryCount, 10u) + 3) * 1000;
    default:
        return 20000;
    }
}

std::shared_ptr<AISDataTask> AISManager::searchWithText(
    const QString& text, std::function<void(std::optional<std::vector<AISShip>>, std::optional<AISError>)> completion)
{
    const QString cleaned = stringStrippedToBasicCharacters(text);
    if (cleaned.isEmpty()) {
        if (completion)
            completion(std::nullopt, std::nullopt);
        return nullptr;
    }
    const QUrl url = requestUrl(searchQuery(cleaned), kSearchLimit, QString());
    // The caller may ignore the returned task, which runs on by itself, or keep it to cancel the
    // search.
    return AISDataTask::start(
        url,
        [completion](std::optional<AISAnswer> answer, std::optional<AISError> error) {
            if (!completion)
                return;
            if (answer)
                completion(std::move(answer->ships), std::nullopt);
            else
                completion(std::nullopt, std::move(error));
        },
        0, kSearchLimit);
}

AISBoundingBox AISManager::bboxForNordicCountries()
{
    const AISCoordinate a{54, 3};
    const AISCoordinate b{74, 33};
    return {{std::min(a.latitude, b.latitude), std::min(a.longitude, b.longitude)},
            {std::max(a.latitude, b.latitude), std::max(a.longitude, b.longitude)}};
}

// Longitude comes before latitude, the x, y order ST_MakeEnvelope expects: the Nordic box gives
// "3,54,33,74".
QString AISManager::stringFromBBox(const AISBoundingBox& box)
{
    return QStringList{number(box.sw.longitude), number(box.sw.latitude), number(box.ne.longitude),
                       number(box.ne.latitude)}
        .join(u',');
}

QString AISManager::stringStrippedToBasicCharacters(const QString& text)
{
    QString kept;
    // Upper case comes before the length check because it can lengthen the text: "ß" becomes "SS".
    for (const QChar c : text.toUpper())
        if (allowed(c))
            kept += c;
    kept = kept.trimmed();
    if (kept.size() > kMaxSearchLength) {
        // Marks count as characters, or one letter with a thousand accents would pass the limit;
        // a composed character that does not fit whole is left out rather than cut.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
        graphemes.setPosition(kMaxSearchLength);
        // If a letter at index 29 has its accent at index 30, position 30 is no boundary, so the
        // cut moves back to 29 and drops both. A first letter with more than 30 marks leaves
        // nothing.
        const qsizetype end = graphemes.isAtBoundary() ? kMaxSearchLength : graphemes.toPreviousBoundary();
        kept.truncate(end < 0 ? 0 : end);
        // The cut can leave a blank at the end.
        kept = kept.trimmed();
    }
    return kept;
}

bool AISManager::stringIsDigitsOnly(const QString& text)
{
    // all_of is true for an empty range, so empty text needs its own answer.
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString AISManager::areaQuery(const AISBoundingBox& box, const std::vector<AISShip>& included)
{
    QString where = "ST_Intersects(geom,ST_MakeEnvelope(" + stringFromBBox(box) + ", 4326))";
    // A box across the 180 degree meridian (its west edge east of its east edge) is asked as
    // its two halves: an envelope's corners are taken as given, the long way round.
    if (box.ne.longitude < box.sw.longitude) {
        // A box from 170 to -170 becomes 170 to 180 and -180 to -170, with the latitudes
        // unchanged.
        const AISBoundingBox west{box.sw, {box.ne.latitude, 180.0}}, east{{box.sw.latitude, -180.0}, box.ne};
        where = "(ST_Intersects(geom,ST_MakeEnvelope(" + stringFromBBox(west) +
                ", 4326)) OR ST_Intersects(geom,ST_MakeEnvelope(" + stringFromBBox(east) + ", 4326)))";
    }
    // The bracket opened here closes at the end, around the included ships as well. AND binds
    // tighter than OR, so those ships are matched by number alone, even with an old report or a
    // place outside the box.
    QString sql = "SELECT * FROM current WHERE (" + kRecentReports + " AND " + where;
    // An empty "IN ()" is not valid SQL, so the clause is left out when there are no ships.
    if (!included.empty()) {
        QStringList numbers;
        for (const AISShip& ship : included)
            numbers << QString::number(ship.mmsi.toLongLong()); // nine digits, whatever the feed gave
        sql += " OR (mmsi IN (" + numbers.join(u',') + "))";
    }
    return sql + ")";
}

QString AISManager::searchQuery(const QString& cleanedText)
{
    const QString where = "SELECT * FROM current WHERE " + kRecentReports +
                          " AND ST_Intersects(geom,ST_MakeEnvelope(" + stringFromBBox(bboxForNordicCountries()) +
                          ", 4326))";
    const QString like = pattern(cleanedText);
    // Digits are matched against the start of the MMSI alone: "2573" finds 257300000, but not a
    // ship with 2573 in its name.
    if (stringIsDigitsOnly(cleanedText))
        return where + " AND CAST(mmsi AS text) LIKE '" + like + "%' ESCAPE '\\'";
    const QString equal = literal(cleanedText);
    const QString startsName = "name LIKE '" + like + "%' ESCAPE '\\'";
    const QString containsName = "name LIKE '%" + like + "%' ESCAPE '\\'";
    const QString startsCallSign = "\"callSign\" LIKE '" + like + "%' ESCAPE '\\'";
    // The CASE ranks an exact name first, then an exact call sign, then names that start with the
    // text, then names that contain it. A row found just by the start of its call sign gets null,
    // which PostgreSQL sorts last in ascending order.
    return where + " AND (name = '" + equal + "' OR " + startsName + " OR " + containsName + " OR " + startsCallSign +
           ") ORDER BY CASE WHEN name = '" + equal + "' THEN 1 WHEN \"callSign\" = '" + equal + "' THEN 2 WHEN " +
           startsName + " THEN 3 WHEN " + containsName + " THEN 4 END ASC";
}

QUrl AISManager::requestUrl(const QString& sql, int limit, const QString& orderBy)
{
    const QUrl base(SettingsManager::getInstance().getSettingsValue("AISServiceBaseURL").toString());
    // Resolved as a relative link: a base path "/api/" gives "/api/sql", but "/api" without the
    // final slash gives "/sql".
    QUrl url = base.resolved(QUrl(QStringLiteral("sql")));
    QList<QPair<QString, QString>> items{{"api_key", SettingsManager::getInstance().getSettingsValue("AISServiceAPIKey").toString()},
                                         {"sql", sql},
                                         {"limit", QString::number(limit)}};
    // A search passes no order here, as its SQL has its own ORDER BY.
    if (!orderBy.isEmpty())
        items.append(qMakePair(QStringLiteral("orderby"), orderBy));
    items.append(qMakePair(QStringLiteral("format"), QStringLiteral("geojson")));
    // Joined by hand so that each value is fully percent-encoded. QUrlQuery would leave a "+" as
    // it is, which many servers read as a blank, and the SQL also holds "%", "=" and quotes.
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += name.toUtf8() + '=' + QUrl::toPercentEncoding(value);
    }
    // The encoded query is plain ASCII, so Latin-1 loses nothing.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

} // namespace app
