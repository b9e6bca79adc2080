// port_carousel.cpp -- widens the selection screens' five-slot carousels to
// eleven resting slots, so the strip of pictures fills a wide window. A
// widened screen points at copies built in one of ten arenas; the pack's own
// records are never written, so a failed patch leaves the screen as it was.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "data_span.h"
#include "interface_manager.h"
#include "sdk_os.h"

namespace {

// Also the number of widened screens that can be live at once; a screen opened beyond that keeps
// its five slots.
constexpr u32 kEntries = 10;
constexpr u32 kArenaBytes = 98304;
// With one picture, one frame and one lock for each slot, a patch adds 3 x 6 resting objects and 3
// x 6 sliding ones for each direction, 54 in all; the rest is headroom for slots built from
// several objects.
constexpr u32 kAddedObjects = 96;
// Recognise refuses a header with more than 200 - 96 = 104 objects, so a widened one stays within
// this limit.
constexpr u32 kMaxObjects = 200;
// Lies outside the -3 to 3 that SlotAt otherwise returns, so it can't be taken for a slot.
constexpr s32 kUnknownSlot = 99;

// The loops in Widen and AddSlide run from PART_PICTURE to PART_LOCK, so these values must stay
// consecutive; they also set the order in which new objects are appended.
enum Part : s32 { PART_PICTURE = 0, PART_FRAME = 1, PART_LOCK = 2 };

/** A position key as the patch edits it. */
using VecKey = KeyScale;

// One widened screen. Entry i goes with arena i, which may only be refilled once the entry is no
// longer live.
struct Patched {
    const InterfaceHeader* header = nullptr;
    u32 newObjects = 0;
    bool inHeap = false; // the header lay in a heap block (a loaded pack)

    // A released pack's header is no longer read: its block may hold anything,
    // and freed memory that still names the copies must not keep the entry.
    bool Live() const
    {
        if (!header)
            return false;
        const u8 *lo, *hi;
        // The heap test must come before the read of the header. An objects handle that differs
        // from the one the patch stored means the header no longer uses the copies, so the entry
        // counts as free.
        return (!inHeap || Port_HeapBlockAt(header, &lo, &hi)) && header->objects.v == newObjects;
    }
};

struct Arena {
    u8* base = nullptr; // a block of the extra heap, taken at first use and kept
    // Bytes handed out from the start of the block. Single copies are not released; the whole
    // arena is emptied by setting this to 0.
    u32 used = 0;
};

// Both tables are indexed together.
Patched s_patched[kEntries];
Arena s_arenas[kEntries];

// ROOM also serves as the general reason when a step fails without naming one.
enum class Fail { NONE, ROOM, NO_SLIDES };

// Working state of one patch attempt. Recognise fills in what it finds in the pack,
// Port_CarouselPatch sets up the arrays, and Widen edits them. The first failure recorded in
// `fail` makes later copies fail too.
struct Strip {
    InterfaceHeader* h = nullptr;
    const IfaceObjectDef* orig = nullptr; // the objects as the pack has them
    u32 numOrig = 0;
    // Has room for maxObjs from the start, so pointers into it stay valid while objects are added.
    // For i below numOrig, objs[i] is the copy of orig[i].
    IfaceObjectDef* objs = nullptr;
    u32 numObjs = 0, maxObjs = 0;
    IfaceVar* vars = nullptr;
    u32 numVars = 0;
    // Index of the variable that holds the slide direction; DirOf depends on it.
    u32 dirVar = 0;
    // Resting x of slots -2 to 2, in ascending order.
    f32 slotX[5] = {};
    // The variables the centre slot shows. lockVar may stay -1, for a strip without locks.
    s32 pictureVar = -1, lockVar = -1;
    Arena* arena = nullptr;
    Fail fail = Fail::NONE;
    bool ok() const { return fail == Fail::NONE; }
};

// Pack words are outside input: every record is looked up within the memory
// holding the record that names it.
template <class T> const T* Rd(const void* owner, u32 h, u64 count = 1)
{
    // A zero handle or a zero count gives null, so callers treat an empty table like an unreadable
    // one.
    return h && count && count <= 0xFFFFFF ? DataSpan_Word<T>(owner, h, size_t(count)) : nullptr;
}
template <class T> const T* Rd(const void* owner, H32<std::remove_const_t<T>> h, u64 count = 1)
{
    return Rd<T>(owner, h.v, count);
}

// Takes the next piece of the arena, rounded up to 16 bytes: 20 bytes use 32. With a null src the
// piece is left zeroed. Once the attempt has failed it returns null, so callers can chain copies
// and test only the last.
void* Copy(Strip& s, const void* src, u64 size)
{
    Arena& a = *s.arena;
    const u64 rounded = (size + 15) & ~u64(15);
    if (s.fail != Fail::NONE || rounded > kArenaBytes - a.used) {
        if (s.fail == Fail::NONE)
            s.fail = Fail::ROOM;
        return nullptr;
    }
    u8* p = a.base + a.used;
    a.used += u32(rounded);
    // A reused arena still holds the previous screen's data, so the piece is cleared, padding
    // included.
    memset(p, 0, size_t(rounded));
    if (src)
        memcpy(p, src, size_t(size));
    return p;
}

template <class T> T* CopyOf(Strip& s, const T* src, u64 count = 1)
{
    return static_cast<T*>(Copy(s, src, count * sizeof(T)));
}

// A record this patch built: only those are written.
template <class T> T* Mine(const Strip& s, u32 h, u64 count = 1)
{
    const T* p = h ? DataSpan_At<T>(DataSpan{}, h, size_t(count)) : nullptr;
    const u8* b = reinterpret_cast<const u8*>(p);
    if (!p || b < s.arena->base || count * sizeof(T) > u64(s.arena->base + s.arena->used - b))
        return nullptr;
    return const_cast<T*>(p);
}
template <class T> T* Mine(const Strip& s, H32<std::remove_const_t<T>> h, u64 count = 1) { return Mine<T>(s, h.v, count); }

u32 H(const void* p) { return Port_PtrToHandle(p); }

// The texture animation that picks the object's frame, or null. The anim handle is followed only
// for image type 3.
const IfaceTexAnim* PictureAnim(const IfaceObjectDef& d)
{
    if (d.type != IFACE_DEF_IMAGE)
        return nullptr;
    const IfaceImageDef* img = Rd<IfaceImageDef>(&d, d.sub);
    return img && img->type == 3 ? Rd<IfaceTexAnim>(img, img->anim) : nullptr;
}

// Returns the list only when its conditions can be read too, so a non-null result means *conds is
// usable. An empty list gives null.
const IfaceConditionList* Conditions(const IfaceObjectDef& d, const IfaceCondition** conds)
{
    const IfaceConditionList* list = Rd<IfaceConditionList>(&d, d.conditions);
    *conds = list ? Rd<IfaceCondition>(list, list->conds, list->count) : nullptr;
    return *conds ? list : nullptr;
}

// The index of the lock condition (a code variable whose argument is a screen variable), -1 none.
s32 LockCond(const IfaceObjectDef& d, const IfaceVarValue** arg = nullptr)
{
    const IfaceCondition* c;
    const IfaceConditionList* list = Conditions(d, &c);
    for (u32 i = 0; list && i < list->count; i++) {
        if (c[i].type != 2)
            continue;
        const IfaceCodeVar* code = Rd<IfaceCodeVar>(&c[i], c[i].data);
        const IfaceVarValue* v = code ? Rd<IfaceVarValue>(code, code->arg) : nullptr;
        if (v && v->isVar) {
            if (arg)
                *arg = v;
            return s32(i);
        }
    }
    return -1;
}

Part PartOf(const IfaceObjectDef& d)
{
    // Tested first, so a picture that also has a lock condition still counts as a picture.
    if (PictureAnim(d))
        return PART_PICTURE;
    return LockCond(d) >= 0 ? PART_LOCK : PART_FRAME;
}

// -1, 0 or 1: the slide direction the object shows in; 2 for objects outside the strip.
s32 DirOf(const Strip& s, const IfaceObjectDef& d)
{
    if (d.type != IFACE_DEF_IMAGE)
        return 2;
    const IfaceCondition* c;
    const IfaceConditionList* list = Conditions(d, &c);
    if (!list || list->type != 1 || list->count == 0)
        return 2;
    for (u32 i = 0; i < list->count; i++) {
        if (c[i].type != 1 || c[i].value < -1 || c[i].value > 1)
            continue;
        const IfaceVarValue* v = Rd<IfaceVarValue>(&c[i], c[i].data);
        if (v && !v->isVar && v->value == s.dirVar)
            return c[i].value;
    }
    return 2;
}

const VecKey* FirstPosKey(const IfaceObjectDef& d)
{
    const IfaceObjAnim* a = Rd<IfaceObjAnim>(&d, d.anim);
    return a && a->pos.count ? Rd<VecKey>(a, a->pos.keys) : nullptr;
}

f32 RestX(const IfaceObjectDef& d)
{
    const VecKey* k = FirstPosKey(d);
    // An object without a position key counts as resting at x = 0.
    return k ? k->v.x : 0.0f;
}

// The from and to keys of the object's first state, when its position track has exactly those two.
const VecKey* SlideKeys(const IfaceObjectDef& d)
{
    const IfaceStateDef* st = d.numStates ? Rd<IfaceStateDef>(&d, d.states) : nullptr;
    const IfaceStateAnim* a = st ? Rd<IfaceStateAnim>(st, st->anim) : nullptr;
    return a && a->pos.count == 2 ? Rd<VecKey>(a, a->pos.keys, 2) : nullptr;
}

// Turns an x into a slot from -2 to 2, with a tolerance of one unit, or into -3 or 3 for anything
// past the ends. With slots at -200, -100, 0, 100 and 200, x = -99.5 gives -1, 260 gives 3, and 50
// gives kUnknownSlot.
s32 SlotAt(const Strip& s, f32 x)
{
    if (x < s.slotX[0] - 1.0f)
        return -3;
    if (x > s.slotX[4] + 1.0f)
        return 3;
    for (s32 k = 0; k < 5; k++)
        if (std::fabs(x - s.slotX[k]) < 1.0f)
            return k - 2;
    return kUnknownSlot;
}

// The reverse of SlotAt, carried on past the ends with the spacing of the two leftmost slots. With
// slots from -200 to 200 in steps of 100, slot -4 lies at -200 - 2 x 100 = -400 and slot 5 at 200
// + 3 x 100 = 500. Inner slots keep their measured x.
f32 SlotX(const Strip& s, s32 k)
{
    const f32 step = s.slotX[1] - s.slotX[0];
    if (k < -2)
        return s.slotX[0] + f32(k + 2) * step;
    if (k > 2)
        return s.slotX[4] + f32(k - 2) * step;
    return s.slotX[k + 2];
}

// A variable the slots copy must give every offset a place: an empty range
// would divide by zero and one past 32 bits cannot be stepped through.
bool SlotRange(const IfaceVar& v)
{
    // Counted in 64 bits so that the widest range can't overflow. A range of 0 to 9 gives 10; a
    // max one below min gives 0 and is refused.
    const s64 c = s64(v.max) - v.min + 1;
    return c >= 1 && c <= s64(0xFFFFFFFFu);
}

// Decides whether the header is a five-slot carousel and fills in the strip's fields, without
// writing to the header. The order matters: dirVar is needed by DirOf, and slotX by SlotAt in the
// search for the centre slot.
bool Recognise(Strip& s)
{
    InterfaceHeader* h = s.h;
    // A screen that is already widened would otherwise be widened again from its own copies.
    for (const Patched& p : s_patched)
        if (p.header == h && p.Live())
            return false;
    if (!h->objects || h->numObjects == 0 || h->numObjects > kMaxObjects - kAddedObjects)
        return false;
    const IfaceVarList* list = Rd<IfaceVarList>(h, h->vars);
    if (!list || list->count < 1 || list->count > IFACE_MAX_VARS)
        return false;
    // Everything the copies keep pointing at must be what the screen could open with.
    if (!InterfaceManager_ScriptFits(h))
        return false;
    const IfaceVar* vars = Rd<IfaceVar>(list, list->vars, list->count);
    s.orig = Rd<IfaceObjectDef>(h, h->objects, h->numObjects);
    if (!vars || !s.orig)
        return false;
    s.numOrig = h->numObjects;
    // The first constant variable with the range -1 to 1 is taken as the slide direction.
    u32 k = 0;
    while (k < list->count && !(vars[k].type == IFACE_VAR_CONST && vars[k].min == -1 && vars[k].max == 1))
        k++;
    if (k == list->count)
        return false;
    s.dirVar = k;

    // Collects the distinct x positions of the resting pictures; those less than one unit apart
    // count as one slot. The loop stops once n reaches 9, which keeps xs in bounds, and any count
    // but five means this is not such a strip.
    f32 xs[9];
    u32 n = 0;
    for (u32 i = 0; i < s.numOrig && n <= 8; i++) {
        const IfaceObjectDef& d = s.orig[i];
        if (DirOf(s, d) != 0 || PartOf(d) != PART_PICTURE)
            continue;
        const f32 x = RestX(d);
        bool seen = false;
        for (u32 j = 0; j < n && !seen; j++)
            seen = std::fabs(xs[j] - x) < 1.0f;
        if (!seen)
            xs[n++] = x;
    }
    if (n != 5)
        return false;
    // Insertion sort, since objects may be listed in any order while SlotAt and SlotX need
    // ascending positions.
    for (u32 i = 1; i < 5; i++)
        for (u32 j = i; j > 0 && xs[j] < xs[j - 1]; j--)
            std::swap(xs[j], xs[j - 1]);
    memcpy(s.slotX, xs, sizeof s.slotX);

    s.pictureVar = s.lockVar = -1;
    // The objects resting in the centre slot tell which variables name the chosen item and its
    // lock; the other slots are derived from these as offsets.
    for (u32 i = 0; i < s.numOrig; i++) {
        const IfaceObjectDef& d = s.orig[i];
        if (DirOf(s, d) != 0 || SlotAt(s, RestX(d)) != 0)
            continue;
        const IfaceTexAnim* pic = PictureAnim(d);
        const IfaceVarValue* arg = nullptr;
        if (pic && pic->fromVar && s.pictureVar < 0)
            s.pictureVar = pic->var;
        else if (!pic && s.lockVar < 0 && LockCond(d, &arg) >= 0)
            s.lockVar = arg->value;
    }
    const auto valid = [&](s32 v) { return v >= 0 && u32(v) < list->count && SlotRange(vars[v]); };
    // A picture variable is required and a lock variable is optional, but either must be a valid
    // index with a usable range, because SlotVar divides by that range.
    return valid(s.pictureVar) && (s.lockVar < 0 || valid(s.lockVar));
}

// Private copies of the object's base animation and of its states, with their position keys.
bool OwnAnims(Strip& s, IfaceObjectDef* d)
{
    if (const IfaceObjAnim* a = Rd<IfaceObjAnim>(d, d->anim)) {
        IfaceObjAnim* c = CopyOf(s, a);
        const VecKey* keys = a->pos.count ? Rd<VecKey>(a, a->pos.keys, a->pos.count) : nullptr;
        VecKey* kc = keys ? CopyOf(s, keys, a->pos.count) : nullptr;
        if (!c || (keys && !kc))
            return false;
        if (kc)
            c->pos.keys = H(kc);
        d->anim = H32<IfaceObjAnim>::From(c);
    }
    const IfaceStateDef* st = d->numStates ? Rd<IfaceStateDef>(d, d->states, d->numStates) : nullptr;
    if (!st)
        return true;
    IfaceStateDef* sc = CopyOf(s, st, d->numStates);
    if (!sc)
        return false;
    for (u32 i = 0; i < d->numStates; i++) {
        const IfaceStateAnim* a = Rd<IfaceStateAnim>(&st[i], st[i].anim);
        if (!a)
            continue;
        IfaceStateAnim* ac = CopyOf(s, a);
        const VecKey* keys = a->pos.count ? Rd<VecKey>(a, a->pos.keys, a->pos.count) : nullptr;
        VecKey* kc = keys ? CopyOf(s, keys, a->pos.count) : nullptr;
        if (!ac || (keys && !kc))
            return false;
        if (kc)
            ac->pos.keys = H(kc);
        sc[i].anim = H32<IfaceStateAnim>::From(ac);
    }
    d->states = H32<IfaceStateDef>::From(sc);
    return true;
}

// Appends a copy of src with animations of its own. src may itself be an element of s.objs, as the
// array never moves.
IfaceObjectDef* AddObject(Strip& s, const IfaceObjectDef& src)
{
    if (s.numObjs >= s.maxObjs) {
        s.fail = Fail::ROOM;
        return nullptr;
    }
    IfaceObjectDef* d = &s.objs[s.numObjs++];
    *d = src;
    return OwnAnims(s, d) ? d : nullptr;
}

// Calls f with each position key of the object, first those of the base animation and then those
// of its states. It goes through Mine, so the object must have been through OwnAnims.
template <class F> void EachPosKey(const Strip& s, const IfaceObjectDef& d, F f)
{
    if (const IfaceObjAnim* a = Mine<IfaceObjAnim>(s, d.anim))
        if (VecKey* k = Mine<VecKey>(s, a->pos.keys, a->pos.count))
            for (u32 i = 0; i < a->pos.count; i++)
                f(k[i]);
    const IfaceStateDef* st = Mine<IfaceStateDef>(s, d.states, d.numStates);
    for (u32 i = 0; st && i < d.numStates; i++)
        if (const IfaceStateAnim* a = Mine<IfaceStateAnim>(s, st[i].anim))
            if (VecKey* k = Mine<VecKey>(s, a->pos.keys, a->pos.count))
                for (u32 j = 0; j < a->pos.count; j++)
                    f(k[j]);
}

// The writable counterpart of SlideKeys. Call it after OwnAnims; until then the object's handles
// still name the pack's keys.
VecKey* MySlideKeys(const Strip& s, const IfaceObjectDef& d)
{
    const IfaceStateDef* st = d.numStates ? Mine<IfaceStateDef>(s, d.states) : nullptr;
    const IfaceStateAnim* a = st ? Mine<IfaceStateAnim>(s, st->anim) : nullptr;
    return a && a->pos.count == 2 ? Mine<VecKey>(s, a->pos.keys, 2) : nullptr;
}

// Compares by content when the handles differ, so two variables with separate but equal code
// records count as the same.
bool SameCode(const IfaceVar& a, const IfaceVar& b)
{
    if (a.code.v == b.code.v)
        return true;
    const IfaceCodeVar* ca = Rd<IfaceCodeVar>(&a, a.code);
    const IfaceCodeVar* cb = Rd<IfaceCodeVar>(&b, b.code);
    if (!ca || !cb || ca->id != cb->id)
        return false;
    if (ca->arg.v == cb->arg.v)
        return true;
    const IfaceVarValue* va = Rd<IfaceVarValue>(ca, ca->arg);
    const IfaceVarValue* vb = Rd<IfaceVarValue>(cb, cb->arg);
    return va && vb && va->isVar == vb->isVar && va->value == vb->value;
}

// The variable that shows the item k places from the one variable `base` shows; -1 when none can be had.
s32 SlotVar(Strip& s, u32 base, s32 k)
{
    if (k == 0)
        return s32(base);
    const IfaceVar b = s.vars[base];
    if (!SlotRange(b))
        return -1;
    const s64 c = s64(b.max) - b.min + 1;
    // The offset wraps within the variable's range. For min 1, max 5, offset 2 and k = 4, m is (4
    // + 2 - 1) % 5 = 0 and the new offset is 1. The remainder of a negative number is negative in
    // C++, hence the correction: min 0, max 9, offset 0 and k = -3 give -3, then 7.
    s64 m = (s64(k) + b.offset - b.min) % c;
    if (m < 0)
        m += c;
    const s32 t = s32(b.min + m);
    // A variable that already shows this item is reused, which spares the limited table: resting
    // and sliding objects of one slot share it, as do two slots that wrap round to the same item.
    for (u32 j = 0; j < s.numVars; j++) {
        const IfaceVar& v = s.vars[j];
        if (v.type == b.type && v.update == b.update && v.save == b.save && v.min == b.min && v.max == b.max &&
            v.offset == t && SameCode(v, b))
            return s32(j);
    }
    if (s.numVars >= IFACE_MAX_VARS) {
        s.fail = Fail::ROOM;
        return -1;
    }
    const u32 nv = s.numVars++;
    s.vars[nv] = b;
    s.vars[nv].offset = t;
    // The new variable must step with its base wherever a key moves the base.
    for (u32 i = 0; i < s.numObjs; i++) {
        const IfaceRecord* r = Rd<IfaceRecord>(&s.objs[i], s.objs[i].record);
        const IfaceStep* steps = r ? Rd<IfaceStep>(r, r->steps, r->numSteps) : nullptr;
        u32 on = 0;
        // Finds the first step that moves the base; objects whose record has none are left alone.
        while (steps && on < r->numSteps && steps[on].var != base)
            on++;
        if (!steps || on == r->numSteps)
            continue;
        IfaceRecord* rc = CopyOf(s, r);
        IfaceStep* sc = CopyOf(s, steps, u64(r->numSteps) + 1);
        if (!rc || !sc)
            return -1;
        // The added step repeats the base's step and differs only in the variable it moves.
        sc[r->numSteps] = steps[on];
        sc[r->numSteps].var = nv;
        rc->numSteps = r->numSteps + 1;
        rc->steps = H32<IfaceStep>::From(sc);
        // The record is replaced for this object alone; another object that used the same record
        // gets its own copy when its turn comes.
        s.objs[i].record = H32<IfaceRecord>::From(rc);
    }
    return s32(nv);
}

// Binds the object to the item k places from the centre: pictures by their frame variable, locks by their condition.
bool SetSlotVars(Strip& s, IfaceObjectDef* d, s32 k)
{
    if (const IfaceTexAnim* ta = PictureAnim(*d)) {
        const IfaceImageDef* img = Rd<IfaceImageDef>(d, d->sub);
        const s32 v = SlotVar(s, u32(s.pictureVar), k);
        IfaceImageDef* ic = v >= 0 ? CopyOf(s, img) : nullptr;
        IfaceTexAnim* tc = ic ? CopyOf(s, ta) : nullptr;
        if (!tc)
            return false;
        // Makes the frame come from the variable even if the template had a fixed one.
        tc->fromVar = 1;
        tc->var = u16(v);
        ic->anim = H32<IfaceTexAnim>::From(tc);
        d->sub = H(ic);
        return true;
    }
    const s32 at = s.lockVar >= 0 ? LockCond(*d) : -1;
    if (at < 0)
        return true;
    const IfaceCondition* conds;
    const IfaceConditionList* list = Conditions(*d, &conds);
    // LockCond has just followed these same handles, so they resolve here too.
    const IfaceCodeVar* code = Rd<IfaceCodeVar>(&conds[at], conds[at].data);
    const IfaceVarValue* arg = Rd<IfaceVarValue>(code, code->arg);
    const s32 v = SlotVar(s, u32(s.lockVar), k);
    // The whole chain from condition list to argument is copied, because changing the argument in
    // place would alter every object that shares it.
    IfaceConditionList* lc = v >= 0 ? CopyOf(s, list) : nullptr;
    IfaceCondition* cc = lc ? CopyOf(s, conds, list->count) : nullptr;
    IfaceCodeVar* codeCopy = cc ? CopyOf(s, code) : nullptr;
    IfaceVarValue* argCopy = codeCopy ? CopyOf(s, arg) : nullptr;
    if (!argCopy)
        return false;
    argCopy->value = u16(v);
    codeCopy->arg = H32<IfaceVarValue>::From(argCopy);
    cc[at].data = H(codeCopy);
    lc->conds = H32<IfaceCondition>::From(cc);
    d->conditions = H32<IfaceConditionList>::From(lc);
    return true;
}

// Adapts the slides of one direction in two passes. The first corrects the slides the pack has, in
// place in s.objs; the second clones the outermost of them for the new slots. Objects are
// classified by s.orig, whose keys don't change along the way.
bool AddSlide(Strip& s, s32 dir)
{
    s32 lo = 0, hi = 0;
    bool any = false, ends = false;
    for (u32 i = 0; i < s.numOrig; i++) {
        const IfaceObjectDef& o = s.orig[i];
        const VecKey* keys = DirOf(s, o) == dir ? SlideKeys(o) : nullptr;
        if (!keys)
            continue;
        const s32 l = SlotAt(s, keys[0].v.x), b = SlotAt(s, keys[1].v.x);
        // Only a move of exactly one slot in this direction counts. For dir 1, -3 to -2 enters at
        // the left and 2 to 3 leaves at the right.
        if (l == kUnknownSlot || b == kUnknownSlot || l + dir != b)
            continue;
        IfaceObjectDef* d = &s.objs[i];
        if (!OwnAnims(s, d))
            return false;
        VecKey* mine = MySlideKeys(s, *d);
        if (!mine)
            return false;
        // An end beyond the old strip may have been at any distance; it is now set to exactly one
        // step out, where the neighbouring slot lies.
        mine[0].v.x = SlotX(s, l);
        mine[1].v.x = SlotX(s, b);
        // The item is chosen by the slot where the slide ends, not the one where it starts.
        if (PartOf(o) != PART_FRAME && !SetSlotVars(s, d, b))
            return false;
        any = true;
        // lo and hi are the outermost end slots among the slides that don't touch the centre. If
        // the pack has all six moves, dir 1 gives -2 and 3, and dir -1 gives -3 and 2.
        if (l != 0 && b != 0) {
            lo = ends ? std::min(lo, b) : b;
            hi = ends ? std::max(hi, b) : b;
            ends = true;
        }
    }
    if (!any) {
        s.fail = Fail::NO_SLIDES;
        return false;
    }
    if (!ends)
        return true;
    for (s32 part = PART_PICTURE; part <= PART_LOCK; part++)
        for (s32 k = -6; k <= 6; k++) {
            // Eleven slots need twelve moves, counting the one that enters and the one that
            // leaves. For dir 1 they end at -5 to 6: with -2 to 3 present, -5 to -3 and 4 to 6 are
            // added. An end at -6 would have to start at -7, so it is skipped; dir -1 mirrors
            // this.
            if ((k >= lo && k <= hi) || (dir == 1 && k == -6) || (dir == -1 && k == 6))
                continue;
            const s32 tmpl = k < lo ? lo : hi;
            for (u32 i = 0; i < s.numOrig; i++) {
                const IfaceObjectDef& o = s.orig[i];
                const VecKey* keys = DirOf(s, o) == dir && PartOf(o) == part ? SlideKeys(o) : nullptr;
                if (!keys || SlotAt(s, keys[1].v.x) != tmpl)
                    continue;
                // Cloned from the edited copy rather than the pack's object; its keys and
                // variables are then set for slot k.
                IfaceObjectDef* c = AddObject(s, s.objs[i]);
                VecKey* mine = c ? MySlideKeys(s, *c) : nullptr;
                if (!mine)
                    return false;
                mine[0].v.x = SlotX(s, k - dir);
                mine[1].v.x = SlotX(s, k);
                if (!SetSlotVars(s, c, k))
                    return false;
            }
        }
    return true;
}

// Adds the resting objects for slots -5 to -3 and 3 to 5, then the slides. Each new slot is cloned
// from the outermost old slot on its side.
bool Widen(Strip& s)
{
    constexpr s32 kNewSlots[] = {-5, -4, -3, 3, 4, 5};
    for (s32 part = PART_PICTURE; part <= PART_LOCK; part++)
        for (s32 slot : kNewSlots) {
            const s32 tmpl = slot < 0 ? -2 : 2;
            const f32 from = SlotX(s, tmpl), to = SlotX(s, slot);
            for (u32 i = 0; i < s.numOrig; i++) {
                const IfaceObjectDef& o = s.orig[i];
                if (DirOf(s, o) != 0 || PartOf(o) != part || SlotAt(s, RestX(o)) != tmpl)
                    continue;
                IfaceObjectDef* c = AddObject(s, o);
                if (!c)
                    return false;
                EachPosKey(s, *c, [&](VecKey& k) {
                    // Only keys at the template's resting place move; a key elsewhere on its path
                    // keeps its x.
                    if (std::fabs(k.v.x - from) < 1.0f)
                        k.v.x = to;
                });
                if (!SetSlotVars(s, c, slot))
                    return false;
            }
        }
    return AddSlide(s, 1) && AddSlide(s, -1);
}

} // namespace

// Widens the screen behind h if it is a five-slot carousel, and otherwise leaves it alone. The
// copies are built in full first; the header is changed only at the end.
void Port_CarouselPatch(InterfaceHeader* h)
{
    if (!h || reinterpret_cast<uintptr_t>(h) % alignof(InterfaceHeader) != 0 ||
        !DataSpan_Holds(DataSpan_Of(h), h, sizeof *h))
        return;
    Strip s;
    s.h = h;
    if (!Recognise(s))
        return;
    // The first entry that isn't live is taken, so arenas of released screens come back into use.
    u32 e = 0;
    while (e < kEntries && s_patched[e].Live())
        e++;
    if (e == kEntries) {
        Port_Log("carousel: header %u not widened (all %d arenas in use)\n", h->id, s32(kEntries));
        return;
    }
    Arena& a = s_arenas[e];
    if (!a.base) {
        a.base = static_cast<u8*>(OSAllocFromHeap(Port_ExtraHeap(), kArenaBytes));
        // Registered once, when the block is taken, because the lookups in Rd and Mine must also
        // find records built here. If the allocation fails, base stays null and the next patch
        // that gets this entry tries again.
        if (a.base)
            DataSpan_AddBuilt(a.base, kArenaBytes);
    }
    a.used = 0;
    // The old entry is dropped before its arena is overwritten, so a failed attempt leaves the
    // entry free.
    s_patched[e] = Patched{};
    s.arena = &a;
    const IfaceVarList* list = Rd<IfaceVarList>(h, h->vars);
    const u32 before = h->numObjects, varsBefore = list->count;
    s.maxObjs = before + kAddedObjects;
    IfaceVarList* listCopy = nullptr;
    if (!a.base) {
        s.fail = Fail::ROOM;
    } else {
        listCopy = CopyOf(s, list);
        // Both tables are reserved at their largest size, so neither has to move while variables
        // and objects are added.
        s.vars = CopyOf<IfaceVar>(s, nullptr, IFACE_MAX_VARS);
        s.objs = CopyOf<IfaceObjectDef>(s, nullptr, s.maxObjs);
    }
    if (s.ok()) {
        memcpy(s.vars, Rd<IfaceVar>(list, list->vars, varsBefore), varsBefore * sizeof(IfaceVar));
        memcpy(s.objs, s.orig, before * sizeof(IfaceObjectDef));
        s.numVars = varsBefore;
        s.numObjs = before;
        // Widen can return false without a reason, for instance when slide keys can't be found;
        // one is set here so that the attempt isn't taken for a success.
        if (!Widen(s) && s.ok())
            s.fail = Fail::ROOM;
    }
    if (!s.ok()) {
        Port_Log("carousel: header %u not widened (%s)\n", h->id,
                 s.fail == Fail::NO_SLIDES ? "no sliding pictures" : "out of room");
        a.used = 0;
        return;
    }
    Port_Log("carousel: header %u: %u -> %u objects, %u -> %u variables (%u bytes)\n", h->id, before, s.numObjs,
             varsBefore, s.numVars, a.used);
    // Nothing can fail from here on. These are the only writes to the header, and they switch the
    // screen to the finished copies.
    listCopy->count = s.numVars;
    listCopy->vars = H32<IfaceVar>::From(s.vars);
    h->vars = H32<IfaceVarList>::From(listCopy);
    h->objects = H32<IfaceObjectDef>::From(s.objs);
    h->numObjects = s.numObjs;
    // Stored after the header is updated, because Live compares the header's objects handle with
    // the one kept here.
    s_patched[e] = Patched{h, h->objects.v, DataSpan_Of(h).lo != nullptr};
}
