// Object group base: identity, selection hooks and ground placement.
#include "MapObject/ObjectGroup.h"

#include "Compositing/Composite.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Compositing/IBaseLayer.h"

#include <cmath>

namespace MapObject {

namespace {

// Lets the owner's lock go for one call into the height samplers.
class OutsideOwnerLock {
public:
    // A null lock makes both ends do nothing, so a group whose layer never set `ownerLock` runs
    // the same code without locking.
    explicit OutsideOwnerLock(Threading::RWLock* lock) : m_lock(lock)
    {
        // The calling thread must already hold the lock for writing. The destructor takes it back
        // as a writer, so state read before this scope may have changed after it.
        if (m_lock)
            m_lock->unlock();
    }
    ~OutsideOwnerLock()
    {
        if (m_lock)
            m_lock->writeLock();
    }
    // A copy would unlock and relock the same lock a second time.
    OutsideOwnerLock(const OutsideOwnerLock&) = delete;
    OutsideOwnerLock& operator=(const OutsideOwnerLock&) = delete;

private:
    Threading::RWLock* m_lock;
};

} // namespace

ObjectGroup::ObjectGroup(int32_t owner, int32_t id, Compositing::IBaseLayer* owningLayer)
    : groupId(id), ownerId(owner), layer(owningLayer)
{
    passMask = 0xFFFFFCFFu; // every pass but the selection glow and the overlay
    kind = Render::kKindRenderGroup;
    preciseHit = 1;
    name.clear();
}

ObjectGroup::~ObjectGroup() = default;

bool ObjectGroup::isGroupedObject(int64_t)
{
    return false;
}

bool ObjectGroup::getGroupedIds(int64_t, std::vector<int64_t>&)
{
    return false;
}

void ObjectGroup::groupMembers(int64_t id, std::vector<int64_t>& members)
{
    // `getGroupedIds` appends, so old entries must go first; an id that is no group leaves the
    // list empty.
    members.clear();
    getGroupedIds(id, members);
}

Compositing::Composite* ObjectGroup::composite() const
{
    return layer ? layer->getComposite() : nullptr;
}

bool ObjectGroup::hasHeightSamplers()
{
    if (!heightSamplers)
        return false;
    // The count is read before `outside` is destroyed, so the lock is held again by the time the
    // caller sees the result.
    OutsideOwnerLock outside(ownerLock);
    return heightSamplers->serviceCount() > 0;
}

bool ObjectGroup::sampleObjectHeight(Platform::Vector3& position, double height, double& groundHeight,
                                     int32_t& sampleLevel)
{
    if (!hasHeightSamplers())
        return false;
    // The samplers write into these copies, so a failed or too coarse answer leaves the caller's
    // `position` untouched.
    Platform::Vector3 point = position;
    Platform::Vector3 normal;
    Services::HeightSample sample;
    sample.point = &point;
    sample.normal = &normal;
    bool found = false;
    {
        OutsideOwnerLock outside(ownerLock);
        found = heightSamplers->sampleHeight(position, sample, 1u, true);
    }
    if (!found)
        return false;
    // An equal level is refused too: an object placed from level 12 moves only for 13 or more.
    if (static_cast<int64_t>(sample.level) <= static_cast<int64_t>(sampleLevel))
        return false;

    Compositing::Composite* owner = composite();
    const double world[3] = {point.x, point.y, point.z};
    // Starts as the plain point, so without a composite the ground height is simply z.
    double geographic[3] = {point.x, point.y, point.z};
    if (owner)
        owner->convertToLatLon(world, geographic);
    groundHeight = geographic[2];

    // `groundHeight` is already taken and stays the bare ground: with up (0, 0, 1), ground at 120
    // and `height` 5, it is 120 while the position ends at z 125.
    if (height != 0.0) {
        double up[3] = {0.0, 0.0, 1.0};
        if (owner && owner->isGeocentric())
            owner->getUpVector(world, up);
        point.x += up[0] * height;
        point.y += up[1] * height;
        point.z += up[2] * height;
    }
    position = point;
    sampleLevel = static_cast<int32_t>(sample.level);
    return true;
}

} // namespace MapObject
