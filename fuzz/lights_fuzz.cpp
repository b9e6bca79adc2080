// Fuzzes dynamic lights, the lighting of things from a level's light
// volumes, coronas and lens flares: the input is a block of twenty-two
// 64-byte records, a block of key and list words, and a stream of operations
// (add or delete a light, corona or flare, light a thing, set the point
// lights, run a frame from a camera), run for 60 frames on the null
// renderer. The records' values are the input's; their handles are set here
// to records and lists inside the blocks, their counts held to what the lists
// hold, as the pack loader's checks leave them. Light volumes live in a world
// laid in one game-heap block, with the pack indices of their lights (a
// vertex-colour light's entry) left as the input has them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data_gen.h"
#include "fuzz_drawing.h"
#include "game_states.h"
#include "gfx.h"
#include "gx_render.h"
#include "lights.h"
#include "math3d.h"
#include "time_handler.h"
#include "volumes.h"

namespace {

constexpr u32 kSlots = 22;
constexpr u32 kSlotSize = 64;
constexpr u32 kWordsSize = 1024;
constexpr u32 kFrames = 60;
constexpr u32 kVolumes = 4;
constexpr u32 kThings = 4;

// Roles by slot: 0-3 light descriptions, 4-7 corona descriptions, 8-11
// flare descriptions, 12-13 flare overlays, 14-17 world volumes, 18-21 the
// records of light volumes.
struct alignas(16) Block {
    u8 slots[kSlots][kSlotSize];
    u8 words[kWordsSize];
};
Block* s_block;
Thing* s_things;
DataPack* s_pack;

struct Op {
    u8 kind, arg;
    u8 pad[2];
    f32 f;
    Vector4 pos, dir; // w not read
};
static_assert(sizeof(Op) == 40);

template <class T> T& At(u32 slot, u32 offset = 0) { return *reinterpret_cast<T*>(s_block->slots[slot] + offset); }
u32 Slot(u32 slot) { return Port_PtrToHandle(s_block->slots[slot]); }

// A list of `count` records of `stride` bytes somewhere in the word block.
void List(u32* count, u32* handle, u32 stride)
{
    const u32 at = (*handle % kWordsSize) & ~3u;
    const u32 room = (kWordsSize - at) / stride;
    if (*count > room)
        *count = room;
    *handle = *count ? Port_PtrToHandle(s_block->words + at) : 0;
}
void Track(KeyTrack* t, u32 stride) { List(&t->count, &t->keys, stride); }

void Link()
{
    for (u32 i = 0; i < 4; i++) {
        LightHolderDef& l = At<LightHolderDef>(i);
        Track(&l.radiusKeys, sizeof(KeyF32));
        Track(&l.colorKeys, sizeof(KeyColor));
        CoronaData& c = At<CoronaData>(4 + i);
        Track(&c.colorTrack, sizeof(KeyColor));
        c.lens.v = c.lens.v & 1 ? Slot(8 + (c.lens.v >> 1) % 4) : 0;
        FlareData& f = At<FlareData>(8 + i);
        List(&f.count, &f.elements.v, sizeof(FlareElement));
        f.ov.v = f.ov.v & 1 ? Slot(12 + (f.ov.v >> 1) % 2) : 0;
    }
}

// The level: its record, volumes, light records, a lights table, and a grid
// of one cell listing the volumes, all in one block as a world pack lies.
struct Level {
    World world;
    WorldVolume volumes[kVolumes];
    VolumeLight lights[kVolumes];
    u8 entries[kVolumes][16];
    VolumeHolder holder;
    VolumeCell cell;
    u32 list[kVolumes];
    s32 cellIndex;
};

Level* MakeLevel()
{
    Level* lv = static_cast<Level*>(Allocate(sizeof(Level), 0, "fuzz light level"));
    if (!lv)
        return nullptr;
    std::memset(lv, 0, sizeof *lv);
    for (u32 i = 0; i < kVolumes; i++) {
        WorldVolume& v = lv->volumes[i];
        std::memcpy(&v, s_block->slots[14 + i], sizeof v);
        std::memcpy(&lv->lights[i], s_block->slots[18 + i], sizeof lv->lights[i]);
        v.shape = VOLUME_SHAPE_SPHERE;
        v.bsp = {};
        // Most name a light record; some keep the input's word, which names nothing in the block.
        if (v.data & 1)
            v.data = Port_PtrToHandle(&lv->lights[(v.data >> 1) % kVolumes]);
        v.type = v.type & 1 ? VOLUME_LIGHT : v.type % VOLUME_NUM_TYPES;
        lv->list[i] = Port_PtrToHandle(&v);
    }
    World& w = lv->world;
    w.numVolumes = kVolumes;
    w.volumes = H32<WorldVolume>::From(lv->volumes);
    w.numLights = s_block->words[0] % (kVolumes + 1);
    w.lights = Port_PtrToHandle(lv->entries);
    VolumeList& l = lv->cell.lists[VOLUME_LIGHT];
    l.count = kVolumes;
    l.volumes = H32<u32>::From(lv->list);
    VolumeHolder& h = lv->holder;
    h.origin[0] = h.origin[1] = h.origin[2] = -1000.0f;
    h.cellSize[0] = h.cellSize[1] = h.cellSize[2] = 2000.0f;
    h.numX = h.numY = h.numZ = 1;
    h.cells = H32<VolumeCell>::From(&lv->cell);
    h.cellIndex = H32<s32>::From(&lv->cellIndex);
    w.volumeHolder = H32<VolumeHolder>::From(&h);

    std::memset(s_pack, 0, sizeof(DataPack));
    s_pack->base.v = Port_PtrToHandle(lv);
    s_pack->dataSize = sizeof(Level);
    g_worldData = WorldData{};
    g_worldData.worldPack = H32<DataPack>::From(s_pack);
    g_worldData.world.v = s_pack->base.v;
    return lv;
}

void Frame(s32 ms, const Op& op)
{
    g_iDeltaTimeMS = ms;
    g_fDeltaTimeMS = f32(ms);
    g_fDeltaTimeSec = f32(ms) / 1000.0f;
    Gfx_BeginScene();
    Vector4 pos = op.pos;
    pos.w = 1.0f;
    Vector4 right = op.dir, up{0, 1, 0, 0}, at{right.z, 0, -right.x, 0};
    right.w = 0.0f;
    Gfx_SetCameraMatrix(&pos, op.arg & 1 ? &right : nullptr, &up, &at);
    LightHolder_Heartbeat();
    CoronaHolder_Heartbeat();
    LightHolder_Render();
    CoronaHolder_Render();
    LensFlare_Render();
}

Thing* ThingOf(const Op& op) { return &s_things[op.arg % kThings]; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartDrawing();
    ViewManager_SetSinglePlayer();
    g_CurrentViews = 1;
    Gfx_SetProjectionMatrix(60.0f);
    s_block = new Block;
    s_things = static_cast<Thing*>(Allocate(sizeof(Thing) * kThings, 0, "fuzz lit things"));
    s_pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "fuzz light pack"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(Block) || size > sizeof(Block) + 4096 * sizeof(Op))
        return 0;
    std::memcpy(s_block, data, sizeof(Block));
    data += sizeof(Block);
    size -= sizeof(Block);
    Link();
    Level* lv = MakeLevel();
    if (!lv)
        return 0;
    std::memset(s_things, 0, sizeof(Thing) * kThings);
    for (u32 i = 0; i < kThings; i++)
        s_things[i].vtable.v = i & 1 ? Port_PtrToHandle(g_carAVTable) : 0;

    VolumeManager_Initialize();
    LightManager_Initialize();
    LightHolder_Init();
    LensFlare_Init();
    CoronaHolder_Init();

    u32 frames = 0;
    for (; size >= sizeof(Op) && frames < kFrames; data += sizeof(Op), size -= sizeof(Op)) {
        Op op;
        std::memcpy(&op, data, sizeof op);
        op.pos.w = 1.0f;
        switch (op.kind % 9) {
        case 0: LightHolder_Add(Slot(op.arg % 4), &op.pos, op.arg & 4 ? ThingOf(op) : nullptr); break;
        case 1: LightHolder_Delete(s32(op.arg) - 2); break;
        case 2: CoronaHolder_Add(op.arg & 4 ? Slot(4 + op.arg % 4) : 0, &op.pos); break;
        case 3: LensFlare_Add(op.arg & 4 ? Slot(8 + op.arg % 4) : 0, op.arg & 8 ? ThingOf(op) : nullptr, &op.pos); break;
        case 4: LensFlare_Delete(s32(op.arg % 70) - 2); break;
        case 5: {
            Thing* t = ThingOf(op);
            t->pos() = op.pos;
            t->axis(2) = op.dir;
            if (op.arg & 0x80) {
                std::memcpy(&t->lightIndex, &op.f, 4);
                t->lightIndex %= 2 * LIGHT_RECORDS;
            }
            // The terrain is not laid: the world names a collision record only while things are lit.
            lv->world.collision.v = op.arg & 0x40 ? 0 : 1;
            LightManager_LightThing(t);
            lv->world.collision = {};
            break;
        }
        case 6: LightHolder_SetRenderState(&op.pos); break;
        case 7: g_numThingsToLight = op.arg & 1 ? LIGHT_RECORDS : g_numThingsToLight; break;
        default:
            Frame(s32(op.arg % 40), op);
            frames++;
            break;
        }
    }
    VolumeManager_Release();
    g_worldData = WorldData{};
    Deallocate(lv);
    return 0;
}
