#include "shell/BasicWebViewController.h"

#include "AppPlatform.h"
#include "utils/Utils.h"

#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

BasicWebViewController::BasicWebViewController(const QUrl& url, QObject* parent)
    : AbstractMenuViewController(parent), m_url(url)
{
}

void BasicWebViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("BasicWebViewController");
    auto* address = new QLabel(urlWithKeysMasked(m_url.toString(QUrl::FullyEncoded)), root);
    address->setObjectName("webView.address");
    address->setWordWrap(true);
    auto* layout = new QVBoxLayout(root);
    layout->addWidget(address, 0, Qt::AlignTop);
    setView(root);
}

void BasicWebViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    if (AppPlatform::exists())
        AppPlatform::current().recorders().webView.record(
            "load", QJsonObject{{"url", urlWithKeysMasked(m_url.toString(QUrl::FullyEncoded))}});
}

} // namespace app
