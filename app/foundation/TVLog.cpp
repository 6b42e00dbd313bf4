// Console lines and the leveled log.
#include "foundation/TVLog.h"

#include <QStringList>

#include <cstdio>

namespace app {

namespace {
// Filters messages by level and passes the survivors to the console and to a bounded activity
// list. `trace` applies the threshold, then calls `consoleLine` and `append`. The sink lives in a
// function-level static, so it is built on first use, whatever the order of static initialisation.
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> s;
    return s;
}
} // namespace

void consoleLine(const QString& line, int level)
{
    if (sink()) {
        sink()(line);
        return;
    }
    // The default level, 2, is below the initial threshold of 3, so a plain `consoleLine` prints
    // nothing until the threshold is lowered.
    if (level < TVLog::getInstance().activeLogLevel())
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void setConsoleSink(std::function<void(const QString&)> s)
{
    sink() = std::move(s);
}

TVLog& TVLog::getInstance()
{
    static TVLog instance;
    return instance;
}

void TVLog::setup()
{
    m_activeLogLevel = kLogWarning;
    m_logActivities = true;
    m_log.clear();
}

QString TVLog::getLogEventName(int level)
{
    static const char* const names[] = {"ALL", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "NONE"};
    // A level outside 0 to 6 gives a null text.
    return level >= 0 && level <= 6 ? QString(names[level]) : QString();
}

void TVLog::append(QVariantMap entry)
{
    if (!m_logActivities)
        return;
    // The oldest entry leaves before the new one enters, so the list never exceeds 1000.
    if (m_log.size() >= kMaxActivities)
        m_log.pop_front();
    m_log.push_back(std::move(entry));
}

void TVLog::trace(const QString& text, int level)
{
    // A level equal to the threshold passes.
    if (level < m_activeLogLevel)
        return;
    consoleLine(getLogEventName(level) + ": " + text, level);
    append({{"type", getLogEventName(level)}, {"text", text}});
}

void TVLog::trace(const QString& text, int level, const QString&)
{
    if (level < m_activeLogLevel)
        return;
    const QString sender = "";
    consoleLine(getLogEventName(level) + ": " + text + " (" + sender + ")", level);
    append({{"type", getLogEventName(level)}, {"text", text}, {"sender", sender}});
}

} // namespace app
