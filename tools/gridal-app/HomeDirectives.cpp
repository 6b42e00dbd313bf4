// The directives of gridal-app about the home menu:
//   home open                 the home menu in its stack presented over the screen (whole on a
//                             phone, a 320-point panel at the left elsewhere)
//   home print                after the main thread's queued work: one line per section (rows and
//                             heights), the rows' texts and switches, the picker and the boat
//   home maptype N            the picker's item N chosen (as a tap on it)
//   home boat FIELD TEXT      the boat field (name, vhf, size, fuel, speed) edited: its value
//                             tapped, TEXT typed, return pressed
//   home camera on|off        whether the device has a camera
//   home pick FILE            the picker on top hands over the picture in FILE
//   home web-progress P       the web page on top reports its loading progress P (0 to 1)
#include "AppScript.h"
#include "MenuPanel.h"
#include "RootScreens.h"

#include "shell/BasicWebViewController.h"
#include "shell/HomeViewController.h"
#include "shell/SplitViewController.h"
#include "shell/TLVAlertManager.h"
#include "ui/ImagePickerController.h"
#include "ui/NavigationController.h"

#include <QPointer>

#include <algorithm>

namespace tools {

namespace {

QPointer<app::HomeViewController> g_home;

QString quoted(const QString& text)
{
    return quotedText(text);
}

bool open(AppScript& script)
{
    // A device's root screen opens its own menu.
    bool failed = false;
    if (app::HomeViewController* rootHome = openDeviceRootHome(script, &failed)) {
        g_home = rootHome;
        return true;
    }
    if (failed)
        return false;
    // A menu that put itself away (a map type chosen) is opened afresh.
    const app::ui::ViewController* stack = g_home ? g_home->navigationController() : nullptr;
    if (stack && stack->presentingViewController()) {
        script.print("error the home menu is already open");
        return false;
    }
    app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
    auto* home = new app::HomeViewController;
    auto* menu = new app::HomeNavigationViewController(home);
    menu->view()->setObjectName("home.menu");
    if (!app::AppPlatform::current().device().isPhone())
        menu->setPresentationController(std::make_unique<MenuPanelPresentation>());
    if (!top || !top->presentViewController(menu, false)) {
        delete menu;
        script.print("error nothing to open the home menu over");
        return false;
    }
    g_home = home;
    return true;
}

void print(AppScript& script)
{
    app::ui::TableView* table = g_home->tableView;
    for (int section = 0; section < g_home->numberOfSectionsInTableView(table); ++section) {
        const int rows = g_home->numberOfRowsInSection(table, section);
        QStringList heights;
        for (int row = 0; row < rows; ++row)
            heights << QString::number(g_home->heightForRowAtIndexPath(table, {section, row}));
        script.print(QString("home section %1 rows=%2 heights=%3").arg(section).arg(rows).arg(heights.join(',')));
        for (int row = 0; row < rows; ++row) {
            const QString text = g_home->textAtIndexPath({section, row});
            if (text.isEmpty())
                continue;
            QString line = QString("home row %1.%2 %3").arg(section).arg(row).arg(quoted(text));
            if (auto* toggle = section == app::HomeViewController::Switches ? g_home->switchAtRow(row) : nullptr)
                line += toggle->isOn() ? " switch=on" : " switch=off";
            script.print(line);
        }
    }
    if (auto* picker = g_home->mapTypeCell())
        script.print(QString("home maptype item=%1 title=%2").arg(picker->selectedItemIndex()).arg(quoted(picker->titleLabel->text())));
    if (auto* boat = g_home->boatCell()) {
        QStringList values;
        const char* names[] = {"name", "vhf", "size", "fuel", "speed"};
        for (int i = 0; i < app::MenuTableCell::FieldCount; ++i)
            values << QString("%1=%2").arg(names[i], quoted(boat->valueButtons[static_cast<size_t>(i)]->titleLabel()->text()));
        script.print("home boat " + values.join(' ') + (boat->boatImage().isNull() ? " image=no" : " image=yes"));
    }
}

int fieldNamed(const QString& name)
{
    const QStringList names{"name", "vhf", "size", "fuel", "speed"};
    return static_cast<int>(names.indexOf(name));
}

bool check(const QString& a)
{
    const QStringList w = a.split(' ', Qt::SkipEmptyParts);
    const QString verb = w.value(0);
    if (verb == "open" || verb == "print")
        return w.size() == 1;
    if (verb == "maptype" || verb == "pick" || verb == "web-progress")
        return w.size() == 2;
    if (verb == "camera")
        return w.size() == 2 && (w[1] == "on" || w[1] == "off");
    if (verb == "boat")
        return w.size() >= 3 && fieldNamed(w[1]) >= 0;
    return false;
}

} // namespace

void addHomeDirectives(AppScript& script)
{
    script.addDirective("home", check, [&script](const QString& a) {
        const QStringList w = a.split(' ', Qt::SkipEmptyParts);
        const QString verb = w[0];
        auto& platform = app::AppPlatform::current();
        if (verb == "open")
            return open(script);
        if (verb == "camera") {
            platform.device().setHasCamera(w[1] == "on");
            return true;
        }
        if (verb == "pick") {
            auto* picker = qobject_cast<app::ui::ImagePickerController*>(app::TLVAlertManager::presentingViewController());
            const QImage image(script.resolve(w[1]));
            if (!picker || image.isNull()) {
                script.print(picker ? "error no picture in " + w[1] : "error no picker on top");
                return false;
            }
            return picker->finishPickingWithImage(image);
        }
        if (!g_home || !g_home->tableView) {
            script.print("error the home menu is not open");
            return false;
        }
        if (verb == "print") {
            platform.scheduler().runPending();
            print(script);
            return true;
        }
        if (verb == "maptype") {
            auto* picker = g_home->mapTypeCell();
            bool ok = false;
            const int item = w[1].toInt(&ok);
            if (!picker || !ok || item < 0) {
                script.print("error no such map type item");
                return false;
            }
            picker->didSelectItemAtIndexPath(picker->collectionView, {0, item});
            return true;
        }
        if (verb == "web-progress") {
            auto* navigation = g_home->navigationController();
            auto* web = navigation ? dynamic_cast<app::BasicWebViewController*>(navigation->topViewController()) : nullptr;
            bool ok = false;
            const double progress = w[1].toDouble(&ok);
            if (!web || !web->webView || !ok) {
                script.print("error no web page on top");
                return false;
            }
            web->webView->setEstimatedProgress(progress);
            return true;
        }
        // boat FIELD TEXT
        auto* boat = g_home->boatCell();
        if (!boat) {
            script.print("error the boat cell is not shown");
            return false;
        }
        const auto field = static_cast<app::MenuTableCell::Field>(fieldNamed(w[1]));
        boat->fieldButtonClicked(field);
        boat->fields[static_cast<size_t>(field)]->setText(a.section(' ', 2, -1, QString::SectionSkipEmpty));
        boat->textFieldShouldReturn(field);
        // Leaves the next field the return opened, as a tap elsewhere does.
        for (int i = 0; i < app::MenuTableCell::FieldCount; ++i)
            boat->textFieldDidEndEditing(static_cast<app::MenuTableCell::Field>(i));
        return true;
    });
}

} // namespace tools
