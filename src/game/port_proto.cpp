// port_proto.cpp -- the PS2 prototype's content made usable: its archives
// named by a leading "~", car loads and "proto://" links sent to them, its
// cars and tracks in the content numbers file by mode, and the car select's
// pictures from its picture pack.
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cara.h"
#include "component_watch.h"
#include "data_pack.h"
#include "iface_script.h"
#include "thing_kinds.h"
#include "world.h"
#include "file_streaming.h"
#include "fileio.h"
#include "jsonc.h"
#include "pack_hooks.h"
#include "port_content.h"
#include "port_proto.h"
#include "proto.h"

namespace {

constexpr u32 kProtoCars = 36;
constexpr s32 kNoRetail = -1;
// The retail car each prototype car stands for; its own three stand for none.
constexpr s32 s_retailOf[kProtoCars] = {0,  kNoRetail, 5,  3,  4,  17, 9,  1,  2,  6,  7,  8,
                                        kNoRetail, 10, 14, 15, 13, kNoRetail, 12, 16, 11, 18, 19, 20,
                                        21, 22, 23, 24, 25, 29, 27, 28, 26, 30, 31, 32};
// These must be the indices that hold kNoRetail above. SyncCars uses s_retailOf for the other cars
// without testing for it.
constexpr u32 s_ownCars[] = {1, 12, 17};
// In the order of s_ownCars, as OwnIndex's result indexes both.
constexpr const char* s_ownNames[] = {"Tarragon*", "Lantern 14 II*", "Harrow*"};

struct ProtoWorld {
    const char* group; // under "worlds_\sp_" ("mp_" for battle)
    // Also the end of the entry's key in the numbers file, so it must differ from row to row.
    const char* world;
    // The retail track that the entry's alias names.
    s32 track;
};
// Track numbers are written out because they have gaps: 26 is followed by 29, 33 by 39, 50 by 52
// and 53 by 55.
constexpr ProtoWorld s_worlds[] = {
    {"joyride_", "world1", 0},    {"joyride_", "world2", 1},    {"joyride_", "world3", 2},
    {"joyride_", "world4", 3},    {"joyride_", "world5", 4},    {"miss_", "world1l1", 5},
    {"miss_", "world1l2", 6},     {"miss_", "world1l3", 7},     {"miss_", "world2l1", 8},
    {"miss_", "world2l2", 9},     {"miss_", "world2l3", 10},    {"miss_", "world3l1", 11},
    {"miss_", "world3l2", 12},    {"miss_", "world3l3", 13},    {"miss_", "world4l1", 14},
    {"miss_", "world4l2", 15},    {"miss_", "world4l3", 16},    {"miss_", "world5l1", 17},
    {"miss_", "world5l2", 18},    {"battle_", "bat1_l1", 19},   {"battle_", "bat2_l9", 20},
    {"battle_", "bat3_l6", 21},   {"battle_", "bat4_l1", 22},   {"battle_", "bat5_l1", 23},
    {"battle_", "bat6_l6", 24},   {"battle_", "bat7_l1", 25},   {"battle_", "bat8_l1", 26},
    {"drag_", "race1l2", 29},     {"drag_", "race2l2", 30},     {"drag_", "race3l2", 31},
    {"drag_", "race4l2", 32},     {"drag_", "race5l2", 33},     {"chal1_", "ch1_l2", 39},
    {"chal1_", "ch1_l3", 40},     {"chal1_", "ch2_l1", 41},     {"chal1_", "ch1_l8", 42},
    {"chal1_", "ch1_l4", 43},     {"chal1_", "ch1_l5", 44},     {"chal1_", "ch1_l6", 45},
    {"chal1_", "ch2_l2", 46},     {"chal1_", "ch2_l4", 47},     {"chal1_", "ch5_l1", 48},
    {"chal1_", "ch5_l2", 49},     {"chal1_", "ch1_l7", 50},     {"chal1_", "ch5_l3", 52},
    {"chal1_", "ch5_l5", 53},     {"chal1_", "ch5_l4", 55},     {"chal1_", "ch2_l3", 56},
};
static_assert(std::size(s_worlds) == 48);

constexpr u32 kMaxNames = 16;
// Names made by Port_ProtoArchive, each with its leading "~". Callers hold these pointers, so an
// entry must stay allocated and unchanged.
char* s_names[kMaxNames];
u32 s_numNames;

// The car select's picture pack.
DataPack s_pictures;
// Wanted is set by Port_ProtoInit; loaded means that a load was tried, whether or not it worked.
bool s_picturesWanted, s_picturesLoaded;

// The car's place in s_ownCars, or -1 for one that stands for a retail car.
s32 OwnIndex(u32 car)
{
    for (u32 i = 0; i < std::size(s_ownCars); i++)
        if (s_ownCars[i] == car)
            return s32(i);
    return -1;
}

// ---------------------------------------------------------------------------
// The numbers file.

JsonNode* NewText(const std::string& text) { return Json_NewString(text.c_str()); }

// Strings, booleans and whole numbers can be equal; other kinds count as different, so SetMember
// writes them anew.
bool SameValue(const JsonNode* a, const JsonNode* b)
{
    if (a->type != b->type)
        return false;
    if (a->type == JSON_STRING)
        return strcmp(a->string, b->string) == 0;
    if (a->type == JSON_BOOL)
        return (a->boolean != 0) == (b->boolean != 0);
    return a->type == JSON_NUMBER && a->isInteger && b->isInteger && a->integer == b->integer;
}

// Member `key` set to `value` (taken; null: the member goes): one already
// holding it stays where it is, a changed one moves to the end.
bool SetMember(JsonNode* entry, const char* key, JsonNode* value)
{
    const JsonNode* now = Json_Get(entry, key);
    if (value && now && SameValue(now, value)) {
        // The value belongs to this function from the call on, so it is freed when the entry
        // already holds an equal one.
        Json_Free(value);
        return false;
    }
    bool changed = false;
    // A parsed object can hold the same key more than once, so removal goes on until none is left.
    while (Json_RemoveMember(entry, key))
        changed = true;
    if (value) {
        Json_Append(entry, value, key);
        changed = true;
    }
    return changed;
}

JsonNode* Section(JsonNode* root, const char* name)
{
    JsonNode* s = Json_Get(root, name);
    // A member of the wrong kind can't hold entries, so it is dropped with its duplicates and an
    // empty object takes its place.
    if (s && s->type != JSON_OBJECT) {
        while (Json_RemoveMember(root, name)) {
        }
        s = nullptr;
    }
    return s ? s : Json_ObjectMember(root, name);
}

// The next free number of a section: past "next"'s member, `floor` and every entry's number.
s64 NextNumber(const JsonNode* root, const JsonNode* section, const char* name, u32 floor)
{
    // With "next" at 40, a floor of 36 and an entry numbered 44 the result is 45. Entries without
    // a number read as -1 and don't count.
    s64 next = Json_GetInt(Json_Get(root, "next"), name, 0);
    if (next < s64(floor))
        next = floor;
    for (const JsonNode* e = section->child; e; e = e->next) {
        const s64 n = Json_GetInt(e, "number", -1);
        if (n >= next)
            next = n + 1;
    }
    return next;
}

// "next"'s member `name` raised to `next` when lower or absent.
void RaiseNext(JsonNode* root, const char* name, s64 next)
{
    JsonNode* nextNode = Section(root, "next");
    // An absent member reads as -1, so even a `next` of 0 gets written. The stored number is not
    // lowered here, which keeps numbers once given from being handed out again.
    if (nextNode && Json_GetInt(nextNode, name, -1) < next)
        SetMember(nextNode, name, Json_NewInt(next));
}

// The entry `key` of a section; a missing one is made only when `make`, numbered `*next`.
JsonNode* Entry(JsonNode* section, const std::string& key, bool make, s64* next, bool* changed)
{
    JsonNode* e = Json_Get(section, key.c_str());
    if (e && e->type == JSON_OBJECT)
        return e;
    // A member of that key that is no object is left alone, and the caller skips it.
    if (e || !make)
        return nullptr;
    e = Json_NewObject();
    if (!e)
        return nullptr;
    // The number is given only at creation. An entry found above keeps the one it has, so a later
    // change of mode does not renumber it.
    Json_Append(e, Json_NewInt(*next), "number");
    Json_Append(section, e, key.c_str());
    ++*next;
    *changed = true;
    return e;
}

// One section of the file being brought up to date: its entries, its next
// free number (from `floor` on) and whether any entry changed.
struct SectionSync {
    JsonNode* root;
    const char* name;
    JsonNode* section;
    s64 next = 0;
    bool changed = false;

    SectionSync(JsonNode* r, const char* n, u32 floor) : root(r), name(n), section(Section(r, n))
    {
        if (section)
            next = NextNumber(r, section, n, floor);
    }
    // Entry gets `next` and `changed` by address, so making an entry both uses up a number and
    // marks the section for writing.
    JsonNode* EntryOf(const std::string& key, bool make) { return Entry(section, key, make, &next, &changed); }
    void Set(JsonNode* entry, const char* key, JsonNode* value) { changed |= SetMember(entry, key, value); }
    // "next"'s member raised when anything changed; whether anything did.
    bool Done()
    {
        // With nothing changed, "next" stays untouched too, and Port_ProtoSyncLock can leave the
        // file as it is.
        if (changed)
            RaiseNext(root, name, next);
        return changed;
    }
};

// Mode 2 wants all 36 cars, modes 1 and 3 just the prototype's own three, and other modes none.
// Entries already in the file are brought up to date even when not wanted.
bool SyncCars(JsonNode* root, s32 mode)
{
    SectionSync s(root, "cars", Port_ContentCount(PORT_CONTENT_CAR));
    if (!s.section)
        return false;
    u32 order[kProtoCars];
    u32 n = 0;
    // The three own cars are handled first, so in a new file they get the lowest numbers.
    for (u32 own : s_ownCars)
        order[n++] = own;
    for (u32 c = 0; c < kProtoCars; c++)
        if (OwnIndex(c) < 0)
            order[n++] = c;
    for (u32 car : order) {
        const s32 own = OwnIndex(car);
        const bool make = mode == 2 || ((mode == 1 || mode == 3) && own >= 0);
        char key[48];
        snprintf(key, sizeof key, "uid://ps2proto-car-%u", car);
        JsonNode* e = s.EntryOf(key, make);
        if (!e)
            continue;
        char text[96];
        // Car 2 gets the alias car_5 and the data link car_2. An own car has no retail
        // counterpart, so its alias is car_0.
        snprintf(text, sizeof text, "base://FK_Cars/car_%d", own >= 0 ? 0 : s_retailOf[car]);
        s.Set(e, "alias", NewText(text));
        snprintf(text, sizeof text, "proto://FK_Cars/car_%u", car);
        s.Set(e, "data", NewText(text));
        // Null removes the member: an own car has a name and no suffix, the others a suffix and no
        // name of their own.
        s.Set(e, "name", own >= 0 ? NewText(s_ownNames[own]) : nullptr);
        s.Set(e, "suffix", own >= 0 ? nullptr : NewText(" (prototype)"));
        // Car 0's picture is texture 19 and car 35's is 54. The link has the form that
        // Port_ProtoTexture reads back.
        snprintf(text, sizeof text, "proto://FK_IPack/interface_%d/texture/%u", 3, car + 19);
        s.Set(e, "thumbnail", NewText(text));
        s.Set(e, "source", NewText("prototype"));
        s.Set(e, "unlocked", Json_NewBool(1));
        // An unwanted entry is switched off rather than removed, so it still has its number when
        // the mode changes back.
        s.Set(e, "active", Json_NewBool(make));
    }
    return s.Done();
}

// Tracks are made and active in mode 2 alone. In other modes, entries already present are kept but
// switched off.
bool SyncTracks(JsonNode* root, s32 mode)
{
    SectionSync s(root, "tracks", Port_ContentBaseCount(PORT_CONTENT_TRACK));
    if (!s.section)
        return false;
    for (const ProtoWorld& w : s_worlds) {
        JsonNode* e = s.EntryOf(std::string("uid://ps2proto-track-") + w.world, mode == 2);
        if (!e)
            continue;
        char text[96];
        snprintf(text, sizeof text, "base://mcp/track/%d", w.track);
        s.Set(e, "alias", NewText(text));
        // The row "battle_", "bat1_l1" becomes ~worlds_\mp_\battle_\bat1_l1, where the "~" marks
        // the prototype's archive.
        const std::string path = std::string("worlds_\\") + (strcmp(w.group, "battle_") == 0 ? "mp_" : "sp_") +
                                 "\\" + w.group + "\\" + w.world;
        snprintf(text, sizeof text, "%c%s", '~', path.c_str());
        s.Set(e, "world", NewText(text));
        s.Set(e, "suffix", NewText(" (prototype)"));
        s.Set(e, "source", NewText("prototype"));
        s.Set(e, "unlocked", Json_NewBool(1));
        s.Set(e, "active", Json_NewBool(mode == 2));
    }
    return s.Done();
}

// The text goes to a temporary file that then replaces the real one, so a failed write leaves the
// old file whole. A writer that failed while building its text writes nothing.
bool WriteWhole(const char* path, const JsonWriter& w)
{
    if (w.failed)
        return false;
    const std::string tmp = std::string(path) + ".tmp";
    if (!Port_WriteFileSynced(tmp.c_str(), w.buf, w.len))
        return false;
    if (Port_ReplaceFile(tmp.c_str(), path))
        return true;
    // The replacement failed, so the temporary file is not left lying beside the old one.
    remove(tmp.c_str());
    return false;
}

// ---------------------------------------------------------------------------
// The car select's pictures.

bool LoadPictures()
{
    // Once a load was tried, its outcome is the answer to later calls without touching the disk
    // again.
    if (!s_picturesWanted || s_picturesLoaded)
        return s_picturesLoaded && s_pictures.base;
    // Refused while the loading thread runs. Nothing is marked as tried, so a later call can still
    // load the pictures.
    if (IsLoadingThreadRunning())
        return false;
    // Marked before the load, so a failure isn't repeated on each picture asked for.
    s_picturesLoaded = true;
    // Sound loading is off for this pack only; the earlier setting is put back whether or not the
    // load works.
    const u8 sounds = g_bSoundLoadingEnabled;
    DataPack_EnableLoadingSounds(0);
    const char* archive = Port_ProtoArchive("FK_IPack");
    const s32 ok = archive ? DataPack_LoadFile(archive, &s_pictures, DATAPACK_INTERFACE, 3) : 0;
    DataPack_EnableLoadingSounds(s8(sounds));
    if (ok && s_pictures.base) {
        DataPack_RefreshPtrs(&s_pictures);
        Port_Log("prototype: its car select's pictures loaded (%u textures)", s_pictures.numTextures);
        return true;
    }
    Port_Log("prototype: its car select's pictures can't be loaded");
    // Clears what a failed load may have left, so the base test at the top answers false from now
    // on.
    s_pictures = DataPack{};
    return false;
}

// ---------------------------------------------------------------------------
// The prototype's car packs.

// Whether the prototype's position readout is shown; asked once a run.
bool DebugHud()
{
    static const bool on = [] {
        const char* env = Port_Env("ZOLT_PROTO_DEBUGHUD");
        // The environment wins over the setting, even when it says 0. Base 0 lets both be written
        // in decimal or as 0x hex.
        if (env)
            return strtol(env, nullptr, 0) != 0;
        char* setting = Port_ProtoSetting("proto_debughud");
        const bool set = setting && strtol(setting, nullptr, 0) != 0;
        SDL_free(setting);
        return set;
    }();
    return on;
}

// A record the adjustment reaches by handle: inside the pack's data and on
// its alignment, or null (logged once a pack).
template <class T> T* InPack(const DataPack* pack, u32 h, u64 count, bool* logged, const char* what)
{
    // `count` is 64 bits wide, so a large count from the pack doesn't wrap the size being checked.
    if (h && h % alignof(T) == 0 && DataPack_HoldsRange(pack, h, count * sizeof(T)))
        return Port_Resolve<T>(h);
    // A zero handle means that the record isn't there and is passed over silently. The shared flag
    // keeps a badly broken pack to a single log line.
    if (h && !*logged) {
        Port_Log("prototype: a car's %s lies outside its pack, skipped", what);
        *logged = true;
    }
    return nullptr;
}

void AdjustCameras(const DataPack* pack, const u32 list[2], bool* logged)
{
    // list[0] is the number of cameras, taken as 16 at most, and list[1] the handle of their
    // 12-byte entries.
    const u32 n = list[0] < 16 ? list[0] : 16;
    u8* entries = InPack<u8>(pack, list[1], 12 * u64(n), logged, "cameras");
    if (!entries)
        return;
    static const f32 kChase[6] = {75.0f, 25.0f, 3.6f, 40.0f, 20.0f, 0.235f};
    for (u32 i = 0; i < n; i++) {
        u8* e = entries + 12 * i;
        u32 params;
        // Copied bytewise, since the entries were checked as plain bytes and may not lie on a
        // 4-byte boundary.
        memcpy(&params, e + 4, 4);
        // Only kind 1 with parameters is converted. It becomes kind 0 below, so going over the
        // same list a second time changes nothing.
        if (e[0] != 1 || !params)
            continue;
        f32* p = InPack<f32>(pack, params, 6, logged, "camera");
        if (!p)
            continue;
        // Done after the parameters were found inside the pack; otherwise the camera would change
        // kind and keep values meant for the old one.
        e[0] = 0;
        memcpy(p, kChase, sizeof kChase);
    }
}

// The prototype's position readout in a heads-up layout: marked for the
// debug display, or emptied.
void AdjustHud(const DataPack* pack, CarAHud* hud, u32 layout, bool* logged)
{
    const InterfaceHeader* h = InPack<InterfaceHeader>(pack, layout, 1, logged, "heads-up layout");
    // The cap turns away a layout with an absurd object count before its objects are looked up.
    if (!h || h->numObjects > 1024)
        return;
    IfaceObjectDef* objects = InPack<IfaceObjectDef>(pack, h->objects.v, h->numObjects, logged, "heads-up objects");
    for (u32 i = 0; objects && i < h->numObjects; i++) {
        const IfaceObjectDef& o = objects[i];
        if (o.type != IFACE_DEF_TEXT || o.role != 19)
            continue;
        // The path runs from object to text record to string table to string, and each step is
        // checked against the pack before the next one is read.
        const IfaceText* t = InPack<IfaceText>(pack, o.sub, 1, logged, "heads-up text");
        const u32* strings = t ? InPack<u32>(pack, t->strings.v, 1, logged, "heads-up strings") : nullptr;
        // Two characters are asked for because both are compared: the readout is known by its text
        // starting with "X:".
        char* text = strings ? InPack<char>(pack, strings[0], 2, logged, "heads-up string") : nullptr;
        if (!text || text[0] != 'X' || text[1] != ':')
            continue;
        if (DebugHud())
            hud->prototype = PROTOTYPE_HUD_WORD;
        else
            text[0] = 0;
    }
}

} // namespace

// Gives the same pointer for the same name whatever its case, so a name is allocated once. Null
// when there is no name, the table of 16 is full or memory runs out.
const char* Port_ProtoArchive(const char* name)
{
    if (!name)
        return nullptr;
    // The + 1 skips the stored "~", as callers pass the plain name.
    for (u32 i = 0; i < s_numNames; i++)
        if (SDL_strcasecmp(s_names[i] + 1, name) == 0)
            return s_names[i];
    if (s_numNames == kMaxNames)
        return nullptr;
    char* made = nullptr;
    if (SDL_asprintf(&made, "~%s", name) < 0)
        return nullptr;
    s_names[s_numNames++] = made;
    return made;
}

// Puts "~" before both names in place, so "FK_Cars" becomes "~FK_Cars". A name already marked is
// left alone, so a second call does no harm.
void Port_ProtoRefs(DataPackRef* refs)
{
    for (u32 i = 0; i < 2; i++) {
        char* name = refs[i].name;
        // Bounded because a name may fill its array without a closing zero.
        const size_t len = strnlen(name, sizeof refs[i].name);
        if (len == 0 || name[0] == '~' || len > 10)
            continue;
        // The two ranges overlap by all but one character, which memcpy doesn't allow.
        memmove(name + 1, name, len);
        name[0] = '~';
        // The closing zero moves one place along and is written only when it still fits.
        if (len + 1 < sizeof refs[i].name)
            name[len + 1] = 0;
    }
}

// In mode 3 a retail car load is turned into one of the prototype's. In all other cases `id` comes
// back unchanged and *source is the archive passed in.
u32 Port_ProtoReplacement(const char* archive, u32 type, u32 id, const char** source)
{
    *source = archive;
    if (Port_ProtoMode() != 3 || type != 0 || !archive)
        return id;
    // Reduces the path to what follows the last slash of either kind, so the archive is known in
    // any folder.
    const char* file = archive;
    for (const char* p = archive; *p; p++)
        if (*p == '/' || *p == '\\')
            file = p + 1;
    if (SDL_strcasecmp(file, "FK_Cars") != 0)
        return id;
    // s_retailOf is indexed by prototype car, so the retail number is searched for: id 5 is found
    // at car 2. An id that isn't in the table stays retail.
    for (u32 car = 0; car < kProtoCars; car++)
        if (s_retailOf[car] >= 0 && u32(s_retailOf[car]) == id) {
            const char* proto = Port_ProtoArchive("FK_Cars");
            // Archive and number must change together: with no name for the archive, the retail
            // pair stays.
            if (!proto)
                return id;
            *source = proto;
            return car;
        }
    return id;
}

u32 Port_ProtoLink(const char* link, u32 type, u32 id, const char** source)
{
    if (!link || strncmp(link, "proto://", 8) != 0)
        return id;
    const char* archive = link + 8;
    const char* slash = strchr(archive, '/');
    const char* under = strrchr(link, '_');
    if (!slash || slash == archive || !under || under < slash || !under[1])
        return id;
    u64 n = 0;
    for (const char* p = under + 1; *p; p++) {
        // The size test comes before the multiplication, which keeps the 64-bit sum from
        // overflowing however many digits follow; the exact 32-bit limit is checked after the
        // loop.
        if (*p < '0' || *p > '9' || n > 0xFFFFFFFFu)
            return id;
        n = n * 10 + u32(*p - '0');
    }
    if (n > 0xFFFFFFFFu)
        return id;
    const std::string name(archive, size_t(slash - archive));
    const char* proto = Port_ProtoArchive(name.c_str());
    if (!proto)
        return id;
    *source = proto;
    return u32(n);
}

void Port_ProtoSyncLock(const char* path)
{
    if (!path)
        return;
    const s32 mode = Port_ProtoMode();
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    JsonNode* root = nullptr;
    if (exists) {
        size_t size = 0;
        void* text = SDL_LoadFile(path, &size);
        root = text ? Json_Parse(static_cast<const char*>(text), size, nullptr, 0) : nullptr;
        SDL_free(text);
        // An existing file that doesn't parse is left as it is. Starting anew would lose the
        // entries and numbers it holds.
        if (!root || root->type != JSON_OBJECT) {
            Json_Free(root);
            Port_Log("prototype: %s isn't readable; its entries aren't added to it", path);
            return;
        }
    } else {
        // Mode 0 makes no new file, but an existing one still goes through the steps below, which
        // switch the prototype's entries off.
        if (mode == 0)
            return;
        root = Json_NewObject();
        if (!root)
            return;
        Json_Append(root, Json_NewInt(1), "format_version");
    }
    const bool cars = SyncCars(root, mode);
    const bool tracks = SyncTracks(root, mode);
    if (tracks && !cars) {
        // Any change raises "next"'s car number too.
        const JsonNode* cs = Json_Get(root, "cars");
        RaiseNext(root, "cars", cs ? NextNumber(root, cs, "cars", Port_ContentCount(PORT_CONTENT_CAR)) : 0);
    }
    // Unchanged content isn't rewritten.
    if (cars || tracks) {
        JsonWriter w;
        Jw_Init(&w);
        Jw_Node(&w, nullptr, root);
        Jw_Raw(&w, "\n");
        if (WriteWhole(path, w))
            Port_Log("prototype: %s brought up to date for mode %s", path, Port_ProtoModeKey(mode));
        else
            Port_Log("prototype: can't write %s", path);
        Jw_Free(&w);
    }
    Json_Free(root);
}

// Only finds out whether the picture pack will be needed, by looking for a car whose thumbnail
// points into it. The load itself waits for the first Port_ProtoTexture call.
void Port_ProtoInit()
{
    if (Port_ProtoMode() == 0 || s_picturesLoaded)
        return;
    const u32 count = Port_ContentCount(PORT_CONTENT_CAR);
    // Starts past the base cars, so just the added ones are looked at.
    for (u32 i = Port_ContentBaseCount(PORT_CONTENT_CAR); i < count; i++) {
        const char* thumbnail = nullptr;
        if (Port_ContentLook(PORT_CONTENT_CAR, i, nullptr, nullptr, &thumbnail) && thumbnail &&
            strncmp(thumbnail, "proto://FK_IPack/", 17) == 0) {
            s_picturesWanted = true;
            return;
        }
    }
}

// Turns the rest of a picture link into a loaded texture's id: "interface_3/texture/19" is entry
// 19 of the pack's id table. -1 means that there is no picture, be it a bad link or a pack not
// loaded yet.
s32 Port_ProtoTexture(const char* archive, const char* rest)
{
    if (!archive || !*archive || SDL_strcasecmp(archive + 1, "FK_IPack") != 0 || !rest)
        return -1;
    constexpr char kHead[] = "interface_3/texture/";
    // sizeof counts the closing zero too, hence the - 1. At least one character must follow the
    // head.
    if (strncmp(rest, kHead, sizeof kHead - 1) != 0 || !rest[sizeof kHead - 1])
        return -1;
    u64 texture = 0;
    for (const char* p = rest + sizeof kHead - 1; *p; p++) {
        if (*p < '0' || *p > '9' || texture > 0xFFFF)
            return -1;
        texture = texture * 10 + u32(*p - '0');
    }
    // The load is asked for after the link has been checked, so a malformed link doesn't set it
    // off.
    if (!LoadPictures() || texture >= s_pictures.numTextures)
        return -1;
    const u16* ids = s_pictures.textureIDs.get();
    return ids ? s32(ids[texture]) : -1;
}

// Adjusts a prototype car pack in memory right after its load: cameras, damage, reflection,
// heads-up layouts, view height and some bytes tied to its sounds. Other packs are left alone.
void Port_ProtoPackLoaded(DataPack* pack, const char*, u32 type, u32)
{
    WatchCall("Port_ProtoPackLoaded");
    // Eight bytes is the least that holds the two head words read below.
    if (!pack || !pack->portProto || type != DATAPACK_CAR || !pack->base || pack->dataSize < 8)
        return;
    bool logged = false;
    const u32* head = reinterpret_cast<const u32*>(pack->base.get());
    // At most 4 rows are used. Each row is two words, the first being the handle of a car record.
    const u32 count = head[0] < 4 ? head[0] : 4;
    const u32* rows = InPack<u32>(pack, head[1], 2 * u64(count), &logged, "table");
    bool anyCar = false;
    for (u32 i = 0; rows && i < count; i++) {
        CarAInfo* car = InPack<CarAInfo>(pack, rows[2 * i], 1, &logged, "record");
        if (!car)
            continue;
        anyCar = true;
        if (CarAEngine* engine = InPack<CarAEngine>(pack, car->engine.v, 1, &logged, "engine")) {
            AdjustCameras(pack, engine->cameras, &logged);
            AdjustCameras(pack, engine->splitCameras, &logged);
        }
        // The test for 99 comes first, so a car with another damage percentage keeps both of its
        // values.
        if (car->damagePercent == 99) {
            car->damagePercent = 75;
            car->damageLevel = 20;
        }
        car->reflectionGeom = {};
        // The three layouts share one heads-up record, so the mark set by AdjustHud holds for the
        // car as a whole.
        if (CarAHud* hud = InPack<CarAHud>(pack, car->hud.v, 1, &logged, "heads-up record"))
            for (u32 layout : {hud->layout1, hud->layout2, hud->layout4})
                if (layout)
                    AdjustHud(pack, hud, layout, &logged);
        // Just an exact zero is replaced; a pack that brings its own value keeps it.
        if (car->viewOffset[1] == 0.0f)
            car->viewOffset[1] = 2.0f;
    }
    // Without one readable car record the pack isn't laid out as expected, so its sound bytes stay
    // untouched too.
    if (!anyCar)
        return;
    const DataPackPair* relocs = pack->soundRelocs.get();
    u8* data = pack->base.get();
    for (u32 i = 0; relocs && i < pack->numSoundRelocs; i++) {
        const u32 k = relocs[i].slot;
        // The byte changed lies 20 before the slot: slot 120 turns a 2 at offset 100 into 1.
        // Testing k >= 20 first keeps the unsigned subtraction from wrapping.
        if (k >= 20 && k - 20 < pack->dataSize && data[k - 20] == 2)
            data[k - 20] = 1;
    }
}
