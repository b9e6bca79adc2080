// port_draw_dist.cpp -- the draw-distance setting: how far the renderer culls
// and fogs, and the far quadrants it shows beyond what the streaming keeps.
// Quadrants that are not resident are drawn from copies loaded into the extra
// heap, apart from the game's own streaming, references and heap: a copy is
// an optional view, so every failure only marks the quadrant and moves on.
#include <chrono>
#include <cstring>

#include "components.h"
#include "file_streaming.h"
#include "game_main.h"
#include "game_settings.h"
#include "gfx.h"
#include "gfx_config.h"
#include "geometry.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "sdk_dvd.h"
#include "sdk_os.h"
#include "services.h"
#include "world.h"

namespace {

/** An animated material inside a copy and the running shader it follows. */
struct ShadowGX {
    u32 gx;     // handle of the material record inside the copy
    u32 shader; // the running shader
};

struct Extra {
    QuadPack* shadow;  // the copy, or null
    ShadowGX* gx;
    u32 numGX;
    u32 unwanted;      // frames the copy has gone unwanted
    u8 failed;         // never tried again for this world
    u8 radiusDone;
};

constexpr u32 kMaxCameras = 5;
constexpr u32 kWantSteps = 2;
constexpr u32 kTriesPerFrame = 2;
constexpr u64 kFrameBudgetNs = 4000000;
constexpr u32 kKeepFrames = 300;

s32 s_level;
const World* s_world;
Extra* s_extra;
u32 s_numExtra;
u8* s_wanted;
u32 s_numShadows;
u32 s_shadowBytes;
s32 s_copying;
s32 s_needsRef;
s32 s_vClip = 1;
s32 s_vAll;
s32 s_vFog = 1;

u64 NowNs()
{
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

bool ViewerNoClip() { return Port_ViewerOn() && !s_vClip; }

// Tables and copies live in the extra heap; a null answer is handled by the caller.
void* ExtraAlloc(u32 size)
{
    const OSHeapHandle heap = Port_ExtraHeap();
    return heap < 0 ? nullptr : OSAllocFromHeap(heap, size);
}

void ExtraFree(void* p)
{
    if (p)
        OSFreeToHeap(Port_ExtraHeap(), p);
}

void ReleaseShadow(Extra& e)
{
    QuadPack* copy = e.shadow;
    if (!copy)
        return;
    s_numShadows--;
    s_shadowBytes -= copy->size;
    // The copy's materials and vertices were never registered with the shader
    // holder or the vertex-colour sequences, so the release must not unregister them.
    copy->gxBase = 0;
    copy->vertices.v = 0;
    const OSHeapHandle prev = OSSetCurrentHeap(Port_ExtraHeap());
    DataPack_ReleaseQuadPack(copy);
    OSSetCurrentHeap(prev);
    ExtraFree(copy);
    ExtraFree(e.gx);
    e.shadow = nullptr;
    e.gx = nullptr;
    e.numGX = 0;
}

void Want(WorldQuad* quads, u32 numQuads, u32 index, u32 depth)
{
    s_wanted[index] = 1;
    if (!depth)
        return;
    const WorldQuad& q = quads[index];
    const u32* n = World_Table<u32>(q.neighbors, q.numNeighbors);
    for (u32 i = 0; n && i < q.numNeighbors; i++)
        if (n[i] < numQuads)
            Want(quads, numQuads, n[i], depth - 1);
}

// Writes the world texture pack's ids into the copy's texture slots and binds
// its animated materials; null when the copy cannot be used, with the reason.
const char* BindCopy(Extra& e, QuadPack* copy)
{
    const DataPack* textures = g_worldData.quadPack.get();
    if (!copy->data || !copy->alloc || !textures || !copy->gxObject || !copy->gxBase)
        return "could not load a copy";
    const QuadPackHeader* header = copy->gxObject.get();
    u8* base = static_cast<u8*>(Port_HandleToPtr(u32(copy->gxBase)));
    const DataPackPair* relocs = header->relocs.get();
    for (u32 i = 0; relocs && i < header->numRelocs; i++) {
        const DataPackPair r = PackTable_Pair(relocs, i);
        if (r.ref > PACK_LOCAL_LIMIT || !textures->textureIDs || r.ref >= textures->numTextures)
            return "could not load a copy";
    }
    for (u32 i = 0; relocs && i < header->numRelocs; i++) {
        const DataPackPair r = PackTable_Pair(relocs, i);
        DataPack_WriteTextureSlot(base, r.slot, textures->textureIDs.get()[r.ref]);
    }
    const DataPackPair* gx = header->shaderList.get();
    u32 bound = 0;
    for (u32 i = 0; gx && i < header->numShaders; i++) {
        const DataPackPair g = PackTable_Pair(gx, i);
        if (textures->shaderIDs && g.ref < textures->numShaders &&
            ShaderHolder_RunningShader(textures->shaderIDs.get()[g.ref]))
            bound++;
    }
    if (bound && (e.gx = static_cast<ShadowGX*>(ExtraAlloc(bound * u32(sizeof(ShadowGX)))))) {
        for (u32 i = 0; i < header->numShaders; i++) {
            const DataPackPair g = PackTable_Pair(gx, i);
            const u32 shader = g.ref < textures->numShaders
                                   ? ShaderHolder_RunningShader(textures->shaderIDs.get()[g.ref])
                                   : 0;
            if (shader)
                e.gx[e.numGX++] = ShadowGX{Port_PtrToHandle(base + g.slot), shader};
        }
    }
    return nullptr;
}

// Loads a copy of quadrant `index` into the extra heap; false when it failed (logged, never tried again).
bool MakeCopy(u32 index, Extra& e, const WorldQuad* q)
{
    const u64 start = NowNs();
    const OSHeapHandle heap = Port_ExtraHeap();
    const u32 reads = g_portDiscReads;
    auto* copy = heap < 0 ? nullptr : static_cast<QuadPack*>(OSAllocFromHeap(heap, sizeof(QuadPack)));
    if (!copy) {
        e.failed = 1;
        return false;
    }
    std::memcpy(copy, q, sizeof(QuadPack));
    copy->data.v = 0;
    copy->vertices.v = 0;
    copy->gxObject.v = 0;
    copy->gxBase = 0;
    copy->alloc.v = 0;
    copy->flag34 = 0;
    copy->visible = 0;
    const OSHeapHandle prev = OSSetCurrentHeap(heap);
    const bool mayFail = Memory_SetAllocMayFail(true);
    s_copying = 1;
    s_needsRef = 0;
    DataPack_LoadQuadPack(FileStreaming_QuadFileID(), copy);
    s_copying = 0;
    Memory_SetAllocMayFail(mayFail);
    OSSetCurrentHeap(prev);
    g_portDiscReads = reads;
    e.shadow = copy;
    s_numShadows++;
    s_shadowBytes += copy->size;

    const char* why = s_needsRef ? "needs another pack, not copied" : BindCopy(e, copy);
    if (why) {
        Port_Log("drawdist: quadrant %u: %s", index, why);
        ReleaseShadow(e);
        e.failed = 1;
        return false;
    }
    copy->flag34 = 1;
    u32 used = 0, size = 0;
    Port_HeapUsage(heap, &used, &size);
    Port_Log("drawdist: quadrant %u loaded (%u KB, %.2f ms); %u copies, %u KB, heap %u / %u KB", index,
             copy->size / 1024, double(NowNs() - start) / 1e6, s_numShadows, s_shadowBytes / 1024, used / 1024,
             size / 1024);
    return true;
}

// The copy's materials follow their running shaders.
void RefreshBindings(const Extra& e)
{
    for (u32 i = 0; i < e.numGX; i++)
        ShaderHolder_RefreshGX(Port_HandleToPtr(e.gx[i].gx), e.gx[i].shader);
}

// Queues a quadrant's scenery (from `quad`, the quadrant itself or its copy)
// and the objects of its contents.
void DrawQuad(Extra& e, const QuadPack* quad, const WorldQuad* owner)
{
    const QuadGeom* geoms = World_QuadGeoms(quad);
    for (u32 i = 0; geoms && i < quad->enabled; i++)
        Gfx_DrawGeometry(geoms[i].geom.v, nullptr);
    QuadContents* contents = World_Table<QuadContents>(owner->contents, 1);
    QuadInstance* instances = contents ? World_Table<QuadInstance>(contents->instances, contents->numInstances) : nullptr;
    const bool noClip = ViewerNoClip();
    for (u32 i = 0; instances && i < contents->numInstances; i++) {
        QuadInstance& in = instances[i];
        const ThingRecord* rec = World_InstanceRecord(&in);
        if (!rec || rec->noDraw || !rec->geometry)
            continue;
        if (rec->isStatic) {
            // Its box gives the cull radius; a geometry word naming nothing draws nothing.
            const GeometryBox* box = World_GeometryBox(rec);
            if (!box)
                continue;
            if (!e.radiusDone)
                in.radius = GetBoundingBoxRadius(&box->bboxMin, &g_zeroVector);
        } else if (contents->dirty || in.thing || !(in.mode == 1 || (in.mode == 3 && in.respawn))) {
            continue;
        }
        if (!noClip && World_InstancePastDrawDist(&in, rec))
            continue;
        if (rec->isStatic && !Gfx_FrustrumCullSphereTestAllWindows(&in.pos, in.radius))
            continue;
        Gfx_DrawGeometry_QuaternionScalePos(rec->geometry, &in.quat, nullptr, &in.pos);
    }
    e.radiusDone = 1;
}

// The tables for `world`; false when they cannot be had.
bool NewTables(const World* world, u32 numQuads)
{
    Port_DrawDistReleaseAll();
    s_level = Port_DrawDistLevel();
    if (numQuads) {
        s_extra = static_cast<Extra*>(ExtraAlloc(numQuads * u32(sizeof(Extra))));
        s_wanted = static_cast<u8*>(ExtraAlloc(numQuads));
        if (!s_extra || !s_wanted) {
            Port_DrawDistReleaseAll();
            return false;
        }
        std::memset(s_extra, 0, numQuads * sizeof(Extra));
    }
    s_numExtra = numQuads;
    s_world = world;
    const WorldGameData* data = World_GetGameData();
    Port_Log("drawdist: %s, %u quadrants, far plane %.0f, fog %.0f - %.0f", s_level == 2 ? "everything" : "far",
             numQuads, data ? double(data->farPlane) : 0.0, data ? double(data->fogNear) : 0.0,
             data ? double(data->fogFar) : 0.0);
    return true;
}

} // namespace

s32 Port_DrawDistLevel()
{
    if (Port_ViewerOn() && s_vAll)
        return 2;
    if (GameSettings_DemoMode() || g_playbackStatus == 2 || Port_OnlineActive())
        return 0;
    return Port_DrawDistSetting();
}

s32 Port_DrawDistActive()
{
    if (s_level)
        return 1;
    return Port_ViewerOn() && (!s_vFog || !s_vClip) ? 1 : 0;
}

f32 Port_DrawDistFarPlane(f32 far)
{
    if (Port_ViewerOn())
        return !s_vClip ? 0.0f : s_level == 1 ? 2.0f * far : far;
    return s_level == 1 ? 2.0f * far : s_level == 2 ? 0.0f : far;
}

s32 Port_DrawDistFog(f32* start, f32* end)
{
    if (Port_ViewerOn()) {
        if (!s_vFog)
            return 0;
        const f32 k = !s_vClip ? 4.0f : s_level == 1 ? 2.0f : 1.0f;
        *start *= k;
        *end *= k;
        return 1;
    }
    if (s_level == 2)
        return 0;
    if (s_level == 1) {
        *start *= 2.0f;
        *end *= 2.0f;
    }
    return 1;
}

f32 Port_DrawDistProjectionFar(f32 far)
{
    const bool wide = Port_ViewerOn() ? !s_vClip : s_level == 2;
    return wide ? 4.0f * far : far;
}

s32 Port_DrawDistNoCull() { return ViewerNoClip() ? 1 : 0; }

void Port_DrawDistViewer(s32 clip, s32 allQuads, s32 fog)
{
    s_vClip = clip != 0;
    s_vAll = allQuads != 0;
    s_vFog = fog != 0;
}

void Port_DrawDistViewerGet(s32* clip, s32* allQuads, s32* fog)
{
    *clip = s_vClip;
    *allQuads = s_vAll;
    *fog = s_vFog;
}

s32 Port_DrawDistSkipRef()
{
    if (s_copying)
        s_needsRef = 1;
    return s_copying;
}

void Port_DrawDistReleaseAll()
{
    for (u32 i = 0; s_extra && i < s_numExtra; i++)
        ReleaseShadow(s_extra[i]);
    ExtraFree(s_extra);
    ExtraFree(s_wanted);
    s_extra = nullptr;
    s_wanted = nullptr;
    s_numExtra = 0;
    s_world = nullptr;
    s_level = 0;
}

void Port_DrawDistRender(World* world, WorldQuad** current, u32 numCameras, WorldQuad* hub)
{
    s_level = Port_DrawDistLevel();
    if (!s_level) {
        if (s_world)
            Port_DrawDistReleaseAll();
        return;
    }
    u32 numQuads = 0;
    WorldQuad* quads = world ? World_GetQuads(&numQuads) : nullptr;
    if (!world)
        return;
    if (world != s_world || (!s_extra && numQuads) || numQuads != s_numExtra) {
        if (!NewTables(world, numQuads))
            return;
    }
    if (!numQuads)
        return;

    std::memset(s_wanted, s_level == 2 ? 1 : 0, numQuads);
    if (s_level == 1) {
        for (u32 c = 0; c < numCameras && c < kMaxCameras; c++) {
            const WorldQuad* q = current[c];
            if (q && q >= quads && q < quads + numQuads)
                Want(quads, numQuads, u32(q - quads), kWantSteps);
        }
    }

    const u64 start = NowNs();
    u32 tries = 0;
    for (u32 i = 0; i < numQuads; i++) {
        Extra& e = s_extra[i];
        WorldQuad* q = &quads[i];
        if (!s_wanted[i] || q == hub || !q->bsp) {
            if (e.shadow && ++e.unwanted > kKeepFrames)
                ReleaseShadow(e);
            continue;
        }
        e.unwanted = 0;
        if (q->visible)
            continue; // the world's renderer draws it
        if (q->data) {
            if (q->flag34)
                DrawQuad(e, q, q);
            continue; // still loading: passed over
        }
        if (!e.shadow) {
            if (e.failed || !q->enabled || !q->fileOffset || FileStreaming_QuadFileID() == -1 || g_bLoadingThreadRunning ||
                tries >= kTriesPerFrame || NowNs() - start >= kFrameBudgetNs)
                continue;
            tries++;
            if (!MakeCopy(i, e, q))
                continue;
        }
        RefreshBindings(e);
        DrawQuad(e, e.shadow, q);
    }
}
