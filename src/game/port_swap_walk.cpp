// port_swap_walk.cpp -- the record walkers of the GameCube conversion: each
// types the 8- and 16-bit fields of its records in the claim map and follows
// their pointers. Recognisers find records no root names by their shape.
// Every walk is capped: counts have limits, trees use explicit stacks or
// depth limits, and a record already walked is not walked again.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "port.h"
#include "port_swap.h"

namespace {

// Record kinds for the revisit check.
enum Kind : u32 {
    // Kinds keep visits apart, so one offset can be walked as two kinds of record.
    // Claim_LODDistances builds the same key, kind in the upper 32 bits and offset in the lower,
    // to ask whether a geometry was walked.
    K_GEOMETRY = 1,
    K_MOTION,
    K_KEYANIM,
    K_SLAVES,
    K_THING,
    K_EVENTSEQ,
    K_SOUNDSEQ,
    K_LIGHT,
    K_AISTATE,
    K_IMHEADER,
    K_EVENTLIST,
    K_ACTIONLIST,
    K_TRIGGER,
    K_TACACTIONS,
    K_BSP,
    K_CAMERAS,
    K_PROGSCRIPT,
    K_FONT,
    K_TEXTURE_ANIM,
    K_DIALOG_CHAR,
    K_EFFECT,
    K_SHADER,
    K_BSPNODE,
    K_TERRAINNODE,
    K_CORONA,
    K_FLARE,
    K_CREATURE,
    K_CREATURE_VOLUME,
    // Must stay last, because KeyTrack adds stride * 64 + bytesAt to it: 12-byte keys with bytes
    // at 4 become K_TRACK + 772. A kind added after it could collide with a track's.
    K_TRACK, // and above: one kind per key layout
};

// Reads a float in its stored order without changing the pack, for the recognisers that test
// values before the swap pass. An offset outside the pack gives 0.0, since BE32 gives 0 there.
float BEFloat(const Swapper* s, u32 o)
{
    const u32 v = s->BE32(o);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

// A key track's keys: the four bytes at bytesAt are bytes, every other word not yet typed a word.
void KeyTrack(Swapper* s, u32 track, u32 stride, u32 bytesAt)
{
    // A track shared by many records is typed once for each key layout it is read with.
    if (track == SWAP_NONE || !s->Fits(track, 8) || !s->First(K_TRACK + stride * 64 + bytesAt, track))
        return;
    // The count is still in file order and needs BE32, while the pointer beside it was made native
    // when it was claimed. Mixing up the two reads would give a byte-reversed value.
    const u32 count = s->BE32(track);
    const u32 keys = s->Ptr(track + 4);
    if (!count || keys == SWAP_NONE)
        return;
    for (u32 i = 0; i < count && i < 65536; i++) {
        const u64 k = u64(keys) + u64(i) * stride;
        // Both tests are needed: an offset past 32 bits could wrap to a small one that fits, and
        // the second test catches that.
        if (!s->Fits(u32(k), stride) || k > 0xFFFFFFFFull)
            break;
        s->Bytes(u32(k) + bytesAt, 4);
        // A word left unclaimed would be swapped the same way, but Claim_StringTargets could take
        // it for text. Typing it here rules that out. Bytes claimed by a pass with another layout
        // are kept, since only untyped words are touched.
        for (u32 w = 0; w + 4 <= stride; w += 4)
            if (w != bytesAt && s->claim[k + w] == CLAIM_NONE)
                s->Word(u32(k) + w);
    }
}

// A track whose keys hold bytes at 0 to 7.
void ColourTrack(Swapper* s, u32 track)
{
    // Two passes over the same 12-byte keys, one for each group of four bytes. KeyTrack's visit
    // check lets both through because bytesAt is part of the kind.
    KeyTrack(s, track, 12, 0);
    KeyTrack(s, track, 12, 4);
}

// A value is four bytes long: two single bytes, then a half. Callers often pass the result of
// PtrRoom directly, so SWAP_NONE is accepted and does nothing.
void VarValue(Swapper* s, u32 o)
{
    if (o == SWAP_NONE || !s->Fits(o, 4))
        return;
    s->Bytes(o, 2);
    s->Half(o + 2);
}

// The `count` entries of `stride` bytes that the count at c and the pointer at p name, capped.
template <class F> void ForList(Swapper* s, u32 c, u32 p, u32 stride, u32 cap, F&& f)
{
    if (c == SWAP_NONE || p == SWAP_NONE || !s->Fits(c, 4))
        return;
    // The count is read in file order and the pointer as native. They are separate arguments
    // because most lists store the count first, but the navigation list in WorldWalk stores the
    // pointer first.
    const u32 count = s->BE32(c);
    const u32 at = s->Ptr(p);
    if (at == SWAP_NONE)
        return;
    for (u32 i = 0; i < count && i < cap; i++) {
        const u64 e = u64(at) + u64(i) * stride;
        // The walk ends at the first entry that doesn't lie whole in the pack, so `f` may use the
        // entry's `stride` bytes without a check of its own. The 64-bit offset keeps a wrapped one
        // from passing.
        if (!s->Fits(u32(e), stride) || e > 0xFFFFFFFFull)
            break;
        f(u32(e));
    }
}

// A corona and its lens flare: blend, flag and colour bytes, the fade time.
void Corona(Swapper* s, u32 c)
{
    if (c == SWAP_NONE || !s->Fits(c, 36) || !s->First(K_CORONA, c))
        return;
    s->Bytes(c, 2);
    s->Half(c + 2);
    s->Bytes(c + 4, 4);
    ColourTrack(s, c + 24);
    // The flare has its own visit check because coronas can share one; a second corona still gets
    // its own fields typed above.
    const u32 f = s->PtrRoom(c + 32, 24);
    if (f == SWAP_NONE || !s->First(K_FLARE, f))
        return;
    s->Bytes(f + 8, 4);
    ForList(s, f, f + 4, 20, 256, [&](u32 e) {
        s->Bytes(e, 4);
        s->Bytes(e + 16, 4);
    });
    // The third pointer of the flare names a 12-byte record: eight bytes, then a word left to the
    // default swap.
    const u32 ov = s->PtrRoom(f + 20, 12);
    if (ov != SWAP_NONE)
        s->Bytes(ov, 8);
}

// Record walkers declared ahead: they call each other.
void Geometry(Swapper* s, u32 g);
void MotionAnim(Swapper* s, u32 m);
void KeyAnim(Swapper* s, u32 k);
void SlaveList(Swapper* s, u32 l, u32 depth);
void ThingRecord(Swapper* s, u32 t);
void EventSeq(Swapper* s, u32 e, u32 depth);
void SoundSeq(Swapper* s, u32 o);
void LightDef(Swapper* s, u32 o);
void AIState(Swapper* s, u32 n, u32 depth);
void IMHeader(Swapper* s, u32 h);
void EventList(Swapper* s, u32 l);
void ActionList(Swapper* s, u32 l);
void CameraList(Swapper* s, u32 l);

// ---------------------------------------------------------------------------
// Geometry.

bool IsGeometry(const Swapper* s, u32 g)
{
    // Tests the shape without claiming anything, so a wrong candidate leaves no trace. It wants 1
    // to 8 levels of 24 bytes, 1 to 1024 groups of 32 bytes in a level, and real pointers in the
    // slots it reads. One bad level or group refuses the whole candidate.
    if (!s->Fits(g, 16))
        return false;
    const u32 levels = s->BE16(g + 2);
    if (levels < 1 || levels > 8)
        return false;
    const u32 table = s->Ptr(g + 8);
    if (table == SWAP_NONE || s->Ptr(g + 12) == SWAP_NONE || !s->Fits(table, 24 * u64(levels)))
        return false;
    for (u32 l = 0; l < levels; l++) {
        const u32 lv = table + 24 * l;
        const u32 groups = s->BE16(lv + 2);
        if (groups < 1 || groups > 1024)
            return false;
        const u32 gt = s->Ptr(lv + 8);
        if (gt == SWAP_NONE || s->Ptr(lv + 12) == SWAP_NONE || !s->Fits(gt, 32 * u64(groups)))
            return false;
        // A group must name a display list that is not empty and ends inside the pack. This is the
        // strongest test here, since random words seldom give a claimed pointer with a size that
        // fits.
        for (u32 i = 0; i < groups; i++) {
            const u32 gr = gt + 32 * i;
            const u32 dlSize = s->BE32(gr + 16);
            const u32 dl = s->Ptr(gr + 28);
            if (!dlSize || dl == SWAP_NONE || !s->Fits(dl, dlSize))
                return false;
        }
    }
    return true;
}

// The half-words from `at` to `at` + `bytes`.
void Halves(Swapper* s, u32 at, u32 bytes)
{
    for (u32 h = 0; h < bytes; h += 2)
        s->Half(at + h);
}

// A level's group records (at most `cap`), each with its head swapped before `f` walks the rest.
template <class F> void ForGroups(Swapper* s, u32 gt, u32 groups, u32 cap, F&& f)
{
    for (u32 i = 0; i < groups && i < cap; i++) {
        const u32 gr = gt + 32 * i;
        if (!s->Fits(gr, 32))
            break;
        s->Half(gr);
        s->Half(gr + 2);
        s->Bytes(gr + 4, 4);
        f(gr);
    }
}

void ShadowLevel(Swapper* s, u32 lv)
{
    Halves(s, lv, 8);
    const u32 groups = s->BE16(lv + 2);
    const u32 gt = s->Ptr(lv + 8);
    if (gt == SWAP_NONE)
        return;
    // In a shadow level the word at 16 of a group counts 32-byte entries, while in an ordinary
    // level it is the display list's size in bytes. Walking one kind as the other would type the
    // wrong range.
    ForGroups(s, gt, groups, 256, [&](u32 gr) {
        ForList(s, gr + 16, gr + 28, 32, 65536, [&](u32 e) {
            s->Half(e + 12);
            s->Half(e + 14);
        });
    });
}

void VertexBlock(Swapper* s, u32 v)
{
    // The first header word being claimed as a word marks a block that was done before, so levels
    // that share a block type it once.
    if (v == SWAP_NONE || !s->Fits(v, 16) || s->claim[v] == CLAIM_WORD)
        return;
    const u32 w1 = s->BE32(v + 4), w2 = s->BE32(v + 8), w3 = s->BE32(v + 12);
    for (u32 w = 0; w < 16; w += 4)
        s->Word(v + w);
    if (!w1)
        return;
    const u64 from = u64(v) + 16 + w1;
    // The offsets count from the end of the 16-byte header. For a block at 0x100 with w1 0x60, w2
    // 0x90 and w3 0xC0, the bytes run from 0x170 to 0x1A0. With w2 at 0 the three are not in
    // rising order, and the end is taken from w3: 0x1D0.
    const u64 to = u64(v) + 16 + (w1 < w2 && w2 < w3 ? w2 : w3);
    if (to > from && to <= s->size)
        s->Bytes(u32(from), to - from);
}

void Geometry(Swapper* s, u32 g)
{
    // Asks for 64 bytes where IsGeometry asks for 16, so a header too near the end of the pack is
    // recognised but not typed.
    if (g == SWAP_NONE || !s->Fits(g, 64) || s->claim[g] == CLAIM_HALF || !s->First(K_GEOMETRY, g))
        return;
    Halves(s, g, 8);
    const u32 levels = s->BE16(g + 2);
    const u32 table = s->Ptr(g + 8);
    if (table == SWAP_NONE)
        return;
    for (u32 l = 0; l < levels && l < 8; l++) {
        const u32 lv = table + 24 * l;
        if (!s->Fits(lv, 24))
            break;
        const u32 gt = s->Ptr(lv + 8);
        // Bit 0x4000 in the second half of the first group tells a shadow level. It is tested
        // before the vertex block and the display lists are claimed, because a shadow level's
        // pointers are not walked as those.
        if (gt != SWAP_NONE && s->Fits(gt, 4) && (s->BE16(gt + 2) & 0x4000)) {
            ShadowLevel(s, lv);
            continue;
        }
        Halves(s, lv, 8);
        VertexBlock(s, s->Ptr(lv + 12));
        if (gt == SWAP_NONE)
            continue;
        ForGroups(s, gt, s->BE16(lv + 2), 1024, [&](u32 gr) {
            Halves(s, gr + 20, 8);
            // The texture coordinate record is optional; when present, its last four bytes are
            // single bytes.
            const u32 uv = s->PtrRoom(gr + 12, 12);
            if (uv != SWAP_NONE)
                s->Bytes(uv + 8, 4);
            // A display list is a byte stream with fields of mixed width, so its whole length is
            // claimed as bytes and the swap pass leaves it in file order.
            const u32 dl = s->Ptr(gr + 28);
            if (dl != SWAP_NONE)
                s->Bytes(dl, s->BE32(gr + 16));
        });
    }
}

// ---------------------------------------------------------------------------
// Animations.

bool IsMotionAnim(const Swapper* s, u32 m)
{
    if (m == SWAP_NONE || !s->Fits(m, 52))
        return false;
    // The two counts have no lower limit, since an animation may have no geometries or no rigid
    // parts.
    if (s->BE32(m) > 256 || s->BE32(m + 8) > 1024)
        return false;
    const float fps = BEFloat(s, m + 24);
    // Written as a negated range so that NaN is refused too. Small integers and most other data
    // read as a float fall far outside 1 to 1000.
    if (!(fps >= 1.0f && fps <= 1000.0f))
        return false;
    const u32 sk = s->PtrRoom(m + 20, 20);
    if (sk == SWAP_NONE)
        return false;
    const u32 c = s->BE32(sk);
    if (c < 1 || c > 256)
        return false;
    const u32 nodes = s->Ptr(sk + 16);
    if (nodes == SWAP_NONE || !s->Fits(nodes, 32 * u64(c)))
        return false;
    u32 parents = 0;
    for (u32 i = 0; i < c; i++) {
        const u32 b = nodes + 32 * i;
        // The first four floats of a bone must have about unit length, as a rotation quaternion
        // does: four times 0.5 gives 4 * 0.25 = 1. NaN fails this test as well.
        float q = 0;
        for (u32 k = 0; k < 4; k++) {
            const float v = BEFloat(s, b + 4 * k);
            q += v * v;
        }
        if (!(q > 0.9f && q < 1.1f))
            return false;
        parents += s->U8(b + 28);
    }
    // The bytes at 28 must add up to one less than the number of bones, so 20 bones need a sum of
    // 19. Data that passes the other tests by chance is unlikely to meet this one.
    return parents == c - 1;
}

// MotionAnim (60 bytes): numGeoms 0, geoms 4, numRigid 8, rigid 12, keys 16,
// skeleton 20, fps 24, bytes 28 to 31, phases 32, events (a slave list) 44, parts 56.
void MotionAnim(Swapper* s, u32 m)
{
    // Asks for 52 bytes, enough for the event list's header at 44. The parts pointer at 56 lies
    // beyond that, so CarModel checks for 60 before it reads it.
    if (m == SWAP_NONE || !s->Fits(m, 52) || s->claim[m + 28] == CLAIM_BYTE || !s->First(K_MOTION, m))
        return;
    s->Bytes(m + 28, 4);
    // The geometries at 4 are not followed here; the geometry scans find them through the pointer
    // and reloc tables.
    KeyAnim(s, s->Ptr(m + 16));
    SlaveList(s, m + 44, 0);
    ForList(s, m + 8, m + 12, 8, 1024, [&](u32 e) {
        s->Half(e + 4);
        s->Half(e + 6);
    });
    const u32 sk = s->PtrRoom(m + 20, 20);
    if (sk != SWAP_NONE)
        ForList(s, sk, sk + 16, 32, 256, [&](u32 b) { s->Bytes(b + 28, 4); });
}

bool IsKeyAnim(const Swapper* s, u32 k)
{
    if (!s->Fits(k, 52))
        return false;
    // Counts of zero are refused, since a run of zero words would otherwise look like an empty
    // animation.
    const u32 count = s->BE32(k + 16), frames = s->BE32(k + 40);
    if (count < 1 || count > 256 || frames < 1 || frames > 65536)
        return false;
    const float start = BEFloat(s, k + 8), end = BEFloat(s, k + 12);
    // The times must be finite, in order and within ten million either way. The negated form turns
    // NaN away.
    if (!(start > -1e7f && start <= end && end < 1e7f))
        return false;
    const u32 halves = s->Ptr(k + 28);
    // Three pointers in a row are required, and the first must have room for one half per counted
    // entry.
    return halves != SWAP_NONE && s->Ptr(k + 32) != SWAP_NONE && s->Ptr(k + 36) != SWAP_NONE &&
           s->Fits(halves, 2 * u64(count));
}

void KeyAnim(Swapper* s, u32 k)
{
    // Asks for less than IsKeyAnim does because it also serves callers that reach the record
    // through a known field and skip the shape test.
    if (k == SWAP_NONE || !s->Fits(k, 32) || !s->First(K_KEYANIM, k))
        return;
    const u32 count = s->BE32(k + 16);
    const u32 halves = s->Ptr(k + 28);
    if (halves == SWAP_NONE)
        return;
    for (u32 i = 0; i < count && i < 256 && s->Fits(halves + 2 * i, 2); i++)
        s->Half(halves + 2 * i);
}

// ---------------------------------------------------------------------------
// Things, slaves, sounds and lights.

void SlaveList(Swapper* s, u32 l, u32 depth)
{
    // Two limits work together: depth bounds lists nested directly in lists, and the visit check
    // ends cycles that pass through another walker and come back with depth 0.
    if (l == SWAP_NONE || depth > 9 || !s->First(K_SLAVES, l))
        return;
    ForList(s, l, l + 4, 32, 1024, [&](u32 t) {
        if (s->claim[t + 16] == CLAIM_BYTE)
            return;
        s->Bytes(t + 16, 2);
        s->Half(t + 18);
        s->Bytes(t + 28, 4);
        const u32 d = s->Ptr(t + 24);
        if (d == SWAP_NONE)
            return;
        // The byte at 16 tells what the pointer at 24 names. Types with no case here get nothing
        // typed in their record, so its unclaimed words are swapped whole.
        switch (s->U8(t + 16)) {
        case 1:
            EventSeq(s, d, 0);
            break;
        case 2:
            s->Bytes(d, 4);
            break;
        case 3:
            SoundSeq(s, d);
            break;
        case 5:
        case 6:
            s->Bytes(d, 4);
            KeyTrack(s, d + 12, 32, 16);
            KeyTrack(s, d + 20, 32, 16);
            ColourTrack(s, d + 28);
            break;
        case 7:
            s->Bytes(d + 32, 4);
            ColourTrack(s, d + 68);
            ColourTrack(s, d + 76);
            break;
        case 8:
            // The animation has a slave list of its own, which starts again at depth 0. A loop
            // back to this list is stopped by the visit checks in both walkers.
            MotionAnim(s, d);
            break;
        case 9: {
            s->Bytes(d, 4);
            const u32 a = s->PtrRoom(d + 28, 4), b = s->PtrRoom(d + 32, 4);
            if (a != SWAP_NONE)
                s->Bytes(a, 4);
            if (b != SWAP_NONE)
                s->Bytes(b, 4);
            break;
        }
        case 10:
            // The nested list's header lies inside the record, with its count at 4 and its pointer
            // at 8, hence the 12 bytes asked for.
            SlaveList(s, s->Fits(d, 12) ? d + 4 : SWAP_NONE, depth + 1);
            break;
        default:
            break;
        }
    });
}

void ThingRecord(Swapper* s, u32 t)
{
    if (t == SWAP_NONE || !s->Fits(t, 32) || s->claim[t + 4] == CLAIM_BYTE || !s->First(K_THING, t))
        return;
    s->Bytes(t + 4, 4);
    // The word at 0 is followed as an animation for type 1 alone. Models of other types are left
    // to the scans over the pointer table.
    if (s->U8(t + 4) == 1)
        MotionAnim(s, s->Ptr(t));
    const u32 info = s->PtrRoom(t + 16, 76);
    if (info != SWAP_NONE) {
        s->Bytes(info + 16, 2);
        VarValue(s, s->PtrRoom(info + 48, 4));
    }
    SlaveList(s, t + 24, 0);
}

void SoundSeq(Swapper* s, u32 o)
{
    if (o == SWAP_NONE || !s->First(K_SOUNDSEQ, o))
        return;
    s->Bytes(o + 4, 2);
    s->Half(o + 6);
    // Two lists are nested here: 16-byte keys, each with its own list of 4-byte slots, and a slot
    // points to a sound that begins with eight single bytes.
    ForList(s, o + 8, o + 12, 16, 4096, [&](u32 k) {
        s->Bytes(k + 4, 4);
        ForList(s, k + 8, k + 12, 4, 256, [&](u32 e) {
            const u32 snd = s->PtrRoom(e, 8);
            if (snd != SWAP_NONE)
                s->Bytes(snd, 8);
        });
    });
}

void LightDef(Swapper* s, u32 o)
{
    // A claimed first byte means the light was typed already, perhaps by a walker that reached it
    // under another kind.
    if (o == SWAP_NONE || !s->Fits(o, 4) || s->claim[o] == CLAIM_BYTE || !s->First(K_LIGHT, o))
        return;
    s->Bytes(o, 4);
    KeyTrack(s, o + 12, 12, 4);
    ColourTrack(s, o + 20);
}

void CameraList(Swapper* s, u32 l)
{
    if (l == SWAP_NONE || !s->First(K_CAMERAS, l))
        return;
    ForList(s, l, l + 4, 12, 64, [&](u32 e) {
        s->Bytes(e, 4);
        // Type 4 is the one whose record mixes widths, with a half at 20 and two bytes at 22. The
        // records of other types are left to the default word swap.
        if (s->U8(e) != 4)
            return;
        const u32 r = s->PtrRoom(e + 4, 24);
        if (r != SWAP_NONE) {
            s->Half(r + 20);
            s->Bytes(r + 22, 2);
        }
    });
}

// ---------------------------------------------------------------------------
// Event sequences.

bool IsEventSeq(const Swapper* s, u32 e)
{
    if (!s->Fits(e, 8))
        return false;
    const u32 h = s->BE32(e);
    const u32 at = s->Ptr(e + 4);
    if (h < 1 || h > 256 || at == SWAP_NONE || !s->Fits(at, 12 * u64(h)))
        return false;
    bool any = false;
    for (u32 i = 0; i < h; i++) {
        const u32 en = at + 12 * i;
        const u32 kind = s->BE32(en);
        if (kind > 40)
            return false;
        // Entries of other kinds up to 40 are tolerated but prove nothing. For the listed kinds
        // the pointers are tested as well, because EventSeq will follow them.
        const bool named = (kind >= 1 && kind <= 8) || kind == 10 || kind == 25 || kind == 26 || kind == 29;
        if (!named)
            continue;
        // The first pointer may be absent, which shows as a zero word that isn't in the pointer
        // table; the second must be there.
        const bool aOk = s->Ptr(en + 4) != SWAP_NONE || s->BE32(en + 4) == 0;
        if (!aOk || s->Ptr(en + 8) == SWAP_NONE)
            return false;
        any = true;
    }
    // At least one listed kind is needed. Without this, a table of zero words would pass, since
    // kind 0 asks for no pointers.
    return any;
}

void Effect(Swapper* s, u32 a)
{
    if (!s->Fits(a, 4) || !s->First(K_EFFECT, a))
        return;
    s->Bytes(a, 8);
    const u32 four = s->PtrRoom(a + 28, 4);
    if (four != SWAP_NONE)
        s->Bytes(four, 4);
    const u32 r = s->PtrRoom(a + 32, 4);
    if (r != SWAP_NONE) {
        s->Bytes(r, 4);
        ColourTrack(s, r + 4);
    }
    // Keys of 16 bytes: three words, then four bytes at 12, the same layout that Claim_ShaderDef
    // uses.
    KeyTrack(s, a + 44, 16, 12);
}

void LightRecord(Swapper* s, u32 a)
{
    s->Bytes(a, 4);
    const u8 kind = s->U8(a);
    if (kind <= 2)
        ColourTrack(s, a + 20);
    // For kind 2 the pointer at 4 names a light, and the list at 28 names more of them through
    // pointers. For the other kinds it names a record that starts with bytes, with a key track at
    // 40 whose layout depends on the kind.
    if (kind == 2) {
        LightDef(s, s->Ptr(a + 4));
        ForList(s, a + 28, a + 32, 4, 64, [&](u32 e) { LightDef(s, s->Ptr(e)); });
    } else {
        const u32 r = s->Ptr(a + 4);
        if (r != SWAP_NONE) {
            s->Bytes(r, 4);
            if (kind == 1)
                KeyTrack(s, r + 40, 12, 4);
            else if (kind == 0)
                KeyTrack(s, r + 40, 32, 16);
        }
    }
}

void Emit(Swapper* s, u32 b)
{
    if (!s->Fits(b, 36) || s->claim[b + 32] == CLAIM_BYTE)
        return;
    s->Bytes(b + 32, 4);
    // The bytes at 32 and 33 are separate selectors: the first tells what the pointer at 4 names
    // and the second what the pointer at 12 names, so both are tested. Other values leave those
    // records to the default swap.
    if (s->U8(b + 32) == 2) {
        const u32 off = s->PtrRoom(b + 4, 12);
        if (off != SWAP_NONE) {
            s->Bytes(off + 8, 4);
            const u32 behind = s->PtrRoom(off, 20);
            if (behind != SWAP_NONE)
                s->Bytes(behind + 16, 4);
        }
    }
    if (s->U8(b + 33) == 4) {
        const u32 dir = s->PtrRoom(b + 12, 20);
        if (dir != SWAP_NONE)
            s->Bytes(dir + 16, 4);
    }
}

void EventSeq(Swapper* s, u32 e, u32 depth)
{
    // Kind 3 nests one sequence in another, and depth bounds that. Other ways back, such as
    // through a thing record's slaves, restart at depth 0 and are ended by the visit check.
    if (e == SWAP_NONE || depth > 5 || !s->First(K_EVENTSEQ, e))
        return;
    ForList(s, e, e + 4, 12, 1024, [&](u32 en) {
        const u32 kind = s->BE32(en);
        // IsEventSeq accepts kinds up to 40, but those above 29 have no walker, so their records
        // keep the default swap.
        if (kind > 29)
            return;
        const u32 a = s->Ptr(en + 4), b = s->Ptr(en + 8);
        switch (kind) {
        case 5:
        case 6:
        case 8:
        case 10:
        case 25:
        case 26:
            // In this group of kinds the second pointer names a record with four bytes at 24; in
            // the group below it names the larger record that Emit types. It is handled first
            // because the first pointer may be missing.
            if (b != SWAP_NONE)
                s->Bytes(b + 24, 4);
            if (a == SWAP_NONE)
                return;
            if (kind == 5)
                Effect(s, a);
            else if (kind == 6)
                ThingRecord(s, a);
            else if (kind == 8)
                LightDef(s, a);
            else if (kind == 10)
                s->Bytes(a, 4);
            else if (kind == 26)
                SoundSeq(s, a);
            return;
        case 1:
        case 2:
        case 3:
        case 4:
        case 7:
        case 29:
            if (b != SWAP_NONE)
                Emit(s, b);
            if (a == SWAP_NONE)
                return;
            if (kind == 4) {
                // This test stands in for a visit check, since kind 4 has none of its own.
                // WorldWalk types the same layout, four bytes and a sound sequence at 32, for its
                // effects.
                if (s->ClaimAt(a) == CLAIM_BYTE)
                    return;
                s->Bytes(a, 4);
                SoundSeq(s, s->Ptr(a + 32));
            } else if (kind == 7) {
                ThingRecord(s, a);
            } else if (kind == 3) {
                EventSeq(s, a, depth + 1);
            } else if (kind == 2) {
                // A shot record can be named by several events; its claimed first byte shows that
                // the tracks, slaves and light below were walked before.
                if (s->ClaimAt(a) == CLAIM_BYTE)
                    return;
                s->Bytes(a, 12);
                KeyTrack(s, a + 140, 32, 16);
                ColourTrack(s, a + 148);
                // The shot's slave list lies in the record itself, as a thing record's does.
                SlaveList(s, s->Fits(a + 156, 8) ? a + 156 : SWAP_NONE, 0);
                LightDef(s, s->Ptr(a + 104));
                VarValue(s, s->PtrRoom(a + 168, 4));
                // The hole's colour and the sprite's blend mode are bytes.
                const u32 hole = s->PtrRoom(a + 172, 4), sprite = s->PtrRoom(a + 96, 1);
                if (hole != SWAP_NONE)
                    s->Bytes(hole, 4);
                if (sprite != SWAP_NONE)
                    s->Bytes(sprite, 1);
            } else if (kind == 1) {
                LightRecord(s, a);
            }
            return;
        default:
            return;
        }
    });
}

// ---------------------------------------------------------------------------
// Computer drivers and cars.

void AIState(Swapper* s, u32 n, u32 depth)
{
    // A state is 12 bytes: a pointer to its data, then the count and pointer of its children. The
    // children are stored inline as further states, so the entry offset itself is passed down,
    // with depth limiting the recursion.
    if (n == SWAP_NONE || depth > 32 || !s->Fits(n, 12) || !s->First(K_AISTATE, n))
        return;
    const u32 info = s->PtrRoom(n, 96);
    if (info != SWAP_NONE) {
        s->Bytes(info, 8);
        const u32 r = s->Ptr(info + 88);
        if (r != SWAP_NONE) {
            // The second byte of the data record selects the layout behind its pointer at 88.
            // Values other than 1 and 3 leave that record to the default word swap.
            if (s->U8(info + 1) == 1) {
                s->Bytes(r, 6);
                s->Half(r + 6);
            } else if (s->U8(info + 1) == 3) {
                s->Bytes(r + 16, 4);
            }
        }
    }
    ForList(s, n + 4, n + 8, 12, 256, [&](u32 c) { AIState(s, c, depth + 1); });
}

void AICarScript(Swapper* s, u32 a)
{
    if (a == SWAP_NONE || !s->Fits(a, 52))
        return;
    s->Bytes(a + 36, 4);
    // The root state lies inside the script at 40, which is why the script must hold 52 bytes: 40
    // plus a 12-byte state.
    AIState(s, a + 40, 0);
}

// A car's or a pod's model with its list of parts that break off.
void CarModel(Swapper* s, u32 anim)
{
    MotionAnim(s, anim);
    // MotionAnim accepts a record of 52 bytes, so the full 60 are checked here before the parts
    // pointer at 56 is read.
    const u32 parts = anim != SWAP_NONE && s->Fits(anim, 60) ? s->PtrRoom(anim + 56, 8) : SWAP_NONE;
    if (parts != SWAP_NONE)
        ForList(s, parts, parts + 4, 28, 256, [&](u32 p) {
            s->Bytes(p, 4);
            s->Half(p + 4);
            s->Half(p + 6);
        });
}

void CarAInfo(Swapper* s, u32 c)
{
    // The 288 bytes reach to the end of the last slot used below, the pointer at 0x11C. The
    // pointers are read after this one check, and a missing one skips its own part alone.
    if (!s->Fits(c, 288))
        return;
    s->Bytes(c + 16, 4);
    s->Half(c + 20);
    s->Half(c + 22);
    for (u32 i = 0; i < 4; i++)
        AICarScript(s, s->Ptr(c + 0x90 + 4 * i));
    const u32 skid = s->PtrRoom(c + 0x6C, 4);
    if (skid != SWAP_NONE)
        s->Bytes(skid, 4);
    const u32 model = s->PtrRoom(c + 0x78, 32);
    if (model != SWAP_NONE) {
        // The model record names its animation at 16 and three key animations after it. KeyAnim
        // ignores SWAP_NONE, so absent ones need no test.
        CarModel(s, s->Ptr(model + 16));
        for (u32 k : {20u, 24u, 28u})
            KeyAnim(s, s->Ptr(model + k));
    }
    KeyAnim(s, s->Ptr(c + 0x48));
    const u32 engine = s->PtrRoom(c + 0x80, 144);
    if (engine != SWAP_NONE) {
        // The two camera lists have their headers inside the engine record, so the offset of the
        // count is passed and not a pointer's target.
        CameraList(s, engine + 0x80);
        CameraList(s, engine + 0x88);
    }
    const u32 hud = s->PtrRoom(c + 0x84, 56);
    if (hud != SWAP_NONE) {
        s->Bytes(hud + 52, 4);
        for (u32 k : {0x10u, 0x18u, 0x1Cu})
            IMHeader(s, s->Ptr(hud + k));
    }
    const u32 collider = s->PtrRoom(c + 0xA0, 76);
    if (collider != SWAP_NONE) {
        s->Bytes(collider + 16, 4);
        VarValue(s, s->PtrRoom(collider + 0x30, 4));
    }
    const u32 force = s->PtrRoom(c + 0xA4, 12);
    if (force != SWAP_NONE)
        ForList(s, force + 4, force + 8, 48, 256, [&](u32 p) { s->Bytes(p + 16, 4); });
    const u32 slaves = s->Ptr(c + 0xE4);
    // At most 11 sets of 12 bytes are walked, whatever the count says. A set holds its list header
    // at 4, so the list of set 2 starts at slaves + 28.
    for (u32 i = 0; slaves != SWAP_NONE && i < 11 && i < s->BE32(c + 0xE0); i++)
        if (s->Fits(slaves + 12 * i, 12))
            SlaveList(s, slaves + 12 * i + 4, 0);
    ForList(s, c + 0xE8, c + 0xEC, 12, 64, [&](u32 set) { SlaveList(s, set + 4, 0); });
    ForList(s, c + 0xF0, c + 0xF4, 12, 64, [&](u32 set) { SlaveList(s, set + 4, 0); });
    const u32 roll = s->PtrRoom(c + 0x60, 8);
    if (roll != SWAP_NONE)
        s->Bytes(roll, 8);
    // Gear 1's second word names the wind sound's set.
    const u32 gears = s->PtrRoom(c + 0xDC, 16);
    const u32 wind = gears != SWAP_NONE ? s->PtrRoom(gears + 12, 8) : SWAP_NONE;
    if (wind != SWAP_NONE)
        s->Bytes(wind, 8);
    ForList(s, c + 0x118, c + 0x11C, 4, 64, [&](u32 e) {
        const u32 set = s->PtrRoom(e, 8);
        if (set != SWAP_NONE)
            s->Bytes(set, 8);
    });
    // A start slave's tag is a half inside the pod's bytes; its model word names the pod's model.
    ForList(s, c + 0x100, c + 0x104, 80, 64, [&](u32 p) {
        s->Bytes(p + 0x30, 2);
        s->Half(p + 0x32);
        CarModel(s, s->Ptr(p + 0x3C));
    });
    ForList(s, c + 0xD0, c + 0xD4, 80, 32, [&](u32 w) {
        s->Bytes(w + 60, 4);
        s->Half(w + 64);
        s->Bytes(w + 66, 2);
    });
}

// ---------------------------------------------------------------------------
// Interface scripts.

void DialogAnims(Swapper* s, u32 list, u32 count)
{
    if (list == SWAP_NONE)
        return;
    // The count is passed in because the third of a character's lists has none stored; Dialog
    // works it out from the entries.
    for (u32 i = 0; i < count && i < 256; i++) {
        const u32 e = list + 16 * i;
        if (!s->Fits(e, 16))
            break;
        s->Bytes(e + 12, 2);
        s->Half(e + 14);
    }
}

void Font(Swapper* s, u32 f)
{
    if (f == SWAP_NONE || !s->Fits(f, 44) || !s->First(K_FONT, f))
        return;
    s->Bytes(f + 8, 4);
    KeyTrack(s, f + 24, 32, 16);
    ForList(s, f + 32, f + 36, 12, 512, [&](u32 e) { s->Bytes(e, 4); });
}

// Claims a printable NUL-terminated string at t as bytes.
void PrintableString(Swapper* s, u32 t)
{
    if (t == SWAP_NONE)
        return;
    // The claim includes the final NUL, so "AB" takes three bytes and an empty string one. An
    // unprintable byte, or the end of the pack before a NUL, leaves the range unclaimed.
    for (u64 i = t; i < s->size; i++) {
        const u8 c = s->base[i];
        if (!c) {
            s->Bytes(t, i - t + 1);
            return;
        }
        if (c < 32 || c > 126)
            return;
    }
}

void Text(Swapper* s, u32 t, u32 type)
{
    // The size asked for depends on the type, since the shorter records may lie at the end of the
    // pack: 20 bytes for type 10, 8 for type 12 and 28 for the rest.
    if (!s->Fits(t, type == 10 ? 20 : type == 12 ? 8 : 28))
        return;
    if (type == 10) {
        Font(s, s->Ptr(t + 16));
        return;
    }
    // Type 12 has nothing more than the font, so it must return before the fields of the longer
    // record are claimed.
    if (type == 1 || type == 12) {
        Font(s, s->Ptr(t + 4));
        if (type == 12)
            return;
    }
    s->Bytes(t + 12, 8);
    s->Half(t + 20);
    s->Half(t + 22);
    const u32 strings = s->PtrRoom(t, 4);
    // The text is two steps away: the record points to a slot, and the slot points to the
    // characters.
    if (strings != SWAP_NONE)
        PrintableString(s, s->Ptr(strings));
    if (s->U8(t + 16) == 1) {
        const u32 list = s->PtrRoom(t + 8, 12);
        if (list != SWAP_NONE) {
            s->Bytes(list + 8, 2);
            s->Half(list + 10);
            ForList(s, list, list + 4, 4, 1024, [&](u32 e) {
                const u32 h = s->PtrRoom(e, 4);
                if (h != SWAP_NONE)
                    PrintableString(s, s->Ptr(h));
            });
        }
    }
}

void Dialog(Swapper* s, u32 d)
{
    if (!s->Fits(d, 8))
        return;
    const u32 count = s->BE32(d);
    const u32 entries = s->Ptr(d + 4);
    if (entries == SWAP_NONE)
        return;
    const u32 n = count < 1024 ? count : 1024;
    for (u32 i = 0; i < n; i++) {
        const u32 e = entries + 32 * i;
        if (!s->Fits(e, 32))
            break;
        s->Bytes(e, 4);
        // Done before the character is looked at, because entries that share a character skip the
        // rest of the loop and would otherwise lose their actions.
        ActionList(s, e + 24);
        const u32 chr = s->PtrRoom(e + 20, 56);
        if (chr == SWAP_NONE || s->claim[chr + 32] == CLAIM_BYTE || !s->First(K_DIALOG_CHAR, chr))
            continue;
        s->Bytes(chr + 32, 4);
        const u32 colour = s->PtrRoom(chr + 12, 4);
        if (colour != SWAP_NONE)
            s->Bytes(colour, 4);
        DialogAnims(s, s->Ptr(chr + 20), s->BE32(chr + 16));
        DialogAnims(s, s->Ptr(chr + 28), s->BE32(chr + 24));
        // The special animations have no stored count. It is the highest number at byte 3, plus
        // one, among the entries that name this character and have byte 2 set: numbers 0 and 4
        // give 5 animations. The search covers the whole table because the character is typed
        // once, for the entries that share it.
        u32 special = 0;
        for (u32 j = 0; j < n; j++) {
            const u32 o = entries + 32 * j;
            if (!s->Fits(o, 32))
                break;
            if (s->Ptr(o + 20) == chr && s->U8(o + 2) && u32(s->U8(o + 3)) + 1 > special)
                special = u32(s->U8(o + 3)) + 1;
        }
        DialogAnims(s, s->Ptr(chr + 48), special);
    }
}

void ObjAnim(Swapper* s, u32 a)
{
    if (a == SWAP_NONE || !s->Fits(a, 40))
        return;
    // Five track headers of 8 bytes, a count and a pointer, fill the 40 bytes. They differ in key
    // layout: bytes at 16 of 32-byte keys, colours in 12-byte keys, or bytes at 32 of 40-byte
    // keys.
    KeyTrack(s, a, 32, 16);
    KeyTrack(s, a + 8, 32, 16);
    KeyTrack(s, a + 16, 32, 16);
    ColourTrack(s, a + 24);
    KeyTrack(s, a + 32, 40, 32);
}

void StateAnim(Swapper* s, u32 a)
{
    if (a == SWAP_NONE || !s->Fits(a, 60))
        return;
    // Keys of 8 bytes: four bytes first, then one word.
    KeyTrack(s, a, 8, 0);
    KeyTrack(s, a + 8, 32, 16);
    ColourTrack(s, a + 16);
    KeyTrack(s, a + 24, 32, 16);
    KeyTrack(s, a + 32, 40, 32);
    KeyTrack(s, a + 40, 32, 16);
    SoundSeq(s, s->Ptr(a + 48));
    ActionList(s, a + 52);
}

void Conditions(Swapper* s, u32 c)
{
    if (c == SWAP_NONE || !s->Fits(c, 12))
        return;
    s->Bytes(c, 4);
    ForList(s, c + 4, c + 8, 28, 256, [&](u32 e) {
        s->Bytes(e, 4);
        const u8 type = s->U8(e);
        // Type 1 points straight at a value, while type 2 points to a record whose second word
        // points to it. Reading one as the other would claim part of a pointer or a number as a
        // value.
        if (type == 1) {
            VarValue(s, s->PtrRoom(e + 8, 4));
        } else if (type == 2) {
            const u32 r = s->PtrRoom(e + 8, 8);
            if (r != SWAP_NONE)
                VarValue(s, s->PtrRoom(r + 4, 4));
        }
    });
}

void Object(Swapper* s, u32 o)
{
    // No range check is needed here, as ForList passes on objects that fit their 108 bytes.
    s->Bytes(o, 10);
    s->Half(o + 10);
    s->Half(o + 12);
    s->Half(o + 14);
    const u8 type = s->U8(o + 1);
    const u32 sub = s->Ptr(o + 20);
    // The type byte at 1 tells what the pointer at 20 names. The records behind it differ in size,
    // so each branch or walker makes its own range check.
    if (sub != SWAP_NONE && type <= 12) {
        if (type == 0 && s->Fits(sub, 20)) {
            s->Bytes(sub, 4);
            if (s->U8(sub) == 3) {
                const u32 anim = s->PtrRoom(sub + 16, 16);
                if (anim != SWAP_NONE) {
                    s->Bytes(anim + 12, 2);
                    s->Half(anim + 14);
                }
            }
        } else if (type == 1 || type == 10 || type == 12) {
            Text(s, sub, type);
        } else if (type == 2) {
            Dialog(s, sub);
        }
    }
    ObjAnim(s, s->Ptr(o + 96));
    const u32 record = s->PtrRoom(o + 68, 24);
    if (record != SWAP_NONE) {
        s->Bytes(record, 8);
        ForList(s, record + 8, record + 12, 40, 4096, [&](u32 st) { s->Bytes(st + 20, 4); });
        EventList(s, record + 16);
    }
    // These types hold another interface through a slot that points to its header. The visit check
    // in IMHeader ends the recursion if interfaces name each other.
    if (type == 6 || type == 7) {
        const u32 cell = s->PtrRoom(o + 60, 4);
        if (cell != SWAP_NONE)
            IMHeader(s, s->Ptr(cell));
    }
    Conditions(s, s->Ptr(o + 72));
    ForList(s, o + 100, o + 104, 12, 256, [&](u32 st) {
        s->Bytes(st, 4);
        StateAnim(s, s->Ptr(st + 8));
    });
}

void IMHeader(Swapper* s, u32 h)
{
    // The first half being claimed marks a header typed before. Together with the visit check it
    // lets events, objects, cars and triggers point to the same interface freely.
    if (h == SWAP_NONE || !s->Fits(h, 64) || s->claim[h] == CLAIM_HALF || !s->First(K_IMHEADER, h))
        return;
    s->Half(h);
    s->Half(h + 2);
    s->Bytes(h + 60, 4);
    ForList(s, h + 12, h + 16, 108, 500, [&](u32 o) { Object(s, o); });
    EventList(s, h + 20);
    const u32 vars = s->PtrRoom(h + 28, 8);
    if (vars != SWAP_NONE)
        ForList(s, vars, vars + 4, 52, 4096, [&](u32 v) {
            s->Bytes(v, 4);
            const u32 code = s->PtrRoom(v + 16, 8);
            if (code != SWAP_NONE)
                VarValue(s, s->PtrRoom(code + 4, 4));
        });
    // Four sound sequences in a row at 32, 36, 40 and 44. SoundSeq checks no range at its start,
    // so the 16 bytes of its header are asked for here.
    for (u32 k = 32; k <= 44; k += 4)
        SoundSeq(s, s->PtrRoom(h + k, 16));
}

void EventDef(Swapper* s, u32 d)
{
    // No visit kind is used for event definitions; the claimed byte at 4 serves as the mark that
    // stops a second walk.
    if (d == SWAP_NONE || !s->Fits(d, 40) || s->claim[d + 4] == CLAIM_BYTE)
        return;
    s->Bytes(d + 4, 2);
    s->Half(d + 6);
    const u32 bytes = s->PtrRoom(d + 24, 4);
    if (bytes != SWAP_NONE)
        s->Bytes(bytes, 4);
    ForList(s, d + 28, d + 32, 8, 256, [&](u32 m) { s->Bytes(m, 4); });
    // The type is read from the byte at 5, next to the one at 4. It decides whether the word at 0
    // leads to an interface, to an action list or to nothing that is walked.
    const u8 type = s->U8(d + 5);
    if (type == 1 || type == 31 || type == 32)
        IMHeader(s, s->Ptr(d));
    else if (type == 11)
        ActionList(s, s->PtrRoom(d, 8));
    const u32 args = s->Ptr(d + 8);
    if (args != SWAP_NONE) {
        // A choice names one value through one handle, as the two values of
        // a progression do through two: the reader goes through the handle.
        if (type == 17) {
            if (s->Fits(args, 4))
                VarValue(s, s->PtrRoom(args, 4));
        } else if (s->Fits(args, 8)) {
            VarValue(s, s->PtrRoom(args, 4));
            VarValue(s, s->PtrRoom(args + 4, 4));
        }
    }
    SoundSeq(s, s->PtrRoom(d + 20, 16));
}

void EventList(Swapper* s, u32 l)
{
    if (l == SWAP_NONE || !s->First(K_EVENTLIST, l))
        return;
    ForList(s, l, l + 4, 12, 4096, [&](u32 e) {
        s->Bytes(e, 4);
        EventDef(s, s->Ptr(e + 8));
    });
}

void ActionList(Swapper* s, u32 l)
{
    if (l == SWAP_NONE || !s->First(K_ACTIONLIST, l))
        return;
    ForList(s, l, l + 4, 8, 1024, [&](u32 a) {
        s->Bytes(a, 4);
        const u8 type = s->U8(a);
        const u32 d = s->Ptr(a + 4);
        if (d == SWAP_NONE)
            return;
        // For types 1 and 3 the pointer names the value itself. For type 2 it names a pair of
        // pointers: the second leads to a value, the first to a record whose second word leads to
        // another.
        if (type == 1 || type == 3) {
            VarValue(s, s->Fits(d, 4) ? d : SWAP_NONE);
        } else if (type == 2 && s->Fits(d, 8)) {
            VarValue(s, s->PtrRoom(d + 4, 4));
            const u32 code = s->PtrRoom(d, 8);
            if (code != SWAP_NONE)
                VarValue(s, s->PtrRoom(code + 4, 4));
        }
    });
}

// ---------------------------------------------------------------------------
// Items, the master control record and progression scripts.

void Item(Swapper* s, u32 r)
{
    if (!s->Fits(r, 64))
        return;
    s->Bytes(r, 2);
    s->Half(r + 2);
    const u32 weapon = s->PtrRoom(r + 48, 56);
    if (weapon != SWAP_NONE) {
        const u32 anim = s->Ptr(weapon);
        // The weapon's first pointer is walked only if its target has the shape of an animation,
        // because the item record doesn't say what kind of model it is.
        if (IsMotionAnim(s, anim))
            MotionAnim(s, anim);
        s->Bytes(weapon + 44, 2);
        s->Half(weapon + 46);
        s->Bytes(weapon + 52, 4);
    }
    SlaveList(s, r + 56, 0);
}

void ByteItems(Swapper* s, u32 list)
{
    ForList(s, list, list + 4, 8, 256, [&](u32 e) { s->Bytes(e, 4); });
}

void ProgScript(Swapper* s, u32 p)
{
    if (p == SWAP_NONE || !s->First(K_PROGSCRIPT, p))
        return;
    ForList(s, p, p + 4, 32, 256, [&](u32 e) {
        ByteItems(s, e);
        // The offsets name the pointer slots, and the counts lie four bytes before them: lists at
        // 16 and 20 and at 24 and 28. Their 12-byte entries hold a further list, then two halves.
        for (u32 at : {20u, 28u})
            ForList(s, e + at - 4, e + at, 12, 64, [&](u32 it) {
                ByteItems(s, it);
                s->Half(it + 8);
                s->Half(it + 10);
            });
    });
}

// MCP (72 bytes): bytes 0 to 3, demo 36, numSteps 44, steps 48, numScripts 52, scripts 56, numBindings 60, bindings 64.
void MCP(Swapper* s, u32 m)
{
    if (!s->Fits(m, 68))
        return;
    s->Bytes(m, 4);
    // The step list has no cap of its own, so the stored count and the end of the pack bound it.
    ForList(s, m + 44, m + 48, 12, 0xFFFFFFFFu, [&](u32 st) { s->Bytes(st, 4); });
    ForList(s, m + 52, m + 56, 4, 256, [&](u32 e) { ProgScript(s, s->PtrRoom(e, 8)); });
    const u32 demo = s->PtrRoom(m + 36, 12);
    if (demo != SWAP_NONE) {
        s->Bytes(demo, 4);
        ProgScript(s, s->PtrRoom(demo + 8, 8));
    }
    ForList(s, m + 60, m + 64, 4, 64, [&](u32 e) {
        // PtrRoom passes SWAP_NONE along, so the two steps can be nested and one test covers a
        // failure in either.
        const u32 r = s->PtrRoom(s->PtrRoom(e, 4), 12);
        if (r == SWAP_NONE)
            return;
        for (u32 k : {4u, 8u}) {
            const u32 b = s->PtrRoom(r + k, 16);
            if (b != SWAP_NONE)
                s->Bytes(b, 16);
        }
    });
}

// ---------------------------------------------------------------------------
// BSP trees and collision.

bool IsBSPRoot(const Swapper* s, u32 t)
{
    // Looks for a zero word at 8 and a pointer at 40 to a node with a type of 3 or less and a
    // normal of unit length. The caller then walks that node and not the record tested here.
    if (!s->Fits(t, 44) || s->BE32(t + 8) != 0)
        return false;
    const u32 n = s->PtrRoom(t + 40, 32);
    if (n == SWAP_NONE || s->U8(n + 16) > 3)
        return false;
    float sum = 0;
    for (u32 k = 0; k < 3; k++) {
        const u32 bits = s->BE32(n + 4 * k);
        // Denormal floats are refused: small integers read as floats, such as 0x00000001, look
        // like this, and a normal's parts would not. A plain zero is allowed, since axis-aligned
        // planes have two.
        if ((bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0)
            return false;
        const float v = BEFloat(s, n + 4 * k);
        sum += v * v;
    }
    // The sum of squares must be within 2 per cent of 1. NaN fails both comparisons, so no
    // separate test is needed.
    return sum >= 0.98f && sum <= 1.02f;
}

// Grows an explicit node stack; out of memory is fatal with `what`.
struct NodeStack {
    // The stack owns this block and frees it when it goes out of scope, so it must not be copied:
    // both copies would free the same memory.
    u32* v = nullptr;
    u32 n = 0, cap = 0;
    const char* what;
    explicit NodeStack(const char* w) : what(w) { Grow(); }
    ~NodeStack() { free(v); }
    void Grow()
    {
        // Starts at 64 entries and doubles when full, so a large tree costs few reallocations.
        // Tree depth is then bounded by memory and not by the call stack.
        const u32 next = cap ? cap * 2 : 64;
        u32* p = static_cast<u32*>(realloc(v, sizeof(u32) * size_t(next)));
        if (!p)
            Port_Fatal("%s", what);
        v = p;
        cap = next;
    }
    void Push(u32 x)
    {
        if (n == cap)
            Grow();
        v[n++] = x;
    }
};

void BSPN0(Swapper* s, u32 root)
{
    if (root == SWAP_NONE || !s->First(K_BSP, root))
        return;
    NodeStack st("out of memory swapping a BSP");
    st.Push(root);
    while (st.n) {
        const u32 n = st.v[--st.n];
        // Visits are recorded apart from the claims: a node whose type byte lies
        // in a pointer word can't be claimed, and must not be walked again either.
        if (!s->Fits(n, 32) || s->claim[n + 16] == CLAIM_BYTE || !s->First(K_BSPNODE, n))
            continue;
        s->Bytes(n + 16, 2);
        s->Half(n + 18);
        const u8 type = s->U8(n + 16);
        // Bit 0 means a child directly after this node, and bit 1 a child as many 32-byte nodes
        // ahead as the half at 18 says: 5 from a node at 0x200 gives 0x2A0. Offsets are pushed
        // unchecked or nearly so, because the range test is made when they are popped.
        if (type & 1)
            st.Push(n + 32);
        if (type & 2) {
            const u64 back = u64(n) + 32 * u64(s->BE16(n + 18));
            if (back < s->size)
                st.Push(u32(back));
        }
    }
}

// The number of cells a grid's cell-index array names: its largest entry + 1
// (entries of 65,536 or more ignored), 1 when the array does not fit.
u32 CellCount(const Swapper* s, u32 dims, u32 indexSlot)
{
    // The number of cells isn't read from a field but worked out from the index array. Entries 0,
    // 2 and 0xFFFFFFFF give 3 cells: the largest usable entry is 2, and the last one is ignored.
    const u64 grid = u64(s->BE32(dims)) * s->BE32(dims + 4) * s->BE32(dims + 8);
    const u32 index = s->Ptr(indexSlot);
    if (index == SWAP_NONE || grid > 1048576 || !s->Fits(index, 4 * grid))
        return 1;
    u32 top = 0;
    for (u64 i = 0; i < grid; i++) {
        const u32 e = s->BE32(u32(index + 4 * i));
        if (e < 65536 && e + 1 > top)
            top = e + 1;
    }
    // With no usable entry the result is 1, so that the first cell is still walked if it lies in
    // the pack.
    return top ? top : 1;
}

void Collision(Swapper* s)
{
    // The collision record is the pack's root and starts at offset 0, so the offsets below are
    // offsets into the pack as well.
    const u32 c = 0;
    if (!s->Fits(c, 96))
        return;
    const u32 cells = CellCount(s, c + 0x34, c + 0x40);
    const u32 cellArray = s->Ptr(c + 0x20);
    const u32 polys = s->Ptr(c + 0x4C), edges = s->Ptr(c + 0x54);
    const u32 numPolys = s->BE32(c + 0x48), numEdges = s->BE32(c + 0x50);
    // The size of the material table is worked out from use: the highest index met in terrain
    // nodes, edges and polygons, plus one. The limit of 4096 keeps a stray index from stretching
    // it.
    u32 materials = 0;
    auto material = [&](u32 m) {
        if (m < 4096 && m + 1 > materials)
            materials = m + 1;
    };
    NodeStack st("out of memory swapping collision");
    for (u32 i = 0; cellArray != SWAP_NONE && i < cells; i++) {
        const u32 cell = cellArray + 80 * i;
        if (!s->Fits(cell, 80))
            break;
        const u32 nodes = s->Ptr(cell + 0x30);
        if (nodes != SWAP_NONE) {
            // The one stack serves the cells in turn. It holds node numbers relative to the cell's
            // own array here, not pack offsets as in BSPN0, and starts from node 0.
            st.n = 0;
            st.Push(0);
            while (st.n) {
                const u64 n = u64(nodes) + 32 * u64(st.v[--st.n]);
                if (!s->Fits(u32(n), 32) || n > 0xFFFFFFFFull || s->claim[n + 20] == CLAIM_HALF ||
                    !s->First(K_TERRAINNODE, u32(n)))
                    continue;
                s->Half(u32(n) + 20);
                s->Half(u32(n) + 22);
                material(s->BE32(u32(n) + 16));
                // Both halves are child numbers, with 0xFFFF for no child. BE16 still reads them
                // correctly after the claim, because claims mark the map and the data is swapped
                // later.
                for (u32 k : {20u, 22u}) {
                    const u16 child = s->BE16(u32(n) + k);
                    if (child != 0xFFFF)
                        st.Push(child);
                }
            }
        }
        const u32 cellEdges = s->Ptr(cell + 0x44);
        const u32 ne = s->BE32(cell + 0x40);
        for (u32 k = 0; cellEdges != SWAP_NONE && k < ne && k < 65536; k++) {
            const u32 at = cellEdges + 2 * k;
            if (!s->Fits(at, 2))
                break;
            s->Half(at);
            // Cells list their edges by 16-bit number and their polygons by 32-bit number. Only
            // the edge numbers need a claim; the polygon numbers are plain words.
            const u32 e = s->BE16(at);
            if (edges != SWAP_NONE && e < numEdges && s->Fits(u32(edges + 48 * u64(e)), 48))
                material(s->BE32(u32(edges + 48 * u64(e) + 0x24)));
        }
        const u32 cellPolys = s->Ptr(cell + 0x38);
        const u32 np = s->BE32(cell + 0x3C);
        for (u32 k = 0; cellPolys != SWAP_NONE && k < np && k < 65536; k++) {
            const u32 at = cellPolys + 4 * k;
            if (!s->Fits(at, 4))
                break;
            const u32 p = s->BE32(at);
            if (polys != SWAP_NONE && p < numPolys && s->Fits(u32(polys + 32 * u64(p)), 32))
                material(s->BE32(u32(polys + 32 * u64(p) + 0x1C)));
        }
    }
    // Must follow the cell loop, which is what finds how many materials there are. The table holds
    // pointers to values, not the values themselves.
    const u32 mats = s->Ptr(c + 0x5C);
    for (u32 i = 0; mats != SWAP_NONE && i < materials; i++)
        VarValue(s, s->PtrRoom(mats + 4 * i, 4));
}

// ---------------------------------------------------------------------------
// The world.

// A creature's data record: its animation entries, the drop type byte, its breakable parts.
void CreatureInfo(Swapper* s, u32 c)
{
    if (c == SWAP_NONE || !s->Fits(c, 116) || !s->First(K_CREATURE, c))
        return;
    s->Bytes(c + 88, 4); // dropType and the reserved bytes after it
    // The two animation lists have the same layout, each with its count at the given offset and
    // its pointer four bytes on.
    for (u32 list : {20u, 44u})
        ForList(s, c + list, c + list + 4, 96, 256, [&](u32 e) {
            s->Bytes(e + 24, 4); // unused18, impulse and two reserved bytes
            MotionAnim(s, s->Ptr(e));
        });
    const u32 parts = s->PtrRoom(c + 112, 8);
    if (parts != SWAP_NONE)
        ForList(s, parts, parts + 4, 28, 64, [&](u32 p) {
            s->Bytes(p, 2);
            s->Half(p + 2);
            s->Half(p + 4);
            s->Half(p + 6);
            // The part's geometry is typed directly, without the shape test, because this field is
            // known to name one. If a scan got there first, Geometry returns at once.
            Geometry(s, s->Ptr(p + 8));
        });
}

// A creature volume's record: the disabled byte, then the creatures it spawns.
void CreatureVolumeData(Swapper* s, u32 data)
{
    if (data == SWAP_NONE || !s->Fits(data, 20) || !s->First(K_CREATURE_VOLUME, data))
        return;
    s->Bytes(data, 4);
    const u32 list = s->PtrRoom(data + 8, 8);
    if (list != SWAP_NONE)
        ForList(s, list, list + 4, 4, 256, [&](u32 e) { CreatureInfo(s, s->Ptr(e)); });
}

// Lists of pointers to volumes, typed by the list number.
void VolumeHolder(Swapper* s, u32 v)
{
    if (v == SWAP_NONE || !s->Fits(v, 56))
        return;
    // The cell count is derived as for collision, here with the grid's sizes at 44 and its index
    // array at 20.
    const u32 cells = CellCount(s, v + 44, v + 20);
    const u32 cellArray = s->Ptr(v + 16);
    for (u32 i = 0; cellArray != SWAP_NONE && i < cells; i++) {
        const u32 cell = cellArray + 56 * i;
        if (!s->Fits(cell, 56))
            break;
        // A cell is seven list headers of 8 bytes, which makes its 56. The position in the cell
        // tells what the volumes' data records hold. Lists 0 and 3 have no branch, so their
        // records take the default swap.
        for (u32 list = 0; list < 7; list++)
            ForList(s, cell + 8 * list, cell + 8 * list + 4, 4, 4096, [&](u32 e) {
                const u32 vol = s->PtrRoom(e, 48);
                const u32 data = vol != SWAP_NONE ? s->Ptr(vol + 44) : SWAP_NONE;
                if (data == SWAP_NONE)
                    return;
                if (list == 1) {
                    s->Bytes(data + 16, 2);
                    s->Half(data + 18);
                } else if (list == 2) {
                    s->Half(data + 4);
                    s->Half(data + 6);
                } else if (list == 5) {
                    CreatureVolumeData(s, data);
                } else if (list == 4) {
                    s->Bytes(data, 4);
                    s->Bytes(data + 12, 4);
                } else if (list == 6) {
                    s->Bytes(data + 16, 4); // the light's colour
                    s->Bytes(data + 24, 4); // its type and subtract flag
                }
            });
    }
}

void WorldWalk(Swapper* s)
{
    // The world record is the pack's root at offset 0, and the walk goes through its lists one by
    // one. Their order doesn't matter, since shared records carry their own visit checks.
    const u32 w = 0;
    if (!s->Fits(w, 160))
        return;
    // Start tiles: the bytes at 52 to 55 and 92 to 95; health at 88 is a float.
    ForList(s, w + 8, w + 12, 96, 256, [&](u32 t) {
        s->Bytes(t + 52, 4);
        s->Bytes(t + 92, 4);
        for (u32 k = 0; k < 4; k++)
            AICarScript(s, s->Ptr(t + 64 + 4 * k));
    });
    // Each 80-byte tile leads to a BSP tree and to a record with the tile's things, effects and
    // items. The tree comes first, as a tile without that record still has one.
    ForList(s, w + 32, w + 36, 80, 4096, [&](u32 q) {
        BSPN0(s, s->Ptr(q + 28));
        s->Bytes(q + 52, 4);
        const u32 c = s->PtrRoom(q + 48, 28);
        if (c == SWAP_NONE)
            return;
        s->Bytes(c, 4);
        ForList(s, c + 4, c + 8, 64, 4096, [&](u32 in) {
            s->Bytes(in + 52, 8); // hasDrawDist, respawn, defMode and the reserved bytes before `radius`
            ThingRecord(s, s->Ptr(in + 36)); // `record`, after the rotation and the editor id
        });
        ForList(s, c + 12, c + 16, 64, 4096, [&](u32 fx) {
            s->Bytes(fx + 56, 8); // hasDrawDist, defMode and reserved bytes
            const u32 em = s->PtrRoom(fx + 36, 4);
            // Tiles can share an effect record, and its claimed first byte shows that it was typed
            // already.
            if (em != SWAP_NONE && s->claim[em] != CLAIM_BYTE) {
                s->Bytes(em, 4);
                SoundSeq(s, s->Ptr(em + 32));
            }
            Corona(s, s->Ptr(fx + 40));
        });
        ForList(s, c + 20, c + 24, 64, 4096, [&](u32 it) {
            s->Half(it + 48);
            s->Half(it + 50);
            s->Bytes(it + 52, 12); // hasDrawDist to defMode and reserved bytes
        });
    });
    ForList(s, w + 16, w + 20, 32, 1024, [&](u32 p) {
        ThingRecord(s, s->Ptr(p + 12));
        s->Bytes(p + 24, 4);
    });
    const u32 nav = s->PtrRoom(w + 0x78, 12);
    if (nav != SWAP_NONE)
        ForList(s, nav + 4, nav, 96, 8192, [&](u32 n) {
            s->Bytes(n + 52, 4);
            s->Bytes(n + 80, 4);
            // A count above 255 is taken as a sign that the node's arrays can't be relied on, so
            // they are left alone.
            const u32 numPrev = s->BE32(n + 16);
            if (numPrev > 255)
                return;
            for (u32 k : {20u, 24u}) {
                const u32 arr = s->Ptr(n + k);
                // These arrays are typed as words although they would be swapped as words anyway:
                // a claimed word can't be mistaken for text by Claim_StringTargets.
                if (arr != SWAP_NONE && s->Fits(arr, 4 * u64(numPrev)))
                    for (u32 i = 0; i < numPrev; i++)
                        s->Word(arr + 4 * i);
            }
        });
    // Variables (count at 0x48) and timers (count at 0x50), each list a slot per record.
    for (u32 list : {0x48u, 0x50u})
        ForList(s, w + list, w + list + 4, 4, 256, [&](u32 e) {
            const u32 r = s->PtrRoom(e, 16);
            if (r == SWAP_NONE)
                return;
            s->Bytes(r, 4);
            const u32 m = s->PtrRoom(r + 12, 2);
            if (m != SWAP_NONE)
                s->Bytes(m, 2);
        });
    // Mission objectives (count at 0x58).
    ForList(s, w + 0x58, w + 0x5C, 8, 1024, [&](u32 o) {
        const u32 info = s->PtrRoom(o + 4, 4);
        if (info != SWAP_NONE)
            s->Bytes(info, 4);
    });
    VolumeHolder(s, s->Ptr(w + 4));
    // Speakers (count at 0x28): their sound's type byte with the bytes after it, and their sound sequence.
    ForList(s, w + 0x28, w + 0x2C, 64, 1024, [&](u32 sp) {
        const u32 sound = s->PtrRoom(sp + 0x14, 8);
        if (sound != SWAP_NONE)
            s->Bytes(sound, 8);
        SoundSeq(s, s->Ptr(sp + 0x2C));
    });
    ForList(s, w + 0x38, w + 0x3C, 32, 1024, [&](u32 l) { LightDef(s, s->Ptr(l + 16)); });
    // Creature tiles (count at 0x40): their creature's record.
    ForList(s, w + 0x40, w + 0x44, 64, 4096, [&](u32 t) { CreatureInfo(s, s->Ptr(t + 24)); });
    ForList(s, w + 0x68, w + 0x6C, 48, 4096, [&](u32 v) {
        // This flat list carries its type in the record, where VolumeHolder goes by list number. A
        // creature volume reached both ways is walked once, thanks to its visit check.
        if (s->BE32(v + 12) == 5) {
            CreatureVolumeData(s, s->Ptr(v + 44));
            return;
        }
        // Either the word at 0 or the byte at 4 may mark the volume as a light, and one of the two
        // is enough.
        if (s->BE32(v) != 6 && s->U8(v + 4) != 6)
            return;
        const u32 data = s->PtrRoom(v + 44, 28);
        if (data != SWAP_NONE) {
            s->Bytes(data + 16, 4);
            s->Bytes(data + 24, 4);
        }
    });
    const u32 gd = s->PtrRoom(w + 0x9C, 272);
    if (gd != SWAP_NONE) {
        s->Bytes(gd, 4);
        // The debug font's spacing at 8 is a float: only its four bytes at 4.
        const u32 font = s->PtrRoom(gd + 0xC8, 12);
        if (font != SWAP_NONE)
            s->Bytes(font + 4, 4);
        const u32 fog = s->PtrRoom(gd + 0xC0, 4);
        if (fog != SWAP_NONE)
            s->Bytes(fog, 4);
        IMHeader(s, s->Ptr(gd + 0xCC));
        // These camera lists have their headers inside the record, like those of a car's engine.
        CameraList(s, gd + 0xFC);
        CameraList(s, gd + 0x104);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points of the converter.

void Claim_Textures(Swapper* s, u32 off, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        const u64 h = u64(off) + 32 * u64(i);
        if (h + 16 > s->size)
            break;
        // The halves are read as stored: the file keeps them in the order the texture loader swaps.
        u16 f, w, hgt, levels;
        memcpy(&f, s->base + h, 2);
        memcpy(&w, s->base + h + 2, 2);
        memcpy(&hgt, s->base + h + 4, 2);
        memcpy(&levels, s->base + h + 6, 2);
        for (u32 k = 0; k < 8; k += 2)
            s->Half(u32(h + k));
        const u32 image = s->Ptr(u32(h + 8));
        if (image == SWAP_NONE || !w || !hgt)
            continue;
        // Format 4 is stored in blocks of 8 by 8 texels at 4 bits, format 1 in 4 by 4 at 32 bits,
        // and the others in 4 by 4 at 16 bits.
        const u32 block = f == 4 ? 8 : 4;
        const u32 bits = f == 1 ? 32 : f == 4 ? 4 : 16;
        // A level count of 0 still means one image, and format 1 is measured as a single level
        // whatever its count.
        const u32 n = (levels == 0 || f == 1) ? 1 : levels;
        u64 length = 0;
        u64 lw = w, lh = hgt;
        for (u32 l = 0; l < n; l++) {
            // Both sides are rounded up to whole blocks. A 16 by 16 image of format 4 with two
            // levels takes 2 * 2 * 64 * 4 / 8 = 128 bytes plus 32 for the 8 by 8 level, 160 in
            // all.
            length += ((lw + block - 1) / block) * ((lh + block - 1) / block) * block * block * bits / 8;
            if (lw <= 1 || lh <= 1)
                break;
            lw /= 2;
            lh /= 2;
        }
        // All or nothing: if the computed length runs past the pack, no image byte is claimed.
        if (s->Fits(image, length))
            s->Bytes(image, length);
    }
}

void Claim_GeometryScan(Swapper* s, const u32* pointers, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        const u32 t = s->Ptr(PackTable_Word(pointers, i));
        if (t != SWAP_NONE && IsGeometry(s, t))
            Geometry(s, t);
    }
}

void Claim_GeometryScanRelocs(Swapper* s, const DataPackPair* pairs, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        const DataPackPair p = PackTable_Pair(pairs, i);
        // Pairs with a larger ref are passed over, so their slots are not followed as geometry.
        if (p.ref > 0xFFFF)
            continue;
        const u32 t = s->Ptr(p.slot);
        if (t != SWAP_NONE && IsGeometry(s, t))
            Geometry(s, t);
    }
}

// One pass over the pack's pointers: each target `is` tells is walked by `walk`.
template <class Is, class Walk> void ScanPointers(Swapper* s, const u32* pointers, u32 count, Is&& is, Walk&& walk)
{
    for (u32 i = 0; i < count; i++) {
        const u32 t = s->Ptr(PackTable_Word(pointers, i));
        if (t != SWAP_NONE && is(s, t))
            walk(t);
    }
}

void Claim_PointerScans(Swapper* s, const u32* pointers, u32 count)
{
    // One full pass per kind, in this order. The recognisers read values and pointers, not the
    // claims of other records, so a target typed by one pass is still tested by the next.
    ScanPointers(s, pointers, count, IsMotionAnim, [&](u32 t) { MotionAnim(s, t); });
    ScanPointers(s, pointers, count, IsEventSeq, [&](u32 t) { EventSeq(s, t, 0); });
    ScanPointers(s, pointers, count, IsKeyAnim, [&](u32 t) { KeyAnim(s, t); });
    // The record that is recognised holds the tree's root node behind its pointer at 40, and that
    // node is what gets walked.
    ScanPointers(s, pointers, count, IsBSPRoot, [&](u32 t) { BSPN0(s, s->Ptr(t + 40)); });
}

void Claim_RootWalk(Swapper* s)
{
    switch (s->packType) {
    case DATAPACK_WORLD:
        WorldWalk(s);
        return;
    case DATAPACK_COLLISION:
        Collision(s);
        return;
    case DATAPACK_SHARE:
        return;
    default:
        break;
    }
    if (!s->Fits(0, 8))
        return;
    const u32 count = s->BE32(0);
    const u32 entries = s->Ptr(4);
    // The remaining pack types begin with a count and a pointer to 8-byte entries, whose first
    // word names a record. The table has no cap but the end of the pack.
    for (u32 i = 0; entries != SWAP_NONE && i < count; i++) {
        const u64 e = u64(entries) + 8 * u64(i);
        if (e + 8 > s->size)
            break;
        const u32 r = s->Ptr(u32(e));
        if (r == SWAP_NONE)
            continue;
        switch (s->packType) {
        case DATAPACK_CAR:
            CarAInfo(s, r);
            break;
        case DATAPACK_INTERFACE:
            // An interface that another walker has typed already begins with a claimed half, so it
            // is skipped.
            if (s->ClaimAt(r) != CLAIM_HALF)
                IMHeader(s, r);
            break;
        case DATAPACK_ITEM:
            Item(s, r);
            break;
        case DATAPACK_LINK:
            MCP(s, r);
            break;
        case DATAPACK_AUDIO:
            SoundSeq(s, r);
            break;
        default:
            break;
        }
    }
}

void Claim_TACTrigger(Swapper* s, u32 off, u32 depth)
{
    // Conditions are triggers too, and they nest: depth 0 is the trigger itself, and two levels
    // below it are followed. The visit check keeps a shared condition from being walked twice.
    if (off == SWAP_NONE || depth > 2 || !s->Fits(off, 44) || !s->First(K_TRIGGER, off))
        return;
    s->Bytes(off + 40, 4);
    if (s->BE32(off) == 7) {
        const u32 p = s->PtrRoom(off + 4, 4);
        if (p != SWAP_NONE)
            IMHeader(s, s->Ptr(p));
    }
    auto actions = [&](u32 list, u32 count) {
        const u32 at = s->Ptr(list);
        // Triggers may share an action table; it is typed once, under a kind of its own.
        if (at == SWAP_NONE || !s->First(K_TACACTIONS, at))
            return;
        for (u32 i = 0; i < count && i < 256; i++) {
            const u32 a = at + 24 * i;
            if (!s->Fits(a, 24))
                break;
            const u32 type = s->BE32(a);
            const u32 r = s->Ptr(a + 4);
            if (r == SWAP_NONE)
                continue;
            // The action's type tells where the interface pointer lies in its data: at 0 for type
            // 4 and at 4 for type 31.
            if (type == 4) {
                IMHeader(s, s->PtrRoom(r, 4) != SWAP_NONE ? s->Ptr(r) : SWAP_NONE);
            } else if (type == 31) {
                IMHeader(s, s->Fits(r, 8) ? s->Ptr(r + 4) : SWAP_NONE);
            } else if (type >= 27 && type <= 30) {
                u32 n = 0;
                while (n < 64 && s->Fits(r + 4 + n, 1) && s->base[r + 4 + n])
                    n++;
                const u32 len = (n + 4) & ~3u;
                s->Bytes(r + 4, len >= 4 ? len - 4 : 0);
            }
        }
    };
    actions(off + 20, s->BE32(off + 28));
    actions(off + 24, s->BE32(off + 32));
    const u32 conds = s->Ptr(off + 12);
    // Conditions are stored inline, 44 bytes apart, so their offsets are computed and not read
    // from pointers.
    for (u32 i = 0; conds != SWAP_NONE && i < s->BE32(off + 16) && i < 64; i++)
        Claim_TACTrigger(s, conds + 44 * i, depth + 1);
}

void Claim_ShaderDef(Swapper* s, u32 off)
{
    if (!s->Fits(off, 4) || !s->First(K_SHADER, off))
        return;
    // The first four bytes are claimed before the full 24 are asked for, so a short definition at
    // the end of the pack still gets them.
    s->Bytes(off, 4);
    if (!s->Fits(off, 24))
        return;
    ColourTrack(s, off + 4);
    KeyTrack(s, off + 12, 16, 12);
}

void Claim_LODDistances(Swapper* s, const u32* pointers, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        const u32 g = s->Ptr(PackTable_Word(pointers, i));
        // Half-typed data alone is no proof of a geometry, so the visit record is asked as well.
        // That is why this pass must come after the walks that type geometries.
        if (g == SWAP_NONE || !s->Fits(g, 16) || s->claim[g] != CLAIM_HALF || !s->seen.count((u64(K_GEOMETRY) << 32) | g))
            continue;
        const u32 lod = s->Ptr(g + 12);
        const u32 levels = s->BE16(g + 2);
        for (u32 l = 0; lod != SWAP_NONE && l < levels && l < 8; l++)
            if (s->Fits(lod + 4 * l, 4) && s->claim[lod + 4 * l] == CLAIM_NONE)
                s->Word(lod + 4 * l);
    }
}

namespace {

// ASCII only, whatever the locale.
bool WordChar(u8 c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

} // namespace

void Claim_StringTargets(Swapper* s, const u32* pointers, u32 count)
{
    static const char kFirst[] = "\\/.|[(\"'-+#*<!";
    for (u32 i = 0; i < count; i++) {
        const u32 t = s->Ptr(PackTable_Word(pointers, i));
        // A target that some walker has typed is left alone, whatever its bytes look like.
        if (t == SWAP_NONE || s->claim[t] != CLAIM_NONE)
            continue;
        const u8 c0 = s->base[t];
        // The test for zero is needed because strchr also finds the string's own terminator, so a
        // zero byte would count as a match.
        if (!(WordChar(c0) || (c0 && strchr(kFirst, c0))))
            continue;
        u64 end = t;
        u32 word = 0;
        while (end < s->size && s->base[end] >= 32 && s->base[end] <= 126) {
            const u8 c = s->base[end];
            if (WordChar(c))
                word++;
            end++;
        }
        // The printable run must end in a NUL inside the pack; any other end means the bytes are
        // data.
        if (end >= s->size || s->base[end] != 0)
            continue;
        const u64 len = end - t;
        // Short runs are the doubtful ones, since a few bytes of a number can be printable by
        // chance. Below 8 characters more than half must be letters, digits or underscores: "A-1"
        // passes with 2 of 3, "a.b." fails with 2 of 4.
        if (len < 3 || (len < 8 && 2 * word <= len))
            continue;
        s->Bytes(t, len + 1);
    }
}
