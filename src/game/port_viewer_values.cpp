// port_viewer_values.cpp -- a held pack's bytes as JSON and back: one node's
// description, typed fields by schema, the text a pointer or relocation is
// shown as, and the "set" request's stores with the guards that keep a
// loaded pack consistent (types, ranges, counts, pointer slots, links).
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "geometry.h"
#include "port_viewer_local.h"

namespace {

// Writes the bytes of a loaded pack's nodes as JSON and applies set requests to them. Reading
// follows the node's schema through WriteProps and WriteValue, which call each other for embedded
// structures. Storing goes from SetNamed or SetRaw to StoreValue, which walks the same shapes and
// ends in StoreScalar or StoreLink. Offsets count from the pack's base, with this value for "no
// place in the pack". The pack entry carries the state the stores rely on: the kind of each word
// slot and the first value of count fields that were edited.
constexpr u32 kNoOffset = 0xFFFFFFFFu;
constexpr int kMaxDepth = 8;              // embedded structures inside each other
constexpr u32 kMaxValues = 1u << 20;      // values one reply writes from a schema
constexpr u32 kTopBit = 0x80000000u;

// Indexed by a node's kind, so the order must stay that of the VNODE_ kinds.
const char* const kKindNames[] = {"typed", "raw", "geometry", "texture", "shader", "trigger"};

// Always returns 0, the failure result of the store functions, so a caller can report and leave in
// one statement.
int Fail(char* err, size_t size, const char* fmt, ...) PORT_PRINTF(3, 4);
int Fail(char* err, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(err, size, fmt, ap);
    va_end(ap);
    return 0;
}

// Null for a missing object, a missing key or a value that is no string, so lookups can be chained
// without a test at each step.
const char* Str(const JsonNode* obj, const char* key)
{
    const JsonNode* n = obj && obj->type == JSON_OBJECT ? Json_Get(obj, key) : nullptr;
    return n && n->type == JSON_STRING ? n->string : nullptr;
}

u8* Bytes(const VPack* vp) { return vp->pack->base.get(); }
// The subtraction comes after off is known not to exceed the size, so nothing can wrap. With size
// 100, 4 bytes at 96 pass and 4 bytes at 98 fail; zero bytes at 100 pass.
bool Inside(const VPack* vp, u64 off, u64 n) { return off <= vp->size && n <= vp->size - off; }

// Outside the pack it gives 0, which HandleOff treats as a null handle, so a chain of reads simply
// ends.
u32 Word(const VPack* vp, u64 off)
{
    u32 v = 0;
    if (Inside(vp, off, 4))
        memcpy(&v, Bytes(vp) + off, 4);
    return v;
}

// The pack offset a handle points to, or kNoOffset.
u32 HandleOff(const VPack* vp, u32 h)
{
    // A handle below the base wraps to a large number, so one comparison rejects both sides. With
    // base 0x1000 and size 0x100, 0x1040 gives 0x40, while 0xFF0 gives 0xFFFFFFF0 and is refused.
    const u32 t = h - vp->pack->base.v;
    return h && t < vp->size ? t : kNoOffset;
}

// A link without a kind counts as an object link.
const char* LinkKind(const JsonNode* link)
{
    const char* k = Str(link, "kind");
    return k ? k : "object";
}

// "%.12s/share_%u": the share pack a reference's upper 16 bits name.
void ShareText(const DataPack* dp, u32 id, char* out, size_t size)
{
    const DataPackRef& r = dp->refs[dp->refs[0].id == id ? 0 : 1];
    SDL_snprintf(out, size, "%.12s/share_%u", r.name, id);
}

// The text a slot is shown as; false for JSON null.
bool LinkText(const VPack* vp, u32 off, bool texture, char* out, size_t size)
{
    const DataPack* dp = vp->pack;
    char share[40];
    // A texture slot is described by the relocation table, not by the word in the slot. The top
    // bit of a row's slot is masked off before it is compared with the offset.
    if (texture) {
        const DataPackPair* relocs = dp->relocs.get();
        for (u32 i = 0; relocs && i < dp->numRelocs; i++) {
            const DataPackPair e = PackTable_Pair(relocs, i);
            if ((e.slot & ~kTopBit) != off)
                continue;
            // Below 65536 the reference is an index into this pack's own textures. Otherwise the
            // upper 16 bits are a share pack id and the lower 16 the texture: 0x00050003 is
            // texture 3 of share 5.
            if (e.ref < 65536) {
                SDL_snprintf(out, size, "texture/%u", e.ref);
            } else {
                ShareText(dp, e.ref >> 16, share, sizeof share);
                SDL_snprintf(out, size, "base://%s/texture/%u", share, e.ref & 0xFFFF);
            }
            return true;
        }
        return false;
    }
    // Export slots are named by their reference, not by the address they hold. If no row matches,
    // the word itself is read below.
    if (vp->slotKind && Inside(vp, off, 4) && off % 4 == 0 && vp->slotKind[off / 4] == VSLOT_EXPORT)
        for (u32 i = 0; i < vp->numRefs; i++)
            if (vp->refs[i].slot == off) {
                ShareText(dp, vp->refs[i].ref >> 16, share, sizeof share);
                SDL_snprintf(out, size, "base://%s/export/%u", share, vp->refs[i].ref & 0xFFFF);
                return true;
            }
    const u32 h = Word(vp, off);
    if (!h)
        return false;
    if (const u32 t = HandleOff(vp, h); t != kNoOffset) {
        Viewer_OffsetLink(vp, vp, t, out, size);
        return true;
    }
    // A handle outside this pack may point into another held one. If none contains it, the bare
    // number is shown, so the reader still sees that the slot isn't null.
    for (const VPack& other : g_viewerPacks)
        if (other.used && other.pack && other.pack->base && &other != vp) {
            const u32 t = HandleOff(&other, h);
            if (t != kNoOffset) {
                Viewer_OffsetLink(vp, &other, t, out, size);
                return true;
            }
        }
    SDL_snprintf(out, size, "handle:0x%08X", h);
    return true;
}

void WriteLink(JsonWriter* w, const char* key, const VPack* vp, u32 off, bool texture)
{
    char text[320];
    if (LinkText(vp, off, texture, text, sizeof text))
        Jw_String(w, key, text);
    else
        Viewer_WriteNull(w, key);
}

void WritePrim(JsonWriter* w, const char* key, const Prim* p, const u8* at)
{
    if (p->isFloat && p->size == 4) {
        f32 f;
        memcpy(&f, at, 4);
        Jw_Float(w, key, f);
    } else if (p->isFloat) {
        JsonNode n = {};
        n.type = JSON_NUMBER;
        memcpy(&n.number, at, 8);
        Jw_Node(w, key, &n);
    } else {
        // The bytes land in the low end of a zeroed word, which relies on a little-endian host.
        // Signed types below 4 bytes then get their sign by subtraction: an 8-bit 0xFE reads as
        // 254, has bit 7 set and becomes 254 - 256 = -2.
        u32 u = 0;
        memcpy(&u, at, p->size);
        s64 v = u;
        if (p->isSigned && p->size < 4 && (u >> (8 * p->size - 1)) & 1)
            v -= s64(1) << (8 * p->size);
        else if (p->isSigned && p->size == 4)
            v = s32(u);
        Jw_Int(w, key, v);
    }
}

// A base type that is no known primitive is handled as a u32.
const Prim* PrimOf(const char* base)
{
    const Prim* p = Viewer_Prim(base);
    return p ? p : Viewer_Prim("u32");
}

// The element size of dimension `dim` onwards: the base size times the
// dimensions after it.
u64 ElemSize(const JsonNode* root, const CType& t, int dim)
{
    // For a 2-byte base with dimensions [3][4], dimension 0 steps by 2 * 4 = 8 bytes and dimension
    // 1 by 2.
    u64 e = Viewer_BaseSize(root, t.base);
    for (int d = dim + 1; d < t.numDims; d++)
        e *= u64(t.dims[d]);
    return e;
}

// Without an "items" member the description serves for its own elements, so a link or structure
// reference placed on the array itself is still found.
const JsonNode* Items(const JsonNode* desc)
{
    const JsonNode* items = Json_Get(desc, "items");
    return items ? items : desc;
}

struct Reader {
    const VPack* vp;
    const JsonNode* root;
    // Passed by reference through the whole walk, so nested arrays draw on one common limit
    // instead of multiplying it.
    u32 budget;
};

void WriteProps(Reader& r, JsonWriter* w, const JsonNode* props, u64 base, int depth);

// Handles one array dimension per call and recurses for the next. Once all are used up, a link is
// tried first, then an embedded structure, then a plain value, since a link's base type alone
// would be printed as a bare number. Arrays and structures cost one unit of the budget too.
void WriteValue(Reader& r, JsonWriter* w, const char* key, const JsonNode* prop, const CType& t, int dim, u64 off,
                int depth)
{
    if (r.budget == 0 || depth > kMaxDepth) {
        Viewer_WriteNull(w, key);
        return;
    }
    r.budget--;
    if (dim < t.numDims) {
        // A sub-array that starts past the pack holds nothing to show.
        if (off > r.vp->size) {
            Viewer_WriteNull(w, key);
            return;
        }
        const u64 elem = ElemSize(r.root, t, dim);
        Jw_BeginArray(w, key, 1);
        // When the budget runs out the array ends early, so a reply may hold fewer elements than
        // the type declares.
        for (s32 i = 0; i < t.dims[dim] && r.budget > 0; i++)
            WriteValue(r, w, nullptr, Items(prop), t, dim + 1, off + u64(i) * elem, depth);
        Jw_EndArray(w);
        return;
    }
    // A value that doesn't lie wholly in the pack is written as null. Passing this also makes the
    // cast to u32 below lossless.
    if (!Inside(r.vp, off, Viewer_BaseSize(r.root, t.base))) {
        Viewer_WriteNull(w, key);
        return;
    }
    if (const JsonNode* link = Json_Get(prop, "x-link")) {
        WriteLink(w, key, r.vp, u32(off), strcmp(LinkKind(link), "texture") == 0);
        return;
    }
    if (const JsonNode* def = Viewer_RefOf(r.root, prop)) {
        Jw_BeginObject(w, key, 1);
        // The depth rises here and not for array dimensions, so a schema whose structure contains
        // itself ends at kMaxDepth.
        WriteProps(r, w, Json_Get(def, "properties"), off, depth + 1);
        Jw_EndObject(w);
        return;
    }
    WritePrim(w, key, PrimOf(t.base), Bytes(r.vp) + off);
}

void WriteProps(Reader& r, JsonWriter* w, const JsonNode* props, u64 base, int depth)
{
    if (!props || props->type != JSON_OBJECT)
        return;
    for (const JsonNode* f = props->child; f; f = f->next) {
        VField shape;
        // A field whose shape can't be worked out is left out of the object.
        if (Viewer_FieldShape(r.root, f, &shape))
            WriteValue(r, w, f->key, f, shape.type, 0, base + shape.off, depth);
    }
}

void WriteFields(JsonWriter* w, const VPack* vp, const VNode* nd)
{
    // One reader serves all fields of the node, so a huge array early on can leave later fields
    // null.
    Reader r{vp, nd->schema, kMaxValues};
    const JsonNode* props = Json_Get(nd->schema, "properties");
    Jw_BeginArray(w, "fields", 0);
    for (const JsonNode* f = props && props->type == JSON_OBJECT ? props->child : nullptr; f; f = f->next) {
        VField shape;
        if (!Viewer_FieldShape(nd->schema, f, &shape))
            continue;
        Jw_BeginObject(w, nullptr, 1);
        Jw_String(w, "name", f->key);
        Jw_String(w, "ctype", Str(f, "x-c-type"));
        Jw_Int(w, "offset", s64(shape.off));
        if (const char* u = Str(f, "x-units"))
            Jw_String(w, "units", u);
        if (const char* d = Str(f, "description"))
            Jw_String(w, "description", d);
        if (const char* c = Str(f, "x-confidence"))
            Jw_String(w, "confidence", c);
        if (const JsonNode* link = Json_Get(f, "x-link")) {
            Jw_String(w, "link", LinkKind(link));
            if (const char* target = Str(link, "target"))
                Jw_String(w, "target", target);
        }
        WriteValue(r, w, "value", f, shape.type, 0, u64(nd->off) + shape.off, 0);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
}

void WriteFloats(JsonWriter* w, const char* key, const f32* v)
{
    Jw_BeginArray(w, key, 1);
    for (int i = 0; i < 3; i++)
        Jw_Float(w, nullptr, v[i]);
    Jw_EndArray(w);
}

// Sums the triangles of a level's group records while they lie in the pack.
u64 Triangles(const VPack* vp, u32 level, u32 groups)
{
    // A level record holds the handle of its group array at byte 8; the groups are 32 bytes each,
    // with the triangle count in the word at byte 16.
    const u32 at = HandleOff(vp, Word(vp, u64(level) + 8));
    u64 sum = 0;
    for (u32 j = 0; at != kNoOffset && j < groups && Inside(vp, u64(at) + 32ull * j, 32); j++)
        sum += Word(vp, u64(at) + 32ull * j + 16);
    return sum;
}

void WriteGeometry(JsonWriter* w, const VPack* vp, const VNode* nd)
{
    if (!Inside(vp, nd->off, sizeof(Geometry)))
        return;
    Geometry g;
    memcpy(&g, Bytes(vp) + nd->off, sizeof g);
    Jw_Int(w, "levels", g.numGroups);
    Jw_Bool(w, "skinned", g.skipDraw != 0);
    WriteFloats(w, "bboxMin", &g.bboxMin.x);
    WriteFloats(w, "bboxMax", &g.bboxMax.x);
    WriteFloats(w, "center", &g.center.x);
    // The radius is stored in the fourth component of the box minimum.
    Jw_Float(w, "radius", g.bboxMin.w);
    Jw_BeginArray(w, "lods", 0);
    const u32 levels = HandleOff(vp, g.groups.v);
    // Level records are 24 bytes. The walk stops at the first one that doesn't fit in the pack,
    // whatever count the geometry states.
    for (u32 i = 0; levels != kNoOffset && i < g.numGroups && Inside(vp, u64(levels) + 24ull * i, 24); i++) {
        const u32 at = levels + 24 * i;
        u16 head[2];
        memcpy(head, Bytes(vp) + at, 4);
        Jw_BeginObject(w, nullptr, 1);
        Jw_Int(w, "groups", head[1]);
        // Bit 0x10 is masked off first, so the layout matches with or without it. Levels of
        // another layout get no triangle count.
        if ((head[0] & ~0x10) == GEOMETRY_LAYOUT_PC)
            Jw_Int(w, "triangles", s64(Triangles(vp, at, head[1])));
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
}

const char* SlotName(u8 kind)
{
    switch (kind) {
    case VSLOT_EXPORT:
        return "export";
    case VSLOT_TEXTURE:
        return "texture";
    case VSLOT_SOUND:
        return "sound";
    // Plain pointers and references both end up here as "object".
    default:
        return "object";
    }
}

void WriteBytesAndSlots(JsonWriter* w, const VPack* vp, const VNode* nd)
{
    // At most 256 bytes are shown, and fewer if the node runs past the pack's end. The slot list
    // below covers the node's full size.
    u64 n = nd->size < 256 ? nd->size : 256;
    if (!Inside(vp, nd->off, n))
        n = nd->off < vp->size ? vp->size - nd->off : 0;
    Jw_Hex(w, "bytes", Bytes(vp) + nd->off, size_t(n));
    Jw_BeginArray(w, "slots", 0);
    const u64 end = u64(nd->off) + nd->size;
    // Slots are whole words, so a node that starts unaligned begins at the next one: 0x102 gives
    // 0x104.
    for (u64 at = (u64(nd->off) + 3) & ~3ull; vp->slotKind && at < end && Inside(vp, at, 4); at += 4) {
        const u8 kind = vp->slotKind[at / 4];
        if (kind == VSLOT_NONE)
            continue;
        Jw_BeginObject(w, nullptr, 1);
        // The reply's offset counts from the node, while WriteLink needs the offset within the
        // pack.
        Jw_Int(w, "offset", s64(at - nd->off));
        Jw_String(w, "kind", SlotName(kind));
        if (kind == VSLOT_SOUND)
            Jw_Int(w, "id", Word(vp, at));
        else
            WriteLink(w, "target", vp, u32(at), kind == VSLOT_TEXTURE);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
}

// --- Stores ------------------------------------------------------------------

struct Store {
    VPack* vp;
    const JsonNode* root;
    // Lifts the type check on object links and permits raw "@" offsets. Range and alignment checks
    // apply all the same.
    int force;
    char* err;
    size_t errSize;
};

// The value a count field had before this pack's first edit of it.
int CountOrig(Store& st, u32 off, u32 size, u32* orig)
{
    VPack* vp = st.vp;
    for (u32 i = 0; i < vp->numCounts; i++)
        if (vp->countOff[i] == off) {
            *orig = vp->countOrig[i];
            return 1;
        }
    if (vp->numCounts >= 32)
        return Fail(st.err, st.errSize, "too many count fields changed in this pack (load it again)");
    // The first call for an offset takes the bytes as they are now for the original, so it has to
    // run before the store. The caller must have checked the range.
    u32 v = 0;
    memcpy(&v, Bytes(vp) + off, size);
    vp->countOff[vp->numCounts] = off;
    vp->countOrig[vp->numCounts++] = v;
    *orig = v;
    return 1;
}

// Tests each word the range touches, so even a one-byte store into a pointer is caught: 4 bytes at
// offset 6 touch words 1 and 2. Texture and sound slots are not counted. n must be at least 1.
bool TouchesPointer(const VPack* vp, u64 off, u64 n)
{
    for (u64 w = off / 4; vp->slotKind && w <= (off + n - 1) / 4 && w < vp->size / 4; w++) {
        const u8 k = vp->slotKind[w];
        if (k == VSLOT_POINTER || k == VSLOT_REF || k == VSLOT_EXPORT)
            return true;
    }
    return false;
}

// "0x" and one to eight hexadecimal digits.
bool HexBits(const char* text, u32* out)
{
    if (strncmp(text, "0x", 2) != 0 && strncmp(text, "0X", 2) != 0)
        return false;
    const size_t n = strlen(text + 2);
    // strtoul would also accept a sign or leading spaces; the digit test rules those out, and
    // eight digits always fit a u32.
    if (n < 1 || n > 8 || strspn(text + 2, "0123456789abcdefABCDEF") != n)
        return false;
    *out = u32(strtoul(text + 2, nullptr, 16));
    return true;
}

// The caller has already checked that the bytes lie in the pack. What is checked here is the slot,
// the JSON type and the range of the target type, all before any byte is written.
int StoreScalar(Store& st, const Prim* p, u64 off, const JsonNode* v)
{
    u8* at = Bytes(st.vp) + off;
    if (TouchesPointer(st.vp, off, p->size))
        return Fail(st.err, st.errSize, "this is a pointer slot: set it through a link field");
    // A hexadecimal string sets the exact bits of a 4-byte float: "0x3F800000" stores 1.0. This
    // also reaches values JSON numbers can't express, such as NaN.
    if (v->type == JSON_STRING && p->isFloat && p->size == 4) {
        u32 bits;
        if (HexBits(v->string, &bits)) {
            memcpy(at, &bits, 4);
            return 1;
        }
    }
    if (v->type != JSON_NUMBER)
        return Fail(st.err, st.errSize, "a %s takes a number", p->name);
    if (p->isFloat && p->size == 4) {
        const f32 f = f32(v->number);
        memcpy(at, &f, 4);
        return 1;
    }
    if (p->isFloat) {
        memcpy(at, &v->number, 8);
        return 1;
    }
    s64 n = v->integer;
    // A number not held as an integer is accepted if it has no fraction: 4.5 is refused. Infinity
    // and NaN are refused before the conversion.
    if (!v->isInteger) {
        const double t = std::trunc(v->number);
        if (!std::isfinite(v->number) || t != v->number)
            return Fail(st.err, st.errSize, "a %s takes a whole number", p->name);
        n = Port_FloatToInt<s64>(t);
    }
    // The limits are worked out in 64 bits, so the shift by 32 for a u32 is defined. A signed
    // 16-bit type gives -32768 .. 32767, an unsigned one 0 .. 65535.
    const int bits = 8 * int(p->size);
    const s64 lo = p->isSigned ? -(s64(1) << (bits - 1)) : 0;
    const s64 hi = p->isSigned ? (s64(1) << (bits - 1)) - 1 : (s64(1) << bits) - 1;
    if (n < lo || n > hi)
        return Fail(st.err, st.errSize, "%lld is outside a %s (%lld .. %lld)", static_cast<long long>(n), p->name,
                    static_cast<long long>(lo), static_cast<long long>(hi));
    const u32 u = u32(n);
    memcpy(at, &u, p->size);
    return 1;
}

bool IsHexText(const char* t) { return t[0] && strspn(t, "0123456789abcdefABCDEF") == strlen(t); }

// Texture links and object links part ways here: a texture changes its relocation rows as well as
// the slot, the others write a handle into the slot. Null writes a zero word, except for textures,
// where it is refused.
int StoreLink(Store& st, const JsonNode* link, u64 off, const JsonNode* v)
{
    VPack* vp = st.vp;
    DataPack* dp = vp->pack;
    if (!Inside(vp, off, 4))
        return Fail(st.err, st.errSize, "outside the pack");
    if (v->type != JSON_NULL && v->type != JSON_STRING)
        return Fail(st.err, st.errSize, "a link takes an id or null");
    const char* kind = LinkKind(link);
    const bool texture = strcmp(kind, "texture") == 0;
    DataPackPair* relocs = dp->relocs.get();
    if (texture) {
        bool any = false;
        // A texture store rewrites existing rows and can't add one, so a slot that no row names is
        // turned away.
        for (u32 i = 0; relocs && i < dp->numRelocs && !any; i++)
            any = (PackTable_Pair(relocs, i).slot & ~kTopBit) == off;
        if (!any)
            return Fail(st.err, st.errSize,
                        "this slot has no texture relocation in the pack: it can't take a texture here");
        if (v->type == JSON_NULL)
            return Fail(st.err, st.errSize, "a texture slot with a relocation can't be null here");
    }
    u8* at = Bytes(vp) + off;
    if (v->type == JSON_NULL) {
        memset(at, 0, 4);
        return 1;
    }
    const char* id = Viewer_OwnId(vp, v->string);
    if (strncmp(id, "base://", 7) == 0 || strncmp(id, "uid://", 6) == 0)
        return Fail(st.err, st.errSize, "links to other packs can't be set in a loaded pack yet");
    if (id[0] == '@' && strcmp(kind, "object") == 0) {
        // Text that isn't one to eight hex digits becomes the largest value, so it fails the range
        // test below and shares its message.
        const unsigned long long raw = IsHexText(id + 1) && strlen(id + 1) <= 8 ? strtoull(id + 1, nullptr, 16) : ~0ull;
        if (raw >= vp->size)
            return Fail(st.err, st.errSize, "%s is outside the pack", id);
        if (!st.force)
            return Fail(st.err, st.errSize, "a link to a raw offset (%s) needs force: true", id);
        if (raw % 4)
            return Fail(st.err, st.errSize, "%s is not word-aligned", id);
        // The reverse of HandleOff: base handle plus offset within the pack.
        const u32 h = dp->base.v + u32(raw);
        memcpy(at, &h, 4);
        return 1;
    }
    const VNode* nd = Viewer_FindNode(vp, id);
    if (!nd)
        return Fail(st.err, st.errSize, "no node %s in %s/%s", id, vp->archiveName, vp->name);
    if (texture) {
        if (nd->kind != VNODE_TEXTURE || nd->index >= dp->numTextures || !dp->textureIDs)
            return Fail(st.err, st.errSize, "%s is not a texture", id);
        const u16 texId = dp->textureIDs.get()[nd->index];
        // Each row that names the slot is updated, not just the first. The row gets the index
        // within the pack, which LinkText shows, and the slot gets the texture id that belongs to
        // that index.
        for (u32 i = 0; i < dp->numRelocs; i++) {
            DataPackPair e = PackTable_Pair(relocs, i);
            if ((e.slot & ~kTopBit) != off)
                continue;
            e.ref = nd->index;
            memcpy(reinterpret_cast<u8*>(relocs) + size_t(i) * sizeof e, &e, sizeof e);
            DataPack_WriteTextureSlot(Bytes(vp), e.slot, texId);
        }
        return 1;
    }
    if (strcmp(kind, "geometry") == 0 && nd->kind != VNODE_GEOMETRY)
        return Fail(st.err, st.errSize, "%s is not a geometry", id);
    // Some nodes have no bytes of their own, so there is no address a handle could hold.
    if (nd->off == kNoOffset)
        return Fail(st.err, st.errSize, "%s can't be linked to from an object field", id);
    if (nd->off % 4)
        return Fail(st.err, st.errSize, "%s is not word-aligned", id);
    const char* target = Str(link, "target");
    // The schema's target type must equal the node's type name exactly. No target, an empty one or
    // "void" accepts any node, as does force.
    if (strcmp(kind, "object") == 0 && !st.force && target && target[0] && strcmp(target, "void") != 0) {
        if (!nd->type)
            return Fail(st.err, st.errSize, "%s is a%s %s, not a %s (force: true to link it anyway)", id, "n",
                        "untyped node", target);
        if (strcmp(nd->type, target) != 0)
            return Fail(st.err, st.errSize, "%s is a%s %s, not a %s (force: true to link it anyway)", id, "",
                        nd->type, target);
    }
    const u32 h = dp->base.v + nd->off;
    memcpy(at, &h, 4);
    return 1;
}

// The counterpart of WriteValue, with the same order of array, link, structure and plain value, so
// what was read can be addressed in the same shape.
int StoreValue(Store& st, const JsonNode* prop, const CType& t, int dim, u64 off, const JsonNode* v, int depth)
{
    if (depth > kMaxDepth)
        return Fail(st.err, st.errSize, "structures nest too deeply");
    if (dim < t.numDims) {
        // Arrays are stored whole: the count must match the declared dimension exactly.
        if (v->type != JSON_ARRAY || v->count != t.dims[dim])
            return Fail(st.err, st.errSize, "an array of %d is needed", t.dims[dim]);
        const u64 elem = ElemSize(st.root, t, dim);
        s32 i = 0;
        for (const JsonNode* e = v->child; e; e = e->next, i++)
            if (!StoreValue(st, Items(prop), t, dim + 1, off + u64(i) * elem, e, depth))
                return 0;
        return 1;
    }
    if (!Inside(st.vp, off, Viewer_BaseSize(st.root, t.base)))
        return Fail(st.err, st.errSize, "outside the pack");
    if (const JsonNode* link = Json_Get(prop, "x-link"))
        return StoreLink(st, link, off, v);
    if (const JsonNode* def = Viewer_RefOf(st.root, prop)) {
        if (v->type != JSON_OBJECT)
            return Fail(st.err, st.errSize, "an object is needed");
        const JsonNode* props = Json_Get(def, "properties");
        // Walks the members of the request, not those of the schema, so fields left out keep their
        // bytes.
        for (const JsonNode* m = v->child; m; m = m->next) {
            const JsonNode* f = props && props->type == JSON_OBJECT ? Json_Get(props, m->key) : nullptr;
            const char* ct = Str(f, "x-c-type");
            CType ft;
            bool ok = ct != nullptr;
            if (ok)
                Viewer_ParseCType(ct, &ft);
            // Each dimension must be 1 to 65536 before it is used to compute element sizes.
            for (int d = 0; ok && d < ft.numDims; d++)
                ok = ft.dims[d] >= 1 && ft.dims[d] <= 65536;
            if (!ok)
                return Fail(st.err, st.errSize, "no field %s", m->key);
            bool has;
            const u64 at = off + Viewer_Hex(f, "x-offset", &has);
            if (!StoreValue(st, f, ft, 0, at, m, depth + 1))
                return 0;
        }
        return 1;
    }
    return StoreScalar(st, PrimOf(t.base), off, v);
}

// A count field is a scalar of 1, 2 or 4 bytes; a type that is no primitive counts as 4.
u32 CountSize(const char* ctype)
{
    CType t;
    Viewer_ParseCType(ctype ? ctype : "u32", &t);
    // 0 means "not a count". "u16" gives 2, while "u8[4]" gives 0 because it is an array, and so
    // does an 8-byte type.
    if (t.numDims)
        return 0;
    const Prim* p = Viewer_Prim(t.base);
    const u32 n = p ? p->size : 4;
    return n == 1 || n == 2 || n == 4 ? n : 0;
}

// Takes "@<hex offset>" with an optional ":<type>", u32 by default: "@1C:u16" is the 16-bit value
// 0x1C bytes into the node. Type names are ignored here, but count fields are still guarded
// through the schema.
int SetRaw(JsonWriter* w, Store& st, const VNode* nd, const char* field, const JsonNode* value)
{
    const char* colon = strchr(field, ':');
    char type[64] = "u32";
    if (colon)
        SDL_strlcpy(type, colon + 1, sizeof type);
    const Prim* p = Viewer_Prim(type);
    if (!p)
        return Fail(st.err, st.errSize, "%s is not a scalar type", type);
    const char* hex = field + 1;
    const size_t digits = colon ? size_t(colon - hex) : strlen(hex);
    u64 rel = 0;
    // Sixteen hex digits are the most a u64 holds, so the sum can't overflow.
    bool ok = digits >= 1 && digits <= 16;
    for (size_t i = 0; ok && i < digits; i++) {
        const char c = hex[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        ok = d >= 0;
        rel = rel * 16 + u64(d < 0 ? 0 : d);
    }
    VPack* vp = st.vp;
    // The offset is limited to 32 bits before the size is added, so the comparison with the node's
    // size can't wrap.
    if (!ok || rel >= (1ull << 32) || rel + p->size > nd->size || !Inside(vp, nd->off, nd->size))
        return Fail(st.err, st.errSize, "offset %.20s is outside %s (0x%x bytes)", hex, nd->id, nd->size);
    const u64 off = nd->off + rel;

    // Count fields the store overlaps: none may grow past its first value.
    const JsonNode* schema = nd->schema;
    // A node without its own schema is looked up by the part of its id before the first slash, cut
    // to 47 characters, so its count fields are still recognised.
    if (!schema) {
        char head[48];
        const char* slash = strchr(nd->id, '/');
        const size_t n = slash ? size_t(slash - nd->id) : strlen(nd->id);
        SDL_strlcpy(head, nd->id, (n < 47 ? n : 47) + 1);
        schema = Viewer_Schema(head);
    }
    const JsonNode* props = Json_Get(schema, "properties");
    struct Count {
        const char* name;
        u64 off;
        u32 size, orig;
    } counts[8];
    int numCounts = 0;
    u64 lo = off, hi = off + p->size;
    for (const JsonNode* f = props && props->type == JSON_OBJECT ? props->child : nullptr; f; f = f->next) {
        bool has;
        const u64 fo = Viewer_Hex(f, "x-offset", &has);
        const u32 size = has && Viewer_IsCountName(props, f->key) ? CountSize(Str(f, "x-c-type")) : 0;
        const u64 at = nd->off + fo;
        // Half-open ranges: a 4-byte store at 0x0E ends at 0x12 and so overlaps a 2-byte count at
        // 0x10, but a store ending at 0x10 would not.
        if (!size || at + size <= off || at >= off + p->size || !Inside(vp, at, size))
            continue;
        if (numCounts == 8)
            return Fail(st.err, st.errSize, "this store overlaps too many count fields");
        Count& c = counts[numCounts++];
        c = {f->key, at, size, 0};
        if (!CountOrig(st, u32(at), size, &c.orig))
            return 0;
        // The span grows to cover the store and each count it overlaps, so one saved copy can undo
        // it all.
        lo = at < lo ? at : lo;
        hi = at + size > hi ? at + size : hi;
    }
    // 24 is the size of the saved copy below; the two must change together.
    if (hi - lo > 24)
        return Fail(st.err, st.errSize, "this store overlaps count fields too widely");
    u8 saved[24];
    memcpy(saved, Bytes(vp) + lo, size_t(hi - lo));
    CType scalar;
    Viewer_ParseCType(p->name, &scalar);
    if (!StoreValue(st, nullptr, scalar, 0, off, value, 0))
        return 0;
    // A store may hit just part of a count, so the result is judged after the write and undone if
    // it is too large. With a 16-bit count of 5, writing 1 to its upper byte makes 0x0105 = 261,
    // more than 5, and the old bytes come back.
    for (int i = 0; i < numCounts; i++) {
        u32 now = 0;
        memcpy(&now, Bytes(vp) + counts[i].off, counts[i].size);
        if (now > counts[i].orig) {
            memcpy(Bytes(vp) + lo, saved, size_t(hi - lo));
            return Fail(st.err, st.errSize,
                        "%s is a count: 0 .. %u (its array holds no more; a level's appends grow it): this store "
                        "would make it %u",
                        counts[i].name, counts[i].orig, now);
        }
    }
    WritePrim(w, "value", p, Bytes(vp) + off);
    return 1;
}

// The named form: a path of field names, array indices and embedded structures.
int SetNamed(JsonWriter* w, Store& st, const VNode* nd, const char* text, const JsonNode* value)
{
    if (!nd->schema)
        return Fail(st.err, st.errSize, "%s has no schema: use @<hex offset>:<type>", nd->id);
    char field[200];
    SDL_strlcpy(field, text, sizeof field);
    const JsonNode* root = nd->schema;
    const JsonNode* props = Json_Get(root, "properties");
    const JsonNode* desc = nullptr;
    const JsonNode* lastProps = nullptr;
    const char* lastName = nullptr;
    CType t = {};
    int used = 0;
    u64 off = nd->off;
    char segs[200];
    SDL_strlcpy(segs, field, sizeof segs);
    const size_t len = strlen(segs);
    // One trailing slash is dropped, so "a/" means the same as "a".
    if (len && segs[len - 1] == '/')
        segs[len - 1] = 0;
    bool lastIsName = false;
    // desc is the field reached so far, t its type and used the dimensions already indexed. In
    // "a/2/b", a is looked up in the node, 2 steps into its array, and b is looked up in the
    // structure the elements refer to.
    for (char* seg = segs[0] ? segs : nullptr; seg;) {
        char* slash = strchr(seg, '/');
        if (slash)
            *slash = 0;
        if (desc && used < t.numDims) {
            const size_t n = strlen(seg);
            const s32 count = t.dims[used];
            // At most six digits and nothing else, so signs and overflowing numbers become -1 and
            // are refused.
            const long idx = n >= 1 && n <= 6 && strspn(seg, "0123456789") == n ? strtol(seg, nullptr, 10) : -1;
            if (idx < 0 || idx >= count)
                return Fail(st.err, st.errSize, "%s: index 0 .. %d", field, count - 1);
            off += u64(idx) * ElemSize(root, t, used);
            desc = Items(desc);
            used++;
            lastIsName = false;
        } else {
            // With all dimensions indexed, a further name needs an embedded structure. On the
            // first segment desc is null and the node's own properties are used.
            if (desc) {
                const JsonNode* def = Viewer_RefOf(root, desc);
                if (!def)
                    return Fail(st.err, st.errSize, "%s: nothing below that field", field);
                props = Json_Get(def, "properties");
            }
            const JsonNode* f = props && props->type == JSON_OBJECT ? Json_Get(props, seg) : nullptr;
            VField shape;
            if (!f || !Viewer_FieldShape(root, f, &shape))
                return Fail(st.err, st.errSize, "no field %s in %s", field, nd->type ? nd->type : nd->id);
            off += shape.off;
            t = shape.type;
            used = 0;
            desc = f;
            lastProps = props;
            lastName = f->key;
            lastIsName = true;
        }
        seg = slash ? slash + 1 : nullptr;
    }
    if (!desc)
        return Fail(st.err, st.errSize, "which field?");
    // Applies when the path ends on the name of a plain scalar that counts something. The original
    // is recorded before the store, and the limit stays that first value: a count of 8 lowered to
    // 3 can go back to 8 but not to 9.
    if (lastIsName && used == t.numDims && !Json_Get(desc, "x-link") && !Viewer_RefOf(root, desc) &&
        Viewer_IsCountName(lastProps, lastName)) {
        const Prim* p = Viewer_Prim(t.base);
        const u32 size = p ? p->size : 4;
        if ((size == 1 || size == 2 || size == 4) && Inside(st.vp, off, size)) {
            u32 orig;
            if (!CountOrig(st, u32(off), size, &orig))
                return 0;
            // Written as a negated comparison so that NaN is refused too. Fractions are left to
            // StoreScalar.
            if (value->type != JSON_NUMBER || !(value->number >= 0) || value->number > double(orig))
                return Fail(st.err, st.errSize, "%s is a count: 0 .. %u (its array holds no more; a level's appends grow it)",
                            lastName, orig);
        }
    }
    if (!StoreValue(st, desc, t, used, off, value, 0))
        return 0;
    Reader r{st.vp, root, kMaxValues};
    // The reply is read back from the pack, so it shows what was stored, for example a number
    // rounded to a 4-byte float.
    WriteValue(r, w, "value", desc, t, used, off, 0);
    return 1;
}

} // namespace

void Viewer_WriteNode(JsonWriter* w, const VPack* vp, const VNode* nd)
{
    Jw_String(w, "id", nd->id);
    Jw_String(w, "kind", kKindNames[nd->kind]);
    if (nd->type)
        Jw_String(w, "type", nd->type);
    const bool bytes = nd->off != kNoOffset;
    if (bytes) {
        Jw_Int(w, "offset", nd->off);
        Jw_Int(w, "size", nd->size);
    }
    const DataPack* dp = vp->pack;
    switch (nd->kind) {
    case VNODE_GEOMETRY:
        WriteGeometry(w, vp, nd);
        break;
    case VNODE_TEXTURE:
        Jw_Int(w, "index", nd->index);
        if (dp->textureIDs && nd->index < dp->numTextures)
            Jw_Int(w, "textureId", dp->textureIDs.get()[nd->index]);
        break;
    case VNODE_TYPED:
        WriteFields(w, vp, nd);
        break;
    default:
        break;
    }
    // Typed nodes have shown their fields and textures their index. The other kinds, geometries
    // included, get raw bytes and slots.
    if (bytes && nd->kind != VNODE_TYPED && nd->kind != VNODE_TEXTURE)
        WriteBytesAndSlots(w, vp, nd);
}

int Viewer_WriteStruct(JsonWriter* w, const char* key, const VPack* vp, const char* schema, u32 off)
{
    const JsonNode* sc = Viewer_Schema(schema);
    bool ok;
    const u64 size = Viewer_Hex(sc, "x-size", &ok);
    // The whole structure must fit before the object is begun, so a 0 return leaves the writer as
    // it was. A schema without a size is checked for its start offset alone.
    if (!sc || !vp->pack || !vp->pack->base || off >= vp->size || !Inside(vp, off, ok ? size : 0))
        return 0;
    Reader r{vp, sc, kMaxValues};
    Jw_BeginObject(w, key, 1);
    WriteProps(r, w, Json_Get(sc, "properties"), off, 0);
    Jw_EndObject(w);
    return 1;
}

// Builds a table with one node index per 4-byte word, which the caller must free with SDL_free. It
// starts as a copy of the owner table; words of a geometry's level and group records are then
// given to that geometry, a later one winning where they share records.
s32* Viewer_WordUsers(const VPack* vp)
{
    if (!vp->owner)
        return nullptr;
    const u32 words = vp->size / 4;
    // The extra element keeps the allocation from being zero bytes for a pack smaller than one
    // word.
    s32* users = static_cast<s32*>(SDL_malloc((size_t(words) + 1) * sizeof(s32)));
    if (!users)
        return nullptr;
    memcpy(users, vp->owner, size_t(words) * sizeof(s32));
    auto give = [&](u64 off, u64 n, s32 node) {
        // The end is rounded up, so a partly covered word counts: 4 bytes at offset 6 give words 1
        // and 2.
        for (u64 wd = off / 4; wd < (off + n + 3) / 4 && wd < words; wd++)
            users[wd] = node;
    };
    for (u32 i = 0; i < vp->numNodes; i++) {
        const VNode& nd = vp->nodes[i];
        if (nd.kind != VNODE_GEOMETRY || !Inside(vp, nd.off, sizeof(Geometry)))
            continue;
        Geometry g;
        memcpy(&g, Bytes(vp) + nd.off, sizeof g);
        const u32 levels = HandleOff(vp, g.groups.v);
        for (u32 l = 0; levels != kNoOffset && l < g.numGroups && Inside(vp, u64(levels) + 24ull * l, 24); l++) {
            const u64 at = u64(levels) + 24ull * l;
            give(at, 24, s32(i));
            u16 head[2];
            memcpy(head, Bytes(vp) + at, 4);
            const u32 groups = HandleOff(vp, Word(vp, at + 8));
            for (u32 j = 0; groups != kNoOffset && j < head[1] && Inside(vp, u64(groups) + 32ull * j, 32); j++)
                give(u64(groups) + 32ull * j, 32, s32(i));
        }
    }
    return users;
}

int Viewer_SetField(JsonWriter* w, VPack* vp, VNode* nd, const char* field, const JsonNode* value, int force, char* err,
                    size_t errSize)
{
    // Nodes without a place in the pack are stopped here, since both store forms add to the node's
    // offset.
    if (nd->off == kNoOffset)
        return Fail(err, errSize, "%s has no fields to set", nd->id);
    Store st{vp, nd->schema, force, err, errSize};
    if (field[0] == '@')
        return SetRaw(w, st, nd, field, value);
    return SetNamed(w, st, nd, field, value);
}
