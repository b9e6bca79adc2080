// ai_car_tree.cpp -- the computer car's behaviour tree: its reset, the
// numbering of its states, the per-frame walk that keeps or enters a chain of
// states, the own-car conditions and the target filter, and the control
// reader that hands the chosen target to the driving and weapon code.
#include <cstring>

#include "ai_car_local.h"
#include "component_watch.h"
#include "components.h"
#include "thing_ops.h"

using namespace AICarLocal;

namespace {

// Counts visits rather than distinct nodes, so a subtree shared by several parents is charged once
// for each path that reaches it.
constexpr u32 kMaxTreeNodes = 1024; // nodes (with or without a state) one walk may visit
constexpr u32 kMaxTreeDepth = AI_CAR_SLOTS;
// Compared with ages summed from FrameMs, so it stands for 30 seconds.
constexpr f32 kRecordMaxAge = 30000.0f;

// The walk's two counters restart at the root.
struct WalkCounters {
    // Position in pre-order among nodes that have a state. It must advance exactly as the counter
    // in NumberStates does, or a node would be matched with another node's timers.
    u32 slot = 0;
    // Index in ai->active where the next entered state goes, which is also the number of states
    // entered so far.
    u32 level = 0;
};
// One copy serves every car, so a walk has to finish before another car's walk starts.
WalkCounters s_walk;

AICar* Ai(Player* player) { return AICar_Of(player); }

void HeartbeatJob(void* p) { AI_Car_AsyncHeartbeat(static_cast<Player*>(p)); }
void WeaponJob(void* p) { AI_Car_WeaponAsyncHeartbeat_80008210(static_cast<Player*>(p)); }
void ScanJob(void* p) { AI_Car_AsyncScanDestructibles(static_cast<Player*>(p)); }

// Fills an event record without queueing it. AI_Car_Heartbeat queues the scan and weapon events
// later, when their timers run out.
void SetEvent(AIEvent& e, Player* player, void (*fn)(void*))
{
    e.data = H(player);
    e.func = FnHandle(fn);
    e.next = {};
    e.queued = 0;
}

const AIStateInfo* NodeInfo(const AIStateNode* node) { return DataSpan_Word<AIStateInfo>(node, node->info); }
const AIStateNode* Children(const AIStateNode* node)
{
    // Null means either a leaf or a list that does not resolve. Callers test the pointer before
    // looping, and TreeCheck tells the two cases apart by looking at numChildren as well.
    return node->numChildren ? DataSpan_Word<AIStateNode>(node, node->children, node->numChildren) : nullptr;
}

// A computer car is recognised by its control reader alone. AI_Car_Reset and AICar_ForceNewPath
// rely on this before they treat the player's AI record as an AICar.
bool IsComputerCar(Player* player)
{
    return player && player->controlReader == FnHandle(AI_Car_Heartbeat);
}

// Why a tree cannot be walked safely: too many states, a node that is its
// own ancestor, nesting deeper than the slot table, or records that do not
// resolve. Null when the tree is sound.
struct TreeCheck {
    // One entry more than the depth limit, because Visit accepts depth == kMaxTreeDepth and then
    // still pushes at that index.
    const AIStateNode* stack[kMaxTreeDepth + 1];
    u32 depth = 0, states = 0, nodes = 0;
    const char* fault = nullptr;

    void Visit(const AIStateNode* node)
    {
        if (fault)
            return;
        if (depth > kMaxTreeDepth) {
            fault = "nested too deep";
            return;
        }
        if (++nodes > kMaxTreeNodes) {
            fault = "too many nodes";
            return;
        }
        // Only the current path is compared, so a node reached through two different parents
        // passes and is simply visited twice. A repeat on the path itself would recurse without
        // end.
        for (u32 i = 0; i < depth; i++)
            if (stack[i] == node) {
                fault = "a node is its own ancestor";
                return;
            }
        if (node->info && !NodeInfo(node)) {
            fault = "a state does not resolve";
            return;
        }
        // A shared state counts each time it is reached, because NumberStates gives each visit its
        // own slot.
        if (node->info && ++states > AI_CAR_SLOTS) {
            fault = "more than 32 states";
            return;
        }
        const AIStateNode* kids = Children(node);
        if (node->numChildren && !kids) {
            fault = "a child list does not resolve";
            return;
        }
        // The node stays on the stack only while its children are visited. A fault skips the
        // remaining siblings on every level as the recursion unwinds.
        stack[depth++] = node;
        for (u32 i = 0; i < node->numChildren && !fault; i++)
            Visit(&kids[i]);
        depth--;
    }
};

const char* CheckTree(const AIStateNode* root)
{
    TreeCheck c;
    c.Visit(root);
    return c.fault;
}

// Hands out slots in pre-order, parent before children. With a stateless root over A and C, and B
// below A, the slots are A 0, B 1, C 2. AI_Car_DetermineStateBranch counts the same way.
void NumberStates(AICar* ai, const AIStateNode* node, u32& counter)
{
    if (node->info && counter < AI_CAR_SLOTS) {
        AIStateSlot& s = ai->slots[counter++];
        const AIStateInfo* info = NodeInfo(node);
        s.info.v = H(info);
        s.durationTimer = s.cooldownTimer = s.retargetTimer = 0;
        // A record with uses 0 has no limit. AI_Car_EnterState looks at usesLeft as a condition
        // only when info->uses is nonzero.
        s.usesLeft = info ? info->uses : 0;
    }
    const AIStateNode* kids = Children(node);
    for (u32 i = 0; kids && i < node->numChildren; i++)
        NumberStates(ai, &kids[i], counter);
}

// Ends the chain from `level` down, each state starting its cooldown.
void EndChain(AICar* ai, u32 level)
{
    for (u32 l = level; l < AI_CAR_CHAIN && ai->active[l]; l++) {
        AIStateSlot* s = Port_Resolve<AIStateSlot>(ai->active[l]);
        if (const AIStateInfo* info = AI_Car_SlotInfo(s))
            s->cooldownTimer = TimerOf(RandomAdd_s32(info->cooldown[0], info->cooldown[1]));
        ai->active[l] = 0;
    }
}

void StartEffect(Player* player, const AIStateInfo* info)
{
    Thing* car = VehicleOf(player);
    if (!info->debris || !car)
        return;
    DebrisParams p{};
    p.pos = car->pos();
    p.quat = car->quat;
    p.vel = car->vel;
    p.debris = info->debris;
    p.owner = H(player);
    ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
}

// Whole percent, rounded toward zero: 150 of 400 gives 37. The product is formed in 64 bits so
// that a large health value cannot overflow. A missing collider or a zero maximum reads as 0
// percent.
s32 HealthPercent(CarA* car)
{
    const CarACollider* c = ColliderOf(car);
    if (!c || c->maxHealth == 0)
        return 0;
    return s32(s64(car->base.health) * 100 / c->maxHealth);
}

u32 UsableWeapons(CarA* car)
{
    WildCardRack* rack = RackOf(car);
    if (!rack)
        return 0;
    u32 n = 0;
    for (const WildCardSlot& s : rack->slots) {
        const ItemRecord* item = s.item ? ItemOf(s.item.v) : nullptr;
        const WeaponInfo* w = item && item->type == 3 ? WeaponOf(item) : nullptr;
        // The ammunition must be strictly more than one shot costs: at 5 per shot, 6 counts and 5
        // does not. Widening to 64 bits keeps the comparison independent of the two fields'
        // signedness.
        if (w && s64(s.ammo) > s64(w->ammoPerShot))
            n++;
    }
    return n;
}

// Mode 1 asks for less, mode 2 for more, and equality fails both. Any other mode passes, so an
// unset condition never blocks a state.
bool Compare(u8 mode, f64 value, f64 limit) { return mode == 1 ? value < limit : mode == 2 ? value > limit : true; }

// The records are packed and the first one without a thing ends the list. One is dropped only when
// both of its ages have passed the limit, so refreshing either age keeps it.
void AgeRecords(AICar* ai)
{
    const f32 dt = f32(FrameMs());
    for (u32 i = 0; i < AI_CAR_RECORDS && ai->records[i].thing;) {
        AITargetRecord& r = ai->records[i];
        r.age[0] += dt;
        r.age[1] += dt;
        if (r.age[0] > kRecordMaxAge && r.age[1] > kRecordMaxAge) {
            // Closing the gap keeps the list packed. The index stays put afterwards because the
            // next record has moved into this place, and clearing the last entry keeps an end
            // marker.
            std::memmove(&ai->records[i], &ai->records[i + 1], sizeof(AITargetRecord) * (AI_CAR_RECORDS - 1 - i));
            ai->records[AI_CAR_RECORDS - 1] = AITargetRecord{};
            continue;
        }
        i++;
    }
}

void HoldStill(Player* player)
{
    player->brake = 255;
    if (AI_Car_DriveModel(player) == 1)
        player->throttle = 255;
}

} // namespace

const AICarScript* AI_Car_Script(Player* player) { return DataSpan_Whole<AICarScript>(Ai(player)->base.script); }

const AIStateInfo* AI_Car_SlotInfo(const AIStateSlot* slot)
{
    return slot && slot->info ? DataSpan_Whole<AIStateInfo>(slot->info) : nullptr;
}

// The kind test must come before the cast, since a player's vehicle need not be a CarA. Callers
// get null for any other kind as well as for no vehicle.
CarA* AI_Car_Vehicle(Player* player)
{
    Thing* t = VehicleOf(player);
    return t && Thing_IsKind(t, g_carAVTable) ? reinterpret_cast<CarA*>(t) : nullptr;
}

// Everything except driveMode 1 answers 2, including a player without a car.
u8 AI_Car_DriveModel(Player* player)
{
    CarA* car = AI_Car_Vehicle(player);
    return car && car->driveMode == 1 ? 1 : 2;
}

f32 AICarScript_DamageScale(u32 script)
{
    const AICarScript* s = DataSpan_Whole<AICarScript>(script);
    return s ? s->damageScale : 1.0f;
}

void AICar_ForceNewPath(Player* player)
{
    WatchCall("AICar_ForceNewPath");
    if (!IsComputerCar(player))
        return;
    AICar* ai = Ai(player);
    // An index of AI_CAR_PATH lies just past the last path entry, so no stored point is current
    // any more. AI_Car_DetermineState uses the same value when a thing becomes the new target.
    ai->pathIndex = AI_CAR_PATH;
    ai->base.heartbeatTimer = 1;
    ai->stuckTimer = -120;
    ai->stillFrames = 0;
}

// Prepares the record but leaves the tree alone. Setting base.reset at the end makes
// AI_Car_Heartbeat run AI_Car_Reset once the player has a vehicle.
void AI_Car_Init(Player* player, const AIPlayerParams* params)
{
    AI_Init(player);
    AICar* ai = Ai(player);
    ai->base.script = params ? params->script : 0;
    // A record comes back from the free list as its last car left it.
    std::memset(reinterpret_cast<u8*>(ai) + offsetof(AICar, slots), 0, sizeof(AICar) - offsetof(AICar, slots));
    // The events and the fields below are filled in after the memset, because anything placed from
    // `slots` onward would be wiped by it.
    SetEvent(ai->base.heartbeat, player, HeartbeatJob);
    SetEvent(ai->weaponEvent, player, WeaponJob);
    SetEvent(ai->scanEvent, player, ScanJob);
    ai->base.heartbeatTimer = 0;
    ai->base.state = params && params->dynamic ? 1 : 3;
    ai->nearSq = params ? params->nearSq : 0.0f;
    ai->farSq = params ? params->farSq : 0.0f;
    ai->wayPoint = -2;
    ai->base.reset = 1;
}

// Brings script, car, tree and path back to their starting values. The tree is checked before it
// is numbered, because NumberStates and the per-frame walk recurse without guards of their own.
void AI_Car_Reset(Player* player)
{
    WatchCall("AI_Car_Reset");
    if (!IsComputerCar(player))
        return;
    AICar* ai = Ai(player);
    AI_Reset(player);
    if (const AICarScript* script = AI_Car_Script(player)) {
        ai->speedLimit = script->speed;
        if (CarA* car = AI_Car_Vehicle(player)) {
            // Grip from the record each time, health only for a car not scaled yet: a
            // second reset of the same car must not scale it again.
            const CarAInfo* info = CarRec::Info(car);
            const f32* grip = info ? CarRec::At<f32>(info->gripScale.v) : nullptr;
            car->gripScale = (grip ? *grip : 0.0f) * script->gripScale;
            // The vehicle handle marks which car was scaled. With a scale of 1.5, 200 health
            // becomes 300 once, where a repeat would make it 450. AI_Car_Heartbeat clears the mark
            // while there is no vehicle.
            if (ai->scaledCar != player->vehicle.v) {
                car->base.health = Port_FloatToInt<s32>(f64(car->base.health) * script->healthScale);
                ai->scaledCar = player->vehicle.v;
            }
        }
        const char* fault = CheckTree(&script->root);
        if (fault) {
            // Once per car: a car reset again and again keeps quiet.
            if (!ai->treeRefused)
                Port_Log("aicar: script %08x refused: %s; the car brakes", ai->base.script, fault);
            ai->treeRefused = 1;
            // An empty first slot ends the slot list at once, and treeRefused keeps
            // AI_Car_DetermineState from walking the tree. With `current` cleared below, the
            // heartbeat then only holds the car still.
            ai->slots[0].info = {};
        } else {
            ai->treeRefused = 0;
            AI_Car_ResetState(player, &script->root);
        }
    }
    for (u32& p : ai->path)
        p = 0;
    ai->wayPoint = -2;
    ai->pathIndex = 0;
    ai->pathDest = -1;
    ai->pathTimer = 0;
    ai->targetThing = ai->current = 0;
    ai->targetNav = {};
    ai->obstacle = {};
    for (AITargetRecord& r : ai->records)
        r.thing = 0;
    ai->scanTimer = TimerOf(RandomAdd_s32(1000, 1000));
    ai->stuckAcc = 0.0f;
    ai->stillFrames = 0;
    ai->stuckTimer = -120;
    ai->weaponTimer = 1;
    ai->weaponSwitchTimer = 3000;
}

void AI_Car_ResetState(Player* player, const AIStateNode* node)
{
    AICar* ai = Ai(player);
    u32 counter = 0;
    if (node)
        NumberStates(ai, node, counter);
    // The first slot without info ends the timer loop in AI_Car_DetermineState. A tree that fills
    // the table needs no end mark, as that loop also stops at AI_CAR_SLOTS.
    if (counter < AI_CAR_SLOTS)
        ai->slots[counter].info = {};
}

// Advances the timers, walks the tree, and asks for a new route only if the deepest state's target
// differs from the one before the walk. An unchanged target keeps the route even when the state
// itself changed.
bool AI_Car_DetermineState(Player* player)
{
    AICar* ai = Ai(player);
    const AICarScript* script = AI_Car_Script(player);
    if (!script || ai->treeRefused)
        return false;
    AIStateSlot* cur = ai->current ? Port_Resolve<AIStateSlot>(ai->current) : nullptr;
    // Copied out before the walk, because the walk may put a new target into the very same slot.
    const u32 before = cur ? cur->target : 0;
    for (u32 i = 0; i < AI_CAR_SLOTS && ai->slots[i].info; i++) {
        AIStateSlot& s = ai->slots[i];
        AI_UpdateTimer(&s.durationTimer);
        AI_UpdateTimer(&s.cooldownTimer);
        const AIStateInfo* info = AI_Car_SlotInfo(&s);
        if (info && info->holdTarget)
            AI_UpdateTimer(&s.retargetTimer);
    }
    if (!AI_Car_DetermineStateBranch(player, &script->root, false))
        return false;
    cur = ai->current ? Port_Resolve<AIStateSlot>(ai->current) : nullptr;
    if ((cur ? cur->target : 0) == before)
        return true;
    // A thing as target only marks the path as used up and sets the heartbeat timer to 1. A fixed
    // nav point has its route prepared here, from the point nearest to the car.
    if (ai->targetThing) {
        ai->pathIndex = AI_CAR_PATH;
        ai->base.heartbeatTimer = 1;
    } else if (const NavPoint* nav = NavAt(ai->targetNav.v)) {
        AI_Car_PrepareNavPath(player, NearestNav(VehicleOf(player)), nav->index);
    }
    return true;
}

// Children are tried in order and the first branch that succeeds ends the walk, so earlier
// siblings have priority. A stateless node succeeds only through a child, while an entered state
// succeeds even if no child does.
bool AI_Car_DetermineStateBranch(Player* player, const AIStateNode* node, bool skip)
{
    AICar* ai = Ai(player);
    const AICarScript* script = AI_Car_Script(player);
    if (script && node == &script->root)
        s_walk = WalkCounters{};
    bool entered = false;
    if (node->info) {
        // Counted even when the node is skipped, so that the nodes after it still find their own
        // slots.
        const u32 n = s_walk.slot++;
        // A fifth state cannot join the chain: its node counts as not entered.
        if (!skip && n < AI_CAR_SLOTS && s_walk.level < AI_CAR_CHAIN &&
            AI_Car_EnterState(player, &ai->slots[n], s_walk.level)) {
            ai->active[s_walk.level++] = H(&ai->slots[n]);
            entered = true;
        }
    }
    // Children of a refused state are still walked, but only to count their slots. A node without
    // a state passes its parent's permission on.
    const bool skipChildren = skip || (node->info && !entered);
    const AIStateNode* kids = Children(node);
    for (u32 i = 0; kids && i < node->numChildren; i++)
        if (AI_Car_DetermineStateBranch(player, &kids[i], skipChildren))
            return true;
    // Reached only when no child succeeded, so an entered node here is the deepest of the chain
    // and becomes `current`.
    if (!entered)
        return false;
    // A full chain leaves no deepest state: the car brakes.
    if (s_walk.level >= AI_CAR_CHAIN) {
        ai->current = 0;
    } else {
        ai->current = ai->active[s_walk.level - 1];
        ai->active[s_walk.level] = 0;
    }
    return true;
}

// Keeps a state that already stands at this level, or tries to enter a new one. A running state is
// tested on duration, stats and target; a new one also on uses and cooldown.
bool AI_Car_EnterState(Player* player, AIStateSlot* slot, u32 level)
{
    AICar* ai = Ai(player);
    const AIStateInfo* info = AI_Car_SlotInfo(slot);
    if (!info || level >= AI_CAR_CHAIN)
        return false;
    if (ai->active[level] == H(slot)) {
        const bool running = AI_UpdateTimer(&slot->durationTimer) != 0;
        // A state with no cooldown may outlast its duration. It ends only when its stats or target
        // fail, or when an earlier sibling takes its level.
        const bool noCooldown = info->cooldown[0] == 0 && info->cooldown[1] == 0;
        if ((running || noCooldown) && AI_Car_CheckLocalStats(player, info) &&
            AI_Car_DetermineTarget(player, slot, level))
            return true;
        // The states below depend on this one, so they end with it. Returning false here means it
        // cannot be entered again within the same visit.
        EndChain(ai, level);
        return false;
    }
    if ((info->uses && !slot->usesLeft) || slot->cooldownTimer || !AI_Car_CheckLocalStats(player, info) ||
        !AI_Car_DetermineTarget(player, slot, level))
        return false;
    // A use is spent only after every condition has passed, so a failed attempt costs nothing.
    if (slot->usesLeft)
        slot->usesLeft--;
    StartEffect(player, info);
    slot->durationTimer = TimerOf(RandomAdd_s32(info->duration[0], info->duration[1]));
    // Ends the state this one displaces, together with everything below it. The caller writes the
    // new slot into `active` afterwards; in the other order the new state would be put on cooldown
    // at once.
    EndChain(ai, level);
    return true;
}

// All the set conditions must hold. Without a stats record or a car there is nothing to test, and
// the state is allowed.
bool AI_Car_CheckLocalStats(Player* player, const AIStateInfo* info)
{
    if (info->subtype != AI_SUBTYPE_STATS)
        return true;
    const AILocalStats* stats = DataSpan_Word<AILocalStats>(info, info->stats);
    CarA* car = AI_Car_Vehicle(player);
    if (!stats || !car)
        return true;
    if (stats->health && !Compare(stats->health, HealthPercent(car), stats->healthValue))
        return false;
    if ((stats->grip == 1 || stats->grip == 2) && !Compare(stats->grip, car->gripScale, stats->gripValue))
        return false;
    if (stats->weapons && !Compare(stats->weapons, UsableWeapons(car), stats->weaponCount))
        return false;
    return true;
}

// Filters a candidate by what is recorded about it. Mode 1 keeps only things over the limits, any
// other mode only things not over them. A thing without a record counts as not over.
bool AI_Car_PassesLimits(Player* player, const AITargetLimits* limits, Thing* thing)
{
    AICar* ai = Ai(player);
    const u32 h = H(thing);
    const AITargetRecord* found = nullptr;
    for (u32 i = 0; i < AI_CAR_RECORDS && ai->records[i].thing; i++)
        if (ai->records[i].thing == h) {
            found = &ai->records[i];
            break;
        }
    if (!limits)
        return true;
    const bool keepExceeding = limits->mode == 1;
    if (!found)
        return !keepExceeding;
    bool exceeded;
    // With compare 1, one exceeded limit is enough; otherwise every nonzero limit must be
    // exceeded. Limits 100 and 50 against stats 120 and 40 are exceeded in the first case and not
    // in the second.
    if (limits->compare == 1) {
        exceeded = false;
        for (u32 k : {2u, 3u, 0u, 1u})
            if (limits->limit[k] > 0 && limits->limit[k] < found->stats[k]) {
                exceeded = true;
                break;
            }
    } else {
        exceeded = true;
        for (u32 k = 0; k < 4; k++)
            if (limits->limit[k] != 0 && !(limits->limit[k] < found->stats[k]))
                exceeded = false;
    }
    return exceeded == keepExceeding;
}

// Order matters here: controls are cleared, a pending reset runs, the state is chosen, and only
// then do path and weapon code act on the target.
s8 AI_Car_Heartbeat(Player* player)
{
    Thing* vehicle = VehicleOf(player);
    if (vehicle && !Thing_IsKind(vehicle, g_carAVTable))
        return 0;
    Control_ClearControl(player);
    if (!AI_Heartbeat(player))
        return 0;
    AICar* ai = Ai(player);
    if (!vehicle)
        ai->scaledCar = 0;
    // The reset stays pending until there is a vehicle, because grip and health are scaled on the
    // car itself.
    if (ai->base.reset) {
        if (!vehicle)
            return 1;
        AI_Car_Reset(player);
    }
    if (!AI_Car_Script(player))
        return 1;
    AI_Car_DetermineState(player);
    if (!ai->current || !(ai->targetThing || ai->targetNav)) {
        HoldStill(player);
        return 1;
    }
    // The event is queued on the frame the timer reaches zero. A timer already at zero is skipped,
    // so nothing more is queued until it is set again.
    if (ai->scanTimer && !AI_UpdateTimer(&ai->scanTimer))
        AI_AddEvent(&ai->scanEvent);
    if (ai->pathTimer)
        AI_UpdateTimer(&ai->pathTimer);
    // Bounded: a route planned anew at its end may start again within reach.
    for (u32 guard = 0; guard < 2 * AI_CAR_PATH; guard++) {
        const NavPoint* p = AI_Car_PathPoint(ai);
        // Compares squared distances, which avoids a square root. Several close points can be
        // cleared in one frame.
        if (!p || !(DistSq(vehicle->pos(), p->pos) < p->radius * p->radius))
            break;
        AI_Car_ClearedNavPoint_800087C8(player, false);
    }
    AgeRecords(ai);
    // Steering toward the path is left out while the stuck check reports true.
    if (!AI_Car_CheckIfStuck(player))
        AI_Car_SeekPoint(player);
    AI_UpdateTimer(&ai->weaponSwitchTimer);
    if (ai->weaponTimer && !AI_UpdateTimer(&ai->weaponTimer))
        AI_AddEvent(&ai->weaponEvent);
    return 1;
}
