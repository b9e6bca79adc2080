// Bytes as a level document against a small world laid in game memory: after
// the apply (whatever its answer) and the undo, the world's bytes, its trigger
// table and the registries are exactly what they were.
#include "fuzz_game_heap.h"
#include "components.h"
#include "data_pack.h"
#include "port_level.h"
#include "port_level_local.h"
#include "trigger.h"
#include "world.h"

namespace {

// A bump allocator over one zeroed heap block. Lay hands out records, and Link stores a handle and
// notes where it was stored. Handles inside the block go through Link so that the offset list
// given to Port_LevelNotePack covers them.
struct FuzzWorld {
    u8* data = nullptr;
    u32 used = 0;
    std::vector<u32> pointers;
    DataPack pack{};

    template <class T> T* Lay(u32 count = 1)
    {
        // Rounds up to 16 bytes, so 20 used becomes 32. There is no bounds check here: the records
        // laid must fit the block that BuildWorld allocates.
        used = (used + 15) & ~15u;
        T* p = reinterpret_cast<T*>(data + used);
        used += u32(sizeof(T)) * count;
        return p;
    }
    void Link(u32* word, const void* target)
    {
        *word = Port_PtrToHandle(target);
        // Kept as a byte offset from the block's start, so the word must lie inside the block and
        // data must be set first.
        pointers.push_back(u32(reinterpret_cast<u8*>(word) - data));
    }
};

FuzzWorld s_world;
std::vector<u8> s_snapshot;

// Eight tile cars, two tile lights, a timer and a variable with their tables,
// an objective, a sphere volume and one trigger naming car 5.
void BuildWorld()
{
    FuzzWorld& w = s_world;
    w.data = static_cast<u8*>(Allocate(64 * 1024, 0, "fuzz world"));
    memset(w.data, 0, 64 * 1024);
    World* world = w.Lay<World>();
    WorldGameData* gd = w.Lay<WorldGameData>();
    w.Link(&world->gameData.v, gd);
    TileCar* cars = w.Lay<TileCar>(8);
    for (u32 i = 0; i < 8; i++)
        cars[i].port = u8(i + 1);
    w.Link(&world->tileCars.v, cars);
    world->numTileCars = 8;
    TileLight* lights = w.Lay<TileLight>(2);
    w.Link(&world->tileLights.v, lights);
    world->numTileLights = 2;
    WorldTimer* timer = w.Lay<WorldTimer>();
    w.Link(&timer->mode.v, w.Lay<u32>());
    u32* timers = w.Lay<u32>();
    // Timers and variables are reached through a table of handles, while cars, lights, objectives
    // and volumes are linked straight to their records.
    w.Link(timers, timer);
    w.Link(&world->timers.v, timers);
    world->numTimers = 1;
    WorldVariable* var = w.Lay<WorldVariable>();
    var->id = 7;
    w.Link(&var->mode.v, w.Lay<u32>());
    u32* vars = w.Lay<u32>();
    w.Link(vars, var);
    w.Link(&world->variables.v, vars);
    world->numVariables = 1;
    WorldObjective* obj = w.Lay<WorldObjective>();
    w.Link(&obj->info.v, w.Lay<WorldObjectiveInfo>());
    w.Link(&world->objectives.v, obj);
    world->numObjectives = 1;
    WorldVolume* vol = w.Lay<WorldVolume>();
    vol->shape = VOLUME_SHAPE_SPHERE;
    w.Link(&vol->data, w.Lay<u32>());
    w.Link(&world->volumes.v, vol);
    world->numVolumes = 1;
    u32* param = w.Lay<u32>(2);
    param[0] = 1;
    // Index 5 is the car whose port is 6, since ports were numbered from 1.
    w.Link(&param[1], &cars[5]);
    Trigger* t = w.Lay<Trigger>();
    t->type = TRIGGER_VEHICLE_KILLED;
    w.Link(&t->param.v, param);
    w.pack.base = H32<u8>::From(w.data);
    w.pack.dataSize = (w.used + 3) & ~3u;
    w.pack.triggers.v = Port_PtrToHandle(t);
    w.pack.numTriggers = 1;
    Port_LevelNotePack(&w.pack, w.pointers.data(), u32(w.pointers.size()));
    Trigger_AddTrigger(t, &w.pack);
    // Taken after the trigger is registered, so anything registration writes into the block
    // belongs to the baseline.
    s_snapshot.assign(w.data, w.data + w.pack.dataSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        fuzz::StartGameHeap();
        Trigger_Create();
        BuildWorld();
        s_ready = true;
    }
    if (size > (1u << 20))
        return 0;
    // Measured once the lasting world exists, so only what this input leaves allocated makes a
    // difference.
    const u32 before = fuzz::HeapUsed();
    const u32 triggers = s_world.pack.triggers.v;
    u32 registered = 0;
    Trigger_Registered(TRIGGER_VEHICLE_KILLED, &registered);
    char err[256];
    Level_ApplyText(&s_world.pack, reinterpret_cast<const char*>(data), size, err, sizeof err);
    // Runs even when the apply refuses the text, because the same world serves the next input.
    Level_Unapply();
    u32 after = 0;
    Trigger_Registered(TRIGGER_VEHICLE_KILLED, &after);
    // The pack record lies outside the snapshotted block, so its trigger handle and count are
    // compared separately.
    if (memcmp(s_world.data, s_snapshot.data(), s_snapshot.size()) || s_world.pack.triggers.v != triggers ||
        s_world.pack.numTriggers != 1 || after != registered || fuzz::HeapUsed() != before)
        abort();
    return 0;
}
