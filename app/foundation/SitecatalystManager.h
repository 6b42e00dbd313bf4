// Analytics: the session started from the settings, screens named by a three-level page
// path, and user actions on directory results ("leads") with their weight and the search
// that produced them. What is sent goes to the analytics client (the platform's recorder).
#pragma once
#include "foundation/AppModel.h"

#include <QJsonObject>
#include <QString>

#include <future>
#include <memory>
#include <mutex>

namespace app {

class BaseValueObject;

class SitecatalystManager {
public:
    static SitecatalystManager& getInstance();
    // Drops the singleton after its identifier fetch has ended (a new home, tests).
    static void resetInstance();

    SitecatalystManager() = default;
    ~SitecatalystManager();
    SitecatalystManager(const SitecatalystManager&) = delete;
    SitecatalystManager& operator=(const SitecatalystManager&) = delete;

    // The analytics client's launch data (before the settings exist).
    static void collectLifecycleData();

    void sessionInit();
    void siteCatelystLogPage(const QString& page, const QString& section);
    void siteCatalystLogProfilePageWithObject(const std::shared_ptr<BaseValueObject>& object);
    // The link name is accepted and not sent.
    void siteCatalystLogPageType(const QString& pageType, const QString& leadType, const QString& linkName,
                                 const std::shared_ptr<BaseValueObject>& object);

    // The weight ("event30") of a lead on a company.
    static float leadWeight(const QString& pageType, const QString& leadType);

    QString sitecatalyst_appname() const;
    QString sitecatalyst_visitorId() const;
    QString sitecatalyst_rsid() const;
    // Waits until the identifier fetch of the session start (if any) has handed its result to
    // the main queue; tests then run the main queue.
    void waitForIdentifierFetch();

private:
    // Alive while the manager is: the main queue's store of a late fetch checks it.
    struct Token {};

    mutable std::mutex m_mutex;
    QString m_appname, m_visitorId, m_rsid;
    std::future<void> m_fetch;
    std::shared_ptr<Token> m_token = std::make_shared<Token>();
};

// The analytics client's tracking identifier: made once per user folder and kept in
// `folder`; a call that reads (and the first time writes) a file, so it may block.
QString analyticsTrackingIdentifier(const QString& folder);

} // namespace app
