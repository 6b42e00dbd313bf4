// The directives of gridal-app about the offline maps screens:
//   offline-maps open          the offline maps list in a menu stack presented over the screen:
//                              whole on a phone, a 320-point panel at the left of the map elsewhere
//   offline-maps print         once the work queued for the main thread has run: one line per row
//                              ("offline-maps row N name=... status=...") and, while a region's
//                              detail screen is on top, its texts (the failure's "" when hidden)
//   offline-maps rename TEXT   the detail screen's name typed and confirmed with return
//   offline-maps preview       runs until the detail screen on top shows its preview (30 s)
// Buttons are pressed with "tap": "addButton", rows "offlineMaps.row.N", "offlineMap.edit",
// "offlineMap.done", "useRegionButton", "downloadSwitch", "imageView", and on the phone's map
// screen "chooseRegion.done" and "chooseRegion.cancel"; "drag offlineMaps.row.N -100 0" swipes a
// row to show its "offlineMaps.delete.N".
#include "AppScript.h"
#include "MenuPanel.h"

#include "controls/TVUISwitch.h"
#include "map/OfflineMapDetailViewController.h"
#include "map/OfflineMapsViewController.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <algorithm>

namespace tools {

namespace {

QPointer<app::OfflineMapsViewController> g_list;

QString quoted(const QString& text)
{
    return quotedText(text);
}

QString shown(const QWidget* widget)
{
    return widget && !widget->isHidden() ? "shown" : "hidden";
}

// The region detail screen on top of the list's stack; null when another page is on top.
app::OfflineMapDetailViewController* topDetail()
{
    auto* navigation = g_list ? g_list->navigationController() : nullptr;
    return navigation ? dynamic_cast<app::OfflineMapDetailViewController*>(navigation->topViewController()) : nullptr;
}

void printScreens(AppScript& script)
{
    for (size_t row = 0; row < g_list->offlineMaps.size(); ++row) {
        const auto* cell = qobject_cast<app::OfflineMapTableViewCell*>(
            g_list->offlineMapTable->cellForRowAtIndexPath({0, static_cast<int>(row)}));
        if (!cell)
            continue;
        script.print(QString("offline-maps row %1 name=%2 status=%3 image=%4")
                         .arg(row)
                         .arg(quoted(cell->nameLabel->text()), quoted(cell->statusLabel->text()),
                              cell->mapImageView->pixmap().isNull() ? "no" : "yes"));
    }
    auto* detail = topDetail();
    if (!detail || !detail->isViewLoaded())
        return;
    script.print(QString("offline-detail name=%1 switch=%2 queue=%3 estimated=%4 tiles=%5 progress=%6 size=%7 "
                         "hint=%8 use-region=%9 editing=%10 preview=%11 failure=%12 retry=%13")
                     .arg(quoted(detail->nameField->text()), detail->downloadSwitch->isOn() ? "on" : "off",
                          quoted(detail->queuePosition->text()), quoted(detail->estimatedSizeLabel->text()),
                          quoted(detail->sizeLabel->text()))
                     .arg(detail->progressBar->value() / 1000.0)
                     .arg(quoted(detail->currentSizeLabel->text()), shown(detail->appOpenText),
                          shown(detail->useRegionButton), detail->editOn ? "yes" : "no",
                          detail->imageView->pixmap().isNull() ? "none" : "shown")
                     .arg(quoted(detail->failureText->isHidden() ? QString() : detail->failureText->text()),
                          shown(detail->retryButton)));
}

bool open(AppScript& script)
{
    if (g_list) {
        script.print("error the offline maps list is already open");
        return false;
    }
    app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
    auto* list = new app::OfflineMapsViewController;
    auto* menu = new app::ui::NavigationController(list);
    menu->view()->setObjectName("offlineMaps.menu");
    if (!app::AppPlatform::current().device().isPhone())
        menu->setPresentationController(std::make_unique<MenuPanelPresentation>());
    if (!top || !top->presentViewController(menu, false)) {
        delete menu;
        script.print("error nothing to open the offline maps list over");
        return false;
    }
    g_list = list;
    return true;
}

// Runs the application's events until the detail screen on top shows a preview (30 s at most).
bool awaitPreview(AppScript& script, app::OfflineMapDetailViewController* detail)
{
    QPointer<app::OfflineMapDetailViewController> guard(detail);
    const QDeadlineTimer deadline(30000);
    auto shownPreview = [&] { return guard && guard->imageView && !guard->imageView->pixmap().isNull(); };
    while (!shownPreview() && !deadline.hasExpired() && !AppScript::stopped()) {
        app::AppPlatform::current().scheduler().runPending();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    if (!shownPreview())
        script.print("error no preview within 30 s");
    return shownPreview();
}

} // namespace

void addOfflineScreenDirectives(AppScript& script)
{
    script.addDirective(
        "offline-maps",
        [](const QString& a) {
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            if (w.value(0) == "rename")
                return w.size() >= 2;
            return w.size() == 1 && (w[0] == "open" || w[0] == "print" || w[0] == "preview");
        },
        [&script](const QString& a) {
            const QString verb = a.section(' ', 0, 0, QString::SectionSkipEmpty);
            if (verb == "open")
                return open(script);
            if (!g_list || !g_list->offlineMapTable) {
                script.print("error the offline maps list is not open");
                return false;
            }
            if (verb == "print") {
                // The screens refresh on the main queue's next turn: shown as they are after it.
                app::AppPlatform::current().scheduler().runPending();
                printScreens(script);
                return true;
            }
            auto* detail = topDetail();
            if (!detail || !detail->nameField) {
                script.print("error no offline map detail screen on top");
                return false;
            }
            if (verb == "preview")
                return awaitPreview(script, detail);
            detail->nameField->setFocus();
            detail->textFieldDidBeginEditing();
            detail->nameField->setText(a.section(' ', 1, -1, QString::SectionSkipEmpty));
            detail->textFieldShouldReturn();
            return true;
        });
}

} // namespace tools
