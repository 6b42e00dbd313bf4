// Completions of the text typed in the search field, from the suggestion service of the
// mobile back end: one request at a time, each new text cancelling the one before; the
// listener hears every end, a cancelled request included, with the text of the latest request.
#pragma once
#include "ui/ItemViews.h"

#include <QLabel>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QList>
#include <QPair>
#include <QVariantMap>

#include <memory>

namespace platform::net {
class UrlConnection;
}

namespace app {

class SearchSuggestConnectorDelegate {
public:
    virtual ~SearchSuggestConnectorDelegate() = default;
    virtual void searchSuggestForSearchWord(const QString& word, const QStringList& results) = 0;
    virtual void searchSuggestFailed(const QString& word) = 0;
};

class SearchSuggestConnector {
public:
    using Parameters = QList<QPair<QString, QString>>;
    static constexpr int kNumberOfHits = 5;
    // Far above the few words asked for; a bigger answer is not read.
    static constexpr qint64 kMaxAnswerBytes = 256 * 1024;

    // Reads the setting "MOBILE_BACKEND" ("URL", "SUGGEST", "PROFILE", "KEY", "COUNTRY_CODE").
    SearchSuggestConnector();
    ~SearchSuggestConnector();
    SearchSuggestConnector(const SearchSuggestConnector&) = delete;
    SearchSuggestConnector& operator=(const SearchSuggestConnector&) = delete;

    // Not owned.
    void setDelegate(SearchSuggestConnectorDelegate* delegate) { m_delegate = delegate; }
    SearchSuggestConnectorDelegate* delegate() const { return m_delegate; }

    void suggestForSearchWord(const QString& text);
    // Cancels the running request (reported as failed) and sends a new one with the pairs.
    void performSearchSuggest(const Parameters& parameters);
    // Cancels the running request, reported as failed, and forgets it.
    void abortSearchSuggest();

    // The list of a decoded answer; none when it is not {"suggestions": [...]}.
    static std::optional<QStringList> suggestionsFromAnswer(const QByteArray& body);

    QString activeSearchWord;
    QVariantMap backendParams;
    bool isRunning() const { return m_task != nullptr; }

    // How the last request that failed ended, for the page to say (a cancelled one, overtaken
    // by the next text or by the field emptied, is no failure of the service).
    enum class Failure { Cancelled, NotConfigured, Failed };
    Failure lastFailure() const { return m_lastFailure; }

private:
    void finished();
    void failed();

    SearchSuggestConnectorDelegate* m_delegate = nullptr;
    std::unique_ptr<platform::net::UrlConnection> m_task;
    // A finished request is let go from the main loop, not from inside its own report.
    std::unique_ptr<platform::net::UrlConnection> m_retired;
    QByteArray m_body;
    int m_status = 0;
    Failure m_lastFailure = Failure::Cancelled;
    void reportFailure(Failure failure);
};

// One suggestion row.
class SuggestionViewCell : public QWidget {
    Q_OBJECT
public:
    explicit SuggestionViewCell(QWidget* parent = nullptr);
    QLabel* suggestionLabel;
};

// The rows of the shared list while it shows suggestions.
class SuggestionTableViewController : public ui::TableViewDataSource {
public:
    explicit SuggestionTableViewController(ui::TableView* tableView);

    int numberOfSectionsInTableView(ui::TableView*) override;
    int numberOfRowsInSection(ui::TableView*, int section) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;

    QStringList suggestions() const;
    void setSuggestions(const QStringList& suggestions);

private:
    mutable QMutex m_mutex;
    QStringList m_suggestions;
};

} // namespace app
