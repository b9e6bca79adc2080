// make-seeds -- writes the seed inputs of the pack, loader, cache, geometry,
// collision and movie fuzz targets from the same builders the tests use, into
// FOLDER/pack, FOLDER/loader, FOLDER/qdl, FOLDER/geometry, FOLDER/collision,
// FOLDER/motion, FOLDER/eventseq, FOLDER/thp, FOLDER/content, FOLDER/mods, FOLDER/modpatch,
// FOLDER/savebytes, FOLDER/savetext and FOLDER/saveimport* (among others):
//   build/bin/make-seeds fuzz/seeds
// Inputs that a fuzzer found are kept beside them by hand.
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

using namespace PackWriter;

namespace {

bool Put(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (TestEnv::WriteFile(dir + "/" + name, bytes))
        return true;
    fprintf(stderr, "make-seeds: %s/%s: can't be written\n", dir.c_str(), name.c_str());
    return false;
}

// A mixed build's inputs: a loaded pack's blob of one texture (its header
// first, its image word an offset) before the PC's "mixt" archive, per base
// and look; and six sound records before the PC's "mixs" archive.
bool MixAssetSeeds(const std::string& root)
{
    bool ok = true;
    const std::vector<u8> archive = MixFixtures::TexturePack(Layout::PC, false).Bytes();
    for (u8 flags : {0, 1, 3, 4, 5}) {
        std::vector<u8> blob(32 + 8 * 8 * 4, 0);
        const u16 fmt = flags & 4 ? 0x101 : 1;
        const u8 head[8] = {u8(fmt >> 8), u8(fmt), 0, 8, 0, 8, 0, 1};
        memcpy(blob.data(), head, 8);
        const u32 at = 32;
        memcpy(blob.data() + 8, &at, 4);
        for (u32 i = 32; i < blob.size(); i++)
            blob[i] = u8(i * 7);
        std::vector<u8> in = {flags, 0, 0, 0};
        const u32 n = u32(blob.size());
        in.insert(in.end(), reinterpret_cast<const u8*>(&n), reinterpret_cast<const u8*>(&n) + 4);
        in.insert(in.end(), blob.begin(), blob.end());
        in.insert(in.end(), archive.begin(), archive.end());
        ok &= Put(root + "/mix_textures", "one-" + std::to_string(flags), in);
    }
    const std::vector<u8> sounds = MixFixtures::SoundPack().Bytes();
    for (u8 gc : {0, 1}) {
        std::vector<u8> in(1 + 6 * 32, 0);
        in[0] = gc;
        for (u32 i = 0; i < 6; i++) {
            u8* r = &in[1 + 32 * i];
            if (gc) {
                r[7] = 0x40;
                r[15] = 32;
            } else {
                r[4] = 32;
                r[12] = 28;
            }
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
    MixIfaceFixtures::IfacePack base = MixIfaceFixtures::ColourPack(Layout::PC, false);
    const std::vector<u8> ps2 = MixIfaceFixtures::ColourPack(Layout::PS2, true).archive.Bytes();
    const Pack& p = base.archive.PackAt(0);
    const std::vector<u8>& blob = p.data.Host();
    const std::vector<u32>& pointers = p.data.Pointers();
    bool ok = true;
    for (u8 flags : {0, 1, 3}) {
        std::vector<u8> in = {flags, 0, 0, 0};
        auto put = [&](const void* d, size_t n) {
            in.insert(in.end(), static_cast<const u8*>(d), static_cast<const u8*>(d) + n);
        };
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
    Screen s;
    Object image;
    s.objects.push_back(image);
    MixFixtures::AddPressStartTexts(s);
    Blob b;
    b.U32(0); // offset 0 reads as null
    Written w;
    Write(b, s, &w);
    std::vector<u32> relocs = {w.textures[0].first, 0};
    for (size_t i = 0; i < w.fonts.size(); i++)
        relocs.insert(relocs.end(), {w.fonts[i], u32(1 + i % 2)});
    const std::vector<u8> blob = b.Emit(false);
    bool ok = true;
    for (u8 flags : {u8(0x08), u8(0x09), u8(0x0B)}) {
        std::vector<u8> in = {flags, 0, 0, 0};
        auto word = [&](u32 v) { in.insert(in.end(), reinterpret_cast<const u8*>(&v), reinterpret_cast<const u8*>(&v) + 4); };
        word(u32(b.Pointers().size()));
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
    Qdl_Stamp(&v, &c, &s);
    const std::string head = "stamp=12345678\nqdl=" + std::to_string(v) + "." + std::to_string(c) + "." +
                             std::to_string(s) + "\n";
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
        seed.push_back(0);
        seed.insert(seed.end(), ids.begin(), ids.end());
        ok &= Put(dir, name, seed);
    }
    return ok;
}

// A blob as the pointer-table fuzz targets read it: the pointer count (with
// `flags` in its high bits), the pointer-slot offsets, the blob.
std::vector<u8> WithPointers(const PackWriter::Blob& b, u32 flags = 0)
{
    std::vector<u8> seed(4);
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
    p.numSounds = 3;
    p.sfxOffset = 0;
    const u32 lengths[3] = {0, 4096, 16};
    const u8 bits[3] = {16, 8, 4};
    std::vector<u32> slots;
    for (u32 i = 0; i < 3; i++) {
        slots.push_back(p.sound.U32(0));
        p.sound.U32(lengths[i]);
        p.sound.U32(i == 2 ? 4 : 0xFFFFFFFFu);
        p.sound.U32(22050);
        p.sound.U8(0);
        p.sound.U8(bits[i]);
        p.sound.U16(0x7FFF);
        p.sound.Zeros(12);
    }
    const u32 samples = p.sound.Zeros(32);
    for (u32 slot : slots)
        p.sound.LinkSlot(slot, samples);
    return a;
}

// A sampling time, then the animation as a pointer seed.
std::vector<u8> AnimSeed(f32 time, const Blob& b)
{
    std::vector<u8> seed(4);
    memcpy(seed.data(), &time, 4);
    const std::vector<u8> rest = WithPointers(b);
    seed.insert(seed.end(), rest.begin(), rest.end());
    return seed;
}

bool AnimSeeds(const std::string& dir)
{
    using namespace AnimWriter;
    bool ok = true;
    {
        Compound c;
        c.flags = {0x7F, 0, 0x09};
        c.times = {0, 2, 4};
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
        c.mask = {0b1011};
        HybridKey cubic{true, {Row{0, 0, 1, 0}, Row{0, 1, 0, 0}, Row{1, 0, 0, 0}, Row{0, 0, 0, 1}}, {}};
        HybridKey still{false, {}, {0, 0, 0, 1}};
        c.segments = {{cubic, cubic, still, cubic}, {cubic, cubic, still, cubic}};
        Blob b;
        Write(b, c);
        ok &= Put(dir, "compound-hybrid", AnimSeed(1.5f, b));
    }
    {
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
    const f32 ranges[3][2] = {{0, 4}, {4, 12}, {12, 16}};
    for (u32 i = 0; i < 3; i++) {
        const u32 at = b.Align(4);
        b.F32(ranges[i][0]);
        b.F32(ranges[i][1]);
        if ((i == 0 && intro) || (i == 1 && loopMode) || (i == 2 && outro))
            b.LinkSlot(anim + 32 + 4 * i, at);
    }
    const u32 triggers = b.Align(16);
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

    std::vector<u8> seed(4 + 32 * 4);
    const u32 control = 1 | 1u << 2 | 1u << 9;
    memcpy(seed.data(), &control, 4);
    for (u32 i = 0; i < 32; i++) {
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
    b.U32(u32(scripts.size()) | frameMs << 8);
    const u32 records = b.Size();
    for (size_t i = 0; i < scripts.size() * sizeof(Trigger) / 4; i++)
        b.U32(0);
    for (size_t i = 0; i < scripts.size(); i++) {
        u32 offsets;
        const std::array<u32, 11> words = ScriptWriter::LayScript(b, scripts[i], &offsets);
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
    DestructibleWriter::Spec spec;
    u8 pool = 1; // 0: pool 3, 1: pool 10, 2: an item with slaves (its destructible description goes unused)
    u8 moveType = 2;
    Vector4 pos{10, 5, 10, 1};
    Vector4 spin{};
    f32 speed = 0.0f;
    bool track = false;
};
// An item record whose slave list holds a trigger of each kind whose word the
// spawner reads: a script, an emitter, a rack and a shared set with a list of its own.
u32 WriteItemWithSlaves(Blob& b)
{
    const u32 script = b.Words({1, 0});
    const u32 emitter = b.Record(EmitterDesc{});
    SlaveTrigger rack{};
    rack.type = 4;
    const u32 inner = b.Record(rack);
    SharedSlaves set{};
    set.list.count = 1;
    const u32 shared = b.Record(set);
    b.Link(shared, &SharedSlaves::list, &SlaveList::slaves, inner);
    std::vector<SlaveTrigger> triggers(4);
    const u8 types[] = {1, 2, 4, 10};
    for (size_t i = 0; i < triggers.size(); i++)
        triggers[i].type = types[i];
    const u32 first = b.Records(triggers);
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
    std::vector<u32> mode;      // the words of the mode record
    std::vector<u8> entries;    // entry types: 0 chase, 2 zoom, 3 orbit, 4 bone
    u8 cameraIndex = 0;
    u8 viewFormat = 1;
    Vector4 speed{0, 0, 12, 0};
    s32 pointAt = -1;           // word of the mode record that gets a point's handle
};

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
        for (u32 k = 0; k < 3; k++)
            b.SetU32(point + 4 * k, std::bit_cast<u32>(f32(5 + 5 * k)));
        b.SetPointer(mode + 4 * u32(c.pointAt), point);
    }
    std::vector<u32> slots;
    const u32 list = b.Size();
    for (u8 type : c.entries) {
        b.U8(type);
        b.U8(0);
        b.U16(0);
        slots.push_back(b.U32(0));
        b.U32(0);
    }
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
    auto F = [](f32 f) { return std::bit_cast<u32>(f); };
    CameraSeedSpec chase, all, lookAt, orbit, zoom;
    chase.mode = {30};
    chase.entries = {0};
    all.mode = {30};
    all.entries = {0, 2, 3, 4, 1};
    all.cameraIndex = 3;
    lookAt.mode = {27, F(50), 3, 0, F(0), F(2), F(0), 5};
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
    u8 kind;
    Vector4 pos;
    Vector4 vel;
};

// A record laid as whole words on a 16-byte boundary (the seeds are in the host's order).
template <class T> u32 Raw(Blob& b, const T& r)
{
    static_assert(sizeof(T) % 4 == 0);
    std::vector<u32> words(sizeof(T) / 4);
    memcpy(words.data(), &r, sizeof r);
    b.Align(16);
    return b.Words(words);
}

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
    info.colorKeys.count = 2;
    info.scaleKeys.count = 1;
    const u32 at = Raw(b, info);
    const u32 script = b.Words({0, 0});
    const u32 spacing = trailMode == 2 ? b.Words({std::bit_cast<u32>(1.5f), std::bit_cast<u32>(0.5f)}) : b.Words({30, 10});
    b.Align(4);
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
    b.SetPointer(at + offsetof(ProjectileInfo, trailSpacing), spacing);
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
    def.numFrames = 3;
    const u32 at = Raw(b, def);
    KeyColor head{{250, 200, 100, 255}, 0, 0, {}, 0.0f}, tail{{0, 0, 50, 0}, 0, 0, {}, 0.0f};
    b.SetPointer(at + offsetof(TracerDef, headColour) + 4, Raw(b, head));
    b.SetPointer(at + offsetof(TracerDef, tailColour) + 4, Raw(b, tail));
    b.SetPointer(at + offsetof(TracerDef, frames), b.Words({4, 5, 6}));
    return at;
}

u32 WriteRackWeapon(Blob& b, u8 aimMode)
{
    MotionAnim anim{};
    anim.fps = 30.0f;
    anim.hasIntro = anim.hasOutro = 1;
    anim.loopMode = MOTION_LOOP_WRAP;
    const u32 animAt = Raw(b, anim);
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
        b.SetPointer(slots[i], k == 0 ? WriteShot(b, collideMode, guidance, trailMode, u8(i & 1))
                               : k == 1 ? WriteTracer(b)
                                        : WriteRackWeapon(b, aimMode));
    }
    return WithPointers(b);
}

bool WeaponsSeeds(const std::string& dir)
{
    const WeaponSeedThing down{0, {10, 6, 10, 1}, {0, -30, 5, 0}}, along{0, {5, 1, 5, 1}, {0, 0, 40, 0}},
        streak{1, {8, 2, 8, 1}, {}}, rack{2, {6, 1, 6, 1}, {12, 0, 0, 0}};
    bool ok = true;
    ok &= Put(dir, "burst-into-floor", WeaponsSeed({down, along, streak}, 0, 0, 1, 0));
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
    input.insert(input.begin(), which);
    return input;
}

// The creature harness's input: four volume record slots, a tile's
// creature record slot, the camera's speed and a list of creatures, then the
// records: creature records with a chain skeleton, volumes with linked nodes.
u32 WriteCreatureModel(Blob& b, u32 bones, u8 maxLoops)
{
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
        const AnimNode n{{0, 0, 0, 1}, {0, i ? 1.0f : 0.0f, 0}, u8(i + 1 < bones ? 1 : 0), 0, 1, 0};
        const u32 nodeAt = Raw(b, n);
        nodes = i ? nodes : nodeAt;
    }
    b.SetPointer(skelAt + offsetof(CreatureSkeleton, nodes), nodes);
    b.SetPointer(at + offsetof(MotionAnim, skeleton), skelAt);
    return at;
}

u32 WriteCreatureInfo(Blob& b, u32 bones, u32 numAnims)
{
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
        e.side = i == 6 ? 0.2f : 0.0f;
        e.lift = i == 15 ? 20.0f : 0.0f;
        e.start = 2.0f;
        e.end = 8.0f;
        e.impulse = i == 15 ? 1 : 0;
        const u32 entry = Raw(b, e);
        first = i ? first : entry;
        b.SetPointer(entry, i == 8 || i == 9 || i == 14 || i == 15 ? once : walk);
    }
    b.SetPointer(at + offsetof(CreatureInfo, anims), first);
    const u32 death = Raw(b, CreatureAnimEntry{});
    b.SetPointer(death, once);
    b.SetPointer(at + offsetof(CreatureInfo, deathAnims), death);
    const u32 list = Raw(b, DamagePartList{3, 0});
    std::array<DamagePart, 3> made{};
    for (u16 i = 0; i < 3; i++)
        made[i] = DamagePart{0, u8(i & 1), 0, u16(i + 1), 0, 0, 0, 0, 0, 0};
    const u32 parts = Raw(b, made);
    b.SetPointer(list + offsetof(DamagePartList, parts), parts);
    b.SetPointer(at + offsetof(CreatureInfo, damageParts), list);
    return at;
}

u32 WriteCreatureVolume(Blob& b, u32 info, Vector4 at, u32 numNodes, u32 maxAlive)
{
    std::vector<u32> nodes;
    for (u32 i = 0; i < numNodes; i++) {
        CreatureNode n{};
        n.pos = {at.x + 10.0f * f32(i), at.y, at.z + 5.0f * f32(i % 2), 1.0f};
        n.enabled = i != 2;
        n.numLinks = numNodes > 1 ? 2 : 0;
        nodes.push_back(Raw(b, n));
    }
    for (u32 i = 0; i < numNodes && numNodes > 1; i++) {
        const u32 links = b.Words({0, 0});
        b.SetPointer(links, nodes[(i + 1) % numNodes]);
        b.SetPointer(links + 4, nodes[(i + numNodes - 1) % numNodes]);
        b.SetPointer(nodes[i] + offsetof(CreatureNode, links), links);
    }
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
    Vector4 pos;
    f32 heading;
    s8 stickX, stickY;
    u8 buttons, combo;
};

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
        b.U8(u8(t.stickX));
        b.U8(u8(t.stickY));
        b.U8(t.buttons);
        b.U8(t.combo);
    }
    const u32 info = WriteCreatureInfo(b, 5, 16);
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
    std::vector<u8> seed(8);
    const u16 aniSize = u16(ani.size());
    memcpy(seed.data(), &aniSize, 2);
    seed[2] = u8(stickX);
    seed[3] = u8(stickY);
    seed[4] = releaseEvery;
    seed[5] = what;
    seed.insert(seed.end(), ani.begin(), ani.end());
    Blob b;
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
    bool ok = Put(dir, "pod-and-drone", Harness(1, PodDroneSeed(3, 40, 100, 30, ani, 7)));
    ok &= Put(dir, "pod-counts-down", Harness(1, PodDroneSeed(1, 0, 0, 1, ani, 3)));
    ok &= Put(dir, "drone-short-keyframes", Harness(1, PodDroneSeed(2, -127, 127, 0, {1, 2, 3}, 0)));
    return ok;
}

bool ThingsSeeds(const std::string& dir)
{
    using DestructibleWriter::Crate;
    ThingSeed falling, spinning, hull, standing, timed, mover;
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
        s.pool = type & 1;
        s.moveType = type & 1 ? 2 : 0;
        s.pos = {4.0f + 4.0f * type, 3, 8, 1};
        shapes.push_back(s);
    }
    ok &= Put(dir, "shapes", ThingsSeed(shapes));
    ThingSeed item;
    item.pool = 2;
    item.pos = {12, 2, 12, 1};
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
    child.child = carsAt;
    pane.objects = {child};
    const u32 paneAt = ScriptBuilder::Write(b, pane);
    Screen world;
    world.id = 7;
    world.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 3, 0}};
    Event pick;
    pick.action = 15;
    pick.args = {IfaceVarValue{0, 0, 4}, IfaceVarValue{1, 0, 0}};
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
        o.insert(o.begin(), u8(o.size()));
        return o;
    };
    auto seed = [&](const char* name, std::vector<u8> head, const Screen& s) {
        PackWriter::Blob b;
        const u32 root = b.U32(0);
        b.SetPointer(root, ScriptBuilder::Write(b, s));
        const std::vector<u8> screen = WithPointers(b);
        head.insert(head.end(), screen.begin(), screen.end());
        return Put(dir, name, head);
    };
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
    first.special = 1;
    first.specialKey = 1;
    first.soundName = "FK_talk";
    first.soundID = 1;
    DialogEntry second = first;
    second.chr = 1;
    second.special = 0;
    second.text = "";
    second.soundID = 2;
    DialogEntry third;
    third.time = 200;
    dialog.dialog = {first, second, third};
    Screen talk;
    talk.id = 40;
    talk.objects = {shown(picture), shown(speech), shown(name), shown(title), shown(dialog)};
    bool ok = seed("laps-and-a-talk", objective(1, 0, 7.0f, 0.0f, 0, 0, "Laps ##/##|Done ##"), talk);
    ok &= seed("time-done", objective(2, 3, 0.0f, 75000.0f, 0, 0, "Time #####|All done in #####"), talk);
    ok &= seed("code-long", objective(3, 1, 0.0f, 0.0f, 401, 1, std::string(60, '#')), talk);
    return ok;
}

bool IfaceSeeds(const std::string& dir)
{
    using ScriptBuilder::Object;
    using ScriptBuilder::Screen;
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
    every.objects[0].events = {ScriptBuilder::Event{}, ScriptBuilder::Event{IFACE_EVENT_START, 0, 1, 0, -1}};
    every.events = {ScriptBuilder::Event{IFACE_EVENT_TIMEOUT, 500}};
    ScriptBuilder::Var code;
    code.type = IFACE_VAR_CODE;
    code.code = 412;
    code.max = 9;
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
    probe.U32(0);
    const u32 childAt = ScriptBuilder::Write(probe, child);
    for (u32 i = 1; i < 4; i++)
        parent.objects[i].child = childAt;
    ok &= seed("children", {child, parent});
    ok &= StartMenuSeed(dir);
    // testland's title menu, which the menu patcher recognises, with the screens it leads to.
    PackWriter::Blob title;
    const u32 titleRoot = title.U32(0);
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
    void U8(u8 v) { bytes.push_back(v); }
    void U16(u16 v)
    {
        U8(u8(v));
        U8(u8(v >> 8));
    }
    void F(s16 sixtyfourths)
    {
        U8(3); // a plain value
        U16(u16(sixtyfourths));
    }
    void Text(const std::string& t)
    {
        U8(u8(t.size()));
        for (char c : t)
            U8(u8(c));
    }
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
        s.U8(2);
        s.Font(0, 256, 1, 16 * 64, 16 * 64, 10 * 64);
        s.Font(1, 128, 0, 8 * 64, 12 * 64, 8 * 64);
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
        s.U8(2), s.U8(0), s.Text("ONE TWO|THREE FOUR FIVE SIX"), s.U16(14), s.U8(1), s.F(64), s.F(64), s.U8(0), s.F(0),
            s.F(0), s.F(0), s.F(60 * 64), s.F(200 * 64), s.F(4 * 64);
        s.U8(5), s.U8(0);
        ok &= Put(dir, "paragraph", s.bytes);
    }
    {
        FontSeed s; // seventeen textures, a texture without width
        s.U8(17);
        for (u8 t = 0; t < 17; t++)
            s.Font(t, t == 5 ? 0 : 64, u8(t % 5), 8 * 64, 8 * 64, 6 * 64);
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
    const Script check{TRIGGER_TIMER_VALUE_CHECK, {{0, 0, 0, TAC_LESS_EQUAL}}, {}, {{ACTION_ROUND_COMPLETE, {{1}}}}};
    ok &= Put(dir, "level-start", TriggerSeed({start, check}, 16));
    // Events with lists, an in-air trigger with else actions, conditions under every mode.
    const Script killed{TRIGGER_VEHICLE_KILLED, {{1, 0}}, {}, {{ACTION_RESET_GAME_ROUND, {{1, 0, 1}}, 0, 2}}};
    const Script pickup{TRIGGER_ITEM_PICKUP, {{1, 0, 1, 0}}, {}, {{ACTION_NAV_POINT_CHANGE_MODE, {{1, 1, 0}}}}};
    const Script air{TRIGGER_PLAYER_VEHICLE_IN_AIR, {{0, 10, 0}}, {}, {{ACTION_SPEAKER_CHANGE_MODE, {}}},
                     {{ACTION_MISSION_OBJ_CHANGE_MODE, {{2, 1, 0}}}}};
    const Script modes{TRIGGER_GAME_ROUNDS_COMPLETE, {}, {{TRIGGER_TRUE, {}}, {TRIGGER_CREATURE_KILLED, {}}},
                       {{ACTION_LOAD_INTERFACE_PACK, {{3, 0x00415A5Au}}}}, {}, TRIGGER_COND_NOT_ALL};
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
        m.distances = {50, 200};
        Level fine = CubeLevel(GROUP_LIT, 1);
        for (u16 f : {u16(0), u16(GROUP_BLENDED), u16(GROUP_ENVMAP_ONLY | GROUP_ENVMAP_PASS), u16(GROUP_WIREFRAME)}) {
            Group g = fine.groups[0];
            g.flags = f;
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
        skinned.boneCounts = {4, 4, 0, 0, 0, 0, 0, 0};
        m.levels = {skinned};
        Blob b;
        Write(b, m);
        ok &= Put(dir, "skinned", WithPointers(b));
    }
    return ok;
}

} // namespace

// The effects target's form: the emitter's and the sound sequence's offsets,
// frame lengths, action bytes, the blob.
std::vector<u8> EffectSeed(u32 emitter, u32 seq, u8 ms, const std::vector<u8>& actions, const Blob& b)
{
    std::vector<u8> seed(8 + 120, 0);
    memcpy(seed.data(), &emitter, 4);
    memcpy(seed.data() + 4, &seq, 4);
    for (u32 f = 0; f < 60; f++) {
        seed[8 + f] = ms;
        seed[68 + f] = actions.empty() ? 0 : actions[f % actions.size()];
    }
    seed.insert(seed.end(), b.Host().begin(), b.Host().end());
    return seed;
}

bool EffectSeeds(const std::string& dir)
{
    using namespace EmitterWriter;
    bool ok = true;
    {
        Blob b;
        b.U32(0); // nothing lies at offset 0, which reads as no record
        SoundSeqSpec loop;
        loop.keys = {{0.0f, 2, 1, 3, true}, {250.0f, 0, 0, 4}};
        const u32 seq = Write(b, loop).info;
        EmitterSpec e;
        e.effects = 2;
        e.soundSeq = seq;
        const u32 em = Write(b, e);
        ok &= Put(dir, "looping-speaker", EffectSeed(em, seq, 17, {0, 1 | 2 << 3, 2, 0, 1 | 1 << 3}, b));
    }
    {
        Blob b;
        b.U32(0);
        SoundSeqSpec timed;
        timed.duration = 100;
        timed.durationRange = 50;
        timed.maxInstances = 2;
        timed.keys = {{0.0f, 1, 0, 5}, {30.0f, 2, 1, 6}, {30.0f, 2, 1, 7}};
        const u32 seq = Write(b, timed).info;
        EmitterSpec e;
        e.pickMode = 2;
        e.count = 3;
        e.delayBase = 0;
        e.effects = 3;
        e.range = 50.0f;
        e.speedScale = 0.5f;
        const u32 em = Write(b, e);
        ok &= Put(dir, "queue-and-limits", EffectSeed(em, seq, 33, {3, 3, 2, 0, 4, 5, 6, 3}, b));
    }
    return ok;
}

// The content numbers files of the tests, with kept unlocks and choices: a car
// 5, no item, a registered car by id, an unknown item by id, and a cut one.
bool ContentSeeds(const std::string& dir)
{
    std::vector<u8> choices = {5, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (const std::string id : {"uid://one", "uid://nobody\x1b"}) {
        choices.insert(choices.end(), {7, 0, 0, 0, u8(id.size())});
        choices.insert(choices.end(), id.begin(), id.end());
    }
    choices.insert(choices.end(), {7, 0, 0, 0, 9, 'u'});
    bool ok = true;
    for (const auto& [name, text] : ContentFixtures::LockTexts())
        ok &= Put(dir, name, ContentFixtures::FuzzInput(text, ContentFixtures::KeptText(), choices));
    ok &= Put(dir, "new-cars", ContentFixtures::FuzzInput(ContentFixtures::NewCars(40), "{}", choices));
    // Nine numbers left below the limit for twelve new cars.
    std::string full = R"({"next": {"cars": 4120}, "cars": {)";
    for (int i = 0; i < 12; i++)
        full += (i ? ", " : "") + std::string("\"uid://") + std::to_string(i) + "\": {\"data\": \"d\"}";
    ok &= Put(dir, "nearly-full", ContentFixtures::FuzzInput(full + "}}", "", choices));
    return ok;
}

// The mods folder: 0 and a package, or 1, the lengths of mod.jsonc and
// check.json (16 bits each), those texts and mods.jsonc (also the ids.lock).
bool ModPatchSeeds(const std::string& dir)
{
    // The sections of the mod tests' manifests, in the target's order
    // ("patches", "recipes", "sounds", "music"), parted by zero bytes.
    auto seed = [](std::initializer_list<std::string> sections) {
        std::vector<u8> s;
        for (const std::string& t : sections) {
            if (!s.empty())
                s.push_back(0);
            s.insert(s.end(), t.begin(), t.end());
        }
        return s;
    };
    const std::string car = "base://FK_Cars/car_12/", item = "base://FK_Items/item_3/";
    bool ok = Put(dir, "patches",
                  seed({"{\"" + car + "CarAInfo/0\": {\"maxRpm\": 7000, \"damagePercent\": 300, \"driveMode\": true, "
                        "\"skidLife\": \"x\", \"engine\": {\"torqueCurve\": [1, null, 3, 4, 5]}, \"collider\": "
                        "{\"mass\": 1}, \"stunt\": {\"spinScore\": 2}, \"accel\": {\"spinDecay\": -1}, \"hud\": "
                        "{\"stats\": [9, 300]}},\n\"" +
                            car + "CarAInfo/0/engine\": {\"steerRate\": 2.5}, \"" + car +
                            "CarAInfo/0/engine/torqueCurve\": {}, \"" + car + "CarAInfo/1\": {}, \"" + item +
                            "ItemRecord/0/weapon\": {\"ammo\": 50, \"aimBone\": 70000}, \"" + item +
                            "ItemRecord/1/weapon/0\": {\"ammo\": 1}}"}));
    ok &= Put(dir, "recipes",
              seed({"{}", "{\"" + car + "texture/0\": [{\"op\": \"hue_shift\", \"degrees\": 120}], \"" + car +
                              "texture/pc:1\": [{\"op\": \"tint\", \"color\": [0.5, 1, 1]}, {\"op\": "
                              "\"brightness\", \"amount\": 2}, {\"op\": \"matrix\", \"rows\": [[1, 0, 0, 0.1]]}]}"}));
    ok &= Put(dir, "sounds",
              seed({"{}", "{}",
                    "{\"" + car + "sound/0\": {\"file\": \"a.wav\"}, \"" + car + "sound/1\": {\"file\": \"b.wav\", "
                    "\"loop\": 5}, \"" + car + "sound/pc:2\": \"b.wav\", \"" + car + "sound/ps2:1\": \"a.wav\", \"" +
                    car + "sound/5\": \"a.wav\", \"" + car + "sound/1\": \"../a.wav\"}"}));
    ok &= Put(dir, "music",
              seed({"{}", "{}", "{}",
                    "{\"base://FK_level/world_0\": [\"a.wav\", {\"file\": \"b.wav\", \"intro\": \"a.wav\", "
                    "\"volume\": 9, \"loopStart\": 10, \"loopEnd\": 20, \"loop\": false}, 7]}"}));
    return ok;
}

bool ModsSeeds(const std::string& dir)
{
    using namespace ModsWriter;
    auto package = [](const std::vector<u8>& zip) {
        std::vector<u8> seed = {0};
        seed.insert(seed.end(), zip.begin(), zip.end());
        return seed;
    };
    Mod m;
    m.name = "Sample";
    m.members = "\"after\": [\"uid://sample\", \"uid://other\"],\n  \"cars\": {\"uid://car\": {}},\n"
                "  \"patches\": {\"base://FK_Cars/car_1/CarAInfo/0\": {\"maxRpm\": 9000}}";
    m.files = {{"docs/readme.md", "hello"}, {"cars/car.json", "{}"}};
    std::vector<Entry> folders = Entries(Files(m));
    folders.insert(folders.begin(), {{"docs/", ""}, {"cars/", ""}});
    std::vector<Entry> deflated = Entries(Files(m));
    deflated[1].deflate = true;
    std::vector<Entry> badName = Entries(Files(m));
    badName.push_back({"../x.json", "{}"});
    bool ok = Put(dir, "package-sample", package(Package(m)));
    ok &= Put(dir, "package-testland", package(Package(TestlandMod())));
    ok &= Put(dir, "package-folders-comment", package(Zip(folders, 40)));
    ok &= Put(dir, "package-deflated", package(Zip(deflated)));
    ok &= Put(dir, "package-bad-name", package(Zip(badName)));
    const std::vector<File> files = Files(m);
    const std::string manifest = files.front().bytes, check = files.back().bytes;
    std::vector<u8> scan = {1, u8(manifest.size()), u8(manifest.size() >> 8), u8(check.size()), u8(check.size() >> 8)};
    for (const std::string& text : {manifest, check, std::string("{ \"order\": [\"uid://sample\"], \"disabled\": []}")})
        scan.insert(scan.end(), text.begin(), text.end());
    ok &= Put(dir, "scan-sample", scan);
    // A mod bringing a car, an item and tracks (one with a pack of its own), and
    // an ids.lock (the same text as mods.jsonc) holding an entry of a mod gone.
    Mod content;
    content.id = "uid://dunes";
    content.members = "\"cars\": {\"uid://fastcar\": {\"extends\": \"base://FK_Cars/car_1\", \"name\": \"Fast\"}},\n"
                      "  \"items\": {\"uid://shield\": {\"extends\": \"base://mcp/item/2\", \"unlocked\": true}},\n"
                      "  \"tracks\": {\"uid://desert\": {\"extends\": \"base://mcp/track/0\", \"worldPack\": "
                      "\"tracks.old/desert.qgc\", \"level\": \"levels/desert.json\"},\n"
                      "    \"uid://oasis\": {\"world\": \"worlds\\\\oasis\"}}";
    const std::vector<File> contentFiles = Files(content);
    const std::string contentManifest = contentFiles.front().bytes, contentCheck = contentFiles.back().bytes;
    const std::string lock = "{\"order\": [\"uid://dunes\"], \"format_version\": 1, \"next\": {\"cars\": 34},\n"
                             " \"cars\": {\"uid://gone\": {\"number\": 33, \"mod\": \"uid://elsewhere\"}}}\n";
    std::vector<u8> scanContent = {1, u8(contentManifest.size()), u8(contentManifest.size() >> 8),
                                   u8(contentCheck.size()), u8(contentCheck.size() >> 8)};
    for (const std::string& text : {contentManifest, contentCheck, lock})
        scanContent.insert(scanContent.end(), text.begin(), text.end());
    ok &= Put(dir, "scan-content", scanContent);
    return ok;
}

// Save files of both kinds in both byte orders, and the store's texts of them:
// closed, stale, edited by hand with ids nothing knows, and without slots.
// Level documents for level_fuzz's world (eight tile cars from World +12, a
// volume table at +108, objectives at +92): what the level tests apply and refuse.
bool LevelSeeds(const std::string& dir)
{
    using TestEnv::LevelDoc;
    auto put = [&](const char* name, const LevelDoc& d) {
        const std::string t = d.Text();
        return Put(dir, name, std::vector<u8>(t.begin(), t.end()));
    };
    LevelDoc good;
    good.id = "good";
    u8 timer[16] = {}, var[16] = {};
    var[2] = 9;
    good.Part("t", "timer", LevelDoc::Hex(timer, 16), {{12, LevelDoc::PartLink("tmode")}});
    good.Part("tmode", "data", "00000000");
    good.Part("v", "variable", LevelDoc::Hex(var, 16));
    good.Append(LevelDoc::Root({}), 12, 8, 96, {"{\"fromPort\": 1}", "{\"fromIndex\": 3, \"set\": [[0, \"0000a040\"]]}"});
    good.Patch(LevelDoc::Root({{"p", 108}}), 32, "00002842");
    bool ok = put("good", good);
    LevelDoc trigger = good;
    trigger.baseTriggers = "[0]";
    const u32 t[11] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    trigger.Part("kill", "trigger", LevelDoc::Hex(t, 44), {{4, LevelDoc::PartLink("killp")}});
    const u32 list[2] = {1, 0};
    trigger.Part("killp", "data", LevelDoc::Hex(list, 8), {{4, LevelDoc::AppendLink(0, 1)}});
    ok &= put("trigger-on-an-appended-car", trigger);
    LevelDoc bad = good;
    bad.Patch(LevelDoc::Root({}), 108, "00000000");
    ok &= put("refused-last-patch", bad);
    LevelDoc objective;
    objective.Append(LevelDoc::Root({}), 92, 88, 8, {"{\"part\": \"obj\"}", "{\"from\": " + LevelDoc::Root({{"p", 92}}) + "}"});
    objective.Part("obj", "element", "0000000000000000", {{4, LevelDoc::PartLink("info")}});
    u8 info[28] = {};
    info[0] = 1;
    objective.Part("info", "data", LevelDoc::Hex(info, 28), {{16, LevelDoc::PartLink("val")}, {20, LevelDoc::PartLink("texts")}});
    objective.Part("val", "data", std::string(32, '0'));
    objective.Part("texts", "data", "0000000000000000", {{0, LevelDoc::PartLink("text")}});
    objective.Part("text", "data", "4c617000");
    ok &= put("objective", objective);
    LevelDoc volume;
    WorldVolume v{};
    v.type = VOLUME_FOG;
    volume.Part("vol", "volume", LevelDoc::HexOf(v), {{40, LevelDoc::PartLink("bsp")}, {44, LevelDoc::PartLink("fog")}});
    u8 bsp[96] = {};
    bsp[0] = 1;
    bsp[32] = 2;
    bsp[34] = 0xFF;
    volume.Part("bsp", "data", LevelDoc::Hex(bsp, 96));
    volume.Part("fog", "data", std::string(32, '0'));
    ok &= put("bsp-volume", volume);
    return ok;
}

bool SaveSeeds(const std::string& bytesDir, const std::string& textDir)
{
    using SaveWriter::Kind;
    bool ok = true;
    for (Kind k : {Kind::Zolt, Kind::Outpost}) {
        const std::string name = SaveWriter::FileName(k);
        const std::vector<u8> full = SaveWriter::Bytes(*SaveWriter::Full(k));
        ok &= Put(bytesDir, name + "-host", full);
        ok &= Put(bytesDir, name + "-big-endian", SaveWriter::Bytes(*SaveWriter::Full(k), true));
        ok &= Put(bytesDir, name + "-empty", SaveWriter::Bytes(*SaveWriter::Empty(k)));
        const std::string text = SaveWriter::Text(full, k);
        ok &= Put(textDir, name, std::vector<u8>(text.begin(), text.end()));
    }
    auto put = [&](const char* name, const std::string& text) {
        ok &= Put(textDir, name, std::vector<u8>(text.begin(), text.end()));
    };
    auto small = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(small.get(), 1, "ABC");
    std::string text = SaveWriter::Text(SaveWriter::Bytes(*small), Kind::Zolt, false);
    put("zolt-stale", text + SaveWriter::ShaLine(text + " "));
    const size_t cars = text.find("\n      }", text.find("\"cars\": {"));
    text.insert(cars, ",\n        \"uid://one\": {\"unlocked\": true, \"value\": 3},\n        \"uid://gone\": 2");
    const size_t vehicle = text.find("\"vehicle\": ");
    text.replace(vehicle, text.find(',', vehicle) - vehicle, "\"vehicle\": \"uid://elsewhere\"");
    put("zolt-edited", text);
    put("zolt-no-slots", R"({"format_version": 1, "game": "zolt", "settings": {"audio_unused": 2}, "saves": []})");
    return ok;
}

// A playback input: the element count, then a recording file of `held`
// elements, each frame's four (a person's two, a driver's two) counting up.
std::vector<u8> PlaybackSeed(u32 elements, u32 held)
{
    std::vector<u8> bytes(4 + 4 * size_t(held));
    memcpy(bytes.data(), &elements, 4);
    for (u32 i = 0; i < held; i++) {
        const s32 e = s32((i / 4) % 128) | s32(u8(-s32(i))) << 16;
        memcpy(&bytes[4 + 4 * size_t(i)], &e, 4);
    }
    return bytes;
}

// Each container of save import around a full save, and damaged ones, into
// FOLDER/saveimport_<reader> for the reader's own target; the first of each
// reader goes into FOLDER/saveimport too.
bool SaveImportSeeds(const std::string& dir)
{
    using SaveWriter::Kind;
    using SaveWriter::kGcBlock;
    const auto full = SaveWriter::Full(Kind::Zolt);
    const std::vector<u8> host = SaveWriter::Bytes(*full), big = SaveWriter::Bytes(*full, true);
    const std::vector<u8> outpostBig = SaveWriter::Bytes(*SaveWriter::Empty(Kind::Outpost), true);
    const std::vector<u8> pc = SaveWriter::PcSave(*full), ps2 = SaveWriter::Ps2Save(*full);
    auto cut = [](std::vector<u8> b, size_t n) {
        b.resize(n);
        return b;
    };
    auto flip = [](std::vector<u8> b, size_t at) {
        b[at] ^= 1;
        return b;
    };
    auto block = [&](const std::vector<u8>& save, size_t blocks) {
        std::vector<u8> b = SaveWriter::CardBlock(save);
        b.resize(blocks * kGcBlock, 0);
        return b;
    };
    SaveWriter::GcCard card;
    card.blocks = 7;
    card.files = {{{}, block(big, 2), {6, 5}}};
    SaveWriter::GcCard leaving = card;
    leaving.files[0].blocks = {6, 30};
    SaveWriter::GcCard outpostOnly;
    outpostOnly.blocks = 6;
    outpostOnly.files = {{{"GKVE", "Q9", "glacieroutpost"}, block(outpostBig, 1), {5}}};
    SaveWriter::Ps2Folder folder = {"BASLUS-31877", {{"icon.sys", std::vector<u8>(100, 3)}, {"BASLUS-31877", ps2}}};
    SaveWriter::Ps2Card ps2Card;
    ps2Card.folders = {{"BASLUS-00002", {{"BASLUS-00002", cut(ps2, 100)}}}, folder};
    SaveWriter::Ps2Card big1024 = ps2Card;
    big1024.pageLen = 1024;
    big1024.perCluster = 1;
    SaveWriter::Ps2Card otherName = ps2Card;
    otherName.folders[1].name = otherName.folders[1].files[1].name = "BASLUS-31877X";
    const std::vector<u8> psu = SaveWriter::Psu(folder);
    std::vector<u8> psuMode = psu;
    psuMode[3 * 512] = 1;
    psuMode[3 * 512 + 1] = 0;

    struct Seed {
        const char* reader;
        const char* name;
        std::vector<u8> bytes;
    };
    std::vector<Seed> seeds = {
        {"cardfile", "host", SaveWriter::CardBlock(host)},
        {"cardfile", "big-endian", SaveWriter::CardBlock(big)},
        {"cardfile", "outpost", SaveWriter::CardBlock(outpostBig)},
        {"cardfile", "cut-short", cut(SaveWriter::CardBlock(big), 3000)},
        {"gci", "one-block", SaveWriter::Gci(big)},
        {"gci", "three-blocks", SaveWriter::Gci(big, {"GKVP", "Q9", "zolt"}, 3)},
        {"gci", "other-kind", SaveWriter::Gci(big, {"GKVE", "Q9", "glacieroutpost"})},
        {"gci", "outpost", SaveWriter::Gci(outpostBig)},
        {"gci", "length", cut(SaveWriter::Gci(big, {}, 2), 64 + kGcBlock)},
        {"gccard", "chain", SaveWriter::GcCardImage(card)},
        {"gccard", "maps-bad", flip(flip(SaveWriter::GcCardImage(card), 3 * kGcBlock + 99), 4 * kGcBlock + 99)},
        {"gccard", "one-directory-bad", flip(SaveWriter::GcCardImage(card), 2 * kGcBlock + 70)},
        {"gccard", "chain-leaving", SaveWriter::GcCardImage(leaving)},
        {"gccard", "outpost-only", SaveWriter::GcCardImage(outpostOnly)},
        {"pcsave", "full", pc},
        {"pcsave", "checksum", flip(pc, 1000)},
        {"pcsave", "cut-short", cut(pc, 2000)},
        {"ps2save", "full", ps2},
        {"ps2save", "checksum", flip(ps2, 1000)},
        {"ps2save", "cut-short", cut(ps2, 2000)},
        {"ps2card", "512", SaveWriter::Ps2CardImage(ps2Card)},
        {"ps2card", "1024", SaveWriter::Ps2CardImage(big1024)},
        {"ps2card", "other-name", SaveWriter::Ps2CardImage(otherName)},
        {"ps2card", "superblock", flip(SaveWriter::Ps2CardImage(ps2Card), 41)},
        {"ps2card", "fat-empty", flip(SaveWriter::Ps2CardImage(ps2Card), 80)},
        {"psu", "full", psu},
        {"psu", "mode", psuMode},
        {"psu", "cut-short", cut(psu, psu.size() - 1024)},
        {"saveimport", "max", SaveWriter::MaxHead()},
        {"saveimport", "tiny", {4, 0, 0, 0, 0x28, 9, 0, 0}},
    };
    ps2Card.spare = big1024.spare = true;
    seeds.push_back({"ps2card", "512-spare", SaveWriter::Ps2CardImage(ps2Card)});
    seeds.push_back({"ps2card", "1024-spare", SaveWriter::Ps2CardImage(big1024)});
    bool ok = true;
    std::string last;
    for (const Seed& seed : seeds) {
        const std::string reader = seed.reader;
        if (reader != "saveimport")
            ok &= Put(dir + "/saveimport_" + reader, seed.name, seed.bytes);
        if (reader == "saveimport" || reader != last)
            ok &= Put(dir + "/saveimport", reader + "-" + seed.name, seed.bytes);
        last = reader;
    }
    return ok;
}

// Cars' crashes: the head (the car record's offset, an item record's
// and a force-feedback effect's, the effect's plays, where its force is read,
// four contacts: normal, impulse, damage, surface record), then the pack data
// in the pointer-table form. Offsets past the data name nothing.
struct CarContact {
    f32 normal[3];
    f32 impulse;
    s32 damage;
    u32 surface;
};
struct CarHead {
    u32 car, item, effect, plays;
    f32 listen[3];
    CarContact contacts[4];
};
static_assert(sizeof(CarHead) == 124);

struct CarSeed {
    const char* name;
    bool model = true;
    bool crash = false; // testland's crashing car 0, a surface with effect tables and the contacts of a crash
    s32 itemType = -1;  // an item record of this type; -1 none
    bool effect = false;
    Testland::BlastShake shake{};
    u32 plays = 1;
    f32 listen = 0.0f; // distance from the car along x
    bool wildContacts = false;
};

bool CarCrashSeeds(const std::string& dir)
{
    constexpr u32 kNone = 0xFFFFFFFFu;
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    Testland::BlastShake equal, negative, notANumber, uneven;
    equal.inner = equal.outer = 20.0f;
    negative.inner = -5.0f;
    negative.outer = -10.0f;
    notANumber.inner = nan;
    uneven.forceKeys = 1;
    uneven.rumbleKeys = 5;
    const std::vector<CarSeed> seeds = {
        {"box-car"},
        {"crash", true, true, 11, true, {}, 3, 5.0f},
        {"crash-25-effects", true, true, -1, true, {}, 25, 0.0f},
        {"blast-equal-radii", true, false, -1, true, equal, 2, 20.0f},
        {"blast-negative-radii", true, false, -1, true, negative, 2, 0.0f},
        {"blast-nan-radius", true, false, -1, true, notANumber, 2, 0.0f},
        {"blast-uneven-tracks", true, false, -1, true, uneven, 4, 12.0f},
        {"item-carried", true, false, 7},
        {"item-slaves", true, false, 8},
        {"item-weapon", true, false, 1},
        {"item-lying", true, false, 0},
        {"contacts-not-finite", true, true, -1, false, {}, 0, 0.0f, true},
    };
    bool ok = true;
    for (const CarSeed& c : seeds) {
        Pack p;
        Blob& d = p.data;
        const u32 geometry = c.model ? GCGeometry::Write(d, GCGeometry::CarModel(false)) : d.U32(0);
        const u32 at = Testland::WriteBoxCar(p, geometry);
        if (c.crash) {
            Testland::Model m;
            m.crashCar = true;
            Testland::AddCarDamage(p, at, m);
        }
        CarHead head{};
        head.car = at;
        head.item = head.effect = kNone;
        head.plays = c.plays;
        head.listen[0] = c.listen;
        if (c.itemType >= 0) {
            ItemRecord item{};
            item.type = u8(c.itemType);
            item.value = 3;
            item.radius = 3.0f;
            item.height = 1.0f;
            head.item = d.Record(item);
        }
        if (c.effect)
            head.effect = Testland::StartBlast(d, c.shake);
        u32 surface = kNone;
        if (c.crash) {
            // A surface: restitution and grip, and effect tables of the start blast's script.
            const u32 script = Testland::StartBlastScript(d);
            const u32 list = d.Pointer(script);
            d.Pointer(script);
            surface = d.Align(4);
            d.U32(0);
            for (f32 v : {0.0f, 40.0f, 0.0f, 80.0f, 0.8f, 0.5f})
                d.F32(v);
            d.Zeros(40);
            d.U32(2);
            d.Pointer(list);
            d.U32(2);
            d.Pointer(list);
            const CarContact crash[4] = {{{0, 0, -1}, 600.0f, 0, surface},  // the nose into a wall
                                         {{0, -1, 0}, 300.0f, 40, surface}, // the roof
                                         {{1, 0, 0}, -50.0f, 0, kNone},     // a side scrape, pulled
                                         {{0, 1, 0}, 0.0f, 100, surface}};  // no impulse
            const CarContact wild[4] = {{{nan, 0, 1}, 600.0f, 0, surface},
                                        {{0, 0, 0}, inf, 0x7FFFFFFF, surface},
                                        {{1e30f, -1e30f, 0}, -inf, s32(0x80000000u), surface},
                                        {{0, 1, 0}, nan, -1, surface + 2}};
            memcpy(head.contacts, c.wildContacts ? wild : crash, sizeof crash);
        }
        std::vector<u8> seed(sizeof head);
        memcpy(seed.data(), &head, sizeof head);
        const std::vector<u8> rest = WithPointers(d);
        seed.insert(seed.end(), rest.begin(), rest.end());
        ok &= Put(dir, c.name, seed);
    }
    return ok;
}

// Online play on a level for game_message: the side with bit 1 set, the
// events' size, the car record's offset, the events (0 a message: peer, u16
// size, bytes; 1 a snapshot: peer, key, u8 size, bytes; 2 a frame of some ms),
// then a box car's pack.
bool OnlinePlaySeeds(const std::string& dir)
{
    struct Events {
        std::vector<u8> b;
        Events& Msg(u8 peer, const GameMsg::Bytes& m)
        {
            b.insert(b.end(), {0, peer, u8(m.size()), u8(m.size() >> 8)});
            b.insert(b.end(), m.begin(), m.end());
            return *this;
        }
        Events& Snap(u8 peer, u8 key, const CarSnapshot& s, u32 cut = 0)
        {
            u8 bytes[SNAPSHOT_SIZE];
            Snapshot_Write(s, bytes);
            b.insert(b.end(), {1, peer, key, u8(SNAPSHOT_SIZE - cut)});
            b.insert(b.end(), bytes, bytes + SNAPSHOT_SIZE - cut);
            return *this;
        }
        Events& Frames(u32 n, u8 ms = 16)
        {
            for (u32 i = 0; i < n; i++)
                b.insert(b.end(), {2, ms});
            return *this;
        }
    };
    auto Snapshot = [](u32 seq, f32 x) {
        CarSnapshot s{};
        s.seq = seq;
        s.pos = {x, 5, 20, 1};
        s.vel = {40, 0, 0, 0};
        s.quat = {0, 0.6f, 0, 0.8f};
        s.health = 100;
        s.throttle = 255;
        s.flags = SNAPSHOT_FIRE;
        s.ammo = -1;
        return s;
    };
    const std::array<int32_t, 8> kills = {1, 2, 0, 0, 0, 0, 0, 0};
    const std::array<uint32_t, 8> points = {10, 20, 0, 0, 0, 0, 0, 0};
    // On the host the client is peer 1 with key 1; on a client the host is peer 0 with key 0.
    const std::pair<const char*, std::pair<bool, Events>> seeds[] = {
        {"play-host", {true, Events()
                                 .Msg(1, GameMsg::Stage(5, 1))
                                 .Frames(3)
                                 .Snap(1, 1, Snapshot(1, 30))
                                 .Frames(4)
                                 .Snap(1, 1, Snapshot(2, 32))
                                 .Msg(1, GameMsg::Claim(1, 900))
                                 .Msg(1, GameMsg::Alive(2, 1, 0))
                                 .Msg(1, GameMsg::Killed(1, 1))
                                 .Frames(10, 40)}},
        {"play-client", {false, Events()
                                    .Msg(0, GameMsg::Stage(6, 1))
                                    .Snap(0, 0, Snapshot(5, 15))
                                    .Frames(5)
                                    .Snap(0, 0, Snapshot(4, 500), 10)
                                    .Snap(0, 0, Snapshot(6, 2000000))
                                    .Msg(0, GameMsg::RoundWon(1, 1))
                                    .Msg(0, GameMsg::Pickup(1, 0, 0, 5))
                                    .Msg(0, GameMsg::RoundOver(1, 1, kills, points))
                                    .Frames(5)}},
    };
    bool ok = true;
    for (const auto& [name, seed] : seeds) {
        Pack p;
        const u32 geometry = GCGeometry::Write(p.data, GCGeometry::CarModel(false));
        const u32 at = Testland::WriteBoxCar(p, geometry);
        const std::vector<u8>& ev = seed.second.b;
        std::vector<u8> input = {u8(seed.first ? 3 : 2), u8(ev.size()), u8(ev.size() >> 8)};
        for (int i = 0; i < 4; i++)
            input.push_back(u8(at >> (8 * i)));
        input.insert(input.end(), ev.begin(), ev.end());
        const std::vector<u8> rest = WithPointers(p.data);
        input.insert(input.end(), rest.begin(), rest.end());
        ok &= Put(dir, name, input);
    }
    return ok;
}

// The viewer's request lines after the archive they may load ("vfuzz"), and
// its schema documents, type notations and an archive for a graph build.
bool ViewerSeeds(const std::string& root)
{
    const std::vector<u8> cars =
        Testland::Archives(Testland::Default(), Layout::PC).archives.at(Testland::kCars).Bytes();
    auto request = [&](const std::string& lines) {
        std::vector<u8> seed(4);
        const u32 n = u32(cars.size());
        memcpy(seed.data(), &n, 4);
        seed.insert(seed.end(), cars.begin(), cars.end());
        seed.insert(seed.end(), lines.begin(), lines.end());
        return seed;
    };
    const std::string hello = "{\"cmd\":\"hello\",\"token\":\"fuzz-token\",\"seq\":1}\n";
    const std::string dir = root + "/viewer_request";
    bool ok = Put(dir, "session",
                  request(hello + "{\"cmd\":\"packs\",\"seq\":\"p\"}\n"
                                  "{\"cmd\":\"load\",\"archive\":\"vfuzz\",\"type\":\"car\",\"id\":0}\n"
                                  "{\"cmd\":\"outline\",\"seq\":{\"k\":null}}\n{\"cmd\":\"loaded\"}\n"
                                  "{\"cmd\":\"load\",\"archive\":\"vfuzz\",\"type\":8,\"id\":2}\n"
                                  "{\"cmd\":\"schema\",\"type\":\"CarAInfo\"}\n"
                                  "{\"cmd\":\"unload\",\"pack\":\"base://VFUZZ/car_0\"}\n{\"cmd\":\"quit\"}\n"));
    ok &= Put(dir, "refusals",
              request(hello + "{\"cmd\":\"load\",\"archive\":\"../vfuzz\",\"type\":\"car\",\"id\":0}\n"
                              "{\"cmd\":\"load\",\"archive\":\"vfuzz\",\"type\":\"geometry\",\"id\":0}\n"
                              "{\"cmd\":\"unload\"}\n[1]\n{\"cmd\":\r\n\r\n{\"seq\":null}\n"));
    ok &= Put(dir, "edits",
              request(hello + "{\"cmd\":\"load\",\"archive\":\"vfuzz\",\"type\":\"car\",\"id\":0}\n"
                              "{\"cmd\":\"get\",\"node\":\"CarAInfo/0\"}\n{\"cmd\":\"get\",\"node\":\"texture/0\"}\n"
                              "{\"cmd\":\"get\",\"node\":\"geometry/0\"}\n"
                              "{\"cmd\":\"set\",\"node\":\"CarAInfo/0\",\"field\":\"n\",\"value\":1}\n"
                              "{\"cmd\":\"set\",\"node\":\"CarAInfo/0\",\"field\":\"part/1/next\",\"value\":\"@8\",\"force\":true}\n"
                              "{\"cmd\":\"set\",\"node\":\"CarAInfo/0\",\"field\":\"part/0\",\"value\":{\"a\":3,\"next\":null}}\n"
                              "{\"cmd\":\"set\",\"node\":\"CarAInfo/0\",\"field\":\"tex\",\"value\":\"texture/0\"}\n"
                              "{\"cmd\":\"set\",\"node\":\"CarAInfo/0\",\"field\":\"@3c:f32\",\"value\":\"0x7FC00000\"}\n"
                              "{\"cmd\":\"set\",\"node\":\"CarAInfo/0\",\"field\":\"small\",\"value\":[2,40000]}\n"
                              "{\"cmd\":\"interfaces\"}\n{\"cmd\":\"select\",\"node\":\"CarAInfo/0/list\"}\n"
                              "{\"cmd\":\"focus\"}\n{\"cmd\":\"camera\",\"pitch\":120,\"fov\":1e999,\"pos\":[1,2,3]}\n"
                              "{\"cmd\":\"orbit\",\"dyaw\":10,\"zoom\":2,\"pan\":[1,0]}\n"
                              "{\"cmd\":\"input\",\"events\":[{\"type\":\"drag\",\"dx\":5,\"button\":\"right\"},"
                              "{\"type\":\"key\",\"key\":\"W\"},{\"type\":\"wheel\",\"dy\":2},{\"type\":\"x\"}]}\n"
                              "{\"cmd\":\"background\",\"color\":[300,-5,12.7]}\n{\"cmd\":\"status\"}\n"));
    ok &= Put(dir, "wrong-token", request("{\"cmd\":\"hello\",\"token\":\"fuzz-toke\"}\n{\"cmd\":\"packs\"}\n"));
    // A world held as the viewer's: its pack 0 with start tiles, two quadrants
    // (the first with contents), variables and a timer through slots, two
    // volumes (a sphere, a fog with its data) and the game data.
    {
        using namespace PackWriter;
        Archive a(Layout::PC);
        Blob& b = a.AddPack(DATAPACK_WORLD, 0).data;
        ::World world{};
        world.numTileCars = 3;
        world.numQuads = 2;
        world.numVariables = 3;
        world.numTimers = 1;
        world.numVolumes = 2;
        const u32 at = b.Record(world);
        b.Link(at, &::World::gameData, b.Record(WorldGameData{}));
        std::vector<TileCar> tiles(3);
        for (u32 i = 0; i < 3; i++) {
            tiles[i].pos = {f32(i) * 12.0f, 0, 0, 1};
            tiles[i].rotY = 0.5f * f32(i);
            tiles[i].port = u8(i < 2 ? i + 1 : 0);
        }
        b.Link(at, &::World::tileCars, b.Records(tiles));
        QuadInstance instance{};
        instance.pos = {0, 0, 30, 1};
        instance.radius = 10;
        QuadItem item{};
        item.pos = {0, 0, 40, 1};
        item.id = 2;
        QuadFxPoint fx{};
        fx.pos = {5, 1, 40, 1};
        QuadContents contents{};
        contents.numInstances = 2;
        contents.numItems = 1;
        contents.numFxPoints = 1;
        const u32 contentsAt = b.Record(contents);
        b.Link(contentsAt, &QuadContents::instances, b.Records(std::vector<QuadInstance>{instance, instance}));
        b.Link(contentsAt, &QuadContents::items, b.Record(item));
        b.Link(contentsAt, &QuadContents::fxPoints, b.Record(fx));
        const u32 quads = b.Records(std::vector<WorldQuad>(2));
        b.Link(quads, &WorldQuad::contents, contentsAt);
        b.Link(at, &::World::quads, quads);
        std::vector<u32> variables;
        for (u32 i = 0; i < 3; i++) {
            WorldVariable v{};
            v.id = u8(i);
            v.value = f32(i);
            b.Align(4);
            variables.push_back(b.Bytes(&v, sizeof v));
        }
        b.Align(4);
        const WorldTimer clock{};
        const u32 timer = b.Bytes(&clock, sizeof clock);
        const u32 slots = b.Align(4);
        for (u32 v : variables)
            b.Pointer(v);
        b.Link(at, &::World::variables, slots);
        b.Link(at, &::World::timers, b.Pointer(timer));
        WorldVolume sphere{};
        sphere.shape = VOLUME_SHAPE_SPHERE;
        sphere.radiusSq = 25;
        WorldVolume fog = sphere;
        fog.type = 4;
        const u32 volumes = b.Records(std::vector<WorldVolume>{sphere, fog});
        b.Link(volumes + u32(sizeof(WorldVolume)), &WorldVolume::data, b.Record(VolumeFog{}));
        b.Link(at, &::World::volumes, volumes);
        const std::vector<u8> pack = a.Bytes();
        std::vector<u8> seed(4);
        const u32 n = u32(pack.size()) | 0x80000000u;
        memcpy(seed.data(), &n, 4);
        seed.insert(seed.end(), pack.begin(), pack.end());
        const std::string lines =
            hello + "{\"cmd\":\"records\",\"table\":\"variables\"}\n{\"cmd\":\"records\",\"table\":\"items\"}\n"
                    "{\"cmd\":\"record\",\"path\":\"World/0/variables/2/to\"}\n"
                    "{\"cmd\":\"record\",\"path\":\"World/0/quads/0/contents/instances/1\"}\n"
                    "{\"cmd\":\"record\",\"path\":\"World/0/volumes/1\"}\n{\"cmd\":\"record\",\"path\":\"World/0/gameData\"}\n"
                    "{\"cmd\":\"marks\",\"marks\":[{\"kind\":\"line\",\"pos\":[0,0,0],\"to\":[1,2,3]},{\"kind\":\"start\",\"pos\":[1,1,1]}]}\n"
                    "{\"cmd\":\"startcheck\",\"starts\":[{\"pos\":[0,0,0],\"rotY\":1},{\"pos\":[1e30,-1e30,0]},7]}\n"
                    "{\"cmd\":\"lanecheck\",\"starts\":[{\"pos\":[-500,10,0],\"rotY\":1.57}],\"length\":1e6}\n"
                    "{\"cmd\":\"quadat\",\"pos\":[0,0,0]}\n{\"cmd\":\"raycast\",\"from\":[-300,0,0],\"to\":[300,0,0]}\n"
                    "{\"cmd\":\"pick\",\"x\":320,\"y\":240}\n{\"cmd\":\"focus\",\"node\":\"World/0\"}\n"
                    "{\"cmd\":\"status\"}\n";
        seed.insert(seed.end(), lines.begin(), lines.end());
        ok &= Put(dir, "world", seed);
    }
    ok &= Put(dir, "http", request("GET / HTTP/1.1\r\n"));

    const std::string schemaDir = root + "/viewer_schema";
    const std::string notations = "u8[4][2]\nvoid (*)(u8[3])[2]\nf32[3]\ns16[1][2][3][4][5]\nCarAEngine\nnumWheels\n";
    for (const ViewerSchemas::Doc& d : ViewerSchemas::Testland()) {
        if (d.title != "CarAInfo")
            continue;
        std::vector<u8> seed(d.text.begin(), d.text.end());
        seed.push_back(0);
        seed.insert(seed.end(), notations.begin(), notations.end());
        seed.push_back(0);
        seed.insert(seed.end(), cars.begin(), cars.end());
        ok &= Put(schemaDir, "testland-car", seed);
    }
    const std::string hostile =
        "{\"title\": \"CarAInfo\", \"x-c-struct\": \"C\", \"x-size\": \"ffffffff\", \"properties\": {"
        "\"a\": {\"x-c-type\": \"u32[0]\", \"x-offset\": \"0\", \"items\": {\"x-link\": {}}},"
        "\"b\": {\"x-c-type\": \"D[65536][65536]\", \"x-offset\": \"4\", \"items\": {\"items\": {\"$ref\": \"#/$defs/D\"}}}},"
        "\"$defs\": {\"D\": {\"x-size\": \"0\", \"properties\": {}}}}";
    std::vector<u8> seed(hostile.begin(), hostile.end());
    seed.push_back(0);
    seed.insert(seed.end(), notations.begin(), notations.end());
    seed.push_back(0);
    seed.insert(seed.end(), cars.begin(), cars.end());
    ok &= Put(schemaDir, "hostile", seed);
    return ok;
}

// The disc import's inputs: raw DEFLATE of each block kind, cabinets with
// reserves, ISO images (plain, raw sectors, through a cue sheet), and the
// launcher's readers of a conversion child's lines and notes.
// The PS2 converters' inputs: a split, a texture count, a palette offset and
// count, then the data (ps2_convert_fuzz.cpp).
bool Ps2ConvertSeeds(const std::string& dir)
{
    auto seed = [](u32 split, u32 numTex, u32 palOff, u32 numPal, const std::vector<u8>& body) {
        std::vector<u8> v(16);
        for (u32 i = 0; i < 4; i++) {
            const u32 w[4] = {split, numTex, palOff, numPal};
            memcpy(v.data() + 4 * i, &w[i], 4);
        }
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    auto le = [](std::vector<u8>& v, size_t at, u32 x, u32 width) {
        for (u32 b = 0; b < width; b++)
            v[at + b] = u8(x >> (8 * b));
    };
    bool ok = true;
    {
        // An indexed 8 x 8 texture of two levels on palette 0, a 32-bit 4 x 4 one, a 24-bit one.
        std::vector<u8> b(48 + 1024 + 80 + 64 + 48, 0);
        const u32 pal = 48, pixels = 48 + 1024, rgba = pixels + 80, rgb = rgba + 64;
        const u32 heads[3][5] = {{2, 8, 8, 2, pixels}, {1, 4, 4, 1, rgba}, {0, 4, 4, 2, rgb}};
        for (u32 i = 0; i < 3; i++)
            for (u32 f = 0; f < 5; f++)
                le(b, 16 * i + (f < 4 ? 2 * f : 8), heads[i][f], f < 4 ? 2 : 4);
        for (u32 k = 0; k < 1024; k++)
            b[pal + k] = u8(k * 7);
        for (u32 k = 0; k < 80; k++)
            b[pixels + k] = u8(k * 13);
        ok &= Put(dir, "textures", seed(0, 3, pal, 1, b));
    }
    {
        // Two sound records on one ADPCM tone, the second looping.
        const std::vector<u8> a = AdpcmWriter::Encode(SongWriter::Sine(56, 2));
        std::vector<u8> b(64, 0);
        for (u32 i = 0; i < 2; i++) {
            le(b, 32 * i, 64, 4);
            le(b, 32 * i + 4, u32(a.size()), 4);
            le(b, 32 * i + 8, i ? 16 : 0xFFFFFFFFu, 4);
            le(b, 32 * i + 12, 22050, 4);
        }
        b.insert(b.end(), a.begin(), a.end());
        ok &= Put(dir, "sounds", seed(0, 0, 0, 0, b));
    }
    {
        SongWriter::MidiInstrument i;
        i.samples = SongWriter::Sine(56, 2);
        i.loop = 28;
        ok &= Put(dir, "bank", seed(0, 0, 0, 0, SongWriter::MidiBank({i, i}, SongWriter::BankForm::PS2)));
    }
    {
        SongWriter::ItModule m;
        m.adpcm = true;
        m.orders = {0, 255};
        m.patterns = {{{{0, 60, -1, 64}}, {}}};
        SongWriter::ItSample s;
        s.pcm = SongWriter::Sine(56, 2);
        s.loopBegin = 28;
        m.samples = {s};
        std::vector<u8> module, bank;
        SongWriter::BuildIt(m, &module, &bank);
        const u32 split = u32(module.size());
        module.insert(module.end(), bank.begin(), bank.end());
        ok &= Put(dir, "module", seed(split, 0, 0, 0, module));
    }
    return ok;
}

// The prototype's pack hooks' inputs (proto_pack_fuzz.cpp): a car pack's data
// (the car count and table first), a world's in the prototype's older records,
// and a numbers file.
bool ProtoPackSeeds(const std::string& dir)
{
    bool ok = true;
    {
        PackWriter::Pack p;
        p.data.U32(1);
        const u32 tableSlot = p.data.U32(0);
        const u32 car = Testland::WriteBoxCar(p, 0, true);
        const u32 table = p.data.Words({0, 0});
        p.data.SetPointer(table, car);
        p.data.SetPointer(tableSlot, table);
        ok &= Put(dir, "car", WithPointers(p.data));
    }
    {
        PackWriter::Blob b;
        std::vector<u32> world(40, 0);
        const u32 at = b.Words(world);
        const u32 name = b.Align(4);
        b.Text("world1");
        const u32 quads = b.Align(4);
        for (u32 i = 0; i < 2; i++)
            b.Words({100 + i, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        const u32 points = b.Align(4);
        for (u32 i = 0; i < 3; i++) {
            std::vector<u32> w(28, 0);
            for (u32 k = 8; k < 16; k++)
                w[k] = u32(NAV_LINK_EMPTY);
            w[12] = (i + 1) % 3, w[13] = (i + 2) % 3;
            w[20] = 100u << 8; // chance (byte 81)
            w[24] = 1u << 16;  // type 1 (byte 98): a way point
            w[25] = (i + 1) % 3;
            b.Words(w);
        }
        const u32 nav = b.Words({0, 3, 0});
        b.SetPointer(nav, points);
        const u32 paths = b.Words({10, 0, 0, 0, 0, 11, 0, 0, 0, 0});
        b.SetU32(at + 0x10, 2);
        b.SetPointer(at + 0x14, paths);
        b.SetU32(at + 0x20, 2);
        b.SetPointer(at + 0x24, quads);
        b.SetPointer(at + 0x78, nav);
        b.SetPointer(at + 0x7C, name);
        b.SetPointer(at + 0x84, name);
        b.SetPointer(at + 0x8C, name);
        ok &= Put(dir, "world", WithPointers(b));
    }
    const std::string lock = "{\"format_version\": 1, \"cars\": {\"uid://ps2proto-car-1\": {\"number\": 40, "
                             "\"active\": false}}, \"tracks\": {}, \"next\": {\"cars\": 41}}\n";
    ok &= Put(dir, "ids.lock", std::vector<u8>(lock.begin(), lock.end()));
    return ok;
}

bool DiscSeeds(const std::string& root)
{
    std::vector<u8> text;
    for (int i = 0; i < 3000; i++)
        text.push_back(u8("the quick brown car jumps "[(i * 7 + i / 13) % 26]));
    bool ok = true;
    for (const auto& [name, level, strategy] : {std::tuple{"stored", 0, Z_DEFAULT_STRATEGY},
                                                std::tuple{"fixed", 9, Z_FIXED}, std::tuple{"dynamic", 9, Z_DEFAULT_STRATEGY}}) {
        z_stream z = {};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
        std::vector<u8> out(deflateBound(&z, uLong(text.size())) + 16);
        z.next_in = text.data();
        z.avail_in = uInt(text.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        ok &= Put(root + "/inflate", name, out);
    }

    TestCab::CabinetWriter cw;
    cw.AddFile("FK_share.qpc", text, 0);
    cw.AddFile("empty.txt", std::vector<u8>{}, 0);
    cw.AddFile("Track01.qpc", std::vector<u8>(text.begin(), text.begin() + 500), 1);
    TestCab::Options stored, fixed, reserves, small;
    stored.blocks = TestCab::Blocks::Stored;
    fixed.blocks = TestCab::Blocks::Fixed;
    reserves.headerReserve = 6;
    reserves.folderReserve = 2;
    reserves.dataReserve = 3;
    small.blockSize = 700;
    ok &= Put(root + "/cabinet", "dynamic", cw.Build());
    ok &= Put(root + "/cabinet", "stored", cw.Build(stored));
    ok &= Put(root + "/cabinet", "fixed", cw.Build(fixed));
    ok &= Put(root + "/cabinet", "reserves", cw.Build(reserves));
    ok &= Put(root + "/cabinet", "small-blocks", cw.Build(small));

    auto iso = [](const std::string& cue, const std::vector<u8>& image) {
        std::vector<u8> seed = {u8(cue.size()), u8(cue.size() >> 8)};
        seed.insert(seed.end(), cue.begin(), cue.end());
        seed.insert(seed.end(), image.begin(), image.end());
        return seed;
    };
    std::vector<u8> share(64, 0);
    share[8] = 183;
    TestIso::IsoImageWriter ps2;
    ps2.AddFile("QPS/ENGLISH/FK_share.qps", share);
    ps2.AddFile("QPS/ENGLISH/Tracks/Track01.qps", "track");
    ps2.AddLink("QPS/ENGLISH/Tracks", "UP", "QPS/ENGLISH");
    TestIso::IsoImageWriter pc;
    pc.AddFile("ZOLT.cab", cw.Build(small));
    pc.AddFile("FMV_/fkboot.bik", "movie");
    ok &= Put(root + "/iso9660", "ps2", iso("", ps2.Build()));
    ok &= Put(root + "/iso9660", "ps2-raw-cue", iso("FILE \"img.iso\" BINARY\n  TRACK 01 MODE1/2352\n", ps2.Build(true)));
    ok &= Put(root + "/iso9660", "pc", iso("", pc.Build()));
    ok &= Put(root + "/iso9660", "pc-cue-bare", iso("REM x\r\nfile img.iso BINARY\r\n", pc.Build()));

    auto lines = [&](const char* name, u8 reader, const std::string& body) {
        std::vector<u8> seed = {reader};
        seed.insert(seed.end(), body.begin(), body.end());
        ok &= Put(root + "/convert_lines", name, seed);
    };
    lines("child", 0, "Audio\n@convert 0 3 QPS/ENGLISH/FK_share\n@convert 3 3\n@error a pack didn't load\n@convert 3 3 done\n");
    lines("converted", 1, "qdl=1.1.0\nsource=/copy\npacks=3\nfile=168\t1797392908025941214\t/copy/FK_share.qpc\n");
    lines("built", 2, "qdl=1.1.0\r\nstamp=1234\r\npacks=12\r\n");
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make-seeds FOLDER\n");
        return 2;
    }
    const std::string pack = std::string(argv[1]) + "/pack", loader = std::string(argv[1]) + "/loader";
    bool ok = true;
    for (Layout l : {Layout::GameCube, Layout::PC, Layout::PS2, Layout::Proto179})
        ok &= Put(pack, std::string("sample-") + LayoutName(l), SampleArchive(l).Bytes());
    ok &= ViewerSeeds(argv[1]);
    ok &= Put(pack, "damaged-counts-GameCube", Damaged(SampleArchive(Layout::GameCube), Damage::HugeCounts));
    ok &= Put(pack, "damaged-slot-PC", Damaged(SampleArchive(Layout::PC), Damage::SlotOutsideBlob));
    Blob chunk;
    chunk.Pointer(4);
    chunk.U32(0);
    chunk.Pointer(0);
    ok &= Put(pack, "chunk", ChunkFile(chunk));
    const Testland::Build gc = Testland::Archives(Testland::Default(), Layout::GameCube);
    ok &= Put(pack, "testland-GameCube", gc.archives.at(Testland::kWorld).Bytes());

    // The converted-pack cache files of testland's archives, as a run records them.
    TestEnv::EnsureGameHeap();
    for (Layout l : {Layout::GameCube, Layout::PC}) {
        const std::vector<QdlFixtures::Source> archives = QdlFixtures::Land(l);
        const std::string data = TestEnv::MakeTempDir("seeds-data"), cache = TestEnv::MakeTempDir("seeds-qdl");
        for (const QdlFixtures::Source& a : archives) {
            const std::filesystem::path path = std::filesystem::path(data) / ArchivePath(l, a.stem);
            std::filesystem::create_directories(path.parent_path());
            ok &= TestEnv::WriteFile(path.string(), a.built.bytes);
            // A cache file records its source's time: a fixed one keeps the seeds the same from run to run.
            const utimbuf fixed{1000000000, 1000000000};
            ok &= utime(path.c_str(), &fixed) == 0;
        }
        TestEnv::UseDataFolder(data);
        Qdl_Use(cache.c_str(), 0, 1);
        QdlFixtures::LoadAll(archives);
        for (const auto& e : std::filesystem::recursive_directory_iterator(cache))
            if (e.path().extension() == ".qdl")
                ok &= Put(std::string(argv[1]) + "/qdl", std::string(LayoutName(l)) + "-" + e.path().stem().string(),
                          TestEnv::ReadFile(e.path().string()));
        std::filesystem::remove_all(data);
        std::filesystem::remove_all(cache);
    }

    const std::string gcswap = std::string(argv[1]) + "/gcswap";
    for (const char* stem : {Testland::kWorld, Testland::kMenus, Testland::kCars, "mcp"}) {
        ok &= Put(gcswap, std::string("testland-") + stem + "-GameCube", gc.archives.at(stem).Bytes());
        ok &= Put(gcswap, std::string("testland-") + stem + "-PC",
                  Testland::Archives(Testland::Default(), Layout::PC).archives.at(stem).Bytes());
    }

    // Car records and their driving: the record's offset, the surface record's
    // offset (none when outside the blob), the view format, the control blocks
    // (stick x, y, held-keys byte, stunt, switch, throttle, brake, reverse),
    // then the pack data in the pointer-table form.
    const std::string car = std::string(argv[1]) + "/car";
    struct Drive {
        const char* name;
        bool model = true;
        u8 driveMode = 1, surfaceType = 0;
        f32 grip = 1.0f, dustRate = 0.0f, particleInterval = 0.0f;
        bool colour = false;
        u8 view = 0;
        std::vector<std::array<u8, 8>> blocks;
    };
    const u8 right = 100, left = u8(-100);
    const std::vector<Drive> drives = {
        {"box-car", true},
        {"box-car-no-geometry", false},
        // Full throttle (its press in the first block), then steering right.
        {"drive-throttle-right", true, 1, 0, 1.0f, 0, 0, false, 0,
         {{0, 0, 1u << 2, 0, 0, 255, 0, 0}, {0, 0, 0, 0, 0, 255, 0, 0}, {right, 0, 0, 0, 0, 255, 0, 0}}},
        // The brake held at a standstill into reverse, the reverse key, a double tap of the throttle.
        {"drive-brake-reverse", true, 1, 1, 0.5f, 0, 0, false, 1,
         {{0, 0, 0, 0, 0, 0, 255, 0}, {0, 0, 0, 0, 0, 0, 255, 255}, {0, 0, 1u << 2, 0, 0, 255, 0, 0}}},
        // The second control model on a surface of its own colour, the handbrake's burnout and the stick left.
        {"drive-mode2-coloured", true, 2, 2, 2.0f, 3.0f, 4.0f, true, 0,
         {{left, 0, 1u << 5, 0, 0, 255, 0, 0}, {left, 100, 0, 0, 0, 255, 0, 0}}},
        // Rates no loop could end on and a coloured surface without its colour, the stunt keys held.
        {"drive-bad-rates", true, 1, 2, std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::quiet_NaN(),
         -5.0f, false, 0, {{right, u8(-100), 1, 255, 0, 255, 0, 0}, {0, 0, 0, 0, 0, 255, 255, 0}}},
    };
    for (const Drive& dr : drives) {
        Pack p;
        const u32 geometry = dr.model ? GCGeometry::Write(p.data, GCGeometry::CarModel(false)) : p.data.U32(0);
        const u32 at = Testland::WriteBoxCar(p, geometry);
        p.data.Set(at, &CarAInfo::driveMode, dr.driveMode);
        u32 surfaceAt = ~0u;
        if (!dr.blocks.empty()) {
            // The surface field by field (SuspSurface), after the colour and particle it names.
            PackWriter::Blob& d = p.data;
            const GXColor c{200, 100, 50, 255};
            const u32 colour = dr.colour ? d.Bytes(&c, sizeof c) : 0;
            d.Align(4);
            const u32 particle = dr.colour ? d.U8(9) : 0; // a ParticleInfo that draws nothing
            if (dr.colour)
                d.Zeros(sizeof(ParticleInfo) - 1);
            d.Align(4);
            surfaceAt = d.U8(dr.surfaceType);
            d.U8(0);
            d.U16(500); // skidLife
            d.Zeros(16);
            for (f32 f : {dr.grip, 0.5f, dr.dustRate, dr.particleInterval})
                d.F32(f);
            dr.colour ? d.Pointer(colour) : d.U32(0);
            d.U32(0x1234); // dust
            dr.colour ? d.Pointer(particle) : d.U32(0);
            d.U32(0);      // no rolling sound
            d.U32(0x5678); // sparks
            d.Zeros(12);
            static_assert(sizeof(SuspSurface) == 68);
        }
        std::vector<u8> seed(10);
        memcpy(seed.data(), &at, 4);
        memcpy(seed.data() + 4, &surfaceAt, 4);
        seed[8] = dr.view;
        seed[9] = u8(dr.blocks.size());
        for (const auto& b : dr.blocks)
            seed.insert(seed.end(), b.begin(), b.end());
        const std::vector<u8> rest = WithPointers(p.data);
        seed.insert(seed.end(), rest.begin(), rest.end());
        ok &= Put(car, dr.name, seed);
    }

    ok &= CarCrashSeeds(std::string(argv[1]) + "/car_crash");
    for (const auto& [name, bytes] : AIScriptSeeds::All())
        ok &= Put(std::string(argv[1]) + "/aiscript", name, bytes);

    // Particles, lines and flashes: record slots, list words, operations.
    const std::string effects = std::string(argv[1]) + "/effects";
    ok &= Put(effects, "sample", EffectsSeeds::Sample(false));
    ok &= Put(effects, "sample-split", EffectsSeeds::Sample(true));
    const std::string materials = std::string(argv[1]) + "/materials";
    ok &= Put(materials, "sample", MaterialsSeeds::Sample(false));
    ok &= Put(materials, "sample-split", MaterialsSeeds::Sample(true));
    // Lights, coronas and flares: record slots, list words, operations.
    const std::string lights = std::string(argv[1]) + "/lights";
    ok &= Put(lights, "sample", LightsSeeds::Sample(false));
    ok &= Put(lights, "sample-full", LightsSeeds::Sample(true));

    // Geometry: the pointer count, the pointer-slot offsets, then the blob.
    const std::string geometry = std::string(argv[1]) + "/geometry";
    // (bit 31 of the count turns the PS2 orientation pass on).
    for (bool skinned : {false, true}) {
        PackWriter::Blob b;
        GCGeometry::Write(b, GCGeometry::CarModel(skinned));
        ok &= Put(geometry, skinned ? "car-gc-skinned" : "car-gc", WithPointers(b));
    }
    {
        PackWriter::Blob b;
        PS2Geometry::Write(b, PS2Geometry::SampleModel());
        ok &= Put(geometry, "sample-ps2", WithPointers(b));
        ok &= Put(geometry, "sample-ps2-cull", WithPointers(b, 0x80000000u));
    }
    {
        // A skinned group whose pairs all name one packet: more vertices than the pack holds.
        PS2Geometry::Packet big;
        big.batches = {PS2Geometry::Strip(255)};
        PS2Geometry::Model m;
        m.levels.push_back(PS2Geometry::Level{2, {PS2Geometry::Group{0, std::vector<PS2Geometry::Packet>(8, big), 0, true}}});
        PackWriter::Blob b;
        PS2Geometry::Write(b, m);
        ok &= Put(geometry, "ps2-pairs-naming-one-packet", WithPointers(b));
    }
    ok &= AnimSeeds(std::string(argv[1]) + "/anim");
    for (const auto& [name, bytes] : EffectWriter::FuzzSeeds())
        ok &= Put(std::string(argv[1]) + "/eventseq", name, bytes);
    ok &= EffectSeeds(std::string(argv[1]) + "/emitter");
    ok &= DrawGeometrySeeds(std::string(argv[1]) + "/drawgeometry");
    const std::string motion = std::string(argv[1]) + "/motion";
    ok &= Put(motion, "intro-loop-outro", MotionSeed(1, true, true, 2));
    ok &= Put(motion, "pingpong", MotionSeed(2, false, false, 0));
    ok &= TriggerSeeds(std::string(argv[1]) + "/trigger");
    ok &= IfaceSeeds(std::string(argv[1]) + "/iface");
    ok &= FontsSeeds(std::string(argv[1]) + "/fonts");
    ok &= RulesSeeds(std::string(argv[1]) + "/rules");
    for (const SourcesCases::Case& k : SourcesCases::All())
        ok &= Put(std::string(argv[1]) + "/sources", k.name, std::vector<u8>(k.text.begin(), k.text.end()));
    ok &= ThingsSeeds(std::string(argv[1]) + "/things");
    ok &= PodDroneSeeds(std::string(argv[1]) + "/creature");
    ok &= WeaponsSeeds(std::string(argv[1]) + "/weapons");
    ok &= CreatureSeeds(std::string(argv[1]) + "/creature");
    ok &= CameraSeeds(std::string(argv[1]) + "/camera");

    // Collision packs, in the same form.
    const std::string collision = std::string(argv[1]) + "/collision";
    ok &= Put(collision, "sample-polys", WithPointers(CollisionWriter::Build(CollisionWriter::Sample(TERRAIN_MODE_POLYS))));
    ok &= Put(collision, "sample-bsp", WithPointers(CollisionWriter::Build(CollisionWriter::Sample(TERRAIN_MODE_BSP))));
    ok &= Put(collision, "flat-bsp", WithPointers(CollisionWriter::Build(CollisionWriter::Flat(3, TERRAIN_MODE_BSP))));
    ok &= Put(collision, "testland", WithPointers(CollisionWriter::Build(Testland::Terrain())));

    // World packs, in the same form: the writer's worlds and testland's.
    const std::string world = std::string(argv[1]) + "/world";
    {
        PackWriter::WorldSpec w;
        w.quads.push_back(PackWriter::QuadSpec{.id = 1, .neighbours = {2}});
        w.quads.push_back(PackWriter::QuadSpec{.id = 2, .neighbours = {1, 3}});
        w.quads.push_back(PackWriter::QuadSpec{.id = 3, .neighbours = {2}});
        w.quads.push_back(PackWriter::QuadSpec{.id = 4, .bsp = false});
        Archive a(Layout::PC);
        PackWriter::AddWorld(a, a, w);
        ok &= Put(world, "writer-row", WithPointers(a.PackAt(0).data));
        const Testland::Build land = Testland::Archives(Testland::Default(), Layout::PC);
        Archive& la = const_cast<Archive&>(land.archives.at(Testland::kWorld));
        ok &= Put(world, "testland", WithPointers(la.PackAt(0).data));
        // One jump short of a BSP volume the check lets through.
        Testland::Model tree = Testland::Default();
        tree.world.brokenVolumeTree = true;
        const Testland::Build treeland = Testland::Archives(tree, Layout::PC);
        Archive& ta = const_cast<Archive&>(treeland.archives.at(Testland::kWorld));
        ok &= Put(world, "testland-volume-tree", WithPointers(ta.PackAt(0).data));
    }

    ok &= Put(loader, "sample-PC", SampleArchive(Layout::PC).Bytes());
    ok &= Put(loader, "damaged-slot-PC", Damaged(SampleArchive(Layout::PC), Damage::SlotOutsideBlob));
    ok &= Put(loader, "sounds-PC", Sounds().Bytes());
    ok &= Put(loader, "sounds-edge-PC", EdgeSounds().Bytes());
    const Testland::Build pc = Testland::Archives(Testland::Default(), Layout::PC);
    ok &= Put(loader, "testland-PC", pc.archives.at(Testland::kWorld).Bytes());
    ok &= Put(loader, "testland-mcp-PC", pc.archives.at("mcp").Bytes());

    // Movies: a mode byte (0 player, 1 sound block, 2 picture), then the input.
    const std::string thp = std::string(argv[1]) + "/thp";
    auto withMode = [](std::vector<u8> head, const std::vector<u8>& body) {
        head.insert(head.end(), body.begin(), body.end());
        return head;
    };
    ok &= Put(thp, "movie-stereo", withMode({0}, ThpWriter::Write(ThpWriter::Simple(16, 16, 3, 2))));
    ok &= Put(thp, "movie-mute", withMode({0}, ThpWriter::Write(ThpWriter::Simple(24, 8, 2))));
    std::vector<s16> pcm;
    for (int i = 0; i < 60; i++)
        pcm.push_back(s16((i * 977) % 4000 - 2000));
    ThpWriter::AdpcmState states[2];
    ok &= Put(thp, "audio-mono", withMode({1, 0}, ThpWriter::AudioComponent(pcm, 1, states)));
    ok &= Put(thp, "audio-stereo", withMode({1, 1}, ThpWriter::AudioComponent(pcm, 2, states)));
    const char* names[] = {"grey", "444", "420", "422"};
    for (int i = 0; i < 4; i++) {
        ThpWriter::JpegOptions o;
        o.sampling = ThpWriter::Sampling(i);
        o.restartInterval = i == 2 ? 1 : 0;
        const std::vector<u8> jpeg = ThpWriter::EncodeJpeg(ThpWriter::TestPicture(24, 16, u32(i)), 24, 16, o);
        ok &= Put(thp, std::string("picture-") + names[i], withMode({2, 23, 15}, jpeg));
    }

    // Songs: 0 MIDI or 1 module, the song's length, the song, its bank.
    const std::string songs = std::string(argv[1]) + "/songs";
    auto song = [](u8 kind, const std::vector<u8>& s, const std::vector<u8>& bank) {
        std::vector<u8> seed = {kind, u8(s.size()), u8(s.size() >> 8), u8(s.size() >> 16), u8(s.size() >> 24)};
        seed.insert(seed.end(), s.begin(), s.end());
        seed.insert(seed.end(), bank.begin(), bank.end());
        return seed;
    };
    {
        using namespace SongWriter;
        MidiTrack t;
        t.Title(0, "seed").Tempo(0, 250000).Control(0, 0, 110, 0).Control(0, 0, 7, 100).Control(0, 0, 10, 20);
        t.Note(0, 0, 60, 100).Note(0, 9, 40, 90).Control(10, 0, 64, 127).Raw({0x00, 0xE0, 0, 70});
        t.Note(10, 0, 60, 0).Control(0, 0, 64, 0).Raw({0x00, 0xF0, 1, 2, 3, 0xF7}).Control(10, 0, 112, 1).End(10);
        MidiInstrument piano, drum;
        piano.samples = Sine(32, 4);
        piano.attack = 5;
        piano.decay = 20;
        piano.sustain = 16000;
        piano.release = 30;
        drum.samples = Sine(16, 8);
        drum.bits = 8;
        drum.loop = -1;
        drum.program = 128;
        drum.lowNote = 35;
        drum.highNote = 50;
        ok &= Put(songs, "midi", song(0, MidiSong(t.bytes, 96), MidiBank({piano, drum})));
        ItModule m;
        m.samples = {ItSample{Sine(32, 64)}, ItSample{Sine(16, 64), 16000, 40, 64, false}};
        m.orders = {0, 200, 1, 255};
        m.patterns = {{{{0, 60, 1, 64, 4, 0x04}, {1, 72, 2}}, {{0, 72, -1, -1, 7, 0x20}}, {{1, 254}}},
                      {{{0, 60, 1, -1, 15, 2}, {2, 48, 2, 30, 6, 0xF2}}, {{0, -1, -1, -1, 20, 0x60}}}};
        std::vector<u8> mod, bank;
        BuildIt(m, &mod, &bank);
        ok &= Put(songs, "module", song(1, mod, bank));
        m.keyboards = {std::vector<u8>(240, 0)};
        for (u32 n = 0; n < 120; n++)
            m.keyboards[0][2 * n] = u8(n);
        BuildIt(m, &mod, &bank);
        ok &= Put(songs, "module-instruments", song(1, mod, bank));
    }
    {
        // The viewer's media commands: a song as the player holds it once
        // loaded, and a GameCube pack's texture headers (CMPR 8 x 8, RGBA8 4 x 4).
        using namespace SongWriter;
        const std::string media = std::string(argv[1]) + "/viewer_media";
        MidiTrack t;
        t.Tempo(0, 400000).Note(0, 3, 60, 100).Control(0, 5, 110, 1).Raw({0x00, 0xF0, 2, 1, 0xF7});
        t.Note(24, 3, 60, 0).End(0);
        MidiInstrument sine;
        sine.samples = Sine(32, 2);
        std::vector<u8> midi = MidiSong(t.bytes, 96), bank = MidiBank({sine});
        PortSwap_MIDI(midi.data(), u32(midi.size()), bank.data(), u32(bank.size()));
        std::vector<u8> seed = {0, 0, 0, 0, 0};
        const u32 n = u32(midi.size());
        memcpy(seed.data() + 1, &n, 4);
        seed.insert(seed.end(), midi.begin(), midi.end());
        seed.insert(seed.end(), bank.begin(), bank.end());
        ok &= Put(media, "song", seed);
        std::vector<u8> tex = {1, 0, 2, 0, 0, 0, 0};
        const u8 cmpr[32] = {0, 4, 0, 8, 0, 8, 0, 1, 64}, rgba[32] = {0, 1, 0, 4, 0, 4, 0, 1, 96};
        tex.insert(tex.end(), cmpr, cmpr + 32);
        tex.insert(tex.end(), rgba, rgba + 32);
        tex.resize(tex.size() + 32 + 64, 0x5A);
        ok &= Put(media, "textures-gc", tex);
    }

    const std::string tex = std::string(argv[1]) + "/textures";
    using TexWriter::Btf;
    using TexWriter::Tga;
    ok &= Put(tex, "btf-8", Btf(1, 2, 2, 8, 2, 0, {1, 2, 3, 4, 5, 6, 0, 1, 1, 0}));
    ok &= Put(tex, "btf-9", Btf(2, 2, 1, 9, 1, 0, {1, 2, 3, 4, 0, 0}));
    ok &= Put(tex, "btf-12-mips", Btf(3, 8, 8, 12, 0, 3, std::vector<uint8_t>(42, 0x5A)));
    ok &= Put(tex, "btf-24-mips", Btf(1, 4, 4, 24, 0, 2, std::vector<uint8_t>(3 * 20, 7)));
    ok &= Put(tex, "btf-32", Btf(1, 2, 2, 32, 0, 0, std::vector<uint8_t>(16, 9)));
    ok &= Put(tex, "tga-16", Tga(2, 2, 16, std::vector<uint8_t>(8, 0x1F)));
    ok &= Put(tex, "tga-24-id", Tga(2, 1, 24, std::vector<uint8_t>(6, 3), 2, 0, 4));
    ok &= Put(tex, "tga-32", Tga(1, 2, 32, std::vector<uint8_t>(8, 0x80)));
    // A pack header (big-endian fields) whose image follows it: RGBA8 4 x 4.
    std::vector<uint8_t> header = {0, 1, 0, 4, 0, 4, 0, 1, 16, 0, 0, 0, 0, 0, 0, 0};
    header.resize(16 + 64, 0x44);
    ok &= Put(tex, "pack-rgba8", header);

    ok &= ContentSeeds(std::string(argv[1]) + "/content");
    ok &= ModsSeeds(std::string(argv[1]) + "/mods");
    ok &= LevelSeeds(std::string(argv[1]) + "/level");
    ok &= ModPatchSeeds(std::string(argv[1]) + "/modpatch");
    // The transport: frames, heads, addresses and sessions.
    for (const auto& [target, seeds] : {std::pair{"ws_frame", NetSeeds::Frames()}, std::pair{"ws_head", NetSeeds::Heads()},
                                        std::pair{"net_address", NetSeeds::Addresses()},
                                        std::pair{"net_session", NetSeeds::Sessions()},
                                        std::pair{"net_text", NetSeeds::Texts()}})
        for (const NetSeeds::Seed& seed : seeds)
            ok &= Put(std::string(argv[1]) + "/" + target, seed.first, seed.second);

    // Online play's game messages, each as a session on the side that takes it receives it.
    for (const auto& [name, input] : GameMsg::Seeds())
        ok &= Put(std::string(argv[1]) + "/game_message", name, input);
    ok &= OnlinePlaySeeds(std::string(argv[1]) + "/game_message");

    ok &= SaveSeeds(std::string(argv[1]) + "/savebytes", std::string(argv[1]) + "/savetext");

    const std::string playback = std::string(argv[1]) + "/playback";
    ok &= Put(playback, "two-frames", PlaybackSeed(8, 8));
    ok &= Put(playback, "over-a-block", PlaybackSeed(4100, 4100));
    ok &= Put(playback, "cut-short", PlaybackSeed(8200, 4096 + 30));
    ok &= SaveImportSeeds(argv[1]);

    // The launcher's scripted input, a zero byte, then a text it fits and wraps.
    const std::string launcher = std::string(argv[1]) + "/launcher_text";
    for (const auto& [name, script, text] :
         {std::tuple{"gate", "click:256:79,wait:1000,start", "/home/player/copies/Fenn Racer (GameCube).iso"},
          std::tuple{"every-item",
                     "pgdn,click:30:40 wait:0.5,,enter nonsense wait:250 waitconvert wait:1e12 start lb rb a b "
                     "dup ddown dleft dright pgup tab up down left right esc",
                     "\"TESTLAND\" -> new save: 2 cars (3 4), 1 track (5)"},
          std::tuple{"long-mod-name", "rb,rb,rb,rb",
                     "A Mod Whose Name Runs On And On Past Every Column The Page Has 2.0.1-beta+build.20260101"},
          std::tuple{"no-blanks", "wait:-5,click:1e9:-1e9,click:12",
                     "mods/aVeryLongFolderNameWithoutAnyBlankAtAllThatMustBeBrokenHardAtTheWidthOfTheLine/mod.jsonc"}}) {
        std::string seed = std::string(script) + '\0' + text;
        ok &= Put(launcher, name, std::vector<u8>(seed.begin(), seed.end()));
    }

    // Online menu lines: the first line, the count, then the text online play writes.
    const std::string lines = std::string(argv[1]) + "/online_lines";
    for (const auto& [name, first, count, text] :
         {std::tuple{"host-error", 0, 2, "Address already in use: bind"},
          std::tuple{"invite", 1, 3, "quiet-river-lamp.example/K7Q2ZD"},
          std::tuple{"long-word", 0, 3, "abcdefghijklmnopqrstuvwxyz0123456789"},
          std::tuple{"past-the-lines", 4, 4, "Drag Race: 4 players at most"},
          std::tuple{"top-of-range", 0xFF, 3, "10.0.0.7:50123"}}) {
        std::vector<u8> seed = {u8(first), u8(count)};
        seed.insert(seed.end(), text, text + strlen(text));
        ok &= Put(lines, name, seed);
    }
    // Car snapshots: frame time, round trip and ammunition, then snapshots back to back.
    const std::string snapshots = std::string(argv[1]) + "/snapshot";
    // The second of "cut-short" is older than the first and is dropped.
    for (const auto& [name, count, step, cut] : {std::tuple{"one", 1u, 1, 0u}, std::tuple{"three-in-order", 3u, 1, 0u},
                                                 std::tuple{"cut-short", 2u, -1, 30u}}) {
        std::vector<u8> seed = {4, 25, 10, 0};
        for (u32 i = 0; i < count; i++) {
            CarSnapshot s{};
            s.seq = u32(10 + step * s32(i));
            s.pos = {100.0f * f32(i), 2, -50, 1};
            s.vel = {60, 0, 10, 0};
            s.quat = {0, 0.6f, 0, 0.8f};
            s.health = 100;
            s.flags = SNAPSHOT_FIRE;
            s.slot = 1;
            s.ammo = s16(8 - i);
            u8 bytes[SNAPSHOT_SIZE];
            Snapshot_Write(s, bytes);
            seed.insert(seed.end(), bytes, bytes + SNAPSHOT_SIZE);
        }
        seed.resize(seed.size() - cut);
        ok &= Put(snapshots, name, seed);
    }
    // Car archives for the spawn envelope: a box car, a hull car, an inside-out box.
    const std::string spawnbox = std::string(argv[1]) + "/spawnbox";
    for (const auto& [name, type, lo, hi] : {std::tuple{"box", u8(0), Vector4{-2, -1, -4, 1}, Vector4{2, 1, 4, 1}},
                                             std::tuple{"hull", u8(1), Vector4{-2, -1, -4, 1}, Vector4{2, 1, 4, 1}},
                                             std::tuple{"inside-out", u8(0), Vector4{1, 1, 1, 1}, Vector4{-1, 1, 1, 1}}}) {
        PackWriter::Archive a(PackWriter::Layout::PC);
        PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, 3);
        p.BeginScripts(1);
        const u32 box = p.data.Record(lo);
        p.data.Record(hi);
        CarACollider collider{};
        collider.type = type;
        const u32 colliderAt = p.data.Record(collider);
        p.data.Link(colliderAt, &CarACollider::box, box);
        const u32 info = p.data.Record(CarAInfo{});
        p.data.Link(info, &CarAInfo::collider, colliderAt);
        p.SetScript(0, info, 3);
        ok &= Put(spawnbox, name, a.Bytes());
    }
    ok &= DiscSeeds(argv[1]);
    ok &= MixRecipeSeeds(argv[1]);
    ok &= UiRefsSeeds(argv[1]);
    ok &= MixAssetSeeds(argv[1]);
    ok &= IfaceColourSeeds(argv[1]);
    ok &= MixPressStartSeeds(argv[1]);
    // Archives of one pack with two 32-bit textures, per layout, for the release-pack reader
    // (indexed in the PS2's and the prototype's; the prototype's with a 24-bit one too).
    for (Layout l : {Layout::GameCube, Layout::PC, Layout::PS2, Layout::Proto177, Layout::Proto179}) {
        PackWriter::Archive a(l);
        PackWriter::Pack& p = a.AddPack(0, 3);
        p.refs[0] = {"FK_share", 8};
        p.data.U32(0);
        p.AddRgba8Texture(8, 4, [](u32 x, u32 y) { return (x * 40) << 24 | (y * 50) << 16 | 0x80FF; });
        p.AddRgba8Texture(4, 4, [](u32 x, u32 y) { return 0xFF0000FFu ^ (x << 8); });
        if (PackWriter::IsProto(l))
            p.AddTexture(0, 4, 4, 2, std::vector<u8>(4 * 4 * 3, 0x5A));
        ok &= Put(std::string(argv[1]) + "/relpack", std::string("textures-") + LayoutName(l), a.Bytes());
    }
    ok &= Ps2ConvertSeeds(std::string(argv[1]) + "/ps2_convert");
    ok &= ProtoPackSeeds(std::string(argv[1]) + "/proto_pack");
    return ok ? 0 : 1;
}
