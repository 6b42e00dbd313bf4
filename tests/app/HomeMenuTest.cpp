// The home menu: its sections and row heights, the map type picker, the switches, new routes,
// the boat profile cell and its picture, the selection cell, the web page and the picture
// screens.
#include "AppFixture.h"
#include "boating/AISManagerState.h"
#include "boating/RouteListViewController.h"
#include "boating/RouteViewController.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "shell/BasicWebViewController.h"
#include "shell/FullscreenImageViewController.h"
#include "shell/HomeViewController.h"
#include "shell/MenuSelectionCell.h"
#include "shell/MenuTableCell.h"
#include "shell/SplitViewController.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "store/Records.h"
#include "ui/ImagePickerController.h"
#include "ui/NavigationController.h"
#include "ui/TextMetrics.h"
#include "ui/Animation.h"
#include "utils/Utils.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace {

using app::HomeViewController;
using app::MenuTableCell;
using Source = app::ui::ImagePickerController::SourceType;

// One recorded post. Its user info is flattened to a map, so a post without any and a post with an
// empty one look the same here.
struct Note {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// Every text is as high as its number of characters, so the measured rows show what was
// asked and how the answer was cut.
class CharacterMetrics : public app::ui::TextMetrics {
public:
    // Mutable because the measuring call is const, yet each question has to be kept for the test
    // to read afterwards.
    mutable QList<QSizeF> constraints;
    QSizeF boundingSize(const QString& text, const QFont&, const QSizeF& constraint) const override
    {
        constraints << constraint;
        // The height is not cut to the constraint: a text of 500 characters comes back 500 high,
        // so the cut seen in a row height must come from the menu's own code.
        return QSizeF(constraint.width(), text.size());
    }
};

// A plain 40 by 30 picture. The tests recognise it again by that size and by its one colour, so
// changing either here changes what they compare with.
QImage picture(const QColor& colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Watches the notifications of a whole test and gives it a menu to work on. The pointers to the
// menu are null until open() has run; tests that build a cell of their own do without it.
// Application state lives in shared instances, so it is put back both before and after each test.
class HomeMenu : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app::AppModel::getAppModel().appModelSetup();
        app::LocationManager::resetInstance();
        app::AISManagerState::sharedInstance().setAISIsOn(false);
        // No single name is asked for: posts of several names land in one list in the order they
        // were sent. The tests lean on that order, and take() sorts out the names afterwards.
        app::NotificationManager::defaultCenter().addObserver(this, QString(), [this](const platform::Notification& n) {
            notes.push_back({n.name, n.object, n.userInfo.value_or(QVariantMap())});
        });
    }
    void TearDown() override
    {
        // The callback holds a pointer to this fixture and writes into its list, so it has to be
        // taken off before the fixture goes away.
        app::NotificationManager::defaultCenter().removeObserver(this);
        // The window goes first, then the deletes that are still queued are carried out by hand,
        // since no event loop runs here to do it. Only after that are the shared instances reset,
        // so the screens are gone before the state they used.
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A test may have put its own text metrics in place; left there, they would also measure
        // the texts of the tests that follow.
        app::ui::TextMetrics::setCurrent(nullptr);
        app::CoreDataManager::resetInstance();
        app::LocationManager::resetInstance();
        app::AISManagerState::sharedInstance().setAISIsOn(false);
        app::AppModel::getAppModel().appModelSetup();
        AppFixture::TearDown();
    }
    // The menu in its stack presented over the window's root.
    void open(platform::Device::Idiom idiom = platform::Device::Idiom::Phone)
    {
        // Another kind of device needs a new start, so the observer is taken off before it and
        // registered again after it. A phone test keeps the observer from SetUp.
        if (idiom != platform::Device::Idiom::Phone) {
            app::NotificationManager::defaultCenter().removeObserver(this);
            start(idiom);
            SetUpObserverAgain();
        }
        // The order matters: the menu is presented by the window's root controller, so the window
        // needs that root and is made visible before the menu is built. The size of 320 by 480
        // also decides how much of the table has to scroll.
        window = std::make_unique<app::ui::Window>();
        window->resize(320, 480);
        window->setRootViewController(new app::ui::ViewController);
        window->makeKeyAndVisible();
        home = new HomeViewController;
        menu = new app::HomeNavigationViewController(home);
        ASSERT_TRUE(window->rootViewController()->presentViewController(menu, false));
        settle();
    }
    void SetUpObserverAgain()
    {
        // Has to record the same way as the callback in SetUp, or tablet and phone tests would see
        // different notes. Notes taken earlier stay in the list.
        app::NotificationManager::defaultCenter().addObserver(this, QString(), [this](const platform::Notification& n) {
            notes.push_back({n.name, n.object, n.userInfo.value_or(QVariantMap())});
        });
    }
    void settle(int ms = 0)
    {
        // Work already queued runs first, because it may start the timers that the advance is
        // meant to reach. The last run takes up what those timers queued in turn. With 0 the clock
        // stands still, so animations do not move on.
        platform->scheduler().runPending();
        if (ms > 0)
            platform->scheduler().advance(ms);
        platform->scheduler().runPending();
    }
    app::ui::ViewController* top() const
    {
        // Follows the chain of presented controllers to its end; with nothing presented the answer
        // is the root itself. It needs a window, so open() comes first.
        app::ui::ViewController* shown = window->rootViewController();
        while (shown->presentedViewController())
            shown = shown->presentedViewController();
        return shown;
    }
    // Null whenever something other than an alert is on top, so a null here also serves as the
    // check that no alert is shown.
    app::TLVAlertController* alert() const { return dynamic_cast<app::TLVAlertController*>(top()); }
    bool answerAlert(int index)
    {
        // Gives back false when there is no alert or the button cannot be pressed, which lets the
        // calling test stop with its own ASSERT_TRUE. The second of scheduler time lets the alert
        // leave, so the next top() looks past it.
        auto* shown = alert();
        if (!shown || !shown->pressAction(index))
            return false;
        settle(1000);
        return true;
    }
    std::vector<Note> take(const QString& name) const
    {
        // Copies the matching notes and leaves the list as it is. Counts therefore add up over a
        // test until it clears the notes: after two switches of AIS the second call finds two
        // posts, not one.
        std::vector<Note> found;
        for (const Note& note : notes)
            if (note.name == name)
                found.push_back(note);
        return found;
    }
    QStringList analytics() const
    {
        // Each entry becomes one compact JSON line, so a test can look for an action's name
        // without knowing which key holds it.
        QStringList actions;
        for (const auto& entry : platform->recorders().analytics.entries())
            actions << QJsonDocument(entry).toJson(QJsonDocument::Compact);
        return actions;
    }
    void flip(int row)
    {
        // The new state is set before the change is sent, so a handler that reads the switch finds
        // the new value. Rows count within the menu's switches: 0 is AIS, 1 background location, 2
        // the trace, 3 keep awake.
        auto* toggle = home->switchAtRow(row);
        ASSERT_NE(toggle, nullptr);
        toggle->setOn(!toggle->isOn());
        toggle->sendValueChanged();
    }

    // The one owner among these members. The two pointers below are borrowed, and TearDown
    // releases the screens by resetting the window alone.
    std::unique_ptr<app::ui::Window> window;
    HomeViewController* home = nullptr;
    app::ui::NavigationController* menu = nullptr;
    std::vector<Note> notes;
};

// Asks the table's data source and height methods directly, so the outcome does not hang on which
// rows happen to be on screen.
TEST_F(HomeMenu, SevenSectionsWithTheirRowsAndHeights)
{
    auto metrics = std::make_shared<CharacterMetrics>();
    app::ui::TextMetrics::setCurrent(metrics);
    open();
    home->tableView->resize(300, 400);
    app::ui::TableView* table = home->tableView;
    ASSERT_EQ(home->numberOfSectionsInTableView(table), 7);
    // Rows for each of the seven sections; the heights below cover the first five, whose rows are
    // fixed. The last two sections hold texts and are measured.
    const int rows[] = {1, 4, 4, 1, 1, 2, 6};
    const int fixed[] = {144, 40, 40, 208, 40};
    for (int section = 0; section < 7; ++section) {
        ASSERT_EQ(home->numberOfRowsInSection(table, section), rows[section]) << section;
        for (int row = 0; row < rows[section]; ++row) {
            const int height = home->heightForRowAtIndexPath(table, {section, row});
            if (section < 5) {
                EXPECT_EQ(height, fixed[section]) << section;
                continue;
            }
            // The text's own height, at most 100, plus 8.
            const int expected = std::min(100, static_cast<int>(home->textAtIndexPath({section, row}).size())) + 8;
            // With the metrics above a text of 18 characters, such as "disclaimer_version", gives
            // min(100, 18) + 8 = 26.
            EXPECT_EQ(height, expected) << section << "." << row;
        }
    }
    // A section past the last one has no rows; asking for it is allowed.
    EXPECT_EQ(home->numberOfRowsInSection(table, 7), 0);
    // Has to hold before last() is called below, which needs a list with something in it.
    ASSERT_FALSE(metrics->constraints.isEmpty());
    // Measured beside the scroll bar, whether or not it shows yet, less the row's insets.
    EXPECT_EQ(metrics->constraints.last(), QSizeF(300 - table->verticalScrollBar()->sizeHint().width() - 16, 100));
    // A long text is cut at 100; the version ends the disclaimers.
    EXPECT_EQ(home->textAtIndexPath({6, 5}), "disclaimer_version");
    // The texts are swapped behind the table's back, with no reload, since just the height method
    // is asked. 500 characters measure 500, are cut to 100 and gain 8, which makes 108.
    home->dataSource[6] = QStringList{QString(500, 'x')};
    EXPECT_EQ(home->disclaimerTextHeightForIndexPath({6, 0}), 108);
    home->dataSource[6] = QStringList();
    // A row without a text is 0 high: the padding of 8 is not added to nothing.
    EXPECT_EQ(home->disclaimerTextHeightForIndexPath({6, 0}), 0);
}

// Items and map types are numbered differently, and the two middle ones are crossed: item 1 is
// type 3 and item 2 is type 2. Both directions are therefore checked as tables, including numbers
// outside them, which fall back to item 0 and to type 1.
TEST_F(HomeMenu, PickerShowsTheMapTypeAndPostsOnlyChanges)
{
    const struct {
        int mapType;
        unsigned item;
    } shown[] = {{1, 0}, {2, 2}, {3, 1}, {4, 3}, {0, 0}, {7, 0}};
    for (const auto& c : shown)
        EXPECT_EQ(HomeViewController::itemForMapType(c.mapType), c.item) << c.mapType;
    const struct {
        unsigned item;
        int mapType;
    } chosen[] = {{0, 1}, {1, 3}, {2, 2}, {3, 4}, {9, 1}};
    for (const auto& c : chosen)
        EXPECT_EQ(HomeViewController::mapTypeForItem(c.item), c.mapType) << c.item;

    // Set before the menu is opened, so that the picker has to take its first selection from the
    // model: type 3 shows as item 1.
    app::AppModel::getAppModel().mapType = 3;
    open();
    app::MenuSelectionCell* picker = home->mapTypeCell();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->selectedItemIndex(), 1u);
    EXPECT_EQ(picker->items().size(), 4u);
    // The selected item again sends nothing; another one posts its type with map 1.
    picker->didSelectItemAtIndexPath(picker->collectionView, {0, 1});
    // Item 1 was selected from the start, so choosing it again must leave the list of posts empty.
    EXPECT_TRUE(take(app::kNotificationMapTypeChanged).empty());
    picker->didSelectItemAtIndexPath(picker->collectionView, {0, 2});
    const auto posts = take(app::kNotificationMapTypeChanged);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].userInfo.value("mapType").toUInt(), 2u);
    EXPECT_EQ(posts[0].userInfo.value("mapId").toUInt(), 1u);
    // The menu names itself as the sender, which is how a listener can tell its posts from those
    // of others.
    EXPECT_EQ(posts[0].object.value<QObject*>(), home);
    // The model already holds the new type at this point, without any turn of the scheduler since
    // the tap.
    EXPECT_EQ(app::AppModel::getAppModel().mapType, 2);
    EXPECT_TRUE(picker->itemCell(2)->isSelected());
    EXPECT_FALSE(picker->itemCell(1)->isSelected());
    // The presented menu put itself away.
    settle(1000);
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
}

TEST_F(HomeMenu, AISSwitchPostsAfterTheFirstDisclaimerAndFollowsOtherPosters)
{
    // AIS is off at the start, because SetUp switched it off; the first flip therefore turns it
    // on.
    open();
    flip(0);
    // The first time: the disclaimer, no post yet, the analytics line at once.
    ASSERT_NE(alert(), nullptr);
    // The post waits for the answer to the disclaimer, while the switch itself already stands on.
    EXPECT_TRUE(take(app::kNotificationAISSwitched).empty());
    EXPECT_TRUE(analytics().join('\n').contains("ais_enable"));
    EXPECT_TRUE(home->switchAtRow(0)->isOn());
    ASSERT_TRUE(answerAlert(0));
    auto posts = take(app::kNotificationAISSwitched);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(posts[0].userInfo.value("isOn").toBool());
    EXPECT_TRUE(app::AISManagerState::sharedInstance().AISIsOn());
    // Later: at once, no alert; the menu's own post leaves its switch alone.
    flip(0);
    EXPECT_EQ(alert(), nullptr);
    // The list still holds the first post, so the new one is the second, at index 1.
    posts = take(app::kNotificationAISSwitched);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_FALSE(posts[1].userInfo.value("isOn").toBool());
    EXPECT_FALSE(home->switchAtRow(0)->isOn());
    EXPECT_TRUE(analytics().join('\n').contains("ais_disable"));
    // Another poster sets the switch.
    QObject other;
    // The sender is what counts here: a post from another object moves the menu's switch, whereas
    // one with the menu as its sender would leave it alone.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationAISSwitched,
                                                            QVariant::fromValue<QObject*>(&other), QVariantMap{{"isOn", true}});
    EXPECT_TRUE(home->switchAtRow(0)->isOn());
}

// Runs the same tap twice, because two things differ between the rounds: the alert comes each
// time, but the log line is written once.
TEST_F(HomeMenu, TermsOfUseWithoutAnAddressSayNoPageIsSetUp)
{
    open();
    app::ui::TableView* table = home->tableView;
    for (int round = 0; round < 2; ++round) {
        // A real tap on the row, scrolled into view.
        table->scrollToBottom();
        // Lets the scroll take effect before the row is looked up, since the row's widget and its
        // place are needed for the click.
        settle();
        QWidget* row = table->cellForRowAtIndexPath({5, 0});
        ASSERT_NE(row, nullptr);
        // The click goes to the viewport and not to the row's widget, so the table has to find the
        // row itself, as with a real finger. That needs the row's centre in viewport coordinates.
        const QPoint at = row->mapTo(table->viewport(), row->rect().center());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
        ASSERT_NE(alert(), nullptr) << round;
        EXPECT_EQ(alert()->message().value_or(QString()), "disclaimer_not_configured");
        EXPECT_EQ(menu->topViewController(), home) << "no blank page pushed";
        ASSERT_TRUE(answerAlert(0));
    }
    // One line after two rounds: the missing address is reported the first time and not repeated.
    EXPECT_EQ(console.filter("no address for the service of 'DISCLAIMER_URL'").size(), 1) << console.join('\n').toStdString();
}

TEST_F(HomeMenu, BackgroundTraceAndKeepAwakeSwitches)
{
    open();
    // Background location: the battery warning each time it goes on, none going off.
    for (int round = 0; round < 2; ++round) {
        // Two rounds tell this warning apart from the AIS disclaimer, which comes the first time
        // only. The alert has to be answered before the switch goes off again, or the check for no
        // alert would find the old one.
        flip(1);
        EXPECT_TRUE(app::LocationManager::getInstance().backgroundLocation());
        ASSERT_NE(alert(), nullptr) << round;
        ASSERT_TRUE(answerAlert(0));
        flip(1);
        EXPECT_FALSE(app::LocationManager::getInstance().backgroundLocation());
        EXPECT_EQ(alert(), nullptr);
    }
    flip(2);
    EXPECT_TRUE(app::LocationManager::getInstance().traceOn());
    EXPECT_EQ(take(app::kNotificationTraceSwitched).size(), 1u);
    EXPECT_TRUE(analytics().join('\n').contains("trace_plotter_enable"));
    // Keep awake stores the opposite: the idle timer off.
    flip(3);
    // The switch and the stored value are opposites: keep awake on means idle timer enabled is
    // false, and the device is told disabled is true. Flipping it back restores true.
    EXPECT_FALSE(app::SettingsManager::persistent_isIdleTimerEnabled());
    EXPECT_EQ(platform->recorders().idleTimer.entries().last().value("disabled").toBool(), true);
    flip(3);
    EXPECT_TRUE(app::SettingsManager::persistent_isIdleTimerEnabled());
}

TEST_F(HomeMenu, NewRouteStopsNavigationAndOpensTheRouteOverTheList)
{
    open();
    platform::LocationFix target;
    target.latitude = 59.9;
    target.longitude = 10.7;
    platform::LocationFix here;
    here.latitude = 59.5;
    here.longitude = 10.5;
    const struct {
        bool withTarget;
        bool withFix;
        // Points expected in the new route: the position and the target make 2, a target without a
        // position makes 1, and without a target there are none, even when the position is known.
        size_t points;
    } cases[] = {{true, true, 2}, {true, false, 1}, {false, true, 0}};
    for (const auto& c : cases) {
        notes.clear();
        // Forgets the position of the case before; otherwise the second case, which is to have
        // none, would start its route from the first one's.
        app::LocationManager::resetInstance();
        if (c.withFix) {
            // The permission and the start come before the position is given, and the assertion
            // below makes sure that the manager took it. Without that check a lost position would
            // look like a wrong number of points.
            platform->location().setAuthorizationStatus(4);
            app::LocationManager::getInstance().start();
            platform->scheduler().advance(1000);
            platform->location().setFix(here);
            settle();
            ASSERT_TRUE(app::LocationManager::getInstance().currentLocation().has_value());
        }
        // Takes off the list and the route page of the case before, since the counts below start
        // from the menu alone. The notes are cleared again afterwards to drop what these steps
        // posted.
        menu->popToRootViewControllerAnimated(false);
        settle(1000);
        notes.clear();
        if (c.withTarget)
            app::NotificationManager::getInstance().notifyListeners(app::kNotificationRouteNew, QVariant::fromValue(target));
        else
            home->newRoute();
        // The stop comes first, right after the request itself.
        ASSERT_GE(notes.size(), c.withTarget ? 2u : 1u);
        // With a target the request is itself a notification and sits at index 0, so the stop is
        // at 1. A direct call of newRoute() leaves no such note, and the stop is at 0.
        EXPECT_EQ(notes[c.withTarget ? 1 : 0].name, app::kNotificationRouteStopNavigation);
        // Nothing pushed until the main queue's next turn.
        EXPECT_EQ(menu->viewControllers().size(), 1u);
        settle(1000);
        // The menu, the route list and the route page, in that order: going back from the new
        // route leads to the list.
        ASSERT_EQ(menu->viewControllers().size(), 3u);
        EXPECT_NE(dynamic_cast<app::RouteListViewController*>(menu->viewControllers()[1]), nullptr);
        auto* page = dynamic_cast<app::RouteViewController*>(menu->viewControllers()[2]);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->route(), nullptr);
        const auto points = page->route()->navPoints();
        ASSERT_EQ(points.size(), c.points) << c.withTarget << c.withFix;
        // The target is the last point, 59.9 and not the 59.5 of the position, so the route leads
        // from here to there. An empty route has no last point to ask for.
        if (c.points > 0) {
            EXPECT_NEAR(points.back()->latitude().value_or(0), 59.9, 1e-5);
        }
    }
}

TEST_F(HomeMenu, BoatFieldsStoreTheirFormsAndMoveOnWithReturn)
{
    // Each kind of field has its own form. Size keeps one decimal but drops a zero: 11.54 becomes
    // 11.5 and 30.04 becomes 30. Speed keeps its zero, so 7 is 7.0, and fuel has two decimals, so
    // 3 is 3.00. A number is read from the front of the text, so " 5.26kn" gives 5.3, and "abc"
    // gives 0. Texts are stored as typed, and their title ends in a space where a unit would
    // follow.
    const struct {
        MenuTableCell::Field field;
        const char* typed;
        const char* stored;
        const char* title;
    } cases[] = {
        {MenuTableCell::Size, "12.7", "12.7", "12.7 ft"}, {MenuTableCell::Size, "9.5", "9.5", "9.5 ft"},
        {MenuTableCell::Size, "11.54", "11.5", "11.5 ft"}, {MenuTableCell::Size, "12", "12", "12 ft"},
        {MenuTableCell::Size, "30.04", "30", "30 ft"},  {MenuTableCell::Fuel, "3", "3.00", "3.00 l/nm"},
        {MenuTableCell::Speed, "7", "7.0", "7.0 kts"},  {MenuTableCell::Size, "abc", "0", "0 ft"},
        {MenuTableCell::Speed, " 5.26kn", "5.3", "5.3 kts"}, {MenuTableCell::Vhf, "LM 1234", "LM 1234", "LM 1234 "},
        {MenuTableCell::Name, "Vega", "Vega", "Vega "},
    };
    // The cell stands alone, without menu or window; what it stores is read back through the
    // platform's defaults.
    MenuTableCell cell;
    cell.setDefaultValues();
    EXPECT_EQ(cell.valueButtons[MenuTableCell::Name]->titleLabel()->text(), "clickToAddName");
    // Starts after the name, which has a prompt of its own; the other fields share one. The loop
    // relies on the name being the first in the enumeration.
    for (int i = MenuTableCell::Vhf; i < MenuTableCell::FieldCount; ++i)
        EXPECT_EQ(cell.valueButtons[static_cast<size_t>(i)]->titleLabel()->text(), "menuAddInfo");
    for (const auto& c : cases) {
        // The same three steps a user takes: the value's button opens the field, the text is
        // typed, and the end of editing stores it and renews the title.
        cell.fieldButtonClicked(c.field);
        cell.fields[c.field]->setText(c.typed);
        cell.textFieldDidEndEditing(c.field);
        EXPECT_EQ(platform->defaults().stringValue(MenuTableCell::info(c.field).defaultsKey), c.stored) << c.typed;
        EXPECT_EQ(cell.valueButtons[c.field]->titleLabel()->text(), c.title) << c.typed;
    }
    // An empty field keeps the value and the title.
    cell.fieldButtonClicked(MenuTableCell::Fuel);
    // Empty is not the same as unreadable: "abc" stored a 0 above, while an empty field leaves the
    // 3.00 alone.
    cell.fields[MenuTableCell::Fuel]->clear();
    cell.textFieldDidEndEditing(MenuTableCell::Fuel);
    EXPECT_EQ(platform->defaults().stringValue("boatFuel"), "3.00");
    EXPECT_EQ(cell.valueButtons[MenuTableCell::Fuel]->titleLabel()->text(), "3.00 l/nm");
    // Return goes name, VHF, size, fuel, speed; the speed's only ends editing.
    cell.fieldButtonClicked(MenuTableCell::Name);
    // Stops before the speed, which has no next field. At each step the field left is closed, the
    // next one is open, and the button it replaces is hidden.
    for (int i = MenuTableCell::Name; i < MenuTableCell::Speed; ++i) {
        cell.textFieldShouldReturn(static_cast<MenuTableCell::Field>(i));
        EXPECT_FALSE(cell.isEditing(static_cast<MenuTableCell::Field>(i)));
        EXPECT_TRUE(cell.isEditing(static_cast<MenuTableCell::Field>(i + 1)));
        EXPECT_TRUE(cell.valueButtons[static_cast<size_t>(i + 1)]->isHidden());
    }
    cell.textFieldShouldReturn(MenuTableCell::Speed);
    for (int i = 0; i < MenuTableCell::FieldCount; ++i)
        EXPECT_FALSE(cell.isEditing(static_cast<MenuTableCell::Field>(i)));
    // Stored values come back in a new cell: numbers with their unit, texts as they are.
    MenuTableCell again;
    again.setDefaultValues();
    // The 0 comes from "abc", the last size typed above.
    EXPECT_EQ(again.valueButtons[MenuTableCell::Size]->titleLabel()->text(), "0 ft");
    EXPECT_EQ(again.valueButtons[MenuTableCell::Name]->titleLabel()->text(), "Vega");
    EXPECT_EQ(again.fields[MenuTableCell::Name]->text(), "Vega");
    // A stored number shows in the title alone and its field starts empty, whereas the name is put
    // back into its field as well.
    EXPECT_TRUE(again.fields[MenuTableCell::Size]->text().isEmpty());
}

TEST_F(HomeMenu, PickedPictureIsStoredAndAFailedWriteKeepsTheOldOne)
{
    // Decides the path taken below: with a camera the user would be asked for a source first.
    platform->device().setHasCamera(false);
    open();
    MenuTableCell* cell = home->boatCell();
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->imageButtonShowsFullscreen());
    // Without a camera the library opens at once.
    cell->addImageClicked();
    auto* picker = dynamic_cast<app::ui::ImagePickerController*>(top());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->sourceType(), Source::PhotoLibrary);
    EXPECT_EQ(platform->recorders().picker.entries().last().value("source").toString(), "photoLibrary");
    ASSERT_TRUE(picker->finishPickingWithImage(picture(Qt::red)));
    settle(1000);
    EXPECT_EQ(top(), menu);
    // The menu's copy, then the cell's, which the stored path names last.
    const QString documentsCopy = platform->files().documents() + "/boatImage.jpg";
    EXPECT_TRUE(QFile::exists(documentsCopy));
    // Two files hold the picture, but the defaults can name just one. This checks that the cell's
    // path is the one left standing.
    EXPECT_EQ(platform->defaults().stringValue("boatImageUrl"), app::FileUtils::pathToBoatImage());
    const QImage stored(app::FileUtils::pathToBoatImage());
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), QSize(40, 30));
    // Leaves room for small changes of colour, as the picture has been written to a file and read
    // back.
    EXPECT_GT(qRed(stored.pixel(20, 15)), 200);
    EXPECT_TRUE(cell->imageButtonShowsFullscreen());

    // A picture the documents folder cannot take: the old path stays, an ERROR line is logged.
    platform->defaults().setObject("boatImageUrl", "old");
    // The file has to go first, as a folder cannot be made under a name that is taken. The folder
    // then makes writing the picture fail.
    QFile::remove(documentsCopy);
    ASSERT_TRUE(QDir().mkpath(documentsCopy)); // a folder where the file should go
    // Drops earlier lines, so an ERROR found below belongs to this attempt.
    console.clear();
    EXPECT_FALSE(home->processImage(picture(Qt::blue)));
    settle();
    EXPECT_EQ(platform->defaults().stringValue("boatImageUrl"), "old");
    EXPECT_TRUE(console.join('\n').contains("ERROR")) << console.join('\n').toStdString();

    // A cell that cannot write its copy shows the picture but keeps the old path too.
    const QString cellCopy = app::FileUtils::pathToBoatImage();
    // The same trick at the cell's own path, so that its write fails too.
    QFile::remove(cellCopy);
    ASSERT_TRUE(QDir().mkpath(cellCopy));
    cell->handleChosenImage(picture(Qt::green));
    settle();
    EXPECT_EQ(platform->defaults().stringValue("boatImageUrl"), "old");
    // Read from the cell and not from a file: the new picture is on show although its path was not
    // stored.
    EXPECT_GT(qGreen(cell->boatImage().pixel(5, 5)), 200);
}

TEST_F(HomeMenu, PictureScreenSourcesAndOnePostPerPick)
{
    const struct {
        // Without a camera no question is asked. With one, button 1 is the camera, button 2 the
        // saved photos, and button 0 gives up, which leaves no picker and no picture.
        bool camera;
        int button; // -1: no action sheet expected
        std::optional<Source> source;
    } cases[] = {{false, -1, Source::PhotoLibrary}, {true, 1, Source::Camera}, {true, 2, Source::SavedPhotosAlbum},
                 {true, 0, std::nullopt}};
    open();
    for (const auto& c : cases) {
        platform->device().setHasCamera(c.camera);
        // Each case begins at the menu with a new picture screen, so a picture picked in one case
        // cannot pass for the result of the next.
        menu->popToRootViewControllerAnimated(false);
        auto* screen = new app::FullscreenImageViewController;
        menu->pushViewController(screen, false);
        settle(1000);
        screen->imageChange();
        if (c.button >= 0) {
            ASSERT_NE(alert(), nullptr) << c.button;
            ASSERT_TRUE(answerAlert(c.button));
        }
        auto* picker = dynamic_cast<app::ui::ImagePickerController*>(top());
        if (!c.source) {
            EXPECT_EQ(picker, nullptr);
            EXPECT_TRUE(screen->image().isNull());
            continue;
        }
        ASSERT_NE(picker, nullptr) << c.button;
        EXPECT_EQ(picker->sourceType(), *c.source);
        // Cleared just before the pick, so the count of one below belongs to this pick alone.
        notes.clear();
        ASSERT_TRUE(picker->finishPickingWithImage(picture(Qt::yellow)));
        settle(1000);
        const auto posts = take(app::kNotificationImageSelected);
        ASSERT_EQ(posts.size(), 1u);
        // The picture travels under a key that is the notification's own name.
        EXPECT_EQ(posts[0].userInfo.value(app::kNotificationImageSelected).value<QImage>().size(), QSize(40, 30));
        EXPECT_FALSE(screen->image().isNull());
        // The 4:3 picture fits the page's width and stands on black, not on the menu's colour.
        const QImage shown = screen->view()->grab().toImage();
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::yellow));
        // One pixel below the top edge: a 40 by 30 picture that is 320 wide is 240 high, so on
        // this upright page there is a strip left above it.
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, 1), QColor(Qt::black));
    }
    // The menu stored the picture it heard of.
    EXPECT_TRUE(QFile::exists(platform->files().documents() + "/boatImage.jpg"));
}

TEST_F(HomeMenu, TabletShowsThePictureOverTheScreenAndClosesItOnATap)
{
    open(platform::Device::Idiom::Pad);
    home->showFullscreenImage(picture(Qt::red), nullptr);
    ASSERT_NE(home->fullscreenView, nullptr);
    // Scheduler time for the view to fade in fully; the same span is given for fading out after
    // the tap.
    settle(400);
    EXPECT_DOUBLE_EQ(app::ui::alpha(home->fullscreenView), 1.0);
    emit home->fullscreenView->tapped();
    settle(400);
    settle();
    // The view is deleted through the event queue, so the queued deletes have to be carried out
    // before the pointer can be expected to be null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(home->fullscreenView, nullptr);
}

TEST_F(HomeMenu, KeyboardScrollsOnlyOnceUntilItHides)
{
    open();
    EXPECT_FALSE(home->keyboardIsShown);
    home->keyboardWillShow();
    EXPECT_TRUE(home->keyboardIsShown);
    // Kept so that the last show can be compared with the first: after hiding, the table must
    // scroll to the very same place.
    const int scrolled = home->tableView->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    // Scrolled back by hand, so a second scroll would be seen. The value stays 0, since the
    // keyboard already counts as shown.
    home->tableView->verticalScrollBar()->setValue(0);
    home->keyboardWillShow();
    EXPECT_EQ(home->tableView->verticalScrollBar()->value(), 0);
    home->keyboardWillHide();
    EXPECT_FALSE(home->keyboardIsShown);
    home->keyboardWillShow();
    EXPECT_EQ(home->tableView->verticalScrollBar()->value(), scrolled);
}

// ---- selection cell

class RecordingSelectionDelegate : public app::MenuSelectionCellDelegate {
public:
    std::vector<unsigned> chosen;
    void menuSelectionCellDidSelectItemAtIndex(app::MenuSelectionCell*, unsigned index) override
    {
        chosen.push_back(index);
    }
};

TEST_F(HomeMenu, SelectionCellSpacingSelectionAndReloads)
{
    // At 320 the four items of 56 and three gaps of 16 take 4 * 56 + 3 * 16 = 272, which leaves
    // room at the sides. At 375 the gaps grow to 34.
    EXPECT_EQ(app::MenuSelectionCell::interitemSpacingForWidth(320), 16);
    EXPECT_EQ(app::MenuSelectionCell::interitemSpacingForWidth(375), 34);

    app::MenuSelectionCell cell;
    cell.resize(320, 144);
    RecordingSelectionDelegate delegate;
    cell.delegate = &delegate;
    app::MenuSelectionCellItems items;
    for (const char* text : {"a", "b", "c"})
        items.push_back(std::make_shared<const app::MenuSelectionCellItem>(picture(Qt::gray), text));
    cell.setItems(items);
    QWidget* first = cell.itemCell(0);
    ASSERT_NE(first, nullptr);
    // The same items again keep the row's cells.
    cell.setItems(items);
    // The same widget as before shows that nothing was rebuilt; a rebuilt row would give another
    // pointer.
    EXPECT_EQ(cell.itemCell(0), first);
    // Past the end: ignored.
    for (unsigned index : {3u, 4u}) {
        // Index 3 is the first one past three items, the usual slip by one; 4 lies further out.
        // The selection stays at the first item.
        cell.setSelectedItemIndex(index);
        EXPECT_EQ(cell.selectedItemIndex(), 0u);
    }
    // Selecting from code changes the mark and the border but does not tell the delegate. Only a
    // tap does, which keeps a menu that sets its picker from the model from answering itself.
    cell.setSelectedItemIndex(2);
    EXPECT_EQ(cell.selectedItemIndex(), 2u);
    EXPECT_TRUE(cell.itemCell(2)->isSelected());
    EXPECT_DOUBLE_EQ(cell.itemCell(2)->borderWidth(), 2.0);
    EXPECT_DOUBLE_EQ(cell.itemCell(0)->borderWidth(), 0.5);
    EXPECT_TRUE(delegate.chosen.empty());
    // A tap on the selected item tells nothing; on another one it tells its index.
    cell.didSelectItemAtIndexPath(cell.collectionView, {0, 2});
    EXPECT_TRUE(delegate.chosen.empty());
    cell.didSelectItemAtIndexPath(cell.collectionView, {0, 0});
    EXPECT_EQ(delegate.chosen, std::vector<unsigned>{0});
}

// Four items in one line, each whole inside the row, at every menu width: the last one never
// wraps onto a line the row hides.
TEST_F(HomeMenu, SelectionCellKeepsEveryItemOnTheRowAtEveryWidth)
{
    app::MenuSelectionCellItems items;
    for (const char* text : {"a", "b", "c", "d"})
        items.push_back(std::make_shared<const app::MenuSelectionCellItem>(picture(Qt::gray), text));
    // Runs from the narrow phone to a tablet's width, with uneven values between, where rounding
    // the gaps could push the last item out of the line.
    for (int width : {320, 375, 386, 400, 540, 1024}) {
        app::MenuSelectionCell cell;
        cell.resize(width, 144);
        cell.setItems(items);
        // The items get their places when the view is laid out, so the cell is shown and the
        // events are processed before any rectangle is read.
        cell.show();
        QCoreApplication::processEvents();
        const QRect row = cell.collectionView->viewport()->rect();
        // From one item's left edge to the next: 56 + 16 = 72 at a width of 320.
        const int pitch = 56 + app::MenuSelectionCell::interitemSpacingForWidth(width);
        for (unsigned i = 0; i < 4; ++i) {
            QWidget* item = cell.itemCell(i);
            ASSERT_NE(item, nullptr) << width;
            const QRect frame = cell.collectionView->visualRect(cell.collectionView->model()->index(int(i), 0));
            EXPECT_TRUE(row.contains(QRect(frame.topLeft(), QSize(56, 76)))) << width << " item " << i;
            // An item that wrapped would start on a second line, with a top above 0, even if part
            // of it were still in sight.
            EXPECT_EQ(frame.top(), 0) << width << " item " << i;
            if (i > 0) {
                const QRect before = cell.collectionView->visualRect(cell.collectionView->model()->index(int(i) - 1, 0));
                EXPECT_EQ(frame.left() - before.left(), pitch) << width << " item " << i;
            }
        }
    }
}

// ---- web page

TEST_F(HomeMenu, WebPageTitleLoadsAndProgress)
{
    const struct {
        const char* url;
        const char* title;
    } titles[] = {{"https://www.example.org/a", "example.org"},
                  {"https://example.org/", "example.org"},
                  {"http://maps.www.example.org/", "maps.www.example.org"},
                  {"http://www.www.example.org/", "example.org"}};
    for (const auto& c : titles)
        EXPECT_EQ(app::BasicWebViewController::titleForURL(QUrl(c.url)), c.title) << c.url;

    open();
    // No address: nothing loads.
    auto* blank = new app::BasicWebViewController;
    menu->pushViewController(blank, false);
    settle(1000);
    EXPECT_TRUE(platform->recorders().webView.entries().isEmpty());
    menu->popViewControllerAnimated(false);
    settle(1000);

    // The query carries a value that must not turn up in the record of the load; this is checked
    // below.
    const QUrl address("https://www.example.org/terms?key=secret");
    auto* page = new app::BasicWebViewController(address);
    menu->pushViewController(page, false);
    settle(1000);
    EXPECT_EQ(page->title(), "example.org");
    // Reads the recorder anew at each call, so the same helper counts one load here and two after
    // the page has come back.
    const auto loads = [&] {
        QList<QJsonObject> found;
        for (const auto& entry : platform->recorders().webView.entries())
            if (entry.value("event").toString() == "load")
                found << entry;
        return found;
    };
    ASSERT_EQ(loads().size(), 1);
    EXPECT_EQ(loads()[0].value("cachePolicy").toString(), "reloadIgnoringLocalAndRemoteCacheData");
    EXPECT_EQ(loads()[0].value("timeout").toDouble(), 30.0);
    EXPECT_FALSE(loads()[0].value("url").toString().contains("secret"));
    // Each appearance reloads.
    menu->pushViewController(new app::ui::ViewController, false);
    // Time for the page to be covered before it is uncovered again; the reload hangs on its
    // appearing a second time.
    settle(1000);
    menu->popViewControllerAnimated(false);
    settle(1000);
    EXPECT_EQ(loads().size(), 2);

    // Progress: shown, then at 1 faded out over 0.12 s and reset.
    page->webView->setEstimatedProgress(0.5);
    EXPECT_DOUBLE_EQ(page->progressView->progress(), 0.5);
    EXPECT_DOUBLE_EQ(app::ui::alpha(page->progressView), 1.0);
    page->webView->setEstimatedProgress(1.0);
    EXPECT_DOUBLE_EQ(page->progressView->progress(), 1.0);
    // Half of the 120 ms: the bar is still partly visible and still full, since it is set back to
    // 0 after the fade and not before.
    settle(60);
    EXPECT_GT(app::ui::alpha(page->progressView), 0.0);
    EXPECT_DOUBLE_EQ(page->progressView->progress(), 1.0);
    // 60 + 70 = 130 ms, just past the end of the fade.
    settle(70);
    EXPECT_DOUBLE_EQ(app::ui::alpha(page->progressView), 0.0);
    EXPECT_DOUBLE_EQ(page->progressView->progress(), 0.0);
    // A new load brings the bar back at full strength at once, without fading in.
    page->webView->setEstimatedProgress(0.2);
    EXPECT_DOUBLE_EQ(app::ui::alpha(page->progressView), 1.0);
}

TEST_F(HomeMenu, OnlyWebAddressesLeaveTheApplication)
{
    // Only http and https may be handed to the system. Local files, scripts, phone numbers, ftp
    // and an empty address are all turned down.
    const struct {
        const char* address;
        bool opens;
    } cases[] = {{"https://example.org/", true},  {"http://example.org/x", true}, {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},  {"tel:112", false},            {"", false},
                 {"ftp://example.org/", false}};
    for (const auto& c : cases) {
        app::BasicWebViewController page{QUrl(c.address)};
        // The recorder keeps the entries of earlier cases, so each case is measured by how much
        // the count grows: by one, or not at all.
        const auto before = platform->recorders().openURL.entries().size();
        EXPECT_EQ(page.openInSafari(), c.opens) << c.address;
        EXPECT_EQ(platform->recorders().openURL.entries().size(), before + (c.opens ? 1 : 0)) << c.address;
    }
    // A typed address loads only when it is a web address.
    open();
    auto* page = new app::BasicWebViewController;
    menu->pushViewController(page, false);
    settle(1000);
    QLineEdit field;
    field.setText("file:///etc/passwd");
    // The answer is true for a refused address as well, so it says nothing about loading; the
    // page's address, still empty, is what shows the refusal.
    EXPECT_TRUE(page->textFieldShouldReturn(&field));
    EXPECT_TRUE(page->url().isEmpty());
    field.setText("https://example.org/map");
    EXPECT_TRUE(page->textFieldShouldReturn(&field));
    EXPECT_EQ(page->url(), QUrl("https://example.org/map"));
}

} // namespace
