// port_level_check.cpp -- what proves a level sound before it is kept: a typed
// map of the world pack's words, the handles and parameter blocks of every
// trigger the level runs, its volumes and objectives, and the sweep that
// applies an empty level in strict mode.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "port_bytes.h"
#include "port_level.h"
#include "port_level_local.h"
#include "trigger.h"
#include "world.h"

namespace {

// p has to lie in the pack: the difference turns unsigned, so an address below the pack start
// would give a huge index into wordKind or recStart.
u64 WordIndex(const u8* p) { return u64(p - PackData()) / 4; }

// An address below the pack wraps to a huge offset and fails the first test, and comparing bytes
// with what is left after a avoids the overflow that a + bytes could have. Zero bytes pass as long
// as p itself is inside.
bool InPack(const u8* p, u64 bytes)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(PackData());
    return a < PackSize() && bytes <= PackSize() - a;
}

// InPack has to come first: the offset and the noted lookup are then made just for addresses
// within the pack.
bool NotedWord(const u8* p) { return InPack(p, 4) && (p - PackData()) % 4 == 0 && Level_Noted(p); }

// ---------------------------------------------------------------------------
// The typed map.

void MarkWords(const u8* p, u32 bytes, u8 kind, bool force)
{
    for (u64 w = WordIndex(p), end = WordIndex(p + bytes - 1); w <= end; w++)
        if (force || s_lv.wordKind[w] <= WK_NUMBER)
            s_lv.wordKind[w] = kind;
}

/** The live address a handle found in the world leads to (pack data or a grown array). */
u8* WorldTarget(u32 h)
{
    // A handle that resolves to neither the pack nor a grown array, such as one into another
    // block, comes back as null, so the map never follows it.
    if (u8* p = Level_HandleTarget(h)) {
        if (InPack(p, 1))
            return p;
        for (const LevelGrow& g : s_lv.grows)
            if (p >= g.mem && p < g.mem + g.size)
                return p;
    }
    return nullptr;
}

// Marks one record by its layout, then recurses into the records its pointer fields lead to.
// recStart holds layout + 1, leaving 0 for "no record starts here", and a word already claimed by
// the same layout ends the walk, which stops cycles. When two layouts start at one word, the first
// stays in recStart, and the depth limit is what bounds the repeats then.
void MarkRecord(s32 layout, const u8* p, u32 depth)
{
    const LevelStruct& L = Port_LevelFields[layout];
    if (depth > 12 || !p || (p - PackData()) % 4 || !InPack(p, L.size) || s_lv.recStart[WordIndex(p)] == layout + 1)
        return;
    u8& rs = s_lv.recStart[WordIndex(p)];
    if (!rs)
        rs = u8(layout + 1);
    // The order matters: the whole record is laid down as plain numbers first, then the index
    // words take their place, then counts and pointers are forced over whatever is there.
    MarkWords(p, L.size, WK_NUMBER, false);
    for (u32 i = 0; i < L.numIndex; i++)
        MarkWords(p + L.index[i].off, L.index[i].size, WK_INDEX, false);
    for (u32 i = 0; i < L.count; i++)
        MarkWords(p + L.fields[i].off, L.fields[i].size, L.fields[i].kind == LF_COUNT ? WK_COUNT : WK_POINTER, true);
    for (u32 i = 0; i < L.count; i++) {
        const LevelField& f = L.fields[i];
        // Fields that aren't single handles, that have no target layout or item size, or whose
        // word isn't noted as a handle are left unfollowed, so a plain number is never taken for
        // an address here.
        if (f.kind != LF_PTR || f.size != 4 || f.target == LL_NONE || !f.item || !NotedWord(p + f.off))
            continue;
        // f.count is the byte offset of the count plus one, so that 0 can mean a single item: a
        // value of 17 reads the count at byte 16.
        u32 n = f.count ? Port_Load32(p + f.count - 1) : 1;
        if (!n)
            continue;
        n = std::min<u32>(n, 65536);
        u8* t = WorldTarget(Port_Load32(p + f.off));
        if (!t)
            continue;
        for (u32 k = 0; k < n; k++) {
            const u8* e = t + u64(k) * f.item;
            // The array may be a grown copy, so each element is traced back to its place in the
            // pack, where the map lives. The first element without an origin ends the walk.
            const u8* o = Level_Origin(e);
            if (!o)
                break;
            MarkRecord(f.target, o, depth + 1);
        }
    }
}

// A parameter block has no length stored with it here, so its extent is taken from its
// surroundings: marking runs for at most 256 words and stops at the start of a known record or at
// a word with another kind. That is why the records have to be marked before the triggers.
void MarkTriggerBlock(u32 h)
{
    const u8* b = WorldTarget(h);
    if (!b || !InPack(b, 4) || (b - PackData()) % 4)
        return;
    for (u32 i = 0; i < 256 && InPack(b + 4 * i, 4); i++) {
        u8& k = s_lv.wordKind[WordIndex(b) + i];
        // The first word is exempt, since the handle itself says that a block begins there.
        if (i > 0 && s_lv.recStart[WordIndex(b) + i])
            break;
        if (k != WK_UNKNOWN && k != WK_TRIGGER)
            break;
        k = WK_TRIGGER;
    }
}

// Marks an array of conditions or actions as trigger data, and then the parameter block each one
// names in its second word. The cap of 65536 also keeps n * size within 32 bits: 65536 * 44 is
// 2883584.
void MarkTriggerRecords(const u8* t, u32 arrAt, u32 countAt, u32 size)
{
    const u32 n = Port_Load32(t + countAt);
    if (!n || n > 65536 || !NotedWord(t + arrAt))
        return;
    const u8* a = WorldTarget(Port_Load32(t + arrAt));
    if (!a || !InPack(a, u64(n) * size) || (a - PackData()) % 4)
        return;
    MarkWords(a, n * size, WK_TRIGGER, true);
    for (u32 i = 0; i < n; i++)
        if (NotedWord(a + u64(i) * size + 4))
            MarkTriggerBlock(Port_Load32(a + u64(i) * size + 4));
}

// Handles of the world's own trigger data, for "?" and "N".
std::vector<u32> s_ownHandles;

// ---------------------------------------------------------------------------
// Handles and slots.

const u8* TargetOf(u32 h) { return Level_HandleTarget(h); }

// Tells whether that many bytes lie between the handle's target and the end of the container
// holding it. The target may be in the middle of a container, so it is the rest that counts, not
// the whole size.
bool Fits(u32 h, u64 bytes)
{
    const u8* t = TargetOf(h);
    const u8 *lo, *hi;
    return t && Level_Container(t, &lo, &hi) && bytes <= u64(hi - t);
}

// True when the slot traces back to an aligned word of the pack that was noted as a handle, which
// makes its value one the world brought along and not one the level linked.
bool OwnSlot(const u8* slot)
{
    const u8* o = Level_Origin(slot);
    return o && (o - PackData()) % 4 == 0 && Level_Noted(o);
}

// A handle below the table wraps to a huge offset and fails the range test. With n = 3 the offsets
// 0, 4 and 8 pass, while 6 is misaligned and 12 is past the end.
bool TableSlot(u32 h, const u32* table, u32 n)
{
    if (!table || !n)
        return false;
    const u32 base = Port_PtrToHandle(table);
    return u32(h - base) < n * 4 && (h - base) % 4 == 0;
}

// Letters with a check of their own in HandleOk ('?', 'N', 'T', 'R' and 'v') give LL_NONE here, so
// callers have to deal with them before they take LL_NONE for an unknown letter.
s32 LetterLayout(char c)
{
    switch (c) {
    case 'C': return LL_TILE_CAR;
    case 'O': return LL_WORLD_OBJECTIVE;
    case 'M': return LL_QUAD_ITEM;
    case 'F': return LL_QUAD_FX_POINT;
    case 'P': return LL_TILE_PATH;
    case 'E': return LL_TELEPORTER;
    case 'K': return LL_TILE_CREATURE;
    case 'I': return LL_QUAD_INSTANCE;
    case 'V': return LL_WORLD_VOLUME;
    default: return LL_NONE;
    }
}

s32 LetterGrow(char c)
{
    switch (c) {
    case 'C': return LG_TILE_CARS;
    case 'O': return LG_OBJECTIVES;
    case 'M': return LG_QUAD_ITEMS;
    case 'F': return LG_QUAD_FX;
    default: return LG_NONE;
    }
}

// Decides in order: a null is up to nullOk, a word the world brought along passes whatever its
// letter, and the rest must have been linked by the level and lead to a target of the letter's
// kind. A number that merely looks like a handle fails at the link test.
bool HandleOk(const u8* slot, char letter, bool nullOk)
{
    const u32 h = Port_Load32(slot);
    if (!h)
        return nullOk;
    if (OwnSlot(slot))
        return true;
    if (!Level_WasLinked(slot))
        return false;
    switch (letter) {
    case '?':
    case 'N': return std::binary_search(s_ownHandles.begin(), s_ownHandles.end(), h);
    case 'T': {
        // When the level has no timer table of its own, the world's original table and its count
        // stand in. The two have to be switched together, or the range would be measured against
        // the wrong table; variables work the same way below.
        const u32* t = s_lv.timers ? s_lv.timers : reinterpret_cast<const u32*>(TargetOf(s_lv.origTimers));
        return TableSlot(h, t, s_lv.timers ? s_lv.numTimerSlots : s_lv.origNumTimers);
    }
    case 'R': {
        const u32* t = s_lv.variables ? s_lv.variables : reinterpret_cast<const u32*>(TargetOf(s_lv.origVariables));
        return TableSlot(h, t, s_lv.variables ? s_lv.numVariableSlots : s_lv.origNumVariables);
    }
    case 'v': return Fits(h, 16);
    default: break;
    }
    const s32 layout = LetterLayout(letter);
    if (layout == LL_NONE)
        return false;
    const u8* t = TargetOf(h);
    if (!t)
        return false;
    const s32 grow = LetterGrow(letter);
    // A record in a grown array has to start on an element boundary; a handle into the middle of
    // an element is refused here.
    for (const LevelGrow& g : s_lv.grows)
        if (g.kind == grow && t >= g.mem && t < g.mem + g.size && (t - g.mem) % g.elemSize == 0)
            return true;
    if (letter == 'V')
        for (const u8* v : s_lv.volumes)
            if (v == t)
                return true;
    const u8* o = Level_Origin(t);
    // What remains has to be a record in the pack, recognised by the layout the typed map wrote at
    // its first word. Level_BuildTypedMap therefore has to run before this.
    return o && (o - PackData()) % 4 == 0 && s_lv.recStart[WordIndex(o)] == layout + 1;
}

// Checks a handle slot and that size bytes fit behind it. With orig, the copy must still hold the
// base's value, and that word must be the world's own; without it, a link of the level or a word
// of the world will do. A zero is settled by nullOk alone, before orig is looked at.
bool SlotOk(const u8* at, const u8* orig, u64 size, bool nullOk)
{
    const u32 h = Port_Load32(at);
    if (!h)
        return nullOk;
    if (orig) {
        if (h != Port_Load32(orig) || !OwnSlot(orig))
            return false;
    } else if (!Level_WasLinked(at) && !OwnSlot(at)) {
        return false;
    }
    return Fits(h, size);
}

// Bounds the argument for the code variables with a known range: 0 to 10 for the first group, 1 to
// 4 for the second. Other variables pass with whatever argument they have.
bool CodeArgOk(u32 var, u32 arg)
{
    if (var >= 106 && var <= 108)
        return arg <= 10;
    if (var == 201 || var == 203 || var == 204 || var == 206 || var == 209 || var == 210 || (var >= 401 && var <= 404))
        return arg >= 1 && arg <= 4;
    return true;
}

// The code variables whose argument is a car handle and not a number; TakeCodeArg checks them
// through HandleOk, and objectives refuse them.
bool CarVariable(u32 var) { return (var >= 1 && var <= 3) || (var >= 20 && var <= 27); }

// Walks a list of string handles ended by a 0 word. A null slot passes as "no table". The
// container is looked up again at each step because t moves on, so a list without its end fails at
// the edge of its block.
bool StringTableOk(const u8* slot, u32 max)
{
    if (!Port_Load32(slot))
        return true;
    if (!SlotOk(slot, nullptr, 4, true))
        return false;
    const u8* t = TargetOf(Port_Load32(slot));
    for (u32 n = 0;; n++) {
        const u8 *lo, *hi;
        if (!t || !Level_Container(t, &lo, &hi) || hi - t < 4)
            return false;
        const u32 s = Port_Load32(t);
        if (!s)
            return true;
        // Reached with n = 63 when 63 strings have passed and the next word isn't the ending 0, so
        // 63 strings are the limit.
        if (n == 63)
            return false;
        const u8* str = TargetOf(s);
        const u8 *slo, *shi;
        if (!str || !Level_Container(str, &slo, &shi))
            return false;
        // The terminator has to fall within the first max bytes and within the container: with max
        // at 128, a string may have 127 characters.
        const void* z = memchr(str, 0, size_t(std::min<ptrdiff_t>(shi - str, ptrdiff_t(max))));
        if (!z)
            return false;
        t += 4;
    }
}

// ---------------------------------------------------------------------------
// Parameter walks.

const char* const kTriggerSigs[TRIGGER_NUM_TYPES] = {
    "", "lVlC", "lVlC", "lVlC", "lIw", "*", "lMlC", "k?", "", "lTow", "*", "lRow", "lC", "*",
    "lKlC", "wz", "lCwws", "ww", "www", "lVlM", "wco", "*", "", "", "lMlC", "lVlP", "", "lVlK",
};
// Signatures indexed by type, one letter for each item in block order; 'k' and 'l' also use up the
// letter after them, which names the kind of handle. "wlV" is thus one plain word, a count, and
// that many volume handles. An empty signature needs no block, and '*' leaves the rest unchecked.
// The order of the entries has to follow the type numbers.
const char* const kActionSigs[ACTION_NUM_TYPES] = {
    "wlV", "wxw", "wlI", "wlF", "k?", "wlM", "ww", "wlTo", "wwlT", "wwwwlP", "wwwwwwwwwt", "*", "wlN", "w", "*",
    "wk?", "wlRo", "wlC", "*", "wl?", "wwa", "wkElC", "wwlC", "*", "wlC", "*", "wlR", "wz", "wz", "wz", "wz",
    "wk?a", "ww", "*", "wco", "wlO", "w", "aaaalC", "www", "w", "walC", "kCkCkCkC", "wwa", "wlK",
};

// The cursor the item functions share: w moves forward through the block up to end, and each
// function leaves it behind what it took. start is kept for word numbers in messages and for the
// one action whose first word decides how a later one is read.
struct ParamWalk {
    const u8* w;
    const u8* end;
    const u8* start;
    char* err;
    u32 errSize;
    const char* what;
    // Set by TakeList once its handles have passed, and read by TakeScratch, so an 's' depends on
    // the list before it. It stays 0 when there was none.
    u32 lastCount;
    const u8* last; // the word taken last
};

// The word number counts from 0 at the start of the block. The result is returned straight on as
// the walk's failure.
bool WalkFail(ParamWalk& p, const u8* at, const char* reason)
{
    return Level_Fail(p.err, p.errSize, "%s: %s (word %u of its parameters)", p.what, reason, u32((at - p.start) / 4));
}

// Hands out the next word and moves on, also noting it in p.last for the items whose meaning hangs
// on the word before.
bool Take(ParamWalk& p, const u8** at)
{
    if (p.end - p.w < 4)
        return WalkFail(p, p.w, "runs past its block");
    *at = p.last = p.w;
    p.w += 4;
    return true;
}

bool TakeHandle(ParamWalk& p, char letter, bool nullOk)
{
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    if (letter != '?' && letter != 'N' && letter != 'T' && letter != 'R' && letter != 'v' && LetterLayout(letter) == LL_NONE)
        return WalkFail(p, at, "no such item");
    if (!HandleOk(at, letter, nullOk))
        return WalkFail(p, at, letter == '?' || letter == 'N' ? "a handle that isn't the world's own"
                                                             : "a handle that isn't a record of the right kind");
    return true;
}

// Reads a count and then that many handles, none of which may be null. The room is tested before
// the loop, so a wild count fails at once: a count of 3 needs 12 bytes after it.
bool TakeList(ParamWalk& p, char letter)
{
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    const u32 n = Port_Load32(at);
    if (n > 65536 || u64(p.end - p.w) < u64(n) * 4)
        return WalkFail(p, at, "a list runs past its block");
    for (u32 i = 0; i < n; i++)
        if (!TakeHandle(p, letter, false))
            return false;
    p.lastCount = n;
    return true;
}

bool TakeCodeArg(ParamWalk& p, u32 var)
{
    if (CarVariable(var))
        return TakeHandle(p, 'C', false);
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    if (!CodeArgOk(var, Port_Load32(at))) {
        char why[80];
        snprintf(why, sizeof why, "code variable 0x%X's argument %u past its table", var, Port_Load32(at));
        return WalkFail(p, at, why);
    }
    return true;
}

// A place is one word for kind 5, and five words otherwise: the kind, a handle whose letter the
// kind picks, and three plain words. Kind 2, for example, wants an instance handle. The 0 entries
// of the letter table are kinds without a handle, so the tests for 5 and for the range have to
// come before the lookup.
bool TakePlace(ParamWalk& p)
{
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    static const char kLetters[] = {0, 'C', 'I', 'v', 'P', 0, 'v'};
    const u32 kind = Port_Load32(at);
    if (kind == 5)
        return true;
    if (kind < 1 || kind > 6)
        return WalkFail(p, at, "no such camera place");
    if (!TakeHandle(p, kLetters[kind], false))
        return false;
    for (int i = 0; i < 3; i++)
        if (!Take(p, &at))
            return false;
    return true;
}

// The walk's items, one a signature letter; `prev` is the word before.

/** 'k': a handle of the kind `letter` names; two actions take theirs by the word before. */
bool TakeKeyed(ParamWalk& p, char letter, bool isAction, u32 type, const u8* prev)
{
    const u8* at = nullptr;
    if (isAction && type == ACTION_SET_PLAYER_ORDER)
        return Take(p, &at);
    if (isAction && type == ACTION_TARGET_ARROW_SET_TARGET) {
        static const char kArrow[] = {0, 'C', 'I', 'M', 'P', 0, 'v'};
        const u32 k = prev ? Port_Load32(prev) : 0;
        // The word before picks the kind of target, and 'v' (k of 6) is the one that may be null.
        // Values without a letter, such as 0 or 5, let the word through as a plain number.
        if (k >= 1 && k <= 6 && kArrow[k])
            return TakeHandle(p, kArrow[k], k == 6);
        return Take(p, &at);
    }
    return TakeHandle(p, letter, letter == '?');
}

/** 'l': a list of handles; a vehicle damage test may not divide by 0. */
bool TakeListItem(ParamWalk& p, char letter, bool isAction, u32 type)
{
    if (!TakeList(p, letter))
        return false;
    // Looks ahead at the two words after the list without taking them; the signature's own items
    // take them next. The 8 byte test keeps that look inside the block.
    if (!isAction && type == TRIGGER_VEHICLE_DAMAGE && p.end - p.w >= 8 && Port_Load32(p.w) == TAC_DAMAGE_BELOW &&
        Port_Load32(p.w + 4) == 0)
        return Level_Fail(p.err, p.errSize, "%s: a damage test dividing by 0", p.what);
    return true;
}

/** 'o': an operand: a constant, a variable or a code variable with its argument. */
bool TakeOperand(ParamWalk& p)
{
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    const u32 kind = Port_Load32(at);
    if (kind == OPERAND_CONSTANT)
        return Take(p, &at);
    if (kind == OPERAND_VARIABLE)
        return TakeHandle(p, 'R', false);
    // A code variable takes three words, against two for the other kinds. The first Take leaves at
    // on the variable's number, which TakeCodeArg needs to judge the word that follows.
    if (kind == OPERAND_CODE_VARIABLE)
        return Take(p, &at) && TakeCodeArg(p, Port_Load32(at));
    return WalkFail(p, at, "no such operand type");
}

/** 'c': a car test's variable, with a list of cars below 100 or a code variable's argument. */
bool TakeCarTest(ParamWalk& p)
{
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    const u32 var = Port_Load32(at);
    if (var < 100)
        return TakeList(p, 'C');
    return TakeCodeArg(p, var);
}

/** 'x': a camera mode, its extra words and its two places. */
bool TakeCameraMode(ParamWalk& p)
{
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    const u32 mode = Port_Load32(at);
    // Modes 27 to 30 differ in the plain words before the two places, and -1 refuses the rest. The
    // shortest case is mode 29 with two places of kind 5, which takes three words.
    const int extra = mode == 27 ? 1 : mode == 28 ? 4 : mode == 29 || mode == 30 ? 0 : -1;
    if (extra < 0)
        return WalkFail(p, at, "no such camera mode");
    for (int i = 0; i < extra; i++)
        if (!Take(p, &at))
            return false;
    return TakePlace(p) && TakePlace(p);
}

/** 'z': a pack name ended in its block, without a path, padded to whole words. */
bool TakeName(ParamWalk& p)
{
    const u8* z = p.w;
    const u8* nul = static_cast<const u8*>(memchr(z, 0, size_t(p.end - z)));
    if (!nul || nul - z >= 112)
        return WalkFail(p, z, "a name not ended in its block (or 112 characters or more)");
    const char* name = reinterpret_cast<const char*>(z);
    if (strstr(name, "..") || strchr(name, '/') || strchr(name, ':'))
        return WalkFail(p, z, "a pack name with a path in it");
    // Steps over the terminator and up to a whole word: 3 characters take 4 bytes, but 4
    // characters take 8, because the terminator needs a byte as well. As end lies a whole number
    // of words from start, this can't pass it.
    p.w = z + ((nul - z) / 4 + 1) * 4;
    return true;
}

/** 't': the music table, its tracks within the 32. */
bool TakeMusicTable(ParamWalk& p)
{
    const u8* at = nullptr;
    if (!Take(p, &at))
        return false;
    const u32 n = Port_Load32(at);
    // Each entry is 40 bytes with its track in the second word. Testing the room for the whole
    // table first lets the loop read without checking again.
    if (n > 64 || u64(p.end - p.w) < u64(n) * 40)
        return WalkFail(p, at, "the music table runs past its block");
    for (u32 i = 0; i < n; i++, p.w += 40)
        if (Port_Load32(p.w + 4) >= 32)
            return WalkFail(p, p.w + 4, "a music track past the 32 tracks");
    return true;
}

/** 's': a scratch word for each entry of the list before. */
bool TakeScratch(ParamWalk& p)
{
    if (u64(p.end - p.w) < u64(p.lastCount) * 4)
        return WalkFail(p, p.w, "its scratch words run past its block");
    p.w += u64(p.lastCount) * 4;
    return true;
}

/** 'a': any handle of the world, or what three actions take in its place. */
bool TakeAnyHandle(ParamWalk& p, bool isAction, u32 type, const u8* prev)
{
    const u8* at = nullptr;
    if (isAction && type == ACTION_END_INTERFACE)
        return Take(p, &at);
    if (isAction && type == ACTION_VEHICLE_GIVE_ITEM) {
        // A 0 in the word before makes this an item handle, which may be null. Otherwise values
        // below 1000 are taken as plain numbers, and larger ones have to pass as handles.
        if (prev && Port_Load32(prev) == 0)
            return TakeHandle(p, 'M', true);
        if (!Take(p, &at))
            return false;
        if (Port_Load32(at) >= 1000 && !HandleOk(at, '?', true))
            return WalkFail(p, at, "a handle that isn't the world's own");
        return true;
    }
    if (isAction && type == ACTION_PRINT_DEBUG_STRING) {
        if (!Take(p, &at))
            return false;
        // The first word of the block decides: from 2 to 8 the word must be a handle of the world
        // or a string table, and otherwise it isn't checked. A null passes, since StringTableOk
        // takes it for "no table".
        const u32 first = Port_Load32(p.start);
        if (first >= 2 && first <= 8 && !HandleOk(at, '?', false) && !StringTableOk(at, 128))
            return WalkFail(p, at, "a message that isn't a string table (strings under 128 characters)");
        return true;
    }
    return TakeHandle(p, '?', true);
}

/** Walks a parameter block item by item as its signature lists them; '*' ends the checks early. */
bool Walk(ParamWalk& p, const char* sig, bool isAction, u32 type)
{
    for (const char* s = sig; *s; s++) {
        const u8* at = nullptr;
        // Saved before the item is taken, because Take overwrites p.last with the new word.
        const u8* prev = p.last;
        bool ok;
        switch (*s) {
        case 'w': ok = Take(p, &at); break;
        // The ++ also uses up the letter naming the handle's kind, so the loop goes on with the
        // next item and doesn't read that letter as one.
        case 'k': ok = TakeKeyed(p, *++s, isAction, type, prev); break;
        case 'l': ok = TakeListItem(p, *++s, isAction, type); break;
        case 'o': ok = TakeOperand(p); break;
        case 'c': ok = TakeCarTest(p); break;
        case 'x': ok = TakeCameraMode(p); break;
        case 'z': ok = TakeName(p); break;
        case 't': ok = TakeMusicTable(p); break;
        case 's': ok = TakeScratch(p); break;
        case 'a': ok = TakeAnyHandle(p, isAction, type, prev); break;
        case '*': return true;
        default: return WalkFail(p, p.w, "no such item");
        }
        if (!ok)
            return false;
    }
    return true;
}

// Checks one block against the signature of its type. The type indexes the tables directly, so the
// caller must already have had it bounded by TriggerOk and RecordsOk.
bool ParamsOk(u32 block, bool isAction, u32 type, const char* what, char* err, u32 errSize)
{
    const char* sig = isAction ? kActionSigs[type] : kTriggerSigs[type];
    if (!*sig)
        return true;
    if (!block)
        return Level_Fail(err, errSize, "%s: no parameters", what);
    const u8* b = TargetOf(block);
    // Outside strict mode, a block that the typed map marked as the world's own trigger data
    // passes without a walk. Strict mode walks it like the level's own.
    if (!s_strictBase && b && InPack(b, 4) && s_lv.wordKind[WordIndex(b)] == WK_TRIGGER)
        return true;
    const u8 *lo, *hi;
    if (!b || !Level_Container(b, &lo, &hi) || (b - lo) % 4 || hi - b < 4)
        return Level_Fail(err, errSize, "%s: its parameters aren't in a block", what);
    // The end is cut down to whole words from the block's start: 30 bytes left give 28 to walk.
    ParamWalk p{b, b + (hi - b) / 4 * 4, b, err, errSize, what, 0, nullptr};
    if (!isAction && type == TRIGGER_P2P_ACTIVATED)
        return s_strictBase ? true : WalkFail(p, b, "a p2p trigger of the level's own (its words are thing handles)");
    return Walk(p, sig, isAction, type);
}

// Checks an array of conditions or actions: that it is where the base or the level put it, that
// each type is below maxType, and that each parameter handle is a valid link. The parameters may
// be null at this stage; ParamsOk refuses that later for the types that need them.
bool RecordsOk(const u8* t, const u8* base, u32 arrAt, u32 countAt, u32 size, u32 maxType, const char* label, char* err,
               u32 errSize)
{
    const u32 n = Port_Load32(t + countAt);
    if (n > 65536 || !SlotOk(t + arrAt, base ? base + arrAt : nullptr, u64(n) * size, n == 0))
        return Level_Fail(err, errSize, "%s: %u of them, not where the level linked them", label, n);
    const u8* a = n ? TargetOf(Port_Load32(t + arrAt)) : nullptr;
    for (u32 i = 0; i < n; i++) {
        const u8* r = a + u64(i) * size;
        if (Port_Load32(r) >= maxType)
            return Level_Fail(err, errSize, "%s %u: no type %u", label, i, Port_Load32(r));
        if (!SlotOk(r + 4, nullptr, 4, true))
            return Level_Fail(err, errSize, "%s %u: its parameters aren't a link of the level", label, i);
    }
    return true;
}

bool TriggerOk(const u8* t, const u8* base, char* err, u32 errSize)
{
    if (Port_Load32(t) >= TRIGGER_NUM_TYPES)
        return Level_Fail(err, errSize, "no trigger type %u", Port_Load32(t));
    if (!SlotOk(t + 4, base ? base + 4 : nullptr, 4, true))
        return Level_Fail(err, errSize, "its parameters aren't a link of the level");
    // The two action lists are interleaved in the record: their arrays are at 20 and 24 and their
    // counts at 28 and 32, so the offsets can't be read as neighbouring pairs.
    return RecordsOk(t, base, 12, 16, 44, TRIGGER_NUM_TYPES, "condition", err, errSize) &&
           RecordsOk(t, base, 20, 28, 24, ACTION_NUM_TYPES, "action", err, errSize) &&
           RecordsOk(t, base, 24, 32, 24, ACTION_NUM_TYPES, "else action", err, errSize);
}

// Follows counts and array handles without checking them again, so TriggerOk must have passed on
// the same trigger first. Conditions share the trigger signatures; the two action lists use the
// action ones.
bool TriggerParamsOk(const u8* t, char* err, u32 errSize)
{
    if (!ParamsOk(Port_Load32(t + 4), false, Port_Load32(t), "its test", err, errSize))
        return false;
    struct List {
        u32 arr, count, size;
        bool action;
        const char* label;
    };
    static const List kLists[] = {{12, 16, 44, false, "condition"}, {20, 28, 24, true, "action"},
                                  {24, 32, 24, true, "else action"}};
    for (const List& l : kLists) {
        const u32 n = Port_Load32(t + l.count);
        const u8* a = n ? TargetOf(Port_Load32(t + l.arr)) : nullptr;
        for (u32 i = 0; i < n; i++) {
            char what[32];
            snprintf(what, sizeof what, "%s %u", l.label, i);
            const u8* r = a + u64(i) * l.size;
            if (!ParamsOk(Port_Load32(r + 4), l.action, Port_Load32(r), what, err, errSize))
                return false;
        }
    }
    return true;
}

bool BspOk(const u8* bsp)
{
    const u8 *lo, *hi;
    if (!Level_Container(bsp, &lo, &hi))
        return false;
    // No node count is at hand, so the 32 byte nodes are counted by the room left in the
    // container, up to 65536. A link past that count fails.
    const u64 n = std::min<u64>(u64(hi - bsp) / 32, 65536);
    if (!n)
        return false;
    std::vector<u32> depth(n, 0);
    depth[0] = 1;
    for (u64 i = 0; i < n; i++) {
        // Depth 0 means that no link has reached the node so far. Such a node isn't judged, since
        // it may be other data in the same container.
        if (!depth[i])
            continue;
        if (depth[i] > 1024)
            return false;
        const u8* node = bsp + i * 32;
        // Bit 0 links to the node right after this one, and bit 1 to one a signed 16 bit step
        // away, stored at byte 2: node 5 with a step of 3 leads to node 8. A step of 0 would lead
        // a node to itself and is refused.
        if (node[0] & 1) {
            if (i + 1 >= n)
                return false;
            depth[i + 1] = std::max(depth[i + 1], depth[i] + 1);
        }
        if (node[0] & 2) {
            s16 step;
            memcpy(&step, node + 2, 2);
            const s64 to = s64(i) + step;
            if (!step || to < 0 || u64(to) >= n)
                return false;
            depth[size_t(to)] = std::max(depth[size_t(to)], depth[i] + 1);
        }
    }
    return true;
}

// Checks one part by its kind; a kind without a branch here passes. Besides checking, it can
// change the part: a variable without a mode is given one.
bool PartOk(LevelPart& part, char* err, u32 errSize)
{
    const u8* m = part.mem;
    const char* k = part.kind;
    char why[160];
    if (!strcmp(k, "trigger")) {
        if (!TriggerOk(m, nullptr, why, sizeof why) || !TriggerParamsOk(m, why, sizeof why))
            return Level_Fail(err, errSize, "%s: %s", part.id, why);
    } else if (!strcmp(k, "timer")) {
        if (!SlotOk(m + 12, nullptr, 2, false))
            return Level_Fail(err, errSize, "%s: a timer's mode is a link of the level", part.id);
    } else if (!strcmp(k, "variable")) {
        if (!SlotOk(m + 12, nullptr, 1, true))
            return Level_Fail(err, errSize, "%s: a variable's mode is a link of the level", part.id);
        if (!Port_Load32(m + 12)) {
            u8* mode = Level_Block(4);
            if (!mode)
                return Level_Fail(err, errSize, "out of memory");
            const u32 h = Port_PtrToHandle(mode);
            memcpy(part.mem + 12, &h, 4);
            // The new mode's slot is recorded as a link, at the place that keeps the list in
            // order; a plain push_back would break that order.
            s_lv.linked.insert(std::upper_bound(s_lv.linked.begin(), s_lv.linked.end(), part.mem + 12), part.mem + 12);
        }
    } else if (!strcmp(k, "volume")) {
        static const u32 kDataSize[] = {4, 20, 8, 4, 16, 4, 28};
        const u32 type = Port_Load32(m + 12), shape = Port_Load32(m + 8);
        // The type is tested before it indexes kDataSize, whose entries are the least bytes each
        // type's data must have. A BSP may be missing when the shape is 1, and the data may be
        // missing for an airbox or a camera.
        bool ok = type <= VOLUME_LIGHT && shape <= 1 && SlotOk(m + 40, nullptr, 32, shape == 1) &&
                  (type > VOLUME_LIGHT || SlotOk(m + 44, nullptr, kDataSize[type], type == VOLUME_AIRBOX || type == VOLUME_CAMERA));
        if (!ok)
            return Level_Fail(err, errSize, "%s: a volume's type, shape, BSP or data (sized for its type)", part.id);
        const u8* bsp = Port_Load32(m + 40) ? TargetOf(Port_Load32(m + 40)) : nullptr;
        // Nodes are followed just for a BSP outside the pack; one that the world brought along is
        // taken as it is.
        if (shape == 0 && bsp && !InPack(bsp, 1) && !BspOk(bsp))
            return Level_Fail(err, errSize, "%s: its BSP's nodes lead out of its block (or too deep)", part.id);
    } else if (!strcmp(k, "element")) {
        if (!SlotOk(m + 4, nullptr, 28, false))
            return Level_Fail(err, errSize, "%s: an objective (its info a link of the level)", part.id);
        const u8* info = TargetOf(Port_Load32(m + 4));
        const u32 type = info[0];
        // Types 1 to 3 need a value of the size given here, while the others may leave it null.
        // The size test has to come before the reads below: type 3 reads two words through that
        // handle.
        const u32 valueSize = type == 1 || type == 2 ? 16 : type == 3 ? 8 : 4;
        if (!SlotOk(info + 12, nullptr, 16, true) || !SlotOk(info + 16, nullptr, valueSize, type == 0 || type > 3))
            return Level_Fail(err, errSize, "%s: an objective's done or value (sized for its type %u)", part.id, type);
        if (type == 3) {
            const u8* v = TargetOf(Port_Load32(info + 16));
            const u32 var = Port_Load32(v), arg = Port_Load32(v + 4);
            if (CarVariable(var))
                return Level_Fail(err, errSize, "%s: an objective's code variable of a car", part.id);
            if (var > 9 && !CodeArgOk(var, arg))
                return Level_Fail(err, errSize, "%s: an objective's code variable argument past its table", part.id);
        }
        // Type 0 allows up to 127 characters, and other types up to 51, as a value is put into
        // their texts.
        const u32 max = type ? 52 : 128;
        if (!StringTableOk(info + 20, max) || !StringTableOk(info + 24, max))
            return Level_Fail(err, errSize,
                        "%s: an objective's texts (string handles of the level, ended, under 52 characters when a "
                        "value goes in)",
                        part.id);
    }
    return true;
}

} // namespace

// Fills the typed map and the sorted handle list that the checks rely on. The order matters:
// records come first, so that the trigger blocks, whose length is unknown, stop at them, and the
// handle list is gathered last from the finished map.
bool Level_BuildTypedMap(char*, u32)
{
    const u64 words = PackSize() / 4;
    s_lv.wordKind.assign(size_t(words), WK_UNKNOWN);
    s_lv.recStart.assign(size_t(words), 0);
    const World* w = s_lv.world;
    MarkRecord(LL_WORLD, PackData(), 0);
    // Variables and timers are reached through tables of handles, not through arrays of records,
    // so each noted entry is followed by itself.
    auto table = [&](u32 h, u32 n, s32 layout) {
        const u8* t = WorldTarget(h);
        if (!t || !InPack(t, u64(n) * 4))
            return;
        for (u32 i = 0; i < n; i++)
            if (NotedWord(t + 4 * i))
                MarkRecord(layout, WorldTarget(Port_Load32(t + 4 * i)), 1);
    };
    table(s_lv.origVariables, s_lv.origNumVariables, LL_WORLD_VARIABLE);
    table(s_lv.origTimers, s_lv.origNumTimers, LL_WORLD_TIMER);
    const u8* obj = WorldTarget(w->objectives.v);
    for (u32 i = 0; obj && i < std::min<u32>(w->numObjectives, 65536); i++) {
        const u8* o = Level_Origin(obj + u64(i) * 8);
        if (!o || !InPack(o + 4, 4) || !NotedWord(o + 4))
            continue;
        const u8* info = WorldTarget(Port_Load32(o + 4));
        // These words are forced to WK_INDEX even where a record had already given them another
        // kind.
        if (info && InPack(info, 28) && (info - PackData()) % 4 == 0)
            MarkWords(info, 28, WK_INDEX, true);
    }
    // Every base trigger, kept or not: what it reads is the world's own.
    const u8* trig = s_lv.origNumTriggers ? WorldTarget(s_lv.origTriggers) : nullptr;
    for (u32 i = 0; trig && i < s_lv.origNumTriggers; i++) {
        const u8* t = trig + u64(i) * 44;
        if (!InPack(t, 44))
            break;
        MarkTriggerRecords(t, 12, 16, 44);
        MarkTriggerRecords(t, 20, 28, 24);
        MarkTriggerRecords(t, 24, 32, 24);
        if (NotedWord(t + 4))
            MarkTriggerBlock(Port_Load32(t + 4));
        MarkWords(t, 44, WK_TRIGGER, true);
    }
    s_ownHandles.clear();
    // notedBits has one bit for each word, lowest bit first: word 13 is bit 5 of byte 1. Trigger
    // words that aren't noted as handles are left out, so a plain number there can't later pass
    // for '?' or 'N'.
    for (u64 i = 0; i < words; i++)
        if (s_lv.wordKind[i] == WK_TRIGGER && ((s_lv.notedBits[i / 8] >> (i % 8)) & 1))
            s_ownHandles.push_back(Port_Load32(PackData() + i * 4));
    // HandleOk looks handles up with a binary search, which needs this order. Duplicates stay in
    // and do no harm to it.
    std::sort(s_ownHandles.begin(), s_ownHandles.end());
    return true;
}

// Checks the kept base triggers and then the level's parts, stopping at the first failure with its
// reason in err. Level_BuildTypedMap must have run before, since the checks read its map and
// handle list.
bool Level_CheckAll(char* err, u32 errSize)
{
    char why[160];
    const u8* trig = s_lv.origNumTriggers ? WorldTarget(s_lv.origTriggers) : nullptr;
    // The kept base triggers come first in the level's table, in the pack's order.
    for (u32 k = 0; trig && k < s_lv.keptIndex.size(); k++) {
        // k counts in the level's table and i in the pack's: with triggers 0 and 2 kept, k = 1
        // compares the copy at byte 44 with the base at byte 88.
        const u32 i = s_lv.keptIndex[k];
        const u8* base = trig + u64(i) * 44;
        const u8* copy = s_lv.triggers + 44 * k;
        // The links of a kept trigger are checked each time, but its parameters just in strict
        // mode.
        if (!TriggerOk(copy, base, why, sizeof why) || (s_strictBase && !TriggerParamsOk(copy, why, sizeof why)))
            return Level_Fail(err, errSize, "base trigger %u: %s", i, why);
    }
    for (LevelPart& p : s_lv.parts)
        if (!PartOk(p, err, errSize))
            return false;
    return true;
}

void Port_LevelSweep(DataPack* pack, const char* name)
{
    // The environment is read once, on the first call; a later change has no effect.
    static const bool s_on = [] {
        const char* v = Port_Env("ZOLT_LEVEL_SWEEP");
        return v && v[0] == '1';
    }();
    if (!s_on)
        return;
    static const char kDoc[] = "{\"format\": \"zolt-level\", \"format_version\": 1, \"id\": \"sweep\"}";
    char why[256];
    // Strict mode is on just around the apply and has to be cleared again, or later levels would
    // have their base triggers' parameters walked too.
    s_strictBase = 1;
    const bool ok = Level_ApplyText(pack, kDoc, sizeof kDoc - 1, why, sizeof why);
    s_strictBase = 0;
    Port_Log("levelsweep: %s: %s", name ? name : "?", ok ? "ok" : why);
    // Runs after a failed apply as well, so the sweep's level isn't left in place either way.
    Level_Unapply();
}
