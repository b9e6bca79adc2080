// pack_writer.h -- builds pack archives for tests: typed records with their
// pointer, relocation and reference tables, stored in the layout of each
// release (GameCube big-endian, PC, PS2 with its 2,048-byte steps, the PS2
// prototype's table order), quadrant packs, chunk files, and damaged variants
// of all of these for refusal and fuzz tests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "data_pack.h"
#include "record_fields.h"

namespace PackWriter {

enum class Layout { GameCube, PC, PS2, Proto177, Proto179 };

u32 ReleaseOf(Layout l);
/**
 * A colour level of a GameCube texture as the PC release stores it: brighter,
 * so that the game's GameCube look, which squares PC texels ((v * v + 127) /
 * 255), gives `level` back (the nearest level it can give where none squares
 * to `level` exactly).
 */
u8 PCReleaseLevel(u8 level);
/** An RGBA colour as the PC and PS2 releases store it: PCReleaseLevel of red, green and blue, alpha as given. */
u32 PCReleaseColour(u32 rgba);
/**
 * The texels of a 32-bit texture (format 1) of w x h as `layout`'s packs hold
 * them, `texel` giving RGBA with (0, 0) the first texel stored: rows of RGBA
 * bytes in PC and PS2 packs, their colours as those releases store them
 * (PCReleaseColour), 4 x 4 tiles of alpha-red then green-blue pairs in
 * GameCube ones.
 */
std::vector<u8> Rgba8Texels(Layout layout, u32 w, u32 h, const std::function<u32(u32 x, u32 y)>& texel);
bool IsProto(Layout l);
u32 VersionOf(Layout l);
const char* LayoutName(Layout l);
/** Where the release keeps the archive of `stem`: "stem.qgc", "stem.qpc", "QPS/ENGLISH/stem.qps". */
std::string ArchivePath(Layout l, const std::string& stem);

/**
 * Bytes built field by field. Each field keeps its width, so the same blob is
 * stored little- or big-endian; words that hold an offset into the blob are
 * listed for the pointer table.
 */
class Blob {
public:
    u32 Size() const { return u32(bytes_.size()); }
    u32 Align(u32 a);
    u32 U8(u8 v);
    u32 U16(u16 v);
    u32 U32(u32 v);
    u32 F32(float v);
    /** Whole words from a 4-byte boundary; where the first starts. */
    u32 Words(const std::vector<u32>& words);
    u32 Bytes(const void* p, size_t n); // byte-wide: never swapped
    u32 Zeros(size_t n);
    /** NUL-terminated text, then zeros to the next word. */
    u32 Text(const std::string& s);
    /**
     * A record stored field by field as its description in record_fields.h
     * lists them, on its own alignment; a type without a description does not
     * build. Returns where it starts.
     */
    template <class T> u32 Record(const T& r)
    {
        static_assert(RecordFields::kDescribed<T>, "Blob::Record: this record has no description in record_fields.h");
        const u32 at = Align(u32(alignof(T)));
        RecordFields::Walk(
            r, at,
            [&](size_t off, const void* p, u32 width) {
                if (off != Size())
                    throw std::logic_error("Blob::Record: a description leaves a gap");
                Field(p, width);
            },
            [&](size_t off, const auto* tag) {
                using N = std::remove_cv_t<std::remove_pointer_t<decltype(tag)>>;
                types_.emplace(u32(off), std::type_index(typeid(N)));
            });
        return at;
    }
    /** Records stored back to back; returns where the first starts (0 for none). */
    template <class T> u32 Records(const std::vector<T>& rs)
    {
        u32 first = 0;
        for (size_t i = 0; i < rs.size(); i++) {
            const u32 at = Record(rs[i]);
            if (i == 0)
                first = at;
        }
        return first;
    }

    /** The offset of field `m` of the T stored at `at`; throws when no T was stored there. */
    template <class T, class M> u32 Slot(u32 at, M T::* m) const
    {
        Expect(at, std::type_index(typeid(T)));
        return at + u32(RecordFields::OffsetOf(m));
    }
    /** The same for a field `n` of the nested record `m`. */
    template <class T, class M, class U, class N> u32 Slot(u32 at, M T::* m, N U::* n) const
    {
        static_assert(std::is_same_v<M, U>, "Blob::Slot: the second member belongs to another record");
        return Slot(Slot(at, m), n);
    }
    /** Element `i` of the array field `m`. */
    template <class T, class E, size_t Count> u32 Slot(u32 at, E (T::*m)[Count], size_t i) const
    {
        if (i >= Count)
            throw std::logic_error("Blob::Slot: past the end of an array field");
        return Slot(at, m) + u32(i * sizeof(E));
    }

    /** Sets field `m` of the T at `at` (a number or handle field) to `v`. */
    template <class T, class M, class V> void Set(u32 at, M T::* m, V v) { SetField<M>(Slot(at, m), v); }
    template <class T, class M, class U, class N, class V> void Set(u32 at, M T::* m, N U::* n, V v)
    {
        SetField<N>(Slot(at, m, n), v);
    }
    /**
     * Makes handle field `m` of the T at `at` point at `target`, an offset in
     * this blob, and lists it in the pointer table. Refuses a field that is
     * already listed and a target outside the blob.
     */
    template <class T, class M> void Link(u32 at, M T::* m, u32 target) { LinkSlot(Slot(at, m), target); }
    template <class T, class M, class U, class N> void Link(u32 at, M T::* m, N U::* n, u32 target)
    {
        LinkSlot(Slot(at, m, n), target);
    }
    void LinkSlot(u32 slot, u32 target);
    /** The width of the field starting at `at` (0 inside a field or past the end). */
    u32 WidthAt(u32 at) const { return at < width_.size() ? width_[at] : 0; }
    bool Listed(u32 slot) const;

    /** A word holding `target`, an offset in this blob, listed in the pointer table. */
    u32 Pointer(u32 target);
    void SetU32(u32 at, u32 v);
    /** Overwrites bytes stored with Bytes from `at` on. */
    void SetBytes(u32 at, const std::vector<u8>& b);
    void SetPointer(u32 at, u32 target);

    const std::vector<u32>& Pointers() const { return pointers_; }
    std::vector<u32>& Pointers() { return pointers_; }
    std::vector<u8> Emit(bool bigEndian) const;
    /** The stored bytes as they are kept (host order). */
    const std::vector<u8>& Host() const { return bytes_; }

private:
    u32 Field(const void* p, u32 width);
    void Expect(u32 at, std::type_index type) const;
    void Put(u32 at, const void* p, u32 width);
    template <class M, class V> void SetField(u32 slot, V v)
    {
        if constexpr (RecordFields::kLeaf<M>) {
            const M x = static_cast<M>(v);
            Put(slot, &x, u32(sizeof(M)));
        } else {
            static_assert(sizeof(M) == 4 && std::is_same_v<decltype(M::v), u32>, "Blob::Set: not a number field");
            const u32 x = static_cast<u32>(v);
            Put(slot, &x, 4);
        }
    }
    std::multimap<u32, std::type_index> types_; // the records stored at each offset, nested ones included
    std::vector<u8> bytes_;
    std::vector<u8> width_; // the field's width at its first byte, 0 elsewhere
    std::vector<u32> pointers_;
};

struct RefName {
    std::string name; // up to 12 characters
    u32 id = 0;
};

/** One pack of an archive. Sound data goes in `sound` (its pointers become the
 * sound pointer table); records go in `data`. */
struct Pack {
    u32 type = 0, id = 0;
    Blob data, sound;
    u32 numTextures = 0, textureDataOffset = 0, numSounds = 0, sfxOffset = 0, palettes = 0, paletteOffset = 0,
        numShaders = 0, shaderOffset = 0, numTriggers = 0, triggerOffset = 0, songOffset = 0, songBankOffset = 0;
    RefName refs[2];
    std::vector<DataPackPair> relocs, gx, soundRelocs, texRelocs;

    /**
     * Field `m` of the T at `at` receives a texture number: `reference`
     * indexes this pack's textures, or is (share id << 16) | index. A 32-bit
     * field takes the number whole; a field of two 16-bit halves takes the
     * 16-bit form (0, then the number).
     */
    template <class T, class M> void Texture(u32 at, M T::* m, u32 reference)
    {
        TextureAt(data.Slot(at, m), reference);
    }
    void TextureAt(u32 slot, u32 reference);
    /** Field `m` receives a sound number: an index or (share id << 16) | index. */
    template <class T, class M> void Sound(u32 at, M T::* m, u32 reference) { SoundAt(data.Slot(at, m), reference); }
    void SoundAt(u32 slot, u32 reference);
    /** Field `m` holds `target`, an offset in this blob, listed in the reference table as local. */
    template <class T, class M> void Local(u32 at, M T::* m, u32 target) { LocalAt(data.Slot(at, m), target); }
    void LocalAt(u32 slot, u32 target);
    /** Field `m` receives word `wordIndex` of the share pack with id `shareId` (1 to 0xFFFF). */
    template <class T, class M> void Share(u32 at, M T::* m, u32 shareId, u32 wordIndex)
    {
        ShareAt(data.Slot(at, m), shareId, wordIndex);
    }
    void ShareAt(u32 slot, u32 shareId, u32 wordIndex);

    /** A zero word that receives a texture number: `reference` indexes this
     * pack's textures, or is (share id << 16) | index. */
    u32 TextureSlot(u32 reference);
    u32 SoundSlot(u32 reference);
    /** A word holding an offset in this blob, listed in the reference table as local. */
    u32 LocalRef(u32 target);
    /** A word that receives word `wordIndex` of the share pack with id `shareId`. */
    u32 ShareRef(u32 shareId, u32 wordIndex);
    void DisplayList(u32 offset, u32 shader) { gx.push_back({offset, shader}); }

    // Content added through these helpers is laid out when the archive is
    // built: the texture headers, the shader table and the sound descriptors
    // each in one run, and the header's counts and offsets filled from them.
    // A pack that sets those header fields by hand adds nothing through them.

    /**
     * A texture of `format` (the texture manager's), `across` by `rows`
     * texels with `levels` mip levels, whose texels (as the texture writer
     * lays them out) lie 32-byte aligned in the blob. Returns its index.
     */
    u32 AddTexture(u16 format, u16 across, u16 rows, u16 levels, const std::vector<u8>& texels);
    /**
     * A 32-bit texture (format 1), one level of `across` by `rows` texels
     * (multiples of 4), `texel` giving RGBA; laid out as the release the pack
     * is finished for stores it (Rgba8Texels). `texel` is kept and called
     * when the pack is finished: it must own what it reads. Returns its index.
     */
    u32 AddRgba8Texture(u16 across, u16 rows, const std::function<u32(u32 x, u32 y)>& texel);
    /** A shader whose definition is `definition`, stored in the blob. Returns its index. */
    u32 AddShader(const std::vector<u8>& definition);
    /** A shader whose definition the caller already wrote into the blob at `at`. Returns its index. */
    u32 AddShaderAt(u32 at);
    /** A display list (as the display-list writer builds it) drawn with shader `shader`. Returns its offset. */
    u32 AddDisplayList(const std::vector<u8>& list, u32 shader);
    /**
     * A sound of `samples` at `rate` Hz, in the sound part, looping from
     * sample `loopStart` (0xFFFFFFFF: a one-shot). Stored as 16 bits, as 8
     * (each sample's high byte) or as 4 (zero nibbles). Returns its index.
     */
    u32 AddSound(const std::vector<s16>& samples, u32 rate, u32 loopStart = 0xFFFFFFFFu, u8 bits = 16);
    /**
     * A trigger record of eleven words; bit i of `offsets` marks word i as an
     * offset in the blob (laid as a pointer). Returns its index.
     */
    u32 AddTrigger(const std::array<u32, 11>& words, u32 offsets = 0);

    /** This pack with the added content laid out for `layout` and the header filled (Archive::Build does it). */
    Pack Finished(Layout layout = Layout::PC) const;
    /** The script table; must be the first thing in the blob. SetScript fills entry i. */
    void BeginScripts(u32 count);
    void SetScript(u32 i, u32 root, u32 id);

private:
    struct TextureAdd {
        u16 format, across, rows, levels;
        u32 texels; // offset in the blob
        std::function<u32(u32 x, u32 y)> rgba8; // set: the texels are written when the layout is known
    };
    struct SoundAdd {
        std::vector<s16> samples;
        u32 rate;
        u32 loopStart;
        u8 bits;
    };
    std::vector<TextureAdd> texturesAdded_;
    std::vector<u32> shadersAdded_; // offsets of the definitions
    std::vector<SoundAdd> soundsAdded_;
    std::vector<std::pair<std::array<u32, 11>, u32>> triggersAdded_; // words, offset bits
    // Refuses a word of the blob that a table already lists.
    void Claim(u32 slot, u32 width) const;
};

/** One quadrant pack of a world's archive. */
struct Quad {
    u32 world = 0, packId = 0, numGeoms = 1;
    u32 valid = 1;
    Blob data; // its first two words: the geometry list and the vertex-colour vertices
    u32 skipBytes = 0;
    RefName refs[2];
    std::vector<DataPackPair> relocs, gx, texRelocs;
};

/** Where Build put things. */
struct Built {
    std::vector<u8> bytes;
    std::vector<FileTOCEntry> entries; // host order
    std::vector<u64> starts;           // file offset of each entry's pack
};

class Archive {
public:
    explicit Archive(Layout l) : layout_(l) {}
    Layout layout() const { return layout_; }
    Pack& AddPack(u32 type, u32 id);
    Quad& AddQuad(u32 world, u32 packId, u32 numGeoms);
    /** The n-th pack or quad added (entries keep the order of adding). */
    Pack& PackAt(size_t n);
    size_t Count() const { return order_.size(); }

    Built Build() const;
    std::vector<u8> Bytes() const { return Build().bytes; }

private:
    Layout layout_;
    std::deque<Pack> packs_;
    std::deque<Quad> quads_;
    std::vector<std::pair<bool, size_t>> order_; // (is quad, index)
};

/** Writes the archive under a data folder at its release's path (folders made as needed). */
bool WriteArchive(const std::string& dataDir, const std::string& stem, const Archive& a);

/** A chunk file of the blob: pointer count, data size, offsets, data (host order). */
std::vector<u8> ChunkFile(const Blob& data);

/** Ways an archive is damaged for the refusal and fuzz tests. */
enum class Damage {
    BadMagic,          // first magic wrong
    OldVersion,        // archive version 182
    CountPastFile,     // a count whose table wraps 32-bit arithmetic
    TruncatedTable,    // the file ends inside the table of contents
    EntryOldVersion,   // the first entry's version 182
    PackPastFile,      // the first pack's data size runs past the file
    HugeCounts,        // the first pack's table counts wrap 32-bit sizes
    PointerOutsideBlob,
    SlotOutsideBlob,   // a texture slot past the blob
    TextureIndexPastCount,
    DisplayListOutside,
    TruncatedPack,     // the file ends inside the first pack's blob
};
/** The archive's bytes with that damage (the first entry must be a pack). */
std::vector<u8> Damaged(const Archive& a, Damage d);
const char* DamageName(Damage d);

/** A small archive of every kind of table, used as a fixture and a fuzz seed. */
Archive SampleArchive(Layout l);

} // namespace PackWriter
