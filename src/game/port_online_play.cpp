// port_online_play.cpp -- online play's rules over numbers: snapshots on the
// wire, how copies follow them, the start and finish timing of a stage,
// kills once per life and the items every machine draws alike.
#include "port_online_play.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <SDL3/SDL.h>

#include "cara.h"
#include "components.h"
#include "data_span.h"
#include "game_settings.h"
#include "math3d.h"
#include "net.h"
#include "player.h"
#include "port_online_local.h"
#include "port_online_spawn.h"
#include "services.h"
#include "thing.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

namespace {

// Carries a car's state between machines and moves the local copies of other players' cars after
// it. Bytes from the network pass through Snapshot_Read and RemoteCar_Accept into s_remote, and
// Port_OnlineRemoteControl turns the newest entry into inputs, ammo, motion and placement for that
// player's car. The helpers for rounds, kills and claims keep no state here: the caller passes the
// ledger or window and the clock. Online item draws depend on s_levelSeed, so it must be set
// before the first one.
u32 s_levelSeed;
// Indexed by port - 1, for ports 1 to 8.
RemoteCar s_remote[8];
constexpr u8 kPressed = 255;
constexpr u32 kRackSlots = 12;

// Little-endian fields, whatever the host's order.
void PutU32(u8* p, u32 v)
{
    for (int i = 0; i < 4; i++)
        p[i] = u8(v >> (8 * i));
}
u32 GetU32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void PutF32(u8* p, f32 f)
{
    u32 v;
    memcpy(&v, &f, 4);
    PutU32(p, v);
}
f32 GetF32(const u8* p)
{
    const u32 v = GetU32(p);
    f32 f;
    memcpy(&f, &v, 4);
    return f;
}

// Every component finite and below `limit` in magnitude (NaN fails).
bool Within(const f32* v, int n, f32 limit)
{
    // Written as !(a < b) instead of a >= b, because comparisons with NaN are false and the other
    // form would let it through.
    for (int i = 0; i < n; i++)
        if (!(std::fabs(v[i]) < limit))
            return false;
    return true;
}

f32 Length3(Vector4 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

// ---------------------------------------------------------------------------
// Snapshots.

void Snapshot_Write(const CarSnapshot& s, u8 out[SNAPSHOT_SIZE])
{
    PutU32(out, s.seq);
    // The quaternion goes out w first, while the struct holds x, y, z, w; Snapshot_Read must undo
    // the same order.
    const f32 floats[13] = {s.pos.x, s.pos.y, s.pos.z, s.vel.x, s.vel.y, s.vel.z, s.quat.w, s.quat.x, s.quat.y,
                            s.quat.z, s.angularMomentum.x, s.angularMomentum.y, s.angularMomentum.z};
    // Thirteen floats fill bytes 4 to 55, so health starts at 56.
    for (int i = 0; i < 13; i++)
        PutF32(out + 4 + 4 * i, floats[i]);
    PutU32(out + 56, u32(s.health));
    PutU32(out + 60, s.buttons);
    out[64] = u8(s.stickX);
    out[65] = u8(s.stickY);
    out[66] = s.throttle;
    out[67] = s.brake;
    out[68] = s.flags;
    out[69] = s.slot;
    out[70] = u8(u16(s.ammo));
    out[71] = u8(u16(s.ammo) >> 8);
    PutU32(out + 72, s.points);
}

bool Snapshot_Read(const u8* p, u32 size, CarSnapshot* out)
{
    // A longer payload passes and its tail is ignored. On each failure *out stays untouched.
    if (!p || size < SNAPSHOT_SIZE)
        return false;
    f32 f[13];
    for (int i = 0; i < 13; i++)
        f[i] = GetF32(p + 4 + 4 * i);
    if (!Within(f, 3, 1e6f) || !Within(f + 3, 3, 1e5f) || !Within(f + 6, 4, 2.0f) || !Within(f + 10, 3, 1e7f))
        return false;
    // A quaternion this short has no usable direction. Refusing it also keeps the length that
    // RemoteCar_Accept divides by at 0.5 or more.
    const f32 qlen = std::sqrt(f[6] * f[6] + f[7] * f[7] + f[8] * f[8] + f[9] * f[9]);
    if (qlen < 0.5f)
        return false;
    CarSnapshot s{};
    s.seq = GetU32(p);
    s.pos = {f[0], f[1], f[2], 1.0f};
    s.vel = {f[3], f[4], f[5], 0.0f};
    s.quat = {f[7], f[8], f[9], f[6]};
    s.angularMomentum = {f[10], f[11], f[12], 0.0f};
    s.health = s32(GetU32(p + 56));
    s.buttons = GetU32(p + 60);
    s.stickX = s8(p[64]);
    s.stickY = s8(p[65]);
    s.throttle = p[66];
    s.brake = p[67];
    s.flags = p[68];
    s.slot = p[69];
    // Going through u16 and then s16 restores the sign: bytes FF FF give 65535, then -1.
    s.ammo = s16(u16(p[70] | p[71] << 8));
    s.points = GetU32(p + 72);
    *out = s;
    return true;
}

bool RemoteCar_Accept(RemoteCar* r, const u8* payload, u32 size, u64 now, bool* stale)
{
    CarSnapshot s;
    if (!Snapshot_Read(payload, size, &s))
        return false;
    // Repeated and late packets are dropped. Without a held snapshot any sequence number is taken.
    // The flag is only ever set here, so the caller clears it beforehand, and a malformed packet
    // leaves it alone.
    if (r->have && s.seq <= r->seq) {
        if (stale)
            *stale = true;
        return false;
    }
    const f32 len = std::sqrt(s.quat.x * s.quat.x + s.quat.y * s.quat.y + s.quat.z * s.quat.z + s.quat.w * s.quat.w);
    s.quat = {s.quat.x / len, s.quat.y / len, s.quat.z / len, s.quat.w / len};
    r->have = 1;
    r->seq = s.seq;
    r->receivedAt = now;
    r->snap = s;
    // Buttons accumulate until Port_OnlineRemoteControl consumes them, so a short press survives
    // when a newer snapshot replaces the one that carried it.
    r->buttons |= s.buttons;
    return true;
}

void RemoteCar_SetAlive(RemoteCar* r, bool alive)
{
    // Clearing `killed` lets Port_OnlineRemoteControl play one death for this life. Dropping
    // `have` on a new life keeps the old life's last snapshot from pulling the new car back to
    // where it died.
    r->dead = alive ? 0 : 1;
    r->killed = 0;
    r->respawn = alive ? 1 : 0;
    if (alive)
        r->have = 0;
}

f32 Snapshot_Lead(u64 now, u64 receivedAt, u32 rttMs, bool onHost)
{
    // The comparison guards the unsigned subtraction, which would wrap if the receipt time were
    // ahead of now.
    const f32 age = now > receivedAt ? f32(now - receivedAt) / 1000.0f : 0.0f;
    // Half a round trip stands for one link, a whole one for two. A snapshot 50 ms old at 80 ms
    // round trip leads by 0.09 s on the host and 0.13 s on a client; the cap of 0.3 s limits how
    // far a stalled copy is extrapolated.
    const f32 link = f32(rttMs) / (onHost ? 2000.0f : 1000.0f);
    return std::min(age + link, 0.3f);
}

namespace {
// How far the car's body offset has moved its position from where its engine's offset puts it, in world space.
Vector4 TiltShift(const CarA* car)
{
    const CarAInfo* info = car->vehicleIface.get();
    const CarAEngine* engine = info ? info->engine.get() : nullptr;
    if (!engine)
        return Vector4{};
    const Vector4 d{car->bodyOffset.x - engine->bodyOffset[0], car->bodyOffset.y - engine->bodyOffset[1],
                    car->bodyOffset.z - engine->bodyOffset[2], 0.0f};
    Vector4 w;
    XformVecOrientation(&car->base.mtxRows, &d, &w);
    return w;
}
} // namespace

Vector4 Snapshot_CarPlace(const CarA* car)
{
    // Snapshots carry this place instead of the raw position, so owner and copy may tilt
    // differently and still agree on it.
    const Vector4 p = car->base.pos();
    const Vector4 w = TiltShift(car);
    return Vector4{p.x + w.x, p.y + w.y, p.z + w.z, p.w};
}

void Snapshot_PutCar(CarA* car, Vector4 place)
{
    // Inverse of Snapshot_CarPlace. The shift is turned by the car's current matrix, so the matrix
    // must be up to date before this call.
    const Vector4 w = TiltShift(car);
    car->base.pos() = Vector4{place.x - w.x, place.y - w.y, place.z - w.z, car->base.pos().w};
}

CarFollow Snapshot_Follow(Vector4 pos, Vector4 vel, const CarSnapshot& s, f32 lead, f32 dt)
{
    const Vector4 target{s.pos.x + s.vel.x * lead, s.pos.y + s.vel.y * lead, s.pos.z + s.vel.z * lead, 1.0f};
    const Vector4 e{target.x - pos.x, target.y - pos.y, target.z - pos.z, 0.0f};
    const f32 error = Length3(e), speed = Length3(s.vel);
    CarFollow f{};
    // Jumps only when the gap is both over 60 units and more than half a second of travel: a gap
    // of 80 snaps at speed 100 but is eased at speed 200. A frame longer than 1/6 s also jumps,
    // since the pull below would overshoot the target.
    if ((error > 60.0f && error > speed / 2.0f) || 6.0f * dt > 1.0f) {
        f.pos = target;
        f.vel = s.vel;
        f.snapped = true;
        return f;
    }
    // At 60 Hz the copy closes a tenth of the position gap per frame and about 0.13 of the
    // velocity gap. Only `ease` needs the clamp, as the branch above already keeps `pull` within
    // 1.
    const f32 pull = 6.0f * dt, ease = std::min(1.0f, 8.0f * dt);
    f.pos = {pos.x + e.x * pull, pos.y + e.y * pull, pos.z + e.z * pull, pos.w};
    f.vel = {vel.x + (s.vel.x - vel.x) * ease, vel.y + (s.vel.y - vel.y) * ease, vel.z + (s.vel.z - vel.z) * ease,
             vel.w};
    return f;
}

f32 Snapshot_CopyOff(const RemoteCar& r, Vector4 at, u64 now)
{
    // Only the time since receipt is counted, without the link time that Snapshot_Lead adds.
    const f32 age = now > r.receivedAt ? f32(now - r.receivedAt) / 1000.0f : 0.0f;
    const Vector4 owner{r.snap.pos.x + r.snap.vel.x * age, r.snap.pos.y + r.snap.vel.y * age,
                        r.snap.pos.z + r.snap.vel.z * age, 0.0f};
    return Length3(Vector4{owner.x - at.x, owner.y - at.y, owner.z - at.z, 0.0f});
}

void OffBy_Add(OffBy* o, f32 distance)
{
    // A distance past the bins, or not a number, counts in the last.
    const f32 step = distance / OFF_BY_STEP;
    // The range is tested before the cast because converting an out-of-range float to unsigned is
    // undefined.
    const u32 bin = step >= 0.0f && step < f32(OFF_BY_BINS - 1) ? u32(step) : OFF_BY_BINS - 1;
    o->bins[bin]++;
    o->count++;
}

f32 OffBy_Percentile(const OffBy& o, f32 fraction)
{
    // The answer is the upper edge of a bin, not an exact distance; with no samples it is 0.
    if (!o.count)
        return 0.0f;
    // The smallest bin by whose end `fraction` of the samples are counted (a
    // hair less, so that 0.99f of 100 is the 99th sample, not the 100th).
    const f64 wanted = f64(fraction) * o.count * (1.0 - 1e-6);
    u64 seen = 0;
    for (u32 i = 0; i < OFF_BY_BINS; i++) {
        seen += o.bins[i];
        // Requiring `seen` keeps a fraction of 0 from answering with an empty first bin.
        if (seen && f64(seen) >= wanted)
            return f32(i + 1) * OFF_BY_STEP;
    }
    return f32(OFF_BY_BINS) * OFF_BY_STEP;
}

Quaternion Snapshot_TurnToward(Quaternion car, Quaternion snap, f32 dt)
{
    // A quaternion and its negative are the same rotation; flipping the sign makes the blend take
    // the shorter way round.
    if (car.x * snap.x + car.y * snap.y + car.z * snap.z + car.w * snap.w < 0.0f)
        snap = {-snap.x, -snap.y, -snap.z, -snap.w};
    // About a sixth of the way per frame at 60 Hz, and the whole way from 0.1 s upwards. The
    // linear blend shortens the quaternion, hence the normalising below.
    const f32 k = std::min(1.0f, 10.0f * dt);
    Quaternion q{car.x + (snap.x - car.x) * k, car.y + (snap.y - car.y) * k, car.z + (snap.z - car.z) * k,
                 car.w + (snap.w - car.w) * k};
    const f32 len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0.001f)
        q = {q.x / len, q.y / len, q.z / len, q.w / len};
    return q;
}

// Keeps the copy's own count while it is at most three shots behind in spending, so
// Snapshot_ReplayFire can work the difference off. With 2 per shot and the owner at 10, a local 16
// stays, while 17 or 8 becomes 10.
s32 Snapshot_CopyAmmo(s32 local, s32 snap, u32 perShot)
{
    // In 64 bits: three shots of a large per-shot count do not wrap.
    return local < snap || s64(local) - snap > 3 * s64(perShot) ? snap : local;
}

bool Snapshot_ReplayFire(s32 local, s32 snap, u32 perShot)
{
    // With 2 per shot and the owner at 10, a local 12 fires and 11 does not. A cost of 0 is
    // excluded, or equal counts would keep firing.
    return perShot >= 1 && s64(local) - snap >= s64(perShot);
}

// ---------------------------------------------------------------------------
// Rounds.

bool Round_GoDue(u64 now, u64 holdSince, const u32 ready[8], u8 in, u32 stage)
{
    // Once the wait is over the stage starts even if some port never reported.
    if (now >= holdSince && now - holdSince >= ROUND_READY_WAIT_MS)
        return true;
    // Starts at 2 because port 1 is the host. Ports outside `in` are skipped, and a report for a
    // later stage counts too.
    for (u32 port = 2; port <= 8; port++)
        if ((in >> (port - 1)) & 1 && ready[port - 1] < stage)
            return false;
    return true;
}

// The host waits about as long as GO takes to reach the slowest client: at 1000 with a 90 ms round
// trip it starts at 1046. The added 1 also keeps the result from being 0, which callers read as no
// start set.
u64 Round_HostGoAt(u64 now, u32 maxRttMs) { return now + maxRttMs / 2 + 1; }

void Round_Claim(ClaimWindow* w, u32 port, u32 elapsed, u64 now, u32 maxRttMs)
{
    // Each port may claim once per window, so a repeat cannot better its time.
    if (port < 1 || port > 8 || (w->claimed >> (port - 1)) & 1)
        return;
    w->claimed |= u8(1u << (port - 1));
    // The first claim opens the window and later ones do not extend it. At a 100 ms round trip it
    // lasts 110 ms, in which a claim of 40950 ms still beats an earlier arrival of 41000 ms.
    if (!w->deadline)
        w->deadline = now + maxRttMs / 2 + 60;
    // Equal times keep the earlier claim.
    if (elapsed < w->bestElapsed) {
        w->bestElapsed = elapsed;
        w->bestPort = port;
    }
}

bool Round_ClaimDecided(const ClaimWindow& w, u64 now, u32* port)
{
    // A deadline of 0 means nobody has claimed. Once due, this stays true until the caller clears
    // the deadline, and *port is written only then.
    if (!w.deadline || now < w.deadline)
        return false;
    *port = w.bestPort;
    return true;
}

void Round_NewLife(KillLedger* k, u32 port)
{
    // Clears the bit that Round_TakeKill set, so the port's next death can be credited again.
    if (port >= 1 && port <= 8)
        k->spent &= u8(~(1u << (port - 1)));
}

void Round_NewStage(KillLedger* k) { k->spent = 0; }

bool Round_TakeKill(KillLedger* k, u32 sender, u32 killer, u8 present)
{
    // The ledger is kept by sender, the port whose car died, not by killer. If port 3 reports its
    // death twice, the second is refused until Round_NewLife for port 3 or a new stage.
    if (sender < 1 || sender > 8 || killer < 1 || killer > 8 || !((present >> (killer - 1)) & 1) ||
        (k->spent >> (sender - 1)) & 1)
        return false;
    k->spent |= u8(1u << (sender - 1));
    return true;
}

s32 Round_ItemRandom(u32 seed, s32 min, s32 max, u32 quadrant, u32 index)
{
    // An empty range yields min and avoids a modulo by zero.
    if (min >= max)
        return min;
    // Depends on the arguments alone, with no running state, so machines agree even if they ask in
    // different orders. The upper end is exclusive: 3 to 7 gives 3, 4, 5 or 6.
    u32 x = index * 40503u ^ seed ^ quadrant * 0x9E3779B1u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The range may span more than s32 holds: counted in unsigned 32 bits.
    const u32 range = u32(max) - u32(min);
    return s32(u32(min) + x % range);
}

void OnlinePlay_SetLevelSeed(u32 seed) { s_levelSeed = seed; }

s32 Port_OnlineItemRandom(s32 lo, s32 hi, u32 quadrant, u32 index)
{
    // Outside online play the game's own generator is used, with empty or reversed ranges answered
    // by lo.
    if (!Port_OnlineActive())
        return hi > lo ? RandomNumberGenerator_GetRandomInteger(lo, hi) : lo;
    return Round_ItemRandom(s_levelSeed, lo, hi, quadrant, index);
}

// ---------------------------------------------------------------------------
// Remote cars.

RemoteCar* OnlinePlay_Remote(u32 port) { return port >= 1 && port <= 8 ? &s_remote[port - 1] : nullptr; }

void OnlinePlay_ForgetRemotes()
{
    // Also drops `have`, so copies are not pulled towards places from an earlier stage.
    for (RemoteCar& r : s_remote)
        r = RemoteCar{};
}

namespace {

/** The copy's weapon rack follows its owner's slot and spends what its owner spent. */
void FollowRack(Player* p, CarA* car, const CarSnapshot& s)
{
    auto* rack = reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK));
    if (!rack || s.slot >= kRackSlots || !rack->slots[s.slot].item)
        return;
    WildCardSlot& slot = rack->slots[s.slot];
    // The scale restarts at 0 only when the slot changes, not on each frame.
    if (rack->cur != s.slot) {
        rack->cur = s.slot;
        slot.scale = 0.0f;
    }
    const ItemRecord* item = DataSpan_Whole<ItemRecord>(slot.item);
    const WeaponInfo* weapon = item ? DataSpan_Word<WeaponInfo>(item, item->weapon) : nullptr;
    const u32 perShot = weapon ? weapon->ammoPerShot : 0;
    // The count is corrected before the fire test: a copy too far off is set to the owner's count
    // and so does not fire to catch up.
    slot.ammo = s16(Snapshot_CopyAmmo(slot.ammo, s.ammo, perShot));
    // Where shots cost nothing the counts tell nothing, so the fire flag the caller took from the
    // snapshot stands. Otherwise the ammo difference replaces it.
    if (!(s.flags & SNAPSHOT_NO_AMMO_COST) && !GameSettings_IsCheatEnabled(0))
        p->buttonFire = Snapshot_ReplayFire(slot.ammo, s.ammo, perShot) ? kPressed : 0;
}

/** Seconds the copy aims ahead: the host heard the owner over one link, a client over two. */
f32 Lead(u32 port, const RemoteCar& r, u64 now)
{
    const bool host = OnlineSpawn_OwnPort() == 1;
    NetStats stats{};
    // The host reaches port n as peer n - 1; a client measures its link to the host, peer 0.
    // Without stats the lead is the snapshot's age alone.
    const u8 peer = u8(host ? port - 1 : 0);
    const u32 rtt = PortOnline::Net().getStats(peer, &stats) ? stats.rttMs : 0;
    return Snapshot_Lead(now, r.receivedAt, rtt, host);
}

} // namespace

void Port_OnlineRemoteControl(Player* player)
{
    u32 port = 0;
    for (u32 p = 1; p <= 8 && !port; p++)
        if (OnlineSpawn_Player(p) == player)
            port = p;
    // A player with no port is left alone.
    if (!port)
        return;
    RemoteCar& r = s_remote[port - 1];
    Thing* thing = player->vehicle.get();
    if (!thing) {
        // The game brings a dead car back when its player presses fire.
        player->buttonFire = r.respawn ? kPressed : 0;
        return;
    }
    // The car is back, so the respawn press must stop.
    r.respawn = 0;
    if (r.dead) {
        // The death runs once, through the thing's own impact handler with health already at 0.
        // Later frames leave the wreck to the game.
        if (!r.killed) {
            r.killed = 1;
            thing->health = 0;
            CollisionInfo hit{};
            hit.thingA = H32<Thing>::From(thing);
            hit.pos = thing->pos();
            hit.normal = thing->mtxRows.v[1];
            ThingOp<ThingImpactFn>(thing, THING_V_DYNAMIC_COLLIDE_IMPACT)(thing, &hit, 0, 0.0f);
        }
        return;
    }
    if (!r.have)
        return;
    const CarSnapshot& s = r.snap;
    player->buttonFire = s.flags & SNAPSHOT_FIRE ? kPressed : 0;
    if (player->stuntPoints != s.points) {
        player->stuntPoints = s.points;
        player->scoreDirty = 1;
    }
    player->stickX = s.stickX;
    player->stickY = s.stickY;
    player->throttle = s.throttle;
    player->brake = s.brake;
    player->buttonsHeld = r.buttons & ~2u;
    // Consumed once: a frame without a new snapshot sees no buttons held.
    r.buttons = 0;
    CarA* car = reinterpret_cast<CarA*>(thing);
    FollowRack(player, car, s);
    thing->health = s.health;

    const f32 dt = g_fDeltaTimeSec;
    // Compared by place, the form in which the owner sent its position.
    const CarFollow f = Snapshot_Follow(Snapshot_CarPlace(car), thing->vel, s, Lead(port, r, PortOnline::Now()), dt);
    thing->vel = f.vel;
    // The velocity was set from outside: the car's own drive must not pull it
    // back to the wheel speed it had (a copy that reached its owner's speed
    // late would stay in a lower gear, where the owner's light throttle cannot
    // hold that speed, and fall behind).
    CarA_ResyncWheelSpeed(car);
    car->angularMomentum = s.angularMomentum;
    thing->quat = Snapshot_TurnToward(thing->quat, s.quat, dt);
    // Rebuilt from the new rotation before Snapshot_PutCar, which reads this matrix.
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    // Placed after the turn: a tilted copy turns about a point beside its box.
    Snapshot_PutCar(car, f.pos);
}
