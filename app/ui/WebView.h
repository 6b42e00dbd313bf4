// A web page view. There is no browser engine in the application: each request, stop and
// observation is written to the platform's web view recorder, and the page's loading progress
// ("estimatedProgress", 0 to 1) is reported by whoever drives the application.
#pragma once
#include <QUrl>
#include <QWidget>

namespace app::ui {

struct URLRequest {
    enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalAndRemoteCacheData };
    QUrl url;
    CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy;
    double timeoutSeconds = 60;
};

class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent = nullptr);

    // Recorded as "load" with the address (keys masked), the cache policy and the timeout.
    void loadRequest(const URLRequest& request);
    // Recorded as "stopLoading".
    void stopLoading();
    bool isLoading() const { return m_loading; }
    const URLRequest& lastRequest() const { return m_request; }

    double estimatedProgress() const { return m_progress; }
    // The page's progress, clamped to 0..1; every report reaches the observers, 1 ends loading.
    void setEstimatedProgress(double progress);

    bool clipsScrollViewToBounds() const { return m_clipsScrollView; }
    void setClipsScrollViewToBounds(bool clips) { m_clipsScrollView = clips; }

signals:
    void estimatedProgressChanged(double progress);

private:
    URLRequest m_request;
    double m_progress = 0;
    bool m_loading = false;
    bool m_clipsScrollView = true;
};

} // namespace app::ui
