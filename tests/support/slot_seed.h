// slot_seed.h -- the input form of the fuzz targets that read their records
// from fixed slots: `Slots` slots of `SlotSize` bytes, a block of `WordBytes`
// bytes the records point into, then the operations, one after another.
#pragma once

#include <cstring>
#include <vector>

#include "port.h"

template <u32 Slots, u32 SlotSize, u32 WordBytes> class SlotSeed {
public:
    SlotSeed() : bytes_(Slots * SlotSize + WordBytes) {}
    template <class T> void Put(u32 slot, const T& record)
    {
        static_assert(sizeof(T) <= SlotSize);
        std::memcpy(bytes_.data() + slot * SlotSize, &record, sizeof record);
    }
    /** Words at byte `at` of the word block; answers `at` (the offset the records name). */
    template <class T> u32 Words(u32 at, const std::vector<T>& values)
    {
        std::memcpy(bytes_.data() + Slots * SlotSize + at, values.data(), values.size() * sizeof(T));
        return at;
    }
    template <class Op> void Append(const Op& op)
    {
        const u8* p = reinterpret_cast<const u8*>(&op);
        bytes_.insert(bytes_.end(), p, p + sizeof op);
    }
    std::vector<u8> bytes_;
};
