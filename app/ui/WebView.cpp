/*
 * Holds the state of a page that something else drives: a request starts loading, and a stop or a
 * progress report of 1 or more ends it. Neither a request nor a stop resets the progress, so after
 * a finished page it stays at 1 until the next report.
 */
#include "ui/WebView.h"

#include "AppPlatform.h"
#include "utils/Utils.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {
void record(const QString& event, const QJsonObject& fields = {})
{
    if (AppPlatform::exists())
        AppPlatform::current().recorders().webView.record(event, fields);
}
} // namespace

WebView::WebView(QWidget* parent) : QWidget(parent)
{
    setObjectName("webView");
    setAutoFillBackground(true);
}

void WebView::loadRequest(const URLRequest& request)
{
    m_request = request;
    m_loading = true;
    const bool ignoresCache = request.cachePolicy == URLRequest::CachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
    record("load", QJsonObject{{"url", urlWithKeysMasked(request.url.toString(QUrl::FullyEncoded))},
                               {"cachePolicy", ignoresCache ? "reloadIgnoringLocalAndRemoteCacheData" : "useProtocolCachePolicy"},
                               {"timeout", request.timeoutSeconds}});
}

void WebView::stopLoading()
{
    m_loading = false;
    record("stopLoading");
}

void WebView::setEstimatedProgress(double progress)
{
    // NaN has to go before the clamp, which would let it through into the stored progress.
    // Infinities are dropped too, not clamped.
    if (!std::isfinite(progress))
        return;
    m_progress = std::clamp(progress, 0.0, 1.0);
    if (m_progress >= 1)
        m_loading = false;
    emit estimatedProgressChanged(m_progress);
}

} // namespace app::ui
