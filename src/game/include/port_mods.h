// port_mods.h -- what mods change in a pack as it loads: the records a patch
// may set (the field table), the texture recipes, and the replacement sounds;
// the pieces the mods' pack hooks share.
#pragma once

#include "port.h"

struct DataPack;
struct JsonNode;
struct Mod;

/** How a patchable field is stored. */
enum ModFieldType : s32 {
    MF_U8 = 0,
    MF_S8 = 1,
    MF_U16 = 2,
    MF_S16 = 3,
    MF_U32 = 4,
    MF_S32 = 5,
    MF_F32 = 6,
    MF_LINK = 7,  // a handle to another record or an array of them
    MF_OTHER = 8, // known, not settable
};

/** One field of a patchable record. */
struct ModField {
    const char* name; // the key a patch uses (exact)
    u32 offset;       // in the record as it lies in memory after loading
    s32 type;         // ModFieldType
    s32 count;        // numbers: array length, 0 single; links: 0 one record, else offset of the u32 count + 1
    s32 target;       // links: the record it leads to (index in g_modStructs); -1 otherwise
};

/** One patchable record layout. */
struct ModStruct {
    const char* name;
    u32 size;
    const ModField* fields;
    u32 count;
};

enum : u32 { MOD_NUM_STRUCTS = 31 };
enum : s32 { MOD_STRUCT_CARAINFO = 4, MOD_STRUCT_ITEMRECORD = 9 };
extern const ModStruct g_modStructs[MOD_NUM_STRUCTS];

/** The field of that name (the first `length` bytes of `name`), or null. */
const ModField* PortMods_FieldNamed(const ModStruct& s, const char* name, size_t length);

/** "gc", "pc" or "ps2" for a pack of that release format (0, 1, 2). */
const char* PortMods_ReleaseName(u32 format);
/**
 * A texture or sound reference past its optional release prefix ("gc:",
 * "pc:", "ps2:"): null when the prefix names another release than `format`'s.
 */
const char* PortMods_ForRelease(const char* ref, u32 format);
/** Whether mod `m` takes part for a release: no "releases" array, or one that names it. */
bool PortMods_TakesPart(const Mod& m, u32 format);

/**
 * Folds the recipe `ops` into one colour matrix and sets it on the image of
 * texture `texture` ("index" or "release:index") of `pack`, owned by the pack.
 * `where` names the member in report lines.
 */
void PortMods_ApplyRecipe(const Mod& mod, DataPack* pack, const char* where, const char* texture, const JsonNode* ops);
