// port_online_spawn.h -- start places for up to eight players on levels made
// for four: which port a start belongs to, the extra and borrowed starts of
// online play, and the search for a free spot near a start that the level
// tools share: ground level with the start, clear of walls and of the cars
// already placed.
#pragma once

#include "common.h"

struct TileCar;

/** A start already taken: its place on the ground plane and its rotation. */
struct SpawnTaken {
    f32 x, z;
    Matrix4 mtx;
};

/** A car's rectangle on the ground: centre, unit width and length axes, half extents. */
struct SpawnFootprint {
    s32 have;
    f32 cx, cz;
    f32 ax, az; // along the car's width
    f32 bx, bz; // along its length
    f32 hx, hz;
    f32 y;
};

/** What a search found: the place, and the radius and bearing (b x 45 degrees) it was found at. */
struct SpawnPlace {
    Vector4 pos;
    u32 radius;
    u32 bearing;
};

/** The room a car takes: the spawn envelope's x extent (width) and z extent (length). */
struct SpawnRoom {
    f32 width, length;
};

/** Radii and bearing orders of the searches (bearing b means b x 45 degrees). */
constexpr f32 SPAWN_SHARED_RADII[7] = {30, 40, 55, 70, 90, 120, 160};
constexpr u8 SPAWN_SHARED_BEARINGS[8] = {0, 4, 7, 5, 6, 1, 3, 2};
constexpr u8 SPAWN_EXTRA_BEARINGS[8] = {4, 0, 3, 5, 1, 7, 2, 6};

/** The room of every car the registry counts, measured on first use (Port_SpawnEnvelope). */
SpawnRoom Spawn_CarRoom();

/**
 * The ground under (x, z), from a terrain ray cast straight down 40 units from
 * (x, y, z) that must meet a surface whose normal's y is at least 0.9.
 * \returns whether there is such ground; its height goes to `*ground`.
 */
bool Spawn_Ground(f32 x, f32 y, f32 z, f32* ground);

/** A car's footprint at (x, z) turned by `m`'s rows 0 and 2, grown by `gap` on each axis. */
SpawnFootprint Spawn_Footprint(f32 x, f32 z, const Matrix4& m, f32 gap, SpawnRoom room);

/** Whether two footprints overlap; touching counts as overlapping. */
bool Spawn_Overlap(const SpawnFootprint& a, const SpawnFootprint& b);

/**
 * A free spot near the start `base`: the first of `numRadii` radii, each tried
 * at the 8 bearings in `bearings`' order, whose footprint (with `gap`) keeps
 * off the `numTaken` taken spots, whose ground and corners lie within 5 of
 * the start's ground, that the start sees along the ground, and that has
 * `room` free along x and z.
 *
 * \returns whether a spot was found; it goes to `*out`, at the start's height
 *          plus the rise of the ground.
 * \threadsafety Main thread: it casts terrain rays over the loaded world.
 */
bool Spawn_FindSpot(const TileCar& base, const u8 bearings[8], const f32* radii, u32 numRadii,
                    const SpawnTaken* taken, u32 numTaken, f32 room, f32 gap, SpawnRoom car, SpawnPlace* out);

/**
 * The facts of the session that the starts depend on, given by the session
 * when a level starts: this machine's port and the ports that take part (bit
 * p - 1 for port p).
 */
void OnlineSpawn_SetSession(u32 ownPort, u8 inPorts);

/** This machine's port in the session (1 is the host); 0 offline. */
u32 OnlineSpawn_OwnPort();

struct Player;
/** The player record of port 1 to 8 in this level; null for none or another port. */
Player* OnlineSpawn_Player(u32 port);
/** The local player's record in this level; null until it is made. */
Player* OnlineSpawn_LocalPlayer();
/** The level's own first start in the shared mode (every player at one start); null otherwise. */
TileCar* OnlineSpawn_ScriptSpawn();
/** Whether `bytes` bytes at handle `h` lie in the shared mode's start table, which stands in the world's place. */
bool OnlineSpawn_HoldsRange(u32 h, u64 bytes);
