// The composite's callbacks in the map view: the responder hears every text first; camera
// moves, icon taps and taps on nothing are handled here.
#include "map/MapViewController.h"

#include "foundation/NotificationManager.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Reads a field leniently: a missing key, text, a boolean or an object that is not one gives 0.
// The object check comes first because jsoncpp does not allow a key lookup on other kinds of
// value. Callers that must tell a real 0 from a missing number test the field themselves.
double number(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return 0;
    const Json::Value& value = object[key];
    return value.isNumeric() && !value.isBool() ? value.asDouble() : 0;
}

// Cut towards zero and kept within int, whatever the engine sent.
int wholeNumber(double value)
{
    // NaN and infinities are taken out first, since converting them to int is undefined.
    if (!std::isfinite(value))
        return 0;
    // Clamping precedes the cast for the same reason: 14.9 gives 14, -0.5 gives 0 and 3e9 gives
    // 2147483647.
    return static_cast<int>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

// The result holds a fix whatever the numbers are, so keys that number() read as 0 give latitude
// 0, longitude 0 and not an empty location.
Location location(double latitude, double longitude)
{
    platform::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

} // namespace

void MapViewController::jsonCallback(int compositeId, const QString& json)
{
    if (m_responder)
        m_responder->jsonCallback(compositeId, json);
    // Kept in a local because the reader works on pointers into these bytes.
    const QByteArray text = json.toUtf8();
    Json::Value callback;
    try {
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.constData(), text.constData() + text.size(), &callback, nullptr))
            return;
    } catch (const std::exception&) {
        return; // nested deeper than the reader takes
    }
    // Checked in this order because the key lookup needs an object. The id test drops callbacks
    // that arrive for a composite this view has since replaced or destroyed.
    if (compositeId != m_compositeID || !callback.isObject() || !callback["action"].isString())
        return;
    const std::string action = callback["action"].asString();
    if (action == "cameraPositionChange") {
        cameraPositionChanged(callback["options"]);
    } else if (action == "poiClicked") {
        poiClickedCallback(callback);
    } else if (action == "loadingInformation") {
        tileLoadingChanged(callback);
    } else if (action == "noCollision") {
        didPressOnEmptySpace();
        // Reset after the handler, so the tap's point is still there while it runs; (-1, -1) lies
        // outside the view.
        m_lastTapPoint = QPointF(-1, -1);
    }
}

void MapViewController::cameraPositionChanged(const Json::Value& options)
{
    const int level = wholeNumber(number(options, "z"));
    // Compared as whole levels, so moving from 14.2 to 14.9 tells the responder nothing. The new
    // level is stored before the responder is called, so it can already read it.
    if (level != m_currentZoomLevel) {
        m_currentZoomLevel = level;
        if (m_responder)
            m_responder->lodLevelChanged();
        updateNoDataNotice();
    }
    const Location centre = location(number(options, "latitude"), number(options, "longitude"));
    // Posted before the model is updated below, so a listener should take the centre from the
    // payload; the model still holds the previous camera's values.
    NotificationManager::getInstance().notifyListeners(
        kNotificationMapMoved, {},
        QVariantMap{{"location", QVariantMap{{"latitude", centre->latitude}, {"longitude", centre->longitude}}},
                    {"compositeId", m_compositeID}});

    AppModel& model = AppModel::getAppModel();
    // Both corners 50 points inside the view.
    model.topLeftLocation.set(getPositionForScreenCoordinate(getWindowLocationFromPoint({50, 50})));
    // In a view of 400 by 800 points the corners are (50, 50) and (350, 750).
    model.bottomRightLocation.set(
        getPositionForScreenCoordinate(getWindowLocationFromPoint({width() - 50.0, height() - 50.0})));
    model.mapCenterLocation.set(centre);
    model.mapZoomLevel = level;
    // The engine's "zoom" is a different figure from the level in "z". It is multiplied by the
    // content scale, which the constructor caps at 2: 1.5 on a device of scale 3 gives 3.0.
    model.metersPerPixel = static_cast<float>(number(options, "zoom")) * m_contentScaleValue;
    if (m_isMainMap && centre)
        model.mainMapPlace.set(AppModel::MapPlace{centre->latitude, centre->longitude, level, model.metersPerPixel});

    m_mapMaxLat = static_cast<float>(number(options, "aabb-max-latitude"));
    m_mapMinLat = static_cast<float>(number(options, "aabb-min-latitude"));
    m_mapMaxLon = static_cast<float>(number(options, "aabb-max-longitude"));
    m_mapMinLon = static_cast<float>(number(options, "aabb-min-longitude"));
    // South-west corner first, then north-east, each as latitude and longitude.
    m_bbox = {{m_mapMinLat, m_mapMinLon}, {m_mapMaxLat, m_mapMaxLon}};
    m_mapRotation = wholeNumber(number(options, "rotation"));
    updateOfflineMap();
    // Called last, when level, bounds and rotation all belong to the new camera.
    didChangeCameraPosition();
}

// Asks the engine for the camera instead of waiting for its callback, which setComposite() needs
// before the first frame. It fills the model's centre, level and scale but posts no notification
// and leaves the corners alone.
void MapViewController::publishCameraPlace()
{
    // Both coordinates must be numbers; otherwise the model stays untouched, where number() alone
    // would have put the centre at 0, 0.
    const std::optional<Json::Value> answer = ask(-1, "getPosition", Json::Value());
    if (!answer || !answer->isObject() || !(*answer)["latitude"].isNumeric() || !(*answer)["longitude"].isNumeric())
        return;
    AppModel& model = AppModel::getAppModel();
    const Location centre = location(number(*answer, "latitude"), number(*answer, "longitude"));
    model.mapCenterLocation.set(centre);
    // With the centre: the position kept at quit pairs the two.
    model.mapZoomLevel = wholeNumber(number(*answer, "lod"));
    model.metersPerPixel = static_cast<float>(number(*answer, "zoom")) * m_contentScaleValue;
    if (m_isMainMap && centre)
        model.mainMapPlace.set(
            AppModel::MapPlace{centre->latitude, centre->longitude, model.mapZoomLevel.load(), model.metersPerPixel});
}

void MapViewController::poiClickedCallback(const Json::Value& callback)
{
    const Json::Value& options = callback["options"];
    if (!options.isObject() || !options["data"].isString() || !options["group"].isString())
        return;
    // The layer is a field of the callback itself, not of its options; when missing it reads as 0.
    const int layer = wholeNumber(number(callback, "layer-id"));
    const QString idText = QString::fromStdString(options["data"].asString());
    const QString group = QString::fromStdString(options["group"].asString());
    const float latitude = static_cast<float>(number(options, "latitude"));
    const float longitude = static_cast<float>(number(options, "longitude"));
    // A tapped cluster is not reported as an icon: the map moves to it two levels closer, for
    // example from 12 to 14. Anything but a true boolean in "cluster" means an ordinary icon.
    if (options["cluster"].isBool() && options["cluster"].asBool())
        setPosition(latitude, longitude, 0, m_currentZoomLevel + 2, 500, false);
    else
        didPressOnPOI(idText, group, latitude, longitude, layer);
    m_lastTapPoint = QPointF(-1, -1);
}

void MapViewController::didPressOnPOI(const QString& idText, const QString& group, double latitude, double longitude,
                                      int layer)
{
    // Ships are the AIS map's own.
    if (layer != 10)
        poiClicked(idText, group, static_cast<float>(latitude), static_cast<float>(longitude));
}

} // namespace app
