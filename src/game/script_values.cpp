// script_values.cpp -- the level's timers and variables, the numbered code
// variables the scripts reach, and the script tests and actions built on them.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "components.h"
#include "data_span.h"
#include "game_settings.h"
#include "script_values.h"
#include "thing_kinds.h"
#include "time_handler.h"
#include "trigger.h"
#include "world.h"

namespace {

// Script tokens these blocks use (the numbers are stored in pack data).
constexpr u32 kTacPause = 7;
// Compare and Apply each accept only their own group of tokens; given any other, Compare is false
// and Apply leaves the value alone.
constexpr u32 kTacAdd = 15, kTacSubtract = 16, kTacSet = 17, kTacMultiply = 45, kTacDivide = 46;
constexpr u32 kTacLess = 20, kTacGreater = 21, kTacEqual = 22, kTacGreaterEqual = 47, kTacLessEqual = 48;

// The order matters: OperandWords treats everything up to kOperandVariable as one word long, and
// ScriptValues_BlockWords takes any kind above kOperandCodeVariable as unknown.
constexpr u32 kOperandConstant = 0, kOperandVariable = 1, kOperandCodeVariable = 2;

// Trigger and action types whose blocks this file reads.
constexpr u32 kTriggerTimerCheck = 9, kTriggerVariableCheck = 11, kTriggerCodeVariableCheck = 20;
constexpr u32 kActionTimerValue = 7, kActionTimerMode = 8, kActionVariableValue = 16, kActionVariableMode = 26,
              kActionCodeVariable = 34;

// Null while no world is loaded, which makes every timer and variable lookup below come back
// empty.
const World* LoadedWorld() { return g_worldData.world.get(); }

// A script names a timer or variable by the handle of its slot in the world's
// list; anything else names no record.
template <class T> T* SlotRecord(u32 slot, u32 slots, u32 count)
{
    // The first lookup proves that the script's handle lies exactly on an entry of the list; the
    // second follows the handle stored in that entry to the record.
    const u32* s = Script_Record<const u32>(slot, slots, count);
    return s ? World_Table<T>(*s, 1) : nullptr;
}
WorldTimer* TimerAt(u32 slot)
{
    const World* w = LoadedWorld();
    return w ? SlotRecord<WorldTimer>(slot, w->timers.v, w->numTimers) : nullptr;
}
WorldVariable* VariableAt(u32 slot)
{
    const World* w = LoadedWorld();
    return w ? SlotRecord<WorldVariable>(slot, w->variables.v, w->numVariables) : nullptr;
}

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, where a cast
// would give 1065353216. The copy avoids reading a u32 through a float pointer.
f32 AsFloat(u32 word)
{
    f32 f;
    memcpy(&f, &word, sizeof f);
    return f;
}

// The operand of a block whose kind word is at `op`; false when the kind is unknown
// or names no record.
bool Operand(const u32* op, f32* out)
{
    // Word 1 holds the constant's bits, the variable's slot handle or the code variable's number,
    // and word 2 is read only as a code variable's argument. On false *out is not written.
    switch (op[0]) {
    case kOperandConstant: *out = AsFloat(op[1]); return true;
    case kOperandVariable: {
        const WorldVariable* v = VariableAt(op[1]);
        if (!v)
            return false;
        *out = v->value;
        return true;
    }
    // Never fails: a car variable whose car is missing reads as 0 and is used as an ordinary
    // operand.
    case kOperandCodeVariable: *out = GetCodeVariable(s32(op[1]), op[2]); return true;
    default: return false;
    }
}

bool Compare(f32 value, u32 token, f32 operand)
{
    switch (token) {
    case kTacLess: return value < operand;
    case kTacGreater: return value > operand;
    // Exact equality, so a timer moving in steps can pass the value without ever matching it.
    case kTacEqual: return value == operand;
    case kTacGreaterEqual: return value >= operand;
    case kTacLessEqual: return value <= operand;
    default: return false;
    }
}

f32 Apply(u32 op, f32 value, f32 operand)
{
    switch (op) {
    case kTacAdd: return value + operand;
    case kTacSubtract: return value - operand;
    case kTacSet: return operand;
    case kTacMultiply: return value * operand;
    // Dividing by zero keeps the value, so 6 / 0 stays 6 and no infinity gets into a timer or
    // variable.
    case kTacDivide: return operand != 0.0f ? value / operand : value;
    default: return value;
    }
}

// Words of an operand block after its kind word.
u32 OperandWords(u32 kind) { return kind == kOperandCodeVariable ? 2 : kind <= kOperandVariable ? 1 : 0; }

// Code variables 1 to 4 and 20 to 27 live in the car of a start tile; the rest are the settings'.
bool TileVariable(s32 var) { return (var >= 1 && var <= 4) || (var >= 20 && var <= 27); }

Player* PlayerOf(const CarA* car) { return car ? car->base.player.get() : nullptr; }

// Timer and variable tests share their block: n, n slots, the operand, the token.
template <class Value> s32 ValueCheck(const u32* p, Value value)
{
    if (!p)
        return 0;
    const u32 n = p[0];
    // With two slots the block is {2, s0, s1, kind, operand, token}: the operand starts at word 3,
    // and a constant's token is word 5.
    const u32* op = p + 1 + n;
    f32 operand;
    if (!Operand(op, &operand))
        return 0;
    // A code variable above 19 takes the token word as its argument.
    const u32 token = op[0] == kOperandCodeVariable && s32(op[1]) <= 19 ? op[3] : op[2];
    for (u32 i = 0; i < n; i++) {
        f32 v;
        // One matching slot is enough. Slots that name nothing are passed over, and an empty list
        // gives 0.
        if (value(p[1 + i], &v) && Compare(v, token, operand))
            return 1;
    }
    return 0;
}

template <class Field> s32 ChangeValues(const u32* d, Field field)
{
    if (!d)
        return 0;
    const u32 n = d[1];
    f32 operand;
    // The operand is read once, before any slot changes. Adding variable A to both A = 3 and B = 5
    // gives 6 and 8, not 6 and 11, because the old A is used throughout.
    if (!Operand(d + 2 + n, &operand))
        return 1;
    for (u32 i = 0; i < n; i++)
        if (f32* f = field(d[2 + i]))
            *f = Apply(d[0], *f, operand);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Timers.

void TimerManager_Heartbeat()
{
    const World* w = LoadedWorld();
    if (!w)
        return;
    const u8 speed = u8(GameSettings_GetCodeVariable(108, 7));
    // Setting 1 halves the step and setting 2 takes a tenth, both cut to whole numbers: a step of
    // 16 becomes 8 or 1.
    u32 d = u32(g_iDeltaTimeMS);
    if (speed == 1)
        d /= 2;
    else if (speed == 2)
        d = u32(f32(d) * 0.1f);
    const u32* slots = World_Table<const u32>(w->timers, w->numTimers);
    for (u32 i = 0; slots && i < w->numTimers; i++) {
        WorldTimer* t = World_Table<WorldTimer>(slots[i], 1);
        if (!t)
            continue;
        // A timer without a mode record cannot be paused and keeps running.
        const WorldTimerMode* mode = t->mode ? World_Table<const WorldTimerMode>(t->mode.v, 1) : nullptr;
        // The pause token sits in `type`, which ActionTimerChangeMode writes from its second word,
        // not in `mode`.
        if (mode && mode->type == kTacPause)
            continue;
        if (t->countUp) {
            t->time += f32(d);
        } else {
            t->time -= f32(d);
            // A countdown stops at 0: with 10 left and a step of 16 it reads 0, not -6. Counting
            // up has no limit.
            if (t->time < 0.0f)
                t->time = 0.0f;
        }
    }
}

// ---------------------------------------------------------------------------
// Code variables.

void* Script_Record(u32 h, u32 table, u32 count, u32 size)
{
    // The handle must hit the start of an entry. For a table at 1000 with 3 entries of 4 bytes,
    // 1008 is entry 2, 1010 falls between entries and 1012 is past the end. Testing h < table
    // first keeps the unsigned subtraction from wrapping.
    if (!h || !table || h < table || (h - table) % size || (h - table) / size >= count)
        return nullptr;
    return World_PackTable(h, 1, size);
}

const CarACollider* Script_CarCollider(const CarA* car)
{
    // Both words came from packs: one that names nothing reads as no collider.
    const CarAInfo* info = DataSpan_Word<CarAInfo>(car, car->vehicleIface);
    return info ? DataSpan_Word<CarACollider>(info, info->collider) : nullptr;
}

TileCar* Script_TileCar(u32 h)
{
    if (!h)
        return nullptr;
    if (const World* w = LoadedWorld())
        if (TileCar* t = Script_Record<TileCar>(h, w->tileCars.v, w->numTileCars))
            return t;
    // Online play can add start tiles outside the world's table, so these are compared by handle
    // one at a time.
    for (u32 i = 0, n = Port_OnlineExtraTileCount(); i < n; i++)
        if (TileCar* t = Port_OnlineExtraTile(i); t && Port_PtrToHandle(t) == h)
            return t;
    return nullptr;
}

f32 GetCodeVariable(s32 var, u32 arg)
{
    // For the car variables `arg` is a start tile's handle; for all others it goes to the settings
    // unchanged.
    if (!TileVariable(var))
        return f32(GameSettings_GetCodeVariable(var, arg));
    const CarA* car = Tac_TileCar(Script_TileCar(arg));
    if (!car)
        return 0.0f;
    if (var == 1)
        return f32(car->base.health);
    // Both always read as 0, although writing variable 3 does change the car.
    if (var == 3 || var == 4)
        return 0.0f;
    const Player* player = PlayerOf(car);
    if (!player)
        return 0.0f;
    // Variables 20 to 27 map to counters 0 to 7, a range that TileVariable has already ensured.
    return var == 2 ? f32(player->stuntPoints) : f32(player->counters[var - 20]);
}

void SetCodeVariable(s32 var, u32 arg, f32 value)
{
    if (!TileVariable(var)) {
        // Goes through a signed 64-bit integer first, so -1.0 is stored as 0xFFFFFFFF.
        GameSettings_SetCodeVariable(var, arg, u32(Port_FloatToInt<s64>(value)));
        return;
    }
    CarA* car = Tac_TileCar(Script_TileCar(arg));
    // Variable 4 cannot be written; the request is dropped.
    if (!car || var == 4)
        return;
    if (var == 1) {
        // Written as given, with no cap at the collider's maximum; the cap is applied when
        // variable 3 is written.
        car->base.health = Port_FloatToInt<s32>(value);
        return;
    }
    if (var == 3) {
        car->turboTime = Port_FloatToInt<s32>(value);
        const CarACollider* c = Script_CarCollider(car);
        if (c && car->base.health > c->maxHealth)
            car->base.health = c->maxHealth;
        return;
    }
    Player* player = PlayerOf(car);
    if (!player)
        return;
    if (var == 2) {
        player->stuntPoints = Port_FloatToInt<u32>(value);
        // The new value is flagged along with the change, as countersChanged is for the counters
        // below.
        player->scoreDirty = 1;
    } else {
        // Only the low 16 bits are kept, so 65537 is stored as 1.
        player->counters[var - 20] = u16(Port_FloatToInt<s64>(value));
        player->countersChanged = 1;
    }
}

// ---------------------------------------------------------------------------
// Tests.

s32 TriggerTimerValueCheck(u32* params)
{
    return ValueCheck(params, [](u32 slot, f32* v) {
        const WorldTimer* t = TimerAt(slot);
        // The comma expression stores the time and then yields true; a slot that names no timer
        // stops at the null test and leaves *v unset.
        return t && (*v = t->time, true);
    });
}

s32 TriggerVariableValueCheck(u32* params)
{
    return ValueCheck(params, [](u32 slot, f32* v) {
        const WorldVariable* var = VariableAt(slot);
        return var && (*v = var->value, true);
    });
}

s32 TriggerCodeVariableValueCheck(u32* params)
{
    if (!params)
        return 0;
    const u32 token = params[0];
    const u32 var = params[1];
    f32 operand;
    // Above 99 there is no list: word 2 is the single argument and the operand starts at word 3.
    // Up to 99, word 2 counts the arguments, so with two of them the operand starts at word 5.
    if (var > 99)
        return Operand(params + 3, &operand) && Compare(GetCodeVariable(s32(var), params[2]), token, operand);
    const u32 n = params[2];
    for (u32 i = 0; i < n; i++) {
        const f32 value = GetCodeVariable(s32(var), params[3 + i]);
        if (Operand(params + 3 + n, &operand) && Compare(value, token, operand))
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Actions.

s32 ActionTimerChangeValue(u32* data)
{
    return ChangeValues(data, [](u32 slot) {
        WorldTimer* t = TimerAt(slot);
        // Hands ChangeValues a pointer into the world's own record, so the change takes effect in
        // place.
        return t ? &t->time : nullptr;
    });
}

s32 ActionVariableChangeValue(u32* data)
{
    return ChangeValues(data, [](u32 slot) {
        WorldVariable* v = VariableAt(slot);
        return v ? &v->value : nullptr;
    });
}

s32 ActionTimerChangeMode(u32* data)
{
    if (!data)
        return 0;
    for (u32 i = 0; i < data[2]; i++) {
        const WorldTimer* t = TimerAt(data[3 + i]);
        // The timer itself stays untouched; only its separate mode record changes, and timers
        // without one are skipped.
        if (WorldTimerMode* m = t && t->mode ? World_Table<WorldTimerMode>(t->mode.v, 1) : nullptr) {
            m->mode = u8(data[0]);
            m->type = u8(data[1]);
        }
    }
    return 1;
}

s32 ActionVariableChangeMode(u32* data)
{
    if (!data)
        return 0;
    for (u32 i = 0; i < data[1]; i++) {
        const WorldVariable* v = VariableAt(data[2 + i]);
        // Only the first of the two mode bytes is checked and written; the second keeps its value.
        if (u8* mode = v && v->mode ? World_Table<u8>(v->mode.v, 1) : nullptr)
            *mode = u8(data[0]);
    }
    return 1;
}

s32 ActionCodeVariableModifyValue(u32* data)
{
    if (!data)
        return 0;
    const u32 op = data[0];
    const s32 var = s32(data[1]);
    f32 operand;
    if (u32(var) > 99) {
        // The same argument is used to read and to write back, so the result lands on the variable
        // it came from. If the operand names nothing, the action still reports 1.
        if (Operand(data + 3, &operand))
            SetCodeVariable(var, data[2], Apply(op, GetCodeVariable(var, data[2]), operand));
        return 1;
    }
    const u32 n = data[2];
    // Read once before the loop, so every listed car gets the same operand even if one of the
    // writes changes the variable it came from.
    if (!Operand(data + 3 + n, &operand))
        return 1;
    for (u32 i = 0; i < n; i++)
        SetCodeVariable(var, data[3 + i], Apply(op, GetCodeVariable(var, data[3 + i]), operand));
    return 1;
}

// ---------------------------------------------------------------------------
// Block extents for the registration check.

s64 ScriptValues_BlockWords(s32 action, u32 type, const u32* w, u32 avail)
{
    // Reads word i only when it lies within the block; a count word past the end
    // makes the block reach one word past it.
    auto at = [&](u64 i, u64* out) {
        if (i >= avail)
            return false;
        *out = w[i];
        return true;
    };
    // Held in 64 bits so that sums with a count cannot wrap: 0xFFFFFFFF + 1 stays far beyond the
    // block instead of returning to word 0.
    u64 a = 0, b = 0;
    if (!action) {
        switch (type) {
        case kTriggerTimerCheck:
        case kTriggerVariableCheck: {
            if (!at(0, &a))
                return 1;
            const u64 kind = a + 1;
            if (!at(kind, &b))
                return s64(kind + 1);
            // An unknown kind has no known length, so the extent ends with the kind word itself.
            if (b > kOperandCodeVariable)
                return s64(kind + 1);
            // Kind word, operand and token: two slots put the kind at word 3 and make 6 words in
            // all.
            if (b != kOperandCodeVariable)
                return s64(kind + 3);
            u64 var;
            if (!at(kind + 1, &var))
                return s64(kind + 2);
            // The signed comparison matches ValueCheck: up to 19 the argument and the token are
            // separate words, above that one word serves as both.
            return s64(s32(u32(var)) <= 19 ? kind + 4 : kind + 3);
        }
        case 1: case 2: case 3: case 13: case 19: case 25: case 27: {
            if (!at(0, &a))
                return 1;
            if (!at(a + 1, &b))
                return s64(a + 2);
            // Two counted lists in a row: counts of 2 and 3 give 2 + 2 + 3 = 7 words.
            return s64(a + 2 + b);
        }
        case 16:
            if (!at(0, &a))
                return 1;
            // An empty list is just its count word; otherwise the block takes two words per entry
            // and three more, so 2 entries make 7.
            return a ? s64(2 * a + 3) : 1;
        case 17: return 2;
        case 18: return 3;
        case kTriggerCodeVariableCheck: break;
        default: return -1;
        }
    } else {
        switch (type) {
        case 0:
            return at(1, &a) ? s64(2 + a) : 2;
        case 21:
            return at(2, &a) ? s64(3 + a) : 3;
        case kActionTimerMode:
            return at(2, &a) ? s64(3 + a) : 3;
        case kActionVariableMode:
            return at(1, &a) ? s64(2 + a) : 2;
        case kActionTimerValue:
        case kActionVariableValue:
            if (!at(1, &a))
                return 2;
            // Word a + 2 is the kind, after the operator, the count and the slots. Two slots and a
            // code-variable operand give 2 + 3 + 2 = 7 words.
            return at(a + 2, &b) ? s64(a + 3 + OperandWords(u32(b))) : s64(a + 3);
        case kActionCodeVariable: break;
        default: return -1;
        }
    }
    // The code-variable test and action: word 0 a token, word 1 the variable.
    if (!at(1, &a))
        return 2;
    // Matches the two layouts read by TriggerCodeVariableValueCheck and
    // ActionCodeVariableModifyValue; the limit of 99 must stay the same in all three.
    u64 kind = 3;
    if (a <= 99) {
        if (!at(2, &b))
            return 3;
        kind = b + 3;
    }
    u64 k;
    // For a variable up to 99 with two arguments and a constant operand the kind is word 5, so the
    // block is 5 + 1 + 1 = 7 words.
    return at(kind, &k) ? s64(kind + 1 + OperandWords(u32(k))) : s64(kind + 1);
}
