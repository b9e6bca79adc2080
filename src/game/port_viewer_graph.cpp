// port_viewer_graph.cpp -- a held pack seen as a graph of nodes: records the
// pack's root table and pointers reach, typed by outside schema files where
// one describes them, raw words elsewhere; and the pointer information the
// loader hands over for it.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

#include "pack_hooks.h"
#include "port_viewer_local.h"
#include "services.h"

namespace {

constexpr int kMaxSchemas = 64;
constexpr int kMaxNoted = 64;
constexpr u32 kMaxNodes = 200000;
constexpr u32 kMaxRoots = 4096;
constexpr u32 kNoOffset = 0xFFFFFFFFu;

JsonNode* s_schemas[kMaxSchemas];
int s_numSchemas;

// What the loader reported for one pack. The entry owns both arrays, and a null pack marks it as
// free.
struct Noted {
    const DataPack* pack;
    u32* pointers;
    DataPackPair* refs;
    u32 numPointers, numRefs;
};
Noted s_noted[kMaxNoted];

// Indexed by a node's kind, so the order must match the VNODE_ values.
const char* const kKindNames[] = {"typed", "raw", "geometry", "texture", "shader", "trigger"};
// Indexed by pack type. The name serves both as schema title and as id prefix; a null entry means
// the root table is not walked for that type.
const char* const kRootKind[DATAPACK_NUM_TYPES] = {"CarAInfo", "IMHeader", "ItemRecord", nullptr,    nullptr,   nullptr,
                                                   nullptr,    nullptr,    nullptr,      "SoundSeq", nullptr};
// Indexed by portFormat; Viewer_BuildGraph checks that it is below 3 first.
const u16 kGeometryMagic[3] = {0x2003, 0x0002, 0x1005};

void FreeNoted(Noted& n)
{
    SDL_free(n.pointers);
    SDL_free(n.refs);
    n = Noted{};
}

// Returns null for a missing object, a non-object, a missing key or a value that is no string, so
// callers can chain lookups without checks. The text belongs to the JSON document.
const char* Str(const JsonNode* obj, const char* key)
{
    const JsonNode* n = obj && obj->type == JSON_OBJECT ? Json_Get(obj, key) : nullptr;
    return n && n->type == JSON_STRING ? n->string : nullptr;
}

void ScanSchema(const char* dir, const char* file)
{
    const size_t n = strlen(file);
    if (n < 12 || strcmp(file + n - 12, ".schema.json") != 0 || s_numSchemas >= kMaxSchemas)
        return;
    // No separator is added, so dir has to end in a slash.
    const std::string path = std::string(dir) + file;
    size_t size = 0;
    char* text = static_cast<char*>(SDL_LoadFile(path.c_str(), &size));
    if (!text)
        return;
    char err[129] = "";
    JsonNode* doc = Json_Parse(text, size, err, sizeof err);
    SDL_free(text);
    if (!doc) {
        Port_Log("viewer: schema %s: %s", file, err);
        return;
    }
    // Both strings are required before a schema is kept. Viewer_Schema passes the title straight
    // to strcmp and relies on this check.
    if (!Str(doc, "x-c-struct") || !Str(doc, "title")) {
        Json_Free(doc);
        return;
    }
    s_schemas[s_numSchemas++] = doc;
}

// --- The graph -------------------------------------------------------------

u32 WordAt(const VPack* vp, u32 off)
{
    u32 v;
    memcpy(&v, vp->pack->base.get() + off, 4);
    return v;
}

// Texture, sound and export slots give false, so the graph does not follow them.
bool IsPointerSlot(const VPack* vp, u32 off)
{
    if (off % 4 || u64(off) + 4 > vp->size)
        return false;
    const u8 k = vp->slotKind[off / 4];
    return k == VSLOT_POINTER || k == VSLOT_REF;
}

// The pack offset the handle stored at `off` points to.
u32 Target(const VPack* vp, u32 off)
{
    if (u64(off) + 4 > vp->size)
        return kNoOffset;
    const u32 h = WordAt(vp, off);
    if (!h)
        return kNoOffset;
    // Handles are turned into offsets by subtracting the pack's base. One below the base wraps to
    // a large unsigned value, so the single comparison normally rejects targets on either side of
    // the pack.
    const u32 t = h - vp->pack->base.v;
    return t < vp->size ? t : kNoOffset;
}

s32 OwnerOf(const VPack* vp, u32 off) { return off < vp->size ? vp->owner[off / 4] : -1; }

// Appends a node and claims its words. The returned pointer lasts only until the next AddNode,
// which may move the array. Null means the node limit was reached or memory ran out, and the list
// is then unchanged.
VNode* AddNode(VPack* vp, u8 kind, const char* id, u32 off, u32 size, s32 parent)
{
    if (vp->numNodes >= kMaxNodes)
        return nullptr;
    if (vp->numNodes == vp->capNodes) {
        const u32 cap = vp->capNodes ? vp->capNodes * 2 : 256;
        VNode* grown = static_cast<VNode*>(SDL_realloc(vp->nodes, size_t(cap) * sizeof(VNode)));
        if (!grown)
            return nullptr;
        vp->nodes = grown;
        vp->capNodes = cap;
    }
    char* copy = SDL_strdup(id);
    if (!copy)
        return nullptr;
    const s32 index = s32(vp->numNodes);
    VNode& n = vp->nodes[vp->numNodes++];
    n = VNode{copy, kind, nullptr, nullptr, off, size, parent, 0};
    if (off != kNoOffset) {
        const u64 words = vp->size / 4;
        // Rounds up to whole words, at least one: offset 8 with size 10 claims words 2 to 4. Words
        // that already have an owner keep it, so the order in which nodes are added decides who
        // owns shared bytes.
        u64 end = (u64(off) + (size > 4 ? size : 4) + 3) / 4;
        if (end > words)
            end = words;
        for (u64 w = off / 4; w < end; w++)
            if (vp->owner[w] < 0)
                vp->owner[w] = index;
    }
    return &n;
}

u64 SchemaSize(const JsonNode* schema)
{
    bool ok;
    const u64 v = Viewer_Hex(schema, "x-size", &ok);
    return ok ? v : 0;
}

// Finds the link field that starts at byte rel of a struct, descending through arrays and nested
// structs. On success path holds the field names and indices passed through; on failure it is put
// back as it was. The depth limit ends schemas that refer to themselves.
bool LinkFieldIn(const JsonNode* schema, const JsonNode* props, u64 rel, std::string& path,
                 const JsonNode** link, int depth)
{
    if (!props || props->type != JSON_OBJECT || depth > 8)
        return false;
    for (const JsonNode* field = props->child; field; field = field->next) {
        VField f;
        if (!Viewer_FieldShape(schema, field, &f) || rel < f.off || rel >= f.off + f.size)
            continue;
        const size_t keep = path.size();
        path += field->key;
        const JsonNode* desc = field;
        u64 start = f.off;
        u64 stride = f.size;
        bool bad = false;
        // Each dimension narrows the range to one element. For a 24-byte field at offset 0 with
        // dims 2 and 3 and rel 20, the stride is 12 and the index 1, then the stride is 4 and the
        // index 2, so path gains "/1/2" and start becomes 20.
        for (int d = 0; d < f.type.numDims && !bad; d++) {
            stride /= u64(f.type.dims[d]);
            if (stride == 0) {
                bad = true;
                break;
            }
            const u64 k = (rel - start) / stride;
            if (k >= u64(f.type.dims[d])) {
                bad = true;
                break;
            }
            path += "/" + std::to_string(k);
            start += k * stride;
            // Array schemas nest, one "items" level for each dimension, so the description has to
            // descend together with the index.
            desc = Json_Get(desc, "items");
            if (!desc)
                bad = true;
        }
        if (!bad && path.size() < 160) {
            // A link counts only when rel is the first byte of the element, not somewhere inside
            // it.
            if (Json_Get(desc, "x-link") && rel == start) {
                *link = Json_Get(desc, "x-link");
                return true;
            }
            // For a nested struct the search restarts with rel measured from that struct's own
            // beginning.
            if (const JsonNode* def = Viewer_RefOf(schema, desc)) {
                path += "/";
                if (LinkFieldIn(schema, Json_Get(def, "properties"), rel - start, path, link, depth + 1))
                    return true;
            }
        }
        // Removes what this field added before the next one is tried.
        path.resize(keep);
    }
    return false;
}

// A chain through the same untyped field stays one level deep: p4, p4_r2, ...
std::string ChildId(const char* parent, const std::string& step)
{
    const char* slash = strrchr(parent, '/');
    const char* seg = slash ? slash + 1 : parent;
    // Parent "World/0/p4" with step "p4" gives "World/0/p4_r2", and the next one "_r3". Parent
    // segment "p40" also starts with "p4" but is followed by "0", so it takes the ordinary path
    // and gets a new level.
    if (!step.empty() && step[0] == 'p' && strncmp(seg, step.c_str(), step.size()) == 0) {
        const char* rest = seg + step.size();
        const std::string head(parent, size_t(seg - parent));
        if (!rest[0])
            return head + step + "_r2";
        if (rest[0] == '_' && rest[1] == 'r' && rest[2] >= '0' && rest[2] <= '9')
            return head + step + "_r" + std::to_string(atoi(rest + 2) + 1);
    }
    return std::string(parent) + "/" + step;
}

// The sum is made in 64 bits, so a large size cannot wrap round and appear to fit.
bool Fits(const VPack* vp, u32 off, u64 size) { return u64(off) + size <= vp->size; }

bool AnyOwned(const VPack* vp, u32 off, u64 size)
{
    const u64 end = (u64(off) + (size > 4 ? size : 4) + 3) / 4;
    for (u64 w = off / 4; w < end && w < vp->size / 4; w++)
        if (vp->owner[w] >= 0)
            return true;
    return false;
}

// Follows pointers from the nodes at first and beyond. Children are appended to the list this loop
// walks, so it proceeds breadth first and ends when no unclaimed target is left or no node can be
// added.
void Expand(VPack* vp, u32 first, const u8* cuts)
{
    const u32 words = vp->size / 4;
    for (u32 ni = first; ni < vp->numNodes; ni++) {
        // Raw nodes are added with size 0 and measured only when their turn comes. The run ends at
        // the next pointer target, at a word owned by another node, or at the end of the pack:
        // offset 0x40 with a cut at 0x50 gives 16 bytes.
        if (vp->nodes[ni].kind == VNODE_RAW && vp->nodes[ni].size == 0 && vp->nodes[ni].off != kNoOffset) {
            const u32 start = vp->nodes[ni].off / 4;
            u32 end = start + 1;
            while (end < words && !cuts[end] && (vp->owner[end] < 0 || vp->owner[end] == s32(ni)))
                end++;
            vp->nodes[ni].size = (end - start) * 4;
            for (u32 w = start; w < end; w++)
                if (vp->owner[w] < 0)
                    vp->owner[w] = s32(ni);
        }
        // Copied out because AddNode in the loop below may move the node array.
        const u32 off = vp->nodes[ni].off;
        const u32 size = vp->nodes[ni].size;
        if (off == kNoOffset || off % 4)
            continue;
        for (u32 rel = 0; rel + 4 <= size && u64(off) + rel + 4 <= vp->size; rel += 4) {
            const u32 at = off + rel;
            if (!IsPointerSlot(vp, at))
                continue;
            const u32 t = Target(vp, at);
            // A target that already belongs to a node gets no second one; this also stops cycles
            // of pointers.
            if (t == kNoOffset || t % 4 || vp->owner[t / 4] >= 0)
                continue;
            // This reference must not be used after AddNode. The id is built from it first, as a
            // separate string.
            const VNode& parent = vp->nodes[ni];
            std::string step;
            const char* type = nullptr;
            const JsonNode* schema = nullptr;
            const JsonNode* link = nullptr;
            std::string path;
            if (parent.kind == VNODE_TYPED && parent.schema &&
                LinkFieldIn(parent.schema, Json_Get(parent.schema, "properties"), rel, path, &link, 0)) {
                // A typed child needs a loaded schema that fits in the pack and overlaps nothing
                // claimed. Otherwise the node is raw but keeps the target's name as its type; an
                // empty target or "void" leaves the type unset.
                step = path;
                const char* target = Str(link, "target");
                if (target && target[0] && strcmp(target, "void") != 0) {
                    type = target;
                    const JsonNode* sc = Viewer_Schema(target);
                    if (sc && Fits(vp, t, SchemaSize(sc)) && !AnyOwned(vp, t, SchemaSize(sc)))
                        schema = sc;
                }
            } else {
                char p[16];
                // Named by the hex byte offset within the parent: a pointer at byte 16 gives
                // "p10".
                SDL_snprintf(p, sizeof p, "p%x", rel);
                step = p;
            }
            const std::string id = ChildId(parent.id, step);
            VNode* child = schema ? AddNode(vp, VNODE_TYPED, id.c_str(), t, u32(SchemaSize(schema)), s32(ni))
                                  : AddNode(vp, VNODE_RAW, id.c_str(), t, 0, s32(ni));
            // Gives up on the rest of this node only; the outer loop still visits the nodes
            // already listed.
            if (!child)
                break;
            child->schema = schema;
            child->type = type;
        }
    }
}

// The records of one of the pack's tables, each a node unless one begins there already.
void AddTable(VPack* vp, u32 handle, u32 count, u32 stride, u8 kind, const char* name, const char* type)
{
    // A zero handle means the pack has no such table. Records that would run past the end of the
    // pack are left out.
    if (!handle)
        return;
    const u64 at = u64(handle - vp->pack->base.v);
    for (u32 n = 0; n < count && at + u64(stride) * n + stride <= vp->size; n++) {
        const u32 off = u32(at + u64(stride) * n);
        // Skips only where a node starts at exactly this offset. A record lying inside another
        // node still gets its own, though the words keep their first owner.
        if (OwnerOf(vp, off) >= 0 && vp->nodes[vp->owner[off / 4]].off == off)
            continue;
        char id[64];
        SDL_snprintf(id, sizeof id, "%s/%u", name, n);
        if (VNode* node = AddNode(vp, kind, id, off, stride, -1)) {
            node->type = type;
            node->index = n;
        }
    }
}

void WriteNodeLine(JsonWriter* w, const VPack* vp, const VNode& n)
{
    Jw_BeginObject(w, nullptr, 1);
    Jw_String(w, "id", n.id);
    const char* slash = strrchr(n.id, '/');
    // Children show the last part of their id; top-level nodes show the whole id, as "shader/2"
    // would otherwise be just "2".
    Jw_String(w, "name", n.parent >= 0 && slash ? slash + 1 : n.id);
    Jw_String(w, "kind", kKindNames[n.kind]);
    if (n.type)
        Jw_String(w, "type", n.type);
    if (n.parent >= 0 && u32(n.parent) < vp->numNodes)
        Jw_String(w, "parent", vp->nodes[n.parent].id);
    if (n.off != kNoOffset) {
        Jw_Int(w, "offset", n.off);
        Jw_Int(w, "size", n.size);
    }
    Jw_EndObject(w);
}

} // namespace

// Reads a string as hex, with or without 0x, so "0x1C" gives 28. ok is false when the string is
// missing, has no digits or reaches 2^32; the return value should be used only when ok is true.
u64 Viewer_Hex(const JsonNode* obj, const char* key, bool* ok)
{
    const char* t = Str(obj, key);
    *ok = t != nullptr;
    if (!t)
        return 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(t, &end, 16);
    if (end == t || v >= (1ull << 32))
        *ok = false;
    return v;
}

// Resolves only references into the schema's own "$defs"; the 8 is the length of that prefix.
// Other forms return null.
const JsonNode* Viewer_RefOf(const JsonNode* schema, const JsonNode* field)
{
    const char* ref = Str(field, "$ref");
    if (!ref || strncmp(ref, "#/$defs/", 8) != 0)
        return nullptr;
    const JsonNode* defs = Json_Get(schema, "$defs");
    return defs && defs->type == JSON_OBJECT ? Json_Get(defs, ref + 8) : nullptr;
}

// Works out a field's offset, element size and full size: "u16[4][2]" has elem 2 and size 16. On
// false, f may be partly filled and must not be used.
bool Viewer_FieldShape(const JsonNode* schema, const JsonNode* field, VField* f)
{
    const char* ct = Str(field, "x-c-type");
    bool ok;
    f->off = Viewer_Hex(field, "x-offset", &ok);
    if (!ct || !ok)
        return false;
    Viewer_ParseCType(ct, &f->type);
    // Sizes below 1 are refused, which keeps the divisions in LinkFieldIn free of zero divisors.
    for (int d = 0; d < f->type.numDims; d++)
        if (f->type.dims[d] < 1 || f->type.dims[d] > 65536)
            return false;
    f->elem = Viewer_BaseSize(schema, f->type.base);
    f->size = f->elem;
    for (int d = 0; d < f->type.numDims; d++)
        f->size *= u64(f->type.dims[d]);
    return f->size < (1ull << 32);
}

void Viewer_ParseCType(const char* text, CType* out)
{
    *out = CType{};
    const char* lastParen = strrchr(text, ')');
    // The search starts after the last closing parenthesis, so brackets inside a parameter list
    // are not taken for array sizes. "u16[4][2]" gives base "u16" and dims 4 and 2; beyond four
    // dimensions the rest is ignored.
    const char* br = strchr(lastParen ? lastParen : text, '[');
    const size_t baseLen = br ? size_t(br - text) : strlen(text);
    SDL_strlcpy(out->base, text, (baseLen < 63 ? baseLen : 63) + 1);
    while (br && out->numDims < 4) {
        out->dims[out->numDims++] = SDL_atoi(br + 1);
        br = strchr(br + 1, '[');
    }
}

// Returns an entry of a static table, valid for the whole run, or null for other names.
const Prim* Viewer_Prim(const char* name)
{
    static const Prim kPrims[] = {{"u8", 1, 0, 0},  {"s8", 1, 0, 1},  {"u16", 2, 0, 0},
                                  {"s16", 2, 0, 1}, {"u32", 4, 0, 0}, {"s32", 4, 0, 1},
                                  {"f32", 4, 1, 1}, {"f64", 8, 1, 1}, {"char", 1, 0, 1}};
    for (const Prim& p : kPrims)
        if (strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

u64 Viewer_BaseSize(const JsonNode* schema, const char* base)
{
    if (const Prim* p = Viewer_Prim(base))
        return p->size;
    const JsonNode* defs = schema ? Json_Get(schema, "$defs") : nullptr;
    if (const JsonNode* def = defs && defs->type == JSON_OBJECT ? Json_Get(defs, base) : nullptr)
        return SchemaSize(def);
    // A name found neither among the primitives nor in "$defs", such as "void*", counts as one
    // four-byte word.
    return 4;
}

// Tells whether a field in props has a link that names this field as its element count. Nested
// structs are not searched.
int Viewer_IsCountName(const JsonNode* props, const char* name)
{
    if (!props || props->type != JSON_OBJECT)
        return 0;
    for (const JsonNode* f = props->child; f; f = f->next) {
        const char* count = Str(Json_Get(f, "x-link"), "count");
        if (count && strcmp(count, name) == 0)
            return 1;
    }
    return 0;
}

// Nodes borrow their schema, and often their type text, from these documents. A graph built before
// this call has to be rebuilt or freed before those are read again.
void Viewer_FreeSchemas()
{
    for (int i = 0; i < s_numSchemas; i++)
        Json_Free(s_schemas[i]);
    s_numSchemas = 0;
}

// Replaces the whole set. The old schemas are dropped first, so a directory that can't be opened
// leaves none loaded.
int Viewer_LoadSchemas(const char* dir)
{
    Viewer_FreeSchemas();
    DIR* d = opendir(dir);
    if (!d)
        return 0;
    while (const dirent* e = readdir(d))
        ScanSchema(dir, e->d_name);
    closedir(d);
    return s_numSchemas;
}

const JsonNode* Viewer_Schema(const char* name)
{
    if (!name)
        return nullptr;
    // The first match wins; with two schemas of the same title that depends on the order in which
    // the directory was read.
    for (int i = 0; i < s_numSchemas; i++)
        if (strcmp(Str(s_schemas[i], "title"), name) == 0)
            return s_schemas[i];
    return nullptr;
}

void Viewer_WriteSchemaNames(JsonWriter* w, const char* key)
{
    Jw_BeginArray(w, key, 1);
    for (int i = 0; i < s_numSchemas; i++)
        Jw_String(w, nullptr, Str(s_schemas[i], "title"));
    Jw_EndArray(w);
}

// Keeps private copies of the loader's lists until the pack's graph is built. It does nothing
// while the viewer is off. An earlier entry for the same pack address is dropped first, so at most
// one exists.
void Port_ViewerNotePack(DataPack* pack, const u32* pointers, u32 numPointers, const DataPackPair* refs, u32 numRefs)
{
    if (!Port_ViewerOn() || !pack)
        return;
    Viewer_ForgetPack(pack);
    Noted* n = nullptr;
    for (Noted& e : s_noted)
        if (!e.pack && !n)
            n = &e;
    // With no free entry, the one at index 0 is given up and the others move down. The last entry
    // is then a byte copy of its neighbour, so it is cleared without freeing; freeing it would
    // release arrays the neighbour still owns.
    if (!n) {
        FreeNoted(s_noted[0]);
        memmove(&s_noted[0], &s_noted[1], sizeof(Noted) * (kMaxNoted - 1));
        s_noted[kMaxNoted - 1] = Noted{};
        n = &s_noted[kMaxNoted - 1];
    }
    // The extra bytes keep the request above zero for an empty list, so a null result can only
    // mean that memory ran out.
    n->pointers = static_cast<u32*>(SDL_malloc(size_t(numPointers) * 4 + 4));
    n->refs = static_cast<DataPackPair*>(SDL_malloc(size_t(numRefs) * 8 + 4));
    if (!n->pointers || !n->refs) {
        FreeNoted(*n);
        return;
    }
    if (numPointers)
        memcpy(n->pointers, pointers, size_t(numPointers) * 4);
    if (numRefs)
        memcpy(n->refs, refs, size_t(numRefs) * 8);
    // Set only after both copies succeeded, as a non-null pack is what marks the entry as used.
    n->pack = pack;
    n->numPointers = numPointers;
    n->numRefs = numRefs;
}

void Viewer_ForgetPack(const DataPack* pack)
{
    for (Noted& n : s_noted)
        if (n.pack && n.pack == pack)
            FreeNoted(n);
}

// Frees the ids and tables but not type or schema, which nodes only borrow. Pointers and counts
// are reset, so it can be called again or on a zeroed graph.
void Viewer_FreeGraph(VPack* vp)
{
    for (u32 i = 0; i < vp->numNodes; i++)
        SDL_free(vp->nodes[i].id);
    SDL_free(vp->nodes);
    SDL_free(vp->slotKind);
    SDL_free(vp->owner);
    SDL_free(vp->refs);
    vp->nodes = nullptr;
    vp->slotKind = nullptr;
    vp->owner = nullptr;
    vp->refs = nullptr;
    vp->numRefs = vp->numNodes = vp->capNodes = 0;
}

// The order matters: slot kinds first, since the pointer tests read them, then the cuts, then
// nodes from the most certain to the least, because the first claim on a word stands. Expand comes
// last and fills in what pointers reach.
void Viewer_BuildGraph(VPack* vp)
{
    Viewer_FreeGraph(vp);
    const DataPack* dp = vp->pack;
    if (!dp || !dp->base)
        return;
    const u32 words = vp->size / 4;
    // One entry more than there are whole words. With size 10, offset 8 maps to index 2, which
    // must exist although words is 2. It also keeps the allocations non-empty for an empty pack.
    vp->slotKind = static_cast<u8*>(SDL_calloc(size_t(words) + 1, 1));
    vp->owner = static_cast<s32*>(SDL_malloc((size_t(words) + 1) * sizeof(s32)));
    u8* cuts = static_cast<u8*>(SDL_calloc(size_t(words) + 1, 1));
    if (!vp->slotKind || !vp->owner || !cuts) {
        SDL_free(cuts);
        Viewer_FreeGraph(vp);
        return;
    }
    for (u32 i = 0; i <= words; i++)
        vp->owner[i] = -1;
    auto inside = [&](u64 off, u64 size) { return off % 4 == 0 && off + size <= vp->size; };

    Noted* noted = nullptr;
    for (Noted& n : s_noted)
        if (n.pack == dp)
            noted = &n;
    if (noted) {
        for (u32 i = 0; i < noted->numPointers; i++)
            if (inside(noted->pointers[i], 4))
                vp->slotKind[noted->pointers[i] / 4] = VSLOT_POINTER;
        // A value in the upper 16 bits of ref marks an export, which is not followed as a pointer;
        // with zero there the slot counts as an ordinary one.
        for (u32 i = 0; i < noted->numRefs; i++)
            if (inside(noted->refs[i].slot, 4))
                vp->slotKind[noted->refs[i].slot / 4] = (noted->refs[i].ref >> 16) ? VSLOT_EXPORT : VSLOT_REF;
        // The graph takes over the refs array, and clearing the pointer keeps FreeNoted from
        // freeing it. The entry is used up by this, so the pack must be noted again before a later
        // build can see its pointers.
        vp->refs = noted->refs;
        vp->numRefs = noted->numRefs;
        noted->refs = nullptr;
        FreeNoted(*noted);
    }
    // Relocations are applied after the noted pointers and overwrite their kind, so a slot in both
    // lists is treated as a texture or sound, not followed.
    if (const DataPackPair* relocs = dp->relocs.get())
        for (u32 i = 0; i < dp->numRelocs; i++) {
            const u32 slot = PackTable_Pair(relocs, i).slot & 0x7FFFFFFFu;
            if (inside(slot, 4))
                vp->slotKind[slot / 4] = VSLOT_TEXTURE;
        }
    if (const DataPackPair* relocs = dp->soundRelocs.get())
        for (u32 i = 0; i < dp->numSoundRelocs; i++) {
            const u32 slot = PackTable_Pair(relocs, i).slot;
            if (inside(slot, 4))
                vp->slotKind[slot / 4] = VSLOT_SOUND;
        }
    // Marks each aligned pointer target as a boundary, so a raw run does not swallow a record that
    // another pointer leads to.
    for (u32 w = 0; w < words; w++)
        if (IsPointerSlot(vp, w * 4)) {
            const u32 t = Target(vp, w * 4);
            if (t != kNoOffset && t % 4 == 0)
                cuts[t / 4] = 1;
        }
    char id[64];
    for (u32 n = 0; n < dp->numTextures; n++) {
        SDL_snprintf(id, sizeof id, "texture/%u", n);
        // Textures get no offset, so they claim no words and are left out of offset lookups.
        if (VNode* node = AddNode(vp, VNODE_TEXTURE, id, kNoOffset, 0, -1))
            node->index = n;
    }
    // Geometry is found by scanning each aligned offset for the format's magic, a group count of 1
    // to 8 and pointer slots at bytes 8 and 12. Asking for known pointer slots keeps chance
    // matches of the magic out.
    if (dp->portFormat < 3 && vp->size >= 64) {
        const u8* base = dp->base.get();
        u32 n = 0;
        for (u32 u = 0; u + 64 <= vp->size; u += 4) {
            u16 layout, groups;
            memcpy(&layout, base + u, 2);
            memcpy(&groups, base + u + 2, 2);
            if (layout != kGeometryMagic[dp->portFormat] || !IsPointerSlot(vp, u + 8) || !IsPointerSlot(vp, u + 12) ||
                groups < 1 || groups > 8)
                continue;
            SDL_snprintf(id, sizeof id, "geometry/%u", n);
            if (VNode* node = AddNode(vp, VNODE_GEOMETRY, id, u, 64, -1)) {
                node->type = "Geometry";
                node->index = n;
            }
            cuts[u / 4] = 1;
            n++;
        }
    }
    // Texture and geometry nodes lie before this index, so Expand does not follow pointers out of
    // them.
    const u32 first = vp->numNodes;
    const char* root = vp->type >= 0 && vp->type < s32(DATAPACK_NUM_TYPES) ? kRootKind[vp->type] : nullptr;
    // The root is a count in word 0 and a pointer in word 1 to a table of 8-byte entries.
    if (root && vp->size > 7 && IsPointerSlot(vp, 4)) {
        const u32 count = WordAt(vp, 0);
        const u32 table = Target(vp, 4);
        const JsonNode* schema = Viewer_Schema(root);
        for (u32 j = 0; table != kNoOffset && j < count && j < kMaxRoots && u64(table) + 8ull * j + 8 <= vp->size;
             j++) {
            const u32 e = table + 8 * j;
            u32 rec = kNoOffset;
            if (IsPointerSlot(vp, e + 4))
                rec = Target(vp, e + 4);
            // The second word of an entry is preferred; the first is used only when the second
            // gives no target.
            if (rec == kNoOffset && IsPointerSlot(vp, e))
                rec = Target(vp, e);
            // A record that is already claimed is skipped, but j still advances, so ids keep the
            // table's numbering and may have gaps.
            if (rec == kNoOffset || rec % 4 || vp->owner[rec / 4] >= 0)
                continue;
            SDL_snprintf(id, sizeof id, "%s/%u", root, j);
            const u64 size = SchemaSize(schema);
            const bool typed = schema && Fits(vp, rec, size);
            // Without a fitting schema the size is left at 0, which tells Expand to measure the
            // record.
            if (VNode* node = AddNode(vp, typed ? VNODE_TYPED : VNODE_RAW, id, rec, typed ? u32(size) : 0, -1)) {
                node->schema = typed ? schema : nullptr;
                node->type = root;
                node->index = j;
            }
        }
    }
    AddTable(vp, dp->shaders.v, dp->numShaders, 12, VNODE_SHADER, "shader", nullptr);
    AddTable(vp, dp->triggers.v, dp->numTriggers, 44, VNODE_TRIGGER, "trigger", "Trigger");
    // If nothing has claimed the start of the pack, a raw node covers it, so pointers in the
    // header are followed as well. Being added before Expand runs, it is measured there like other
    // raw nodes.
    if (words > 0 && vp->owner[0] < 0)
        AddNode(vp, VNODE_RAW, vp->type == s32(DATAPACK_WORLD) ? "World/0" : "header/0", 0, 0, -1);
    Expand(vp, first, cuts);
    SDL_free(cuts);
}

// A linear search. The result points into the node array and is good only until the graph is
// changed or freed.
VNode* Viewer_FindNode(VPack* vp, const char* id)
{
    for (u32 i = 0; i < vp->numNodes; i++)
        if (strcmp(vp->nodes[i].id, id) == 0)
            return &vp->nodes[i];
    return nullptr;
}

void Viewer_OffsetLink(const VPack* from, const VPack* vp, u32 off, char* out, size_t size)
{
    char prefix[160] = "";
    if (from != vp)
        SDL_snprintf(prefix, sizeof prefix, "base://%s/%s/", vp->archiveName, vp->name);
    // Output is cut to at most 320 bytes, even when the caller's buffer is larger.
    const size_t cap = size < 320 ? size : 320;
    const s32 owner = vp->owner && off < vp->size ? vp->owner[off / 4] : -1;
    if (owner >= 0) {
        const VNode& n = vp->nodes[owner];
        if (off == n.off) {
            SDL_snprintf(out, cap, "%s%s", prefix, n.id);
            return;
        }
        if (off > n.off) {
            SDL_snprintf(out, cap, "%s%s/o%x", prefix, n.id, off - n.off);
            return;
        }
    }
    SDL_snprintf(out, cap, "%s@%x", prefix, off);
}

// Nodes are written in list order, which puts a parent before its children.
void Viewer_WriteOutline(JsonWriter* w, const VPack* vp)
{
    Jw_BeginArray(w, "nodes", 0);
    for (u32 i = 0; i < vp->numNodes; i++)
        WriteNodeLine(w, vp, vp->nodes[i]);
    Jw_EndArray(w);
}
