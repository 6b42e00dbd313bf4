// The log, the notification bus, the application model, localisation and the checked
// substitution of format texts, and the freed memory handed back to the system.
#include "AppFixture.h"
#include "foundation/AppModel.h"
#include "foundation/CheckedFormat.h"
#include "foundation/FreedMemory.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "support/QtPrinters.h"
#include "support/StdoutCapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
// The C library's own allocator, also where a sanitizer puts its own in front of it.
extern "C" void* __libc_malloc(std::size_t size);
// Blocks from __libc_malloc go back through this function. Plain free may belong to a sanitizer,
// which does not know them.
extern "C" void __libc_free(void* block);
#endif

namespace {

using apptest::AppFixture;

class Foundation : public AppFixture {};

TEST_F(Foundation, LogLevelsFilterPrintAndKeep)
{
    auto& log = app::TVLog::getInstance();
    log.trace("dropped", app::kLogInfo);
    log.trace("careful", app::kLogWarning);
    // A level with no name of its own is still printed, with nothing before the colon, because 7
    // passes the threshold.
    log.trace("odd", 7);
    // The sender given here shows as empty parentheses on the console and is kept as an empty
    // text.
    log.trace("from someone", app::kLogError, "sender");
    EXPECT_EQ(console, QStringList({"WARNING: careful", ": odd", "ERROR: from someone ()"}));
    // The dropped line is not kept either: of four traces, three entries remain.
    ASSERT_EQ(log.log().size(), 3u);
    // The whole map is compared, so an entry traced without a sender must have no "sender" key at
    // all.
    EXPECT_EQ(log.log()[0], (QVariantMap{{"type", "WARNING"}, {"text", "careful"}}));
    EXPECT_EQ(log.log()[2].value("sender"), QVariant(QString("")));

    console.clear();
    // A line passes when its level is at or above the active one. kLogNone ranks above kLogFatal,
    // so as a threshold it stops even fatal lines, while a line traced at kLogNone itself still
    // comes through.
    log.setActiveLogLevel(app::kLogNone);
    log.trace("fatal", app::kLogFatal);
    log.trace("none", app::kLogNone);
    EXPECT_EQ(console, QStringList{"NONE: none"});

    log.setActiveLogLevel(app::kLogAll);
    // Keeping and printing are separate: with activities off a line may reach the console, but the
    // list stays empty.
    log.setLogActivities(false);
    log.applicationDidReset();
    log.trace("printed only", app::kLogDebug);
    EXPECT_TRUE(log.log().empty());
    log.setLogActivities(true);
    // Five more than the limit are traced, numbered from 0. Entries 0 to 4 have to make room,
    // which leaves "5" at the front.
    for (std::size_t i = 0; i < app::TVLog::kMaxActivities + 5; ++i)
        log.trace(QString::number(i), app::kLogDebug);
    EXPECT_EQ(log.log().size(), app::TVLog::kMaxActivities);
    EXPECT_EQ(log.log().front().value("text"), QVariant(QString("5"))) << "the oldest entries go first";
}

// Without a sink (a start with no script) a console line keeps to the log's threshold, as the
// leveled log's own lines do; a sink hears every line.
TEST_F(Foundation, ConsoleLinesWithoutASinkKeepToTheThreshold)
{
    auto& log = app::TVLog::getInstance();
    app::setConsoleSink(nullptr);
    log.setActiveLogLevel(app::kLogWarning);
    {
        // The block bounds the capture's lifetime, so it is over before the threshold changes and
        // the next one begins.
        testsupport::StdoutCapture out;
        // No level is given here, and the default one lies below kLogWarning, so this line is held
        // back while the next one, with an explicit level, is printed.
        app::consoleLine("WeatherManager requests somewhere");
        app::consoleLine("the saved routes could not be read", app::kLogWarning);
        log.trace("careful", app::kLogWarning);
        log.trace("dropped", app::kLogInfo);
        EXPECT_EQ(out.lines(), (std::vector<std::string>{"the saved routes could not be read", "WARNING: careful"}));
    }
    log.setActiveLogLevel(app::kLogNone);
    {
        testsupport::StdoutCapture out;
        app::consoleLine("failed to create GL context", app::kLogError);
        EXPECT_EQ(out.text(), "");
    }
    log.setActiveLogLevel(app::kLogWarning);
    QStringList heard;
    app::setConsoleSink([&heard](const QString& line) { heard << line; });
    // The same default level that was silent on stdout above reaches the sink, although the
    // threshold is again kLogWarning.
    app::consoleLine("detail");
    EXPECT_EQ(heard, QStringList{"detail"});
}

TEST_F(Foundation, TheBusDeliversAsPostedAndDirectPostsReachIt)
{
    auto& bus = app::NotificationManager::getInstance();
    std::vector<std::optional<QVariantMap>> infos;
    // Its value is never used: the address serves as the owner's identity, under which the bus
    // registers and removes callbacks.
    int listener = 0;
    bus.addListener(&listener, [&](const platform::Notification& n) { infos.push_back(n.userInfo); },
                    app::kNotificationMapMoved);
    bus.addListener(&listener, [&](const platform::Notification& n) { infos.push_back(n.userInfo); },
                    app::kNotificationMapMoved);
    bus.addListener(&listener, [&](const platform::Notification&) { infos.push_back(QVariantMap{{"other", 1}}); },
                    app::kNotificationFilter);
    // Posted without user info, the callbacks get an empty optional, not an empty map.
    bus.notifyListeners(app::kNotificationMapMoved);
    ASSERT_EQ(infos.size(), 2u) << "registered twice, heard twice";
    EXPECT_FALSE(infos[0].has_value());

    // Posted straight on the centre, it reaches the bus's listeners.
    infos.clear();
    app::NotificationManager::defaultCenter().post(app::kNotificationMapMoved, {}, QVariantMap{{"compositeId", 0}});
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]->value("compositeId"), QVariant(0));

    infos.clear();
    // Removal goes by owner and name together, so the kNotificationFilter callback of the same
    // owner survives. Of the two posts that follow, just the second adds an entry.
    bus.removeListener(&listener, app::kNotificationMapMoved);
    bus.notifyListeners(app::kNotificationMapMoved);
    bus.notifyListeners(app::kNotificationFilter);
    EXPECT_EQ(infos.size(), 1u) << "one removal removed both; the other name stays";
    // The bus is a singleton and outlives this test, while the callbacks refer to its local
    // variables. They must be gone before those variables are.
    bus.removeListener(&listener, app::kNotificationFilter);
}

// The smallest value object a result list can hold. Its fixed id lets the test recognise it when
// the model hands it back.
class Company : public app::BaseValueObject {
public:
    QString getId() const override { return "c1"; }
};

TEST_F(Foundation, TheModelStartsFromItsDefaultsAndSelectsListsByFilter)
{
    app::AppModel model;
    EXPECT_EQ(model.mapType, 1);
    EXPECT_TRUE(model.nauticalMilesActive);
    EXPECT_EQ(model.activeSearchType, -1);
    EXPECT_TRUE(model.remoteNotificationsSupported);
    EXPECT_FALSE(model.instrumentsFullOn);
    EXPECT_EQ(model.splitType, 1u);
    EXPECT_EQ(model.totalHitCountForFilterState(110), 0);
    EXPECT_EQ(model.searchResultsForFilterState(110), nullptr);

    auto results = std::make_shared<app::FullMapApiSearchResultsVO>();
    results->ypResults = std::make_shared<app::CompanySearchResults>();
    // The total is set apart from the list's length: 40 hits are claimed while one is loaded. That
    // is how totalHitCount and hitCount can be told apart below.
    results->ypResults->totalHits = 40;
    results->ypResults->results.push_back(std::make_shared<Company>());
    results->webshopResults = std::make_shared<app::CompanySearchResults>();
    results->webshopResults->totalHits = 7;
    model.searchResults = results;
    model.filterState = 110;
    EXPECT_EQ(model.totalHitCountForCurrentFilterState(), 40);
    EXPECT_EQ(model.hitCountForCurrentFilterState(), 1);
    EXPECT_EQ(model.valueObjectForCurrentFilterStateAtIndex(0)->getId(), "c1");
    // The list holds one object, so index 1 is just past its end and gives null rather than
    // reading beyond it.
    EXPECT_EQ(model.valueObjectForCurrentFilterStateAtIndex(1), nullptr);
    EXPECT_EQ(model.totalHitCountForFilterState(114), 0) << "the web shop list is not selected by filter";
    EXPECT_EQ(model.webshopSearch()->totalHits, 7);
    EXPECT_EQ(model.totalHitCountForFilterState(111), 0);

    auto info = std::make_shared<app::CommonSearchResults>();
    // Set to true beforehand, so that the false read back shows that registering the results
    // clears the mark.
    info->lastSearchWasAppend = true;
    model.registerInfopageResults(info);
    EXPECT_FALSE(model.infoPageSearch->lastSearchWasAppend);
    model.clearCurrentSearch();
    EXPECT_EQ(model.companySearch(), nullptr);
}

TEST_F(Foundation, DeviceSizeIsTheWindowsOnAPhoneAndTheStoredOneOnATablet)
{
    app::AppModel model;
    // The size is stored, but on a phone it must not be used: without a window the answer is 0 x
    // 0.
    model.setDeviceSize({768, 1024});
    EXPECT_EQ(model.deviceSize(), QSizeF(0, 0)) << "no window yet";
    QWidget window;
    window.resize(320, 480);
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(model.deviceSize(), QSizeF(320, 480));
    window.resize(480, 320);
    EXPECT_EQ(model.deviceSize(), QSizeF(480, 320)) << "follows the rotation";
    // From here the device is a tablet. The window is still there at 480 x 320, so the 768 x 1024
    // expected next can come from nowhere but the stored size.
    start(platform::Device::Idiom::Pad);
    EXPECT_EQ(model.deviceSize(), QSizeF(768, 1024));
}

TEST_F(Foundation, LocalisationWaitsForTheSettingsAndFallsBackToTheKey)
{
    // The strings file is written before start(), so it is in the bundle when the application
    // comes up.
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"), "\"meters\" = \"metres\";");
    start();
    app::TXLocalizedString lookup;
    // The key is found, so neither the key nor the default "m" is returned. The lookup works
    // already, yet does not count as initialized until the settings have been refreshed.
    EXPECT_EQ(lookup.localizedStringForKey("meters", "m", "Units"), "metres");
    EXPECT_FALSE(lookup.initialized());
    settings().refreshSettings();
    // A missing key comes back as itself; the default "value" is passed over.
    EXPECT_EQ(lookup.localizedStringForKey("missing_key", "value"), "missing_key");
    EXPECT_TRUE(lookup.initialized());
}

TEST(CheckedFormat, FillsOnlyFormatsThatFitTheirArguments)
{
    // Some results need a second look. The width in %05d counts the sign, so -9 becomes -0009.
    // 1.005 has no exact double and the nearest lies just below it, so %.2f gives 1.00. %f takes
    // the integer 2, though %d refuses 1.5 further down.
    const std::tuple<const char*, QVariantList, QString> fitting[] = {
        {"plain", {}, "plain"},
        {"%@,%@", {QString("a"), 2}, "a,2"},
        {"%d%%", {qint64(-42)}, "-42%"},
        {"[%5d|%-4d|%05d]", {7, 8, -9}, "[    7|8   |-0009]"},
        {"%x %X %#o %lu", {255, 255, 8, 3}, "ff FF 010 3"},
        {"%.2f %f %+.1f", {1.005, 2, 3.0}, "1.00 2.000000 +3.0"},
        {"%e", {12345.678}, "1.234568e+04"},
        {"%s/%ld", {QString("z"), qint64(10)}, "z/10"},
    };
    for (const auto& [format, arguments, expected] : fitting) {
        QString error;
        const auto text = app::checkedFormat(format, arguments, &error);
        ASSERT_TRUE(text.has_value()) << format << ": " << error.toStdString();
        EXPECT_EQ(*text, expected) << format;
    }
    // Refused are too few or too many arguments, arguments of the wrong kind, the conversions %n,
    // %p and %c, numbered arguments, a width taken from an argument, a lone percent sign at the
    // end and an oversized width.
    const std::pair<const char*, QVariantList> refused[] = {
        {"%@ %@", {QString("one")}},   {"%@", {QString("a"), QString("b")}},
        {"%d", {QString("1")}},        {"%d", {1.5}},
        {"%s", {3}},                   {"%n", {1}},
        {"%p", {1}},                   {"%c", {65}},
        {"%1$@", {QString("a")}},      {"%*d", {3, 4}},
        {"100%", {}},                  {"%99999d", {1}},
    };
    for (const auto& [format, arguments] : refused) {
        QString error;
        EXPECT_FALSE(app::checkedFormat(format, arguments, &error).has_value()) << format;
        // A refusal must also say why, since callers get no text to go by.
        EXPECT_FALSE(error.isEmpty()) << format;
    }
}

} // namespace

#if defined(__GLIBC__)
// A large answer arrives as pieces of 64 KiB on the heap, between small allocations that stay:
// freed, the allocator keeps their pages (none is at the heap's end, where a free alone would
// give them back) until they are asked for.
TEST(FreedMemory, FreedPiecesBetweenLiveBlocksLeaveTheResidentSet)
{
    // Below glibc's default mmap threshold of 128 KiB, so the pieces come from the heap; a block
    // with a mapping of its own would leave memory as soon as it is freed.
    constexpr std::size_t kPiece = 64 * 1024;
    constexpr int kPieces = 64;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::vector<char*> pieces, kept;
    for (int i = 0; i < kPieces; ++i) {
        pieces.push_back(static_cast<char*>(__libc_malloc(kPiece)));
        ASSERT_NE(pieces.back(), nullptr);
        // Writing to the piece brings its pages into memory; untouched ones would not be resident
        // and the count would start too low.
        std::memset(pieces.back(), 1, kPiece);
        // The small block keeps this piece from merging with the next one when both are free.
        kept.push_back(static_cast<char*>(__libc_malloc(64)));
    }
    for (char* piece : pieces)
        __libc_free(piece);
    // The whole pages inside each freed piece (past the allocator's own words at its start)
    // that are in memory; a page no longer mapped counts as handed back.
    const auto residentPages = [&] {
        std::size_t resident = 0, pages = 0;
        for (char* piece : pieces) {
            // Rounded up here and down for the end, so pages shared with neighbours are left out.
            // With 4 KiB pages a piece at 0x10010 gives 0x11000 to 0x20000, which is 15 pages. The
            // piece is already freed: its address is used, its content never read.
            const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(piece) + 64 + page - 1) & ~(page - 1);
            const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(piece) + kPiece) & ~(page - 1);
            std::vector<unsigned char> in((to - from) / page);
            pages += in.size();
            // mincore fails when part of the range is unmapped. The pages were added to the total
            // just before, so the piece counts with none resident.
            if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0)
                continue;
            // Just the lowest bit tells whether the page is resident; the others are reserved.
            for (unsigned char flags : in)
                resident += flags & 1;
        }
        return std::make_pair(resident, pages);
    };
    const auto [held, pages] = residentPages();
    // The trim runs on a worker once the event loop has turned and the delay has passed.
    app::releaseFreedMemory();
    QElapsedTimer waited;
    waited.start();
    while (app::freedMemoryReleasePending() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The flag may clear before the worker is through, so the pool has to be idle before pages are
    // counted again.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    // Counted before the small blocks are freed: without them the pieces could merge and the heap
    // shrink by itself, hiding whether the release did anything.
    const std::size_t left = residentPages().first;
    for (char* block : kept)
        __libc_free(block);
    // With 15 pages in each of the 64 pieces, 960 in all, more than 720 must be resident before
    // the release and fewer than 120 after it.
    EXPECT_GT(held, pages * 3 / 4) << "freed pages the allocator keeps for reuse";
    EXPECT_LT(left, pages / 8) << "of " << pages << " pages, " << held << " before";
}
#endif
