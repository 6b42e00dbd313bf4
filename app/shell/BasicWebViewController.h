// A web page inside the application: the page, a thin progress bar along its top edge and a
// bar button that opens the same address in the system's browser.
#pragma once
#include "shell/AbstractMenuViewController.h"
#include "ui/WebView.h"
#include "platform/scheduler/Scheduler.h"

#include <QPointer>
#include <QUrl>

class QLineEdit;

namespace app {

// A thin bar showing a fraction from 0 to 1.
class ProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ProgressView(QWidget* parent = nullptr);
    double progress() const { return m_progress; }
    // An animated rise ends at the new value as well: the bar is too thin to show the move.
    void setProgress(double progress, bool animated = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress = 0;
};

class BasicWebViewController : public AbstractMenuViewController {
    Q_OBJECT
public:
    explicit BasicWebViewController(const QUrl& url = {}, QObject* parent = nullptr);
    ~BasicWebViewController() override;

    const QUrl& url() const { return m_url; }

    QPointer<ui::WebView> webView;
    QPointer<ProgressView> progressView;

    static constexpr double kTimeoutSeconds = 30;
    static constexpr int kFadeOutMs = 120;
    // The icon face's "open in the browser" glyph.
    static constexpr char16_t kOpenGlyph = 0xF601;

    // The page's title for an address: its host, without "www." when it starts with it.
    static QString titleForURL(const QUrl& url);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews();
    void placeSubviewsInSize(const QSize& size);

    // Nothing for an empty address; otherwise loads it bypassing cached data, 30 s at most.
    void loadWithURL(const QUrl& url);
    // Only web addresses (http, https) leave the application; false for anything else.
    bool openInSafari();
    // An address typed in a field this page is the delegate of; web addresses only.
    bool textFieldShouldReturn(QLineEdit* field);
    bool textFieldShouldBeginEditing(QLineEdit*) { return true; }

    void startObserving();
    void stopObserving();
    void observeEstimatedProgress(double progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QUrl m_url;
    QMetaObject::Connection m_observation;
    platform::Scheduler::TimerId m_fade = 0;
};

} // namespace app
