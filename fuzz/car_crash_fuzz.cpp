// Fuzzes what a crash does with pack data (car_fuzz drives the car). The
// input is a head (below), then a pointer count, the pointer-slot offsets and
// the blob, placed in one block of game memory with its slots relocated, as a
// car pack's records are. The record at `car` goes through the car's check;
// one it takes makes a human player's car over a flat floor that runs 10
// frames of 16,667 us, takes the head's contacts (any normal, impulse, damage
// and surface record of the blob), is offered the item record at `item` and
// feels the force-feedback effect at `effect` played `plays` times (a full
// table drops the rest), with 30 more frames in between; then all is released.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "components.h"
#include "force_feedback.h"
#include "fuzz_cars.h"
#include "grid.h"
#include "math3d.h"
#include "player.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

struct Contact {
    f32 normal[3];
    f32 impulse;
    s32 damage;
    u32 surface; // offset of a surface record in the blob; past it (or unaligned): none
};

struct Head {
    u32 car;    // offset of the CarAInfo in the blob
    u32 item;   // offset of an ItemRecord; past the blob: none
    u32 effect; // offset of a ForceFeedbackEffect; past the blob: none
    u32 plays;  // times the effect is played, modulo 32
    f32 listen[3]; // where the force is read, from the car
    Contact contacts[4];
};
static_assert(sizeof(Head) == 124);

// The record at `offset` when it lies whole in the blob, word-aligned; 0 otherwise.
u32 In(const u8* blob, u32 blobSize, u32 offset, u32 size)
{
    return offset % 4 == 0 && u64(offset) + size <= blobSize ? Port_PtrToHandle(blob + offset) : 0;
}

bool Alive(const Thing* car) { return !(car->flags & THING_FLAG_RELEASED); }

void Frames(int n)
{
    for (int f = 0; f < n; f++) {
        ThingManager_VORDA_Heartbeat();
        ForceFeedback_Heartbeat();
    }
}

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
    ForceFeedback_Init();

    Player* player = PlayerManager_NewHumanPlayer();
    CarAParams p{};
    p.pos = Vector4{20, 5, 20, 1};
    p.quat = Quaternion{0, 0, 0, 1};
    p.info.v = Port_PtrToHandle(blob) + (head.car < blobSize ? head.car & ~3u : 0);
    p.player.v = player ? Port_PtrToHandle(player) : 0;
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &p);
    if (car) {
        if (player)
            Player_SetThing(player, car);
        Frames(10);
        for (const Contact& c : head.contacts) {
            if (!Alive(car))
                break;
            CollisionInfo hit{};
            hit.normal = Vector4{c.normal[0], c.normal[1], c.normal[2], 0.0f};
            hit.pos = car->pos();
            hit.pos.y -= 1.0f;
            hit.thingA = H32<Thing>::From(car);
            hit.material.v = In(blob, blobSize, c.surface, sizeof(SurfaceMaterial));
            CarA_DynamicCollideImpact(car, &hit, c.damage, c.impulse);
            Frames(1);
        }
        if (const u32 record = In(blob, blobSize, head.item, sizeof(ItemRecord)); record && Alive(car)) {
            ItemParams ip{};
            ip.quat = Quaternion{0, 0, 0, 1};
            ip.pos = car->pos();
            ip.record.v = record;
            if (Thing* item = ThingManager_VORDA_CreateThing(THING_ITEM, &ip))
                CarA_ProcessItemPickup(reinterpret_cast<CarA*>(car), reinterpret_cast<ItemThing*>(item));
        }
        const Vector4 at = car->pos();
        if (const u32 effect = In(blob, blobSize, head.effect, sizeof(ForceFeedbackEffect)))
            for (u32 i = 0; i < head.plays % 32; i++)
                ForceFeedback_Play(Port_Resolve<ForceFeedbackEffect>(effect), &at);
        const Vector4 listen{at.x + head.listen[0], at.y + head.listen[1], at.z + head.listen[2], 1.0f};
        for (int f = 0; f < 30; f++) {
            Frames(1);
            s8 active;
            u8 rumble;
            f32 force;
            ForceFeedback_GetForce(&listen, &active, &rumble, &force);
        }
    }
    // The channels name the blob's effect: none may outlive it.
    ForceFeedback_Init();
    ThingManager_VORDA_Release();
    PlayerManager_Release();
    Deallocate(blob);
    return 0;
}
