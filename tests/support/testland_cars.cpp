// testland_cars.cpp -- the car packs and their share pack 2: each car pack's
// script 0 is a box car's record that drives (sprung wheels at the corners,
// gears, brakes, steering), its model the pack's car geometry on a five-bone
// skeleton.
#include "testland.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "anim_writer.h"
#include "camera.h"
#include "gc_geometry_writer.h"
#include "geometry_writer.h"
#include "motion.h"
#include "script_builder.h"

namespace Testland {

namespace {

constexpr u32 kBones = 7, kWheels = 4, kGears = 4;
constexpr u8 kRoleSpeed = 12, kRoleRadar = 7, kRoleMap = 30;
// The wheels' bones, and how many bones before each its carrier lies (0: none).
constexpr u16 kWheelBones[kWheels] = {2, 4, 5, 6};
constexpr u8 kWheelCarriers[kWheels] = {1, 1, 0, 0};
// The fastest approach to a surface that is answered with an impulse (any
// faster is cut to this first). A car's bounce, the surface's grip on its body
// and the turn that rights a car lying on its side all come from that impulse:
// at 0 every contact of the box with the ground would be silent, and a car on
// its side would slide on at the speed it had and never right itself. Above
// the top wheel speed, so that every hit it drives into is answered in full.
constexpr f32 kImpactLimit = 40.0f;

// The engine's tone: a low buzz of a few harmonics, looped whole.
u32 EngineTone(PackWriter::Pack& p)
{
    constexpr u32 kRate = 22050;
    std::vector<s16> samples(kRate / 10);
    for (size_t i = 0; i < samples.size(); i++) {
        const f64 t = 2.0 * M_PI * 110.0 * f64(i) / kRate;
        samples[i] = s16(std::lround(6000.0 * (std::sin(t) + 0.5 * std::sin(2 * t) + 0.25 * std::sin(3 * t))));
    }
    return p.AddSound(samples, kRate, 0);
}

} // namespace

// The geometry as a MotionAnim on the body's bone with the wheels at the
// corners two units below it; each front wheel hangs on a carrier bone that
// steering turns. The geometry is skinned, or with `rigid` a rigid part on the
// body's bone. A car has one loop phase; `phases` give a weapon its three.
u32 WriteMotionModel(PackWriter::Blob& d, u32 geometry, const ModelPhases* phases, bool rigid)
{
    struct Node {
        f32 x, y, z;
        u8 children, next;
    };
    const Node bones[kBones] = {
        {0, 0, 0, 4, 1},         {-1.5f, -2, 2.5f, 1, 2}, {0, 0, 0, 0, 1}, {1.5f, -2, 2.5f, 1, 2},
        {0, 0, 0, 0, 1},         {-1.5f, -2, -2.5f, 0, 1}, {1.5f, -2, -2.5f, 0, 1},
    };
    const u32 nodes = d.Align(4);
    for (const Node& n : bones) {
        for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, n.x, n.y, n.z})
            d.F32(v);
        d.U8(n.children);
        d.U8(0);
        d.U8(n.next);
        d.U8(0);
    }
    const u32 skeleton = d.U32(kBones);
    d.Zeros(12);
    d.Pointer(nodes);
    auto range = [&](const f32* r) {
        const u32 at = d.F32(r[0]);
        d.F32(r[1]);
        return at;
    };
    static constexpr f32 kCarLoop[2] = {0.0f, 10.0f};
    const u32 intro = phases ? range(phases->intro) : 0;
    const u32 loop = range(phases ? phases->loop : kCarLoop);
    const u32 outro = phases ? range(phases->outro) : 0;
    const u32 geoms = rigid ? 0 : d.Pointer(geometry);
    const u32 part = rigid ? d.Pointer(geometry) : 0;
    if (rigid)
        d.U32(0); // on bone 0, the body's
    const u32 anim = d.U32(rigid ? 0 : 1);
    rigid ? d.U32(0) : d.Pointer(geoms);
    d.U32(rigid ? 1 : 0);
    rigid ? d.Pointer(part) : d.U32(0);
    d.U32(0); // no key animation
    d.Pointer(skeleton);
    d.F32(30.0f);
    const u8 modes[4] = {u8(phases ? 1 : 0), MOTION_LOOP_WRAP, u8(phases ? 1 : 0), u8(phases ? phases->maxLoops : 0)};
    d.Bytes(modes, 4);
    for (u32 at : {intro, loop, outro})
        at ? d.Pointer(at) : d.U32(0);
    d.U32(phases ? phases->numEvents : 0);
    phases && phases->numEvents ? d.Pointer(phases->events) : d.U32(0);
    d.Zeros(4);
    d.U32(0); // no parts
    return anim;
}

namespace {

// Steering: at time t (+-10 at +-45 degrees, negative to the right) both front
// carriers turn toward +x, the car's left (its row-0 side, which computer
// drivers steer toward with a negative stick), by t x 4.5 degrees about the
// car's up axis, their quaternion's w and y cubics in t; every other bone
// keeps its rotation.
u32 SteerAnim(PackWriter::Blob& d)
{
    AnimWriter::Compound steer;
    steer.minTime = -10.0f;
    steer.maxTime = 10.0f;
    steer.times = {-10.0f, 10.0f};
    const f32 k = f32(M_PI / 80.0); // half the angle per unit of time
    u32 stored = 0, turning = 0;
    for (u32 bone = 0; bone < kBones; bone++) {
        constexpr u16 kRotW = 0x08, kRotY = 0x20;
        if (bone == 1 || bone == 3) {
            steer.flags.push_back(kRotW | kRotY);
            turning |= 3u << stored;
            stored += 2;
            steer.rows.push_back({0, -k * k / 2.0f, 0, 1});
            steer.rows.push_back({-k * k * k / 6.0f, 0, k, 0});
        } else {
            steer.flags.push_back(kRotW);
            steer.statics.push_back(1.0f);
            stored++;
        }
    }
    steer.mask = {turning};
    steer.numCompound = u32(steer.rows.size());
    return AnimWriter::Write(d, steer);
}

u32 SoundSet(PackWriter::Pack& p, u32 sound, u32 range)
{
    CarASoundSet set{};
    set.pitchScale = 1.0f;
    const u32 at = p.data.Record(set);
    p.Sound(at, &CarASoundSet::sample, sound);
    p.data.Link(at, &CarASoundSet::range, range);
    return at;
}

// Camera lists: single view a chase camera (as far behind and above the car,
// looking a little down, as play has always shown it) and one on the body's
// bone; split views the chase camera alone.
void CameraLists(PackWriter::Blob& d, u32 engineAt)
{
    const u32 chase = d.Size();
    for (f32 f : {90.0f, 12.369317f, 1.0f, 4.0f, 4.0f, 0.25f, 1.0f})
        d.F32(f);
    const u32 bone = d.Size();
    for (f32 f : {0.0f, 1.5f, 0.5f, 1.0f})
        d.F32(f);
    d.U32(0);
    d.U16(0); // the body's bone
    d.U16(0);
    auto entry = [&](u8 type, u32 params) {
        const u32 at = d.U8(type);
        d.U8(0);
        d.U16(0);
        d.Pointer(params);
        d.U32(0);
        return at;
    };
    const u32 single = entry(CAMERA_SUB_CHASE, chase);
    entry(CAMERA_SUB_BONE, bone);
    const u32 split = entry(CAMERA_SUB_CHASE, chase);
    d.SetU32(engineAt + offsetof(CarAEngine, cameras), 2);
    d.SetPointer(engineAt + offsetof(CarAEngine, cameras) + 4, single);
    d.SetU32(engineAt + offsetof(CarAEngine, splitCameras), 1);
    d.SetPointer(engineAt + offsetof(CarAEngine, splitCameras) + 4, split);
}

// The heads-up screens a human driver's car opens, for a full-screen view
// (speed, score and weapon readouts), a half (speed and score) and a quarter
// (speed), in the car's heads-up record; the full-screen one also has a radar
// and a minimap, and a half the radar and a smaller minimap of its own, inside
// the half: a split screen shows each player only this screen. A prototype's
// record also carries the word that has the display show the car's position.
// Each shows the speed as a number and as a needle whose turn is keyed from 0
// to 200.
u32 HeadsUp(PackWriter::Blob& d, bool prototype)
{
    const auto place = [](f32 x, f32 y) { return std::vector<KeyScale>{KeyScale{{x, y, 0, 1}, 0, 0, {}, 0, {}}}; };
    auto layout = [&](u16 id, std::vector<const char*> readouts, bool radar, bool half) {
        ScriptBuilder::Screen s;
        s.id = id;
        for (const char* text : readouts) {
            ScriptBuilder::Object o;
            o.type = IFACE_DEF_TEXT;
            o.text = text;
            o.role = text == std::string_view("Speed") ? kRoleSpeed : 0;
            o.states = {ScriptBuilder::State{1}};
            if (radar && o.role == kRoleSpeed)
                o.pos = place(kHudSpeed[0], kHudSpeed[1]);
            s.objects.push_back(o);
        }
        if (radar || half) {
            ScriptBuilder::Object r;
            r.role = kRoleRadar;
            r.states = {ScriptBuilder::State{1}};
            r.pos = place(kHudRadar[0], kHudRadar[1]);
            s.objects.push_back(r);
        }
        const auto map = [&](f32 y, f32 side) {
            ScriptBuilder::Object m;
            m.role = kRoleMap;
            m.states = {ScriptBuilder::State{1}};
            m.pos = place(kHudMap[0], y);
            m.scale = place(side, side);
            m.color = {KeyColor{{255, 255, 255, 255}, 0, 0, {}, 0.0f}};
            s.objects.push_back(m);
        };
        if (radar)
            map(kHudMap[1], kHudMapSide);
        if (half)
            map(kHudHalfMapY, kHudHalfMapSide);
        ScriptBuilder::Object needle;
        needle.role = kRoleSpeed;
        needle.states = {ScriptBuilder::State{1}};
        needle.rot = {KeyScale{{0, 0, 0, 1}, 0, 0, {}, 0, {}},
                      KeyScale{{0, 0, kHudNeedleSweep, 1}, 0, 0, {}, kHudTopSpeed, {}}};
        s.objects.push_back(needle);
        return ScriptBuilder::Write(d, s);
    };
    const u32 one = layout(kHudOneView, {"Speed", "Score", "Weapon"}, true, false);
    const u32 two = layout(kHudTwoViews, {"Speed", "Score"}, false, true);
    const u32 four = layout(kHudFourViews, {"Speed"}, false, false);
    CarAHud hud{};
    if (prototype)
        hud.prototype = PROTOTYPE_HUD_WORD;
    // The car select's four bars: each car its own.
    const u8 stats[2][4] = {{60, 40, 80, 50}, {80, 60, 30, 70}};
    memcpy(hud.stats, stats[prototype ? 1 : 0], sizeof hud.stats);
    const u32 at = d.Record(hud);
    d.Link(at, &CarAHud::layout1, one);
    d.Link(at, &CarAHud::layout2, two);
    d.Link(at, &CarAHud::layout4, four);
    return at;
}

// A radar blip's record (RadarBlipData, field by field): untextured, in
// kBlipColor, no sprite or health bar over the car.
u32 RadarBlipRecord(PackWriter::Blob& d)
{
    const u32 colour = d.Bytes(kBlipColor, sizeof kBlipColor);
    const u32 at = d.Align(4);
    for (u8 b : {0, 0, 0, 0}) // pad, health bar, sprite
        d.U8(b);
    d.F32(0.0f); // size
    d.F32(0.0f); // height
    d.Zeros(8);
    d.U32(0xFFFF); // radar texture
    d.U32(0xFFFF); // sprite texture
    d.Pointer(colour);
    d.Pointer(colour);
    return at;
}

} // namespace

u32 WriteBoxCar(PackWriter::Pack& p, u32 geometry, bool prototype, bool sounds, bool rigid)
{
    PackWriter::Blob& d = p.data;
    const u32 tone = sounds ? EngineTone(p) : 0;
    const u32 anim = WriteMotionModel(d, geometry, nullptr, rigid);
    const u32 steerAnim = SteerAnim(d);
    const u32 modelRef = d.Record(CarAModelRef{});
    d.Link(modelRef, &CarAModelRef::data, anim);

    CarAEngine engine{};
    engine.bodyOffset[1] = 1.0f;
    const f32 torque[4] = {0.2f, 0.12f, 0.0f, 0.0f};
    std::copy(torque, torque + 4, engine.torqueCurve);
    engine.steerRate = 3.0f;
    engine.reverseDelay = kReverseDelayMs;
    engine.maxGrade = kMaxGrade;
    engine.maxImpactVel = kImpactLimit;
    engine.selfRightDelay = 1000;
    engine.selfRightArm = 10.0f;
    engine.animSpeed = 1.0f;
    engine.maxAngularVel = 10.0f;
    engine.minEnginePitch = 0.5f;
    engine.soundRpmRange = 8000.0f;
    const u32 engineAt = d.Record(engine);
    CameraLists(d, engineAt);

    const u32 box = d.Record(Vector4{-2, -1, -4, 1});
    d.Record(Vector4{2, 1, 4, 1});
    d.Record(Vector4{4.6f, 0, 0, 0}); // the radius word
    CarACollider collider{};
    collider.inertiaScale[0] = collider.inertiaScale[1] = collider.inertiaScale[2] = 1.0f;
    collider.maxHealth = 100;
    collider.mass = 10.0f;
    collider.gravityScale = -100.0f;
    const u32 colliderAt = d.Record(collider);
    d.Link(colliderAt, &CarACollider::box, box);

    CarAAccel pedals{};
    pedals.brakeDecel = 0.5f;
    pedals.engineBrake = 0.01f;
    pedals.reverseThrottleDecel = 0.5f;
    pedals.tractionLift = 1.0f;
    const u32 accel = d.Record(pedals);
    const u32 grip = d.F32(1.0f);

    u32 wheels = 0;
    for (u32 i = 0; i < kWheels; i++) {
        CarTrailBone w{};
        w.offset = 0.5f;
        w.restLength = 1.0f;
        w.springRate = 500.0f;
        w.damping = 60.0f;
        w.friction = 1.0f;
        w.maxFriction = 10000.0f;
        w.driven = 1;
        w.driveBlend = 1.0f;
        w.bone = kWheelBones[i];
        w.parent = kWheelCarriers[i];
        const u32 at = d.Record(w);
        wheels = i ? wheels : at;
    }
    const u32 range = d.F32(10.0f);
    d.F32(200.0f);
    const u32 wind = sounds ? SoundSet(p, tone, range) : 0, engineSound = sounds ? SoundSet(p, tone, range) : 0,
              roll = sounds ? SoundSet(p, tone, range) : 0;
    u32 gears = 0;
    for (u32 i = 0; i < kGears; i++) {
        const f32 ratios[kGears] = {-0.003f, 0.003f, 0.0045f, 0.006f};
        const u32 at = d.Record(CarAGear{ratios[i], 0});
        if (i == 1 && sounds)
            d.Link(at, &CarAGear::soundSet, wind);
        gears = i ? gears : at;
    }
    u32 soundSets = 0;
    if (sounds) {
        soundSets = d.U32(0);
        d.Pointer(engineSound);
    }

    SlaveTrigger rack{};
    rack.type = 4;
    rack.pos = Vector4{0, 0, 0, 1};
    const u32 rackAt = d.Record(rack);
    // Its radar blip: on the heads-up radar only, no sprite over the car.
    SlaveTrigger blip{};
    blip.type = 9;
    blip.pos = Vector4{0, 0, 0, 1};
    const u32 blipAt = d.Record(blip);
    d.Link(blipAt, &SlaveTrigger::data, RadarBlipRecord(d));
    CarASlaveSet set0{};
    set0.count = 2;
    const u32 slaves = d.Record(set0);
    d.Link(slaves, &CarASlaveSet::slaves, rackAt);

    WeaponInfo weapon{};
    weapon.ammo = 7;
    const u32 weaponAt = d.Record(weapon);
    const u32 item = d.Record(ItemRecord{});
    d.Link(item, &ItemRecord::weapon, weaponAt);
    const u32 startItems = d.Pointer(item);

    CarAInfo car{};
    car.driveMode = 1;
    car.maxRpm = 6000.0f;
    car.upshiftRpm = 4800.0f;
    car.downshiftRpm = 1800.0f;
    car.turboRpmScale = 1.5f;
    car.turboTorqueScale = 2.0f;
    car.numWheels = kWheels;
    car.numGears = kGears;
    car.numSlaves = 1;
    car.numStartItems = 1;
    car.numSoundSets = sounds ? 2 : 0;
    const u32 at = d.Record(car);
    d.Link(at, &CarAInfo::modelRef, modelRef);
    d.Link(at, &CarAInfo::gripScale, grip);
    d.Link(at, &CarAInfo::engine, engineAt);
    d.Link(at, &CarAInfo::accel, accel);
    d.Link(at, &CarAInfo::steerAnim, steerAnim);
    d.Link(at, &CarAInfo::collider, colliderAt);
    d.Link(at, &CarAInfo::wheels, wheels);
    d.Link(at, &CarAInfo::gears, gears);
    d.Link(at, &CarAInfo::slaves, slaves);
    d.Link(at, &CarAInfo::startItems, startItems);
    if (sounds) {
        d.Link(at, &CarAInfo::soundSets, soundSets);
        d.Link(at, &CarAInfo::rollSound, roll);
    }
    d.Link(at, &CarAInfo::hud, HeadsUp(d, prototype));
    return at;
}

void AddCars(Build& b, const Model& m)
{
    PackWriter::Archive& a = b.Archive(kCars);
    PackWriter::Pack& share = a.AddPack(DATAPACK_SHARE, 2);
    share.data.U32(2);
    share.data.U32(0);
    // The car model: the GameCube and PS2 releases convert it when the pack
    // loads, a PC pack holds it converted (unless it is the GameCube packs'
    // twin); the prototype's packs keep the GameCube's display lists.
    ModelForm form = FormOf(b.layout, m.gameCubeCars || (m.world.scene && m.world.scene->gameCubeModels));
    if (form == ModelForm::None)
        form = ModelForm::DisplayLists;
    for (u32 id : m.carPacks) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, id);
        // Named by each car pack as the pack a viewer loads ahead of it.
        p.refs[0] = {kCars, 2};
        p.BeginScripts(1);
        const bool skinned = id % 2 == 1;
        const u32 geometry = form == ModelForm::DisplayLists
                                 ? GCGeometry::Write(p.data, GCGeometry::CarModel(skinned))
                                 : WriteModel(p.data, GCGeometry::CarModelConverted(skinned), form);
        // A model that is not skinned is a rigid part, which the menus show too.
        const u32 car = WriteBoxCar(p, geometry, id == 1, m.carSounds, !skinned);
        if (id == 0) {
            AddCarDamage(p, car, m);
            AddCarPod(p, car);
        }
        if (id == 0 && m.weapons)
            AddCarWeapons(p, car, form);
        if (id == 1 && m.computerDriver)
            AddComputerGun(p, car, form);
        if (m.fightScripts) {
            // Car 1's computer keeps its gun selected on the lap; car 0 enters a battle with them ready.
            AddRockets(p, car, form, id == 0);
            AddFightScripts(p, car);
        }
        p.SetScript(0, car, id);
    }
    AddDrone(b);
}

} // namespace Testland
