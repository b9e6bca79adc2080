// mix_iface_fixtures.cpp -- the silver set's interface packs, written through
// the script builder.
#include "mix_iface_fixtures.h"

#include <cstring>

#include "data_pack.h"
#include "script_builder.h"

using namespace PackWriter;
using namespace ScriptBuilder;

namespace MixIfaceFixtures {

namespace {

// The colour is read from the top byte down, red first and alpha last, so 0xA1A1A1FF gives 0xA1
// three times and then 255.
KeyColor Key(u32 rgba, float duration)
{
    KeyColor k{};
    k.c[0] = u8(rgba >> 24);
    k.c[1] = u8(rgba >> 16);
    k.c[2] = u8(rgba >> 8);
    k.c[3] = u8(rgba);
    k.active = 1;
    k.duration = duration;
    return k;
}

Object Image(u32 texture, u8 blend = 0)
{
    Object o;
    o.value = texture;
    o.blend = blend;
    return o;
}

Object Text(u16 id = 0)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = "Text";
    o.id = id;
    return o;
}

// Object `i` of the screen at `header` in the blob as written (offsets, host order).
u32 Word(const Blob& b, u32 at)
{
    u32 v;
    memcpy(&v, b.Host().data() + at, 4);
    return v;
}
// Follows the header's object array offset at byte 16, steps over 108-byte object records and
// reads the offset at byte 20 of the chosen one. Object 3 thus reads its word 344 bytes into the
// array.
u32 SubOf(const Blob& b, u32 header, u32 i) { return Word(b, Word(b, header + 16) + 108 * i + 20); }

Screen A(bool ps2)
{
    Screen s;
    s.id = 10;
    Object image = Image(ps2 ? 2 : 0, ps2 ? 2 : 0);
    if (ps2)
        image.color = {Key(kPS2Key0, 1), Key(kPS2Key1, 5)};
    else
        image.color = {Key(0x111111FF, 1), Key(0x121212FF, 1), Key(0x131313FF, 1)};
    State same, other;
    same.color = {Key(0x212121FF, 1), Key(ps2 ? 0xB2B2B2FF : 0x222222FF, 1)};
    // The first state has two keys in both copies and differs only in the second key's colour;
    // this one differs in type, so it has no counterpart.
    other.type = ps2 ? 2 : 4; // the PS2 has no state of this type
    other.color = {Key(0x333333FF, 1)};
    image.states = {same, other};
    Object text = Text();
    text.color = {Key(0x313131FF, 1), Key(ps2 ? 0xC2C2C2FF : 0x323232FF, 1)};
    Object dialog;
    dialog.type = IFACE_DEF_DIALOG;
    DialogChar speaker;
    speaker.hasColor = true;
    speaker.color = ps2 ? 0xD1D2D3D4u : 0x01020304u;
    dialog.chars = {speaker};
    DialogEntry line;
    line.chr = 0;
    dialog.dialog = {line};
    Object poly;
    poly.type = IFACE_DEF_POLY;
    // ColourPack patches the text as object 1 and the polygon as object 3, so moving anything in
    // this list means changing those indices too.
    s.objects = {image, text, dialog, poly, Image(1)};
    return s;
}

// The same objects but for one the PS2 added: paired object by object.
Screen C(bool ps2)
{
    Screen s;
    s.id = 11;
    Object image = Image(0);
    image.id = 1;
    Object text = Text(2);
    text.color = {Key(ps2 ? 0x515151FF : 0x414141FF, 1)};
    // The extra object sits in the middle on purpose: the text moves from position 1 to 2, so
    // pairing by position would go wrong, while ids 1 and 2 still agree.
    if (ps2) {
        Object extra = Image(0);
        extra.id = 7;
        s.objects = {image, extra, text};
    } else {
        s.objects = {image, text};
    }
    return s;
}

// Objects shown only on the PS2 (code variable 600 equal to 1), and an animated image.
Screen B(bool ps2)
{
    Screen s;
    s.id = 12;
    Var release;
    release.type = IFACE_VAR_CODE;
    release.code = 600;
    Var other = release;
    other.code = 601;
    // Conditions name a variable by its index here. The blank entry takes index 0, which puts code
    // 600 at 1 and code 601 at 2, the values onPS2 and onOther use.
    s.vars = {Var{}, release, other};
    Condition onPS2;
    onPS2.type = 1;
    onPS2.value = 1;
    onPS2.var.value = 1;
    Condition onOther = onPS2;
    onOther.var.value = 2;
    auto when = [&](Object o, s32 listType, std::vector<Condition> c) {
        o.condType = listType;
        o.conditions = std::move(c);
        return o;
    };
    // The next six objects vary the condition one way at a time: list type 1 or 0, a role, an
    // anchor, neither of these, the other variable, and the same condition twice.
    Object title = when(Image(3), 1, {onPS2});
    Object subtitle = when(Text(), 0, {onPS2});
    subtitle.role = 9;
    Object anchored = when(Text(), 1, {onPS2});
    anchored.anchor = -2;
    Object loose = when(Text(), 1, {onPS2});
    Object otherVar = when(Image(3), 1, {onOther});
    Object twoConds = when(Image(3), 1, {onPS2, onPS2});
    Object frames;
    frames.imageType = 3;
    // Frame by frame this sets base texture 1 against 3 and base texture 3 against 0, while screen
    // A sets 1 against 1, so texture 1 has two different partners.
    frames.frames = ps2 ? std::vector<u32>{3, 0} : std::vector<u32>{1, 3};
    s.objects = {title, subtitle, anchored, loose, otherVar, twoConds, frames};
    return s;
}

Screen X()
{
    Screen s;
    s.id = 13;
    Object box, line;
    box.type = IFACE_DEF_BOX;
    line.type = IFACE_DEF_LINE;
    s.objects = {box, line};
    return s;
}

Screen E(bool ps2)
{
    Screen s;
    s.id = 14;
    // Base texture 0 is shown as 1 here but as 2 in screen A, so it has two partners as well.
    Object image = Image(ps2 ? 1 : 0);
    image.color = {Key(ps2 ? 0x717171FF : 0x616161FF, 1)};
    s.objects = {image};
    return s;
}

Screen F()
{
    Screen s;
    s.id = 15;
    s.objects = {Text(), Text()};
    return s;
}

// Each texture is one flat value, 0x102030FF, 0x1020313F, 0x1020317F and 0x102031BF, so the four
// can be told apart by their pixels.
void AddTextures(Pack& p)
{
    for (u32 i = 0; i < 4; i++)
        p.AddRgba8Texture(4, 4, [i](u32, u32) { return 0x10203000u + i * 0x40 + 0xFF; });
}

} // namespace

// Script entries carry the screen's own id, so the lists run 10, 11, 12, 14, 15 for the base and
// 10, 11, 12, 13, 14 for the PS2. From the fourth place on, position and id no longer agree
// between the two.
IfacePack ColourPack(Layout l, bool ps2)
{
    IfacePack out;
    out.archive = Archive(l);
    Pack& p = out.archive.AddPack(DATAPACK_INTERFACE, 1);
    const std::vector<Screen> screens =
        ps2 ? std::vector<Screen>{A(true), C(true), B(true), X(), E(true)}
            : std::vector<Screen>{A(false), C(false), B(false), E(false), F()};
    p.BeginScripts(u32(screens.size()));
    // Shared by all the Write calls, so the textures can be bound in one pass once the screens are
    // laid out.
    Written w;
    for (size_t i = 0; i < screens.size(); i++) {
        const u32 at = Write(p.data, screens[i], &w);
        out.headers.push_back(at);
        p.SetScript(u32(i), at, screens[i].id);
    }
    for (const auto& [word, texture] : w.textures)
        p.TextureAt(word, texture);
    if (ps2) {
        // What the builder leaves alike: the text's blend mode and the polygon's point colours.
        const u32 a = out.headers[0];
        p.data.SetBytes(SubOf(p.data, a, 1) + 14, {5});
        const u32 points = Word(p.data, SubOf(p.data, a, 3) + 4);
        // Points are 32 bytes apart with the colour 16 bytes in, so the first two points are
        // patched at bytes 16 and 48 of the array.
        p.data.SetBytes(points + 16, {0xE1, 0xE2, 0xE3, 0xE4});
        p.data.SetBytes(points + 32 + 16, {0xF1, 0xF2, 0xF3, 0xF4});
    }
    AddTextures(p);
    return out;
}

// Only the first screen goes through the builder. The others are bare headers linked to its object
// array, so a large count adds little data and a change to the shared image reaches every screen.
// The count must be at least 1, as script 0 is set regardless.
Archive ManyScreens(Layout l, u32 count, u32 colour)
{
    Archive a(l);
    Pack& p = a.AddPack(DATAPACK_INTERFACE, 1);
    p.BeginScripts(count);
    Screen one;
    Object image = Image(0);
    image.color = {Key(colour, 1)};
    one.objects = {image};
    const u32 first = Write(p.data, one);
    // Read back from the written header, since Write returns only where the header lies and not
    // where it put the objects.
    const u32 objects = Word(p.data, first + 16);
    p.SetScript(0, first, 0);
    for (u32 i = 1; i < count; i++) {
        InterfaceHeader h{};
        h.numObjects = 1;
        h.musicVolume = 1.0f;
        const u32 at = p.data.Record(h);
        p.data.Link(at, &InterfaceHeader::objects, objects);
        p.SetScript(i, at, i);
    }
    AddTextures(p);
    return a;
}

} // namespace MixIfaceFixtures
