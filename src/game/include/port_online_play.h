// port_online_play.h -- the parts of online play in step that are plain
// rules over numbers: the car snapshot on the wire and its checks, how a
// remote copy follows its owner's snapshots, the host's start and finish
// timing, kills counted once per life, and the item contents every machine
// draws alike. The session feeds them its messages and clock.
#pragma once

#include "common.h"

struct CarA;

// ---------------------------------------------------------------------------
// Car snapshots.

/** Bytes of a snapshot on the wire. */
constexpr u32 SNAPSHOT_SIZE = 76;
/** Snapshot flags: fire was pressed since the last one; the sender plays without ammunition cost. */
constexpr u8 SNAPSHOT_FIRE = 1, SNAPSHOT_NO_AMMO_COST = 2;

/** One snapshot of a car, as its owner publishes it 30 times a second. */
struct CarSnapshot {
    u32 seq;
    Vector4 pos, vel;        // x, y, z
    Quaternion quat;         // x, y, z, w here; w first on the wire
    Vector4 angularMomentum; // x, y, z
    s32 health;
    u32 buttons; // every button held since the last snapshot
    s8 stickX, stickY;
    u8 throttle, brake;
    u8 flags;
    u8 slot; // the weapon rack's current slot
    s16 ammo;
    u32 points;
};

/** Writes `s` in its 76-byte little-endian form. */
void Snapshot_Write(const CarSnapshot& s, u8 out[SNAPSHOT_SIZE]);

/**
 * Reads a snapshot from `size` bytes, refusing a short one and any value not
 * finite or out of range: a position component at or above 1,000,000 in
 * magnitude, velocity at or above 100,000, angular momentum at or above
 * 10,000,000, a quaternion component at or above 2, or a quaternion shorter
 * than 0.5.
 * \returns whether `*out` holds a usable snapshot.
 */
bool Snapshot_Read(const u8* p, u32 size, CarSnapshot* out);

/** What this machine holds of another port's car. */
struct RemoteCar {
    s32 have; // a snapshot was accepted
    u32 seq;
    u64 receivedAt; // ms
    CarSnapshot snap; // the last accepted, its quaternion normalised
    u32 buttons;      // accumulated until the copy consumes them
    u8 dead, killed, respawn;
};

/**
 * Takes a snapshot for the copy: refused when it does not read (above) or,
 * once one was taken, when its sequence number is not above the last (a
 * stale one: `*stale` is then set, when given).
 * \returns whether it was taken.
 */
bool RemoteCar_Accept(RemoteCar* r, const u8* payload, u32 size, u64 now, bool* stale = nullptr);

/** The owner says its car appeared (alive) or is gone; an appearance takes the next snapshot whatever its number. */
void RemoteCar_SetAlive(RemoteCar* r, bool alive);

/**
 * How far ahead of a snapshot its copy aims, in seconds: its age plus the
 * link's delay, at most 0.3. On the host the snapshot crossed one link (half
 * its round trip); on a client it crossed two, the sender's and its own.
 */
f32 Snapshot_Lead(u64 now, u64 receivedAt, u32 rttMs, bool onHost);

/**
 * The place a snapshot gives for `car`: its position as it would be with its
 * engine's body offset. A car on its side that its player tilts moves its
 * position (the point it turns about) out past the edge of its box, not its
 * box; a copy, tilted or not by itself, must put its box where the owner's
 * is, or a tilt would pull it three units into the ground.
 */
Vector4 Snapshot_CarPlace(const CarA* car);

/** Moves `car` so that Snapshot_CarPlace gives `place`, with its body offset and turn as they are. */
void Snapshot_PutCar(CarA* car, Vector4 place);

/** A copy's place and velocity after one frame of following its snapshot. */
struct CarFollow {
    Vector4 pos, vel;
    bool snapped; // placed at the target instead of pulled toward it
};

/**
 * Moves a copy at `pos` with `vel` toward the snapshot extrapolated by `lead`:
 * snapped there when far behind (over 60 units, and over half its speed in
 * units) or when the frame is long, else pulled by 6 dt of the error with its
 * velocity eased toward the snapshot's.
 */
CarFollow Snapshot_Follow(Vector4 pos, Vector4 vel, const CarSnapshot& s, f32 lead, f32 dt);

/**
 * How far a copy at `at` is from where its owner has the car now: the
 * snapshot's position moved on by its velocity for the snapshot's age (the
 * link's delay left out).
 */
f32 Snapshot_CopyOff(const RemoteCar& r, Vector4 at, u64 now);

/**
 * Distances of copies from their owners' cars, kept as a histogram so that
 * their percentiles need no list: steps of OFF_BY_STEP, the last bin holding
 * everything beyond.
 */
constexpr u32 OFF_BY_BINS = 4096;
constexpr f32 OFF_BY_STEP = 0.01f;
struct OffBy {
    u32 count;
    u32 bins[OFF_BY_BINS];
};
void OffBy_Add(OffBy* o, f32 distance);
/** The distance that `fraction` of the samples do not exceed (to a step); 0 without samples. */
f32 OffBy_Percentile(const OffBy& o, f32 fraction);

/** The copy's orientation turned toward the snapshot's by min(1, 10 dt), the short way round. */
Quaternion Snapshot_TurnToward(Quaternion car, Quaternion snap, f32 dt);

/**
 * The ammunition a copy keeps in the snapshot's slot: the snapshot's when the
 * copy has less, or more than three shots more; else its own, so that it can
 * fire the shots its owner spent.
 */
s32 Snapshot_CopyAmmo(s32 local, s32 snap, u32 perShot);

/** Whether the copy holds fire: while it has at least one shot more than its owner. */
bool Snapshot_ReplayFire(s32 local, s32 snap, u32 perShot);

// ---------------------------------------------------------------------------
// Rounds.

/** A start is released for everyone at most this long after it was held. */
constexpr u64 ROUND_READY_WAIT_MS = 30000;

/**
 * Whether the host may send GO for `stage`: every port 2 to 8 of `in` has
 * reported that stage ready (`ready` by port - 1), or 30 s have passed since
 * the hold began.
 */
bool Round_GoDue(u64 now, u64 holdSince, const u32 ready[8], u8 in, u32 stage);

/** When the host releases itself after its GO: half the slowest client's round trip and 1 ms later. */
u64 Round_HostGoAt(u64 now, u32 maxRttMs);

/** The host's finish claims of one stage: the first opens a window; the smallest time in it wins. */
struct ClaimWindow {
    u64 deadline = 0; // 0: no claim yet
    u32 bestElapsed = 0xFFFFFFFFu;
    u32 bestPort = 0;
    u8 claimed = 0; // ports that claimed, one claim each
};

/** Records port's claim of `elapsed` ms since the go; a port's second claim of the stage is ignored. */
void Round_Claim(ClaimWindow* w, u32 port, u32 elapsed, u64 now, u32 maxRttMs);

/** Whether the window has closed with a winner, which goes to `*port`. */
bool Round_ClaimDecided(const ClaimWindow& w, u64 now, u32* port);

/**
 * Kills a client reports, taken at most once per life of its car: a life
 * begins at the stage's start and at each appearance of the car.
 */
struct KillLedger {
    u8 spent = 0; // ports whose car already reported a kill in this life
};
/** A port's car appeared again: its next kill counts. */
void Round_NewLife(KillLedger* k, u32 port);
/** A stage began: every car's next kill counts. */
void Round_NewStage(KillLedger* k);
/** Whether a KILLED from `sender` naming `killer` counts (and is passed on): once per life, for a killer in `present`. */
bool Round_TakeKill(KillLedger* k, u32 sender, u32 killer, u8 present);

/** The contents of item spawn `index` of `quadrant` drawn from the level's seed: in [min, max), or min when the range is empty. */
s32 Round_ItemRandom(u32 seed, s32 min, s32 max, u32 quadrant, u32 index);

/** The level's seed, given by the session when a level starts; online items draw from it. */
void OnlinePlay_SetLevelSeed(u32 seed);

// ---------------------------------------------------------------------------
// Remote cars.

/** What this machine holds of port `port`'s car (1 to 8); null for another number. The session's receive path fills it. */
RemoteCar* OnlinePlay_Remote(u32 port);
/** Every remote car record cleared: a stage begins. */
void OnlinePlay_ForgetRemotes();
/** The shared mode's record of item spawns already taken is cleared: a level loads. */
void OnlinePlay_ForgetSharedItems();
