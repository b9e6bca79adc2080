// port_viewer_level.cpp -- the viewer's level commands on the held world:
// level files applied and dropped, the world's records listed, the cars'
// envelope box reported and saved, start places and the lanes ahead of them
// checked against the terrain, the quadrant of a point, and the author's
// marks drawn into the world overlay.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "components.h"
#include "data_pack.h"
#include "fileio.h"
#include "math3d.h"
#include "port_level.h"
#include "port_spawn_box.h"
#include "port_viewer_local.h"
#include "world.h"

namespace {

constexpr u32 kMaxMarks = 256;
// Also passed on as the record count when a table is checked, so a longer table is shown up to
// this point.
constexpr u32 kMaxListed = 65536; // records listed of one table, whatever its count says

// One drawn mark. `kind` is 's' sphere, 'a' arrow, 'l' line, 'b' start box or 'c' cross. `to` is
// used by lines alone. `radius` is also the arrow's length and the cross's size, and 0 there means
// the default for that kind.
struct Mark {
    char kind;
    f32 pos[3], to[3];
    f32 radius, rotY;
    u8 rgb[3];
};
Mark s_marks[kMaxMarks];
u32 s_numMarks;
// Whether the level's volumes are drawn. The "level" command sets it, and it stays as set when the
// world goes away. The marks don't depend on it.
int s_levelOverlay = 1;

// Describes a world table by field offsets, so that one piece of code can read them all. With
// `slots` the array holds 4-byte handles to the records instead of the records, and `size` is the
// size of a handle.
struct Table {
    const char* name;
    u32 countOff, arrayOff; // fields of World
    u32 size;
    bool slots;
};
// The order is tied to kSchemas in FindTableRecord, which is indexed by position here. A slot
// table's record type is picked by the first letter of its name ('v' or not), so another slot
// table needs more than a new row.
const Table s_tables[] = {
    {"tileCars", offsetof(World, numTileCars), offsetof(World, tileCars), 96, false},
    {"tilePaths", offsetof(World, numTilePaths), offsetof(World, tilePaths), 32, false},
    {"quads", offsetof(World, numQuads), offsetof(World, quads), 80, false},
    {"teleporters", offsetof(World, numTeleporters), offsetof(World, teleporters), 112, false},
    {"tileCreatures", offsetof(World, numTileCreatures), offsetof(World, tileCreatures), 64, false},
    {"variables", offsetof(World, numVariables), offsetof(World, variables), 4, true},
    {"timers", offsetof(World, numTimers), offsetof(World, timers), 4, true},
    {"objectives", offsetof(World, numObjectives), offsetof(World, objectives), 8, false},
    {"volumes", offsetof(World, numVolumes), offsetof(World, volumes), 48, false},
};
// The position in this list is the `which` number for ContentsOf and FindQuadContents, and the
// element schemas there follow the same order.
const char* const s_quadTables[] = {"instances", "items", "fxPoints"}; // in ContentsOf's order

World* TheWorld() { return g_worldData.world.get(); }

u32 Field(const World* wd, u32 off)
{
    u32 v;
    memcpy(&v, reinterpret_cast<const u8*>(wd) + off, 4);
    return v;
}

bool Shown() { return ViewerWorld_Active() && g_viewer.shown && g_viewer.shown->type == s32(DATAPACK_WORLD); }

bool NeedShown(const char* cmd, char* err)
{
    if (Shown())
        return true;
    Viewer_Fail(err, "%s needs a world shown (world)", cmd);
    return false;
}

// Wants an array of exactly `count` finite numbers. On false, `out` may already hold the first
// few, so callers must not use it.
bool Numbers(const JsonNode* n, f32* out, int count)
{
    if (!n || n->type != JSON_ARRAY || n->count != count)
        return false;
    for (int i = 0; i < count; i++) {
        const JsonNode* e = Json_At(n, i);
        if (!e || e->type != JSON_NUMBER || !std::isfinite(e->number))
            return false;
        out[i] = f32(e->number);
    }
    return true;
}

void WritePos(JsonWriter* w, const char* key, const Vector4& p)
{
    Jw_BeginArray(w, key, 1);
    Jw_Float(w, nullptr, p.x);
    Jw_Float(w, nullptr, p.y);
    Jw_Float(w, nullptr, p.z);
    Jw_EndArray(w);
}

// A quadrant's contents table `which` (0 instances, 1 items, 2 effect points).
const u8* ContentsOf(const WorldQuad& q, int which, u32* n)
{
    *n = 0;
    // The contents record is checked as one element before its counts are trusted for anything.
    const QuadContents* c = World_Table<const QuadContents>(q.contents, 1);
    if (!c)
        return nullptr;
    const u32 count = which == 0 ? c->numInstances : which == 1 ? c->numItems : c->numFxPoints;
    const u32 table = which == 0 ? c->instances.v : which == 1 ? c->items.v : c->fxPoints.v;
    // The cut count is both checked and returned. A table claiming 100000 records is tested for
    // 65536 of them, and if that range isn't good the result is null with *n 0.
    const u32 listed = SDL_min(count, kMaxListed);
    const u8* t = listed ? static_cast<const u8*>(World_PackTable(table, listed, 64)) : nullptr;
    *n = t ? listed : 0;
    return t;
}

// The world's records and an applied level's grown arrays all lie in the
// world pack or a level's block; anything else is not listed.
const u8* WorldTable(const World* wd, const Table& t, u32* n)
{
    // As in ContentsOf, the count is cut first and that much of the array is then checked. For
    // slot tables this covers the handles alone; the record behind each handle is checked by the
    // caller.
    const u32 count = SDL_min(Field(wd, t.countOff), kMaxListed);
    const u32 h = Field(wd, t.arrayOff);
    const u8* p = count ? static_cast<const u8*>(World_PackTable(h, count, t.slots ? 4 : t.size)) : nullptr;
    *n = p ? count : 0;
    return p;
}

// A record of the pack as a value: a damaged handle may leave it off its alignment.
template <class T> T Copy(const u8* rec)
{
    T v;
    memcpy(static_cast<void*>(&v), rec, sizeof v);
    return v;
}

// Writes the few fields worth listing for a table. Tables without a branch here, such as quads or
// objectives, add nothing, and their entries consist of the path alone.
void Entry(JsonWriter* w, const char* table, const u8* rec)
{
    if (strcmp(table, "tileCars") == 0) {
        const TileCar t = Copy<TileCar>(rec);
        WritePos(w, "pos", t.pos);
        Jw_Float(w, "rotY", t.rotY);
        Jw_Int(w, "port", t.port);
    } else if (strcmp(table, "volumes") == 0) {
        const WorldVolume v = Copy<WorldVolume>(rec);
        Jw_String(w, "shape", v.shape == 1 ? "sphere" : "bsp");
        Jw_Int(w, "type", v.type);
        Jw_Int(w, "enabled", v.enabled);
        // The centre and radius are written for spheres only. The record holds the squared radius,
        // so 25 is written as 5, and zero or less as 0.
        if (v.shape == 1) {
            WritePos(w, "pos", v.center);
            Jw_Float(w, "radius", v.radiusSq > 0 ? std::sqrt(v.radiusSq) : 0);
        }
    } else if (strcmp(table, "tileCreatures") == 0 || strcmp(table, "instances") == 0 ||
               strcmp(table, "fxPoints") == 0) {
        // In these three records the position comes first, so the start of the record can be read
        // as a vector.
        WritePos(w, "pos", Copy<Vector4>(rec));
    } else if (strcmp(table, "items") == 0) {
        const QuadItem it = Copy<QuadItem>(rec);
        WritePos(w, "pos", it.pos);
        Jw_Int(w, "id", it.id);
    } else if (strcmp(table, "teleporters") == 0) {
        // The fourth row of the teleporter's matrix is its position.
        WritePos(w, "pos", Copy<Teleporter>(rec).mtx.v[3]);
    } else if (strcmp(table, "timers") == 0) {
        const WorldTimer t = Copy<WorldTimer>(rec);
        Jw_Float(w, "time", t.time);
        Jw_Int(w, "type", t.type);
        Jw_Int(w, "countUp", t.countUp);
    } else if (strcmp(table, "variables") == 0) {
        const WorldVariable v = Copy<WorldVariable>(rec);
        Jw_Float(w, "value", v.value);
        Jw_Int(w, "id", v.id);
    }
}

// Lists one table of the world, or one kind of quadrant content gathered over all quadrants. Each
// entry carries a path in the form CmdRecord accepts, so a client can list first and then ask for
// one record.
int CmdRecords(const JsonNode* req, JsonWriter* w, char* err)
{
    if (!NeedShown("records", err))
        return 0;
    const char* name = Json_GetString(req, "table", "");
    const Table* table = nullptr;
    int quadTable = -1;
    for (const Table& t : s_tables)
        if (strcmp(name, t.name) == 0)
            table = &t;
    for (int i = 0; i < 3; i++)
        if (strcmp(name, s_quadTables[i]) == 0)
            quadTable = i;
    if (!table && quadTable < 0) {
        Viewer_Fail(err, "records takes table: tileCars, volumes, timers, variables, objectives, teleporters, "
                         "tilePaths, tileCreatures, quads, items, fxPoints, instances");
        return 0;
    }
    const World* wd = TheWorld();
    Jw_String(w, "table", name);
    Jw_BeginArray(w, "records", 0);
    char path[96];
    if (table) {
        u32 n;
        const u8* p = WorldTable(wd, *table, &n);
        for (u32 i = 0; p && i < n; i++) {
            const u8* rec = p + size_t(i) * (table->slots ? 4 : table->size);
            // The array element is a handle here, so it is followed to the record. With a null or
            // bad handle the entry is still written with its path alone, which keeps the numbering
            // equal to the slot numbers.
            if (table->slots) {
                u32 h;
                memcpy(&h, rec, 4);
                const u32 size = table->name[0] == 'v' ? sizeof(WorldVariable) : sizeof(WorldTimer);
                rec = h ? static_cast<const u8*>(World_PackTable(h, 1, size)) : nullptr;
            }
            Jw_BeginObject(w, nullptr, 1);
            SDL_snprintf(path, sizeof path, "World/0/%s/%u", table->name, i);
            Jw_String(w, "path", path);
            if (rec)
                Entry(w, table->name, rec);
            Jw_EndObject(w);
        }
    } else {
        u32 nq;
        const WorldQuad* q = World_GetQuads(&nq);
        for (u32 k = 0; q && k < nq; k++) {
            // Quadrants without contents give n 0 and are passed over. The path keeps the
            // quadrant's own index, so the k values in the answer may have gaps.
            u32 n;
            const u8* p = ContentsOf(q[k], quadTable, &n);
            for (u32 i = 0; p && i < n; i++) {
                Jw_BeginObject(w, nullptr, 1);
                SDL_snprintf(path, sizeof path, "World/0/quads/%u/contents/%s/%u", k, name, i);
                Jw_String(w, "path", path);
                Entry(w, name, p + size_t(i) * 64);
                Jw_EndObject(w);
            }
        }
    }
    Jw_EndArray(w);
    return 1;
}

// The bytes a volume's data must have by its type.
u32 VolumeDataSize(u32 type)
{
    // Indexed by volume type; 0 means that no size is known. These sizes must cover the furthest
    // byte WriteVolumeData reads for the type: type 6 reads d[25] and has 28.
    static const u32 kSize[7] = {0, 20, 8, 0, 16, 1, 28};
    return type < 7 ? kSize[type] : 0;
}

const char* const kTablesText = "tileCars, volumes, timers, variables, objectives, teleporters, tilePaths, "
                                "tileCreatures, quads";

// Reads a decimal index ending at "/" or the end; the text after it in `*rest`.
bool Index(const char* p, u32* out, const char** rest)
{
    // "12/contents" gives 12 with "/contents" left, and "12" gives 12 with nothing left. An empty
    // text, "-1" and "4x" are refused, and so is 4294967296, the first value too big for a u32.
    if (*p < '0' || *p > '9')
        return false;
    u64 v = 0;
    while (*p >= '0' && *p <= '9') {
        // The limit is tested after each digit, so `v` never gets near the end of its 64 bits
        // however many digits follow.
        v = v * 10 + u64(*p++ - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (*p && *p != '/')
        return false;
    *out = u32(v);
    *rest = p;
    return true;
}

// Writes the data behind a volume in a form chosen by its type, or null when the handle is zero or
// the data isn't wholly in the pack.
void WriteVolumeData(JsonWriter* w, const VPack* vp, const WorldVolume* v)
{
    // A type without a known size still has at least one byte checked, hence the SDL_max with 1 in
    // both tests below.
    const u32 need = VolumeDataSize(v->type);
    // The handle is checked against the pack before it becomes an address: a damaged one is no address at all.
    const bool inPack = v->data && vp->pack && DataPack_HoldsRange(vp->pack, v->data, SDL_max(need, 1u));
    const u8* d = inPack ? static_cast<const u8*>(Port_HandleToPtr(v->data)) : nullptr;
    if (!d || !Viewer_InPack(vp, d, SDL_max(need, 1u))) {
        Viewer_WriteNull(w, "volumeData");
        return;
    }
    // These copy the value out because the data may sit at any alignment. The offsets they are
    // given aren't checked again; they rely on the size test above.
    auto f32At = [&](u32 at) {
        f32 x;
        memcpy(&x, d + at, 4);
        return x;
    };
    auto u32At = [&](u32 at) {
        u32 x;
        memcpy(&x, d + at, 4);
        return x;
    };
    auto u16At = [&](u32 at) {
        u16 x;
        memcpy(&x, d + at, 2);
        return x;
    };
    Jw_BeginObject(w, "volumeData", 1);
    switch (v->type) {
    case 1:
        Jw_String(w, "kind", "force_box");
        Jw_BeginArray(w, "force", 1);
        for (u32 k = 0; k < 3; k++)
            Jw_Float(w, nullptr, f32At(4 * k));
        Jw_EndArray(w);
        Jw_Int(w, "oneShot", d[16]);
        Jw_Int(w, "carOnly", d[17]);
        Jw_Int(w, "type", d[18]);
        break;
    case 2:
        Jw_String(w, "kind", "reverb");
        Jw_Int(w, "type", u32At(0));
        Jw_Int(w, "volume", u16At(4));
        Jw_Int(w, "feedback", u16At(6));
        break;
    case 4:
        Jw_String(w, "kind", "fog");
        Jw_Int(w, "type", d[0]);
        Jw_Float(w, "near", f32At(4));
        Jw_Float(w, "far", f32At(8));
        Jw_BeginArray(w, "color", 1);
        for (u32 k = 12; k < 16; k++)
            Jw_Int(w, nullptr, d[k]);
        Jw_EndArray(w);
        break;
    case 5:
        Jw_String(w, "kind", "creature");
        Jw_Int(w, "rescue", d[0]);
        break;
    case 6:
        Jw_String(w, "kind", "light");
        Jw_BeginArray(w, "direction", 1);
        for (u32 k = 0; k < 3; k++)
            Jw_Float(w, nullptr, f32At(4 * k));
        Jw_EndArray(w);
        Jw_BeginArray(w, "color", 1);
        for (u32 k = 16; k < 19; k++)
            Jw_Int(w, nullptr, d[k]);
        Jw_EndArray(w);
        Jw_Int(w, "lightType", d[24]);
        Jw_Int(w, "subtract", d[25]);
        break;
    default:
        Jw_String(w, "kind", "other");
        break;
    }
    Jw_EndObject(w);
}

// Where a record path leads: the record, its schema and what of the path is
// left to read.
struct RecordAt {
    // The Find functions pass this along and each moves `rest` past the part of the path it has
    // read. `rec` may end up null, which WriteRecord turns into an error. The request is good only
    // if `rest` is empty at the end.
    const u8* rec;
    const char* schema;
    const char* rest;
};

// World/0/gameData: the world's game data record.
bool FindGameData(const VPack* vp, World* wd, RecordAt* at, char* err)
{
    // Checked twice on purpose: World_PackTable for a readable range, Viewer_InPack for lying in
    // the pack being shown, since the offset written later is counted from that pack's base.
    at->rec = static_cast<const u8*>(World_PackTable(wd->gameData.v, 1, 272));
    if (!at->rec || !Viewer_InPack(vp, at->rec, 272)) {
        Viewer_Fail(err, "no gameData");
        return false;
    }
    at->schema = "WorldGameData";
    // Moves to the end of the path, which tells CmdRecord that nothing is left unread.
    at->rest += strlen(at->rest);
    return true;
}

// World/0/<table>/<n>: the n-th record of one of the world's tables; the
// tables of slots lead on to their record with "/to". `found` is the table.
bool FindTableRecord(World* wd, const char* path, RecordAt* at, const Table** found, char* err)
{
    // Needs `rest` to begin with "/", which CmdRecord makes sure of. For "/quads/3/contents" `seg`
    // starts at "quads", `slash` is the one before 3, Index gives n 3, and `rest` becomes
    // "/contents".
    const char* seg = at->rest + 1;
    const char* slash = strchr(seg, '/');
    const Table* table = nullptr;
    for (const Table& t : s_tables)
        if (slash && size_t(slash - seg) == strlen(t.name) && strncmp(seg, t.name, size_t(slash - seg)) == 0)
            table = &t;
    u32 n;
    if (!table || !Index(slash + 1, &n, &at->rest)) {
        Viewer_Fail(err, "%.120s: World/0/<table>/<n> (%s)", path, kTablesText);
        return false;
    }
    const u32 count = Field(wd, table->countOff);
    // With n below the count, n + 1 can't overflow in the check further down.
    if (n >= count) {
        Viewer_Fail(err, "%.120s: the world has %u %s", path, count, table->name);
        return false;
    }
    // Must stay in the order of s_tables, as the table's position there picks the name.
    static const char* const kSchemas[] = {"TileCar", "TilePath", "WorldQuad", "Teleporter", "TileCreature",
                                           "WorldVariable", "WorldTimer", "WorldObjective", "WorldVolume"};
    at->schema = kSchemas[table - s_tables];
    // Asks for n + 1 records, just enough to hold the n-th. A table whose later part is damaged
    // can still be read up to the good records.
    const u8* arr = static_cast<const u8*>(World_PackTable(Field(wd, table->arrayOff), n + 1,
                                                           table->slots ? 4 : table->size));
    at->rec = arr ? arr + size_t(n) * (table->slots ? 4 : table->size) : nullptr;
    *found = table;
    // A null record isn't refused here: the error comes from WriteRecord, or from CmdRecord when
    // some of the path is still unread.
    if (!at->rec || !table->slots)
        return true;
    u32 h;
    memcpy(&h, at->rec, 4);
    const u32 size = table->name[0] == 'v' ? sizeof(WorldVariable) : sizeof(WorldTimer);
    // A slot table always goes on to the record behind the handle, so "timers/2" and "timers/2/to"
    // give the same answer. An empty slot leaves a null record.
    at->rec = h ? static_cast<const u8*>(World_PackTable(h, 1, size)) : nullptr;
    // The "/to" is used up here if present. Anything else after the index is an error for these
    // tables.
    if (strcmp(at->rest, "/to") == 0) {
        at->rest += 3;
    } else if (*at->rest) {
        Viewer_Fail(err, "%.120s: %s/<n>/to", path, table->name);
        return false;
    }
    return true;
}

// .../quads/<n>/contents, and on to .../contents/<instances|fxPoints|items>/<i>:
// the quadrant's contents record or one of its elements.
bool FindQuadContents(const char* path, RecordAt* at, char* err)
{
    // The quadrant is copied out first, as its place in memory may not be aligned.
    const QuadContents* c = World_Table<const QuadContents>(Copy<WorldQuad>(at->rec).contents, 1);
    // Skips "/contents", nine characters. The caller has checked that they are there and that the
    // path ends or goes on with "/" after them.
    at->rest += 9;
    if (!c) {
        Viewer_Fail(err, "%.120s: .../contents/<instances|fxPoints|items>/<n>", path);
        return false;
    }
    at->schema = "QuadContents";
    at->rec = reinterpret_cast<const u8*>(c);
    // The path stops at the contents, so the answer is that record itself.
    if (!*at->rest)
        return true;
    static const char* const kElem[3] = {"QuadInstance", "QuadItem", "QuadFxPoint"};
    const char* e = at->rest + 1;
    // Without a second "/" there is no index to read. `which` then stays -1 and the message shows
    // the full form of the path.
    const char* es = strchr(e, '/');
    int which = -1;
    for (int k = 0; k < 3; k++)
        if (es && size_t(es - e) == strlen(s_quadTables[k]) && strncmp(e, s_quadTables[k], size_t(es - e)) == 0)
            which = k;
    u32 i;
    if (which < 0 || !Index(es + 1, &i, &at->rest)) {
        Viewer_Fail(err, "%.120s: .../contents/<instances|fxPoints|items>/<n>", path);
        return false;
    }
    const u32 have = which == 0 ? c->numInstances : which == 1 ? c->numItems : c->numFxPoints;
    if (i >= have) {
        Viewer_Fail(err, "%.120s: the quadrant has %u %s", path, have, s_quadTables[which]);
        return false;
    }
    const u32 table = which == 0 ? c->instances.v : which == 1 ? c->items.v : c->fxPoints.v;
    // As with the world's tables, only the part up to element i has to be valid. The elements of
    // all three kinds are 64 bytes apart.
    const u8* elems = static_cast<const u8*>(World_PackTable(table, i + 1, 64));
    at->rec = elems ? elems + size_t(i) * 64 : nullptr;
    at->schema = kElem[which];
    return true;
}

// The record's place in the world pack and its fields (a volume's data too);
// 0 when the record lies outside the pack.
int WriteRecord(JsonWriter* w, const VPack* vp, const char* path, const RecordAt& at, char* err)
{
    // A record may have been reached through a level's own block. Port_LevelBaseOf gives its
    // counterpart in the pack, and null for an element the level appended, which has no place
    // there.
    const u8* base = at.rec ? static_cast<const u8*>(Port_LevelBaseOf(const_cast<u8*>(at.rec))) : nullptr;
    if (at.rec && !base) {
        Viewer_Fail(err, "%.120s: an element the level appends (its file holds it, not the world pack)", path);
        return 0;
    }
    if (!base || !Viewer_InPack(vp, base, 4)) {
        Viewer_Fail(err, "%.120s: not in the world pack", path);
        return 0;
    }
    // The offset and fields describe the pack's own record at `base`, not the address the path led
    // to. Both subtractions need the InPack test above, or the offset would mean nothing.
    const u32 off = u32(base - vp->pack->base.get());
    Jw_String(w, "path", path);
    Jw_String(w, "struct", at.schema);
    char where[16];
    SDL_snprintf(where, sizeof where, "@%x", off);
    Jw_String(w, "at", where);
    if (!Viewer_WriteStruct(w, "fields", vp, at.schema, off))
        Viewer_WriteNull(w, "fields");
    // A volume's type-dependent data lies behind a handle, outside the fields just written, so it
    // gets an object of its own.
    if (strcmp(at.schema, "WorldVolume") == 0) {
        const WorldVolume v = Copy<WorldVolume>(base);
        WriteVolumeData(w, vp, &v);
    }
    return 1;
}

// Resolves a path in steps: the world, then one table record or the game data, then a quadrant's
// contents. Each step takes its part off `rest`, and WriteRecord runs only once nothing is left.
int CmdRecord(const JsonNode* req, JsonWriter* w, char* err)
{
    if (!NeedShown("record", err))
        return 0;
    const VPack* vp = g_viewer.shown;
    const char* path = Json_GetString(req, "path", "");
    if (strcmp(path, "World/0") != 0 && strncmp(path, "World/0/", 8) != 0) {
        Viewer_Fail(err, "%.120s: a path from World/0", path);
        return 0;
    }
    World* wd = TheWorld();
    // Skips "World/0", seven characters. What remains is empty, meaning the world record itself,
    // or starts with "/", as the prefix test above allows nothing else.
    RecordAt at{reinterpret_cast<const u8*>(wd), "World", path + 7};
    if (strcmp(at.rest, "/gameData") == 0) {
        if (!FindGameData(vp, wd, &at, err))
            return 0;
    } else if (*at.rest) {
        const Table* table = nullptr;
        if (!FindTableRecord(wd, path, &at, &table, err))
            return 0;
        // Quads alone lead on to contents. The test of the character after "/contents" keeps
        // "/contentsX" out of FindQuadContents; it stays unread and is reported below.
        if (at.rec && strcmp(table->name, "quads") == 0 && strncmp(at.rest, "/contents", 9) == 0 &&
            (at.rest[9] == 0 || at.rest[9] == '/') && !FindQuadContents(path, &at, err))
            return 0;
    }
    if (*at.rest) {
        Viewer_Fail(err, "%.120s: %.120s isn't a record of the world", path, at.rest);
        return 0;
    }
    return WriteRecord(w, vp, path, at, err);
}

int CmdLevel(const JsonNode* req, JsonWriter* w, char* err)
{
    // Handled before the test for a world, so the switch takes effect even when the command then
    // fails because none is shown.
    const JsonNode* overlay = Json_Get(req, "overlay");
    if (overlay && overlay->type == JSON_BOOL)
        s_levelOverlay = overlay->boolean;
    if (!ViewerWorld_Active() || !g_viewer.shown || g_viewer.shown->type != s32(DATAPACK_WORLD)) {
        Viewer_Fail(err, "level needs a world shown (world)");
        return 0;
    }
    VPack* vp = g_viewer.shown;
    const JsonNode* path = Json_Get(req, "path");
    // "path" has three meanings: a string applies that level file, any other value, such as null,
    // drops the applied one, and leaving it out changes nothing. In each case that succeeds the
    // answer goes on to report the level now in force.
    if (path && path->type == JSON_STRING) {
        if (!Port_LevelApply(vp->pack, vp->archive, path->string, err, VIEWER_ERR))
            return 0;
    } else if (path) {
        Port_LevelPackReleased(vp->pack);
    }
    const char* file = nullptr;
    const char* id = Port_LevelCurrent(&file);
    if (id) {
        Jw_String(w, "level", id);
        Jw_String(w, "path", file ? file : "");
    } else {
        Viewer_WriteNull(w, "level");
    }
    Jw_Bool(w, "overlay", s_levelOverlay);
    return 1;
}

// Answers with the index of the first quadrant whose BSP holds the point, or -1 when none does.
// Where quadrants overlap the lowest index wins, because the loop ends at the first match.
int CmdQuadAt(const JsonNode* req, JsonWriter* w, char* err)
{
    if (!NeedShown("quadat", err))
        return 0;
    f32 p[3];
    if (!Numbers(Json_Get(req, "pos"), p, 3)) {
        Viewer_Fail(err, "quadat takes pos [x, y, z]");
        return 0;
    }
    u32 n;
    WorldQuad* q = World_GetQuads(&n);
    s32 found = -1;
    Vector4 at = {p[0], p[1], p[2], 0};
    for (u32 i = 0; q && i < n && found < 0; i++)
        if (q[i].bsp && World_BSPHolds(q[i].bsp, &at))
            found = s32(i);
    Jw_Int(w, "quad", found);
    return 1;
}

// Replaces the whole set of marks. A request without a list clears them, one bad entry drops the
// marks read before it too, and entries after the first 256 are ignored.
int CmdMarks(const JsonNode* req, JsonWriter* w, char* err)
{
    s_numMarks = 0;
    const JsonNode* list = Json_Get(req, "marks");
    for (s32 i = 0; list && list->type == JSON_ARRAY && i < list->count && s_numMarks < kMaxMarks; i++) {
        const JsonNode* e = Json_At(list, i);
        Mark m{};
        const char* kind = Json_GetString(e, "kind", "");
        // A kind that isn't known is drawn as a cross.
        m.kind = strcmp(kind, "sphere") == 0  ? 's'
                 : strcmp(kind, "arrow") == 0 ? 'a'
                 : strcmp(kind, "line") == 0  ? 'l'
                 : strcmp(kind, "start") == 0 ? 'b'
                                              : 'c';
        if (!Numbers(Json_Get(e, "pos"), m.pos, 3) || (m.kind == 'l' && !Numbers(Json_Get(e, "to"), m.to, 3))) {
            s_numMarks = 0;
            Viewer_Fail(err, "marks: each has pos [x, y, z] (a line also to)");
            return 0;
        }
        const double radius = Json_GetNumber(e, "radius", 0), rotY = Json_GetNumber(e, "rotY", 0);
        // A radius that isn't finite becomes 0, and ViewerLevel_Collect then uses the default
        // size.
        m.radius = std::isfinite(radius) ? f32(radius) : 0;
        m.rotY = std::isfinite(rotY) ? f32(rotY) : 0;
        const u8 fallback[3] = {255, 240, 40};
        memcpy(m.rgb, fallback, 3);
        const JsonNode* c = Json_Get(e, "color");
        f32 rgb[3];
        // The colour is taken only if all three parts are numbers; otherwise the yellow fallback
        // stays whole. The parts are clamped before the cast to u8, so 300 becomes 255 and -5
        // becomes 0.
        if (c && c->type == JSON_ARRAY && c->count == 3) {
            bool numbers = true;
            for (int k = 0; k < 3; k++) {
                const JsonNode* v = Json_At(c, k);
                numbers = numbers && v && v->type == JSON_NUMBER;
                rgb[k] = numbers && !std::isnan(v->number) ? f32(SDL_clamp(v->number, 0.0, 255.0)) : 0;
            }
            if (numbers)
                for (int k = 0; k < 3; k++)
                    m.rgb[k] = u8(rgb[k]);
        }
        // Stored only once the entry has been read in full, so a mark is never half filled.
        s_marks[s_numMarks++] = m;
    }
    Jw_Int(w, "marks", s_numMarks);
    return 1;
}

// The level's shapes draw circles of 32 segments.
void Circle(const f32* p, f32 r, int axis, const u8* c) { ViewerWorld_Circle(p, r, axis, 32, c); }

// Heading 0 gives the direction (0, 1), along +z, and a quarter turn gives (1, 0), along +x.
// CmdLaneCheck uses the same sine and cosine for its forward direction.
void Arrow(const f32* p, f32 rotY, f32 len, const u8* c)
{
    ViewerWorld_Arrow(p, std::sin(rotY), std::cos(rotY), len, 32, c);
}

// The cars' envelope box: corner i takes the high x, y and z where bits 0, 1
// and 2 of i are set, turned by the start's orientation about `pos`.
void BoxCorners(const Vector4& pos, Vector4 out[8], f32 rotY, f32 rotX, f32 rotZ)
{
    f32 lo[3], hi[3];
    Port_SpawnEnvelopeKnown(lo, hi, 1);
    Matrix4 m;
    // Rows 0, 1 and 2 of the matrix are the box's own x, y and z axes in the world, so a corner is
    // `pos` plus each axis times its extent.
    SetOrientation(&m, rotY, rotX, rotZ);
    for (int i = 0; i < 8; i++) {
        // Corner 5 is binary 101: high x, low y, high z. The edge lists, the probes in CheckBox
        // and the front cross in ViewerLevel_SpawnBox all depend on this numbering.
        const f32 x = (i & 1) ? hi[0] : lo[0], y = (i & 2) ? hi[1] : lo[1], z = (i & 4) ? hi[2] : lo[2];
        out[i] = {pos.x + m.v[0].x * x + m.v[1].x * y + m.v[2].x * z,
                  pos.y + m.v[0].y * x + m.v[1].y * y + m.v[2].y * z,
                  pos.z + m.v[0].z * x + m.v[1].z * y + m.v[2].z * z, 0};
    }
}

// Four edges along x, four along y (indices 4 to 7), four along z.
constexpr u8 kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Each pair adds up to 7, so the two corners differ in all three bits and the line runs through
// the middle of the box.
constexpr u8 kDiagonals[4][2] = {{0, 7}, {1, 6}, {2, 5}, {3, 4}};

// Shared by the spawnbox answer, the saved file and the startcheck answer, so all three give the
// box in the same form.
void WriteEnvelope(JsonWriter* w)
{
    f32 lo[3], hi[3];
    u32 cars = 0;
    Port_SpawnEnvelope(lo, hi, &cars, 1);
    Jw_BeginObject(w, "box", 1);
    Jw_Int(w, "cars", cars);
    for (const auto& [key, v] : {std::pair{"min", lo}, {"max", hi}}) {
        Jw_BeginArray(w, key, 1);
        for (int a = 0; a < 3; a++)
            Jw_Float(w, nullptr, v[a]);
        Jw_EndArray(w);
    }
    Jw_EndObject(w);
}

// A file already at the path is replaced only when its first bytes look like
// JSON, so that a mistyped path never destroys some other file.
bool JsonPathOk(const char* path)
{
    u8 head[64];
    const int got = Viewer_FileHead(path, head, sizeof head);
    // A negative result counts as no file there to protect, and the path is accepted.
    if (got < 0)
        return true;
    const size_t n = size_t(got);
    for (size_t i = 0; i < n; i++) {
        if (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r')
            continue;
        // The first character that isn't blank decides.
        return head[i] == '{' || head[i] == '[';
    }
    // Reached when the bytes read were all blank. Fewer than 64 means the whole file was seen, so
    // an empty or blank file may be replaced. With a full 64 there may be something after them,
    // and the path is refused.
    return n < sizeof head;
}

// Written beside the path and renamed over it: a failed write leaves the old file whole.
bool WriteBoxFile(const char* path)
{
    JsonWriter fw;
    Jw_Init(&fw);
    Jw_BeginObject(&fw, nullptr, 0);
    Jw_String(&fw, "about", "every car's collision box at once (Port_SpawnBox.h), from the viewer's spawnbox");
    WriteEnvelope(&fw);
    Jw_EndObject(&fw);
    Jw_Raw(&fw, "\n");
    char tmp[4200];
    // If the path plus ".tmp" doesn't fit the buffer the write is given up, as a cut name would
    // point at some other file.
    bool ok = !fw.failed && SDL_snprintf(tmp, sizeof tmp, "%s.tmp", path) < int(sizeof tmp);
    if (ok && !Port_WriteFileSynced(tmp, fw.buf, fw.len))
        ok = false;
    else if (ok && !Port_ReplaceFile(tmp, path)) {
        // The old file is still in place at this point, so only the temporary copy has to go.
        remove(tmp);
        ok = false;
    }
    Jw_Free(&fw);
    return ok;
}

// Without a path it only reports the box. With one it also saves the box, after checking the name
// and whatever file is already there.
int CmdSpawnBox(const JsonNode* req, JsonWriter* w, char* err)
{
    const JsonNode* pathNode = Json_Get(req, "path");
    if (!pathNode) {
        WriteEnvelope(w);
        return 1;
    }
    const char* path = pathNode->type == JSON_STRING ? pathNode->string : "";
    const size_t len = strlen(path);
    // ".json" alone has five characters and is refused, "a.json" is the shortest name accepted. A
    // path that isn't a string became "" above and fails here too. Upper and lower case are
    // treated alike.
    if (len < 6 || SDL_strcasecmp(path + len - 5, ".json") != 0) {
        Viewer_Fail(err, "spawnbox's path is a .json");
        return 0;
    }
    if (!JsonPathOk(path)) {
        Viewer_Fail(err, "%.300s is there and isn't JSON: not overwritten", path);
        return 0;
    }
    WriteEnvelope(w);
    if (!WriteBoxFile(path)) {
        Viewer_Fail(err, "%.300s: can't write it", path);
        return 0;
    }
    return 1;
}

// The place and heading of one entry of "starts"; false when its pos is not three finite numbers.
bool StartOf(const JsonNode* e, Vector4* pos, f32* rotY)
{
    f32 p[3];
    if (!Numbers(Json_Get(e, "pos"), p, 3))
        return false;
    *pos = {p[0], p[1], p[2], 0};
    // A missing or non-finite heading counts as 0; a bad position, by contrast, makes the whole
    // entry invalid.
    const double y = Json_GetNumber(e, "rotY", 0);
    *rotY = std::isfinite(y) ? f32(y) : 0;
    return true;
}

// `t` is the hit's place as a fraction of the way from a to b. It starts at 1, the far end, so it
// has a defined value even when nothing is hit.
bool Ray(const Vector4& a, const Vector4& b, f32* t)
{
    *t = 1;
    return ViewerWorld_RayHits(&a, &b, t) != 0;
}

// Measures how far the road ahead of each start is free of terrain, by casting seven level rays
// from the front of the envelope box and keeping the shortest distance.
int CmdLaneCheck(const JsonNode* req, JsonWriter* w, char* err)
{
    if (!NeedShown("lanecheck", err))
        return 0;
    const JsonNode* starts = Json_Get(req, "starts");
    if (!starts || starts->type != JSON_ARRAY) {
        Viewer_Fail(err, "lanecheck takes starts: [{pos, rotY}], length?");
        return 0;
    }
    const double length = Json_GetNumber(req, "length", 300);
    const f32 L = std::isfinite(length) ? f32(length) : 300;
    f32 lo[3], hi[3];
    Port_SpawnEnvelope(lo, hi, nullptr, 1);
    Jw_BeginArray(w, "lanes", 0);
    for (s32 i = 0; i < starts->count; i++) {
        Vector4 pos;
        f32 rotY;
        if (!StartOf(Json_At(starts, i), &pos, &rotY)) {
            // A null keeps the answer's entries in step with the request's starts.
            Viewer_WriteNull(w, nullptr);
            continue;
        }
        const f32 s = std::sin(rotY), c = std::cos(rotY);
        // Starts at the full length, and each hit can only shorten it. "clear" is therefore true
        // exactly when no ray was cut short.
        f32 free = L;
        for (int r = 0; r < 7; r++) {
            // Rays 0 to 5: the left, middle and right of the front, low and high; ray 6 its middle.
            const f32 across = r == 6 ? 0 : r % 3 == 0 ? 0.95f * lo[0] : r % 3 == 1 ? 0 : 0.95f * hi[0];
            // Low rays run 0.6 above the start's origin, high ones at 0.9 of the box's top, so
            // both a low step and an overhang can be found.
            const f32 up = r == 6 ? 0.5f * hi[1] : r < 3 ? 0.6f : 0.9f * hi[1];
            // The sideways direction is (c, -s) and the forward one (s, c) in x and z. At heading
            // 0 the ray starts at pos.x + across and pos.z + hi[2], on the box's front face, then
            // runs L along +z.
            const Vector4 a = {pos.x + across * c + hi[2] * s, pos.y + up, pos.z - across * s + hi[2] * c, 0};
            const Vector4 b = {a.x + L * s, a.y, a.z + L * c, 0};
            f32 t;
            // With a length of 300, a hit at t 0.25 leaves 75 free.
            if (Ray(a, b, &t))
                free = SDL_min(free, L * t);
        }
        Jw_BeginObject(w, nullptr, 1);
        Jw_Bool(w, "clear", free >= L);
        Jw_Float(w, "free", free);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
    return 1;
}

// Appends one part of a problems text, separated from an earlier one by ", ".
void Problem(char* text, size_t size, const char* fmt, ...) PORT_PRINTF(3, 4);
void Problem(char* text, size_t size, const char* fmt, ...)
{
    // The text must already be a terminated string, as its length tells where to append and
    // whether a separator is needed.
    const size_t used = strlen(text);
    if (used + 1 >= size)
        return;
    // One part is cut at 159 characters, and the joined text at the size of the caller's buffer.
    // Both calls end the text with a zero.
    char part[160];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(part, sizeof part, fmt, ap);
    va_end(ap);
    SDL_snprintf(text + used, size - used, "%s%s", used ? ", " : "", part);
}

// One start checked: ground under the box's bottom corners and origin, then
// the box seated on it tested for terrain along its edges and diagonals.
void CheckBox(JsonWriter* w, const Vector4& pos, f32 rotY)
{
    f32 lo[3], hi[3];
    Port_SpawnEnvelope(lo, hi, nullptr, 1);
    // Height of the box's underside with the origin at `pos`; lo[1] is normally negative.
    const f32 bottom = pos.y + lo[1];
    Vector4 c[8];
    BoxCorners(pos, c, rotY, 0, 0);
    // Corners 0, 1, 4 and 5 have bit 1 clear, which makes them the four at the bottom.
    const Vector4* probes[5] = {&c[0], &c[1], &c[4], &c[5], &pos};
    int hits = 0;
    f32 highest = 0, lowest = 0;
    for (const Vector4* p : probes) {
        // Each probe goes straight down from 1 above the box's top to 40 below the origin.
        // Starting above the box finds ground the box is sunk into. c[2] can stand for the top
        // because the box is only turned about y here.
        const Vector4 a = {p->x, c[2].y + 1, p->z, 0}, b = {p->x, pos.y - 40, p->z, 0};
        f32 t;
        if (!Ray(a, b, &t))
            continue;
        // With the origin at 10 and hi[1] 2 the ray runs from 13 to -30, so a hit at t 0.1 is
        // ground at 8.7.
        const f32 ground = a.y + (b.y - a.y) * t;
        // The first hit sets both limits, otherwise the starting 0 would count as ground.
        highest = hits ? SDL_max(highest, ground) : ground;
        lowest = hits ? SDL_min(lowest, ground) : ground;
        hits++;
    }
    // The height reported back is the highest ground found, or the start's own height when there
    // was none.
    const f32 seat = hits ? highest : pos.y;
    // Lifts the box out of the ground if its underside is below it, and adds 0.5 so that its
    // bottom edges don't touch the floor and count as walls. With the origin at 10 and lo[1] -1,
    // ground at 9.5 puts the origin at 11, and ground at 8.7 leaves it at 10.5.
    const Vector4 at = {pos.x, (hits && highest > bottom ? highest - lo[1] : pos.y) + 0.5f, pos.z, 0};
    BoxCorners(at, c, rotY, 0, 0);
    bool wall = false, ceiling = false;
    // Entries 0 to 11 are the edges, 12 to 15 the diagonals, which find terrain inside the box
    // that no edge touches.
    for (int e = 0; e < 16; e++) {
        const u8* pair = e < 12 ? kEdges[e] : kDiagonals[e - 12];
        f32 t;
        // Each line is cast from both ends, and a hit either way counts. The upright edges, 4 to
        // 7, report a ceiling; the others report a wall.
        if (Ray(c[pair[0]], c[pair[1]], &t) || Ray(c[pair[1]], c[pair[0]], &t))
            (e >= 4 && e < 8 ? ceiling : wall) = true;
    }
    char problems[256] = "";
    if (!hits) {
        Problem(problems, sizeof problems, "no ground under it");
    } else {
        // The test is against the origin, not the underside: ground between the two is accepted,
        // as the seated box is lifted onto it. The message measures from the underside, so with
        // the origin at 10, lo[1] -1 and ground at 10.5 it says 1.50 against 1.00.
        if (highest > pos.y + 0.05f)
            Problem(problems, sizeof problems,
                    "its box %.2f into the ground (deeper than the cars' %.2f below their origin)",
                    double(highest - bottom), double(-lo[1]));
        else if (pos.y - highest > 3)
            Problem(problems, sizeof problems, "%.1f above the ground", double(pos.y - highest));
        // Four hits or fewer out of five means that part of the box has nothing beneath it, which
        // is treated like a height difference of more than 3.
        if (highest - lowest > 3 || hits <= 4)
            Problem(problems, sizeof problems, "over a ledge or slope (ground %.1f to %.1f)", double(lowest),
                    double(highest));
    }
    if (wall)
        Problem(problems, sizeof problems, "a wall crosses the box");
    if (ceiling)
        Problem(problems, sizeof problems, "a ceiling or overhang inside the box");
    Jw_BeginObject(w, nullptr, 1);
    // The text itself is the verdict: a start is clear when no problem was added.
    Jw_Bool(w, "clear", problems[0] == 0);
    Jw_String(w, "problems", problems);
    Jw_Float(w, "seat", seat);
    Jw_EndObject(w);
}

// Checks each start on its own and keeps the answers in the request's order, with null for an
// entry without a usable position. The envelope used is written after the list.
int CmdStartCheck(const JsonNode* req, JsonWriter* w, char* err)
{
    if (!NeedShown("startcheck", err))
        return 0;
    const JsonNode* starts = Json_Get(req, "starts");
    if (!starts || starts->type != JSON_ARRAY) {
        Viewer_Fail(err, "startcheck takes starts: [{pos, rotY}]");
        return 0;
    }
    Jw_BeginArray(w, "starts", 0);
    for (s32 i = 0; i < starts->count; i++) {
        Vector4 pos;
        f32 rotY;
        if (StartOf(Json_At(starts, i), &pos, &rotY))
            CheckBox(w, pos, rotY);
        else
            Viewer_WriteNull(w, nullptr);
    }
    Jw_EndArray(w);
    WriteEnvelope(w);
    return 1;
}

// Asking for volume 0 is enough to tell whether the level has any. The two values it fills in
// aren't used.
bool LevelVolumes()
{
    WorldVolume* v;
    const char* id;
    return s_levelOverlay && Port_LevelVolume(0, &v, &id);
}

} // namespace

// Returns 1 when the command is one of these, with the handler's success in *ok. For an unknown
// command it returns 0 and leaves *ok and the writer alone, so the caller can try elsewhere. A new
// command needs just its handler and a row here.
int ViewerLevel_Dispatch(const char* cmd, const JsonNode* req, JsonWriter* w, int* ok, char* err)
{
    static const struct {
        const char* name;
        int (*fn)(const JsonNode*, JsonWriter*, char*);
    } kCmds[] = {{"spawnbox", CmdSpawnBox},     {"level", CmdLevel},   {"records", CmdRecords},
                 {"record", CmdRecord},         {"lanecheck", CmdLaneCheck}, {"quadat", CmdQuadAt},
                 {"startcheck", CmdStartCheck}, {"marks", CmdMarks}};
    for (const auto& c : kCmds)
        if (strcmp(cmd, c.name) == 0) {
            *ok = c.fn(req, w, err);
            return 1;
        }
    return 0;
}

// Tells whether ViewerLevel_Collect would have something to draw, and so must test the same two
// sources.
int ViewerLevel_HasLines() { return s_numMarks > 0 || LevelVolumes(); }

// Marks are positions in the world that has gone, so they are dropped.
void ViewerLevel_WorldGone() { s_numMarks = 0; }

// Draws the level's volumes first, then the marks. The volumes are asked for by rising index until
// one isn't found.
void ViewerLevel_Collect()
{
    static const u8 kVolume[3] = {255, 80, 220};
    WorldVolume* v;
    const char* id;
    for (u32 i = 0; s_levelOverlay && Port_LevelVolume(i, &v, &id); i++) {
        const f32 c[3] = {v->center.x, v->center.y, v->center.z};
        // A sphere becomes three circles, one about each axis. Other shapes, and spheres without a
        // positive squared radius, get a cross of size 5 at their centre.
        if (v->shape == 1 && v->radiusSq > 0)
            for (int axis = 0; axis < 3; axis++)
                Circle(c, std::sqrt(v->radiusSq), axis, kVolume);
        else
            ViewerWorld_Cross(c, 5, kVolume);
    }
    for (u32 i = 0; i < s_numMarks; i++) {
        const Mark& m = s_marks[i];
        switch (m.kind) {
        case 'l':
            ViewerWorld_Line(m.pos, m.to, m.rgb[0], m.rgb[1], m.rgb[2]);
            break;
        case 'a':
            Arrow(m.pos, m.rotY, m.radius > 0 ? m.radius : 8, m.rgb);
            break;
        case 'b': {
            const Vector4 p = {m.pos[0], m.pos[1], m.pos[2], 0};
            // A start is drawn as the envelope box turned to its heading, without pitch or roll,
            // plus an arrow of fixed length 10; the mark's radius isn't used.
            ViewerLevel_SpawnBox(&p, m.rgb, m.rotY, 0, 0);
            Arrow(m.pos, m.rotY, 10, m.rgb);
            break;
        }
        case 's':
            for (int axis = 0; axis < 3; axis++)
                Circle(m.pos, m.radius > 0 ? m.radius : 5, axis, m.rgb);
            break;
        default:
            // Sizes of zero or less fall back to a default for the kind: 8 for arrows, 5 for
            // spheres and 3 for crosses.
            ViewerWorld_Cross(m.pos, m.radius > 0 ? m.radius : 3, m.rgb);
            break;
        }
    }
}

void ViewerLevel_SpawnBox(const Vector4* pos, const u8* rgb, f32 rotY, f32 rotX, f32 rotZ)
{
    Vector4 c[8];
    BoxCorners(*pos, c, rotY, rotX, rotZ);
    // The edges, and the front face (high z) crossed so the box shows which way it faces.
    static const u8 kFront[2][2] = {{4, 7}, {5, 6}};
    // Twelve edges and then the two lines of the front cross. The front corners are 4 to 7, the
    // ones with bit 2 set.
    for (int e = 0; e < 14; e++) {
        const u8* pair = e < 12 ? kEdges[e] : kFront[e - 12];
        const f32 a[3] = {c[pair[0]].x, c[pair[0]].y, c[pair[0]].z};
        const f32 b[3] = {c[pair[1]].x, c[pair[1]].y, c[pair[1]].z};
        ViewerWorld_Line(a, b, rgb[0], rgb[1], rgb[2]);
    }
}
