// Depth picks and coordinate conversions as a host meets them through gridal-render, checked
// against figures computed here: a ray cast from the camera's own matrices against the plane
// that was drawn, and PROJ's transformations.
#include "support/RenderToolSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The WGS84 equatorial radius in metres. In the geocentric system EPSG:4978 longitude 0, latitude
// 0 at height 0 is (6378137, 0, 0), which is where the globe scenes put their plate.
const double kEquatorialRadius = 6378137.0;

// A square plate of OBJ faces: centre, the two in-plane axes (half sides) and the normal.
std::string plateObj(const double centre[3], const double u[3], const double v[3], const double normal[3])
{
    std::string text;
    // The corners go round the square in order, so the face 1 2 3 4 is a plain quad and not a
    // crossed one. Seen from the side u x v points to they run counter-clockwise; the scenes
    // choose u and v so that this is the side of the normal.
    const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& s : signs) {
        char line[160];
        // With the globe plate the first corner, signs -1 and -1, becomes "v 6378137.000
        // -3000000.000 -3000000.000". Rounding to a millimetre is far below the tolerances of the
        // picks.
        std::snprintf(line, sizeof line, "v %.3f %.3f %.3f\n", centre[0] + s[0] * u[0] + s[1] * v[0],
                      centre[1] + s[0] * u[1] + s[1] * v[1], centre[2] + s[0] * u[2] + s[1] * v[2]);
        text += line;
    }
    char line[120];
    // In "1//1" the texture index is left out and the normal index follows; OBJ counts from 1. All
    // four corners share the one normal, so a pick anywhere on the plate should report it.
    std::snprintf(line, sizeof line, "vn %g %g %g\nf 1//1 2//1 3//1 4//1\n", normal[0], normal[1], normal[2]);
    return text + line;
}

// The ray through a pixel centre (y up, as the picks count) from the answered camera matrices;
// where it meets the plane n.p = offset.
struct RayHit {
    double distance;
    double point[3];
};
// Works in doubles from the answered matrices alone, independently of the depth buffer. The
// matrices are indexed column by column: element 4 * i + k is row k of column i. The ray must not
// run parallel to the plane, for then no finite distance exists.
RayHit castAgainstPlane(const Json::Value& matrices, int px, int py, const double n[3], double offset)
{
    const Json::Value& view = matrices["view"];
    const Json::Value& projection = matrices["projection"];
    const double width = matrices["viewport"][2].asDouble();
    const double height = matrices["viewport"][3].asDouble();
    // The half moves from the pixel's corner to its centre: pixel 128 of 256 gives 128.5 / 256 * 2
    // - 1 = 0.0039, not 0.
    const double ndcX = (px + 0.5) / width * 2.0 - 1.0;
    const double ndcY = (py + 0.5) / height * 2.0 - 1.0;
    // Eye-space direction at depth -1, then into the world through the view's rows.
    const double ex = (ndcX + projection[8].asDouble()) / projection[0].asDouble();
    // At eye depth -1 the clip w is 1, so ndcY = projection[5] * ey - projection[9]; this solves
    // it for ey. With a 60 degree view projection[5] is 1.732, and row 128 of 256 gives 0.0039 /
    // 1.732 = 0.00226 when projection[9] is 0.
    const double ey = (ndcY + projection[9].asDouble()) / projection[5].asDouble();
    double direction[3];
    for (int i = 0; i < 3; ++i)
        direction[i] = ex * view[4 * i].asDouble() + ey * view[4 * i + 1].asDouble() - view[4 * i + 2].asDouble();
    // Without dividing by this length, t below would be the depth along the viewing axis and not
    // the distance from the eye that a pick reports.
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                    direction[2] * direction[2]);
    double eye[3];
    for (int i = 0; i < 3; ++i) {
        direction[i] /= length;
        eye[i] = matrices["camera-from"][i].asDouble();
    }
    // Solves n.(eye + t * direction) = offset for t. From 50 above the plane z = 0 looking
    // straight down it is (0 - 50) / -1 = 50. A plane behind the camera gives a negative t, which
    // the caller rejects.
    const double t = (offset - (n[0] * eye[0] + n[1] * eye[1] + n[2] * eye[2])) /
                     (n[0] * direction[0] + n[1] * direction[1] + n[2] * direction[2]);
    RayHit hit{t, {}};
    for (int i = 0; i < 3; ++i)
        hit.point[i] = eye[i] + t * direction[i];
    return hit;
}

// One camera and the plate it looks at. The plate has to be large enough for every tested pixel to
// hit it, and the normal needs unit length, since its dot product with the answered normal is
// compared with nearly 1.
struct PickScene {
    const char* name;
    std::string camera; // script lines placing the camera
    double centre[3], u[3], v[3], normal[3];
};

TEST(DepthPicks, DistancesAgreeWithARayCastAgainstTheDrawnPlaneToATenthOfAPerMille)
{
    // The three ground scenes share this depth range. The farthest hit, pixel (60, 200) at 9 km,
    // lies about 20.6 km away, inside both the far plane and the plate's half side of 100 km.
    const std::string perspective = "{\"setCameraPerspective\": {\"fov\": 60, \"near\": 1, \"far\": 100000}}\n";
    const PickScene scenes[] = {
        // A ground plate seen obliquely from about 90 m, 900 m and 9 km.
        {"90 m", perspective + "{\"setCameraLookAt\": {\"position\": [0, -60, 40], \"target\": [0, 10, 0], "
                               "\"up\": [0, 0, 1]}}\n",
         {0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}, {0, 0, 1}},
        {"900 m", perspective + "{\"setCameraLookAt\": {\"position\": [0, -600, 400], \"target\": [0, 100, 0], "
                                "\"up\": [0, 0, 1]}}\n",
         {0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}, {0, 0, 1}},
        {"9 km", perspective + "{\"setCameraLookAt\": {\"position\": [0, -6000, 4000], \"target\": [0, 1000, 0], "
                               "\"up\": [0, 0, 1]}}\n",
         {0, 0, 0}, {100000, 0, 0}, {0, 100000, 0}, {0, 0, 1}},
        // The globe camera over the equator at 0 E, 500 km and 5000 km up, looking at a plate
        // tangent to the earth there; tilted in the first, so the distances vary over the view.
        {"globe 500 km",
         "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
         "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 2}}\n"
         "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": {\"longitude\": 0, \"latitude\": 0, "
         "\"height\": 500000, \"pitch\": 40}}}}\n",
         {kEquatorialRadius, 0, 0}, {0, 3000000, 0}, {0, 0, 3000000}, {1, 0, 0}},
        {"globe 5000 km",
         "{\"setProjection\": {\"projection\": \"EPSG:4978\"}}\n"
         "{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 2}}\n"
         "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": {\"longitude\": 0, \"latitude\": 0, "
         "\"height\": 5000000}}}}\n",
         {kEquatorialRadius, 0, 0}, {0, 3000000, 0}, {0, 0, 3000000}, {1, 0, 0}},
    };
    // The middle and three places off it, with y counted from the bottom. The x values all differ,
    // so checking x alone tells which pick an answer belongs to.
    const int pixels[][2] = {{128, 128}, {60, 200}, {200, 30}, {250, 190}};

    testsupport::TempDir dir;
    for (const PickScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const std::string obj = dir.write("plate.obj", plateObj(scene.centre, scene.u, scene.v, scene.normal));
        // The plate is loaded before the "idle" and the picks come after it. The matrices are
        // asked for with the same camera, so the computed ray and the drawn picture agree.
        std::string script = scene.camera + "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
                                            "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" +
                             obj + "\", \"id\": 1}}}}\nidle\n{\"getCameraMatrices\": {}}\n";
        // With "asynchronous" false each result comes back as the command's own answer, which is
        // why the picks are read from the "answer true" lines and not from the callbacks.
        for (const auto& p : pixels)
            script += "{\"getPositionForScreenCoordinate\": {\"x\": " + std::to_string(p[0]) +
                      ", \"y\": " + std::to_string(p[1]) + ", \"asynchronous\": false}}\n";
        const std::string path = dir.write("picks.txt", script);
        const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
        ASSERT_EQ(0, run.status) << run.output;

        Json::Value matrices;
        // isMember may not be asked of an array or a number, so isObject comes first. If no answer
        // holds a "view", matrices stays null and the assertion below stops the test.
        for (const Json::Value& answer : testsupport::linesAfter(run.output, "answer true "))
            if (answer.isObject() && answer.isMember("view"))
                matrices = answer;
        ASSERT_TRUE(matrices.isObject()) << run.output;
        const std::vector<Json::Value> picks = testsupport::linesWithAction(run.output, "answer true ", "depthClicked");
        ASSERT_EQ(4u, picks.size()) << run.output;
        // The plane's offset is the normal dotted with a point on it: 0 for the ground plates,
        // 6378137 for the globe ones.
        const double offset = scene.normal[0] * scene.centre[0] + scene.normal[1] * scene.centre[1] +
                              scene.normal[2] * scene.centre[2];
        for (size_t i = 0; i < picks.size(); ++i) {
            SCOPED_TRACE(picks[i].toStyledString());
            ASSERT_EQ(pixels[i][0], picks[i]["x"].asInt());
            ASSERT_EQ(1u, picks[i]["hits"].size());
            const Json::Value& hit = picks[i]["hits"][0];
            const RayHit expected = castAgainstPlane(matrices, pixels[i][0], pixels[i][1], scene.normal, offset);
            ASSERT_GT(expected.distance, 0.0);
            // A thousandth of the distance: about 0.08 for the 80.6 between camera and target in
            // the nearest scene. The same bound holds for each coordinate of the point.
            const double tolerance = 1e-3 * expected.distance;
            EXPECT_NEAR(expected.distance, hit["distance"].asDouble(), tolerance);
            EXPECT_NEAR(expected.point[0], hit["x"].asDouble(), tolerance);
            EXPECT_NEAR(expected.point[1], hit["y"].asDouble(), tolerance);
            EXPECT_NEAR(expected.point[2], hit["z"].asDouble(), tolerance);
            const double dot = scene.normal[0] * hit["nx"].asDouble() + scene.normal[1] * hit["ny"].asDouble() +
                               scene.normal[2] * hit["nz"].asDouble();
            // 0.9999 allows about 0.8 degrees between the normals. A normal of the right direction
            // but the wrong sign gives about -1 and fails.
            EXPECT_GT(dot, 0.9999);
        }
    }
}

TEST(DepthPicks, EveryPickAskedBeforeAFrameIsAnswered)
{
    testsupport::TempDir dir;
    // The camera looks straight down from (0, 0, 50) with y up, so screen x and y grow with world
    // x and y; the signs checked below rest on this.
    const double centre[3] = {0, 0, 0}, u[3] = {1000, 0, 0}, v[3] = {0, 1000, 0}, normal[3] = {0, 0, 1};
    const std::string obj = dir.write("plate.obj", plateObj(centre, u, v, normal));
    const std::string script =
        "{\"setCameraPerspective\": {\"fov\": 60, \"near\": 1, \"far\": 1000}}\n"
        "{\"setCameraLookAt\": {\"position\": [0, 0, 50], \"target\": [0, 0, 0], \"up\": [0, 1, 0]}}\n"
        "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" + obj + "\", \"id\": 1}}}}\n"
        "idle\n"
        // Two asked in one frame: two callbacks, in the order asked.
        "{\"getPositionForScreenCoordinate\": {\"x\": 40, \"y\": 50}}\n"
        "{\"getPositionForScreenCoordinate\": {\"x\": 200, \"y\": 210}}\n"
        "render 2\n"
        // One asked before a synchronous one: the callback and the answer.
        "{\"getPositionForScreenCoordinate\": {\"x\": 60, \"y\": 70}}\n"
        "{\"getPositionForScreenCoordinate\": {\"x\": 128, \"y\": 128, \"asynchronous\": false}}\n"
        "render 2\n";
    const std::string path = dir.write("queued.txt", script);
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    const std::vector<Json::Value> callbacks = testsupport::linesWithAction(run.output, "callback ", "depthClicked");
    ASSERT_EQ(3u, callbacks.size()) << run.output;
    // The third entry is the pick still waiting when the synchronous one was asked. The
    // synchronous pick at (128, 128) is absent here because it comes as an answer.
    const int expected[3][2] = {{40, 50}, {200, 210}, {60, 70}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i][0], callbacks[i]["x"].asInt());
        EXPECT_EQ(expected[i][1], callbacks[i]["y"].asInt());
        ASSERT_EQ(1u, callbacks[i]["hits"].size()) << run.output;
        // Left of the middle lies west, below it south: each answer is its own point's.
        EXPECT_EQ(expected[i][0] < 128, callbacks[i]["hits"][0]["x"].asDouble() < 0.0);
        EXPECT_EQ(expected[i][1] < 128, callbacks[i]["hits"][0]["y"].asDouble() < 0.0);
    }
    const std::vector<Json::Value> answers = testsupport::linesWithAction(run.output, "answer true ", "depthClicked");
    ASSERT_EQ(1u, answers.size()) << run.output;
    EXPECT_EQ(128, answers[0]["x"].asInt());
    ASSERT_EQ(1u, answers[0]["hits"].size());
    // The pixel's centre is half a pixel off the axis in x and y, which adds only about 0.00025 to
    // the distance of 50.
    EXPECT_NEAR(50.0, answers[0]["hits"][0]["distance"].asDouble(), 0.05);
}

// Past what one frame answers, a pick is refused with its reason; none already asked is
// dropped without an answer.
TEST(DepthPicks, APickPastWhatAFrameAnswersIsRefusedAndNoneAskedIsLost)
{
    testsupport::TempDir dir;
    const double centre[3] = {0, 0, 0}, u[3] = {1000, 0, 0}, v[3] = {0, 1000, 0}, normal[3] = {0, 0, 1};
    const std::string obj = dir.write("plate.obj", plateObj(centre, u, v, normal));
    std::string script =
        "{\"setCameraPerspective\": {\"fov\": 60, \"near\": 1, \"far\": 1000}}\n"
        "{\"setCameraLookAt\": {\"position\": [0, 0, 50], \"target\": [0, 0, 0], \"up\": [0, 1, 0]}}\n"
        "{\"createLayer\": {\"type\": \"Model\", \"id\": 1}}\n"
        "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"loadData\": {\"url\": \"" + obj + "\", \"id\": 1}}}}\n"
        "idle\n";
    // Has to stay above the number of picks one frame answers, or nothing is refused and the check
    // for refusals fails. It must also stay below the view's 256 columns, since each pick uses its
    // number as x.
    const int asked = 70;
    for (int i = 0; i < asked; ++i)
        script += "{\"getPositionForScreenCoordinate\": {\"x\": " + std::to_string(i) + ", \"y\": 100}}\n";
    script += "render 2\n";
    const std::string path = dir.write("many.txt", script);
    const testsupport::ChildRun run = testsupport::runRenderTool("--clock manual --size 256x256 --script '" + path + "'");
    ASSERT_EQ(0, run.status) << run.output;

    const std::vector<Json::Value> callbacks = testsupport::linesWithAction(run.output, "callback ", "depthClicked");
    size_t refused = 0;
    // Goes through the output line by line. A last line without a newline ends at the output's
    // size, and the step to end + 1 then leaves the loop.
    for (size_t start = 0, end = 0; start < run.output.size(); start = end + 1) {
        end = run.output.find('\n', start);
        if (end == std::string::npos)
            end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (line.rfind("answer false", 0) == 0 && line.find("too many depth picks") != std::string::npos)
            ++refused;
    }
    // Every pick has an answer: a callback, in the order asked, or a refusal with its reason.
    EXPECT_GT(refused, 0u) << run.output;
    EXPECT_EQ(static_cast<size_t>(asked), callbacks.size() + refused) << run.output;
    // Since x is the number of the pick, this also shows that the first ones asked are those
    // answered: if 60 were, they would be x 0 to 59 and the last 10 refused.
    for (size_t i = 0; i < callbacks.size(); ++i)
        EXPECT_EQ(static_cast<int>(i), callbacks[i]["x"].asInt());
}

// Converts one point with PROJ from geographic (longitude, latitude, ellipsoidal height) to
// the named system, or back.
PJ_COORD projConvert(const char* target, double a, double b, double c, PJ_DIRECTION direction)
{
    PJ_CONTEXT* context = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(context, "EPSG:4979", target, nullptr);
    // EPSG:4979 puts latitude first; the normalised transformation takes longitude first, as the
    // callers pass it. It is a new object, so both it and raw are destroyed below.
    PJ* transform = raw ? proj_normalize_for_visualization(context, raw) : nullptr;
    // HUGE_VAL is also what PROJ returns for a failed conversion, so the caller's one test of x
    // covers a missing transformation as well.
    PJ_COORD out = proj_coord(HUGE_VAL, HUGE_VAL, HUGE_VAL, 0);
    if (transform)
        out = proj_trans(transform, direction, proj_coord(a, b, c, 0));
    // The transformations belong to the context, so they go before it does.
    proj_destroy(transform);
    proj_destroy(raw);
    proj_context_destroy(context);
    return out;
}

TEST(Conversions, AgreeWithProjToAMillimetre)
{
    // Digits past a float's reach (a float holds 10.72 degrees to 1e-6, about 0.1 m).
    const double lon = 10.7234567891, lat = 59.9123456789, h = 123.4567;
    for (const char* system : {"EPSG:4978", "EPSG:3857"}) {
        SCOPED_TRACE(system);
        const PJ_COORD xyz = projConvert(system, lon, lat, h, PJ_FWD);
        ASSERT_NE(HUGE_VAL, xyz.xyz.x);
        char from[200];
        std::snprintf(from, sizeof from, "\"longitude\": %.10f, \"latitude\": %.10f, \"height\": %.4f", lon, lat, h);
        char to[200];
        std::snprintf(to, sizeof to, "\"x\": %.4f, \"y\": %.4f, \"z\": %.4f", xyz.xyz.x, xyz.xyz.y, xyz.xyz.z);
        // The order of the four questions matters: the loops below take answers 0 and 1 as x, y, z
        // and answers 2 and 3 as longitude, latitude and height.
        const std::string script = std::string("{\"setProjection\": {\"projection\": \"") + system + "\"}}\n" +
                                   "{\"convertPointFromLatLon\": {" + from + "}}\n{\"getXYZFromLatLon\": {" + from +
                                   "}}\n{\"convertPointToLatLon\": {" + to + "}}\n{\"getLatLonFromXYZ\": {" + to +
                                   "}}\n";
        testsupport::TempDir dir;
        const std::string path = dir.write("convert.txt", script);
        const testsupport::ChildRun scripted = testsupport::runRenderTool("--script '" + path + "'");
        ASSERT_EQ(0, scripted.status) << scripted.output;
        std::vector<Json::Value> answers;
        // Keeps only the answers that hold a converted point; the one to setProjection is passed
        // over, so the indices match the questions.
        for (const Json::Value& answer : testsupport::linesAfter(scripted.output, "answer true "))
            if (answer.isObject() && (answer.isMember("x") || answer.isMember("longitude")))
                answers.push_back(answer);
        ASSERT_EQ(4u, answers.size()) << scripted.output;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(xyz.xyz.x, answers[i]["x"].asDouble(), 2e-3);
            EXPECT_NEAR(xyz.xyz.y, answers[i]["y"].asDouble(), 2e-3);
            EXPECT_NEAR(xyz.xyz.z, answers[i]["z"].asDouble(), 2e-3);
        }
        // Back from PROJ's figures (rounded to 0.1 mm): a millimetre is about 1e-8 degrees.
        for (size_t i = 2; i < 4; ++i) {
            // 2e-8 degrees is about 2.2 mm along a meridian, and about half that along the
            // parallel at latitude 59.9.
            EXPECT_NEAR(lon, answers[i]["longitude"].asDouble(), 2e-8);
            EXPECT_NEAR(lat, answers[i]["latitude"].asDouble(), 2e-8);
            EXPECT_NEAR(h, answers[i]["height"].asDouble(), 2e-3);
        }
    }
}

} // namespace
