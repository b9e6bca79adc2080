// lights_seeds.cpp -- the lights fuzz target's seed inputs.
#include "lights_seeds.h"

#include <cstring>

#include "lights.h"
#include "slot_seed.h"

namespace LightsSeeds {

namespace {

constexpr u32 kSlotSize = 64;
// Four light definitions, four coronas, four flares, two overlays, four volumes and four volume
// lights fill slots 0 to 21 in that order.
constexpr u32 kSlots = 22;
constexpr u32 kWords = 1024;

struct Op {
    u8 kind, arg;
    u8 pad[2];
    f32 f;
    Vector4 pos, dir;
};
// Two bytes, two of explicit padding, a 4-byte float and two 16-byte vectors make 40; hidden
// padding or a changed field stops the build.
static_assert(sizeof(Op) == 40);

// Operation kinds, as the target numbers them.
enum : u8 { ADD_LIGHT, DELETE_LIGHT, ADD_CORONA, ADD_FLARE, DELETE_FLARE, LIGHT_THING, POINT_LIGHTS, FILL_RECORDS, FRAME };

class Seed : public SlotSeed<kSlots, kSlotSize, kWords> {
public:
    void Do(u8 kind, u8 arg, Vector4 pos = {}, Vector4 dir = {}, f32 f = 0.0f)
    {
        Append(Op{kind, arg, {}, f, pos, dir});
    }
};

KeyColor Col(u8 r, u8 g, u8 b, u8 a, f32 d) { return KeyColor{{r, g, b, a}, 0, 0, {}, d}; }

} // namespace

// The records go in first, then the operations that use them; `full` lengthens the run and adds
// deletions halfway.
std::vector<u8> Sample(bool full)
{
    Seed s;
    s.Words<u8>(0, {3}); // the world's lights table holds three entries
    const u32 colours = s.Words<KeyColor>(16, {Col(0, 0, 0, 255, 0), Col(255, 200, 100, 255, 300)});
    const u32 radii = s.Words<KeyF32>(48, {KeyF32{5, 0, 0, {}, 0}, KeyF32{40, 0, 0, {}, 200}});
    FlareElement e{{255, 255, 255, 200}, 10, 1, 3, 5, {}};
    // Differs from the first element just in its negative pos, so a flare has elements of both
    // kinds.
    FlareElement mirrored = e;
    mirrored.pos = -1;
    const u32 elements = s.Words<FlareElement>(96, {e, mirrored});

    for (u32 i = 0; i < 4; i++) {
        LightHolderDef d{};
        d.enabled = u8(i & 1);
        d.pointLight = 1;
        d.overlayMode = u8(i + 2);
        // The minimum lives are 0, 100, 200 and 0, and only light 2 has a range on top.
        // Odd-numbered lights are the enabled ones.
        d.lifeMin = i == 3 ? 0 : 100 * i;
        d.lifeRange = i == 2 ? 50 : 0;
        d.radiusKeys = {2, radii};
        d.colorKeys = {2, colours};
        s.Put(i, d);

        CoronaData c{};
        c.type = 5;
        c.rotate = u8(i & 1);
        c.fadeTime = u16(100 * (i + 1));
        c.distCheck = u8(i == 2);
        c.maxDist = 200;
        c.size = 8;
        c.spin = 3;
        c.colorTrack = {2, colours};
        // References are odd numbers, 1 for the first record and 3 for the second, with 0 for
        // none. Coronas 0 and 1 thus have a lens and 2 and 3 do not.
        c.lens.v = i < 2 ? 1 + 2 * i : 0; // slot 8 + i, or none
        s.Put(4 + i, c);

        FlareData f{};
        f.count = 2;
        f.elements.v = elements;
        f.rayTest = u8(i & 1);
        f.overlay = 1;
        f.fadeStart = 50;
        f.fadeEnd = i == 3 ? 50 : 400; // the last: a fade of no length
        f.ov.v = 1 + 2 * (i & 1);
        s.Put(8 + i, f);
    }
    s.Put(12, FlareOverlay{{255, 255, 255, 100}, 5, {}, 0.5f});
    s.Put(13, FlareOverlay{{200, 100, 50, 255}, 2, {}, 2.0f});

    // Volumes: a red light with falloff, two ambient lights, a directional one, each over the origin.
    const u8 types[4] = {0, LIGHT_AMBIENT, LIGHT_AMBIENT, LIGHT_DIRECTIONAL};
    for (u32 i = 0; i < 4; i++) {
        WorldVolume v{};
        v.type = 1;               // odd: a light volume
        v.data = 1 + 2 * i;       // light record i
        v.center = {0, 0, 0, 1};
        // A radius of 100 covers the whole path of the lit things below, whose x stays between -30
        // and 29.
        v.radiusSq = 100.0f * 100.0f;
        s.Put(14 + i, v);
        VolumeLight l{};
        l.light.r = i == 0 ? 255 : 200;
        l.light.type = types[i];
        l.light.direction = {0, 1, 0, 0};
        l.light.index = i == 1 ? 7 : 0; // an entry past the table is taken as none
        l.falloff = i == 0;
        l.innerDist = 10;
        // Light 0 falls off between 10 and 60; the others have equal distances and falloff off.
        l.outerDist = i == 0 ? 60 : 10;
        s.Put(18 + i, l);
    }

    const Vector4 ahead{0, 0, -100, 1}, side{30, 20, -80, 1}, behind{0, 0, 50, 1};
    s.Do(ADD_LIGHT, 0, ahead);
    s.Do(ADD_LIGHT, 1 | 4, side); // following thing 1
    s.Do(ADD_LIGHT, 2, {0, 0, 0, 1});
    s.Do(ADD_LIGHT, 3, behind);
    // The low two bits run through the four corona records, and placement alternates between ahead
    // and side.
    for (u8 i = 0; i < 4; i++)
        s.Do(ADD_CORONA, u8(4 | i), i & 1 ? side : ahead);
    s.Do(ADD_FLARE, 4 | 2, ahead);
    s.Do(ADD_FLARE, 4 | 8 | 3, side);
    const u32 frames = full ? 60 : 20;
    for (u32 f = 0; f < frames; f++) {
        // The full run moves x from -30 to 29, through the inner distance of 10 and out again; the
        // short one stops at -11 and stays in the falloff span.
        const f32 x = f32(f) - 30.0f;
        s.Do(LIGHT_THING, u8(f % 4), {x, 0, 0, 1}, {0, 1, 0, 0});
        s.Do(POINT_LIGHTS, 0, {x, 0, -50, 1});
        // Runs after this frame's lighting but before its FRAME, which leaves 29 further frames to
        // run with the flare and light deleted.
        if (full && f == 30) {
            s.Do(DELETE_FLARE, 2 + 1);
            s.Do(DELETE_LIGHT, 2 + 0);
            s.Do(FILL_RECORDS, 1);
        }
        // The view drifts from x -3 to 2.9 looking along negative z, which puts `ahead` in front
        // of it and `behind` at its back. The argument alternates between 16 and 17.
        s.Do(FRAME, u8(16 + (f & 1)), {x * 0.1f, 0, 0, 1}, {0, 0, -1, 0});
    }
    return s.bytes_;
}

} // namespace LightsSeeds
