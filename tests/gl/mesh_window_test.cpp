// Converted level geometry drawn group by group on the OpenGL renderer: the
// same pixels from the mesh cache's static buffers, from buffers built at
// each draw, and with every cached draw verified against its sources.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "gc_geometry_writer.h"
#include "log_capture.h"
#include "port_geometry.h"
#include "probe_scenes.h"
#include "sdk_os.h"
#include "test_arena.h"

namespace {

using namespace Probe;

template <class T> T Get(const u8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
const u8* At(u32 handle) { return static_cast<const u8*>(Port_HandleToPtr(handle)); }

// A converted level's group: its index list and count, read from its record.
const u16* GroupIdx(const void* level, u32 group, u32* count)
{
    const u8* groups = At(Get<u32>(static_cast<const u8*>(level) + 8));
    *count = 3 * Get<u32>(groups + 32 * group + 16);
    return reinterpret_cast<const u16*>(At(Get<u32>(groups + 32 * group + 28)));
}

// The mesh the render back end describes for a converted level record.
GXPortMesh MeshOf(const u8* rec)
{
    const u8* header = At(Get<u32>(rec + 12));
    const u32 clr = Get<u32>(header + 4), nrm = Get<u32>(header + 12), bones = Get<u32>(rec + 16);
    GXPortMesh m{};
    m.pos = At(Get<u32>(header));
    m.clr = clr ? At(clr) : nullptr;
    m.uv = At(Get<u32>(header + 8));
    m.nrm = nrm ? At(nrm) : nullptr;
    m.posStride = 16;
    m.clrStride = 4;
    m.uvStride = 8;
    m.nrmStride = 16;
    m.boneCounts = bones ? reinterpret_cast<const u32*>(At(bones)) : nullptr;
    m.numBones = bones ? 8 : 0;
    m.level = rec;
    m.numGroups = Get<u16>(rec + 2);
    m.groupIdx = GroupIdx;
    return m;
}

// Every matrix slot scaled by 0.8 and moved by (dx, 0, -0.5); bone 1's slot
// lies a little higher, so each vertex shows which slot drew it.
void LoadMatrices(f32 dx)
{
    for (u32 id = 0; id <= 30; id += 3) {
        const f32 dy = id == 3 ? -0.2f : -0.4f;
        const f32 m[3][4] = {{0.8f, 0, 0, dx}, {0, 0.8f, 0, dy}, {0, 0, 0.25f, -0.5f}};
        GXLoadPosMtxImm(m, id);
    }
    GXSetCurrentMtx(0);
}

// Converts the skinned car model, draws its two levels side by side group by
// group and prints a digest of the frame ("pixels: ") and how many pixels
// were drawn ("drawn: ").
void DrawCar()
{
    TestEnv::EnsureGameHeap();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    OpenWindowRenderer(&g_gxGL);
    PackWriter::Blob b;
    const u32 h = GCGeometry::Write(b, GCGeometry::CarModel(true));
    u8* base = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, b.Size()));
    memcpy(base, b.Host().data(), b.Size());
    for (u32 p : b.Pointers()) {
        const u32 w = Get<u32>(base + p) + Port_PtrToHandle(base);
        memcpy(base + p, &w, 4);
    }
    void* block = PortGeometry_ConvertGC(base, b.Size(), b.Pointers().data(), u32(b.Pointers().size()), nullptr, 0);
    ASSERT_NE(block, nullptr) << g_portGeometryStats.why;
    const u8* levels = base + (Get<u32>(base + h + 8) - Port_PtrToHandle(base));

    std::vector<u8> px;
    for (int frame = 0; frame < 3; frame++) { // the first builds the buffers, the others draw from them
        StartScene();
        GXSetTevOp(0, TEV_PASSCLR);
        GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
        for (u32 l = 0; l < 2; l++) {
            const u8* rec = levels + 24 * l;
            const GXPortMesh mesh = MeshOf(rec);
            LoadMatrices(l ? 0.05f : -0.95f);
            for (u32 g = 0; g < mesh.numGroups; g++)
                GX_PortDrawGroup(&mesh, g,
                                 GX_PORT_USE_NRM | GX_PORT_USE_CLR | GX_PORT_CLR_ALPHA | GX_PORT_USE_UV |
                                     (mesh.boneCounts ? GX_PORT_SKIN : 0));
        }
        px = Read();
    }
    u64 digest = 1469598103934665603ull;
    u32 drawn = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        drawn += px[i] || px[i + 1] || px[i + 2];
        for (size_t c = 0; c < 4; c++)
            digest = (digest ^ px[i + c]) * 1099511628211ull;
    }
    printf("pixels: %016" PRIx64 "\ndrawn: %u\n", digest, drawn);
    OSFreeToHeap(__OSCurrHeap, block);
    OSFreeToHeap(__OSCurrHeap, base);
    GX_MeshCollect();
    CloseWindowRenderer();
    fflush(stdout);
}

std::string LineOf(const std::string& out, const std::string& prefix)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return "";
}

} // namespace

TEST(MeshWindow, ConvertedLevelsDrawTheSameCachedAndBuiltAtEachDraw)
{
    auto run = [](const char* part, std::vector<std::string> env) {
        return TestEnv::RunFresh(part, env, [] {
            TestEnv::LogCapture log;
            DrawCar();
            for (const TestEnv::LogCapture::Line& l : log.Lines())
                printf("log: %s\n", l.text.c_str());
            fflush(stdout);
        });
    };
    const TestEnv::FreshRun cached = run("cached", {});
    const TestEnv::FreshRun built = run("built", {"ZOLT_NO_MESHCACHE=1"});
    const TestEnv::FreshRun verified = run("verified", {"ZOLT_MESHVERIFY=1"});
    EXPECT_NE(cached.out.find("log: mesh cache: on\n"), std::string::npos) << cached.out;
    EXPECT_NE(built.out.find("log: mesh cache: off\n"), std::string::npos) << built.out;
    EXPECT_NE(verified.out.find("log: mesh cache: on, verifying every draw\n"), std::string::npos) << verified.out;
    EXPECT_GT(std::stoul("0" + LineOf(cached.out, "drawn: ")), 100u) << cached.out;
    EXPECT_EQ(LineOf(built.out, "pixels: "), LineOf(cached.out, "pixels: "));
    EXPECT_EQ(LineOf(verified.out, "pixels: "), LineOf(cached.out, "pixels: "));
    EXPECT_EQ(verified.out.find("ZOLT_MESHVERIFY"), std::string::npos) << verified.out;
}
