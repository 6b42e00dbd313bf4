// The manipulator model: appearance keys, colours, and the WGS84 position both ways.
#include "Manipulator/ManipulatorModel.h"
#include "Platform/Camera.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>

namespace {

using Manipulator::ManipulatorModel;

// Exercises the manipulator model directly, without a layer or a renderer. parse() turns a literal
// into the JSON that configure() reads, and absent or unusable keys must leave earlier values
// standing. Setting either the geographic or the world position recomputes the other, so the
// position tests set one and read its counterpart. The local frame is different: it is refreshed
// by update(), which needs a camera and is told whether the composite is geocentric.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

TEST(ManipulatorModel, ColoursTakeArraysOrObjectsWhereRgbaWinOverXyzw)
{
    ManipulatorModel model;
    testsupport::StdoutCapture log;
    // For x, "r" = 0.1 beats "x" = 0.5 in the same channel. For z, "w" sets alpha to 0.25 while
    // the text in "b" leaves blue at 1.
    model.configure(parse(R"({"color-x": {"x": 0.5, "r": 0.1}, "color-y": [0.3, "no", 0.7],
                             "color-z": {"w": 0.25, "b": "blue"}, "selected-color": 7})"));
    // Each mode has its own item per axis, so one colour key has to reach the items of all modes.
    for (int mode = 0; mode < Manipulator::kModeCount; ++mode) {
        const float* x = model.item(mode, 0).color;
        EXPECT_FLOAT_EQ(0.1f, x[0]) << mode;
        EXPECT_FLOAT_EQ(0.2f, x[1]) << "untouched";
        const float* y = model.item(mode, 1).color;
        EXPECT_FLOAT_EQ(0.3f, y[0]);
        EXPECT_FLOAT_EQ(1.0f, y[1]) << "a non-number is skipped";
        EXPECT_FLOAT_EQ(0.7f, y[2]);
        const float* z = model.item(mode, 2).color;
        EXPECT_FLOAT_EQ(0.25f, z[3]);
        EXPECT_FLOAT_EQ(1.0f, z[2]);
    }
    EXPECT_TRUE(log.contains("value \"b\" is defined but not of type isNumeric."));
    EXPECT_FLOAT_EQ(1.0f, model.selectedColor[0]) << "a colour of another type is ignored";
    EXPECT_FLOAT_EQ(0.0f, model.selectedColor[2]);
}

TEST(ManipulatorModel, AppearanceKeysKeepTheirValuesWhenAbsentAndIgnoreWrongShapes)
{
    ManipulatorModel model;
    testsupport::StdoutCapture log;
    // The scales are read per mode from an object: translation takes 2.5, while the text for
    // rotation leaves 5. The bare 3 for "mesh-scale" is no such object and changes nothing.
    model.configure(parse(R"({"size": 40, "zoom-scale": false, "hit-scale": {"translation": 2.5, "rotation": "x"},
                             "mesh-scale": 3, "orientation": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0]})"));
    EXPECT_DOUBLE_EQ(40.0, model.size);
    EXPECT_FALSE(model.zoomScale);
    EXPECT_DOUBLE_EQ(2.5, model.hitScale[Manipulator::kTranslation]);
    EXPECT_DOUBLE_EQ(5.0, model.hitScale[Manipulator::kRotation]);
    EXPECT_DOUBLE_EQ(1.0, model.meshScale[Manipulator::kTranslation]);
    EXPECT_DOUBLE_EQ(1.0, model.orientation[0]) << "15 numbers leave the orientation";
    EXPECT_FALSE(model.locationUseZAxis);

    // A second configure() on the same model: the unusable size keeps the 40 set before, not the
    // default. The orientation has 16 entries and is accepted, so entry 12 becomes 5, entry 13
    // keeps 0 and entry 14 becomes 7.
    model.configure(parse(R"({"size": "big", "orientation": [1,0,0,0, 0,1,0,0, 0,0,1,0, 5,"y",7,1]})"));
    EXPECT_DOUBLE_EQ(40.0, model.size);
    EXPECT_TRUE(log.contains("value \"size\" is defined but not of type isNumeric."));
    EXPECT_DOUBLE_EQ(5.0, model.orientation[12]);
    EXPECT_DOUBLE_EQ(0.0, model.orientation[13]) << "a non-number leaves its entry";
    EXPECT_DOUBLE_EQ(7.0, model.orientation[14]);
}

TEST(ManipulatorModel, GeoPositionIsStoredAsGivenAndConvertedWithinRange)
{
    ManipulatorModel model;
    // Latitude 95 is stored as given but converted as 90, so the world position must equal that of
    // the pole below.
    model.setGeoPosition(10.0, 95.0, 100.0);
    EXPECT_DOUBLE_EQ(95.0, model.geoPosition.y);
    const Platform::Vector3 clamped = model.position;
    model.setGeoPosition(10.0, 90.0, 100.0);
    EXPECT_DOUBLE_EQ(clamped.x, model.position.x);
    EXPECT_DOUBLE_EQ(clamped.z, model.position.z);
    // At the pole, z is the polar semi-axis of WGS84 plus the height.
    EXPECT_NEAR(6356752.314245 + 100.0, model.position.z, 1e-6);
}

TEST(ManipulatorModel, PositionsRoundTripAndStayFiniteOnThePolarAxis)
{
    // Longitude and latitude in degrees, then height in metres, including the southern hemisphere,
    // negative heights and a point close to the pole.
    const double points[][3] = {{24.95, 60.16, 12.0}, {-122.4, 37.8, -30.0}, {179.0, -45.0, 5000.0},
                                {0.0, 0.0, 0.0},      {45.0, 89.9, 1.0}};
    for (const auto& p : points) {
        ManipulatorModel model;
        model.setGeoPosition(p[0], p[1], p[2]);
        const Platform::Vector3 world = model.position;
        // Feeding the converted point back overwrites the geographic position, so the checks below
        // cover both directions.
        model.setPosition(world);
        EXPECT_NEAR(p[0], model.geoPosition.x, 1e-6) << p[1];
        EXPECT_NEAR(p[1], model.geoPosition.y, 1e-6) << p[1];
        EXPECT_NEAR(p[2], model.geoPosition.z, 1e-3) << p[1];
    }
    ManipulatorModel model;
    // On the axis x and y are both 0, so longitude is undefined and a division by the distance
    // from the axis would not be finite. The earth's centre is the extreme case.
    for (const Platform::Vector3& world : {Platform::Vector3{0.0, 0.0, 0.0}, Platform::Vector3{0.0, 0.0, 6356852.0},
                                           Platform::Vector3{0.0, 0.0, -6356852.0}}) {
        model.setPosition(world);
        EXPECT_TRUE(std::isfinite(model.geoPosition.x) && std::isfinite(model.geoPosition.y) &&
                    std::isfinite(model.geoPosition.z))
            << world.z;
    }
    model.setPosition({0.0, 0.0, 6356852.314245});
    EXPECT_DOUBLE_EQ(90.0, model.geoPosition.y);
    EXPECT_NEAR(100.0, model.geoPosition.z, 1e-6);
}

TEST(ManipulatorModel, TheLocalFrameIsEastNorthUpOnAGeocentricComposite)
{
    ManipulatorModel model;
    model.setGeoPosition(90.0, 0.0, 0.0);
    Platform::Camera camera;
    camera.flags |= Platform::Camera::orthographic;
    model.update(camera, true, 0);
    // At longitude 90 on the equator: east is -x, north +z, up +y.
    EXPECT_NEAR(-1.0, model.localFrame.at(0, 0), 1e-9);
    // The columns of the frame are east, north and up, so at(2, 1) is the z part of north.
    EXPECT_NEAR(1.0, model.localFrame.at(2, 1), 1e-9);
    EXPECT_NEAR(1.0, model.localFrame.at(1, 2), 1e-9);
    // Without a geocentric composite the same position gives an unrotated frame.
    model.update(camera, false, 0);
    EXPECT_DOUBLE_EQ(1.0, model.localFrame.at(0, 0));
}

} // namespace
