// The directives of gridal-app about the directory search page:
//   search open            the search page opened over the top screen (in a navigation stack)
//   search type TEXT       TEXT typed into the search field, one character at a time
//   search suggestions     waits (at most 20 s) for the suggestion request to end, then prints
//                          "search suggestions N: a | b" (or "search suggestions none")
//   search choose N        the row N (from 0) of the category or suggestion list chosen
//   search return          the return key in the search field
//   search scroll N        the result list scrolled so that row N is at the top; prints
//                          "search rows SHOWN of TOTAL"
//   search select N        the result row N chosen
//   search mail-end        the mail composer on screen is ended by its user
#include "AppScript.h"

#include "foundation/AppModel.h"
#include "search/InfoPageViewController.h"
#include "search/SearchViewController.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"

#include "controls/Buttons.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace tools {

namespace {

QPointer<app::SearchViewController> g_page;

bool checkSearch(const QString& arguments)
{
    const QString verb = arguments.section(' ', 0, 0, QString::SectionSkipEmpty);
    const QString rest = arguments.section(' ', 1, -1, QString::SectionSkipEmpty);
    if (verb == "open" || verb == "suggestions" || verb == "return" || verb == "mail-end")
        return rest.isEmpty();
    if (verb == "type")
        return !rest.isEmpty();
    if (verb == "choose" || verb == "scroll" || verb == "select") {
        bool ok = false;
        return rest.toInt(&ok) >= 0 && ok;
    }
    return false;
}

void printRows(AppScript& script)
{
    script.print(QString("search rows %1 of %2")
                     .arg(g_page->searchResults.size())
                     .arg(app::AppModel::getAppModel().totalHitCountForCurrentFilterState()));
}

} // namespace

void addSearchDirectives(AppScript& script)
{
    script.addDirective("search", checkSearch, [&script](const QString& arguments) {
        const QString verb = arguments.section(' ', 0, 0, QString::SectionSkipEmpty);
        const QString rest = arguments.section(' ', 1, -1, QString::SectionSkipEmpty);
        if (verb == "open") {
            auto* page = new app::SearchViewController;
            app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
            auto* menu = new app::ui::NavigationController(page);
            if (!top || !top->presentViewController(menu, false)) {
                delete menu;
                script.print("error nothing to open the search page over");
                return false;
            }
            g_page = page;
            return true;
        }
        if (!g_page) {
            script.print("error no search page");
            return false;
        }
        if (verb == "type") {
            QString typed = g_page->searchBar->text();
            for (const QChar c : rest) {
                typed += c;
                g_page->searchBar->setText(typed);
                g_page->textFieldDidChange(typed);
            }
            return true;
        }
        if (verb == "suggestions") {
            // The answer comes over the network.
            const QDeadlineTimer deadline(20000);
            while (g_page && g_page->suggestionConnector->isRunning() && !deadline.hasExpired() &&
                   !AppScript::stopped()) {
                app::AppPlatform::current().scheduler().runPending();
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            if (!g_page || g_page->suggestionConnector->isRunning()) {
                script.print("error the suggestions did not come within 20 s");
                return false;
            }
            const QStringList shown =
                g_page->isSuggestionsActive ? g_page->suggestionController->suggestions() : QStringList();
            script.print(shown.isEmpty() ? QString("search suggestions none")
                                         : QString("search suggestions %1: %2").arg(shown.size()).arg(shown.join(" | ")));
            return true;
        }
        if (verb == "choose") {
            const int row = rest.toInt();
            const int rows = g_page->suggestionCategoryTable->model()->rowCount();
            if (row >= rows) {
                script.print(QString("error the list has %1 rows").arg(rows));
                return false;
            }
            g_page->didSelectRowAtIndexPath(g_page->suggestionCategoryTable, {0, row});
            return true;
        }
        if (verb == "return") {
            g_page->textFieldShouldReturn();
            return true;
        }
        if (verb == "scroll" || verb == "select") {
            const int row = rest.toInt();
            if (row >= static_cast<int>(g_page->searchResults.size())) {
                script.print(QString("error the result list has %1 rows").arg(g_page->searchResults.size()));
                return false;
            }
            if (verb == "select") {
                g_page->didSelectRowAtIndexPath(g_page->searchResultTable, {0, row});
                return true;
            }
            g_page->searchResultTable->scrollTo(g_page->searchResultTable->model()->index(row, 0),
                                                QAbstractItemView::PositionAtTop);
            printRows(script);
            return true;
        }
        if (verb == "mail-end") {
            auto* navigation = g_page->navigationController();
            auto* info = navigation ? dynamic_cast<app::InfoPageViewController*>(navigation->topViewController()) : nullptr;
            if (!info || !info->mailComposerShown) {
                script.print("error no mail composer");
                return false;
            }
            info->mailComposeControllerDidFinish("sent");
            return true;
        }
        return false;
    });
}

} // namespace tools
