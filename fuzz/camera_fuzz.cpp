// Fuzzes the cameras' records: the input is the pointer-table form of a blob
// that starts with a head (the mode record, the car's camera list and its
// count, the player's camera index, the view format, the car's speed) and
// holds the records it names. A camera follows a player whose car uses that
// list, the mode comes from the blob, and the camera is placed 120 frames of
// 1/60 s over a floor while the car drives; with every float of the
// input within bounds, the camera's basis stays finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "anim.h"
#include "camera.h"
#include "collision.h"
#include "components.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "gfx.h"
#include "grid.h"
#include "math3d.h"
#include "motion.h"
#include "player.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

struct Head {
    u32 mode;  // pointer slot: handle of the mode record
    u32 list;  // pointer slot: handle of the camera entries
    u32 count; // entries in the list
    u8 cameraIndex;
    u8 viewFormat;
    u8 pad[2];
    f32 speed[3];
};
static_assert(sizeof(Head) == 28);

using fuzz::H;

/** A box car of one bone, its records in one block as a pack's would be. */
struct CarRecords {
    CarAInfo info;
    CarAEngine engine;
    CarACollider collider;
    CarAAccel accel;
    CarAModelRef ref;
    MotionAnim model;
    CreatureSkeleton skeleton;
    AnimNode node;
    Vector4 box[3];
    CarAGear gears[2];
};
constexpr u32 kCarSize = (sizeof(CarRecords) + 15) & ~15u;

void MakeCar(CarRecords& r)
{
    r.node.rot = {0, 0, 0, 1};
    r.skeleton.numBones = 1;
    r.skeleton.nodes = H32<AnimNode>::From(&r.node);
    r.model.skeleton.v = H(&r.skeleton);
    r.ref.data = H32<MotionAnim>::From(&r.model);
    r.box[0] = {-1, -1, -2, 1};
    r.box[1] = {1, 1, 2, 1};
    r.box[2].x = 3.0f;
    r.collider.mass = 10.0f;
    r.collider.maxHealth = 100;
    r.collider.box = H(r.box);
    r.engine.bodyOffset[1] = 1.0f;
    r.engine.animSpeed = 1.0f;
    r.gears[0].ratio = -2.0f;
    r.gears[1].ratio = 2.0f;
    r.info.maxRpm = 6000.0f;
    r.info.turboRpmScale = 1.5f;
    r.info.collider = H32<CarACollider>::From(&r.collider);
    r.info.engine = H32<CarAEngine>::From(&r.engine);
    r.info.accel = H32<CarAAccel>::From(&r.accel);
    r.info.modelRef = H32<CarAModelRef>::From(&r.ref);
    r.info.numGears = 2;
    r.info.gears = H32<CarAGear>::From(r.gears);
}

bool Bounded(const u8* blob, u32 size)
{
    for (u32 i = 0; i + 4 <= size; i += 4) {
        f32 f;
        memcpy(&f, blob + i, 4);
        if (std::fpclassify(f) != FP_ZERO && !(std::fabs(f) < 1e4f && std::fabs(f) > 1e-4f))
            return false;
    }
    return true;
}

bool Finite(const Vector4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    Init_Math3D();
    RandomNumberGenerator_FillTables();
    MatrixCache_Create();
    OBoxHolder_Init();
    OConvexHullHolder_Init();
    ThingManager_VORDA_Create();
    PlayerManager_Create();
    fuzz::MakeFloor();
    g_window[0].width = 640;
    g_window[0].height = 480;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The car's records and the input's in one block, as a car pack holds them.
    std::vector<u32> pointers;
    u32 flags = 0;
    const size_t at = fuzz::SplitPointerForm(data, size, 0, &flags, &pointers);
    if (!at || size - at < sizeof(Head))
        return 0;
    const u32 blobSize = u32(size - at);
    u8* block = static_cast<u8*>(Allocate(kCarSize + blobSize, 0, ""));
    if (!block)
        return 0;
    memset(block, 0, kCarSize);
    CarRecords* rec = reinterpret_cast<CarRecords*>(block);
    MakeCar(*rec);
    u8* blob = block + kCarSize;
    memcpy(blob, data + at, blobSize);
    const u32 base = H(blob);
    for (u32 p : pointers)
        if (p % 4 == 0 && u64(p) + 4 <= blobSize) {
            u32 w;
            memcpy(&w, blob + p, 4);
            w += base;
            memcpy(blob + p, &w, 4);
        }
    Head head;
    memcpy(&head, blob, sizeof head);
    // Mode records come from a trigger's data in its pack, or are the built-in one.
    if (head.mode < base || head.mode - base > blobSize - 4)
        head.mode = H(g_triggerAction_params_default);
    const Vector4 lo{-20, -20, -20, 1}, hi{60, 60, 60, 1};
    Grid_Init(&lo, &hi, 4, 4);
    ThingManager_VORDA_Init();
    PlayerManager_Init();
    CameraManager_Init();
    g_fDeltaTimeSec = 1.0f / 60.0f;
    g_fDeltaTimeSec_inv = 60.0f;
    g_iDeltaTimeMS = 16;
    g_viewFormat = head.viewFormat % 6;

    rec->engine.cameras[0] = rec->engine.splitCameras[0] = head.count;
    rec->engine.cameras[1] = rec->engine.splitCameras[1] = head.list;
    Player* player = PlayerManager_NewHumanPlayer();
    CarAParams p{};
    p.pos = {20, 1, 20, 1};
    p.quat = {0, 0, 0, 1};
    p.info.v = H(&rec->info);
    p.player.v = player ? H(player) : 0;
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &p);
    if (player && car) {
        Player_SetThing(player, car);
        player->cameraIndex = head.cameraIndex;
    }
    Camera* camera = CameraManager_GetNewCamera();
    Camera_SetPlayer(camera, player);
    camera->mode.v = head.mode;
    const bool bounded = Bounded(blob, blobSize);
    for (int f = 0; f < 120; f++) {
        if (car) {
            car->vel = {head.speed[0], head.speed[1], head.speed[2], 0};
            if (std::isfinite(head.speed[0]) && std::isfinite(head.speed[2])) {
                car->pos().x = std::fmod(car->pos().x + head.speed[0] / 60.0f, 40.0f);
                car->pos().z = std::fmod(car->pos().z + head.speed[2] / 60.0f, 40.0f);
            }
        }
        Camera_UpdatePosition(camera);
        if (bounded && !(Finite(camera->pos) && Finite(camera->dir) && Finite(camera->up) && Finite(camera->right)))
            __builtin_trap();
    }
    CameraManager_Init();
    ThingManager_VORDA_Release();
    PlayerManager_Release();
    Deallocate(block);
    return 0;
}
