// The render-option commands: value forms, clamps, toggles, the animated value, the blur fade,
// collections and clip planes given in longitude and latitude.
#include "Animation/AnimationList.h"
#include "Compositing/Composite.h"
#include "support/ServicesForTest.h"
#include "Orvex/IProjection.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <memory>

using Compositing::Composite;
using Compositing::RenderOptions;

namespace {

// Sends JSON commands to a Composite and checks the RenderOptions they leave behind, along with
// the answers and log lines. The fixture makes a new composite for each test, and its set and
// toggle helpers go through run, which parses the text and calls the command. Options persist
// between calls within a test, so many expectations build on earlier commands. Time is a shared
// test clock: commands start animations, and frameAt moves the clock and updates the composite so
// that they advance. SphereProjection supplies simple geometry for the clip plane checks.
const double kPi = 3.141592653589793;
// Ends with a space, so the level and message can be appended directly.
const char* const kSetPrototype =
    "(GridalSDK bool Compositing::Composite::setRenderOption(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) ";

class RenderOptionCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is shared by the tests and keeps its last value, so it is put back to 1000
        // before the composite is made.
        setTime(1000);
        composite = std::make_unique<Composite>(41, 1);
        composite->setViewport(0, 0, 64, 64);
    }
    // Runs while the composite still exists; the unique_ptr frees it afterwards, when the fixture
    // is destroyed.
    void TearDown() override { composite->shutdown(); }

    static void setTime(int64_t ms) { testsupport::sharedTestServices().time.store(ms); }
    // Advances the API clock and runs one update, which advances the composite's animations.
    void frameAt(int64_t ms)
    {
        setTime(ms);
        composite->update();
    }

    // Returns what the command returned. Without an answer pointer the records go to a local value
    // and are dropped. A text that does not parse is reported as a failure, but the command still
    // runs, because the ASSERT macros cannot return from a function that yields a value.
    bool run(const char* command, const std::string& params, Json::Value* answer = nullptr)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        Json::Value local;
        Json::Value results(Json::arrayValue);
        const bool ok = composite->callCommand(command, value, answer ? *answer : local, results);
        EXPECT_EQ(0u, results.size()) << "the composite's handlers never touch the results";
        return ok;
    }
    bool set(const std::string& params, Json::Value* answer = nullptr)
    {
        return run("setRenderOption", params, answer);
    }
    bool toggle(const std::string& params, Json::Value* answer = nullptr)
    {
        return run("toggleRenderOption", params, answer);
    }
    static std::string compact(const Json::Value& v)
    {
        std::string s = Json::FastWriter().write(v);
        s.pop_back();
        return s;
    }

    // A reference to the live options, so tests can also write values without going through a
    // command.
    RenderOptions& options() { return composite->getRenderOptions(); }

    std::unique_ptr<Composite> composite;
};

// Converts to a sphere of radius 1000 (x towards longitude 0, z north), like an earth-centred frame.
class SphereProjection : public Orvex::IProjection {
public:
    // The clip plane test asserts that the composite counts as geocentric once this projection is
    // applied.
    SphereProjection() { name = "EPSG:4978"; }
    bool transform(Orvex::IProjection&, double*, int, int) override { return false; }
    // Converts one point in place and reads three doubles whatever the height flag and count say,
    // so p must have room for a height.
    bool fromLonLat(double* p, int, int) override
    {
        if (p[1] > 90.0)
            return false; // lets a test see a failing conversion
        // Longitude 0, latitude 0, height 0 gives (1000, 0, 0); longitude 90 gives (0, 1000, 0) up
        // to rounding.
        const double lon = p[0] * kPi / 180.0;
        const double lat = p[1] * kPi / 180.0;
        const double r = 1000.0 + p[2];
        p[0] = r * std::cos(lat) * std::cos(lon);
        p[1] = r * std::cos(lat) * std::sin(lon);
        p[2] = r * std::sin(lat);
        return true;
    }
    bool toLonLat(double*, int, int) override { return false; }
};

} // namespace

TEST_F(RenderOptionCommandsTest, ClampsAndPassParityApplyOnEveryCall)
{
    // An empty command leaves the starting counts, which already have the required parity: bloom
    // odd, blur even.
    EXPECT_TRUE(set("{}"));
    EXPECT_EQ(7, options().bloomPassCount);
    EXPECT_EQ(4, options().blurPassCount);

    struct Case {
        const char* params;
        int32_t bloom, blur, cloudQuality;
        float earthShadow;
    };
    // The rows run in order on one composite, and a key left out keeps its value: row three still
    // expects the 9 and 0 of row two. Bloom goes up to the next odd number (4 to 5, 8 to 9) and
    // blur down to the next even one (5 to 4, 1 to 0). Cloud quality is cut to a whole number
    // within 0 to 3, and the shadow factor becomes 1 for positive values, otherwise 0.
    const Case cases[] = {
        {R"({"bloom-pass-count":4,"blur-pass-count":5,"cloud-quality":7,"earth-shadow-factor":0.3})", 5, 4, 3, 1.0f},
        {R"({"bloom-pass-count":8,"blur-pass-count":1,"cloud-quality":-1,"earth-shadow-factor":-2})", 9, 0, 0, 0.0f},
        {R"({"cloud-quality":2.9,"earth-shadow-factor":0})", 9, 0, 2, 0.0f},
        // Every pass is drawn each frame: counts stay within 0 .. 32.
        {R"({"blur-pass-count":1000000000})", 9, 32, 2, 0.0f},
        {R"({"blur-pass-count":33})", 9, 32, 2, 0.0f},
        {R"({"blur-pass-count":30})", 9, 30, 2, 0.0f},
        {R"({"bloom-pass-count":1e12,"blur-pass-count":-7})", 2147483647, 0, 2, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(set(c.params)) << c.params;
        EXPECT_EQ(c.bloom, options().bloomPassCount) << c.params;
        EXPECT_EQ(c.blur, options().blurPassCount) << c.params;
        EXPECT_EQ(c.cloudQuality, options().cloudQuality) << c.params;
        EXPECT_EQ(c.earthShadow, options().earthShadowFactor) << c.params;
    }
    // Values stored behind the commands' back are brought into range by the next call.
    options().cloudQuality = 9;
    options().earthShadowFactor = 0.25f;
    EXPECT_TRUE(set("{}"));
    EXPECT_EQ(3, options().cloudQuality);
    EXPECT_EQ(1.0f, options().earthShadowFactor);
    Json::Value answer;
    run("getRenderOption", "null", &answer);
    // The last row's -7 was stored as 0, and that is what is read back here.
    EXPECT_EQ(0u, answer["blur-pass-count"].asUInt()) << "a negative count answers 0";
}

TEST_F(RenderOptionCommandsTest, WrongTypesWarnInSetAndStopToggle)
{
    testsupport::StdoutCapture out;
    Json::Value answer;
    // JsonCpp keeps object keys sorted, so the order in the text is lost. The records follow the
    // order in which the command reads its keys, with bloom-filter before hdr-gamma.
    EXPECT_TRUE(set(R"({"hdr-gamma":"2","bloom-filter":1,"fog":true})", &answer));
    EXPECT_EQ(R"([{"warning":"value \"bloom-filter\" is defined but not of type isBool."},)"
              R"({"warning":"value \"hdr-gamma\" is defined but not of type isNumeric."}])",
              compact(answer));
    // The wrong type left the starting gamma in place.
    EXPECT_EQ(1.0f, options().hdrGamma);
    EXPECT_FALSE(options().bloomFilter);
    EXPECT_TRUE(options().fog) << "processing goes on after a warning";
    EXPECT_TRUE(out.hasLine(std::string(kSetPrototype) +
                            "Warning: value \"hdr-gamma\" is defined but not of type isNumeric."));

    // Toggle: keys before the bad flag keep their new values, later ones are not read.
    answer = Json::Value();
    // The wrong type that set merely warns about is an error here and makes the command return
    // false. camera-focus-width is read before the flag and hdr-gamma after it, so one changes and
    // the other does not.
    EXPECT_FALSE(toggle(R"({"camera-focus-width":5,"bloom-filter":1,"hdr-gamma":3})", &answer));
    EXPECT_EQ(R"([{"error":"value \"bloom-filter\" not defined or not of type isBool. This value is mandatory for this function."}])",
              compact(answer));
    EXPECT_EQ(5.0f, options().cameraFocusWidth);
    EXPECT_EQ(1.0f, options().hdrGamma);
    EXPECT_TRUE(out.contains("toggleRenderOption(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) Error: "
                             "value \"bloom-filter\" not defined"));
}

TEST_F(RenderOptionCommandsTest, ToggleFlipsOnTrueClearsOnFalseAndSetsNumbers)
{
    EXPECT_TRUE(toggle(R"({"bloom-filter":true,"hdr-gamma":2,"stereoscopic":true})"));
    EXPECT_TRUE(options().bloomFilter);
    EXPECT_EQ(2.0f, options().hdrGamma);
    EXPECT_TRUE(composite->isStereoscopic());
    // The same command again: the flag was on, so true now turns it off.
    EXPECT_TRUE(toggle(R"({"bloom-filter":true})"));
    EXPECT_FALSE(options().bloomFilter);
    // false on a flag that is already off leaves it off; it does not flip.
    EXPECT_TRUE(toggle(R"({"bloom-filter":false,"shadow-mapping-shadows":false})"));
    EXPECT_FALSE(options().bloomFilter);
    EXPECT_FALSE(options().shadowMappingShadows) << "false clears a flag that was on";

    // Keys toggle does not accept are ignored without a message.
    Json::Value answer;
    EXPECT_TRUE(toggle(R"({"render-in-hololens":true,"color-transform-forward":1,"epipolar-orientation":[1]})", &answer));
    EXPECT_TRUE(answer.isNull());
    EXPECT_FALSE(composite->isRenderInHololens());
    // set does accept this key, which shows that toggle ignored it above rather than the key being
    // unknown.
    EXPECT_TRUE(set(R"({"render-in-hololens":true,"render-in-oculus":true})"));
    EXPECT_TRUE(composite->isRenderInHololens());
    EXPECT_TRUE(composite->isRenderInOculus());

    // hdrFilterApplied follows hdrFilter on every call.
    EXPECT_TRUE(toggle(R"({"hdr-filter":true})"));
    EXPECT_TRUE(options().hdrFilterApplied);
    // Written behind the command's back; the empty set below must copy hdrFilter, still true, over
    // it again.
    options().hdrFilterApplied = false;
    EXPECT_TRUE(set("{}"));
    EXPECT_TRUE(options().hdrFilterApplied);
}

TEST_F(RenderOptionCommandsTest, ParametersThatAreNotAnObject)
{
    Json::Value answer;
    // To set, an array is a parameter list without keys: it succeeds, changes nothing and makes no
    // record.
    EXPECT_TRUE(set(R"([{"bloom-filter":true}])", &answer));
    EXPECT_TRUE(answer.isNull());
    EXPECT_FALSE(options().bloomFilter);
    EXPECT_FALSE(toggle(R"([{"bloom-filter":true}])", &answer));
    EXPECT_EQ(R"([{"error":"trying to read from an array instead of an object."}])", compact(answer));
    answer = Json::Value();
    // null passes as "no keys given", while the array above is refused.
    EXPECT_TRUE(toggle("null", &answer));
    EXPECT_TRUE(answer.isNull());
}

TEST_F(RenderOptionCommandsTest, ValueFollowsTheSineEaseAndRestartsFromWhereItStands)
{
    EXPECT_TRUE(set(R"({"value":1,"time":1000})"));
    // No frame has run yet, so the value has not moved.
    EXPECT_EQ(0.0f, options().blendValue);
    frameAt(1000); // the animation starts at the first frame after the command
    frameAt(1400);
    // 400 of 1000 ms is a fraction of 0.4, and sin(0.4 * pi / 2) is about 0.588.
    const float reached = static_cast<float>(std::sin(0.4 * kPi / 2.0));
    EXPECT_NEAR(reached, options().blendValue, 1e-6);

    EXPECT_TRUE(set(R"({"value":0,"time":1000})"));
    // This frame, at an unchanged time, starts the new animation. Without it the start would fall
    // at 1900 and the value would still stand at 0.588.
    frameAt(1400);
    frameAt(1900);
    const double s = std::sin(0.5 * kPi / 2.0);
    // The way runs from 0.588 down to 0. After 500 of 1000 ms the ease is at about 0.707, leaving
    // 0.293 * 0.588, about 0.172.
    EXPECT_NEAR((1.0 - s) * reached, options().blendValue, 1e-6);

    // An empty call stops it where it stands; "time" 0 or negative stores at once.
    EXPECT_TRUE(set("{}"));
    const float stopped = options().blendValue;
    frameAt(2600);
    // An exact comparison is right here: with the animation gone, a later frame must not write the
    // value.
    EXPECT_EQ(stopped, options().blendValue);
    EXPECT_TRUE(set(R"({"value":0.5,"time":-20})"));
    EXPECT_EQ(0.5f, options().blendValue);
    // Without "time" the value is stored at once, as with a negative one.
    EXPECT_TRUE(set(R"({"value":0.25})"));
    EXPECT_EQ(0.25f, options().blendValue);
}

TEST_F(RenderOptionCommandsTest, BlurFadesOverHalfASecondAndReversesFromWhereItStands)
{
    // The animation list is a single instance for the process, so the test compares against its
    // size at the start and not against fixed numbers.
    const size_t before = Animation::AnimationList::instance().size();
    EXPECT_TRUE(set(R"({"blur-filter":true})"));
    EXPECT_EQ(before + 1, Animation::AnimationList::instance().size());
    // The flag is already on, so the one added entry is the value's animation.
    EXPECT_TRUE(set(R"({"blur-filter":true,"value":0.5,"time":100})"));
    EXPECT_EQ(before + 2, Animation::AnimationList::instance().size())
        << "no second fade; the value animation joins";
    EXPECT_TRUE(set("{}"));
    EXPECT_EQ(before + 1, Animation::AnimationList::instance().size()) << "the fade survives the stop of values";

    frameAt(1000);
    frameAt(1250);
    // 250 of 500 ms is half the fade, and sin(pi / 4) is about 0.707.
    const float reached = static_cast<float>(std::sin(0.5 * kPi / 2.0));
    EXPECT_NEAR(reached, options().blurAmount, 1e-6);

    EXPECT_TRUE(set(R"({"blur-filter":false})"));
    EXPECT_EQ(before + 1, Animation::AnimationList::instance().size()) << "the reversal replaces the fade";
    // Starts the reversal at 1250, so it is half done at 1500 and finished at 1750.
    frameAt(1250);
    frameAt(1500);
    // Half way back from 0.707: (1 - 0.707) * 0.707, about 0.207.
    EXPECT_NEAR((1.0 - reached) * reached, options().blurAmount, 1e-6);
    frameAt(1750);
    // The end value is hit exactly, and the finished fade leaves the list.
    EXPECT_EQ(0.0f, options().blurAmount);
    EXPECT_EQ(before, Animation::AnimationList::instance().size());
}

TEST_F(RenderOptionCommandsTest, CollectionsAndVectors)
{
    // Numbers are taken in fours: nine make two colours, and the leftover 0.5 is dropped.
    EXPECT_TRUE(set(R"({"color-table":[1,0,0,1,0,1,0,1,0.5]})"));
    ASSERT_EQ(2u, options().colorTable.size());
    EXPECT_EQ(1.0f, options().colorTable[1].y);
    EXPECT_EQ(0, options().colorTableVersion);
    // A value that is not an array keeps the table but still raises its version, so the version
    // counts commands carrying the key, starting from 0, and not real changes.
    EXPECT_TRUE(set(R"({"color-table":5})"));
    EXPECT_EQ(2u, options().colorTable.size());
    EXPECT_EQ(1, options().colorTableVersion);
    // An empty array, by contrast, does clear the table.
    EXPECT_TRUE(set(R"({"color-table":[]})"));
    EXPECT_TRUE(options().colorTable.empty());
    EXPECT_EQ(2, options().colorTableVersion);

    EXPECT_TRUE(set(R"({"transparent-layers":[3,3,1]})"));
    // The layers are a set, so the repeated 3 is stored once.
    EXPECT_EQ((std::set<int32_t>{1, 3}), options().transparentLayers);
    EXPECT_TRUE(set(R"({"transparent-layers":3})"));
    EXPECT_EQ((std::set<int32_t>{1, 3}), options().transparentLayers);

    Json::Value answer;
    EXPECT_TRUE(set(R"({"hdr-offset":{"y":7,"w":9}})"));
    // In an array a non-number is passed over silently, so y keeps 7, and w keeps 9 because the
    // array has no fourth element.
    EXPECT_TRUE(set(R"({"hdr-offset":[1,"a",3]})", &answer));
    EXPECT_TRUE(answer.isNull());
    const Foundation::Vector4<float>& offset = options().hdrOffset;
    EXPECT_EQ(1.0f, offset.x);
    EXPECT_EQ(7.0f, offset.y);
    EXPECT_EQ(3.0f, offset.z);
    EXPECT_EQ(9.0f, offset.w);
    // The object form names its members and does warn about a wrong type.
    EXPECT_TRUE(set(R"({"hdr-offset":{"x":"a"}})", &answer));
    EXPECT_EQ(R"([{"warning":"value \"x\" is defined but not of type isNumeric."}])", compact(answer));

    // When both names are given, r wins over x.
    EXPECT_TRUE(set(R"({"marker-color":{"x":1,"r":0.5}})"));
    EXPECT_EQ(0.5f, options().markerColor.x);

    // The fourth number is not taken: w is 0 after an array, not 4.
    EXPECT_TRUE(set(R"({"shadow-mapping-direction":[1,2,3,4]})"));
    EXPECT_EQ(3.0f, options().shadowMappingDirection.z);
    EXPECT_EQ(0.0f, options().shadowMappingDirection.w);
    // A mark in w, which shows whether the next command touches the vector.
    options().shadowMappingDirection.w = 5.0f;
    EXPECT_TRUE(set(R"({"shadow-mapping-direction":5})"));
    EXPECT_EQ(5.0f, options().shadowMappingDirection.w) << "a value of another type changes nothing";

    // Fifteen numbers are one short of a 4 by 4 matrix, so none is taken and entry 0 keeps its 1.
    EXPECT_TRUE(set(R"({"epipolar-orientation":[2,0,0,0,0,2,0,0,0,0,2,0,0,0,0]})"));
    EXPECT_EQ(1.0, options().epipolarOrientation[0]);
    // Sixteen elements are enough even though the last is a string; the others are stored.
    EXPECT_TRUE(set(R"({"epipolar-orientation":[2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,"x"]})"));
    EXPECT_EQ(2.0, options().epipolarOrientation[0]);
    EXPECT_EQ(1.0, options().epipolarOrientation[15]) << "a non-number keeps its entry";

    // 1.6e12 does not fit 32 bits. 1e30 is beyond a 64-bit integer and must neither fail the
    // command nor disturb sun-time.
    EXPECT_TRUE(set(R"({"sun-time":1.6e12,"time":1e30})"));
    EXPECT_EQ(1600000000000, options().sunTime);
}

TEST_F(RenderOptionCommandsTest, ClipPlanesInLatLonBecomeWorldPlanes)
{
    // The composite outlives this local object, since TearDown runs after the test body; the test
    // ends by applying a null projection.
    SphereProjection sphere;
    composite->applyProjection(&sphere);
    ASSERT_TRUE(composite->isGeocentric());

    // Directions are given in the local frame at the plane's position: x is east, y north, z up.
    // Up at longitude 0 on the equator is world +x, and east at longitude 90 is world -x.
    EXPECT_TRUE(set(R"({"clipplane0.pos":[0,0,0],"clipplane0.dir":[0,0,1],)"
                    R"("clipplane1.pos":[90,0,0],"clipplane1.dir":[1,0,0],"clipplane2.dir":[1,0,0]})"));
    const RenderOptions::ClipPlane& p0 = options().clipPlanes[0];
    EXPECT_NEAR(1000.0, p0.position.x, 1e-9);
    EXPECT_NEAR(1.0, p0.direction.x, 1e-12) << "up at longitude 0 on the equator";
    EXPECT_NEAR(0.0, p0.direction.z, 1e-12);
    const RenderOptions::ClipPlane& p1 = options().clipPlanes[1];
    EXPECT_NEAR(1000.0, p1.position.y, 1e-9);
    EXPECT_NEAR(-1.0, p1.direction.x, 1e-12) << "east at longitude 90";
    EXPECT_EQ(0.0, p1.direction.w);
    EXPECT_EQ(1.0, options().clipPlanes[2].direction.x) << "a direction without its position stays unrotated";

    // At 45 degrees north the local up leans to the north.
    EXPECT_TRUE(set(R"({"clipplane3.pos":[0,45,0],"clipplane3.dir":{"x":0,"y":1,"z":0}})"));
    const RenderOptions::ClipPlane& p3 = options().clipPlanes[3];
    // North at latitude 45 is (-sin 45, 0, cos 45), about (-0.707, 0, 0.707).
    EXPECT_NEAR(-std::sqrt(0.5), p3.direction.x, 1e-6);
    EXPECT_NEAR(std::sqrt(0.5), p3.direction.z, 1e-6);

    // A failing conversion leaves the plane as given.
    EXPECT_TRUE(set(R"({"clipplane2.pos":[0,100,0],"clipplane2.dir":[0,1,0]})"));
    // SphereProjection refuses latitudes above 90, so 100 reaches the conversion and comes back
    // unchanged.
    EXPECT_EQ(100.0, options().clipPlanes[2].position.y);
    EXPECT_EQ(1.0, options().clipPlanes[2].direction.y);

    // Not in degrees: set stores as given, toggle still converts.
    EXPECT_TRUE(set(R"({"clipplanes-in-latlon":false,"clipplane0.pos":[0,0,0],"clipplane0.dir":[0,0,1]})"));
    EXPECT_EQ(0.0, options().clipPlanes[0].position.x);
    EXPECT_EQ(1.0, options().clipPlanes[0].direction.z);
    // clipplanes-in-latlon is still false from the set before.
    EXPECT_TRUE(toggle(R"({"clipplane0.pos":[0,0,0],"clipplane0.dir":[0,0,1]})"));
    EXPECT_NEAR(1000.0, options().clipPlanes[0].position.x, 1e-9);

    // Without a geocentric projection nothing is converted.
    composite->applyProjection(nullptr);
    EXPECT_TRUE(toggle(R"({"clipplane0.pos":[0,0,0]})"));
    // A conversion would have given 1000 here.
    EXPECT_EQ(0.0, options().clipPlanes[0].position.x);
}

TEST_F(RenderOptionCommandsTest, GetAnswersTheSameSixtyKeysWithTheirTypes)
{
    Json::Value answer;
    // The parameters are not read, so even an array is accepted.
    EXPECT_TRUE(run("getRenderOption", "[1,2]", &answer));
    ASSERT_TRUE(answer.isObject());
    EXPECT_EQ(60u, answer.size());
    EXPECT_TRUE(answer["sun-tracking"].isBool());
    // Pass counts are stored signed but answered as unsigned numbers.
    EXPECT_TRUE(answer["bloom-pass-count"].isUInt());
    EXPECT_EQ(7u, answer["bloom-pass-count"].asUInt());
    EXPECT_EQ(R"({"w":0.5,"x":0.5,"y":0.5,"z":0.5})", compact(answer["fog-color"]));
    // A direction is answered without its w, whereas the fog colour above has four members.
    EXPECT_EQ(R"({"x":0.0,"y":0.0,"z":1.0})", compact(answer["shadow-mapping-direction"]));
    EXPECT_EQ(R"({"x":0.0,"y":0.0,"z":0.0})", compact(answer["clipplane3.dir"]));
    // The option is a float: 0.95f widened to double is about 0.949999988, and comparing with 0.95
    // would fail.
    EXPECT_DOUBLE_EQ(static_cast<double>(0.95f), answer["edge-enhance-threshold"].asDouble());
    // Several of these can be written, such as "value" and "color-table" by set and "stereoscopic"
    // by toggle, but get leaves them out.
    for (const char* absent : {"value", "transparent-layer-alpha", "marker-color", "color-table", "stereoscopic",
                               "shadow-mapping-deferred-light", "epipolar-normal"})
        EXPECT_FALSE(answer.isMember(absent)) << absent;

    EXPECT_TRUE(set(R"({"sun-time":1700000000123,"sun-tracking":false})"));
    Json::Value again;
    EXPECT_TRUE(run("getRenderOption", "{}", &again));
    EXPECT_EQ(60u, again.size());
    // The milliseconds need 64 bits on the way out too.
    EXPECT_EQ(1700000000123, again["sun-time"].asInt64());
}
