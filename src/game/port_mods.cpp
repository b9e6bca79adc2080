// port_mods.cpp -- the mods' hooks on a pack that has loaded and on its
// release: patches set fields of its records by path, recipes recolour its
// textures; both again on every load, since each load is fresh memory.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components.h"
#include "data_pack.h"
#include "gx_tex.h"
#include "mods_internal.h"
#include "pack_hooks.h"
#include "port_bytes.h"
#include "port_content.h"
#include "port_mods.h"

namespace {

// The limits and byte size of one numeric field type. SetValue and PatchObject index kRanges by
// the field's type, so the rows have to stay in the order of the MF_ numbers, and a type from
// MF_LINK upwards has no row.
struct Range {
    double lo, hi;
    u32 size;
};
const Range kRanges[] = {
    {0, 255, 1},
    {-128, 127, 1},
    {0, 65535, 2},
    {-32768, 32767, 2},
    {0, 4294967295.0, 4},
    {-2147483648.0, 2147483647.0, 4},
    {-3.4028234663852886e38, 3.4028234663852886e38, 4},
};

// The record or array a patch has reached: a handle in the pack and its layout.
struct At {
    // A handle whose range in the pack was checked before it was stored here.
    u32 record;
    const ModStruct* s;
    // How many records lie in a row from `record`. A number in a path must be below this.
    u32 elements;
};

// What stays the same through the recursion of PatchObject: whose patch it is, the pack, and the
// words a report names it by. It only borrows all three, for the length of one call.
struct Patch {
    const Mod& mod;
    DataPack* pack;
    const char* where;
};

// Turns a handle into an address by its distance from the pack's base. Nothing is checked here, so
// the caller must know that the handle lies in the pack.
u8* Ptr(const DataPack* pack, u32 h) { return pack->base.get() + (h - pack->base.v); }

// Reads a field as a double, which holds every 32-bit integer and float exactly. A type without a
// case of its own is read as a 4-byte float, so links must be dealt with before this call.
double GetValue(const u8* p, s32 type)
{
    switch (type) {
    case MF_U8: return *p;
    case MF_S8: return s8(*p);
    case MF_U16: return Port_Load16(p);
    case MF_S16: return s16(Port_Load16(p));
    case MF_U32: return Port_Load32(p);
    case MF_S32: return s32(Port_Load32(p));
    default: { f32 v; memcpy(&v, p, 4); return v; }
    }
}

// Stores a number or boolean, held to the type's range (not-a-number is 0);
// false for any other value.
bool SetValue(u8* p, s32 type, const JsonNode* v, bool* clamped)
{
    double x;
    // A boolean is stored as 1 or 0 in whatever type the field has.
    if (v->type == JSON_BOOL)
        x = v->boolean ? 1 : 0;
    else if (v->type == JSON_NUMBER)
        x = v->isInteger ? double(v->integer) : v->number;
    else
        return false;
    // The flag is worked out from the value before conversion: 300 for an MF_U8 field is above 255
    // and sets it. The test is written as "not inside" because comparisons with not-a-number are
    // false, which makes that count as clamped as well.
    const Range& r = kRanges[type];
    *clamped = !(x >= r.lo && x <= r.hi); // not-a-number too
    switch (type) {
    case MF_U8: *p = Port_FloatToInt<u8>(x); break;
    case MF_S8: *p = u8(Port_FloatToInt<s8>(x)); break;
    // The wider types are copied byte by byte, so a field needs no particular alignment in the
    // pack.
    case MF_U16: { const u16 w = Port_FloatToInt<u16>(x); memcpy(p, &w, 2); break; }
    case MF_S16: { const s16 w = Port_FloatToInt<s16>(x); memcpy(p, &w, 2); break; }
    case MF_U32: { const u32 w = Port_FloatToInt<u32>(x); memcpy(p, &w, 4); break; }
    case MF_S32: { const s32 w = Port_FloatToInt<s32>(x); memcpy(p, &w, 4); break; }
    // Not-a-number is replaced first because std::clamp would let it through. Clamping comes
    // before the cast since a double outside the range of a float has no defined conversion.
    default: { const f32 w = f32(std::isnan(x) ? 0.0 : std::clamp(x, r.lo, r.hi)); memcpy(p, &w, 4); break; }
    }
    // A clamped value still counts as stored; only the flag tells the caller about it.
    return true;
}

// Where a link field leads: the record (or first of an array) and how many
// lie there; false when it leads to nothing inside the pack.
bool Follow(const DataPack* pack, u32 record, const ModField& f, At* to)
{
    const u8* r = Ptr(pack, record);
    const u32 h = Port_Load32(r + f.offset);
    // For a link, `count` is one more than the offset of the field that holds the number of
    // elements, so that 0 can mean a single record. A count of 9 reads the number at offset 8 of
    // the same record.
    const u32 n = f.count ? Port_Load32(r + (f.count - 1)) : 1;
    const ModStruct& s = g_modStructs[f.target];
    // Multiplied in 64 bits, since the number of elements comes from the pack's data and a 32-bit
    // product could wrap to a small one that passes the check below.
    const u64 bytes = u64(s.size) * n;
    if (!h || !n || bytes > pack->dataSize || !DataPack_HoldsRange(pack, h, bytes))
        return false;
    *to = At{h, &s, n};
    // `to` is written only on success, and only once the whole array is known to lie in the pack.
    return true;
}

// Sets the fields that the members name and returns how many values were written. An object given
// for a link is patched by recursion, whose depth follows the nesting of the JSON and not the
// pack's links, so records that point at each other cannot make it endless.
int PatchObject(const Patch& p, u32 record, const ModStruct& s, const JsonNode* members)
{
    const char* mod = p.mod.info.name;
    int set = 0;
    for (const JsonNode* m = members->child; m; m = m->next) {
        const ModField* f = PortMods_FieldNamed(s, m->key, strlen(m->key));
        // Null leaves a known field as it is. For an unknown name it still goes on to the report
        // below.
        if (m->type == JSON_NULL && f)
            continue;
        // The bytes the field takes: 4 for a link's handle, else the size of the type times the
        // elements, so three MF_U16 take 6. An unknown field gets 4 only so that `f` is not read.
        const u64 width = !f || f->type >= MF_LINK ? 4 : u64(kRanges[f->type].size) * u64(f->count ? f->count : 1);
        // The field must end inside its record. The record's own range was checked when it was
        // reached, so this is what keeps the writes below inside the pack.
        if (!f || f->type == MF_OTHER || f->offset + width > s.size) {
            PortMods_Report("%s: %s: %s.%s isn't a field a patch can set", mod, p.where, s.name, m->key);
            continue;
        }
        u8* at = Ptr(p.pack, record) + f->offset;
        // A link is followed and its handle is not overwritten. Where it leads to an array, the
        // object patches the first element; another one is reached by a path with its number.
        if (f->type == MF_LINK) {
            At to;
            if (m->type != JSON_OBJECT)
                PortMods_Report("%s: %s: %s.%s is an object: patch it as one", mod, p.where, s.name, m->key);
            else if (!Follow(p.pack, record, *f, &to))
                PortMods_Report("%s: %s: %s.%s points to nothing in this release's pack", mod, p.where, s.name,
                                m->key);
            else
                set += PatchObject(p, to.record, *to.s, m);
            continue;
        }
        if (f->count) {
            if (m->type != JSON_ARRAY)
                continue;
            bool anyClamped = false;
            int i = 0;
            // Elements are matched by position, and those beyond the field's length are ignored. A
            // null keeps its place: [null, 5] changes only the second element.
            for (const JsonNode* e = m->child; e && i < f->count; e = e->next, i++) {
                bool clamped = false;
                if (e->type != JSON_NULL && SetValue(at + i * kRanges[f->type].size, f->type, e, &clamped)) {
                    set++;
                    // Gathered over the array, so that it gives one report however many elements
                    // were clamped.
                    anyClamped |= clamped;
                }
            }
            if (anyClamped)
                PortMods_Report("%s: %s: %s.%s: a value out of its type's range, clamped", mod, p.where, s.name,
                                m->key);
            continue;
        }
        // Read before the write, for the log line further down.
        const double was = GetValue(at, f->type);
        bool clamped = false;
        if (!SetValue(at, f->type, m, &clamped)) {
            PortMods_Report("%s: %s: %s.%s takes a number", mod, p.where, s.name, m->key);
            continue;
        }
        set++;
        // Read back from the record, so that the report and the log give what the field now holds
        // after clamping and conversion, not what the mod asked for.
        const double now = GetValue(at, f->type);
        if (clamped)
            PortMods_Report("%s: %s: %s.%s: out of its type's range, clamped to %g", mod, p.where, s.name, m->key,
                            now);
        if (PortMods_Logging())
            Port_Log("mods: %s %s.%s = %g (was %g)", p.where, s.name, m->key, now, was);
    }
    return set;
}

// A decimal number below 2^32 at `*text`, up to "/" or the end; moves past it.
bool Index(const char** text, u32* out)
{
    const char* t = *text;
    u64 v = 0;
    // Demands at least one digit, which also turns away a sign and the end of the text.
    if (*t < '0' || *t > '9')
        return false;
    // The limit is checked after every digit, so the 64-bit sum cannot wrap however long the
    // number is.
    for (; *t >= '0' && *t <= '9'; t++)
        if ((v = v * 10 + u64(*t - '0')) > 0xFFFFFFFFull)
            return false;
    // Something like "12x" is no index. The outputs are written only after this, so a failure
    // leaves the caller's position where it was; "3/name" gives 3 and moves on to "name".
    if (*t && *t != '/')
        return false;
    *out = u32(v);
    *text = *t ? t + 1 : t;
    return true;
}

// The record a path names; false when it names none in this pack.
bool Resolve(const DataPack* pack, u32 type, const char* path, At* at)
{
    // Only these two pack types have a root layout to start a path from.
    if (type != DATAPACK_CAR && type != DATAPACK_ITEM)
        return false;
    const ModStruct& root = g_modStructs[type == DATAPACK_CAR ? MOD_STRUCT_CARAINFO : MOD_STRUCT_ITEMRECORD];
    const size_t rn = strlen(root.name);
    // The path must open with the root's name and a slash. Reading path[rn] is in bounds because
    // the first rn characters have just matched.
    if (strncmp(path, root.name, rn) != 0 || path[rn] != '/')
        return false;
    const char* p = path + rn + 1;
    u32 i;
    // The pack opens with two words, read below, so it must hold at least 8 bytes.
    if (!Index(&p, &i) || !pack->base || pack->dataSize < 8)
        return false;
    const u8* data = pack->base.get();
    // The number of entries and the handle of their table. Each entry takes 8 bytes and begins
    // with the handle of its record.
    const u32 n = Port_Load32(data), table = Port_Load32(data + 4);
    // Bounding n by the pack's size comes before the range check, and i < n then keeps the read of
    // the entry inside the table.
    if (i >= n || n > pack->dataSize / 8 || !DataPack_HoldsRange(pack, table, u64(n) * 8))
        return false;
    const u32 record = Port_Load32(Ptr(pack, table) + 8 * u64(i));
    // A zero handle is an entry without a record.
    if (!record || !DataPack_HoldsRange(pack, record, root.size))
        return false;
    *at = At{record, &root, 1};
    // A part that begins with a digit picks an element of the array just reached; other parts name
    // a link to follow. So root/3/link/2 is entry 3, then its link, then the third record there.
    while (*p) {
        if (*p >= '0' && *p <= '9') {
            u32 e;
            // A single record counts as an array of one, for which only 0 is accepted.
            if (!Index(&p, &e) || e >= at->elements)
                return false;
            // Stays within the range that was checked for the whole array, because e is below its
            // length.
            at->record += e * at->s->size;
            at->elements = 1;
            continue;
        }
        const char* end = strchr(p, '/');
        const size_t len = end ? size_t(end - p) : strlen(p);
        const ModField* f = PortMods_FieldNamed(*at->s, p, len);
        // `at` is both source and target here: its record is passed by value, and Follow
        // overwrites it only when it succeeds.
        if (!f || f->type != MF_LINK || f->offset + 4 > at->s->size || !Follow(pack, at->record, *f, at))
            return false;
        // Steps over the slash if there is one, else onto the end of the text, which ends the
        // loop.
        p += len + (end ? 1 : 0);
    }
    return true;
}

// Applies one patch to the object its path names. `where` serves the messages only.
void ApplyPatch(const Mod& mod, DataPack* pack, u32 type, const char* where, const char* path, const JsonNode* patch)
{
    At at;
    if (!Resolve(pack, type, path, &at) || patch->type != JSON_OBJECT) {
        PortMods_Report("%s: %s: no such object in this release's pack", mod.info.name, where);
        return;
    }
    const int set = PatchObject(Patch{mod, pack, where}, at.record, *at.s, patch);
    Port_Log("mods: %s: %d values of %s", mod.info.name, set, where);
}

// Gives an object or null, so that callers can loop over its members without checking the type
// again.
const JsonNode* Section(const Mod& m, const char* name)
{
    const JsonNode* s = Json_Get(m.doc, name);
    return s && s->type == JSON_OBJECT ? s : nullptr;
}

// The "cars" or "items" entries of the content this pack holds.
void ContentChanges(const Mod& mod, DataPack* pack, u32 type, u32 id)
{
    const s32 kind = type == DATAPACK_CAR ? PORT_CONTENT_CAR : PORT_CONTENT_ITEM;
    const JsonNode* section = Section(mod, type == DATAPACK_CAR ? "cars" : "items");
    for (const JsonNode* e = section ? section->child : nullptr; e; e = e->next) {
        u32 index;
        // A key that leads to no content of this kind is passed over without a report.
        if (!Port_ContentIndexOf(kind, e->key, &index))
            continue;
        // A car's pack is matched by the car's index itself, an item's by the pack that the item
        // is found in. Several items may name the same pack, so the loop does not stop at a match.
        if (type == DATAPACK_CAR ? index != id : Port_ContentItemPack(s32(index)) != s32(id))
            continue;
        const JsonNode* patch = Json_Get(e, "patch");
        if (patch && patch->type == JSON_OBJECT)
            for (const JsonNode* m = patch->child; m; m = m->next)
                ApplyPatch(mod, pack, type, e->key, m->key, m);
        const JsonNode* recipes = Json_Get(e, "recipes");
        // Only keys under "texture/" are recipes; the 8 skipped characters are that prefix, and
        // the rest names the texture.
        if (recipes && recipes->type == JSON_OBJECT)
            for (const JsonNode* m = recipes->child; m; m = m->next)
                if (strncmp(m->key, "texture/", 8) == 0)
                    PortMods_ApplyRecipe(mod, pack, e->key, m->key + 8, m);
    }
}

} // namespace

// Any format other than the two tested counts as "gc".
const char* PortMods_ReleaseName(u32 format)
{
    return format == PACK_RELEASE_PC ? "pc" : format == PACK_RELEASE_PS2 ? "ps2" : "gc";
}

// A reference may be tied to one release: "ps2:12" gives "12" for a PS2 pack and null for others,
// while a plain "12" holds for all.
const char* PortMods_ForRelease(const char* ref, u32 format)
{
    const char* colon = strchr(ref, ':');
    if (!colon)
        return ref;
    const char* release = PortMods_ReleaseName(format);
    // The lengths are compared too, since otherwise a mere beginning such as "p:" would match.
    return size_t(colon - ref) == strlen(release) && strncmp(ref, release, strlen(release)) == 0 ? colon + 1
                                                                                                 : nullptr;
}

// Without a list of releases a mod takes part in all of them; with an empty list, in none.
bool PortMods_TakesPart(const Mod& m, u32 format)
{
    const JsonNode* releases = Json_Get(m.doc, "releases");
    if (!releases || releases->type != JSON_ARRAY)
        return true;
    for (const JsonNode* r = releases->child; r; r = r->next)
        if (r->type == JSON_STRING && strcmp(r->string, PortMods_ReleaseName(format)) == 0)
            return true;
    return false;
}

void Port_ModsPackLoaded(DataPack* pack, const char* name, u32 type, u32 id)
{
    if (!pack || !name || !Port_ModsActive())
        return;
    // Mods are applied in the order of their index, so where two set the same field the later one
    // stands. Within a mod, the entries by pack come before those by content, which therefore win
    // in the same way.
    for (int i = 0; i < Port_ModsCount(); i++) {
        const Mod& mod = *PortMods_Entry(i);
        if (!PortMods_On(i) || !PortMods_TakesPart(mod, pack->portFormat))
            continue;
        const JsonNode* patches = Section(mod, "patches");
        for (const JsonNode* m = patches ? patches->child : nullptr; m; m = m->next) {
            // What is left of the key once its pack part has matched, or null when the key means
            // another pack.
            const char* rest = PortMods_PackLink(m->key, name, type, id);
            if (rest && *rest)
                ApplyPatch(mod, pack, type, m->key, rest, m);
        }
        const JsonNode* recipes = Section(mod, "recipes");
        for (const JsonNode* m = recipes ? recipes->child : nullptr; m; m = m->next) {
            const char* rest = PortMods_PackLink(m->key, name, type, id);
            if (rest && strncmp(rest, "texture/", 8) == 0)
                PortMods_ApplyRecipe(mod, pack, m->key, rest + 8, m);
        }
        if (type == DATAPACK_CAR || type == DATAPACK_ITEM)
            ContentChanges(mod, pack, type, id);
    }
}

void Port_ModsPackReleased(DataPack* pack)
{
    Port_LevelPackReleased(pack);
    // The modifiers were set with this pack as their owner, so they can be dropped by it alone,
    // without a list of its images.
    if (g_gxTexMods)
        GX_TexModClear(pack);
}
