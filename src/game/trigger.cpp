// trigger.cpp -- the registry of loaded triggers, their once-a-frame polling,
// the condition modes, the event entries other components fire, the saved
// action counts and the hooks online play uses to finish rounds.
#include <cstdio>
#include <cstring>

#include "audio.h"
#include "component_watch.h"
#include "components.h"
#include "data_pack.h"
#include "game_main.h"
#include "game_states.h"
#include "sdk_os.h"
#include "sound_sequence.h"
#include "thing.h"
#include "thing_manager.h"
#include "trigger.h"
#include "world.h"

// While nonzero, Trigger_Heartbeat returns at once and EventTriggers reports no triggers, so an
// event raised during a pause is dropped rather than kept for later. Trigger_Init and each
// successful Trigger_AddTrigger clear it, so registering a trigger also ends a pause.
u8 g_bTACSystemPaused;
// The memory regions the running trigger may read. While it is null, TestWords and RunTest skip
// their extent check and go straight to Tac_Record.
const TacScope* g_tacScope;

namespace {

// Bookkeeping for one trigger type: count entries are in use at the front of its slice, and count
// never passes max.
struct TriggerStat {
    u32 count;
    u32 max;
    u32 flags;
};

// Types with this flag are skipped by Trigger_Heartbeat; their triggers wait for an event entry to
// fire them.
constexpr u32 TRIGGER_EVENT = 0x1000000;
// Must equal the sum of the max values in s_stats, because ScopeOf uses a trigger's offset in
// s_triggerData as its index here. Raising a max without raising this would index past s_scopes.
constexpr u32 TRIGGER_SLOTS = 415;

// Indexed by trigger type, in the same order as s_tests. The first type has a max of 0, so
// Trigger_AddTrigger refuses it, yet it still works as a condition.
TriggerStat s_stats[TRIGGER_NUM_TYPES] = {
    {0, 0, 0},  {0, 40, 0}, {0, 20, 0}, {0, 10, 0}, {0, 20, TRIGGER_EVENT}, {0, 20, TRIGGER_EVENT},
    {0, 10, TRIGGER_EVENT}, {0, 40, TRIGGER_EVENT}, {0, 10, 0}, {0, 10, 0}, {0, 10, 0}, {0, 60, 0},
    {0, 10, TRIGGER_EVENT}, {0, 10, 0}, {0, 10, TRIGGER_EVENT}, {0, 5, 0}, {0, 10, 0}, {0, 10, 0},
    {0, 10, 0}, {0, 5, 0}, {0, 10, 0}, {0, 10, TRIGGER_EVENT}, {0, 5, TRIGGER_EVENT}, {0, 5, TRIGGER_EVENT},
    {0, 5, TRIGGER_EVENT}, {0, 10, 0}, {0, 10, TRIGGER_EVENT}, {0, 40, 0},
};

// One allocation shared by all types. Null means there is no registry, and the functions that walk
// the lists test for that first, since s_triggers keeps its old pointers after Trigger_Destroy.
Trigger** s_triggerData;
Trigger** s_triggers[TRIGGER_NUM_TYPES];
// The pack data each registered trigger may name, slot by slot beside s_triggerData.
TacScope s_scopes[TRIGGER_SLOTS];

// Turns a type and index into a position in the whole table. Type 1 takes the first 40 slots, so
// type 2 index 3 is slot 43 and uses s_scopes[43].
TacScope* ScopeOf(u32 type, u32 i) { return &s_scopes[&s_triggers[type][i] - s_triggerData]; }

s32 InterfacePackEndTest(u32* params) { return TriggerInterfacePackEnd(params); }

// Indexed directly by trigger type, so the order has to follow the type numbers. RunTest rejects
// types out of range before it looks here.
const TriggerTestFn s_tests[TRIGGER_NUM_TYPES] = {
    TriggerTrue,
    TriggerAirboxEntered,
    TriggerAirboxExited,
    TriggerAirboxStopIn,
    TriggerDesructibleKilled,
    TriggerCreatureKilled,
    TriggerItemPickup,
    TriggerInterfaceEnd,
    TriggerLevelStart,
    TriggerTimerValueCheck,
    TriggerMoveableEnd,
    TriggerVariableValueCheck,
    TriggerVehicleKilled,
    TriggerP2PActivated,
    TriggerCreatureDroppedOff,
    InterfacePackEndTest,
    TriggerVehicleDamage,
    TriggerPlayerVehicleGear,
    TriggerPlayerVehicleInAir,
    TriggerItemVolumeEntered,
    TriggerCodeVariableValueCheck,
    TriggerCreaturePickedUp,
    TriggerGameRoundsComplete,
    TriggerGameRoundXComplete,
    TriggerItemDropped,
    TriggerMovableVolumeEntered,
    TriggerSoundSeqQueueEnd,
    TriggerCreatureVolumeEntered,
};

// Types no table holds are reported once each, so a broken script cannot flood the log.
bool FirstSighting(u32* seen, u32* numSeen, u32 capacity, u32 type)
{
    for (u32 i = 0; i < *numSeen; i++)
        if (seen[i] == type)
            return false;
    if (*numSeen < capacity)
        seen[(*numSeen)++] = type;
    return true;
}

u32 s_unknownConds[32];
u32 s_numUnknownConds;

bool TestBlockFitsScope(u32 type, u32 param);

/**
 * The words of a test of that type. While a trigger runs, its block must
 * still lie in its pack as registration found it: scripts write into their
 * own packs, over count words too. Null when it does not (or for no words).
 */
u32* TestWords(u32 type, H32<u32> param)
{
    return !g_tacScope || TestBlockFitsScope(type, param.v) ? Tac_Record(param) : nullptr;
}

// A type out of range or a block that no longer fits gives 0, the same as a test that is false. It
// does not cancel the trigger: under TRIGGER_COND_NOT_ALL a 0 makes the conditions hold, and under
// TRIGGER_COND_NONE it counts towards holding.
s32 RunTest(u32 type, H32<u32> param)
{
    if (type >= TRIGGER_NUM_TYPES) {
        if (FirstSighting(s_unknownConds, &s_numUnknownConds, 32, type))
            Port_Log("trigger: condition of unknown type %u counts as false", type);
        return 0;
    }
    if (g_tacScope && !TestBlockFitsScope(type, param.v))
        return 0;
    return s_tests[type](Tac_Record(param));
}

// An empty list gives null whatever its handle says, so callers test the pointer before they loop.
TriggerAction* ActionList(H32<TriggerAction> h, u32 n) { return n ? Tac_Record(h, n) : nullptr; }

// -1: online play holds the round; else how many of the actions can be queued again.
s32 QueueActions(H32<TriggerAction> list, u32 n)
{
    TriggerAction* a = ActionList(list, n);
    // No actions means nothing can be queued again, so the caller retires the trigger.
    if (!a)
        return 0;
    // The whole list is searched for a held round before anything is queued. Asking while queueing
    // would leave the earlier actions queued when a later one turns out to be held.
    for (u32 i = 0; i < n; i++) {
        if (a[i].type != ACTION_ROUND_COMPLETE)
            continue;
        const u32* data = Tac_Record(a[i].data);
        if (data && Port_OnlineHoldRoundComplete(data[0]))
            return -1;
    }
    // Callers compare the sum with 0. Both a positive sum and the -1 of a held round keep the
    // trigger in use.
    s32 sum = 0;
    for (u32 i = 0; i < n; i++)
        sum += Action_AddAction(&a[i]);
    return sum;
}

bool ConditionsHold(const Trigger* t) { return TriggerCheckConditions(t->mode, s32(t->numConditions), s32(t->conditions.v)) != 0; }

// Polled types start as fired, so their test must be seen false once before they can fire: a
// trigger whose test is already true at registration stays quiet until it turns false and then
// true again. Level start begins armed, so it can fire on the first heartbeat.
u32 InitialState(u32 type) { return type == TRIGGER_LEVEL_START ? TRIGGER_STATE_ARMED : TRIGGER_STATE_FIRED; }

// Event triggers do not use the armed and fired states; only TRIGGER_STATE_DONE blocks them. An
// event whose conditions fail leaves the state alone, so the next event tries again. The caller
// must have set the trigger's scope, because the conditions are checked against it.
void FireEvent(Trigger* t)
{
    if (t->state == TRIGGER_STATE_DONE || !ConditionsHold(t))
        return;
    if (QueueActions(t->actions, t->numActions) == 0)
        t->state = TRIGGER_STATE_DONE;
}

/** The registered triggers of an event type, or none while the system is paused. */
u32 EventTriggers(u32 type, Trigger*** list)
{
    // FireMatching calls this on each pass of its loop, so a pause set by one trigger's actions
    // stops the ones after it. The list pointer is left unset here, and the 0 keeps callers from
    // reading it.
    if (g_bTACSystemPaused || !s_triggerData)
        return 0;
    *list = s_triggers[type];
    return s_stats[type].count;
}

// Runs FireEvent on each trigger of the type whose words the match accepts. The match may be
// handed null, when the trigger has no words or they no longer fit, so one that reads words has to
// test for it.
template <class Match> void FireMatching(u32 type, Match match)
{
    Trigger** list;
    // A fired action may register or remove triggers only through packs,
    // whose changes wait for the streaming heartbeat, so the slice holds.
    for (u32 i = 0; i < EventTriggers(type, &list); i++) {
        Trigger* t = list[i];
        TacScopeGuard scope(ScopeOf(type, i));
        const u32* w = TestWords(type, t->param);
        if (match(w))
            FireEvent(t);
    }
}

/** Whether one of the n handles from `list` names a record whose field at `offset` is `value`. */
template <class T> bool ListHas(const u32* list, u32 n, H32<Thing> T::*field, u32 value)
{
    // Without this, a null value would match any record whose field is empty.
    if (!value)
        return false;
    for (u32 i = 0; i < n; i++) {
        const T* r = Tac_Record<T>(list[i]);
        if (r && (r->*field).v == value)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Extents of script blocks, checked once at registration so the tests and
// handlers read their words without checks of their own.

/** `bytes` bytes at handle h lie in one region of the scope (a null handle holds nothing, not even 0 bytes). */
const u8* ScopeAt(const TacScope& b, u32 h, u64 bytes)
{
    // For a handle below the base this subtraction wraps around; the first test on the next line
    // discards that case. Handles must also be a multiple of 4, since blocks are read as words.
    const u32 off = h - PORT_ARENA_BASE;
    if (h < PORT_ARENA_BASE || off >= g_portArenaSize || (h & 3))
        return nullptr;
    const u8* p = g_portArena + off;
    return b.Holds(p, bytes) ? p : nullptr;
}

/** Reads script words through the bounds: a read past them fails the whole block. */
struct Words {
    const TacScope& b;
    u32 h;
    // Stays false after the first failed read. Later At calls then give 0 and Span calls fail, so
    // a caller can chain several reads and look at the last result only.
    bool ok = true;

    /** The block is at least n words long, all in one region. */
    bool Span(u64 n)
    {
        // Lengths are 64-bit so that counts from a script cannot wrap: a count of 0xFFFFFFFF plus
        // 2 becomes 0x100000001, which the limit refuses, where 32-bit arithmetic would give 1 and
        // pass. A length of 0 passes without looking at the handle.
        if (ok && n && (n > 0x40000000u || !ScopeAt(b, h, n * 4)))
            ok = false;
        return ok;
    }
    u32 At(u64 i)
    {
        // Asks for the whole block up to word i, not just that word, so the words before it are
        // known to lie in the same region.
        if (!Span(i + 1))
            return 0;
        u32 v;
        std::memcpy(&v, g_portArena + (h - PORT_ARENA_BASE) + i * 4, 4);
        return v;
    }
    /** A zero-terminated text from word i that ends inside the region holding the block. */
    bool Text(u64 i)
    {
        if (!Span(i + 1))
            return false;
        const u8* p = g_portArena + (h - PORT_ARENA_BASE) + i * 4;
        // Finds the region the text starts in and looks for the zero only up to that region's end,
        // so the search cannot run on into neighbouring memory.
        for (u32 k = 0; k < b.n; k++)
            if (p >= b.r[k].lo && p < b.r[k].hi)
                return ok = std::memchr(p, 0, size_t(b.r[k].hi - p)) != nullptr;
        return ok = false;
    }
};

/** An operand block whose kind is word i: its length with the kind. */
u64 OperandWords(Words& w, u64 i)
{
    const u32 kind = w.At(i);
    // A code variable takes the kind, the variable and an argument word; other kinds take the kind
    // and one value.
    return kind == OPERAND_CODE_VARIABLE ? 3 : 2;
}

// Works out how long the block must be from the counts inside it, each read through At before it
// is used. It runs at registration and again through TestBlockFitsScope while a trigger runs, so a
// test that starts reading more words needs its case here extended.
bool TestBlockFits(u32 type, Words& w)
{
    switch (type) {
    case TRIGGER_AIRBOX_ENTERED:
    case TRIGGER_AIRBOX_EXITED:
    case TRIGGER_AIRBOX_STOP_IN:
    case TRIGGER_P2P_ACTIVATED:
    case TRIGGER_ITEM_VOLUME_ENTERED:
    case TRIGGER_MOVABLE_VOLUME_ENTERED:
    case TRIGGER_CREATURE_VOLUME_ENTERED:
    case TRIGGER_ITEM_PICKUP:
    case TRIGGER_ITEM_DROPPED:
    case TRIGGER_CREATURE_DROPPED_OFF: {
        // Two lists back to back, each led by its count. With n = 2 and m = 1 the counts are words
        // 0 and 3, the handles are words 1, 2 and 4, and the block needs 2 + 1 + 2 = 5 words.
        const u64 n = w.At(0);
        const u64 m = w.At(n + 1);
        return w.Span(n + m + 2);
    }
    case TRIGGER_DESTRUCTIBLE_KILLED:
        // The count, that many handles, and one last word that Trigger_DestructibleKilled reads as
        // the killer code.
        return w.Span(u64(w.At(0)) + 2);
    case TRIGGER_VEHICLE_KILLED:
        return w.Span(u64(w.At(0)) + 1);
    case TRIGGER_INTERFACE_END:
        return w.Span(1);
    case TRIGGER_INTERFACE_PACK_END:
        return w.Text(1);
    case TRIGGER_VEHICLE_DAMAGE:
        return w.Span(2 * u64(w.At(0)) + 3);
    case TRIGGER_PLAYER_VEHICLE_GEAR:
        return w.Span(2);
    case TRIGGER_PLAYER_VEHICLE_IN_AIR:
        // Trigger_Heartbeat reads word 2 itself to choose between the two action lists, so all
        // three words are required.
        return w.Span(3);
    case TRIGGER_TIMER_VALUE_CHECK:
    case TRIGGER_VARIABLE_VALUE_CHECK: {
        // Word 0 counts the entries and the operand's kind follows them at word n + 1. With n = 2,
        // a plain operand has its kind at word 3 and its value at word 4, and the token at word 5
        // makes 6 words; a code variable up to 19 adds an argument word and needs 7.
        const u64 n = w.At(0);
        if (w.At(n + 1) != OPERAND_CODE_VARIABLE)
            return w.Span(n + 4);
        // A code variable above 19 reads its argument word as the token.
        return w.Span(w.At(n + 2) <= 19 ? n + 5 : n + 4);
    }
    case TRIGGER_CODE_VARIABLE_VALUE_CHECK: {
        const u32 var = w.At(1);
        // Variables above 99 have the operand at word 3. For the others, word 2 says how many
        // words come before it: with word 2 equal to 2 the kind is word 5, so a code variable
        // operand ends the block at 8 words.
        const u64 kindAt = var > 99 ? 3 : u64(w.At(2)) + 3;
        return w.Span(kindAt + OperandWords(w, kindAt));
    }
    default:
        return w.ok; // no words read
    }
}

// Indexed by action type and read by both ActionBlockFits and CopyWords, so a changed entry alters
// what is checked and also what is copied for a substitute finish.
constexpr u8 kLayout[ACTION_NUM_TYPES] = {65, 0, 65, 65, 1, 65, 2, 65, 66, 68, 0, 0, 65, 1, 0, 2, 65, 65, 0, 65, 3, 66,
                                          66, 0, 65, 0, 65, 0, 0, 0, 0, 3, 2, 0, 0, 65, 1, 68, 3, 1, 66, 4, 3, 65};

// The types handled in the switch return there and never reach kLayout, whatever their entry
// holds.
bool ActionBlockFits(const TriggerAction& a, Words& w)
{
    switch (a.type) {
    case ACTION_MUSIC_SET_SONG:
    case ACTION_SPEAKER_CHANGE_MODE:
    case ACTION_VEHICLE_AI_SET_NAMED_PATH:
    case ACTION_SET_PLAYER_VEHICLE:
    case ACTION_VEHICLE_REMOVE_CREATURE:
    case ACTION_SCRIPT_LIGHT_CHANGE_MODE:
        return true; // their handlers read nothing
    case ACTION_MUSIC_CHANGE: {
        // Word 9 is the number of tracks, with ten words for each track after the first ten, so 2
        // tracks need 30 words. A larger count is cut to MUSIC_TRACKS and asks for no more than
        // that.
        const u32 n = w.At(9);
        return w.Span(10 + 10 * u64(n < MUSIC_TRACKS ? n : MUSIC_TRACKS));
    }
    case ACTION_LOAD_INTERFACE_PACK:
    case ACTION_PLAY_INTERFACE_PACK:
    case ACTION_UNLOAD_INTERFACE_PACK:
    case ACTION_END_INTERFACE_PACK:
        // The name starts at word 1 and has to end inside the same region.
        return w.Text(1);
    case ACTION_CODE_VARIABLE_MODIFY_VALUE: {
        const u32 var = w.At(1);
        const u64 kindAt = var > 99 ? 3 : u64(w.At(2)) + 3;
        return w.Span(kindAt + OperandWords(w, kindAt));
    }
    case ACTION_TIMER_CHANGE_VALUE:
    case ACTION_VARIABLE_CHANGE_VALUE: {
        // The list counted by word 1 comes first and the operand after it. With a count of 3 the
        // kind is word 5, and the block is 7 words long, or 8 for a code variable.
        const u64 kindAt = u64(w.At(1)) + 2;
        return w.Span(kindAt + OperandWords(w, kindAt));
    }
    default:
        break;
    }
    if (a.type >= ACTION_NUM_TYPES)
        return true; // never run
    // A value of 0 means the action itself states its length in paramWords, plus one word. Values
    // below 64 are the length in words.
    const u32 layout = kLayout[a.type];
    if (layout == 0)
        return w.Span(u64(a.paramWords) + 1);
    if (layout < 64)
        return w.Span(layout);
    // From 64 up, the value minus 64 is the index of a count word, and that many words follow it.
    // A layout of 66 gives i = 2; if word 2 holds 3, the block is 2 + 1 + 3 = 6 words.
    const u32 i = layout - 64;
    return w.Span(u64(i) + 1 + w.At(i));
}

/** Why the trigger reaches outside its bounds; null when it does not. */
const char* CheckTrigger(const Trigger* t, const TacScope& b)
{
    // Each list is checked as an array before its entries are read, and then each entry's own
    // words. The returned phrase goes into the log line of Trigger_AddTrigger.
    if (t->type < TRIGGER_NUM_TYPES) {
        Words w{b, t->param.v};
        if (!TestBlockFits(t->type, w))
            return "its test's words";
    }
    const u64 conds = t->numConditions;
    const Trigger* c = conds ? reinterpret_cast<const Trigger*>(ScopeAt(b, t->conditions.v, conds * sizeof(Trigger))) : nullptr;
    if (conds && !c)
        return "its conditions";
    for (u64 i = 0; i < conds; i++) {
        // RunTest answers false for such a type without reading its words, so there is nothing to
        // check and the trigger is not refused for it.
        if (c[i].type >= TRIGGER_NUM_TYPES)
            continue;
        Words w{b, c[i].param.v};
        if (!TestBlockFits(c[i].type, w))
            return "a condition's words";
    }
    // The else list is checked too, because Trigger_Heartbeat may queue it in place of the main
    // one.
    const u32 lists[2][2] = {{t->actions.v, t->numActions}, {t->elseActions.v, t->numElseActions}};
    for (const auto& l : lists) {
        const u64 n = l[1];
        const auto* a = n ? reinterpret_cast<const TriggerAction*>(ScopeAt(b, l[0], n * sizeof(TriggerAction))) : nullptr;
        if (n && !a)
            return "its actions";
        for (u64 i = 0; i < n; i++) {
            Words w{b, a[i].data.v};
            if (!ActionBlockFits(a[i], w))
                return "an action's words";
        }
    }
    return nullptr;
}

// The substitute actions of remote finishes: one set per finish, as many sets
// as the queue has entries, so a set is never rewritten while it may wait.
constexpr u32 kSubActions = 16;
// The most words copied for one action; CopyWords never returns more, which keeps the extra last
// word of each row untouched.
constexpr u32 kSubWords = 16;
struct SubstituteSet {
    TriggerAction actions[kSubActions];
    u32 words[kSubActions][kSubWords + 1]; // the last word stays 0: a copied name always ends
    TacScope scope;                        // the template's, and these words
};
// Allocated by the first substitute finish and used as a ring, with s_nextSubSet as the next set
// to fill.
SubstituteSet* s_subSets;
u32 s_nextSubSet;

void ReleaseSubstitutes()
{
    Deallocate(s_subSets);
    s_subSets = nullptr;
    s_nextSubSet = 0;
}

void AddPackBounds(TacScope* b, const DataPack* pack)
{
    if (pack->base)
        b->Add(pack->base.get(), pack->dataSize);
}

bool TestBlockFitsScope(u32 type, u32 param)
{
    // Needs g_tacScope to be set; TestWords and RunTest test it before they call.
    Words w{*g_tacScope, param};
    return TestBlockFits(type, w);
}

} // namespace

// Resolves a handle only if it names the exact start of a slot in the pool of the given type. A
// freed slot still passes; Tac_LiveThing turns those away.
Thing* Tac_Thing(u32 h, s32 type)
{
    const u32 n = ThingManager_PoolSize(type);
    if (!h || !n)
        return nullptr;
    // Things live in the pools, whose handles come from the registry; a word never issued names nothing.
    const u32 off = h - PORT_ARENA_BASE;
    // Handles from the arena base up are offsets into the arena and must lie inside it. Lower ones
    // are looked up in the registry.
    const void* p = h >= PORT_ARENA_BASE ? (off < g_portArenaSize ? g_portArena + off : nullptr) : Port_RegistryFind(h);
    const uintptr_t first = reinterpret_cast<uintptr_t>(ThingManager_Slot(type, 0));
    // The slot size is measured as the distance between the first two slots. A pool with one slot
    // has no second to measure, so the stride is 1 and the range test then accepts the first
    // address alone.
    const uintptr_t stride = n > 1 ? reinterpret_cast<uintptr_t>(ThingManager_Slot(type, 1)) - first : 1;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) - first;
    // With 4 slots of 0x200 bytes, an offset of 0x400 is slot 2, 0x410 fails the remainder test
    // and 0x800 gives 4, past the last slot. An address below the pool wraps in the subtraction,
    // so it is compared with the first slot as well.
    if (!p || reinterpret_cast<uintptr_t>(p) < first || at % stride != 0 || at / stride >= n)
        return nullptr;
    return static_cast<Thing*>(const_cast<void*>(p));
}

Thing* Tac_LiveThing(u32 h, s32 type)
{
    Thing* t = Tac_Thing(h, type);
    return t && !(t->flags & THING_FLAG_FREE) ? t : nullptr;
}

// Null for a null tile, and also when the tile's car handle names no car or a freed one.
CarA* Tac_TileCar(const TileCar* tile)
{
    return tile ? reinterpret_cast<CarA*>(Tac_LiveThing(tile->car.v, THING_CAR)) : nullptr;
}

// The same check registration makes, against a scope given by the caller instead of g_tacScope.
bool Tac_ActionFits(const TriggerAction& a, const TacScope& scope)
{
    Words w{scope, a.data.v};
    return ActionBlockFits(a, w);
}

// ---------------------------------------------------------------------------
// Registry.

void Trigger_Create() { Trigger_Init(); }

// Drops all registrations, also when called again while a registry exists. The triggers themselves
// are not touched, since the table holds only pointers to them.
void Trigger_Init()
{
    if (s_triggerData)
        Deallocate(s_triggerData);
    u32 total = 0;
    for (TriggerStat& s : s_stats) {
        s.count = 0;
        total += s.max;
    }
    s_triggerData = static_cast<Trigger**>(Allocate(u32(total * sizeof(Trigger*)), 0, "Triggers"));
    u32 at = 0;
    // Cuts the table into slices in type order: type 1 starts at slot 0, type 2 at 40 and type 3
    // at 60. ScopeOf relies on these slices lying in one block.
    for (u32 t = 0; t < TRIGGER_NUM_TYPES; t++) {
        s_triggers[t] = s_triggerData + at;
        at += s_stats[t].max;
    }
    g_bTACSystemPaused = 0;
}

// Once the table pointer is null, adding, releasing, polling and events all do nothing until
// Trigger_Init runs again.
void Trigger_Destroy()
{
    ReleaseSubstitutes();
    if (s_triggerData)
        Deallocate(s_triggerData);
    s_triggerData = nullptr;
    for (TriggerStat& s : s_stats)
        s.count = 0;
}

// Returns 1 when the trigger is registered and 0 when it is refused. The table keeps the pointer,
// not a copy, so the trigger must stay in place until Trigger_ReleaseTrigger. On success the state
// is overwritten.
s32 Trigger_AddTrigger(void* trigger, const DataPack* pack)
{
    WatchCall("Trigger_AddTrigger");
    auto* t = static_cast<Trigger*>(trigger);
    const u32 type = t->type;
    // The range test comes first because the count comparison indexes s_stats; the log line below
    // needs the same care, hence its known flag.
    if (type >= TRIGGER_NUM_TYPES || !s_triggerData || s_stats[type].count == s_stats[type].max) {
        const bool known = type < TRIGGER_NUM_TYPES;
        Port_Log("trigger: could not add a trigger of type %d (%u of %u active)", s32(type),
                 known ? s_stats[type].count : 0, known ? s_stats[type].max : 0);
        return 0;
    }
    // Collects the regions the trigger may use: its pack's data, the packs that one refers to, and
    // where needed the heap block the trigger lies in.
    TacScope b;
    if (pack) {
        AddPackBounds(&b, pack);
        for (const DataPackRef& ref : pack->refs)
            if (ref.pack)
                AddPackBounds(&b, ref.pack.get());
        // A level's trigger lies in the level's own block, which holds its
        // parameters and grown arrays beside the pack's words.
        const u8 *lo, *hi;
        if (!b.Holds(static_cast<const u8*>(trigger), sizeof(Trigger)) && Port_HeapBlockAt(t, &lo, &hi))
            b.Add(lo, size_t(hi - lo));
    } else {
        // Without a pack, the heap block around the trigger is the only region. If there is none
        // the scope stays empty and CheckTrigger refuses a trigger that has words, conditions or
        // actions.
        const u8 *lo, *hi;
        if (Port_HeapBlockAt(t, &lo, &hi))
            b.Add(lo, size_t(hi - lo));
    }
    if (const char* what = CheckTrigger(t, b)) {
        Port_Log("trigger: refused a trigger of type %u of the pack at 0x%08X: %s reach outside its data", type,
                 pack ? pack->base.v : 0u, what);
        return 0;
    }
    *ScopeOf(type, s_stats[type].count) = b;
    // The count goes up only after the scope is stored, since both use the old count as their
    // index and must land in the same slot.
    s_triggers[type][s_stats[type].count++] = t;
    t->state = InitialState(type);
    g_bTACSystemPaused = 0;
    return 1;
}

s32 Trigger_ReleaseTrigger(void* trigger)
{
    WatchCall("Trigger_ReleaseTrigger");
    // The type is read from the trigger, so its memory must still be valid and its type the same
    // as at registration, or the wrong slice is searched.
    const u32 type = static_cast<Trigger*>(trigger)->type;
    if (type >= TRIGGER_NUM_TYPES || !s_triggerData)
        return 0;
    TriggerStat& s = s_stats[type];
    Trigger** list = s_triggers[type];
    for (u32 i = 0; i < s.count; i++)
        if (list[i] == trigger) {
            // Fills the gap with the last entry, so the order changes. With 5 entries, removing
            // index 1 moves entry 4 there and leaves 4. The count drops first, so the next lines
            // use it as the index of the old last slot, whose scope has to move along with the
            // pointer.
            list[i] = list[--s.count];
            *ScopeOf(type, i) = *ScopeOf(type, s.count);
            list[s.count] = nullptr;
            return 1;
        }
    return 0;
}

// Compares addresses across all types and never reads the trigger, so it can be asked about a
// pointer whose memory may be gone.
bool Trigger_IsRegistered(const void* trigger)
{
    if (!s_triggerData)
        return false;
    for (u32 t = 0; t < TRIGGER_NUM_TYPES; t++)
        for (u32 i = 0; i < s_stats[t].count; i++)
            if (s_triggers[t][i] == trigger)
                return true;
    return false;
}

// The result points into the registry, so its entries move when a trigger of that type is
// released. For an unknown type, no registry or no entries, the count is 0 and the result null.
Trigger* const* Trigger_Registered(u32 type, u32* count)
{
    *count = type < TRIGGER_NUM_TYPES && s_triggerData ? s_stats[type].count : 0;
    return *count ? s_triggers[type] : nullptr;
}

void Trigger_PauseTACSystem(s8 paused) { g_bTACSystemPaused = u8(paused); }

u8 Trigger_IsTACSystemPaused() { return g_bTACSystemPaused; }

s8 TriggerCheckConditions(u8 mode, s32 count, s32 conds)
{
    // No conditions means they hold, and this comes before the mode is looked at.
    if (count == 0)
        return 1;
    const Trigger* c = Tac_Record<Trigger>(u32(conds), u32(count));
    if (!c || mode > TRIGGER_COND_NONE)
        return 0;
    // Stops at the first condition that settles the answer, and later ones are not run. For true
    // then false, ANY gives 1 and NONE gives 0 at the first, while ALL gives 0 and NOT_ALL gives 1
    // at the second.
    for (s32 i = 0; i < count; i++) {
        const bool v = RunTest(c[i].type, c[i].param) != 0;
        switch (mode) {
        case TRIGGER_COND_ALL:
            if (!v)
                return 0;
            break;
        case TRIGGER_COND_ANY:
            if (v)
                return 1;
            break;
        case TRIGGER_COND_NOT_ALL:
            if (!v)
                return 1;
            break;
        default: // TRIGGER_COND_NONE
            if (v)
                return 0;
            break;
        }
    }
    // Reaching this point means nothing settled the answer early. ALL saw no false and NONE saw no
    // true, so they hold; ANY found no true and NOT_ALL found no false, so they do not.
    return mode == TRIGGER_COND_ALL || mode == TRIGGER_COND_NONE ? 1 : 0;
}

// Polls the types without the event flag. A trigger fires when its test turns true and not again
// while it stays true: firing moves it from armed to fired, and a false test arms it again.
void Trigger_Heartbeat()
{
    if (g_bTACSystemPaused || !s_triggerData)
        return;
    for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++) {
        if (s_stats[type].flags & TRIGGER_EVENT)
            continue;
        for (u32 i = 0; i < s_stats[type].count; i++) {
            Trigger* t = s_triggers[type][i];
            TacScopeGuard scope(ScopeOf(type, i));
            if ((t->state & TRIGGER_STATE_ARMED) && RunTest(type, t->param)) {
                if (ConditionsHold(t)) {
                    bool landing = false;
                    if (type == TRIGGER_PLAYER_VEHICLE_IN_AIR) {
                        const u32* w = TestWords(type, t->param);
                        // For this type, a 0 in word 2 selects the else actions instead of the
                        // main ones.
                        landing = w && w[2] == 0;
                    }
                    const s32 sum = landing ? QueueActions(t->elseActions, t->numElseActions)
                                            : QueueActions(t->actions, t->numActions);
                    // Only a sum of 0 retires the trigger. A held round gives -1, so the trigger
                    // can fire again after its test has gone false.
                    t->state = sum == 0 ? TRIGGER_STATE_DONE : TRIGGER_STATE_FIRED;
                } else {
                    // Failed conditions use up the moment too: the test has to turn false and then
                    // true again before they are asked again.
                    t->state = TRIGGER_STATE_FIRED;
                }
            }
            // Runs in the same pass as the firing above, so the test is asked a second time, and
            // one that is already false arms the trigger at once.
            if ((t->state & TRIGGER_STATE_FIRED) && !RunTest(type, t->param))
                t->state = (t->state | TRIGGER_STATE_ARMED) & ~u32(TRIGGER_STATE_FIRED);
        }
    }
}

// ---------------------------------------------------------------------------
// Events.

void Trigger_InterfaceEnd(u32 id)
{
    FireMatching(TRIGGER_INTERFACE_END, [id](const u32* w) { return w && w[0] == id; });
}

void Trigger_VehicleKilled(void* vehicle)
{
    // Script words name start tiles, not cars, so the match goes through the car each tile holds
    // when the event arrives.
    const u32 car = Port_PtrToHandle(vehicle);
    FireMatching(TRIGGER_VEHICLE_KILLED,
                 [car](const u32* w) { return w && w[0] > 0 && ListHas<TileCar>(w + 1, w[0], &TileCar::car, car); });
}

void Trigger_DestructibleKilled(void* thing)
{
    if (!thing)
        return;
    const u32 h = Port_PtrToHandle(thing);
    const bool byHuman = (static_cast<Thing*>(thing)->flags & 0x20) != 0;
    FireMatching(TRIGGER_DESTRUCTIBLE_KILLED, [h, byHuman](const u32* w) {
        if (!w || !ListHas<QuadInstance>(w + 1, w[0], &QuadInstance::thing, h))
            return false;
        const u32 killer = w[w[0] + 1];
        // Code 3 accepts either kind of kill, code 2 only those where the flag is clear, and other
        // codes only those where it is set.
        return killer == 3 || (killer == 2 ? !byHuman : byHuman);
    });
}

namespace {
// n spawners or creature tiles, then m car tiles: both lists must name the event's things.
template <class T>
void FirePairs(u32 type, H32<Thing> T::*field, void* vehicle, void* other)
{
    const u32 car = Port_PtrToHandle(vehicle), thing = Port_PtrToHandle(other);
    FireMatching(type, [=](const u32* w) {
        if (!w || w[0] == 0 || !ListHas<T>(w + 1, w[0], field, thing))
            return false;
        // The second list starts right after the first. With w[0] = 2 the handles are words 1 and
        // 2, so tiles points at word 3, which holds the number of car tiles.
        const u32* tiles = w + w[0] + 1;
        return ListHas<TileCar>(tiles + 1, tiles[0], &TileCar::car, car);
    });
}

void FireAll(u32 type)
{
    // Ignores the words, so it also fires triggers that have none. Their conditions and
    // TRIGGER_STATE_DONE still apply.
    FireMatching(type, [](const u32*) { return true; });
}
} // namespace

void Trigger_ItemPickedUp(void* vehicle, void* item) { FirePairs(TRIGGER_ITEM_PICKUP, &QuadItem::thing, vehicle, item); }

void Trigger_ItemDropped(void* vehicle, void* item) { FirePairs(TRIGGER_ITEM_DROPPED, &QuadItem::thing, vehicle, item); }

void Trigger_CreatureDroppedOff(void* vehicle, void* creature)
{
    FirePairs(TRIGGER_CREATURE_DROPPED_OFF, &TileCreature::creature, vehicle, creature);
}

void Trigger_GameRoundsComplete() { FireAll(TRIGGER_GAME_ROUNDS_COMPLETE); }

void Trigger_GameRoundXComplete() { FireAll(TRIGGER_GAME_ROUND_X_COMPLETE); }

void Trigger_SoundSequenceQueueEmptied()
{
    WatchCall("Trigger_SoundSequenceQueueEmptied");
    FireAll(TRIGGER_SOUND_SEQ_QUEUE_END);
}

// ---------------------------------------------------------------------------
// Saved action counts.

namespace {
// Walks by type, then registry position, then action, and skips counts of 0xFFFFFFFF. Saved values
// carry no names and are matched by this order alone, so saving and restoring need the same
// triggers registered in the same order. The walk ends as soon as the visitor returns false.
template <class Visit> void ForEachCountedAction(Visit visit)
{
    if (!s_triggerData)
        return;
    for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++)
        for (u32 i = 0; i < s_stats[type].count; i++) {
            const Trigger* t = s_triggers[type][i];
            TacScopeGuard scope(ScopeOf(type, i));
            TriggerAction* a = ActionList(t->actions, t->numActions);
            for (u32 k = 0; a && k < t->numActions; k++)
                if (a[k].count != 0xFFFFFFFFu && !visit(a[k]))
                    return;
        }
}
} // namespace

void Trigger_SaveActions(s32* saved, u32 max)
{
    WatchCall("Trigger_SaveActions", {max});
    u32 n = 0;
    ForEachCountedAction([&](TriggerAction& a) {
        // Counts beyond max are not saved, and slots past the last counted action keep what they
        // held before.
        if (n >= max)
            return false;
        saved[n++] = s32(a.count);
        return true;
    });
}

void Trigger_RestoreActions(const s32* saved, u32 max)
{
    WatchCall("Trigger_RestoreActions", {max});
    u32 n = 0;
    ForEachCountedAction([&](TriggerAction& a) {
        // Actions past max keep their present counts, though the states of all triggers are still
        // reset below.
        if (n >= max)
            return false;
        a.count = u32(saved[n++]);
        return true;
    });
    if (!s_triggerData)
        return;
    // States are not part of the saved data. Each trigger returns to its starting state, so one
    // that was done can be polled or fired again.
    for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++)
        for (u32 i = 0; i < s_stats[type].count; i++)
            s_triggers[type][i]->state = InitialState(type);
}

// ---------------------------------------------------------------------------
// Online play.

namespace {
/** The first action of the list of that type; null when there is none. */
TriggerAction* FindAction(const Trigger* t, u32 type)
{
    TriggerAction* a = ActionList(t->actions, t->numActions);
    for (u32 k = 0; a && k < t->numActions; k++)
        if (a[k].type == type)
            return &a[k];
    return nullptr;
}

/** Words of the action's data that a copy takes (its layout, at most 16, inside the world pack when it lies there). */
u32 CopyWords(const TriggerAction& a, const u32* data)
{
    // Never past the arena, and never past the world pack for data it holds.
    u64 avail = u64(g_portArena + g_portArenaSize - reinterpret_cast<const u8*>(data)) / 4;
    avail = avail < kSubWords ? avail : kSubWords;
    const DataPack* world = g_worldData.worldPack.get();
    if (world && world->base) {
        const u8* lo = world->base.get();
        const u8* p = reinterpret_cast<const u8*>(data);
        // Data inside the world pack is cut at the pack's end: with 5 words left there, at most 5
        // are copied.
        if (p >= lo && p < lo + world->dataSize) {
            const u64 left = u64(lo + world->dataSize - p) / 4;
            avail = left < avail ? left : avail;
        }
    }
    u64 n;
    const u32 layout = a.type < ACTION_NUM_TYPES ? kLayout[a.type] : 0;
    if (layout == 0) {
        n = u64(a.paramWords) + 1;
    } else if (layout < 64) {
        n = layout;
    } else {
        const u32 i = layout - 64;
        // The count word itself lies out of reach, so the length cannot be worked out and whatever
        // is available is copied.
        if (i >= avail)
            return u32(avail);
        // Limiting the count before it is added keeps the sum small whatever the script holds; the
        // return line then cuts it to what is available.
        const u32 c = data[i] < 16 ? data[i] : 16;
        n = i + 1 + c;
        // These two types have an operand after their list. With i = 1 and a count of 2, n is 4,
        // so data[4] is the kind and the copy grows to 6 words, or 7 for a code variable.
        if ((a.type == ACTION_TIMER_CHANGE_VALUE || a.type == ACTION_VARIABLE_CHANGE_VALUE) && n < avail)
            n += data[n] == OPERAND_CODE_VARIABLE ? 3 : 2;
    }
    return u32(n < avail ? n : avail);
}
} // namespace

namespace {
/** The finish template, and the scope of its pack. */
Trigger* FinishTemplate(const TacScope** scopeOut)
{
    // Looks for an airbox trigger whose second list has exactly one entry and whose actions
    // complete a round, and takes the one with the lowest player number. The scope is written only
    // when one is found.
    u32 count;
    Trigger* const* list = Trigger_Registered(TRIGGER_AIRBOX_ENTERED, &count);
    Trigger* best = nullptr;
    u32 bestPlayer = 0;
    for (u32 i = 0; i < count; i++) {
        Trigger* t = list[i];
        TacScopeGuard scope(ScopeOf(TRIGGER_AIRBOX_ENTERED, i));
        const u32* w = TestWords(TRIGGER_AIRBOX_ENTERED, t->param);
        if (!w || w[w[0] + 1] != 1 || !t->numActions)
            continue;
        const TriggerAction* a = FindAction(t, ACTION_ROUND_COMPLETE);
        const u32* data = a ? Tac_Record(a->data) : nullptr;
        // The strict comparison keeps the earlier of two triggers with the same number.
        if (data && (!best || data[0] < bestPlayer)) {
            best = t;
            bestPlayer = data[0];
            *scopeOut = ScopeOf(TRIGGER_AIRBOX_ENTERED, i);
        }
    }
    return best;
}
} // namespace

Trigger* Port_TriggerFinishTemplate()
{
    const TacScope* scope;
    return FinishTemplate(&scope);
}

// Only answers whether the car is in one of the template's enabled volumes while its conditions
// hold; it queues nothing and leaves the trigger's state alone.
s32 Port_TriggerAtFinish(void* car)
{
    // Starts as null because FinishTemplate leaves it alone when it finds nothing, and the guard
    // is set up before the result is tested.
    const TacScope* scope = nullptr;
    Trigger* t = FinishTemplate(&scope);
    TacScopeGuard guard(scope);
    if (!t || !car || g_bTACSystemPaused || !ConditionsHold(t))
        return 0;
    const u32* w = TestWords(TRIGGER_AIRBOX_ENTERED, t->param);
    if (!w)
        return 0;
    Vector4* pos = &static_cast<Thing*>(car)->pos();
    for (u32 i = 0; i < w[0]; i++) {
        WorldVolume* v = Tac_Record<WorldVolume>(w[1 + i]);
        if (v && v->enabled == 1 && IsPointWithinVolume(pos, v, nullptr))
            return 1;
    }
    return 0;
}

void Port_TriggerFireRoundComplete(u32 number)
{
    if (s_triggerData)
        for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++)
            for (u32 i = 0; i < s_stats[type].count; i++) {
                Trigger* t = s_triggers[type][i];
                TacScopeGuard scope(ScopeOf(type, i));
                TriggerAction* a = ActionList(t->actions, t->numActions);
                for (u32 k = 0; a && k < t->numActions; k++) {
                    const u32* data = a[k].type == ACTION_ROUND_COMPLETE ? Tac_Record(a[k].data) : nullptr;
                    if (!data || data[0] != number)
                        continue;
                    // The actions go straight to Action_AddAction, past the hold check in
                    // QueueActions, and the state stays as it is. The search ends here even when
                    // the conditions fail, so the substitute below is for numbers no trigger
                    // completes.
                    if (ConditionsHold(t))
                        for (u32 j = 0; j < t->numActions; j++)
                            Action_AddAction(&a[j]);
                    return;
                }
            }
    const TacScope* tmplScope = nullptr;
    Trigger* tmpl = FinishTemplate(&tmplScope);
    TileCar* spawn = Port_OnlineSpawnOf(number);
    // With nothing to build a substitute from, numbers above 4 have their round ended directly.
    // Numbers up to 4 get neither that nor a substitute.
    if (!tmpl || !spawn) {
        if (number > 4)
            GameRules_ForceRoundEnd(number);
        return;
    }
    if (number <= 4)
        return;
    TacScopeGuard guard(tmplScope);
    const u32* tw = TestWords(TRIGGER_AIRBOX_ENTERED, tmpl->param);
    const TriggerAction* a = ActionList(tmpl->actions, tmpl->numActions);
    if (!tw || !a)
        return;
    // The single entry of the template's second list. With 3 volumes their handles are words 1 to
    // 3, the second count is word 4 and the tile is word 5.
    const u32 tile = tw[tw[0] + 2];
    const u32 spawnHandle = Port_PtrToHandle(spawn);
    if (!s_subSets)
        s_subSets = static_cast<SubstituteSet*>(Allocate(u32(ACTION_QUEUE_SIZE * sizeof(SubstituteSet)), 0, "Triggers"));
    SubstituteSet& set = s_subSets[s_nextSubSet];
    s_nextSubSet = (s_nextSubSet + 1) % ACTION_QUEUE_SIZE;
    // Clears what an earlier finish left in the set, including the last word of each row that ends
    // a copied name.
    set = SubstituteSet{};
    set.scope = *tmplScope;
    // The copies' data points into set.words, which lies outside the template's regions, while
    // copied words may still name things inside them. The set's scope needs both.
    set.scope.Add(reinterpret_cast<const u8*>(set.words), sizeof set.words);
    u32 made = 0;
    for (u32 k = 0; k < tmpl->numActions && made < kSubActions; k++) {
        if (a[k].type == ACTION_INTERFACE_PLAY)
            continue;
        TriggerAction& copy = set.actions[made];
        copy = a[k];
        // Gives the copy one use of its own, whatever count the template's action has left.
        copy.count = 1;
        const u32* data = Tac_Record(a[k].data);
        if (data) {
            u32* words = set.words[made];
            const u32 n = CopyWords(a[k], data);
            // Each word equal to the template's tile handle is replaced by the finishing player's
            // spawn tile, so the copied actions act on that player.
            for (u32 i = 0; i < n; i++)
                words[i] = data[i] == tile ? spawnHandle : data[i];
            // The round must end for the player who finished, not for the one named in the
            // template.
            if (copy.type == ACTION_ROUND_COMPLETE)
                words[0] = number;
            copy.data = H32<u32>::From(words);
        }
        made++;
    }
    Port_Log("online: player %u finished: the stand-in for player 1's finish, %u actions", number, made);
    // Replaces the template's scope while queueing, since the copied words are covered only by the
    // set's own.
    TacScopeGuard setScope(&set.scope);
    for (u32 k = 0; k < made; k++)
        Action_AddAction(&set.actions[k]);
}

// Returns 1 if a pickup trigger lists this spawner. With fire set, those triggers also run through
// FireEvent, without looking at the list of car tiles.
s32 Port_TriggerItemWatched(void* spawner, s32 fire)
{
    const u32 h = Port_PtrToHandle(spawner);
    u32 count;
    Trigger* const* list = Trigger_Registered(TRIGGER_ITEM_PICKUP, &count);
    s32 watched = 0;
    for (u32 i = 0; i < count; i++) {
        Trigger* t = list[i];
        TacScopeGuard scope(ScopeOf(TRIGGER_ITEM_PICKUP, i));
        const u32* w = TestWords(TRIGGER_ITEM_PICKUP, t->param);
        bool listed = false;
        // Compares the spawner's own handle, where Trigger_ItemPickedUp compares the thing the
        // spawner holds.
        for (u32 k = 0; w && k < w[0] && !listed; k++)
            listed = w[1 + k] == h;
        if (!listed)
            continue;
        watched = 1;
        // A pause stops the firing but not the answer.
        if (fire && !g_bTACSystemPaused)
            FireEvent(t);
    }
    return watched;
}

// Takes the first interface-end trigger that resets the round and resolves its word 0, the same
// word Trigger_InterfaceEnd compares with its id.
InterfaceHeader* Port_TriggerRoundSummary()
{
    u32 count;
    Trigger* const* list = Trigger_Registered(TRIGGER_INTERFACE_END, &count);
    for (u32 i = 0; i < count; i++)
        if (FindAction(list[i], ACTION_RESET_GAME_ROUND)) {
            const u32* w = Tac_Record(list[i]->param);
            return w ? Tac_Record<InterfaceHeader>(w[0]) : nullptr;
        }
    return nullptr;
}

namespace {
// The first eight words, car start tiles shown by their number.
void WordsText(H32<u32> block, char* out, size_t size)
{
    out[0] = 0;
    const u32* w = Tac_Record(block);
    if (!w)
        return;
    // The block's real length is not known here, so the read is limited by the end of the arena
    // and by eight words.
    const u32 avail = u32((g_portArenaSize - (block.v - PORT_ARENA_BASE)) / 4);
    u32 numTiles = 0;
    const World* world = g_worldData.world.get();
    const TileCar* tiles = world ? World_Table<TileCar>(world->tileCars, world->numTileCars) : nullptr;
    if (tiles)
        numTiles = world->numTileCars;
    size_t len = 0;
    for (u32 i = 0; i < 8 && i < avail && len < size; i++) {
        s32 tile = -1;
        for (u32 k = 0; k < numTiles && tile < 0; k++)
            if (Port_PtrToHandle(&tiles[k]) == w[i])
                tile = s32(k);
        const int wrote = tile >= 0 ? std::snprintf(out + len, size - len, " T%d", tile)
                                    : std::snprintf(out + len, size - len, " %X", w[i]);
        if (wrote < 0)
            break;
        // snprintf returns the length it wanted, so after a cut text len can pass size; the loop
        // condition then ends the loop before size - len could wrap.
        len += size_t(wrote);
    }
}
} // namespace

void Port_TriggerDump()
{
    if (!s_triggerData)
        return;
    char text[256];
    for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++)
        for (u32 i = 0; i < s_stats[type].count; i++) {
            const Trigger* t = s_triggers[type][i];
            WordsText(t->param, text, sizeof text);
            Port_Log("script: trigger type %u #%u conds %u mode %u state %X:%s", type, i, t->numConditions, t->mode,
                     t->state, text);
            const Trigger* c = t->numConditions ? Tac_Record(t->conditions, t->numConditions) : nullptr;
            for (u32 k = 0; c && k < t->numConditions; k++) {
                WordsText(c[k].param, text, sizeof text);
                Port_Log("script:   cond type %u:%s", c[k].type, text);
            }
            const TriggerAction* a = ActionList(t->actions, t->numActions);
            for (u32 k = 0; a && k < t->numActions; k++) {
                WordsText(a[k].data, text, sizeof text);
                Port_Log("script:   action 0x%X delay %d count %d:%s", a[k].type, a[k].delayInit, s32(a[k].count),
                         text);
            }
        }
}

// ---------------------------------------------------------------------------
// The tests of the types that need no other component.

s32 TriggerTrue(u32*) { return 1; }

// True as soon as one listed instance has mode 3. The heartbeat skips this type, so the test runs
// only when the type is used as a condition.
s32 TriggerDesructibleKilled(u32* params)
{
    if (!params)
        return 0;
    for (u32 i = 0; i < params[0]; i++) {
        const QuadInstance* q = Tac_Record<QuadInstance>(params[1 + i]);
        if (q && q->mode == 3)
            return 1;
    }
    return 0;
}

s32 TriggerCreatureKilled(u32*) { return 0; }
s32 TriggerInterfaceEnd(u32*) { return 1; }
// Since this never turns false, a level start trigger fires from its armed start and is not armed
// again by the heartbeat.
s32 TriggerLevelStart(u32*) { return 1; }
s32 TriggerMoveableEnd(u32*) { return 1; }

s32 TriggerVehicleKilled(u32* params)
{
    if (!params)
        return 0;
    for (u32 i = 0; i < params[0]; i++) {
        const TileCar* tile = Tac_Record<TileCar>(params[1 + i]);
        // Uses Tac_Thing rather than Tac_LiveThing, so a dead car still counts after its slot has
        // been freed, as long as the dead flag is there.
        const Thing* car = tile ? Tac_Thing(tile->car.v, THING_CAR) : nullptr;
        if (car && (car->flags & THING_FLAG_DEAD))
            return 1;
    }
    return 0;
}

s32 TriggerCreatureDroppedOff(u32*) { return 0; }
s32 TriggerCreaturePickedUp(u32*) { return 1; }
s32 TriggerGameRoundsComplete(u32*) { return 1; }
s32 TriggerGameRoundXComplete(u32*) { return 1; }
s32 TriggerItemDropped(u32*) { return 1; }
// As a condition this asks whether the queue is empty now; the event itself comes through
// Trigger_SoundSequenceQueueEmptied.
s32 TriggerSoundSeqQueueEnd(u32*) { return SoundSequence_GetTotalElementsInQueue() == 0 ? 1 : 0; }
