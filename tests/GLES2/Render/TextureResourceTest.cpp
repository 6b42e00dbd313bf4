// Texture and cube-map resources loaded through the resource manager onto the Mesa device:
// power-of-two handling, reloads, bitmap-only loads, failures, cube assembly and release.
#include "ResourceFixture.h"

#include "Render/TextureCubeMapResource.h"
#include "Render/TextureResource.h"
#include "Threading/Clock.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gmock/gmock.h>
#include <zlib.h>

using Foundation::SharedPtr;
using Render::TextureCubeMapResource;
using Render::TextureResource;
using rendertest::ResourceFixture;
using testing::HasSubstr;

namespace {

using TextureResourceTest = ResourceFixture;

SharedPtr<Resource::ResourcePriorityGroup> group()
{
    return Resource::ResourcePriorityGroup::defaultGroup();
}

// The expected gradient texel at (x, y) of the first row-first image.
std::array<uint8_t, 4> gradient(int x, int y, uint8_t blue = 0)
{
    // The casts wrap at 256, so coordinates up to 6 stay distinct: (6, 3) gives 240 and 120, while
    // an x of 7 would give 280 - 256 = 24.
    return {static_cast<uint8_t>(40 * x), static_cast<uint8_t>(40 * y), blue, 255};
}

TEST_F(TextureResourceTest, LoadedImageBecomesATextureWithItsRowsInOrder)
{
    // Creating the resource is enough to start the load; no separate request() comes before
    // serve().
    SharedPtr<TextureResource> texture(new TextureResource(1, "img.png", TextureResource::FlagNearest, group()));
    EXPECT_FALSE(texture->isReady());
    EXPECT_EQ((std::vector<std::string>{"img.png"}), serve({{"img.png", gradientPng(4, 2)}}));
    ASSERT_TRUE(texture->isReady());
    const Render::TextureId id = texture->textureId();
    EXPECT_EQ(4, device().textureWidth(id));
    EXPECT_EQ(2, device().textureHeight(id));
    // The id belongs to the device, while texturePixel reads through GL and needs the GL name,
    // which textureHandle looks up.
    const uint32_t name = device().textureHandle(id);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(gradient(x, y), texturePixel(GL_TEXTURE_2D, name, x, y)) << x << "," << y;
    // The CPU pixels are gone, the size stays for the quads.
    EXPECT_TRUE(texture->data()->bitmap.pixels.empty());
    EXPECT_EQ(4, texture->data()->bitmap.width);
    EXPECT_EQ(4, texture->data()->expectedWidth);

    // Taken while the texture is alive, so the release must bring it down by 4 x 2 texels of 4
    // bytes, 32 in all.
    const int64_t before = device().textureMemory();
    texture.reset();
    EXPECT_EQ(before - 4 * 2 * 4, device().textureMemory()) << "dropping the handle frees the texture";
}

TEST_F(TextureResourceTest, DecodedOnADecompressThreadThenActivatedByTheUpdate)
{
    // A manager with a real decompress thread and a source with its own I/O thread.
    Resource::ResourceManager::create(1, 10);
    SharedPtr<resourcetest::TableSource> files(new resourcetest::TableSource("Files"));
    files->put("thread.png", gradientPng(4, 2, 90));
    manager().addSyncSource(files, 1);
    manager().start();
    resourcetest::RedrawProbe probe;

    SharedPtr<TextureResource> texture(new TextureResource(1, "thread.png", TextureResource::FlagNearest, group()));
    // The deadline bounds the loop: a load that never finishes ends in the failed ASSERT_TRUE
    // below and not in a hang.
    const int64_t end = Threading::getTimeMs() + 10000;
    // Decoding runs on the manager's thread, but the texture only appears through update() on this
    // one, so the loop has to keep calling it. The second isReady() check skips the wait when that
    // update has just finished the job.
    while (!texture->isReady() && Threading::getTimeMs() < end) {
        manager().update(-1, false);
        if (!texture->isReady())
            probe.wait(20);
    }
    ASSERT_TRUE(texture->isReady());
    // The blue of 90 marks this image: the texel must read 120, 40, 90, 255.
    EXPECT_EQ(gradient(3, 1, 90), texturePixel(GL_TEXTURE_2D, device().textureHandle(texture->textureId()), 3, 1));
}

TEST_F(TextureResourceTest, NonPowerOfTwoImageIsKeptPaddedOrDownscaled)
{
    struct Case {
        const char* rule;
        bool npot;
        uint32_t flags;
        int width, height;
        bool padded;
    };
    // Downscaling takes each side to the next lower power of two, 300 to 256 and 200 to 128.
    // Padding goes up instead, to 512 and 256, and is the one case that sets `pad`.
    const Case cases[] = {
        {"kept where the device allows it", true, 0, 300, 200, false},
        {"repeat needs powers of two: downscaled", true, TextureResource::FlagRepeat, 256, 128, false},
        {"repeat with the pad flag: padded", true, TextureResource::FlagRepeat | TextureResource::FlagPad, 512, 256,
         true},
        {"no device support: downscaled", false, 0, 256, 128, false},
    };
    const std::string png = gradientPng(300, 200);
    for (const Case& c : cases) {
        // The switch is static, shared by all devices, so each case sets it before its image is
        // loaded.
        Render::IDevice::supportsNonPowerOfTwo = c.npot;
        // The handle dies at the end of each pass. Were it still alive, the next case could be
        // merged with it, as the URL is the same.
        SharedPtr<TextureResource> texture(new TextureResource(1, "big.png", c.flags, group()));
        testsupport::StdoutCapture quiet;
        serve({{"big.png", png}});
        ASSERT_TRUE(texture->isReady()) << c.rule;
        EXPECT_EQ(c.width, device().textureWidth(texture->textureId())) << c.rule;
        EXPECT_EQ(c.height, device().textureHeight(texture->textureId())) << c.rule;
        EXPECT_EQ(c.padded, texture->data()->pad) << c.rule;
        // The expected size stays that of the source image, 300 x 200, whichever size the texture
        // ended up with.
        EXPECT_EQ(300, texture->data()->expectedWidth) << c.rule;
        EXPECT_EQ(200, texture->data()->expectedHeight) << c.rule;
    }
}

TEST_F(TextureResourceTest, ReloadOfTheSameSizeRefillsTheTextureAnotherSizeReplacesIt)
{
    SharedPtr<TextureResource> texture(new TextureResource(1, "a.png", TextureResource::FlagNearest, group()));
    serve({{"a.png", gradientPng(4, 2)}});
    const Render::TextureId first = texture->textureId();
    const uint32_t firstName = device().textureHandle(first);
    // The baseline for both reloads: it already counts the first 4 x 2 texture, 32 bytes.
    const int64_t memory = device().textureMemory();

    texture->request();
    // Only the blue differs from the first image, so the pixel check below can tell a refill from
    // a texture left as it was.
    serve({{"a.png", gradientPng(4, 2, 200)}});
    EXPECT_EQ(first, texture->textureId());
    EXPECT_EQ(firstName, device().textureHandle(first)) << "the same GL texture";
    EXPECT_EQ(memory, device().textureMemory());
    EXPECT_EQ(gradient(3, 1, 200), texturePixel(GL_TEXTURE_2D, firstName, 3, 1)) << "new pixels";

    // From 4 x 2 to 8 x 4 the storage no longer fits: 32 bytes go and 128 come, which also shows
    // that the two textures do not both stay.
    texture->request();
    serve({{"a.png", gradientPng(8, 4, 100)}});
    ASSERT_TRUE(texture->isReady());
    EXPECT_EQ(8, device().textureWidth(texture->textureId()));
    EXPECT_EQ(memory - 4 * 2 * 4 + 8 * 4 * 4, device().textureMemory()) << "the old texture is gone";
    EXPECT_EQ(gradient(6, 3, 100), texturePixel(GL_TEXTURE_2D, device().textureHandle(texture->textureId()), 6, 3));

    // An RGB image of the same size is another format: a new texture, not an upload of three
    // bytes per texel into an RGBA texture.
    texture->request();
    // The size stays 8 x 4, so the format alone has to force the replacement.
    serve({{"a.png", gradientPng(8, 4, 70, 1)}});
    ASSERT_TRUE(texture->isReady());
    EXPECT_EQ(Render::PixelFormats::RGB8, device().textureFormat(texture->textureId()));
    // gradient() still applies to an RGB texture: with no alpha stored, the texel reads back as
    // opaque, 255.
    EXPECT_EQ(gradient(6, 3, 70), texturePixel(GL_TEXTURE_2D, device().textureHandle(texture->textureId()), 6, 3));
}

TEST_F(TextureResourceTest, BitmapOnlyDecodesWithoutADeviceTexture)
{
    const int64_t memory = device().textureMemory();
    SharedPtr<TextureResource> texture(new TextureResource(1, "b.png", TextureResource::FlagBitmapOnly, group()));
    serve({{"b.png", gradientPng(4, 2)}});
    // The load has succeeded, yet isReady() stays false because there is no texture. Users of
    // bitmap-only resources have to look at the handler's state.
    EXPECT_EQ(Resource::Handler::StateActive, texture->handler()->getState());
    EXPECT_EQ(0, texture->textureId());
    EXPECT_FALSE(texture->isReady());
    EXPECT_EQ(4u * 2u * 4u, texture->data()->bitmap.pixels.size()) << "the pixels stay for their user";
    EXPECT_EQ(memory, device().textureMemory());
}

// A PNG signature and an IHDR chunk (with a valid CRC) of the given size, nothing more.
std::string pngHeader(uint32_t width, uint32_t height)
{
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    std::string chunk("IHDR", 4);
    // PNG stores integers with the high byte first: 100000 is 0x000186A0 and goes out as 00 01 86
    // A0.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.push_back(static_cast<char>((v >> shift) & 0xFF));
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace, all 0. The
    // explicit length is needed, as the literal would otherwise end at its first zero byte.
    chunk += std::string("\x08\x06\x00\x00\x00", 5);
    // The length field counts the data alone, 4 + 4 + 5 = 13 bytes, without the four letters of
    // the chunk type.
    bytes += std::string("\x00\x00\x00\x0d", 4) + chunk;
    // The CRC covers the chunk type and the data but not the length, which is why `chunk` is built
    // apart from `bytes`.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((crc >> shift) & 0xFF));
    return bytes;
}

TEST_F(TextureResourceTest, UndecodableOrOversizedImageFailsTheLoadWithItsUrl)
{
    const int64_t memory = device().textureMemory();
    // The first input lacks even a signature. The second has a well-formed header whose size, at 4
    // bytes a texel, would take 40,000,000,000 bytes, more than 32 bits can count.
    for (const std::string& bytes : {std::string("not an image at all"), pngHeader(100000, 100000)}) {
        SharedPtr<TextureResource> texture(new TextureResource(1, "bad.png", 0, group()));
        // Has to exist before serve(), during which the warning is printed.
        testsupport::StdoutCapture out;
        serve({{"bad.png", bytes}});
        EXPECT_THAT(out.text(), HasSubstr("(GridalSDK) Warning: Failed to load bad.png"));
        EXPECT_EQ(Resource::Handler::StateFailed, texture->handler()->getState());
        EXPECT_EQ(0, texture->textureId());
        EXPECT_TRUE(texture->data()->bitmap.pixels.empty());
        // The URL is refused for a while only after an HTTP status; start afresh.
        texture.reset();
        manager().update(-1, true);
    }
    EXPECT_EQ(memory, device().textureMemory());
}

TEST_F(TextureResourceTest, BitmapTextureIsMadeOnTheRenderThreadAndLoadUrlThenDoesNothing)
{
    // The bitmap is 4 x 2 but the stated size is 3 x 2: expectedWidth follows the stated size,
    // while the fourth column is still uploaded, as the texel at x = 3 shows.
    SharedPtr<TextureResource> texture(
        new TextureResource(1, gradientBitmap(4, 2), 3, 2, TextureResource::FlagNearest));
    EXPECT_EQ(0, texture->textureId()) << "activation waits for the next update";
    manager().update(-1, false);
    ASSERT_TRUE(texture->isReady());
    EXPECT_EQ(3, texture->data()->expectedWidth);
    EXPECT_EQ(gradient(3, 1), texturePixel(GL_TEXTURE_2D, device().textureHandle(texture->textureId()), 3, 1));

    // Checked both at once and after an update, because requests reach the source only during
    // update(). The empty URL in the query shows that the call did not even record its argument.
    texture->loadUrl(1, "other.png", 0.0f, 0, group());
    EXPECT_TRUE(pendingUrls().empty());
    manager().update(-1, true);
    EXPECT_TRUE(pendingUrls().empty());
    EXPECT_EQ("", texture->query().url);
}

TEST_F(TextureResourceTest, WrappedDeviceTextureIsOwnedByTheResource)
{
    const int64_t memory = device().textureMemory();
    // Created after `memory` was read, so the final check holds only if dropping the resource also
    // deletes this texture.
    const Render::TextureId id = device().createTexture(Render::kTexture2D, 4, 4, Render::PixelFormats::RGBA8, 0);
    // Wrapping needs no update(): the resource is ready at once. It takes over the texture, so the
    // caller must not delete the id as well.
    SharedPtr<TextureResource> texture(new TextureResource(1, id));
    EXPECT_TRUE(texture->isReady());
    EXPECT_EQ(id, texture->textureId());
    texture.reset();
    EXPECT_EQ(memory, device().textureMemory());
}

TEST_F(TextureResourceTest, DataDroppedWhileActiveFreesItsTexture)
{
    // As when nothing deactivates it first: the resource manager is gone, say.
    const int64_t memory = device().textureMemory();
    {
        // The data object is used alone, with no request or handler, so its destructor at the
        // closing brace is what has to free the texture.
        SharedPtr<Render::TextureResourceData> data(new Render::TextureResourceData());
        data->setFlags(0);
        data->bitmap = gradientBitmap(4, 2);
        ASSERT_TRUE(data->activate());
        ASSERT_NE(0, data->texture);
        // Without this check the last comparison would also pass if activate() had allocated
        // nothing.
        ASSERT_GT(device().textureMemory(), memory);
    }
    EXPECT_EQ(memory, device().textureMemory());
}

TEST_F(TextureResourceTest, RequestFlagsAndMergedRequestsShareOneTexture)
{
    SharedPtr<TextureResource> plain(new TextureResource(1, "m.png", 0, group()));
    SharedPtr<TextureResource> again(new TextureResource(1, "m.png", 0, group()));
    // FlagNoMerge keeps this request apart although its URL equals that of the other two.
    SharedPtr<TextureResource> apart(
        new TextureResource(1, "m.png", TextureResource::FlagNoDiskCache | TextureResource::FlagNoMerge, group()));
    EXPECT_EQ(plain->data(), again->data()) << "merged into the first request";
    EXPECT_NE(plain->data(), apart->data());
    manager().update(-1, true);
    // Three resources but two jobs: the merged pair shares one.
    ASSERT_EQ(2u, source->pending.size());
    // Jobs are told apart by their handler, so their order does not matter. A plain request asks
    // to be stored in the cache; FlagNoDiskCache takes that away, which leaves FlagNoMerge alone.
    for (const auto& job : source->pending) {
        const uint8_t expected = job->handler.get() == apart->handler().get()
                                     ? Resource::QueryOptions::FlagNoMerge
                                     : Resource::QueryOptions::FlagStoreInCache;
        EXPECT_EQ(expected, job->options.flags);
    }
    serve({{"m.png", gradientPng(2, 2)}});
    EXPECT_TRUE(again->isReady());
    EXPECT_EQ(plain->textureId(), again->textureId());
}

// ---------------------------------------------------------------- cube maps

std::map<std::string, std::string> cubeFaces(const std::string& base, int lastSize)
{
    // Face i has a blue of 40 * i, from 0 to 200, so a swapped face shows in its texels. Only the
    // last face takes lastSize as its width; 4 makes it 4 x 2 beside five faces of 2 x 2.
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i)
        files[base + TextureCubeMapResource::kFaceSuffixes[i]] =
            ResourceFixture::gradientPng(i == 5 ? lastSize : 2, 2, static_cast<uint8_t>(40 * i));
    return files;
}

TEST_F(TextureResourceTest, CubeMapRequestsSixFacesAndActivatesAfterTheLast)
{
    const int64_t memory = device().textureMemory();
    SharedPtr<TextureCubeMapResource> cube = TextureCubeMapResource::create(1, "sky_");
    manager().update(-1, true);
    EXPECT_THAT(pendingUrls(), testing::UnorderedElementsAre("sky_xp", "sky_xn", "sky_yp", "sky_yn", "sky_zp", "sky_zn"));

    std::map<std::string, std::string> files = cubeFaces("sky_", 2);
    // One face is held back to show that five are not enough to activate the cube.
    const std::string last = files["sky_zn"];
    files.erase("sky_zn");
    // serveOnly leaves the face that is not listed pending, where serve() in the missing-face test
    // below makes the cube fail.
    serveOnly(files);
    EXPECT_EQ(1u, source->pending.size());
    EXPECT_FALSE(cube->isReady());
    EXPECT_EQ(0, cube->textureId());

    serve({{"sky_zn", last}});
    ASSERT_TRUE(cube->isReady());
    const uint32_t name = device().textureHandle(cube->textureId());
    // The suffix order xp, xn, yp, yn, zp, zn is that of GL's consecutive face constants, so
    // adding the index to the +X constant selects the matching face.
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(gradient(1, 1, static_cast<uint8_t>(40 * face)),
                  texturePixel(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<uint32_t>(face), name, 1, 1))
            << "face " << face;
    EXPECT_EQ(nullptr, cube->data()->faces()[0].get()) << "faces are let go once uploaded";

    cube.reset();
    EXPECT_EQ(memory, device().textureMemory());
}

TEST_F(TextureResourceTest, CubeFaceOfAnotherSizeFailsActivation)
{
    const int64_t memory = device().textureMemory();
    SharedPtr<TextureCubeMapResource> cube = TextureCubeMapResource::create(1, "odd_");
    testsupport::StdoutCapture out;
    // All six faces decode; the mismatch shows only when the cube compares them on activation.
    serve(cubeFaces("odd_", 4));
    EXPECT_THAT(out.text(), HasSubstr("Cube map face 5 does not match face 0"));
    EXPECT_EQ(0, cube->textureId());
    EXPECT_FALSE(cube->isReady());
    EXPECT_EQ(memory, device().textureMemory());
}

TEST_F(TextureResourceTest, CubeWithAMissingFaceFailsAndCanBeDroppedEarly)
{
    SharedPtr<TextureCubeMapResource> cube = TextureCubeMapResource::create(1, "gap_");
    std::map<std::string, std::string> files = cubeFaces("gap_", 2);
    files.erase("gap_yp");
    serve(files);
    // One missing face fails the whole cube, although the other five arrived.
    EXPECT_EQ(Resource::Handler::StateFailed, cube->data()->getState());
    EXPECT_EQ(nullptr, cube->data()->faces()[0].get()) << "faces are let go on failure";
    EXPECT_EQ(0, cube->textureId());

    // Dropped while its faces are still loading: nothing is left behind (the leak check sees it).
    SharedPtr<TextureCubeMapResource> early = TextureCubeMapResource::create(1, "early_");
    // Sends the six face requests out, so that they are under way when the handle is dropped.
    manager().update(-1, true);
    early.reset();
    manager().update(-1, true);
    // The source still answers the abandoned requests, here with empty data, and the manager has
    // to cope with results nobody waits for.
    source->finishAll("");
    // Finished jobs leave the manager during update(), not inside finishAll(), so it gets a few
    // rounds before the count must be 0.
    for (int i = 0; i < 3; ++i)
        manager().update(-1, true);
    EXPECT_EQ(0, manager().jobCount(-1));
}

} // namespace
