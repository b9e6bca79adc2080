// testland_lights.cpp -- the level's lamp (a corona that fades in from black,
// with a ray-tested lens flare of two elements and a tint it leaves off, all
// three drawn with a round glow of the world pack's own) and
// the records light volumes name, written field by field so that the blob
// stores them in either byte order.
#include "testland.h"

#include <algorithm>
#include <cmath>

using namespace PackWriter;

namespace Testland {

namespace {

void Colour(Blob& b, const GXColor& c)
{
    b.U8(c.r);
    b.U8(c.g);
    b.U8(c.b);
    b.U8(c.a);
}

void Pad(Blob& b, u32 n)
{
    for (u32 i = 0; i < n; i++)
        b.U8(0);
}

// Keys of a colour track; where the first starts.
u32 ColourKeys(Blob& b, const std::vector<std::pair<GXColor, f32>>& keys)
{
    const u32 at = b.Align(4);
    for (const auto& [c, duration] : keys) {
        Colour(b, c);
        Pad(b, 4); // active, interp, pad
        b.F32(duration);
    }
    return at;
}

// A white disc, see-through outside it and one texel of soft rim: the sprites
// drawn through alpha show round lights, not squares, and their flat middles
// look the same on every renderer whatever their sampling rounds.
u32 Glow(Pack& p)
{
    constexpr u32 kSide = 16;
    return p.AddRgba8Texture(kSide, kSide, [](u32 x, u32 y) {
        const f32 dx = f32(x) + 0.5f - kSide / 2, dy = f32(y) + 0.5f - kSide / 2;
        const f32 inside = std::clamp(kSide / 2 - 0.5f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
        return 0xFFFFFF00u | u32(inside * 255.0f + 0.5f);
    });
}

u32 LensFlare(Pack& p, u32 glow)
{
    Blob& b = p.data;
    const u32 overlay = b.Align(4);
    Colour(b, GXColor{255, 255, 255, 40});
    b.U8(5); // through alpha
    Pad(b, 3);
    b.F32(0.25f);

    const u32 elements = b.Align(4);
    for (f32 pos : {1.0f, -0.5f}) {
        Colour(b, GXColor{255, 220, 160, 200});
        b.F32(pos > 0 ? 24.0f : 12.0f);
        b.F32(pos);
        p.TextureAt(b.U32(0), glow);
        b.U8(5);
        Pad(b, 3);
    }

    const u32 at = b.Align(4);
    b.U32(2);
    b.Pointer(elements);
    b.U8(1); // ray-tested
    b.U8(0); // its tint is off: a tinted screen would change every pixel the frame tests read
    Pad(b, 2);
    b.F32(200.0f);
    b.F32(400.0f);
    b.Pointer(overlay);
    return at;
}

} // namespace

u32 AddLamp(Pack& p, const EffectPoint& f)
{
    Blob& b = p.data;
    const u32 glow = Glow(p);
    const u32 keys = ColourKeys(b, {{GXColor{0, 0, 0, 255}, 0.0f}, {GXColor{255, 240, 200, 255}, f32(f.coronaFadeMs)}});
    const u32 lens = LensFlare(p, glow);
    const u32 at = b.Align(4);
    b.U8(5); // blend through alpha
    b.U8(0);
    b.U16(f.coronaFadeMs);
    b.U8(0); // no distance check
    Pad(b, 3);
    b.F32(500.0f);
    b.F32(16.0f);
    b.U32(0);
    p.TextureAt(b.U32(0), glow);
    b.U32(2);
    b.Pointer(keys);
    b.Pointer(lens);
    return at;
}

u32 AddVolumeLight(Blob& b, const VolumeLight& l)
{
    const u32 at = b.Align(4);
    b.F32(l.light.direction.x);
    b.F32(l.light.direction.y);
    b.F32(l.light.direction.z);
    b.F32(l.light.direction.w);
    b.U8(l.light.r);
    b.U8(l.light.g);
    b.U8(l.light.b);
    b.U8(0);
    b.U32(u32(l.light.index));
    b.U8(l.light.type);
    b.U8(u8(l.light.subtract));
    Pad(b, 2);
    b.U32(l.falloff);
    b.F32(l.innerDist);
    b.F32(l.outerDist);
    return at;
}

} // namespace Testland
