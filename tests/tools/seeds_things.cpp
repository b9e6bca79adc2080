// make-seeds, part: the mixed build, animation, things, interface and font targets' seeds.
#include <utime.h>
#include <array>
#include <bit>
#include <limits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>

#include <zlib.h>

#include "adpcm_writer.h"
#include "ai_script_seeds.h"
#include "viewer_schema_writer.h"
#include "cabinet_writer.h"
#include "iso_image_writer.h"
#include "anim_writer.h"
#include "car_drive.h"
#include "collision_writer.h"
#include "content_fixtures.h"
#include "destructible_writer.h"
#include "pod_drone_writer.h"
#include "data_folder.h"
#include "effect_writer.h"
#include "emitter_writer.h"
#include "effects_seeds.h"
#include "content_screens.h"
#include "materials_seeds.h"
#include "mods_writer.h"
#include "net_seeds.h"
#include "game_messages.h"
#include "lights_seeds.h"
#include "gc_geometry_writer.h"
#include "geometry_writer.h"
#include "ps2_geometry_writer.h"
#include "pack_writer.h"
#include "particles.h"
#include "port_online_play.h"
#include "port_services.h"
#include "port_swap.h"
#include "qdl_fixtures.h"
#include "save_containers.h"
#include "save_writer.h"
#include "script_builder.h"
#include "script_writer.h"
#include "test_arena.h"
#include "song_writer.h"
#include "mix.h"
#include "sources_cases.h"
#include "tex_writer.h"
#include "test_env.h"
#include "testland.h"
#include "thp_writer.h"
#include "motion.h"
#include "weapons.h"
#include "creature.h"
#include "world_writer.h"
#include "level_writer.h"
#include "mix_fixtures.h"
#include "mix_iface_fixtures.h"

#include "make_seeds.h"

using namespace PackWriter;

namespace Seeds {


// A mixed build's inputs: a loaded pack's blob of one texture (its header
// first, its image word an offset) before the PC's "mixt" archive, per base
// and look; and six sound records before the PC's "mixs" archive.
bool MixAssetSeeds(const std::string& root)
{
    // Results are gathered with ok &= rather than &&, so Put still runs for the later seeds when
    // an earlier one fails, and the function reports failure if one of them did.
    bool ok = true;
    const std::vector<u8> archive = MixFixtures::TexturePack(Layout::PC, false).Bytes();
    // Bit 2 of flags also changes the blob itself, giving it format 0x101 instead of 1. The whole
    // flags value is stored in the seed's first byte and used in its name, so flags 5 gives
    // "one-5" with format 0x101.
    for (u8 flags : {0, 1, 3, 4, 5}) {
        // A 32-byte header area, then 8 x 8 x 4 = 256 bytes of image, 288 in all. The sizes
        // written in the header below have to agree with this.
        std::vector<u8> blob(32 + 8 * 8 * 4, 0);
        const u16 fmt = flags & 4 ? 0x101 : 1;
        // The header's 16-bit values are laid high byte first whatever the host: format, 8, 8 and
        // 1. Format 0x101 becomes the bytes 1, 1 and format 1 becomes 0, 1.
        const u8 head[8] = {u8(fmt >> 8), u8(fmt), 0, 8, 0, 8, 0, 1};
        memcpy(blob.data(), head, 8);
        // Unlike the values before it, the image word at byte 8 is in the host's order. It holds
        // 32, the distance from the blob's start to the image, not an address.
        const u32 at = 32;
        memcpy(blob.data() + 8, &at, 4);
        // Since 7 is odd, i * 7 cut to a byte takes each of the 256 values exactly once over the
        // 256 image bytes, starting at 224 for i = 32. A shifted or repeated read therefore shows.
        for (u32 i = 32; i < blob.size(); i++)
            blob[i] = u8(i * 7);
        std::vector<u8> in = {flags, 0, 0, 0};
        // The blob's length has to be stored because the archive follows it directly with no mark
        // between them. With 4 bytes of flags, 4 of length and 288 of blob, the archive starts at
        // byte 296 and runs to the end.
        const u32 n = u32(blob.size());
        in.insert(in.end(), reinterpret_cast<const u8*>(&n), reinterpret_cast<const u8*>(&n) + 4);
        in.insert(in.end(), blob.begin(), blob.end());
        in.insert(in.end(), archive.begin(), archive.end());
        ok &= Put(root + "/mix_textures", "one-" + std::to_string(flags), in);
    }
    const std::vector<u8> sounds = MixFixtures::SoundPack().Bytes();
    for (u8 gc : {0, 1}) {
        // One byte for the base, then six zeroed 32-byte records, 193 bytes in all. The sound
        // archive is appended only after the loop, because growing the vector could move the
        // storage that r points into.
        std::vector<u8> in(1 + 6 * 32, 0);
        in[0] = gc;
        for (u32 i = 0; i < 6; i++) {
            u8* r = &in[1 + 32 * i];
            // The same two words, at record bytes 4 and 12, are filled in each base's byte order.
            // For gc the low byte comes last, so bytes 7 and 15 make 0x40 and 32; otherwise it
            // comes first, so bytes 4 and 12 make 32 and 28.
            if (gc) {
                r[7] = 0x40;
                r[15] = 32;
            } else {
                r[4] = 32;
                r[12] = 28;
            }
            // This is a single byte at the same place for both bases, so it needs no byte-order
            // case.
            r[17] = 16;
        }
        in.insert(in.end(), sounds.begin(), sounds.end());
        ok &= Put(root + "/sfx_donor", gc ? "gc-base" : "ps2-base", in);
    }
    return ok;
}

// The silver set's interface pass: the base's "ifc" blob with its pointer
// list and texture slots before the PS2's archive, per base and texture count.
bool IfaceColourSeeds(const std::string& root)
{
    // This object has to outlive the loop below, since the pack and its lists are reached through
    // references taken from it.
    MixIfaceFixtures::IfacePack base = MixIfaceFixtures::ColourPack(Layout::PC, false);
    const std::vector<u8> ps2 = MixIfaceFixtures::ColourPack(Layout::PS2, true).archive.Bytes();
    const Pack& p = base.archive.PackAt(0);
    const std::vector<u8>& blob = p.data.Host();
    const std::vector<u32>& pointers = p.data.Pointers();
    bool ok = true;
    // Bit 0 picks "pc" or "gc" in the seed's name and bit 1 adds "-65536". The values 0, 1 and 3
    // therefore give gc, pc and pc-65536; the larger count is made for pc alone.
    for (u8 flags : {0, 1, 3}) {
        std::vector<u8> in = {flags, 0, 0, 0};
        // Appends raw bytes in the host's order to this round's seed. It captures by reference, so
        // it has to be made anew inside the loop, where its vector lives.
        auto put = [&](const void* d, size_t n) {
            in.insert(in.end(), static_cast<const u8*>(d), static_cast<const u8*>(d) + n);
        };
        // The first count is in bytes, the other two in elements. They fill bytes 4 to 15, so the
        // blob starts at byte 16, then come the pointers at 4 bytes each and the relocations at
        // sizeof(DataPackPair) each. The PS2 archive has no count and takes the rest.
        const u32 counts[3] = {u32(blob.size()), u32(pointers.size()), u32(p.relocs.size())};
        put(counts, sizeof counts);
        put(blob.data(), blob.size());
        put(pointers.data(), pointers.size() * 4);
        put(p.relocs.data(), p.relocs.size() * sizeof(DataPackPair));
        put(ps2.data(), ps2.size());
        ok &= Put(root + "/iface_colours", std::string(flags & 1 ? "pc" : "gc") + (flags & 2 ? "-65536" : ""), in);
    }
    return ok;
}

// A loaded interface blob for the press-start and marking target: a screen of
// an image, texts of roles 9 and 0 and their fonts, with its pointer list and
// texture relocations, per set, pack type and texture count.
bool MixPressStartSeeds(const std::string& root)
{
    using namespace ScriptBuilder;
    // The default object comes first so that the written screen has a texture slot for the
    // relocation list below, which takes the first entry of w.textures without checking for an
    // empty list.
    Screen s;
    Object image;
    s.objects.push_back(image);
    MixFixtures::AddPressStartTexts(s);
    Blob b;
    b.U32(0); // offset 0 reads as null
    Written w;
    Write(b, s, &w);
    // The list is flat pairs of a slot's offset and a texture number. The image gets texture 0 and
    // the fonts alternate between 1 and 2: font slot 0 gets 1, slot 1 gets 2, slot 2 gets 1 again.
    std::vector<u32> relocs = {w.textures[0].first, 0};
    for (size_t i = 0; i < w.fonts.size(); i++)
        relocs.insert(relocs.end(), {w.fonts[i], u32(1 + i % 2)});
    const std::vector<u8> blob = b.Emit(false);
    bool ok = true;
    // The names use the flags in decimal, so 0x08, 0x09 and 0x0B become screen-8, screen-9 and
    // screen-11. The blob and both lists are the same in the three seeds; the first byte is what
    // differs.
    for (u8 flags : {u8(0x08), u8(0x09), u8(0x0B)}) {
        std::vector<u8> in = {flags, 0, 0, 0};
        auto word = [&](u32 v) { in.insert(in.end(), reinterpret_cast<const u8*>(&v), reinterpret_cast<const u8*>(&v) + 4); };
        word(u32(b.Pointers().size()));
        // relocs counts single words, so its size is halved to give the number of pairs. A reader
        // needs both counts to find the blob, which starts at 12 + 4 * pointers + 8 * pairs.
        word(u32(relocs.size() / 2));
        for (u32 p : b.Pointers())
            word(p);
        for (u32 v : relocs)
            word(v);
        in.insert(in.end(), blob.begin(), blob.end());
        ok &= Put(root + "/mix_press_start", "screen-" + std::to_string(flags), in);
    }
    return ok;
}

// uirefs.txt as the fuzz target's mix (stamp 12345678) has it: good, short and foreign.
bool UiRefsSeeds(const std::string& root)
{
    u32 v, c, s;
    // The head takes the version numbers from the library the tool is built with, so the seeds
    // that share it keep matching after an update. A number typed in here would turn them into
    // foreign files.
    Qdl_Stamp(&v, &c, &s);
    const std::string head = "stamp=12345678\nqdl=" + std::to_string(v) + "." + std::to_string(c) + "." +
                             std::to_string(s) + "\n";
    // Apart from the good file, each one breaks something. One promises two refs and has one; one
    // carries another stamp and version; the last promises two and has three, with mixed line
    // ends, a path in a name, a number above 65535 and a trailing word.
    const std::pair<const char*, std::string> files[] = {
        {"good", head + "count=3\nref FK_share 8 3 1\nref FK_share 8 3 3\nref fk_share 8 4 2\n"},
        {"short-count", head + "count=2\nref FK_share 8 3 1\n"},
        {"foreign", "stamp=00000001\nqdl=1.1.0\ncount=1\nref FK_share 8 3 1\n"},
        {"odd-lines", head + "count=2\r\nref ../x 1 2 1\r\nref 0123456789abcdefXYZ 1 70000 4\nref a 1 2 2 extra\n"},
    };
    bool ok = true;
    for (const auto& [name, text] : files)
        ok &= Put(root + "/uirefs", name, std::vector<u8>(text.begin(), text.end()));
    return ok;
}

// Mixed-build recipes, each followed by a NUL byte and ids to match.
bool MixRecipeSeeds(const std::string& root)
{
    const std::string dir = root + "/mix_recipe";
    const std::string ids = "base://FK_IPack/interface_0/texture/3\nbase://FK_Cars/car_1/texture/pc:12\n"
                            "base://x/share_4/sound/ps2:0\nFK_share.qgc\n//FMV_/intro.thp\n\n*a*a?b";
    // The second recipe gives "from" both as a list and as a single string, includes an empty list
    // and repeats a release. The third names four sources, with gc twice.
    const std::pair<const char*, std::string> recipes[] = {
        {"ultimate", g_mixRecipeUltimate},
        {"every-form", R"({"name": "a b!", "look": "pc", "interface": "ps2", "press_start": "Go",
            "releases": ["ps2", "gc", "ps2"], "base": [{"match": "FK_*", "from": ["ps2"]}, {"match": "*", "from": []}],
            "assets": [{"match": "base://*/sound/*", "from": "gc"}, {"match": "*", "from": ["pc", "gc", "ps2"]}],
            "files": [{"match": "fmv_/*", "from": "base"}]})"},
        {"bad-from", R"({"base": [{"match": "*", "from": ["gc", "pc", "ps2", "gc"]}]})"},
    };
    bool ok = true;
    for (const auto& [name, text] : recipes) {
        std::vector<u8> seed(text.begin(), text.end());
        // The texts hold no NUL of their own, so the first one in the seed marks where the recipe
        // ends and the ids begin. It has to be added by hand, as the copy from the string leaves
        // its terminator out.
        seed.push_back(0);
        seed.insert(seed.end(), ids.begin(), ids.end());
        ok &= Put(dir, name, seed);
    }
    return ok;
}

// Lays out a word of pointer count and flags, then the offsets of the blob's pointer words, then
// the blob. With two pointers the blob starts at byte 12, but the offsets still count from the
// blob's own start. Most of the seed makers below end by calling this.
std::vector<u8> WithPointers(const PackWriter::Blob& b, u32 flags)
{
    std::vector<u8> seed(4);
    // The flags share the word with the count, so they must use bits the count can't reach; an
    // overlap would change the number of pointers read.
    const u32 n = u32(b.Pointers().size()) | flags;
    memcpy(seed.data(), &n, 4);
    for (u32 p : b.Pointers())
        seed.insert(seed.end(), reinterpret_cast<const u8*>(&p), reinterpret_cast<const u8*>(&p) + 4);
    seed.insert(seed.end(), b.Host().begin(), b.Host().end());
    return seed;
}

// An audio pack: a script table and two sounds in its sound part.
Archive Sounds()
{
    // The script's word goes into the data part first, because SetScript takes the offset that U32
    // returns. The second sound has no samples at all, an empty case beside the ordinary one of
    // four samples.
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_AUDIO, 1);
    p.BeginScripts(1);
    p.SetScript(0, p.data.U32(1), 1);
    p.AddSound({0, 1000, -1000, 2000}, 22050);
    p.AddSound({}, 11025);
    return a;
}

// An audio pack whose sound descriptors the sound layer must refuse or cope
// with: no samples, samples running past the sound data, and 4-bit samples.
Archive EdgeSounds()
{
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_AUDIO, 2);
    p.BeginScripts(0);
    // The descriptors are written by hand here instead of through AddSound, so the count and the
    // offset must be set by hand too. An offset of 0 is right only while nothing else is put in
    // the sound part before the loop.
    p.numSounds = 3;
    p.sfxOffset = 0;
    const u32 lengths[3] = {0, 4096, 16};
    const u8 bits[3] = {16, 8, 4};
    std::vector<u32> slots;
    for (u32 i = 0; i < 3; i++) {
        // Each descriptor is 32 bytes: four words, two bytes, a 16-bit value and 12 zeros. Its
        // first word is left 0 and remembered, since the samples it must point to come after the
        // three descriptors.
        slots.push_back(p.sound.U32(0));
        p.sound.U32(lengths[i]);
        p.sound.U32(i == 2 ? 4 : 0xFFFFFFFFu);
        p.sound.U32(22050);
        p.sound.U8(0);
        p.sound.U8(bits[i]);
        p.sound.U16(0x7FFF);
        p.sound.Zeros(12);
    }
    // The three descriptors share these 32 bytes. The first asks for 0 bytes and the third for 16,
    // which fit; the second asks for 4096 and so runs far beyond the data.
    const u32 samples = p.sound.Zeros(32);
    for (u32 slot : slots)
        p.sound.LinkSlot(slot, samples);
    return a;
}

// A sampling time, then the animation as a pointer seed.
std::vector<u8> AnimSeed(f32 time, const Blob& b)
{
    // The time takes the first four bytes, so the pointer count follows at byte 4. The time isn't
    // part of the blob, and the blob's offsets don't count it.
    std::vector<u8> seed(4);
    memcpy(seed.data(), &time, 4);
    const std::vector<u8> rest = WithPointers(b);
    seed.insert(seed.end(), rest.begin(), rest.end());
    return seed;
}

// Writes one animation of each of three encodings. Each sampling time falls between two of its
// animation's key times, so that sampling has to blend keys and not just pick one.
bool AnimSeeds(const std::string& dir)
{
    using namespace AnimWriter;
    bool ok = true;
    {
        Compound c;
        c.flags = {0x7F, 0, 0x09};
        c.times = {0, 2, 4};
        // The counts here depend on each other. The mask has five bits set, matching numCompound,
        // and the ten rows make five for each of the two gaps between the times 0, 2 and 4.
        // Sampling at 3 lands halfway through the second gap.
        c.mask = {0b101010101};
        c.numCompound = 5;
        c.rows = std::vector<Row>(10, Row{0.1f, 0.2f, 0.3f, 0.4f});
        c.statics = std::vector<f32>(9, 0.5f);
        Blob b;
        Write(b, c);
        ok &= Put(dir, "compound", AnimSeed(3, b));
    }
    {
        CompoundHybrid c;
        c.flags = {0x07, 0x78, 0x7F};
        c.times = {0, 1, 2};
        // Bits 0, 1 and 3 are set and bit 2 is clear, which matches the order of keys in each
        // segment below: cubic, cubic, still, cubic. Reorder one and the other has to follow.
        c.mask = {0b1011};
        HybridKey cubic{true, {Row{0, 0, 1, 0}, Row{0, 1, 0, 0}, Row{1, 0, 0, 0}, Row{0, 0, 0, 1}}, {}};
        HybridKey still{false, {}, {0, 0, 0, 1}};
        // Three times make two gaps, so there are two segments. Sampling at 1.5 falls in the
        // second one, between the times 1 and 2.
        c.segments = {{cubic, cubic, still, cubic}, {cubic, cubic, still, cubic}};
        Blob b;
        Write(b, c);
        ok &= Put(dir, "compound-hybrid", AnimSeed(1.5f, b));
    }
    {
        // A cubic track has its own times and one set of four rows for each of them; a constant
        // track has no times or rows, just one value. The six tracks mix both kinds.
        Track cubic{true, {0, 1, 2, 3}, std::vector<std::array<Row, 4>>(4), {}};
        Track constant{false, {}, {}, {0, 0, 0, 1}};
        Hybrid h;
        h.tracks = {cubic, constant, constant, cubic, cubic, cubic};
        Blob b;
        Write(b, h);
        ok &= Put(dir, "hybrid", AnimSeed(2.5f, b));
    }
    return ok;
}

// A control word and 32 frame times, then a MotionAnim with its ranges,
// skeleton, events and an animation, as a pointer seed.
std::vector<u8> MotionSeed(u8 loopMode, bool intro, bool outro, u8 maxLoops)
{
    using namespace AnimWriter;
    Blob b;
    // The record's offset is kept because the links below are made at fixed distances from it: 16
    // for the keys, 20 for the skeleton, 32 for the three phases and 48 for the triggers. Adding
    // or removing a field above one of these words means changing its distance too.
    const u32 anim = b.Align(16);
    for (int i = 0; i < 6; i++)
        b.U32(0); // numGeoms, geoms, numRigid, rigid, keys, skeleton
    b.F32(30.0f);
    b.U8(intro);
    b.U8(loopMode);
    b.U8(outro);
    b.U8(maxLoops);
    for (int i = 0; i < 3; i++)
        b.U32(0); // phases
    b.U32(2);     // events: count, triggers
    b.U32(0);
    b.U32(0);
    b.U32(0); // parts
    // The phases meet end to end: 0 to 4, 4 to 12 and 12 to 16. The compound's times below run
    // from 0 to 16 and so cover them.
    const f32 ranges[3][2] = {{0, 4}, {4, 12}, {12, 16}};
    for (u32 i = 0; i < 3; i++) {
        const u32 at = b.Align(4);
        b.F32(ranges[i][0]);
        b.F32(ranges[i][1]);
        // The three ranges are written in any case, but a phase that is switched off keeps a zero
        // pointer. The pointer and the intro, loop and outro bytes in the record therefore agree.
        if ((i == 0 && intro) || (i == 1 && loopMode) || (i == 2 && outro))
            b.LinkSlot(anim + 32 + 4 * i, at);
    }
    const u32 triggers = b.Align(16);
    // Each trigger is 32 bytes, and two are written to match the count of 2 in the record. The
    // times 5 and 10 both lie in the loop's range of 4 to 12, so a motion that loops can cross
    // them more than once.
    for (f32 time : {5.0f, 10.0f}) {
        b.Zeros(16);
        b.U8(4);
        b.U8(0);
        b.U16(1);
        b.F32(time);
        b.Zeros(8);
    }
    b.LinkSlot(anim + 48, triggers);
    const u32 nodes = b.Align(16);
    const AnimBone chain[3] = {Bone({0, 0, 0, 1}, {0, 0, 0, 1}, 1, 0, 1), Bone({0, 0, 0, 1}, {1, 0, 0, 1}, 1, 0, 1),
                               Bone({0, 0, 0, 1}, {0, 2, 0, 1}, 0, 0, 1)};
    b.Bytes(chain, sizeof chain);
    // The skeleton is a bone count, 12 zero bytes and then the pointer to the nodes, hence the
    // link at byte 16. The count has to match the three bones of the chain above.
    const u32 skeleton = b.Align(16);
    b.U32(3);
    b.Zeros(12);
    b.U32(0);
    b.LinkSlot(skeleton + 16, nodes);
    b.LinkSlot(anim + 20, skeleton);
    Compound c;
    c.flags = {0x7F, 0, 0x09};
    c.times = {0, 8, 16};
    c.numCompound = 5;
    c.rows = std::vector<Row>(10, Row{0.1f, 0.2f, 0.3f, 0.4f});
    c.statics = std::vector<f32>(9, 0.5f);
    c.mask = {0b101010101};
    b.LinkSlot(anim + 16, Write(b, c));

    // The control word and 32 frame times take 132 bytes, and the pointer form of the blob follows
    // them. The number of times is fixed, so it isn't stored.
    std::vector<u8> seed(4 + 32 * 4);
    const u32 control = 1 | 1u << 2 | 1u << 9;
    memcpy(seed.data(), &control, 4);
    for (u32 i = 0; i < 32; i++) {
        // The steps cycle through 0.016, 0.032 and 0.048 seconds, so playback is tried with uneven
        // frames and not at one steady rate.
        const f32 dt = 0.016f * f32(1 + i % 3);
        memcpy(seed.data() + 4 + 4 * i, &dt, 4);
    }
    const std::vector<u8> rest = WithPointers(b);
    seed.insert(seed.end(), rest.begin(), rest.end());
    return seed;
}

// Triggers: the pointer-table form of a blob whose word 0 holds the trigger
// count (low byte) and the frame time (next byte), then the trigger records,
// then what they name.
std::vector<u8> TriggerSeed(const std::vector<ScriptWriter::Script>& scripts, u32 frameMs)
{
    PackWriter::Blob b;
    // The count must stay below 256 or it would run into the frame time. Two scripts at 16 ms give
    // 0x1002.
    b.U32(u32(scripts.size()) | frameMs << 8);
    const u32 records = b.Size();
    // The space for the records is reserved before any script is laid, so they stay one unbroken
    // array. LayScript appends to the same blob, and writing record by record would put the first
    // script's lists between the first two records.
    for (size_t i = 0; i < scripts.size() * sizeof(Trigger) / 4; i++)
        b.U32(0);
    for (size_t i = 0; i < scripts.size(); i++) {
        u32 offsets;
        const std::array<u32, 11> words = ScriptWriter::LayScript(b, scripts[i], &offsets);
        // Bit k of offsets tells whether word k is an offset in the blob or a plain number.
        // Offsets go through SetPointer so that they enter the pointer list; a number registered
        // there would be relocated and ruined.
        for (u32 k = 0; k < 11; k++) {
            const u32 at = records + u32(i * sizeof(Trigger)) + 4 * k;
            (offsets >> k & 1) ? b.SetPointer(at, words[k]) : b.SetU32(at, words[k]);
        }
    }
    return WithPointers(b);
}

// The things fuzz target's input: a list of creations (record and track
// pointers, pool 3, 10 or 4, move type, place, spin, speed) and the records.
struct ThingSeed {
    // The record to write for pools 3 and 10. ThingsSeed writes it afresh for each thing, so two
    // things with equal specs don't share a record.
    DestructibleWriter::Spec spec;
    u8 pool = 1; // 0: pool 3, 1: pool 10, 2: an item with slaves (its destructible description goes unused)
    u8 moveType = 2;
    Vector4 pos{10, 5, 10, 1};
    Vector4 spin{};
    f32 speed = 0.0f;
    // When set, ThingsSeed writes a track of three points with the times 0, 1 and 2 and links it
    // to the thing; otherwise the track pointer stays null.
    bool track = false;
};
// An item record whose slave list holds a trigger of each kind whose word the
// spawner reads: a script, an emitter, a rack and a shared set with a list of its own.
u32 WriteItemWithSlaves(Blob& b)
{
    // What a trigger names is written before the trigger, because linking needs the target's
    // offset. The order runs from the innermost records out to the item, whose offset is returned.
    const u32 script = b.Words({1, 0});
    const u32 emitter = b.Record(EmitterDesc{});
    SlaveTrigger rack{};
    rack.type = 4;
    const u32 inner = b.Record(rack);
    SharedSlaves set{};
    // The count is set here and the pointer by the link below. The two must agree: one trigger,
    // the inner rack.
    set.list.count = 1;
    const u32 shared = b.Record(set);
    b.Link(shared, &SharedSlaves::list, &SlaveList::slaves, inner);
    std::vector<SlaveTrigger> triggers(4);
    const u8 types[] = {1, 2, 4, 10};
    for (size_t i = 0; i < triggers.size(); i++)
        triggers[i].type = types[i];
    const u32 first = b.Records(triggers);
    // These go with the types above by position: type 1 gets the script, 2 the emitter and 10 the
    // shared set. The rack, type 4, has no data, so its 0 makes the loop skip the link and leave
    // the pointer null.
    const u32 data[] = {script, emitter, 0, shared};
    for (u32 i = 0; i < 4; i++)
        if (data[i])
            b.Link(first + i * u32(sizeof(SlaveTrigger)), &SlaveTrigger::data, data[i]);
    ItemRecord item{};
    item.radius = 1.0f;
    item.height = 0.5f;
    item.slaves.count = u32(triggers.size());
    const u32 at = b.Record(item);
    b.Link(at, &ItemRecord::slaves, &SlaveList::slaves, first);
    return at;
}

// Writes the count and the whole list first, then the records the list points to. Each entry is 40
// bytes: two pointer words, pool, move type, two bytes of padding and seven floats. The fourth
// components of place and spin are left out.
std::vector<u8> ThingsSeed(const std::vector<ThingSeed>& things)
{
    Blob b;
    b.U32(u32(things.size()));
    std::vector<u32> slots;
    for (const ThingSeed& t : things) {
        slots.push_back(b.U32(0));
        b.U32(0); // the track
        b.U8(t.pool);
        b.U8(t.moveType);
        b.U16(0);
        for (f32 f : {t.pos.x, t.pos.y, t.pos.z, t.spin.x, t.spin.y, t.spin.z, t.speed})
            b.F32(f);
    }
    for (size_t i = 0; i < things.size(); i++) {
        // The record's offset isn't known until it is written, so the list's word is filled in
        // afterwards. The track word lies 4 bytes after the record word, which is why one
        // remembered slot serves for both.
        b.SetPointer(slots[i], things[i].pool == 2 ? WriteItemWithSlaves(b) : DestructibleWriter::Write(b, things[i].spec));
        if (things[i].track)
            b.SetPointer(slots[i] + 4, DestructibleWriter::WriteTrack(b, {{5, 2, 5, 1}, {30, 2, 5, 1}, {30, 2, 30, 1}},
                                                                       {0.0f, 1.0f, 2.0f}));
    }
    return WithPointers(b);
}

// The camera fuzz target's input: a head (mode record and camera list
// pointers, the list's count, the camera index, the view format, the car's
// velocity), the mode record's words, the camera entries and their parameters.
struct CameraSeedSpec {
    // Its length varies with the mode; the first word picks the mode, and the words after it are
    // raw, floats included. CameraSeed writes them as they stand, apart from the word named by
    // pointAt.
    std::vector<u32> mode;      // the words of the mode record
    std::vector<u8> entries;    // entry types: 0 chase, 2 zoom, 3 orbit, 4 bone
    u8 cameraIndex = 0;
    u8 viewFormat = 1;
    Vector4 speed{0, 0, 12, 0};
    // A negative value means that no point is written. Otherwise it must be a valid index into
    // mode, since the pointer is set at 4 times this value without a check.
    s32 pointAt = -1;           // word of the mode record that gets a point's handle
};

// Builds the blob from the head outwards: 28 bytes of head, the mode record, the point if there is
// one, the camera entries and last the parameters of each entry. The pointer words are written as
// 0 and filled in when their targets exist.
std::vector<u8> CameraSeed(const CameraSeedSpec& c)
{
    Blob b;
    const u32 modeSlot = b.U32(0), listSlot = b.U32(0);
    b.U32(u32(c.entries.size()));
    b.U8(c.cameraIndex);
    b.U8(c.viewFormat);
    b.U16(0);
    for (f32 f : {c.speed.x, c.speed.y, c.speed.z})
        b.F32(f);
    const u32 mode = b.Words(c.mode);
    b.SetPointer(modeSlot, mode);
    if (c.pointAt >= 0) {
        const u32 point = b.Words({0, 0, 0, 0});
        // Gives the point the place (5, 10, 15), as 5 + 5 * k for k = 0, 1 and 2. The fourth word
        // stays 0. The floats go in by their bits because the words were reserved as integers.
        for (u32 k = 0; k < 3; k++)
            b.SetU32(point + 4 * k, std::bit_cast<u32>(f32(5 + 5 * k)));
        b.SetPointer(mode + 4 * u32(c.pointAt), point);
    }
    std::vector<u32> slots;
    // The list's start is taken before the first entry is written. Entries are 12 bytes each with
    // the parameter pointer at byte 4, and their parameters come later so that the entries stay
    // next to each other.
    const u32 list = b.Size();
    for (u8 type : c.entries) {
        b.U8(type);
        b.U8(0);
        b.U16(0);
        slots.push_back(b.U32(0));
        b.U32(0);
    }
    // With no entries the pointer stays null beside a count of 0. The orbit seed relies on this.
    if (!c.entries.empty())
        b.SetPointer(listSlot, list);
    for (size_t i = 0; i < c.entries.size(); i++) {
        u32 at = 0;
        switch (c.entries[i]) {
        case 0: { // fov, distance, height, stiffness, damping, lookDrop, verticalStiffness
            const std::vector<f32> v = {70, 8, 3, 4, 4, 0.2f, 1};
            at = b.Size();
            for (f32 f : v)
                b.F32(f);
            break;
        }
        case 2:
            at = b.Zeros(16);
            b.F32(0.014f);
            b.Zeros(12);
            break;
        case 3:
            at = b.Zeros(16);
            for (f32 f : {60.0f, 10.0f, 4.0f, 1.5f})
                b.F32(f);
            break;
        // Type 4 comes here, and so does any type without a case of its own, such as the 1 in the
        // "every-entry" seed. Each entry thus gets a parameter pointer that leads somewhere.
        default: // the offset, then the bone
            at = b.Size();
            for (f32 f : {0.0f, 1.0f, -0.5f, 1.0f})
                b.F32(f);
            b.U32(0);
            b.U16(0);
            b.U16(0);
            break;
        }
        b.SetPointer(slots[i], at);
    }
    return WithPointers(b);
}

bool CameraSeeds(const std::string& dir)
{
    // Turns a float into the word with the same bits. A plain conversion to u32 would store 50 as
    // the integer 50 and not as the float 50.0.
    auto F = [](f32 f) { return std::bit_cast<u32>(f); };
    CameraSeedSpec chase, all, lookAt, orbit, zoom;
    chase.mode = {30};
    chase.entries = {0};
    all.mode = {30};
    all.entries = {0, 2, 3, 4, 1};
    // Counted from zero, index 3 is the entry of type 4 in the list above, so this seed looks
    // through a camera other than the first.
    all.cameraIndex = 3;
    lookAt.mode = {27, F(50), 3, 0, F(0), F(2), F(0), 5};
    // Word 3 of the mode record is written as 0 and then replaced by the pointer to the point, so
    // the two lines have to change together.
    lookAt.pointAt = 3;
    lookAt.entries = {0};
    orbit.mode = {28, F(60), F(12), F(5), F(0.8f), 0, 6, 0, F(1), F(1), F(1)};
    orbit.pointAt = 6;
    zoom.mode = {29, 0, 5};
    zoom.viewFormat = 2;
    zoom.entries = {0};
    bool ok = Put(dir, "chase", CameraSeed(chase));
    ok &= Put(dir, "every-entry", CameraSeed(all));
    ok &= Put(dir, "look-at", CameraSeed(lookAt));
    ok &= Put(dir, "orbit", CameraSeed(orbit));
    ok &= Put(dir, "zoom", CameraSeed(zoom));
    return ok;
}

// The weapons fuzz target's input: a list of creations (record pointer, kind
// 0 shot, 1 tracer, 2 rack weapon, place, velocity) and the records.
struct WeaponSeedThing {
    // WeaponsSeed writes a shot for 0, a tracer for 1 and a rack weapon for any other value. The
    // kind is also stored in the list entry, so the reader can tell which sort of record the
    // pointer names.
    u8 kind;
    Vector4 pos;
    Vector4 vel;
};

// A record laid as whole words on a 16-byte boundary (the seeds are in the host's order).
template <class T> u32 Raw(Blob& b, const T& r)
{
    // The record is copied word by word, so a size that isn't a multiple of 4 would lose its tail.
    // T can also be an array: taken by reference it keeps its full size, so two colour keys are
    // laid in one call.
    static_assert(sizeof(T) % 4 == 0);
    std::vector<u32> words(sizeof(T) / 4);
    memcpy(words.data(), &r, sizeof r);
    // The alignment comes before Words so that the returned offset is the record's own start and
    // not the start of the padding.
    b.Align(16);
    return b.Words(words);
}

// Writes the shot's record first, then the things it points to, and links them at the end by field
// offsets. Two of the arguments, collideMode and guidance, are just stored, while trailMode also
// decides the form of the trail spacing.
u32 WriteShot(Blob& b, u8 collideMode, u8 guidance, u8 trailMode, u8 drawMode)
{
    ProjectileInfo info{};
    info.draw = 1;
    info.drawMode = drawMode;
    info.collideMode = collideMode;
    info.trailMode = trailMode;
    info.guidance = guidance;
    info.impactOrient = 1;
    info.lifeBase = 900;
    info.lifeRange = 300;
    info.damageBase = 5;
    info.mass = 1.0f;
    info.proximityRadius = 2.0f;
    info.proximityInterval = 50;
    info.thrust = 40.0f;
    info.maxSpeed = 60.0f;
    info.holeSizeBase = 0.5f;
    info.holeLifeBase = 1500;
    info.holeTexture = 3;
    // These counts must match the keys laid below: two colours, at times 0 and 500, and one scale.
    info.colorKeys.count = 2;
    info.scaleKeys.count = 1;
    const u32 at = Raw(b, info);
    const u32 script = b.Words({0, 0});
    // The meaning of the two spacing words follows trailMode. In mode 2 they are the floats 1.5
    // and 0.5, in the other modes the integers 30 and 10, so the same bytes would be wrong for the
    // other case.
    const u32 spacing = trailMode == 2 ? b.Words({std::bit_cast<u32>(1.5f), std::bit_cast<u32>(0.5f)}) : b.Words({30, 10});
    b.Align(4);
    // Twelve floats in a row, this one and the eleven from the loop. The offset of the first
    // stands for the block, so nothing may be written between them.
    const u32 spread = b.F32(2.0f);
    for (f32 f : {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 30.0f, 5.0f, 0.0f, 0.0f, 10.0f, 2.0f})
        b.F32(f);
    SmartProjParams smart{};
    smart.delay = 20;
    smart.turnMax = 3.0f;
    smart.turnOut = 4.0f;
    smart.turnIn = 8.0f;
    smart.dropRange = 10.0f;
    smart.gain = 30.0f;
    smart.fov = 90.0f;
    smart.minRange = 1.0f;
    const u32 smartAt = Raw(b, smart);
    KeyColor colors[2] = {{{255, 0, 0, 255}, 0, 0, {}, 0.0f}, {{0, 0, 255, 128}, 0, 0, {}, 500.0f}};
    const u32 colorAt = Raw(b, colors);
    KeyScale scale{};
    scale.v = Vector4{1, 1, 1, 1};
    const u32 scaleAt = Raw(b, scale);
    const u32 colour = b.Words({0x80C0FFFFu});
    const u32 sprite = b.Words({5});
    // Offsets are used here instead of addresses, because the blob's storage can move as it grows.
    // For the colour and scale keys the count comes first, so their pointers lie 4 bytes into the
    // field.
    b.SetPointer(at + offsetof(ProjectileInfo, trailSpacing), spacing);
    // One small script serves the trail, the impact and the expiry alike, so three pointers in the
    // record hold the same offset.
    b.SetPointer(at + offsetof(ProjectileInfo, trailFx), script);
    b.SetPointer(at + offsetof(ProjectileInfo, impactFx), script);
    b.SetPointer(at + offsetof(ProjectileInfo, expireFx), script);
    b.SetPointer(at + offsetof(ProjectileInfo, spread), spread);
    b.SetPointer(at + offsetof(ProjectileInfo, smart), smartAt);
    b.SetPointer(at + offsetof(ProjectileInfo, colorKeys) + 4, colorAt);
    b.SetPointer(at + offsetof(ProjectileInfo, scaleKeys) + 4, scaleAt);
    b.SetPointer(at + offsetof(ProjectileInfo, holeColor), colour);
    b.SetPointer(at + offsetof(ProjectileInfo, sprite), sprite);
    return at;
}

// Writes a tracer with one colour key at the head and one at the tail. Each target is laid while
// the call's arguments are worked out, which is fine because the record is reached by offset and
// not by address.
u32 WriteTracer(Blob& b)
{
    TracerDef def{};
    def.shadeArg = 2;
    def.axis = 1;
    def.length = 1.0f;
    def.endLength = 0.2f;
    def.scrollSpeed = 3.0f;
    def.uvScale = 1.0f;
    def.fade = 0.5f;
    def.headColour.count = def.tailColour.count = 1;
    // Must match the three words laid for frames at the end of the function.
    def.numFrames = 3;
    const u32 at = Raw(b, def);
    KeyColor head{{250, 200, 100, 255}, 0, 0, {}, 0.0f}, tail{{0, 0, 50, 0}, 0, 0, {}, 0.0f};
    b.SetPointer(at + offsetof(TracerDef, headColour) + 4, Raw(b, head));
    b.SetPointer(at + offsetof(TracerDef, tailColour) + 4, Raw(b, tail));
    b.SetPointer(at + offsetof(TracerDef, frames), b.Words({4, 5, 6}));
    return at;
}

// Builds a chain of three records, an item that names a weapon that names an animation, and
// returns the item's offset. The animation is written first and the item last, so each link has
// its target ready.
u32 WriteRackWeapon(Blob& b, u8 aimMode)
{
    MotionAnim anim{};
    anim.fps = 30.0f;
    anim.hasIntro = anim.hasOutro = 1;
    anim.loopMode = MOTION_LOOP_WRAP;
    const u32 animAt = Raw(b, anim);
    // Each phase is a start and an end time as float bits, and the phases meet: 0 to 1, 1 to 8 and
    // 8 to 12. The plain 0 will do for the first start because 0.0 has all its bits clear.
    const u32 intro = b.Words({0, std::bit_cast<u32>(1.0f)});
    const u32 loop = b.Words({std::bit_cast<u32>(1.0f), std::bit_cast<u32>(8.0f)});
    const u32 outro = b.Words({std::bit_cast<u32>(8.0f), std::bit_cast<u32>(12.0f)});
    b.SetPointer(animAt + offsetof(MotionAnim, phases), intro);
    b.SetPointer(animAt + offsetof(MotionAnim, phases) + 4, loop);
    b.SetPointer(animAt + offsetof(MotionAnim, phases) + 8, outro);
    WeaponInfo w{};
    w.ammo = 10;
    w.ammoPerShot = 1;
    w.maxAmmo = 20;
    w.aimMode = aimMode;
    w.aimLimit = 20;
    w.aimBone = 3;
    const u32 weapon = Raw(b, w);
    b.SetPointer(weapon + offsetof(WeaponInfo, anim), animAt);
    ItemRecord item{};
    item.radius = 1.0f;
    const u32 at = Raw(b, item);
    b.SetPointer(at + offsetof(ItemRecord, weapon), weapon);
    return at;
}

// The four mode arguments hold for the whole seed: each shot in it gets the same collide, guidance
// and trail modes. To compare modes, write separate seeds. List entries are 32 bytes, made of a
// pointer word, the kind, three zeros and six floats.
std::vector<u8> WeaponsSeed(const std::vector<WeaponSeedThing>& things, u8 collideMode, u8 guidance, u8 trailMode,
                            u8 aimMode)
{
    Blob b;
    b.U32(u32(things.size()));
    std::vector<u32> slots;
    for (const WeaponSeedThing& t : things) {
        slots.push_back(b.U32(0));
        b.U8(t.kind);
        b.Zeros(3);
        for (f32 f : {t.pos.x, t.pos.y, t.pos.z, t.vel.x, t.vel.y, t.vel.z})
            b.F32(f);
    }
    for (size_t i = 0; i < things.size(); i++) {
        const u8 k = things[i].kind;
        // A shot's draw mode comes from its place in the list, so two shots in a row differ. In
        // "burst-into-floor" the first shot gets 0 and the second 1.
        b.SetPointer(slots[i], k == 0 ? WriteShot(b, collideMode, guidance, trailMode, u8(i & 1))
                               : k == 1 ? WriteTracer(b)
                                        : WriteRackWeapon(b, aimMode));
    }
    return WithPointers(b);
}

bool WeaponsSeeds(const std::string& dir)
{
    // The first shot starts 6 up and moves down at 30, so it meets a floor at height 0 in about a
    // fifth of a second if nothing slows it. The second moves level, and the tracer has no
    // velocity.
    const WeaponSeedThing down{0, {10, 6, 10, 1}, {0, -30, 5, 0}}, along{0, {5, 1, 5, 1}, {0, 0, 40, 0}},
        streak{1, {8, 2, 8, 1}, {}}, rack{2, {6, 1, 6, 1}, {12, 0, 0, 0}};
    bool ok = true;
    ok &= Put(dir, "burst-into-floor", WeaponsSeed({down, along, streak}, 0, 0, 1, 0));
    // The four numbers are collide mode, guidance, trail mode and aim mode. The trail mode of 2
    // makes this the one seed whose trail spacing is laid as floats.
    ok &= Put(dir, "homing-by-distance", WeaponsSeed({along, down, streak}, 3, 1, 2, 0));
    ok &= Put(dir, "sticky-aimed", WeaponsSeed({down, along}, 6, 3, 0, 0));
    ok &= Put(dir, "rack-and-shots", WeaponsSeed({rack, down, rack, streak}, 1, 2, 1, 2));
    ok &= Put(dir, "rack-manual", WeaponsSeed({rack}, 0, 0, 0, 1));
    return ok;
}

// The creature fuzz target's input begins with the harness it feeds: even the
// creatures' own, odd the pod and drone one.
std::vector<u8> Harness(u8 which, std::vector<u8> input)
{
    // The vector is taken by value, so the caller's copy stays as it was. The byte goes in front,
    // so each offset in the harness's own input is one less than in the file.
    input.insert(input.begin(), which);
    return input;
}

// The creature harness's input: four volume record slots, a tile's
// creature record slot, the camera's speed and a list of creatures, then the
// records: creature records with a chain skeleton, volumes with linked nodes.
u32 WriteCreatureModel(Blob& b, u32 bones, u8 maxLoops)
{
    // A motion with a loop phase and no intro or outro. The phase pointer set below is the second
    // of the three, at 4 bytes into phases; the first and third stay null.
    MotionAnim anim{};
    anim.fps = 30.0f;
    anim.loopMode = MOTION_LOOP_WRAP;
    anim.maxLoops = maxLoops;
    const u32 at = Raw(b, anim);
    b.SetPointer(at + offsetof(MotionAnim, phases) + 4, b.Words({0, std::bit_cast<u32>(10.0f)}));
    CreatureSkeleton skel{};
    skel.numBones = bones;
    const u32 skelAt = Raw(b, skel);
    u32 nodes = 0;
    for (u32 i = 0; i < bones; i++) {
        // The bones form a chain: each one but the last has a 1 in the byte after its offset, and
        // each one but the first lies 1 above the bone before it. With five bones the bytes are 1,
        // 1, 1, 1, 0.
        const AnimNode n{{0, 0, 0, 1}, {0, i ? 1.0f : 0.0f, 0}, u8(i + 1 < bones ? 1 : 0), 0, 1, 0};
        const u32 nodeAt = Raw(b, n);
        // Keeps the first node's offset, which stands for the whole array. Raw starts each node on
        // a 16-byte boundary, so the nodes lie without gaps only while the size of AnimNode is a
        // multiple of 16.
        nodes = i ? nodes : nodeAt;
    }
    b.SetPointer(skelAt + offsetof(CreatureSkeleton, nodes), nodes);
    b.SetPointer(at + offsetof(MotionAnim, skeleton), skelAt);
    return at;
}

u32 WriteCreatureInfo(Blob& b, u32 bones, u32 numAnims)
{
    // Two models are shared by the animation entries, one with a loop limit of 0 and one with a
    // limit of 1. Sharing them keeps the seed small however many entries are asked for.
    const u32 walk = WriteCreatureModel(b, bones, 0), once = WriteCreatureModel(b, bones, 1);
    CreatureInfo info{};
    info.health = 50;
    info.numAnims = numAnims;
    info.numDeathAnims = 1;
    info.dropType = 3;
    const u32 at = Raw(b, info);
    u32 first = 0;
    for (u32 i = 0; i < numAnims; i++) {
        CreatureAnimEntry e{};
        e.forward = 0.3f;
        // A few entries stand out by index: 6 moves sideways, and 15 has a lift of 20 and an
        // impulse. The caller has to ask for at least 16 entries, or the last of these is never
        // made.
        e.side = i == 6 ? 0.2f : 0.0f;
        e.lift = i == 15 ? 20.0f : 0.0f;
        e.start = 2.0f;
        e.end = 8.0f;
        e.impulse = i == 15 ? 1 : 0;
        const u32 entry = Raw(b, e);
        first = i ? first : entry;
        // The model pointer is the entry's first word, so the entry's own offset is used as the
        // slot. Entries 8, 9, 14 and 15 get the model that is limited to one loop.
        b.SetPointer(entry, i == 8 || i == 9 || i == 14 || i == 15 ? once : walk);
    }
    b.SetPointer(at + offsetof(CreatureInfo, anims), first);
    const u32 death = Raw(b, CreatureAnimEntry{});
    b.SetPointer(death, once);
    b.SetPointer(at + offsetof(CreatureInfo, deathAnims), death);
    // The list's count of 3 must match the array below. Its parts are numbered 1 to 3 in one field
    // and alternate 0, 1, 0 in another.
    const u32 list = Raw(b, DamagePartList{3, 0});
    std::array<DamagePart, 3> made{};
    for (u16 i = 0; i < 3; i++)
        made[i] = DamagePart{0, u8(i & 1), 0, u16(i + 1), 0, 0, 0, 0, 0, 0};
    const u32 parts = Raw(b, made);
    b.SetPointer(list + offsetof(DamagePartList, parts), parts);
    b.SetPointer(at + offsetof(CreatureInfo, damageParts), list);
    return at;
}

// Writes the nodes, joins them in a ring, then adds the pointer table, the one-entry creature list
// and the volume record that names them. info is the offset of a creature record already in the
// blob, so several volumes can share one.
u32 WriteCreatureVolume(Blob& b, u32 info, Vector4 at, u32 numNodes, u32 maxAlive)
{
    std::vector<u32> nodes;
    for (u32 i = 0; i < numNodes; i++) {
        CreatureNode n{};
        // The nodes zigzag: each is 10 further along x, and the odd ones are 5 further along z.
        // From (20, 20) three nodes stand at (20, 20), (30, 25) and (40, 20).
        n.pos = {at.x + 10.0f * f32(i), at.y, at.z + 5.0f * f32(i % 2), 1.0f};
        // The third node is switched off but stays in the ring and the table, so its neighbours
        // still link to it.
        n.enabled = i != 2;
        n.numLinks = numNodes > 1 ? 2 : 0;
        nodes.push_back(Raw(b, n));
    }
    // This needs a second pass, because the first node links to the last, whose offset isn't known
    // while the nodes are being written. Of three nodes, node 0 links to 1 and 2. A single node
    // gets no links, in line with its count of 0.
    for (u32 i = 0; i < numNodes && numNodes > 1; i++) {
        const u32 links = b.Words({0, 0});
        b.SetPointer(links, nodes[(i + 1) % numNodes]);
        b.SetPointer(links + 4, nodes[(i + numNodes - 1) % numNodes]);
        b.SetPointer(nodes[i] + offsetof(CreatureNode, links), links);
    }
    // The volume names its nodes through a table of pointers, so the nodes needn't lie side by
    // side; the table is laid as zeros and then filled in.
    const u32 table = b.Words(std::vector<u32>(numNodes, 0));
    for (u32 i = 0; i < numNodes; i++)
        b.SetPointer(table + 4 * i, nodes[i]);
    const u32 infos = b.Words({0});
    b.SetPointer(infos, info);
    const u32 list = Raw(b, CreatureList{1, 0});
    b.SetPointer(list + offsetof(CreatureList, infos), infos);
    CreatureVolumeInfo v{};
    v.maxAlive = maxAlive;
    v.numNodes = numNodes;
    const u32 vAt = Raw(b, v);
    b.SetPointer(vAt + offsetof(CreatureVolumeInfo, creatures), list);
    b.SetPointer(vAt + offsetof(CreatureVolumeInfo, nodes), table);
    return vAt;
}

struct CreatureSeedThing {
    // The fourth component isn't written to the seed. With a pointer word, four floats and four
    // bytes, an entry in the list takes 24 bytes.
    Vector4 pos;
    f32 heading;
    s8 stickX, stickY;
    u8 buttons, combo;
};

// The head is 28 bytes: four volume slots, the tile's slot, the camera speed and the count of
// creatures. The list follows it, then the records. A slot that isn't used stays a null pointer.
std::vector<u8> CreatureSeed(u32 volumes, bool tile, f32 cameraSpeed, const std::vector<CreatureSeedThing>& things)
{
    Blob b;
    std::vector<u32> volumeSlots;
    for (u32 i = 0; i < 4; i++)
        volumeSlots.push_back(b.U32(0));
    const u32 tileSlot = b.U32(0);
    b.F32(cameraSpeed);
    b.U32(u32(things.size()));
    std::vector<u32> slots;
    for (const CreatureSeedThing& t : things) {
        slots.push_back(b.U32(0));
        for (f32 f : {t.pos.x, t.pos.y, t.pos.z, t.heading})
            b.F32(f);
        // The sticks are signed but are stored as plain bytes, so -60 is written as 196 and has to
        // be read back as a signed value.
        b.U8(u8(t.stickX));
        b.U8(u8(t.stickY));
        b.U8(t.buttons);
        b.U8(t.combo);
    }
    // One creature record with five bones and 16 animations serves the volumes, the tile and each
    // creature in the list.
    const u32 info = WriteCreatureInfo(b, 5, 16);
    // The head has four slots, so a larger number is cut to four. Volume i stands at x = 20 + 100
    // * i and has 3 + i nodes, so the four have 3, 4, 5 and 6.
    for (u32 i = 0; i < volumes && i < 4; i++)
        b.SetPointer(volumeSlots[i], WriteCreatureVolume(b, info, {20.0f + 100.0f * f32(i), 0.1f, 20.0f, 1.0f}, 3 + i, 4));
    if (tile)
        b.SetPointer(tileSlot, info);
    for (u32 slot : slots)
        b.SetPointer(slot, info);
    return WithPointers(b);
}

bool CreatureSeeds(const std::string& dir)
{
    const CreatureSeedThing walker{{10, 0.1f, 10, 1}, 0.5f, 0, 127, 4, 0}, turner{{20, 3, 15, 1}, -1.0f, 90, -60, 0, 0},
        shooter{{30, 0.1f, 30, 1}, 2.0f, 0, 0, 1, 3}, dropper{{15, 0.1f, 25, 1}, 0.0f, 0, 0, 0, 18};
    bool ok = true;
    ok &= Put(dir, "walkers-volumes-tile", Harness(0, CreatureSeed(4, true, 4.0f, {walker, turner})));
    // The creature list is empty and the tile slot null here, so the creature record is reached
    // through the two volumes alone.
    ok &= Put(dir, "volumes-only", Harness(0, CreatureSeed(2, false, 2.5f, {})));
    ok &= Put(dir, "combos-and-gibs", Harness(0, CreatureSeed(1, false, 0.0f, {shooter, dropper, walker})));
    return ok;
}

// The pod and drone harness's input: a head (the key-frame file's size,
// the stick, the release period, which things), the key-frame file, then the
// blob whose first three words name the pod's placement, the creature's data
// record and the drone's record.
std::vector<u8> PodDroneSeed(u8 what, s8 stickX, s8 stickY, u8 releaseEvery, const std::vector<u8>& ani, u8 dropType)
{
    // The head is 8 bytes and the last two stay 0. The key-frame file follows at byte 8, and its
    // stored size is what tells where the blob begins.
    std::vector<u8> seed(8);
    // The size is held in 16 bits, so the key-frame file must be shorter than 65536 bytes; a
    // longer one would be stored with a wrong size and split the seed in the wrong place.
    const u16 aniSize = u16(ani.size());
    memcpy(seed.data(), &aniSize, 2);
    seed[2] = u8(stickX);
    seed[3] = u8(stickY);
    seed[4] = releaseEvery;
    seed[5] = what;
    seed.insert(seed.end(), ani.begin(), ani.end());
    Blob b;
    // Calls inside braces are evaluated from left to right, so the three slots are sure to be the
    // blob's words 0, 1 and 2. The three records are written whatever the what argument says.
    const u32 slots[3] = {b.U32(0), b.U32(0), b.U32(0)};
    b.SetPointer(slots[0], PodDroneWriter::WritePodInfo(b, 0));
    b.SetPointer(slots[1], PodDroneWriter::WriteCreatureDrop(b, 20, 500, dropType));
    b.SetPointer(slots[2], DestructibleWriter::Write(b, PodDroneWriter::DroneBody()));
    const std::vector<u8> rest = WithPointers(b);
    seed.insert(seed.end(), rest.begin(), rest.end());
    return seed;
}

bool PodDroneSeeds(const std::string& dir)
{
    const std::vector<u8> ani = PodDroneWriter::AniFile(2.5f);
    // The first argument is a set of bits, going by the seeds: 1 for the pod, 2 for the drone and
    // 3 for both. It is separate from the harness number 1, which is the same for the three seeds.
    bool ok = Put(dir, "pod-and-drone", Harness(1, PodDroneSeed(3, 40, 100, 30, ani, 7)));
    ok &= Put(dir, "pod-counts-down", Harness(1, PodDroneSeed(1, 0, 0, 1, ani, 3)));
    // Passes three bytes as the whole key-frame file, to see how a file cut off this early is
    // handled.
    ok &= Put(dir, "drone-short-keyframes", Harness(1, PodDroneSeed(2, -127, 127, 0, {1, 2, 3}, 0)));
    return ok;
}

bool ThingsSeeds(const std::string& dir)
{
    using DestructibleWriter::Crate;
    ThingSeed falling, spinning, hull, standing, timed, mover;
    // Each thing starts from the same crate, and the lines below change just what sets it apart.
    // This has to come first, as it would overwrite the changes made to spec.
    falling.spec = spinning.spec = hull.spec = standing.spec = timed.spec = mover.spec = Crate();
    spinning.pos = {20, 8, 12, 1};
    spinning.spin = {4, 1, 2, 0};
    hull.spec.type = 1;
    hull.pos = {30, 6, 30, 1};
    standing.pool = 0;
    standing.moveType = 0;
    standing.pos = {10, 0.5f, 20, 1};
    timed.pool = 0;
    timed.moveType = 0;
    timed.pos = {25, 0.5f, 20, 1};
    timed.spec.deathTime = 200;
    timed.spec.debris = {9};
    timed.spec.endFx = {8};
    // A move type of 1 goes together with a track and a speed here; the other things have neither.
    mover.moveType = 1;
    mover.track = true;
    mover.speed = 0.5f;
    bool ok = Put(dir, "crates", ThingsSeed({falling, spinning, hull, standing, timed}));
    ok &= Put(dir, "mover", ThingsSeed({mover, falling}));
    std::vector<ThingSeed> shapes;
    for (u8 type : {0, 1, 2, 3, 4, 6, 7, 9}) {
        ThingSeed s;
        s.spec.type = type;
        s.spec.spheres = {{{0, 0.5f, 0, 1}, 0.5f}};
        // Odd types take pool 10 with move type 2 and even types pool 3 with move type 0, so the
        // shapes are split between both. At x = 4 + 4 * type they stand at least 4 apart, from 4
        // for type 0 to 40 for type 9.
        s.pool = type & 1;
        s.moveType = type & 1 ? 2 : 0;
        s.pos = {4.0f + 4.0f * type, 3, 8, 1};
        shapes.push_back(s);
    }
    ok &= Put(dir, "shapes", ThingsSeed(shapes));
    ThingSeed item;
    item.pool = 2;
    item.pos = {12, 2, 12, 1};
    // The same item is listed twice, and ThingsSeed writes a separate record with its own slaves
    // for each.
    ok &= Put(dir, "items-with-slaves", ThingsSeed({item, standing, item}));
    return ok;
}

// A menu chain the start shortcut searches: title, options, a world select
// of progression 4, a car select (a pane holding screen 2, whose text lists
// its cars), the item select.
bool StartMenuSeed(const std::string& dir)
{
    using ScriptBuilder::Event;
    using ScriptBuilder::Object;
    using ScriptBuilder::Screen;
    // Makes an event that leads to a screen already written, given by its offset. The action is 1
    // unless another is passed, as for the title's second row.
    auto go = [](u32 target, u8 action = 1) {
        Event e;
        e.action = action;
        e.target = target;
        return e;
    };
    auto row = [](const char* text, std::vector<Event> events) {
        Object o;
        o.type = IFACE_DEF_TEXT;
        o.text = text;
        o.active = 1;
        o.record = 1;
        o.events = std::move(events);
        return o;
    };
    PackWriter::Blob b;
    // This word is reserved first so that it lies at the start of the blob, and it is filled in
    // last. The screens are written backwards, from the item select to the title, because an event
    // needs the offset of the screen it leads to.
    const u32 root = b.U32(0);
    Screen item;
    item.id = 3;
    item.objects = {row("Item", {})};
    const u32 itemAt = ScriptBuilder::Write(b, item);
    Screen cars;
    cars.id = 2;
    cars.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 9, 1}, ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 9, 4}};
    cars.objects = {row("Vehicle", {go(itemAt)})};
    cars.events = {go(itemAt)};
    const u32 carsAt = ScriptBuilder::Write(b, cars);
    Screen pane;
    pane.id = 8;
    Object child;
    child.type = IFACE_DEF_CHILD;
    child.role = 3;
    // The pane has no way on of its own: the car select hangs from it as a child, so a search must
    // go down into children to find the rows that lead to the item select.
    child.child = carsAt;
    pane.objects = {child};
    const u32 paneAt = ScriptBuilder::Write(b, pane);
    Screen world;
    world.id = 7;
    world.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 3, 0}};
    Event pick;
    pick.action = 15;
    pick.args = {IfaceVarValue{0, 0, 4}, IfaceVarValue{1, 0, 0}};
    // The row sets the world before it moves on, so the order of the two events matters. The
    // options row below is built the same way, with its action ahead of the move.
    world.objects = {row("World", {pick, go(paneAt)})};
    const u32 worldAt = ScriptBuilder::Write(b, world);
    Screen options;
    options.id = 6;
    options.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 9, 2}};
    Event set;
    set.action = 11;
    ScriptBuilder::Action code;
    code.type = 2;
    code.code = 303;
    code.value = IfaceVarValue{1, 0, 0};
    set.actions = {code};
    options.objects = {row("Go", {set, go(worldAt)})};
    const u32 optionsAt = ScriptBuilder::Write(b, options);
    Screen title;
    title.id = 1;
    // Two rows lead to the same options screen by different actions, 1 and 31, so the search meets
    // two ways out of the title.
    title.objects = {row("Joyride", {go(optionsAt)}), row("Open", {go(optionsAt, 31)})};
    b.SetPointer(root, ScriptBuilder::Write(b, title));
    return Put(dir, "start-menus", WithPointers(b));
}

// Interface screens: word 0 is the header's handle, the screen follows.
// An objective (type, done flags, value, time, code variable and argument,
// text|done text) before a screen whose dialog plays with a picture and texts.
bool RulesSeeds(const std::string& dir)
{
    using ScriptBuilder::DialogChar;
    using ScriptBuilder::DialogEntry;
    using ScriptBuilder::Object;
    using ScriptBuilder::Screen;
    auto objective = [](u8 type, u8 done, f32 value, f32 time, u32 code, u32 arg, const std::string& texts) {
        std::vector<u8> o{type, done};
        auto word = [&](const void* p) { o.insert(o.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + 4); };
        word(&value);
        word(&time);
        word(&code);
        word(&arg);
        o.insert(o.end(), texts.begin(), texts.end());
        // The length goes in front last, when the size is known, and doesn't count itself. The
        // fixed fields take 18 bytes, so the texts may be at most 237 long. For "Laps ##/##|Done
        // ##", 18 characters, the byte is 36.
        o.insert(o.begin(), u8(o.size()));
        return o;
    };
    // Puts the objective before the screen's pointer form. The head's first byte tells how far to
    // skip to reach the pointer count.
    auto seed = [&](const char* name, std::vector<u8> head, const Screen& s) {
        PackWriter::Blob b;
        const u32 root = b.U32(0);
        b.SetPointer(root, ScriptBuilder::Write(b, s));
        const std::vector<u8> screen = WithPointers(b);
        head.insert(head.end(), screen.begin(), screen.end());
        return Put(dir, name, head);
    };
    // Returns a copy with a single state. The objects on the talk screen go through here, so the
    // definitions above them don't have to set one each.
    auto shown = [](Object o) {
        o.states = {ScriptBuilder::State{1}};
        return o;
    };
    DialogChar ann;
    ann.idle = {{1}};
    ann.talk = {{20, 21}, {22}};
    ann.special = {{30}, {31, 32}};
    ann.valueA = "Ann";
    ann.valueB = "pilot";
    ann.hasColor = true;
    ann.color = 0xFF8040FF;
    ann.hasQuad = true;
    ann.quad = Vector4{1, 1, 1, 1};
    // Copied after ann is complete, so Bo has the same idle and talk frames, colour and quad. Bo's
    // special list is then emptied, which gives the dialog one speaker with special frames and one
    // without.
    DialogChar bo = ann;
    bo.valueA = "Bo";
    bo.special = {};
    Object picture;
    picture.role = 34;
    picture.id = 1;
    Object speech;
    speech.type = IFACE_DEF_TEXT;
    speech.role = 33;
    speech.color = {KeyColor{{1, 2, 3, 4}, 0, 0, {}, 0.0f}};
    speech.scale = {KeyScale{}};
    Object name;
    name.type = IFACE_DEF_TEXT;
    name.role = 35;
    name.id = 1;
    Object title = name;
    title.role = 36;
    Object dialog;
    dialog.type = IFACE_DEF_DIALOG;
    dialog.chars = {ann, bo};
    DialogEntry first;
    first.id = 1;
    first.chr = 0;
    first.time = 400;
    // This goes with speaker 0, Ann, who has special lists. The second entry is a copy for Bo and
    // sets it back to 0, since Bo has none.
    first.special = 1;
    first.specialKey = 1;
    first.soundName = "FK_talk";
    first.soundID = 1;
    DialogEntry second = first;
    second.chr = 1;
    second.special = 0;
    second.text = "";
    second.soundID = 2;
    // Keeps the defaults apart from its time, so it has no sound name set, unlike the two entries
    // before it.
    DialogEntry third;
    third.time = 200;
    dialog.dialog = {first, second, third};
    Screen talk;
    talk.id = 40;
    talk.objects = {shown(picture), shown(speech), shown(name), shown(title), shown(dialog)};
    bool ok = seed("laps-and-a-talk", objective(1, 0, 7.0f, 0.0f, 0, 0, "Laps ##/##|Done ##"), talk);
    ok &= seed("time-done", objective(2, 3, 0.0f, 75000.0f, 0, 0, "Time #####|All done in #####"), talk);
    // The text is 60 marks in a row with no bar, so there is no separate done text and far more
    // places than the other texts give a number. The length byte comes to 78.
    ok &= seed("code-long", objective(3, 1, 0.0f, 0.0f, 401, 1, std::string(60, '#')), talk);
    return ok;
}

bool IfaceSeeds(const std::string& dir)
{
    using ScriptBuilder::Object;
    using ScriptBuilder::Screen;
    // Writes the screens in order and points the root at the last one. Screens that are referred
    // to by others must come earlier in the list, and the one to open has to be last.
    auto seed = [&](const char* name, const std::vector<Screen>& screens) {
        PackWriter::Blob b;
        const u32 root = b.U32(0);
        u32 last = 0;
        for (const Screen& s : screens)
            last = ScriptBuilder::Write(b, s);
        b.SetPointer(root, last);
        return Put(dir, name, WithPointers(b));
    };
    Screen every;
    every.id = 20;
    every.mode = 2;
    every.objects = ScriptBuilder::EveryKind();
    // The first object gets two events, one left at its defaults and one filled in, so that
    // reading a list with more than one event is tried as well.
    every.objects[0].events = {ScriptBuilder::Event{}, ScriptBuilder::Event{IFACE_EVENT_START, 0, 1, 0, -1}};
    every.events = {ScriptBuilder::Event{IFACE_EVENT_TIMEOUT, 500}};
    ScriptBuilder::Var code;
    code.type = IFACE_VAR_CODE;
    code.code = 412;
    code.max = 9;
    // The argument is marked as a variable here instead of a plain value, while the constant
    // beside it in the list covers the simpler case.
    code.argIsVar = true;
    every.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 1, 0, 5, 3}, code, ScriptBuilder::Var{IFACE_VAR_SELECTED},
                  ScriptBuilder::Var{IFACE_VAR_WORLD}};
    bool ok = seed("every-kind", {every});

    Screen child;
    child.id = 30;
    child.objects.resize(2);
    Screen parent;
    parent.id = 31;
    parent.objects.resize(4);
    parent.objects[0].anchor = 2;
    parent.objects[1].type = IFACE_DEF_CHILD_SYNC;
    parent.objects[2].type = IFACE_DEF_CHILD;
    parent.objects[2].role = 3;
    parent.objects[2].input = 2;
    parent.objects[3].type = IFACE_DEF_CHILD;
    parent.objects[3].role = 32;
    // The child is written first, one word after the root word.
    PackWriter::Blob probe;
    // The probe has to repeat what seed does, a root word and then the child, so that the child
    // gets the same offset in both blobs. Anything written ahead of the child in one must be
    // written in the other too.
    probe.U32(0);
    const u32 childAt = ScriptBuilder::Write(probe, child);
    // The three kinds of child object share the one child screen. Object 0 is left out because it
    // isn't a child and is there for its anchor.
    for (u32 i = 1; i < 4; i++)
        parent.objects[i].child = childAt;
    ok &= seed("children", {child, parent});
    ok &= StartMenuSeed(dir);
    // testland's title menu, which the menu patcher recognises, with the screens it leads to.
    PackWriter::Blob title;
    const u32 titleRoot = title.U32(0);
    // The screens are written into the same blob that holds the root word, so the offset returned
    // is valid for it. The word is reserved first to keep it at offset 0.
    title.SetPointer(titleRoot, Testland::TitleMenuScript(title));
    ok &= Put(dir, "testland-main-menu", WithPointers(title));
    // Selection screens the content widening stretches.
    ok &= seed("content-car-select", {ContentScreens::CarSelect()});
    ok &= seed("content-world-select", {ContentScreens::WorldSelect()});
    return ok;
}

// The fonts target's input: fonts (texture, width, case mode, cell sizes and
// spacing), then operations on strings read from the same bytes.
struct FontSeed {
    std::vector<u8> bytes;
    // The other methods all come down to this one, so the seed is a plain run of bytes with no
    // padding. The order of the calls is the format.
    void U8(u8 v) { bytes.push_back(v); }
    void U16(u16 v)
    {
        // The low byte goes first whatever the host, so 256 becomes the bytes 0 and 1.
        U8(u8(v));
        U8(u8(v >> 8));
    }
    // Takes the number in 64ths, so 64 means 1.0 and 16 * 64 means 16. It is written as three
    // bytes: the 3, then the value low byte first. The largest number that fits is just under 512.
    void F(s16 sixtyfourths)
    {
        U8(3); // a plain value
        U16(u16(sixtyfourths));
    }
    void Text(const std::string& t)
    {
        // The length is one byte, so a text may have at most 255 characters. A longer one would
        // leave its tail to be read as operations.
        U8(u8(t.size()));
        for (char c : t)
            U8(u8(c));
    }
    // A font takes 13 bytes: one for the texture, two for the width, one for the case mode and
    // three for each of the measures.
    void Font(u8 tex, u16 width, u8 caseMode, s16 w, s16 h, s16 spacing)
    {
        U8(tex);
        U16(width);
        U8(caseMode);
        F(w);
        F(h);
        F(spacing);
    }
};

bool FontsSeeds(const std::string& dir)
{
    bool ok = true;
    {
        FontSeed s; // two fonts, a line, a scaled line and a measure
        // The number of fonts comes first and must match the Font calls that follow, since nothing
        // marks where the fonts end and the operations begin.
        s.U8(2);
        s.Font(0, 256, 1, 16 * 64, 16 * 64, 10 * 64);
        s.Font(1, 128, 0, 8 * 64, 12 * 64, 8 * 64);
        // The commas here are operators, which run from left to right, so the bytes are laid in
        // the order written. Arguments of one call would have no such promise.
        s.U8(0), s.U8(0), s.Text("Hello, world"), s.F(100 * 64), s.F(50 * 64), s.U8(2), s.F(64);
        s.U8(1), s.U8(1), s.Text("abc 123"), s.F(128), s.F(64), s.F(0), s.F(0), s.U8(0), s.F(0);
        s.U8(3), s.U8(0), s.Text("MEASURE me"), s.F(2 * 64);
        ok &= Put(dir, "lines", s.bytes);
    }
    {
        FontSeed s; // a paragraph with bars, a limit and a narrow box
        s.U8(1);
        s.Font(3, 256, 3, 16 * 64, 16 * 64, 10 * 64);
        s.U8(4), s.U8(0), s.U8('A'), s.F(20 * 64), s.F(3 * 64);
        // The bar in the text and the limit of 14 are tried together with a box 60 wide. At a
        // spacing of 10 that leaves room for about six letters a line.
        s.U8(2), s.U8(0), s.Text("ONE TWO|THREE FOUR FIVE SIX"), s.U16(14), s.U8(1), s.F(64), s.F(64), s.U8(0), s.F(0),
            s.F(0), s.F(0), s.F(60 * 64), s.F(200 * 64), s.F(4 * 64);
        s.U8(5), s.U8(0);
        ok &= Put(dir, "paragraph", s.bytes);
    }
    {
        FontSeed s; // seventeen textures, a texture without width
        s.U8(17);
        // Each font names a texture of its own, 0 to 16. Texture 5 has a width of 0, and the case
        // mode runs through 0 to 4 in turn.
        for (u8 t = 0; t < 17; t++)
            s.Font(t, t == 5 ? 0 : 64, u8(t % 5), 8 * 64, 8 * 64, 6 * 64);
        // The id of 255 lies far beyond the 17 fonts defined above, so the lookup has to cope with
        // a font that isn't there.
        s.U8(0x10), s.U8(0xFF), s.Text("bad id"), s.F(0), s.F(0), s.U8(0), s.F(0);
        ok &= Put(dir, "full-table", s.bytes);
    }
    return ok;
}

bool TriggerSeeds(const std::string& dir)
{
    using namespace ScriptWriter;
    bool ok = true;
    // A level start that starts a timer and plays a print, a timer check that ends the level.
    const Script start{TRIGGER_LEVEL_START, {}, {{TRIGGER_TRUE, {}}}, {
        {ACTION_TIMER_CHANGE_MODE, {{1, 11, 0}}, 0, 1},
        {ACTION_PRINT_DEBUG_STRING, {{0, 0, 0}}, 100},
        {ACTION_PAUSE_TAC_SYSTEM, {{TAC_TOGGLE}}, 30}}};
    // This trigger has no conditions, just an empty list, where the start trigger above has one
    // that is true. Both go into the same seed, so the start's timer and the check on it meet.
    const Script check{TRIGGER_TIMER_VALUE_CHECK, {{0, 0, 0, TAC_LESS_EQUAL}}, {}, {{ACTION_ROUND_COMPLETE, {{1}}}}};
    ok &= Put(dir, "level-start", TriggerSeed({start, check}, 16));
    // Events with lists, an in-air trigger with else actions, conditions under every mode.
    const Script killed{TRIGGER_VEHICLE_KILLED, {{1, 0}}, {}, {{ACTION_RESET_GAME_ROUND, {{1, 0, 1}}, 0, 2}}};
    const Script pickup{TRIGGER_ITEM_PICKUP, {{1, 0, 1, 0}}, {}, {{ACTION_NAV_POINT_CHANGE_MODE, {{1, 1, 0}}}}};
    const Script air{TRIGGER_PLAYER_VEHICLE_IN_AIR, {{0, 10, 0}}, {}, {{ACTION_SPEAKER_CHANGE_MODE, {}}},
                     {{ACTION_MISSION_OBJ_CHANGE_MODE, {{2, 1, 0}}}}};
    // The empty braces after the actions stand for the else actions. They can't be dropped,
    // because the condition mode comes after them.
    const Script modes{TRIGGER_GAME_ROUNDS_COMPLETE, {}, {{TRIGGER_TRUE, {}}, {TRIGGER_CREATURE_KILLED, {}}},
                       {{ACTION_LOAD_INTERFACE_PACK, {{3, 0x00415A5Au}}}}, {}, TRIGGER_COND_NOT_ALL};
    // Uses 33 ms frames where the other two seeds use 16, so the first word is 0x2104 for the four
    // scripts.
    ok &= Put(dir, "events", TriggerSeed({killed, pickup, air, modes}, 33));
    // The finish line online play copies.
    const Script finish{TRIGGER_AIRBOX_ENTERED, {{1, 0, 1, 0}}, {}, {
        {ACTION_VEHICLE_CHANGE_CONTROL, {{TAC_LOCK_CONTROL, 0, 1, 0}}},
        {ACTION_ROUND_COMPLETE, {{1}}},
        {ACTION_VARIABLE_CHANGE_VALUE, {{TAC_ADD, 1, 0, 2, 1, 0}}}}};
    ok &= Put(dir, "finish", TriggerSeed({finish}, 16));
    return ok;
}

bool DrawGeometrySeeds(const std::string& dir)
{
    using namespace GeomWriter;
    bool ok = true;
    {
        Model m;
        // Each model here has as many distances as levels, two in this one. Add a level and a
        // distance has to be added too.
        m.distances = {50, 200};
        Level fine = CubeLevel(GROUP_LIT, 1);
        for (u16 f : {u16(0), u16(GROUP_BLENDED), u16(GROUP_ENVMAP_ONLY | GROUP_ENVMAP_PASS), u16(GROUP_WIREFRAME)}) {
            // Copies the first group by value and changes the copy, so the lit group stays as it
            // was and the new groups share its geometry. A reference would not do, since push_back
            // can move the groups.
            Group g = fine.groups[0];
            g.flags = f;
            // Scrolling is set on the plain group alone, so the blended, environment-mapped and
            // wireframe groups differ from it by more than their flags.
            g.scroll = f == 0;
            fine.groups.push_back(g);
        }
        m.levels = {fine, CubeLevel(0, 2)};
        Blob b;
        Write(b, m);
        ok &= Put(dir, "cube-two-levels", WithPointers(b));
    }
    {
        Model m;
        m.distances = {0.0f};
        m.levels = {ShadowBoxLevel()};
        Blob b;
        Write(b, m);
        ok &= Put(dir, "shadow", WithPointers(b));
    }
    {
        Model m;
        m.distances = {0.0f};
        Level skinned = CubeLevel(GROUP_LIT, 1);
        // Two of the eight counts are used, with 4 each. The rest are 0, which leaves them without
        // bones.
        skinned.boneCounts = {4, 4, 0, 0, 0, 0, 0, 0};
        m.levels = {skinned};
        Blob b;
        Write(b, m);
        ok &= Put(dir, "skinned", WithPointers(b));
    }
    return ok;
}

} // namespace Seeds
