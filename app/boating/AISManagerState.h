// Whether AIS ships are shown: set by the AIS buttons, read by the AIS map and manager.
#pragma once
#include <atomic>

namespace app {

class AISManagerState {
public:
    static AISManagerState& sharedInstance()
    {
        static AISManagerState state;
        return state;
    }
    bool AISIsOn() const { return m_on; }
    void setAISIsOn(bool on) { m_on = on; }

private:
    std::atomic<bool> m_on{false};
};

} // namespace app
