// Fuzzes animated materials, attached effects and geometry, and radar blips:
// the input is a 2,048-byte block of records (shader definitions, attached
// effect definitions, blip descriptions, material records and free words for
// keys, cones, ranges and colours) placed in one block of game memory, then
// 16-byte operations (add and remove shaders and bindings, make effects and
// blips, run a frame, split the screen), run for 60 frames on the null
// renderer. Every word of the block whose top byte is 0xAA is taken as a
// pointer to its low 11 bits' offset in the block (aligned or not), as a
// relocated pack pointer would; every other word stays as it came.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "components.h"
#include "fuzz_drawing.h"
#include "game_states.h"
#include "geometry.h"
#include "gfx.h"
#include "gx_render.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "services.h"
#include "shader_holder.h"
#include "state.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

constexpr u32 kBlockSize = 2048;
constexpr u32 kSlotSize = 64;
constexpr u32 kFrames = 60;
constexpr u32 kMaxMade = 32;
// Slots: 0-3 shader definitions, 4-7 attached effect definitions, 8-9 blip
// descriptions, 10-13 material records, the rest free words.
constexpr u32 kDefs = 0, kInfos = 4, kBlips = 8, kMaterials = 10;

struct Op {
    u8 kind, a, b, c;
    f32 x, y, z;
};
static_assert(sizeof(Op) == 16);

u8* s_block;
StateManager s_state;
Thing* s_made[kMaxMade];
u32 s_numMade;
u16 s_ids[4];

u32 Slot(u32 i) { return Port_PtrToHandle(s_block + i * kSlotSize); }

void Relocate()
{
    for (u32 at = 0; at + 4 <= kBlockSize; at += 4) {
        u32 w;
        std::memcpy(&w, s_block + at, 4);
        if (w >> 24 == 0xAA) {
            w = Port_PtrToHandle(s_block + (w & (kBlockSize - 1)));
            std::memcpy(s_block + at, &w, 4);
        }
    }
}

void Keep(Thing* t)
{
    if (t && s_numMade < kMaxMade)
        s_made[s_numMade++] = t;
}

bool Alive(const Thing* t) { return !(t->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)); }

void Frame(const Op& op)
{
    g_iDeltaTimeMS = op.a % 35;
    g_fDeltaTimeMS = f32(g_iDeltaTimeMS) + f32(op.b) / 256.0f;
    g_fDeltaTimeSec = g_fDeltaTimeMS / 1000.0f;
    Gfx_BeginScene();
    for (GfxWindow& w : g_window)
        w.cameraPos = Vector4{op.x, op.y, op.z, 1.0f};
    ShaderHolder_Heartbeat();
    Matrix4 owner{};
    owner.v[0].x = owner.v[1].y = owner.v[2].z = 1.0f;
    owner.v[2].x = f32(op.c) / 64.0f;
    owner.v[3] = Vector4{op.z, op.x, op.y, 1.0f};
    for (u32 i = 0; i < s_numMade; i++) {
        Thing* t = s_made[i];
        if (!Alive(t))
            continue;
        // Placed as a slave would be, then moved and drawn; the placement is put back after.
        const Matrix4 rows = t->mtxRows;
        const Quaternion quat = t->quat;
        ThingOp<ThingSlaveTransformFn>(t, THING_V_SLAVE_TRANSFORM)(t, &owner);
        ThingOp<ThingMoveFn>(t, THING_V_MOVE)(t);
        if (Alive(t) && !(t->flags & THING_FLAG_HIDDEN))
            ThingOp<ThingDrawFn>(t, THING_V_DRAW)(t);
        t->mtxRows = rows;
        t->quat = quat;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartDrawing();
    ThingManager_VORDA_Create();
    // In game memory, so the records' words are checked against their block as a pack's are.
    s_block = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, kBlockSize));
    s_state.current = STATE_GAME_PLAY;
    g_pStateManager = &s_state;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kBlockSize || size > kBlockSize + 4096 * sizeof(Op))
        return 0;
    std::memcpy(s_block, data, kBlockSize);
    data += kBlockSize;
    size -= kBlockSize;
    Relocate();

    ShaderHolder_Create();
    ThingManager_VORDA_Init();
    ViewManager_SetSinglePlayer();
    g_CurrentViews = 1;
    g_pauseState = 0;
    s_numMade = 0;
    for (u16& id : s_ids)
        id = SHADER_NONE;

    u32 frames = 0;
    for (; size >= sizeof(Op) && frames < kFrames; data += sizeof(Op), size -= sizeof(Op)) {
        Op op;
        std::memcpy(&op, data, sizeof op);
        const u32 def = Slot(kDefs + op.a % 4);
        u8* material = s_block + (kMaterials + op.b % 4) * kSlotSize;
        switch (op.kind % 9) {
        case 0: s_ids[op.a % 4] = ShaderHolder_AddShader(def); break;
        case 1: ShaderHolder_RemoveShader(def); break;
        case 2: ShaderHolder_AddGX(material, op.c < 200 ? s_ids[op.a % 4] : u16(op.a | op.c << 8)); break;
        case 3: ShaderHolder_RemoveGX(Port_PtrToHandle(material)); break;
        case 4: {
            AttachParams p{};
            p.info.v = Slot(kInfos + op.a % 4);
            p.pos = Vector4{op.x, op.y, op.z, 1.0f};
            p.geometry = op.c & 1;
            Keep(ThingManager_VORDA_CreateThing(THING_ATTACH, &p));
            break;
        }
        case 5: {
            RadarBlipParams p{};
            p.data.v = Slot(kBlips + op.a % 2);
            p.pos = Vector4{op.x, op.y, op.z, 1.0f};
            if (Thing* t = ThingManager_VORDA_CreateThing(THING_RADAR_BLIP, &p)) {
                reinterpret_cast<RadarBlip*>(t)->health = op.x;
                Keep(t);
            }
            break;
        }
        case 6: ShaderHolder_RefreshGX(material, ShaderHolder_RunningShader(s_ids[op.a % 4])); break;
        case 7:
            Frame(op);
            frames++;
            break;
        default:
            if (op.c & 1) {
                ViewManager_SetTwoPlayerHorizontal();
                g_CurrentViews = u8(op.a & 0x1F) | 1;
            } else {
                ViewManager_SetSinglePlayer();
                g_CurrentViews = 1;
            }
            g_pauseState = op.b & 1;
            break;
        }
    }
    for (; frames < kFrames; frames++)
        Frame(Op{7, 16, 0, 0, 0.0f, 0.0f, 0.0f});
    ThingManager_VORDA_Release();
    ShaderHolder_Destroy();
    return 0;
}
