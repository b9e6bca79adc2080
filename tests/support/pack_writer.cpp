// pack_writer.cpp -- the test-side pack archive writer.
#include "pack_writer.h"

#include <algorithm>

#include "adpcm_writer.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "test_env.h"

namespace PackWriter {

namespace {

// RGBA texels in square tiles of `tile` (1: plain rows), big-endian words.
std::vector<u8> Tiled(u32 tile, u32 w, u32 h, const std::function<u32(u32 x, u32 y)>& texel)
{
    // Both sides round up to whole tiles, so an image of 5 x 3 texels in tiles of 4 takes 2 x 1
    // tiles and 128 bytes.
    const u32 tilesX = (w + tile - 1) / tile, tilesY = (h + tile - 1) / tile;
    std::vector<u8> out(size_t(tilesX) * tilesY * tile * tile * 4);
    for (u32 y = 0; y < tilesY * tile; y++)
        for (u32 x = 0; x < tilesX * tile; x++) {
            // Positions in the padding are stored as zero without calling `texel`, so the callback
            // needs no bounds check of its own.
            const u32 v = x < w && y < h ? texel(x, y) : 0;
            // Texels before this tile, then rows within it, then the column. With tiles of 4 and w
            // = 8, texel (5, 1) is 16 + 4 + 1 = 21, so its bytes start at 84.
            const size_t n = (size_t(y / tile) * tilesX + x / tile) * tile * tile + (y % tile) * tile + x % tile;
            for (u32 b = 0; b < 4; b++)
                out[n * 4 + b] = u8(v >> (24 - 8 * b));
        }
    return out;
}

// The texels of a texture as 8-bit indices with bits 3 and 4 swapped (as the
// PS2 stores them) followed by their palette of 256 RGBA entries, appended to
// `palettes`; false when it has more than 256 colours.
bool IndexedTexels(u32 w, u32 h, const std::function<u32(u32 x, u32 y)>& texel, std::vector<std::vector<u8>>* palettes)
{
    // Colours in order of first appearance; a colour's place here is both its index and its
    // palette entry.
    std::vector<u32> colours;
    // One byte per texel, then 1024 bytes for the palette's 256 entries of 4. Entries past the
    // last colour stay zero.
    std::vector<u8> out(size_t(w) * h + 1024, 0);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            const u32 c = texel(x, y);
            const size_t k = size_t(std::find(colours.begin(), colours.end(), c) - colours.begin());
            if (k == colours.size()) {
                // The 257th distinct colour ends the attempt. `palettes` has not been touched yet,
                // so the caller can fall back to 32-bit texels.
                if (colours.size() == 256)
                    return false;
                colours.push_back(c);
            }
            // Index 8 is stored as 16 and 16 as 8, while 24, with both bits set, stays 24. The
            // palette below keeps the unswapped order of k.
            out[size_t(y) * w + x] = u8((k & 0xE7) | (k & 0x08) << 1 | (k & 0x10) >> 1);
        }
    u8* pal = out.data() + size_t(w) * h;
    for (size_t k = 0; k < colours.size(); k++)
        for (u32 b = 0; b < 4; b++)
            pal[4 * k + b] = u8(colours[k] >> (24 - 8 * b));
    palettes->push_back(std::move(out));
    return true;
}

} // namespace

u8 PCReleaseLevel(u8 level)
{
    // The squared look gives a stored v back as (v * v + 127) / 255, rising
    // with v: the first v it reaches or passes `level` with, or the one before
    // when that lands nearer.
    u32 v = 0;
    // The loop ends by v = 255, which squares to 255. Level 128 stops at v = 181, since 180 gives
    // 127 and 181 gives 128.
    while ((v * v + 127) / 255 < level)
        v++;
    // The comparison is strict, so a tie keeps the larger v: level 254 lies between 253 (v = 254)
    // and 255 (v = 255) and stays at 255. The v > 0 test keeps v - 1 from wrapping for level 0.
    if (v > 0 && level - ((v - 1) * (v - 1) + 127) / 255 < (v * v + 127) / 255 - level)
        v--;
    return u8(v);
}

u32 PCReleaseColour(u32 rgba)
{
    // Red is the top byte and alpha the lowest: 0x80FF0040 becomes 0xB5FF0040, with 128 raised to
    // 181 and alpha untouched.
    return u32(PCReleaseLevel(u8(rgba >> 24))) << 24 | u32(PCReleaseLevel(u8(rgba >> 16))) << 16 |
           u32(PCReleaseLevel(u8(rgba >> 8))) << 8 | (rgba & 0xFF);
}

std::vector<u8> Rgba8Texels(Layout layout, u32 w, u32 h, const std::function<u32(u32 x, u32 y)>& texel)
{
    // The PS2 releases keep the PC's brighter colours; their rows convert to the PC's format.
    if (layout == Layout::PC || ReleaseOf(layout) == PACK_RELEASE_PS2)
        return Tiled(1, w, h, [&](u32 x, u32 y) { return PCReleaseColour(texel(x, y)); });
    // What remains is the GameCube form, whose colours are stored as given, without
    // PCReleaseColour.
    std::vector<u8> out;
    for (u32 ty = 0; ty < h; ty += 4)
        for (u32 tx = 0; tx < w; tx += 4) {
            // One tile takes 64 bytes: 32 of alpha-red pairs, then 32 of green-blue pairs. Texel 5
            // with colour 0x11223344 puts 44 11 at bytes 10 and 11, and 22 33 at bytes 42 and 43.
            u8 tile[64] = {};
            for (u32 i = 0; i < 16; i++) {
                const u32 x = tx + i % 4, y = ty + i / 4;
                // Tiles that overhang the right or bottom edge are filled with zeros, so the
                // output is a whole number of tiles.
                const u32 c = x < w && y < h ? texel(x, y) : 0;
                tile[2 * i] = u8(c), tile[2 * i + 1] = u8(c >> 24);             // alpha, red
                tile[32 + 2 * i] = u8(c >> 16), tile[32 + 2 * i + 1] = u8(c >> 8); // green, blue
            }
            out.insert(out.end(), tile, tile + 64);
        }
    return out;
}

u32 ReleaseOf(Layout l)
{
    // Both prototype layouts fall to the default and count as PS2, so they get PS2 colours,
    // palettes and ADPCM sounds too.
    switch (l) {
    case Layout::GameCube: return PACK_RELEASE_GC;
    case Layout::PC: return PACK_RELEASE_PC;
    default: return PACK_RELEASE_PS2;
    }
}

bool IsProto(Layout l) { return l == Layout::Proto177 || l == Layout::Proto179; }

u32 VersionOf(Layout l)
{
    return l == Layout::Proto177 ? PACK_VERSION_PROTO_A : l == Layout::Proto179 ? PACK_VERSION_PROTO_B : PACK_VERSION;
}

const char* LayoutName(Layout l)
{
    switch (l) {
    case Layout::GameCube: return "GameCube";
    case Layout::PC: return "PC";
    case Layout::PS2: return "PS2";
    case Layout::Proto177: return "Proto177";
    case Layout::Proto179: return "Proto179";
    }
    return "?";
}

std::string ArchivePath(Layout l, const std::string& stem)
{
    // The prototypes share the PS2 path, so archives of one stem for PS2 and for a prototype in
    // the same data folder land on the same file.
    switch (l) {
    case Layout::GameCube: return stem + ".qgc";
    case Layout::PC: return stem + ".qpc";
    default: return "QPS/ENGLISH/" + stem + ".qps";
    }
}

// ---------------------------------------------------------------------------
// Blob

u32 Blob::Field(const void* p, u32 width)
{
    // The offset is taken before the bytes go in, which makes it the start of the field. The
    // adding methods below return it so that callers can link to the field or change it later.
    u32 at = Size();
    const u8* b = static_cast<const u8*>(p);
    bytes_.insert(bytes_.end(), b, b + width);
    // `width_` must stay as long as `bytes_`: a 4-byte field adds 4, 0, 0, 0. Emit and Put tell by
    // it where a field starts, and a width of 0 would wrap the count on the next line.
    width_.push_back(u8(width));
    width_.insert(width_.end(), width - 1, 0);
    return at;
}

u32 Blob::Align(u32 a)
{
    // Padding is stored as single bytes, so Emit leaves it alone. The alignment is relative to the
    // start of the blob, and `a` must not be 0.
    while (Size() % a)
        U8(0);
    return Size();
}

u32 Blob::U8(u8 v) { return Field(&v, 1); }
u32 Blob::U16(u16 v) { return Field(&v, 2); }
u32 Blob::U32(u32 v) { return Field(&v, 4); }
u32 Blob::F32(float v) { return Field(&v, 4); }

u32 Blob::Words(const std::vector<u32>& words)
{
    // Align returns the offset after padding, which is where the first word goes; an empty list
    // still pads and returns that offset.
    const u32 at = Align(4);
    for (u32 w : words)
        U32(w);
    return at;
}

u32 Blob::Bytes(const void* p, size_t n)
{
    // The bytes go in as separate one-byte fields, which keeps Emit from swapping them and lets
    // SetBytes overwrite them later.
    u32 at = Size();
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; i++)
        U8(b[i]);
    return at;
}

u32 Blob::Zeros(size_t n)
{
    u32 at = Size();
    for (size_t i = 0; i < n; i++)
        U8(0);
    return at;
}

u32 Blob::Pointer(u32 target)
{
    // The table lists the offset of the word itself, not its target. The target is not checked, so
    // it may lie ahead in the blob, at data that is added afterwards.
    u32 at = U32(target);
    pointers_.push_back(at);
    return at;
}

u32 Blob::Text(const std::string& s)
{
    // The + 1 stores the terminator. From an aligned start "abc" takes 4 bytes and "abcd" takes 8.
    // The text starts wherever the blob ends, without aligning first.
    const u32 at = Bytes(s.c_str(), s.size() + 1);
    Align(4);
    return at;
}

void Blob::Expect(u32 at, std::type_index type) const
{
    // One offset can hold several record types, because a nested record at the start of another
    // shares its offset; one match among them is enough.
    auto [from, to] = types_.equal_range(at);
    for (auto i = from; i != to; ++i)
        if (i->second == type)
            return;
    throw std::logic_error(std::string("Blob: no ") + type.name() + " record at offset " + std::to_string(at));
}

void Blob::Put(u32 at, const void* p, u32 width)
{
    // The sum is 64-bit so that an offset near the top of the range can't wrap past the check, and
    // the bounds test runs first so that `width_[at]` is within the vector. An offset inside a
    // field has width 0 and is refused.
    if (u64(at) + width > Size() || width_[at] != width)
        throw std::logic_error("Blob: a value of the wrong width for its field");
    memcpy(&bytes_[at], p, width);
}

bool Blob::Listed(u32 slot) const
{
    for (u32 p : pointers_)
        if (p == slot)
            return true;
    return false;
}

void Blob::SetU32(u32 at, u32 v) { Put(at, &v, 4); }

void Blob::SetBytes(u32 at, const std::vector<u8>& b)
{
    // The bytes must have been stored one by one. A wider field in the range throws, with the
    // bytes before it already overwritten.
    for (size_t i = 0; i < b.size(); i++)
        Put(u32(at + i), &b[i], 1);
}

void Blob::LinkSlot(u32 slot, u32 target)
{
    // A target equal to Size() is refused as well, so what a link points at must be stored before
    // the link is made.
    if (target >= Size())
        throw std::logic_error("Blob: a pointer to " + std::to_string(target) + ", outside the blob");
    if (Listed(slot))
        throw std::logic_error("Blob: the word at " + std::to_string(slot) + " is already a pointer");
    // SetU32 throws unless a 4-byte field starts at `slot`. It comes before the push, so a refused
    // slot leaves the pointer table unchanged.
    SetU32(slot, target);
    pointers_.push_back(slot);
}

void Blob::SetPointer(u32 at, u32 target) { LinkSlot(at, target); }

std::vector<u8> Blob::Emit(bool bigEndian) const
{
    std::vector<u8> out = bytes_;
    if (!bigEndian)
        return out;
    // A swap happens at a field's first byte; the rest of the field has width 0 and is passed
    // over. The stored bytes 44 33 22 11 of one word come out as 11 22 33 44.
    for (size_t i = 0; i < out.size(); i++) {
        if (width_[i] == 2)
            std::swap(out[i], out[i + 1]);
        else if (width_[i] == 4) {
            std::swap(out[i], out[i + 3]);
            std::swap(out[i + 1], out[i + 2]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Pack

u32 Pack::TextureSlot(u32 reference)
{
    // The word's value stays zero and the number goes into the table entry, paired with the word's
    // offset.
    u32 at = data.U32(0);
    relocs.push_back({at, reference});
    return at;
}

u32 Pack::SoundSlot(u32 reference)
{
    u32 at = data.U32(0);
    soundRelocs.push_back({at, reference});
    return at;
}

void Pack::Claim(u32 slot, u32 width) const
{
    // WidthAt gives 0 inside a field and past the end, so this one test also refuses misaligned
    // and outside slots.
    if (data.WidthAt(slot) != width)
        throw std::logic_error("Pack: a reference on a field of the wrong width");
    // The mask drops the top bit, with which TextureAt marks the 16-bit form, so an entry stored
    // as 0x80000040 still matches slot 0x40.
    auto listed = [&](const std::vector<DataPackPair>& t) {
        for (const DataPackPair& e : t)
            if ((e.slot & 0x7FFFFFFF) == slot)
                return true;
        return false;
    };
    if (data.Listed(slot) || listed(relocs) || listed(soundRelocs) || listed(texRelocs))
        throw std::logic_error("Pack: the word at " + std::to_string(slot) + " already has a table entry");
}

void Pack::TextureAt(u32 slot, u32 reference)
{
    // Two 16-bit halves take the 16-bit form: 0 in the first, the number in the second.
    if (data.WidthAt(slot) == 2 && data.WidthAt(slot + 2) == 2) {
        Claim(slot, 2);
        // The top bit of the slot tells the two forms apart: halves at 0x40 are listed as
        // 0x80000040, a whole word there as 0x40.
        relocs.push_back({slot | 0x80000000u, reference});
        return;
    }
    Claim(slot, 4);
    relocs.push_back({slot, reference});
}

void Pack::SoundAt(u32 slot, u32 reference)
{
    Claim(slot, 4);
    soundRelocs.push_back({slot, reference});
}

void Pack::LocalAt(u32 slot, u32 target)
{
    if (target >= data.Size())
        throw std::logic_error("Pack: a local reference outside the blob");
    Claim(slot, 4);
    // The word holds the offset itself, and a reference of 0 in the table marks it as local. It
    // goes in `texRelocs`, not in the blob's pointer table.
    data.SetU32(slot, target);
    texRelocs.push_back({slot, 0});
}

void Pack::ShareAt(u32 slot, u32 shareId, u32 wordIndex)
{
    // Share id 0 is refused because id 0 with word 0 would pack to 0, the mark of a local
    // reference. Both numbers must fit 16 bits: id 1 and word 3 pack to 0x10003.
    if (shareId == 0 || shareId > 0xFFFF || wordIndex > 0xFFFF)
        throw std::logic_error("Pack: a share reference needs a share id of 1 to 0xFFFF and a word index below 0x10000");
    Claim(slot, 4);
    texRelocs.push_back({slot, (shareId << 16) | wordIndex});
}

u32 Pack::LocalRef(u32 target)
{
    // The target isn't checked here, unlike in LocalAt, so it may be an offset that is filled
    // later.
    u32 at = data.U32(target);
    texRelocs.push_back({at, 0});
    return at;
}

u32 Pack::ShareRef(u32 shareId, u32 wordIndex)
{
    u32 at = data.U32(0);
    texRelocs.push_back({at, (shareId << 16) | (wordIndex & 0xFFFF)});
    return at;
}

void Pack::BeginScripts(u32 count)
{
    // SetScript works out entry offsets from a fixed 8, which holds only when the header is at
    // offset 0.
    if (data.Size() != 0)
        throw std::logic_error("the script table must open the blob");
    const u32 head = data.Record(DataPackScripts{count, {}});
    // The blank entries follow the header directly, so entry i can be found by arithmetic. They
    // must exist before the link below, which refuses a target at or past the end; this is also
    // why an empty table gets no link.
    for (u32 i = 0; i < count; i++)
        data.Record(DataPackScript{}); // SetScript fills it
    if (count)
        data.Link(head, &DataPackScripts::entries, 8);
}

void Pack::SetScript(u32 i, u32 root, u32 scriptId)
{
    // Link checks that a DataPackScript was stored at this offset and throws otherwise. It also
    // throws when the entry's script is already linked, so an entry can be set once.
    const u32 entry = 8 + i * u32(sizeof(DataPackScript));
    data.Link(entry, &DataPackScript::script, root);
    data.Set(entry, &DataPackScript::id, scriptId);
}

u32 Pack::AddTexture(u16 format, u16 across, u16 rows, u16 levels, const std::vector<u8>& texels)
{
    // The texels go into the blob now, but their header waits for Finished, which writes the
    // headers together. The empty last member says that these texels are final.
    const u32 at = data.Align(32);
    data.Bytes(texels.data(), texels.size());
    texturesAdded_.push_back({format, across, rows, levels, at, {}});
    return u32(texturesAdded_.size() - 1);
}

u32 Pack::AddRgba8Texture(u16 across, u16 rows, const std::function<u32(u32 x, u32 y)>& texel)
{
    // Whole tiles, so every release's texels take the same room.
    if (across % 4 || rows % 4)
        throw std::logic_error("Pack: a 32-bit texture's sides are multiples of 4");
    // The zeros reserve room that Finished overwrites once the layout is known. Offsets handed out
    // after this call therefore hold for each layout.
    const u32 index = AddTexture(1, across, rows, 1, std::vector<u8>(size_t(across) * rows * 4));
    texturesAdded_.back().rgba8 = texel;
    return index;
}

u32 Pack::AddShader(const std::vector<u8>& definition)
{
    const u32 at = data.Align(4);
    data.Bytes(definition.data(), definition.size());
    // An empty definition still gets a word, so that its offset lies inside the blob and Finished
    // can link to it.
    if (definition.empty())
        data.U32(0);
    shadersAdded_.push_back(at);
    return u32(shadersAdded_.size() - 1);
}

u32 Pack::AddShaderAt(u32 at)
{
    // The offset is checked later, when Finished links the shader record to it and refuses one
    // outside the blob.
    shadersAdded_.push_back(at);
    return u32(shadersAdded_.size() - 1);
}

u32 Pack::AddDisplayList(const std::vector<u8>& list, u32 shader)
{
    // The list is padded at both ends, so it fills whole 32-byte steps. Its table entry is made at
    // once, unlike textures and sounds, which wait for Finished.
    const u32 at = data.Align(32);
    data.Bytes(list.data(), list.size());
    data.Align(32);
    gx.push_back({at, shader});
    return at;
}

u32 Pack::AddSound(const std::vector<s16>& samples, u32 rate, u32 loopStart, u8 bits)
{
    // The samples are only kept here, since whether they become ADPCM or plain samples depends on
    // the layout given to Finished.
    soundsAdded_.push_back({samples, rate, loopStart, bits});
    return u32(soundsAdded_.size() - 1);
}

u32 Pack::AddTrigger(const std::array<u32, 11>& words, u32 offsets)
{
    triggersAdded_.push_back({words, offsets});
    return u32(triggersAdded_.size() - 1);
}

Pack Pack::Finished(Layout layout) const
{
    // The work is done on a copy and this pack stays as it was, so the same pack can be built
    // again or for another layout.
    Pack p = *this;
    if (!texturesAdded_.empty()) {
        if (numTextures || textureDataOffset)
            throw std::logic_error("Pack: textures both added and set by hand");
        // The headers in one run the loader's cursor walks (a 32-byte step in
        // GameCube packs). Their four 16-bit fields are stored little-endian in
        // every release's file, the order the texture loader swaps once the
        // pack is converted, so they are bytes here.
        p.textureDataOffset = p.data.Align(32);
        const bool ps2 = ReleaseOf(layout) == PACK_RELEASE_PS2;
        std::vector<std::vector<u8>> palettes;
        for (const TextureAdd& t : texturesAdded_) {
            u16 format = t.format;
            u32 palette = 0;
            // Colours are counted after conversion, which can merge some: levels 254 and 255 both
            // become 255, so a texture may fit a palette that its source colours would overflow.
            const auto pcTexel = [&t](u32 x, u32 y) { return PCReleaseColour(t.rgba8(x, y)); };
            // The order of the tests matters: IndexedTexels appends to `palettes` when it
            // succeeds, so it must run for the PS2 release alone. With too many colours it returns
            // false and the texture is stored as 32-bit rows below.
            if (t.rgba8 && ps2 && IndexedTexels(t.across, t.rows, pcTexel, &palettes)) {
                // The PS2 keeps a texture of at most 256 colours as 8-bit indices on a palette.
                format = 2;
                // The palette just appended is the last one; the header stores its number, not an
                // offset.
                palette = u32(palettes.size() - 1);
                std::vector<u8>& both = palettes.back();
                // The indices take a quarter of the room reserved at 4 bytes a texel. An 8 x 8
                // texture has 256 bytes, of which 64 become indices and 192 stay zero.
                p.data.SetBytes(t.texels, std::vector<u8>(both.begin(), both.end() - 1024));
                // What is left in `palettes` is the 1024-byte palette, written after the headers.
                both.erase(both.begin(), both.end() - 1024);
            } else if (t.rgba8) {
                p.data.SetBytes(t.texels, Rgba8Texels(layout, t.across, t.rows, t.rgba8));
            }
            for (u16 v : {format, t.across, t.rows, t.levels}) {
                const u8 le[2] = {u8(v), u8(v >> 8)};
                p.data.Bytes(le, 2);
            }
            p.data.Pointer(t.texels);
            p.data.U32(palette);
            // The fields above come to 16 bytes: four halves, the texel pointer and the palette
            // number. Sixteen more make the 32-byte step of GameCube.
            if (layout == Layout::GameCube)
                p.data.Zeros(16);
        }
        // The run ends on a 32-byte step in every release, so one texture's pack is laid out alike in all.
        p.data.Align(32);
        p.numTextures = u32(texturesAdded_.size());
        if (!palettes.empty()) {
            // The palettes lie back to back, so palette n starts 1024 * n bytes after this offset.
            p.paletteOffset = p.data.Align(32);
            for (const std::vector<u8>& pal : palettes)
                p.data.Bytes(pal.data(), pal.size());
            p.palettes = u32(palettes.size());
        }
    }
    if (!shadersAdded_.empty()) {
        if (numShaders || shaderOffset)
            throw std::logic_error("Pack: shaders both added and set by hand");
        p.shaderOffset = p.data.Align(4);
        // Link makes the definition's offset a listed pointer in the new record, and throws if the
        // offset is outside the blob.
        for (u32 def : shadersAdded_) {
            const u32 at = p.data.Record(DataPackShader{});
            p.data.Link(at, &DataPackShader::shader, def);
        }
        p.numShaders = u32(shadersAdded_.size());
    }
    if (!triggersAdded_.empty()) {
        if (numTriggers || triggerOffset)
            throw std::logic_error("Pack: triggers both added and set by hand");
        p.triggerOffset = p.data.Align(4);
        // Bit i of `offsets` picks the form of word i: with 0x5, words 0 and 2 are listed as
        // pointers and the other nine are plain numbers.
        for (const auto& [words, offsets] : triggersAdded_)
            for (u32 i = 0; i < 11; i++)
                (offsets >> i & 1) ? p.data.Pointer(words[i]) : p.data.U32(words[i]);
        p.numTriggers = u32(triggersAdded_.size());
    }
    if (!soundsAdded_.empty()) {
        if (numSounds || sfxOffset)
            throw std::logic_error("Pack: sounds both added and set by hand");
        // The descriptors in one run, then each sound's samples 32-byte aligned.
        Blob& s = p.sound;
        p.sfxOffset = s.Align(32);
        std::vector<u32> dataAt;
        // The PS2 keeps its sounds as SPU ADPCM after a silent block, the
        // loop as the byte of its block (loops fall on a block's first sample).
        const bool adpcm = ReleaseOf(layout) == PACK_RELEASE_PS2;
        std::vector<std::vector<u8>> encoded;
        // Encoding comes first because the descriptors need the encoded sizes. For other releases
        // an empty entry keeps the indices in step with `soundsAdded_`.
        for (const SoundAdd& a : soundsAdded_)
            encoded.push_back(adpcm ? AdpcmWriter::Encode(a.samples) : std::vector<u8>());
        for (size_t i = 0; i < soundsAdded_.size(); i++) {
            const SoundAdd& a = soundsAdded_[i];
            // A plain word is stored instead of a pointer because the samples' offset isn't known
            // yet and LinkSlot refuses a word that is already listed.
            dataAt.push_back(s.U32(0)); // data: a pointer once the samples are placed
            const u32 none = 0xFFFFFFFFu;
            if (adpcm) {
                s.U32(u32(encoded[i].size()));
                // A block is 16 bytes for 28 samples, and the added 16 skips the silent block. A
                // loop at sample 56 gives 16 + 32 = 48; one at sample 30 falls back to its block's
                // start at 32.
                s.U32(a.loopStart == none ? none : 16 + 16 * (a.loopStart / 28));
            } else {
                // The multiplication comes before the division so that 4-bit sounds work: 100
                // samples give 50 bytes at 4 bits and 200 at 16.
                s.U32(u32(a.samples.size() * a.bits / 8));                          // length in bytes
                s.U32(a.loopStart == none ? a.loopStart : a.loopStart * a.bits / 8); // loop start in bytes
            }
            s.U32(a.rate);
            s.U8(0);
            // ADPCM is stored as 4 bits whatever width the sound was added with.
            s.U8(adpcm ? 4 : a.bits);
            s.U16(0x7FFF);                   // volume
            // These zeros bring the descriptor to 32 bytes, so the next one follows on a 32-byte
            // step without padding.
            s.Zeros(12);
        }
        for (size_t i = 0; i < soundsAdded_.size(); i++) {
            const u32 at = s.Align(32);
            const SoundAdd& a = soundsAdded_[i];
            if (adpcm)
                s.Bytes(encoded[i].data(), encoded[i].size());
            // The 16-bit form uses U16, so Emit swaps the samples for GameCube. The 8-bit form
            // keeps the high byte (0x1234 becomes 0x12), and the 4-bit form writes one zero byte
            // per pair of samples.
            for (size_t k = 0; !adpcm && k < a.samples.size(); k++) {
                if (a.bits == 16)
                    s.U16(u16(a.samples[k]));
                else if (a.bits == 8)
                    s.U8(u8(u16(a.samples[k]) >> 8));
                else if (k % 2 == 0)
                    s.U8(0);
            }
            // A sound without samples still gets two bytes, because LinkSlot refuses a target at
            // the very end of the blob.
            if (!adpcm && a.samples.empty())
                s.U16(0);
            s.LinkSlot(dataAt[i], at);
        }
        p.numSounds = u32(soundsAdded_.size());
    }
    // With the lists empty, finishing the result again returns it unchanged; otherwise the checks
    // above would throw on the counts that are now set.
    p.texturesAdded_.clear();
    p.shadersAdded_.clear();
    p.soundsAdded_.clear();
    p.triggersAdded_.clear();
    return p;
}

// ---------------------------------------------------------------------------
// Archive

Pack& Archive::AddPack(u32 type, u32 id)
{
    // The packs are in a deque, so a returned reference stays valid while more packs are added.
    // The quads work the same way, and `order_` records how the two kinds interleave.
    packs_.emplace_back();
    packs_.back().type = type;
    packs_.back().id = id;
    order_.push_back({false, packs_.size() - 1});
    return packs_.back();
}

Quad& Archive::AddQuad(u32 world, u32 packId, u32 numGeoms)
{
    quads_.emplace_back();
    quads_.back().world = world;
    quads_.back().packId = packId;
    quads_.back().numGeoms = numGeoms;
    order_.push_back({true, quads_.size() - 1});
    return quads_.back();
}

Pack& Archive::PackAt(size_t n)
{
    // `n` counts packs and quads together, in the order they were added.
    if (n >= order_.size() || order_[n].first)
        throw std::logic_error("Archive::PackAt: not a pack");
    return packs_[order_[n].second];
}

namespace {

// Words of the archive in the layout's byte order.
struct Out {
    std::vector<u8> b;
    bool be;
    void Word(u32 v)
    {
        if (be)
            v = Port_Swap32(v);
        const u8* p = reinterpret_cast<const u8*>(&v);
        b.insert(b.end(), p, p + 4);
    }
    void Pairs(const std::vector<DataPackPair>& t)
    {
        for (const DataPackPair& e : t) {
            Word(e.slot);
            Word(e.ref);
        }
    }
    void Words(const std::vector<u32>& t)
    {
        for (u32 w : t)
            Word(w);
    }
    void Raw(const std::vector<u8>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void PadTo(u64 pos)
    {
        // This only extends: a position already passed leaves the bytes as they are.
        if (b.size() < pos)
            b.resize(pos, 0);
    }
    void Ref(const RefName& r)
    {
        char name[12] = {};
        // Longer names are cut to 12 bytes and shorter ones are filled with zeros; a name of
        // exactly 12 has no terminator. With the two words after it, a reference takes 20 bytes.
        memcpy(name, r.name.data(), r.name.size() < 12 ? r.name.size() : 12);
        b.insert(b.end(), name, name + 12);
        Word(r.id);
        Word(0);
    }
};

// Rounds up to a multiple of `a`, which need not be a power of two: Up(33, 32) is 64 and Up(32,
// 32) stays 32.
u64 Up(u64 v, u64 a) { return (v + a - 1) / a * a; }

void EmitPack(Out& o, const Pack& p, Layout l)
{
    const bool proto = IsProto(l);
    // True for the PS2 layout alone. The prototypes, though PS2 by ReleaseOf, get none of the
    // 2,048-byte padding.
    const bool ps2 = l == Layout::PS2;
    const u64 start = o.b.size();
    const std::vector<u8> sound = p.sound.Emit(o.be), blob = p.data.Emit(o.be);
    // The order of these words is the file format. Damaged also relies on it: the data size is at
    // byte 0, the pointer count at 12 and the texture relocation count at 16.
    const u32 w[20] = {
        p.data.Size(), p.sound.Size(), u32(p.sound.Pointers().size()), u32(p.data.Pointers().size()),
        u32(p.relocs.size()), p.numTextures, p.textureDataOffset, u32(p.soundRelocs.size()), p.numSounds,
        p.sfxOffset, p.palettes, p.paletteOffset, p.numShaders, u32(p.gx.size()), u32(p.texRelocs.size()),
        p.shaderOffset, p.numTriggers, p.triggerOffset, p.songOffset, p.songBankOffset,
    };
    for (u32 v : w)
        o.Word(v);
    o.Ref(p.refs[0]);
    o.Ref(p.refs[1]);
    if (ps2)
        o.PadTo(Up(o.b.size(), PACK_PS2_ALIGN));
    // A pack without sound data writes neither the sound pointer table nor the padding around it.
    if (!sound.empty()) {
        const u64 table = o.b.size();
        o.Words(p.sound.Pointers());
        // The padding is measured from the table's own start, not from the file's: three pointers
        // take 12 bytes and are padded to 32.
        if (!proto)
            o.PadTo(table + Up(o.b.size() - table, 32));
        o.Raw(sound);
        if (ps2)
            o.PadTo(Up(o.b.size(), PACK_PS2_ALIGN));
    }
    const u64 tables = o.b.size();
    o.Pairs(p.relocs);
    o.Pairs(p.gx);
    o.Pairs(p.soundRelocs);
    // The prototypes put the reference and pointer tables before the blob, without padding; the
    // other layouts put them after it.
    if (proto) {
        o.Pairs(p.texRelocs);
        o.Words(p.data.Pointers());
        o.Raw(blob);
    } else {
        o.PadTo(tables + Up(o.b.size() - tables, 32));
        o.Raw(blob);
        o.Pairs(p.texRelocs);
        o.Words(p.data.Pointers());
    }
    (void)start;
}

void EmitQuad(Out& o, const Quad& q)
{
    // These words hold no blob size; Build records the whole quad's length in its table entry
    // instead.
    const u32 w[11] = {
        q.valid, u32(q.data.Pointers().size()), u32(q.relocs.size()), 0, 0, 0, 0, u32(q.gx.size()), 0,
        q.skipBytes, u32(q.texRelocs.size()),
    };
    for (u32 v : w)
        o.Word(v);
    o.Ref(q.refs[0]);
    o.Ref(q.refs[1]);
    o.Pairs(q.relocs);
    o.Pairs(q.gx);
    o.Pairs(q.texRelocs);
    o.Words(q.data.Pointers());
    // The skipped bytes are zeros between the pointer table and the blob, and the header states
    // their number.
    o.PadTo(o.b.size() + q.skipBytes);
    o.Raw(q.data.Emit(o.be));
}

} // namespace

Built Archive::Build() const
{
    Built r;
    Out o{{}, layout_ == Layout::GameCube};
    const u32 count = u32(order_.size());
    const u32 version = VersionOf(layout_);
    o.Word(PACK_MAGIC0);
    o.Word(PACK_MAGIC1);
    o.Word(version);
    o.Word(count);
    // Room for the table is kept free here and filled at the end. Packs can then be written in
    // order without knowing their offsets beforehand.
    o.PadTo(PackFile_TOCBytes(count));
    for (size_t i = 0; i < order_.size(); i++) {
        if (layout_ == Layout::PS2)
            o.PadTo(Up(o.b.size(), PACK_PS2_ALIGN));
        // Taken after the padding, so it is the pack's true start, which both the table and
        // `starts` record.
        const u64 start = o.b.size();
        FileTOCEntry e = {version, 0, 0, 0, 0, 0};
        if (order_[i].first) {
            const Quad& q = quads_[order_[i].second];
            EmitQuad(o, q);
            e.type = DATAPACK_GEOMETRY;
            e.id = q.world;
            // The geometry count goes in the high half and the pack id in the low: 2 geometries in
            // pack 9 give 0x00020009.
            e.quadId = (q.numGeoms << 16) | (q.packId & 0xFFFF);
            e.quadSize = u32(o.b.size() - start);
        } else {
            // Content added through the Add helpers is laid out at this point, for this archive's
            // layout; the stored pack isn't changed.
            const Pack p = packs_[order_[i].second].Finished(layout_);
            EmitPack(o, p, layout_);
            e.type = p.type;
            e.id = p.id;
        }
        // Offsets count from different places: in a prototype from the end of the entry itself, so
        // the base moves with i, elsewhere from the end of the table's reserved space.
        const u64 from = IsProto(layout_) ? PACK_ARCHIVE_HEAD + (i + 1) * sizeof(FileTOCEntry)
                                          : PackFile_TOCBytes(count);
        e.offset = u32(start - from);
        r.entries.push_back(e);
        r.starts.push_back(start);
    }
    // The table goes in last, once every pack's place is known.
    Out toc{{}, o.be};
    for (const FileTOCEntry& e : r.entries) {
        toc.Word(e.version);
        toc.Word(e.type);
        toc.Word(e.id);
        toc.Word(e.quadId);
        toc.Word(e.quadSize);
        toc.Word(e.offset);
    }
    memcpy(&o.b[PACK_ARCHIVE_HEAD], toc.b.data(), toc.b.size());
    r.bytes = std::move(o.b);
    return r;
}

bool WriteArchive(const std::string& dataDir, const std::string& stem, const Archive& a)
{
    const std::filesystem::path path = std::filesystem::path(dataDir) / ArchivePath(a.layout(), stem);
    // With an error code, making the folders doesn't throw. The result returned is WriteFile's
    // alone.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return TestEnv::WriteFile(path.string(), a.Bytes());
}

std::vector<u8> ChunkFile(const Blob& data)
{
    // The words are not swapped, to match the blob's bytes, which Host() gives as stored.
    Out o{{}, false};
    o.Word(u32(data.Pointers().size()));
    o.Word(data.Size());
    o.Words(data.Pointers());
    o.Raw(data.Host());
    return o.b;
}

// ---------------------------------------------------------------------------
// Damage

namespace {

void Patch(std::vector<u8>& b, u64 at, u32 v, bool be)
{
    if (be)
        v = Port_Swap32(v);
    memcpy(&b[at], &v, 4);
}

} // namespace

std::vector<u8> Damaged(const Archive& src, Damage d)
{
    // Damage comes in two steps on a copy: bad table entries are added before Build, which then
    // writes matching counts, and the remaining kinds alter or cut the finished bytes.
    Archive a = src;
    Pack& p = a.PackAt(0);
    const bool be = a.layout() == Layout::GameCube;
    switch (d) {
    // Pushed straight onto the list, because LinkSlot would refuse it. In a blob of 100 bytes the
    // slot is 98, so its word runs two bytes past the end.
    case Damage::PointerOutsideBlob: p.data.Pointers().push_back(p.data.Size() - 2); break;
    case Damage::SlotOutsideBlob: p.relocs.push_back({p.data.Size(), 0}); break;
    case Damage::TextureIndexPastCount: p.relocs.push_back({0, p.numTextures}); break;
    case Damage::DisplayListOutside: p.gx.push_back({p.data.Size(), 0}); break;
    default: break;
    }
    Built b = a.Build();
    std::vector<u8>& bytes = b.bytes;
    // Patches to the first pack are relative to its start, which depends on the layout's table
    // size and padding.
    const u64 h = b.starts[0];
    switch (d) {
    case Damage::BadMagic: Patch(bytes, 0, 0x020100A1, be); break;
    case Damage::OldVersion: Patch(bytes, 8, 182, be); break;
    // 16 + n * 24 wraps to 24 in 32 bits.
    case Damage::CountPastFile: Patch(bytes, 12, 0x0AAAAAABu, be); break;
    case Damage::TruncatedTable: bytes.resize(PackFile_TOCBytes(u32(a.Count())) - 4); break;
    case Damage::EntryOldVersion: Patch(bytes, PACK_ARCHIVE_HEAD, 182, be); break;
    case Damage::PackPastFile: Patch(bytes, h, 0xFFFFFF00u, be); break;
    case Damage::HugeCounts:
        // numPointers and numRelocs whose table sizes wrap 32-bit sums back to small values.
        Patch(bytes, h + 12, 0x40000000u, be);
        // At 8 bytes a pair, 0x20000000 pairs make exactly 2^32 bytes, which is 0 in 32 bits; so
        // do 0x40000000 pointers of 4 bytes.
        Patch(bytes, h + 16, 0x20000000u, be);
        break;
    // The cut leaves the pack's header whole and keeps 8 bytes after it.
    case Damage::TruncatedPack: bytes.resize(b.starts[0] + sizeof(DataPackFileHeader) + 8); break;
    default: break;
    }
    return bytes;
}

const char* DamageName(Damage d)
{
    switch (d) {
    case Damage::BadMagic: return "BadMagic";
    case Damage::OldVersion: return "OldVersion";
    case Damage::CountPastFile: return "CountPastFile";
    case Damage::TruncatedTable: return "TruncatedTable";
    case Damage::EntryOldVersion: return "EntryOldVersion";
    case Damage::PackPastFile: return "PackPastFile";
    case Damage::HugeCounts: return "HugeCounts";
    case Damage::PointerOutsideBlob: return "PointerOutsideBlob";
    case Damage::SlotOutsideBlob: return "SlotOutsideBlob";
    case Damage::TextureIndexPastCount: return "TextureIndexPastCount";
    case Damage::DisplayListOutside: return "DisplayListOutside";
    case Damage::TruncatedPack: return "TruncatedPack";
    }
    return "?";
}

Archive SampleArchive(Layout l)
{
    Archive a(l);
    // A car pack: script table, a record that points at another, texture and
    // sound slots, a display list, a local and a share reference, sound data
    // with a descriptor whose sample pointer is relocated, and a song.
    Pack& car = a.AddPack(DATAPACK_CAR, 3);
    car.refs[0] = {"FK_share", 1};
    car.BeginScripts(1);
    const u32 target = car.data.U32(0x11223344);
    // Two halves and a float after the word give the fixture fields of both swapped widths.
    car.data.U16(0x5566);
    car.data.U16(0x7788);
    car.data.F32(1.5f);
    const u32 root = car.data.Pointer(target);
    car.SetScript(0, root, 42);
    car.TextureSlot(0);
    // Texture 2 of the share pack with id 1, where the slot before it names this pack's own
    // texture 0.
    car.TextureSlot((1u << 16) | 2);
    car.SoundSlot(0);
    car.LocalRef(target);
    // Word 3 of share pack 1, which is the 0xABCD stored last in that pack below.
    car.ShareRef(1, 3);
    car.data.Align(4);
    const u32 gxAt = car.data.U32(0x9F000000);
    // The shader and texture tables are written by hand here, with their counts and offsets, so
    // this pack must not use AddShader or AddTexture.
    car.shaderOffset = car.data.U32(0);
    car.data.U32(0);
    car.data.U32(0);
    car.numShaders = 1;
    car.DisplayList(gxAt, 0);
    car.numTextures = 1;
    car.textureDataOffset = car.data.Align(32);
    car.data.Zeros(32);
    // The descriptor starts at 0 and is 32 bytes long, so its samples begin at 32. The pointer is
    // laid before they exist, which Pointer allows.
    car.sfxOffset = car.sound.Pointer(32); // the descriptor's samples, after it
    car.sound.U32(8);                       // bytes
    car.sound.U32(0xFFFFFFFFu);             // no loop
    car.sound.U32(22050);
    car.sound.U8(0);
    car.sound.U8(16);
    car.sound.U16(0x7FFF);
    car.sound.Zeros(12);
    // Four 16-bit samples make the 8 bytes stated in the descriptor.
    for (s16 v : {100, -100, 200, -200})
        car.sound.U16(u16(v));
    car.numSounds = 1;
    car.songOffset = car.sound.Bytes("RIFF", 4);
    car.sound.U32(4);
    car.sound.Bytes("MIDI", 4);
    // A share pack with no script table.
    Pack& share = a.AddPack(DATAPACK_SHARE, 1);
    share.data.U32(7);
    share.data.Pointer(0);
    share.data.U32(9);
    share.data.U32(0xABCD);
    // A quadrant pack of world 5.
    Quad& q = a.AddQuad(5, 9, 2);
    q.skipBytes = 12;
    // These two words point ahead at the zero words at 8 and 12, which the relocation and
    // display-list entries below name as well.
    q.data.Pointer(8);
    q.data.Pointer(12);
    q.data.U32(0);
    q.data.U32(0);
    q.relocs.push_back({8, 0});
    q.gx.push_back({12, 0});
    return a;
}

} // namespace PackWriter
