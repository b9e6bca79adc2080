// mix_fixtures.cpp -- the mixed-build tests' packs of other releases.
#include "mix_fixtures.h"

#include "adpcm_writer.h"
#include "data_pack.h"
#include "script_builder.h"

using PackWriter::Layout;

namespace MixFixtures {

namespace {

u32 Ramp(u32 x, u32 y) { return (x * 30 + 10) << 24 | (y * 30 + 20) << 16 | ((x + y) * 12 + 5) << 8 | 255; }
u32 Other(u32 x, u32 y) { return (200 - x * 25) << 24 | (220 - y * 25) << 16 | 240 << 8 | 255; }
u32 Veil(u32 x, u32 y) { return (Ramp(x, y) & 0xFFFFFF00) | (x < 4 ? 255 : 90); }
u32 Inverse(u32 x, u32 y) { return ~Ramp(x, y) | 255; }

} // namespace

// The "mixt" pack (type 0, id 3): the GameCube's and the PC's copies as
// packs/mix_pairs.txt pairs them; textures 4 and 5 swap places on the PC.
PackWriter::Archive TexturePack(Layout l, bool large)
{
    const bool pc = l == Layout::PC;
    PackWriter::Archive a(l);
    PackWriter::Pack& p = a.AddPack(0, 3);
    p.data.U32(0);
    p.AddRgba8Texture(8, 8, Ramp);                   // 0: the same picture
    p.AddRgba8Texture(8, 8, Veil);                   // 1: with alpha
    p.AddRgba8Texture(8, 8, pc ? Inverse : Ramp);    // 2: the PC's unlike its pair
    if (pc && large)
        p.AddRgba8Texture(1024, 512, Ramp);          // 3: too large to take
    else if (pc)
        p.AddRgba8Texture(16, 8, Ramp);
    else
        p.AddRgba8Texture(8, 4, Ramp);
    p.AddRgba8Texture(8, 8, pc ? Other : Ramp);      // 4 and 5 swapped on the PC
    p.AddRgba8Texture(8, 8, pc ? Ramp : Other);
    p.AddRgba8Texture(4, 4, Ramp);                   // 6: in no row
    return a;
}


// The PC's "mixs" pack: sounds of 0.79, 0.81, 1.19 and 1.21 s and an 8-bit one of 1 s, at 1,000 Hz.
PackWriter::Archive SoundPack()
{
    PackWriter::Archive a(Layout::PC);
    PackWriter::Pack& p = a.AddPack(DATAPACK_AUDIO, 1);
    p.BeginScripts(0);
    p.numSounds = 5;
    p.sfxOffset = 0;
    const u32 bytes[5] = {1580, 1620, 2380, 2420, 1000};
    std::vector<u32> slots;
    for (u32 i = 0; i < 5; i++) {
        slots.push_back(p.sound.U32(0));
        p.sound.U32(bytes[i]);
        p.sound.U32(0xFFFFFFFFu);
        p.sound.U32(1000);
        p.sound.U8(0);
        p.sound.U8(i == 4 ? 8 : 16);
        p.sound.U16(0x7FFF);
        p.sound.Zeros(12);
    }
    for (u32 i = 0; i < 5; i++) {
        // Samples a sound layer's copy can be told by: a ramp of its own per sound.
        std::vector<u8> b(bytes[i]);
        for (u32 k = 0; k < bytes[i]; k++)
            b[k] = u8(k * (i + 3) + i);
        p.sound.LinkSlot(slots[i], p.sound.Bytes(b.data(), b.size()));
    }
    return a;
}

PackWriter::Archive ProtoSoundPack(const std::vector<s16>& first)
{
    PackWriter::Archive a(Layout::Proto177);
    PackWriter::Pack& p = a.AddPack(DATAPACK_AUDIO, 2);
    p.BeginScripts(0);
    p.numSounds = 2;
    p.sfxOffset = 0;
    const std::vector<u8> blocks[2] = {AdpcmWriter::Encode(first), AdpcmWriter::Encode(std::vector<s16>(2100, 0))};
    std::vector<u32> slots;
    for (const std::vector<u8>& b : blocks) {
        slots.push_back(p.sound.U32(0));
        p.sound.U32(u32(b.size()));
        p.sound.U32(0xFFFFFFFFu);
        p.sound.U32(1400);
        p.sound.U8(0);
        p.sound.U8(4);
        p.sound.U16(0x7FFF);
        p.sound.Zeros(12);
    }
    for (size_t i = 0; i < 2; i++)
        p.sound.LinkSlot(slots[i], p.sound.Bytes(blocks[i].data(), blocks[i].size()));
    return a;
}

namespace {

// Glyphs of white on clear, as a font page holds them; `scale` 2 doubles the page.
u32 Glyph(u32 x, u32 y, u32 scale) { return ((x / scale + y / scale) % 3 == 0) ? 0xFFFFFFFFu : 0xFFFFFF00u; }
u32 OtherGlyph(u32 x, u32 y) { return (x / 2) % 2 == 0 ? 0xFFFFFFFFu : 0xFFFFFF00u; }

} // namespace

void AddPressStartTexts(ScriptBuilder::Screen& s)
{
    using namespace ScriptBuilder;
    const char* texts[3] = {"PRESS START BUTTON", "Options", "press start"};
    const u8 roles[3] = {9, 9, 0};
    for (int i = 0; i < 3; i++) {
        Object t;
        t.type = IFACE_DEF_TEXT;
        t.role = roles[i];
        t.text = texts[i];
        s.objects.push_back(t);
    }
}

PackWriter::Archive InterfacePack(Layout l)
{
    using namespace ScriptBuilder;
    PackWriter::Archive a(l);
    PackWriter::Pack& p = a.AddPack(DATAPACK_INTERFACE, 5);
    p.BeginScripts(1);
    Screen s;
    s.id = 1;
    Object image;
    image.type = IFACE_DEF_IMAGE;
    s.objects.push_back(image);
    AddPressStartTexts(s);
    image.value = 4;
    s.objects.push_back(image);
    Written w;
    const u32 header = Write(p.data, s, &w);
    p.SetScript(0, header, 1);
    p.TextureAt(w.textures[0].first, 0);
    p.TextureAt(w.textures[1].first, 4);
    const u32 pages[3] = {1, 2, 1};
    for (int i = 0; i < 3; i++)
        p.TextureAt(w.fonts[size_t(i)], pages[i]);
    const bool pc = l == Layout::PC, ps2 = l == Layout::PS2;
    p.AddRgba8Texture(8, 8, pc ? Other : ps2 ? Inverse : Ramp);                    // 0: art
    if (pc)
        p.AddRgba8Texture(16, 16, [](u32 x, u32 y) { return Glyph(x, y, 2); }); // 1: the same glyphs, sharper
    else
        p.AddRgba8Texture(8, 8, [](u32 x, u32 y) { return Glyph(x, y, 1); });
    if (pc)
        p.AddRgba8Texture(16, 16, OtherGlyph);                                 // 2: other glyphs
    else
        p.AddRgba8Texture(8, 8, [](u32 x, u32 y) { return Glyph(x, y, 1); });
    p.AddRgba8Texture(8, 8, Ramp);                                              // 3: no interface's
    p.AddRgba8Texture(8, 8, ps2 ? Inverse : Ramp);                              // 4: art, by shape on the PS2
    return a;
}

PackWriter::Archive BaseSoundPack()
{
    PackWriter::Archive a(Layout::GameCube);
    PackWriter::Pack& p = a.AddPack(DATAPACK_AUDIO, 1);
    p.BeginScripts(0);
    for (u32 i = 0; i < 6; i++)
        p.AddSound(std::vector<s16>(1000, s16(100 * (i + 1))), 1000);
    return a;
}

} // namespace MixFixtures
