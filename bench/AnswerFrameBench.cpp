// The window's frames while a large answer arrives: map search answers of 15,000 and 150,000
// rows and of 25 MB (JSON) and forecasts of 7.9 and 8 MB (XML), side by side so that a gap
// growing with the answer's size shows, fetched from a loopback server by the application's
// communicators, read as they read them (off the main thread, the search cut to its 20-row
// page as it is read, the forecast to the times it reads), against the same bytes read on the
// main thread as they arrive. The 25 MB and 8 MB rows also give the growth of the resident
// size from before the request to after the answer is shown, and four 25 MB searches in a row
// the growth after each. An AIS answer of 27,900 ships (7.7 MB) goes to the AIS manager, which
// reads it on a worker and builds the 2,222 ships it asked for, against every ship read on the
// main thread; 28 map tiles that are gzip bombs sent with their length give the growth that
// stays once refused, against the same bombs chunked. The phone's long-press panel fetches the
// spot's address and that forecast, against both read on the main thread. The same forecast also
// goes to the weather page, which makes only the cells near what it shows, against a page
// that makes the cells of every hour when the forecast arrives. A window repaints at
// 60 frames a second the whole time; the figure is the longest gap between two drawn frames
// from the request to the answer's delivery, and the ratio baseline gap / application gap.
// Runs in a real window when DISPLAY is set (under Xvfb), else on the offscreen platform, and
// says which.
#include "AppPlatform.h"
#include "boating/AISManager.h"
#include "boating/WeatherViewController.h"
#include "foundation/NotificationNames.h"
#include "map/LongHoldViewController.h"
#include "foundation/FreedMemory.h"
#include "foundation/SettingsManager.h"
#include "foundation/JSONCommunicator.h"
#include "foundation/XMLCommunicator.h"
#include "foundation/XMLReader.h"
#include "platform/net/HttpSession.h"
#include "support/LoopbackHttpServer.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>

#include <json/json.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Repaints on every tick and keeps the time of each drawn frame.
class FrameWindow : public QWidget {
public:
    FrameWindow()
    {
        resize(1280, 800);
        m_clock.start();
        connect(&m_tick, &QTimer::timeout, this, [this] { update(); });
        m_tick.start(16);
    }
    // Longest gap, in milliseconds, between frames drawn after `from` (and from `from` to the
    // first of them) up to `to`.
    double longestGap(qint64 from, qint64 to) const
    {
        qint64 last = from, longest = 0;
        for (qint64 frame : m_frames) {
            if (frame <= from)
                continue;
            longest = std::max(longest, frame - last);
            last = frame;
            if (frame >= to)
                break;
        }
        return static_cast<double>(longest) / 1e6;
    }
    qint64 now() const { return m_clock.nsecsElapsed(); }
    size_t frames() const { return m_frames.size(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(40, 120, 200));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_frames.size()));
        m_frames.push_back(now());
    }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    std::vector<qint64> m_frames;
};

std::string searchAnswer(int rows)
{
    std::string text = R"({"displ":{"index":"yp"},"search":{"yp":{"type":"FeatureCollection","features":[)";
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        if (i)
            text += ',';
        text += R"({"type":"Feature","id":"c)" + n + R"(","companyName":"Marina )" + n +
                R"(","geometry":{"type":"Point","coordinates":[18.06,59.33]}})";
    }
    return text + R"(],"hits":)" + std::to_string(rows) + R"(,"totalHits":)" + std::to_string(rows) + "}}}";
}

// The weather service's form: a point in time (temperature, wind) and the hour before it
// (rain, symbol), hour after hour.
std::string forecastAnswer(size_t bytes)
{
    std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><weatherdata><product class="pointData">)";
    for (int hour = 0; text.size() < bytes; ++hour) {
        const QDateTime start = QDateTime(QDate(2026, 6, 1), QTime(0, 0), QTimeZone::utc()).addSecs(3600 * hour);
        const char* format = "yyyy-MM-dd'T'HH:mm:ss'Z'";
        const std::string from = start.toString(format).toStdString();
        const std::string to = start.addSecs(3600).toString(format).toStdString();
        const std::string place = R"(<location altitude="0" latitude="59.0200" longitude="11.0000">)";
        text += R"(<time datatype="forecast" from=")" + to + R"(" to=")" + to + R"(">)" + place +
                R"(<temperature unit="celsius" value=")" + std::to_string(4 + hour % 10) +
                R"("/><windDirection deg="212.4" name="SW"/><windSpeed mps="6.3" beaufort="4" name="Moderate breeze"/>)"
                R"(<pressure unit="hPa" value="1012.8"/></location></time>)"
                R"(<time datatype="forecast" from=")" + from + R"(" to=")" + to + R"(">)" + place +
                R"(<precipitation unit="mm" value="0.2" minvalue="0.0" maxvalue="0.6"/><symbol id="PartlyCloud" number="3"/>)"
                R"(</location></time>)";
    }
    return text + "</product></weatherdata>";
}

// The AIS service's form: a feature collection of `ships` ships with their reports, as the
// service sends around a busy fjord when it is asked for fewer.
std::string aisAnswer(int ships)
{
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < ships; ++i) {
        if (i)
            text += ',';
        const std::string lon = std::to_string(9.7 + (i % 400) * 0.005), lat = std::to_string(59.4 + (i / 400) * 0.0143);
        text += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + lon + "," + lat +
                R"(]},"properties":{"mmsi":)" + std::to_string(257000001 + i) + R"(,"name":"SHIP )" +
                std::to_string(i) + R"(","callsign":"LA)" + std::to_string(1000 + i % 9000) +
                R"(","sog":5.2,"cog":212.4,"heading":211,"navstat":0,"shipTypeCode":37,"draught":2.1,)"
                R"("destination":"OSLO","time":"2026-06-01T00:00:00.000Z"}})";
    }
    return text + "]}";
}

// The machine's load averages over 1, 5 and 15 minutes, as the kernel gives them.
std::string loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readLine().split(' ').mid(0, 3).join(' ').toStdString();
}

// The process's resident size in megabytes.
double residentMb()
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Runs the event loop until `done` or a minute has passed.
bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Until the trims asked for after freeing an answer have run (they wait for the main thread to
// go back to its event loop, then half a second) and the workers are done.
void settleFreedMemory()
{
    // A worker's free may ask for a trim only as it ends: wait until both are quiet.
    QThreadPool* pool = QThreadPool::globalInstance();
    do {
        pool->waitForDone(60000);
        runUntil([] { return !app::freedMemoryReleasePending(); });
    } while (app::freedMemoryReleasePending() || pool->activeThreadCount() > 0);
}

struct JsonDelegate : app::JSONCommunicatorDelegate {
    bool ended = false;
    Json::ArrayIndex rows = 0;
    bool mainThread = false; // the baseline: read here, as it arrives
    void didJSONFailWithError(app::JSONCommunicator*, const platform::net::UrlError&) override { ended = true; }
    void finishedReceivingJSONData(app::JSONCommunicator*, const Json::Value* answer) override
    {
        if (answer)
            rows = (*answer)["search"]["yp"]["features"].size();
        ended = true;
    }
};

struct XmlDelegate : app::XMLCommunicatorDelegate {
    bool ended = false;
    bool mainThread = false;
    std::shared_ptr<const Json::Value> kept;
    void willSendXmlRequest(app::XMLCommunicator*, const platform::net::UrlRequest&) override {}
    void didReceiveXmlResponse(app::XMLCommunicator*, const platform::net::UrlResponse&) override {}
    void didXmlFailWithError(app::XMLCommunicator*, const platform::net::UrlError&) override { ended = true; }
    void finishedReceivingXmlData(app::XMLCommunicator* communicator, const QByteArray& data,
                                  const platform::net::UrlResponse&, const Json::Value* tree) override
    {
        // What the forecast's manager does on the main thread: keeps the tree handed over, or
        // its own copy (the baseline reads it here and copies it, as the application did).
        if (mainThread) {
            const std::optional<Json::Value> read = app::XMLReader::dictionaryForXMLData(data);
            kept = read ? std::make_shared<const Json::Value>(*read) : nullptr;
        } else if (communicator && communicator->deliveredTree()) {
            kept = communicator->deliveredTree();
        } else if (tree) {
            kept = std::make_shared<const Json::Value>(*tree);
        }
        ended = true;
    }
};

// The baselines' transfer: the body gathered as it arrives and handed whole to `read` on the main
// thread when it ends (with the answer's head); `ended` is set when it has ended either way.
std::unique_ptr<platform::net::UrlConnection> fetchWhole(
    const std::string& url, qint64 maxBytes,
    std::function<void(const platform::net::UrlResponse&, const QByteArray&)> read, bool& ended)
{
    platform::net::UrlRequest request;
    request.url = QUrl(QString::fromStdString(url));
    request.timeoutInterval = 60;
    request.maxBodyBytes = maxBytes;
    auto head = std::make_shared<platform::net::UrlResponse>();
    auto body = std::make_shared<QByteArray>();
    platform::net::UrlConnection::Handlers handlers;
    handlers.didReceiveResponse = [head](const platform::net::UrlResponse& response) { *head = response; };
    handlers.didReceiveData = [body](const QByteArray& bytes) { *body += bytes; };
    handlers.didFinishLoading = [head, body, read = std::move(read), &ended] {
        read(*head, *body);
        ended = true;
    };
    handlers.didFailWithError = [&ended](const platform::net::UrlError&) { ended = true; };
    auto connection =
        std::make_unique<platform::net::UrlConnection>(request, handlers, app::AppPlatform::current().scheduler());
    connection->start();
    return connection;
}

// The longest frame gap of one search request; the baseline reads the whole answer on the main
// thread as it arrives and cuts it there.
double searchGap(FrameWindow& window, const std::string& url, bool baseline)
{
    app::JSONCommunicator communicator;
    JsonDelegate delegate;
    communicator.setDelegate(&delegate);
    communicator.setMaxResponseBytes(32 * 1024 * 1024);
    // The search's own cut: its 20-row page, the rest checked but never built.
    communicator.setListCut(app::JsonListCut{{"features"}, 4, 20});
    const auto cut = [](Json::Value& answer) {
        Json::Value& rows = answer["search"]["yp"]["features"];
        if (rows.size() > 20)
            rows.resize(20);
    };
    const qint64 from = window.now();
    if (baseline) {
        // The same transfer as raw bytes; the same reading and cut, on the main thread.
        bool ended = false;
        const auto connection = fetchWhole(url, 32 * 1024 * 1024, [&](const platform::net::UrlResponse&, const QByteArray& body) {
            std::optional<Json::Value> answer = app::parseJsonDocument(body);
            if (answer)
                cut(*answer);
        }, ended);
        runUntil([&] { return ended; });
    } else {
        communicator.requestJSON(QString::fromStdString(url));
        runUntil([&] { return delegate.ended; });
        if (delegate.rows != 20)
            std::fprintf(stderr, "search answer not read: %u rows\n", delegate.rows);
    }
    // The frame after the delivery belongs to it.
    const qint64 to = window.now();
    const size_t before = window.frames();
    runUntil([&] { return window.frames() > before; });
    return window.longestGap(from, std::max(to, window.now()));
}

double forecastGap(FrameWindow& window, const std::string& url, bool baseline)
{
    app::XMLCommunicator communicator;
    auto delegate = std::make_shared<XmlDelegate>();
    delegate->mainThread = baseline;
    communicator.setDelegate(delegate);
    // The weather manager's cap: the times the forecast reads, and one more.
    communicator.setMaxRepeatedElements(app::WeatherLocationForecastVO::kMaxTimeElements + 1);
    const qint64 from = window.now();
    if (baseline) {
        bool ended = false;
        const auto connection = fetchWhole(url, app::XMLReader::kMaxDocumentBytes,
                                           [&](const platform::net::UrlResponse&, const QByteArray& body) {
                                               delegate->finishedReceivingXmlData(nullptr, body, {}, nullptr);
                                           },
                                           ended);
        runUntil([&] { return ended; });
    } else {
        communicator.requestXML(QString::fromStdString(url));
        runUntil([&] { return delegate->ended; });
    }
    if (!delegate->kept)
        std::fprintf(stderr, "forecast not read\n");
    if (!baseline && delegate->kept)
        // Freed on Qt's pool, as the forecast's manager frees it (the tree's last holder asks
        // for the trim, which the memory rows wait for).
        QThreadPool::globalInstance()->start([doomed = std::move(delegate->kept)]() mutable { doomed.reset(); });
    const qint64 to = window.now();
    const size_t before = window.frames();
    runUntil([&] { return window.frames() > before; });
    return window.longestGap(from, std::max(to, window.now()));
}

// One AIS poll of an area: the manager asks for its 2,222 ships and reads the answer off the
// main thread, keeping the ships asked for; the baseline reads the whole answer on the main
// thread as it arrives, every ship of it, as the client did.
double aisGap(FrameWindow& window, const std::string& base, bool baseline)
{
    const std::string url = base + "sql";
    app::SettingsManager::getInstance().setAppSettings(
        QVariantMap{{"AISServiceBaseURL", QString::fromStdString(base)}, {"AISServiceAPIKey", "bench"}});
    size_t ships = 0;
    bool ended = false;
    const qint64 from = window.now();
    if (baseline) {
        const auto connection = fetchWhole(url, app::AISJSONSerializer::kDefaultMaxBodyBytes,
                                           [&](const platform::net::UrlResponse& head, const QByteArray& body) {
                                               const auto answer = app::AISJSONSerializer().responseObject(head, body, nullptr);
                                               ships = answer ? answer->ships.size() : 0;
                                           },
                                           ended);
        runUntil([&] { return ended; });
    } else {
        struct Delegate : app::AISManagerDelegate {
            size_t* ships;
            bool* ended;
            void AISManagerDidFetchShips(app::AISManager* manager, const std::vector<app::AISShip>& fetched) override
            {
                *ships = fetched.size();
                *ended = true;
                manager->abort();
            }
            void AISManagerDidFailWithError(app::AISManager* manager, const app::AISError&) override
            {
                *ended = true;
                manager->abort();
            }
        } delegate;
        delegate.ships = &ships;
        delegate.ended = &ended;
        app::AISManager manager;
        manager.setDelegate(&delegate);
        manager.bbox = {{59.4, 9.7}, {60.4, 11.7}};
        manager.fetchNewInformation();
        runUntil([&] { return ended; });
    }
    if (ships == 0)
        std::fprintf(stderr, "AIS answer not read\n");
    const qint64 to = window.now();
    const size_t before = window.frames();
    runUntil([&] { return window.frames() > before; });
    return window.longestGap(from, std::max(to, window.now()));
}

// Lets the window draw ten frames, so what the last measurement left behind (a large tree
// freed, memory handed back) does not fall into the next one.
void calm(FrameWindow& window)
{
    const size_t before = window.frames();
    runUntil([&] { return window.frames() >= before + 10; });
}

// Makes the cell of every hour of the forecast when it arrives: the page as it was before it
// made only the cells near what it shows.
struct EveryCellPage : app::WeatherManagerDelegate {
    QScrollArea area;
    QWidget* content = new QWidget;
    bool ended = false;
    size_t cells = 0;
    EveryCellPage()
    {
        area.setWidget(content);
        area.resize(1280, 800);
        area.show();
    }
    void forecastFetchedFailedWithError(const platform::net::UrlError&) override { ended = true; }
    void forecastFetchedSuccessfully(std::shared_ptr<app::WeatherLocationForecastVO> forecast) override
    {
        const QSize size(1280, app::WeatherViewController::cellSize(Qt::Vertical).height());
        content->resize(size.width(), 0);
        int y = 0;
        for (const app::WeatherDay& day : forecast && forecast->forecastList ? *forecast->forecastList
                                                                              : std::vector<app::WeatherDay>())
            for (const app::WeatherGroup& group : day) {
                auto* cell = new app::WeatherCollectionViewCell(content, app::WeatherCollectionViewCell::Style::ListRow);
                cell->populateWithMainVO(group.info, group.details.empty() ? nullptr : group.details.front());
                cell->setGeometry(QRect(QPoint(0, y), size));
                cell->show();
                y += size.height();
                ++cells;
            }
        content->resize(size.width(), y);
        ended = true;
    }
};

// The longest frame gap from the weather page's request to the first frame after its forecast
// is shown: the application's page (the list, 1280 x 800), or the page that makes every cell.
// The page also asks the reverse geocoder (at `place`) for the place's name.
double weatherPageGap(FrameWindow& window, const std::string& url, const std::string& place, bool baseline)
{
    app::SettingsManager::getInstance().setAppSettings(
        QVariantMap{{"WEATHER", QVariantMap{{"URL", QString::fromStdString(url)}, {"PARAMS", "?lat=%@&lon=%@"}}},
                    {"REVERSEGEOCODE_API", QString::fromStdString(place) + "?x=%@&y=%@&accuracy=%d"}});
    platform::LocationFix where;
    where.latitude = 59.02;
    where.longitude = 11.0;
    std::unique_ptr<app::WeatherViewController> page;
    std::shared_ptr<EveryCellPage> everyCell;
    if (baseline) {
        everyCell = std::make_shared<EveryCellPage>();
    } else {
        page = std::make_unique<app::WeatherViewController>(Qt::Vertical);
        page->view()->resize(1280, 800);
        page->view()->show();
        page->weatherLocation = where;
    }
    calm(window);
    const qint64 from = window.now();
    if (baseline) {
        app::WeatherManager::getInstance().requestWeatherForecastWithDelegate(everyCell, where);
        runUntil([&] { return everyCell->ended; });
        if (everyCell->cells == 0)
            std::fprintf(stderr, "forecast not shown by the page that makes every cell\n");
    } else {
        page->refreshForecast();
        runUntil([&] { return page->foreCast() != nullptr; });
        if (!page->foreCast())
            std::fprintf(stderr, "forecast not shown by the weather page\n");
    }
    const qint64 to = window.now();
    const size_t before = window.frames();
    runUntil([&] { return window.frames() > before; });
    return window.longestGap(from, std::max(to, window.now()));
}

// The longest frame gap from a long press to the phone's long-press panel showing the pressed
// spot's address and forecast (from `place` and `url`); the baseline fetches the same two answers
// and reads them on the main thread as they arrive, as the search and forecast rows' baselines do.
double longPressGap(FrameWindow& window, const std::string& url, const std::string& place, bool baseline)
{
    app::SettingsManager::getInstance().setAppSettings(
        QVariantMap{{"WEATHER", QVariantMap{{"URL", QString::fromStdString(url)}, {"PARAMS", "?lat=%@&lon=%@"}}},
                    {"REVERSEGEOCODE_API", QString::fromStdString(place) + "?x=%@&y=%@&accuracy=%d"}});
    platform::LocationFix where;
    where.latitude = 59.02;
    where.longitude = 11.0;
    std::unique_ptr<app::LongHoldViewController> panel;
    if (!baseline) {
        panel = std::make_unique<app::LongHoldViewController>();
        panel->awakeFromNib();
        panel->view()->resize(1280, 200);
        panel->view()->show();
    }
    calm(window);
    const qint64 from = window.now();
    if (baseline) {
        bool addressEnded = false, forecastEnded = false;
        std::optional<Json::Value> address, forecast;
        const auto addressConnection = fetchWhole(place, app::XMLReader::kMaxDocumentBytes,
                                                  [&](const platform::net::UrlResponse&, const QByteArray& body) {
                                                      address = app::parseJsonDocument(body);
                                                  },
                                                  addressEnded);
        const auto forecastConnection = fetchWhole(url, app::XMLReader::kMaxDocumentBytes,
                                                   [&](const platform::net::UrlResponse&, const QByteArray& body) {
                                                       forecast = app::XMLReader::dictionaryForXMLData(body);
                                                   },
                                                   forecastEnded);
        runUntil([&] { return addressEnded && forecastEnded; });
        if (!address || !forecast)
            std::fprintf(stderr, "long press: answers not read on arrival\n");
    } else {
        panel->setLongHoldLocation(platform::Notification{app::kNotificationLongHold, {},
                                                          QVariantMap{{"location", QVariant::fromValue(where)}}});
        runUntil([&] { return panel->geoAndDistanceLabel()->text().contains("Hvaler") && !panel->spinner(); });
        if (panel->spinner() || !panel->weatherView())
            std::fprintf(stderr, "long press: no forecast on the panel\n");
    }
    const qint64 to = window.now();
    const size_t before = window.frames();
    runUntil([&] { return window.frames() > before; });
    return window.longestGap(from, std::max(to, window.now()));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The same 25 MB search `kInARow` times in a row, each once shown and the workers done: the
// resident size's growth after each from before the first, for the application (read on a worker,
// cut to its page there) and the baseline (read on arrival on the main thread). Growth that goes
// up search after search is memory held for answers no longer shown.
constexpr int kInARow = 4;

void printRepeatedSearchGrowth(FrameWindow& window, const std::string& url)
{
    std::vector<std::vector<double>> ours(kInARow), theirs(kInARow);
    for (int i = 0; i < 3; ++i) {
        const bool baselineFirst = i % 2 == 1;
        for (const bool baseline : {baselineFirst, !baselineFirst}) {
            settleFreedMemory();
            calm(window);
            // What the other side left free is handed back first, so each side counts its own.
            malloc_trim(0);
            const double before = residentMb();
            for (int k = 0; k < kInARow; ++k) {
                searchGap(window, url, baseline);
                settleFreedMemory();
                calm(window);
                (baseline ? theirs : ours)[static_cast<size_t>(k)].push_back(residentMb() - before);
            }
        }
    }
    const auto steps = [](const std::vector<std::vector<double>>& growth) {
        std::string text;
        for (const std::vector<double>& after : growth) {
            char figure[32];
            std::snprintf(figure, sizeof figure, " %6.1f", median(after));
            text += figure;
        }
        return text;
    };
    std::printf("%-30s resident growth after each of %d, median of 3 (MB): application%s (goal: within 50, "
                "no step up), read on arrival%s\n",
                "search answer, 25 MB, in a row", kInARow, steps(ours).c_str(), steps(theirs).c_str());
}


// ---- Compressed bombs ----
// A search answer, a forecast and map tiles that come as about 10 MB of gzip inflating to 10 GB,
// from a server in a child process (so its copies of the body are not counted here): the longest
// frame gap and the resident growth (the peak over the resident size before) from the request to
// the refusal, against the baseline of a plain answer one byte over the same cap, counted and
// refused as it passes (the same bytes taken, nothing to inflate).

// A gzip stream of `megabytes` MiB of zeros that never ends: 1 MiB of zeros flushed whole is the
// same 1 KB block after the first, so the bomb is that block repeated.
std::string gzipBomb(int megabytes)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 20);
    const auto flushed = [&] {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(zeros.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FULL_FLUSH);
        return std::string(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    };
    std::string bomb = flushed();
    const std::string block = flushed();
    deflateEnd(&stream);
    bomb.reserve(bomb.size() + block.size() * static_cast<size_t>(megabytes));
    for (int i = 1; i < megabytes; ++i)
        bomb += block;
    return bomb;
}

// A loopback server in a child process; the child ends when the parent closes its pipe.
struct ChildServer {
    pid_t pid = -1;
    int port = 0;
    int hold = -1;

    // Forks before any thread runs; `replies` are set in the child.
    bool start(const std::function<void(testsupport::LoopbackHttpServer&)>& replies)
    {
        int told[2], held[2];
        if (pipe(told) != 0 || pipe(held) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(told[0]);
            close(held[1]);
            testsupport::LoopbackHttpServer server;
            replies(server);
            const int port = server.start() ? server.port() : 0;
            if (write(told[1], &port, sizeof port) != sizeof port)
                _exit(1);
            char byte;
            while (read(held[0], &byte, 1) > 0) {
            }
            server.releaseStalled();
            server.stop();
            _exit(0);
        }
        close(told[1]);
        close(held[0]);
        hold = held[1];
        const bool told_ = read(told[0], &port, sizeof port) == sizeof port && port > 0;
        close(told[0]);
        return told_;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    ~ChildServer()
    {
        if (hold >= 0)
            close(hold);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

long long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atoll(line.c_str() + length);
    return -1;
}

struct GapAndGrowth {
    double gapMs = 0;
    double growthMb = 0;
};

// Runs `request` (which returns once its answer has ended, running the event loop meanwhile) and
// measures the window's longest frame gap and the resident growth over it.
GapAndGrowth measureRefusal(FrameWindow& window, const std::function<void()>& request)
{
    calm(window);
    // The kernel's high-water mark starts again from the resident size now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = statusKb("VmRSS:");
    const qint64 from = window.now();
    request();
    const qint64 to = window.now();
    const long long peak = statusKb("VmHWM:");
    const size_t frames = window.frames();
    runUntil([&] { return window.frames() > frames; });
    return {window.longestGap(from, std::max(to, window.now())), static_cast<double>(peak - before) / 1024.0};
}

GapAndGrowth searchRefusal(FrameWindow& window, const std::string& url)
{
    return measureRefusal(window, [&] {
        app::JSONCommunicator communicator;
        JsonDelegate delegate;
        communicator.setDelegate(&delegate);
        communicator.setMaxResponseBytes(32 * 1024 * 1024);
        communicator.requestJSON(QString::fromStdString(url));
        runUntil([&] { return delegate.ended; });
        if (delegate.rows != 0)
            std::fprintf(stderr, "a search answer past the cap was taken\n");
    });
}

GapAndGrowth forecastRefusal(FrameWindow& window, const std::string& url)
{
    return measureRefusal(window, [&] {
        app::XMLCommunicator communicator;
        auto delegate = std::make_shared<XmlDelegate>();
        communicator.setDelegate(delegate);
        communicator.requestXML(QString::fromStdString(url));
        runUntil([&] { return delegate->ended; });
        if (delegate->kept)
            std::fprintf(stderr, "a forecast past the cap was taken\n");
    });
}

// The map's tiles: four loading threads (the web source's) each fetch one tile under the map
// tile limit through the engine's HTTP session, as the engine's web source does.
constexpr uint64_t kTileCap = 8u * 1024u * 1024u;
GapAndGrowth tileRefusal(FrameWindow& window, const std::string& url)
{
    return measureRefusal(window, [&] {
        std::atomic<int> ended{0};
        std::atomic<int> taken{0};
        std::vector<std::thread> loaders;
        for (int i = 0; i < 4; ++i)
            loaders.emplace_back([&] {
                platform::net::HttpSession session;
                platform::net::HttpRequest request;
                request.url = url;
                request.maxResponseBytes = kTileCap;
                request.timeLimitSeconds = 300;
                platform::net::HttpResponse response;
                if (session.perform(request, response, nullptr))
                    ++taken;
                ++ended;
            });
        runUntil([&] { return ended.load() == 4; });
        for (std::thread& loader : loaders)
            loader.join();
        if (taken.load() != 0)
            std::fprintf(stderr, "a tile past the cap was taken\n");
    });
}

// The view's tiles when every one is a bomb: 28 tiles fetched by four loading threads, seven
// each in a session of its own, each refused at the tile limit, then the growth of the resident
// size that stays once all are refused and the allocator has settled.
double bombTilesGrowth(FrameWindow& window, const std::string& url, double* gapMs)
{
    calm(window);
    malloc_trim(0);
    const double before = residentMb();
    std::atomic<int> ended{0};
    std::atomic<int> taken{0};
    const qint64 from = window.now();
    std::vector<std::thread> loaders;
    for (int i = 0; i < 4; ++i)
        loaders.emplace_back([&] {
            platform::net::HttpSession session;
            for (int k = 0; k < 7; ++k) {
                platform::net::HttpRequest request;
                request.url = url + "?tile=" + std::to_string(k);
                request.maxResponseBytes = kTileCap;
                request.timeLimitSeconds = 300;
                platform::net::HttpResponse response;
                if (session.perform(request, response, nullptr))
                    ++taken;
            }
            ++ended;
        });
    runUntil([&] { return ended.load() == 4; });
    for (std::thread& loader : loaders)
        loader.join();
    *gapMs = window.longestGap(from, window.now());
    if (taken.load() != 0)
        std::fprintf(stderr, "a tile past the cap was taken\n");
    calm(window);
    return residentMb() - before;
}

} // namespace

int main(int argc, char** argv)
{
    // The bombs' server runs in a child made before any thread of ours.
    const std::string bomb = gzipBomb(10240);
    // A tile's bomb: 1 MB of gzip inflating to 1 GB, sent with its length as a plain server
    // sends a file, and the same sent chunked.
    const std::string tileBomb = gzipBomb(1024);
    ChildServer bombs;
    const bool bombsServed = bombs.start([&bomb, &tileBomb](testsupport::LoopbackHttpServer& server) {
        for (const bool chunked : {false, true}) {
            testsupport::LoopbackHttpServer::Reply tile(
                200, tileBomb, {{"Content-Encoding", "gzip"}, {"Content-Type", "application/octet-stream"}});
            tile.chunked = chunked;
            server.setReply(chunked ? "/tile-bomb-chunked" : "/tile-bomb", tile);
        }
        // Chunked, as a hostile server sends it: a Content-Length over a cap would be refused
        // before any of it is inflated.
        testsupport::LoopbackHttpServer::Reply bombReply(
            200, bomb, {{"Content-Encoding", "gzip"}, {"Content-Type", "application/octet-stream"}});
        bombReply.chunked = true;
        server.setReply("/bomb", bombReply);
        for (const auto& [path, cap] : std::vector<std::pair<std::string, int64_t>>{
                 {"/plain-search", 32 << 20}, {"/plain-forecast", app::XMLReader::kMaxDocumentBytes}, {"/plain-tile", kTileCap}}) {
            testsupport::LoopbackHttpServer::Reply plain;
            plain.generatedBytes = cap + 1;
            plain.chunked = true;
            server.setReply(path, plain);
        }
    });
    const size_t bombBytes = bomb.size();
    // "--bombs-only" runs the compressed bombs' rows alone. The large answers are then not made:
    // the heap would keep what their making freed (glibc raises its trim threshold after large
    // frees) and the bombs' pieces would fill it without any growth showing.
    const bool bombsOnly = argc > 1 && std::string(argv[1]) == "--bombs-only";
    const auto made = [bombsOnly](const std::function<std::string()>& make) { return bombsOnly ? std::string() : make(); };
    // 25 MB (MiB, as the sizes are printed) of rows of the same form.
    const size_t rowBytes = searchAnswer(1000).size() / 1000;
    const std::string huge = made([rowBytes] { return searchAnswer(static_cast<int>(25 * 1024 * 1024 / rowBytes) + 1); });
    // The searches in a row are served by a child too: the server's copies of the answer, freed
    // after the application has handed its freed memory back, are not counted.
    ChildServer hugeServer;
    const bool hugeServed = !bombsOnly && hugeServer.start([&huge](testsupport::LoopbackHttpServer& server) {
        server.setReply("/huge", testsupport::LoopbackHttpServer::Reply(200, huge));
    });
    const bool window = !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!window)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home;
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    app::AppPlatform platform(options);

    testsupport::LoopbackHttpServer server;
    if (!server.start())
        return 1;
    const std::string small = made([] { return searchAnswer(15000); });
    const std::string search = made([] { return searchAnswer(150000); });
    const std::string forecast = made([] { return forecastAnswer(7900 * 1024); });
    // As large as the reader takes.
    const std::string fullForecast = made([] { return forecastAnswer(app::XMLReader::kMaxDocumentBytes - 4096); });
    server.setReply("/small", testsupport::LoopbackHttpServer::Reply(200, small));
    server.setReply("/search", testsupport::LoopbackHttpServer::Reply(200, search));
    server.setReply("/huge", testsupport::LoopbackHttpServer::Reply(200, huge));
    server.setReply("/forecast", testsupport::LoopbackHttpServer::Reply(200, forecast));
    server.setReply("/full-forecast", testsupport::LoopbackHttpServer::Reply(200, fullForecast));
    // 27,900 ships around 59.4-60.4 N, 9.7-11.7 E, though 2,222 are asked for.
    const std::string ais = made([] { return aisAnswer(27900); });
    server.setReply("/ais/sql", testsupport::LoopbackHttpServer::Reply(200, ais, {{"Content-Type", "application/json"}}));
    server.setReply("/place", testsupport::LoopbackHttpServer::Reply(200, R"({"geocodeResult": {"features": [
        {"geoAreas": [{"areaName": "Hvaler", "areaType": "MUNICIPALITY"}], "routePoint": {"coordinates": [11.0, 59.02]}}]}})"));

    FrameWindow frames;
    frames.show();
    runUntil([&] { return frames.frames() > 10; });
    std::printf("answer to frame, %s (%s), %dx%d, load %s\n", window ? "in a window" : "offscreen",
                qPrintable(QGuiApplication::platformName()), frames.width(), frames.height(), loadAverage().c_str());
    constexpr int kRepetitions = 5;
    struct Case {
        const char* name;
        size_t bytes;
        std::function<double(bool)> gap;
        const char* baseline = "read on arrival";
        // Also the resident size's growth from before the request to after the answer is shown.
        bool memory = false;
    } cases[] = {
        {"search answer, 15000 rows", small.size(),
         [&](bool baseline) { return searchGap(frames, server.url("/small"), baseline); }},
        {"search answer, 150000 rows", search.size(),
         [&](bool baseline) { return searchGap(frames, server.url("/search"), baseline); }},
        {"search answer, 25 MB", huge.size(),
         [&](bool baseline) { return searchGap(frames, server.url("/huge"), baseline); }, "read on arrival", true},
        {"forecast, 7.9 MB", forecast.size(),
         [&](bool baseline) { return forecastGap(frames, server.url("/forecast"), baseline); }},
        {"forecast, 8 MB", fullForecast.size(),
         [&](bool baseline) { return forecastGap(frames, server.url("/full-forecast"), baseline); }, "read on arrival", true},
        {"AIS answer, 27,900 ships", ais.size(),
         [&](bool baseline) { return aisGap(frames, server.url("/ais/"), baseline); }, "every ship read on arrival", true},
        {"forecast on the weather page", forecast.size(),
         [&](bool baseline) { return weatherPageGap(frames, server.url("/forecast"), server.url("/place"), baseline); }, "every cell made"},
        {"long-press panel, 7.9 MB", forecast.size(),
         [&](bool baseline) { return longPressGap(frames, server.url("/forecast"), server.url("/place"), baseline); },
         "read on arrival", true},
        {"8 MB forecast, weather page", fullForecast.size(),
         [&](bool baseline) { return weatherPageGap(frames, server.url("/full-forecast"), server.url("/place"), baseline); },
         "every cell made", true},
    };
    for (const Case& c : cases) {
        if (bombsOnly)
            break;
        std::vector<double> ours, theirs, ourGrowth, theirGrowth;
        const auto measure = [&](bool baseline) {
            // The other side's trim, half a second after its answer, does not fall in this one.
            settleFreedMemory();
            calm(frames);
            // What the other side left free is handed back first, so each side counts its own.
            if (c.memory)
                malloc_trim(0);
            const double before = residentMb();
            (baseline ? theirs : ours).push_back(c.gap(baseline));
            if (!c.memory)
                return;
            // Shown, and what the workers free after it freed and handed back.
            settleFreedMemory();
            calm(frames);
            (baseline ? theirGrowth : ourGrowth).push_back(residentMb() - before);
        };
        for (int i = 0; i < kRepetitions; ++i) {
            // Interleaved, the side that goes first alternating.
            const bool baselineFirst = i % 2 == 1;
            measure(baselineFirst);
            measure(!baselineFirst);
        }
        const double worst = *std::max_element(ours.begin(), ours.end());
        std::printf("%-30s %8.1f MB  longest frame gap: application %6.1f ms (worst %6.1f, goal 100), "
                    "%s %7.1f ms, ratio %5.1f\n",
                    c.name, static_cast<double>(c.bytes) / (1024.0 * 1024.0), median(ours), worst, c.baseline, median(theirs),
                    median(theirs) / std::max(median(ours), 1e-3));
        if (c.memory)
            std::printf("%-30s resident growth once shown: application %6.1f MB (largest %6.1f, goal 50), %s %6.1f MB\n",
                        "", median(ourGrowth), *std::max_element(ourGrowth.begin(), ourGrowth.end()), c.baseline,
                        median(theirGrowth));
    }
    if (!bombsOnly && hugeServed)
        printRepeatedSearchGrowth(frames, hugeServer.url("/huge"));
    if (bombsServed) {
        struct Bomb {
            const char* name;
            const char* plain;
            double capMb;
            std::function<GapAndGrowth(const std::string&)> refuse;
        } bombCases[] = {
            {"search answer", "/plain-search", 32, [&](const std::string& url) { return searchRefusal(frames, url); }},
            {"forecast", "/plain-forecast", app::XMLReader::kMaxDocumentBytes / (1024.0 * 1024.0),
             [&](const std::string& url) { return forecastRefusal(frames, url); }},
            {"map tiles, 4 at once", "/plain-tile", 4 * kTileCap / (1024.0 * 1024.0),
             [&](const std::string& url) { return tileRefusal(frames, url); }},
        };
        {
            std::vector<double> sized, chunked, sizedGaps, chunkedGaps;
            for (int i = 0; i < 3; ++i) {
                const bool chunkedFirst = i % 2 == 1;
                for (const bool c : {chunkedFirst, !chunkedFirst}) {
                    double gap = 0;
                    (c ? chunked : sized)
                        .push_back(bombTilesGrowth(frames, bombs.url(c ? "/tile-bomb-chunked" : "/tile-bomb"), &gap));
                    (c ? chunkedGaps : sizedGaps).push_back(gap);
                }
            }
            std::printf("bomb: 28 map tiles with length  longest frame gap %6.1f ms (goal 100), growth that stays %6.1f MB "
                        "(worst %6.1f, goal within 10 of chunked); the same chunked %6.1f ms, %6.1f MB\n",
                        median(sizedGaps), median(sized), *std::max_element(sized.begin(), sized.end()),
                        median(chunkedGaps), median(chunked));
        }
        std::printf("gzip bombs: %.1f MB inflating to %.1f GB each, refused at the cap\n",
                    static_cast<double>(bombBytes) / (1024.0 * 1024.0), 10.0);
        for (const Bomb& c : bombCases) {
            std::vector<double> gaps, growths, plainGaps, plainGrowths;
            for (int i = 0; i < 3; ++i) {
                const bool plainFirst = i % 2 == 1;
                for (const bool plain : {plainFirst, !plainFirst}) {
                    const GapAndGrowth measured = c.refuse(bombs.url(plain ? c.plain : "/bomb"));
                    (plain ? plainGaps : gaps).push_back(measured.gapMs);
                    (plain ? plainGrowths : growths).push_back(measured.growthMb);
                }
            }
            const double worstGap = *std::max_element(gaps.begin(), gaps.end());
            const double worstGrowth = *std::max_element(growths.begin(), growths.end());
            std::printf("bomb: %-20s longest frame gap %6.1f ms (worst %6.1f, goal 100), growth %6.1f MB "
                        "(worst %6.1f, goal cap %.0f + 10); plain over the cap %6.1f ms, %6.1f MB; gap ratio %5.2f\n",
                        c.name, median(gaps), worstGap, median(growths), worstGrowth, c.capMb, median(plainGaps),
                        median(plainGrowths), median(plainGaps) / std::max(median(gaps), 1e-3));
        }
    } else {
        std::printf("gzip bombs: no server\n");
    }
    std::printf("load at the end %s\n", loadAverage().c_str());
    return 0;
}
