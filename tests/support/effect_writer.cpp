// effect_writer.cpp -- the effect-script block writer.
#include "effect_writer.h"

#include <stdexcept>

namespace EffectWriter {

u32 Block::AddBytes(const void* p, size_t n)
{
    bytes_.resize((bytes_.size() + 15) & ~size_t(15));
    const u32 at = Size();
    const u8* b = static_cast<const u8*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return at;
}

u32 Block::Floats(std::initializer_list<f32> v) { return AddBytes(v.begin(), v.size() * sizeof(f32)); }

void Block::Link(u32 slot, u32 target)
{
    if (slot % 4 || u64(slot) + 4 > bytes_.size() || target >= bytes_.size())
        throw std::logic_error("EffectWriter: a link outside the block");
    std::memcpy(&bytes_[slot], &target, 4);
    pointers_.push_back(slot);
}

void Block::Place(u8* dst) const
{
    std::memcpy(dst, bytes_.data(), bytes_.size());
    for (u32 slot : pointers_) {
        u32 target;
        std::memcpy(&target, dst + slot, 4);
        const u32 h = Port_PtrToHandle(dst + target);
        std::memcpy(dst + slot, &h, 4);
    }
}

std::vector<u8> Block::PointerForm() const
{
    std::vector<u8> out(4);
    const u32 n = u32(pointers_.size());
    std::memcpy(out.data(), &n, 4);
    for (u32 p : pointers_)
        out.insert(out.end(), reinterpret_cast<const u8*>(&p), reinterpret_cast<const u8*>(&p) + 4);
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
}

u32 Script(Block& b, const std::vector<Entry>& entries)
{
    std::vector<EventSeqEntry> raw;
    for (const Entry& e : entries)
        raw.push_back(EventSeqEntry{e.type, e.a, 0});
    const u32 list = raw.empty() ? 0 : b.AddBytes(raw.data(), raw.size() * sizeof(EventSeqEntry));
    for (size_t i = 0; i < entries.size(); i++) {
        const u32 at = list + u32(i * sizeof(EventSeqEntry));
        if (entries[i].aAt >= 0)
            b.Link(at + offsetof(EventSeqEntry, a), u32(entries[i].aAt));
        if (entries[i].bAt >= 0)
            b.Link(at + offsetof(EventSeqEntry, b), u32(entries[i].bAt));
    }
    const u32 script = b.Add(EventSeqScript{u32(entries.size()), 0});
    if (!raw.empty())
        b.Link(script + offsetof(EventSeqScript, entries), list);
    return script;
}

u32 Emit(Block& b, const EventSeqEmit& e, s64 offsetAt, s64 dirAt)
{
    EventSeqEmit r = e;
    r.offsetData = r.dirData = 0;
    const u32 at = b.Add(r);
    if (offsetAt >= 0)
        b.Link(at + offsetof(EventSeqEmit, offsetData), u32(offsetAt));
    if (dirAt >= 0)
        b.Link(at + offsetof(EventSeqEmit, dirData), u32(dirAt));
    return at;
}

u32 FixedEmit(Block& b, std::initializer_list<f32> range, u8 worldSpace)
{
    const u32 r = range.size() ? b.Floats(range) : 0;
    EventSeqEmit e{};
    e.worldSpace = worldSpace;
    e.randomOffset = range.size() ? 1 : 0;
    e.offsetRange = 0;
    const u32 at = b.Add(e);
    if (range.size())
        b.Link(at + offsetof(EventSeqEmit, offsetRange), r);
    return at;
}

Placed::Placed(const Block& b) : mem_(b.Size() + 16)
{
    b.Place(mem_.data());
}

} // namespace EffectWriter
