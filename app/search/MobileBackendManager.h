// The one client of the directory search back end: every search the screens start (text,
// category, next page, list switch, refresh after a map move) becomes one GET built by fixed
// parameter rules, one request at a time. Answers go into the application model and the
// screens hear of them on the notification bus. Used from the main thread only.
#pragma once
#include "foundation/JSONCommunicator.h"
#include "platform/location/LocationManager.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

namespace app {

// Search types, as the model's `activeSearchType` holds them.
enum SearchType { kSearchTypeText = 1, kSearchTypePersonPage = 2, kSearchTypeCompanyPage = 3, kSearchTypeCategory = 4 };
// Search methods, as the model's `activeSearchMethod` holds them.
enum SearchMethod {
    kSearchMethodNew = 0,
    kSearchMethodNextPage = 1,
    kSearchMethodMapMoved = 2,
    kSearchMethodGeoArea = 3,
    kSearchMethodListSwitch = 4
};

class MobileBackendManager : public JSONCommunicatorDelegate {
public:
    // Answers larger than this fail like an answer that is not JSON.
    static constexpr qint64 kMaxAnswerBytes = 32 * 1024 * 1024;
    // Hits asked for when a request names no page size, and the most a page may ask for.
    static constexpr int kDefaultPageSize = 20;
    static constexpr int kMaxPageSize = 100;

    // Made on first use; it then listens on the bus.
    static MobileBackendManager& getInstance();
    // Drops the singleton with its request and listeners (a new home, tests).
    static void resetInstance();

    MobileBackendManager();
    ~MobileBackendManager() override;
    MobileBackendManager(const MobileBackendManager&) = delete;
    MobileBackendManager& operator=(const MobileBackendManager&) = delete;

    // Entry points of the screens.
    void searchFor(const QString& text, const std::optional<QVariantMap>& parameters = std::nullopt);
    void searchForCategory(const QString& searchWord, const QString& headingCode, const QString& categoryLabel);
    void extendSearchWith(int pageSize);
    void filterChangedAndRequiresSearchUpdate();
    // Cancels the running request; nothing is reported for it.
    void abortSearch();

    void refreshMapSearch();
    void refreshLastSearchWithNewPosition(const std::optional<platform::LocationFix>& position);
    void searchForInGeoLocation(const QString& word, const QString& area);
    void searchForTalvoId(const QString& id, const QString& indexType);
    void searchExtendGeoProximity();
    void getInfopageForCustomerWithId(const QString& id);
    void getInfopageForPersonWithId(const QString& id);
    static void setTestAPIOn(bool on);

    // "&key=value" for every text entry with a non-empty text value, values percent-encoded.
    static QString getParameterString(const QVariantMap& parameters);
    QVariantMap locationParametersForLocation(const std::optional<platform::LocationFix>& position);
    void resetZoomLevel();

    int currentSearchType = 0;
    int currentSearchMethod = 0;
    QString currentSearchWord;
    QString currentHeadingCode;
    QVariantMap currentSearchInfo;
    int searchZoomLevel = 0;
    int lastYpMethod = 0, lastWpMethod = 0, lastGeoMethod = 0, lastWebshopMethod = 0;
    bool searchAfterUserMovedMap = false;
    // The size cap of the answers.
    qint64 maxAnswerBytes = kMaxAnswerBytes;

    // JSONCommunicatorDelegate
    void didJSONFailWithError(JSONCommunicator* communicator, const platform::net::UrlError& error) override;
    void finishedReceivingJSONData(JSONCommunicator* communicator, const Json::Value* parsedResult) override;
    void willSendJSONRequest(JSONCommunicator* communicator, const platform::net::UrlRequest& request) override;
    void didReceiveJSONResponse(JSONCommunicator* communicator, const platform::net::UrlResponse& response) override;

private:
    void searchForWithParameters(const QString& word, const QVariantMap& parameters, int type);
    void performSearchWithStringURL(const QString& url);
    // Hits kept of a result list: the page the search asked for, within the largest page.
    unsigned pageLimit() const;
    void parsedNormalResult(const Json::Value& answer);
    void parseForcedIndexResult(const Json::Value& answer);
    int* lastMethodForFilterState(int state);
    void post(const char* name, const std::optional<QVariantMap>& payload = std::nullopt);

    std::unique_ptr<JSONCommunicator> m_communicator;
    // The HTTP status of the running search's answer (0 until its head has come).
    int m_responseStatus = 0;
};

} // namespace app
