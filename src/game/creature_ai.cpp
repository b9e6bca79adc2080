// creature_ai.cpp -- the creatures' mind: when and where creatures appear
// and go around the cameras (from creature tiles and from the nodes of
// creature volumes), and the thinking of a creature player: walking from node
// to node, wandering inside its volume, running back to its tile and standing
// still while a car is near. It writes the control block the creature reads.
#include <cmath>

#include "creature.h"
#include "camera.h"
#include "data_span.h"
#include "game_settings.h"
#include "math3d.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "volumes.h"

// Creature minds sit on a ring of players walked by AI_Creature_AsyncProcess. On a new level it
// rebuilds the volume table and the ring; after that each call refreshes the car list, visits up
// to ten minds and tries to place new creatures from tiles and volumes. A visited mind is freed
// when its creature is gone or far from the cameras, and otherwise checked against the cars. The
// heartbeat turns the resulting state into heading, speed and buttons. A mind with ai.state 0 is
// free for AI_Creature_Spawn. Volume counts rise in AI_Creature_PopulateVolumes and fall in
// GiveBack, so the two must stay paired.
SpawnVolume gs_aSpawnVolumes[CREATURE_MAX_VOLUMES];
// Filled from the front by RebuildNearCars; WatchCars stops at the first entry whose car is 0. A
// mind refers to an entry by its index plus one.
NearestCar gs_aNearestCars[CREATURE_NEAR_CARS];
// Index of the volume where a node was last chosen; the next search begins with the one after it.
s32 gs_currentVolume;
// The ring cursor: the next walk resumes here and FreePlayer starts looking here. While it is
// null, AI_Creature_AsyncProcess returns before doing any per-frame work.
AICreature* gs_pCurrentAICreature;

namespace {

constexpr f32 kPredictSec = 0.18f;
// Distances are compared squared, which saves a square root: 25 stands for 5 units, 160000 for 400
// and 360000 for 600.
constexpr f32 kNodeReachSq = 25.0f;
constexpr f32 kLookAhead = 150.0f;
constexpr f32 kNearSq = 160000.0f;
constexpr f32 kFarSq = 360000.0f;
constexpr u32 kFastThinkMs = 250;
constexpr u32 kSteps = 10;
constexpr f32 kDegToRad = 0.017453292f;

// Starts at the largest u32 so that adding one wraps to 0 and tile 0 is the first one tried.
u32 s_tile = ~0u;
bool s_loggedVolumes = false, s_loggedNodes = false;

/** The part of a creature script the mind reads: the squared distance within which a car makes it stand. */
struct CreatureScript {
    u8 reserved[24];
    f32 nearCarSq;
};

// The cast relies on the Player part lying at the very start of AICreature.
AICreature* Mind(Player* p) { return reinterpret_cast<AICreature*>(p); }
AICreature* MindAt(u32 h) { return Port_Resolve<AICreature>(h); }

u32 Rand() { return u32(Port_Rand()); }
// Yields 0.75 to 1.0 in steps of 0.001, both ends included.
f32 WalkSpeed() { return f32(Rand() % 251 + 750) / 1000.0f; }
// Three draws in four choose running.
u8 RunChoice() { return (Rand() & 3) ? 1 : 0; }
// Whole degrees from -180 to 179, converted to radians.
f32 RandomHeading() { return (f32(Rand() % 360) - 180.0f) * kDegToRad; }

f32 DistSq(const Vector4& a, const Vector4& b)
{
    const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

/** The creature the player drives while its slot is in use; else null. */
Creature* LiveCreature(const Player* p)
{
    Thing* t = p->vehicle.get();
    if (!t || t->type != u32(THING_CREATURE) || (t->flags & THING_FLAG_FREE))
        return nullptr;
    return reinterpret_cast<Creature*>(t);
}

/** The smallest squared distance from a camera's point 150 units ahead, starting from 600 units; false without cameras. */
bool NearestCameraSq(const Vector4& at, f32* best)
{
    const CameraManager& m = g_cameraManager;
    // The count is clamped so that the loop cannot read past the camera array.
    const u32 n = m.count < CAMERA_MAX ? m.count : CAMERA_MAX;
    *best = kFarSq;
    for (u32 i = 0; i < n; i++) {
        const Camera& c = m.cameras[i];
        const Vector4 p{c.pos.x + kLookAhead * c.dir.x, c.pos.y + kLookAhead * c.dir.y, c.pos.z + kLookAhead * c.dir.z, 1.0f};
        const f32 d = DistSq(p, at);
        if (d < *best)
            *best = d;
    }
    // When no camera point is nearer than 600 units, *best is still 360000, so callers must test
    // for strictly less than kFarSq to mean "in range".
    return n > 0;
}

const CreatureVolumeInfo* VolumeInfo(const SpawnVolume& sv, const CreatureVolume** volume)
{
    const CreatureVolume* v = DataSpan_Whole<CreatureVolume>(sv.volume);
    if (volume)
        *volume = v;
    return v ? DataSpan_Word<CreatureVolumeInfo>(v, v->data) : nullptr;
}

// Per-node counts are kept for CREATURE_MAX_NODES entries, so every loop over nodes must use this
// clamped number and not info->numNodes.
u32 NodeCount(const CreatureVolumeInfo* info)
{
    if (info->numNodes <= CREATURE_MAX_NODES)
        return info->numNodes;
    if (!s_loggedNodes) {
        s_loggedNodes = true;
        Port_Log("creature: a volume lists %u nodes; the first %u are used\n", info->numNodes, CREATURE_MAX_NODES);
    }
    return CREATURE_MAX_NODES;
}

// Goes through two references: the node table must hold n words inside the span, and the entry
// found there must itself resolve. An index past the clamped count or a bad reference gives null.
const CreatureNode* NodeOf(const CreatureVolumeInfo* info, u32 index)
{
    const u32 n = NodeCount(info);
    const u32* nodes = index < n ? DataSpan_Word<u32>(info, info->nodes, n) : nullptr;
    return nodes ? DataSpan_Word<CreatureNode>(info, nodes[index]) : nullptr;
}

// A list that is empty or whose entries do not all fit its span counts as no list. That lets
// AI_Creature_Spawn take a remainder by list->count without dividing by zero.
const CreatureList* CreaturesOf(const CreatureVolumeInfo* info)
{
    const CreatureList* list = DataSpan_Word<CreatureList>(info, info->creatures);
    return list && list->count && DataSpan_Word<u32>(list, list->infos, list->count) ? list : nullptr;
}

// m->volume is the table index plus one, so 0 can mean a creature that belongs to no volume:
// volume 1 is gs_aSpawnVolumes[0].
SpawnVolume* VolumeOf(const AICreature* m)
{
    return m->volume && m->volume <= CREATURE_MAX_VOLUMES ? &gs_aSpawnVolumes[m->volume - 1] : nullptr;
}

/** A volume creature gives its place back. */
void GiveBack(AICreature* m)
{
    // m->volume is deliberately not cleared, since AI_Creature_Deactivate asks VolumeOf again
    // after this. A second call for the same spawn would lower the counts twice.
    SpawnVolume* sv = VolumeOf(m);
    if (!sv)
        return;
    sv->alive--;
    if (m->volumeNode >= 0 && u32(m->volumeNode) < CREATURE_MAX_NODES)
        sv->counts[m->volumeNode]--;
}

// Walks the ring from the cursor until a mind with state 0 turns up, and gives up after a full
// lap, a broken link or 64 steps. The mind is not reserved; it stays free until a spawn succeeds.
AICreature* FreePlayer()
{
    AICreature* p = gs_pCurrentAICreature;
    for (u32 i = 0; p && i < 64; i++) {
        if (p->ai.state == 0)
            return p;
        p = MindAt(p->next.v);
        if (p == gs_pCurrentAICreature)
            break;
    }
    return nullptr;
}

const CreatureScript* ScriptOf(const AICreature* m) { return DataSpan_Whole<CreatureScript>(m->ai.script); }

// A wanderTime of 0 makes the first AI_Creature_VolumeState call choose a heading, and a
// volumeNode of -1 marks a tile creature until AI_Creature_Spawn stores the real node.
void ResetMind(AICreature* m)
{
    m->wanderTime = 0;
    m->ai.heartbeatTimer = 0;
    m->volumeNode = -1;
    m->nearestCar = 0;
    m->volume = 0;
    m->node = {};
    m->speed = WalkSpeed();
}

void HeartbeatEvent(void* data) { AI_Creature_AsyncHeartbeat(static_cast<Player*>(data)); }

void RebuildNearCars()
{
    void* cars[CREATURE_NEAR_CARS];
    const s32 n = ThingManager_GetActiveCars(cars, s32(CREATURE_NEAR_CARS));
    // A frame without cars leaves no car near: nothing stands for a car gone.
    for (u32 i = 0; i < CREATURE_NEAR_CARS; i++) {
        NearestCar& e = gs_aNearestCars[i];
        // Writing 0 into the first unused entry ends the list; entries beyond it are not touched.
        if (s32(i) >= n) {
            e.car = 0;
            break;
        }
        const Thing* car = static_cast<const Thing*>(cars[i]);
        e.car = Port_PtrToHandle(car);
        const Vector4& p = car->pos();
        // Stores where the car will be 0.18 seconds from now at its present velocity: a car moving
        // 50 units a second along x is recorded 9 units ahead.
        e.pos = Vector4{p.x + kPredictSec * car->vel.x, p.y + kPredictSec * car->vel.y, p.z + kPredictSec * car->vel.z, 1.0f};
    }
}

// Picks the nearest car within the script's reach and stores its slot plus one in m->nearestCar.
// The limit t shrinks with every car accepted: with a reach of 400 and cars at squared distances
// 300 and 100, a mind that had none takes slot 1, then ends on slot 2.
void WatchCars(AICreature* m)
{
    const CreatureScript* script = ScriptOf(m);
    const Creature* c = LiveCreature(m->AsPlayer());
    if (!script || !c)
        return;
    const f32 reach = script->nearCarSq;
    f32 t = reach;
    bool held = false;
    for (u32 i = 0; i < CREATURE_NEAR_CARS && gs_aNearestCars[i].car; i++) {
        const f32 d = DistSq(c->base.pos(), gs_aNearestCars[i].pos);
        // Remembers that the car already being watched is still within reach, so the clean-up
        // after the loop does not drop it.
        if (m->nearestCar == i + 1 && d < reach)
            held = true;
        if (!(d < t))
            continue;
        if (m->nearestCar != i + 1) {
            // On a change of car the wander time is cleared, so a volume creature chooses its
            // course afresh once it walks again, and the short timer asks for an early heartbeat.
            // The speed drawn here is 0.75 to 1.25.
            m->nearestCar = i + 1;
            m->wanderTime = 0;
            m->ai.heartbeatTimer = 1;
            m->speed = f32(Rand() % 501 + 750) / 1000.0f;
            held = true;
        }
        t = d;
    }
    // The slot's car went out of reach: the creature walks on.
    if (m->nearestCar && !held)
        m->nearestCar = 0;
}

void SpawnTiles()
{
    const u32 count = World_GetTotalTiles_Creature();
    AICreature* free = count ? FreePlayer() : nullptr;
    if (!free)
        return;
    // One tile is examined per call, in turn. The index moves on only while a free player exists,
    // so tiles are not passed over when all minds are busy.
    s_tile = s_tile + 1 < count ? s_tile + 1 : 0;
    TileCreature* tile = World_GetTileCreature(s_tile);
    // A tile with a creature standing, or with spawnable cleared, is skipped.
    // AI_Creature_Deactivate sets spawnable again for a creature whose deadTime is 0.
    if (!tile || !tile->spawnable || tile->creature)
        return;
    const CameraManager& cm = g_cameraManager;
    for (u32 i = 0; i < cm.count && i < CAMERA_MAX; i++) {
        const Camera& cam = cm.cameras[i];
        const Vector4 p{cam.pos.x + kLookAhead * cam.dir.x, cam.pos.y + kLookAhead * cam.dir.y,
                        cam.pos.z + kLookAhead * cam.dir.z, 1.0f};
        // Unlike volume nodes, tiles have no lower distance limit: any camera point within 600
        // units is enough.
        if (!(DistSq(p, tile->pos) < kFarSq))
            continue;
        if (AI_Creature_Spawn(free->AsPlayer(), tile, -1)) {
            Thing* creature = free->AsPlayer()->vehicle.get();
            creature->trigger = Port_PtrToHandle(tile);
            tile->creature = H32<Thing>::From(creature);
            tile->spawnable = 0;
        }
        return;
    }
}

} // namespace

void AI_Creature_Init(Player* player, const AIPlayerParams* params)
{
    AI_Init(player);
    AICreature* m = Mind(player);
    m->ai.script = params ? params->script : 0;
    // The event carries the player's own handle as its data, which HeartbeatEvent turns back into
    // a Player pointer.
    m->ai.heartbeat = AIEvent{Port_PtrToHandle(player), FnHandle(&HeartbeatEvent), {0}, 0, {}};
    AI_Reset(player);
    ResetMind(m);
    // Any state other than 0 keeps FreePlayer from handing this mind out.
    m->ai.state = 3;
    m->run = RunChoice();
    m->next = {};
}

s8 AI_Creature_Heartbeat(Player* player) { return AI_Heartbeat(player) ? 1 : 0; }

void AI_Creature_AsyncProcess()
{
    // A total of -1 is the signal that a new level needs its tables built; storing the real total
    // below keeps this block from running again.
    if (g_volumeTotal == -1) {
        gs_pCurrentAICreature = nullptr;
        s_tile = ~0u;
        s_loggedVolumes = s_loggedNodes = false; // once per level
        s32 n = VolumeManager_GetNumVolumesOfType(VOLUME_CREATURE);
        if (n > s32(CREATURE_MAX_VOLUMES)) {
            if (!s_loggedVolumes) {
                s_loggedVolumes = true;
                Port_Log("creature: the level has %d creature volumes; the first %u are used\n", n, CREATURE_MAX_VOLUMES);
            }
            n = s32(CREATURE_MAX_VOLUMES);
        }
        g_volumeTotal = n > 0 ? n : 0;
        gs_currentVolume = 0;
        for (s32 i = 0; i < g_volumeTotal; i++) {
            gs_aSpawnVolumes[i] = SpawnVolume{};
            gs_aSpawnVolumes[i].volume = H32<CreatureVolume>::From(VolumeManager_GetVolumeTypeByIndex(VOLUME_CREATURE, u32(i)));
        }
        // With neither volumes nor creature tiles no player is made, the cursor stays null, and
        // later calls leave at the check below.
        if (!g_volumeTotal && !World_GetTotalTiles_Creature())
            return;
        for (NearestCar& e : gs_aNearestCars)
            e = NearestCar{};
        AIPlayerParams params{};
        params.kind = AI_KIND_CREATURE;
        Player* p = PlayerManager_NewAIPlayer(&params);
        if (p) {
            AICreature* m = Mind(p);
            gs_pCurrentAICreature = m;
            // Linking the first mind to itself makes a ring of one, so the walk below can follow
            // next without meeting an end.
            m->next = H32<AICreature>::From(m);
            m->ai.state = 0;
        }
    }
    if (!gs_pCurrentAICreature)
        return;
    RebuildNearCars();
    for (u32 i = 0; i < kSteps && gs_pCurrentAICreature; i++) {
        AICreature* m = gs_pCurrentAICreature;
        // The order matters: a mind just released has no creature left to compare with the cars,
        // so WatchCars runs only when AI_Creature_Deactivate returns false.
        if (m->ai.state && !AI_Creature_Deactivate(m->AsPlayer()))
            WatchCars(m);
        gs_pCurrentAICreature = MindAt(m->next.v);
    }
    SpawnTiles();
    if (g_volumeTotal > 0)
        AI_Creature_PopulateVolumes();
}

void AI_Creature_PopulateVolumes()
{
    AICreature* free = FreePlayer();
    if (!free || g_volumeTotal <= 0)
        return;
    const u32 total = u32(g_volumeTotal);
    // Starts after the current volume and reaches the current one last: with three volumes and
    // current 1, the order is 2, 0, 1.
    for (u32 k = 1; k <= total; k++) {
        const u32 v = (u32(gs_currentVolume) + k) % total;
        SpawnVolume& sv = gs_aSpawnVolumes[v];
        const CreatureVolume* volume = nullptr;
        const CreatureVolumeInfo* info = VolumeInfo(sv, &volume);
        if (!info || !volume->enabled || u32(sv.alive) == info->maxAlive || info->disabled || !info->numNodes ||
            !CreaturesOf(info))
            continue;
        const u32 n = NodeCount(info);
        // Spreads the creatures over the nodes: a maximum of 10 over 4 nodes allows 10 / 4 + 1 = 3
        // at each. The volume's own limit is tested separately above.
        const u32 perNode = info->maxAlive / n + 1;
        const u32 last = sv.index < n ? sv.index : 0;
        for (u32 s = 1; s <= n; s++) {
            const u32 idx = (last + s) % n;
            const CreatureNode* node = NodeOf(info, idx);
            if (!node || !node->enabled || !(sv.counts[idx] < s32(perNode)))
                continue;
            f32 m;
            // The nearest camera point must lie between 400 and 600 units away. The upper bound
            // matches the one in AI_Creature_Deactivate, so a new creature is not already due for
            // removal.
            if (!NearestCameraSq(node->pos, &m) || !(kNearSq < m && m < kFarSq))
                continue;
            // The cursors move before the spawn is tried, so after a failure the next call goes on
            // to another node instead of repeating this one.
            gs_currentVolume = s32(v);
            sv.index = idx;
            if (AI_Creature_Spawn(free->AsPlayer(), &sv, s32(idx))) {
                sv.alive++;
                sv.counts[idx]++;
            }
            return;
        }
    }
}

// An index of -1 means spawner is a TileCreature; otherwise it must be an element of
// gs_aSpawnVolumes, because its index is found by pointer subtraction. On success the caller still
// has to update the volume's counts or the tile. On failure the mind is left with state 0 and can
// be used again.
bool AI_Creature_Spawn(Player* player, void* spawner, s32 index)
{
    AICreature* m = Mind(player);
    AI_Reset(player);
    m->ai.state = 0;
    ResetMind(m);
    m->ai.script = 0;
    m->run = RunChoice();
    const s32 difficulty = GameSettings_GetDifficulty();
    const bool known = difficulty >= 0 && difficulty < 4;
    CreatureInit init{};
    if (index == -1) {
        const auto* tile = static_cast<const TileCreature*>(spawner);
        init.pos = tile->pos;
        init.heading = tile->angle;
        init.info.v = tile->info;
        player->tileCar = Port_PtrToHandle(tile);
        if (known)
            m->ai.script = tile->scripts[difficulty];
    } else {
        auto* sv = static_cast<SpawnVolume*>(spawner);
        const CreatureVolumeInfo* info = VolumeInfo(*sv, nullptr);
        const CreatureNode* node = info && index >= 0 ? NodeOf(info, u32(index)) : nullptr;
        const CreatureList* list = node ? CreaturesOf(info) : nullptr;
        if (!list)
            return false;
        m->volume = u32(sv - gs_aSpawnVolumes) + 1;
        m->node = H32<CreatureNode>::From(node);
        init.info.v = DataSpan_Word<u32>(list, list->infos, list->count)[Rand() % list->count];
        init.pos = node->pos;
        init.heading = f32(Rand() % 360) * kDegToRad;
        player->tileCar = 0;
    }
    init.pos.y += 0.1f;
    init.pos.w = 1.0f;
    init.player = H32<Player>::From(player);
    const CreatureInfo* info = DataSpan_Whole<CreatureInfo>(init.info);
    // A script set on the tile wins; otherwise the creature's own script for this difficulty is
    // taken. With a difficulty outside 0 to 3 the script stays 0.
    if (!m->ai.script && info && known)
        m->ai.script = info->aiScripts[difficulty];
    Thing* creature = ThingManager_VORDA_CreateThing(THING_CREATURE, &init);
    if (!creature) {
        // The place was not counted yet, so the link to the volume is dropped without going
        // through GiveBack.
        m->volume = 0;
        return false;
    }
    m->ai.state = 2;
    m->ai.heartbeatTimer = 1;
    m->volumeNode = index;
    Player_SetThing(player, creature);
    player->flags |= PLAYER_FLAG_CREATURE_MIND;
    creature->trigger = player->tileCar;
    return true;
}

// Returns true when the mind has been freed, either because its creature is gone or because no
// camera point is within 600 units. With no cameras at all, every creature visited is released.
bool AI_Creature_Deactivate(Player* player)
{
    AICreature* m = Mind(player);
    Creature* c = LiveCreature(player);
    if (c) {
        f32 best;
        if (NearestCameraSq(c->base.pos(), &best) && best < kFarSq)
            return false;
        m->ai.state = 0;
        GiveBack(m);
        // This has to come before Creature_Release, as it reads the creature's deadTime. A
        // non-zero deadTime leaves the tile closed, so that creature is not placed again.
        if (!VolumeOf(m) && c->deadTime == 0)
            if (TileCreature* tile = Port_Resolve<TileCreature>(player->tileCar)) {
                tile->spawnable = 1;
                tile->creature = {};
            }
        Creature_Release(&c->base);
        return true;
    }
    m->ai.state = 0;
    GiveBack(m);
    return true;
}

void AI_Creature_AsyncHeartbeat(Player* player)
{
    AICreature* m = Mind(player);
    Creature* c = LiveCreature(player);
    if (!m->ai.state || m->ai.reset || !c) {
        m->ai.heartbeatTimer = 0;
        return;
    }
    AI_AsyncHeartbeat(player);
    // Clearing first makes standing still the default; the branches below write controls only when
    // the creature should move.
    Control_ClearControl(player);
    const Vector4& at = c->base.pos();
    const SpawnVolume* sv = VolumeOf(m);
    const CreatureVolumeInfo* info = sv ? VolumeInfo(*sv, nullptr) : nullptr;
    if (const CreatureNode* node = info ? DataSpan_Word<CreatureNode>(info, m->node) : nullptr)
        if (!node->enabled || DistSq(at, node->pos) < kNodeReachSq) {
            const u32* links = node->numLinks ? DataSpan_Word<u32>(node, node->links, node->numLinks) : nullptr;
            if (links) {
                const u32 pick = links[Rand() % node->numLinks];
                const CreatureNode* next = DataSpan_Word<CreatureNode>(node, pick);
                // If the link drawn is missing or disabled the old node is kept, and a later
                // heartbeat draws again.
                if (next && next->enabled)
                    m->node.v = pick;
            }
        }
    if (m->nearestCar && m->nearestCar <= CREATURE_NEAR_CARS && gs_aNearestCars[m->nearestCar - 1].car) {
        // A car is near: the controls stay cleared and the creature stands.
    } else if (m->volumeNode == -1) {
        const TileCreature* tile = Port_Resolve<TileCreature>(player->tileCar);
        // Within 5 units of its tile the creature counts as home and the cleared controls leave it
        // standing.
        if (tile && DistSq(at, tile->pos) > kNodeReachSq) {
            player->aiHeading = ArcTan(tile->pos.x - at.x, tile->pos.z - at.z);
            player->button14 = 255;
            m->ai.heartbeatTimer = kFastThinkMs;
            player->stickY = m->speed < 0.0f ? -127 : 127;
        }
    } else {
        AI_Creature_VolumeState(player);
    }
    // The speed is stored without its sign; walking backwards is expressed through stickY alone.
    player->aiSpeed = std::fabs(m->speed);
}

void AI_Creature_VolumeState(Player* player)
{
    AICreature* m = Mind(player);
    const Creature* c = LiveCreature(player);
    const SpawnVolume* sv = VolumeOf(m);
    const CreatureVolume* volume = nullptr;
    const CreatureVolumeInfo* info = sv ? VolumeInfo(*sv, &volume) : nullptr;
    const CreatureNode* node = info ? DataSpan_Word<CreatureNode>(info, m->node) : nullptr;
    if (c && volume && node && node->enabled) {
        Vector4 at = c->base.pos();
        // Outside its volume the creature heads straight for its node, whatever wander course it
        // had. A missing or disabled node skips this, and it goes on wandering.
        if (!IsPointWithinVolume(&at, const_cast<CreatureVolume*>(volume), nullptr)) {
            // Also catches the negative speeds of a backward walk, so the way back is made facing
            // forwards.
            if (m->speed <= 0.75f)
                m->speed = WalkSpeed();
            m->ai.heartbeatTimer = kFastThinkMs;
            m->heading = ArcTan(node->pos.x - at.x, node->pos.z - at.z);
            player->aiHeading = m->heading;
            player->stickY = m->speed < 0.0f ? -127 : 127;
            // Gives 127 to 254, which fits the u8 and is not 0, so this heading is kept for a
            // while after the creature is back inside.
            m->wanderTime = u8(Rand() % 128 + 127);
            if (m->run)
                player->button14 = 255;
            return;
        }
    }
    if (m->wanderTime == 0) {
        // One draw in 50 walks backwards at 0.5 to 1.0 on a new heading, two change the speed but
        // keep the heading, and the other 47 renew speed, heading and the choice to run.
        const u32 choice = Rand() % 50;
        if (choice == 0) {
            m->speed = -f32(Rand() % 501 + 500) / 1000.0f;
            m->heading = RandomHeading();
            m->run = 0;
        } else if (choice < 3) {
            m->speed = WalkSpeed();
            m->run = 0;
        } else {
            m->speed = WalkSpeed();
            m->heading = RandomHeading();
            m->run = RunChoice();
        }
        m->wanderTime = u8(Rand() % 128 + 127);
    }
    player->aiHeading = m->heading;
    // Scales the speed to the stick's range: 0.75 gives 95 and -1.0 gives -127.
    player->stickY = s8(127.0f * m->speed);
    if (m->run)
        player->button14 = 255;
}
