// A web page inside the application. Small for now: it names its address and hands it to the
// platform's web view when its view loads; the full page (progress bar, open in the browser)
// comes with the home menu's pages.
#pragma once
#include "shell/AbstractMenuViewController.h"

#include <QUrl>

namespace app {

class BasicWebViewController : public AbstractMenuViewController {
    Q_OBJECT
public:
    explicit BasicWebViewController(const QUrl& url, QObject* parent = nullptr);
    const QUrl& url() const { return m_url; }

    void loadView() override;
    void viewDidLoad() override;

private:
    QUrl m_url;
};

} // namespace app
