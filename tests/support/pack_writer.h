// pack_writer.h -- builds pack archives for tests: typed records with their
// pointer, relocation and reference tables, stored in the layout of each
// release (GameCube big-endian, PC, PS2 with its 2,048-byte steps, the PS2
// prototype's table order), quadrant packs, chunk files, and damaged variants
// of all of these for refusal and fuzz tests.
#pragma once

#include <cstdint>
#include <deque>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data_pack.h"

namespace PackWriter {

enum class Layout { GameCube, PC, PS2, Proto177, Proto179 };

u32 ReleaseOf(Layout l);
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
    u32 Bytes(const void* p, size_t n); // byte-wide: never swapped
    u32 Zeros(size_t n);
    /** A record made only of 32-bit fields. */
    template <class T> u32 Record(const T& r)
    {
        static_assert(sizeof(T) % 4 == 0);
        // Copied word by word through memcpy: reading the record through a
        // u32 pointer would let the optimiser drop stores to narrower fields.
        u32 at = Size();
        for (size_t i = 0; i < sizeof(T) / 4; i++) {
            u32 w;
            memcpy(&w, reinterpret_cast<const unsigned char*>(&r) + i * 4, 4);
            U32(w);
        }
        return at;
    }
    /** A word holding `target`, an offset in this blob, listed in the pointer table. */
    u32 Pointer(u32 target);
    void SetU32(u32 at, u32 v);
    void SetPointer(u32 at, u32 target);

    const std::vector<u32>& Pointers() const { return pointers_; }
    std::vector<u32>& Pointers() { return pointers_; }
    std::vector<u8> Emit(bool bigEndian) const;
    /** The stored bytes as they are kept (host order). */
    const std::vector<u8>& Host() const { return bytes_; }

private:
    u32 Field(const void* p, u32 width);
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

    /** A zero word that receives a texture number: `reference` indexes this
     * pack's textures, or is (share id << 16) | index. */
    u32 TextureSlot(u32 reference);
    u32 SoundSlot(u32 reference);
    /** A word holding an offset in this blob, listed in the reference table as local. */
    u32 LocalRef(u32 target);
    /** A word that receives word `wordIndex` of the share pack with id `shareId`. */
    u32 ShareRef(u32 shareId, u32 wordIndex);
    void DisplayList(u32 offset, u32 shader) { gx.push_back({offset, shader}); }
    /** The script table; must be the first thing in the blob. SetScript fills entry i. */
    void BeginScripts(u32 count);
    void SetScript(u32 i, u32 root, u32 id);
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
