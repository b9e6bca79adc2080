// Game messages as a session receives them: the first byte says which side
// this machine is (bit 0: the host), the second its session state (modulo 6),
// the third the transport peer the message came from; the rest is the
// message. Whatever arrives, nothing reads past it, and a message the side,
// the state or the sender rules out, or one shorter than its fields, leaves
// the session exactly as it was.
//
// With bit 1 of the first byte the input plays a level instead: ports 1 and 2
// each drive a car over the flat floor (this machine is port 1 as the host,
// port 2 as a client). Then a u16 count of event bytes, the u32 offset of the
// car's record in the blob, the events, and the car pack in the pointer-table
// form. Events: 0 a message (peer, u16 size, bytes), 1 a snapshot (peer, key,
// u8 size, bytes), 2 a frame (ms): the remote car reads its snapshot, things
// move and the play step runs. No snapshot puts a value that is not finite
// into a car.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_cars.h"
#include "port_online_local.h"
#include "port_online_play.h"
#include "port_online_spawn.h"
#include "services.h"
#include "state.h"
#include "thing.h"
#include "trigger.h"

using namespace PortOnline;

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "game_message_fuzz: %s\n", what);
        abort();
    }
}

NetError Host(u16, const char*, int, int) { return NET_OK; }
NetError Connect(const char*, const char*) { return NET_OK; }
void Close() {}
int Sent(u8, const void*, u32) { return 1; }
int SentLatest(u8, u8, const void*, u32) { return 1; }
int Poll(NetEvent*) { return 0; }
int Address(char*, u32) { return 0; }
int Stats(u8, NetStats*) { return 0; }
const Transport kQuiet = {Host, Connect, Close, Sent, SentLatest, Poll, Address, Stats};

// The smallest whole message of each type, and who takes it in which states.
struct Rule {
    u32 min;
    bool host, client;
    u32 states; // bit per OnlineState
};
constexpr u32 kPlay = 1u << STATE_PLAYING, kLobby = 1u << STATE_LOBBY,
              kChoosing = (1u << STATE_CHOOSING) | (1u << STATE_WAITING), kJoined = kLobby | kChoosing | kPlay;
const Rule kRules[18] = {
    {},
    {50, false, true, kLobby},     // SETUP
    {1, false, true, kChoosing},   // BACK TO LOBBY
    {11, true, false, kChoosing},  // CHOICE
    {86, false, true, kChoosing},  // START
    {5, true, false, kPlay},       // READY
    {5, false, true, kPlay},       // GO
    {9, true, false, kPlay},       // CLAIM
    {6, false, true, kPlay},       // ROUND WON
    {1, false, true, kPlay},       // LEAVE
    {1, true, false, kJoined},     // BACK IN LOBBY
    {1, false, true, kPlay},       // CONTINUE
    {8, true, true, kPlay},        // PICKUP
    {7, true, true, kPlay},        // ALIVE
    {6, true, true, kPlay},        // KILLED
    {70, false, true, kPlay},      // ROUND OVER
    {11, true, true, kJoined},     // HELLO
    {6, false, false, 0},          // TEST CARS
};

bool s_started;
u64 s_now;
bool s_clocked; // while a level plays: on s_now, else on SDL's clock

bool Finite(const Thing* t)
{
    const Vector4 p = t->pos();
    const f32 v[10] = {p.x, p.y, p.z, t->vel.x, t->vel.y, t->vel.z, t->quat.x, t->quat.y, t->quat.z, t->quat.w};
    for (f32 f : v)
        if (!std::isfinite(f))
            return false;
    return true;
}

// One copy of `n` bytes alone on the heap, so that a read past it is seen.
struct Alone {
    u8* p;
    Alone(const u8* data, u32 n) : p(static_cast<u8*>(malloc(n ? n : 1))) { memcpy(p, data, n); }
    ~Alone() { free(p); }
};

void PlayLevel(bool host, const uint8_t* data, size_t size)
{
    if (size < 7)
        return;
    const u32 eventBytes = u32(data[1] | data[2] << 8);
    u32 carAt;
    memcpy(&carAt, data + 3, 4);
    if (7 + size_t(eventBytes) > size)
        return;
    const u8* ev = data + 7;
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data + 7 + eventBytes, size - 7 - eventBytes, &blobSize);
    if (!blob)
        return;
    fuzz::StartCarInput();
    const s32 wasState = g_pStateManager->current;
    g_pStateManager->current = STATE_GAME_PLAY;
    s_now = 1000;
    s_clocked = true;
    Session& s = S();
    s = Session{};
    s.state = STATE_PLAYING;
    s.isHost = host;
    s.port = host ? 1 : 2;
    s.present = s.in = s.verified = 0x03;
    PlayLevelStarting();
    Port_OnlineLevelLoading();
    Thing* cars[2] = {};
    for (u32 port = 1; port <= 2; port++) {
        Player* player = PlayerManager_NewHumanPlayer();
        if (!player)
            continue;
        player->port = s32(port);
        CarAParams p{};
        p.pos = Vector4{f32(port) * 15, 5, 20, 1};
        p.quat = Quaternion{0, 0, 0, 1};
        p.info.v = Port_PtrToHandle(blob) + (carAt < blobSize ? carAt & ~3u : 0);
        p.player = H32<Player>::From(player);
        cars[port - 1] = ThingManager_VORDA_CreateThing(THING_CAR, &p);
        if (cars[port - 1])
            Player_SetThing(player, cars[port - 1]);
        Port_OnlineSetupPlayer(player, nullptr);
    }
    Port_OnlineLevelStarted();
    const u32 remote = host ? 2 : 1;
    for (u32 at = 0; at < eventBytes;) {
        const u8 kind = ev[at++];
        if (kind <= 1 && at + 3 <= eventBytes) {
            // A message: peer, u16 size; a snapshot: peer, key, u8 size.
            NetEvent e{};
            e.type = kind == 0 ? NET_EV_RELIABLE : NET_EV_LATEST;
            e.peer = ev[at];
            e.key = kind == 0 ? 0 : ev[at + 1];
            e.size = kind == 0 ? u32(ev[at + 1] | ev[at + 2] << 8) : ev[at + 2];
            at += 3;
            if (at + e.size > eventBytes)
                break;
            Alone m(ev + at, e.size);
            e.data = m.p;
            HandleEvent(e);
            at += e.size;
        } else if (kind == 2 && at < eventBytes) {
            s_now += ev[at++];
            if (S().state != STATE_PLAYING)
                break;
            // The copy's own physics runs on the pack's data, which car_fuzz covers: only what the
            // snapshot does to a car that was finite is judged here.
            if (Player* p = OnlineSpawn_Player(remote)) {
                const Thing* car = p->vehicle ? p->vehicle.get() : nullptr;
                const bool was = car && Finite(car);
                Port_OnlineRemoteControl(p);
                car = p->vehicle ? p->vehicle.get() : nullptr;
                Check(!was || !car || Finite(car), "a value that is not finite reached a car");
            }
            ThingManager_VORDA_Heartbeat();
            PlayStep();
        } else {
            break;
        }
    }
    ThingManager_VORDA_Release();
    PlayerManager_Release();
    S() = Session{};
    Port_OnlineLevelLoading();
    OnlinePlay_ForgetRemotes();
    OnlineSpawn_SetSession(0, 0);
    s_clocked = false;
    g_bFreezeWorld = 0;
    Trigger_PauseTACSystem(0);
    g_pStateManager->current = wasState;
    Deallocate(blob);
}

} // namespace

// Online play's transport and clock, in place of the game's.
const Transport& PortOnline::Net() { return kQuiet; }
u64 PortOnline::Now() { return s_clocked ? s_now : SDL_GetTicks(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!s_started) {
        fuzz::StartCarWorld();
        StateManager_Create();
        s_started = true;
    }
    if (size < 4 || size > (data[0] & 2 ? 131072u : 8192u))
        return 0;
    const bool host = data[0] & 1;
    if (data[0] & 2) {
        PlayLevel(host, data, size);
        return 0;
    }
    const OnlineState state = OnlineState(data[1] % 6);
    const u8 peer = data[2];
    Session& s = S();
    s = Session{};
    s.state = state;
    s.isHost = host;
    s.port = host ? 1 : 2;
    s.present = host ? 0xFF : 0x03;
    s.lobby = s.verified = 0xFF;
    s.in = 0x03;
    for (u32 k = 0; k < MAX_PLAYERS; k++)
        s.vehicle[k] = s.item[k] = -1;
    Session before;
    memcpy(&before, &s, sizeof s);

    // The message lies alone on the heap, so that a read past it is seen.
    const u32 n = u32(size - 3);
    u8* message = static_cast<u8*>(malloc(n));
    memcpy(message, data + 3, n);
    HandleMessage(peer, message, n);
    free(message);

    const u8 type = data[3];
    const Rule rule = type < 18 ? kRules[type] : Rule{};
    const bool fromWhom = host ? peer >= 1 && peer < 8 : peer == 0;
    const bool taken = fromWhom && (host ? rule.host : rule.client) && (rule.states & (1u << state)) && n >= rule.min;
    if (!taken)
        Check(memcmp(&before, &S(), sizeof before) == 0, "an ignored message changed the session");
    S() = Session{};
    return 0;
}
