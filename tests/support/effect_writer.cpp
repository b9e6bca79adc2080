// effect_writer.cpp -- the effect-script block writer.
#include "effect_writer.h"

#include <stdexcept>

#include "sdk_os.h"
#include "test_arena.h"
#include "world.h"

namespace EffectWriter {

// Rounds the end up to a multiple of 16 and fills the gap with zeros: a block of 4 bytes grows to
// 16, and the record starts there. Returned offsets stay valid as the block grows, but references
// taken with At() may not, since the vector can move its bytes.
u32 Block::AddBytes(const void* p, size_t n)
{
    bytes_.resize((bytes_.size() + 15) & ~size_t(15));
    const u32 at = Size();
    const u8* b = static_cast<const u8*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return at;
}

u32 Block::Floats(std::initializer_list<f32> v) { return AddBytes(v.begin(), v.size() * sizeof(f32)); }

// Until the block is placed, the word holds the target's plain offset. Link a slot only once:
// Place would otherwise take the handle it has just written for an offset on the second visit.
void Block::Link(u32 slot, u32 target)
{
    // The slot must be word-aligned with its four bytes inside the block, and the target must lie
    // before the end. Widening to 64 bits keeps a slot near the top of the u32 range from wrapping
    // past the check.
    if (slot % 4 || u64(slot) + 4 > bytes_.size() || target >= bytes_.size())
        throw std::logic_error("EffectWriter: a link outside the block");
    std::memcpy(&bytes_[slot], &target, 4);
    pointers_.push_back(slot);
}

// The conversion is done in the copy, so one block can be placed many times. The handles are made
// from addresses in dst, which means the placed bytes can't be moved afterwards.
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

// Link words stay as offsets here. A block with two links gets 4 + 8 = 12 bytes in front of it,
// and its slots still count from the block's start, not from the start of this output.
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

// The entries go in with a single AddBytes call because separate calls would each align to 16
// bytes and could leave gaps in the array. Operand and placement links follow once the array's
// offset is known.
u32 Script(Block& b, const std::vector<Entry>& entries)
{
    std::vector<EventSeqEntry> raw;
    for (const Entry& e : entries)
        raw.push_back(EventSeqEntry{e.type, e.a, 0});
    // With no entries nothing is written and the 0 is not linked, so the script record keeps a
    // count of 0 and a zero entries word.
    const u32 list = raw.empty() ? 0 : b.AddBytes(raw.data(), raw.size() * sizeof(EventSeqEntry));
    for (size_t i = 0; i < entries.size(); i++) {
        const u32 at = list + u32(i * sizeof(EventSeqEntry));
        // Offset 0 is a valid target, which is why absence is marked by -1 in a signed 64-bit
        // field. A link overwrites the number stored in the same word.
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
    // Whatever the caller left in these two words is dropped, so each ends up either zero or a
    // listed link.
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
    // An empty range leaves randomOffset at 0 and offsetRange unlinked; otherwise the flag and the
    // link are set together.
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

Placed::Placed(const Block& b)
{
    TestEnv::EnsureArena();
    // The extra 16 bytes keep the request above zero even for an empty block. If allocation fails,
    // the constructor throws and the destructor doesn't run, so there is nothing to free.
    mem_ = static_cast<u8*>(OSAllocFromHeap(Port_ExtraHeap(), b.Size() + 16));
    if (!mem_)
        throw std::runtime_error("Placed: the extra heap is full");
    b.Place(mem_);
}

Placed::~Placed() { OSFreeToHeap(Port_ExtraHeap(), mem_); }

namespace {

// A block whose first word will be the script's handle.
Block Rooted()
{
    // This must be the first addition, so that the word sits at offset 0. The next record starts
    // at 16, and each sample links slot 0 once its outer script exists.
    Block b;
    b.AddBytes("\0\0\0\0", 4);
    return b;
}

EventSeqEmit Count(s32 base, s32 range, u8 dir = 0)
{
    EventSeqEmit e{};
    e.countBase = base;
    e.countRange = range;
    e.speedBase = 3;
    e.speedRange = 2;
    e.spinBase = 90;
    e.spinRange = 45;
    e.dirType = dir;
    e.inheritVel = 1;
    e.inheritScale = 0.5f;
    return e;
}

// The damage record links the hit script, and the blast record links the damage record and one
// radius key of four floats. Targets are written before the records that name them because a link
// needs both offsets.
u32 Blast(Block& b, u32 hit)
{
    BlastDamage d{};
    d.targets = BLAST_TARGET_CARS | BLAST_TARGET_DESTRUCTIBLES | BLAST_TARGET_PROJECTILES;
    d.occluded = 1;
    d.effect = 5;
    d.damageType = 4;
    d.force = 800;
    const u32 dmg = b.Add(d);
    b.Link(dmg + offsetof(BlastDamage, hitDebris), hit);
    const u32 keys = b.Floats({2, 12, 100, 0});
    BlastRecord r{};
    r.blast = r.flash = 1;
    r.rumble[0] = 1;
    r.team = 1;
    r.numRadiusKeys = 1;
    const u32 at = b.Add(r);
    b.Link(at + offsetof(BlastRecord, damage), dmg);
    b.Link(at + offsetof(BlastRecord, radius), keys);
    return at;
}

} // namespace

std::vector<std::pair<std::string, std::vector<u8>>> FuzzSeeds()
{
    std::vector<std::pair<std::string, std::vector<u8>>> seeds;
    // Going through SampleBlocks keeps names and contents the same in both forms.
    for (const auto& [name, block] : SampleBlocks())
        seeds.emplace_back(name, block.PointerForm());
    return seeds;
}

std::vector<std::pair<std::string, Block>> SampleBlocks()
{
    std::vector<std::pair<std::string, Block>> seeds;
    {
        // Timing: waits, a counted loop and a random block around spawns.
        Block b = Rooted();
        u8 particle[36] = {};
        const u32 info = b.AddBytes(particle, sizeof particle);
        const u32 light = b.Floats({0, 0, 0, 0});
        const u32 emit = Emit(b, Count(2, 1));
        // Operands inside the list are appended to the block before Script adds the entries, and
        // their offsets hold because the block only grows. The particle and projectile entries
        // share one info and one placement, since several slots may link the same target.
        const u32 script = Script(b, {{EVSEQ_OP_WAIT, 40},
                                      {EVSEQ_OP_LOOP_START, 3},
                                      Spawn(EVSEQ_OP_PARTICLES, info, emit),
                                      {EVSEQ_OP_WAIT, 20},
                                      {EVSEQ_OP_LOOP_END},
                                      {EVSEQ_OP_RANDOM, 2},
                                      Spawn(EVSEQ_OP_LIGHT, light, FixedEmit(b, {1, 2, 0, 1, -1, 2})),
                                      Spawn(EVSEQ_OP_PROJECTILES, info, emit),
                                      {EVSEQ_OP_RANDOM_END},
                                      {EVSEQ_OP_WAIT, 100}});
        b.Link(0, script);
        seeds.emplace_back("timing", b);
    }
    {
        // Shapes and modes, spawning sequences of a script that blasts.
        Block b = Rooted();
        // Scripts are built from the innermost outwards: the blast names hit, inner names the
        // blast, and the outer script names inner. The last two spawns use hit directly.
        const u32 hit = Script(b, {{EVSEQ_OP_WAIT, 10}});
        const u32 inner = Script(b, {Spawn(EVSEQ_OP_BLAST, Blast(b, hit), FixedEmit(b, {0, 1, 0, 0, 0, 1}))});
        EventSeqAdvanced circle{1, 2, 0, EVSEQ_SHAPE_CIRCLE, {}, 0};
        const u32 circleAt = b.Add(circle);
        b.Link(circleAt + offsetof(EventSeqAdvanced, data), b.Add(EventSeqCircle{0, 4, 2, 1, 1, 1, 1, 0}));
        EventSeqAdvanced hemi{1, 0, 0, EVSEQ_SHAPE_HEMISPHERE, {}, 0};
        EventSeqDir half{};
        half.scale.x = 2;
        half.axis = 3;
        // This one record serves twice, as the hemisphere's shape data and as the direction record
        // of both shaped placements.
        const u32 halfAt = b.Add(half);
        const u32 hemiAt = b.Add(hemi);
        b.Link(hemiAt + offsetof(EventSeqAdvanced, data), halfAt);
        EventSeqEmit shaped = Count(1, 0, EVSEQ_DIR_HALF);
        shaped.offsetType = EVSEQ_OFFSET_SHAPED;
        EventSeqEmit angles = Count(1, 1, EVSEQ_DIR_ANGLES);
        angles.offsetType = EVSEQ_OFFSET_BOX;
        const u32 script = Script(b, {Spawn(EVSEQ_OP_SEQUENCES, inner, Emit(b, shaped, circleAt, halfAt)),
                                      Spawn(EVSEQ_OP_EMITTERS, inner, Emit(b, shaped, hemiAt, halfAt)),
                                      Spawn(EVSEQ_OP_SEQUENCES, inner,
                                            Emit(b, angles, b.Floats({0, 1, 0, 1, 0, 1}),
                                                 b.Floats({90, 10, 0, 5, 0, 0}))),
                                      Spawn(EVSEQ_OP_PROJECTILES, hit, Emit(b, Count(3, 0, EVSEQ_DIR_RANDOM))),
                                      Spawn(EVSEQ_OP_PHYSICAL, hit, Emit(b, Count(1, 0, EVSEQ_DIR_OUTWARD)))});
        b.Link(0, script);
        seeds.emplace_back("shapes-blast", b);
    }
    {
        // Debris, sounds, items and scenery.
        Block b = Rooted();
        DebrisPartDesc parts[2] = {};
        parts[0].dir = Vector4{0, 1, 0, 0};
        parts[0].mass = 2;
        parts[0].spinMin = 10;
        parts[0].spinMax = 20;
        parts[0].geometry = 1;
        parts[1].dir = Vector4{1, 0, 0, 0};
        const u32 partsAt = b.AddBytes(parts, sizeof parts);
        // The offset is that of the first part, so only that part gets a slave link; the second
        // keeps a zero word there.
        b.Link(partsAt + offsetof(DebrisPartDesc, slave), b.Floats({0, 0, 0, 0}));
        const u32 list = b.Add(DebrisPartList{500, 200, 2, 0});
        b.Link(list + offsetof(DebrisPartList, parts), partsAt);
        const EventSeqSound flat{1, {}, 0.8f, 1, 0.2f, 0, 0};
        const EventSeqSound ranged{0, {}, 0.8f, 1, 0.2f, 0, 0};
        // Both sound records hold the same volume and pitch values, but only this one is given a
        // range, linked to the two floats 5 and 50.
        const u32 rangedAt = b.Add(ranged);
        b.Link(rangedAt + offsetof(EventSeqSound, range), b.Floats({5, 50}));
        const u32 record = b.Add(ThingRecord{0, 0, 0, 1, 0, 100.0f});
        u8 seqInfo[8] = {0, 0, 0, 0, 1};
        const u32 place = FixedEmit(b, {0, 1, 0, 1, 0, 1}, 1);
        const u32 script = Script(b, {Spawn(EVSEQ_OP_DEBRIS, list, Emit(b, Count(2, 0))),
                                      Spawn(EVSEQ_OP_SOUND, b.Add(flat), place),
                                      Spawn(EVSEQ_OP_SOUND, rangedAt, place),
                                      Spawn(EVSEQ_OP_ITEM, record, place),
                                      Spawn(EVSEQ_OP_DESTRUCTIBLE, record, place),
                                      Spawn(EVSEQ_OP_SOUND_SEQUENCE, b.AddBytes(seqInfo, 8), place),
                                      {EVSEQ_OP_WAIT, 50},
                                      {9}});
        b.Link(0, script);
        seeds.emplace_back("debris-sounds", b);
    }
    return seeds;
}

} // namespace EffectWriter
