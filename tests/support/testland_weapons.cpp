// testland_weapons.cpp -- car 0's arms: a burst gun and a homing launcher in
// its rack from the start, each a three-phase model whose loop event plays an
// effect that fires its shot, and skid marks under its wheels.
#include "testland.h"

#include <cstring>

#include "event_seq.h"
#include "gc_geometry_writer.h"
#include "geometry_writer.h"
#include "record_fields.h"
#include "tex_writer.h"
#include "weapons.h"

// Only this writer lays shots and streaks in a pack (colour keys are shared).
RECORD_FIELDS(ProjectileInfo, &R::draw, &R::drawMode, &R::reserved02, &R::collideMode, &R::trailMode, &R::guidance,
              &R::reserved06, &R::proximityAttach, &R::impactOrient, &R::reserved09, &R::trailSpacing, &R::geometry,
              &R::lifeBase, &R::lifeRange, &R::damageBase, &R::damageRange, &R::reserved24, &R::mass, &R::recoil,
              &R::proximityRadius, &R::proximityInterval, &R::reserved3C, &R::thrust, &R::maxSpeed, &R::reserved48,
              &R::holeSizeBase, &R::holeSizeRange, &R::holeLifeBase, &R::holeLifeRange, &R::holeTexture, &R::sprite,
              &R::lensFlare, &R::light, &R::reserved6C, &R::trailFx, &R::impactFx, &R::expireFx, &R::reserved7C,
              &R::scaleKeys, &R::colorKeys, &R::slaves, &R::spread, &R::smart, &R::holeColor);
RECORD_FIELDS(SmartProjParams, &R::reserved, &R::invertZ, &R::delay, &R::turnMax, &R::turnOut, &R::turnIn,
              &R::dropRange, &R::gain, &R::reserved18, &R::fov, &R::minRange);
RECORD_FIELDS(TracerDef, &R::reserved, &R::shadeArg, &R::axis, &R::reserved22, &R::length, &R::endLength,
              &R::scrollSpeed, &R::uvScale, &R::fade, &R::headColour, &R::tailColour, &R::numFrames, &R::frames);

using namespace PackWriter;

namespace Testland {

namespace {

// The weapon's phases: its loop event lies at the loop's end, which only a
// shot (the rack jumps the loop to its end) passes; a new weapon waits in the
// outro, which starts later.
constexpr ModelPhases kPhases{{0.0f, 1.0f}, {1.0f, 3.0f}, {4.0f, 9.0f}};
constexpr f32 kFireAt = 3.0f;

// An 8 x 8 texture of the pack: a checker of `a` and `b` (RGBA); its index.
// The texels are made when the pack is finished, long after this returns: the
// colours go by value.
u32 Checker(Pack& p, u32 a, u32 b)
{
    const auto texel = [a, b](u32 x, u32 y) { return (x ^ y) & 1 ? b : a; };
    return p.AddRgba8Texture(8, 8, texel);
}

u32 Color(Blob& d, GXColor c) { return d.Bytes(&c, sizeof c); }


// A shot's model: a cube of side 1, unlit in white, wearing a checker of `a`
// and `b` (a texture of the pack). A shot drawn as a sprite takes texture 0,
// which no pack fills: a shot that shows a texture of its own is a model.
u32 ShotModel(Pack& p, ModelForm form, u32 a, u32 b)
{
    GeomWriter::Model m = ParkedCarScene().block.model;
    for (GeomWriter::Level& l : m.levels) {
        for (Vector4& v : l.pos)
            v = Vector4{v.x * 0.5f, (v.y - 1.0f) * 0.5f, v.z * 0.5f, v.w};
        for (GXColor& c : l.clr)
            c = GXColor{255, 255, 255, 255};
    }
    const f32 radius = 0.8660254f; // half the cube's diagonal
    m.bboxMin = {-0.5f, -0.5f, -0.5f, radius};
    m.bboxMax = {0.5f, 0.5f, 0.5f, radius};
    m.center = {0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<u32> groups;
    const u32 at = WriteModel(p.data, m, form, &groups);
    p.TextureAt(groups[0] + u32(offsetof(GeometryGroup, textureOverride)), Checker(p, a, b));
    return at;
}

// The shot's look: the model `model` (draw mode 0; none for a sprite) sized
// `size`, its colour key opaque white: the model shows its texture untinted.
void Look(Blob& d, u32 at, u32 model, f32 size)
{
    const u32 scaleKey = d.Record(KeyScale{{size, size, size, 1.0f}, 1, 0, {}, 0.0f, {}});
    const u32 colourKey = d.Record(KeyColor{{255, 255, 255, 255}, 1, 0, {}, 0.0f});
    if (model)
        d.Link(at, &ProjectileInfo::geometry, model);
    d.Set(at, &ProjectileInfo::scaleKeys, &KeyTrack::count, 1u);
    d.Link(at, &ProjectileInfo::scaleKeys, &KeyTrack::keys, scaleKey);
    d.Set(at, &ProjectileInfo::colorKeys, &KeyTrack::count, 1u);
    d.Link(at, &ProjectileInfo::colorKeys, &KeyTrack::keys, colourKey);
}

// The gun's streak: a ribbon across the shot, white at its head, see-through at its tail.
u32 Streak(Blob& d)
{
    TracerDef def{};
    def.axis = 0;
    def.length = 0.4f;
    def.endLength = 0.05f;
    def.uvScale = 1.0f;
    const u32 head = d.Record(KeyColor{{255, 255, 200, 255}, 1, 0, {}, 0.0f});
    const u32 tail = d.Record(KeyColor{{255, 160, 40, 0}, 1, 0, {}, 0.0f});
    def.headColour.count = def.tailColour.count = 1;
    const u32 at = d.Record(def);
    d.Link(at, &TracerDef::headColour, &KeyTrack::keys, head);
    d.Link(at, &TracerDef::tailColour, &KeyTrack::keys, tail);
    return at;
}

// The gun's shot: falls from the muzzle onto the ground ahead and bursts
// there, leaving a hole; it trails a streak. A yellow and orange cube.
u32 GunShot(Pack& p, u32 texture, ModelForm form)
{
    Blob& d = p.data;
    const u32 model = ShotModel(p, form, kGunShotColours[0], kGunShotColours[1]);
    ProjectileInfo info{};
    info.draw = 1;
    info.drawMode = 0;
    info.collideMode = 0;
    info.lifeBase = 4000;
    info.damageBase = 5;
    info.mass = 1.0f;
    info.maxSpeed = 100.0f;
    info.holeSizeBase = 0.6f;
    info.holeLifeBase = kHoleLifeMs;
    const u32 hole = Color(d, GXColor{255, 60, 20, 255});
    SlaveTrigger streak{};
    streak.type = 7;
    streak.pos = Vector4{0, 0, 0, 1};
    const u32 streakAt = d.Record(streak);
    d.Link(streakAt, &SlaveTrigger::data, Streak(d));
    info.slaves.count = 1;
    const u32 at = d.Record(info);
    d.Link(at, &ProjectileInfo::holeColor, hole);
    p.Texture(at, &ProjectileInfo::holeTexture, texture);
    d.Link(at, &ProjectileInfo::slaves, &SlaveList::slaves, streakAt);
    Look(d, at, model, 0.5f);
    return at;
}

// The launcher's shot: homes on a car ahead within its cone, bursting on it.
// A sprite (draw mode 1) of its size, its record's blend mode 5 (see-through
// by the colour's alpha, which is opaque).
u32 HomingShot(Pack& p)
{
    Blob& d = p.data;
    ProjectileInfo info{};
    info.draw = 1;
    info.drawMode = 1;
    info.collideMode = 0;
    info.guidance = 1;
    info.lifeBase = 5000;
    info.damageBase = 10;
    info.mass = 1.0f;
    info.thrust = 20.0f;
    info.maxSpeed = 25.0f;
    info.proximityRadius = 1.0f;
    info.proximityInterval = 16;
    SmartProjParams smart{};
    smart.turnMax = 4.0f;
    smart.turnOut = 8.0f;
    smart.turnIn = 16.0f;
    smart.dropRange = 6.0f;
    smart.gain = 60.0f;
    smart.fov = 120.0f;
    smart.minRange = 2.0f;
    const u32 smartAt = d.Record(smart);
    const u32 sprite = d.Align(4);
    d.U8(kHomingShotBlend);
    d.Zeros(3);
    const u32 at = d.Record(info);
    d.Link(at, &ProjectileInfo::smart, smartAt);
    d.Link(at, &ProjectileInfo::sprite, sprite);
    Look(d, at, 0, kHomingShotSize);
    return at;
}

// An effect that fires one `shot` from where it plays, at `speed` along its
// nose turned by `yaw` degrees about up, falling by `gravity`.
u32 FireScript(Blob& d, u32 shot, f32 speed, f32 yaw, f32 gravity)
{
    const u32 angles = d.Align(4);
    for (f32 f : {0.0f, 0.0f, yaw, 0.0f, 0.0f, 0.0f})
        d.F32(f);
    const u32 emit = d.Align(4);
    d.U32(1); // count
    d.U32(0);
    d.F32(speed);
    d.F32(0.0f);
    d.F32(0.0f); // spin
    d.F32(0.0f);
    d.F32(gravity);
    d.F32(0.0f);
    const u8 kinds[4] = {0, EVSEQ_OFFSET_NONE, EVSEQ_DIR_ANGLES, 0};
    d.Bytes(kinds, 4);
    d.F32(0.0f);
    d.U32(0);
    d.Pointer(angles);
    return OneEntryScript(d, EVSEQ_OP_PROJECTILES, shot, emit);
}

// A weapon item: a three-phase model of `geometry` whose loop event plays `fire` at `muzzle`.
u32 WeaponItem(Blob& d, u32 geometry, u32 fire, s32 ammo, u32 perShot, Vector4 muzzle = {0, 1.5f, 1.0f, 1})
{
    SlaveTrigger event{};
    event.type = 1;
    event.pos = muzzle;
    event.time = kFireAt;
    const u32 eventAt = d.Record(event);
    d.Link(eventAt, &SlaveTrigger::data, fire);
    ModelPhases phases = kPhases;
    phases.numEvents = 1;
    phases.events = eventAt;
    const u32 anim = WriteMotionModel(d, geometry, &phases);
    WeaponInfo w{};
    w.ammo = ammo;
    w.ammoPerShot = perShot;
    w.maxAmmo = 99;
    const u32 weapon = d.Record(w);
    d.Link(weapon, &WeaponInfo::anim, anim);
    const u32 item = d.Record(ItemRecord{});
    d.Link(item, &ItemRecord::weapon, weapon);
    return item;
}

// The weapons' model: the scene's block made small, on the car's roof.
u32 Geometry(Blob& d, ModelForm form)
{
    GeomWriter::Model m = ParkedCarScene().block.model;
    for (GeomWriter::Level& l : m.levels)
        for (Vector4& p : l.pos)
            p = Vector4{p.x * 0.4f, p.y * 0.3f + 1.0f, p.z * 0.8f, p.w};
    return WriteModel(d, m, form);
}

// The burst gun on `geometry`, turned 20 degrees toward -x, so that a camera
// behind the car sees its shots past the gun; its holes are `holeTexture`.
u32 BurstGun(Pack& p, u32 geometry, u32 holeTexture, s32 ammo, ModelForm form)
{
    Blob& d = p.data;
    return WeaponItem(d, geometry, FireScript(d, GunShot(p, holeTexture, form), 30.0f, -20.0f, -40.0f), ammo,
                      kGunAmmoPerShot);
}

// The rocket: leaves along the nose and homes, from its launch on, on the car
// nearest its line within 90 degrees of it, turning sharply enough to reach
// one driving alongside; it bursts on the car it meets, or on the one it has
// just passed within 1.5 units, taking kRocketDamage.
u32 Rocket(Pack& p, ModelForm form)
{
    Blob& d = p.data;
    const u32 model = ShotModel(p, form, kGunShotColours[1], kGunShotColours[0]);
    ProjectileInfo info{};
    info.draw = 1;
    info.guidance = 1;
    info.lifeBase = 3000;
    info.damageBase = kRocketDamage;
    info.mass = 1.0f;
    info.thrust = 40.0f;
    info.maxSpeed = 45.0f;
    info.proximityRadius = 1.5f;
    info.proximityInterval = 16;
    SmartProjParams smart{};
    smart.turnMax = 10.0f;
    smart.turnOut = 20.0f;
    smart.turnIn = 40.0f;
    smart.dropRange = 30.0f;
    smart.gain = 600.0f;
    smart.fov = 180.0f;
    smart.minRange = 1.0f;
    const u32 smartAt = d.Record(smart);
    const u32 at = d.Record(info);
    d.Link(at, &ProjectileInfo::smart, smartAt);
    Look(d, at, model, 0.5f);
    return at;
}

// A hole is a pale checker the hole colour tints.
u32 HoleTexture(Pack& p) { return Checker(p, 0xFFFFFFFF, 0x404040FF); }

} // namespace

void AddCarWeapons(Pack& p, u32 carAt, ModelForm form)
{
    Blob& d = p.data;
    const u32 holeTexture = HoleTexture(p);
    // A skid is a dark grey checker.
    const u32 skidTexture = Checker(p, 0x606060FF, 0x303030FF);
    const u32 geometry = Geometry(d, form);
    const u32 gun = BurstGun(p, geometry, holeTexture, kGunAmmo, form);
    // Turned 60 degrees toward +x, where tile 1's car stands.
    const u32 launcher = WeaponItem(d, geometry, FireScript(d, HomingShot(p), 15.0f, 60.0f, 0.0f), kLauncherAmmo, 1);
    const u32 items = d.Pointer(launcher);
    d.Pointer(gun);
    d.Set(carAt, &CarAInfo::numStartItems, 2u);
    // The listed word now names the new list; the car's own start item is left unnamed.
    d.SetU32(d.Slot(carAt, &CarAInfo::startItems), items);

    // Skids: dark marks that last as long as a hole.
    p.Texture(carAt, &CarAInfo::skidMarkTexture, skidTexture);
    d.Set(carAt, &CarAInfo::skidLife, u16(kHoleLifeMs));
    d.Link(carAt, &CarAInfo::skidColor, Color(d, GXColor{30, 30, 30, 255}));
    const u32 wheels = Linked(d, d.Slot(carAt, &CarAInfo::wheels));
    for (u32 i = 0; i < 4; i++) {
        const u32 w = wheels + i * u32(sizeof(CarTrailBone));
        d.Set(w, &CarTrailBone::skids, u8(1));
        d.Set(w, &CarTrailBone::width0, 0.4f);
        d.Set(w, &CarTrailBone::width1, 0.4f);
    }
}

void AddRockets(Pack& p, u32 carAt, ModelForm form, bool selected)
{
    Blob& d = p.data;
    // Launched over the roof from the car's middle, so that a car alongside
    // but a little ahead is already in front of the rocket.
    const u32 item = WeaponItem(d, Geometry(d, form), FireScript(d, Rocket(p, form), 20.0f, 0.0f, 0.0f), kRocketAmmo, 1,
                                Vector4{0, 1.5f, 0, 1});
    d.Set(item, &ItemRecord::type, u8(3)); // a weapon
    const u32 weapon = Linked(d, d.Slot(item, &ItemRecord::weapon));
    d.Set(weapon, &WeaponInfo::reloadTime, u32(kRocketReloadMs));
    d.Set(weapon, &WeaponInfo::priority, kRocketPriority);
    // Without a range or an aiming window of their own a computer that
    // prefers them fires them at any car it goes for (they find it
    // themselves) and has no cause to switch away from them; one that prefers
    // the other weapons switches to those. The last start item is the one selected.
    u32 n = 0;
    std::memcpy(&n, d.Host().data() + d.Slot(carAt, &CarAInfo::numStartItems), 4);
    const u32 old = Linked(d, d.Slot(carAt, &CarAInfo::startItems));
    std::vector<u32> kept(n);
    for (u32 i = 0; i < n; i++)
        kept[i] = Linked(d, old + 4 * i);
    const u32 items = d.Align(4);
    if (!selected)
        d.Pointer(item);
    for (u32 at : kept)
        d.Pointer(at);
    if (selected)
        d.Pointer(item);
    d.Set(carAt, &CarAInfo::numStartItems, n + 1);
    d.SetU32(d.Slot(carAt, &CarAInfo::startItems), items);
}

void AddComputerGun(Pack& p, u32 carAt, ModelForm form)
{
    Blob& d = p.data;
    const u32 holeTexture = HoleTexture(p);
    const u32 gun = BurstGun(p, Geometry(d, form), holeTexture, kComputerGunAmmo, form);
    d.Set(carAt, &CarAInfo::numStartItems, 1u);
    d.SetU32(d.Slot(carAt, &CarAInfo::startItems), d.Pointer(gun));
}

} // namespace Testland
