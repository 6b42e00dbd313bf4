// Effect lists and the process-wide registry of effect factories.
#include "Foundation/BitmapEffectList.h"

#include "Foundation/BitmapEffectTalvo.h"
#include "Foundation/IBitmapEffect.h"
#include "Foundation/Log.h"

#include <json/json.h>
#include <map>
#include <mutex>

namespace Foundation {

namespace {

// Filled at start-up and read by configuration code later; the lock only makes a late
// registration from another thread harmless.
std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, BitmapEffectList::Factory>& registry()
{
    static std::map<std::string, BitmapEffectList::Factory> factories;
    return factories;
}

} // namespace

// The list owns the effects it holds: append stores the raw pointer and this destructor deletes
// it, so an effect must come from new and belong to one list only.
BitmapEffectList::~BitmapEffectList()
{
    for (IBitmapEffect* effect : m_effects)
        delete effect;
}

void BitmapEffectList::registerEffects()
{
    registerEffect("talvo", &BitmapEffectTalvo::create);
}

bool BitmapEffectList::registerEffect(const std::string& name, Factory factory)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    // emplace leaves an existing entry alone, so registering a name twice keeps the first factory
    // and answers false.
    return registry().emplace(name, factory).second;
}

SharedPtr<BitmapEffectList> BitmapEffectList::fromJson(const Json::Value& value)
{
    SharedPtr<BitmapEffectList> list(new BitmapEffectList);
    // A null or scalar setting gives an empty list rather than a failure, and apply on it answers
    // 1.
    if (!value.isArray() && !value.isObject())
        return list;
    for (const Json::Value& element : value) {
        // Anything that is not an object has no members and is skipped like {}.
        if (!element.isObject() || element.empty())
            continue;
        // Only the first member of an element is used. JsonCpp keeps members sorted by key, so
        // {"b": {}, "a": {}} asks for "a".
        const auto first = element.begin();
        const std::string name = first.name();
        Factory factory = nullptr;
        {
            // The lock covers the lookup alone; the factory runs after it is released, so a
            // factory may call registerEffect without deadlocking on this non-recursive mutex.
            std::lock_guard<std::mutex> lock(registryMutex());
            const auto found = registry().find(name);
            if (found != registry().end())
                factory = found->second;
        }
        if (!factory) {
            logWarning("BitmapEffectList: could not find effect named %s, cannot create effect list", name.c_str());
            return SharedPtr<BitmapEffectList>();
        }
        IBitmapEffect* effect = factory(*first);
        if (!effect) {
            logWarning("BitmapEffectList: failed to create effect named %s, cannot create effect list", name.c_str());
            return SharedPtr<BitmapEffectList>();
        }
        list->append(effect);
    }
    return list;
}

int BitmapEffectList::apply(Bitmap& bitmap) const
{
    for (IBitmapEffect* effect : m_effects) {
        // Effects work in place, so after a 0 the bitmap still carries the changes of the effects
        // that ran before the refusal.
        if (effect->apply(bitmap) != 1)
            return 0;
    }
    return 1;
}

} // namespace Foundation
