// effect_writer.h -- effect scripts and the records they name, laid out as a
// pack holds them: one block whose handle words are listed for relocation.
// Tests place a block in memory of their own; the fuzz seeds carry it in the
// pointer-table form.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "event_seq.h"

namespace EffectWriter {

class Block {
public:
    /** Stores a record at the next 16-byte boundary; returns its offset. */
    template <class T> u32 Add(const T& r) { return AddBytes(&r, sizeof(T)); }
    u32 AddBytes(const void* p, size_t n);
    /** Floats back to back (an offset range, angle pairs, scales). */
    u32 Floats(std::initializer_list<f32> v);
    /** The word at `slot` becomes a handle of the record at `target`. */
    void Link(u32 slot, u32 target);
    template <class T> T& At(u32 offset) { return *reinterpret_cast<T*>(&bytes_[offset]); }

    u32 Size() const { return u32(bytes_.size()); }
    const std::vector<u8>& Bytes() const { return bytes_; }
    const std::vector<u32>& Pointers() const { return pointers_; }
    /** Copies the block to `dst` (Size() bytes) and turns the listed words into handles. */
    void Place(u8* dst) const;
    /** The block in the pointer-table form: the slot count, the slots, the bytes. */
    std::vector<u8> PointerForm() const;

private:
    std::vector<u8> bytes_;
    std::vector<u32> pointers_;
};

/** A script entry: `a` a number, or with `aAt` the offset of its operand; `bAt` the placement's offset. */
struct Entry {
    u32 type;
    u32 a = 0;
    s64 aAt = -1;
    s64 bAt = -1;
};
/** An entry whose operand and placement are records of the block. */
inline Entry Spawn(u32 type, u32 aAt, u32 bAt) { return Entry{type, 0, aAt, bAt}; }

/** The script with its entries; returns the EventSeqScript's offset. */
u32 Script(Block& b, const std::vector<Entry>& entries);
/** A placement record; its shape and direction records linked when given (offsets, -1 none). */
u32 Emit(Block& b, const EventSeqEmit& e, s64 offsetAt = -1, s64 dirAt = -1);
/** A placement of the fixed form with a random offset range of (base, spread) x, y, z. */
u32 FixedEmit(Block& b, std::initializer_list<f32> range, u8 worldSpace = 0);

/**
 * A block placed in a block of the extra heap, as a pack lies in the game's
 * heap: reads past it are refused. Lives as long as the object does.
 */
class Placed {
public:
    explicit Placed(const Block& b);
    ~Placed();
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    u32 Handle(u32 offset) const { return Port_PtrToHandle(mem_ + offset); }
    template <class T> T* At(u32 offset) { return reinterpret_cast<T*>(mem_ + offset); }

private:
    u8* mem_ = nullptr;
};

/** Blocks of every kind of entry whose first word links the script to run, by name. */
std::vector<std::pair<std::string, Block>> SampleBlocks();
/** The same in the pointer-table form: the seeds of the effect-script fuzz target. */
std::vector<std::pair<std::string, std::vector<u8>>> FuzzSeeds();

} // namespace EffectWriter
