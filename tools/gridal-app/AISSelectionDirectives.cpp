// The directives of gridal-app about choosing an AIS ship:
//   ais-press MMSI          the ship's icon pressed on the map (selects it when the layer
//                           holds it, with its callout)
//   ais-callout             prints the callout or detail panel shown for the selection
//   ais-search open         the ship search page over the map, in the root controller's view;
//                           its delegate stands for the main screen: a chosen ship is posted as
//                           "kNotificationAISSearchSelectShip" and the page's list is hidden
//                           (a phone) or the page closed (a tablet)
//   ais-search type TEXT    the text typed into the search field, key by key
//   ais-search wait         waits (in real time, at most 30 s) until the search has answered
//   ais-search list         prints the hits (or the message) the page shows
//   ais-search choose N     chooses the hit N (from 0), and lets the map take the choice
//   ais-search close        the page's cancel button
#include "AppScript.h"

#include "boating/AISSearchViewController.h"
#include "foundation/NotificationManager.h"
#include "shell/AppDelegate.h"
#include "ui/Animation.h"
#include "ui/SyntheticInput.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace tools {

namespace {

constexpr int kWaitMs = 30000;

bool isMMSI(const QString& text)
{
    bool ok = false;
    return text.size() == 9 && text.toInt(&ok) >= 0 && ok;
}

bool checkSearch(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.size() == 1)
        return w[0] == "open" || w[0] == "wait" || w[0] == "list" || w[0] == "close";
    if (w.value(0) == "type")
        return w.size() >= 2;
    bool ok = false;
    return w.size() == 2 && w[0] == "choose" && w[1].toInt(&ok) >= 0 && ok;
}

// The main screen's part: a choice is posted for the map, the page gets out of the way.
class SearchHost : public QObject, public app::AISSearchViewControllerDelegate {
public:
    SearchHost(AppScript& script, app::AppPlatform& platform) : m_script(script), m_platform(platform) {}

    void open(app::ui::ViewController* root)
    {
        close();
        page = new app::AISSearchViewController(root);
        page->setDelegate(this);
        root->addChildViewController(page);
        QWidget* host = root->view();
        QWidget* view = page->view();
        view->setParent(host);
        view->setGeometry(host->rect());
        page->viewWillAppear(false);
        view->show();
        view->raise();
        page->didMoveToParentViewController(root);
    }
    void close()
    {
        if (!page)
            return;
        page->viewWillDisappear(false);
        page->removeFromParentViewController();
        page->deleteLater();
        page = nullptr;
    }

    void AISSearchViewControllerDidPressCancel(app::AISSearchViewController*) override
    {
        m_script.print("ais-search cancel");
        close();
    }
    void AISSearchViewControllerDidBeginEditing(app::AISSearchViewController*) override {}
    void AISSearchViewControllerDidSelectShip(app::AISSearchViewController* from, const app::AISShip& ship) override
    {
        app::NotificationManager::getInstance().notifyListeners(
            app::kNotificationAISSearchSelectShip, QVariant::fromValue<QObject*>(this),
            QVariantMap{{"ship", QVariant::fromValue(ship)}});
        if (m_platform.device().isPhone()) {
            if (from->backgroundView)
                from->backgroundView->hide();
        } else {
            close();
        }
    }

    QPointer<app::AISSearchViewController> page;

private:
    AppScript& m_script;
    app::AppPlatform& m_platform;
};

} // namespace

void addAISSelectionDirectives(AppScript& script, app::AppPlatform& platform)
{
    auto host = std::make_shared<SearchHost>(script, platform);
    host->setObjectName("AISSearchHost");
    script.addDirective("ais-press", [](const QString& a) { return isMMSI(a.trimmed()); },
                        [&script](const QString& a) {
                            auto* map = dynamic_cast<app::MapViewControllerWithAIS*>(script.mapView());
                            if (!map)
                                return false;
                            map->AIS_didPressAISShipWithMMSI(a.trimmed());
                            return true;
                        });
    script.addDirective("ais-callout", [](const QString& a) { return a.trimmed().isEmpty(); },
                        [&script](const QString&) {
                            auto* map = dynamic_cast<app::MapViewControllerWithAIS*>(script.mapView());
                            if (!map)
                                return false;
                            QWidget* shown = map->AISDialogView();
                            const QString selected = map->AISSelectedShip() ? map->AISSelectedShip()->mmsi : "none";
                            if (!shown) {
                                script.print("ais-callout none selected " + selected);
                                return true;
                            }
                            const QRect f = shown->geometry();
                            QString text;
                            if (auto* callout = qobject_cast<app::AISMapDialogView*>(shown))
                                text = QString(" \"%1\" \"%2\"").arg(callout->nameLabel()->text(),
                                                                     callout->subLabel()->text());
                            script.print(QString("ais-callout %1 selected %2 frame %3 %4 %5x%6%7")
                                             .arg(shown->metaObject()->className())
                                             .arg(selected)
                                             .arg(f.x())
                                             .arg(f.y())
                                             .arg(f.width())
                                             .arg(f.height())
                                             .arg(text)
                                             .remove("app::"));
                            return true;
                        });
    script.addDirective("ais-search", checkSearch, [&script, &platform, host](const QString& a) {
        const QStringList w = a.split(' ', Qt::SkipEmptyParts);
        if (w[0] == "open") {
            app::AppDelegate* delegate = app::AppDelegate::current();
            app::ui::ViewController* root =
                delegate && delegate->window ? delegate->window->rootViewController() : nullptr;
            if (!root) {
                script.print("error no root controller for the search");
                return false;
            }
            host->open(root);
            return true;
        }
        app::AISSearchViewController* page = host->page;
        if (!page) {
            script.print("error the search page is not open");
            return false;
        }
        if (w[0] == "type") {
            for (const QChar c : a.section(' ', 1, -1, QString::SectionSkipEmpty).trimmed())
                app::ui::sendKey(page->textField, c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : 0, c);
            return true;
        }
        if (w[0] == "wait") {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (!host->page || !host->page->task())
                    loop.quit();
            });
            poll.start(5);
            QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
            if (host->page && host->page->task())
                loop.exec();
            platform.scheduler().runPending();
            return true;
        }
        if (w[0] == "list") {
            const auto& ships = page->ships();
            if (ships && !ships->empty()) {
                for (const app::AISShip& ship : *ships)
                    script.print(QString("ais-search hit %1 \"%2\"").arg(ship.mmsi, ship.name.value_or("")));
            } else {
                script.print(QString("ais-search message \"%1\" alpha %2")
                                 .arg(page->errorLabel->text())
                                 .arg(app::ui::alpha(page->errorLabel)));
            }
            return true;
        }
        if (w[0] == "close") {
            page->didPressCancelButton();
            return true;
        }
        const int row = w[1].toInt();
        if (!page->ships() || row >= static_cast<int>(page->ships()->size())) {
            script.print("error no hit " + w[1]);
            return false;
        }
        page->didSelectRowAtIndexPath(page->tableView, {0, row});
        // The map draws the chosen ship off the main thread first; its callout and the camera
        // follow on the main thread.
        if (auto* map = dynamic_cast<app::MapViewControllerWithAIS*>(script.mapView())) {
            map->AISOperationQueue().waitUntilAllOperationsAreFinished();
            platform.scheduler().runPending();
        }
        return true;
    });
}

} // namespace tools
