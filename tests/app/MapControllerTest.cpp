// The map controller over a recording engine whose camera answers like a flat Mercator map
// (centre, scale, rotation): lock modes and tracking, the buttons and callout, the search
// points; and the containers around it (split screen, right-side panel, home menu stack).
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "boating/RoutePages.h"
#include "boating/WeatherViewController.h"
#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "location/LocationManager.h"
#include "map/GridalInterface.h"
#include "map/MapController.h"
#include "search/AddressRecords.h"
#include "search/PlaceRecords.h"
#include "shell/SplitViewController.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"

#include <QLabel>

#include <json/json.h>

#include <cmath>

namespace {

using apptest::writeFile;
using platform::LocationFix;
namespace ui = app::ui;

// Must agree with the sizes used elsewhere: a view of 320 x 480 points times 2 gives the camera's
// 640 x 960 pixels, so changing one without the others shifts each expected view point.
constexpr double kScale = 2; // device pixels per point
// The unit is longitude / 180, so one pixel is 0.00018 degrees of longitude and the 640 pixel
// width spans about 0.115 degrees.
constexpr double kUnitsPerPixel = 1e-6;

// A course of -1 stands for a fix without a known course; the tracking test relies on this to get
// the controller's fallback rotation.
LocationFix fixAt(double latitude, double longitude, double course = -1)
{
    LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.course = course;
    return fix;
}

// Divided by pi so that y has the same unit as longitude / 180. One scale then serves both axes,
// and a rotation keeps distances on the screen.
double mercatorY(double latitude)
{
    return std::asinh(std::tan(latitude * M_PI / 180)) / M_PI;
}

// Exact inverse of mercatorY, so a coordinate taken to a pixel and back differs by no more than
// rounding.
double latitudeOf(double y)
{
    return std::atan(std::sinh(y * M_PI)) * 180 / M_PI;
}

// A camera the map view's questions are answered from: a centre, a fixed scale and the
// engine's rotation value; moves take effect at once.
struct Camera {
    double x = 10.0 / 180, y = mercatorY(59.0);
    double rotationValue = 0; // as the engine keeps it (360 - the map's rotation)
    double width = 640, height = 960;
    int positions = 0, boxes = 0;
    Json::Value lastBox; // the last "setDisplayBoundingBox" parameters
    QStringList positionQueries;

    // Turns the engine's value into the map's own angle: 240 gives 120 and 0 stays 0. Without the
    // special case an unrotated map would report 360 and fail the comparison with 0.
    double mapRotation() const { return rotationValue > 0 ? 360 - rotationValue : 0; }
    // Engine pixels (from the bottom left) to a coordinate and back.
    std::pair<double, double> at(double px, double py) const
    {
        // Undoes pixelOf: the pixel offset from the centre is scaled to map units and turned by
        // the negative angle before the centre is added. The two methods must keep opposite signs
        // here.
        const double a = -mapRotation() * M_PI / 180;
        const double dx = (px - width / 2) * kUnitsPerPixel, dy = (py - height / 2) * kUnitsPerPixel;
        const double wx = x + dx * std::cos(a) - dy * std::sin(a), wy = y + dx * std::sin(a) + dy * std::cos(a);
        return {latitudeOf(wy), wx * 180};
    }
    std::pair<double, double> pixelOf(double latitude, double longitude) const
    {
        // A positive angle turns the world anticlockwise on the screen, with y growing upwards. At
        // a map rotation of 90 a place due east of the centre lands straight above it, so a boat
        // on course 90 points up.
        const double a = mapRotation() * M_PI / 180;
        // Longitudes are not wrapped at 180 degrees, so a place just across that meridian comes
        // out a whole world away. The meridian test therefore reads the bounding box and no
        // pixels.
        const double dx = longitude / 180 - x, dy = mercatorY(latitude) - y;
        return {width / 2 + (dx * std::cos(a) - dy * std::sin(a)) / kUnitsPerPixel,
                height / 2 + (dx * std::sin(a) + dy * std::cos(a)) / kUnitsPerPixel};
    }
    // A view point (points from the top left) of a coordinate.
    QPointF viewPoint(double latitude, double longitude) const
    {
        // Flips y, since engine pixels count from the bottom and view points from the top, then
        // divides by the scale. The centre pixel (320, 480) becomes the point (160, 240).
        const auto [px, py] = pixelOf(latitude, longitude);
        return {px / kScale, (height - py) / kScale};
    }
    // Moves the camera behind the controller's back: neither the counter nor the list of position
    // queries changes, so tests can arrange a scene without disturbing what they check.
    void centreOn(double latitude, double longitude)
    {
        x = longitude / 180;
        y = mercatorY(latitude);
    }

    // Stands in for the engine's query call. The reply goes to out and the result is true on each
    // path, so a query unknown to the camera still succeeds, with an empty reply.
    bool answer(const std::string& text, std::string& out)
    {
        Json::Value query;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        // The order of the conditions matters: a member may be looked up only once the parsed
        // value is known to be an object. Whatever is not a layer query gets an empty list.
        if (!reader->parse(text.data(), text.data() + text.size(), &query, nullptr) || !query.isObject() ||
            !query["executeOnLayer"].isObject()) {
            out = "[]";
            return true;
        }
        const Json::Value inner = query["executeOnLayer"]["query"];
        // The operation is named by the key of the inner object and its parameters are the value
        // under that key. Just the first key is looked at, so one query carries one operation.
        const std::string name = inner.getMemberNames().empty() ? "" : inner.getMemberNames().front();
        const Json::Value p = inner[name];
        Json::Value result(Json::objectValue);
        if (name == "getPositionForScreenCoordinate") {
            const auto [lat, lon] = at(p["x"].asDouble(), p["y"].asDouble());
            result["latitude"] = lat;
            result["longitude"] = lon;
        } else if (name == "getScreenCoordinateForPosition") {
            const auto [px, py] = pixelOf(p["latitude"].asDouble(), p["longitude"].asDouble());
            result["x"] = px;
            result["y"] = py;
        } else if (name == "getIconScreenCoordinate" && boat) {
            // Answers with the boat's place whichever icon was asked for. Unlike
            // getScreenCoordinateForPosition, y is counted from the top here. Before the first fix
            // there is no boat and the reply is an empty object.
            const auto [px, py] = pixelOf(boat->latitude, boat->longitude);
            result["x"] = px;
            result["y"] = height - py;
        } else if (name == "getRotation") {
            result["value"] = rotationValue;
        } else if (name == "setRotation") {
            rotationValue = p["value"].asDouble();
        } else if (name == "setPosition") {
            // The jump is immediate whatever time was asked for. The level and time are only
            // written down, with lod=-1 when the query leaves the zoom alone and time=0 when it
            // gives no duration.
            ++positions;
            centreOn(p["latitude"].asDouble(), p["longitude"].asDouble());
            positionQueries << QString("lod=%1 time=%2")
                                   .arg(p.isMember("lod") ? p["lod"].asInt() : -1)
                                   .arg(p.isMember("time") ? p["time"].asInt() : 0);
        } else if (name == "setDisplayBoundingBox") {
            // The box is recorded but the camera stays put, so tests of framing check the box
            // itself and not where points land on the screen.
            ++boxes;
            lastBox = p;
        }
        out = Json::writeString(Json::StreamWriterBuilder(), result);
        return true;
    }
    // Empty until the first deliver(), which keeps it equal to the latest fix.
    std::optional<LocationFix> boat;
};

// Without a coordinate roadCoordinates is left as constructed, which makes a search result that
// can be selected but not put on the map. The id is what getId() returns and what the icon's id is
// derived from.
std::shared_ptr<app::MapLocation> place(const QString& id, std::optional<std::pair<double, double>> at)
{
    auto made = std::make_shared<app::MapLocation>();
    made->addressId = id;
    if (at) {
        made->roadCoordinates = std::make_shared<app::BaseLocation>();
        made->roadCoordinates->location = fixAt(at->first, at->second);
    }
    return made;
}

// Joins the recording engine to the Camera: the controller's queries reach Camera::answer, and
// tests then read the camera, the recorded calls or the controller. A test normally calls make()
// first and then deliver() or post().
class MapControllerTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Each description file contains its own name, so the recorded engine calls reveal which
        // of the three was loaded.
        for (const char* name : {"talvo", "talvo@2x", "talvo@3x"})
            writeFile(bundle.filePath(QString("%1.json").arg(name)), QString(R"({"file":"%1"})").arg(name).toUtf8());
        writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                  "\"boat_position_lock_fixed\" = \"Fixed\";\n\"boat_position_lock_course\" = \"Course up\";\n"
                  "\"boat_position_lock_free\" = \"Free\";\n");
        app::LocationManager::resetInstance();
        app::AppModel::getAppModel().appModelSetup();
        // The callback refers to the fixture's camera, so a test may change the camera at any
        // moment and the next query sees it.
        engine.onExecute = [this](const std::string& query, std::string& out) { return camera.answer(query, out); };
    }
    void TearDown() override
    {
        // The controller goes before the singletons are reset, so it is not left alive across
        // their replacement.
        controller.reset();
        // This hook is static and outlives the fixture. Left set, it would make later tests treat
        // each finished search as a refresh and skip the zoom.
        app::MapController::searchAfterUserMovedMap() = nullptr;
        app::LocationManager::resetInstance();
        app::CoreDataManager::resetInstance();
        app::GridalInterface::reset();
        app::AppModel::getAppModel().appModelSetup();
        AppFixture::TearDown();
    }

    // A new start of the application, with nothing left over the old platform.
    void restart(platform::Device::Idiom idiom = platform::Device::Idiom::Phone)
    {
        // Leaves no controller behind; a test that needs one has to call make() again afterwards.
        controller.reset();
        app::LocationManager::resetInstance();
        app::CoreDataManager::resetInstance();
        start(idiom);
    }
    // A controller whose view is 320 x 480 points.
    app::MapController& make(const QVariant& editing = {})
    {
        // When a controller already exists the new one is constructed first and the old one
        // destroyed by the assignment, so both exist for a moment. Call restart() or reset the
        // pointer first if that matters.
        controller = std::make_unique<app::MapController>();
        // The edit mode is set before the view is first asked for here. An empty variant gives the
        // ordinary map, a route gives the map for editing it.
        controller->showModalEditMode(editing);
        controller->view()->resize(320, 480);
        controller->view()->show();
        return *controller;
    }
    void deliver(const LocationFix& fix)
    {
        // The camera's boat is set before the fix is sent, because the controller may ask for the
        // boat's pixel while it handles the fix and would otherwise get the previous place.
        camera.boat = fix;
        app::LocationManager::getInstance();
        platform->location().startUpdatingLocation();
        ASSERT_TRUE(platform->location().setFix(fix));
    }
    QString calloutText() const { return controller->lockCallout()->titleLabel()->text(); }
    // Tests check the effect as soon as this returns, so listeners have to run within the call. A
    // missing info stays distinct from an empty map.
    void post(const char* name, const QVariant& object = {}, std::optional<QVariantMap> info = std::nullopt)
    {
        app::NotificationManager::getInstance().notifyListeners(name, object, std::move(info));
    }

    // Members are destroyed in reverse order, so the controller would go before the camera and
    // engine it talks to even without TearDown. Keep it declared last.
    apptest::RecordingEngine engine;
    Camera camera;
    std::unique_ptr<app::MapController> controller;
};

// ---- The map view and the first fix

TEST_F(MapControllerTest, CompositeDescriptionFollowsTheScreenScale)
{
    const struct {
        int scale;
        const char* file;
    } cases[] = {{1, "talvo"}, {2, "talvo@2x"}, {3, "talvo@3x"}};
    for (const auto& c : cases) {
        scale = c.scale;
        restart();
        // Cleared between the restart and make() so that the count covers this controller alone.
        // The searched text includes the closing quote, so "talvo" does not match "talvo@2x".
        engine.calls.clear();
        make();
        EXPECT_TRUE(engine.calls.filter(QString(R"({"file":"%1"})").arg(c.file)).size() == 1) << c.scale;
    }
    // A fractional scale is not rounded to the nearest file: 1.5 takes the largest one.
    EXPECT_EQ(app::MapController::compositeDescriptionName(1.5), "talvo@3x");
    // The first map is the one that shows ships.
    EXPECT_TRUE(controller->mapViewController()->inherits("app::MapViewControllerWithAIS"));
}

TEST_F(MapControllerTest, FirstFixCentresAtLevel14AndFixesTheBoatOrStaysFreeWhileEditing)
{
    make();
    EXPECT_EQ(ui::alpha(controller->locationButton()), 0); // no location yet
    EXPECT_EQ(ui::alpha(controller->lockButton()), 0);
    deliver(fixAt(59.5, 10.5, 30));
    EXPECT_EQ(controller->locationMode(), app::MapController::kModeFixed);
    EXPECT_EQ(controller->trackingScreenRelativePoint(), QPointF(0.5, 0.5));
    // The buttons follow the camera's report of its move.
    controller->jsonCallback(0, R"({"action":"cameraPositionChange","options":{}})");
    // The first fix sets the zoom and jumps without animation; later moves by tracking carry
    // neither this level nor a zero time.
    EXPECT_EQ(camera.positionQueries.first(), "lod=14 time=0");
    EXPECT_NEAR(camera.viewPoint(59.5, 10.5).x(), 160, 0.5);
    EXPECT_EQ(ui::alpha(controller->lockButton()), 1);
    EXPECT_EQ(ui::alpha(controller->locationButton()), 1);
    EXPECT_TRUE(controller->gpsPoiAdded());

    // A map pushed to edit a route: free, and no lock button.
    auto route = app::CoreDataManager::getInstance().newRoute();
    ASSERT_TRUE(route);
    make(QVariant::fromValue(route));
    EXPECT_TRUE(controller->isInModalEditMode());
    // The place differs from the earlier fix, so the second controller is given a real movement
    // and still must not lock on to the boat.
    deliver(fixAt(59.5, 10.51, 30));
    EXPECT_EQ(controller->locationMode(), app::MapController::kModeFree);
    EXPECT_EQ(ui::alpha(controller->lockButton()), 0);
}

// ---- Lock modes, tracking, buttons

TEST_F(MapControllerTest, LockButtonCyclesFixedCourseFreeWithCalloutAndImages)
{
    make();
    deliver(fixAt(59.5, 10.5, 90));
    // The first fix has locked the map, so it is freed here to let the first press start the cycle
    // at fixed.
    controller->setLocationMode(app::MapController::kModeFree);
    const struct {
        int mode;
        const char* text;
        const char* image;
    } presses[] = {{app::MapController::kModeFixed, "Fixed", "LockFixed"},
                   {app::MapController::kModeCourse, "Course up", "LockCourse"},
                   {app::MapController::kModeFree, "Free", "LockFree"}};
    for (const auto& press : presses) {
        controller->didPressLockButton();
        EXPECT_EQ(controller->locationMode(), press.mode);
        EXPECT_EQ(calloutText(), press.text);
        EXPECT_EQ(controller->lockButtonImageName(), press.image);
        EXPECT_EQ(controller->boatPOISprite(), press.mode == app::MapController::kModeFree ? 1 : 3);
    }
    // Back to north up about the boat.
    EXPECT_NEAR(camera.mapRotation(), 0, 1e-9);
    // The scheduler's time moves only by these calls, so the three presses happen at one instant.
    // The callout is fully shown at 400 ms and gone at 3000 ms plus the fade.
    platform->scheduler().advance(400);
    EXPECT_EQ(ui::alpha(controller->lockCallout()), 1);
    platform->scheduler().advance(2600 + app::MapController::kCalloutFadeMs);
    EXPECT_EQ(ui::alpha(controller->lockCallout()), 0);
}

TEST_F(MapControllerTest, TrackingKeepsTheBoatOnTheTrackingPointAndTurnsToTheCourse)
{
    make();
    deliver(fixAt(59.5, 10.5, 30));
    // The boat a quarter in from the left, then course up.
    camera.centreOn(59.5, 10.5 + 160 * kScale * kUnitsPerPixel * 180 / 2);
    // The centre was moved 0.0288 degrees east, which is 160 pixels or 80 points, so the boat is
    // held at (80, 240).
    const QPointF held = camera.viewPoint(59.5, 10.5);
    controller->didPressLockButton(); // fixed: already fixed, so course
    ASSERT_EQ(controller->locationMode(), app::MapController::kModeCourse);
    const struct {
        double course;
        double rotation;
    } fixes[] = {{120, 120}, {-1, app::MapController::kUnknownCourse}, {300, 300}};
    // The place is the same in each round, so after the first one only the turn differs. The
    // centre must be worked out for the new rotation, or the boat would swing away from the held
    // point.
    for (const auto& f : fixes) {
        deliver(fixAt(59.5005, 10.501, f.course));
        EXPECT_NEAR(camera.mapRotation(), f.rotation, 1e-6) << f.course;
        const QPointF at = camera.viewPoint(59.5005, 10.501);
        EXPECT_NEAR(at.x(), held.x(), 0.05) << f.course;
        EXPECT_NEAR(at.y(), held.y(), 0.05) << f.course;
        // Tracking leaves the zoom as it is, hence lod=-1, and animates the move over 260 ms.
        EXPECT_TRUE(camera.positionQueries.last() == "lod=-1 time=260") << f.course;
    }
}

TEST_F(MapControllerTest, LockButtonShowsOnlyWhileTheBoatIsWellInsideTheView)
{
    make();
    deliver(fixAt(59.5, 10.5, 0));
    // The limit lies somewhere between 10 and 25 points from the edge. The last case puts the boat
    // right of the centre, 80 points from the right edge, where the button shows again.
    const struct {
        double inset;
        double alpha;
    } cases[] = {{25, 1}, {10, 0}, {240, 1}};
    for (const auto& c : cases) {
        // The boat `inset` points from the left edge.
        camera.centreOn(59.5, 10.5 + (160 - c.inset) * kScale * kUnitsPerPixel * 180);
        // The camera was moved directly and the controller has had no report of it, so the update
        // is asked for by hand.
        controller->updateButtonsVisibility();
        EXPECT_EQ(ui::alpha(controller->lockButton()), c.alpha) << c.inset;
        EXPECT_EQ(controller->lockCallout()->isHidden(), c.alpha == 0) << c.inset;
    }
    // The location button centres the boat; the mode stays.
    controller->didPressLocationButton();
    EXPECT_NEAR(camera.viewPoint(59.5, 10.5).x(), 160, 0.5);
    EXPECT_EQ(camera.positionQueries.last(), "lod=-1 time=260");
}

// ---- Search points

TEST_F(MapControllerTest, SearchPointsFollowTheFilterAndZoomUnlessARefresh)
{
    make();
    auto results = std::make_shared<app::FullMapApiSearchResultsVO>();
    // The three result sets share one coordinate and differ in their ids, so the id of the first
    // point tells which set was chosen. Each also holds one result without a place.
    const auto fill = [](app::CommonSearchResults& made, const QString& id) {
        made.results = {place(id, std::make_pair(59.9, 10.7)), place(id + "-nowhere", std::nullopt)};
    };
    results->ypResults = std::make_shared<app::CompanySearchResults>();
    results->wpResults = std::make_shared<app::PersonSearchResults>();
    results->geoResults = std::make_shared<app::MapSearchResults>();
    fill(*results->ypResults, "company");
    fill(*results->wpResults, "person");
    fill(*results->geoResults, "place");
    app::AppModel::getAppModel().searchResults = results;
    // 111, 110 and 112 select persons, companies and places; 114 also takes its points from the
    // place results.
    const struct {
        int filter;
        const char* first;
    } cases[] = {{111, "person"}, {110, "company"}, {112, "place"}, {114, "place"}};
    for (const auto& c : cases) {
        app::AppModel::getAppModel().filterState = c.filter;
        const int boxes = camera.boxes;
        post(app::kNotificationSearchCompleted);
        // The result without a place is still counted among the current points, although no icon
        // is added for it.
        ASSERT_EQ(controller->currentPois().size(), 2u) << c.filter;
        EXPECT_EQ(controller->currentPois().front()->getId(), c.first) << c.filter;
        EXPECT_EQ(camera.boxes, boxes + 1) << c.filter;
        EXPECT_EQ(controller->locationMode(), app::MapController::kModeFree);
    }
    // A refresh after the user moved the map replaces the points without zooming.
    app::MapController::searchAfterUserMovedMap() = [] { return true; };
    // The last case left the place results on the map, so finding a company afterwards proves that
    // the points were replaced.
    app::AppModel::getAppModel().filterState = 110;
    const int boxes = camera.boxes;
    post(app::kNotificationSearchCompleted);
    EXPECT_EQ(controller->currentPois().front()->getId(), "company");
    EXPECT_EQ(camera.boxes, boxes);
    // Only points with a place go on the map.
    EXPECT_EQ(engine.calls.filter("addIcon").filter("PoiTypePlace").filter("company-nowhere").size(), 0);

    // Results on both sides of the 180 degree meridian are framed across it, not round the world.
    app::MapController::searchAfterUserMovedMap() = nullptr;
    // The model shares this results object, so changing the list in place is enough, and the
    // filter is still 110 for companies.
    results->ypResults->results = {place("lau", std::make_pair(-17.2, -179.1)), place("taveuni", std::make_pair(-16.8, 179.9))};
    post(app::kNotificationSearchCompleted);
    // The minimum longitude is larger than the maximum when the box crosses the meridian. From
    // 179.9 east to -179.1 is one degree; sorting the numbers would give a box of 359 degrees.
    const double west = camera.lastBox["aabb-min-longitude"].asDouble(), east = camera.lastBox["aabb-max-longitude"].asDouble();
    EXPECT_GT(west, 179.0);
    EXPECT_LT(west, 179.9);
    EXPECT_GT(east, -179.1);
    EXPECT_LT(east, -178.0);
}

TEST_F(MapControllerTest, SelectionFromTheMapAndFromTheList)
{
    make();
    const auto here = place("here", std::make_pair(59.9, 10.7));
    const auto nowhere = place("nowhere", std::nullopt);
    controller->addPois({here, nowhere});
    QVariantList pressed;
    // The listener refers to local variables, so it must be removed before the test returns.
    app::NotificationManager::getInstance().addListener(
        this, [&](const platform::Notification& n) { pressed << n.object; }, app::kNotificationMapPOIPressed);
    const int logged = platform->recorders().analytics.entries().size();

    // A tap on an icon that is no search point finds nothing.
    controller->jsonCallback(0, R"({"action":"poiClicked","options":{"id":12345}})");
    // Options of the wrong type and text that does not parse must be ignored without a post.
    controller->jsonCallback(0, R"({"action":"poiClicked","options":"x"})");
    controller->jsonCallback(0, "not json");
    EXPECT_TRUE(pressed.isEmpty());
    controller->jsonCallback(0, QString(R"({"action":"poiClicked","options":{"id":%1}})").arg(app::iconIdForText("here")));
    ASSERT_EQ(pressed.size(), 1);
    // The variant is read back by its exact type, so the object has to travel as a pointer to the
    // base class; the posts below wrap it the same way.
    EXPECT_EQ(pressed.first().value<std::shared_ptr<app::BaseValueObject>>(), here);
    EXPECT_EQ(app::AppModel::getAppModel().selectedObjectId, "here");
    EXPECT_GT(platform->recorders().analytics.entries().size(), logged);

    // From the list: no post; the already selected object does nothing.
    app::AppModel::getAppModel().selectedObjectId = "other";
    post(app::kNotificationSelectPoi, QVariant::fromValue(std::shared_ptr<app::BaseValueObject>(here)));
    EXPECT_EQ(app::AppModel::getAppModel().selectedObjectId, "here");
    // A selection from the list must not be announced as a tap on the map, so the count stays at
    // one.
    EXPECT_EQ(pressed.size(), 1);

    // Showing an object without a place selects it and leaves the map where it is.
    const int positions = camera.positions;
    post(app::kNotificationShowOnMap, QVariant::fromValue(std::shared_ptr<app::BaseValueObject>(nowhere)));
    EXPECT_EQ(app::AppModel::getAppModel().selectedObjectId, "nowhere");
    EXPECT_EQ(camera.positions, positions);
    post(app::kNotificationShowOnMap, QVariant::fromValue(std::shared_ptr<app::BaseValueObject>(here)));
    EXPECT_EQ(camera.positionQueries.last(), "lod=15 time=300");
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationMapPOIPressed);
}

TEST_F(MapControllerTest, MapTypeOfAnotherMapLeavesThisOne)
{
    make();
    deliver(fixAt(59.5, 10.5, 0));
    // This controller answers to map id 1. A change addressed to id 2 must leave its type at 1.
    post(app::kNotificationMapTypeChanged, {}, QVariantMap{{"mapType", 2}, {"mapId", 2}});
    EXPECT_EQ(controller->mapViewController()->mapType(), 1);
    post(app::kNotificationMapTypeChanged, {}, QVariantMap{{"mapType", 2}, {"mapId", 1}});
    EXPECT_EQ(controller->mapViewController()->mapType(), 2);
    EXPECT_TRUE(controller->isMapDark());
    EXPECT_EQ(controller->boatPOISprite(), 2);
    // Route editing elsewhere hides the lock button of the main map.
    post(app::kNotificationRouteEditMode, {}, QVariantMap{{"editOn", true}});
    EXPECT_TRUE(controller->lockButton()->isHidden());
    post(app::kNotificationRouteEditMode, {}, QVariantMap{{"editOn", false}});
    EXPECT_FALSE(controller->lockButton()->isHidden());
}

// ---- Containers

TEST_F(MapControllerTest, SplitScreenAddsAndRemovesTheSecondMapOnlyWhenItChanges)
{
    app::SplitViewController split;
    split.view()->resize(600, 400);
    split.view()->show();
    ASSERT_NE(split.mapController1(), nullptr);
    EXPECT_EQ(split.mapController1()->splitIdentifier(), 1u);
    EXPECT_EQ(split.mapController1()->view()->geometry(), QRect(0, 0, 600, 400));
    // Steps run in order on one split view. Turning on a map already shown costs no layout, while
    // addressing map 1 keeps both maps but lays out once more.
    const struct {
        QVariant target;
        bool on;
        std::size_t maps;
        int runs; // layout runs added
    } steps[] = {{2, false, 1, 0}, {2, true, 2, 1}, {2, true, 2, 0}, {1, true, 2, 1}, {2, false, 1, 1}};
    for (const auto& step : steps) {
        // The counter keeps growing, so each step compares against its value just before the post.
        const int runs = split.layoutRuns();
        post(app::kNotificationSplitToggle, step.target, QVariantMap{{"isOn", step.on}});
        EXPECT_EQ(split.viewControllers().size(), step.maps);
        EXPECT_EQ(split.layoutRuns() - runs, step.runs);
        if (split.mapController2()) {
            EXPECT_EQ(split.mapController2()->splitIdentifier(), 2u);
            EXPECT_EQ(split.mapController1()->view()->geometry(), QRect(0, 0, 300, 400));
            EXPECT_EQ(split.mapController2()->view()->geometry(), QRect(300, 0, 300, 400));
        }
    }
    EXPECT_EQ(split.mapController1()->view()->geometry(), QRect(0, 0, 600, 400));
}

TEST_F(MapControllerTest, RightSidePanelSwitchesOnlyOnOneAndTwo)
{
    app::RightSideViewController panel;
    QWidget root;
    panel.searchView = new QWidget(&root);
    panel.instrumentsView = new QWidget(&root);
    panel.instrumentsView->hide();
    // The order counts: 0 follows 2 and keeps the instruments, while 3 and the text follow 1 and
    // keep the search, so an unknown value is seen to change nothing in either state.
    const struct {
        QVariant object;
        bool searchShown;
    } cases[] = {{2, false}, {0, false}, {1, true}, {3, true}, {QString("x"), true}, {2, false}};
    for (const auto& c : cases) {
        post(app::kNotificationRightSideChange, c.object);
        // Uses isHidden() because the parent widget is never shown, and isVisible() would be false
        // for both children.
        EXPECT_EQ(!panel.searchView->isHidden(), c.searchShown) << c.object.toString().toStdString();
        EXPECT_EQ(panel.instrumentsView->isHidden(), c.searchShown);
    }
}

TEST_F(MapControllerTest, HomeStackOpensRoutePointsAndWeatherWithoutPilingUpPages)
{
    restart(platform::Device::Idiom::Pad);
    auto* root = new app::AbstractMenuViewController;
    app::HomeNavigationViewController home(root);
    home.view();
    EXPECT_TRUE(home.isNavigationBarHidden());

    app::CoreDataManager::resetInstance();
    const auto route = [](const char* name) {
        auto r = app::CoreDataManager::getInstance().newRoute();
        r->setRouteName(name);
        return QVariant::fromValue(r);
    };
    const auto point = [] { return QVariant::fromValue(app::CoreDataManager::getInstance().newNavigationPoint()); };
    const QVariant routeA = route("A"), routeB = route("B"), pointB = point();
    // The notification builds the whole path: the menu, the route list and the route page on top.
    post(app::kNotificationRouteShowPointInList, routeA, QVariantMap{{"navPoint", point()}});
    ASSERT_EQ(home.viewControllers().size(), 3u);
    EXPECT_FALSE(home.isNavigationBarHidden());
    auto* page = dynamic_cast<app::RouteViewController*>(home.topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(dynamic_cast<app::RouteListViewController*>(home.viewControllers()[1]) != nullptr);
    // With the route page on top only its route and point change.
    home.showRouteAndNavPoint(routeB, pointB);
    EXPECT_EQ(home.viewControllers().size(), 3u);
    EXPECT_EQ(page->route()->routeName(), "B");
    EXPECT_EQ(page->navPoint(), pointB.value<std::shared_ptr<app::NavigationPointVO>>());
    // Without a point nothing opens.
    home.showRoute(route("C"), QVariant());
    EXPECT_EQ(page->route()->routeName(), "B");

    // Weather replaces the route pages above the menu, leaving two controllers. The page pointer
    // from above is not to be used from here on.
    home.showWeatherAtLocation(fixAt(59, 10));
    ASSERT_EQ(home.viewControllers().size(), 2u);
    auto* weather = dynamic_cast<app::WeatherViewController*>(home.topViewController());
    ASSERT_NE(weather, nullptr);
    home.showWeatherAtLocation(fixAt(60, 11));
    EXPECT_EQ(home.viewControllers().size(), 2u);
    EXPECT_EQ(home.topViewController(), weather) << "the open page takes the new place";
    EXPECT_EQ(weather->weatherLocation->latitude, 60);

    // Back and close: the embedded stack asks the root to put the home panel away.
    EXPECT_EQ(weather->navigationItem().leftBarButtonItem->title, QString(QChar(0x25C5)));
    // Cleared so that the count below covers just the close button's action.
    posts.clear();
    weather->navigationItem().rightBarButtonItems.front()->action();
    EXPECT_EQ(posts.filter(app::kNotificationHideHome).size(), 1);
    weather->navigationItem().leftBarButtonItem->action();
    // Lets the scheduled work of going back finish before the stack is counted.
    platform->scheduler().advance(1000);
    EXPECT_EQ(home.viewControllers().size(), 1u);
    EXPECT_TRUE(home.isNavigationBarHidden());
    app::CoreDataManager::resetInstance();
}

TEST_F(MapControllerTest, PhoneHomeStackLeavesRoutePointsToTheRoot)
{
    auto* root = new app::AbstractMenuViewController;
    app::HomeNavigationViewController home(root);
    home.view();
    // Plain strings take the place of a route and a point: the phone stack must leave the
    // notification alone, so the contents do not matter.
    post(app::kNotificationRouteShowPointInList, QString("route A"), QVariantMap{{"navPoint", QString("point 1")}});
    EXPECT_EQ(home.viewControllers().size(), 1u);
}

} // namespace
