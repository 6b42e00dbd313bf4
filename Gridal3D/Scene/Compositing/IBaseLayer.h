// Base of every layer kind: the contract between a composite and its layers, the JSON command
// dispatch every layer shares, and the update-rate timer.
#pragma once
#include "Compositing/CommandTable.h"
#include "Compositing/LayerFrameContext.h"

#include <json/forwards.h>

#include <cstdint>
#include <string>

namespace Orvex {
class IProjection;
struct InputEvent;
} // namespace Orvex

namespace Compositing {

class Composite;
class HeightSamplingRegistry;

class IBaseLayer {
public:
    explicit IBaseLayer(int32_t id);
    virtual ~IBaseLayer();
    IBaseLayer(const IBaseLayer&) = delete;
    IBaseLayer& operator=(const IBaseLayer&) = delete;

    virtual bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                             Json::Value& results);
    virtual bool execute(const Json::Value& query, Json::Value& results);
    // Fills the command table; called once the layer is attached.
    virtual void registerCommands() {}
    virtual void update(LayerFrameContext& context);
    virtual void render(LayerFrameContext& context);
    // Right after render, while the host draws partial frames: adds to context.damage where
    // this frame of the layer differs on screen from its previous one (camera and viewport are
    // the same then). A layer that cannot tell makes the whole frame change.
    virtual void reportDamage(LayerFrameContext& context);
    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual void releaseResources() {}
    virtual void onVisibilityChange(bool visible);
    virtual void pause(Json::Value& answer);
    virtual void resume(const Json::Value& value);
    // True when the layer consumed the event.
    virtual bool handleInput(const Orvex::InputEvent& event);
    // Forget loaded data so that it is requested anew.
    virtual void reset() {}
    virtual void refresh(bool) {}
    virtual void setVisible(bool visible) { m_visible = visible; }
    virtual bool isVisible() const { return m_visible; }
    // False refuses the layer.
    virtual bool onAttached() { return true; }
    virtual bool beforeDestroy() { return true; }
    virtual void onLayerAdded(IBaseLayer* layer);
    virtual void onLayerRemoved(IBaseLayer* layer);
    virtual void onLayerPriorityChanged(IBaseLayer* layer);
    virtual void onLayersVisibilityChanged() {}
    virtual void setProjection(Orvex::IProjection* projection);

    // Ascending priority; equal priorities are not ordered.
    static bool sort(const IBaseLayer* a, const IBaseLayer* b) { return a->m_priority < b->m_priority; }
    // The update-rate timer, asked once per frame while the layer is visible.
    bool isUpdateDue();

    Composite* getComposite() const { return m_composite; }
    // The owning composite's registry; none before the layer is attached.
    HeightSamplingRegistry* getHeightSamplingRegistry() const;
    void setComposite(Composite* composite) { m_composite = composite; }
    int32_t getId() const { return m_id; }
    int32_t getPriority() const { return m_priority; }
    void setPriority(int32_t priority) { m_priority = priority; }
    const std::string& getTypeName() const { return m_typeName; }
    void setTypeName(const std::string& typeName) { m_typeName = typeName; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    int32_t getViewportX() const { return m_viewportX; }
    int32_t getViewportY() const { return m_viewportY; }
    int32_t getViewportWidth() const { return m_viewportWidth; }
    int32_t getViewportHeight() const { return m_viewportHeight; }
    int64_t getUpdateInterval() const { return m_updateInterval; }
    // The longest interval (about 31,700 years): the timer's sums stay far from the 64-bit limit.
    static constexpr int64_t kMaxUpdateIntervalMs = 1000000000000000LL;
    // Sets both the interval and the accumulated time, so the next timer test is due. The interval
    // is clamped to 0 (every frame, as any negative interval behaves) .. kMaxUpdateIntervalMs.
    void setUpdateRate(int64_t intervalMs);
    // The next timer test answers due at once.
    void forceUpdate() { m_forceUpdate = true; }
    int32_t getSerial() const { return m_serial; }
    // Whether what the layer loaded is shown only once its next update takes it up. For such a
    // layer the composite asks for frames after a load until that update has run.
    virtual bool showsLoadsAfterUpdate() const { return false; }
    // Whether what the layer shows for this camera is not its final picture yet although no
    // resource job of its own may be pending: tiles it wants still on their way outside the
    // resource manager, coarser tiles standing in, or a walk that has not yet seen the camera
    // or has not come to rest. The composite keeps asking for frames and reports its I/O as
    // active while any visible layer says so, so a host waiting for the complete map waits.
    virtual bool refinesFurther(const Platform::Camera& camera) const
    {
        (void)camera;
        return false;
    }
    // The composite's resource activation count when the layer last updated.
    uint64_t getActivationsSeen() const { return m_activationsSeen; }
    void setActivationsSeen(uint64_t count) { m_activationsSeen = count; }

protected:
    void addCommand(const std::string& name, CommandHandler handler) { m_commands.add(name, std::move(handler)); }
    template <class Layer>
    void addCommand(const std::string& name, bool (Layer::*handler)(const Json::Value&, Json::Value&, Json::Value&))
    {
        Layer* self = static_cast<Layer*>(this);
        m_commands.add(name, [self, handler](const Json::Value& params, Json::Value& answer, Json::Value& results) {
            return (self->*handler)(params, answer, results);
        });
    }

    CommandTable m_commands;
    Composite* m_composite = nullptr;
    int32_t m_id;
    bool m_visible = true;
    int32_t m_viewportX = 0;
    int32_t m_viewportY = 0;
    int32_t m_viewportWidth = 0;
    int32_t m_viewportHeight = 0;
    int32_t m_priority = 0;
    std::string m_typeName;
    std::string m_name;
    int64_t m_updateInterval = 0;
    int64_t m_accumulatedTime = 0;
    int64_t m_lastClock;
    int64_t m_lastDelta = 0;
    bool m_forceUpdate = false;
    uint64_t m_activationsSeen = 0;
    int32_t m_serial;
};

} // namespace Compositing
