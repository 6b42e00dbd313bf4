// One text label (of an icon or a feature): its text and style, the coverage bitmap the label
// font renders from it, and the mesh that draws it as up to three camera-facing quads
// (background, shadow, text). The owner decides when it is rebuilt and against which box.
#pragma once
#include "Foundation/Bitmap.h"
#include "Foundation/SharedPtr.h"
#include "Render/RenderableMesh.h"
#include "Render/Selectable.h"
#include "Resource/Handler.h"

#include <json/forwards.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Foundation {
class Font;
}

namespace MapObject {

class Text;

// The label's drawing: the text bitmap is kept in memory until the render thread turns it into
// a texture and quads. Never loaded from a source; only activated.
class TextMeshData : public Resource::Handler, public Render::RenderableMesh, public Render::Selectable {
public:
    TextMeshData(int32_t ownerId, const Foundation::Bitmap& bitmap, Text* label);
    ~TextMeshData() override;

    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }
    bool isContextFree() override { return false; }
    bool isFlagged() override { return isActive(); }
    bool isActive() { return getState() == StateActive; }

    // A copy of the text bitmap (pixels and description), turned into a texture on activation.
    Foundation::Bitmap bitmap;
    // The label that built it; cleared when the label goes first.
    Text* label = nullptr;
};

class Text {
public:
    using Ptr = Foundation::SharedPtr<Text>;

    // Flag bits.
    static constexpr uint8_t kActivationPending = 0x20;
    static constexpr uint8_t kChanged = 0x40;

    Text() = default;
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Reads the label keys; wrong types are warned about in `answer` and keep the field.
    void update(const Json::Value& parameters, Json::Value& answer);
    // The same for a caller that already knows whether any member's name starts with "text", as
    // every label key's does.
    void update(const Json::Value& parameters, Json::Value& answer, bool hasLabelKeys);
    static bool hasLabelKeys(const Json::Value& parameters);
    // Renders the text with a loaded font and queues the new mesh's activation; null for an empty
    // text or an empty rendering. The owner writes anchorBox first.
    Foundation::SharedPtr<TextMeshData> buildMesh(int32_t ownerId, const Foundation::SharedPtr<Foundation::Font>& font);
    bool isMeshReady() const;

    int32_t creatorWord = 0;
    std::string text;
    uint32_t alignment = 0;
    // Larger sizes are refused with a warning and take this one.
    static constexpr int32_t kMaxPointSize = 512;
    int32_t pointSize = 22;
    int32_t secondWord = 0;
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float shadowColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    double shadowOversize[2] = {0.0, 0.0};
    double shadowOffset[2] = {2.0, -2.0};
    float backgroundColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float bitmapScale = 1.2f;
    float meshScale = 1.0f;
    uint8_t flags = 0;
    uint8_t depthTest = 0;
    float drawOrder = 0.0f;
    double anchorBox[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int32_t bitmapWidth = 0;
    int32_t bitmapHeight = 0;
    Foundation::SharedPtr<TextMeshData> mesh;

private:
    void dropMesh();
};

} // namespace MapObject
