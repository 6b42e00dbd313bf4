// The suggestion client and the suggestion rows.
#include "search/SearchSuggestConnector.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/JSONCommunicator.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"
#include "location/LocationManager.h"
#include "platform/net/UrlConnection.h"

#include <json/json.h>

#include <QUrl>

namespace app {

using platform::net::UrlConnection;

// Turns typed text into requests to a suggestion service, and its JSON answers into table rows.
// suggestForSearchWord builds the query pairs, performSearchSuggest cancels the running request
// and sends the new one, and the connection's handlers gather the body until finished or failed
// reports to the delegate. m_task holds the running request; the reports carry activeSearchWord,
// so the word has to be set before sending. The rows come from SuggestionTableViewController,
// whose list sits behind a mutex and is copied out for each read.
SearchSuggestConnector::SearchSuggestConnector()
{
    backendParams = SettingsManager::getInstance().getSettingsValue("MOBILE_BACKEND").toMap();
}

SearchSuggestConnector::~SearchSuggestConnector() = default;

void SearchSuggestConnector::suggestForSearchWord(const QString& text)
{
    // Set before performSearchSuggest cancels the running request: that cancellation is reported
    // at once and already carries the new text.
    activeSearchWord = text;
    // Suggestions near where the user looks: the map's centre, else the boat. Without either
    // no place is sent, rather than one in the sea off Africa.
    std::optional<platform::LocationFix> position = AppModel::getAppModel().mapCenterLocation.get();
    if (!position)
        position = LocationManager::getInstance().currentLocation();
    // The service wants its key in the query; the request's address is never logged.
    Parameters parameters{{"profile", backendParams.value("PROFILE").toString()},
                          {"key", backendParams.value("KEY").toString()},
                          {"q", text},
                          {"country", backendParams.value("COUNTRY_CODE").toString()}};
    // Seventeen significant digits bring a double back unchanged. Without a position both pairs
    // are left out, and the query has five pairs instead of seven.
    if (position)
        parameters << QPair<QString, QString>{"xcoord", QString::number(position->longitude, 'g', 17)}
                   << QPair<QString, QString>{"ycoord", QString::number(position->latitude, 'g', 17)};
    parameters << QPair<QString, QString>{"num_hits", QString::number(kNumberOfHits)};
    performSearchSuggest(parameters);
}

void SearchSuggestConnector::performSearchSuggest(const Parameters& parameters)
{
    // Ahead of the address check, so the earlier request ends even when no new one can be sent.
    abortSearchSuggest();
    if (backendParams.value("URL").toString().isEmpty()) {
        SettingsManager::getInstance().noteServiceNotConfigured("MOBILE_BACKEND");
        reportFailure(Failure::NotConfigured);
        return;
    }
    // The path relative to the base address, as a client bound to that address resolves it.
    QUrl url = QUrl(backendParams.value("URL").toString()).resolved(QUrl(backendParams.value("SUGGEST").toString()));
    // Every name and value percent-encoded whole: "&", "=", "+" and "%" typed stay text.
    QStringList pairs;
    // Typed "a&b c" becomes q=a%26b%20c, still one value.
    for (const auto& [name, value] : parameters)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(name) + "=" + QUrl::toPercentEncoding(value));
    url.setQuery(pairs.join('&'), QUrl::StrictMode);
    platform::net::UrlRequest request;
    request.url = url;
    request.timeoutInterval = 30;
    request.maxBodyBytes = kMaxAnswerBytes;
    UrlConnection::Handlers handlers;
    handlers.didReceiveResponse = [this](const platform::net::UrlResponse& response) { m_status = response.statusCode; };
    handlers.didReceiveData = [this](const QByteArray& bytes) { m_body += bytes; };
    handlers.didFinishLoading = [this] { finished(); };
    handlers.didFailWithError = [this](const platform::net::UrlError&) { failed(); };
    // didReceiveData appends, so bytes left from an earlier answer would stand in front of this
    // one.
    m_body.clear();
    m_status = 0;
    m_task = std::make_unique<UrlConnection>(std::move(request), std::move(handlers), AppPlatform::current().scheduler());
    m_task->start();
}

void SearchSuggestConnector::abortSearchSuggest()
{
    // A request that has ended is no longer in m_task, so it is not reported a second time as
    // cancelled.
    if (!m_task)
        return;
    m_task->cancel();
    m_task.reset();
    m_body.clear();
    reportFailure(Failure::Cancelled);
}

void SearchSuggestConnector::reportFailure(Failure failure)
{
    // Stored before the call: the listener asks lastFailure() from inside searchSuggestFailed.
    m_lastFailure = failure;
    if (m_delegate)
        m_delegate->searchSuggestFailed(activeSearchWord);
}

// No value means an unusable answer, which finished reports as a failure; an empty list is a valid
// answer without suggestions.
std::optional<QStringList> SearchSuggestConnector::suggestionsFromAnswer(const QByteArray& body)
{
    const std::optional<Json::Value> answer = parseJsonDocument(body);
    if (!answer || !answer->isObject())
        return std::nullopt;
    const Json::Value* list = answer->find("suggestions", "suggestions" + 11);
    if (!list || !list->isArray())
        return std::nullopt;
    QStringList texts;
    for (const Json::Value& element : *list) {
        // No more rows than were asked for, however many the server sends.
        if (texts.size() == kNumberOfHits) {
            consoleLine(QString("SearchSuggestConnector: the answer holds %1 suggestions; the first %2 are shown")
                            .arg(list->size())
                            .arg(kNumberOfHits));
            break;
        }
        const Json::Value* text = element.isObject() ? element.find("text", "text" + 4) : nullptr;
        // Elements without a text string are passed over and do not count towards the limit: two
        // such among seven still leave five rows.
        if (text && text->isString())
            texts << QString::fromStdString(text->asString());
    }
    return texts;
}

void SearchSuggestConnector::finished()
{
    // Body and connection are put away before the delegate is called: a listener that starts a new
    // request from its callback finds m_task empty, and the finished request is not reported as
    // cancelled.
    const QByteArray body = m_body;
    m_body.clear();
    // Kept until the next request: the connection is still reporting.
    m_retired = std::move(m_task);
    const std::optional<QStringList> suggestions = suggestionsFromAnswer(body);
    if (!m_delegate)
        return;
    if (suggestions)
        m_delegate->searchSuggestForSearchWord(activeSearchWord, *suggestions);
    else
        reportFailure(Failure::Failed);
}

void SearchSuggestConnector::failed()
{
    // Cleared before the report, as in finished, so isRunning() is already false for the listener.
    m_body.clear();
    m_retired = std::move(m_task);
    reportFailure(Failure::Failed);
}

// The rows.

SuggestionViewCell::SuggestionViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("suggestionCell");
    suggestionLabel = new QLabel(this);
    suggestionLabel->setObjectName("suggestionLabel");
    suggestionLabel->setGeometry(40, 0, 260, 40);
}

SuggestionTableViewController::SuggestionTableViewController(ui::TableView* tableView)
{
    Q_UNUSED(tableView); // rows are made per reload: nothing to register
}

QStringList SuggestionTableViewController::suggestions() const
{
    // Copied under the lock: the caller's list stays whole while setSuggestions replaces the
    // original.
    const QMutexLocker lock(&m_mutex);
    return m_suggestions;
}

void SuggestionTableViewController::setSuggestions(const QStringList& suggestions)
{
    const QMutexLocker lock(&m_mutex);
    m_suggestions = suggestions;
}

int SuggestionTableViewController::numberOfSectionsInTableView(ui::TableView*)
{
    return suggestions().isEmpty() ? 0 : 1;
}

int SuggestionTableViewController::numberOfRowsInSection(ui::TableView*, int)
{
    return static_cast<int>(suggestions().size());
}

QWidget* SuggestionTableViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    auto* cell = new SuggestionViewCell;
    // The list is read anew for each row; value() gives an empty label if it has become shorter
    // since the rows were counted.
    cell->suggestionLabel->setText(suggestions().value(path.row));
    return cell;
}

} // namespace app
