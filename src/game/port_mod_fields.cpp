// port_mod_fields.cpp -- the records a mod's patch may change, field by field:
// where each field lies once the pack is loaded, its type, and the links that
// lead from one record to another.
#include <cstring>
#include <iterator>

#include "port_mods.h"

namespace {

// The rows of these tables read: name, byte offset in the loaded record, type, count, link target.
// For a plain value the count is its number of elements, with 0 for a single one; for an MF_LINK
// it says where the number of records is kept. The last column is an index into g_modStructs for a
// link and -1 otherwise. Here the rows begin at byte 4 and step from 8 to 20, so an offset must be
// read from its row and never summed from the rows before it.
const ModField kCarAAccel[] = {
    {"driveRpmScale", 4, MF_F32, 0, -1}, {"coastRpmScale", 8, MF_F32, 0, -1}, {"tractionLift", 20, MF_F32, 0, -1},
    {"brakeDecel", 24, MF_F32, 0, -1}, {"engineBrake", 28, MF_F32, 0, -1},
    {"reverseThrottleDecel", 32, MF_F32, 0, -1}, {"airDownforceBase", 36, MF_F32, 0, -1},
    {"airDownforceRate", 40, MF_F32, 0, -1}, {"airDownforceMax", 44, MF_F32, 0, -1},
    {"airDownforceDelay", 48, MF_S32, 0, -1}, {"spinImpulse", 52, MF_F32, 0, -1}, {"spinDecay", 56, MF_F32, 0, -1}
};
// The count of 3 makes inertiaScale three floats, bytes 0 to 11. An MF_OTHER row gives a name and
// an offset but no element type, count or target, as for box and hull. CarAInfo's collider link
// leads here through target 1.
const ModField kCarACollider[] = {
    {"inertiaScale", 0, MF_F32, 3, -1}, {"type", 16, MF_U8, 0, -1}, {"maxHealth", 20, MF_S32, 0, -1},
    {"damageThreshold", 24, MF_S32, 0, -1}, {"mass", 32, MF_F32, 0, -1}, {"gravityScale", 36, MF_F32, 0, -1},
    {"gravity", 44, MF_F32, 0, -1}, {"material", 48, MF_OTHER, 0, -1}, {"numEndFx", 52, MF_OTHER, 0, -1},
    {"endFx", 56, MF_OTHER, 0, -1}, {"box", 68, MF_OTHER, 0, -1}, {"hull", 72, MF_OTHER, 0, -1}
};
// Both vectors fill their space exactly: bodyOffset is 3 floats from 0 and ends at 12, torqueCurve
// is 4 floats from 36 and ends at 52, where animSpeed starts. Raising either count would run into
// the next field. The two delays differ in sign: selfRightDelay is signed, reverseDelay unsigned.
const ModField kCarAEngine[] = {
    {"bodyOffset", 0, MF_F32, 3, -1}, {"unk_0x0C", 12, MF_F32, 0, -1}, {"selfRightDelay", 16, MF_S32, 0, -1},
    {"steerRate", 20, MF_F32, 0, -1}, {"reverseDelay", 24, MF_U32, 0, -1}, {"selfRightArm", 32, MF_F32, 0, -1},
    {"torqueCurve", 36, MF_F32, 4, -1}, {"animSpeed", 52, MF_F32, 0, -1}, {"maxImpactVel", 56, MF_F32, 0, -1},
    {"maxAngularVel", 60, MF_F32, 0, -1}, {"itemDropImpact", 64, MF_F32, 0, -1}, {"maxGrade", 68, MF_F32, 0, -1},
    {"tiltForceScale", 88, MF_F32, 0, -1}, {"damageScale", 92, MF_F32, 0, -1},
    {"minEnginePitch", 100, MF_F32, 0, -1}, {"soundRpmRange", 104, MF_F32, 0, -1},
    {"offsetContactFlag", 108, MF_F32, 0, -1}, {"itemHeight", 112, MF_F32, 0, -1}, {"cameras", 128, MF_OTHER, 0, -1},
    {"splitCameras", 136, MF_OTHER, 0, -1}
};
// The stats row covers four separate bytes, 52 to 55, which end exactly at the record's size of
// 56. The layouts are MF_OTHER, so no link leads on from this record.
const ModField kCarAHud[] = {
    {"layout1", 16, MF_OTHER, 0, -1}, {"layout2", 24, MF_OTHER, 0, -1}, {"layout4", 28, MF_OTHER, 0, -1},
    {"stats", 52, MF_U8, 4, -1}
};
// The five links each lead to a single record, hence the count of 0: engine to entry 2 of
// g_modStructs, hud to 3, accel to 0, stunt to 5 and collider to 1. The pairs such as numGears and
// gears are MF_OTHER on both sides, so they are named here without a path into their elements. A
// link slot is 4 bytes wide, as engine at 128 and hud at 132 show; a native 64-bit pointer would
// not fit.
const ModField kCarAInfo[] = {
    {"viewOffset", 0, MF_F32, 3, -1}, {"damagePercent", 16, MF_U8, 0, -1}, {"driveMode", 17, MF_U8, 0, -1},
    {"skidLife", 20, MF_U16, 0, -1}, {"damageLevel", 24, MF_S32, 0, -1}, {"maxRpm", 28, MF_F32, 0, -1},
    {"upshiftRpm", 32, MF_F32, 0, -1}, {"downshiftRpm", 36, MF_F32, 0, -1}, {"turboRpmScale", 48, MF_F32, 0, -1},
    {"turboTorqueScale", 52, MF_F32, 0, -1}, {"steerAnim", 72, MF_OTHER, 0, -1},
    {"skidMarkTexture", 80, MF_OTHER, 0, -1}, {"reflectionGeom", 84, MF_OTHER, 0, -1},
    {"rollSound", 96, MF_OTHER, 0, -1}, {"skidColor", 108, MF_OTHER, 0, -1}, {"modelRef", 120, MF_OTHER, 0, -1},
    {"gripScale", 124, MF_OTHER, 0, -1}, {"engine", 128, MF_LINK, 0, 2}, {"hud", 132, MF_LINK, 0, 3},
    {"accel", 136, MF_LINK, 0, 0}, {"stunt", 140, MF_LINK, 0, 5}, {"aiScripts", 144, MF_OTHER, 0, -1},
    {"collider", 160, MF_LINK, 0, 1}, {"forcePoints", 164, MF_OTHER, 0, -1},
    {"explosionThing", 176, MF_OTHER, 0, -1}, {"numWheels", 208, MF_OTHER, 0, -1}, {"wheels", 212, MF_OTHER, 0, -1},
    {"numGears", 216, MF_OTHER, 0, -1}, {"gears", 220, MF_OTHER, 0, -1}, {"numSlaves", 224, MF_OTHER, 0, -1},
    {"slaves", 228, MF_OTHER, 0, -1}, {"numSlaveWeapons", 232, MF_OTHER, 0, -1},
    {"slaveWeapons", 236, MF_OTHER, 0, -1}, {"numPickupSlaves", 240, MF_OTHER, 0, -1},
    {"pickupSlaves", 244, MF_OTHER, 0, -1}, {"numStartSlaves", 256, MF_OTHER, 0, -1},
    {"startSlaves", 260, MF_OTHER, 0, -1}, {"numStartItems", 264, MF_OTHER, 0, -1},
    {"startItems", 268, MF_OTHER, 0, -1}, {"numShiftSounds", 272, MF_OTHER, 0, -1},
    {"shiftSounds", 276, MF_OTHER, 0, -1}, {"numSoundSets", 280, MF_OTHER, 0, -1},
    {"soundSets", 284, MF_OTHER, 0, -1}
};
// Rows follow the offsets and not the meaning: spinScore lies at 84, far from pitchScore at 24 and
// rollScore at 28. The times are of mixed type too, since startDelay is a signed integer while
// maxTime, minFailTime and maxFailTime are floats, so a number must be stored by its row's type.
const ModField kCarAStuntInfo[] = {
    {"pitchRate", 0, MF_F32, 0, -1}, {"rollRate", 4, MF_F32, 0, -1}, {"spinRate", 8, MF_F32, 0, -1},
    {"maxTime", 12, MF_F32, 0, -1}, {"turboPerPoint", 20, MF_F32, 0, -1}, {"pitchScore", 24, MF_F32, 0, -1},
    {"rollScore", 28, MF_F32, 0, -1}, {"startDelay", 40, MF_S32, 0, -1}, {"minFailTime", 44, MF_F32, 0, -1},
    {"maxFailTime", 48, MF_F32, 0, -1}, {"numRewardThings", 52, MF_OTHER, 0, -1},
    {"rewardThings", 56, MF_OTHER, 0, -1}, {"numMessages", 60, MF_OTHER, 0, -1}, {"messages", 64, MF_OTHER, 0, -1},
    {"failMessage", 72, MF_OTHER, 0, -1}, {"numFailThings", 76, MF_OTHER, 0, -1},
    {"failThings", 80, MF_OTHER, 0, -1}, {"spinScore", 84, MF_F32, 0, -1}
};
// Two arrays are open element by element: slaves is 8 bytes from 52 up to numDeathFx at 60, and
// aiScripts is 4 words from 68 up to dropOff at 84. In CarAInfo the field of the same name is
// MF_OTHER, so a name's type holds for its own record only.
const ModField kCreatureInfo[] = {
    {"health", 4, MF_S32, 0, -1}, {"numAnims", 20, MF_OTHER, 0, -1}, {"anims", 24, MF_OTHER, 0, -1},
    {"numDeathAnims", 44, MF_OTHER, 0, -1}, {"deathAnims", 48, MF_OTHER, 0, -1}, {"slaves", 52, MF_U8, 8, -1},
    {"numDeathFx", 60, MF_OTHER, 0, -1}, {"deathFx", 64, MF_OTHER, 0, -1}, {"aiScripts", 68, MF_U32, 4, -1},
    {"dropOff", 84, MF_OTHER, 0, -1}, {"dropType", 88, MF_U8, 0, -1}, {"damageParts", 112, MF_OTHER, 0, -1}
};
// This record is 76 bytes like CarACollider and agrees with it at several offsets, such as
// maxHealth at 20 and mass at 32, but not throughout: byte 24 is armour here and damageThreshold
// there, and 44 is angDamping here and gravity there. The two tables can't stand in for each
// other.
const ModField kDestructibleInfo[] = {
    {"inertia", 0, MF_F32, 3, -1}, {"type", 16, MF_U8, 0, -1}, {"takesDamage", 17, MF_U8, 0, -1},
    {"maxHealth", 20, MF_S32, 0, -1}, {"armour", 24, MF_S32, 0, -1}, {"deathTime", 28, MF_S32, 0, -1},
    {"mass", 32, MF_F32, 0, -1}, {"gravityScale", 36, MF_F32, 0, -1}, {"angDamping", 44, MF_F32, 0, -1},
    {"material", 48, MF_OTHER, 0, -1}, {"numEndDebris", 52, MF_OTHER, 0, -1}, {"endDebris", 56, MF_OTHER, 0, -1},
    {"numDebris", 60, MF_OTHER, 0, -1}, {"debris", 64, MF_OTHER, 0, -1}, {"box", 68, MF_OTHER, 0, -1},
    {"hull", 72, MF_OTHER, 0, -1}
};
// Widths change from field to field at the start: bytes up to input at 9, then a 16-bit id at 10
// and a signed 16-bit anchor at 12. The six signed words of stateIndex run from 24 to 47, right up
// to anchorX. The anchor and anchorX rows are different fields of different types.
const ModField kIfaceObjectDef[] = {
    {"role", 0, MF_U8, 0, -1}, {"type", 1, MF_U8, 0, -1}, {"pressable", 6, MF_U8, 0, -1},
    {"active", 8, MF_U8, 0, -1}, {"input", 9, MF_U8, 0, -1}, {"id", 10, MF_U16, 0, -1},
    {"anchor", 12, MF_S16, 0, -1}, {"linkId", 16, MF_U32, 0, -1}, {"sub", 20, MF_OTHER, 0, -1},
    {"stateIndex", 24, MF_S32, 6, -1}, {"anchorX", 48, MF_F32, 0, -1}, {"anchorY", 52, MF_F32, 0, -1},
    {"child", 60, MF_OTHER, 0, -1}, {"query", 64, MF_OTHER, 0, -1}, {"record", 68, MF_OTHER, 0, -1},
    {"conditions", 72, MF_OTHER, 0, -1}, {"anim", 96, MF_OTHER, 0, -1}, {"numStates", 100, MF_OTHER, 0, -1},
    {"states", 104, MF_OTHER, 0, -1}
};
// The weapon link leads to one WeaponInfo, entry 23. QuadItem's record and TileCar's item and
// item2 all lead here, so it is the middle step from a placed item to its weapon. spawnDebris is
// typed as a plain 32-bit number, while pickupDebris beside it is MF_OTHER.
const ModField kItemRecord[] = {
    {"type", 0, MF_U8, 0, -1}, {"value", 2, MF_U16, 0, -1}, {"radius", 12, MF_F32, 0, -1},
    {"height", 16, MF_F32, 0, -1}, {"spinMin", 24, MF_F32, 0, -1}, {"spinMax", 28, MF_F32, 0, -1},
    {"names", 32, MF_OTHER, 0, -1}, {"pickupDebris", 36, MF_OTHER, 0, -1}, {"spawnDebris", 40, MF_U32, 0, -1},
    {"weapon", 48, MF_LINK, 0, 23}, {"sharedSlaves", 56, MF_U8, 4, -1}
};
// Several values come as a base and a range in neighbouring words, such as lifeBase at 20 and
// lifeRange at 24, each with its own row. The 8 bytes of slaves fill 156 to 163, just before
// spread. smart is the one link and leads to a single SmartProjParams, entry 15.
const ModField kProjectileInfo[] = {
    {"draw", 0, MF_U8, 0, -1}, {"drawMode", 1, MF_U8, 0, -1}, {"collideMode", 3, MF_U8, 0, -1},
    {"trailMode", 4, MF_U8, 0, -1}, {"guidance", 5, MF_U8, 0, -1}, {"proximityAttach", 7, MF_U8, 0, -1},
    {"impactOrient", 8, MF_U8, 0, -1}, {"trailSpacing", 12, MF_OTHER, 0, -1}, {"geometry", 16, MF_OTHER, 0, -1},
    {"lifeBase", 20, MF_S32, 0, -1}, {"lifeRange", 24, MF_S32, 0, -1}, {"damageBase", 28, MF_S32, 0, -1},
    {"damageRange", 32, MF_S32, 0, -1}, {"mass", 44, MF_F32, 0, -1}, {"recoil", 48, MF_F32, 0, -1},
    {"proximityRadius", 52, MF_F32, 0, -1}, {"proximityInterval", 56, MF_S32, 0, -1}, {"thrust", 64, MF_F32, 0, -1},
    {"maxSpeed", 68, MF_F32, 0, -1}, {"holeSizeBase", 76, MF_F32, 0, -1}, {"holeSizeRange", 80, MF_F32, 0, -1},
    {"holeLifeBase", 84, MF_S32, 0, -1}, {"holeLifeRange", 88, MF_S32, 0, -1}, {"holeTexture", 92, MF_OTHER, 0, -1},
    {"sprite", 96, MF_OTHER, 0, -1}, {"lensFlare", 100, MF_OTHER, 0, -1}, {"light", 104, MF_OTHER, 0, -1},
    {"trailFx", 112, MF_OTHER, 0, -1}, {"impactFx", 116, MF_OTHER, 0, -1}, {"expireFx", 120, MF_OTHER, 0, -1},
    {"scaleKeys", 140, MF_OTHER, 0, -1}, {"colorKeys", 148, MF_OTHER, 0, -1}, {"slaves", 156, MF_U8, 8, -1},
    {"spread", 164, MF_OTHER, 0, -1}, {"smart", 168, MF_LINK, 0, 15}, {"holeColor", 172, MF_OTHER, 0, -1}
};
// These links lead to counted records, and their fourth column is the offset of the count field
// plus one: numInstances lies at 4, so instances has 5; numFxPoints at 12 gives 13 and numItems at
// 20 gives 21. The added one leaves 0 free to mean a link without a count. If a count field moves,
// the link's column must move with it.
const ModField kQuadContents[] = {
    {"dirty", 0, MF_S8, 0, -1}, {"numInstances", 4, MF_OTHER, 0, -1}, {"instances", 8, MF_LINK, 5, 13},
    {"numFxPoints", 12, MF_OTHER, 0, -1}, {"fxPoints", 16, MF_LINK, 13, 12}, {"numItems", 20, MF_OTHER, 0, -1},
    {"items", 24, MF_LINK, 21, 14}
};
// pos and quat take 16 bytes each and are MF_OTHER, so their components have no rows of their own.
// The last row's 6 bytes start at 58, which is the 0x3A in its name, and end at the record's size
// of 64.
const ModField kQuadFxPoint[] = {
    {"pos", 0, MF_OTHER, 0, -1}, {"quat", 16, MF_OTHER, 0, -1}, {"editorId", 32, MF_U32, 0, -1},
    {"emitter", 36, MF_OTHER, 0, -1}, {"corona", 40, MF_OTHER, 0, -1}, {"drawDist", 44, MF_F32, 0, -1},
    {"thing", 48, MF_OTHER, 0, -1}, {"mode", 52, MF_U32, 0, -1}, {"hasDrawDist", 56, MF_U8, 0, -1},
    {"defMode", 57, MF_U8, 0, -1}, {"unk_0x3A", 58, MF_U8, 6, -1}
};
// The start matches QuadFxPoint up to editorId, but from there the offsets part: drawDist is at 40
// here and 44 there, mode at 48 here and 52 there. Both records are 64 bytes, so the size alone
// can't tell them apart. The 5 bytes at 55 reach exactly to radius at 60.
const ModField kQuadInstance[] = {
    {"pos", 0, MF_OTHER, 0, -1}, {"quat", 16, MF_OTHER, 0, -1}, {"editorId", 32, MF_U32, 0, -1},
    {"record", 36, MF_OTHER, 0, -1}, {"drawDist", 40, MF_F32, 0, -1}, {"thing", 44, MF_OTHER, 0, -1},
    {"mode", 48, MF_U32, 0, -1}, {"hasDrawDist", 52, MF_U8, 0, -1}, {"respawn", 53, MF_S8, 0, -1},
    {"defMode", 54, MF_U8, 0, -1}, {"unk_0x37", 55, MF_U8, 5, -1}, {"radius", 60, MF_F32, 0, -1}
};
// This record has no quat, so editorId follows pos at 16 and not at 32 as in the other two quad
// records. Its record link leads to one ItemRecord, entry 9. respawn is a signed 32-bit word here
// but a signed byte in QuadInstance and TileCar; writing it with the wrong width would touch its
// neighbours or leave bytes unset.
const ModField kQuadItem[] = {
    {"pos", 0, MF_OTHER, 0, -1}, {"editorId", 16, MF_U32, 0, -1}, {"respawn", 20, MF_S32, 0, -1},
    {"timer", 24, MF_S32, 0, -1}, {"record", 28, MF_LINK, 0, 9}, {"drawDist", 32, MF_F32, 0, -1},
    {"thing", 36, MF_OTHER, 0, -1}, {"mode", 40, MF_U32, 0, -1}, {"unk_0x2C", 44, MF_U8, 4, -1},
    {"id", 48, MF_U16, 0, -1}, {"unk_0x32", 50, MF_U8, 2, -1}, {"hasDrawDist", 52, MF_U8, 0, -1},
    {"aiPickup", 53, MF_U8, 0, -1}, {"lo", 54, MF_U8, 0, -1}, {"hi", 55, MF_U8, 0, -1},
    {"spawned", 56, MF_S8, 0, -1}, {"defMode", 57, MF_U8, 0, -1}, {"unk_0x3A", 58, MF_U8, 6, -1}
};
// ProjectileInfo's smart link is the way in. invertZ is the byte at 1 and delay a signed 16-bit
// value at 2, so both share the first word, and a 32-bit write to either would spoil the other.
const ModField kSmartProjParams[] = {
    {"invertZ", 1, MF_U8, 0, -1}, {"delay", 2, MF_S16, 0, -1}, {"turnMax", 4, MF_F32, 0, -1},
    {"turnOut", 8, MF_F32, 0, -1}, {"turnIn", 12, MF_F32, 0, -1}, {"dropRange", 16, MF_F32, 0, -1},
    {"gain", 20, MF_F32, 0, -1}, {"fov", 28, MF_F32, 0, -1}, {"minRange", 32, MF_F32, 0, -1}
};
// mtx fills the first 64 bytes as one MF_OTHER field. numDest at 80 and dest at 88 are split by
// flags at 84, so a count does not have to sit directly before its array. World's teleporters link
// leads here.
const ModField kTeleporter[] = {
    {"mtx", 0, MF_OTHER, 0, -1}, {"editorId", 64, MF_U32, 0, -1}, {"debris", 68, MF_U32, 0, -1},
    {"emitter", 72, MF_U32, 0, -1}, {"radius", 76, MF_F32, 0, -1}, {"numDest", 80, MF_OTHER, 0, -1},
    {"flags", 84, MF_U32, 0, -1}, {"dest", 88, MF_OTHER, 0, -1}, {"damage", 92, MF_S32, 0, -1},
    {"thing", 96, MF_OTHER, 0, -1}, {"unk_0x64", 100, MF_U8, 12, -1}
};
// item2 at 80 and item at 84 both lead to an ItemRecord, entry 9, and the bytes item2ID and itemID
// at 93 and 94 are fields apart from those links. health is a float here, unlike the signed
// integer in CreatureInfo. The info field is MF_OTHER, so no link leads from a placed car to
// CarAInfo.
const ModField kTileCar[] = {
    {"pos", 0, MF_OTHER, 0, -1}, {"rotX", 16, MF_F32, 0, -1}, {"rotY", 20, MF_F32, 0, -1},
    {"rotZ", 24, MF_F32, 0, -1}, {"unused1C", 28, MF_U32, 0, -1}, {"editorId", 32, MF_U32, 0, -1},
    {"info", 36, MF_OTHER, 0, -1}, {"car", 40, MF_OTHER, 0, -1}, {"mode", 44, MF_U32, 0, -1},
    {"vehicle", 48, MF_U32, 0, -1}, {"dynamic", 52, MF_U8, 0, -1}, {"port", 53, MF_U8, 0, -1},
    {"unk_0x36", 54, MF_U8, 0, -1}, {"maxVehicle", 55, MF_U8, 0, -1}, {"nearDist", 56, MF_F32, 0, -1},
    {"farDist", 60, MF_F32, 0, -1}, {"scripts", 64, MF_OTHER, 0, -1}, {"item2", 80, MF_LINK, 0, 9},
    {"item", 84, MF_LINK, 0, 9}, {"health", 88, MF_F32, 0, -1}, {"respawn", 92, MF_S8, 0, -1},
    {"item2ID", 93, MF_U8, 0, -1}, {"itemID", 94, MF_U8, 0, -1}, {"spawned", 95, MF_U8, 0, -1}
};
// Names that carry a number give the offset in hex while the column is decimal: 0x34 is 52, and
// its 12 bytes end at the size of 64. info is MF_OTHER, so these tables give no link to
// CreatureInfo.
const ModField kTileCreature[] = {
    {"pos", 0, MF_OTHER, 0, -1}, {"unk_0x10", 16, MF_U8, 4, -1}, {"angle", 20, MF_F32, 0, -1},
    {"info", 24, MF_OTHER, 0, -1}, {"thing", 28, MF_U32, 0, -1}, {"mode", 32, MF_U32, 0, -1},
    {"scripts", 36, MF_OTHER, 0, -1}, {"unk_0x34", 52, MF_U8, 12, -1}
};
// World's tileLights is MF_OTHER, so no link in these tables leads to this record; it can be
// described by its entry in g_modStructs alone.
const ModField kTileLight[] = {
    {"pos", 0, MF_OTHER, 0, -1}, {"desc", 16, MF_OTHER, 0, -1}, {"unk_0x14", 20, MF_U8, 12, -1}
};
// Unlike the other tile records this one starts with editorId and has no pos. enabled is a full
// word at 20, while hasDrawDist is the single byte at 25, between raw bytes on both sides.
const ModField kTilePath[] = {
    {"editorId", 0, MF_U32, 0, -1}, {"anim", 4, MF_OTHER, 0, -1}, {"speed", 8, MF_F32, 0, -1},
    {"record", 12, MF_OTHER, 0, -1}, {"thing", 16, MF_OTHER, 0, -1}, {"enabled", 20, MF_U32, 0, -1},
    {"unk_0x18", 24, MF_U8, 0, -1}, {"hasDrawDist", 25, MF_U8, 0, -1}, {"unk_0x1A", 26, MF_U8, 2, -1},
    {"drawDist", 28, MF_F32, 0, -1}
};
// The raw byte rows fill the space between the typed fields, for example 12 bytes from 32 up to
// soundSeq at 44, and 16 from 48 to the end at 64. World's speakers is MF_OTHER, so no link leads
// here.
const ModField kTileSpeaker[] = {
    {"pos", 0, MF_OTHER, 0, -1}, {"unk_0x10", 16, MF_U8, 4, -1}, {"sound", 20, MF_OTHER, 0, -1},
    {"unk_0x18", 24, MF_U8, 4, -1}, {"mode", 28, MF_U32, 0, -1}, {"unk_0x20", 32, MF_U8, 12, -1},
    {"soundSeq", 44, MF_U32, 0, -1}, {"unk_0x30", 48, MF_U8, 16, -1}
};
// The counts come after their arrays here: conditions at 12 has numConditions at 16, and actions
// at 20 has numActions at 28, with elseActions between. All of them are MF_OTHER, so a trigger's
// conditions and actions are not reached by links.
const ModField kTrigger[] = {
    {"type", 0, MF_U32, 0, -1}, {"param", 4, MF_OTHER, 0, -1}, {"paramWords", 8, MF_U32, 0, -1},
    {"conditions", 12, MF_OTHER, 0, -1}, {"numConditions", 16, MF_OTHER, 0, -1}, {"actions", 20, MF_OTHER, 0, -1},
    {"elseActions", 24, MF_OTHER, 0, -1}, {"numActions", 28, MF_OTHER, 0, -1},
    {"numElseActions", 32, MF_OTHER, 0, -1}, {"state", 36, MF_U32, 0, -1}, {"mode", 40, MF_U8, 0, -1},
    {"unk_0x29", 41, MF_U8, 3, -1}
};
// Reached from ItemRecord's weapon link. The signs differ within the ammunition fields: ammo and
// maxAmmo are signed words, so they can hold negative values, while ammoPerShot and reloadTime are
// unsigned.
const ModField kWeaponInfo[] = {
    {"anim", 0, MF_OTHER, 0, -1}, {"unk_0x04", 4, MF_U8, 12, -1}, {"hudName", 16, MF_OTHER, 0, -1},
    {"unk_0x14", 20, MF_U8, 4, -1}, {"hudIcon", 24, MF_OTHER, 0, -1}, {"unk_0x1C", 28, MF_U8, 4, -1},
    {"ammo", 32, MF_S32, 0, -1}, {"ammoPerShot", 36, MF_U32, 0, -1}, {"maxAmmo", 40, MF_S32, 0, -1},
    {"aimMode", 44, MF_U8, 0, -1}, {"aimLimit", 45, MF_U8, 0, -1}, {"aimBone", 46, MF_U16, 0, -1},
    {"reloadTime", 48, MF_U32, 0, -1}, {"priority", 52, MF_U8, 0, -1}, {"unk_0x35", 53, MF_U8, 3, -1},
    {"minRange", 56, MF_F32, 0, -1}, {"maxRange", 60, MF_F32, 0, -1}, {"aimAngle", 64, MF_F32, 0, -1},
    {"farAngle", 68, MF_F32, 0, -1}, {"nearAngle", 72, MF_F32, 0, -1}
};
// Most links start here. Six are counted, by the count offset plus one: numTileCars at 8 gives
// tileCars 9, and numVolumes at 104 gives volumes 105. gameData has 0 and leads to one record. A
// path through the links runs World quads, WorldQuad contents, QuadContents items, QuadItem
// record, ItemRecord weapon, that is entries 27, 11, 14, 9 and 23 in turn. tilePaths, speakers,
// variables and timers are MF_OTHER, so no path goes through them.
const ModField kWorld[] = {
    {"collision", 0, MF_OTHER, 0, -1}, {"volumeHolder", 4, MF_OTHER, 0, -1}, {"numTileCars", 8, MF_OTHER, 0, -1},
    {"tileCars", 12, MF_LINK, 9, 17}, {"numTilePaths", 16, MF_OTHER, 0, -1}, {"tilePaths", 20, MF_OTHER, 0, -1},
    {"unk_0x18", 24, MF_U8, 8, -1}, {"numQuads", 32, MF_OTHER, 0, -1}, {"quads", 36, MF_LINK, 33, 27},
    {"numSpeakers", 40, MF_OTHER, 0, -1}, {"speakers", 44, MF_OTHER, 0, -1}, {"numTeleporters", 48, MF_OTHER, 0, -1},
    {"teleporters", 52, MF_LINK, 49, 16}, {"numTileLights", 56, MF_OTHER, 0, -1},
    {"tileLights", 60, MF_OTHER, 0, -1}, {"numTileCreatures", 64, MF_OTHER, 0, -1},
    {"tileCreatures", 68, MF_LINK, 65, 18}, {"numVariables", 72, MF_OTHER, 0, -1},
    {"variables", 76, MF_OTHER, 0, -1}, {"numTimers", 80, MF_OTHER, 0, -1}, {"timers", 84, MF_OTHER, 0, -1},
    {"numObjectives", 88, MF_OTHER, 0, -1}, {"objectives", 92, MF_LINK, 89, 26}, {"numLights", 96, MF_OTHER, 0, -1},
    {"lights", 100, MF_OTHER, 0, -1}, {"numVolumes", 104, MF_OTHER, 0, -1}, {"volumes", 108, MF_LINK, 105, 30},
    {"unk_0x70", 112, MF_U8, 8, -1}, {"nav", 120, MF_OTHER, 0, -1}, {"collisionPackName", 124, MF_OTHER, 0, -1},
    {"collisionPackID", 128, MF_S32, 0, -1}, {"quadPackName", 132, MF_OTHER, 0, -1},
    {"quadPackID", 136, MF_S32, 0, -1}, {"name", 140, MF_OTHER, 0, -1}, {"id", 144, MF_U32, 0, -1},
    {"unk_0x94", 148, MF_U8, 8, -1}, {"gameData", 156, MF_LINK, 0, 25}
};
// The one record behind World's gameData. Its offsets have wide gaps, such as from cameraFxLead at
// 60 to mapOffsetX at 88, so the row number says nothing about the position. It has no links of
// its own.
const ModField kWorldGameData[] = {
    {"fogType", 0, MF_U8, 0, -1}, {"mapScaleX", 4, MF_F32, 0, -1}, {"mapScaleZ", 8, MF_F32, 0, -1},
    {"envmapX", 12, MF_F32, 0, -1}, {"envmapY", 16, MF_F32, 0, -1}, {"fogNear", 20, MF_F32, 0, -1},
    {"fogFar", 24, MF_F32, 0, -1}, {"farPlane", 32, MF_F32, 0, -1}, {"reverbLevel", 36, MF_F32, 0, -1},
    {"reverbDelay", 40, MF_F32, 0, -1}, {"reverbFeedback", 44, MF_F32, 0, -1}, {"musicVol", 48, MF_F32, 0, -1},
    {"musicPitch", 52, MF_F32, 0, -1}, {"musicTempo", 56, MF_F32, 0, -1}, {"cameraFxLead", 60, MF_F32, 0, -1},
    {"mapOffsetX", 88, MF_F32, 0, -1}, {"mapOffsetZ", 92, MF_F32, 0, -1}, {"mapHalfW", 96, MF_F32, 0, -1},
    {"mapHalfH", 100, MF_F32, 0, -1}, {"impactFxMinVel", 104, MF_F32, 0, -1}, {"impactFxMaxVel", 108, MF_F32, 0, -1},
    {"creatureFxMinVel", 112, MF_F32, 0, -1}, {"creatureFxMaxVel", 116, MF_F32, 0, -1},
    {"mapTexture", 120, MF_OTHER, 0, -1}, {"radarBlip", 124, MF_OTHER, 0, -1},
    {"lightTexture", 136, MF_OTHER, 0, -1}, {"envmapA", 140, MF_OTHER, 0, -1}, {"envmapB", 144, MF_OTHER, 0, -1},
    {"vehiclePackList", 160, MF_OTHER, 0, -1}, {"itemPack", 164, MF_OTHER, 0, -1},
    {"fogColor", 192, MF_OTHER, 0, -1}, {"cameraFx", 196, MF_OTHER, 0, -1}, {"debugFont", 200, MF_OTHER, 0, -1},
    {"pauseInterface", 204, MF_OTHER, 0, -1}, {"numCreatureHitFx", 232, MF_OTHER, 0, -1},
    {"creatureHitFx", 236, MF_OTHER, 0, -1}, {"numImpactFx", 240, MF_OTHER, 0, -1},
    {"impactFx", 244, MF_OTHER, 0, -1}, {"numCreatureFx", 248, MF_OTHER, 0, -1},
    {"creatureFx", 252, MF_OTHER, 0, -1}, {"numCameras", 256, MF_OTHER, 0, -1}, {"cameras", 260, MF_OTHER, 0, -1},
    {"numCamerasWide", 264, MF_OTHER, 0, -1}, {"camerasWide", 268, MF_OTHER, 0, -1}
};
// Two words make up the whole 8-byte record. arg is open as an unsigned number; info is MF_OTHER,
// so the path from World's objectives ends here.
const ModField kWorldObjective[] = {
    {"arg", 0, MF_U32, 0, -1}, {"info", 4, MF_OTHER, 0, -1}
};
// The step between a World and what a quad holds: contents leads to one QuadContents, entry 11,
// and has no count. loaded and visible are signed bytes at 52 and 53, packed ahead of the 32-bit
// packId at 56.
const ModField kWorldQuad[] = {
    {"id", 0, MF_U32, 0, -1}, {"unk_0x04", 4, MF_U8, 8, -1}, {"numGeoms", 12, MF_OTHER, 0, -1},
    {"geoms", 16, MF_OTHER, 0, -1}, {"unk_0x14", 20, MF_U8, 8, -1}, {"bsp", 28, MF_OTHER, 0, -1},
    {"numNeighbors", 32, MF_OTHER, 0, -1}, {"neighbors", 36, MF_OTHER, 0, -1}, {"unk_0x28", 40, MF_U8, 8, -1},
    {"contents", 48, MF_LINK, 0, 11}, {"loaded", 52, MF_S8, 0, -1}, {"visible", 53, MF_S8, 0, -1},
    {"unk_0x36", 54, MF_U8, 2, -1}, {"packId", 56, MF_U32, 0, -1}, {"fileOffset", 60, MF_U32, 0, -1},
    {"size", 64, MF_U32, 0, -1}, {"unk_0x44", 68, MF_U8, 12, -1}
};
// countUp is a single byte at 3, since the next row starts at 4, yet it is MF_OTHER, so that type
// does not imply any width. No link leads here, as World's timers is MF_OTHER.
const ModField kWorldTimer[] = {
    {"unk_0x00", 0, MF_U8, 0, -1}, {"active", 1, MF_U8, 0, -1}, {"type", 2, MF_U8, 0, -1},
    {"countUp", 3, MF_OTHER, 0, -1}, {"unk_0x04", 4, MF_U8, 4, -1}, {"time", 8, MF_F32, 0, -1},
    {"mode", 12, MF_OTHER, 0, -1}
};
// It has the size of WorldTimer and the same places for active and mode, but its float is value at
// 4, where the timer's is time at 8. Byte 2 is id here and type there.
const ModField kWorldVariable[] = {
    {"unk_0x00", 0, MF_U8, 0, -1}, {"active", 1, MF_U8, 0, -1}, {"id", 2, MF_U8, 0, -1},
    {"unk_0x03", 3, MF_U8, 0, -1}, {"value", 4, MF_F32, 0, -1}, {"unk_0x08", 8, MF_U8, 4, -1},
    {"mode", 12, MF_OTHER, 0, -1}
};
// radius at 32 and radiusSq at 36 are separate floats with separate rows, so naming one addresses
// that word alone. center takes the 16 bytes before them and has no rows for its components.
const ModField kWorldVolume[] = {
    {"editorId", 0, MF_U32, 0, -1}, {"enabled", 4, MF_U32, 0, -1}, {"shape", 8, MF_S32, 0, -1},
    {"type", 12, MF_U32, 0, -1}, {"center", 16, MF_OTHER, 0, -1}, {"radius", 32, MF_F32, 0, -1},
    {"radiusSq", 36, MF_F32, 0, -1}, {"bsp", 40, MF_OTHER, 0, -1}, {"data", 44, MF_OTHER, 0, -1}
};

} // namespace

// The order is part of the data: a link's target is a position in this array, so ItemRecord must
// stay entry 9 and WeaponInfo entry 23. An entry added in the middle shifts all later ones, and
// the targets in the field tables then have to be renumbered. The number after each name is the
// record's size in bytes, which covers its last field: CarAAccel's spinDecay at 56 plus 4 gives
// 60. std::size takes the row count from the table itself, so adding a row needs no edit here.
const ModStruct g_modStructs[MOD_NUM_STRUCTS] = {
    {"CarAAccel", 60, kCarAAccel, u32(std::size(kCarAAccel))},
    {"CarACollider", 76, kCarACollider, u32(std::size(kCarACollider))},
    {"CarAEngine", 144, kCarAEngine, u32(std::size(kCarAEngine))},
    {"CarAHud", 56, kCarAHud, u32(std::size(kCarAHud))},
    {"CarAInfo", 288, kCarAInfo, u32(std::size(kCarAInfo))},
    {"CarAStuntInfo", 88, kCarAStuntInfo, u32(std::size(kCarAStuntInfo))},
    {"CreatureInfo", 116, kCreatureInfo, u32(std::size(kCreatureInfo))},
    {"DestructibleInfo", 76, kDestructibleInfo, u32(std::size(kDestructibleInfo))},
    {"IfaceObjectDef", 108, kIfaceObjectDef, u32(std::size(kIfaceObjectDef))},
    {"ItemRecord", 60, kItemRecord, u32(std::size(kItemRecord))},
    {"ProjectileInfo", 176, kProjectileInfo, u32(std::size(kProjectileInfo))},
    {"QuadContents", 28, kQuadContents, u32(std::size(kQuadContents))},
    {"QuadFxPoint", 64, kQuadFxPoint, u32(std::size(kQuadFxPoint))},
    {"QuadInstance", 64, kQuadInstance, u32(std::size(kQuadInstance))},
    {"QuadItem", 64, kQuadItem, u32(std::size(kQuadItem))},
    {"SmartProjParams", 36, kSmartProjParams, u32(std::size(kSmartProjParams))},
    {"Teleporter", 112, kTeleporter, u32(std::size(kTeleporter))},
    {"TileCar", 96, kTileCar, u32(std::size(kTileCar))},
    {"TileCreature", 64, kTileCreature, u32(std::size(kTileCreature))},
    {"TileLight", 32, kTileLight, u32(std::size(kTileLight))},
    {"TilePath", 32, kTilePath, u32(std::size(kTilePath))},
    {"TileSpeaker", 64, kTileSpeaker, u32(std::size(kTileSpeaker))},
    {"Trigger", 44, kTrigger, u32(std::size(kTrigger))},
    {"WeaponInfo", 76, kWeaponInfo, u32(std::size(kWeaponInfo))},
    {"World", 160, kWorld, u32(std::size(kWorld))},
    {"WorldGameData", 272, kWorldGameData, u32(std::size(kWorldGameData))},
    {"WorldObjective", 8, kWorldObjective, u32(std::size(kWorldObjective))},
    {"WorldQuad", 80, kWorldQuad, u32(std::size(kWorldQuad))},
    {"WorldTimer", 16, kWorldTimer, u32(std::size(kWorldTimer))},
    {"WorldVariable", 16, kWorldVariable, u32(std::size(kWorldVariable))},
    {"WorldVolume", 48, kWorldVolume, u32(std::size(kWorldVolume))},
};

// Looks a field up by the first length characters of name, which need not end in a zero there, so
// a caller can pass a piece of a longer text. The comparison is case-sensitive. The result points
// into the static tables and is not to be freed.
const ModField* PortMods_FieldNamed(const ModStruct& s, const char* name, size_t length)
{
    // strncmp alone would also accept longer names: in CarACollider, "gravity" with length 7 first
    // meets gravityScale at offset 36, whose character 7 is S, and is refused; the row at 44 ends
    // there and matches. The test for the end must come second, because only after a match of
    // length characters is index length known to lie within the field's name. A length of 0
    // matches no row, as none has an empty name.
    for (u32 i = 0; i < s.count; i++)
        if (strncmp(s.fields[i].name, name, length) == 0 && s.fields[i].name[length] == 0)
            return &s.fields[i];
    // An unknown name, or one cut short, gives null, so the caller has to check before it reads an
    // offset.
    return nullptr;
}
