// port_online_spawn.cpp -- start places of online play: ports 5 to 8 borrow
// unused starts or get extra ones copied from the level's own, the shared
// mode lays eight starts out around the level's single one, and each new
// start is placed on free ground by a search around its start.
#include "port_online_spawn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "collision.h"
#include "components.h"
#include "math3d.h"
#include "player.h"
#include "port_online_play.h"
#include "port_spawn_box.h"
#include "progression.h"
#include "services.h"
#include "world.h"

namespace {

constexpr u32 kPorts = 8;
// The level's starts go into the list first, then the extras as they are placed; once it is full,
// further ones are not entered.
constexpr u32 kMaxTaken = 24;
constexpr s32 kSharedProgression = 4;
constexpr f32 kProbeLift = 15.0f; // ground is probed from this far above the start
// Counted from the raised probe, so ground is found down to 25 units below the start (15 - 40).
constexpr f32 kProbeDepth = 40.0f;
constexpr f32 kRayLift = 6.0f;    // wall rays run this far above the ground
constexpr f32 kLevelStep = 5.0f;  // the most ground may differ from the start's

// A loan of one of the world's starts. The tile keeps its own port number, so its effective port
// has to be asked of Port_OnlineTilePort, which looks here first.
struct Borrowed {
    TileCar* tile;
    u8 port;
};

// In the shared mode this becomes the world's start table itself, indexed by port - 1.
TileCar s_spawns[kPorts];
// Non-null just in the shared mode, where it points at the level's original start and also tells
// Port_OnlineLevelLoading to run ChooseSpawns.
TileCar* s_scriptSpawn;
TileCar s_extra[kPorts];
TileCar* s_extraBase[kPorts];
u32 s_numExtra;
Borrowed s_borrowed[kPorts];
u32 s_numBorrowed;
Player* s_players[kPorts];
Player* s_localPlayer;
u32 s_ownPort;
// Bit port - 1 is set for a port that takes part: port 5 is 0x10.
u8 s_in;

bool Online() { return Port_OnlineActive() != 0; }
bool In(u32 port) { return port >= 1 && port <= kPorts && (s_in >> (port - 1)) & 1; }

bool IsOurs(const TileCar* t, const TileCar* table, u32 count)
{
    return t >= table && t < table + count;
}

/** The world's own starts; null (and 0) when it has none or its table fails the checks. */
TileCar* LevelStarts(const World* world, u32* count)
{
    *count = 0;
    // The count stays 0 whenever the result is null, so callers may loop on it without testing the
    // pointer.
    if (!world || !world->numTileCars)
        return nullptr;
    TileCar* tiles = World_Table<TileCar>(world->tileCars, world->numTileCars);
    if (tiles)
        *count = world->numTileCars;
    return tiles;
}

bool HasStart(const TileCar* tiles, u32 count, u8 port)
{
    for (u32 i = 0; i < count; i++)
        if (tiles[i].port == port)
            return true;
    return false;
}

bool Lent(const TileCar* t)
{
    for (u32 i = 0; i < s_numBorrowed; i++)
        if (s_borrowed[i].tile == t)
            return true;
    return false;
}

// At most one loan is made per port in a run of Port_OnlineExpandSpawns, so eight entries are
// enough.
void Lend(TileCar* tile, u32 index, u8 port)
{
    s_borrowed[s_numBorrowed++] = {tile, port};
    Port_Log("online: port %u starts at the world's spawn %u (port %u's)", port, index, tile->port);
}

/** A start copied for another port: nothing it made or carried comes along. */
void CopyStart(TileCar* to, const TileCar& from, u8 port)
{
    *to = from;
    to->port = port;
    to->info = {};
    to->car = {};
    to->item2 = {};
    to->item = {};
    to->item2ID = 255;
    to->itemID = 255;
}

// Row 0 is the start's sideways axis and row 2 its lengthwise one, as the footprint and the search
// read them. w is set last because the position copy overwrites it.
Matrix4 StartRotation(const TileCar& t)
{
    Matrix4 m{};
    SetOrientation(&m, t.rotY, t.rotX, t.rotZ);
    m.v[3] = t.pos;
    m.v[3].w = 1.0f;
    return m;
}

// dir is the whole segment and not a unit vector: with t at 1 the ray ends at from + dir.
bool RayHits(Vector4 from, Vector4 dir)
{
    f32 t = 1.0f;
    return RayHitsTerrain_Aux3(&from, &dir, &t, nullptr) != 0;
}

// Half of this is the radius of a circle that holds the car at any heading, which is what the wall
// rays use.
f32 Diagonal(SpawnRoom r) { return std::sqrt(r.width * r.width + r.length * r.length); }

SpawnTaken Taken(const TileCar& t) { return {t.pos.x, t.pos.z, StartRotation(t)}; }

/** Every player at the level's one start: port 1 keeps it, the others are laid out around it. */
void ChooseSpawns()
{
    const SpawnRoom car = Spawn_CarRoom();
    const TileCar& start = *s_scriptSpawn;
    SpawnTaken taken[kPorts];
    u32 numTaken = 0;
    taken[numTaken++] = Taken(start);
    // The start is read from the level's original table, so writing s_spawns does not move the
    // centre of the later searches.
    s_spawns[0].pos = start.pos;
    const f32 half = Diagonal(car) / 2.0f;
    for (u32 port = 2; port <= kPorts; port++) {
        TileCar& t = s_spawns[port - 1];
        SpawnPlace place;
        // The first search wants wide margins (10 units to walls, 8 between cars). Only if it
        // finds nothing does the second settle for 1 and 2, so place comes from whichever
        // succeeded.
        if (Spawn_FindSpot(start, SPAWN_SHARED_BEARINGS, SPAWN_SHARED_RADII, 7, taken, numTaken, half + 10.0f, 8.0f,
                           car, &place) ||
            Spawn_FindSpot(start, SPAWN_SHARED_BEARINGS, SPAWN_SHARED_RADII, 7, taken, numTaken, half + 1.0f, 2.0f,
                           car, &place)) {
            t.pos = place.pos;
            taken[numTaken++] = Taken(t);
            Port_Log("online: spawn for port %u: %u units away, bearing %u", port, place.radius, place.bearing);
        } else {
            // Stacked above the start, so that the car still spawns.
            t.pos = start.pos;
            // The lift grows with the port so that stacked cars stay apart: with a length of 4,
            // port 3 is raised by 8. Such a start is not entered in taken, unlike the fallback for
            // extra starts.
            t.pos.y += f32(port - 1) * car.length;
            Port_Log("online: no clear spawn for port %u", port);
        }
    }
}

/** The smallest distance above 1 between two player starts of the level, within 18..40; 40 without a pair. */
f32 Spacing(const TileCar* tiles, u32 count)
{
    f32 best = -1.0f;
    for (u32 i = 0; i < count; i++)
        for (u32 j = i + 1; j < count; j++) {
            if (tiles[i].port < 1 || tiles[i].port > 4 || tiles[j].port < 1 || tiles[j].port > 4)
                continue;
            // Starts within 1 unit count as the same spot and are ignored. A smallest distance of
            // 12 gives 18, one of 55 gives 40.
            const f32 d = std::hypot(tiles[i].pos.x - tiles[j].pos.x, tiles[i].pos.z - tiles[j].pos.z);
            if (d > 1.0f && (best < 0.0f || d < best))
                best = d;
        }
    return best < 0.0f ? 40.0f : std::clamp(best, 18.0f, 40.0f);
}

/** Each extra start placed near the start it was copied from, clear of the level's starts and of each other. */
void ChooseExtraSpawns()
{
    u32 count;
    const TileCar* tiles = LevelStarts(g_worldData.world.get(), &count);
    const SpawnRoom car = Spawn_CarRoom();
    SpawnTaken taken[kMaxTaken];
    u32 numTaken = 0;
    // Entered before the search, so that an extra also keeps clear of the very start it was copied
    // from.
    for (u32 i = 0; i < count && numTaken < kMaxTaken; i++)
        taken[numTaken++] = Taken(tiles[i]);
    const f32 s = Spacing(tiles, count);
    // The rings scale with the level's own spacing: 18 gives radii of 36 to 126.
    const f32 radii[6] = {2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s};
    const f32 room = Diagonal(car) / 2.0f + 1.0f;
    for (u32 i = 0; i < s_numExtra; i++) {
        TileCar& t = s_extra[i];
        SpawnPlace place;
        // t still holds the position copied from its base, which makes that the centre of the
        // search until the result overwrites it.
        if (Spawn_FindSpot(t, SPAWN_EXTRA_BEARINGS, radii, 6, taken, numTaken, room, 2.0f, car, &place)) {
            t.pos = place.pos;
            Port_Log("online: spawn for port %u: %u units from port %u's, bearing %u", t.port, place.radius,
                     s_extraBase[i]->port, place.bearing);
        } else {
            t.pos.y += f32(i + 1) * s;
            Port_Log("online: no clear spawn for port %u", t.port);
        }
        if (numTaken < kMaxTaken)
            taken[numTaken++] = Taken(t);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The search.

SpawnRoom Spawn_CarRoom()
{
    f32 lo[3], hi[3];
    Port_SpawnEnvelope(lo, hi, nullptr, 1);
    return {hi[0] - lo[0], hi[2] - lo[2]};
}

bool Spawn_Ground(f32 x, f32 y, f32 z, f32* ground)
{
    Vector4 from{x, y, z, 1.0f}, dir{0.0f, -kProbeDepth, 0.0f, 0.0f};
    f32 t = 1.0f;
    CollisionInfo hit{};
    // Written as a negation so that a NaN normal is refused too. For a unit normal, 0.9 allows
    // slopes up to about 26 degrees. ground is written on success alone.
    if (!RayHitsTerrain_Aux3(&from, &dir, &t, &hit) || !(hit.normal.y >= 0.9f))
        return false;
    *ground = y - t * kProbeDepth;
    return true;
}

// The car's rectangle seen from above, turned with m. Each side grows by half the gap, so two
// footprints that just touch leave the whole gap between the cars: width 6 and gap 8 give hx 7.
SpawnFootprint Spawn_Footprint(f32 x, f32 z, const Matrix4& m, f32 gap, SpawnRoom room)
{
    SpawnFootprint f{};
    f.have = 1;
    f.cx = x;
    f.cz = z;
    // An axis that stands almost upright has no usable length in the ground plane; it falls back
    // to world x or z and avoids a division by zero.
    const f32 wl = std::hypot(m.v[0].x, m.v[0].z), ll = std::hypot(m.v[2].x, m.v[2].z);
    f.ax = wl > 0.01f ? m.v[0].x / wl : 1.0f;
    f.az = wl > 0.01f ? m.v[0].z / wl : 0.0f;
    f.bx = ll > 0.01f ? m.v[2].x / ll : 0.0f;
    f.bz = ll > 0.01f ? m.v[2].z / ll : 1.0f;
    f.hx = (room.width + gap) / 2.0f;
    f.hz = (room.length + gap) / 2.0f;
    return f;
}

// Separating axis test: the rectangles are apart if their projections miss each other along one of
// the four edge directions. Touching counts as overlap: with hx 7 each, side by side, centres 14
// apart overlap and 15 do not.
bool Spawn_Overlap(const SpawnFootprint& a, const SpawnFootprint& b)
{
    const f32 axes[4][2] = {{a.ax, a.az}, {a.bx, a.bz}, {b.ax, b.az}, {b.bx, b.bz}};
    const f32 dx = b.cx - a.cx, dz = b.cz - a.cz;
    for (const auto& u : axes) {
        const f32 d = std::fabs(dx * u[0] + dz * u[1]);
        const f32 ra = std::fabs(u[0] * a.ax + u[1] * a.az) * a.hx + std::fabs(u[0] * a.bx + u[1] * a.bz) * a.hz;
        const f32 rb = std::fabs(u[0] * b.ax + u[1] * b.az) * b.hx + std::fabs(u[0] * b.bx + u[1] * b.bz) * b.hz;
        if (d > ra + rb)
            return false;
    }
    return true;
}

// Nearer rings are exhausted before farther ones, and within a ring the bearings are tried in the
// given order. Footprints are compared first, then ground, then walls. out is written only when a
// spot is found.
bool Spawn_FindSpot(const TileCar& base, const u8 bearings[8], const f32* radii, u32 numRadii,
                    const SpawnTaken* taken, u32 numTaken, f32 room, f32 gap, SpawnRoom car, SpawnPlace* out)
{
    const Matrix4 m = StartRotation(base);
    const f32 probeY = base.pos.y + kProbeLift;
    f32 baseGround;
    // Without ground under the start, its own height serves as the reference for the level test
    // and for the final height.
    if (!Spawn_Ground(base.pos.x, probeY, base.pos.z, &baseGround))
        baseGround = base.pos.y;
    // Heights are compared with the start's ground and not with a neighbour's, so a long gentle
    // slope cannot add up past the limit.
    const auto levelGround = [&](f32 x, f32 z, f32* g) {
        return Spawn_Ground(x, probeY, z, g) && std::fabs(*g - baseGround) <= kLevelStep;
    };
    for (u32 r = 0; r < numRadii; r++) {
        const f32 radius = radii[r];
        for (u32 k = 0; k < 8; k++) {
            // Bearings are eighths of a turn relative to the start's heading: 0 points along row
            // 0, 2 along row 2.
            const f32 angle = f32(bearings[k]) * f32(M_PI / 4.0);
            const f32 c = std::cos(angle), s = std::sin(angle);
            f32 dx = c * m.v[0].x + s * m.v[2].x, dz = c * m.v[0].z + s * m.v[2].z;
            const f32 len = std::hypot(dx, dz);
            if (len < 0.01f)
                continue;
            dx /= len;
            dz /= len;
            const f32 cx = base.pos.x + dx * radius, cz = base.pos.z + dz * radius;
            const SpawnFootprint f = Spawn_Footprint(cx, cz, m, gap, car);
            bool free = true;
            for (u32 i = 0; free && i < numTaken; i++)
                free = !Spawn_Overlap(f, Spawn_Footprint(taken[i].x, taken[i].z, taken[i].mtx, gap, car));
            f32 ground;
            if (!free || !levelGround(cx, cz, &ground))
                continue;
            // The corners are those of the bare car, without the gap that f includes.
            const f32 hw = car.width / 2.0f, hl = car.length / 2.0f;
            for (s32 corner = 0; free && corner < 4; corner++) {
                const f32 sw = corner & 1 ? hw : -hw, sl = corner & 2 ? hl : -hl;
                f32 g;
                free = levelGround(cx + sw * f.ax + sl * f.bx, cz + sw * f.az + sl * f.bz, &g);
            }
            // A level ray from the start to the candidate; a hit means that a wall stands between
            // them.
            if (!free || RayHits({base.pos.x, baseGround + kRayLift, base.pos.z, 1.0f}, {dx * radius, 0, dz * radius, 0}))
                continue;
            // Four rays along the world axes, as long as room, look for walls close to the
            // candidate.
            const Vector4 at{cx, ground + kRayLift, cz, 1.0f};
            const Vector4 dirs[4] = {{room, 0, 0, 0}, {-room, 0, 0, 0}, {0, 0, room, 0}, {0, 0, -room, 0}};
            for (const Vector4& d : dirs)
                free = free && !RayHits(at, d);
            if (!free)
                continue;
            out->pos = base.pos;
            out->pos.x = cx;
            out->pos.z = cz;
            // Keeps the start's height above its ground: a start at 102 over ground 100 gives 105
            // over ground 103.
            out->pos.y = base.pos.y + (ground - baseGround);
            out->radius = u32(radius);
            out->bearing = bearings[k];
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The session's facts and the players.

void OnlineSpawn_SetSession(u32 ownPort, u8 inPorts)
{
    s_ownPort = ownPort;
    s_in = inPorts;
}

u32 OnlineSpawn_OwnPort() { return s_ownPort; }
Player* OnlineSpawn_Player(u32 port) { return port >= 1 && port <= kPorts ? s_players[port - 1] : nullptr; }
Player* OnlineSpawn_LocalPlayer() { return s_localPlayer; }
TileCar* OnlineSpawn_ScriptSpawn() { return s_scriptSpawn; }

// The order matters: h below base would wrap in the subtraction. The sum is done in 64 bits so
// that a large size cannot wrap.
bool OnlineSpawn_HoldsRange(u32 h, u64 bytes)
{
    const u32 base = Port_PtrToHandle(s_spawns);
    return h >= base && u64(h - base) + bytes <= sizeof s_spawns;
}

void Port_OnlineSetupPlayer(Player* player, const TileCar*)
{
    if (!Online() || !player || player->port < 1 || player->port > s32(kPorts))
        return;
    const u32 port = u32(player->port);
    s_players[port - 1] = player;
    if (port == s_ownPort) {
        s_localPlayer = player;
        player->device = 0;
    } else if (player->device > 3) {
        // The local pad is device 0; remote players read none, but each keeps a device of its own.
        player->device = s32((port - 1) % 3 + 1);
    }
}

// ---------------------------------------------------------------------------
// The starts.

void Port_OnlineExpandSpawns(World* world)
{
    // Cleared before the early returns, so that no loans or extras of an earlier world remain.
    // Port_OnlineLevelLoading later places what is set up here.
    s_numExtra = 0;
    s_numBorrowed = 0;
    u32 count;
    TileCar* tiles = LevelStarts(world, &count);
    if (!tiles || !Online()) {
        s_scriptSpawn = nullptr;
        return;
    }
    s32 progression = 0, sub = 0;
    StateProgressionManager_GetProgressionID(&progression, &sub);
    if (progression == kSharedProgression) {
        // The table is already swapped; going on would make s_scriptSpawn point into our own
        // copies and lose the level's start.
        if (tiles == s_spawns)
            return;
        s_scriptSpawn = &tiles[0];
        for (u32 p = 0; p < kPorts; p++)
            CopyStart(&s_spawns[p], tiles[0], u8(p + 1));
        world->numTileCars = kPorts;
        world->tileCars = H32<TileCar>::From(s_spawns);
        return;
    }
    s_scriptSpawn = nullptr;
    // Ports 5 to 8 have no starts of their own; nor has a port 1 to 4 that a level made for fewer lacks.
    for (u8 port = 1; port <= kPorts; port++) {
        // Ports outside the session get nothing, and ports 1 to 4 with a start in the level keep
        // it.
        if (!In(port) || (port <= 4 && HasStart(tiles, count, port)))
            continue;
        s32 pick = -1;
        // First choice is a start whose own port does not take part. With ports 1, 2 and 5 in and
        // starts for 1 to 4, port 5 gets port 3's.
        for (u32 i = 0; pick < 0 && i < count; i++)
            if (tiles[i].port >= 1 && tiles[i].port <= 4 && !In(tiles[i].port) && !Lent(&tiles[i]))
                pick = s32(i);
        // Next comes a level start numbered 5 or higher; 255 means that it is not lent yet, since
        // a lent one answers with its borrower's port.
        for (u32 i = 0; pick < 0 && i < count; i++)
            if (tiles[i].port >= 5 && Port_OnlineTilePort(&tiles[i]) == 255)
                pick = s32(i);
        if (pick >= 0) {
            Lend(&tiles[pick], u32(pick), port);
            continue;
        }
        const TileCar* from = &tiles[0];
        // Nothing is left to borrow, so a start is copied: port 5 from port 1's, port 8 from port
        // 4's, or the table's first if that one is absent.
        for (u32 i = 0; i < count; i++)
            if (tiles[i].port == (port - 1) % 4 + 1) {
                from = &tiles[i];
                break;
            }
        TileCar& extra = s_extra[s_numExtra];
        CopyStart(&extra, *from, port);
        // CopyStart carries these two over from the source, so they are reset here.
        extra.dynamic = 0;
        extra.spawned = 0;
        s_extraBase[s_numExtra++] = const_cast<TileCar*>(from);
    }
}

void Port_OnlineLevelLoading()
{
    // Done before the online check, so that old player pointers are dropped offline as well.
    s_localPlayer = nullptr;
    std::fill(std::begin(s_players), std::end(s_players), nullptr);
    OnlinePlay_ForgetSharedItems();
    if (!Online())
        return;
    // At most one of the two branches runs: the shared mode leaves no extras, and the other modes
    // leave s_scriptSpawn null.
    if (s_scriptSpawn)
        ChooseSpawns();
    if (s_numExtra)
        ChooseExtraSpawns();
}

s32 Port_OnlineTilePort(const TileCar* t)
{
    if (!Online())
        return t->port;
    // Loans come before the tile's own number: port 3's start lent to port 5 answers 5 and no
    // longer 3.
    for (u32 i = 0; i < s_numBorrowed; i++)
        if (s_borrowed[i].tile == t)
            return s_borrowed[i].port;
    // Numbers of 5 and up count as ports just in our own tables; a level's own start with such a
    // number answers 255 unless lent.
    if (t->port < 5 || IsOurs(t, s_spawns, kPorts) || IsOurs(t, s_extra, s_numExtra))
        return t->port;
    return 255;
}

u32 Port_OnlineExtraTileCount() { return Online() ? s_numExtra : 0; }

TileCar* Port_OnlineExtraTile(u32 index) { return Online() && index < s_numExtra ? &s_extra[index] : nullptr; }

TileCar* Port_OnlineSpawnOf(u32 port)
{
    if (!Online())
        return nullptr;
    for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++)
        if (u32(Port_OnlineTilePort(t)) == port)
            return t;
    return nullptr;
}

// The extras are listed only if subjects holds the handles of all the level's starts for ports 1
// to 4; one missing gives 0. out needs room for s_numExtra entries.
u32 Port_OnlineListExtras(u32* subjects, u32 n, TileCar** out)
{
    if (!Online() || !s_numExtra || !subjects)
        return 0;
    u32 count;
    const TileCar* tiles = LevelStarts(g_worldData.world.get(), &count);
    u32 humans = 0;
    for (u32 i = 0; i < count; i++) {
        if (tiles[i].port < 1 || tiles[i].port > 4)
            continue;
        humans++;
        const u32 h = Port_PtrToHandle(&tiles[i]);
        if (std::find(subjects, subjects + n, h) == subjects + n)
            return 0;
    }
    // Without such starts the loop has nothing to miss and would otherwise pass as a match.
    if (!humans)
        return 0;
    for (u32 i = 0; i < s_numExtra; i++)
        out[i] = &s_extra[i];
    return s_numExtra;
}
