// The application's leveled log: messages below the threshold are dropped, the rest go to
// the console as "<LEVEL>: <text>" and into a bounded in-memory activity list.
#pragma once
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>

namespace app {

// Log levels as the callers pass them.
enum LogLevel { kLogAll = 0, kLogDebug = 1, kLogInfo = 2, kLogWarning = 3, kLogError = 4, kLogFatal = 5, kLogNone = 6 };

// One console line at `level`: to a sink when one is set (tools that stamp their lines; it hears
// every line), else on standard output when the leveled log's threshold lets it through.
void consoleLine(const QString& line, int level = kLogInfo);
void setConsoleSink(std::function<void(const QString&)> sink);

class TVLog {
public:
    // The activity list keeps the latest entries only; nothing reads it beyond that.
    static constexpr std::size_t kMaxActivities = 1000;

    static TVLog& getInstance();
    TVLog() { setup(); }

    void setup();
    void trace(const QString& text, int level);
    // The sender stays unused: the empty text stands in the line and in the entry.
    void trace(const QString& text, int level, const QString& sender);
    static QString getLogEventName(int level);
    void applicationDidReset() { m_log.clear(); }

    int activeLogLevel() const { return m_activeLogLevel; }
    void setActiveLogLevel(int level) { m_activeLogLevel = level; }
    bool logActivities() const { return m_logActivities; }
    void setLogActivities(bool on) { m_logActivities = on; }
    const std::deque<QVariantMap>& log() const { return m_log; }

private:
    void append(QVariantMap entry);

    int m_activeLogLevel = kLogWarning;
    bool m_logActivities = true;
    std::deque<QVariantMap> m_log;
};

// Shorthand for TVLog::getInstance().trace(text, level).
inline void appLog(const QString& text, int level)
{
    TVLog::getInstance().trace(text, level);
}

} // namespace app
