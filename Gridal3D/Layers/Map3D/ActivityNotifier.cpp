// The started/finished callbacks of one kind of camera activity.
#include "Map3D/ActivityNotifier.h"

#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"

namespace Map3D {

// Both messages are built once here and sent unchanged each time. Without a composite a message is
// dropped, but the count still moves.
ActivityNotifier::ActivityNotifier(Compositing::IBaseLayer* owner, const char* started, const char* finished)
    : m_owner(owner), m_started(Json::objectValue), m_finished(Json::objectValue)
{
    m_started["action"] = started;
    m_finished["action"] = finished;
}

void ActivityNotifier::send(const Json::Value& message)
{
    if (Compositing::Composite* composite = m_owner ? m_owner->getComposite() : nullptr)
        composite->sendCallback(message);
}

bool ActivityNotifier::begin()
{
    const bool first = m_count.load() == 0;
    // The message goes out before the count rises, so a callback that reads count() still sees 0.
    if (first)
        send(m_started);
    ++m_count;
    return first;
}

bool ActivityNotifier::end()
{
    const int32_t now = --m_count;
    // An end without a begin takes the count to -1; it is put back to 0 and nothing is sent.
    if (now < 0) {
        m_count.store(0);
        return false;
    }
    if (now == 0) {
        send(m_finished);
        return true;
    }
    return false;
}

} // namespace Map3D
