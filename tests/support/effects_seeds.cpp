// effects_seeds.cpp -- the effects fuzz target's seed inputs.
#include "effects_seeds.h"

#include <cstring>

#include "particles.h"
#include "slot_seed.h"

namespace EffectsSeeds {

namespace {

// The records fill 16 * 64 = 1,024 bytes and the word block another 1,024, so operations begin at
// byte 2,048.
constexpr u32 kSlotSize = 64;
constexpr u32 kSlots = 16;
constexpr u32 kWords = 1024;

struct Op {
    u8 kind, arg;
    u8 pad[2];
    f32 speed, age;
    Vector4 pos, vel, accel;
};
// Operations are appended as raw bytes, so the size must hold: 4 bytes of kind, argument and
// padding, 8 for two floats and 48 for three vectors.
static_assert(sizeof(Op) == 60);

class Seed : public SlotSeed<kSlots, kSlotSize, kWords> {
public:
    void Do(u8 kind, u8 arg, Vector4 pos = {}, Vector4 vel = {}, Vector4 accel = {}, f32 speed = 1.0f, f32 age = 0.0f)
    {
        Append(Op{kind, arg, {}, speed, age, pos, vel, accel});
    }
};

KeyColor Col(u8 r, u8 g, u8 b, u8 a, f32 d) { return KeyColor{{r, g, b, a}, 0, 0, {}, d}; }

} // namespace

std::vector<u8> Sample(bool split)
{
    Seed s;
    // List positions in the word block are picked by hand and must not overlap. The two words at
    // 64 end at 72, before the next list at 80.
    const u32 colours = s.Words<KeyColor>(0, {Col(255, 255, 255, 255, 0), Col(255, 64, 0, 0, 500)});
    const u32 frames = s.Words<u32>(64, {0x1234, 0x10005});
    const u32 fx = s.Words<u32>(80, {0, 0x5678});
    const u32 scales = s.Words<KeyScale>(96, {KeyScale{{1, 1, 1, 1}, 0, 0, {}, 0, {}}, KeyScale{{2, 2, 2, 1}, 0, 0, {}, 300, {}}});
    const u32 lengths = s.Words<KeyF32>(160, {KeyF32{1, 0, 0, {}, 0}, KeyF32{4, 0, 1, {}, 200}});
    const u32 points = s.Words<KeyPoint>(192, {KeyPoint{0, 0, 0, 0, 0, {}}, KeyPoint{1, 1, 100, 0, 0, {}}});

    ParticleInfo geo{};
    geo.type = PARTICLE_TYPE_GEOMETRY;
    geo.anim = 0; // anim slot 4
    geo.lifeBase = 400;
    geo.lifeRange = 200;
    geo.colorKeys = {2, colours};
    geo.numDeathFx = 2;
    geo.deathFx.v = fx;
    s.Put(0, geo);
    // The copy keeps anim 0, which for a sprite means the first sprite slot, 8, rather than
    // geometry slot 4.
    ParticleInfo sprite = geo;
    sprite.type = PARTICLE_TYPE_SPRITE;
    s.Put(1, sprite);
    LineInfo line{};
    line.pad0[0] = PARTICLE_TYPE_LINE;
    line.life = 150;
    line.colourKeys = {2, colours};
    line.numFx = 2;
    line.fx.v = fx;
    s.Put(2, line);
    ParticleInfo hits = geo;
    hits.anim = 1; // anim slot 5
    s.Put(3, hits);

    ParticleGXAnim a{};
    a.orient = 1;
    a.spinAxis = 0;
    a.animated = 1;
    a.spinBase = 180;
    a.sizeBase = 1;
    a.frameTime = 30;
    a.numFrames = 2;
    a.frames.v = frames;
    a.scaleKeys = {2, scales};
    s.Put(4, a);
    // Slot 5 repeats slot 4 with collision on and animation off; the fourth info is the one that
    // names it.
    a.collide = PARTICLE_COLLIDE_BOUNCES;
    a.animated = 0;
    s.Put(5, a);
    ParticleSpriteAnim sp{};
    sp.blend = 2;
    sp.animated = 1;
    sp.rotRange = 45;
    sp.rotSpeedBase = 90;
    sp.sizeBase = 1;
    sp.frameTime = 50;
    sp.numFrames = 2;
    sp.frames.v = frames;
    sp.sizeKeys = {2, lengths};
    s.Put(8, sp);
    LineDef d{};
    d.blendMode = 1;
    d.followVelocity = 1;
    d.normalizeDir = 1;
    d.base = 1;
    d.range = 0.5f;
    d.keys = {2, lengths};
    d.colourKeys = {2, colours};
    s.Put(12, d);
    FlashDef f{};
    f.enabled = 1;
    f.duration = 120;
    f.pointKey = {2, points};
    s.Put(14, f);
    FlashColor c{};
    c.mode = FLASH_MODE_ALPHA;
    c.keys = {2, colours};
    s.Put(15, c);

    const Vector4 at = {5, 3, 5, 1}, up = {0.001f, 0.02f, 0, 0}, g = {0, -0.00003f, 0, 0};
    // Each info from 0 to 3 gets a kind 3 and then a kind 0 operation, the latter with ages 0,
    // 0.25, 0.5 and 0.75.
    for (u8 i = 0; i < 4; i++) {
        s.Do(3, i);
        s.Do(0, i, at, up, g, 1.0f, 0.25f * i);
    }
    s.Do(1, 2, at, up, g);
    s.Do(2, 0, at, {}, {}, 0.5f);
    for (int i = 0; i < 20; i++)
        s.Do(4, 16);
    // The split seed is the plain one with eight operations inserted, 78 in place of 70. The first
    // kind 5 operation passes 3 and the second passes 2, which clears the low bit again after the
    // five steps between them.
    if (split) {
        s.Do(5, 2 | 1, {0, 0, 0, 1}, {400, 0, 0, 1});
        for (int i = 0; i < 5; i++)
            s.Do(4, 33);
        s.Do(5, 2);
        s.Do(0, 0, {1500, 0, 0, 1}, up, g, 2.0f, 0.5f);
    }
    for (int i = 0; i < 40; i++)
        s.Do(4, 16);
    return s.bytes_;
}

} // namespace EffectsSeeds
