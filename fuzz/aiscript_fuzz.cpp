// Fuzzes computer drivers' scripts: the input is a head (below), then a
// pointer count, the pointer-slot offsets and the blob, placed in one block of
// game memory with its slots relocated, as a car pack's records are. The
// record at `car` goes through the car's check; one it takes makes a human
// player's car ahead and a computer player's car driving the AICarScript at
// `script` (past the blob: none) over a flat floor, in the drive model and
// versus mode the head names, for 300 frames of 16,667 us: its tree is
// numbered, checked and walked every frame, its targets searched and its
// weapon and scan jobs run. Then all is released.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ai.h"
#include "components.h"
#include "fuzz_cars.h"
#include "game_settings.h"
#include "grid.h"
#include "math3d.h"
#include "player.h"
#include "thing_manager.h"
#include "time_handler.h"

namespace {

struct Head {
    u32 car;    // offset of the CarAInfo in the blob
    u32 script; // offset of the AICarScript; past the blob: none
    u8 versus;  // code variable 301
    u8 delay;   // the attack delay in 100 ms
    u8 pad[2];
};
static_assert(sizeof(Head) == 12);

constexpr u32 kFrames = 300;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartCarWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Head head;
    if (size < sizeof head + 4)
        return 0;
    memcpy(&head, data, sizeof head);
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data + sizeof head, size - sizeof head, &blobSize);
    if (!blob)
        return 0;
    fuzz::StartCarInput();
    GameSettings_SetCodeVariable(301, 0, head.versus % 6);
    g_attackDelay = u32(head.delay) * 100;

    const u32 info = Port_PtrToHandle(blob) + (head.car < blobSize ? head.car & ~3u : 0);
    AIPlayerParams params{};
    params.kind = AI_KIND_CAR;
    params.script = u64(head.script) + sizeof(AICarScript) <= blobSize ? Port_PtrToHandle(blob) + (head.script & ~3u) : 0;
    Player* human = PlayerManager_NewHumanPlayer();
    Player* computer = PlayerManager_NewAIPlayer(&params);
    CarAParams p{};
    p.quat = Quaternion{0, 0, 0, 1};
    p.info.v = info;
    p.pos = Vector4{20, 5, 40, 1};
    p.player = H32<Player>::From(human);
    if (Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &p))
        Player_SetThing(human, car);
    p.pos = Vector4{20, 5, 20, 1};
    p.player = H32<Player>::From(computer);
    if (Thing* car = computer ? ThingManager_VORDA_CreateThing(THING_CAR, &p) : nullptr)
        Player_SetThing(computer, car);
    for (u32 f = 0; f < kFrames; f++) {
        PlayerManager_Heartbeat();
        ThingManager_VORDA_Heartbeat();
    }
    ThingManager_VORDA_Release();
    PlayerManager_Release();
    GameSettings_SetCodeVariable(301, 0, 0);
    g_attackDelay = 0;
    Deallocate(blob);
    return 0;
}
