// Icon groups: configuration, creating and updating icons from JSON, labels, queries,
// removal, resources and the per-frame rebuild of what is drawn.
#include "MapObject/IconGroup.h"

#include "Animation/AnimationList.h"
#include "Animation/LinearInterpolator.h"
#include "Animation/SinInterpolator.h"
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/ParameterReader.h"
#include "Compositing/WorldWrap.h"
#include "Foundation/Log.h"
#include "Orvex/EngineServices.h"
#include "Platform/Camera.h"
#include "Render/MeshUtils.h"
#include "Render/TextureResource.h"
#include "Resource/Font.h"
#include "Resource/ResourcePriorityGroup.h"

#include <json/json.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string_view>

namespace MapObject {

namespace {

// Keeps the icons of a group filed in cells and turns them into the instance lists the renderer
// draws. JSON records change the icons and start animations that write straight into their fields;
// update then builds the quads once the bitmaps are ready, brings the cells up to date and refills
// the lists when dirty is set. Raising recordsStamp makes the drawn records cached for the cells
// out of date. Cells and animations point into the icons, and the name index and z-index counts
// speak of them, so an icon has to be withdrawn from these before it is erased.
const char* const kConfigurePrototype = "bool MapObject::IconGroup::configure(const ::Json::Value &, bool)";
const char* const kIconPrototype = "bool MapObject::IconGroup::createOrUpdateIconFromJson(Icon &, bool, bool, const "
                                   "::Json::Value &, ::Json::Value &)";
const char* const kIconsPrototype =
    "bool MapObject::IconGroup::createOrUpdateIconsFromJson(const ::Json::Value &, ::Json::Value &, bool)";

// The sprite sheet's texture flags, the same on every request.
const uint32_t kBitmapFlags = 0x11;

const float kLargestFloat = std::numeric_limits<float>::max();

// Takes the null pointer of an absent key as no number, so a pair such as x and y is tested for
// presence and type in one go. A boolean does not pass for a coordinate.
bool isNumber(const Json::Value* value)
{
    return value && value->isNumeric() && !value->isBool();
}

// The keys an icon's update reads.
enum IconKey : int {
    kKeyData,
    kKeyZIndex,
    kKeySampleHeight,
    kKeyVisible,
    kKeyHeight,
    kKeyX,
    kKeyY,
    kKeyLatitude,
    kKeyLongitude,
    kKeyRotation,
    kKeyOrientation,
    kKeyTexts,
    kKeyTime,
    kKeyState,
    kKeyRotateText,
    kKeyStateAnimation,
    kKeyLinearAnimation,
    kKeyId,
    kKeyName,
    kKeyTextId,
    kIconKeyCount,
};

// In the order of IconKey: the scan stores the value of name k at values[k], so a name out of step
// would hand one key's value to the code reading another. A new key goes into the same place in
// both lists, before kIconKeyCount.
constexpr std::string_view kIconKeyNames[kIconKeyCount] = {
    "data",
    "z-index",
    "sample-height",
    "visible",
    "height",
    "x",
    "y",
    "latitude",
    "longitude",
    "rotation",
    "orientation",
    "texts",
    "time",
    "state",
    "rotate-text",
    "state-animation",
    "linear-animation",
    "id",
    "name",
    "text-id",
};

} // namespace

// Which of those keys the parameters carry and their values, from one pass over the members:
// a batch's records carry a few of some twenty keys, and a lookup of each would mostly miss.
struct IconKeyScan {
    // Pointers into the scanned parameters, null for a key they lack. The scan copies nothing, so
    // it must not outlive those parameters.
    const Json::Value* values[kIconKeyCount] = {};

    explicit IconKeyScan(const Json::Value& parameters)
    {
        if (!parameters.isObject())
            return;
        const auto last = parameters.end();
        for (auto member = parameters.begin(); member != last; ++member) {
            const char* end = nullptr;
            const char* name = member.memberName(&end);
            if (!name)
                continue;
            const std::string_view memberName(name, static_cast<size_t>(end - name));
            if (memberName.empty())
                continue;
            // Every label key's name starts so.
            if (memberName.substr(0, 4) == "text")
                hasLabelKeys = true;
            for (int key = 0; key < kIconKeyCount; ++key) {
                // The first letter settles most misses without a call to compare the rest.
                const std::string_view& known = kIconKeyNames[key];
                if (known.size() == memberName.size() && known[0] == memberName[0] && known == memberName) {
                    values[key] = &*member;
                    break;
                }
            }
        }
    }
    // Also true for a key whose value is JSON null: it tells that the member is there, not that
    // its value can be used.
    bool has(IconKey key) const { return values[key] != nullptr; }
    // Set by "texts" and "text-id" too, since both begin with "text".
    bool hasLabelKeys = false;
    const Json::Value* operator[](IconKey key) const { return values[key]; }
};

namespace {

double distance(const Platform::Vector3& a, const Platform::Vector3& b)
{
    return Foundation::length(a - b);
}

Foundation::SharedPtr<Render::TextureResource> requestTexture(int32_t ownerId, const std::string& url, uint32_t flags)
{
    return Foundation::SharedPtr<Render::TextureResource>(
        new Render::TextureResource(ownerId, url, flags, Resource::ResourcePriorityGroup::defaultGroup()));
}

} // namespace

// Starts with the box inside out, minimum in the first three places and maximum in the last three,
// so the first point taken in sets both. Starting from 0 would stretch the box to the world's
// origin.
IconCell::IconCell()
{
    for (int i = 0; i < 3; ++i) {
        box[i] = kLargestFloat;
        box[i + 3] = -kLargestFloat;
    }
}

// Gives ids rather than the cell's pointers, so the answer stays usable after an icon is erased.
std::vector<int32_t> IconCell::iconIds() const
{
    std::vector<int32_t> ids;
    ids.reserve(iconRefs.size());
    for (const Icon* icon : iconRefs)
        ids.push_back(icon->id);
    return ids;
}

IconGroup::IconGroup(int32_t owner, int32_t id, Compositing::IBaseLayer* owningLayer)
    : ObjectGroup(owner, id, owningLayer),
      moveAnimation(new Animation::AnimationStatus()),
      fadeAnimation(new Animation::AnimationStatus()),
      stateAnimation(new Animation::AnimationStatus())
{
    clipDistance = kNoClipDistance;
    resetBounds();
}

// The animations hold the addresses of fields in the icons and in the drawn instances, so they
// have to stop before the members are destroyed.
IconGroup::~IconGroup()
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    animations.stop(moveAnimation);
    animations.stop(fadeAnimation);
    animations.stop(stateAnimation);
}

// Leaves the minimum above the maximum. halfPixelInWorld recognises that as a group with nothing
// drawn and answers 0 for it.
void IconGroup::resetBounds()
{
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = kLargestFloat;
        boundsMax[i] = -kLargestFloat;
    }
}

void IconGroup::growBounds(const Platform::Vector3& point)
{
    const double p[3] = {point.x, point.y, point.z};
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = std::min(boundsMin[i], p[i]);
        boundsMax[i] = std::max(boundsMax[i], p[i]);
    }
}

// Without a "name" it fails before any setting has changed; after that it goes through to the end
// and answers true. The order of the steps counts: the simulation sets its defaults before
// "fixed-size" is read, and the depth test has its say over the 2D projection once both are known.
bool IconGroup::configure(const Json::Value& parameters, bool levelsAvailable)
{
    // The group's problems are logged only: configure has no answer of its own.
    Json::Value scratch;
    Compositing::ParameterReader reader(parameters, scratch, kConfigurePrototype);
    std::string newName;
    if (!reader.mandatory("name", newName))
        return false;
    name = newName;

    reader.inPlace("simulation", simulation);
    // One number scales the three axes alike; a null leaves the scale as it was.
    if (parameters.isMember("scale-size") && !parameters["scale-size"].isNull()) {
        float size = 1.0f;
        reader.optional("scale-size", size, 1.0f);
        scale[0] = scale[1] = scale[2] = size;
    }
    // Only a switch between icons and particles empties the drawn lists. Configuring again within
    // the same mode leaves them and the running fades alone.
    const bool wasSimulation = simulationEnabled;
    simulationEnabled = !simulation.empty();
    if (simulationEnabled != wasSimulation) {
        // Fades point into the drawn instances, which the particles now replace and grow.
        Animation::AnimationList::instance().stop(fadeAnimation);
        for (auto& list : instances)
            list.clear();
        dirty = true;
    }
    if (simulationEnabled) {
        fixedSize = false;
        use2dProjection = false;
        // Replaces a "scale-size" read above: rain gets 0.003, another simulation 0.01.
        const double particleScale = simulation == "rain" ? 0.003 : 0.01;
        scale[0] = scale[1] = scale[2] = particleScale;
    }
    reader.inPlace("fixed-size", fixedSize);
    if (!fixedSize)
        use2dProjection = false;
    reader.inPlace("visible", visible);

    std::string url = bitmapUrl;
    reader.inPlace("bitmap", url);
    // The texture is requested only for a changed address, so repeating a configuration keeps the
    // one already there.
    if (url != bitmapUrl) {
        bitmapUrl = url;
        bitmapTexture = requestTexture(ownerId, bitmapUrl, kBitmapFlags);
    }
    reader.inPlace("bitmap-state-count", bitmapStateCount);
    url = clusterBitmapUrl;
    reader.inPlace("cluster-bitmap", url);
    if (url != clusterBitmapUrl) {
        clusterBitmapUrl = url;
        clusterBitmapTexture = requestTexture(ownerId, clusterBitmapUrl, 0);
    }
    reader.inPlace("cluster-bitmap-state-count", clusterBitmapStateCount);
    // Sprite states are laid side by side: fewer than one has no meaning, and each state gets a
    // texture matrix, so a count beyond any sheet's width must not exhaust memory.
    bitmapStateCount = std::min(std::max(bitmapStateCount, 1), kMaxStateCount);
    clusterBitmapStateCount = std::min(std::max(clusterBitmapStateCount, 1), kMaxStateCount);
    reader.inPlace("max-icons", maxIcons);

    std::string words;
    Render::MeshUtils::anchorToString(anchor, words);
    std::string xAlign = words;
    std::string yAlign = words;
    reader.inPlace("x-align", xAlign);
    reader.inPlace("y-align", yAlign);
    anchor = Render::MeshUtils::parseAnchor(xAlign) | Render::MeshUtils::parseAnchor(yAlign);
    // An anchor needs a bit on either axis: 0x07 covers the horizontal ones, 0x38 the vertical
    // ones. An axis the words left open falls back to centre or top.
    if ((anchor & 0x07u) == 0)
        anchor |= Render::MeshUtils::AnchorHCenter;
    if ((anchor & 0x38u) == 0)
        anchor |= Render::MeshUtils::AnchorTop;

    reader.inPlace("x-offset", offset[0]);
    reader.inPlace("y-offset", offset[1]);
    reader.inPlace("min-hit-test-width", minHitTestSize[0]);
    reader.inPlace("min-hit-test-height", minHitTestSize[1]);
    reader.inPlace("max-hit-test-width", maxHitTestSize[0]);
    reader.inPlace("max-hit-test-height", maxHitTestSize[1]);
    reader.inPlace("clip-distance", clipDistance);
    // Without levels the two keys are not read, and the split level and cluster offset keep their
    // values.
    if (levelsAvailable) {
        reader.inPlace("split-level", splitLevel);
        reader.inPlace("cluster-offset", clusterOffset);
        // Cell keys hold 28 bits per axis.
        splitLevel = std::min(std::max(splitLevel, 0), kMaxSplitLevel);
    }
    reader.inPlace("follow-camera-rotation", followCameraRotation);
    reader.inPlace("fade-in-time", fadeInTime);
    reader.inPlace("use-2d-projection", use2dProjection);
    reader.inPlace("depth-test", depthTest);

    // Zero and negative distances come here too: they switch clipping off instead of hiding the
    // icons.
    if (clipDistance < DBL_EPSILON) {
        Foundation::logLine(Foundation::LogLevel::Warning, kConfigurePrototype,
                            "clip distance is very small, clipping has been disabled for this group");
        clippingEnabled = false;
    } else {
        // The constructor's kNoClipDistance stands for no limit. Clipping has a price: while it is
        // on, rebuildDrawLists goes through the icons of the shown cells at each rebuild instead
        // of reusing their records.
        clippingEnabled = clipDistance != kNoClipDistance;
    }
    // After both keys have been read, so the depth test wins over "use-2d-projection" wherever the
    // two stand in the record.
    if (depthTest)
        use2dProjection = false;
    screenSpace = use2dProjection ? 1 : 0;
    return true;
}

// buildMesh is handed only the owner and the font, so the icon's box has to be in the label before
// the call. A label built before buildMeshes has measured the quad would get a box of an earlier
// state.
void IconGroup::rebuildLabel(Text& label)
{
    for (int i = 0; i < 6; ++i)
        label.anchorBox[i] = iconBox[i];
    label.buildMesh(ownerId, font);
}

// Before the meshes exist there is no measured icon box to build labels against. The font is only
// kept then, and buildMeshes makes the labels if it is active by that time.
void IconGroup::setFont(const Foundation::SharedPtr<Foundation::Font>& newFont)
{
    font = newFont;
    hasFont = static_cast<bool>(font);
    if (!meshesBuilt)
        return;
    for (auto& entry : icons) {
        for (Text::Ptr& label : entry.second.texts) {
            if (label)
                rebuildLabel(*label);
        }
    }
}

bool IconGroup::addIcons(const Json::Value& parameters, Json::Value& results)
{
    return createOrUpdateIconsFromJson(parameters, results, false);
}

bool IconGroup::updateIcons(const Json::Value& parameters, Json::Value& results)
{
    return createOrUpdateIconsFromJson(parameters, results, true);
}

// Applies one record to one icon or to the whole group. An id picks the icon, else a name does;
// with neither, the record goes to the icons already there and creates none. So {"visible": false}
// hides the group's icons one after the other, and the answer is true even when the group is
// empty.
bool IconGroup::createOrUpdateIconsFromJson(const Json::Value& parameters, Json::Value& results, bool updateOnly)
{
    static const Json::Value kNoKeys(Json::objectValue);
    const Json::Value& keys = parameters.isObject() ? parameters : kNoKeys;
    const IconKeyScan scan(keys);
    // The reader is made only to report a key of the wrong type.
    std::optional<Compositing::ParameterReader> reader;
    auto warnings = [&]() -> Compositing::ParameterReader& {
        if (!reader)
            reader.emplace(keys, results, kIconsPrototype);
        return *reader;
    };
    int32_t id = -1;
    std::string iconName;
    if (const Json::Value* value = scan[kKeyId]) {
        if (isNumber(value))
            id = Compositing::jsonToInt32(*value);
        else
            warnings().inPlace("id", id);
    }
    if (const Json::Value* value = scan[kKeyName]) {
        if (value->isString())
            iconName = value->asString();
        else
            warnings().inPlace("name", iconName);
    }

    // The name is looked up only when no id came. A name that finds nothing fails the record
    // instead of letting it fall through to the branch for the whole group below.
    if (id == -1 && !iconName.empty()) {
        if (!findIconId(iconName, id)) {
            Foundation::logWarning("no icon with name %s found. When adding an icon you need to supply an id",
                                   iconName.c_str());
            return false;
        }
    }
    if (id == -1) {
        for (auto& entry : icons)
            applyIconKeys(entry.second, true, updateOnly, keys, results, scan, true);
        return true;
    }
    // Finds either the icon or the place where it belongs in id order, which then serves as the
    // hint for the insertion without a second search.
    auto found = icons.lower_bound(id);
    const bool existed = found != icons.end() && found->first == id;
    if (!existed) {
        if (updateOnly) {
            Foundation::logWarning("Trying to update icon that is not previously added");
            return false;
        }
        // Limits new icons only: a full group still takes updates. A negative maxIcons turns into
        // a huge number through the unsigned cast, -1 into 4294967295, and so sets no practical
        // limit.
        if (icons.size() >= static_cast<size_t>(static_cast<uint32_t>(maxIcons)))
            return false;
        found = icons.emplace_hint(found, std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple());
    }
    Icon& icon = found->second;
    if (!existed) {
        // Counted under its starting z-index, because applyIconKeys moves the count when the
        // record brings another. With "z-index": 5 the icon is counted at 0 here, then taken from
        // 0 and added to 5.
        countZIndex(icon.zIndex, 1);
        icon.groundHeight = 0.0;
        // The id has to be in place before the keys are applied: it is copied into the drawn
        // instance and is half of the selection key.
        icon.id = id;
        icon.name = iconName;
    }
    applyIconKeys(icon, existed, updateOnly, keys, results, scan, true);
    return true;
}

bool IconGroup::createOrUpdateIconFromJson(Icon& icon, bool existed, bool updateOnly, const Json::Value& parameters,
                                           Json::Value& results)
{
    return applyIconKeys(icon, existed, updateOnly, parameters, results, IconKeyScan(parameters));
}

// Writes one record into an icon, step by step: z-index count, flags, place, selection colour,
// labels, animations, then the filing in a cell. With `existed` false the icon jumps to its place
// instead of gliding there. `owned` states that the icon lives in this group's map, which saves
// the ownsIcon test and picks the direct way into a cell; passing it for a copy would file that
// copy.
bool IconGroup::applyIconKeys(Icon& icon, bool existed, bool updateOnly, const Json::Value& parameters,
                              Json::Value& results, const IconKeyScan& scan, bool owned)
{
    // Only the keys the update carries are read; the reader (and its copy of this handler's
    // name) is made for the first of them.
    std::optional<Compositing::ParameterReader> lazyReader;
    auto reader = [&]() -> Compositing::ParameterReader& {
        if (!lazyReader)
            lazyReader.emplace(parameters, results, kIconPrototype);
        return *lazyReader;
    };

    if (const Json::Value* data = scan[kKeyData]) {
        // An object is stored as compact JSON text and a string as it stands. A value of another
        // type leaves the old data.
        if (data->isObject()) {
            Json::FastWriter writer;
            icon.data = writer.write(*data);
        } else if (data->isString()) {
            // Copied straight from the value: a batch's records then reuse the icon's text.
            const char* begin = nullptr;
            const char* end = nullptr;
            if (data->getString(&begin, &end))
                icon.data.assign(begin, end);
            else
                icon.data.clear();
        }
    }
    const int32_t oldZIndex = icon.zIndex;
    if (scan.has(kKeyZIndex))
        reader().inPlace("z-index", icon.zIndex);
    // Only icons in the group's map are counted. A copy with a changed z-index would otherwise
    // take away a count that belongs to the real icon.
    if (icon.zIndex != oldZIndex && (owned || ownsIcon(icon))) {
        countZIndex(oldZIndex, -1);
        countZIndex(icon.zIndex, 1);
    }

    // These flags describe the past update or frame. A kept kClipped would go on hiding an icon
    // that has moved back into range; rebuildDrawLists sets it anew while clipping is on.
    icon.flags &= static_cast<uint8_t>(~(Icon::kFadeInPending | Icon::kUpdated | Icon::kClipped));
    // The reader needs real booleans, so the two bits are taken out, offered to it and put back
    // together below. Without their keys both keep their values.
    bool sampleHeight = (icon.flags & Icon::kSampleHeight) != 0;
    bool isVisible = (icon.flags & Icon::kVisible) != 0;
    if (scan.has(kKeySampleHeight))
        reader().inPlace("sample-height", sampleHeight);
    if (scan.has(kKeyVisible))
        reader().inPlace("visible", isVisible);
    icon.flags = static_cast<uint8_t>((icon.flags & ~(Icon::kSampleHeight | Icon::kVisible)) |
                                      (sampleHeight ? Icon::kSampleHeight : 0) | (isVisible ? Icon::kVisible : 0));

    // Starts from 0, not from the icon's old height: a record that places the icon without
    // "height" puts it at 0. A height without a full pair of coordinates changes nothing, since
    // only the two branches below use it.
    double height = 0.0;
    if (scan.has(kKeyHeight))
        reader().optional("height", height, 0.0);

    Compositing::Composite* owner = composite();
    // Without coordinates the target stays the present position. The distance further down is then
    // 0, and a glide already under way goes on undisturbed.
    Platform::Vector3 target = icon.instance.position;
    const Json::Value* x = scan[kKeyX];
    const Json::Value* y = scan[kKeyY];
    const Json::Value* latitude = scan[kKeyLatitude];
    const Json::Value* longitude = scan[kKeyLongitude];
    // World coordinates win when both pairs are given, and half a pair counts as none. The height
    // is taken here as the world z as it is, while the geographic branch adds the ground to it.
    if (isNumber(x) && isNumber(y)) {
        const double world[3] = {x->asDouble(), y->asDouble(), height};
        target = {world[0], world[1], world[2]};
        // Filled with the world values first, so without a composite to convert them they stand as
        // they are.
        double geographic[3] = {world[0], world[1], world[2]};
        if (owner)
            owner->convertToLatLon(world, geographic);
        for (int i = 0; i < 3; ++i)
            icon.geoPosition[i] = geographic[i];
    } else if (isNumber(latitude) && isNumber(longitude)) {
        icon.geoPosition[0] = longitude->asDouble();
        icon.geoPosition[1] = latitude->asDouble();
        icon.geoPosition[2] = height;
        // The ground is added for the world point only: 50 above ground of 120 is converted at
        // 170, while geoPosition keeps the 50. A later sample of the ground can then replace the
        // 120 without touching what the caller asked for.
        const double geographic[3] = {icon.geoPosition[0], icon.geoPosition[1], height + icon.groundHeight};
        double world[3] = {geographic[0], geographic[1], geographic[2]};
        if (owner)
            owner->convertFromLatLon(geographic, world);
        target = {world[0], world[1], world[2]};
    }

    icon.sampleStamp = 0;
    // A new icon has no earlier place to glide from. Set here, its distance to the target is 0 and
    // the move below is skipped.
    if (!existed)
        icon.instance.position = target;
    icon.instance.opacity = 1.0f;
    icon.instance.id = icon.id;
    // The selection pass draws the icon in its number's colour; picks name it by layer and id.
    if (layer)
        icon.selection.assign(layer->getId(), icon.id);
    // Without a layer or a selection table the number is 0, which gives opaque black.
    icon.selection.colour(icon.instance.idColour);
    if (scan.has(kKeyRotation))
        reader().inPlace("rotation", icon.instance.rotation);

    if (const Json::Value* orientation = scan[kKeyOrientation]) {
        if (orientation->isArray()) {
            double n[3] = {0.0, 0.0, 0.0};
            for (Json::ArrayIndex i = 0; i < 3 && i < orientation->size(); ++i) {
                if (isNumber(&(*orientation)[i]))
                    n[i] = (*orientation)[i].asDouble();
            }
            // Missing or non-numeric components count as 0, and the vector is brought to length 1:
            // [0, 3, 4] has length 5 and becomes (0, 0.6, 0.8). A zero or non-finite length is not
            // divided by, and the components are stored as read.
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int i = 0; i < 3; ++i)
                icon.instance.orientation[i] = (length != 0.0 && std::isfinite(length)) ? n[i] / length : n[i];
        }
    }

    // Labels: keys beside the icon's own address "text-id" (default 0); "texts" lists more.
    auto applyLabel = [&](int slot) {
        // The slot was refused and the error is already in the results; the other labels of the
        // record are still applied.
        if (slot < 0)
            return;
        Text& label = *icon.texts[slot];
        label.depthTest = depthTest ? 1 : 0;
        // A changed label is built at once only when the quad's box and the glyphs are both at
        // hand. Otherwise it keeps its new values until buildMeshes or setFont builds it.
        if ((label.flags & Text::kChanged) && meshesBuilt && font && font->getState() == Resource::Handler::StateActive)
            rebuildLabel(label);
    };
    // The update's own members were scanned already: the label is not searched for them again.
    applyLabel(icon.updateLabel(parameters, results, scan[kKeyTextId], scan.hasLabelKeys));
    if (const Json::Value* texts = scan[kKeyTexts]) {
        if (texts->isArray()) {
            for (const Json::Value& element : *texts) {
                // An entry carries its own "text-id" and falls back to slot 0, whatever slot the
                // keys beside the icon's own addressed.
                const Json::Value* textId = element.isObject() ? element.find("text-id", "text-id" + 7) : nullptr;
                applyLabel(icon.updateLabel(element, results, textId, Text::hasLabelKeys(element)));
            }
        }
    }

    int32_t time = 0;
    if (scan.has(kKeyTime))
        reader().optional("time", time, 0);
    // An animation leaves a fraction in the state, and the cast drops it: 2.7 counts as state 2,
    // the same sprite rebuildDrawLists picks for it.
    const int32_t currentState = static_cast<int32_t>(icon.state);
    int32_t newState = currentState;
    if (scan.has(kKeyState))
        reader().inPlace("state", newState);
    if (scan.has(kKeyRotateText))
        reader().inPlace("rotate-text", icon.rotateText);

    Animation::AnimationList& animations = Animation::AnimationList::instance();
    if (newState != currentState) {
        bool animateState = false;
        if (scan.has(kKeyStateAnimation))
            reader().optional("state-animation", animateState, false);
        // An earlier animation of this field would go on writing over the new state, whether that
        // is set at once or approached by a new animation.
        animations.stopTarget(&icon.state);
        // Passing through the states between takes both a positive time and "state-animation";
        // with only one of them the state jumps.
        if (time > 0 && animateState) {
            Foundation::SharedPtr<Animation::IInterpolator> interpolator(new Animation::LinearInterpolator<float>(
                ownerId, icon.state, static_cast<float>(newState), &icon.state));
            animations.add(time, interpolator, stateAnimation);
        } else {
            icon.state = static_cast<float>(newState);
        }
    }

    const double moveDistance = distance(icon.instance.position, target);
    // Differences below about 1.2e-7 are rounding, not movement, and start no animation. The
    // comparison is negated, so a distance that is not a number counts as a move.
    if (moveDistance != 0.0 && !(moveDistance < 1.1920928955078125e-7)) {
        bool linear = false;
        if (scan.has(kKeyLinearAnimation))
            reader().optional("linear-animation", linear, false);
        // Stopped before the new glide is made, which starts from wherever the old one has brought
        // the icon. Two glides on one position would pull it back and forth.
        animations.stopTarget(&icon.instance.position);
        using Vector = Foundation::Vector3<double>;
        if (time < 1) {
            icon.instance.position = target;
        } else {
            Foundation::SharedPtr<Animation::IInterpolator> interpolator;
            if (linear)
                interpolator.reset(new Animation::LinearInterpolator<Vector>(ownerId, icon.instance.position, target,
                                                                             &icon.instance.position));
            else
                interpolator.reset(new Animation::SinInterpolator<Vector>(ownerId, icon.instance.position, target,
                                                                          &icon.instance.position));
            animations.add(time, interpolator, moveAnimation);
        }
    }

    // Filing comes last, when place, z-index and movement are settled. An icon of the group that
    // existed goes directly to its cell, another existing one through moveIconToCell, and a new
    // one is filed for the first time.
    if ((existed || updateOnly) && owned)
        moveOwnedIconToCell(icon);
    else if (existed || updateOnly)
        moveIconToCell(icon, time);
    else
        fileNewIcon(icon);
    return true;
}

// "no-name" is a reserved word that matches no icon, so a record carrying it without an id is
// refused.
bool IconGroup::findIconId(const std::string& iconName, int32_t& id) const
{
    if (iconName == "no-name")
        return false;
    auto found = iconIdsByName.find(iconName);
    if (found == iconIdsByName.end())
        return false;
    id = found->second;
    return true;
}

// The copies share their labels with the group, as `texts` holds counted pointers, so a change to
// a label shows in both. Each copied icon takes its own hold on its selection number and gives it
// back when it goes.
void IconGroup::copyIcons(IconMap& out) const
{
    out = icons;
}

bool IconGroup::getIcon(int32_t id, Icon& out) const
{
    auto found = icons.find(id);
    if (found == icons.end())
        return false;
    out = found->second;
    return true;
}

// Hands out the instance at its own world position, without the shift to the nearest repeat that
// getIconPosition adds.
bool IconGroup::copyObject(int32_t id, Render::RenderInstance& out)
{
    auto found = icons.find(id);
    if (found == icons.end())
        return false;
    out = found->second.instance;
    return true;
}

// Keeps the number of icons for a z-index and drops an entry that reaches 0, so the last key is
// the highest one in use. Icons at 0, 0 and 5 give {0: 2, 5: 1}; taking the last away leaves {0:
// 2}, and the maximum falls to 0 without a look at the icons.
void IconGroup::countZIndex(int32_t zIndex, int32_t change)
{
    auto found = zIndexCounts.emplace(zIndex, 0).first;
    found->second += change;
    if (found->second <= 0)
        zIndexCounts.erase(found);
}

void IconGroup::recomputeMaxZIndex()
{
    // The highest z-index of all icons, never below -10000; batches of updates stay linear.
    maxZIndex = -10000;
    if (!zIndexCounts.empty())
        maxZIndex = std::max(maxZIndex, zIndexCounts.rbegin()->first);
}

// Withdraws an icon from what refers to it outside the cells; the caller sees to the cell and then
// erases the icon. It reads the icon's id, name and z-index, so it has to run while the icon is
// still whole.
void IconGroup::forgetIcon(Icon& icon)
{
    sampledIconIds.erase(icon.id);
    countZIndex(icon.zIndex, -1);
    // Two icons may have been filed under one name: the name stays with the other one.
    auto named = iconIdsByName.find(icon.name);
    if (named != iconIdsByName.end() && named->second == icon.id)
        iconIdsByName.erase(named);
    icon.releaseTexts();
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    // The animations write through the addresses of these two fields, and a running one would
    // write into freed memory after the erase.
    animations.stopTarget(&icon.state);
    animations.stopTarget(&icon.instance.position);
}

void IconGroup::removeObject(int32_t id)
{
    auto found = icons.find(id);
    if (found == icons.end())
        return;
    Icon& icon = found->second;
    // The cell holds a bare pointer to the icon, so the icon leaves it first. The erase comes
    // last, since the two steps before it still read the icon.
    takeIconFromCell(icon);
    forgetIcon(icon);
    icons.erase(found);
    dirty = true;
}

void IconGroup::removeAllObjects()
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    // Moves and state changes write into the icons and fades into the drawn instances. Stopping
    // them by their status is enough here and spares a search for each icon's fields.
    animations.stop(moveAnimation);
    animations.stop(fadeAnimation);
    animations.stop(stateAnimation);
    for (auto& entry : icons)
        entry.second.releaseTexts();
    icons.clear();
    zIndexCounts.clear();
    // Comes before the cells go, because cellsInKeyOrder refers to entries of that map.
    forgetCellLists();
    cells.clear();
    cellRecords.clear();
    clusters.clear();
    sampledIconIds.clear();
    iconIdsByName.clear();
    for (auto& list : instances)
        list.clear();
}

// Sets or clears the marks removeNotUpdatedIcons goes by, on the cells as well as the icons: an
// icon survives there only if both it and its cell carry the mark.
void IconGroup::setAllIconsUpdated(bool updated)
{
    for (auto& entry : cells)
        entry.second.touched = updated;
    for (auto& entry : icons) {
        if (updated)
            entry.second.flags |= Icon::kUpdated;
        else
            entry.second.flags &= static_cast<uint8_t>(~Icon::kUpdated);
    }
    iconsChanged = updated;
}

// Removes the icons that carry no update mark, cell by cell. With iconsChanged false it hands over
// to clear instead of walking through the cells.
void IconGroup::removeNotUpdatedIcons()
{
    if (!iconsChanged) {
        clear();
        return;
    }
    // The kept cells' sums are added up again.
    cellSummariesStale = true;
    for (auto cell = cells.begin(); cell != cells.end();) {
        std::vector<Icon*>& refs = cell->second.iconRefs;
        const bool touched = cell->second.touched;
        // The kept pointers move to the front of the same list. `kept` never passes i, so nothing
        // unread is overwritten: of A, B and C with B unmarked, C moves to place 1 and the list is
        // cut to two.
        size_t kept = 0;
        Platform::Vector3 sum;
        for (size_t i = 0; i < refs.size(); ++i) {
            Icon& icon = *refs[i];
            if (touched && (icon.flags & Icon::kUpdated)) {
                refs[kept++] = refs[i];
                // The position the cell counted at filing, not instance.position, which a glide
                // may have changed since.
                sum = sum + icon.filedPosition;
                continue;
            }
            // Copied, because the erase destroys the icon and its id with it.
            const int32_t id = icon.id;
            forgetIcon(icon);
            icons.erase(id);
            dirty = true;
        }
        // An emptied cell is dropped, which also keeps the division below away from 0. The erase
        // yields the next cell, so the loop goes on without its own step.
        if (!touched || kept == 0) {
            forgetCellLists();
            cell = cells.erase(cell);
            continue;
        }
        refs.resize(kept);
        cell->second.sum = sum;
        // The mean of the filed positions: icons at x 10 and 30 have the sum 40 and the centre 20.
        cell->second.centre = sum * (1.0 / static_cast<double>(kept));
        ++cell;
    }
}

// While clustering is on, an id is tried as a cluster first, since a cluster is drawn and picked
// under the id of its first icon. A caller tells the two answers apart by "cluster"; only a
// cluster's answer has "children".
bool IconGroup::getObjectParameters(int32_t id, Json::Value& out)
{
    if (clusteredMode) {
        if (const ClusterList::value_type* cluster = findCluster(id)) {
            out["cluster"] = true;
            out["level"] = cluster->first.level;
            out["group"] = name;
            out["id"] = id;
            out["data"] = "";
            const double world[3] = {cluster->second.centre.x, cluster->second.centre.y, cluster->second.centre.z};
            double geographic[3] = {world[0], world[1], world[2]};
            if (Compositing::Composite* owner = composite())
                owner->convertToLatLon(world, geographic);
            out["longitude"] = geographic[0];
            out["latitude"] = geographic[1];
            out["height"] = geographic[2];
            std::vector<int32_t> members;
            appendClusterMembers(cluster->first, members);
            Json::Value children(Json::arrayValue);
            for (int32_t member : members)
                children.append(member);
            out["children"] = children;
            return true;
        }
    }
    auto found = icons.find(id);
    if (found == icons.end())
        return false;
    const Icon& icon = found->second;
    out["longitude"] = icon.geoPosition[0];
    out["latitude"] = icon.geoPosition[1];
    // The height with the ground included, so a caller after the height above ground subtracts
    // "ground-height": 170 with ground 120 means 50.
    out["height"] = icon.geoPosition[2] + icon.groundHeight;
    out["ground-height"] = icon.groundHeight;
    out["cluster"] = false;
    out["data"] = icon.data;
    out["id"] = icon.id;
    out["name"] = icon.name;
    out["group"] = name;
    out["state"] = static_cast<int32_t>(icon.state);
    return true;
}

// Goes by wrapEyeX, the eye's place when the lists were last built, so the answer agrees with the
// repeat the icon is drawn in, even if the camera has moved a little since.
bool IconGroup::getIconPosition(int32_t id, double out[3]) const
{
    if (clusteredMode) {
        if (const ClusterList::value_type* cluster = findCluster(id)) {
            out[0] = cluster->second.centre.x + Compositing::nearestCopyShift(wrapWidth, wrapEyeX,
                                                                               cluster->second.centre.x);
            out[1] = cluster->second.centre.y;
            out[2] = cluster->second.centre.z;
            return true;
        }
    }
    auto found = icons.find(id);
    if (found == icons.end())
        return false;
    out[0] = found->second.instance.position.x;
    out[1] = found->second.instance.position.y;
    out[2] = found->second.instance.position.z;
    // Where it is drawn: in the world's repeat nearest the eye.
    out[0] += Compositing::nearestCopyShift(wrapWidth, wrapEyeX, out[0]);
    return true;
}

void IconGroup::reloadResources()
{
    if (!bitmapUrl.empty())
        bitmapTexture = requestTexture(ownerId, bitmapUrl, kBitmapFlags);
    if (!clusterBitmapUrl.empty())
        clusterBitmapTexture = requestTexture(ownerId, clusterBitmapUrl, 0);
}

void IconGroup::releaseDeviceObjects()
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    animations.stop(moveAnimation);
    animations.stop(fadeAnimation);
    animations.stop(stateAnimation);
    clear();
    meshItems.clear();
}

// True when the icon bitmap holds nothing up: none was requested, or it is ready. The cluster
// bitmap has no part in this, though update waits for it as well.
bool IconGroup::isFlagged()
{
    return !bitmapTexture || bitmapTexture->isReady();
}

// `level` is an index into meshItems here, not a map level. The answer is null before buildMeshes
// has run and after the device objects were released.
Render::RenderableMesh* IconGroup::getRenderable(int level)
{
    if (level < 0 || static_cast<size_t>(level) >= meshItems.size() || !meshItems[level].mesh)
        return nullptr;
    return meshItems[level].mesh->data();
}

// Needs the textures ready, which update sees to, because frames and quads are measured from them.
// The labels come last: they are built against the box of the icon quad made here.
void IconGroup::buildMeshes()
{
    // The sprite frames are made anew.
    ++recordsStamp;
    meshItems.clear();
    for (double& value : iconBox)
        value = 0.0;
    spriteFrames.clear();
    clusterSpriteFrames.clear();

    // One texture matrix per sprite state; the states lie side by side from left to right.
    auto makeFrames = [](const Render::TextureResource& texture, int32_t stateCount,
                         std::vector<Foundation::Matrix4f>& frames) {
        // A single state needs no matrix. With the frame list empty, rebuildDrawLists leaves the
        // texture matrix of the instances alone.
        if (stateCount < 2)
            return;
        double u = 1.0;
        double v = 1.0;
        const Render::TextureResourceData* data = texture.data();
        if (data && data->pad && data->bitmap.width > 0 && data->bitmap.height > 0) {
            // A padded bitmap is larger than its picture, so the states share only the part the
            // picture fills. A picture 96 wide in a bitmap 128 wide gives u = 0.75; with three
            // states each is 0.25 wide, and state 2 starts at 0.5.
            u = static_cast<double>(data->expectedWidth) / data->bitmap.width;
            v = static_cast<double>(data->expectedHeight) / data->bitmap.height;
        }
        const double w = u / stateCount;
        for (int32_t i = 0; i < stateCount; ++i) {
            Foundation::Matrix4f frame = Foundation::Matrix4f::identity();
            frame.m[0] = static_cast<float>(w);
            frame.m[5] = static_cast<float>(v);
            frame.m[12] = static_cast<float>(i * w);
            frames.push_back(frame);
        }
    };
    auto makeQuad = [this](const Foundation::SharedPtr<Render::TextureResource>& texture, int32_t stateCount) {
        Render::RenderableMesh mesh;
        Render::MeshPart part;
        double scratch[2] = {0.0, 0.0};
        IconMeshItem item;
        Render::MeshUtils::createTextureQuad(scratch, texture, part, anchor, offset[0], offset[1], 1.0 / stateCount,
                                             1.0, minHitTestSize[0], minHitTestSize[1], maxHitTestSize[0],
                                             maxHitTestSize[1], false, item.box, false);
        part.material.blendMode = BlendModes::Alpha;
        part.material.depthTest = depthTest ? 1 : 0;
        // Turned or seen from below, the quad still shows.
        part.material.cullMode = 2;
        mesh.parts.push_back(part);
        for (int i = 0; i < 3; ++i) {
            mesh.boundsMin[i] = item.box[i];
            mesh.boundsMax[i] = item.box[i + 3];
        }
        // drawBox is measured without the hit-test limits that went into the quad's box above, so
        // the two differ when a minimum or maximum size takes effect.
        Render::MeshUtils::textureQuadBox(texture, anchor, offset[0], offset[1], 1.0 / stateCount, 1.0,
                                          item.drawBox);
        item.mesh.reset(new Render::MeshResource(ownerId, mesh, false));
        return item;
    };

    // With a bitmap the icon quad becomes item 0 and the cluster quad item 1, matching
    // instances[0] and instances[1]. Swapping the two blocks would part the quads from their
    // lists.
    if (bitmapTexture) {
        makeFrames(*bitmapTexture, bitmapStateCount, spriteFrames);
        meshItems.push_back(makeQuad(bitmapTexture, bitmapStateCount));
        for (int i = 0; i < 6; ++i)
            iconBox[i] = meshItems.back().box[i];
    }
    if (!clusterBitmapUrl.empty() && clusterBitmapTexture) {
        makeFrames(*clusterBitmapTexture, clusterBitmapStateCount, clusterSpriteFrames);
        meshItems.push_back(makeQuad(clusterBitmapTexture, clusterBitmapStateCount));
        hasClusterMesh = true;
    }
    if (font && font->getState() == Resource::Handler::StateActive) {
        for (auto& entry : icons) {
            for (Text::Ptr& label : entry.second.texts) {
                if (label)
                    rebuildLabel(*label);
            }
        }
    }
}

namespace {

// Half a device pixel in world units where the group's icons come nearest the eye: the least
// move of an icon a frame can show. 0 (every frame) when that cannot be told.
double halfPixelInWorld(const Platform::Camera& camera, const double* boundsMin, const double* boundsMax)
{
    if (camera.viewportWidth <= 0)
        return 0;
    if (camera.isOrthographic()) {
        // Without perspective a pixel covers the same length at any depth: a view 1000 wide on 500
        // pixels makes it 2, and the half 1.
        const double width = camera.orthoSize[0] > 0 ? camera.orthoSize[0] : camera.orthoBox[3] - camera.orthoBox[0];
        return std::max(0.0, width / camera.viewportWidth * 0.5);
    }
    // An inside-out box means nothing was drawn yet, so there is no distance to measure.
    if (!(boundsMin[0] <= boundsMax[0]))
        return 0;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double squared = 0;
    for (int i = 0; i < 3; ++i) {
        // Clamping the eye to the box gives the box's nearest point. For an eye within the box
        // that is the eye itself, so the distance and the tolerance become 0. With a pixelSize of
        // 0.001 and a distance of 2000 a pixel is 2 wide, and the half is 1.
        const double nearest = std::min(std::max(eye[i], boundsMin[i]), boundsMax[i]);
        squared += (eye[i] - nearest) * (eye[i] - nearest);
    }
    const double half = camera.pixelSize * std::sqrt(squared) * 0.5;
    return std::isfinite(half) ? half : 0;
}

} // namespace

// Runs once a frame and may leave early, while a bitmap is still loading. That loses no work:
// `dirty` stays set until the lists are really rebuilt, so a change made meanwhile is drawn in a
// later frame.
bool IconGroup::update(const Platform::Camera& camera, int32_t level, int32_t minimumSampleLevel, const double*)
{
    // Gliding icons ask for a frame only when one of them will have moved visibly.
    moveAnimation->tolerance = halfPixelInWorld(camera, boundsMin, boundsMax);
    // What the animations did since the last frame is noted in `dirty` before the states are
    // cleared below. A stopped move counts as well as a running one, because its end position
    // still has to reach the lists.
    if ((stateAnimation->state & Animation::AnimationStatus::Running) ||
        (moveAnimation->state & (Animation::AnimationStatus::Running | Animation::AnimationStatus::Stopped)))
        dirty = true;
    stateAnimation->state = 0;
    stateAnimation->addedCount = 0;
    moveAnimation->state = 0;
    moveAnimation->addedCount = 0;

    if (bitmapTexture && !bitmapTexture->isReady())
        return false;
    if (!clusterBitmapUrl.empty() && clusterBitmapTexture && !clusterBitmapTexture->isReady())
        return false;

    if (!meshesBuilt) {
        buildMeshes();
        meshesBuilt = true;
        const int64_t now = Orvex::engineServices().frameTimeMs();
        if (now != lastFrameTime) {
            frameDelta = now - lastFrameTime;
            lastFrameTime = now;
        }
    }
    if (simulationEnabled) {
        updateSimulation(camera);
        return false;
    }
    // Anything but the view that asks for a new drawn list may have changed the icons: an
    // update, a removal, an animation step (a glide below the frame tolerance included).
    if (dirty || stateAnimation->runningCount > 0 || moveAnimation->runningCount > 0)
        ++recordsStamp;
    // The repeat nearest the eye changes only for icons about half a world away: a list made
    // while the eye was within a 64th of the world from here keeps its choice.
    if (wrapWidth > 0.0 && !(std::fabs(camera.eye.x - wrapEyeX) <= wrapWidth / 64.0))
        dirty = true;
    // Before the lists, which are filled from the cells this leaves shown and expanded.
    updateCells(camera, level);
    if (dirty) {
        // Cleared first: a failed ground sample marks the group again for the next frame.
        dirty = false;
        rebuildDrawLists(camera, level, minimumSampleLevel);
    }
    return false;
}

// Fills instances[0] with the icons of the shown, expanded cells and instances[1] with the
// clusters. A cell whose records still carry the current stamp is copied whole; the others are
// gone through icon by icon. The shift to the nearest repeat and the start of the fades come at
// the end, since both work on the finished lists.
void IconGroup::rebuildDrawLists(const Platform::Camera& camera, int32_t viewLevel, int32_t samplingLevel)
{
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    // Fades write into the instances about to be cleared. An icon caught halfway is drawn at full
    // opacity from now on, because its pending flag was taken away when the fade began.
    animations.stop(fadeAnimation);
    for (auto& list : instances)
        list.clear();
    resetBounds();

    const bool canSample = heightSamplers && heightSamplers->serviceCount() > 0;
    // Clipping (by the eye's distance) and height sampling look at every icon each time;
    // otherwise a cell's records stay as they were until an icon changes.
    const bool reuse = !clippingEnabled && !canSample;
    // Records cached earlier must not come back once reuse is possible again, as the icons may
    // have been clipped or raised in the meantime.
    if (!reuse)
        ++recordsStamp;
    std::vector<Render::RenderInstance>& drawn = instances[0];
    int samplesTaken = 0;
    // Ranks and records by rank hold every cell.
    refreshCellOrder();
    // A listed cell is shown and expanded: its records are read without a look at the cell.
    auto drawCell = [&](size_t rank, bool listed) {
        IconCellRecords& records = cellRecords[rank];
        if (!listed && cellFlags[rank] != (kShownFlag | kExpandedFlag))
            return;
        // The cell's icons are not touched here: the records go in as they are, and their box
        // stands in for growing the bounds point by point.
        if (reuse && records.stamp == recordsStamp) {
            if (!records.ready.empty()) {
                drawn.insert(drawn.end(), records.ready.begin(), records.ready.end());
                for (int i = 0; i < 3; ++i) {
                    boundsMin[i] = std::min(boundsMin[i], records.box[i]);
                    boundsMax[i] = std::max(boundsMax[i], records.box[i + 3]);
                }
            }
            return;
        }
        IconCell& cell = cellsInKeyOrder[rank]->second;
        const size_t first = drawn.size();
        bool fading = false;
        for (Icon* filed : cell.iconRefs) {
            Icon& icon = *filed;
            const int32_t id = icon.id;
            if (clippingEnabled) {
                // Measured from the eye to the icon's own position; an icon exactly at the limit
                // stays visible.
                if (distance(camera.eye, icon.instance.position) > clipDistance)
                    icon.flags |= Icon::kClipped;
                else
                    icon.flags &= static_cast<uint8_t>(~Icon::kClipped);
            }
            if (!(icon.flags & Icon::kVisible) || (icon.flags & Icon::kClipped))
                continue;
            // The icon goes into the list at opacity 0, and the loop at the end starts its fade
            // from there. The flag is taken away at once, so the fade happens a single time.
            if ((icon.flags & Icon::kFadeInPending) && fadeInTime != 0) {
                icon.instance.opacity = 0.0f;
                icon.flags &= static_cast<uint8_t>(~Icon::kFadeInPending);
                // Its record shows it at full opacity from the next list on.
                fading = true;
            } else {
                icon.instance.opacity = 1.0f;
            }
            if (!spriteFrames.empty()) {
                // The frames built with the meshes decide: the count may have grown since.
                const int64_t built = static_cast<int64_t>(spriteFrames.size());
                const int64_t frame = static_cast<int64_t>(icon.state) % built;
                // A state past the last frame starts again from the first, and a negative one
                // counts from the end: with four frames state 5 shows frame 1, and -1 leaves
                // remainder -1 and shows frame 3.
                const size_t index = static_cast<size_t>(frame < 0 ? frame + built : frame);
                std::copy(spriteFrames[index].m, spriteFrames[index].m + 16, icon.instance.textureMatrix);
            }
            // Sampling is rationed. The first icon still without a sample gets one at any level;
            // more follow in the same rebuild only when the view is beyond the sampling level, and
            // then only for icons whose ground height is 0. A success is remembered by id, while a
            // failure sets dirty so that another frame tries again.
            if (canSample && (icon.flags & Icon::kSampleHeight) && !sampledIconIds.count(id) &&
                (samplesTaken == 0 || (viewLevel > samplingLevel && icon.groundHeight == 0.0))) {
                if (sampleObjectHeight(icon.instance.position, icon.geoPosition[2], icon.groundHeight,
                                       icon.sampleStamp))
                    sampledIconIds.insert(id);
                else
                    dirty = true;
                ++samplesTaken;
            }
            growBounds(icon.instance.position);
            drawn.push_back(icon.instance);
        }
        if (!reuse)
            return;
        // Copied before the shift to the nearest repeat, which changes only the drawn lists. The
        // cache thus keeps the icons' own positions and can serve a later eye elsewhere.
        records.ready.assign(drawn.begin() + static_cast<std::ptrdiff_t>(first), drawn.end());
        for (int i = 0; i < 3; ++i) {
            records.box[i] = kLargestFloat;
            records.box[i + 3] = -kLargestFloat;
        }
        for (const Render::RenderInstance& record : records.ready) {
            const double p[3] = {record.position.x, record.position.y, record.position.z};
            for (int i = 0; i < 3; ++i) {
                records.box[i] = std::min(records.box[i], p[i]);
                records.box[i + 3] = std::max(records.box[i + 3], p[i]);
            }
        }
        // Stamp 0 keeps a cell with a starting fade from being reused: its records were copied at
        // opacity 0, and later lists would show the icon invisible.
        records.stamp = fading ? 0 : recordsStamp;
    };
    // After a cull or a clustering only the cells it left shown and expanded need a look.
    if (listedCells) {
        const std::vector<size_t>& listed = *listedCells;
        // The records lie apart in memory: each cell's are asked for a few cells ahead.
        constexpr size_t kAhead = 4;
        for (size_t i = 0; i < listed.size(); ++i) {
            if (i + kAhead < listed.size())
                __builtin_prefetch(cellRecords[listed[i + kAhead]].ready.data());
            drawCell(listed[i], true);
        }
    } else {
        // No list of cells to draw is at hand, so the cells are tried in key order and drawCell
        // passes over those not both shown and expanded.
        for (size_t rank = 0; rank < cellsInKeyOrder.size(); ++rank)
            drawCell(rank, false);
    }
    if (hasClusterMesh) {
        for (const auto& entry : clusters) {
            Render::RenderInstance instance;
            instance.id = entry.second.firstIconId;
            // A cluster is picked as its first icon, as a tap on it is.
            auto first = icons.find(instance.id);
            if (first != icons.end())
                first->second.selection.colour(instance.idColour);
            instance.position = entry.second.centre;
            instance.opacity = 1.0f;
            growBounds(entry.second.centre);
            instances[1].push_back(instance);
        }
    }
    if (wrapWidth > 0.0) {
        // Each icon and cluster in the world's repeat nearest the eye.
        wrapEyeX = camera.eye.x;
        bool moved = false;
        for (auto& list : instances)
            for (Render::RenderInstance& instance : list) {
                // In a world 100 wide with the eye at 90, an icon at 5 is 85 away, but its repeat
                // at 105 only 15, so the shift is +100.
                const double shift = Compositing::nearestCopyShift(wrapWidth, wrapEyeX, instance.position.x);
                instance.position.x += shift;
                moved = moved || shift != 0.0;
            }
        if (moved) {
            // The bounds were gathered at the unshifted positions. Once one instance has moved
            // they are measured anew, or they would still take in the place it left.
            resetBounds();
            for (const auto& list : instances)
                for (const Render::RenderInstance& instance : list)
                    growBounds(instance.position);
        }
    }
    // Last of all, because the interpolators keep addresses of opacities in instances[0]. An
    // instance appended after this could make the vector reallocate and leave the fades writing
    // into freed memory.
    if (fadeInTime != 0) {
        for (Render::RenderInstance& instance : instances[0]) {
            if (instance.opacity < 0.99999988f) {
                Foundation::SharedPtr<Animation::IInterpolator> interpolator(new Animation::SinInterpolator<float>(
                    ownerId, instance.opacity, 1.0f, &instance.opacity));
                animations.add(fadeInTime, interpolator, fadeAnimation);
            }
        }
    }
}

} // namespace MapObject
