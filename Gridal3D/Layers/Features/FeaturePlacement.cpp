// Where features' icons and labels stand: anchors, their world frames, icon instances of the
// point features, label records and the label text meshes.
#include "Compositing/Composite.h"
#include "Features/FeatureData.h"
#include "Features/FeatureLayer.h"
#include "MapGeometry/IMapGeometryService.h"
#include "MapObject/Text.h"
#include "Orvex/IProjection.h"
#include "Resource/Font.h"

#include <algorithm>
#include <cmath>

namespace Features {

namespace {

// North is measured towards this much more latitude; close to the pole it is measured the
// other way and negated, so the second point never passes the pole.
constexpr double kNorthStep = 0.1;
// Material bit of the billboard and default shaders: the texture holds coverage in alpha only.
constexpr uint32_t kAlphaTextureMaterial = 16u;

void toFloats(const double in[3], float out[3])
{
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(in[c]);
}

} // namespace

// The special members are defined here, where MapObject::Text is a complete type, because a label
// holds a pointer to one.
FeatureLabel::FeatureLabel() = default;
FeatureLabel::~FeatureLabel() = default;
FeatureLabel::FeatureLabel(const FeatureLabel&) = default;
FeatureLabel::FeatureLabel(FeatureLabel&&) noexcept = default;
FeatureLabel& FeatureLabel::operator=(const FeatureLabel&) = default;
FeatureLabel& FeatureLabel::operator=(FeatureLabel&&) noexcept = default;

// Columns 0 to 2 are the scaled local axes and column 3 is the position. The angle is in radians
// and turns the first axis towards the second: with north along y and up along z, pi/2 points the
// first axis north and the second west. Up must have unit length, and north must not be parallel
// to it.
Platform::Matrix4 orientedMatrix(const float position[3], const float north[3], const float up[3], float angle,
                                 float scale)
{
    const double n[3] = {north[0], north[1], north[2]};
    const double u[3] = {up[0], up[1], up[2]};
    double x[3];
    cross(n, u, x);
    normalize(x);
    double y[3];
    // North is rebuilt from up and the side axis, so the axes stay perpendicular even when the
    // given north is slightly tilted.
    cross(u, x, y);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    Platform::Matrix4 m = Platform::Matrix4::identity();
    for (int r = 0; r < 3; ++r) {
        m.at(r, 0) = (c * x[r] + s * y[r]) * scale;
        m.at(r, 1) = (c * y[r] - s * x[r]) * scale;
        m.at(r, 2) = u[r] * scale;
        m.at(r, 3) = position[r];
    }
    return m;
}

// Returns 1 once the feature has an anchor. The flag makes later calls return at once, so a
// changed first point or child has no effect while it is set.
int FeatureData::placeAnchor(Feature& feature, int depth)
{
    if (feature.flags & kFeatureAnchorPlaced)
        return 1;
    // Bounds the recursion, so child lists that lead back to an ancestor come to an end.
    if (depth > kMaxHierarchyDepth)
        return 0;
    // A feature's own first point wins over its children.
    if (feature.pointCount > 0 && feature.firstPoint >= 0 &&
        static_cast<size_t>(feature.firstPoint) < mPoints.size()) {
        const Foundation::Vector3<double>& p = mPoints[static_cast<size_t>(feature.firstPoint)];
        feature.anchor[0] = static_cast<float>(p.x);
        feature.anchor[1] = static_cast<float>(p.y);
        feature.anchor[2] = static_cast<float>(p.z);
        feature.flags |= kFeatureAnchorPlaced;
        return 1;
    }
    for (uint16_t i = 0; i < feature.childCount; ++i) {
        const size_t entry = static_cast<size_t>(feature.childlistIndex) + i;
        // A bad list start or an entry past the end rules out all later entries too, so the loop
        // ends; a single bad position below is merely skipped.
        if (feature.childlistIndex < 0 || entry >= mChildLists.size())
            break;
        const int32_t position = mChildLists[entry];
        if (position < 0 || static_cast<size_t>(position) >= mFeatures.size())
            continue;
        Feature& child = mFeatures[static_cast<size_t>(position)];
        // A container that lists itself is passed over, as is a child that cannot be placed; the
        // next child is then tried.
        if (&child == &feature || !placeAnchor(child, depth + 1))
            continue;
        // A version-3 container has an anchor of its own; older blobs carry none, so the
        // container stands where its first placed descendant does.
        if (mDataVersion < 3)
            std::copy(child.anchor, child.anchor + 3, feature.anchor);
        feature.flags |= kFeatureAnchorPlaced;
        return 1;
    }
    return 0;
}

// Turns an anchor in the data's projection into a world position with north and up directions. The
// height is settled first, then the point goes to longitude and latitude, then to the world.
AnchorFrame FeatureData::anchorFrame(const StyleBatch& batch, const float anchor[3]) const
{
    // A batch without a style gets default settings instead of a null check at each use.
    static const Style plain;
    const Style& style = batch.style ? *batch.style : plain;
    double point[3] = {anchor[0], anchor[1], anchor[2]};
    if (style.flags & kStyleSnapToSea) {
        point[2] = 0.0;
    } else if (style.flags & kStyleSnapToGround) {
        // Sampling must come before toLonLat, because the service is given the data's own
        // projection. Without an owner or a service the anchor keeps its height.
        if (MapGeometry::IMapGeometryService* service = mOwner ? mOwner->geometryService() : nullptr)
            service->sampleHeights(dataProjection(), point, 1, static_cast<int32_t>(sizeof point));
    }
    // Added after snapping, so it is a height above the sea or ground: a sea-snapped anchor with
    // an offset of 5 ends at 5.
    point[2] += style.heightOffset;
    if (Orvex::IProjection* projection = dataProjection())
        projection->toLonLat(point, 1, 1);
    Compositing::Composite* composite = mOwner ? mOwner->getComposite() : nullptr;
    double position[3] = {point[0], point[1], point[2]};
    // At latitude 89.95 the second point is taken at 89.85, and the negated difference still
    // points north.
    const bool nearPole = point[1] > 90.0 - kNorthStep;
    double other[3] = {point[0], point[1] + (nearPole ? -kNorthStep : kNorthStep), point[2]};
    double otherWorld[3] = {other[0], other[1], other[2]};
    // Without a composite the longitude, latitude and height serve directly as the position, and
    // up stays the z axis.
    if (composite) {
        composite->convertFromLatLon(point, position);
        composite->convertFromLatLon(other, otherWorld);
    }
    double north[3];
    for (int c = 0; c < 3; ++c)
        north[c] = (otherWorld[c] - position[c]) * (nearPole ? -1.0 : 1.0);
    normalize(north);
    double up[3] = {0.0, 0.0, 1.0};
    if (composite)
        composite->getUpVector(position, up);
    AnchorFrame frame;
    toFloats(position, frame.position);
    toFloats(north, frame.north);
    toFloats(up, frame.up);
    return frame;
}

// The result says whether the anchor is placed, not whether the label moved: a feature whose style
// has no batch still returns 1 with its label untouched.
int FeatureData::placeLabel(Feature& feature)
{
    if (feature.labelRecord < 0 || static_cast<size_t>(feature.labelRecord) >= mLabels.size())
        return 0;
    const int placed = placeAnchor(feature);
    if (!placed)
        return 0;
    auto found = mBatches.find(feature.styleId);
    if (found == mBatches.end())
        return placed;
    FeatureLabel& label = mLabels[static_cast<size_t>(feature.labelRecord)];
    const AnchorFrame frame = anchorFrame(found->second, feature.anchor);
    std::copy(frame.position, frame.position + 3, label.position);
    std::copy(frame.north, frame.north + 3, label.north);
    std::copy(frame.up, frame.up + 3, label.up);
    // Only the translation is replaced; the rotation and scale set by buildLabelMesh stay.
    if (label.textObject && label.textObject->mesh) {
        Platform::Matrix4& matrix = label.textObject->mesh->placementMatrix;
        for (int r = 0; r < 3; ++r)
            matrix.at(r, 3) = label.position[r];
    }
    return placed;
}

void FeatureData::updateLabelRecord(Feature& feature)
{
    // Indexing adds an empty batch when the style id is unknown; its null style then ends the
    // call.
    const Style* style = mBatches[feature.styleId].style;
    if (!style || style->fontName.empty())
        return;
    // The feature's own text comes first, and the attribute named by the style's label key is the
    // fallback.
    std::string value = text(feature);
    if (value.empty() && !style->labelKey.empty())
        findAttribute(feature, style->labelKey, value);
    if (value.empty())
        return;
    // An existing record is reused, so rebuilding a feature does not add a second label.
    if (feature.labelRecord < 0 || static_cast<size_t>(feature.labelRecord) >= mLabels.size()) {
        feature.labelRecord = static_cast<int32_t>(mLabels.size());
        mLabels.emplace_back();
    }
    // Taken after the record may have been appended, since growing the vector would invalidate an
    // earlier reference.
    FeatureLabel& label = mLabels[static_cast<size_t>(feature.labelRecord)];
    // Dropping the text object makes the next buildLabelMesh build a new mesh. Unchanged text
    // keeps the mesh it has.
    if (label.text != value) {
        label.text = value;
        label.textObject.reset();
    }
}

void FeatureData::buildIconInstance(Feature& feature, StyleBatch& batch, const std::vector<Contour>& points)
{
    // The feature lets go of its record but the instance stays in the vector, so the indices held
    // by other features remain valid.
    if (!(feature.flags & kFeatureHasIcon)) {
        feature.iconRecord = -1;
        return;
    }
    if (feature.iconRecord < 0 || static_cast<size_t>(feature.iconRecord) >= mIconInstances.size()) {
        feature.iconRecord = static_cast<int32_t>(mIconInstances.size());
        mIconInstances.emplace_back();
    }
    Render::RenderInstance& instance = mIconInstances[static_cast<size_t>(feature.iconRecord)];
    instance.id = static_cast<int32_t>(selectionId(feature));
    instance.flags = featureState(feature);
    instance.opacity = 1.0f;
    const Style* style = batch.style;
    if (!style)
        return;
    showIconFrame(instance, *style);
    // A billboard is only scaled and moved, with no rotation. Its vertex is relative to mOrigin,
    // so the origin is added back to get the world position.
    if (style->flags & kStyleBillboard) {
        if (points.empty() || points[0].vertices.empty())
            return;
        const ContourVertex& v = points[0].vertices[0];
        Platform::Matrix4 m = Platform::Matrix4::identity();
        for (int c = 0; c < 3; ++c)
            m.at(c, c) = style->meshScale;
        m.at(0, 3) = v.x + mOrigin[0];
        m.at(1, 3) = v.y + mOrigin[1];
        m.at(2, 3) = v.z + mOrigin[2];
        instance.worldMatrix = m;
        return;
    }
    // Other icons stand in the frame of their anchor and turn with the feature. Without an anchor
    // the instance keeps its earlier matrix.
    if (!placeAnchor(feature))
        return;
    const AnchorFrame frame = anchorFrame(batch, feature.anchor);
    instance.worldMatrix = orientedMatrix(frame.position, frame.north, frame.up, feature.rotation, style->meshScale);
}

// True only when the instance's texture matrix really changed. An icon with a single state, or one
// whose mesh is not ready, returns false and leaves the matrix alone.
bool FeatureData::showIconFrame(Render::RenderInstance& instance, const Style& style)
{
    if (style.iconStateCount <= 1 || !mOwner)
        return false;
    FeatureIcon::FrameMatrix frame;
    {
        // The frames are known once the icon's quad is built on the engine thread.
        Threading::ScopedLock lock(mOwner->featureMutex);
        const FeatureIcon* icon = style.icon.get();
        if (!icon || !icon->mesh || !icon->mesh->isReady())
            return false;
        // Copied while the lock is held, so the comparison below can run without it.
        frame = icon->frameMatrix(0);
    }
    if (std::equal(frame.begin(), frame.end(), instance.textureMatrix))
        return false;
    std::copy(frame.begin(), frame.end(), instance.textureMatrix);
    return true;
}

// Returns 1 only when the mesh is ready and placed. While the font or the mesh is still pending it
// returns 0 and can be called again, picking up where it stopped.
int FeatureData::buildLabelMesh(Feature& feature)
{
    if (feature.labelRecord < 0 || static_cast<size_t>(feature.labelRecord) >= mLabels.size())
        return 0;
    FeatureLabel& label = mLabels[static_cast<size_t>(feature.labelRecord)];
    StyleBatch& batch = mBatches[feature.styleId];
    const Style* style = batch.style;
    if (!style)
        return 0;
    if (!label.textObject) {
        Foundation::SharedPtr<Foundation::Font> font;
        // The pointer is copied under the mutex and used after its release, so the lock is not
        // held while the mesh is built.
        if (mOwner) {
            Threading::ScopedLock lock(mOwner->featureMutex);
            font = style->font;
        }
        // No text object is stored yet, so the next call looks at the font again.
        if (!font || font->getState() != Resource::Handler::StateActive)
            return 0;
        Foundation::SharedPtr<MapObject::Text> text(new MapObject::Text());
        text->text = label.text;
        text->alignment = feature.alignment;
        text->pointSize = style->textPointSize;
        text->bitmapScale = style->bitmapScale;
        text->meshScale = style->meshScale;
        const Color* colours[3] = {&style->textColor, &style->textShadowColor, &style->textBackgroundColor};
        float* targets[3] = {text->color, text->shadowColor, text->backgroundColor};
        for (int i = 0; i < 3; ++i) {
            targets[i][0] = colours[i]->r;
            targets[i][1] = colours[i]->g;
            targets[i][2] = colours[i]->b;
            targets[i][3] = colours[i]->a;
        }
        std::copy(style->textShadowOversize, style->textShadowOversize + 2, text->shadowOversize);
        std::copy(style->textShadowOffset, style->textShadowOffset + 2, text->shadowOffset);
        text->buildMesh(mOwner ? mOwner->compositeId() : 0, font);
        if (text->mesh) {
            text->mesh->selectionId = static_cast<int32_t>(selectionId(feature));
            text->mesh->selectionFlags = featureState(feature) & 3u;
        }
        // Stored even if the mesh is not ready, so later calls wait for this one instead of
        // starting another.
        label.textObject = text;
    }
    if (!label.textObject->isMeshReady())
        return 0;
    MapObject::TextMeshData& mesh = *label.textObject->mesh;
    const float scale = label.textObject->meshScale;
    if (style->flags & kStyleBillboard) {
        Platform::Matrix4 m = Platform::Matrix4::identity();
        for (int c = 0; c < 3; ++c) {
            m.at(c, c) = scale;
            m.at(c, 3) = label.position[c];
        }
        mesh.placementMatrix = m;
    } else {
        // Uses the frame stored by placeLabel, which must have run before for the label to stand
        // in the right place.
        mesh.placementMatrix = orientedMatrix(label.position, label.north, label.up, feature.rotation, scale);
    }
    for (Render::MeshPart& part : mesh.parts) {
        // The part keeps the address of the batch's settings, so the batch must stay where it is
        // for as long as the mesh is drawn.
        part.material.parameters = &batch.renderSettings;
        // The text's coverage is in the texture's alpha only: the colour comes from the material.
        if (part.texture != 0)
            part.material.flags |= kAlphaTextureMaterial;
    }
    // Placed in the world with its feature, not on the screen's overlay.
    mesh.flags &= ~Render::Renderable::kOverlay;
    return 1;
}

void FeatureData::collectIcons(int32_t styleId, StyleBatch& batch)
{
    // Clears this one change bit and rebuilds the whole list. The list is emptied before the name
    // is checked, so a batch that lost its icon shows none.
    batch.changeFlags = static_cast<uint8_t>(batch.changeFlags & ~16u);
    batch.iconGroup.instances[0].clear();
    std::string iconName;
    if (batch.style) {
        if (mOwner) {
            // The name is read under the owner's mutex; data without an owner has no such mutex to
            // take.
            Threading::ScopedLock lock(mOwner->featureMutex);
            iconName = batch.style->iconUrl;
        } else {
            iconName = batch.style->iconUrl;
        }
    }
    if (iconName.empty())
        return;
    // The group gets copies, so a later change to an instance shows only after the icons are
    // collected again. Hidden features and those without a valid record are left out.
    for (const Feature& feature : mFeatures) {
        if (feature.styleId != styleId || feature.type != kTypePoints || (feature.flags & kFeatureHidden) ||
            feature.iconRecord < 0 || static_cast<size_t>(feature.iconRecord) >= mIconInstances.size())
            continue;
        batch.iconGroup.instances[0].push_back(mIconInstances[static_cast<size_t>(feature.iconRecord)]);
    }
}

} // namespace Features
