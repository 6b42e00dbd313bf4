// The map view's map types and its layers' tile URLs, over the recording engine.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "foundation/NotificationManager.h"
#include "map/GridalInterface.h"
#include "map/MapVersionManager.h"
#include "map/MapViewController.h"
#include "support/QtPrinters.h"

#include <json/json.h>

namespace {

using apptest::RecordingEngine;
using app::MapViewController;

// The recorded text of a setLayerVisible call ends with this suffix, while an executeOnLayer call
// holds the same flag inside its JSON; so visible() appends it, and configure() and reload() do
// not.
const QString kStop = " (stop at first success)";

// Built as the exact recorded text, since the tests compare whole strings: key order and spacing
// count as much as the values.
QString visible(int layer, bool flag)
{
    return QString(R"({"setLayerVisible":{"id":%1,"visible":%2}})").arg(layer).arg(flag ? "true" : "false") + kStop;
}

// The layer number fills both %1 places, the outer id and the one inside the configure query. The
// template goes in last, and its own %l, %x and %y stay as they are because QString::arg only
// replaces a % followed by digits.
QString configure(int layer, const QString& templateUrl)
{
    // Hidden map layers too: the map types not shown must not keep their old tiles.
    return QString(R"({"executeOnLayer":{"execute-on-hidden":true,"id":%1,"query":{"configure":{"id":%1,"servers":[{"urls":["%2"]}]}},)"
                   R"("stop-at-first-success":true}})")
        .arg(layer)
        .arg(templateUrl);
}

QString reload(int layer)
{
    return QString(
               R"({"executeOnLayer":{"execute-on-hidden":true,"id":%1,"query":{"reloadTiles":null},"stop-at-first-success":true}})")
        .arg(layer);
}

QVariantMap tileSettings()
{
    QVariantMap tiles;
    for (const char* key : {"NORMAL_MAP", "AERIAL_MAP", "NAUTICAL_MAP", "HYBRID_MAP"}) {
        const QString name = QString(key).toLower();
        tiles[key] = "http://127.0.0.1/" + name + "/%l/%x/%y?v=";
        tiles[QString(key) + "_RETINA"] = "http://127.0.0.1/" + name + "@2x/%l/%x/%y?v=";
    }
    tiles["DEFAULT_MAP_VERSION"] = "m1";
    tiles["DEFAULT_AERIAL_VERSION"] = "a1";
    tiles["DEFAULT_HYBRID_VERSION"] = "h1";
    tiles["DEFAULT_NAUTICAL_VERSION"] = "n1";
    return tiles;
}

class MapTypes : public apptest::AppFixture {
protected:
    void TearDown() override
    {
        // The view is destroyed first, while the interface and the base fixture are still in
        // place.
        view.reset();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }

    // A start with these tile settings, then a map view with a new composite (id 0).
    void startWith(const QVariantMap& tiles)
    {
        setBundle("2.1", "production", QVariantMap{{"MAP_TILE_URLS", tiles}});
        start();
        settings().refreshSettings();
        apptest::writeFile(bundle.filePath("map.json"), "{}");
        view = std::make_unique<MapViewController>(nullptr);
        view->loadViewIfNeeded();
        // Drops whatever loading the view recorded, so that the first queries() of a test starts
        // with what setComposite causes.
        engine.calls.clear();
        ASSERT_TRUE(view->setComposite(bundle.filePath("map.json")));
    }
    // The queries sent to composite 0 since the last call.
    QStringList queries()
    {
        QStringList sent;
        // Only queries whose first key begins with s or e are kept, which lets setLayerVisible and
        // executeOnLayer through. The "execute 0 " prefix is cut off, leaving the text that
        // visible(), configure() and reload() build.
        for (const QString& call : engine.calls)
            // The camera question a new composite asks is not about its layers.
            if ((call.startsWith("execute 0 {\"s") || call.startsWith("execute 0 {\"e")) &&
                !call.contains("{\"getPosition\":"))
                sent << call.mid(QString("execute 0 ").size());
        // Emptying the record makes each call return only what is new; tests also call queries()
        // just to discard the setup's traffic.
        engine.calls.clear();
        return sent;
    }

    RecordingEngine engine;
    std::unique_ptr<MapViewController> view;
};

// The layers are always visited in the order 1, 3, 2, 4. Type 3 shows layer 1 and type 1 shows
// layer 3. Type 4 shows two layers, so layer 2 is first hidden with the others and then shown
// again before layer 4. The unknown type 9 hides all four, yet mapType() still returns it.
TEST_F(MapTypes, EachTypeShowsItsLayersInTheOrderGiven)
{
    startWith(tileSettings());
    queries();
    const struct {
        int type;
        QStringList calls;
    } cases[] = {
        {3, {visible(1, true), visible(3, false), visible(2, false), visible(4, false)}},
        {1, {visible(1, false), visible(3, true), visible(2, false), visible(4, false)}},
        {2, {visible(1, false), visible(3, false), visible(2, true), visible(4, false)}},
        {4, {visible(1, false), visible(3, false), visible(2, false), visible(2, true), visible(4, true)}},
        {9, {visible(1, false), visible(3, false), visible(2, false), visible(4, false)}},
    };
    // The cases share one view, so each switch starts from the type before it, and the full list
    // is expected whatever was already showing.
    for (const auto& c : cases) {
        view->setMapType(c.type);
        EXPECT_EQ(queries(), c.calls) << c.type;
        EXPECT_EQ(view->mapType(), c.type);
    }
}

TEST_F(MapTypes, ANewCompositeConfiguresEveryLayerThenShowsTheNauticalChart)
{
    // Whatever the defaults hold from before.
    platform->defaults().setObject(MapViewController::urlDefaultKey(3), QString("http://127.0.0.1/old"));
    startWith(tileSettings());
    const QString at = "http://127.0.0.1/%1@2x/%l/%x/%y?v=%2";
    // Configuring runs in the order 1, 2, 4, 3 and reloading in the order 2, 1, 3, with no reload
    // for layer 4. The visibility calls that follow are those of map type 1.
    EXPECT_EQ(queries(), QStringList({configure(1, at.arg("normal_map", "m1")),
                                      configure(2, at.arg("aerial_map", "a1")),
                                      configure(4, at.arg("hybrid_map", "h1")),
                                      configure(3, at.arg("nautical_map", "n1")), reload(2), reload(1), reload(3),
                                      visible(1, false), visible(3, true), visible(2, false), visible(4, false)}));
    // The URLs are remembered without their versions.
    EXPECT_EQ(platform->defaults().object("URLForLayer3").toString(), "http://127.0.0.1/nautical_map@2x/%l/%x/%y?v=");
    EXPECT_EQ(view->mapType(), 1);
}

TEST_F(MapTypes, TheScreenScaleChoosesTheKeys)
{
    // Scales 2 and 3 both take the _RETINA entry; only scale 1 takes the plain one. The scale is
    // set before startWith() because the view is made there.
    for (const int s : {1, 2, 3}) {
        scale = s;
        startWith(tileSettings());
        EXPECT_EQ(view->mapURL(), s == 1 ? "http://127.0.0.1/normal_map/%l/%x/%y?v="
                                         : "http://127.0.0.1/normal_map@2x/%l/%x/%y?v=")
            << s;
        // The view and the version manager's instance are dropped before the next round, so each
        // scale starts with new ones.
        view.reset();
        app::MapVersionManager::resetInstance();
    }
}

TEST_F(MapTypes, SettingsAndVersionsReconfigureOnlyWhenSomethingChanged)
{
    startWith(tileSettings());
    queries();
    auto& bus = app::NotificationManager::getInstance();

    // The same URLs again: nothing is sent.
    bus.notifyListeners(app::kNotificationSettingsReceived);
    // A settings notice alone is not enough to send anything: the URLs and versions have to differ
    // from those already configured.
    EXPECT_EQ(queries(), QStringList());

    // A new version of one layer reconfigures all four and reloads three.
    app::MapVersionManager::getInstance().setNauticalVersionNumber("n2");
    bus.notifyListeners(app::kNotificationMapVersionReceived);
    const QStringList sent = queries();
    ASSERT_EQ(sent.size(), 7) << sent.join('\n');
    // Four configure queries come first, at indexes 0 to 3, so the reloads begin at index 4.
    EXPECT_EQ(sent.mid(4), QStringList({reload(2), reload(1), reload(3)}));
    Json::Value layer3;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The suffix is not JSON, so the text can only be parsed below if it is absent.
    ASSERT_FALSE(sent[3].endsWith(kStop)) << "executeOnLayer carries the flag itself";
    const std::string text = sent[3].toStdString();
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &layer3, nullptr));
    Json::Value expected;
    const std::string wanted = R"({"executeOnLayer":{"id":3,"stop-at-first-success":true,"execute-on-hidden":true,"query":{"configure":)"
                               R"({"id":3,"servers":[{"urls":["http://127.0.0.1/nautical_map@2x/%l/%x/%y?v=n2"]}]}}}})";
    ASSERT_TRUE(reader->parse(wanted.data(), wanted.data() + wanted.size(), &expected, nullptr));
    // Compared as parsed values, because the expected text above lists its keys in another order
    // than the recorded one.
    EXPECT_EQ(layer3, expected);

    // New settings with another URL for one layer reconfigure too.
    QVariantMap changed = tileSettings();
    // The _RETINA key is the one changed because the fixture's scale selects it, as the @2x URLs
    // above show.
    changed["AERIAL_MAP_RETINA"] = "http://127.0.0.1/new-aerial/%l/%x/%y?v=";
    settings().setAppSettings(QVariantMap{{"MAP_TILE_URLS", changed}});
    bus.notifyListeners(app::kNotificationSettingsReceived);
    // Index 1 is layer 2's place in the configure order. value() gives an empty string if fewer
    // queries were sent, so a missing one fails the comparison instead of reading past the end.
    EXPECT_EQ(queries().value(1), configure(2, "http://127.0.0.1/new-aerial/%l/%x/%y?v=a1"));
}

TEST_F(MapTypes, ALayerWithoutUrlOrVersionKeepsItsServers)
{
    QVariantMap tiles = tileSettings();
    // The plain HYBRID_MAP entry stays, and layer 4 is still not configured: the missing _RETINA
    // URL is not replaced by it.
    tiles.remove("HYBRID_MAP_RETINA");
    tiles.remove("DEFAULT_AERIAL_VERSION");
    startWith(tiles);
    const QString at = "http://127.0.0.1/%1@2x/%l/%x/%y?v=%2";
    // Layer 4 lacks its URL and layer 2 its version, so only 1 and 3 are configured. The three
    // reloads are unchanged and still include layer 2.
    EXPECT_EQ(queries().mid(0, 5), QStringList({configure(1, at.arg("normal_map", "m1")),
                                                configure(3, at.arg("nautical_map", "n1")), reload(2), reload(1),
                                                reload(3)}));
    EXPECT_FALSE(platform->defaults().object("URLForLayer4").isValid());
}

} // namespace
