// materials_seeds.cpp -- the materials fuzz target's sample inputs.
#include "materials_seeds.h"

#include <cstring>

#include "components.h"
#include "geometry.h"
#include "key_tracks.h"
#include "shader_holder.h"

namespace MaterialsSeeds {

namespace {

constexpr u32 kBlockSize = 2048, kSlot = 64;

struct Writer {
    std::vector<u8> block = std::vector<u8>(kBlockSize);
    // Slots 0 to 13 take the fixed records, so free data begins at 14 * 64 = 896 and only moves
    // up; everything added must fit below kBlockSize.
    u32 free = 14 * kSlot; // the free words start after the records

    // Offsets stay under 2048, so the OR never disturbs the tag bits: offset 896 (0x380) becomes
    // 0xAA000380.
    static u32 Ptr(u32 offset) { return 0xAA000000u | offset; }
    template <class T> void Put(u32 at, const T& v) { std::memcpy(block.data() + at, &v, sizeof v); }
    // Records in the free words, 16-byte aligned; answers their pointer word.
    template <class T> u32 Free(const std::vector<T>& v)
    {
        // The start is kept before the cursor moves, because the pointer word must name where this
        // data begins. Three u32 words at 896 end at 908, and the cursor then rounds up to 912.
        const u32 at = free;
        std::memcpy(block.data() + at, v.data(), v.size() * sizeof(T));
        free = (free + u32(v.size() * sizeof(T)) + 15) & ~15u;
        return Ptr(at);
    }
    template <class K> KeyTrack Track(const std::vector<K>& keys) { return KeyTrack{u32(keys.size()), Free(keys)}; }
};

KeyColor Col(u8 r, u8 g, u8 b, f32 t, u8 loop = 0) { return KeyColor{{r, g, b, 255}, loop, 0, {}, t}; }
KeyScale Sc(f32 v, f32 t, u8 loop = 0) { return KeyScale{{v, v, v, 1}, loop, 0, {}, t, {}}; }

struct Op {
    u8 kind, a, b, c;
    f32 x, y, z;
};

} // namespace

std::vector<u8> Sample(bool split)
{
    Writer w;
    ShaderDef scroll{};
    scroll.colorKeys = w.Track<KeyColor>({Col(0, 0, 0, 0, 1), Col(255, 128, 0, 200)});
    scroll.pointKeys = w.Track<KeyPoint>({KeyPoint{0, 0, 0, 1, 0, {}}, KeyPoint{1, 0.5f, 400, 0, 0, {}}});
    w.Put(0 * kSlot, scroll);
    ShaderDef movie{};
    movie.isMovie = 1;
    // The inner Free runs first as an argument, so the three texture words are already in the
    // block when the record holding their pointer is copied in.
    movie.textureKeys.v = w.Free<TextureKeyAnim>({TextureKeyAnim{3, w.Free<u32>({4, 5, 6}), 50}});
    w.Put(1 * kSlot, movie);

    AttachInfo sprite{};
    sprite.colorKeys = w.Track<KeyColor>({Col(255, 255, 255, 0, 1), Col(0, 0, 255, 300)});
    sprite.scaleKeys = w.Track<KeyScale>({Sc(2, 0, 1), Sc(4, 300)});
    sprite.visual = 3;
    w.Put(4 * kSlot, sprite);
    // The copies keep the sprite's key pointers, so corona, cone and model all share one colour
    // track and one scale track; each adds only the data that sets it apart.
    AttachInfo corona = sprite;
    corona.type = 1;
    corona.range.v = w.Free<f32>({10.0f, 200.0f});
    w.Put(5 * kSlot, corona);
    AttachInfo cone = sprite;
    cone.directional = 1;
    cone.cone.v = w.Free<AttachCone>({AttachCone{{0, 0, 1, 0}, 45.0f}});
    w.Put(6 * kSlot, cone);
    AttachInfo model = sprite;
    model.spin.v = w.Free<AttachSpin>({AttachSpin{{0, 1, 0, 0}, 90.0f, 10.0f}});
    w.Put(7 * kSlot, model);

    RadarBlipData blip{};
    blip.showBar = 1;
    blip.showSprite = 1;
    blip.size = 4.0f;
    blip.height = 8.0f;
    blip.texture = 2;
    blip.color.v = w.Free<GXColor>({GXColor{255, 255, 0, 255}});
    w.Put(8 * kSlot, blip);
    // The second description differs from the first in this flag alone and points at the same
    // colour word.
    blip.showSprite = 0;
    w.Put(9 * kSlot, blip);

    // Slots 10 to 13 each get a ShaderParams of their own, so nothing written through one record's
    // pointer shows up in another.
    for (u32 m = 0; m < 4; m++) {
        GeometryGroup g{};
        g.uvScroll = w.Free<ShaderParams>({ShaderParams{0, 0, {255, 255, 255, 255}, 0}});
        w.Put((10 + m) * kSlot, g);
    }

    std::vector<Op> ops = {
        {0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},   // two shaders, one twice
        {2, 0, 0, 0, 0, 0, 0}, {2, 1, 1, 0, 0, 0, 0}, {2, 0, 2, 0, 0, 0, 0},   // three bindings
        {4, 0, 0, 0, 0, 0, 60}, {4, 1, 0, 0, 0, 0, 80}, {4, 2, 0, 0, 0, 0, 40}, // sprite, corona, cone
        {4, 3, 0, 1, 0, 0, 50}, {5, 0, 0, 0, 0, -6, 70}, {5, 1, 0, 0, 0, 0, 30}, // model, blips
    };
    for (u8 f = 0; f < 20; f++)
        ops.push_back({7, 16, 0, u8(f * 5), 0, 0, f32(f)});
    ops.push_back({1, 0, 0, 0, 0, 0, 0});
    ops.push_back({3, 0, 1, 0, 0, 0, 0});
    ops.push_back({6, 0, 3, 0, 0, 0, 0});
    // Placed between the two runs of twenty, so the first run is the same with or without it and
    // only the second comes after it.
    if (split)
        ops.push_back({8, 3, 1, 1, 0, 0, 0});
    for (u8 f = 0; f < 20; f++)
        ops.push_back({7, u8(10 + f), 0, 0, 0, 0, -f32(f)});
    // The operations follow the block as raw bytes. Op is four bytes and three floats, 16 bytes
    // without padding, so 55 operations give 2048 + 880 = 2928 bytes, and 2944 with the split one.
    std::vector<u8> out(w.block.size() + ops.size() * sizeof(Op));
    std::memcpy(out.data(), w.block.data(), w.block.size());
    std::memcpy(out.data() + w.block.size(), ops.data(), ops.size() * sizeof(Op));
    return out;
}

} // namespace MaterialsSeeds
