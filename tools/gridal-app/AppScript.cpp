// The directives of gridal-app and the printing of the application's events.
#include "AppScript.h"

#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace tools {

namespace {

QStringList words(const QString& text)
{
    return text.split(' ', Qt::SkipEmptyParts);
}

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
    if (!text.startsWith('+'))
        return std::nullopt;
    bool ok = false;
    const qint64 ms = text.mid(1).toLongLong(&ok);
    return ok && ms >= 0 ? std::optional<qint64>(ms) : std::nullopt;
}

// One JSON value of any kind ("true", "3", "2.5", "\"text\"", "[1]", "{}"). A number written
// with a point or an exponent is a real even when whole ("1.0").
std::optional<QVariant> jsonValue(const QString& text)
{
    bool isNumber = false;
    const double number = text.trimmed().toDouble(&isNumber);
    if (isNumber && text.contains(QRegularExpression("[.eE]")))
        return QVariant(number);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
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
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A notification's object: a sender by its class, a value as JSON, or nil.
QString describeObject(const QVariant& object)
{
    if (!object.isValid())
        return "nil";
    if (auto* sender = object.value<QObject*>())
        return QString(sender->metaObject()->className()).section("::", -1);
    return json(object);
}

QString figure(double value)
{
    return QString::number(value, 'f', 6);
}

} // namespace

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
    m_platform.notifications().addObserver(this, QString(), [this](const platform::Notification& n) {
        print("post " + n.name + " object=" + describeObject(n.object) +
              " userInfo=" + (n.userInfo ? json(*n.userInfo) : QString("nil")));
    });
}

AppScript::~AppScript()
{
    app::setConsoleSink(nullptr);
    m_platform.notifications().removeObserver(this);
}

void AppScript::print(const QString& text)
{
    const QByteArray line = QString("t=%1 %2\n").arg(m_platform.scheduler().elapsedMs()).arg(text).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

QString AppScript::resolve(const QString& path) const
{
    return QDir::isAbsolutePath(path) ? path : QDir(m_folder).filePath(path);
}

void AppScript::addDirectives()
{
    auto& scheduler = m_platform.scheduler();
    m_directives.push_back({"clock", [](const QString& a) { return clockStep(a.trimmed()).has_value(); },
                            [&scheduler](const QString& a) {
                                const qint64 ms = *clockStep(a.trimmed());
                                if (scheduler.mode() == platform::Scheduler::ClockMode::Manual)
                                    return scheduler.advance(ms);
                                // On the wall clock the time passes for real, events flowing.
                                QEventLoop loop;
                                QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
                                loop.exec();
                                return true;
                            }});
    m_directives.push_back({"idle", [](const QString& a) { return a.trimmed().isEmpty(); },
                            [&scheduler](const QString&) {
                                scheduler.runPending();
                                return true;
                            }});
    m_directives.push_back({"default",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                if (w.isEmpty())
                                    return false;
                                const QString json = a.trimmed().mid(w.first().size()).trimmed();
                                return json.isEmpty() || jsonValue(json).has_value();
                            },
                            [this](const QString& a) {
                                const QString key = words(a).first();
                                const QString json = a.trimmed().mid(key.size()).trimmed();
                                auto& defaults = m_platform.defaults();
                                if (!json.isEmpty() && !defaults.setObject(key, *jsonValue(json)))
                                    return false;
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
                                platform::LocationFix fix;
                                fix.latitude = w[0].toDouble();
                                fix.longitude = w[1].toDouble();
                                fix.course = w[2].toDouble();
                                fix.speed = w[3].toDouble();
                                return m_platform.location().setFix(fix);
                            }});
    m_directives.push_back({"post",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                if (w.isEmpty())
                                    return false;
                                const QString info = a.trimmed().mid(w.first().size()).trimmed();
                                return info.isEmpty() || QJsonDocument::fromJson(info.toUtf8()).isObject();
                            },
                            [](const QString& a) {
                                const QString name = words(a).first();
                                const QString info = a.trimmed().mid(name.size()).trimmed();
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
    m_directives.push_back({"track", [](const QString& a) { return words(a).size() == 1; },
                            [this](const QString& a) {
                                QString error;
                                if (m_platform.location().playTrack(resolve(a.trimmed()), &error))
                                    return true;
                                print("error " + error);
                                return false;
                            }});
}

bool AppScript::load(const QString& text, const QString& folder, QString* error)
{
    m_folder = folder;
    m_lines.clear();
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QString name = line.section(' ', 0, 0);
        const QString arguments = line.mid(name.size());
        const Directive* found = nullptr;
        for (const Directive& d : m_directives)
            if (d.name == name)
                found = &d;
        if (!found || !found->check(arguments)) {
            *error = QString("line %1: not a directive: %2").arg(i + 1).arg(line);
            return false;
        }
        m_lines.push_back({i + 1, found, arguments});
    }
    return true;
}

bool AppScript::run()
{
    for (const Line& line : m_lines) {
        if (!line.directive->run(line.arguments)) {
            print(QString("error line %1: %2 failed").arg(line.number).arg(line.directive->name));
            return false;
        }
    }
    return true;
}

} // namespace tools
