// port_level_fields.cpp -- the world pack's records as the level code reads
// them: where their pointers and counts lie, which numbers the game indexes
// with, and the four arrays a level may grow.
#include "port_level_local.h"

#include <iterator>

namespace {

// Describes binary records as constant tables of byte offsets. The small constructors here build
// field entries, the per-record arrays list the pointer and count words, and a second set of
// arrays lists the index numbers. Port_LevelFields joins both sets under one row per LevelLayout
// value, so a pointer's target value selects the row describing what it leads to. The offsets,
// sizes and row order have to agree across these tables, the enum and g_levelGrowables, and
// nothing here checks that they do.
constexpr LevelField P(u16 off) { return {off, 4, LF_PTR, LL_NONE, 0, 0}; }
// Covers four pointer words in a row with one entry: P16(64) spans bytes 64 to 79.
constexpr LevelField P16(u16 off) { return {off, 16, LF_PTR, LL_NONE, 0, 0}; }
// A count of 0 marks a pointer to a single record, while `item` holds that record's size and must
// equal the size in the target's Port_LevelFields row.
constexpr LevelField To(u16 off, LevelLayout t, u16 item) { return {off, 4, LF_PTR, s8(t), 0, item}; }
// The count offset is stored plus one, because 0 already means "no count": a count at 16 is stored
// as 17, and one at offset 0 would still be distinguishable as 1. The casts are needed since brace
// initialization rejects narrowing of the int sum.
constexpr LevelField Arr(u16 off, LevelLayout t, u16 item, u16 countAt) { return {off, 4, LF_PTR, s8(t), u16(countAt + 1), item}; }
constexpr LevelField C(u16 off) { return {off, 4, LF_COUNT, LL_NONE, 0, 0}; }
// A count and, in the word after it, the array it counts.
#define COUNTED(countAt, t, item) C(countAt), Arr((countAt) + 4, t, item, countAt)

const LevelField kCollider[] = {P(48), P(56), P(68), P(72)};
const LevelField kEngine[] = {P(132), P(140)};
const LevelField kHud[] = {P(16), P(24), P(28)};
// The 16-byte entry at 144 ends at byte 159, right before the collider pointer at 160.
const LevelField kInfo[] = {P(72),  P(80),  P(84),  P(96),  P(108), P(120), P(124),
                            To(128, LL_CAR_A_ENGINE, 144), To(132, LL_CAR_A_HUD, 56), To(136, LL_CAR_A_ACCEL, 60),
                            To(140, LL_CAR_A_STUNT_INFO, 88), P16(144), To(160, LL_CAR_A_COLLIDER, 76),
                            P(164), P(176), P(212), P(220), P(228), P(236), P(244), P(260), P(268), P(276), P(284)};
const LevelField kStunt[] = {P(56), P(64), P(72), P(80)};
const LevelField kCreature[] = {P(24), P(48), P(64), P(84), P(112)};
const LevelField kDestructible[] = {P(48), P(56), P(64), P(68), P(72)};
const LevelField kIface[] = {P(20), P(60), P(64), P(68), P(72), P(96), P(104)};
const LevelField kItem[] = {P(32), P(36), To(48, LL_WEAPON_INFO, 76)};
const LevelField kProjectile[] = {P(12),  P(16),  P(92),  P(96),  P(100), P(104), P(112),
                                  P(116), P(120), P(144), P(152), P(164), To(168, LL_SMART_PROJ_PARAMS, 36), P(172)};
// COUNTED(4, ...) expands to a count at 4 and a pointer at 8 whose stored count is 5. The three
// pairs therefore put their pointers at 8, 16 and 24, the last ending at the record's 28 bytes.
// The items and fxPoints rows of g_levelGrowables repeat two of these pairs.
const LevelField kContents[] = {COUNTED(4, LL_QUAD_INSTANCE, 64), COUNTED(12, LL_QUAD_FX_POINT, 64),
                                COUNTED(20, LL_QUAD_ITEM, 64)};
const LevelField kFx[] = {P(36), P(40), P(48)};
const LevelField kInstance[] = {P(36), P(44)};
const LevelField kQuadItem[] = {To(28, LL_ITEM_RECORD, 60), P(36)};
const LevelField kTeleporter[] = {P(88), P(96)};
// These entries cover the same eight words that the tileCars row of g_levelGrowables lists one by
// one: 36, 40, 64 to 76, 80 and 84. A change to one list needs the same change in the other.
const LevelField kTileCar[] = {To(36, LL_CAR_A_INFO, 288), P(40), P16(64), To(80, LL_ITEM_RECORD, 60),
                               To(84, LL_ITEM_RECORD, 60)};
const LevelField kTileCreature[] = {P(24), P16(36)};
const LevelField kTileLight[] = {P(16)};
const LevelField kTilePath[] = {P(4), P(12), P(16)};
const LevelField kSpeaker[] = {P(20)};
// COUNTED does not fit here, since the counts do not sit in the word before their arrays: the
// pointer at 12 has its count at 16, and those at 20 and 24 have theirs at 28 and 32. The first
// array holds triggers again, so the layout is recursive and a walk over it must cope with
// nesting.
const LevelField kTrigger[] = {P(4), Arr(12, LL_TRIGGER, 44, 16), C(16), Arr(20, LL_NONE, 24, 28), Arr(24, LL_NONE, 24, 32),
                               C(28), C(32)};
const LevelField kWeapon[] = {P(0), P(16), P(24)};
// An LL_NONE array, such as the one counted at 72, still has a known extent of count times 4
// bytes, but its elements have no layout to follow further.
const LevelField kWorld[] = {P(0),
                             P(4),
                             COUNTED(8, LL_TILE_CAR, 96),
                             COUNTED(16, LL_TILE_PATH, 32),
                             COUNTED(32, LL_WORLD_QUAD, 80),
                             COUNTED(40, LL_TILE_SPEAKER, 64),
                             COUNTED(48, LL_TELEPORTER, 112),
                             COUNTED(56, LL_TILE_LIGHT, 32),
                             COUNTED(64, LL_TILE_CREATURE, 64),
                             COUNTED(72, LL_NONE, 4),
                             COUNTED(80, LL_NONE, 4),
                             COUNTED(88, LL_WORLD_OBJECTIVE, 8),
                             P(100),
                             COUNTED(104, LL_WORLD_VOLUME, 48),
                             P(120),
                             P(124),
                             P(132),
                             P(140),
                             To(156, LL_WORLD_GAME_DATA, 272)};
const LevelField kGameData[] = {P(120), P(124), P(136), P(140), P(144), P(160), P(164), P(192),
                                P(196), P(200), P(204), P(236), P(244), P(252), P(260), P(268)};
const LevelField kObjective[] = {P(4)};
const LevelField kQuad[] = {P(16), P(28), P(36), To(48, LL_QUAD_CONTENTS, 28)};
// Shared by the WorldTimer and WorldVariable rows, so an edit here changes both layouts.
const LevelField kTimerVar[] = {P(12)};
const LevelField kVolume[] = {P(40), P(44)};

// Index entries are an offset and a length in bytes, so {8, 8} covers bytes 8 to 15, not eight
// separate numbers.
const LevelIndex kVolumeIdx[] = {{8, 8}};
// The last range runs from 56 to 79, the end of the 80-byte record. None of the ranges overlaps a
// pointer listed in kQuad.
const LevelIndex kQuadIdx[] = {{0, 4}, {12, 4}, {32, 4}, {40, 8}, {56, 24}};
const LevelIndex kTileCarIdx[] = {{52, 4}};
const LevelIndex kTileCreatureIdx[] = {{28, 4}};
const LevelIndex kTeleporterIdx[] = {{68, 8}, {80, 4}};
const LevelIndex kSpeakerIdx[] = {{44, 4}};
const LevelIndex kWorldIdx[] = {{144, 4}};
const LevelIndex kGameDataIdx[] = {{104, 8}};
const LevelIndex kTimerVarIdx[] = {{0, 4}};

#undef COUNTED
// Fills two neighbouring members of LevelStruct, the table pointer and its length. std::size needs
// the real array, so a plain pointer would not compile here.
#define FIELDS(a) a, u32(std::size(a))
#define NOFIELDS nullptr, 0

} // namespace

// Rows are matched to LevelLayout by position alone: LL_TILE_CAR is 17 and must find TileCar at
// index 17. A new layout needs its enum value and its row at the same place; a row left out would
// shift the later ones, and the last would be zero-filled without an error. LL_NONE is -1 and must
// be ruled out before indexing.
const LevelStruct Port_LevelFields[LL_COUNT] = {
    {"CarAAccel", 60, NOFIELDS, NOFIELDS},
    {"CarACollider", 76, FIELDS(kCollider), NOFIELDS},
    {"CarAEngine", 144, FIELDS(kEngine), NOFIELDS},
    {"CarAHud", 56, FIELDS(kHud), NOFIELDS},
    {"CarAInfo", 288, FIELDS(kInfo), NOFIELDS},
    {"CarAStuntInfo", 88, FIELDS(kStunt), NOFIELDS},
    {"CreatureInfo", 116, FIELDS(kCreature), NOFIELDS},
    {"DestructibleInfo", 76, FIELDS(kDestructible), NOFIELDS},
    {"IfaceObjectDef", 108, FIELDS(kIface), NOFIELDS},
    {"ItemRecord", 60, FIELDS(kItem), NOFIELDS},
    {"ProjectileInfo", 176, FIELDS(kProjectile), NOFIELDS},
    {"QuadContents", 28, FIELDS(kContents), NOFIELDS},
    {"QuadFxPoint", 64, FIELDS(kFx), NOFIELDS},
    {"QuadInstance", 64, FIELDS(kInstance), NOFIELDS},
    {"QuadItem", 64, FIELDS(kQuadItem), NOFIELDS},
    {"SmartProjParams", 36, NOFIELDS, NOFIELDS},
    {"Teleporter", 112, FIELDS(kTeleporter), FIELDS(kTeleporterIdx)},
    {"TileCar", 96, FIELDS(kTileCar), FIELDS(kTileCarIdx)},
    {"TileCreature", 64, FIELDS(kTileCreature), FIELDS(kTileCreatureIdx)},
    {"TileLight", 32, FIELDS(kTileLight), NOFIELDS},
    {"TilePath", 32, FIELDS(kTilePath), NOFIELDS},
    {"TileSpeaker", 64, FIELDS(kSpeaker), FIELDS(kSpeakerIdx)},
    {"Trigger", 44, FIELDS(kTrigger), NOFIELDS},
    {"WeaponInfo", 76, FIELDS(kWeapon), NOFIELDS},
    {"World", 160, FIELDS(kWorld), FIELDS(kWorldIdx)},
    {"WorldGameData", 272, FIELDS(kGameData), FIELDS(kGameDataIdx)},
    {"WorldObjective", 8, FIELDS(kObjective), NOFIELDS},
    {"WorldQuad", 80, FIELDS(kQuad), FIELDS(kQuadIdx)},
    {"WorldTimer", 16, FIELDS(kTimerVar), FIELDS(kTimerVarIdx)},
    {"WorldVariable", 16, FIELDS(kTimerVar), FIELDS(kTimerVarIdx)},
    {"WorldVolume", 48, FIELDS(kVolume), FIELDS(kVolumeIdx)},
};

// A tile car's four script handles (+64 to +79) count as pointer words too,
// so that a "set" on a copied car cannot forge them.
const LevelGrowable g_levelGrowables[LG_COUNT] = {
    {0, 12, 8, 96, LL_TILE_CAR, 8, {36, 40, 64, 68, 72, 76, 80, 84}, "tileCars"},
    {0, 92, 88, 8, LL_WORLD_OBJECTIVE, 1, {4}, "objectives"},
    {1, 24, 20, 64, LL_QUAD_ITEM, 2, {28, 36}, "items"},
    {1, 16, 12, 64, LL_QUAD_FX_POINT, 3, {36, 40, 48}, "fxPoints"},
};

// Maps a LevelWordKind to a phrase meant to be set into a longer message, hence the lower case and
// missing full stop. The results are string literals, so callers must not free them.
const char* Level_WordKindText(u32 kind)
{
    switch (kind) {
    case WK_NUMBER: return "a number";
    case WK_POINTER: return "over a pointer";
    case WK_COUNT: return "over a count";
    case WK_INDEX: return "over a number the game indexes with";
    case WK_TRIGGER: return "over what a kept base trigger reads";
    // Takes WK_UNKNOWN as well as values beyond the enum, so the result is never null.
    default: return "outside the records the world's links reach";
    }
}
