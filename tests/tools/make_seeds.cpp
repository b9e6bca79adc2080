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

#include "make_seeds.h"

using namespace PackWriter;
using namespace Seeds;

// Creates the folder when it is missing, writes one seed into it and returns false, after a line
// on stderr, when the write fails. Nothing is thrown for a failed write, so the caller has to fold
// the result into its own status.
bool Put(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
{
    // The error_code overload keeps create_directories from throwing. The code itself is not
    // looked at: a folder that could not be made shows up as a failed write just below, which is
    // where the message comes from.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (TestEnv::WriteFile(dir + "/" + name, bytes))
        return true;
    fprintf(stderr, "make-seeds: %s/%s: can't be written\n", dir.c_str(), name.c_str());
    return false;
}


// Builds each target's seeds in turn and exits with 0 when all writes succeeded, 1 when at least
// one failed and 2 on wrong usage. Some targets are written here in full; others go to a helper
// that gets either its own folder or the root, in which case it picks the folders below it.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make-seeds FOLDER\n");
        return 2;
    }
    const std::string pack = std::string(argv[1]) + "/pack", loader = std::string(argv[1]) + "/loader";
    // Gathered with &=, which, unlike &&, evaluates its right side even when ok is already false.
    // One failed write therefore doesn't keep the later seeds from being written; it just turns
    // the exit status into 1.
    bool ok = true;
    for (Layout l : {Layout::GameCube, Layout::PC, Layout::PS2, Layout::Proto179})
        ok &= Put(pack, std::string("sample-") + LayoutName(l), SampleArchive(l).Bytes());
    ok &= ViewerSeeds(argv[1]);
    ok &= Put(pack, "damaged-counts-GameCube", Damaged(SampleArchive(Layout::GameCube), Damage::HugeCounts));
    ok &= Put(pack, "damaged-slot-PC", Damaged(SampleArchive(Layout::PC), Damage::SlotOutsideBlob));
    // A tiny blob with pointers both ways: the first slot names offset 4, the last names offset 0,
    // and a plain zero word lies between them.
    Blob chunk;
    chunk.Pointer(4);
    chunk.U32(0);
    chunk.Pointer(0);
    ok &= Put(pack, "chunk", ChunkFile(chunk));
    // Kept for the whole of main, since the gcswap seeds further down take their GameCube halves
    // from this same build.
    const Testland::Build gc = Testland::Archives(Testland::Default(), Layout::GameCube);
    ok &= Put(pack, "testland-GameCube", gc.archives.at(Testland::kWorld).Bytes());

    // The converted-pack cache files of testland's archives, as a run records them.
    TestEnv::EnsureGameHeap();
    // Each layout gets a data folder and a cache folder of its own. The archives are written and
    // dated first, then both folders are put in use, then the archives are loaded, and what the
    // load left in the cache is copied out as seeds. Loading before the two Use calls would leave
    // these folders out of it.
    for (Layout l : {Layout::GameCube, Layout::PC}) {
        const std::vector<QdlFixtures::Source> archives = QdlFixtures::Land(l);
        const std::string data = TestEnv::MakeTempDir("seeds-data"), cache = TestEnv::MakeTempDir("seeds-qdl");
        for (const QdlFixtures::Source& a : archives) {
            // The layout decides where below the data folder an archive lies, so the parent
            // folders are made for each path.
            const std::filesystem::path path = std::filesystem::path(data) / ArchivePath(l, a.stem);
            std::filesystem::create_directories(path.parent_path());
            ok &= TestEnv::WriteFile(path.string(), a.built.bytes);
            // A cache file records its source's time: a fixed one keeps the seeds the same from run to run.
            const utimbuf fixed{1000000000, 1000000000};
            // Has to come after the write, which would itself set the file's time to now. The
            // first number is the access time, the second the modification time; a failure counts
            // against the exit status like a failed write.
            ok &= utime(path.c_str(), &fixed) == 0;
        }
        TestEnv::UseDataFolder(data);
        Qdl_Use(cache.c_str(), 0, 1);
        QdlFixtures::LoadAll(archives);
        // Looks through subfolders too, and takes files by their .qdl extension alone. The layout
        // goes in front of the stem because both rounds of the loop write into the one qdl folder,
        // where the same stem would otherwise name the same file twice.
        for (const auto& e : std::filesystem::recursive_directory_iterator(cache))
            if (e.path().extension() == ".qdl")
                ok &= Put(std::string(argv[1]) + "/qdl", std::string(LayoutName(l)) + "-" + e.path().stem().string(),
                          TestEnv::ReadFile(e.path().string()));
        // Comes after the copying, as the seeds are read from the cache folder itself. The next
        // layout starts with fresh folders.
        std::filesystem::remove_all(data);
        std::filesystem::remove_all(cache);
    }

    const std::string gcswap = std::string(argv[1]) + "/gcswap";
    // Each stem is written in both layouts, so the target has the same content in GameCube and in
    // PC form side by side.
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
    // One car seed. The lists below fill it by position, so a new field belongs at the end or
    // every row has to be changed. The defaults give a car with geometry, drive mode 1 and no
    // control blocks.
    struct Drive {
        const char* name;
        bool model = true;
        u8 driveMode = 1, surfaceType = 0;
        f32 grip = 1.0f, dustRate = 0.0f, particleInterval = 0.0f;
        bool colour = false;
        u8 view = 0;
        // Eight bytes a block, in the order given above: stick x, stick y, held keys, stunt,
        // switch, throttle, brake, reverse. An empty list also means that no surface record is
        // written.
        std::vector<std::array<u8, 8>> blocks;
    };
    // The stick is signed but travels in an unsigned byte: -100 is stored as 156, which reads as
    // -100 again when taken as a signed byte.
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
        // Without a model a single zero word is written and its offset passed on in place of the
        // geometry's, so the car record still gets an offset that lies inside the blob.
        const u32 geometry = dr.model ? GCGeometry::Write(p.data, GCGeometry::CarModel(false)) : p.data.U32(0);
        const u32 at = Testland::WriteBoxCar(p, geometry);
        // The car record is already in the blob at this point, so the drive mode is patched in
        // place at the record's offset.
        p.data.Set(at, &CarAInfo::driveMode, dr.driveMode);
        // The largest 32-bit offset lies outside the blob, which is how the seed says that it has
        // no surface record. It stays so for the two box-car seeds, whose block lists are empty.
        u32 surfaceAt = ~0u;
        // What the surface points to is written before the surface: its offsets must be known by
        // then, and a write in the middle would split the record, whose fields have to lie back to
        // back.
        if (!dr.blocks.empty()) {
            // The surface field by field (SuspSurface), after the colour and particle it names.
            PackWriter::Blob& d = p.data;
            const GXColor c{200, 100, 50, 255};
            // Offset 0 here just means no colour; the test on dr.colour further down keeps it from
            // being written as a pointer.
            const u32 colour = dr.colour ? d.Bytes(&c, sizeof c) : 0;
            d.Align(4);
            // The offset is that of the record's first byte. The zeros that follow fill up the
            // rest, one byte less than the struct's size because this byte is already there.
            const u32 particle = dr.colour ? d.U8(9) : 0; // a ParticleInfo that draws nothing
            if (dr.colour)
                d.Zeros(sizeof(ParticleInfo) - 1);
            // The surface starts with single bytes, which would otherwise be put at whatever
            // offset the blob had reached. Aligning after the record has begun would shift its
            // fields.
            d.Align(4);
            // The first byte's offset is the record's offset, and it is what the seed's header
            // carries.
            surfaceAt = d.U8(dr.surfaceType);
            d.U8(0);
            d.U16(500); // skidLife
            d.Zeros(16);
            // Four floats in a row: grip, a fixed 0.5, dust rate and particle interval. The
            // bad-rates seed puts NaN in the first and third and -5 in the last.
            for (f32 f : {dr.grip, 0.5f, dr.dustRate, dr.particleInterval})
                d.F32(f);
            // Both branches write four bytes, so the later fields stay where they belong. A
            // missing colour is a plain zero word rather than a pointer to offset 0, which would
            // name real data.
            dr.colour ? d.Pointer(colour) : d.U32(0);
            d.U32(0x1234); // dust
            dr.colour ? d.Pointer(particle) : d.U32(0);
            d.U32(0);      // no rolling sound
            d.U32(0x5678); // sparks
            d.Zeros(12);
            // The writes above add up to this size: 4 bytes of type and skid life, 16 zeros, 16 of
            // floats, five words (20) and 12 zeros make 68. The check fails the build when the
            // struct changes size, but not when fields swap places, so the writes must be compared
            // with the struct by hand.
            static_assert(sizeof(SuspSurface) == 68);
        }
        // The fixed head is ten bytes: car offset at 0, surface offset at 4, view at 8, block
        // count at 9. The blocks start at 10, so three of them put the pack data at 10 + 3 * 8 =
        // 34, and a box-car seed has it right at 10.
        std::vector<u8> seed(10);
        // Both offsets are copied in the byte order of the machine that runs this.
        memcpy(seed.data(), &at, 4);
        memcpy(seed.data() + 4, &surfaceAt, 4);
        seed[8] = dr.view;
        // The count is one byte, so a seed can hold at most 255 blocks before the count no longer
        // matches what follows.
        seed[9] = u8(dr.blocks.size());
        for (const auto& b : dr.blocks)
            seed.insert(seed.end(), b.begin(), b.end());
        // Taken once the blob is complete, since it turns the blob and its pointer slots into the
        // bytes that end the seed.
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
        // The same blob as the seed before; 0x80000000 is bit 31, so the two inputs differ in the
        // orientation pass and not in their geometry.
        ok &= Put(geometry, "sample-ps2-cull", WithPointers(b, 0x80000000u));
    }
    {
        // A skinned group whose pairs all name one packet: more vertices than the pack holds.
        PS2Geometry::Packet big;
        // One batch made by Strip(255), then eight equal copies of the packet in a single group,
        // so the pairs repeat the same content eight times over.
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
    // The text is copied byte for byte without a closing zero, so the input's length alone says
    // where it ends.
    for (const SourcesCases::Case& k : SourcesCases::All())
        ok &= Put(std::string(argv[1]) + "/sources", k.name, std::vector<u8>(k.text.begin(), k.text.end()));
    ok &= ThingsSeeds(std::string(argv[1]) + "/things");
    // This and CreatureSeeds two lines on are given the same folder, so the names they choose must
    // not clash.
    ok &= PodDroneSeeds(std::string(argv[1]) + "/creature");
    ok &= WeaponsSeeds(std::string(argv[1]) + "/weapons");
    ok &= CreatureSeeds(std::string(argv[1]) + "/creature");
    ok &= CameraSeeds(std::string(argv[1]) + "/camera");

    // Collision packs, in the same form.
    const std::string collision = std::string(argv[1]) + "/collision";
    // The sample terrain goes in once per terrain mode, polygons here and a BSP below, so both
    // ways of storing the same surface are covered.
    ok &= Put(collision, "sample-polys", WithPointers(CollisionWriter::Build(CollisionWriter::Sample(TERRAIN_MODE_POLYS))));
    ok &= Put(collision, "sample-bsp", WithPointers(CollisionWriter::Build(CollisionWriter::Sample(TERRAIN_MODE_BSP))));
    ok &= Put(collision, "flat-bsp", WithPointers(CollisionWriter::Build(CollisionWriter::Flat(3, TERRAIN_MODE_BSP))));
    ok &= Put(collision, "testland", WithPointers(CollisionWriter::Build(Testland::Terrain())));

    // World packs, in the same form: the writer's worlds and testland's.
    const std::string world = std::string(argv[1]) + "/world";
    {
        // Quads 1, 2 and 3 form a row in which each link is given from both sides: 1 names 2, 2
        // names 1 and 3, 3 names 2. Quad 4 stands apart, with no neighbours and no BSP.
        PackWriter::WorldSpec w;
        w.quads.push_back(PackWriter::QuadSpec{.id = 1, .neighbours = {2}});
        w.quads.push_back(PackWriter::QuadSpec{.id = 2, .neighbours = {1, 3}});
        w.quads.push_back(PackWriter::QuadSpec{.id = 3, .neighbours = {2}});
        w.quads.push_back(PackWriter::QuadSpec{.id = 4, .bsp = false});
        Archive a(Layout::PC);
        PackWriter::AddWorld(a, a, w);
        // World seeds are built from the data of the archive's first pack, not from the archive's
        // own bytes as the pack and loader seeds are.
        ok &= Put(world, "writer-row", WithPointers(a.PackAt(0).data));
        const Testland::Build land = Testland::Archives(Testland::Default(), Layout::PC);
        // The reference points into land, which therefore has to stay alive until the seed is
        // written on the next line.
        Archive& la = const_cast<Archive&>(land.archives.at(Testland::kWorld));
        ok &= Put(world, "testland", WithPointers(la.PackAt(0).data));
        // One jump short of a BSP volume the check lets through.
        Testland::Model tree = Testland::Default();
        // Set on a model of its own before the archives are built from it, so the plain testland
        // seed above is not touched by it.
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
    // Loader seeds are whole archives as a file would hold them, so the header and tables are part
    // of the input too.
    ok &= Put(loader, "testland-PC", pc.archives.at(Testland::kWorld).Bytes());
    ok &= Put(loader, "testland-mcp-PC", pc.archives.at("mcp").Bytes());

    // Movies: a mode byte (0 player, 1 sound block, 2 picture), then the input.
    const std::string thp = std::string(argv[1]) + "/thp";
    // The head is taken by value, because it is extended with the body and returned. The caller's
    // list may be longer than the mode byte: the sound and picture seeds add parameters after it.
    auto withMode = [](std::vector<u8> head, const std::vector<u8>& body) {
        head.insert(head.end(), body.begin(), body.end());
        return head;
    };
    ok &= Put(thp, "movie-stereo", withMode({0}, ThpWriter::Write(ThpWriter::Simple(16, 16, 3, 2))));
    ok &= Put(thp, "movie-mute", withMode({0}, ThpWriter::Write(ThpWriter::Simple(24, 8, 2))));
    std::vector<s16> pcm;
    // A fixed formula gives the same samples on each run, between -2000 and 1999: i = 0 gives
    // -2000, i = 4 gives 3908 - 2000 = 1908, and i = 5 wraps to 885 - 2000 = -1115.
    for (int i = 0; i < 60; i++)
        pcm.push_back(s16((i * 977) % 4000 - 2000));
    // One state per channel, handed to both calls below. Whatever the mono call leaves in them is
    // what the stereo call is given, so swapping the two lines could change the seeds.
    ThpWriter::AdpcmState states[2];
    ok &= Put(thp, "audio-mono", withMode({1, 0}, ThpWriter::AudioComponent(pcm, 1, states)));
    ok &= Put(thp, "audio-stereo", withMode({1, 1}, ThpWriter::AudioComponent(pcm, 2, states)));
    // The order must follow the values of ThpWriter::Sampling, since the loop turns its index into
    // that type and takes the file name from the same index.
    const char* names[] = {"grey", "444", "420", "422"};
    for (int i = 0; i < 4; i++) {
        ThpWriter::JpegOptions o;
        o.sampling = ThpWriter::Sampling(i);
        // Just the 4:2:0 picture, i = 2, has restart markers, one after each coded unit; an
        // interval of 0 means none in the others.
        o.restartInterval = i == 2 ? 1 : 0;
        const std::vector<u8> jpeg = ThpWriter::EncodeJpeg(ThpWriter::TestPicture(24, 16, u32(i)), 24, 16, o);
        // The two bytes after the mode are one less than the picture's sides: 24 x 16 is given as
        // 23 and 15.
        ok &= Put(thp, std::string("picture-") + names[i], withMode({2, 23, 15}, jpeg));
    }

    // Songs: 0 MIDI or 1 module, the song's length, the song, its bank.
    const std::string songs = std::string(argv[1]) + "/songs";
    // Packs a song and its bank behind a five-byte head. The length goes in lowest byte first, so
    // a song of 300 bytes has 44, 1, 0, 0. The bank's length isn't stored: it is whatever follows
    // the song.
    auto song = [](u8 kind, const std::vector<u8>& s, const std::vector<u8>& bank) {
        std::vector<u8> seed = {kind, u8(s.size()), u8(s.size() >> 8), u8(s.size() >> 16), u8(s.size() >> 24)};
        seed.insert(seed.end(), s.begin(), s.end());
        seed.insert(seed.end(), bank.begin(), bank.end());
        return seed;
    };
    {
        using namespace SongWriter;
        MidiTrack t;
        // The tempo is in microseconds per quarter note, so 250000 makes 240 beats a minute.
        t.Title(0, "seed").Tempo(0, 250000).Control(0, 0, 110, 0).Control(0, 0, 7, 100).Control(0, 0, 10, 20);
        // The pedal, controller 64, goes down while both notes sound. The raw bytes are a pitch
        // bend on channel 0: 70 * 128 = 8960, which is 768 above the centre of 8192.
        t.Note(0, 0, 60, 100).Note(0, 9, 40, 90).Control(10, 0, 64, 127).Raw({0x00, 0xE0, 0, 70});
        // A note with velocity 0 is a note-off. It comes while the pedal is still held, so the
        // release of the pedal in the next event is what lets go of the note.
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
        // One past the highest program a MIDI program change can name, 127, so a track can't
        // select it that way. The drum note above, 40 on channel 9, falls inside this instrument's
        // range of 35 to 50.
        drum.program = 128;
        drum.lowNote = 35;
        drum.highNote = 50;
        ok &= Put(songs, "midi", song(0, MidiSong(t.bytes, 96), MidiBank({piano, drum})));
        ItModule m;
        m.samples = {ItSample{Sine(32, 64)}, ItSample{Sine(16, 64), 16000, 40, 64, false}};
        // Orders name patterns by index and there are two, 0 and 1. The 200 between them therefore
        // names no pattern, and 255 is the format's end of song.
        m.orders = {0, 200, 1, 255};
        m.patterns = {{{{0, 60, 1, 64, 4, 0x04}, {1, 72, 2}}, {{0, 72, -1, -1, 7, 0x20}}, {{1, 254}}},
                      {{{0, 60, 1, -1, 15, 2}, {2, 48, 2, 30, 6, 0xF2}}, {{0, -1, -1, -1, 20, 0x60}}}};
        std::vector<u8> mod, bank;
        // Fills both outputs from the one module description. The module is changed below and
        // built again for the second seed.
        BuildIt(m, &mod, &bank);
        ok &= Put(songs, "module", song(1, mod, bank));
        // A keyboard is 120 notes of two bytes each, hence 240. The loop makes each note play as
        // itself, 60 giving 60, and leaves the second byte of each pair at 0.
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
        // Works on both buffers in place, so it must run before they are copied into the seed;
        // otherwise the seed would hold the song as it lies in a file and not as loaded.
        PortSwap_MIDI(midi.data(), u32(midi.size()), bank.data(), u32(bank.size()));
        // A zero byte, then four for the song's length, filled in by the copy below in this
        // machine's byte order. As with the songs above, the bank is the rest of the input.
        std::vector<u8> seed = {0, 0, 0, 0, 0};
        const u32 n = u32(midi.size());
        memcpy(seed.data() + 1, &n, 4);
        seed.insert(seed.end(), midi.begin(), midi.end());
        seed.insert(seed.end(), bank.begin(), bank.end());
        ok &= Put(media, "song", seed);
        // Starts with 1 where the song seed starts with 0. The two headers and their images follow
        // these seven bytes.
        std::vector<u8> tex = {1, 0, 2, 0, 0, 0, 0};
        // The last value set in each header is where its image starts, counted from the first
        // header. Two headers of 32 bytes put the first image at 64, and its 32 bytes of CMPR (8 x
        // 8 at half a byte a pixel) put the second at 96.
        const u8 cmpr[32] = {0, 4, 0, 8, 0, 8, 0, 1, 64}, rgba[32] = {0, 1, 0, 4, 0, 4, 0, 1, 96};
        tex.insert(tex.end(), cmpr, cmpr + 32);
        tex.insert(tex.end(), rgba, rgba + 32);
        // Room for both images: 32 bytes for the CMPR one and 4 * 4 * 4 = 64 for the RGBA8 one.
        // With less, the second header would reach past the end.
        tex.resize(tex.size() + 32 + 64, 0x5A);
        ok &= Put(media, "textures-gc", tex);
    }

    const std::string tex = std::string(argv[1]) + "/textures";
    using TexWriter::Btf;
    using TexWriter::Tga;
    // Ten bytes of content: two palette entries of three bytes, then four indices for the 2 x 2
    // pixels. The next seed has one entry of four bytes and two indices.
    ok &= Put(tex, "btf-8", Btf(1, 2, 2, 8, 2, 0, {1, 2, 3, 4, 5, 6, 0, 1, 1, 0}));
    ok &= Put(tex, "btf-9", Btf(2, 2, 1, 9, 1, 0, {1, 2, 3, 4, 0, 0}));
    // Three levels of 8 x 8, 4 x 4 and 2 x 2 at half a byte a pixel: 32 + 8 + 2 = 42 bytes.
    ok &= Put(tex, "btf-12-mips", Btf(3, 8, 8, 12, 0, 3, std::vector<uint8_t>(42, 0x5A)));
    // Two levels, 4 x 4 and 2 x 2, make 16 + 4 = 20 pixels of three bytes.
    ok &= Put(tex, "btf-24-mips", Btf(1, 4, 4, 24, 0, 2, std::vector<uint8_t>(3 * 20, 7)));
    ok &= Put(tex, "btf-32", Btf(1, 2, 2, 32, 0, 0, std::vector<uint8_t>(16, 9)));
    ok &= Put(tex, "tga-16", Tga(2, 2, 16, std::vector<uint8_t>(8, 0x1F)));
    ok &= Put(tex, "tga-24-id", Tga(2, 1, 24, std::vector<uint8_t>(6, 3), 2, 0, 4));
    ok &= Put(tex, "tga-32", Tga(1, 2, 32, std::vector<uint8_t>(8, 0x80)));
    // A pack header (big-endian fields) whose image follows it: RGBA8 4 x 4.
    std::vector<uint8_t> header = {0, 1, 0, 4, 0, 4, 0, 1, 16, 0, 0, 0, 0, 0, 0, 0};
    // The header's own 16 bytes and the image's 4 * 4 * 4 = 64. The 16 in the header is where the
    // image starts.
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
    // Adds to the folder the loop above has just written to, so its names must differ from those
    // of the game messages.
    ok &= OnlinePlaySeeds(std::string(argv[1]) + "/game_message");

    ok &= SaveSeeds(std::string(argv[1]) + "/savebytes", std::string(argv[1]) + "/savetext");

    const std::string playback = std::string(argv[1]) + "/playback";
    ok &= Put(playback, "two-frames", PlaybackSeed(8, 8));
    // The pair of sizes is just past 4096, by 4 bytes. In the third seed the second number, 4126,
    // is smaller than the first, 8200, so less is there than is announced.
    ok &= Put(playback, "over-a-block", PlaybackSeed(4100, 4100));
    ok &= Put(playback, "cut-short", PlaybackSeed(8200, 4096 + 30));
    ok &= SaveImportSeeds(argv[1]);

    // The launcher's scripted input, a zero byte, then a text it fits and wraps.
    const std::string launcher = std::string(argv[1]) + "/launcher_text";
    // Scripts range from a plain click, wait and start to tokens with missing, negative or huge
    // numbers and unknown words; the texts include one long name without a blank to break at.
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
        // The zero is added as a character of the std::string, which keeps its own length, so the
        // text behind it isn't cut off when the bytes are copied. A script must not contain a zero
        // itself, as the first one ends it.
        std::string seed = std::string(script) + '\0' + text;
        ok &= Put(launcher, name, std::vector<u8>(seed.begin(), seed.end()));
    }

    // Online menu lines: the first line, the count, then the text online play writes.
    const std::string lines = std::string(argv[1]) + "/online_lines";
    // The first line and the count are each cut to one byte. The last case starts at 255 with 3
    // lines, so their sum of 258 no longer fits in a byte.
    for (const auto& [name, first, count, text] :
         {std::tuple{"host-error", 0, 2, "Address already in use: bind"},
          std::tuple{"invite", 1, 3, "quiet-river-lamp.example/K7Q2ZD"},
          std::tuple{"long-word", 0, 3, "abcdefghijklmnopqrstuvwxyz0123456789"},
          std::tuple{"past-the-lines", 4, 4, "Drag Race: 4 players at most"},
          std::tuple{"top-of-range", 0xFF, 3, "10.0.0.7:50123"}}) {
        std::vector<u8> seed = {u8(first), u8(count)};
        // Copied without the closing zero: the text runs to the end of the input.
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
            // Counts up or down from 10 by the case's step: 10, 11, 12 for the three in order, and
            // 10 then 9 for the one whose second snapshot is older.
            s.seq = u32(10 + step * s32(i));
            s.pos = {100.0f * f32(i), 2, -50, 1};
            s.vel = {60, 0, 10, 0};
            // A unit quaternion, as 0.6 squared plus 0.8 squared is 1: a turn about the y axis
            // alone.
            s.quat = {0, 0.6f, 0, 0.8f};
            s.health = 100;
            s.flags = SNAPSHOT_FIRE;
            s.slot = 1;
            s.ammo = s16(8 - i);
            // Snapshots go through the game's own writer, so the seeds follow its format when that
            // changes, and each takes exactly SNAPSHOT_SIZE bytes with nothing between them.
            u8 bytes[SNAPSHOT_SIZE];
            Snapshot_Write(s, bytes);
            seed.insert(seed.end(), bytes, bytes + SNAPSHOT_SIZE);
        }
        // Takes the bytes off the end of the last snapshot. With a cut of 0 the seed stays whole.
        seed.resize(seed.size() - cut);
        ok &= Put(snapshots, name, seed);
    }
    // Car archives for the spawn envelope: a box car, a hull car, an inside-out box.
    const std::string spawnbox = std::string(argv[1]) + "/spawnbox";
    // The box and the hull have the same corners and differ in the collider's type alone. The
    // inside-out one has its low x at 1 and its high x at -1, while y and z have no extent.
    for (const auto& [name, type, lo, hi] : {std::tuple{"box", u8(0), Vector4{-2, -1, -4, 1}, Vector4{2, 1, 4, 1}},
                                             std::tuple{"hull", u8(1), Vector4{-2, -1, -4, 1}, Vector4{2, 1, 4, 1}},
                                             std::tuple{"inside-out", u8(0), Vector4{1, 1, 1, 1}, Vector4{-1, 1, 1, 1}}}) {
        PackWriter::Archive a(PackWriter::Layout::PC);
        PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, 3);
        p.BeginScripts(1);
        // The collider's box is two vectors, low then high, named by the offset of the first. The
        // high corner must be recorded directly after it, with nothing in between.
        const u32 box = p.data.Record(lo);
        p.data.Record(hi);
        CarACollider collider{};
        collider.type = type;
        const u32 colliderAt = p.data.Record(collider);
        // Records refer to each other by link, made after both ends are in the blob: the collider
        // to its box here, then the car record to its collider. The script slot is pointed at the
        // car record last.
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
        // This loop covers five layouts, one more than the pack samples at the top: Proto177 is
        // added here.
        PackWriter::Archive a(l);
        PackWriter::Pack& p = a.AddPack(0, 3);
        p.refs[0] = {"FK_share", 8};
        p.data.U32(0);
        // Each of the 32 pixels gets its own colour. The top byte is x * 40 cut to eight bits, so
        // x = 6 gives 240 and x = 7 gives 280 - 256 = 24; the next is y * 50, at most 150, and the
        // low two bytes are the same throughout.
        p.AddRgba8Texture(8, 4, [](u32 x, u32 y) { return (x * 40) << 24 | (y * 50) << 16 | 0x80FF; });
        // Only the column matters here: x from 0 to 3 changes the second lowest byte, so the
        // texture has four colours, from 0xFF0000FF to 0xFF0003FF.
        p.AddRgba8Texture(4, 4, [](u32 x, u32 y) { return 0xFF0000FFu ^ (x << 8); });
        if (PackWriter::IsProto(l))
            p.AddTexture(0, 4, 4, 2, std::vector<u8>(4 * 4 * 3, 0x5A));
        ok &= Put(std::string(argv[1]) + "/relpack", std::string("textures-") + LayoutName(l), a.Bytes());
    }
    ok &= Ps2ConvertSeeds(std::string(argv[1]) + "/ps2_convert");
    ok &= ProtoPackSeeds(std::string(argv[1]) + "/proto_pack");
    // A failure anywhere above ends up here, after the remaining seeds have been tried, so a
    // script that runs this can rely on the status instead of reading stderr.
    return ok ? 0 : 1;
}
