// The directives of gridal-app about the screen: the widget dump, taps and drags sent to
// widgets by name, and alerts shown and pressed.
#include "AppScript.h"

#include "shell/TLVAlertManager.h"
#include "ui/Animation.h"
#include "ui/Screenshot.h"
#include "ui/ViewController.h"
#include "ui/SyntheticInput.h"
#include "ui/WidgetDump.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
#include <QJsonObject>

namespace tools {

namespace {

// Splits at spaces and drops empty pieces, so "a  b" gives two words. The tests and the actions
// below both split with it, so an action may index the words its test has counted. A widget or
// file name with a space in it counts as two words and is refused.
QStringList words(const QString& text)
{
    return text.split(' ', Qt::SkipEmptyParts);
}

bool isNumber(const QString& text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// {"title": T, "message": M, "cancel": C, "buttons": [..]}: each key may be missing (nil);
// texts must be texts and buttons a list of texts.
bool alertRequest(const QString& text, QJsonObject* request)
{
    // Text that does not parse gives a null document, so the one test below refuses both broken
    // JSON and a JSON value that is not an object.
    const QJsonDocument document = QJsonDocument::fromJson(text.trimmed().toUtf8());
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    // A key that is present must hold a text: {"title": null} is refused, and leaving the key out
    // is the way to say nil.
    for (const char* key : {"title", "message", "cancel"})
        if (object.contains(key) && !object.value(key).isString())
            return false;
    if (object.contains("buttons")) {
        if (!object.value("buttons").isArray())
            return false;
        for (const QJsonValue& b : object.value("buttons").toArray())
            if (!b.isString())
                return false;
    }
    // Written only after the checks have passed, so a refused text leaves the caller's object as
    // it was. A null pointer asks for the check alone.
    if (request)
        *request = object;
    return true;
}

// The keys a script presses by name; 0 for any other.
int keyNamed(const QString& name)
{
    if (name == "escape")
        return Qt::Key_Escape;
    if (name == "return")
        return Qt::Key_Return;
    // Zero doubles as "unknown name", which the test of "key" relies on to refuse the directive.
    return 0;
}

// Keeps a missing key apart from an empty text: no "title" gives nullopt, while "title": "" gives
// an optional that holds an empty text.
app::OptionalText optionalText(const QJsonObject& object, const char* key)
{
    return object.contains(key) ? app::OptionalText(object.value(key).toString()) : std::nullopt;
}

} // namespace

// Each entry pairs a name with a test of the argument text and an action on that same text. The
// actions index words and convert numbers without testing again, so a looser test needs a matching
// change in its action. An action returns false when it could not do its work. The lambdas keep
// this pointer, so the entries must not be used after the AppScript is gone.
void AppScript::addScreenDirectives()
{
    // The widget input goes to, or an error line.
    auto visible = [this](const QString& name) {
        QWidget* widget = app::ui::findWidget(name);
        // The error is printed here, so a caller only has to test for null and return false.
        // Callers capture this lambda by copy, since it is a local that ends with this function
        // while their entries stay in the list.
        if (!widget)
            print("error no visible widget named " + name);
        return widget;
    };
    m_directives.push_back({"dump", [](const QString& a) { return a.trimmed().isEmpty(); },
                            [this](const QString&) {
                                for (const QString& line : app::ui::dumpScreen())
                                    print("dump " + line);
                                return true;
                            }});
    m_directives.push_back({"screenshot", [](const QString& a) { return words(a).size() == 1; },
                            [this](const QString& a) {
                                const QString file = a.trimmed();
                                // What the screen shows now: frames asked for are drawn first.
                                drawPendingFrames();
                                const QImage screen = app::ui::renderScreen(m_platform.device().scale());
                                // The null image is tested first, so nothing is written for it.
                                // The format is given outright, so the file is a PNG whatever its
                                // suffix.
                                if (screen.isNull() || !screen.save(file, "PNG")) {
                                    print("error cannot write the screenshot " + file);
                                    return false;
                                }
                                print(QString("screenshot %1 %2x%3").arg(file).arg(screen.width()).arg(screen.height()));
                                return true;
                            }});
    m_directives.push_back({"tap", [](const QString& a) { return words(a).size() == 1; },
                            [visible](const QString& a) {
                                QWidget* widget = visible(a.trimmed());
                                if (widget)
                                    app::ui::sendTap(widget);
                                // True means that the widget was found and the tap sent; it says
                                // nothing of what the tap led to.
                                return widget != nullptr;
                            }});
    // A tap on the widget when it is on screen; nothing otherwise (a page one root shows and
    // the other does not).
    m_directives.push_back({"tap-if", [](const QString& a) { return words(a).size() == 1; },
                            [](const QString& a) {
                                // Looks the widget up directly and not through "visible", which
                                // would print an error line for a missing one.
                                if (QWidget* widget = app::ui::findWidget(a.trimmed()))
                                    app::ui::sendTap(widget);
                                return true;
                            }});
    m_directives.push_back({"drag",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                // The count is tested first, so w[1] and w[2] are read only when
                                // they exist: "map -40 12.5" passes, "map -40" stops at the count.
                                return w.size() == 3 && isNumber(w[1]) && isNumber(w[2]);
                            },
                            [visible](const QString& a) {
                                const QStringList w = words(a);
                                QWidget* widget = visible(w[0]);
                                if (widget)
                                    app::ui::sendDrag(widget, w[1].toDouble(), w[2].toDouble());
                                return widget != nullptr;
                            }});
    // A key pressed and released where the keyboard's input goes: the focused widget, else the
    // key window (unhandled, a key goes up to the window, as a real one does).
    m_directives.push_back({"key", [](const QString& a) { return keyNamed(a.trimmed()) != 0; },
                            [this](const QString& a) {
                                QWidget* target = QApplication::focusWidget();
                                // A focused widget that is hidden is passed over as if there were
                                // no focus, and the key goes to the key window.
                                if (!target || !target->isVisible())
                                    target = app::ui::Window::keyWindow();
                                if (!target) {
                                    print("error no window for the key");
                                    return false;
                                }
                                app::ui::sendKey(target, keyNamed(a.trimmed()));
                                return true;
                            }});
    // Real time (at most 60 s) until the widget is on screen, or no longer is, taking the
    // input that comes meanwhile: a display's own keys and clicks, from outside the program.
    m_directives.push_back({"wait-for",
                            [](const QString& a) {
                                const QStringList w = words(a);
                                return w.size() == 2 && (w[1] == "shown" || w[1] == "gone");
                            },
                            [this](const QString& a) {
                                const QStringList w = words(a);
                                const bool shown = w[1] == "shown";
                                // Faded out (a panel that goes once its fade ends) is gone too.
                                const auto onScreen = [&] {
                                    // Looked up again on each call, because the events run between
                                    // calls may create or delete the widget; a pointer kept from
                                    // an earlier turn could dangle.
                                    QWidget* widget = app::ui::findWidget(w[0]);
                                    // Opacity is tested from the widget up through its parents: a
                                    // button with alpha 1 inside a panel with alpha 0 counts as
                                    // gone. With no widget the loop does not run and the result is
                                    // false.
                                    for (QWidget* up = widget; up; up = up->parentWidget())
                                        if (app::ui::alpha(up) <= 0)
                                            return false;
                                    return widget != nullptr;
                                };
                                // One comparison serves both words. For "gone", shown is false, so
                                // a name that matches no widget has arrived at once.
                                const auto arrived = [&] { return onScreen() == shown; };
                                const QDeadlineTimer deadline(60000);
                                // Tested before the first turn, so a state that already holds
                                // costs no wait. A stopped script leaves the loop before the
                                // deadline.
                                while (!arrived() && !deadline.hasExpired() && !AppScript::stopped()) {
                                    // This loop holds the thread, so the scheduler's pending work
                                    // and Qt's events have to be run from here; otherwise the
                                    // awaited change could not happen.
                                    m_platform.scheduler().runPending();
                                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                                }
                                // Asked afresh instead of looking at why the loop ended, so a
                                // widget that arrives in the last turn still counts.
                                if (!arrived()) {
                                    print("error the widget " + w[0] + " is not " + w[1] + " after 60 s");
                                    return false;
                                }
                                print("wait-for " + w[0] + " " + w[1]);
                                return true;
                            }});
    m_directives.push_back({"alert", [](const QString& a) { return alertRequest(a, nullptr); },
                            [this](const QString& a) {
                                QJsonObject request;
                                // Parsed a second time, now to keep the object. The result can be
                                // ignored because the test accepted the same text.
                                alertRequest(a, &request);
                                // Stays nullopt when the key is missing; "buttons": [] gives a
                                // list that is there but empty. The emplace below makes that
                                // difference.
                                std::optional<QStringList> buttons;
                                if (request.contains("buttons")) {
                                    buttons.emplace();
                                    for (const QJsonValue& b : request.value("buttons").toArray())
                                        *buttons << b.toString();
                                }
                                // The message comes before the title. Both have the same type, so
                                // the compiler would not notice them swapped. The callback uses
                                // this AppScript, which must still exist when the alert completes.
                                app::TLVAlertManager::showMessage(optionalText(request, "message"),
                                                                  optionalText(request, "title"),
                                                                  optionalText(request, "cancel"), buttons,
                                                                  [this](int index) {
                                                                      print(QString("alert completion %1").arg(index));
                                                                  });
                                return true;
                            }});
    m_directives.push_back({"alert-press",
                            [](const QString& a) {
                                bool ok = false;
                                // The left side runs first and sets ok, so the order matters. "x"
                                // converts to 0 and passes the comparison, and only ok refuses it.
                                return a.trimmed().toInt(&ok) >= 0 && ok;
                            },
                            [this](const QString& a) {
                                // The cast gives null both when nothing is presented and when the
                                // controller on top is not an alert.
                                auto* alert = qobject_cast<app::TLVAlertController*>(
                                    app::TLVAlertManager::presentingViewController());
                                // The name is built from the parsed number and not from the text,
                                // so "01" looks for "alert.action.1".
                                QWidget* button = alert ? alert->view()->findChild<QWidget*>(
                                                              "alert.action." + QString::number(a.trimmed().toInt()))
                                                        : nullptr;
                                // Reached without an alert and also with an alert that has no
                                // button of that number.
                                if (!button) {
                                    print("error no alert with an action " + a.trimmed());
                                    return false;
                                }
                                app::ui::sendTap(button);
                                return true;
                            }});
}

} // namespace tools
