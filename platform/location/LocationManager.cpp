// Fix delivery and the track-file reader.
#include "platform/location/LocationManager.h"

#include "platform/location/GpsdSource.h"

#include <QFile>
#include <QStringList>

#include <cmath>

namespace platform {

namespace {

// Brings fixes from direct calls, a track's timers and gpsd's handlers together in `setFix`, which
// refuses impossible figures, stamps a missing time, stores the fix and passes it on. A track is
// read whole before its fixes become timers. Timers and handlers capture the manager, so the
// destructor cancels or stops them. Negative speed, course and accuracy pass the check, since they
// mean unknown or not valid.
bool plausible(const LocationFix& fix)
{
    return std::isfinite(fix.latitude) && std::isfinite(fix.longitude) && std::fabs(fix.latitude) <= 90 &&
           std::fabs(fix.longitude) <= 180 && std::isfinite(fix.speed) && std::isfinite(fix.course) &&
           fix.course <= 360 && std::isfinite(fix.horizontalAccuracy);
}

} // namespace

std::optional<std::vector<std::pair<std::int64_t, LocationFix>>> readTrack(const QString& path, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail("cannot read " + path);
    std::vector<std::pair<std::int64_t, LocationFix>> fixes;
    int number = 0;
    while (!file.atEnd()) {
        // Blank and comment lines count too, so an error names the line as an editor shows it.
        ++number;
        QString line = QString::fromUtf8(file.readLine());
        // Without a "#", indexOf gives -1 and left(-1) keeps the whole line.
        line = line.left(line.indexOf('#')).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        bool ok = fields.size() == 5 || fields.size() == 6;
        // The last 5 is the accuracy of a line with five fields.
        double figures[6] = {0, 0, 0, 0, 0, 5};
        // Testing `ok` first keeps a seventh field out of the array and a later good field from
        // hiding a bad one.
        for (int i = 0; ok && i < fields.size(); ++i)
            figures[i] = fields[i].toDouble(&ok);
        // The file puts course before speed, the struct speed first: "1000 52.5 13.4 90 10" gives
        // speed 10, course 90, accuracy 5. Time 0 lets `setFix` stamp it when played.
        LocationFix fix{figures[1], figures[2], figures[5], figures[4], figures[3], 0};
        if (!ok || !plausible(fix) || figures[0] < 0 || figures[0] > 1e12)
            return fail(QString("%1 line %2: not a fix").arg(path).arg(number));
        fixes.emplace_back(static_cast<std::int64_t>(figures[0]), fix);
    }
    return fixes;
}

LocationManager::LocationManager(Scheduler& scheduler) : m_scheduler(scheduler) {}

LocationManager::~LocationManager()
{
    stopTrack();
    stopGpsd();
    if (m_answer)
        m_scheduler.cancel(*m_answer);
}

void LocationManager::requestWhenInUseAuthorization()
{
    ++m_permissionRequests;
    // Answered from the event loop, as a system dialog would, not inside the caller.
    if (m_requestAnswer != 0 && !m_answer)
        m_answer = m_scheduler.callAfter(0, [this] {
            // Cleared first, so a listener that asks again on hearing the status gets a new
            // answer.
            m_answer.reset();
            setAuthorizationStatus(m_requestAnswer);
        });
}

int LocationManager::addListener(Listener listener)
{
    m_listeners.emplace(m_nextListener, std::move(listener));
    return m_nextListener++;
}

void LocationManager::removeListener(int id)
{
    m_listeners.erase(id);
}

void LocationManager::setAuthorizationStatus(int status)
{
    if (status < 0 || status > 4 || status == m_status)
        return;
    // Stored before the call, so the listener already reads the new status.
    m_status = status;
    if (m_statusListener)
        m_statusListener(status);
}

bool LocationManager::setFix(LocationFix fix)
{
    if (!plausible(fix))
        return false;
    // Worked out from the timestamp here, whatever the caller set.
    fix.ownTime = fix.timestamp > 0;
    if (!fix.ownTime)
        fix.timestamp = m_scheduler.now();
    m_location = fix;
    if (m_tap)
        m_tap(fix);
    if (!m_updating)
        return true;
    // A listener may remove itself or another while hearing the fix.
    std::vector<int> ids;
    for (const auto& entry : m_listeners)
        ids.push_back(entry.first);
    // Looking each id up again skips listeners removed meanwhile; ones added during delivery wait
    // for the next fix.
    for (int id : ids) {
        const auto found = m_listeners.find(id);
        if (found != m_listeners.end()) {
            // A copy, because a listener that removes itself destroys the function held in the map
            // while it runs.
            const Listener listener = found->second;
            listener(fix);
        }
    }
    return true;
}

bool LocationManager::playTrack(const QString& path, QString* error)
{
    // Read before the old playback stops, so a bad file leaves that one running.
    const auto fixes = readTrack(path, error);
    if (!fixes)
        return false;
    stopTrack();
    for (const auto& [offset, fix] : *fixes)
        m_track.push_back(m_scheduler.callAfter(offset, [this, fix = fix] { setFix(fix); }));
    return true;
}

void LocationManager::stopTrack()
{
    for (Scheduler::TimerId id : m_track)
        m_scheduler.cancel(id);
    m_track.clear();
}

void LocationManager::followGpsd(const GpsdAddress& address)
{
    // Ended first, since assigning alone would build the new source while the old one still ran.
    stopGpsd();
    m_gpsd = std::make_unique<GpsdSource>(
        m_scheduler, address, [this](const LocationFix& fix) { setFix(fix); },
        [this](GpsdSource::State state, const QString& detail) {
            if (m_sourceTap)
                m_sourceTap(QString("gpsd %1: %2").arg(GpsdSource::stateName(state), detail));
            if (m_sourceStateListener) {
                SourceState source = SourceState::Connecting;
                if (state == GpsdSource::State::Connected)
                    source = SourceState::Connected;
                else if (state == GpsdSource::State::NoFix)
                    source = SourceState::NoFix;
                else if (state == GpsdSource::State::Refused || state == GpsdSource::State::Lost)
                    source = SourceState::Unreachable;
                m_sourceStateListener(source);
            }
            if (state == GpsdSource::State::NoFix || state == GpsdSource::State::Refused ||
                state == GpsdSource::State::Lost)
                reportFailure();
        });
}

void LocationManager::stopGpsd()
{
    m_gpsd.reset();
}

} // namespace platform
