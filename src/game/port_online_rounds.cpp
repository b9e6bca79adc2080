// port_online_rounds.cpp -- online play in step: every stage starts held until
// the host's GO, the host decides who finished first and ends the rounds,
// kills are credited once, item spawns are taken by one car, and each machine
// publishes its own car 30 times a second, takes the others' and logs at each
// round's end how far its copies of them were from their owners.
#include <cstdio>
#include <cstring>

#include "components.h"
#include "data_span.h"
#include "game_settings.h"
#include "game_states.h"
#include "player.h"
#include "port_online_local.h"
#include "port_online_play.h"
#include "port_online_spawn.h"
#include "progression.h"
#include "services.h"
#include "state.h"
#include "thing.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "trigger.h"
#include "world.h"

namespace PortOnline {

namespace {

constexpr u64 kSnapshotMs = 33;
constexpr u32 kMaxSharedTaken = 64;
constexpr u32 kNoWinner = 255;
// A copy counts as moving, for its distance from its owner, above this speed (units a second).
constexpr f32 kMovingSpeed = 5.0f;
// A copy's distance counts as measured at a steady 60 Hz when for the last
// kSettleMs this game has drawn every frame within kSteadyFrameMs and the
// owner's snapshots have come within kSteadySnapshotMs of each other: after a
// stall on either side a copy is rightly off until it has caught up, which
// tells of the stall, not of how well copies follow.
constexpr u64 kSteadyFrameMs = 25, kSteadySnapshotMs = 70, kSettleMs = 500;

struct Rounds {
    u32 goStage;    // the newest GO heard (client)
    u64 holdSince, goAt, goTick;
    u32 ready[MAX_PLAYERS]; // the newest stage each port reported ready (host)
    s32 claimed, decided;
    s32 overSent; // the host's ROUND OVER of this stage went out
    ClaimWindow claims;
    KillLedger kills;
    s32 localAlive;
    s32 applyingPickup;
    u64 nextSnapshot;
    u32 snapshotSeq;
    u32 buttons;
    s32 fire;
};
Rounds s_rounds;
const QuadItem* s_sharedTaken[kMaxSharedTaken];
u32 s_numSharedTaken;
// This stage's distances of moving copies from their owners: all, and those at a steady 60 Hz.
struct CopyDistances {
    OffBy all, steady;
    u64 lastFrame, slowAt;       // this game's last frame, and the last that came late
    u64 lateAt[MAX_PLAYERS];     // when each port's last late snapshot came
};
CopyDistances s_copies;
u32 s_staleSnapshots;   // snapshots refused as not newer than the last, this level

void PutU32(u8* p, u32 v)
{
    for (int i = 0; i < 4; i++)
        p[i] = u8(v >> (8 * i));
}

// A message of a type byte and the stage, then `extra` bytes.
void SendStaged(u8 peer, MessageType type, const u8* extra, u32 n)
{
    u8 buf[16] = {type};
    PutU32(buf + 1, S().stage);
    if (n)
        memcpy(buf + 5, extra, n);
    Send(peer, buf, 5 + n);
}

// What this machine says of itself goes to the host, or from the host to all.
u8 Upstream() { return S().isHost ? NET_PEER_ALL : 0; }

u32 MaxRtt()
{
    u32 most = 0;
    for (u32 port = 2; port <= MAX_PLAYERS; port++) {
        NetStats st{};
        if ((S().present & PortBit(port)) && Net().getStats(u8(port - 1), &st) && st.rttMs > most)
            most = st.rttMs;
    }
    return most;
}

CarA* CarOf(const Player* p)
{
    Thing* t = p ? p->vehicle.get() : nullptr;
    return t && s32(t->type) == THING_CAR ? reinterpret_cast<CarA*>(t) : nullptr;
}

WildCardRack* RackOf(CarA* car)
{
    return reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK));
}

void Release()
{
    Session& s = S();
    s.hold = 0;
    s_rounds.goAt = 0;
    s_rounds.goTick = Now();
    g_bFreezeWorld = 0;
    Trigger_PauseTACSystem(0);
    Port_Log("online: go, stage %u", s.stage);
}

void Decide(u32 port)
{
    s_rounds.decided = 1;
    s_rounds.claims.deadline = 0;
    Port_Log("online: round won by %u", port);
    Port_TriggerFireRoundComplete(port);
}

// The host records a port's finish (its own or a client's CLAIM) in the stage's window.
void HostClaim(u32 port, u32 elapsed, u64 now)
{
    const u8 before = s_rounds.claims.claimed;
    Round_Claim(&s_rounds.claims, port, elapsed, now, MaxRtt());
    if (s_rounds.claims.claimed != before)
        Port_Log("online: port %u finished after %u ms", port, elapsed);
}

// This machine's car reached the finish: once per stage.
void ClaimFinish()
{
    Session& s = S();
    if (s_rounds.claimed)
        return;
    s_rounds.claimed = 1;
    const u64 now = Now();
    const u32 elapsed = u32(now - s_rounds.goTick);
    if (s.isHost) {
        if (!s_rounds.decided)
            HostClaim(s.port, elapsed, now);
        return;
    }
    u8 ms[4];
    PutU32(ms, elapsed);
    SendStaged(0, MSG_CLAIM, ms, 4);
}

void Credit(u32 killer)
{
    if (Player* p = OnlineSpawn_Player(killer)) {
        p->kills++;
        p->scoreDirty = 1;
    }
}

bool SharedTaken(const QuadItem* spawner)
{
    for (u32 i = 0; i < s_numSharedTaken; i++)
        if (s_sharedTaken[i] == spawner)
            return true;
    return false;
}

void NoteShared(const QuadItem* spawner)
{
    if (!SharedTaken(spawner) && s_numSharedTaken < kMaxSharedTaken)
        s_sharedTaken[s_numSharedTaken++] = spawner;
}

QuadItem* QuadItems(u32 quadrant, u32* count)
{
    u32 numQuads = 0;
    WorldQuad* quads = World_GetQuads(&numQuads);
    const QuadContents* c = quads && quadrant < numQuads ? World_Table<QuadContents>(quads[quadrant].contents, 1)
                                                          : nullptr;
    QuadItem* items = c ? World_Table<QuadItem>(c->items, c->numItems) : nullptr;
    *count = items ? c->numItems : 0;
    return items;
}

// Where a spawner lies in the world: its quadrant and its index among the quadrant's items.
bool FindSpawner(const QuadItem* spawner, u32* quadrant, u32* index)
{
    u32 numQuads = 0;
    World_GetQuads(&numQuads);
    for (u32 q = 0; q < numQuads && q <= 0xFFFF; q++) {
        u32 n;
        const QuadItem* items = QuadItems(q, &n);
        if (items && spawner >= items && spawner < items + n && u32(spawner - items) <= 0xFFFF) {
            *quadrant = q;
            *index = u32(spawner - items);
            return true;
        }
    }
    return false;
}

ItemThing* LiveItem(const QuadItem* spawner)
{
    Thing* t = spawner->thing.get();
    return t && s32(t->type) == THING_ITEM ? reinterpret_cast<ItemThing*>(t) : nullptr;
}

void Apply(CarA* car, ItemThing* item)
{
    s_rounds.applyingPickup = 1;
    CarA_ProcessItemPickup(car, item);
    s_rounds.applyingPickup = 0;
}

void SendSnapshot(u64 now)
{
    Session& s = S();
    Rounds& r = s_rounds;
    Player* p = OnlineSpawn_LocalPlayer();
    if (!p)
        return;
    Thing* thing = p->vehicle.get();
    const s32 alive = thing ? 1 : 0;
    if (alive != r.localAlive) {
        r.localAlive = alive;
        u8 buf[7] = {MSG_ALIVE, u8(s.port)};
        PutU32(buf + 2, s.stage);
        buf[6] = u8(alive);
        Send(Upstream(), buf, sizeof buf);
    }
    if (!thing)
        return;
    r.buttons |= p->buttonsHeld;
    r.fire |= p->buttonFire ? 1 : 0;
    if (now < r.nextSnapshot || s.hold)
        return;
    r.nextSnapshot = now + kSnapshotMs;
    CarSnapshot snap{};
    snap.seq = ++r.snapshotSeq;
    snap.pos = thing->pos();
    snap.vel = thing->vel;
    snap.quat = thing->quat;
    snap.health = thing->health;
    snap.buttons = r.buttons;
    snap.stickX = p->stickX;
    snap.stickY = p->stickY;
    snap.throttle = p->throttle;
    snap.brake = p->brake;
    snap.flags = u8((r.fire ? SNAPSHOT_FIRE : 0) | (GameSettings_IsCheatEnabled(0) ? SNAPSHOT_NO_AMMO_COST : 0));
    snap.points = p->stuntPoints;
    if (CarA* car = CarOf(p)) {
        snap.pos = Snapshot_CarPlace(car);
        snap.angularMomentum = car->angularMomentum;
        if (WildCardRack* rack = RackOf(car); rack && rack->cur < 12) {
            snap.slot = rack->cur;
            snap.ammo = rack->slots[rack->cur].ammo;
        }
    }
    r.buttons = 0;
    r.fire = 0;
    u8 wire[SNAPSHOT_SIZE];
    Snapshot_Write(snap, wire);
    Net().sendLatest(NET_PEER_ALL, u8(s.port - 1), wire, SNAPSHOT_SIZE);
}

// While their owners drive, how far this machine's copies are from where the owners have the cars.
void SampleCopies(u64 now)
{
    const Session& s = S();
    CopyDistances& c = s_copies;
    if (c.lastFrame && now - c.lastFrame > kSteadyFrameMs)
        c.slowAt = now;
    c.lastFrame = now;
    if (s.hold)
        return;
    for (u32 port = 1; port <= MAX_PLAYERS; port++) {
        const RemoteCar* r = OnlinePlay_Remote(port);
        const CarA* car = port != s.port && (s.in & PortBit(port)) ? CarOf(OnlineSpawn_Player(port)) : nullptr;
        if (!car || !r->have || r->dead)
            continue;
        const Vector4 v = r->snap.vel;
        if (v.x * v.x + v.y * v.y + v.z * v.z <= kMovingSpeed * kMovingSpeed)
            continue;
        const f32 off = Snapshot_CopyOff(*r, Snapshot_CarPlace(car), now);
        OffBy_Add(&c.all, off);
        if (now - c.slowAt >= kSettleMs && now - c.lateAt[port - 1] >= kSettleMs)
            OffBy_Add(&c.steady, off);
    }
}

// A round's winner as the log names it: a port, or nobody for the wire's none.
void WinnerText(u32 winner, char* out, size_t size)
{
    if (winner >= 1 && winner <= MAX_PLAYERS)
        snprintf(out, size, "%u", winner);
    else
        snprintf(out, size, "nobody");
}

// Every game logs a stage's result alike: the winner and each port's kills and points, as ROUND OVER carries them.
void LogResult(u32 winner, const s32* kills, const u32* points)
{
    const Session& s = S();
    char scores[160] = {};
    for (u32 port = 1; port <= MAX_PLAYERS; port++)
        if (s.in & PortBit(port)) {
            const size_t n = strlen(scores);
            snprintf(scores + n, sizeof scores - n, " %u:%d/%u", port, kills[port - 1], points[port - 1]);
        }
    char who[12];
    WinnerText(winner, who, sizeof who);
    Port_Log("online: stage %u result: winner %s, kills/points%s", s.stage, who, scores);
    const OffBy &all = s_copies.all, &steady = s_copies.steady;
    Port_Log("online: copies off while moving: p50 %.2f, p99 %.2f, %u samples; at a steady 60 Hz: p50 %.2f, p99 "
             "%.2f, %u samples",
             double(OffBy_Percentile(all, 0.5f)), double(OffBy_Percentile(all, 0.99f)), all.count,
             double(OffBy_Percentile(steady, 0.5f)), double(OffBy_Percentile(steady, 0.99f)), steady.count);
}

// Why the host's rules ended a round, as its log says.
void RoundEndReason(s32 forced, s32 winner, char* out, size_t size)
{
    const Player* p = winner >= 1 && winner <= s32(MAX_PLAYERS) ? OnlineSpawn_Player(u32(winner)) : nullptr;
    const u32 mode = GameSettings_GetCodeVariable(301, 0);
    if (forced)
        snprintf(out, size, "%s", s_rounds.decided ? "finished first" : "ended by the level");
    else if (p && mode == 2 && p->kills >= s32(GameSettings_GetCodeVariable(303, 0)))
        snprintf(out, size, "kills %d", p->kills);
    else if (p && mode == 1 && p->stuntPoints >= GameSettings_GetCodeVariable(304, 0))
        snprintf(out, size, "points %u", p->stuntPoints);
    else
        snprintf(out, size, "time up");
}

// Ports 5 to 8 of the drag race have no finish triggers: their cars are watched at the finish.
void DragFinish()
{
    Session& s = S();
    s32 progression = 0, level = 0;
    CurrentProgression(&progression, &level);
    if (progression != ONLINE_DRAG || s.hold || s_rounds.claimed || s_rounds.decided || s.port < 5)
        return;
    CarA* car = CarOf(OnlineSpawn_LocalPlayer());
    if (!car || !Port_TriggerAtFinish(car))
        return;
    Port_Log("online: port %d at the finish", s32(s.port));
    ClaimFinish();
}

} // namespace

void BeginStage()
{
    Session& s = S();
    Rounds& r = s_rounds;
    const u64 now = Now();
    s.stage++;
    s.hold = 1;
    r.holdSince = now;
    r.goAt = 0;
    OnlinePlay_ForgetRemotes();
    r.decided = r.claimed = r.overSent = 0;
    r.claims = ClaimWindow{};
    Round_NewStage(&r.kills);
    r.buttons = 0;
    r.fire = 0;
    r.localAlive = 1;
    s_copies.all = s_copies.steady = OffBy{};
    if (s.isHost && s.summarySince)
        SendBare(NET_PEER_ALL, MSG_CONTINUE);
    ForgetLabels();
    s.summary = Port_PtrToHandle(Port_TriggerRoundSummary());
    s.summarySince = 0;
    s.continuePress = 0;
    g_bFreezeWorld = 1;
    Trigger_PauseTACSystem(1);
    PlayHostCheckGo();
    if (s.isHost)
        return;
    if (r.goStage >= s.stage)
        Release();
    else
        SendStaged(0, MSG_READY, nullptr, 0);
}

u64 GoTick() { return s_rounds.goTick; }

void PlayLevelStarting()
{
    const Session& s = S();
    s_rounds = Rounds{};
    s_numSharedTaken = 0;
    s_staleSnapshots = 0;
    s_copies = CopyDistances{};
    OnlinePlay_ForgetRemotes();
    OnlineSpawn_SetSession(s.port, s.in);
    OnlinePlay_SetLevelSeed(s.levelSeed);
}

void PlayStep()
{
    Session& s = S();
    const u64 now = Now();
    if (s.isHost) {
        if (s.hold) {
            PlayHostCheckGo();
            if (s_rounds.goAt && now >= s_rounds.goAt)
                Release();
        }
        u32 port = 0;
        if (!s_rounds.decided && Round_ClaimDecided(s_rounds.claims, now, &port)) {
            const u8 winner[1] = {u8(port)};
            SendStaged(NET_PEER_ALL, MSG_ROUND_WON, winner, 1);
            Decide(port);
        }
    }
    DragFinish();
    SendSnapshot(now);
    SampleCopies(now);
}

u32 PlayStaleSnapshots() { return s_staleSnapshots; }

void PlayPortGone(u32 port, bool playing)
{
    RemoteCar* r = OnlinePlay_Remote(port);
    if (!r)
        return;
    *r = RemoteCar{};
    if (playing)
        RemoteCar_SetAlive(r, false);
}

void PlayHostCheckGo()
{
    Session& s = S();
    if (!s.isHost || s.state != STATE_PLAYING || !s.hold || s_rounds.goAt)
        return;
    const u64 now = Now();
    if (!Round_GoDue(now, s_rounds.holdSince, s_rounds.ready, s.in, s.stage))
        return;
    SendStaged(NET_PEER_ALL, MSG_GO, nullptr, 0);
    s_rounds.goAt = Round_HostGoAt(now, MaxRtt());
}

void PlayLatest(u8 peer, u8 key, const u8* data, u32 size)
{
    const Session& s = S();
    // A client hears only the host; the host takes from each client only its own car.
    if (key >= MAX_PLAYERS || key + 1u == s.port || (s.isHost ? key != peer : peer != 0))
        return;
    // No car publishes while its start is held, and every car's start is held
    // before the GO that ends this game's hold: a snapshot heard now left its
    // owner in the stage before and would pull the copy off its new start.
    if (s.hold) {
        s_staleSnapshots++;
        return;
    }
    RemoteCar* r = OnlinePlay_Remote(key + 1u);
    const u64 now = Now(), before = r->have ? r->receivedAt : 0;
    bool stale = false;
    if (!RemoteCar_Accept(r, data, size, now, &stale)) {
        s_staleSnapshots += stale ? 1 : 0;
        return;
    }
    if (before && now - before > kSteadySnapshotMs)
        s_copies.lateAt[key] = now;
    if (!s.isHost)
        return;
    for (u32 port = 2; port <= MAX_PLAYERS; port++)
        if ((s.in & s.present & PortBit(port)) && port != key + 1u)
            Net().sendLatest(u8(port - 1), key, data, SNAPSHOT_SIZE);
}

void PlayReady(u32 port, u32 stage)
{
    if (!S().isHost || port < 2 || port > MAX_PLAYERS || stage <= s_rounds.ready[port - 1])
        return;
    s_rounds.ready[port - 1] = stage;
    PlayHostCheckGo();
}

void PlayGo(u32 stage)
{
    const Session& s = S();
    if (s.isHost || stage <= s_rounds.goStage)
        return;
    s_rounds.goStage = stage;
    if (s.hold && stage >= s.stage)
        Release();
}

void PlayClaim(u32 port, u32 stage, u32 elapsedMs)
{
    const Session& s = S();
    if (!s.isHost || stage != s.stage || s.hold || s_rounds.decided)
        return;
    HostClaim(port, elapsedMs, Now());
}

void PlayRoundWon(u32 stage, u32 port)
{
    if (S().isHost || stage != S().stage || s_rounds.decided || port < 1 || port > MAX_PLAYERS)
        return;
    Decide(port);
}

void PlayPickup(u32 port, u32 quadrant, u32 index, s32 ammo)
{
    const Session& s = S();
    if (StateManager_CurrState() != STATE_GAME_PLAY || port < 1 || port > MAX_PLAYERS || port == s.port)
        return;
    u32 count;
    QuadItem* items = QuadItems(quadrant, &count);
    if (!items || index >= count)
        return;
    QuadItem* spawner = &items[index];
    ItemThing* item = LiveItem(spawner);
    if (OnlineSpawn_ScriptSpawn() && Port_TriggerItemWatched(spawner, 0)) {
        if (SharedTaken(spawner))
            return;
        NoteShared(spawner);
        spawner->spawned = 1;
        spawner->timer = 0;
        CarA* local = CarOf(OnlineSpawn_LocalPlayer());
        if (item && local) {
            Apply(local, item);
            return;
        }
        Port_TriggerItemWatched(spawner, 1);
        if (local) {
            if (const ItemRecord* rec = DataSpan_Whole<ItemRecord>(spawner->record))
                local->pickupId = rec->names;
        } else if (item) {
            Item_Release(&item->base);
        }
        return;
    }
    CarA* car = CarOf(OnlineSpawn_Player(port));
    if (!car)
        return;
    if (item) {
        Apply(car, item);
        return;
    }
    ItemRecord* rec = const_cast<ItemRecord*>(DataSpan_Whole<ItemRecord>(spawner->record));
    WildCardRack* rack = RackOf(car);
    if (rec && rec->weapon && ammo > 0 && rack)
        WildCardRack_Add(&rack->base, rec, ammo);
}

void PlayAlive(u32 port, u32 stage, u32 alive)
{
    const Session& s = S();
    if (port < 1 || port > MAX_PLAYERS || port == s.port || stage != s.stage)
        return;
    RemoteCar_SetAlive(OnlinePlay_Remote(port), alive != 0);
    if (s.isHost && alive)
        Round_NewLife(&s_rounds.kills, port);
}

bool PlayKilled(u32 sender, u32 stage, u32 killer)
{
    const Session& s = S();
    if (stage != s.stage)
        return false;
    // A client's word counts once per life of its car, for a killer of the session.
    if (s.isHost && !Round_TakeKill(&s_rounds.kills, sender, killer, s.present))
        return false;
    Credit(killer);
    return true;
}

void PlayRoundOver(u32 stage, u32 winner, const s32* kills, const u32* points)
{
    const Session& s = S();
    if (s.isHost || stage != s.stage || s.hold)
        return;
    for (u32 port = 1; port <= MAX_PLAYERS; port++) {
        Player* p = s.present & PortBit(port) ? OnlineSpawn_Player(port) : nullptr;
        if (!p)
            continue;
        p->kills = kills[port - 1];
        p->stuntPoints = points[port - 1];
        p->scoreDirty = 1;
    }
    char who[12];
    WinnerText(winner, who, sizeof who);
    Port_Log("online: the host ended the round, winner %s", who);
    LogResult(winner, kills, points);
    // After a ROUND WON the round ended here already: a second end would be
    // left pending and end the next round as soon as it began.
    if (!s_rounds.decided)
        GameRules_ForceRoundEnd(winner >= 1 && winner <= MAX_PLAYERS ? winner : u32(-1));
}

} // namespace PortOnline

using namespace PortOnline;

void OnlinePlay_ForgetSharedItems() { s_numSharedTaken = 0; }

void Port_OnlineLevelStarted()
{
    ScriptDump();
    const Session& s = S();
    if (s.state != STATE_PLAYING)
        return;
    s32 progression = 0, level = 0;
    CurrentProgression(&progression, &level);
    Port_Log("online: level ready: progression %d, port %d, %d human cars", progression, s32(s.port),
             s32(PlayerManager_PlayerHumanCount()));
    u32 v[7];
    for (u32 k = 0; k < 7; k++)
        v[k] = GameSettings_GetCodeVariable(s32(300 + k), 0);
    Port_Log("online: rules %u mode %u time %u kills %u points %u rounds %u wins %u", v[0], v[1], v[2], v[3], v[4],
             v[5], v[6]);
    if (TileCar* script = OnlineSpawn_ScriptSpawn())
        if (const TileCar* own = Port_OnlineSpawnOf(s.port))
            script->car = own->car;
    BeginStage();
}

void Port_OnlineRoundReset()
{
    if (S().state == STATE_PLAYING)
        BeginStage();
}

s32 Port_OnlineHoldRoundComplete(u32 number)
{
    const Session& s = S();
    if (s.state != STATE_PLAYING)
        return 0;
    if (number == s.port)
        ClaimFinish();
    return 1;
}

s32 Port_OnlineRoundOver(s32 forced, s32 winner)
{
    const Session& s = S();
    if (s.state != STATE_PLAYING)
        return 0;
    // A client's round ends when the host's ROUND OVER or ROUND WON forces it.
    if (!s.isHost)
        return forced ? 0 : 1;
    // The host's end counts for everyone, also one that its finish result forced.
    if (s_rounds.overSent)
        return 0;
    s_rounds.overSent = 1;
    u8 buf[ROUND_OVER_BUFFER] = {MSG_ROUND_OVER};
    PutU32(buf + 1, s.stage);
    const u32 wire = winner >= 1 && winner <= s32(MAX_PLAYERS) ? u32(winner) : kNoWinner;
    buf[5] = u8(wire);
    s32 kills[MAX_PLAYERS] = {};
    u32 points[MAX_PLAYERS] = {};
    for (u32 port = 1; port <= MAX_PLAYERS; port++) {
        if (const Player* p = OnlineSpawn_Player(port)) {
            kills[port - 1] = p->kills;
            points[port - 1] = p->stuntPoints;
        }
        PutU32(buf + 6 + 8 * (port - 1), u32(kills[port - 1]));
        PutU32(buf + 10 + 8 * (port - 1), points[port - 1]);
    }
    Send(NET_PEER_ALL, buf, 70);
    char why[32];
    RoundEndReason(forced, winner, why, sizeof why);
    Port_Log("online: round over after %.1f s: %s", double(Now() - s_rounds.goTick) / 1000.0, why);
    LogResult(wire, kills, points);
    PlayTestRoundOver();
    return 0;
}

s32 Port_OnlineCarKilled(Player* victim, Player* killer)
{
    const Session& s = S();
    if (s.state != STATE_PLAYING)
        return 0;
    if (!victim || victim != OnlineSpawn_LocalPlayer())
        return 1;
    if (killer && killer->port >= 1 && killer->port <= s32(MAX_PLAYERS) &&
        OnlineSpawn_Player(u32(killer->port)) == killer) {
        const u8 port[1] = {u8(killer->port)};
        SendStaged(Upstream(), MSG_KILLED, port, 1);
    }
    return 0;
}

s32 Port_OnlinePickup(CarA* car, ItemThing* item)
{
    const Session& s = S();
    if (s.state != STATE_PLAYING || s_rounds.applyingPickup || !car || !item)
        return 0;
    const Player* p = car->base.player.get();
    if (!p || !Player_IsHuman(p))
        return 0;
    if (p != OnlineSpawn_LocalPlayer())
        return 1;
    const QuadItem* spawner = item->spawner.get();
    u32 quadrant, index;
    if (!spawner || !FindSpawner(spawner, &quadrant, &index))
        return 0;
    u8 buf[8] = {MSG_PICKUP, u8(s.port), u8(quadrant), u8(quadrant >> 8), u8(index), u8(index >> 8),
                 u8(u16(item->ammo)), u8(u16(item->ammo) >> 8)};
    Send(Upstream(), buf, sizeof buf);
    if (OnlineSpawn_ScriptSpawn() && Port_TriggerItemWatched(const_cast<QuadItem*>(spawner), 0))
        NoteShared(spawner);
    return 0;
}
