// Analytics names and data.
#include "foundation/SitecatalystManager.h"

#include "AppPlatform.h"
#include "foundation/SettingsManager.h"
#include "search/CompanyRecords.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace app {

namespace {

// Starts the analytics session from the settings and turns screens and leads into records for the
// platform's recorder. `sessionInit` stores the application name at once, then reads the
// identifier on a worker and publishes it, together with the suite, through the main queue. The
// log methods build their text and data and hand them over on the calling thread. `m_mutex` guards
// the three session texts, while `g_instanceMutex` guards only the singleton pointer.
std::mutex g_instanceMutex;
std::unique_ptr<SitecatalystManager> g_instance;

// Null while no platform exists: callers test the result, and a report made then is dropped.
platform::Recorder* analytics()
{
    return AppPlatform::exists() ? &AppPlatform::current().recorders().analytics : nullptr;
}

QJsonObject toJson(const QVariantMap& data)
{
    return QJsonObject::fromVariantMap(data);
}

} // namespace

SitecatalystManager& SitecatalystManager::getInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = std::make_unique<SitecatalystManager>();
    return *g_instance;
}

void SitecatalystManager::resetInstance()
{
    // Declared outside the locked block so that the destructor, which may wait for the identifier
    // fetch, runs after the mutex is released. Inside it, every `getInstance` would block for that
    // long. References from earlier `getInstance` calls are dead afterwards.
    std::unique_ptr<SitecatalystManager> old;
    {
        const std::lock_guard<std::mutex> lock(g_instanceMutex);
        old = std::move(g_instance);
    }
}

SitecatalystManager::~SitecatalystManager()
{
    // The fetch holds no reference to the manager, but it must not outlive the platform
    // whose main queue it posts to.
    waitForIdentifierFetch();
}

void SitecatalystManager::waitForIdentifierFetch()
{
    // Waiting on a future that never got a task is undefined, hence the test. `wait`, unlike
    // `get`, leaves the future valid, so this can be called again.
    if (m_fetch.valid())
        m_fetch.wait();
}

void SitecatalystManager::collectLifecycleData()
{
    if (auto* recorder = analytics())
        recorder->record("collectLifecycleData");
}

QString SitecatalystManager::sitecatalyst_appname() const
{
    // The getters copy under the lock because the main queue's store may run while another thread
    // reads. The mutex is not recursive, so they must not be called with it held.
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_appname;
}

QString SitecatalystManager::sitecatalyst_visitorId() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_visitorId;
}

QString SitecatalystManager::sitecatalyst_rsid() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_rsid;
}

void SitecatalystManager::sessionInit()
{
    auto& settings = SettingsManager::getInstance();
    const QVariant value = settings.getSettingsValue("SITE_CATALYST");
    // A missing setting reads as the empty text, which is not a map, so the session stays off.
    if (value.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap config = value.toMap();
    // Only the exact text "YES" switches analytics on; a boolean true or "yes" does not.
    if (config.value("ACTIVE").typeId() != QMetaType::QString || config.value("ACTIVE").toString() != "YES")
        return;
    const bool production = settings.getLocalSettingsValue("SETTINGS_API_ENVIRONMENT").toString() == "production";
    // Any environment other than "production", a missing one included, reports to the development
    // suite.
    const QString suite = config.value(production ? "SUITE_ID" : "SUITE_ID_DEV").toString();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before the platform check, so page paths carry the name even when no fetch can
        // run.
        m_appname = config.value("APPNAME").toString();
    }
    if (!AppPlatform::exists())
        return;
    waitForIdentifierFetch(); // a second start waits for the first fetch
    // The scheduler and folder are taken here, so the worker never has to ask for the current
    // platform.
    platform::Scheduler* scheduler = &AppPlatform::current().scheduler();
    const QString folder = AppPlatform::current().files().applicationSupport();
    // Weak, so a queued store does not keep the token alive and can tell that the manager has
    // gone.
    std::weak_ptr<Token> alive = m_token;
    m_fetch = std::async(std::launch::async, [this, scheduler, folder, suite, alive] {
        const QString identifier = analyticsTrackingIdentifier(folder);
        scheduler->runOnMain([this, identifier, suite, alive] {
            // This test must stay ahead of any use of `this`, which dangles once the token has
            // expired.
            if (alive.expired())
                return;
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_visitorId = identifier;
            m_rsid = suite;
        });
    });
}

void SitecatalystManager::siteCatelystLogPage(const QString& page, const QString& section)
{
    const QString state = QString("%1 > %2 > %3").arg(sitecatalyst_appname(), section, page);
    if (auto* recorder = analytics())
        recorder->record("trackState", {{"state", state}, {"data", toJson({{"screen.section", section}})}});
}

void SitecatalystManager::siteCatalystLogProfilePageWithObject(const std::shared_ptr<BaseValueObject>& object)
{
    // For a company this lead weighs 0.2, so it goes out with event30=0.20.
    const QString link = QString("%1 > %2 > %3").arg(sitecatalyst_appname(), "company", "profileview");
    siteCatalystLogPageType("ip", "profile_view", link, object);
}

float SitecatalystManager::leadWeight(const QString& pageType, const QString& leadType)
{
    // The texts are matched exactly and unknown pairs weigh 0. The page type matters:
    // "video_click" gives 0.2 on "ip" but 0 on "hl".
    if (pageType == "hl") {
        if (leadType == "phone_click")
            return 0.9f;
        if (leadType == "homepage_click" || leadType == "prodad_click" || leadType == "offerad_click" ||
            leadType == "searchad_click")
            return 0.3f;
        if (leadType == "turnbyturn_click")
            return 0.65f;
        return 0;
    }
    if (pageType == "ip") {
        if (leadType == "profile_view" || leadType == "video_click")
            return 0.2f;
        if (leadType == "homepage_click")
            return 0.3f;
        if (leadType == "mail_click")
            return 0.5f;
        if (leadType == "phone_click")
            return 0.9f;
        if (leadType == "showlocation_click" || leadType == "showroute_click" || leadType == "showstreetview_click" ||
            leadType == "turnbyturn_click")
            return 0.65f;
        return 0;
    }
    return 0;
}

void SitecatalystManager::siteCatalystLogPageType(const QString& pageType, const QString& leadType,
                                                  const QString& /*linkName*/,
                                                  const std::shared_ptr<BaseValueObject>& object)
{
    // The cast gives null for a null object and for any other type, so the lead is "cs" for a
    // company, "ps" for another object and "nn" for none.
    const auto company = std::dynamic_pointer_cast<FullCompany>(object);
    const QString type = company ? "cs" : object ? "ps" : "nn";
    const QString id = company ? company->talvoId.value_or(QString()) : QString();
    QVariantMap data;
    if (company) {
        const QString relevance = company->relevanceLevel.value_or(QString());
        // With id 123, a "homepage_click" on "hl", order 4, relevance A and 7 back-end points this
        // reads ";123;;;event30=0.30;evar5=4|evar6=A|evar7=7". Two fixed decimals hide the float's
        // rounding error.
        data["&&products"] = QString(";%1;;;event30=%2;evar5=%3|evar6=%4|evar7=%5")
                                 .arg(id)
                                 .arg(static_cast<double>(leadWeight(pageType, leadType)), 0, 'f', 2)
                                 .arg(company->order)
                                 .arg(relevance)
                                 .arg(company->backEndPoints);
    } else {
        data["&&products"] = ";" + id;
    }
    const auto results = AppModel::getAppModel().searchResults;
    // Search words go only with a company that has an id. Without results, default metadata stands
    // in.
    if (!id.isEmpty()) {
        const SearchMetaDataVO metadata = results ? results->metadata.value_or(SearchMetaDataVO{}) : SearchMetaDataVO{};
        data["lead.keyword"] = metadata.searchWord;
        data["lead.geo"] = metadata.geoSearchWord.isEmpty() ? QString("[empty]") : metadata.geoSearchWord;
    }
    if (company && results) {
        if (const auto list = std::dynamic_pointer_cast<CompanySearchResults>(results->ypResults)) {
            const QString district = list->districtCode;
            // A code holding several districts, such as "12;34", is sent as "M"; "12" goes
            // unchanged.
            data["lead.locationid"] = district.contains(';') ? QString("M") : district;
            if (!list->searchCategory.isEmpty())
                data["lead.searchcategory"] = list->searchCategory;
            // A zero count is left out, not sent as "0".
            if (list->totalHits != 0)
                data["lead.numofhits"] = QString::number(list->totalHits);
            if (!list->searchType.isEmpty())
                data["lead.typeofsearch"] = list->searchType;
        }
    }
    // A phone click on a company in "hl" becomes "lead.cs_hl_phone_click".
    const QString action = QString("lead.%1_%2_%3").arg(type, pageType, leadType);
    data["Lead Name"] = action;
    if (auto* recorder = analytics())
        recorder->record("trackAction", {{"action", action}, {"data", toJson(data)}});
}

QString analyticsTrackingIdentifier(const QString& folder)
{
    const QString path = folder + "/analytics-identifier";
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // The stored form has 36 characters, so 64 bytes leave room for stray white space. Text
        // that does not parse as a UUID is replaced by a new identifier below.
        const QString kept = QString::fromUtf8(file.read(64)).trimmed();
        if (!QUuid::fromString(kept).isNull())
            return kept;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(folder);
    platform::writeFileAtomically(path, made.toUtf8());
    return made;
}

} // namespace app
