// The directives of gridal-app and the printing of the application's events.
#include "AppScript.h"

#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "store/Records.h"
#include "Threading/Clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <json/json.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace tools {

namespace {

// Turns a script's text into directives and runs them one after another against the running
// application, printing what the application does as timed lines on standard output. The
// constructor registers the directives and hooks the location, recorder, console, engine callback
// and notification taps into one print method. Loading checks every line before anything runs, and
// running stops at the first directive that fails or when the program is asked to end. The idle
// directive draws frames until the map rests, relying on the loading state that the callback tap
// keeps. TracingEngine sends its engine calls to the same print method, so calls, callbacks and
// posts come out in the order they happened.
QStringList words(const QString& text)
{
    return text.split(' ', Qt::SkipEmptyParts);
}

// The first word (empty when there is none) and the rest of the arguments.
std::pair<QString, QString> firstAndRest(const QString& arguments)
{
    // "  units  2.5 " gives {"units", "2.5"}: the blanks around both parts go, while blanks inside
    // the rest stay, as JSON text needs them.
    const QString text = arguments.trimmed();
    const QString first = text.section(' ', 0, 0);
    return {first, text.mid(first.size()).trimmed()};
}

// An empty list passes, so the callers test the number of words as well.
bool allNumbers(const QStringList& fields)
{
    for (const QString& field : fields) {
        bool ok = false;
        field.toDouble(&ok);
        if (!ok)
            return false;
    }
    return true;
}

// "+MS" with MS a whole number of milliseconds.
std::optional<qint64> clockStep(const QString& text)
{
    // The sign is required, so "250" is refused and "+250" gives 250.
    if (!text.startsWith('+'))
        return std::nullopt;
    bool ok = false;
    const qint64 ms = text.mid(1).toLongLong(&ok);
    // The text after the plus may carry a sign of its own: "+-5" parses as -5 and is refused here,
    // since time does not run backwards.
    return ok && ms >= 0 ? std::optional<qint64>(ms) : std::nullopt;
}

// One JSON value of any kind ("true", "3", "2.5", "\"text\"", "[1]", "{}"). A number written
// with a point or an exponent is a real even when whole ("1.0").
std::optional<QVariant> jsonValue(const QString& text)
{
    bool isNumber = false;
    const double number = text.trimmed().toDouble(&isNumber);
    // "1.0" and "1e3" end here as reals, while "3" goes on to the JSON parser. A quoted "1.5" is
    // no number with its quotes on, so it stays a text.
    if (isNumber && text.contains(QRegularExpression("[.eE]")))
        return QVariant(number);
    QJsonParseError error{};
    // The parser takes only an array or an object at the top, so the text is wrapped in brackets:
    // true becomes [true].
    const QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    // The count catches what the brackets would let through: "1,2" parses as two elements and an
    // empty text as none.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first().toVariant();
}

// The value as the defaults keep it: its typed JSON form.
QString describe(const QVariant& value)
{
    return value.isValid() ? QString::fromUtf8(platform::Defaults::encode(value)) : QString("absent");
}

// Any value as JSON text (a document holds arrays and objects only, so it goes in one).
QString json(const QVariant& value)
{
    const QJsonDocument document(QJsonArray{QJsonValue::fromVariant(value)});
    // Cuts off the brackets of the wrapping array: "[3]" becomes "3". The compact form has no line
    // breaks, so exactly one character goes at each end.
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A notification's object: a sender by its class, a value as JSON, or nil.
QString describeObject(const QVariant& object)
{
    if (!object.isValid())
        return "nil";
    // Pointers are tried before JSON because they have no useful JSON form. The class name loses
    // its namespaces, so "app::SomeView" prints as "SomeView".
    if (auto* sender = object.value<QObject*>())
        return QString(sender->metaObject()->className()).section("::", -1);
    if (const auto region = object.value<std::shared_ptr<app::OfflineMapVO>>())
        return QString("region %1").arg(region->id());
    return json(object);
}

// One line of JSON text: compact when it parses, else with its line breaks as blanks.
QString oneLine(const std::string& text)
{
    Json::Value value;
    bool parsed = false;
    try {
        // newCharReader hands over ownership, so the unique_ptr frees the reader also when parse
        // throws.
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    } catch (const std::exception&) {
        parsed = false; // deeper than the reader takes
    }
    if (parsed) {
        Json::StreamWriterBuilder compact;
        // An empty indentation makes the writer put everything on one line, which keeps one event
        // to one printed line.
        compact["indentation"] = "";
        return QString::fromStdString(Json::writeString(compact, value));
    }
    return QString::fromStdString(text).replace('\n', ' ').trimmed();
}

// Six fixed decimals, so 1.5 prints as "1.500000". In degrees of latitude the last digit is about
// a tenth of a metre.
QString figure(double value)
{
    return QString::number(value, 'f', 6);
}

} // namespace

// The lambdas installed here capture this, so the script must stay at one address while they are
// in place. The directives are registered here too, as load can only find what is already in
// m_directives.
AppScript::AppScript(app::AppPlatform& platform) : m_platform(platform)
{
    addDirectives();
    m_platform.location().setTap([this](const platform::LocationFix& fix) {
        print(QString("location %1 %2 course %3 speed %4 accuracy %5")
                  .arg(figure(fix.latitude), figure(fix.longitude), QString::number(fix.course),
                       QString::number(fix.speed), QString::number(fix.horizontalAccuracy)));
    });
    m_platform.recorders().setSink([this](const QString& line) { print("record " + line); });
    app::setConsoleSink([this](const QString& line) { print("console " + line); });
    app::GridalInterface::setCallbackTap([this](int id, const QString& json) {
        const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
        // Kept up to date even when the engine is not traced, because settleMapView reads it to
        // tell loading from resting. A callback without this key leaves the last state as it was.
        if (document.isObject() && document.object().contains("active-io"))
            m_activeIo = document.object().value("active-io").toBool();
        if (m_traceEngine)
            print(QString("engine callback %1 %2").arg(id).arg(oneLine(json.toStdString())));
    });
    // The script's own address is the observer's token, by which the destructor removes it.
    m_platform.notifications().addObserver(this, QString(), [this](const platform::Notification& n) {
        // Camera moves while the map settles come with its frames, as many as the machine draws.
        if (m_quietFrames && n.name == app::kNotificationMapMoved)
            return;
        // Noted before printing and whether or not events are printed, so heardPost works for a
        // silent script too. The map moves dropped above are not noted.
        notePost(n.name, n.userInfo ? *n.userInfo : QVariantMap());
        print("post " + n.name + " object=" + describeObject(n.object) +
              " userInfo=" + (n.userInfo ? json(*n.userInfo) : QString("nil")));
    });
}

// One text for each thing that can be asked about a post: name "a", key "b" and value "c" give "a
// b=c", and the name alone gives "a =". notePost and heardPost must both build it here or the
// lookups miss.
QString AppScript::postKey(const QString& name, const QString& key, const QString& value)
{
    return name + ' ' + key + '=' + value;
}

void AppScript::notePost(const QString& name, const QVariantMap& userInfo)
{
    // Bounded: a script that posts endless distinct values keeps only the first ones. The name
    // alone stands for a post whatever it carried.
    if (m_heardPosts.size() < 10000)
        m_heardPosts.insert(postKey(name, QString(), QString()));
    // The limit stands in the loop condition too, so one post with a large userInfo cannot grow
    // the set past 10000 entries.
    for (auto item = userInfo.cbegin(); item != userInfo.cend() && m_heardPosts.size() < 10000; ++item) {
        const QVariant& value = item.value();
        // Values with no text form, or an empty one, are left out, so asking heardPost for a key
        // with an empty value finds nothing.
        if (value.canConvert<QString>() && !value.toString().isEmpty())
            m_heardPosts.insert(postKey(name, item.key(), value.toString()));
    }
}

// With an empty key and value this asks whether the name was posted at all. The set keeps neither
// order nor count, so it cannot tell a second post from the first.
bool AppScript::heardPost(const QString& name, const QString& key, const QString& value) const
{
    return m_heardPosts.contains(postKey(name, key, value));
}

AppScript::~AppScript()
{
    // The callback tap, the console sink, the responder and the observer all lead back to this
    // object, so they are taken away before it is gone.
    app::GridalInterface::setCallbackTap(nullptr);
    if (m_mapView)
        m_mapView->setResponder(nullptr);
    app::setConsoleSink(nullptr);
    m_platform.notifications().removeObserver(this);
}

void ScriptMapView::poiClicked(const QString& id, const QString& group, float latitude, float longitude)
{
    // Printed before the base class handles the press, so this line comes ahead of the events the
    // press causes.
    m_print(QString("press %1 group %2 at %3 %4").arg(id, group, figure(latitude), figure(longitude)));
    MapViewController::poiClicked(id, group, latitude, longitude);
}

// Only the console sink is taken out. The other taps stay and print drops their lines, so the
// loading state and the heard posts are still tracked while nothing is printed.
void AppScript::setPrintsEvents(bool on)
{
    m_printsEvents = on;
    if (on)
        app::setConsoleSink([this](const QString& line) { print("console " + line); });
    else
        app::setConsoleSink(nullptr);
}

void AppScript::print(const QString& text)
{
    if (!m_printsEvents)
        return;
    // The time is the scheduler's, so on the manual clock it moves with the script. The text is
    // filled in last, so a "%1" inside it is not taken for a placeholder.
    const QByteArray line = QString("t=%1 %2\n").arg(m_platform.scheduler().elapsedMs()).arg(text).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Flushed line by line, so a program reading through a pipe sees each event at once and a
    // crash does not swallow the last ones.
    std::fflush(stdout);
}

// Puts the script in front of the view's responder and remembers that one in m_next, which goes on
// getting the calls. Passing the same view again first gives the place back, so the script does
// not end up as its own next responder.
void AppScript::setMapView(app::MapViewController* mapView)
{
    // The old view gets its responder back only while the script still holds the place; one set by
    // others in the meantime is left alone.
    if (m_mapView && m_mapView->responder() == this)
        m_mapView->setResponder(m_next);
    m_mapView = mapView;
    m_next = nullptr;
    if (m_mapView) {
        m_next = m_mapView->responder();
        m_mapView->setResponder(this);
    }
}

void AppScript::mapViewControllerDidRender(app::MapViewController* mapView)
{
    if (m_next)
        m_next->mapViewControllerDidRender(mapView);
    // Quiet frames count too, so the printed numbers can jump: after frame 3 and twelve quiet
    // frames the next line says frame 16.
    ++m_frames;
    if (!m_quietFrames)
        print(QString("frame %1 composite %2").arg(m_frames).arg(mapView->compositeID()));
}

app::MapViewController* AppScript::screenMapView() const
{
    // Walked from the back, so of several visible maps the last in the list is taken. With none
    // visible the script's own map is returned, which may be null.
    const auto views = app::MapViewController::mapViews();
    for (auto view = views.rbegin(); view != views.rend(); ++view)
        if ((*view)->isVisible())
            return *view;
    return m_mapView;
}

bool AppScript::drawPendingFrames()
{
    // A frame's callbacks may close a map screen: each view is checked before its tick.
    std::vector<QPointer<app::MapViewController>> views;
    // The script's own map is drawn even when it is not visible; other maps join only while they
    // are on screen.
    for (app::MapViewController* view : app::MapViewController::mapViews())
        if (view == m_mapView || view->isVisible())
            views.emplace_back(view);
    // What the tick says, as the display link hears it: a request that cannot be drawn yet (a
    // map without a size, a paused one) waits for what will draw it, and does not keep the
    // script spinning.
    bool drew = false;
    // The order matters: the pointer is tested first because an earlier tick may have destroyed
    // the view, and tick runs only for a view that asks for a redraw.
    for (const auto& view : views)
        if (view && view->needsRedraw() && view->tick())
            drew = true;
    return drew;
}

void AppScript::settleMapView()
{
    // Frames drawn while the engine loads are not printed: how many it takes depends on the
    // machine. Real time bounds the wait, the manual clock would never move: a load gets long
    // on a busy machine, frames asked for without one (an animation) end the wait sooner.
    constexpr qint64 kLoadingDeadlineMs = 120000;
    constexpr qint64 kFramesDeadlineMs = 30000;
    // Silences the frame lines and the map move posts until the loop below ends, whichever way it
    // ends.
    m_quietFrames = true;
    QElapsedTimer waited;
    waited.start();
    platform::Scheduler& scheduler = m_platform.scheduler();
    // On the script's manual clock the engine's frames wait for the script; otherwise its clock
    // runs on its own (the source main installs is the scheduler's time, to the millisecond).
    const auto engineOnScriptClock = [&scheduler] {
        // Both must hold: the scheduler is manual and the engine's clock shows the same
        // millisecond, so now() of 2.5 s has to match 2500. A manual scheduler beside an engine
        // clock running on its own does not count.
        return scheduler.mode() == platform::Scheduler::ClockMode::Manual &&
               Threading::getTimeMs() == std::llround(scheduler.now() * 1000.0);
    };
    bool settled = false;
    // The limit is chosen anew on each turn. At 40 s a map that is still loading goes on waiting,
    // while one that merely asks for frames is given up.
    while (!stopped() && waited.elapsed() < (m_activeIo ? kLoadingDeadlineMs : kFramesDeadlineMs)) {
        scheduler.runPending();
        // A frame the engine asked for a little later (a camera reporting where it came to rest
        // after its quiet time, a fade's next step) belongs to the settling; a retry half a
        // minute away does not. Those due now are asked for here and drawn below.
        const std::optional<std::int64_t> later =
            engineOnScriptClock() ? std::nullopt
                                  : app::GridalInterface::renderDelayedFramesDue(Threading::getTimeMs(), 2000);
        // A drawn frame may have asked for another or posted work, so the loop starts over without
        // sleeping or testing for rest. The time limit still applies to a map that never stops
        // drawing.
        if (drawPendingFrames())
            continue;
        // At rest means three things in the same turn: nothing was drawn, the engine reports no
        // loading, and no delayed frame is due within the 2000 ms asked about above.
        if (!m_activeIo && !later) {
            settled = true;
            break;
        }
        // A short sleep, so that waiting for the engine does not keep a processor busy.
        QThread::msleep(2);
    }
    // Cleared before anything is printed or repainted below, so later frames and camera moves show
    // up again.
    m_quietFrames = false;
    // A stop also leaves the loop unsettled, but run reports that itself. Giving up is only
    // printed: the idle directive still succeeds and the script goes on.
    if (!settled && !stopped()) {
        print(QString("idle gave up after %1 s: the map was still %2")
                  .arg(waited.elapsed() / 1000)
                  .arg(m_activeIo ? "loading" : "asking for frames"));
        return;
    }
    // In a window the settled frame is on screen before the script goes on, not at the event
    // loop's next turn.
    if (settled && QGuiApplication::platformName() != "offscreen")
        for (app::MapViewController* view : app::MapViewController::mapViews())
            if (view->isVisible())
                view->repaint();
}

// Relative paths start at the folder given to load, not at the working directory: "tracks/a.txt"
// with folder "/s" gives "/s/tracks/a.txt".
QString AppScript::resolve(const QString& path) const
{
    return QDir::isAbsolutePath(path) ? path : QDir(m_folder).filePath(path);
}

// Each entry has a name, a check and an action. load calls the check on the text after the name,
// and run later passes the same text to the action, which can therefore parse it again without
// testing it. What may change between the two, such as the map view, is tested in the action,
// where returning false ends the script.
void AppScript::addDirectives()
{
    auto& scheduler = m_platform.scheduler();
    m_directives.push_back({"clock", [](const QString& a) { return clockStep(a.trimmed()).has_value(); },
                            [&scheduler](const QString& a) {
                                // The optional holds a value here because the check has passed on
                                // the same text.
                                const qint64 ms = *clockStep(a.trimmed());
                                // On the manual clock the scheduler is moved forward by the given
                                // time, and its answer decides whether the directive succeeded.
                                if (scheduler.mode() == platform::Scheduler::ClockMode::Manual)
                                    return scheduler.advance(ms);
                                // On the wall clock the time passes for real, events flowing.
                                QEventLoop loop;
                                QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
                                loop.exec();
                                return true;
                            }});
    m_directives.push_back({"idle", [](const QString& a) { return a.trimmed().isEmpty(); },
                            [this, &scheduler](const QString&) {
                                // Without a map view this is all that idle does; settleMapView
                                // runs the pending work again on each of its turns.
                                scheduler.runPending();
                                if (m_mapView)
                                    settleMapView();
                                return true;
                            }});
    m_directives.push_back({"default",
                            [](const QString& a) {
                                const auto [key, json] = firstAndRest(a);
                                return !key.isEmpty() && (json.isEmpty() || jsonValue(json).has_value());
                            },
                            [this](const QString& a) {
                                const auto [key, json] = firstAndRest(a);
                                auto& defaults = m_platform.defaults();
                                // The value is set only when one is given, so "default KEY" alone
                                // just reads. A refused value fails the directive.
                                if (!json.isEmpty() && !defaults.setObject(key, *jsonValue(json)))
                                    return false;
                                // Read back from the defaults, so the line shows what they now
                                // hold rather than what the script wrote.
                                print("default " + key + " " + describe(defaults.object(key)));
                                return true;
                            }});
    m_directives.push_back({"fix",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                return w.size() == 4 && allNumbers(w);
                            },
                            [this](const QString& a) {
                                const QStringList w = words(a);
                                // The script gives latitude, longitude, course and speed; the
                                // other fields keep the defaults of LocationFix.
                                platform::LocationFix fix;
                                fix.latitude = w[0].toDouble();
                                fix.longitude = w[1].toDouble();
                                fix.course = w[2].toDouble();
                                fix.speed = w[3].toDouble();
                                return m_platform.location().setFix(fix);
                            }});
    m_directives.push_back({"icon",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                // The first two words are free text and only the coordinate and
                                // the sprite after them must be numbers.
                                return (w.size() == 4 || w.size() == 5) && allNumbers(w.mid(2));
                            },
                            [this](const QString& a) {
                                const QStringList w = words(a);
                                if (!m_mapView)
                                    return false;
                                // -1 stands for a directive that names no sprite.
                                const int sprite = w.size() == 5 ? w[4].toInt() : -1;
                                m_mapView->addPoiToCoordinate({w[2].toDouble(), w[3].toDouble()}, w[0], w[1], sprite);
                                return true;
                            }});
    m_directives.push_back({"poi", [](const QString& a) { return words(a).size() == 1; },
                            [this](const QString& a) {
                                if (!m_mapView)
                                    return false;
                                const QPointF point = m_mapView->poiLocation(a.trimmed());
                                print(QString("poi %1 at %2 %3").arg(a.trimmed()).arg(point.x()).arg(point.y()));
                                return true;
                            }});
    m_directives.push_back({"line",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                return w.size() >= 1 && w.size() % 2 == 1 && allNumbers(w);
                            },
                            [this](const QString& a) {
                                const QStringList w = words(a);
                                if (!m_mapView)
                                    return false;
                                std::vector<app::Location> points;
                                for (qsizetype i = 1; i + 1 < w.size(); i += 2) {
                                    platform::LocationFix fix;
                                    fix.latitude = w[i].toDouble();
                                    fix.longitude = w[i + 1].toDouble();
                                    points.push_back(fix);
                                }
                                m_mapView->addVector(w[0].toInt(), points);
                                return true;
                            }});
    m_directives.push_back({"input",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                // value(0) gives an empty text for an empty list, so the type can
                                // be read before the count is tested; it then becomes 0, which the
                                // range refuses.
                                const int type = w.value(0).toInt();
                                return w.size() == 6 && allNumbers(w) && type >= 1 && type <= 8;
                            },
                            [this](const QString& a) {
                                const QStringList w = words(a);
                                if (!m_mapView)
                                    return false;
                                // Goes straight to the engine for the composite of the script's
                                // map, with the words in order: type, x, y, x2, y2 and value.
                                app::engine().inputEvent(m_mapView->compositeID(),
                                                         static_cast<Orvex::InputEventType>(w[0].toInt()),
                                                         w[1].toFloat(), w[2].toFloat(), w[3].toFloat(),
                                                         w[4].toFloat(), w[5].toFloat());
                                return true;
                            }});
    m_directives.push_back({"maptype",
                            [](const QString& a) {
                                bool ok = false;
                                a.trimmed().toInt(&ok);
                                return ok;
                            },
                            [this](const QString& a) {
                                if (!m_mapView)
                                    return false;
                                m_mapView->setMapType(a.trimmed().toInt());
                                return true;
                            }});
    m_directives.push_back({"post",
                            [](const QString& a) {
                                const auto [name, info] = firstAndRest(a);
                                return !name.isEmpty() && (info.isEmpty() || QJsonDocument::fromJson(info.toUtf8()).isObject());
                            },
                            [](const QString& a) {
                                const auto [name, info] = firstAndRest(a);
                                // Stays unset when no JSON follows the name, which differs from
                                // "{}": that posts an empty map.
                                std::optional<QVariantMap> userInfo;
                                if (!info.isEmpty())
                                    userInfo = QJsonDocument::fromJson(info.toUtf8()).object().toVariantMap();
                                app::NotificationManager::getInstance().notifyListeners(name, {}, userInfo);
                                return true;
                            }});
    m_directives.push_back({"setting", [](const QString& a) { return words(a).size() == 1; },
                            [this](const QString& a) {
                                const QString key = a.trimmed();
                                const QVariant value = app::SettingsManager::getInstance().getSettingsValue(key);
                                print("setting " + key + " " + json(value));
                                return true;
                            }});
    m_directives.push_back({"tick",
                            [](const QString& a) {
                                // Starts as true because toInt is not called for a missing count,
                                // which means one tick.
                                bool ok = true;
                                const int count = a.trimmed().isEmpty() ? 1 : a.trimmed().toInt(&ok);
                                return ok && count >= 1 && count <= 100000;
                            },
                            [this](const QString& a) {
                                if (!m_mapView)
                                    return false;
                                const int count = a.trimmed().isEmpty() ? 1 : a.trimmed().toInt();
                                // Each round ticks the script's map and then the map on top of it,
                                // if there is another. The top one is looked up again every time,
                                // since a tick may open or close a screen.
                                for (int i = 0; i < count; ++i) {
                                    m_mapView->tick();
                                    // A map screen pushed over the first draws too.
                                    QPointer<app::MapViewController> top = screenMapView();
                                    if (top && top != m_mapView)
                                        top->tick();
                                }
                                return true;
                            }});
    m_directives.push_back({"track", [](const QString& a) { return words(a).size() == 1; },
                            [this](const QString& a) {
                                QString error;
                                // The check takes exactly one word, so a path with blanks in it is
                                // refused when the script is loaded.
                                if (m_platform.location().playTrack(resolve(a.trimmed()), &error))
                                    return true;
                                print("error " + error);
                                return false;
                            }});
    // These run inside the constructor, before setMapView can have been called, so their actions
    // have to ask for the map view when they run and not while they are registered.
    addScreenDirectives();
    addStoreDirectives(*this);
    addControlDirectives(*this);
    addRouteDirectives(*this);
    addTutorialDirectives(*this);
    addLocationDirectives(*this, m_platform);
    addLaunchDirectives(*this);
    addAISDirectives(*this);
    addOfflineDirectives(*this);
    addNavigationDirectives(*this, m_platform);
    addMapControllerDirectives(*this);
    addWeatherDirectives(*this);
    addRoutePageDirectives(*this);
    addOverlayDirectives(*this);
    addLongHoldDirectives(*this, m_platform);
    addSearchDirectives(*this);
    addAISSelectionDirectives(*this, m_platform);
    addOfflineScreenDirectives(*this);
    addHomeDirectives(*this);
    addRootDirectives(*this, m_platform);
}

// Checks the whole text first, so a mistake in the last line is found before the first directive
// has changed anything. After a failure m_lines still holds the lines before the bad one, so run
// belongs only after a load that returned true. The error pointer must not be null.
bool AppScript::load(const QString& text, const QString& folder, QString* error)
{
    m_folder = folder;
    m_lines.clear();
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of a file with Windows line ends.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QString name = line.section(' ', 0, 0);
        // The blank after the name stays: "clock +500" gives " +500", which is why the checks and
        // actions trim or split their arguments.
        const QString arguments = line.mid(name.size());
        const Directive* found = nullptr;
        // The search goes on after a match, so of two directives with the same name the one added
        // last is used.
        for (const Directive& d : m_directives)
            if (d.name == name)
                found = &d;
        // Numbered from 1 with blank lines and remarks counted, so the number matches what an
        // editor shows.
        if (!found || !found->check(arguments)) {
            *error = QString("line %1: not a directive: %2").arg(i + 1).arg(line);
            return false;
        }
        // The line keeps a pointer into m_directives, so no directive may be added or moved
        // between load and run.
        m_lines.push_back({i + 1, found, arguments});
    }
    return true;
}

namespace {
// One flag for the whole process, not for each script. It is atomic, so it can be set from another
// thread than the one running the script.
std::atomic<bool> g_stopped{false};
}

// Only raises the flag. The directive in progress is not interrupted: settleMapView looks at the
// flag on each turn of its loop, and run looks at it around each directive.
void AppScript::stop()
{
    g_stopped = true;
}

bool AppScript::stopped()
{
    return g_stopped;
}

bool AppScript::run()
{
    for (const Line& line : m_lines) {
        const bool ran = !stopped() && line.directive->run(line.arguments);
        // Asked again after the directive, because one cut short by the stop may return false, and
        // that must not be reported as a failed line. Ending this way counts as success.
        if (stopped()) {
            print(QString("stopped at line %1: the program is ending").arg(line.number));
            return true;
        }
        // The first failure ends the script, since the lines after it may depend on what this one
        // should have done.
        if (!ran) {
            print(QString("error line %1: %2 failed").arg(line.number).arg(line.directive->name));
            return false;
        }
    }
    return true;
}

} // namespace tools

namespace tools {

TracingEngine::TracingEngine(AppScript& script) : m_script(script)
{
    // Switches on the printing of engine callbacks as well, so the trace shows both directions:
    // calls from here and callbacks from the tap in AppScript.
    m_script.setTraceEngine(true);
    // When the window shows the map: a frame read back for it, then painted.
    app::MapViewController::setFrameTap([this](const char* what) { m_script.print(QString("map ") + what); });
}

TracingEngine::~TracingEngine()
{
    app::MapViewController::setFrameTap(nullptr);
    // The application must not go on calling an engine object that is being destroyed. The frame
    // tap above is removed for the same reason, as it captures this.
    app::setEngine(nullptr);
    m_script.setTraceEngine(false);
}

// The line is printed before the call is passed on, so callbacks raised during it appear after it
// in the output. The other overrides keep this order, except createComposite.
bool TracingEngine::initialize(const std::string& configuration, Orvex::ICallbackExecutor* executor)
{
    m_script.print("engine initialize " + oneLine(configuration));
    return EngineEntryPoints::initialize(configuration, executor);
}

int TracingEngine::createComposite()
{
    // The call comes first here because the printed id is its result, so callbacks raised during
    // creation are printed ahead of this line.
    const int id = EngineEntryPoints::createComposite();
    m_script.print(QString("engine createComposite %1").arg(id));
    return id;
}

bool TracingEngine::destroyComposite(int id)
{
    m_script.print(QString("engine destroyComposite %1").arg(id));
    return EngineEntryPoints::destroyComposite(id);
}

bool TracingEngine::setCompositeWindow(int id, int x, int y, int width, int height)
{
    m_script.print(QString("engine window %1 %2 %3 %4x%5").arg(id).arg(x).arg(y).arg(width).arg(height));
    return EngineEntryPoints::setCompositeWindow(id, x, y, width, height);
}

// Prints the query before the call and the answer after it, so lines that appear between the two
// on the same thread belong to this query. The answer is printed also when the result is false.
bool TracingEngine::execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess)
{
    m_script.print(QString("engine query %1 %2").arg(id).arg(oneLine(query)));
    const bool result = EngineEntryPoints::execute(id, query, answer, stopAtFirstSuccess);
    m_script.print(QString("engine answer %1 %2").arg(result ? "true" : "false", oneLine(answer)));
    return result;
}

void TracingEngine::inputEvent(int id, Orvex::InputEventType type, float x, float y, float x2, float y2, float value)
{
    // The type is printed as its number, the same form the input directive takes as its first
    // word.
    m_script.print(QString("engine input %1 type %2 %3 %4 %5 %6 %7")
                       .arg(id)
                       .arg(static_cast<int>(type))
                       .arg(x)
                       .arg(y)
                       .arg(x2)
                       .arg(y2)
                       .arg(value));
    EngineEntryPoints::inputEvent(id, type, x, y, x2, y2, value);
}

} // namespace tools
