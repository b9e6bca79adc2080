// car_info_builder.cpp -- test car records laid in memory.
#include "car_info_builder.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "game_main.h"
#include "math3d.h"
#include "test_arena.h"

namespace TestEnv {

// The 16 bytes asked for beyond `size` pay for aligning the base. The block is zeroed, so the
// padding between records reads as 0.
RecordBlock::RecordBlock(u32 size, bool gameHeap) : m_size(size)
{
    u8* mem;
    if (gameHeap) {
        m_heap = Allocate(size + 16, 0, "test records");
        if (!m_heap)
            throw std::bad_alloc();
        mem = static_cast<u8*>(m_heap);
    } else {
        m_mem.reset(new u8[size + 16]);
        mem = m_mem.get();
    }
    // Rounds up to the next multiple of 16: an address ending in 0x8 moves on by 8, one ending in
    // 0x0 stays. Freeing goes through m_heap or m_mem, since m_base may differ from what was
    // allocated.
    m_base = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(mem) + 15) & ~uintptr_t(15));
    std::memset(m_base, 0, size);
}

// Frees only the memory. Destructors of the records laid in it do not run, so a record type must
// not own anything.
RecordBlock::~RecordBlock()
{
    if (m_heap)
        Deallocate(m_heap);
}

// Hands out the next bytes and moves on by a multiple of 16: a record of 20 bytes takes 32. A
// request for 0 bytes moves nothing, so its address is also that of the next record. Nothing is
// given back before the whole block goes.
void* RecordBlock::Lay(u32 bytes)
{
    const u32 at = m_used;
    m_used += (bytes + 15) & ~15u;
    if (m_used > m_size)
        throw std::length_error("a record block is full");
    return m_base + at;
}

// Records name each other by handle, not by pointer, so each one is laid first and then linked
// through RecordBlock::Handle. Whatever the spec leaves out keeps the zeros it was laid with.
MotionAnim* WriteMotionAnim(RecordBlock& b, const MotionAnimSpec& s)
{
    MotionAnim* a = b.New<MotionAnim>();
    a->fps = s.fps;
    a->loopMode = MOTION_LOOP_WRAP;
    MotionRange* loop = b.New<MotionRange>();
    *loop = {0.0f, s.loopEnd};
    a->phases[MOTION_LOOP].v = b.Handle(loop);
    // The loop then starts at 1 instead of 0: with loopEnd 10 the phases are 0 to 1, 1 to 10 and
    // 10 to 15.
    if (s.introOutro) {
        MotionRange* intro = b.New<MotionRange>();
        MotionRange* outro = b.New<MotionRange>();
        *intro = {0.0f, 1.0f};
        *loop = {1.0f, s.loopEnd};
        *outro = {s.loopEnd, s.loopEnd + 5.0f};
        a->hasIntro = a->hasOutro = 1;
        a->phases[MOTION_INTRO].v = b.Handle(intro);
        a->phases[MOTION_OUTRO].v = b.Handle(outro);
    }
    CreatureSkeleton* skel = b.New<CreatureSkeleton>();
    // The u8 in a node is 1 when another bone follows and 0 for the last: 1, 1, 1, 1, 0 for five
    // bones.
    AnimNode* nodes = b.New<AnimNode>(s.bones);
    // A chain: each bone one unit above its parent.
    for (u32 i = 0; i < s.bones; i++)
        nodes[i] = {{0, 0, 0, 1}, {0, i ? 1.0f : 0.0f, 0}, u8(i + 1 < s.bones ? 1 : 0), 0, 1, 0};
    skel->numBones = s.bones;
    skel->nodes.v = b.Handle(nodes);
    a->skeleton.v = b.Handle(skel);
    if (s.events) {
        SlaveTrigger* t = b.New<SlaveTrigger>(s.events);
        for (u32 i = 0; i < s.events; i++) {
            t[i].type = 4;
            t[i].pos = {0, 0, 0, 1};
        }
        a->events = {s.events, b.Handle(t)};
    }
    if (s.parts) {
        CarPartList* list = b.New<CarPartList>();
        // Parts go round the bones: seven parts on five bones take 0, 1, 2, 3, 4, 0, 1. With parts
        // asked for, s.bones must not be 0.
        CarPart* parts = b.New<CarPart>(s.parts);
        for (u32 i = 0; i < s.parts; i++)
            parts[i].mtxIndex = u16(i % s.bones);
        *list = {s.parts, b.Handle(parts)};
        a->parts = b.Handle(list);
    }
    return a;
}

namespace {
// The range pair is laid in the same block as the set, so both live equally long.
CarASoundSet* SoundSet(RecordBlock& b, u32 sample, f32 pitchScale)
{
    CarASoundSet* set = b.New<CarASoundSet>();
    f32* range = b.New<f32>(2);
    range[0] = 10.0f;
    range[1] = 200.0f;
    set->type = 0;
    set->pitchScale = pitchScale;
    set->sample = sample;
    set->range.v = b.Handle(range);
    return set;
}
} // namespace

// All records come from `block`, and the public pointers reach into it, so they end with the
// builder. Records that the spec turns off leave their pointer null and their count 0. A spec too
// large for 64 KiB throws from Lay.
CarInfoBuilder::CarInfoBuilder(const CarSpec& s) : block(64 * 1024, s.gameHeap)
{
    RecordBlock& b = block;
    const auto H = [](const void* p) { return RecordBlock::Handle(p); };
    info = b.New<CarAInfo>();
    info->driveMode = s.driveMode;
    info->maxRpm = s.maxRpm;
    // With the default 6000 rpm the shift points are 4800 up and 1800 down.
    info->upshiftRpm = s.maxRpm * 0.8f;
    info->downshiftRpm = s.maxRpm * 0.3f;
    info->turboRpmScale = 1.5f;
    info->turboTorqueScale = 2.0f;

    engine = b.New<CarAEngine>();
    engine->bodyOffset[1] = 1.0f;
    std::memcpy(engine->torqueCurve, s.torqueCurve, sizeof engine->torqueCurve);
    engine->animSpeed = 1.0f;
    engine->maxAngularVel = 10.0f;
    engine->minEnginePitch = 0.5f;
    engine->soundRpmRange = 8000.0f;
    info->engine = H32<CarAEngine>::From(engine);

    collider = b.New<CarACollider>();
    collider->inertiaScale[0] = collider->inertiaScale[1] = collider->inertiaScale[2] = 1.0f;
    collider->type = s.colliderType;
    collider->maxHealth = 100;
    collider->mass = s.mass;
    collider->gravityScale = s.gravityScale;
    box = b.New<Vector4>(3);
    box[0] = {-2, -1, -4, 1};
    box[1] = {2, 1, 4, 1};
    // The box reaches 2, 1 and 4 from its centre, so a corner is sqrt(21), about 4.58, away and
    // the radius just covers it. Change both together.
    box[2].x = 4.6f; // the radius word
    collider->box = H(box);
    // The hull is laid for box cars as well, so a test can switch collider->type without building
    // another record.
    hull = b.New<CarAHull>();
    Vector4* verts = b.New<Vector4>(4);
    verts[0] = {-3, -1, -5, 1};
    verts[1] = {3, -2, -5, 1};
    verts[2] = {0, 2, 5, 1};
    verts[3] = {1, 0, 6, 1};
    hull->numVerts = 4;
    hull->verts = H32<Vector4>::From(verts);
    collider->hull.v = H(hull);
    info->collider = H32<CarACollider>::From(collider);

    accel = b.New<CarAAccel>();
    info->accel = H32<CarAAccel>::From(accel);
    f32* grip = b.New<f32>();
    *grip = 1.0f;
    info->gripScale = H32<f32>::From(grip);

    model = WriteMotionAnim(b, MotionAnimSpec{s.bones, 30.0f, 10.0f, 0, s.parts});
    modelRef = b.New<CarAModelRef>();
    modelRef->data = H32<MotionAnim>::From(model);
    info->modelRef = H32<CarAModelRef>::From(modelRef);

    // At least one wheel is laid even for a count of 0, which keeps `wheels` non-null with an
    // address of its own; the car's record then gets handle 0.
    wheels = b.New<CarTrailBone>(s.wheels ? s.wheels : 1);
    for (u32 i = 0; i < s.wheels; i++) {
        wheels[i].offset = 0.5f;
        // Wheels 0 and 1 get blend 0, later ones 1.
        wheels[i].driveBlend = i < 2 ? 0.0f : 1.0f;
        // Bone 0 is passed over: with five bones, wheels 0 to 3 take bones 1 to 4 and a fifth
        // wheel takes bone 1 again. The inner choice keeps the divisor above 0.
        wheels[i].bone = u16(1 + i % (s.bones > 1 ? s.bones - 1 : 1));
    }
    info->numWheels = s.wheels;
    info->wheels.v = s.wheels ? H(wheels) : 0;

    gears = b.New<CarAGear>(s.gears ? s.gears : 1);
    // Gear 0 has the negative ratio; four gears give -2, 4, 2 and about 1.33. Starting the
    // division at gear 1 avoids dividing by 0.
    for (u32 i = 0; i < s.gears; i++)
        gears[i].ratio = i == 0 ? -2.0f : 4.0f / f32(i);
    info->numGears = s.gears;
    info->gears = H32<CarAGear>::From(gears);

    if (s.sounds) {
        soundSets[0] = SoundSet(b, 3, 1.0f);
        soundSets[1] = SoundSet(b, 4, 1.0f);
        soundSets[2] = SoundSet(b, 5, 1.0f);
        if (s.gears > 1)
            gears[1].soundSet = H32<CarASoundSet>::From(soundSets[0]);
        // Entry 0 stays a null handle; the engine's set must be at index 1.
        u32* sets = b.New<u32>(2);
        sets[1] = H(soundSets[1]);
        info->numSoundSets = 2;
        info->soundSets = H32<u32>::From(sets);
        info->rollSound = H32<CarASoundSet>::From(soundSets[2]);
    }

    // Extra sets start at index 1 with or without a rack, so without one an empty set 0 is added:
    // two extras make three sets either way, and no rack with no extras makes none.
    const u32 numSets = (s.rack ? 1 : 0) + s.extraSlaveSets + (!s.rack && s.extraSlaveSets ? 1 : 0);
    if (numSets) {
        slaveSets = b.New<CarASlaveSet>(numSets);
        if (s.rack) {
            SlaveTrigger* t = b.New<SlaveTrigger>();
            t->type = 4;
            t->pos = {0, 0, 0, 1};
            slaveSets[0].count = 1;
            slaveSets[0].slaves = H(t);
        }
        info->numSlaves = numSets;
        info->slaves = H32<CarASlaveSet>::From(slaveSets);
    }

    if (s.startItem) {
        weapon = b.New<WeaponInfo>();
        weapon->ammo = 0x10007; // a count of 7 in the low half
        item = b.New<ItemRecord>();
        item->weapon = H32<WeaponInfo>::From(weapon);
        u32* items = b.New<u32>(2);
        items[0] = H(item);
        items[1] = 0; // null entries are skipped
        info->numStartItems = 2;
        info->startItems = H32<u32>::From(items);
    }
    if (s.pod) {
        pod = b.New<CarAStartSlave>(2);
        pod[0].tag = 0x1207;
        pod[0].enabled = H32<MotionAnim>::From(model);
        pod[1].enabled = {}; // not created
        info->numStartSlaves = 2;
        info->startSlaves = H32<CarAStartSlave>::From(pod);
    }
}

} // namespace TestEnv

namespace TestEnv {

u32 TestCarInfo()
{
    // Never deleted, so the handle stays good until the process ends. All callers share this one
    // record, and a change made through the handle shows in later tests.
    static CarInfoBuilder* car = new CarInfoBuilder(CarSpec{});
    return car->Handle();
}

CarAParams* TestCarParams(Vector4 pos, u32 player)
{
    if (!g_pMatrixCacheData) {
        EnsureGameHeap();
        MatrixCache_Create();
    }
    // One object serves all calls: each call resets it and returns the same address. Copy the
    // result when two sets of parameters are needed at once.
    static CarAParams p;
    p = CarAParams{};
    p.pos = pos;
    p.quat = Quaternion{0, 0, 0, 1};
    p.info.v = TestCarInfo();
    p.player.v = player;
    return &p;
}

} // namespace TestEnv
