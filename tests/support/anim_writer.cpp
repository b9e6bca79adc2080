// anim_writer.cpp -- keyframe animation records for tests.
#include "anim_writer.h"

#include <cstring>

#include "game_main.h"
#include "gx_render.h"

namespace AnimWriter {

Placed::Placed(const PackWriter::Blob& blob)
{
    const std::vector<u8>& bytes = blob.Host();
    // The 32 spare bytes are not written here, but size_ counts them, so the destructor's
    // invalidation covers the whole block.
    size_ = u32(bytes.size() + 32);
    base_ = static_cast<u8*>(Allocate(size_, 0, "test blob"));
    memcpy(base_, bytes.data(), bytes.size());
    // A listed word holds an offset from the blob's start and is rewritten in place: 64 becomes
    // the handle of base_ + 64. A slot must be listed once, or its handle would be read as an
    // offset. Null words must stay unlisted, since offset 0 would turn into the handle of the
    // block's start.
    for (u32 slot : blob.Pointers()) {
        u32 off;
        memcpy(&off, base_ + slot, 4);
        const u32 h = Port_PtrToHandle(base_ + off);
        memcpy(base_ + slot, &h, 4);
    }
}

Placed::~Placed()
{
    // As a pack's release does: the mesh cache forgets levels that lived here.
    GX_MeshInvalidate(base_, size_);
    // Last, so the range still belongs to this object while the cache is told to forget it.
    Deallocate(base_);
}

u32 Placed::Handle(u32 offset) const { return Port_PtrToHandle(base_ + offset); }

namespace {

struct Head {
    s32 kind;
    f32 minTime, maxTime;
    u32 numBones, numKeysPerFrame, numFrames, numCompound;
};

/** The Anim record with its handle words left 0; answers its offset. */
u32 AnimRecord(PackWriter::Blob& b, const Head& h)
{
    // The record is 13 words. The Write functions patch it by byte offset: mask at 24, flags at
    // 28, times at 32, data at 36, staticData at 44.
    const u32 at = b.Align(16);
    b.U32(0);
    b.U32(u32(h.kind));
    b.F32(h.minTime);
    b.F32(h.maxTime);
    b.U32(h.numBones);
    b.U32(h.numKeysPerFrame);
    b.U32(0); // mask
    b.U32(0); // flags
    b.U32(0); // times
    b.U32(0); // data
    b.U32(h.numFrames);
    b.U32(0); // staticData
    b.U32(h.numCompound);
    return at;
}

void LinkWords(PackWriter::Blob& b, u32 slot, const std::vector<u32>& words)
{
    // An empty list leaves the slot 0 and unlisted, so Placed keeps it a null handle. LinkFloats
    // and LinkFlags do the same.
    if (words.empty())
        return;
    b.SetPointer(slot, b.Words(words));
}

void LinkFloats(PackWriter::Blob& b, u32 slot, const std::vector<f32>& fs)
{
    if (fs.empty())
        return;
    b.Align(16);
    const u32 at = b.Size();
    for (f32 f : fs)
        b.F32(f);
    b.SetPointer(slot, at);
}

void LinkFlags(PackWriter::Blob& b, u32 slot, const std::vector<u16>& flags)
{
    if (flags.empty())
        return;
    b.Align(4);
    const u32 at = b.Size();
    for (u16 f : flags)
        b.U16(f);
    b.SetPointer(slot, at);
}

void Rows(PackWriter::Blob& b, const Row& r)
{
    for (f32 f : r)
        b.F32(f);
}

} // namespace

u32 Write(PackWriter::Blob& b, const Compound& a)
{
    // The bone and frame counts come from the lengths of flags and times, while numCompound goes
    // as given and is not checked against the rows.
    const u32 at = AnimRecord(b, {ANIM_COMPOUND, a.minTime, a.maxTime, u32(a.flags.size()), 0, u32(a.times.size()),
                                  a.numCompound});
    LinkWords(b, at + 24, a.mask);
    LinkFlags(b, at + 28, a.flags);
    LinkFloats(b, at + 32, a.times);
    if (!a.rows.empty()) {
        b.Align(16);
        const u32 rows = b.Size();
        for (const Row& r : a.rows)
            Rows(b, r);
        b.SetPointer(at + 36, rows);
    }
    LinkFloats(b, at + 44, a.statics);
    return at;
}

u32 Write(PackWriter::Blob& b, const CompoundHybrid& a)
{
    u32 perFrame = a.numKeysPerFrame, cubics = a.numCompound;
    // With numKeysPerFrame 0 both counts come from the first segment, and a given numCompound is
    // overridden: five keys, two of them cubic, give 5 and 2. With it set, both go as given, even
    // if they disagree with the segments.
    if (!perFrame && !a.segments.empty()) {
        perFrame = u32(a.segments[0].size());
        cubics = 0;
        for (const HybridKey& k : a.segments[0])
            cubics += k.cubic ? 1 : 0;
    }
    const u32 at = AnimRecord(b, {ANIM_COMPOUND | ANIM_HYBRID, a.minTime, a.maxTime, u32(a.flags.size()), perFrame,
                                  u32(a.times.size()), cubics});
    LinkWords(b, at + 24, a.mask);
    LinkFlags(b, at + 28, a.flags);
    LinkFloats(b, at + 32, a.times);
    if (!a.segments.empty()) {
        b.Align(16);
        const u32 data = b.Size();
        for (const auto& seg : a.segments)
            for (const HybridKey& k : seg) {
                if (k.cubic) {
                    for (const Row& r : k.rows)
                        Rows(b, r);
                } else {
                    // A static key takes 32 bytes, 16 of zeros and then its value, against 64 for
                    // a cubic one. Two cubics and three statics make a segment of 224 bytes.
                    b.Zeros(16);
                    for (f32 f : k.value)
                        b.F32(f);
                }
            }
        b.SetPointer(at + 36, data);
    }
    return at;
}

u32 Write(PackWriter::Blob& b, const Hybrid& a)
{
    // Two tracks make a bone, and an odd one is not counted: five tracks give 2.
    const u32 at = AnimRecord(b, {ANIM_HYBRID, a.minTime, a.maxTime, u32(a.tracks.size() / 2), 0, 0, 0});
    b.Align(16);
    const u32 first = b.Size();
    std::vector<u32> starts;
    for (size_t i = 0; i < a.tracks.size(); i++) {
        const Track& t = a.tracks[i];
        // Each track header is 32 bytes, with times at 4, coefs at 8, next at 12 and the value at
        // 16. The headers are laid in one run, so their starts are kept for patching once the
        // arrays behind them exist.
        starts.push_back(b.Size());
        b.U8(t.cubic ? ANIM_TRACK_CUBIC : 0);
        b.U8(0);
        b.U16(u16(t.cubic ? t.times.size() : 0));
        b.U32(0); // times
        b.U32(0); // coefs
        b.U32(0); // next
        for (f32 f : t.value)
            b.F32(f);
    }
    if (!a.tracks.empty())
        b.SetPointer(at + 36, first);
    // A cubic track's follower is the next one laid out; the last one's is the end of the list.
    b.Align(16);
    // A zeroed block the size of a header gives the last cubic track's next pointer a real target.
    // With two tracks it lies at first + 64.
    const u32 end = b.Size();
    b.Zeros(32);
    for (size_t i = 0; i < a.tracks.size(); i++) {
        const Track& t = a.tracks[i];
        if (!t.cubic)
            continue;
        LinkFloats(b, starts[i] + 4, t.times);
        b.Align(16);
        const u32 coefs = b.Size();
        for (const auto& block : t.blocks)
            for (const Row& r : block)
                Rows(b, r);
        b.SetPointer(starts[i] + 8, coefs);
        b.SetPointer(starts[i] + 12, i + 1 < a.tracks.size() ? starts[i + 1] : end);
    }
    return at;
}

AnimBone Bone(Quaternion rot, Vector4 pos, u8 numChildren, u8 pop, u8 next)
{
    AnimBone b{};
    b.rot = rot;
    // The position keeps three components, so pos.w is dropped.
    b.pos[0] = pos.x, b.pos[1] = pos.y, b.pos[2] = pos.z;
    b.numChildren = numChildren;
    b.pop = pop;
    b.next = next;
    return b;
}

} // namespace AnimWriter
