// port_viewer_packs.cpp -- the packs the viewer holds: every pack of the data
// folder listed, packs loaded through the game's own loader with the share
// packs they refer to loaded first, unloaded, or taken over from a world.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include "file_manager.h"
#include "file_streaming.h"
#include "pack_hooks.h"
#include "port_content.h"
#include "port_state.h"
#include "port_viewer_local.h"

// Keeps the table of packs the viewer holds and serves the requests that list, load, unload and
// report them. A load reads the archive's table of contents first, unloads what the new pack
// replaces, brings in the share packs it refers to, loads the pack itself and ends in Show, which
// builds the graph and makes the pack the shown one. An entry is free while its used flag is zero.
// A slot of -1 marks a pack taken over from a world, which goes through the world's own unload
// instead of the streaming release.
VPack g_viewerPacks[VIEWER_MAX_PACKS];

namespace {

ViewerState& s = g_viewer;

// Indexed by the pack type number, so the order must stay that of the DATAPACK_ types; the load
// request also matches type names against this table.
const char* const kTypeNames[DATAPACK_NUM_TYPES] = {"car",       "interface",     "item",     "link",
                                                     "world",     "collision",     "world_texture",
                                                     "geometry",  "share",         "audio",    "music"};
const char* const kExts[] = {".qgc", ".qpc", ".qps"};
constexpr int kMaxShares = 24;
// Interned names are kept for the whole run, so the count never goes down. The load request's
// error text spells this limit out as 256, so the two change together.
constexpr int kMaxNames = 256;
constexpr int kMaxWalkDepth = 6;

// The loader keeps the names it is given, so the viewer keeps its own copies.
char s_shareNames[kMaxShares][13];
// Row i pairs with s_shareNames[i]; the first s_numShares rows are share packs whose load
// succeeded.
u32 s_shareIds[kMaxShares];
int s_numShares;
char* s_names[kMaxNames];
int s_count;

// Anything other than 1 or 2 reads as "gc", including the 0 that Viewer_WritePack passes for an
// entry without a pack.
const char* ReleaseName(u32 release) { return release == 1 ? "pc" : release == 2 ? "ps2" : "gc"; }

// The archive's entries in host order, the archive left open in `fd`.
FileTOCEntry* ReadToc(const char* archive, s32* fd, u32* fmt, u32* count)
{
    char path[128];
    *fd = -1;
    // SDL_snprintf returns the length it needed, so a cut path is refused rather than opened. A
    // 123-character name plus ".qgc" still fits with its terminator; 124 characters give 128 and
    // fail.
    if (SDL_snprintf(path, sizeof path, "%s.qgc", archive) >= int(sizeof path))
        return nullptr;
    s32 size = 0;
    const s32 f = File_Open(FILE_DEVICE_DISC, path, 0, &size);
    if (f < 0)
        return nullptr;
    u32 head[4];
    const u32 format = Port_FileFormat(f);
    if (size < s32(sizeof head) || File_Seek(f, 0, 0) < 0 || File_Read(f, sizeof head, head) <= 0) {
        File_Close(f);
        return nullptr;
    }
    // The header words must be in host order before the magic and the entry count are compared.
    PortData_TOC(format, head, 4);
    const u32 n = head[3];
    const u64 bytes = PackFile_TOCBytes(n);
    // The table has to fit in the file. As size is an s32, passing this also means that bytes fits
    // the s32 length given to File_Read below.
    if (head[0] != PACK_MAGIC0 || head[1] != PACK_MAGIC1 || n > 65536 || bytes > u64(size)) {
        File_Close(f);
        return nullptr;
    }
    u8* whole = static_cast<u8*>(SDL_malloc(size_t(bytes)));
    if (!whole || File_Seek(f, 0, 0) < 0 || File_Read(f, s32(bytes), whole) <= 0) {
        SDL_free(whole);
        File_Close(f);
        return nullptr;
    }
    PortData_TOC(format, whole, u32(bytes / 4));
    // The entries slide down over the archive header, so the returned pointer is also the start of
    // the allocation and the caller can hand it to SDL_free. The ranges may overlap, hence
    // memmove. The caller must also close the file.
    memmove(whole, whole + PACK_ARCHIVE_HEAD, size_t(n) * sizeof(FileTOCEntry));
    *fd = f;
    *fmt = format;
    *count = n;
    return reinterpret_cast<FileTOCEntry*>(whole);
}

// The pack's two share references, and whether it carries a song.
int PackRefs(const char* archive, s32 type, u32 id, DataPackRef refs[2], u32* songBank)
{
    s32 fd;
    u32 fmt, count;
    FileTOCEntry* toc = ReadToc(archive, &fd, &fmt, &count);
    if (!toc)
        return 0;
    // The id asked for is translated for this archive and type before it is compared with the
    // table, so the table's id may differ from the caller's.
    const u32 want = Port_ContentPackId(archive, u32(type), id);
    int ok = 0;
    for (u32 i = 0; i < count; i++) {
        if (toc[i].type != u32(type) || toc[i].id != want)
            continue;
        // Entry offsets count from the end of the table, not from the start of the file. The sum
        // is made in 64 bits and must fit the s32 that File_Seek takes.
        const u64 at = PackFile_TOCBytes(count) + toc[i].offset;
        DataPackFileHeader h;
        if (at <= 0x7FFFFFFFu && File_Seek(fd, s32(at), 0) >= 0 && File_Read(fd, sizeof h, &h) > 0) {
            PortData_PackHeader(fmt, &h, 20, 2, 20);
            memcpy(refs, h.refs, sizeof h.refs);
            if (songBank)
                *songBank = h.songBankOffset;
            ok = 1;
        }
        // The first matching entry decides. If its header can't be read, no later duplicate is
        // tried and refs and songBank stay untouched.
        break;
    }
    SDL_free(toc);
    File_Close(fd);
    return ok;
}

// Works depth first: a share pack's own references are loaded before the share pack itself. A
// reference that fails to load is left out and the walk goes on, so the caller gets no error from
// here.
void LoadShares(const char* archive, s32 type, u32 id, int depth)
{
    // A share enters the known list after its own references are done, so two shares that refer to
    // each other aren't caught by that list; this limit ends the recursion.
    if (depth >= 4)
        return;
    DataPackRef refs[2];
    if (!PackRefs(archive, type, id, refs, nullptr))
        return;
    const char* self = strrchr(archive, '/');
    self = self ? self + 1 : archive;
    for (const DataPackRef& r : refs) {
        char name[13];
        // The 12 name bytes may have no terminator, so one is added in the 13th.
        memcpy(name, r.name, 12);
        name[12] = 0;
        // Empty references are skipped, and so is a share pack that names itself. The reference
        // holds a bare archive name, so it is compared with the last part of the path.
        if (!name[0] || (type == DATAPACK_SHARE && r.id == id && strcmp(name, self) == 0))
            continue;
        bool known = false;
        for (int i = 0; i < s_numShares && !known; i++)
            known = s_shareIds[i] == r.id && strcmp(s_shareNames[i], name) == 0;
        if (known || s_numShares >= kMaxShares)
            continue;
        LoadShares(name, DATAPACK_SHARE, r.id, depth + 1);
        // The recursion above may have filled the table since the last test.
        if (s_numShares >= kMaxShares)
            continue;
        // The loader is given the table's copy, not the local name, which ends with this pass of
        // the loop. The row counts as taken after the load has succeeded.
        memcpy(s_shareNames[s_numShares], name, sizeof name);
        s_shareIds[s_numShares] = r.id;
        if (FileStreaming_LoadDataPack(s_shareNames[s_numShares], DATAPACK_SHARE, r.id, 0) >= 0) {
            Port_Log("viewer: share pack %s %u loaded first", name, r.id);
            s_numShares++;
        }
    }
}

// Equal texts share one copy, so loading from the same archive again uses no new row. Null means
// either a full table or no memory.
const char* InternName(const char* text)
{
    for (int i = 0; i < s_count; i++)
        if (strcmp(s_names[i], text) == 0)
            return s_names[i];
    if (s_count >= kMaxNames)
        return nullptr;
    char* copy = SDL_strdup(text);
    if (!copy)
        return nullptr;
    s_names[s_count++] = copy;
    return copy;
}

void EmptyPickList() { s.numDrawnGeom = 0; }

// The pick list goes with any pack; the shown pack and its selection with this one.
void ForgetShown(const VPack* vp)
{
    EmptyPickList();
    if (s.shown == vp) {
        s.shown = nullptr;
        s.selected[0] = 0;
        s.selectedIndex = -1;
    }
}

// A loaded pack takes its entry, gets its graph and becomes the shown one, nothing selected.
void Show(VPack* vp, DataPack* dp)
{
    vp->used = 1;
    vp->pack = dp;
    // Viewer_BuildGraph is given the entry alone, so the pack and its size are filled in before
    // the call.
    vp->size = dp->dataSize;
    Viewer_BuildGraph(vp);
    s.shown = vp;
    s.selected[0] = 0;
    s.selectedIndex = -1;
}

// The entry isn't reserved by this: it stays free until Show sets used, so no other entry may be
// taken in between.
VPack* FreeEntry()
{
    for (VPack& e : g_viewerPacks)
        if (!e.used)
            return &e;
    return nullptr;
}

void Unload(VPack* vp)
{
    ForgetShown(vp);
    // Viewer_AdoptPack sets the slot to -1. Such a pack belongs to a world, so the whole world is
    // unloaded instead of this one pack being released.
    if (vp->slot < 0) {
        ViewerWorld_Unload();
        return;
    }
    // Media, graph and other records of the pack are dropped while its data is still loaded. The
    // release needs slot and type, so the entry is cleared last.
    ViewerMedia_PackGoing(vp);
    Viewer_FreeGraph(vp);
    Viewer_ForgetPack(vp->pack);
    FileStreaming_ReleaseDataPack(u32(vp->slot), vp->type);
    FileStreaming_HeartBeat();
    *vp = VPack{};
}

void FullName(const VPack* vp, char* out, size_t size) { SDL_snprintf(out, size, "%s/%s", vp->archiveName, vp->name); }

// An archive a client names must stay below the data folder.
bool SafeArchive(const char* a)
{
    if (!a[0] || a[0] == '/' || a[0] == '\\')
        return false;
    // The cast to unsigned keeps UTF-8 bytes from 0x80 up from reading as negative and being taken
    // for control characters.
    for (const char* p = a; *p; p++)
        if (*p == ':' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return false;
    const char* part = a;
    while (true) {
        // Both slash kinds separate parts, and whole parts are compared: "a/../b" is refused,
        // while "a..b" passes.
        const size_t n = strcspn(part, "/\\");
        if (n == 2 && part[0] == '.' && part[1] == '.')
            return false;
        if (!part[n])
            return true;
        part += n + 1;
    }
}

struct Listing {
    JsonWriter* w;
    std::string root;
};

void ListArchive(Listing& l, std::string rel)
{
    // ListFolder passes names that end in one of the four-character extensions, so there is always
    // something to cut.
    rel.resize(rel.size() - 4);
    if (SDL_strncasecmp(rel.c_str(), "QPS/ENGLISH/", 12) == 0)
        rel.erase(0, 12);
    s32 fd;
    u32 fmt, count;
    FileTOCEntry* toc = ReadToc(rel.c_str(), &fd, &fmt, &count);
    if (!toc)
        return;
    // The entries are already in memory, so the file can close before they are written out.
    File_Close(fd);
    const char* base = strrchr(rel.c_str(), '/');
    base = base ? base + 1 : rel.c_str();
    for (u32 i = 0; i < count; i++) {
        char typeName[16], name[48], full[160];
        Viewer_PackTypeName(s32(toc[i].type), typeName, sizeof typeName);
        SDL_snprintf(name, sizeof name, "%s_%u", typeName, toc[i].id);
        // Built in the same form as FullName, so that Viewer_FindPack can tell whether the pack is
        // loaded.
        SDL_snprintf(full, sizeof full, "%s/%s", base, name);
        Jw_BeginObject(l.w, nullptr, 1);
        Jw_String(l.w, "archive", rel.c_str());
        Jw_String(l.w, "name", name);
        Jw_String(l.w, "type", typeName);
        Jw_Int(l.w, "typeId", toc[i].type);
        Jw_Int(l.w, "id", toc[i].id);
        Jw_String(l.w, "release", ReleaseName(fmt));
        Jw_String(l.w, "pack", full);
        Jw_Bool(l.w, "loaded", Viewer_FindPack(full) != nullptr);
        Jw_EndObject(l.w);
    }
    SDL_free(toc);
}

// At most six folders deep, as the conversion run walks, so a folder link
// that leads back up ends.
void ListFolder(Listing& l, const std::string& rel, int depth)
{
    const std::string path = l.root + "/" + rel;
    DIR* d = opendir(path.c_str());
    if (!d)
        return;
    while (const dirent* e = readdir(d)) {
        // Skips "." and ".." along with hidden names; without this the walk would re-enter its own
        // folder.
        if (e->d_name[0] == '.')
            continue;
        const std::string child = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        struct stat st;
        if (stat((l.root + "/" + child).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < kMaxWalkDepth)
                ListFolder(l, child, depth + 1);
            continue;
        }
        const size_t n = strlen(e->d_name);
        // Leaves out a file named just ".qgc" and keeps the extension test below from starting
        // before the name.
        if (n <= 4)
            continue;
        for (const char* ext : kExts)
            if (SDL_strcasecmp(e->d_name + n - 4, ext) == 0) {
                ListArchive(l, child);
                break;
            }
    }
    closedir(d);
}

} // namespace

const char* Viewer_PackTypeName(s32 type, char* buf, size_t size)
{
    if (type >= 0 && type < s32(DATAPACK_NUM_TYPES))
        SDL_strlcpy(buf, kTypeNames[type], size);
    else
        SDL_snprintf(buf, size, "type%d", type);
    return buf;
}

VPack* Viewer_FindPack(const char* name)
{
    if (SDL_strncmp(name, "base://", 7) == 0)
        name += 7;
    for (VPack& vp : g_viewerPacks) {
        if (!vp.used)
            continue;
        char full[160];
        FullName(&vp, full, sizeof full);
        if (SDL_strcasecmp(full, name) == 0)
            return &vp;
    }
    return nullptr;
}

void Viewer_WritePack(JsonWriter* w, const VPack* vp)
{
    char full[160], typeName[16];
    FullName(vp, full, sizeof full);
    u32 typed = 0, geometries = 0;
    for (u32 i = 0; i < vp->numNodes; i++) {
        typed += vp->nodes[i].kind == VNODE_TYPED;
        geometries += vp->nodes[i].kind == VNODE_GEOMETRY;
    }
    Jw_String(w, "pack", full);
    Jw_String(w, "archive", vp->archive);
    Jw_String(w, "type", Viewer_PackTypeName(vp->type, typeName, sizeof typeName));
    Jw_Int(w, "id", vp->id);
    Jw_String(w, "release", ReleaseName(vp->pack ? vp->pack->portFormat : 0));
    Jw_Int(w, "size", vp->size);
    Jw_Int(w, "numNodes", vp->numNodes);
    Jw_Int(w, "typed", typed);
    Jw_Int(w, "geometries", geometries);
    Jw_Int(w, "textures", vp->pack ? vp->pack->numTextures : 0);
    Jw_Int(w, "sounds", vp->pack ? vp->pack->numSounds : 0);
}

int Viewer_CmdPacks(const JsonNode*, JsonWriter* w, char* err)
{
    struct stat st;
    // Tested before the array is begun, so a failed request writes nothing to the reply.
    if (!g_port.dataDir || stat(g_port.dataDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        Viewer_Fail(err, "the packs of a disc image can't be listed: extract its files and pass the folder");
        return 0;
    }
    Listing l{w, g_port.dataDir};
    Jw_BeginArray(w, "packs", 0);
    ListFolder(l, "", 0);
    Jw_EndArray(w);
    return 1;
}

int Viewer_CmdLoad(const JsonNode* req, JsonWriter* w, char* err)
{
    static const char kUsage[] = "load takes archive, type (a name or number) and id, as packs lists them";
    const JsonNode* a = Json_Get(req, "archive");
    const JsonNode* t = Json_Get(req, "type");
    const JsonNode* i = Json_Get(req, "id");
    s64 type = -1, id = -1;
    if (t && t->type == JSON_STRING) {
        // A name is tried first, then a decimal number, so the string "3" and the number 3 both
        // pick "link", which has index 3.
        for (int k = 0; k < s32(DATAPACK_NUM_TYPES); k++)
            if (strcmp(t->string, kTypeNames[k]) == 0)
                type = k;
        if (type < 0) {
            char* end = nullptr;
            const long long v = strtoll(t->string, &end, 10);
            if (end != t->string)
                type = v;
        }
    } else if (t && t->type == JSON_NUMBER) {
        type = t->integer;
    }
    if (i && i->type == JSON_NUMBER)
        id = i->integer;
    if (!a || a->type != JSON_STRING || type < 0 || type >= DATAPACK_NUM_TYPES || id < 0 ||
        !SafeArchive(a->string)) {
        Viewer_Fail(err, "%s", kUsage);
        return 0;
    }
    const char* archive = a->string;
    char typeName[16];
    Viewer_PackTypeName(s32(type), typeName, sizeof typeName);
    if (type == DATAPACK_GEOMETRY || g_MaxStreamingDataPacks[type] == 0) {
        Viewer_Fail(err, "a %s pack is a world's quadrant: it loads with its world, not on its own", typeName);
        return 0;
    }
    DataPackRef refs[2];
    u32 songBank = 0;
    // The id is bounded before the cast, or 4294967296 would turn into pack 0. The references read
    // here are not used further; the song bank offset is, just before the load.
    if (strlen(archive) > 95 || id > 0xFFFFFFFFll || !PackRefs(archive, s32(type), u32(id), refs, &songBank)) {
        Viewer_Fail(err, "%s has no %s pack %lld", archive, typeName, static_cast<long long>(id));
        return 0;
    }
    const char* interned = InternName(archive);
    if (!interned) {
        Viewer_Fail(err, "out of memory, or 256 archive names were loaded (restart the viewer)");
        return 0;
    }
    const char* slash = strrchr(archive, '/');
    VPack want = {};
    SDL_strlcpy(want.archive, archive, sizeof want.archive);
    SDL_strlcpy(want.archiveName, slash ? slash + 1 : archive, sizeof want.archiveName);
    SDL_snprintf(want.name, sizeof want.name, "%s_%u", typeName, u32(id));
    char full[160];
    FullName(&want, full, sizeof full);

    // The checks above leave the loaded packs alone. From here on packs are unloaded, and a later
    // failure does not bring them back.
    ViewerWorld_Unload();
    EmptyPickList();
    // Loading a pack that is already held replaces it, and its entry becomes free for the search
    // below.
    if (VPack* same = Viewer_FindPack(full))
        Unload(same);
    VPack* vp = FreeEntry();
    if (!vp) {
        Viewer_Fail(err, "%d packs are loaded: unload one first", VIEWER_MAX_PACKS);
        return 0;
    }
    *vp = want;
    vp->type = s32(type);
    vp->id = u32(id);
    vp->slot = -1;
    // One pack of each type other than share is held at a time: a second car replaces the first,
    // while share packs add up.
    if (type != DATAPACK_SHARE)
        for (VPack& e : g_viewerPacks)
            if (e.used && &e != vp && e.type == type)
                Unload(&e);
    ViewerMedia_BeforeLoad(songBank != 0);
    LoadShares(interned, s32(type), u32(id), 0);
    const s32 slot = FileStreaming_LoadDataPack(interned, s32(type), u32(id), 0);
    DataPack* dp = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), s32(type), 1) : nullptr;
    if (!dp || !dp->base) {
        // A slot that was taken but gave no usable data must be handed back, or it would stay
        // occupied with no entry pointing to it.
        if (slot >= 0) {
            FileStreaming_ReleaseDataPack(u32(slot), s32(type));
            FileStreaming_HeartBeat();
        }
        *vp = VPack{};
        Viewer_Fail(err, "%s has no %s pack %lld, or it could not be loaded (see the game's log)", archive, typeName,
             static_cast<long long>(id));
        return 0;
    }
    vp->slot = slot;
    Show(vp, dp);
    g_viewerFrameNext = 1;
    Port_Log("viewer: loaded %s (%u nodes)", full, vp->numNodes);
    Viewer_WritePack(w, vp);
    return 1;
}

int Viewer_CmdUnload(const JsonNode* req, JsonWriter*, char* err)
{
    VPack* vp = Viewer_NeedPack(req, err);
    if (!vp)
        return 0;
    Unload(vp);
    return 1;
}

int Viewer_CmdLoaded(const JsonNode*, JsonWriter* w, char*)
{
    Jw_BeginArray(w, "packs", 0);
    for (VPack& vp : g_viewerPacks) {
        if (!vp.used)
            continue;
        Jw_BeginObject(w, nullptr, 1);
        Viewer_WritePack(w, &vp);
        Jw_Bool(w, "shown", s.shown == &vp);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
    return 1;
}

void Viewer_UnloadAll()
{
    // A pack of type world is left in place while a world is active.
    for (VPack& vp : g_viewerPacks)
        if (vp.used && !(vp.type == DATAPACK_WORLD && ViewerWorld_Active()))
            Unload(&vp);
}

// Unloads nothing. It empties the list LoadShares checks, so share packs are loaded again at the
// next request instead of being taken as present.
void Viewer_ForgetShares() { s_numShares = 0; }

// Makes an entry for a pack that was loaded elsewhere, without taking over its release. Returns
// null for a pack with no data, an unknown type or a full table.
VPack* Viewer_AdoptPack(const char* archive, s32 type, u32 id, DataPack* dp)
{
    if (!dp || !dp->base || type < 0 || type >= s32(DATAPACK_NUM_TYPES))
        return nullptr;
    VPack* vp = FreeEntry();
    if (!vp)
        return nullptr;
    *vp = VPack{};
    const char* slash = strrchr(archive, '/');
    SDL_strlcpy(vp->archive, archive, sizeof vp->archive);
    SDL_strlcpy(vp->archiveName, slash ? slash + 1 : archive, sizeof vp->archiveName);
    SDL_snprintf(vp->name, sizeof vp->name, "%s_%u", kTypeNames[type], id);
    vp->type = type;
    vp->id = id;
    vp->slot = -1;
    Show(vp, dp);
    return vp;
}

// The counterpart of Viewer_AdoptPack: the same clean-up as Unload, but without the streaming
// release, which stays with whoever loaded the pack.
void Viewer_DropPack(VPack* vp)
{
    ForgetShown(vp);
    ViewerMedia_PackGoing(vp);
    Viewer_FreeGraph(vp);
    Viewer_ForgetPack(vp->pack);
    *vp = VPack{};
}

// Returns p if size bytes from it lie inside the pack, else null; with no entry given there is no
// limit and p comes back as it is. In a pack of 0x100 bytes, 0x20 bytes at 0xF0 would end at 0x110
// and give null.
const void* Viewer_InPack(const VPack* vp, const void* p, u32 size)
{
    if (!p)
        return nullptr;
    if (!vp)
        return p;
    if (!vp->pack)
        return nullptr;
    const u8* base = vp->pack->base.get();
    const u8* q = static_cast<const u8*>(p);
    if (!base || q < base || size > vp->size || u64(q - base) + size > vp->size)
        return nullptr;
    return p;
}
