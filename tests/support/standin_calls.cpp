// standin_calls.cpp -- the recording layer: its two report functions take
// the place of the game's empty ones in every program that links it.
#include "standin_calls.h"
#include "port_online_local.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "component_watch.h"
#include "components.h"
#include "drone.h"
#include "port_services.h"
#include "textures.h"

namespace {

// Bounded, so a long run of calls cannot grow without end.
constexpr size_t kMaxCalls = 1u << 20;

// What the recorder has heard, held in one object reached through R(). The three lists stop
// growing at kMaxCalls entries; lastCar, rackItem and rackAmmo hold just the latest value told.
struct Record {
    std::vector<std::string> calls;
    std::vector<StandInSpawn> spawns;

    CarAParams lastCar{};
    u32 rackItem = 0;
    s32 rackAmmo = 0;
    std::vector<DebrisParams> eventSeqs;
    std::function<void(const std::string&)> hook;
};

Record& R()
{
    static Record* r = new Record; // outlives every static that might still call in at exit
    return *r;
}

// Tells ComponentWatch_Fact how many bytes to copy from an untyped pointer, so each size must
// match the record that the type is really handed with. An unknown type gives 0, hence an empty
// copy, which StandInSpawn::As turns into a zeroed record.
size_t ParamsSize(s64 type)
{
    switch (type) {
    case THING_PROJECTILE: return sizeof(ProjectileParams);
    case THING_DEBRIS: return sizeof(DebrisParams);
    case THING_EMITTER: return sizeof(EmitterParams);
    case THING_DESTRUCTIBLE:
    case THING_PHYSICAL: return sizeof(DestructibleParams);
    case THING_DRONE: return sizeof(DroneParams);
    case THING_ITEM: return sizeof(ItemParams);
    case THING_DEBRIS_PIECE: return sizeof(DebrisPartParams);
    case THING_CAR: return sizeof(CarAParams);
    case THING_SOUNDSEQ: return sizeof(SoundSeqParams);
    default: return 0;
    }
}

} // namespace

// With shown {1, 2}, the name "Foo" becomes "Foo(1, 2)", or "Foo(a, 1, 2)" with the text "a". A
// null text and no numbers leave the bare "Foo", while an empty but non-null text gives "Foo()".
// Once the list is full the call returns early, so the hook falls silent too.
void ComponentWatch_Call(const char* name, const char* text, const s64* shown, u32 count)
{
    Record& r = R();
    if (r.calls.size() >= kMaxCalls)
        return;
    std::string line = name;
    if (text || count) {
        line += '(';
        if (text)
            line += text;
        for (u32 i = 0; i < count; i++) {
            if (text || i)
                line += ", ";
            line += std::to_string(shown[i]);
        }
        line += ')';
    }
    // Stored before the hook runs, so the hook finds this call already last in the list. The hook
    // is handed the local string, which stays valid even if it resets the record.
    r.calls.push_back(line);
    if (r.hook)
        r.hook(line);
}

// The meaning of a and b depends on `what`: type and slave flag for "thing params", but ammunition
// and then item for "rack item". Names not matched here are ignored.
void ComponentWatch_Fact(const char* what, s64 a, s64 b, const void* data)
{
    Record& r = R();
    const std::string w = what;
    if (w == "thing params") {
        if (r.spawns.size() < kMaxCalls) {
            const u8* p = static_cast<const u8*>(data);
            r.spawns.push_back(StandInSpawn{s32(a), b != 0, std::vector<u8>(p, p + ParamsSize(a))});
        }
    } else if (w == "rack item") {
        r.rackAmmo = s32(a);
        r.rackItem = u32(b);
    } else if (w == "car params") {
        r.lastCar = *static_cast<const CarAParams*>(data);
    } else if (w == "event sequence params") {
        if (r.eventSeqs.size() < kMaxCalls)
            r.eventSeqs.push_back(*static_cast<const DebrisParams*>(data));
    }
}

// Hands out the live list, so a test can clear the calls alone and keep the spawns.
std::vector<std::string>& StandIn_Calls() { return R().calls; }

void StandIn_Reset()
{
    Record& r = R();
    r.calls.clear();
    r.eventSeqs.clear();
    r.spawns.clear();
    r.rackItem = 0;
    r.rackAmmo = 0;
    // Each test starts with an empty texture table.
    Gfx_TextureHandler_Destroy();
    Gfx_TextureHandler_Create();
}

void StandIn_SetCallHook(std::function<void(const std::string& call)> hook) { R().hook = std::move(hook); }

void StandIn_SetOnline(s32 active)
{
    PortOnline::Session& s = PortOnline::S();
    // The whole session is replaced first, so nothing of an earlier one survives, the hold
    // included: StandIn_SetOnlineHold has to come after this call.
    s = PortOnline::Session{};
    if (!active)
        return;
    // A host alone in its lobby: the local player is port 1's.
    s.state = PortOnline::STATE_LOBBY;
    s.isHost = 1;
    s.port = 1;
    s.present = s.verified = 1;
    for (u32 k = 0; k < PortOnline::MAX_PLAYERS; k++)
        s.vehicle[k] = s.item[k] = -1;
}
void StandIn_SetOnlineHold(s32 hold) { PortOnline::S().hold = hold; }
const std::vector<StandInSpawn>& StandIn_Spawns() { return R().spawns; }
const CarAParams& StandIn_LastCarParams() { return R().lastCar; }
void StandIn_LastRackItem(u32* item, s32* ammo)
{
    *item = R().rackItem;
    *ammo = R().rackAmmo;
}
const std::vector<DebrisParams>& StandIn_EventSeqParams() { return R().eventSeqs; }
