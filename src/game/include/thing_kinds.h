// thing_kinds.h -- the slot records of the thing pools: each kind's record
// begins with the common Thing head. Records every kind shares (boxes, key
// play states, motion states) come first.
#pragma once

#include "thing.h"

struct AttachInfo;
struct CarAHull;
struct CarAInfo;
struct CarAMaterial;
struct CreatureInfo;
struct EmitterDesc;
struct EventSeqScript;
struct ItemRecord;
struct MotionAnim;
struct NavPoint;
struct OConvexHull;
struct PodInfo;
struct ProjectileInfo;
struct QuadItem;
struct RadarBlipData;
struct SoundSeqInfo;
struct ThingRecord;
struct TracerDef;
struct Anim;

/** A runtime oriented box; its axes are rows of its owner's matrix. */
struct CollisionOBox {
    Vector4 center;
    Vector4 corners[8];
    f32 extent[3];  // half sizes along the axes
    s8 inUse;
    u8 pad[3];
    H32<Vector4> axis[3]; // the owner's matrix rows
    f32 centerProj[3];
    f32 velProj[3];
    u32 cachedPoly;
    Vector4 min, max;
};
static_assert(offsetof(CollisionOBox, extent) == 144 && offsetof(CollisionOBox, axis) == 160);
static_assert(offsetof(CollisionOBox, min) == 200 && sizeof(CollisionOBox) == 232);

// Play states of keyed tracks.
struct KeyScaleState {
    Vector4 v;
    f32 slope[3];
    f32 time;
    u16 index, current;
    u8 reset;
    u8 pad[3];
};
static_assert(sizeof(KeyScaleState) == 40);

struct KeyColorState {
    f32 slope[4];
    f32 value[4];
    f32 time;
    u8 color[4]; // GXColor, the output
    u16 index, current;
    u8 reset;
    u8 pad[3];
};
static_assert(offsetof(KeyColorState, color) == 36 && sizeof(KeyColorState) == 48);

struct SoundSeqKeyState {
    u16 index, current;
    f32 time;
    u8 reset;
    u8 pad[3];
};
static_assert(sizeof(SoundSeqKeyState) == 12);

struct MotionLayer {
    H32<MotionAnim> anim;
    u8 phase;  // 0 intro, 1 loop, 2 outro
    u8 loops;
    u8 reverse;
    u8 pad;
    f32 time;
    f32 blend;
    f32 prevTime;
    f32 rawTime;
    s32 done;
};
static_assert(sizeof(MotionLayer) == 28);

/** An animated model inside its owner, with the things on its bones. */
struct MotionState {
    H32<MotionAnim> model;
    u8 mode;
    u8 loops;
    u8 reverse;
    u8 numMatrices;
    f32 time;
    H32<Matrix4> animMatrices;
    ThingList slaves;
    MotionLayer layer;
};
static_assert(offsetof(MotionState, slaves) == 16 && sizeof(MotionState) == 48);

// ---------------------------------------------------------------------------
// Cars.

/** A car's engine and handling tuning (pack data). */
struct CarAEngine {
    f32 bodyOffset[3];
    f32 unused0C;
    s32 selfRightDelay;
    f32 steerRate;
    u32 reverseDelay;
    u8 pad1C[4];
    f32 selfRightArm;
    f32 torqueCurve[4];
    f32 animSpeed;
    f32 maxImpactVel;
    f32 maxAngularVel;
    f32 itemDropImpact;
    f32 maxGrade;
    u8 pad48[16];
    f32 tiltForceScale;
    f32 damageScale;
    u8 pad60[4];
    f32 minEnginePitch;
    f32 soundRpmRange;
    f32 offsetContactFlag;
    f32 itemHeight;
    u8 pad74[12];
    u32 cameras[2];      // CarACameras: count, handle of entries
    u32 splitCameras[2];
};
static_assert(offsetof(CarAEngine, maxImpactVel) == 0x38 && offsetof(CarAEngine, damageScale) == 0x5C);
static_assert(offsetof(CarAEngine, cameras) == 0x80 && sizeof(CarAEngine) == 144);

/** A car's collision record (pack data). */
struct CarACollider {
    f32 inertiaScale[3];
    u8 pad0C[4];
    u8 type; // 0 oriented box, 1 convex hull
    u8 pad11[3];
    s32 maxHealth;
    s32 damageThreshold;
    u8 pad1C[4];
    f32 mass;
    f32 gravityScale;
    u8 pad28[4];
    f32 gravity;
    H32<CarAMaterial> material;
    u32 numEndFx;
    u32 endFx;
    u8 pad3C[8];
    u32 box;  // handle: min, max corners, then the bounding radius
    H32<CarAHull> hull;
};
static_assert(offsetof(CarACollider, maxHealth) == 0x14 && offsetof(CarACollider, mass) == 0x20);
static_assert(offsetof(CarACollider, material) == 0x30 && offsetof(CarACollider, box) == 0x44);
static_assert(sizeof(CarACollider) == 76);

struct CarAWheelState {
    f32 rotation;
    s16 dustTimer;
    s16 sparkTimer;
    s32 skidTrail;
    f32 compression;
    f32 lastCompression;
    u8 skidColor[4];
    u32 skidLife;
    f32 damperRate;
    Vector4 slipVel;
};
static_assert(sizeof(CarAWheelState) == 48);

/** A car: pool 9. */
struct CarA {
    Thing base;
    CollisionOBox orientedBox;
    CarAWheelState wheelStates[8];
    MotionState motionState;
    H32<OConvexHull> hull;
    u32 partVisMask;
    f32 steerAngle;
    Vector4 angularMomentum;
    Vector4 forceAccum;
    Vector4 torqueAccum;
    s32 navPointIndex;
    s32 navUpdateTimer;
    u32 numWheelsGrounded;
    H32<CarAInfo> vehicleIface;
    Matrix4 inverseBodyInertia;
    s32 turboTime;
    s32 lowSpeedFlag;
    Vector4 localAxis;
    f32 animTimes[3];
    Vector4 prevVelocity;
    u32 reverseTimer;
    u32 rollSurface;
    f32 gradeOrReverse;
    s32 stuckTimer;
    s32 airTime;
    s32 stuckCounter;
    f32 gripScale;
    s32 slaveWeaponRpm[8];
    u32 transmissionFlags;
    u8 tiltState;
    u8 stuntAxis;
    u16 damperSpanUs; // how long the wheels have moved since their compression was last measured, saturating

    u32 stuntPopup;
    u32 pickupId;
    u32 stuntScoreMessage;
    u32 stuntMessage;
    s32 pickupCount;
    Vector4 stuntSpin;
    f32 torquePolyCoeffs[4];
    f32 soundRpmGate;
    f32 rpm;
    u8 curveTableIdx;
    u8 driveMode;
    u8 pad3[2];
    s32 soundIds[3];
    f32 gripBlend;
    s32 damageAccum;
    s32 groundedTime;
    f32 groundedScale;
    f32 forwardAccel;
    Vector4 stuntAxisVec;
    Vector4 bodyOffset;
    Vector4 groundNormal;
    Vector4 colliderMin;
    s32 turboCooldown;
    f32 stuntTime;
    f32 damperTickTime;
    s32 navTimer;
    f32 pathLength;
    f32 navDist;
    u32 path[7]; // handles of NavPoint
    s8 speedoRising;
    u8 pad4[3];
    u32 speedoCount;
    u32 speedoShown;
};
static_assert(offsetof(CarA, orientedBox) == 0xA8 && offsetof(CarA, wheelStates) == 0x190);
static_assert(offsetof(CarA, motionState) == 0x310 && offsetof(CarA, vehicleIface) == 0x388);
static_assert(offsetof(CarA, inverseBodyInertia) == 0x390 && offsetof(CarA, forwardAccel) == 0x4A4);
static_assert(offsetof(CarA, bodyOffset) == 0x4B8 && sizeof(CarA) == 0x528);

// ---------------------------------------------------------------------------
// Weapons, projectiles, tracers, the pod and the drone.

struct WildCardSlot {
    MotionState motion;
    s16 ammo;
    u8 pad[2];
    f32 scale;
    f32 angle;
    H32<ItemRecord> item;
};
static_assert(offsetof(WildCardSlot, ammo) == 48 && sizeof(WildCardSlot) == 64);

/** A car's weapon rack: pool 8. */
struct WildCardRack {
    Thing base;
    WildCardSlot slots[12];
    u8 cur;
    u8 pad[3];
    H32<Thing> target;
};
static_assert(offsetof(WildCardRack, cur) == 168 + 12 * 64 && sizeof(WildCardRack) == 168 + 12 * 64 + 8);

/** A projectile: pool 0. */
struct ThingSlotProjectile {
    Thing base;
    Vector4 spinAxis;
    f32 spinSpeed;
    KeyScaleState scale;
    KeyColorState color;
    H32<ProjectileInfo> info;
    s32 life;
    f32 trailDist;
    f32 trailStep;
    s32 lensFlare; // -1 none; the manager sets it when it builds the pool
    s32 light;
    f32 keyRate;
    s32 proximityTimer;
    f32 gravity;
    H32<Thing> target;
    f32 turnX, turnY, turnZ;
    u16 bounces;
    s16 timer; // ms, the homing delay
};
static_assert(offsetof(ThingSlotProjectile, scale) == 0xBC && offsetof(ThingSlotProjectile, lensFlare) == 0x124);
static_assert(offsetof(ThingSlotProjectile, timer) == 0x14A);

/** A tracer thing: pool 12; its streak lives in the tracers' own table. */
struct TracerThing {
    Thing base;
    H32<TracerDef> def;
    u32 index; // its streak
};
static_assert(offsetof(TracerThing, index) == 172);

/** The drop pod: pool 13. */
struct Pod {
    Thing base;
    MotionState motion;
    Vector4 dropPoint;
    Vector4 target;
    H32<PodInfo> info;
    u32 partMask;
    u32 count;
};
static_assert(offsetof(Pod, dropPoint) == 168 + 48 && offsetof(Pod, count) == 168 + 48 + 32 + 8);

// ---------------------------------------------------------------------------
// Destructibles, movers and physical objects.

/** A destructible (pool 3), and the head of movers and physical objects. */
struct Destructible {
    Thing base;
    H32<ThingRecord> record;
    f32 drawDist;
    s32 deathTimer;
    H32<OConvexHull> hull;
    H32<CollisionOBox> orientedBox;
    H32<Anim> anim; // the mover's track
    f32 speed;
    f32 trackPos;
    Quaternion moverRot;
};
static_assert(offsetof(Destructible, moverRot) == 168 + 32 && sizeof(Destructible) == 168 + 48);

/** A physical object: pool 10. */
struct PhysicalObject {
    Destructible d;
    Vector4 force;
    Vector4 torque;
    Vector4 angMomentum;
    Vector4 invInertia;
    Vector4 angVel;
};
static_assert(sizeof(PhysicalObject) == sizeof(Destructible) + 80);

/** The drone: pool 14; it begins with a physical object's layout. */
struct Drone {
    PhysicalObject p;
    f32 suspension[4];
    u32 numContacts;
    u8 cameraType;
    u8 pad[3];
    u32 cameraParams;
    f32 cameraValues[7];
    f32 speed;
    Vector4 wheels[4];
    u8 state;
    u8 pad2[3];
    f32 animTime;
};
static_assert(offsetof(Drone, suspension) == sizeof(PhysicalObject) && offsetof(Drone, cameraParams) == 320);
static_assert(offsetof(Drone, speed) == 352 && offsetof(Drone, wheels) == 356 && offsetof(Drone, animTime) == 424);
static_assert(sizeof(Drone) == 432);

// ---------------------------------------------------------------------------
// Items, debris, attached effects, blips.

struct ItemThing {
    Thing base;
    Vector4 spinAxis;
    H32<ItemRecord> record;
    f32 spinSpeed;
    f32 drawDist;
    s16 pickupDelay;
    s16 ammo;
    H32<QuadItem> spawner;
    s32 navPoint;
    u32 timerActive;
    s32 timer;
    u8 aiPickup;
    u8 pad[3];
    f32 pickupRadiusSq;
};
static_assert(offsetof(ItemThing, spawner) == 168 + 32 && sizeof(ItemThing) == 168 + 56);

struct Debris {
    Thing base;
    Vector4 spinAxis; // rate in w
    u32 geometry;
    f32 gravity;
    s32 life;
    f32 mass;
    Vector4 macroPos;
    Vector4 macroVel;
    s32 macroTime;
};
static_assert(offsetof(Debris, macroPos) == 168 + 32 && offsetof(Debris, macroTime) == 168 + 64);

struct AttachThing {
    Thing base;
    f32 minDot;
    H32<AttachInfo> info;
    s32 timer;
    f32 fade;
    f32 spin;
    KeyScaleState scale;
    KeyScaleState scale2;
    KeyColorState color;
};
static_assert(offsetof(AttachThing, scale) == 168 + 20 && offsetof(AttachThing, color) == 168 + 100);

struct RadarBlip {
    Thing base;
    H32<RadarBlipData> data;
    f32 health;
    Vector4 lastPos;
};
static_assert(sizeof(RadarBlip) == 168 + 24);

// ---------------------------------------------------------------------------
// Creatures, the looker, motions, effects and sounds.

struct Creature {
    Thing base;
    f32 heading;
    f32 turnRate;
    H32<CreatureInfo> info;
    s8 onGround;
    u8 pad[3];
    s32 animState;
    f32 blendRate;
    MotionState motion;
    u32 prevAnim;
    f32 prevAnimWeight;
    s32 animIndex;
    u32 animEntry;
    Vector4 groundNormal;
    f32 skin;
    Vector4 stepPos;
    Vector4 stepVel;
    s32 stepTimer;
    s32 deadTime;
    f32 mass;
    f32 timeScale;
    u32 gibbedBones;
    u32 deathAnim;
};
static_assert(offsetof(Creature, motion) == 168 + 24 && offsetof(Creature, groundNormal) == 168 + 88);

/** A motion thing: an animated model with slaves on its bones (pool 15). */
struct MotionThing {
    Thing base;
    MotionState state;
};
static_assert(sizeof(MotionThing) == 168 + 48);

/** The looker: the free camera thing (pool 11); its player drives it. */
struct Looker {
    Thing base;
    f32 yaw, pitch; // radians; pitch within [-80, 80] degrees
    H32<Thing> host; // the thing it looks through; null when free
    f32 fov;
};
static_assert(offsetof(Looker, fov) == 180);

/** An emitter: pool 2. */
struct Emitter {
    Thing base;
    H32<EmitterDesc> desc;
    u32 fxId; // the effect chosen last
    f32 dtRemainder;
    u32 timeToNextFx;
    u32 fxIndex;
    s32 fxCount; // 0 or less: unlimited
    f32 range;   // 0: no camera test
    f32 distSq;
};
static_assert(offsetof(Emitter, distSq) == 196);

/** An event sequence: every scripted effect (pool 1); its player is the owner. */
struct EventSeq {
    Thing base;
    f32 waitRemainder;
    Vector4 angVel;
    H32<EventSeqScript> script;
    u32 step;
    u32 loopStart;
    u32 loopCount;
    u32 wait;
    u32 randCount;
    u32 randStart;
    u32 randLength;
    u8 randMode;
    s8 camDirty;
    u8 pad[2];
    f32 camDistSq;
    f32 speedScale;
};
static_assert(offsetof(EventSeq, script) == 188 && offsetof(EventSeq, speedScale) == 228);

struct SoundSequence {
    Thing base;
    H32<SoundSeqInfo> info;
    SoundSeqKeyState state;
    s32 timer;  // ms left; -1 over
    H32<SoundSequence> queued; // the next sequence
    f32 rate;
    s32 sources[4];
};
static_assert(offsetof(SoundSequence, sources) == 168 + 28);
