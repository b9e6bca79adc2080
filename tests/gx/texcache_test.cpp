// The texture cache through a recording renderer: what it makes, shares,
// keeps compressed, evicts and drops when image memory is freed.
#include <gtest/gtest.h>

#include "gx_recorder.h"
#include "log_capture.h"
#include "gx_tex.h"
#include "port_state.h"
#include "sdk_os.h"
#include "test_arena.h"
#include "tex_writer.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Asks the texture cache for textures through hand-built texture objects and checks what reaches a
// recording renderer. The images lie in one heap block that Place fills from the front, and Get
// looks them up. The recorder keeps destroyed textures in its list, so an index there is the order
// of creation and stays valid during a test, while Stats gives the cache's own count. Switches
// come from the environment, so Restart sets them before it installs the recorder again. TearDown
// empties the cache before the images' memory is given back.
GXTexObj Obj(const void* image, u32 fmt, u32 w, u32 h, u32 mipmap = 0, f32 maxLod = 0, u32 filters = 0,
             u32 wrap = 0)
{
    GXTexObj o{};
    // The object holds a 32-bit handle instead of a pointer, so the image must lie in memory that
    // Port_PtrToHandle can express.
    o.w[0] = Port_PtrToHandle(image);
    // Width in the upper half and height in the lower: 8 x 4 is 0x00080004.
    o.w[1] = w << 16 | h;
    o.w[2] = fmt;
    o.w[3] = wrap;
    o.w[4] = mipmap;
    o.w[5] = filters;
    // The LOD is stored as the float's bits; an assignment would convert 3.0 to the integer 3.
    std::memcpy(&o.w[6], &maxLod, 4);
    return o;
}

std::vector<u8> Fill(size_t n, u8 seed)
{
    std::vector<u8> v(n);
    // The bytes step by 7 and wrap at 256: seed 3 gives 3, 10, 17. Two seeds differ at every
    // position, so images of different seeds can't be taken for identical ones.
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<u8>(seed + i * 7);
    return v;
}

int Alive(const GXRec::Recorder& r)
{
    // Destroyed textures stay in the recorder's list, so its size counts creations and only this
    // sum tells what still exists.
    int n = 0;
    for (const GXRec::Texture* t : r.textures)
        n += !t->destroyed;
    return n;
}

/** The creation index of a texture the recorder made, -1 for another pointer. */
int IndexOf(const GXRec::Recorder& r, const void* tex)
{
    for (size_t i = 0; i < r.textures.size(); i++)
        if (r.textures[i] == tex)
            return static_cast<int>(i);
    return -1;
}

const std::vector<u8>& Level(const GXRec::Recorder& r, size_t texture, size_t level = 0)
{
    // at() throws for a texture or level that was not made, which fails the test instead of
    // reading beyond the list.
    return r.textures.at(texture)->level.at(level);
}

class TexCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureArena();
        // Switches left in the surrounding environment would change formats, sharing and eviction,
        // so each test starts without them.
        for (const char* v : {"ZOLT_TEX_SHARE", "ZOLT_TEX_BUDGET", "ZOLT_TEX_DECODE", "ZOLT_TEX_CMPR"})
            unsetenv(v);
        unsetenv("ZOLT_PC_TEXTURES");
        g_port.pcTexturesPC = 1; // PC textures keep their look unless a test asks otherwise
        rec = &GXRec::Install();
        // The images lie in a block of the game heap, as pack images do, in
        // memory no other test's heap hands out meanwhile.
        TestEnv::EnsureGameHeap();
        images = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, kImageBytes));
        ASSERT_NE(images, nullptr);
        next = images;
    }
    void TearDown() override
    {
        // The cache is emptied while the renderer is still set, so that its textures can be
        // destroyed through it. The images' memory goes back last, when no entry refers to it.
        GX_TexCacheReset();
        g_gxr = nullptr;
        // Null when SetUp stopped at its assertion.
        if (images)
            OSFreeToHeap(__OSCurrHeap, images);
    }

    /** Puts an image into the block, 32-byte aligned, and answers where. */
    u8* Place(const std::vector<u8>& bytes)
    {
        u8* p = next;
        // Compares sizes rather than forming a pointer beyond the block. On failure the block's
        // start is returned, so the test goes on with valid memory and is still reported as
        // failed.
        if (bytes.size() > size_t(images + kImageBytes - p)) {
            ADD_FAILURE() << "the images' block is full";
            return images;
        }
        std::memcpy(p, bytes.data(), bytes.size());
        // Rounds up to the next multiple of 32: 6 bytes take 32, 33 take 64 and 256 take exactly
        // 256, so images of 256 bytes lie back to back.
        next += (bytes.size() + 31) & ~size_t(31);
        return p;
    }

    /** Starts over with these switches, as a new run would read them. */
    void Restart(std::initializer_list<std::pair<const char*, const char*>> env)
    {
        // The switches are set before the recorder is installed, so that they are in place when
        // the cache starts again. The place for the next image is not moved back; a test that
        // needs the room does that itself.
        for (auto [name, value] : env)
            setenv(name, value, 1);
        rec = &GXRec::Install();
    }

    void* Get(const GXTexObj& o)
    {
        // The sampler is thrown away; tests that check it call GX_TexGet themselves.
        GXSampler s{};
        return GX_TexGet(&o, &s);
    }

    GXTexStats Stats()
    {
        GXTexStats st{};
        GX_TexStats(&st);
        return st;
    }

    static constexpr u32 kImageBytes = 2u << 20;
    GXRec::Recorder* rec = nullptr;
    u8* images = nullptr;
    u8* next = nullptr;
};

TEST_F(TexCache, DecodesOnceAndHitsAfterwards)
{
    // The arguments are tile width and height, bits per pixel, then image width and height. Each
    // pixel holds its own index, so a wrong tile order would show.
    u8* img = Place(TexWriter::Tiled(8, 4, 8, 8, 4, [](u32 x, u32 y) { return x + 8 * y; }));
    GXTexObj o = Obj(img, TF_I8, 8, 4);
    void* tex = Get(o);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(Get(o), tex);

    ASSERT_EQ(rec->textures.size(), 1u);
    EXPECT_EQ(rec->textures[0]->fmt, GXR_TEX_RGBA8);
    EXPECT_EQ(rec->textures[0]->w, 8);
    EXPECT_EQ(rec->textures[0]->h, 4);
    EXPECT_EQ(rec->textures[0]->levels, 1);
    EXPECT_EQ(GXRec::CallsStarting("texUpload"), std::vector<std::string>{"texUpload 0 0 8 4"});
    // Pixel (5, 3) has the value 5 + 8 * 3 = 29, and RGBA8 takes four bytes a pixel.
    EXPECT_EQ(Level(*rec, 0)[(3 * 8 + 5) * 4], 29); // pixel (5, 3)
    // The second Get was a hit, so one creation and one decode are counted. 8 x 4 pixels of four
    // bytes make the 128 bytes.
    GXTexStats st = Stats();
    EXPECT_EQ(st.created, 1u);
    EXPECT_EQ(st.decoded, 1u);
    EXPECT_EQ(st.textures, 1u);
    EXPECT_EQ(st.bytes, 128u);
    EXPECT_EQ(st.rgbaBytes, 128u);
}

TEST_F(TexCache, OnlySidesOfOneTo2048AreMade)
{
    // A width of 2049 rounds up to 2056 in tiles 8 wide and 4 high, which is 2056 * 4 bytes. The
    // bytes are there, so the refusal comes from the side's length.
    u8* img = Place(std::vector<u8>(2056 * 4, 0x40));
    struct Case {
        const void* image;
        u32 w, h;
        bool made;
    };
    const Case kCases[] = {
        {img, 2048, 1, true}, {img, 2049, 1, false}, {img, 1, 2049, false}, {img, 0, 4, false}, {nullptr, 4, 4, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        GXTexObj o = Obj(c.image, TF_I8, c.w, c.h);
        GXPortTexInfo info{};
        EXPECT_EQ(Get(o) != nullptr, c.made);
        EXPECT_EQ(GX_PortTexObjInfo(&o, &info), c.made ? 1 : 0);
    }
    // The four refused cases made nothing, so the first is the only creation.
    EXPECT_EQ(rec->textures.size(), 1u);
}

TEST_F(TexCache, SamplerAndLevelsComeFromTheObject)
{
    u8* img = Place(std::vector<u8>(4096, 0));
    struct Case {
        const char* what;
        u32 mipmap;
        f32 maxLod;
        u32 filters, wrap;
        int levels, minLinear, magLinear, mip, wrapS, wrapT;
    };
    // The filter word has the min filter in its upper byte and the mag filter in its lower one;
    // the wrap word has S above T. 0x0201 is thus min 2 and mag 1: nearest within a level, nearest
    // between levels, linear when enlarged. A zero filter word means nearest with one level but
    // linear with several. The level count is the whole part of the max LOD plus 1, so 11.5 gives
    // 12, while 12 and negative values fall back to one level.
    static const Case kCases[] = {
        {"no mips, filters never set", 0, 0, 0x0000, 0x0102, 1, 0, 0, 0, 1, 2},
        {"no mips, linear", 0, 0, 0x0101, 0x0000, 1, 1, 1, 0, 0, 0},
        {"mip flag without levels", 1, 0, 0x0101, 0x0000, 1, 1, 1, 0, 0, 0},
        {"mips, filters never set", 1, 3, 0x0000, 0x0000, 4, 1, 1, 2, 0, 0},
        {"mips, near with nearest mip", 1, 3, 0x0201, 0x0000, 4, 0, 1, 1, 0, 0},
        {"mips, near", 1, 3, 0x0000 | 1, 0x0000, 4, 0, 1, 1, 0, 0},
        {"mips, linear between levels", 1, 3, 0x0500, 0x0000, 4, 1, 0, 2, 0, 0},
        {"mips, linear", 1, 3, 0x0101, 0x0000, 4, 1, 1, 2, 0, 0},
        {"unknown wraps clamp", 0, 0, 0, 0x0307, 1, 0, 0, 0, 0, 0},
        {"max LOD 11.5 gives 12 levels", 1, 11.5f, 0, 0, 12, 1, 1, 2, 0, 0},
        {"max LOD 12 gives one level", 1, 12, 0, 0, 1, 0, 0, 0, 0, 0},
        {"negative max LOD", 1, -0.5f, 0, 0, 1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The image is the same in each case, so differences in the sampler can come only from the
        // object's words.
        GXTexObj o = Obj(img, TF_I8, 16, 16, c.mipmap, c.maxLod, c.filters, c.wrap);
        GXPortTexInfo info{};
        ASSERT_EQ(GX_PortTexObjInfo(&o, &info), 1);
        EXPECT_EQ(info.levels, c.levels);
        GXSampler s{};
        ASSERT_NE(GX_TexGet(&o, &s), nullptr);
        EXPECT_EQ(s.minLinear, c.minLinear);
        EXPECT_EQ(s.magLinear, c.magLinear);
        EXPECT_EQ(s.mip, c.mip);
        EXPECT_EQ(s.wrapS, c.wrapS);
        EXPECT_EQ(s.wrapT, c.wrapT);
        EXPECT_EQ(info.minLinear, c.minLinear);
        EXPECT_EQ(info.mip, c.mip);
        EXPECT_EQ(info.wrapS, c.wrapS);
    }
}

// RGB565 8 x 8 with three mips: 128, 32, 32 and 32 bytes, one colour each.
// An object set up without filters samples bilinearly, with or without
// levels; a sprite whose pixel centres fall on texel edges must not pick
// texels by rounding.
TEST_F(TexCache, ObjectsWithoutFiltersSampleBilinearly)
{
    u8* img = Place(std::vector<u8>(4096, 0));
    const struct {
        u8 mipmap;
        int mip;
    } kCases[] = {{0, 0}, {1, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mipmap);
        GXTexObj o;
        // The real initialiser is used because Obj would leave the filter word zero, which with
        // one level means nearest.
        GXInitTexObj(&o, img, 16, 16, TF_I8, 0, 0, c.mipmap);
        GXSampler s{};
        ASSERT_NE(GX_TexGet(&o, &s), nullptr);
        EXPECT_EQ(s.minLinear, 1);
        EXPECT_EQ(s.magLinear, 1);
        EXPECT_EQ(s.mip, c.mip);
        // Zero for both filters asks for nearest. The max LOD becomes zero too, so the object with
        // the mipmap flag is back to one level.
        GXInitTexObjLOD(&o, 0, 0, 0, 0, 0, 0, 0, 0);
        ASSERT_NE(GX_TexGet(&o, &s), nullptr);
        EXPECT_EQ(s.minLinear, 0) << "nearest when asked for";
        EXPECT_EQ(s.magLinear, 0);
    }
}

TEST_F(TexCache, MipLevelsFollowEachOther)
{
    const u16 colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    std::vector<u8> image;
    // A level takes whole 4 x 4 tiles of 32 bytes, so 2 x 2 and 1 x 1 still use one each: 128 + 32
    // + 32 + 32 = 224. A wrong step between levels would show as another level's colour.
    for (u32 l = 0; l < 4; l++)
        TexWriter::Append(image, TexWriter::Tiled(4, 4, 16, 8 >> l, 8 >> l, [&](u32, u32) { return colours[l]; }));
    ASSERT_EQ(image.size(), 224u);
    u8* img = Place(image);
    GXTexObj o = Obj(img, TF_RGB565, 8, 8, 1, 3.0f);

    ASSERT_NE(Get(o), nullptr);
    ASSERT_EQ(rec->textures.size(), 1u);
    EXPECT_EQ(rec->textures[0]->levels, 4);
    EXPECT_EQ(GXRec::CallsStarting("texUpload"),
              (std::vector<std::string>{"texUpload 0 0 8 8", "texUpload 0 1 4 4", "texUpload 0 2 2 2",
                                        "texUpload 0 3 1 1"}));
    const u8 want[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    for (int l = 0; l < 4; l++) {
        SCOPED_TRACE(l);
        const std::vector<u8>& data = Level(*rec, 0, l);
        // The pixel count falls to a quarter with each level: 64, 16, 4, 1.
        ASSERT_EQ(data.size(), size_t(64 >> (2 * l)) * 4);
        // The last pixel is checked because it is the one farthest into the level's data.
        EXPECT_EQ(0, std::memcmp(&data[data.size() - 4], want[l], 4));
    }
    // 85 pixels of four bytes, 340 in all; the padding in the small tiles is not counted.
    EXPECT_EQ(Stats().rgbaBytes, (64u + 16 + 4 + 1) * 4);

    GXPortTexInfo info{};
    ASSERT_EQ(GX_PortTexObjInfo(&o, &info), 1);
    EXPECT_EQ(info.bytes, 224u);
    // Level 2 is 2 x 2 pixels, 16 bytes, and its last pixel starts at byte 12.
    std::vector<u8> rgba(2 * 2 * 4, 0xEE);
    ASSERT_EQ(GX_PortDecodeTexObj(&o, 2, rgba.data()), 1);
    EXPECT_EQ(0, std::memcmp(&rgba[12], want[2], 4));
    // Levels run from 0 to 3, so 4 is the first one beyond the end.
    EXPECT_EQ(GX_PortDecodeTexObj(&o, 4, rgba.data()), 0);
    EXPECT_EQ(GX_PortDecodeTexObj(&o, -1, rgba.data()), 0);
}

TEST_F(TexCache, IdenticalImagesShareOneUploadUnlessSwitchedOff)
{
    for (const char* share : {"", "1", "0"}) {
        SCOPED_TRACE(share);
        Restart({{"ZOLT_TEX_SHARE", share}});
        // An empty value counts as on, because its first character is the terminator and not '0'.
        const bool on = share[0] != '0';
        std::vector<u8> bytes = Fill(256, 3);
        u8* a = Place(bytes);
        u8* b = Place(bytes);
        void* ta = Get(Obj(a, TF_I8, 16, 16));
        void* tb = Get(Obj(b, TF_I8, 16, 16));
        EXPECT_EQ(ta == tb, on);
        EXPECT_EQ(rec->textures.size(), on ? 1u : 2u);
        EXPECT_EQ(Stats().shared, on ? 1u : 0u);
        // Each entry counts 16 * 16 * 4 = 1024 bytes whether or not the upload is shared, so this
        // figure is not the renderer's real use.
        EXPECT_EQ(Stats().rgbaBytes, 2u * 1024); // one RGBA8 image per cache entry

        // A shared upload lives while any of its images is cached.
        GX_TexInvalidate(a, 256);
        // One texture is left in both modes: with sharing the common one, still held by b, and
        // without it b's own.
        EXPECT_EQ(Alive(*rec), 1);
        GX_TexInvalidate(b, 256);
        EXPECT_EQ(Alive(*rec), 0);
        EXPECT_EQ(Stats().textures, 0u);
        EXPECT_EQ(Stats().bytes, 0u);
        EXPECT_EQ(Stats().rgbaBytes, 0u);
    }
}

TEST_F(TexCache, ModifierMakesASecondTextureUntilCleared)
{
    u8* img = Place(TexWriter::Tiled(8, 4, 8, 8, 4, [](u32 x, u32) { return x * 10; }));
    GXTexObj o = Obj(img, TF_I8, 8, 4);
    void* plain = Get(o);
    ASSERT_NE(plain, nullptr);

    int owner = 0;
    // Three rows of four: the factors are zero and the last column adds 1, so red, green and blue
    // become white whatever the image holds.
    const f32 white[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The owner's address identifies who set the modifier, and GX_TexModClear takes the same
    // address to remove it.
    GX_TexModSet(img, white, &owner);
    void* modded = Get(o);
    ASSERT_NE(modded, nullptr);
    EXPECT_NE(modded, plain);
    EXPECT_EQ(Alive(*rec), 2);
    ASSERT_EQ(rec->textures.size(), 2u);
    // In I8 the alpha equals the intensity, so pixel 3 has alpha 3 * 10 = 30, which the modifier
    // leaves alone.
    const u8 pixel3[4] = {255, 255, 255, 30}; // white, the image's alpha kept
    EXPECT_EQ(0, std::memcmp(&Level(*rec, 1)[3 * 4], pixel3, 4));
    GXPortTexInfo info{};
    GX_PortTexObjInfo(&o, &info);
    EXPECT_EQ(info.mod, 1);

    GX_TexModClear(&owner);
    // The unmodified texture stayed in the cache beside the modified one, so it is found again
    // without a third creation.
    EXPECT_EQ(Get(o), plain);
    EXPECT_EQ(rec->textures.size(), 2u);
}

TEST_F(TexCache, BudgetDropsTheLeastRecentlyUsed)
{
    // 512 x 512 I8 images, 1 MB each as RGBA8.
    struct Case {
        const char* budget;
        bool firstKept;
    };
    // With a budget of 1 the second megabyte drops the first image. The values "0" and empty both
    // keep the two.
    for (Case c : {Case{"1", false}, Case{"0", true}, Case{"", true}}) {
        SCOPED_TRACE(c.budget);
        Restart({{"ZOLT_TEX_BUDGET", c.budget}});
        // Each round places half a megabyte. Without going back to the start, three rounds and the
        // one-megabyte image below would need 2.5 MB of a 2 MB block.
        next = images;
        u8* a = Place(Fill(512 * 512, 1));
        u8* b = Place(Fill(512 * 512, 2));
        ASSERT_NE(Get(Obj(a, TF_I8, 512, 512)), nullptr);
        ASSERT_NE(Get(Obj(b, TF_I8, 512, 512)), nullptr);
        EXPECT_EQ(!rec->textures[0]->destroyed, c.firstKept);
        EXPECT_FALSE(rec->textures[1]->destroyed);
    }
    // A texture larger than the whole budget is still made and kept.
    Restart({{"ZOLT_TEX_BUDGET", "1"}});
    // 1024 x 1024 pixels are 4 MB as RGBA8, four times the budget. Refusing or dropping it at once
    // would leave the draw without its texture.
    u8* big = Place(Fill(1024 * 1024, 5));
    EXPECT_NE(Get(Obj(big, TF_I8, 1024, 1024)), nullptr);
    EXPECT_EQ(Alive(*rec), 1);
}

TEST_F(TexCache, InvalidationDropsImagesStartingInTheRange)
{
    u8* a = Place(Fill(256, 1));
    u8* b = Place(Fill(256, 2));
    // The ranges below rely on the images touching: a + 1 with 255 bytes ends exactly at b's start
    // and so must not reach it.
    ASSERT_EQ(b, a + 256);
    GXTexObj oa = Obj(a, TF_I8, 16, 16), ob = Obj(b, TF_I8, 16, 16);
    Get(oa);
    Get(ob);

    GX_TexInvalidate(a + 1, 255); // covers a's bytes but not its start
    GX_TexInvalidate(g_portArena, 1024);
    // A range from null, though a gigabyte long, does not cover the images either.
    GX_TexInvalidate(nullptr, 1u << 30);
    EXPECT_EQ(Alive(*rec), 2);

    // One byte is enough, since what counts is whether the image's first byte lies in the range.
    GX_TexInvalidate(a, 1);
    EXPECT_TRUE(rec->textures[0]->destroyed);
    EXPECT_FALSE(rec->textures[1]->destroyed);
    Get(ob);
    EXPECT_EQ(rec->textures.size(), 2u);
    // Image a is made again as a third texture, because its old entry was dropped.
    Get(oa);
    EXPECT_EQ(rec->textures.size(), 3u);

    GX_TexInvalidate(b, 32);
    EXPECT_TRUE(rec->textures[1]->destroyed);
    EXPECT_EQ(Alive(*rec), 1);
}

// Freed memory drops its texture on the thread that freed it (the loading
// thread releasing a quadrant pack), where no OpenGL context is current: the
// renderer object goes only on the drawing thread, at its next frame.
TEST_F(TexCache, TextureFreedOnAnotherThreadIsDestroyedOnTheDrawingThread)
{
    GX_DrawInit(); // this thread draws
    u8* a = Place(Fill(256, 3));
    u8* b = Place(Fill(256, 4));
    GXTexObj oa = Obj(a, TF_I8, 16, 16), ob = Obj(b, TF_I8, 16, 16);
    Get(oa);
    Get(ob);
    ASSERT_EQ(rec->textures.size(), 2u);

    // The thread stands for the loader freeing a's memory; it is joined before anything is read,
    // so the checks do not race with it.
    std::thread loader([&] { Port_InvalidateDisplayLists(a, 256); });
    loader.join();
    EXPECT_FALSE(rec->textures[0]->destroyed) << "destroyed off the drawing thread";
    EXPECT_EQ(Stats().textures, 1u) << "the cache let go of it at once";
    Get(oa);
    ASSERT_EQ(rec->textures.size(), 3u) << "the freed image is made again, not found";

    // The start of the frame on the drawing thread carries out the destruction that was put off.
    // Only texture 0 goes; b and the newly made copy of a must survive.
    GX_DrawBeginFrame();
    EXPECT_TRUE(rec->textures[0]->destroyed);
    EXPECT_EQ(rec->textures[0]->destroyedOn, SDL_GetCurrentThreadID());
    EXPECT_FALSE(rec->textures[1]->destroyed);
    EXPECT_FALSE(rec->textures[2]->destroyed);

    // On the drawing thread itself nothing waits.
    Port_InvalidateDisplayLists(b, 256);
    EXPECT_TRUE(rec->textures[1]->destroyed);
}

// A full cache gives the least recently used entry's place to the new image,
// and every other entry is still found afterwards.
TEST_F(TexCache, FullCacheReplacesTheLeastRecentlyUsed)
{
    // One more than the 1024 entries the cache holds.
    const int kCount = 1025;
    std::vector<GXTexObj> objs;
    for (int i = 0; i < kCount; i++) {
        std::vector<u8> px(32, 0);
        // The index is written into the two pixels, low byte first: image 256 holds 0 and 1.
        // Identical images would share an upload and spoil the count of textures.
        px[0] = static_cast<u8>(i);
        px[1] = static_cast<u8>(i >> 8);
        objs.push_back(Obj(Place(px), TF_I8, 2, 1));
    }
    for (int i = 0; i < kCount - 1; i++)
        ASSERT_NE(Get(objs[i]), nullptr);
    Get(objs[0]); // now the most recent; image 1 is the oldest
    ASSERT_NE(Get(objs[kCount - 1]), nullptr);
    EXPECT_TRUE(rec->textures[1]->destroyed);
    EXPECT_EQ(Alive(*rec), 1024);

    const size_t made = rec->textures.size();
    // Image 1 is left out because it was dropped; asking for it would make a new texture and push
    // out another entry. That nothing is made shows the other entries can still be found after the
    // replacement.
    for (int i = 0; i < kCount; i++)
        if (i != 1)
            Get(objs[i]);
    EXPECT_EQ(rec->textures.size(), made);
}

TEST_F(TexCache, FailedCreateGivesNullAndLeavesTheEntryEmpty)
{
    u8* img = Place(Fill(32, 9));
    GXTexObj o = Obj(img, TF_I8, 8, 4);
    // Makes the renderer refuse the creation. The failure must not be remembered, or the second
    // Get would return null although creation works again.
    rec->texCreateOk = 0;
    EXPECT_EQ(Get(o), nullptr);
    EXPECT_EQ(Stats().textures, 0u);
    rec->texCreateOk = 1;
    EXPECT_NE(Get(o), nullptr);
    // Only the successful creation is counted.
    EXPECT_EQ(Stats().created, 1u);
}

// An image whose levels would be read past the end of game memory makes no
// texture; the first such image is logged, every one counted.
TEST_F(TexCache, LevelsPastTheArenaAreRefused)
{
    // Addresses are measured back from the end of the arena, so each image starts inside it and
    // just its length decides.
    u8* end = g_portArena + g_portArenaSize;
    TestEnv::LogCapture log;
    EXPECT_EQ(Get(Obj(end - 16, TF_I8, 8, 8)), nullptr);          // 64 bytes, 16 left
    // Level 0 uses the last 64 bytes exactly; level 1 is 4 x 4 pixels but still takes a whole tile
    // of 32 bytes, which lies outside.
    EXPECT_EQ(Get(Obj(end - 64, TF_I8, 8, 8, 1, 1.0f)), nullptr); // level 1 runs past
    EXPECT_EQ(Stats().refused, 2u);
    EXPECT_EQ(Stats().created, 0u);
    EXPECT_TRUE(rec->textures.empty());
    EXPECT_EQ(log.Count("run past the end of game memory"), 1);
    EXPECT_NE(Get(Obj(end - 64, TF_I8, 8, 8)), nullptr) << "the last 64 bytes hold one level";
}

// An image in a heap block is read only inside that block: levels that run
// past its end, and an image in a block since freed, make no texture.
TEST_F(TexCache, LevelsPastTheirHeapBlockAreRefused)
{
    // Both blocks are allocated before one is freed, so they have different addresses and the
    // freed one is not handed out again as the other.
    u8* block = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, 64));
    u8* freed = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, 64));
    ASSERT_TRUE(block && freed);
    OSFreeToHeap(__OSCurrHeap, freed);
    const u8 *lo, *hi;
    // The heap's own bounds are used, since a block may be larger than the 64 bytes asked for and
    // the cases must sit exactly at its end.
    ASSERT_TRUE(Port_HeapBlockAt(block, &lo, &hi));
    u8* end = const_cast<u8*>(hi);
    std::memset(block, 7, size_t(hi - lo));
    TestEnv::LogCapture log;
    const struct {
        const char* what;
        GXTexObj obj;
        bool made;
    } cases[] = {
        {"levels that run past the block's end", Obj(end - 64, TF_I8, 8, 8, 1, 1.0f), false},
        {"a level one tile past it", Obj(end - 32, TF_I8, 8, 8), false},
        {"an image in a freed block", Obj(freed, TF_I8, 8, 4), false},
        {"the block's last 64 bytes", Obj(end - 64, TF_I8, 8, 8), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Get(c.obj) != nullptr, c.made);
    }
    EXPECT_EQ(Stats().refused, 3u);
    EXPECT_EQ(Stats().created, 1u);
    EXPECT_EQ(log.Count("run past the end of the heap block holding them"), 1) << "the first refusal is logged";
    OSFreeToHeap(__OSCurrHeap, block);
}

// Blocks of a 16 x 8 CMPR image: tile t, sub-block k.
std::vector<u8> CmprImage(const std::vector<u8> (&blocks)[2][4])
{
    // An 8 x 8 tile is four sub-blocks of 8 bytes: upper left, upper right, lower left, lower
    // right. Two tiles make 64 bytes.
    std::vector<u8> img;
    for (int t = 0; t < 2; t++)
        for (int k = 0; k < 4; k++)
            TexWriter::Append(img, blocks[t][k]);
    return img;
}

TEST_F(TexCache, ExactCMPRIsUploadedAsBC1Blocks)
{
    rec->texFormats |= 1u << GXR_TEX_BC1;
    // Only indexes 0 and 1 appear. They pick the two stored colours directly, so no blended colour
    // can differ between CMPR and BC1.
    const u8 idx[4][16] = {
        {0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1},
        {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1},
    };
    std::vector<u8> cmpr[2][4], bc1[2][4];
    for (int t = 0; t < 2; t++)
        for (int k = 0; k < 4; k++) {
            // The first colour runs from 0x1234 to 0x89AB and the second reaches at most 0x0303,
            // so the first is larger in each block and all use the four-colour mode. Each block
            // has its own colours, so a misplaced one is noticed.
            const u16 c0 = static_cast<u16>(0x1234 + 0x1111 * (4 * t + k)), c1 = static_cast<u16>(0x0101 * k);
            cmpr[t][k] = TexWriter::CmprBlock(c0, c1, idx[k]);
            bc1[t][k] = TexWriter::Dxt1Block(c0, c1, idx[k]);
        }
    u8* img = Place(CmprImage(cmpr));
    ASSERT_NE(Get(Obj(img, TF_CMPR, 16, 8)), nullptr);

    ASSERT_EQ(rec->textures.size(), 1u);
    EXPECT_EQ(rec->textures[0]->fmt, GXR_TEX_BC1);
    // BC1 blocks in row order: the top row of 4 x 4 blocks is tile 0's top
    // half, then tile 1's; the bottom row their bottom halves.
    std::vector<u8> want;
    // For the top row this takes blocks 0 and 1 of each tile, for the bottom row blocks 2 and 3.
    for (int row = 0; row < 2; row++)
        for (int t = 0; t < 2; t++)
            for (int k = 0; k < 2; k++)
                TexWriter::Append(want, bc1[t][row * 2 + k]);
    EXPECT_EQ(Level(*rec, 0), want);
    GXTexStats st = Stats();
    EXPECT_EQ(st.kept, 1u);
    EXPECT_EQ(st.decoded, 0u);
    // Eight blocks of 8 bytes, against 512 bytes had the image been decoded.
    EXPECT_EQ(st.bytes, 64u);
    EXPECT_EQ(st.rgbaBytes, 16u * 8 * 4);
}

TEST_F(TexCache, HostFormatFollowsExactnessSupportAndSwitches)
{
    const u8 idx0[16] = {};
    const u8 idx2[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const u8 idx3[16] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The three added blocks use index 0 throughout and convert exactly, so the first block alone
    // decides the format.
    auto cmprTile = [](const std::vector<u8>& first) {
        std::vector<u8> t = first;
        for (int k = 0; k < 3; k++)
            TexWriter::Append(t, TexWriter::CmprBlock(0xFFFF, 0, {}));
        return t;
    };
    auto dxt1 = [](const std::vector<u8>& first) {
        std::vector<u8> t = first;
        TexWriter::Append(t, TexWriter::Dxt1Block(0xFFFF, 0, {}));
        return t;
    };
    // The first colour is the larger, which selects four-colour mode, where index 2 is a blend
    // that CMPR and BC1 weight differently.
    const std::vector<u8> cmprFour2 = cmprTile(TexWriter::CmprBlock(0xF800, 0x001F, idx2));
    // The first colour is the smaller, which selects three-colour mode, where index 3 is
    // transparent. CMPR gives it the average of the two colours and BC1 gives it black, so only
    // the black pair in the next image matches.
    const std::vector<u8> cmprThree3 = cmprTile(TexWriter::CmprBlock(0x001F, 0xF800, idx3));
    const std::vector<u8> cmprBlack3 = cmprTile(TexWriter::CmprBlock(0, 0, idx3)); // average is black too
    // In DXT1's three-colour mode index 3 is black. The opaque BC1 format shows it as such, while
    // BC1 with alpha would make it transparent.
    const std::vector<u8> dxtThree3 = dxt1(TexWriter::Dxt1Block(0x001F, 0xF800, idx3));
    const std::vector<u8> dxtPlain = dxt1(TexWriter::Dxt1Block(0xF800, 0x001F, idx3));
    const std::vector<u8> dxt5 = TexWriter::Dxt5Block(1, 2, idx0, 3, 4, idx0);

    struct Case {
        const char* what;
        const std::vector<u8>* image;
        u32 fmt, w, h;
        std::vector<int> supported;
        const char* cmprSwitch;
        const char* decodeSwitch;
        int want;
        u32 inexact;
    };
    // The supported list holds bit numbers for texFormats: 1 is BC1, 2 opaque BC1 and 3 BC3. The
    // last column counts images decoded because their blocks did not match; a missing format, a
    // forced decode or an odd size is not counted there.
    const Case kCases[] = {
        {"CMPR blend differs from BC1", &cmprFour2, TF_CMPR, 8, 8, {1}, "", "", GXR_TEX_RGBA8, 1},
        {"close: four-colour blends accepted", &cmprFour2, TF_CMPR, 8, 8, {1}, "close", "", GXR_TEX_BC1, 0},
        {"close: transparent colour still compared", &cmprThree3, TF_CMPR, 8, 8, {1}, "close", "", GXR_TEX_RGBA8, 1},
        {"transparent black is exact", &cmprBlack3, TF_CMPR, 8, 8, {1}, "", "", GXR_TEX_BC1, 0},
        {"no BC1: decoded, not counted", &cmprFour2, TF_CMPR, 8, 8, {}, "", "", GXR_TEX_RGBA8, 0},
        {"decoding forced", &cmprBlack3, TF_CMPR, 8, 8, {1}, "", "1", GXR_TEX_RGBA8, 0},
        {"side not a multiple of 4", &cmprBlack3, TF_CMPR, 6, 8, {1}, "", "", GXR_TEX_RGBA8, 0},
        {"DXT1 opaque BC1 first", &dxtThree3, TF_PC_DXT1, 8, 4, {1, 2}, "", "", GXR_TEX_BC1_RGB, 0},
        {"DXT1 black index needs opaque BC1", &dxtThree3, TF_PC_DXT1, 8, 4, {1}, "", "", GXR_TEX_RGBA8, 0},
        {"DXT1 four-colour index 3 in BC1", &dxtPlain, TF_PC_DXT1, 8, 4, {1}, "", "", GXR_TEX_BC1, 0},
        {"DXT5 as BC3", &dxt5, TF_PC_DXT5, 4, 4, {3}, "", "", GXR_TEX_BC3, 0},
        {"DXT5 without BC3", &dxt5, TF_PC_DXT5, 4, 4, {1, 2}, "", "", GXR_TEX_RGBA8, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Restart({{"ZOLT_TEX_CMPR", c.cmprSwitch}, {"ZOLT_TEX_DECODE", c.decodeSwitch}});
        for (int f : c.supported)
            rec->texFormats |= 1u << f;
        u8* img = Place(*c.image);
        ASSERT_NE(Get(Obj(img, c.fmt, c.w, c.h)), nullptr);
        ASSERT_EQ(rec->textures.size(), 1u);
        EXPECT_EQ(rec->textures[0]->fmt, c.want);
        EXPECT_EQ(Stats().inexact, c.inexact);
        // BC1 results are left out, since CMPR blocks are reordered and rewritten on the way.
        if (c.want == GXR_TEX_BC1_RGB || c.want == GXR_TEX_BC3) {
            EXPECT_EQ(Level(*rec, 0), *c.image); // stored blocks go up unchanged
        }
    }
}

TEST_F(TexCache, CopyTextureStandsInForItsImage)
{
    u8* dest = Place(std::vector<u8>(64 * 32 * 4, 0));
    // The rectangle gives left, top, right and bottom edges, as the smaller one below shows: 40 -
    // 8 = 32 wide and 24 - 8 = 16 high.
    const int rect[4] = {0, 0, 64, 32};
    GX_TexCopyEFB(dest, rect);
    ASSERT_EQ(rec->textures.size(), 1u);
    EXPECT_EQ(rec->textures[0]->fmt, GXR_TEX_RGBA8);
    EXPECT_EQ(rec->textures[0]->w, 64);
    EXPECT_EQ(rec->textures[0]->levels, 1);
    EXPECT_EQ(GXRec::CallsStarting("copyEFB"), std::vector<std::string>{"copyEFB 0 0 64 32"});

    // The object asks for mipmaps and linear filters, but the copy has one level and is sampled
    // nearest. The wrap mode is still taken from the object.
    GXTexObj o = Obj(dest, TF_RGBA8, 64, 32, 1, 3.0f, 0x0501, 0x0101);
    GXSampler s{};
    EXPECT_EQ(IndexOf(*rec, GX_TexGet(&o, &s)), 0);
    EXPECT_EQ(s.minLinear, 0);
    EXPECT_EQ(s.magLinear, 0);
    EXPECT_EQ(s.mip, 0);
    EXPECT_EQ(s.wrapS, 1);

    GX_TexCopyEFB(dest, rect); // same size: the texture is reused
    EXPECT_EQ(rec->textures.size(), 1u);
    const int smaller[4] = {8, 8, 40, 24};
    GX_TexCopyEFB(dest, smaller);
    ASSERT_EQ(rec->textures.size(), 2u);
    EXPECT_TRUE(rec->textures[0]->destroyed);
    EXPECT_EQ(rec->textures[1]->w, 32);
    EXPECT_EQ(rec->textures[1]->h, 16);

    // Once the destination's memory is freed, an image loaded there is its own.
    GX_TexInvalidate(dest, 64);
    GXTexObj plain = Obj(dest, TF_RGBA8, 64, 32);
    EXPECT_EQ(IndexOf(*rec, GX_TexGet(&plain, &s)), 2);
    EXPECT_EQ(rec->textures[2]->w, 64);
}

// (v * v + 127) / 255 per colour channel: 128 -> 64, 255 -> 255, 16 -> 1, 1 -> 0, 200 -> 157.
TEST_F(TexCache, GameCubeLookDarkensPCTexturesOnly)
{
    g_port.pcTexturesPC = 0;
    rec->texFormats |= 1u << GXR_TEX_BC1_RGB;
    // Two RGB pixels, (128, 255, 0) and (16, 1, 200); the alpha of 255 is added by decoding and is
    // not darkened.
    u8* rgb = Place({128, 255, 0, 16, 1, 200});
    GXTexObj pc = Obj(rgb, TF_PC_RGB8, 2, 1);
    GXPortTexInfo info{};
    ASSERT_EQ(GX_PortTexObjInfo(&pc, &info), 1);
    EXPECT_EQ(info.squared, 1);
    const std::vector<u8> want = {64, 255, 0, 255, 1, 0, 157, 255};
    std::vector<u8> rgba(8);
    ASSERT_EQ(GX_PortDecodeTexObj(&pc, 0, rgba.data()), 1);
    EXPECT_EQ(rgba, want);
    ASSERT_NE(Get(pc), nullptr);
    EXPECT_EQ(Level(*rec, 0), want);

    // Darkened blocks can't be handed over as stored.
    const u8 idx[16] = {};
    // Opaque BC1 is supported here, so the decode to RGBA8 can come only from the darkening.
    u8* dxt = Place(TexWriter::Dxt1Block(0xF800, 0, idx));
    ASSERT_NE(Get(Obj(dxt, TF_PC_DXT1, 4, 4)), nullptr);
    EXPECT_EQ(rec->textures[1]->fmt, GXR_TEX_RGBA8);

    u8* console = Place(TexWriter::Tiled(8, 4, 8, 8, 4, [](u32, u32) { return 128; }));
    GXTexObj gc = Obj(console, TF_I8, 8, 4);
    GX_PortTexObjInfo(&gc, &info);
    EXPECT_EQ(info.squared, 0);
    ASSERT_NE(Get(gc), nullptr);
    EXPECT_EQ(Level(*rec, 2)[0], 128);

    // The look is part of the key: switching it back makes the PC texture anew.
    g_port.pcTexturesPC = 1;
    ASSERT_NE(Get(pc), nullptr);
    ASSERT_EQ(rec->textures.size(), 4u);
    // The original 128 is back, which shows that the darkened texture 0 was not reused.
    EXPECT_EQ(Level(*rec, 3)[0], 128);
}

} // namespace
