// world.h -- the level records a world pack holds (the world, its quadrants
// and their contents, the start tiles), the collision record's head, and the
// pack records of things, items and cars that the level set-up reads. All are
// read in place from pack data; every pointer field is a 32-bit handle, 0 for
// none. The test-side pack writers build their worlds from these same records.
#pragma once

#include <type_traits>

#include "common.h"
#include "data_pack.h"
#include "iface_script.h"

// Records of other components that these records name by handle.
struct AICarScript;
struct Anim;
struct BSPNode;
struct CarACollider;
struct CarAEngine;
struct ConvexHull;
struct CoronaData;
struct DebugFontInfo;
struct DestructibleInfo;
struct EmitterDesc;
struct Geometry;
struct LightHolderDef;
struct MotionAnim;
struct NavData;
struct SlaveTrigger;
struct SurfaceMaterial;
struct TerrainCell;
struct TerrainEdge;
struct TerrainPoly;
struct Thing;
struct WorldObjectiveInfo;
struct WorldVariable;

// ---------------------------------------------------------------------------
// Records of things, items and cars that the world's records point at.

/** A list of slave triggers spawned with an object. */
struct SlaveList {
    u32 count;
    H32<SlaveTrigger> slaves; // array
};
static_assert(sizeof(SlaveList) == 8);

constexpr u8 SLAVE_TRIGGER_SHARED = 10;

/** One entry of a slave list: what to spawn on an owner, and where. */
struct SlaveTrigger {
    Vector4 pos;
    u8 type; // SLAVE_TRIGGER_SHARED: `data` names a SharedSlaves set
    u8 unused11;
    u16 id;
    f32 time;
    u32 data;
    u8 unused1C;
    u8 holder; // first trigger of a shared set's list: the set's holder index
    u8 pad1E[2];
};
static_assert(sizeof(SlaveTrigger) == 32 && offsetof(SlaveTrigger, data) == 0x18 &&
              offsetof(SlaveTrigger, holder) == 0x1D);

/** A placed object's data record. */
struct ThingRecord {
    u32 geometry;  // handle of the geometry (an animated model with noDraw 1)
    u8 noDraw;     // 0 draw geometry; 1 animated model; others nothing of its own
    u8 collides;
    u8 hasDrawDist;
    u8 isStatic;   // drawn by the world; makes no thing
    f32 drawDist;
    u32 pad0C;
    H32<DestructibleInfo> info;
    u32 pad14;
    SlaveList slaves;
};
static_assert(sizeof(ThingRecord) == 32 && offsetof(ThingRecord, drawDist) == 8 &&
              offsetof(ThingRecord, slaves) == 24);

/** A placed object's physical and damage data (pack data, 76 bytes). */
struct DestructibleInfo {
    f32 inertia[3];
    u8 pad0C[4];
    u8 type;        // collision shape: 0 box, 1 hull, 7 spheres, ...
    u8 takesDamage; // nonzero: impacts lower health
    u8 pad12[2];
    s32 maxHealth;
    s32 armour;     // damage up to this does nothing
    s32 deathTime;  // ms; negative never
    f32 mass;
    f32 gravityScale;
    u8 pad28[4];
    f32 angDamping;
    H32<SurfaceMaterial> material;
    u32 numEndDebris;
    H32<u32> endDebris; // array
    u32 numDebris;
    H32<u32> debris;    // array
    u32 box;        // handle: min and max corners, then the radius; spheres for type 7
    H32<ConvexHull> hull;
};
static_assert(sizeof(DestructibleInfo) == 76 && offsetof(DestructibleInfo, takesDamage) == 0x11 &&
              offsetof(DestructibleInfo, armour) == 0x18 && offsetof(DestructibleInfo, box) == 68);

/** The head of a geometry record, as far as the quadrant set-up reads it: its bounding box. */
struct GeometryBox {
    u8 head[16];
    Vector4 bboxMin;
    Vector4 bboxMax;
};
static_assert(sizeof(GeometryBox) == 48 && offsetof(GeometryBox, bboxMin) == 0x10 &&
              offsetof(GeometryBox, bboxMax) == 0x20);

/** The shared slave set a type-10 trigger names in its data. */
struct SharedSlaves {
    u32 active; // 0 until the set has been spawned
    SlaveList list;
};
static_assert(sizeof(SharedSlaves) == 12);

/** A weapon's data record (76 bytes). */
struct WeaponInfo {
    H32<MotionAnim> anim; // the weapon's
    u8 unk04[12];
    u32 hudName;
    u8 unk14[4];
    u32 hudIcon;
    u8 unk1C[4];
    s32 ammo; // an item's ammunition at creation
    u32 ammoPerShot;
    s32 maxAmmo;
    u8 aimMode; // 1 and 2 turn the aim bone
    u8 aimLimit;
    u16 aimBone;
    u32 reloadTime;
    u8 priority;
    u8 unk35[3];
    f32 minRange, maxRange;
    f32 aimAngle, farAngle, nearAngle;
};
static_assert(offsetof(WeaponInfo, ammo) == 32 && offsetof(WeaponInfo, aimMode) == 44 &&
              offsetof(WeaponInfo, aimBone) == 46 && offsetof(WeaponInfo, minRange) == 56 && sizeof(WeaponInfo) == 76);

/** An item's data record in an item pack. */
struct ItemRecord {
    u8 type;  // 7: follows its player's vehicle
    u8 pad01;
    u16 value;
    u8 pad04[8];
    f32 radius;
    f32 height;
    u32 pad14;
    f32 spinMin, spinMax;
    u32 names;
    u32 pickupDebris;
    u32 spawnDebris; // event sequence played when the item spawns
    u32 pad2C;
    H32<WeaponInfo> weapon;
    u32 pad34;
    SlaveList slaves;
};
static_assert(offsetof(ItemRecord, height) == 0x10 && offsetof(ItemRecord, spawnDebris) == 0x28 &&
              offsetof(ItemRecord, weapon) == 0x30 && offsetof(ItemRecord, slaves) == 56);

// ---------------------------------------------------------------------------
// A car's data records (pack data, read in place through their handles).

/** One entry of a car's sound list: the sample and how far it carries. */
struct CarASoundSet {
    u8 type; // 0: `range` applies to the source; others keep its default range
    u8 pad01[11];
    f32 pitchScale;
    u8 pad10[4];
    u32 sample;
    H32<f32> range; // two f32: near and far distance
};
static_assert(offsetof(CarASoundSet, pitchScale) == 0x0C && offsetof(CarASoundSet, sample) == 0x14 &&
              sizeof(CarASoundSet) == 28);

struct CarAGear {
    f32 ratio;
    H32<CarASoundSet> soundSet; // entry 1: the wind sound's
};
static_assert(sizeof(CarAGear) == 8);

/** A slave set: the eight bytes from `count` are the slave list run under the set's tag. */
struct CarASlaveSet {
    u32 unused0;
    u32 count;
    u32 slaves; // handle of `count` CarASlave: the slave machinery reads the same entries as SlaveTrigger
};
static_assert(offsetof(CarASlaveSet, count) == 4 && sizeof(CarASlaveSet) == 12);

struct CarASlave {
    u8 pad00[20];
    f32 threshold;
    u8 pad18[8];
};
static_assert(offsetof(CarASlave, threshold) == 0x14 && sizeof(CarASlave) == 32);

/** The creation record of a drop pod the car carries from its start. */
struct CarAStartSlave {
    u8 pad00[50];
    u16 tag; // low byte: the pod's slave tag
    s32 count;
    u8 pad38[4];
    H32<MotionAnim> enabled; // the pod's model; 0: no pod
    u8 pad40[16];
};
static_assert(offsetof(CarAStartSlave, tag) == 0x32 && offsetof(CarAStartSlave, count) == 0x34 &&
              offsetof(CarAStartSlave, enabled) == 0x3C && sizeof(CarAStartSlave) == 80);

struct CarAModelRef {
    u8 pad00[16];
    H32<MotionAnim> data; // the car's
    H32<Anim> anims[3]; // key-frame animations sampled at minus the car's animTimes
};
static_assert(offsetof(CarAModelRef, data) == 0x10 && sizeof(CarAModelRef) == 32);

struct CarAHud {
    u8 pad00[16];
    u32 layout1;
    u32 prototype; // PROTOTYPE_HUD_WORD: the display shows the car's position
    u32 layout2;
    u32 layout4;
    u8 pad20[20];
    u8 stats[4];
};
constexpr u32 PROTOTYPE_HUD_WORD = 0x50524F54;
static_assert(offsetof(CarAHud, prototype) == 0x14 && offsetof(CarAHud, layout2) == 0x18 && offsetof(CarAHud, stats) == 0x34 && sizeof(CarAHud) == 56);

struct CarAAccel {
    u8 pad00[4];
    f32 driveRpmScale;
    f32 coastRpmScale;
    u8 pad0C[8];
    f32 tractionLift;
    f32 brakeDecel;
    f32 engineBrake;
    f32 reverseThrottleDecel;
    f32 airDownforceBase;
    f32 airDownforceRate;
    f32 airDownforceMax;
    s32 airDownforceDelay;
    f32 spinImpulse;
    f32 spinDecay;
};
static_assert(offsetof(CarAAccel, tractionLift) == 0x14 && offsetof(CarAAccel, airDownforceDelay) == 0x30 &&
              sizeof(CarAAccel) == 60);

struct CarAStuntInfo {
    f32 pitchRate;
    f32 rollRate;
    f32 spinRate;
    f32 maxTime;
    u8 pad10[4];
    f32 turboPerPoint;
    f32 pitchScore;
    f32 rollScore;
    u8 pad20[8];
    s32 startDelay;
    f32 minFailTime;
    f32 maxFailTime;
    u32 numRewardThings;
    H32<u32> rewardThings;
    u32 numMessages;
    H32<u32> messages;
    u8 pad44[4];
    u32 failMessage;
    u32 numFailThings;
    H32<u32> failThings;
    f32 spinScore;
};
static_assert(offsetof(CarAStuntInfo, startDelay) == 0x28 && offsetof(CarAStuntInfo, failMessage) == 0x48 &&
              sizeof(CarAStuntInfo) == 88);

struct CarAMaterial {
    u8 pad00[24];
    f32 restitution;
};
static_assert(sizeof(CarAMaterial) == 28);

struct CarAHull {
    u8 pad00[12];
    u32 numVerts;
    u8 pad10[12];
    H32<Vector4> verts; // `numVerts` of them
};
static_assert(offsetof(CarAHull, numVerts) == 0x0C && offsetof(CarAHull, verts) == 0x1C && sizeof(CarAHull) == 32);

struct CarAForcePoint {
    Vector4 pos; // car space
    u8 ray;      // non-zero: only while a ray below the car finds ground
    u8 pad11[3];
    f32 weight;
    u8 pad18[24];
};
static_assert(offsetof(CarAForcePoint, weight) == 0x14 && sizeof(CarAForcePoint) == 48);

struct CarAForcePoints {
    u8 pad00[4];
    u32 count;
    H32<CarAForcePoint> points; // `count` of them
};
static_assert(sizeof(CarAForcePoints) == 12);

/** One wheel. */
struct CarTrailBone {
    f32 offset; // radius
    f32 width0;
    f32 width1;
    f32 restLength;
    f32 springRate;
    f32 driveBlend;
    f32 friction;
    f32 damping;
    f32 maxFriction;
    f32 handbrakeGrip;
    u8 pad28[16];
    f32 maxDamping;
    u8 driven;
    u8 pad3D;
    u8 skids;
    u8 parent; // how many bones before `bone` the carrier bone lies; 0 none
    u16 bone;
    u8 dusts;
    u8 pad43[13];
};
static_assert(offsetof(CarTrailBone, maxDamping) == 0x38 && offsetof(CarTrailBone, parent) == 0x3F &&
              offsetof(CarTrailBone, bone) == 0x40 && offsetof(CarTrailBone, dusts) == 0x42 &&
              sizeof(CarTrailBone) == 80);

/** A part of the car's model that can break off. */
struct CarPart {
    u8 flags; // bit 0: shown only once broken
    u8 xform;
    u8 pad2[2];
    u16 mtxIndex;
    u8 pad6[2];
    H32<Geometry> geom;
    H32<Vector4> offset;
    H32<Vector4> slavePos;
    u32 debris;
    H32<EmitterDesc> slaveInfo;
};
static_assert(offsetof(CarPart, mtxIndex) == 4 && offsetof(CarPart, slaveInfo) == 0x18 && sizeof(CarPart) == 28);

struct CarPartList {
    u32 count; // at most 32
    H32<CarPart> parts; // `count` of them
};
static_assert(sizeof(CarPartList) == 8);

constexpr u32 CARAINFO_SIZE = 288;
constexpr u32 CAR_MAX_WHEELS = 8;
constexpr u32 CAR_MAX_PARTS = 32;

/** A car's data record: every tuning value the car reads while it runs. */
struct CarAInfo {
    f32 viewOffset[3];
    u8 pad0C[4];
    u8 damagePercent;
    u8 driveMode; // 1 geared, 2 Mode2
    u8 pad12[2];
    u16 skidLife;
    u8 pad16[2];
    s32 damageLevel;
    f32 maxRpm;
    f32 upshiftRpm;
    f32 downshiftRpm;
    u8 pad28[8];
    f32 turboRpmScale;
    f32 turboTorqueScale;
    u8 pad38[16];
    H32<Anim> steerAnim; // a key-frame animation
    u8 pad4C[4];
    u32 skidMarkTexture;
    H32<Geometry> reflectionGeom;
    u8 pad58[8];
    H32<CarASoundSet> rollSound;
    u8 pad64[8];
    u32 skidColor;
    u8 pad70[8];
    H32<CarAModelRef> modelRef;
    H32<f32> gripScale; // one f32
    H32<CarAEngine> engine;
    H32<CarAHud> hud;
    H32<CarAAccel> accel;
    H32<CarAStuntInfo> stunt;
    H32<AICarScript> aiScripts[4]; // per difficulty 0 to 3
    H32<CarACollider> collider;
    H32<CarAForcePoints> forcePoints;
    u8 padA8[8];
    u32 explosionThing;
    u8 padB4[28];
    u32 numWheels;
    H32<CarTrailBone> wheels;
    u32 numGears;
    H32<CarAGear> gears;
    u32 numSlaves;
    H32<CarASlaveSet> slaves; // set k runs under slave tag k
    u32 numSlaveWeapons;
    H32<CarASlaveSet> slaveWeapons;
    u32 numPickupSlaves;
    H32<CarASlaveSet> pickupSlaves;
    u8 padF8[8];
    u32 numStartSlaves;
    H32<CarAStartSlave> startSlaves;
    u32 numStartItems;
    H32<u32> startItems; // handles of ItemRecord
    u32 numShiftSounds;
    H32<u32> shiftSounds; // event-sequence ids
    u32 numSoundSets;
    H32<u32> soundSets; // handles of CarASoundSet; entry 1 is the engine
};
static_assert(sizeof(CarAInfo) == CARAINFO_SIZE && offsetof(CarAInfo, damagePercent) == 0x10 &&
              offsetof(CarAInfo, skidLife) == 0x14 && offsetof(CarAInfo, aiScripts) == 0x90 &&
              offsetof(CarAInfo, collider) == 0xA0);
static_assert(offsetof(CarAInfo, maxRpm) == 0x1C && offsetof(CarAInfo, turboRpmScale) == 0x30 &&
              offsetof(CarAInfo, steerAnim) == 0x48 && offsetof(CarAInfo, rollSound) == 0x60 &&
              offsetof(CarAInfo, skidColor) == 0x6C && offsetof(CarAInfo, modelRef) == 0x78);
static_assert(offsetof(CarAInfo, explosionThing) == 0xB0 && offsetof(CarAInfo, numWheels) == 0xD0 &&
              offsetof(CarAInfo, numSlaves) == 0xE0 && offsetof(CarAInfo, numStartSlaves) == 0x100 &&
              offsetof(CarAInfo, soundSets) == 0x11C);

// ---------------------------------------------------------------------------
// Collision.

constexpr u32 WORLD_COLLISION_VERSION = 13;

/** Head of the terrain collision record, the collision pack's data. */
struct WorldCollision {
    Vector4 min;
    Vector4 max;
    H32<TerrainCell> cells;
    u32 version; // 13
    f32 cellSize[3];
    s32 numX, numY, numZ;
    H32<s32> cellIndex;
    u32 reserved44;
    u32 numPolys;
    H32<TerrainPoly> polys;
    u32 numEdges;
    H32<TerrainEdge> edges;
    u32 mode;      // 0 cells list polygons, 1 cells hold a BSP and edges
    H32<u32> materials; // SurfaceMaterial handles by material number
};
static_assert(sizeof(WorldCollision) == 96 && offsetof(WorldCollision, version) == 0x24 &&
              offsetof(WorldCollision, cellIndex) == 0x40 && offsetof(WorldCollision, edges) == 0x54 &&
              offsetof(WorldCollision, mode) == 0x58 && offsetof(WorldCollision, materials) == 0x5C);

// ---------------------------------------------------------------------------
// Quadrants and their contents.

/**
 * A quadrant (80 bytes). The pack loader's view of the same record is
 * `QuadPack`: its `enabled` is `numGeoms`, `data` is `geoms`, `flag34` is
 * `loaded`.
 */
using WorldQuad = QuadPack;

/** One scenery geometry of a quadrant (12 bytes). */
struct QuadGeom {
    u8 reserved[8];
    H32<Geometry> geom; // in world space
};
static_assert(sizeof(QuadGeom) == 12);

struct QuadInstance {
    Vector4 pos;
    Quaternion quat;
    u32 editorId;
    H32<ThingRecord> record;
    f32 drawDist;
    H32<Thing> thing; // the thing made from it
    u32 mode;   // last token applied; 3: destroyed
    u8 hasDrawDist;
    s8 respawn;
    u8 defMode;
    u8 reserved37[5];
    f32 radius;
};
static_assert(sizeof(QuadInstance) == 64 && offsetof(QuadInstance, mode) == 0x30 &&
              offsetof(QuadInstance, radius) == 0x3C);

struct QuadFxPoint {
    Vector4 pos;
    Quaternion quat;
    u32 editorId;
    H32<EmitterDesc> emitter;
    H32<CoronaData> corona;
    f32 drawDist;
    H32<Thing> thing;
    u32 mode;
    u8 hasDrawDist;
    u8 defMode;
    u8 reserved3A[6];
};
static_assert(sizeof(QuadFxPoint) == 64 && offsetof(QuadFxPoint, thing) == 0x30 &&
              offsetof(QuadFxPoint, defMode) == 0x39);

constexpr u32 QUAD_ITEM_OFF = 0;
constexpr u32 QUAD_ITEM_ON = 1;
constexpr u16 QUAD_ITEM_NONE = 0xFFFF;

struct QuadItem {
    Vector4 pos;
    u32 editorId;
    s32 respawn; // ms; 0 never
    s32 timer;   // ms until the next spawn
    H32<ItemRecord> record;
    f32 drawDist;
    H32<Thing> thing;
    u32 mode;    // QUAD_ITEM_OFF / QUAD_ITEM_ON
    u32 reserved2C;
    u16 id;      // item pack id; QUAD_ITEM_NONE
    u16 reserved32;
    u8 hasDrawDist;
    u8 aiPickup;
    u8 lo, hi;   // range of a random item id
    s8 spawned;
    u8 defMode;
    u8 reserved3A[6];
};
static_assert(sizeof(QuadItem) == 64 && offsetof(QuadItem, record) == 0x1C && offsetof(QuadItem, id) == 0x30 &&
              offsetof(QuadItem, spawned) == 0x38);

struct QuadContents {
    s8 dirty; // the contents' things exist
    u8 reserved[3];
    u32 numInstances;
    H32<QuadInstance> instances; // array
    u32 numFxPoints;
    H32<QuadFxPoint> fxPoints; // array
    u32 numItems;
    H32<QuadItem> items; // array
};
static_assert(sizeof(QuadContents) == 28);

/** What the mode-change actions of quadrant contents are handed. */
struct QuadModeAction {
    u32 mode;
    u32 count;
    void* entry;
};

// ---------------------------------------------------------------------------
// Start tiles.

struct TileCar {
    Vector4 pos;
    f32 rotX, rotY, rotZ;
    u32 unused1C;
    u32 editorId;
    H32<CarAInfo> info;
    H32<Thing> car; // the car on the tile
    u32 mode;
    u32 vehicle; // -1: none chosen
    u8 dynamic;
    u8 port;     // 1 for player 1
    u8 reserved36;
    u8 maxVehicle;
    f32 nearDist, farDist;
    H32<AICarScript> scripts[4];
    H32<ItemRecord> item2;
    H32<ItemRecord> item;
    f32 health;
    s8 respawn;
    u8 item2ID;  // 255: none
    u8 itemID;
    u8 spawned;
};
static_assert(sizeof(TileCar) == 96 && offsetof(TileCar, info) == 0x24 && offsetof(TileCar, vehicle) == 0x30 &&
              offsetof(TileCar, maxVehicle) == 0x37 && offsetof(TileCar, scripts) == 0x40 &&
              offsetof(TileCar, item2) == 0x50 && offsetof(TileCar, spawned) == 0x5F);

struct TileCreature {
    Vector4 pos;
    u32 reserved10;
    f32 angle;
    u32 info;
    H32<Thing> creature; // the creature thing
    u32 spawnable;
    u32 scripts[4];
    u8 reserved34[12];
};
static_assert(sizeof(TileCreature) == 64 && offsetof(TileCreature, spawnable) == 0x20);

struct TilePath {
    u32 editorId;
    u32 anim;
    f32 speed;
    H32<ThingRecord> record;
    H32<Thing> thing;
    u32 enabled;
    u8 reserved18;
    u8 hasDrawDist;
    u8 reserved1A[2];
    f32 drawDist;
};
static_assert(sizeof(TilePath) == 32 && offsetof(TilePath, hasDrawDist) == 0x19);

struct TileSpeakerSound {
    u8 type;
    u8 reserved[7];
    f32 volume;
    f32 pitch;
    u32 reserved10;
    s32 sound;
    H32<f32> range; // f32[2]: near, far
};
static_assert(sizeof(TileSpeakerSound) == 28 && offsetof(TileSpeakerSound, sound) == 0x14);

struct TileSpeaker {
    Vector4 pos;
    u32 reserved10;
    H32<TileSpeakerSound> sound;
    u32 reserved18;
    u32 mode;
    u8 reserved20[12];
    u32 soundSeq;
    u8 reserved30[16];
};
static_assert(sizeof(TileSpeaker) == 64 && offsetof(TileSpeaker, soundSeq) == 0x2C);

struct TileLight {
    Vector4 pos;
    H32<LightHolderDef> desc;
    u8 reserved[12];
};
static_assert(sizeof(TileLight) == 32);

constexpr s32 VOLUME_SHAPE_BSP = 0;
constexpr s32 VOLUME_SHAPE_SPHERE = 1;

constexpr u32 VOLUME_AIRBOX = 0;
constexpr u32 VOLUME_FORCE_BOX = 1;
constexpr u32 VOLUME_REVERB = 2;
constexpr u32 VOLUME_CAMERA = 3;
constexpr u32 VOLUME_FOG = 4;
constexpr u32 VOLUME_CREATURE = 5;
constexpr u32 VOLUME_LIGHT = 6;
constexpr u32 VOLUME_NUM_TYPES = 7;

/** A marked region of the level: a sphere or a compact BSP shape of one VOLUME_* type. */
struct WorldVolume {
    u32 editorId;
    u32 enabled; // 1 when on; the point test itself never reads it
    s32 shape;   // VOLUME_SHAPE_*
    u32 type;    // VOLUME_*
    Vector4 center;
    f32 radius;
    f32 radiusSq; // the sphere test uses this, not `radius`
    H32<BSPNode> bsp; // the tree of a BSP volume
    u32 data;     // handle of the type's record: ForceBox, VolumeFog, VolumeReverb
};
static_assert(sizeof(WorldVolume) == 48 && offsetof(WorldVolume, enabled) == 4 && offsetof(WorldVolume, center) == 0x10 &&
              offsetof(WorldVolume, radiusSq) == 0x24 && offsetof(WorldVolume, data) == 0x2C);

/** A fog volume's settings (16 bytes). */
struct VolumeFog {
    u8 type; // the fog type Gfx_SetFog takes
    u8 reserved[3];
    f32 nearDistance;
    f32 farDistance;
    u8 color[4]; // RGBA; alpha scales the range
};
static_assert(sizeof(VolumeFog) == 16 && offsetof(VolumeFog, color) == 12);

/** A reverb volume's settings (8 bytes). */
struct VolumeReverb {
    u32 type;     // 0 the music effect, 1 the sound-effects effect, else both
    u16 volume;   // effect level, 0 to 32767
    u16 feedback;
};
static_assert(sizeof(VolumeReverb) == 8);

/** The volumes of one type that touch a cell. */
struct VolumeList {
    u32 count;
    H32<u32> volumes; // u32[count]: WorldVolume handles
};
static_assert(sizeof(VolumeList) == 8);

struct VolumeCell {
    VolumeList lists[VOLUME_NUM_TYPES];
};
static_assert(sizeof(VolumeCell) == 56);

/** The volume grid: a regular 3-D grid whose positions name shared VolumeCells (56 bytes). */
struct VolumeHolder {
    f32 origin[3];
    u32 reserved0C;
    H32<VolumeCell> cells; // array
    H32<s32> cellIndex;    // s32[numX * numY * numZ]: each position's cell number
    u8 reserved18[8];
    f32 cellSize[3];
    s32 numX, numY, numZ;
};
static_assert(sizeof(VolumeHolder) == 56 && offsetof(VolumeHolder, cells) == 0x10 &&
              offsetof(VolumeHolder, cellSize) == 0x20 && offsetof(VolumeHolder, numX) == 0x2C);

/** A gate that moves a thing to one of its destinations (the world's teleporter list, 112 bytes). */
struct Teleporter {
    Matrix4 mtx;   // its pose; row 3 its position
    u32 editorId;
    u32 debris;    // event-sequence script played at the gate; 0 none
    H32<EmitterDesc> emitter; // 0 none
    f32 radius;    // catch radius
    u32 numDest;
    u32 flags;     // TELEPORTER_*
    H32<u32> dest; // u32[numDest]: indices into the world's teleporters
    s32 damage;    // taken from a passing thing's health
    H32<Thing> thing; // the emitter thing made at level start
    u8 reserved[12];
};
static_assert(sizeof(Teleporter) == 112 && offsetof(Teleporter, editorId) == 0x40 &&
              offsetof(Teleporter, radius) == 0x4C && offsetof(Teleporter, dest) == 0x58 &&
              offsetof(Teleporter, thing) == 0x60);
constexpr u32 TELEPORTER_KEEP_RELATIVE = 1; // arriving: pose and velocity relative to the gate
constexpr u32 TELEPORTER_KEEP_VELOCITY = 2;
constexpr u32 TELEPORTER_CATCH_BELOW = 4;   // also catches what lies below it or far out
constexpr u32 TELEPORTER_RELATIVE_POS = 8;

/** What a force-box volume's `data` names (world pack, 20 bytes). */
struct ForceBox {
    Vector4 force; // x, y, z used
    s8 oneShot;    // act once per entry
    s8 carOnly;    // an airborne car is left alone
    u16 type;      // FORCE_BOX_*
};
static_assert(sizeof(ForceBox) == 20 && offsetof(ForceBox, type) == 18);
constexpr u16 FORCE_BOX_SPEED_UP = 0;
constexpr u16 FORCE_BOX_ADD = 1;
constexpr u16 FORCE_BOX_ADD_ALONG = 2;

/** A mission objective: its argument and its information record. */
struct WorldObjective {
    u32 arg;
    H32<WorldObjectiveInfo> info;
};
static_assert(sizeof(WorldObjective) == 8);

struct WorldObjectiveInfo {
    u8 type;
    u8 mode; // set by the mission-objective action
    u8 id;
    u8 reserved03[9];
    H32<WorldVariable> done;
    u32 value;
    H32<H32<char>> text; // a handle of char[]
    H32<H32<char>> doneText;
};
static_assert(sizeof(WorldObjectiveInfo) == 28 && offsetof(WorldObjectiveInfo, done) == 0x0C);

// ---------------------------------------------------------------------------
// The world.

struct WorldGameData {
    u8 fogType;
    u8 reserved01[3];
    f32 mapScaleX, mapScaleZ;
    f32 envmapX, envmapY;
    f32 fogNear, fogFar;
    u32 reserved1C;
    f32 farPlane;
    f32 reverbLevel, reverbDelay, reverbFeedback;
    f32 musicVol, musicPitch, musicTempo;
    f32 cameraFxLead;
    u8 reserved40[24];
    f32 mapOffsetX, mapOffsetZ, mapHalfW, mapHalfH;
    f32 impactFxMinVel, impactFxMaxVel;
    f32 creatureFxMinVel, creatureFxMaxVel;
    u32 mapTexture;
    u32 radarBlip;
    u8 reserved80[8];
    u32 lightTexture;
    u32 envmapA, envmapB;
    u8 reserved94[12];
    H32<char> vehiclePackList; // the car packs' file name
    H32<char> itemPack;        // the item packs' file name
    u8 reservedA8[24];
    u32 fogColor;
    u32 cameraFx;
    H32<DebugFontInfo> debugFont;
    H32<u8> pauseInterface; // the pause menu's interface script
    u8 reservedD0[24];
    u32 numCreatureHitFx, creatureHitFx;
    u32 numImpactFx, impactFx;
    u32 numCreatureFx, creatureFx;
    u32 numCameras, cameras;
    u32 numCamerasWide, camerasWide;
};
static_assert(sizeof(WorldGameData) == 272 && offsetof(WorldGameData, radarBlip) == 0x7C &&
              offsetof(WorldGameData, lightTexture) == 0x88 && offsetof(WorldGameData, vehiclePackList) == 0xA0 &&
              offsetof(WorldGameData, fogColor) == 0xC0 && offsetof(WorldGameData, pauseInterface) == 0xCC &&
              offsetof(WorldGameData, creatureHitFx) == 0xEC && offsetof(WorldGameData, camerasWide) == 0x10C);

/** The debug font description the world's game data names. */
struct DebugFontInfo {
    u32 texture; // low 16 bits name the texture
    u8 width;
    u8 height;
    u8 caseMode;
    u8 pad;
    f32 spacing;
};

/** The level record: the first record of a world pack. */
struct World {
    H32<WorldCollision> collision; // set by the world loader
    H32<VolumeHolder> volumeHolder;
    u32 numTileCars;
    H32<TileCar> tileCars; // array
    u32 numTilePaths;
    H32<TilePath> tilePaths;
    u8 reserved18[8];
    u32 numQuads;
    H32<WorldQuad> quads; // array
    u32 numSpeakers;
    H32<TileSpeaker> speakers;
    u32 numTeleporters;
    H32<Teleporter> teleporters;
    u32 numTileLights;
    H32<TileLight> tileLights;
    u32 numTileCreatures;
    H32<TileCreature> tileCreatures;
    u32 numVariables;
    H32<u32> variables; // WorldVariable handles
    u32 numTimers;
    H32<u32> timers; // WorldTimer handles
    u32 numObjectives;
    H32<WorldObjective> objectives;
    u32 numLights;
    u32 lights;
    u32 numVolumes;
    H32<WorldVolume> volumes; // array
    u8 reserved70[8];
    H32<NavData> nav;
    H32<char> collisionPackName; // the collision pack's file name
    s32 collisionPackID;
    H32<char> quadPackName;      // the world texture pack's file name
    s32 quadPackID;
    H32<char> name;
    u32 id;
    u8 reserved94[8];
    H32<WorldGameData> gameData;
};
static_assert(sizeof(World) == 160 && offsetof(World, quads) == 0x24 && offsetof(World, volumes) == 0x6C &&
              offsetof(World, nav) == 0x78 && offsetof(World, quadPackID) == 0x88 && offsetof(World, id) == 0x90 &&
              offsetof(World, gameData) == 0x9C);

/** The loaded level (not stored in packs). */
struct WorldData {
    H32<World> world;
    s32 sweep;
    H32<DataPack> worldPack;
    H32<DataPack> collisionPack;
    H32<DataPack> quadPack; // the world texture pack
    s8 resetQuads;
};
extern WorldData g_worldData;

// ---------------------------------------------------------------------------
// The world component: life cycle and accessors.

void World_Create();
void World_Destroy();
void World_Init();
/** Draws a new terrain sweep number; a wrap clears every mark first. */
void World_NextSweep();
/** Clears the marks of every polygon (polygon mode) or edge (BSP mode); the number becomes 1. */
void World_ClearSweep();
void World_Refresh();
/** Releases the level's quadrant, world, collision, texture, car, item, share, interface and audio packs. */
void World_Unload();
/** The world process's render callback: tracks each camera's quadrant, asks the streaming for what they see, draws it. */
void World_Render();
/** Draws a loaded quadrant's scenery and its static objects; nothing for null, unloaded or empty quadrants. */
void RenderQuadrant(WorldQuad* quad);
/**
 * A loaded quadrant's (or its copy's) `enabled` scenery geometries, read only
 * inside the heap block that holds them; null when `data` names nothing there.
 */
const QuadGeom* World_QuadGeoms(const QuadPack* quad);
/** The geometry a record's word names (its box, at its head); null when the word names none of the packs. */
const GeometryBox* World_GeometryBox(const ThingRecord* rec);
/** The thing record an instance names; null when the word names none of the packs. */
ThingRecord* World_InstanceRecord(const QuadInstance* in);
/** The squared distance from the nearest camera to `pos`, four times larger in split screen. */
f32 World_InstanceDistSq(const Vector4* pos);
/** Whether a placed object lies past its own draw distance, or its record's when it has none. */
bool World_InstancePastDrawDist(const QuadInstance* in, const ThingRecord* rec);
/** Makes the emitter thing of every teleporter that names an emitter. */
void World_InitTeleporters();
/**
 * Whether the compact BSP tree at handle `root` lies whole inside `pack`'s
 * data: every node reachable from the root, through either child.
 */
bool World_BSPInPack(const DataPack* pack, u32 root);
/** Whether the compact BSP tree at handle `root` of the loaded world pack holds `point`; a walk leaving the pack answers no. */
s8 World_BSPHolds(u32 root, Vector4* point);
/** What of a world pack's level record lies outside its data (its tables, contents, BSPs); null when nothing. */
const char* World_CheckPack(const DataPack* pack);
u32 World_GetTotalTiles_Car();
/** The car start tile of that index; past the world's own, online play's extra tiles; else null. */
TileCar* World_GetTileCar(u32 index);
u32 World_GetTotalTiles_Creature();
TileCreature* World_GetTileCreature(u32 index);
struct NavData;
/** The loaded world's navigation data; null when it has none. */
NavData* World_GetNavHolder();
TilePath* World_GetTilePath(u32 index);
TileSpeaker* World_GetTileSpeaker(u32 index);
TileLight* World_GetTileLight(u32 index);
WorldVolume* World_GetVolume(u32 index);
WorldObjective* World_GetObjective(u32 index);
/** The loaded world's game data; null without a world or game data. */
WorldGameData* World_GetGameData();
/**
 * The table of `count` records of `size` bytes at handle `table`: null when
 * empty or when it does not lie whole inside the loaded world pack's data
 * (counts and handles come from the pack and are checked before use).
 */
void* World_PackTable(u32 table, u32 count, u32 size);
/** As World_PackTable, and null as well when the table is not laid on T's alignment. */
template <class T> T* World_Table(u32 table, u32 count)
{
    void* p = World_PackTable(table, count, u32(sizeof(T)));
    return reinterpret_cast<uintptr_t>(p) % alignof(T) == 0 ? static_cast<T*>(p) : nullptr;
}
/** The same for a typed field: a table read as another record does not compile. */
template <class T> T* World_Table(H32<std::remove_const_t<T>> table, u32 count) { return World_Table<T>(table.v, count); }
/** The name at handle `h`: null when it is missing or runs past the loaded world pack's data. */
const char* World_PackName(u32 h);
inline const char* World_PackName(H32<char> h) { return World_PackName(h.v); }
/** The loaded world's quadrants and their count; null and 0 without a world or a table that passes the check above. */
WorldQuad* World_GetQuads(u32* count);
