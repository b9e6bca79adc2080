// port_save_format.cpp -- the two kinds of save file: their bytes in either
// byte order, and the save text, JSON a person can read and edit that names
// content by id and keeps what it cannot place.
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "game_settings.h"
#include "jsonc.h"
#include "port_content.h"
#include "port_saves.h"

namespace {

// Moves a save between three forms: the file's bytes in either order, the fixed records in memory,
// and JSON. Port_SaveFromBinary copies, swaps and verifies; Port_SaveToJson writes the settings
// and the used slots; Port_SaveFromJson clears the record, fills it through a Reader that
// remembers its first failure, and builds the header last. PortSaveExtras travels beside the fixed
// record and carries the ids that have no place in it, so that writing after reading gives them
// back. Fields that are left out of the text for being zero read back as zero.
constexpr PortSaveKind kKinds[] = {
    {"zolt", "zolt", sizeof(FennRacerGameData)},
    {"glacieroutpost", "goutpost", sizeof(GOutpostGameData)},
};
constexpr s64 kFormatVersion = 1;
constexpr u32 kNameBytes = sizeof(SaveSlotInfo::name);
constexpr u32 kControllerBytes = sizeof(ControllerSettings);

const char* const kHead[] = {
    "// Fenn Racer: Skarn Dash save (ZOLT-SDL). Yours to read and edit.\n",
    "// After editing, delete the sha256 line at the end: with it, a changed\n",
    "// file reads as damaged and the newest backup is loaded instead.\n",
};

// The kinds are told apart by record size, so the two records must never come to the same size.
bool IsFenn(const PortSaveKind* kind) { return kind->dataSize == sizeof(FennRacerGameData); }

// The caller's buffer need not be aligned for the records: they are copied in and out.
GeneralGameSettings SettingsOf(const void* file)
{
    GeneralGameSettings gs;
    memcpy(&gs, static_cast<const u8*>(file) + SAVE_SETTINGS_OFFSET, sizeof gs);
    return gs;
}
// Slot records lie back to back after the settings, one dataSize apart.
u8* Data(void* file, const PortSaveKind* kind, u32 slot)
{
    return static_cast<u8*>(file) + SAVE_GAME_DATA_OFFSET + kind->dataSize * slot;
}
const u8* Data(const void* file, const PortSaveKind* kind, u32 slot)
{
    return static_cast<const u8*>(file) + SAVE_GAME_DATA_OFFSET + kind->dataSize * slot;
}

// Everything behind the file header. This length is both the range of the checksum and the number
// expected in the header's version field.
u32 Covered(const PortSaveKind* kind) { return Port_SaveFileSize(kind) - SAVE_SETTINGS_OFFSET; }

// ---------------------------------------------------------------------------
// Byte order: only multi-byte fields swap; bytes and byte arrays stay.

void SwapToHost(u8* file, const PortSaveKind* kind)
{
    Port_SwapArray32(file, 4); // magic, version, checksum, difficulty
    // Five words from year on: year, month, day, hour and minute. The label's name and valid byte
    // are not touched.
    for (u32 s = 0; s < PORT_SAVE_SLOTS; s++)
        Port_SwapArray32(file + SAVE_SETTINGS_OFFSET + offsetof(GeneralGameSettings, slots) + sizeof(SaveSlotInfo) * s +
                   offsetof(SaveSlotInfo, year),
               5);
    for (u32 s = 0; s < PORT_SAVE_SLOTS; s++) {
        u8* d = Data(file, kind, s);
        if (IsFenn(kind)) {
            Port_SwapArray16(d + offsetof(FennRacerGameData, miscValues), 30);
            // Two words, as item follows vehicle. The runs here and below rely on fields being
            // neighbours, so a change of the record's layout must be matched here.
            Port_SwapArray32(d + offsetof(FennRacerGameData, vehicle), 2);
            continue;
        }
        Port_SwapArray16(d + offsetof(GOutpostGameData, miscValues), 30);
        Port_SwapArray32(d + offsetof(GOutpostGameData, progressionID), 2);
        Port_SwapArray32(d + offsetof(GOutpostGameData, actions), 500);
        Port_SwapArray32(d + offsetof(GOutpostGameData, timerTime), 50);
        Port_SwapArray32(d + offsetof(GOutpostGameData, variableValue), 50);
        // Fifty cars with three coordinates each.
        Port_SwapArray32(d + offsetof(GOutpostGameData, carPos), 150);
        Port_SwapArray32(d + offsetof(GOutpostGameData, carHealth), 50);
        Port_SwapArray32(d + offsetof(GOutpostGameData, vehicle), 2);
    }
}

// ---------------------------------------------------------------------------
// Writing the text.

bool AllZero(const void* p, size_t n)
{
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

template <class T> void Ints(JsonWriter* w, const char* key, const T* v, u32 n)
{
    Jw_BeginArray(w, key, 1);
    for (u32 i = 0; i < n; i++)
        Jw_Int(w, nullptr, s64(v[i]));
    Jw_EndArray(w);
}

const JsonNode* Object(const JsonNode* n) { return n && n->type == JSON_OBJECT ? n : nullptr; }

// One unlock section: the retail entries from the data bytes, then the kept
// members as they were read, each marked "inactive" when nothing knows its id now.
void WriteUnlocks(JsonWriter* w, s32 table, const s8* bytes, const JsonNode* kept)
{
    // A section must have the shape ReadUnlocks takes: an object of ids, each an object with
    // "unlocked" and, where a plain flag is not enough, "value".
    const char* section = Port_SaveIdSection(table);
    Jw_BeginObject(w, section, 0);
    char id[PORT_CONTENT_MAX_ID + 1];
    for (u32 i = 0; i < Port_SaveIdCount(table); i++) {
        // An index without an id is left out of the text, so its byte is not carried over.
        if (!Port_SaveIdOf(table, i, id, sizeof id))
            continue;
        Jw_BeginObject(w, id, 1);
        Jw_Bool(w, "unlocked", bytes[i] != 0);
        // Compared unsigned so that negative bytes count as well: -1 is 255 here and is written as
        // the value -1, which "unlocked" alone would turn into 1.
        if (u8(bytes[i]) > 1)
            Jw_Int(w, "value", bytes[i]);
        Jw_EndObject(w);
    }
    if (const JsonNode* s = Object(Json_Get(kept, section))) {
        for (const JsonNode* m = s->child; m; m = m->next) {
            const char* key = m->key ? m->key : "";
            Jw_BeginObject(w, key, 1);
            if (m->type == JSON_OBJECT) {
                // An earlier "inactive" is dropped because the mark is worked out afresh below;
                // copying it would leave it on an id that is known again, or write it twice.
                for (const JsonNode* c = m->child; c; c = c->next)
                    if (!c->key || strcmp(c->key, "inactive") != 0)
                        Jw_Node(w, c->key ? c->key : "", c);
            } else if (m->type == JSON_NUMBER && m->isInteger) {
                // A bare byte keeps its value in the member form the registry reads back.
                Jw_Bool(w, "unlocked", m->integer != 0);
                // A kept 5 becomes unlocked true with value 5; for 0 and 1 the flag says it all.
                if (m->integer != 0 && m->integer != 1)
                    Jw_Int(w, "value", m->integer);
            } else {
                Jw_Node(w, "unlocked", m);
            }
            u32 index;
            if (!Port_SaveIndexOf(table, key, &index))
                Jw_Bool(w, "inactive", 1);
            Jw_EndObject(w);
        }
    }
    Jw_EndObject(w);
}

// A car or item number: the id kept for it when it is -1, else its id, else the number.
void WriteRef(JsonWriter* w, const char* key, s32 table, s32 n, const JsonNode* kept)
{
    // ReadRef stores -1 for an id it cannot place and keeps the text under "refs". The kept id is
    // written while the number is still -1; once the game has set another car or item, the number
    // wins.
    const JsonNode* keptId = Json_Get(Object(Json_Get(kept, "refs")), key);
    char id[PORT_CONTENT_MAX_ID + 1];
    if (n == -1 && keptId && keptId->type == JSON_STRING)
        Jw_String(w, key, keptId->string);
    else if (n >= 0 && Port_SaveIdOf(table, u32(n), id, sizeof id))
        Jw_String(w, key, id);
    else
        Jw_Int(w, key, n);
}

void WriteFenn(JsonWriter* w, const FennRacerGameData& d, const JsonNode* kept)
{
    WriteUnlocks(w, PORT_CONTENT_CAR, d.cars, kept);
    WriteUnlocks(w, PORT_CONTENT_TRACK, d.tracks, kept);
    WriteUnlocks(w, PORT_CONTENT_ITEM, d.items, kept);
    Ints(w, "cheats", d.cheats, 11);
    Ints(w, "extras", d.extras, 5);
    Ints(w, "script_values", d.miscValues, 30);
    WriteRef(w, "vehicle", PORT_CONTENT_CAR, d.vehicle, kept);
    WriteRef(w, "item", PORT_CONTENT_ITEM, d.item, kept);
    // Unused bytes appear in the text when one of them is set, which keeps the round trip exact
    // without cluttering ordinary saves.
    if (!AllZero(d.reserved, sizeof d.reserved))
        Jw_Hex(w, "unused_5a", d.reserved, sizeof d.reserved);
    if (d.reserved2)
        Jw_Int(w, "unused_af", d.reserved2);
}

// The padding runs of the sibling game's record, in the order the text keeps them.
struct Run {
    u32 at, size;
};
constexpr Run kOutpostPadding[] = {
    {offsetof(GOutpostGameData, reserved), 2},
    {offsetof(GOutpostGameData, reserved2), 3},
    {offsetof(GOutpostGameData, reserved3), 2},
    {offsetof(GOutpostGameData, reserved4), 2},
};
// The sum of the four run sizes, 2 + 3 + 2 + 2. It must follow any change to the table, since the
// buffers of this size are filled run by run.
constexpr u32 kOutpostPaddingBytes = 9;

// Timers or variables: element i as a float and its two mode bytes.
void WritePairs(JsonWriter* w, const char* key, const char* floatKey, const f32* values, const u8 (*modes)[2])
{
    Jw_BeginArray(w, key, 0);
    for (u32 i = 0; i < 50; i++) {
        Jw_BeginObject(w, nullptr, 1);
        Jw_Float(w, floatKey, values[i]);
        Ints(w, "mode", modes[i], 2);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
}

void WriteOutpost(JsonWriter* w, const GOutpostGameData& d)
{
    Ints(w, "cars", d.cars, 20);
    Ints(w, "missions", d.missions, 10);
    Ints(w, "cheats", d.cheats, 11);
    Ints(w, "extras", d.extras, 5);
    Ints(w, "script_values", d.miscValues, 30);
    Jw_Int(w, "progression_id", d.progressionID);
    Jw_Int(w, "progression", d.progression);
    Jw_Int(w, "vehicle", d.vehicle);
    Jw_Int(w, "item", d.item);
    u8 unused[kOutpostPaddingBytes];
    u32 n = 0;
    // Gathers the scattered runs into one hex string; ReadOutpost deals them out again in the same
    // order.
    for (const Run& r : kOutpostPadding) {
        memcpy(unused + n, reinterpret_cast<const u8*>(&d) + r.at, r.size);
        n += r.size;
    }
    if (!AllZero(unused, sizeof unused))
        Jw_Hex(w, "unused", unused, sizeof unused);

    Jw_BeginObject(w, "world", 0);
    Jw_Bool(w, "valid", d.bValid != 0);
    // The flag alone can say 0 or 1; another byte is written as an unsigned number too, which the
    // reader prefers over the flag.
    if (u8(d.bValid) > 1)
        Jw_Int(w, "valid_value", u8(d.bValid));
    Jw_Hex(w, "player_stats", d.playerStats, sizeof d.playerStats);
    Ints(w, "action_counts", d.actions, 500);
    WritePairs(w, "timers", "time", d.timerTime, d.timerMode);
    WritePairs(w, "variables", "value", d.variableValue, d.variableMode);
    Jw_Hex(w, "creature_modes", d.creatureMode, sizeof d.creatureMode);
    Jw_Hex(w, "item_modes", d.itemMode, sizeof d.itemMode);
    Jw_Hex(w, "instance_modes", d.instanceMode, sizeof d.instanceMode);
    Jw_Hex(w, "path_enabled", d.pathEnabled, sizeof d.pathEnabled);
    Jw_BeginArray(w, "cars", 0);
    for (u32 i = 0; i < 50; i++) {
        Jw_BeginObject(w, nullptr, 1);
        Jw_Int(w, "mode", d.carMode[i]);
        Jw_BeginArray(w, "pos", 1);
        for (f32 v : d.carPos[i])
            Jw_Float(w, nullptr, v);
        Jw_EndArray(w);
        Jw_Float(w, "health", d.carHealth[i]);
        Jw_Int(w, "spawned", d.carSpawned[i]);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
    Jw_EndObject(w);
}

void WriteSlot(JsonWriter* w, const PortSaveKind* kind, u32 s, const SaveSlotInfo& label, const u8* data,
               const JsonNode* kept)
{
    Jw_BeginObject(w, nullptr, 0);
    Jw_Int(w, "slot", s);
    Jw_Bool(w, "valid", label.valid != 0);
    if (label.valid > 1)
        Jw_Int(w, "valid_value", label.valid);
    // One byte longer than the field, so a name that fills the field completely still ends in a
    // zero.
    char name[kNameBytes + 1] = {};
    memcpy(name, label.name, kNameBytes);
    Jw_String(w, "name", name);
    const size_t end = strlen(name);
    // Bytes behind the terminator would be lost with the plain name. If any is set, the whole
    // field is written in hex as well.
    if (end < kNameBytes && !AllZero(label.name + end, kNameBytes - end))
        Jw_Hex(w, "name_bytes", label.name, kNameBytes);
    Jw_BeginArray(w, "date", 1);
    // The five numbers have no keys, so this order is the format; ReadSlot takes them in the same
    // one.
    Jw_Int(w, nullptr, label.year);
    Jw_Int(w, nullptr, label.month);
    Jw_Int(w, nullptr, label.day);
    Jw_Int(w, nullptr, label.hour);
    Jw_Int(w, nullptr, label.minute);
    Jw_EndArray(w);
    if (IsFenn(kind)) {
        FennRacerGameData d;
        memcpy(&d, data, sizeof d);
        WriteFenn(w, d, kept);
    } else {
        GOutpostGameData d;
        memcpy(&d, data, sizeof d);
        WriteOutpost(w, d);
    }
    Jw_EndObject(w);
}

// ---------------------------------------------------------------------------
// Reading the text. Only the first failure writes its message.

struct Reader {
    // Passed through every reading function in place of error returns: they go on with harmless
    // values after a failure, and loops and callers look at `failed` to stop.
    char* err;
    u32 errSize;
    int failed;
};

void Fail(Reader* r, const char* fmt, ...) PORT_PRINTF(2, 3);
void Fail(Reader* r, const char* fmt, ...)
{
    if (r->failed)
        return;
    // Set before the buffer is looked at, so a failure counts even when the caller asked for no
    // message.
    r->failed = 1;
    if (!r->err || !r->errSize)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(r->err, r->errSize, fmt, ap);
    va_end(ap);
}

bool IntegerOf(const JsonNode* n, s64* v)
{
    if (!n || n->type != JSON_NUMBER)
        return false;
    // A number such as 5.0 is accepted as an integer; 5.5 and values that are not finite are
    // refused.
    if (!n->isInteger && (!std::isfinite(n->number) || n->number != std::floor(n->number)))
        return false;
    *v = n->integer;
    return true;
}

// An integer within [lo, hi]; 0 after a failure named by `key`.
s64 Int(Reader* r, const JsonNode* n, const char* key, s64 lo, s64 hi)
{
    s64 v = 0;
    if (!IntegerOf(n, &v)) {
        Fail(r, "%s: not an integer", key);
        return 0;
    }
    // Refusing here is what makes the callers' narrowing casts lossless, or in the mixed byte
    // ranges at least a plain change of sign.
    if (v < lo || v > hi) {
        Fail(r, "%s: %lld out of range", key, static_cast<long long>(v));
        return 0;
    }
    return v;
}

s64 IntMember(Reader* r, const JsonNode* object, const char* key, s64 lo, s64 hi, s64 fallback)
{
    const JsonNode* n = Json_Get(object, key);
    // The fallback stands for a missing member alone; a member that is present but wrong is a
    // failure, not a default.
    return n ? Int(r, n, key, lo, hi) : fallback;
}

constexpr s64 kS32Min = -2147483648LL, kS32Max = 2147483647LL;

s32 S32Member(Reader* r, const JsonNode* object, const char* key, s32 fallback)
{
    return s32(IntMember(r, object, key, kS32Min, kS32Max, fallback));
}

u8 ByteMember(Reader* r, const JsonNode* object, const char* key, u8 fallback)
{
    return u8(IntMember(r, object, key, 0, 255, fallback));
}

// At most `n` integers; the elements past the array's end stay as they are (0).
template <class T> void IntArray(Reader* r, const JsonNode* object, const char* key, T* out, int n, s64 lo, s64 hi)
{
    const JsonNode* a = Json_Get(object, key);
    if (!a)
        return;
    // Too many elements fail, too few do not, so a list cut short by hand is still accepted.
    if (a->type != JSON_ARRAY || a->count > n) {
        Fail(r, "%s: not an array of at most %d", key, n);
        return;
    }
    int i = 0;
    for (const JsonNode* e = a->child; e && i < n && !r->failed; e = e->next, i++)
        out[i] = T(Int(r, e, key, lo, hi));
}

void Hex(Reader* r, const JsonNode* object, const char* key, u8* out, u32 n)
{
    const JsonNode* h = Json_Get(object, key);
    // A missing member is no failure and leaves the bytes as they are, zero in a freshly cleared
    // record.
    if (h && (h->type != JSON_STRING || !Json_HexDecode(h->string, out, n)))
        Fail(r, "%s: not %u bytes of hex", key, n);
}

// A number, or "0x" and up to eight hex digits of the float's bits.
f32 Float(Reader* r, const JsonNode* n, const char* key)
{
    if (n && n->type == JSON_NUMBER)
        return f32(n->number);
    if (n && n->type == JSON_STRING && n->string[0] == '0' && n->string[1] == 'x') {
        const char* digits = n->string + 2;
        const size_t len = strlen(digits);
        u8 bytes[4] = {};
        char padded[9] = "00000000";
        if (len >= 1 && len <= 8) {
            // Short strings are filled up with zeros on the left: "0x1" becomes 00000001, and
            // "0x3F800000" is the float 1.0.
            memcpy(padded + 8 - len, digits, len);
            if (Json_HexDecode(padded, bytes, 4)) {
                const u32 bits = u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
                f32 f;
                // Copying the bits carries over values that a JSON number cannot express, such as
                // NaN.
                memcpy(&f, &bits, sizeof f);
                return f;
            }
        }
    }
    Fail(r, "%s: not a number", key);
    return 0.0f;
}

// The slot's kept object, made when first needed.
JsonNode* Kept(Reader* r, PortSaveExtras* extras, u32 slot)
{
    // Stored in extras at once, so Port_SaveExtrasFree releases it even when the read fails later.
    if (!extras->kept[slot] && !(extras->kept[slot] = Json_NewObject()))
        Fail(r, "out of memory");
    return extras->kept[slot];
}

// Appends a copy of `member` to the section `section` of the slot's kept object.
void Keep(Reader* r, PortSaveExtras* extras, u32 slot, const char* section, const JsonNode* member)
{
    // Each step passes a null on to the next, so one test at the end catches every failed
    // allocation. The member is cloned because the parsed tree belongs to the caller, while the
    // kept one lives with extras.
    JsonNode* kept = Kept(r, extras, slot);
    JsonNode* s = kept ? Json_ObjectMember(kept, section) : nullptr;
    JsonNode* copy = s ? Json_Clone(member) : nullptr;
    if (!copy) {
        Fail(r, "out of memory");
        return;
    }
    Json_Append(s, copy, member->key);
}

// Accepts three spellings of an entry: an object, true or false, or a bare number. Bytes not named
// in the text stay as they are.
void ReadUnlocks(Reader* r, const JsonNode* slot, s32 table, s8* bytes, PortSaveExtras* extras, u32 s)
{
    const char* section = Port_SaveIdSection(table);
    const JsonNode* o = Json_Get(slot, section);
    if (!o)
        return;
    if (o->type != JSON_OBJECT) {
        Fail(r, "%s: not an object", section);
        return;
    }
    for (const JsonNode* m = o->child; m && !r->failed; m = m->next) {
        s8 byte = 0;
        if (m->type == JSON_OBJECT) {
            byte = Json_GetBool(m, "unlocked", 0) ? 1 : 0;
            // "value" overrides "unlocked", so changing the flag by hand has no effect while a
            // value stands beside it.
            if (const JsonNode* v = Json_Get(m, "value"))
                byte = s8(Int(r, v, "value", -128, 127));
        } else if (m->type == JSON_BOOL) {
            byte = m->boolean ? 1 : 0;
        } else {
            byte = s8(Int(r, m, m->key, -128, 127));
        }
        // Nothing may be stored after a failure, as the byte would be the 0 that Int returns in
        // its place.
        if (r->failed)
            return;
        u32 index;
        // An id can be known and still have an index past the table's own bytes. Such an entry is
        // kept as text like an unknown one, since storing it would write outside the array.
        if (Port_SaveIndexOf(table, m->key, &index) && index < Port_SaveIdCount(table))
            bytes[index] = byte;
        else
            Keep(r, extras, s, section, m);
    }
}

// A car or item: an id (one nothing knows reads as -1 and is kept), or a number.
s32 ReadRef(Reader* r, const JsonNode* slot, const char* key, s32 table, PortSaveExtras* extras, u32 s)
{
    // A missing car or item reads as -1, the same number an unknown id gives, but with nothing
    // kept.
    const JsonNode* n = Json_Get(slot, key);
    if (!n)
        return -1;
    if (n->type != JSON_STRING)
        return s32(Int(r, n, key, kS32Min, kS32Max));
    u32 index;
    if (Port_SaveIndexOf(table, n->string, &index))
        return s32(index);
    // The copy goes in under its own key, so "vehicle" ends up as refs.vehicle, exactly where
    // WriteRef looks for it.
    Keep(r, extras, s, "refs", n);
    return -1;
}

void ReadFenn(Reader* r, const JsonNode* slot, FennRacerGameData* d, PortSaveExtras* extras, u32 s)
{
    ReadUnlocks(r, slot, PORT_CONTENT_CAR, d->cars, extras, s);
    ReadUnlocks(r, slot, PORT_CONTENT_TRACK, d->tracks, extras, s);
    ReadUnlocks(r, slot, PORT_CONTENT_ITEM, d->items, extras, s);
    // The range takes both spellings of a byte: -1 and 255 store the same bits.
    IntArray(r, slot, "cheats", d->cheats, 11, -128, 255);
    IntArray(r, slot, "extras", d->extras, 5, -128, 255);
    IntArray(r, slot, "script_values", d->miscValues, 30, 0, 65535);
    d->vehicle = ReadRef(r, slot, "vehicle", PORT_CONTENT_CAR, extras, s);
    d->item = ReadRef(r, slot, "item", PORT_CONTENT_ITEM, extras, s);
    Hex(r, slot, "unused_5a", d->reserved, sizeof d->reserved);
    d->reserved2 = ByteMember(r, slot, "unused_af", 0);
}

// Timers or variables: element i gives a float and two mode bytes.
void ReadPairs(Reader* r, const JsonNode* world, const char* key, const char* floatKey, const char* floatName,
               f32* values, u8 (*modes)[2])
{
    const JsonNode* a = Json_Get(world, key);
    if (!a)
        return;
    if (a->type != JSON_ARRAY || a->count > 50) {
        Fail(r, "%s: not an array of at most %d", key, 50);
        return;
    }
    int i = 0;
    for (const JsonNode* e = a->child; e && i < 50 && !r->failed; e = e->next, i++) {
        // The float is required, as Float fails on a missing member; a missing "mode" leaves both
        // bytes as they were.
        values[i] = Float(r, Json_Get(e, floatKey), floatName);
        IntArray(r, e, "mode", modes[i], 2, 0, 255);
    }
}

void ReadWorldCars(Reader* r, const JsonNode* world, GOutpostGameData* d)
{
    const JsonNode* a = Json_Get(world, "cars");
    if (!a)
        return;
    if (a->type != JSON_ARRAY || a->count > 50) {
        Fail(r, "%s: not an array of at most %d", "cars", 50);
        return;
    }
    int i = 0;
    for (const JsonNode* e = a->child; e && i < 50 && !r->failed; e = e->next, i++) {
        d->carMode[i] = ByteMember(r, e, "mode", 0);
        const JsonNode* pos = Json_Get(e, "pos");
        // Unlike the lists around it, a position must be complete, since a car with missing
        // coordinates would end up somewhere else without a word.
        if (!pos || pos->type != JSON_ARRAY || pos->count != 3) {
            Fail(r, "%s: not an array of %d", "cars.pos", 3);
            return;
        }
        int k = 0;
        for (const JsonNode* p = pos->child; p && k < 3; p = p->next, k++)
            d->carPos[i][k] = Float(r, p, "cars.pos");
        d->carHealth[i] = Float(r, Json_Get(e, "health"), "cars.health");
        d->carSpawned[i] = ByteMember(r, e, "spawned", 0);
    }
}

// This record has no id tables and no kept members: cars and items are plain numbers, -1 when
// missing.
void ReadOutpost(Reader* r, const JsonNode* slot, GOutpostGameData* d)
{
    IntArray(r, slot, "cars", d->cars, 20, -128, 255);
    IntArray(r, slot, "missions", d->missions, 10, -128, 255);
    IntArray(r, slot, "cheats", d->cheats, 11, -128, 255);
    IntArray(r, slot, "extras", d->extras, 5, -128, 255);
    IntArray(r, slot, "script_values", d->miscValues, 30, 0, 65535);
    d->progressionID = S32Member(r, slot, "progression_id", 0);
    d->progression = S32Member(r, slot, "progression", 0);
    d->vehicle = S32Member(r, slot, "vehicle", -1);
    d->item = S32Member(r, slot, "item", -1);
    if (Json_Get(slot, "unused")) {
        u8 unused[kOutpostPaddingBytes];
        Hex(r, slot, "unused", unused, sizeof unused);
        u32 n = 0;
        // Deals the bytes out in the order WriteOutpost gathered them: the first two to the first
        // run, the next three to the second, and so on.
        for (const Run& run : kOutpostPadding) {
            memcpy(reinterpret_cast<u8*>(d) + run.at, unused + n, run.size);
            n += run.size;
        }
    }
    const JsonNode* world = Json_Get(slot, "world");
    // A save without "world" is accepted, and its world fields stay zero.
    if (!world || r->failed)
        return;
    d->bValid = s8(Json_Get(world, "valid_value") ? ByteMember(r, world, "valid_value", 0)
                                                  : (Json_GetBool(world, "valid", 0) ? 1 : 0));
    Hex(r, world, "player_stats", d->playerStats, sizeof d->playerStats);
    IntArray(r, world, "action_counts", d->actions, 500, kS32Min, kS32Max);
    ReadPairs(r, world, "timers", "time", "timers.time", d->timerTime, d->timerMode);
    ReadPairs(r, world, "variables", "value", "variables.value", d->variableValue, d->variableMode);
    Hex(r, world, "creature_modes", d->creatureMode, sizeof d->creatureMode);
    Hex(r, world, "item_modes", d->itemMode, sizeof d->itemMode);
    Hex(r, world, "instance_modes", d->instanceMode, sizeof d->instanceMode);
    Hex(r, world, "path_enabled", d->pathEnabled, sizeof d->pathEnabled);
    ReadWorldCars(r, world, d);
}

void ReadSettings(Reader* r, const JsonNode* s, GeneralGameSettings* gs)
{
    gs->difficulty = S32Member(r, s, "difficulty", 0);
    // A missing volume reads as 100, not 0, so that leaving the line out does not mute the game.
    gs->audio.sfxVolume = ByteMember(r, s, "sfx_volume", 100);
    gs->audio.musicVolume = ByteMember(r, s, "music_volume", 100);
    gs->audio.speakerMode = ByteMember(r, s, "speaker_mode", 0);
    // Either key is accepted, "handling" first; the writer uses "handling" alone.
    gs->audio.handling = ByteMember(r, s, Json_Get(s, "handling") ? "handling" : "audio_unused", 0);
    const JsonNode* c = Json_Get(s, "controllers");
    if (!c || r->failed)
        return;
    // Leaving controllers out is allowed and gives zeroed settings, but a list must have all four,
    // since its elements are matched by position.
    if (c->type != JSON_ARRAY || c->count != 4) {
        Fail(r, "controllers: not 4");
        return;
    }
    int i = 0;
    for (const JsonNode* e = c->child; e && i < 4 && !r->failed; e = e->next, i++) {
        u8* out = reinterpret_cast<u8*>(&gs->controllers[i]);
        if (e->type != JSON_STRING || !Json_HexDecode(e->string, out, kControllerBytes))
            Fail(r, "controllers[%d]: not %u bytes of hex", i, kControllerBytes);
    }
}

// One element of "saves"; `seen` holds the slots read so far.
void ReadSlot(Reader* r, const JsonNode* e, const PortSaveKind* kind, void* file, GeneralGameSettings* gs,
              PortSaveExtras* extras, u32* seen)
{
    // The slot comes from the element's own number, not from its place in the array, because the
    // writer skips empty slots.
    const JsonNode* number = Json_Get(e, "slot");
    if (!number) {
        Fail(r, "a save without its slot (0-%d)", PORT_SAVE_SLOTS - 1);
        return;
    }
    const s64 s = Int(r, number, "slot", 0, PORT_SAVE_SLOTS - 1);
    if (r->failed)
        return;
    // One bit per slot: slot 2 is the bit 4. A second element for a slot would otherwise overwrite
    // the first one's fields piecemeal.
    if (*seen & (1u << s)) {
        Fail(r, "slot %lld twice", static_cast<long long>(s));
        return;
    }
    *seen |= 1u << s;

    SaveSlotInfo& label = gs->slots[s];
    label.valid = Json_Get(e, "valid_value") ? ByteMember(r, e, "valid_value", 0) : Json_GetBool(e, "valid", 0) ? 1 : 0;
    const char* name = Json_GetString(e, "name", "");
    // A name of exactly kNameBytes is allowed and then stands in the field without a terminator,
    // which WriteSlot is ready for.
    if (strlen(name) > kNameBytes) {
        Fail(r, "name: longer than %u", kNameBytes);
    } else {
        memcpy(label.name, name, strlen(name));
        // Read after the name, so the hex form replaces it when both are present; to rename such a
        // save by hand, "name_bytes" has to go.
        Hex(r, e, "name_bytes", reinterpret_cast<u8*>(label.name), kNameBytes);
    }
    if (const JsonNode* date = Json_Get(e, "date"); date && !r->failed) {
        if (date->type != JSON_ARRAY || date->count != 5) {
            Fail(r, "date: not [year, month, day, hour, minute]");
        } else {
            const JsonNode* v = date->child;
            label.year = s32(Int(r, v, "date", kS32Min, kS32Max));
            // The pointer moves on inside the argument, one element per line. The count of 5
            // tested above guarantees that none of these steps meets a null.
            label.month = s32(Int(r, v = v->next, "date", kS32Min, kS32Max));
            label.day = s32(Int(r, v = v->next, "date", kS32Min, kS32Max));
            label.hour = u32(Int(r, v = v->next, "date", 0, 4294967295LL));
            label.minute = s32(Int(r, v->next, "date", kS32Min, kS32Max));
        }
    }
    if (!r->failed) {
        // The record is copied out, filled and copied back, as the buffer's address may not suit
        // its alignment. It starts out zeroed by Port_SaveFromJson, which is what the missing
        // members rely on.
        u8* data = Data(file, kind, u32(s));
        if (IsFenn(kind)) {
            FennRacerGameData d;
            memcpy(&d, data, sizeof d);
            ReadFenn(r, e, &d, extras, u32(s));
            memcpy(data, &d, sizeof d);
        } else {
            GOutpostGameData d;
            memcpy(&d, data, sizeof d);
            ReadOutpost(r, e, &d);
            memcpy(data, &d, sizeof d);
        }
    }
    // Adds the slot to the message already in the buffer. The message must be from this slot,
    // because ReadText starts no further slot after a failure.
    if (r->failed && r->err && r->errSize) {
        const size_t used = strlen(r->err);
        if (used + 1 < r->errSize)
            snprintf(r->err + used, r->errSize - used, " (slot %lld)", static_cast<long long>(s));
    }
}

// Checks version and game before any data, so that a text of another kind or a newer format is
// refused for that reason and not for some member it happens to lack.
bool ReadText(Reader* r, const JsonNode* root, const PortSaveKind* kind, void* file, PortSaveExtras* extras)
{
    if (!root || root->type != JSON_OBJECT) {
        Fail(r, "not an object");
        return false;
    }
    // A missing version reads as -1 and is refused together with 0 and negative numbers.
    const s64 version = Json_GetInt(root, "format_version", -1);
    if (version < 1) {
        Fail(r, "no format_version");
        return false;
    }
    if (version > kFormatVersion) {
        Fail(r, "format_version %lld is newer than this build's %d", static_cast<long long>(version),
             int(kFormatVersion));
        return false;
    }
    const char* game = Json_GetString(root, "game", "");
    if (strcmp(game, kind->game) != 0) {
        Fail(r, "game is \"%s\", not \"%s\"", game, kind->game);
        return false;
    }
    snprintf(extras->importedFrom, sizeof extras->importedFrom, "%s", Json_GetString(root, "imported_from", ""));
    const JsonNode* settings = Json_Get(root, "settings");
    if (!settings || settings->type != JSON_OBJECT) {
        Fail(r, "no settings");
        return false;
    }
    // Settings and slot labels share this one structure: ReadSettings fills the first part,
    // ReadSlot the labels, so it can be copied into the file only after the last slot.
    GeneralGameSettings gs = {};
    ReadSettings(r, settings, &gs);
    const JsonNode* saves = Json_Get(root, "saves");
    if (!r->failed && (!saves || saves->type != JSON_ARRAY))
        Fail(r, "no saves");
    u32 seen = 0;
    for (const JsonNode* e = saves ? saves->child : nullptr; e && !r->failed; e = e->next)
        ReadSlot(r, e, kind, file, &gs, extras, &seen);
    memcpy(static_cast<u8*>(file) + SAVE_SETTINGS_OFFSET, &gs, sizeof gs);
    return !r->failed;
}

} // namespace

// Finds a kind by file name through Port_NameCmp, whereas the lookup by game below needs an exact
// match. Null, like an unknown name, gives null.
const PortSaveKind* Port_SaveKindByName(const char* name)
{
    for (const PortSaveKind& k : kKinds)
        if (name && Port_NameCmp(name, k.fileName) == 0)
            return &k;
    return nullptr;
}

const PortSaveKind* Port_SaveKindByGame(const char* game)
{
    for (const PortSaveKind& k : kKinds)
        if (game && strcmp(game, k.game) == 0)
            return &k;
    return nullptr;
}

u32 Port_SaveFileSize(const PortSaveKind* kind) { return kind->dataSize * PORT_SAVE_SLOTS + SAVE_GAME_DATA_OFFSET; }

// Adds every covered byte plus one, so zeros count too: bytes 0, 1, 2 give 1 + 2 + 3 = 6. The sum
// wraps at 32 bits. As it goes by single bytes, swapping byte order within fields does not change
// it.
u32 Port_SaveChecksum(const void* saveFile, const PortSaveKind* kind)
{
    const u8* p = static_cast<const u8*>(saveFile) + SAVE_SETTINGS_OFFSET;
    u32 sum = 0;
    for (u32 i = 0, n = Covered(kind); i < n; i++)
        sum += u32(p[i]) + 1;
    return sum;
}

// Clears what it frees, so a second call does no harm, and the struct can be filled again at once.
void Port_SaveExtrasFree(PortSaveExtras* extras)
{
    if (!extras)
        return;
    for (JsonNode*& k : extras->kept) {
        Json_Free(k);
        k = nullptr;
    }
    extras->importedFrom[0] = 0;
}

// Returns 1 for a sound save and 0 with a message otherwise. An order of 1 means the bytes must be
// swapped; any other value takes them as they are.
int Port_SaveFromBinary(const void* bytes, u32 len, int order, const PortSaveKind* kind, void* saveFile, char* err,
                        u32 errSize)
{
    Reader r = {err, errSize, 0};
    if (err && errSize)
        err[0] = 0;
    const u32 size = Port_SaveFileSize(kind);
    // Too few bytes are refused before the buffer is touched; bytes beyond the save's size are
    // ignored.
    if (len < size) {
        Fail(&r, "%u bytes, a save is %u", len, size);
        return 0;
    }
    // The buffer is filled before the checks run, so after a 0 it may hold a refused save, and
    // callers must go by the result.
    memcpy(saveFile, bytes, size);
    u8* file = static_cast<u8*>(saveFile);
    // Swapping must come before the header checks, which compare host-order numbers; the checksum
    // itself is the same on either side of it.
    if (order == 1)
        SwapToHost(file, kind);
    SaveFileHeader h;
    memcpy(&h, file, sizeof h);
    if (h.magic != SAVE_MAGIC)
        Fail(&r, "magic %u, not %d", h.magic, int(SAVE_MAGIC));
    else if (h.version != Covered(kind))
        Fail(&r, "version 0x%X, not 0x%X", h.version, Covered(kind));
    else if (u32(h.checksum) != Port_SaveChecksum(file, kind))
        Fail(&r, "checksum 0x%08X, the data's is 0x%08X", u32(h.checksum), Port_SaveChecksum(file, kind));
    return r.failed ? 0 : 1;
}

int Port_SaveToJson(const void* saveFile, const PortSaveKind* kind, const char* profile, const PortSaveExtras* extras,
                    JsonWriter* w)
{
    for (const char* line : kHead)
        Jw_Raw(w, line);
    Jw_BeginObject(w, nullptr, 0);
    Jw_Int(w, "format_version", kFormatVersion);
    Jw_String(w, "game", kind->game);
    Jw_String(w, "profile", profile);
    if (extras && extras->importedFrom[0])
        Jw_String(w, "imported_from", extras->importedFrom);

    const GeneralGameSettings gs = SettingsOf(saveFile);
    Jw_BeginObject(w, "settings", 0);
    Jw_Int(w, "difficulty", gs.difficulty);
    Jw_Int(w, "sfx_volume", gs.audio.sfxVolume);
    Jw_Int(w, "music_volume", gs.audio.musicVolume);
    Jw_Int(w, "speaker_mode", gs.audio.speakerMode);
    // Left out when 0, which is also what the reader assumes when the key is missing.
    if (gs.audio.handling)
        Jw_Int(w, "handling", gs.audio.handling);
    Jw_BeginArray(w, "controllers", 0);
    for (const ControllerSettings& c : gs.controllers)
        Jw_Hex(w, nullptr, &c, sizeof c);
    Jw_EndArray(w);
    Jw_EndObject(w);

    Jw_BeginArray(w, "saves", 0);
    for (u32 s = 0; s < PORT_SAVE_SLOTS; s++) {
        const JsonNode* kept = extras ? extras->kept[s] : nullptr;
        const u8* data = Data(saveFile, kind, s);
        // A slot is dropped from the text when label, data and kept members are all empty; kept
        // ids alone are enough to have it written.
        if (AllZero(&gs.slots[s], sizeof gs.slots[s]) && AllZero(data, kind->dataSize) && !kept)
            continue;
        WriteSlot(w, kind, s, gs.slots[s], data, kept);
    }
    Jw_EndArray(w);
    Jw_EndObject(w);
    Jw_Raw(w, "\n");
    // Errors of the writer add up in its flag, so this one test covers every call above.
    return w->failed ? 0 : 1;
}

int Port_SaveFromJson(const JsonNode* root, const PortSaveKind* kind, void* saveFile, PortSaveExtras* extras, char* err,
                      u32 errSize)
{
    Reader r = {err, errSize, 0};
    if (err && errSize)
        err[0] = 0;
    // Fields missing from the text rely on this zeroing, and so do the checksum and the empty-slot
    // test, which look at every byte of the record.
    memset(saveFile, 0, Port_SaveFileSize(kind));
    // Stands in when the caller wants no extras, so the readers need no null tests. What it
    // collects is freed below on success and in the failure branch otherwise.
    PortSaveExtras scratch = {};
    PortSaveExtras* into = extras ? extras : &scratch;
    // Frees what an earlier read left behind, so extras must be initialised before the first call:
    // its pointers are passed to Json_Free.
    Port_SaveExtrasFree(into);
    *into = PortSaveExtras{};
    // On failure the extras are emptied but the save buffer may be partly filled and has no
    // header.
    if (!ReadText(&r, root, kind, saveFile, into)) {
        Port_SaveExtrasFree(into);
        return 0;
    }
    if (!extras)
        Port_SaveExtrasFree(&scratch);
    // Has to come last: the checksum covers the settings and slots just read, and the header lies
    // outside the range it sums.
    SaveFileHeader h = {SAVE_MAGIC, Covered(kind), s32(Port_SaveChecksum(saveFile, kind))};
    memcpy(saveFile, &h, sizeof h);
    return 1;
}
