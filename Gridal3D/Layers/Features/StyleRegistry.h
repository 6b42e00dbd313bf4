// Where a feature's style id and the style's JSON text come from: the layer's own named styles,
// or, in custom mode, the host's callback executors.
#pragma once
#include "Threading/Mutex.h"

#include <cstdint>
#include <map>
#include <string>

namespace Orvex {
class ICallbackExecutor;
}

namespace Features {

class StyleRegistry {
public:
    // Registers or replaces the text of a named style; true when the name is new.
    bool registerStyle(const std::string& name, const std::string& text, int32_t& id);
    // Custom mode: styles come from the host. Registered names, texts and ids stay, and new names
    // keep counting from the highest id handed out, so no name takes over an older name's id.
    void setMode(bool custom);
    bool customMode() const;

    // The style id of one feature: `name` is its layer name, the rest is what the host is asked
    // with (metadata offsets point into `metadata`, each text ends with a NUL). In custom mode
    // `answering` receives the executor that answered (null when none did), for the text request
    // of the same resolution.
    int32_t getStyleID(const std::string& name, int compositeId, int layerId, const std::string& featureId,
                       const std::string& metadata, int pairCount, const uint32_t* keyOffsets,
                       const uint32_t* valueOffsets, Orvex::ICallbackExecutor** answering = nullptr);
    // The JSON text of a style id, empty when there is none. In custom mode only the executor that
    // answered the id, when still registered, is asked.
    void getStyle(int32_t id, std::string& text, Orvex::ICallbackExecutor* answering = nullptr);

private:
    int32_t ownStyleID(const std::string& name, const std::string& metadata, int pairCount,
                       const uint32_t* valueOffsets);

    mutable Threading::RWLock m_lock;
    bool m_custom = false;
    std::map<std::string, int32_t> m_names;
    std::map<int32_t, std::string> m_texts;
    int32_t m_lastId = 0;
};

} // namespace Features
