// Fuzzes particles, effect lines and screen flashes: the input is a block of
// sixteen 64-byte records, a block of key and list words, and a stream of
// operations (make a particle or line, add a flash, ask the budget, run a
// frame, freeze the world or split the screen), run for 60 frames on the
// null renderer. The records' values are the input's; their handles are set
// here to records and lists inside the blocks, their counts held to what the
// lists hold, as the pack loader's checks leave them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_drawing.h"
#include "game_states.h"
#include "gfx.h"
#include "gx_render.h"
#include "math3d.h"
#include "particles.h"
#include "time_handler.h"

namespace {

constexpr u32 kSlots = 16;
constexpr u32 kSlotSize = 64;
constexpr u32 kWordsSize = 1024;
constexpr u32 kFrames = 60;

// Roles by slot: 0-3 infos (particle or line), 4-7 geometry anims, 8-11
// sprite anims, 12-13 line definitions, 14 a flash, 15 its colour.
struct alignas(16) Block {
    u8 slots[kSlots][kSlotSize];
    u8 words[kWordsSize];
};
Block* s_block;

struct Op {
    u8 kind, arg;
    u8 pad[2];
    f32 speed, age;
    Vector4 pos, vel, accel; // w not read
};
static_assert(sizeof(Op) == 60);

template <class T> T& At(u32 slot, u32 offset) { return *reinterpret_cast<T*>(s_block->slots[slot] + offset); }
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
void Track(u32 slot, u32 offset, u32 stride)
{
    KeyTrack& t = At<KeyTrack>(slot, offset);
    List(&t.count, &t.keys, stride);
}

void Link()
{
    for (u32 i = 0; i < 4; i++) {
        ParticleInfo& p = At<ParticleInfo>(i, 0);
        const u32 pick = p.anim;
        switch (p.type) {
        case PARTICLE_TYPE_GEOMETRY: p.anim = Slot(4 + pick % 4); break;
        case PARTICLE_TYPE_SPRITE: p.anim = Slot(8 + pick % 4); break;
        case PARTICLE_TYPE_LINE: p.anim = Slot(12 + pick % 2); break;
        default: p.anim = pick & 1 ? Slot(4) : 0; break;
        }
        Track(i, offsetof(ParticleInfo, colorKeys), sizeof(KeyColor));
        List(&p.numDeathFx, &p.deathFx.v, 4);
    }
    for (u32 i = 4; i < 12; i++) {
        // The two anim kinds keep their frame lists and key tracks at the same places.
        static_assert(offsetof(ParticleGXAnim, frames) == offsetof(ParticleSpriteAnim, frames));
        static_assert(offsetof(ParticleGXAnim, scaleKeys) == offsetof(ParticleSpriteAnim, sizeKeys));
        ParticleGXAnim& a = At<ParticleGXAnim>(i, 0);
        a.bounceSound = 0;
        List(&a.numFrames, &a.frames.v, 4);
        Track(i, offsetof(ParticleGXAnim, scaleKeys), i < 8 ? sizeof(KeyScale) : sizeof(KeyF32));
    }
    for (u32 i = 12; i < 14; i++) {
        Track(i, offsetof(LineDef, keys), sizeof(KeyF32));
        Track(i, offsetof(LineDef, colourKeys), sizeof(KeyColor));
    }
    At<FlashDef>(14, 0).colorKey.v = Slot(15);
    Track(14, offsetof(FlashDef, pointKey), sizeof(KeyPoint));
    Track(15, offsetof(FlashColor, keys), sizeof(KeyColor));
}

void Frame(s32 ms)
{
    g_iDeltaTimeMS = ms;
    g_fDeltaTimeMS = f32(ms);
    g_fDeltaTimeSec = f32(ms) / 1000.0f;
    Gfx_BeginScene();
    ParticleManager_Heartbeat();
    FlashHolder_Heartbeat();
    LineManager_Heartbeat();
    ParticleManager_Render();
    FlashHolder_Render();
    LineManager_Render();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartDrawing();
    s_block = new Block;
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

    ParticleManager_Init();
    FlashHolder_Init();
    LineManager_Init();
    ViewManager_SetSinglePlayer();
    g_CurrentViews = 1;
    g_bFreezeWorld = 0;
    for (GfxWindow& w : g_window)
        w.cameraPos = {0, 0, 0, 1};

    u32 frames = 0;
    for (; size >= sizeof(Op) && frames < kFrames; data += sizeof(Op), size -= sizeof(Op)) {
        Op op;
        std::memcpy(&op, data, sizeof op);
        op.pos.w = 1.0f;
        const ParticleInfo* info = &At<ParticleInfo>(op.arg % 4, 0);
        switch (op.kind % 6) {
        case 0: {
            Quaternion q = {op.accel.w, op.vel.w, 0, 1};
            CreateParticle(&op.pos, &op.vel, &op.accel, &q, info, op.speed, op.age);
            break;
        }
        case 1:
            if (info->type == PARTICLE_TYPE_LINE)
                LineManager_Add(reinterpret_cast<const LineInfo*>(info), &op.pos, &op.vel, &op.accel);
            break;
        case 2: FlashHolder_Add(&At<FlashDef>(14, 0), &op.pos, op.arg, op.speed); break;
        case 3: ParticleManager_CanCreatureParticle(info); break;
        case 4:
            Frame(op.arg % 35);
            frames++;
            break;
        default:
            g_bFreezeWorld = op.arg & 1;
            if (op.arg & 2) {
                ViewManager_SetTwoPlayerHorizontal();
                g_CurrentViews = 2 | 4;
                g_window[1].cameraPos = op.pos;
                g_window[2].cameraPos = op.vel;
            }
            break;
        }
    }
    g_bFreezeWorld = 0;
    for (; frames < kFrames; frames++)
        Frame(16);
    return 0;
}
