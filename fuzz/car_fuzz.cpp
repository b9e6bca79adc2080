// Fuzzes the car's data record and its driving: the input is the offset of a
// CarAInfo in the blob, the offset of the floor's surface record in the blob,
// the view format, a count of control blocks and the blocks (8 bytes each:
// stick x and y, the first byte of the held-keys bits, then the first keys'
// values: stunt, switch, throttle, brake, reverse), then a pointer count, the
// pointer-slot offsets and the blob, placed in one block of game memory with
// its slots relocated, as a car pack's records are. The record goes through
// the car's check; one it takes makes a human player's car over a flat floor
// that runs 60 frames of 16,667 us, its player's control block taken from the
// blocks in turn, and is released. A surface offset outside the blob leaves
// the floor without a surface record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <algorithm>

#include "components.h"
#include "fuzz_cars.h"
#include "grid.h"
#include "math3d.h"
#include "player.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "gfx.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartCarWorld();
    return 0;
}

namespace {

constexpr size_t kHead = 10, kBlock = 8;

// The floor's one material word: the surface record under every wheel.
u32& FloorSurface()
{
    const World* world = g_worldData.world.get();
    const WorldCollision* c = world->collision.get();
    return c->materials.get()[0];
}

void TakeBlock(Player* p, const uint8_t* b)
{
    p->stickX = s8(b[0]);
    p->stickY = s8(b[1]);
    p->buttonsHeld = b[2];
    for (u32 k = 0; k < 5; k++)
        p->down[k] = b[3 + k];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHead + 4)
        return 0;
    u32 at, surfaceAt;
    memcpy(&at, data, 4);
    memcpy(&surfaceAt, data + 4, 4);
    const u8 view = data[8];
    const size_t blocks = std::min<size_t>(data[9], (size - kHead) / kBlock);
    const uint8_t* control = data + kHead;
    const size_t rest = kHead + blocks * kBlock;
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data + rest, size - rest, &blobSize);
    if (!blob)
        return 0;
    fuzz::StartCarInput();
    g_viewFormat = view % 6;
    u32& floor = FloorSurface();
    const u32 plain = floor;
    if (u64(surfaceAt) + 4 <= blobSize)
        floor = Port_PtrToHandle(blob) + (surfaceAt & ~3u);

    Player* player = PlayerManager_NewHumanPlayer();
    CarAParams p{};
    p.pos = Vector4{20, 5, 20, 1};
    p.quat = Quaternion{0, 0, 0, 1};
    p.info.v = Port_PtrToHandle(blob) + (at < blobSize ? at & ~3u : 0);
    p.player.v = player ? Port_PtrToHandle(player) : 0;
    if (Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &p)) {
        if (player)
            Player_SetThing(player, car);
        for (size_t f = 0; f < 60; f++) {
            if (player && blocks)
                TakeBlock(player, control + f % blocks * kBlock);
            ThingManager_VORDA_Heartbeat();
        }
    }
    ThingManager_VORDA_Release();
    PlayerManager_Release();
    floor = plain;
    g_viewFormat = 0;
    Deallocate(blob);
    return 0;
}
