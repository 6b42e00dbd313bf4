/*
 * Shows one web address as a page with a thin progress bar laid over its top edge. The address
 * given at construction is kept and loaded whenever the page is about to appear, by which time
 * viewDidLoad has made the web view and begun to observe it. Progress reports from the web view
 * drive the bar, which fades out when a report reaches 1 and is then emptied while invisible. The
 * progress connection and the running fade are the state that has to be ended with the controller,
 * so the destructor drops both.
 */
#include "shell/BasicWebViewController.h"

#include "look/Talvo.h"
#include "ui/Animation.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace app {

ProgressView::ProgressView(QWidget* parent) : QWidget(parent)
{
    setObjectName("progressView");
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProgressView::setProgress(double progress, bool /*animated*/)
{
    m_progress = std::clamp(progress, 0.0, 1.0);
    update();
}

void ProgressView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tlv_thinSeparatorColor());
    // The filled part is drawn over the full-width track: at 0.25 a bar 320 wide is filled for 80.
    // QRectF keeps fractions of a pixel.
    painter.fillRect(QRectF(0, 0, width() * m_progress, height()), tlv_actionColor());
}

BasicWebViewController::BasicWebViewController(const QUrl& url, QObject* parent)
    : AbstractMenuViewController(parent), m_url(url)
{
    setTitle(titleForURL(url));
}

BasicWebViewController::~BasicWebViewController()
{
    if (m_fade)
        ui::cancelAnimation(m_fade);
    stopObserving();
}

QString BasicWebViewController::titleForURL(const QUrl& url)
{
    QString host = url.host();
    if (host.startsWith("www."))
        host.remove("www.");
    return host;
}

void BasicWebViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("BasicWebViewController");
    root->installEventFilter(this);
    setView(root);
}

void BasicWebViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view()->setPalette(palette);
    view()->setAutoFillBackground(true);
    // setupWebView
    webView = new ui::WebView(view());
    webView->setPalette(palette);
    webView->setClipsScrollViewToBounds(false);
    // setupProgressView: above the page
    progressView = new ProgressView(view());
    progressView->raise();
    // The bar item is shared and may outlive the controller, so its action holds a guarded pointer
    // and does nothing once the controller is gone.
    QPointer<BasicWebViewController> self(this);
    setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(ui::BarButtonItem{QString(QChar(kOpenGlyph)),
                                                                                [self] {
                                                                                    if (self)
                                                                                        self->openInSafari();
                                                                                },
                                                                                "web.openInBrowser"}));
    // Must come after the web view is made: startObserving returns without connecting while there
    // is none.
    startObserving();
    placeSubviewsInSize(view()->size());
}

void BasicWebViewController::viewWillAppear(bool animated)
{
    AbstractMenuViewController::viewWillAppear(animated);
    // Coming back to the page loads it again. By then m_url is the last address loadWithURL
    // accepted, which may differ from the one given at construction.
    if (!m_url.isEmpty())
        loadWithURL(m_url);
}

void BasicWebViewController::viewDidLayoutSubviews()
{
    placeSubviewsInSize(view()->size());
}

void BasicWebViewController::placeSubviewsInSize(const QSize& size)
{
    if (progressView)
        progressView->setGeometry(0, 0, size.width(), 2);
    if (webView)
        webView->setGeometry(0, 0, size.width(), size.height());
}

bool BasicWebViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize)
        viewDidLayoutSubviews();
    return AbstractMenuViewController::eventFilter(watched, event);
}

void BasicWebViewController::loadWithURL(const QUrl& url)
{
    if (url.isEmpty() || !webView)
        return;
    webView->stopLoading();
    webView->loadRequest(
        ui::URLRequest{url, ui::URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData, kTimeoutSeconds});
    // openInSafari uses this address, so it opens the last one asked for here and not one reached
    // by following links inside the page.
    m_url = url;
}

bool BasicWebViewController::openInSafari()
{
    return openWebAddress(m_url);
}

bool BasicWebViewController::textFieldShouldReturn(QLineEdit* field)
{
    if (!field)
        return true;
    const QUrl typed = QUrl::fromUserInput(field->text().trimmed());
    if (isWebAddress(typed))
        loadWithURL(typed);
    field->clearFocus();
    return true;
}

void BasicWebViewController::startObserving()
{
    // A live connection tests true, so a second call does not connect twice and reports are not
    // handled double.
    if (!webView || m_observation)
        return;
    m_observation = connect(webView, &ui::WebView::estimatedProgressChanged, this,
                            &BasicWebViewController::observeEstimatedProgress);
}

void BasicWebViewController::stopObserving()
{
    if (isViewLoaded() && m_observation)
        disconnect(m_observation);
    // Emptied so that a later startObserving connects again.
    m_observation = {};
}

void BasicWebViewController::observeEstimatedProgress(double progress)
{
    if (!progressView)
        return;
    // A report during the fade shows the bar again and keeps its value.
    if (m_fade)
        ui::cancelAnimation(m_fade);
    m_fade = 0;
    ui::setAlpha(progressView, 1);
    progressView->setProgress(progress, progress > progressView->progress());
    if (progress < 1)
        return;
    QPointer<BasicWebViewController> self(this);
    // A fade that did not finish leaves the bar and m_fade alone, because a newer report may have
    // set both already.
    m_fade = ui::animateAlpha(progressView, 0, kFadeOutMs, ui::Curve::EaseOut, [self](bool finished) {
        if (!self || !finished)
            return;
        self->m_fade = 0;
        if (self->progressView)
            self->progressView->setProgress(0, false);
    });
}

} // namespace app
