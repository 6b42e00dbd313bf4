// Device objects freed from any thread: at once on the device's own thread, queued from
// others until the device drains them, never on a device that is gone, never in silence.
#include "Render/RenderableMesh.h"
#include "support/BareDevice.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Records the ids passed to the destroy calls, in order, instead of freeing anything, so a test
// can see when a release arrives and how often.
class CountingDevice final : public testsupport::BareDevice {
public:
    void destroyBuffer(Render::BufferId id) override { buffers.push_back(id); }
    void destroyTexture(Render::TextureId id) override { textures.push_back(id); }
    std::vector<Render::BufferId> buffers;
    std::vector<Render::TextureId> textures;
};

using Kind = Render::IDevice::ObjectKind;

TEST(DeviceRelease, OwnThreadFreesAtOnceOtherThreadsQueueUntilTheDrain)
{
    CountingDevice device;
    // The device was made on this thread, so the release runs directly: 7 is in the list before
    // any drain.
    Render::IDevice::release(&device, Kind::Texture, 7);
    EXPECT_EQ(device.textures, std::vector<Render::TextureId>({7}));

    std::thread other([&device] {
        Render::IDevice::release(&device, Kind::Texture, 8);
        Render::IDevice::release(&device, Kind::Buffer, 9);
    });
    // After the join both releases have returned, so lists that are still unchanged mean the ids
    // are queued, not just late. The join also makes reading the vectors from this thread free of
    // a race.
    other.join();
    EXPECT_EQ(device.textures.size(), 1u);
    EXPECT_TRUE(device.buffers.empty());
    device.drainReleases();
    EXPECT_EQ(device.textures, std::vector<Render::TextureId>({7, 8}));
    EXPECT_EQ(device.buffers, std::vector<Render::BufferId>({9}));
}

TEST(DeviceRelease, AMeshFreesItsPartsOnTheDeviceThatMadeThemFromAnyThread)
{
    CountingDevice maker;
    Render::RenderableMesh mesh;
    mesh.ownerDevice = &maker;
    Render::MeshPart part;
    part.indexBuffer = 3;
    part.vertexBuffers[0] = 4;
    part.texture = 5;
    mesh.parts.push_back(part);
    mesh.parts.push_back(part); // shared buffers are freed once

    std::thread releaser([&mesh] { Render::RenderableMesh::releaseParts(mesh, true); });
    releaser.join();
    EXPECT_TRUE(mesh.parts.empty());
    EXPECT_TRUE(maker.buffers.empty());
    maker.drainReleases();
    // Two equal parts name four buffers in all, yet 3 and 4 arrive once each, index buffer first.
    // The vector comparison checks order as well as count.
    EXPECT_EQ(maker.buffers, std::vector<Render::BufferId>({3, 4}));
    EXPECT_EQ(maker.textures, std::vector<Render::TextureId>({5}));
}

TEST(DeviceRelease, ADeviceThatIsGoneFreesNothingAndNoDeviceIsReported)
{
    auto gone = std::make_unique<CountingDevice>();
    // Kept as a bare address. The release has to recognise it as gone without dereferencing it.
    Render::IDevice* stale = gone.get();
    gone.reset();
    Render::IDevice::release(stale, Kind::Buffer, 1); // must not touch freed memory

    testsupport::StdoutCapture capture;
    // With no device there is nowhere to queue the id, so the object is named in the output.
    Render::IDevice::release(nullptr, Kind::Texture, 12);
    EXPECT_TRUE(capture.contains("device object 12 cannot be freed: it has no device"));
}

} // namespace
