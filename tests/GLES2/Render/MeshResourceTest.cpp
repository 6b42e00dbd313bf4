// Mesh resources on the Mesa device: drawable only once activated, buffers shared between
// parts destroyed once, textures freed only when asked; and a destroyed buffer that is still
// the device's current one is no longer drawn from.
#include "ResourceFixture.h"

#include "Render/MeshResource.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gmock/gmock.h>

using Foundation::SharedPtr;
using rendertest::ResourceFixture;

namespace {

using MeshResourceTest = ResourceFixture;

// Two parts over one vertex buffer, each with its own index buffer, both using one texture.
Render::RenderableMesh sharedMesh(Render::IDevice& device, Render::TextureId texture)
{
    static const float vertices[12] = {};
    static const uint16_t indices[3] = {0, 1, 2};
    Render::RenderableMesh mesh;
    // Created once outside the loop, so both parts hold the same id. With one index buffer per
    // part the mesh has three buffers in total, and releasing it part by part meets this id twice.
    const Render::BufferId vertexBuffer = device.createVertexBuffer(sizeof vertices, vertices, false);
    for (int i = 0; i < 2; ++i) {
        Render::MeshPart part;
        part.vertexBuffers[0] = vertexBuffer;
        part.indexBuffer = device.createIndexBuffer(sizeof indices, indices, false);
        part.indexCount = 3;
        part.texture = texture;
        mesh.parts.push_back(part);
    }
    // Arbitrary values unlike one another, so that the test can tell whether each field reached
    // the resource's data.
    mesh.kind = 4;
    mesh.layerFlags[1] = 7;
    mesh.boundsMax[2] = 5.0;
    mesh.localMatrix.at(0, 3) = 2.0;
    return mesh;
}

TEST_F(MeshResourceTest, DrawableAfterActivationAndSharedBufferDestroyedOnce)
{
    for (bool freeTextures : {false, true}) {
        // The baselines are read again in each pass, before anything is created, so the comparison
        // after the release covers just this pass's buffers and texture.
        const int64_t buffers = device().bufferMemory();
        const int64_t textures = device().textureMemory();
        const Render::TextureId texture =
            device().createTexture(Render::kTexture2D, 2, 2, Render::PixelFormats::RGBA8, 0);
        Render::RenderableMesh mesh = sharedMesh(device(), texture);

        auto resource = std::make_unique<Render::MeshResource>(3, mesh, freeTextures);
        Render::MeshResourceData& data = *resource->data();
        EXPECT_FALSE(data.isDrawable()) << "not drawn before its activation";
        // Bits 8 and 9 are clear and the other thirty are set.
        EXPECT_EQ(0xFFFFFCFFu, data.passMask);
        EXPECT_EQ(2u, data.parts.size());
        EXPECT_EQ(4u, data.kind);
        EXPECT_EQ(7, data.layerFlags[1]);
        EXPECT_EQ(5.0, data.boundsMax[2]);
        EXPECT_EQ(2.0, data.localMatrix.at(0, 3));
        EXPECT_EQ(3, data.ownerId.load());

        // Activation waits for the manager's update: the same data that was not drawable above
        // becomes drawable here without any other call.
        manager().update(-1, false);
        EXPECT_TRUE(data.isDrawable());

        // Capturing begins right before the release, so a "not valid" message found in it can only
        // come from destroying the mesh.
        testsupport::StdoutCapture out;
        resource.reset();
        EXPECT_FALSE(out.contains("not valid")) << "each buffer destroyed once: " << out.text();
        EXPECT_EQ(buffers, device().bufferMemory());
        if (freeTextures) {
            EXPECT_EQ(textures, device().textureMemory());
        } else {
            EXPECT_EQ(2, device().textureWidth(texture)) << "the texture belongs to someone else";
            // The resource left the texture alone, so the test destroys it itself once its width
            // has shown that the id still works.
            device().destroyTexture(texture);
        }
    }
}

TEST_F(MeshResourceTest, AdoptedDataIsActivatedAndReleasedThroughTheHandle)
{
    const int64_t buffers = device().bufferMemory();
    SharedPtr<Render::MeshResourceData> data(new Render::MeshResourceData(sharedMesh(device(), 0), false));
    {
        // The inner scope ends the handle while the test still shares the data. The checks after
        // it thus show that the handle's end empties the parts and frees the buffers, even though
        // the data object lives on.
        Render::MeshResource resource(9, data);
        manager().update(-1, false);
        EXPECT_TRUE(data->isDrawable());
        EXPECT_EQ(9, data->ownerId.load());
    }
    EXPECT_TRUE(data->parts.empty());
    EXPECT_EQ(buffers, device().bufferMemory());
}

using DeviceBufferTest = rendertest::DeviceFixture;

TEST_F(DeviceBufferTest, DestroyedCurrentBuffersAreNotDrawnFrom)
{
    static const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    clearTo({0.0f, 0.0f, 0.0f, 1.0f});
    const Render::BufferId vertices = setUpQuad();
    const Render::BufferId indexBuffer = device().createIndexBuffer(sizeof indices, indices, false);
    // The field is written directly, so its dirty bit has to be raised by hand for the next draw
    // to pick up the new binding.
    device().indexBuffer = indexBuffer;
    device().dirty |= Render::kDirtyIndexBuffer;
    const Render::ProgramId program = useFlatProgram({1.0f, 0.0f, 0.0f, 1.0f});
    device().drawElements(GL_TRIANGLES, 0, 6);
    // Red here proves that the set-up draws at all; without it the black pixels expected later
    // would prove nothing.
    EXPECT_EQ(255, pixelAt(32, 32)[0]);

    // The index buffer goes while still bound: the next draw must not read indices from address 0.
    device().destroyBuffer(indexBuffer);
    EXPECT_EQ(0, device().indexBuffer);
    EXPECT_TRUE(device().dirty & Render::kDirtyIndexBuffer);
    // Wipes the red of the first draw, so a red pixel afterwards could only come from the draw
    // that follows.
    clearTo({0.0f, 0.0f, 0.0f, 1.0f});
    {
        testsupport::StdoutCapture quiet;
        device().drawElements(GL_TRIANGLES, 0, 6);
    }
    EXPECT_EQ(0, pixelAt(32, 32)[0]);

    // Likewise the vertex buffer of stream 0.
    device().destroyBuffer(vertices);
    EXPECT_EQ(0, device().streams[0].buffer);
    EXPECT_TRUE(device().dirty & Render::kDirtyVertexStreams);
    {
        testsupport::StdoutCapture quiet;
        // Uses no indices, so the missing vertex buffer alone decides the result. The window is
        // still black from the check before.
        device().drawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    EXPECT_EQ(0, pixelAt(32, 32)[0]);
    device().deleteProgram(program);
}

TEST_F(DeviceBufferTest, TextureFromBitmapTakesItsFormatAndTightRows)
{
    // Three RGB texels per row: 9-byte rows, which a 4-byte row alignment would misread.
    const Foundation::Bitmap bitmap = rendertest::ResourceFixture::gradientBitmap(3, 2, 10, 1);
    EXPECT_EQ(Render::PixelFormats::RGB8, Render::IDevice::pixelFormatForBitmap(bitmap));
    const Render::TextureId texture = device().createTextureFromBitmap(bitmap, 0);
    ASSERT_NE(0, texture);
    EXPECT_EQ(Render::PixelFormats::RGB8, device().textureFormat(texture));
    const uint32_t name = device().textureHandle(texture);
    // The last texel of the second row sits at bytes 15 to 17 of 18. If rows were taken as 12
    // bytes long it would be sought at byte 18, past the end. Alpha reads 255 because the format
    // has none.
    EXPECT_EQ((std::array<uint8_t, 4>{80, 40, 10, 255}), texturePixel(GL_TEXTURE_2D, name, 2, 1));

    Foundation::Bitmap truncated = bitmap;
    // The size still says 3 by 2, which needs 18 bytes, but only 8 remain.
    truncated.pixels.resize(8);
    // Read after the good texture was made, so the last check shows that neither refused bitmap
    // changed the count.
    const int64_t memory = device().textureMemory();
    testsupport::StdoutCapture quiet;
    EXPECT_EQ(0, device().createTextureFromBitmap(truncated, 0)) << "too few pixel bytes for its size";
    EXPECT_EQ(0, device().createTextureFromBitmap(Foundation::Bitmap(), 0));
    EXPECT_EQ(memory, device().textureMemory());
}

} // namespace
