// testland.cpp -- the synthetic data folder: the default model and the list of
// components that turn a model into archives.
#include "testland.h"

#include <cmath>
#include <filesystem>

#include "cabinet_writer.h"
#include "disc_image_writer.h"
#include "iso_image_writer.h"
#include "test_env.h"

using namespace PackWriter;

namespace Testland {

Model Default()
{
    Model m;
    // Two start tiles on the ground, side by side: player 1's, and a computer's that keeps car 1.
    StartTile player, computer;
    player.pos = {-5.0f, 0.0f, 0.0f, 1.0f};
    player.port = 1;
    player.respawn = true;
    computer.pos = {5.0f, 0.0f, 0.0f, 1.0f};
    computer.vehicle = 1;
    m.world.tiles = {player, computer};
    // Two quadrants with three items; the second item is drawn from the range [2, 2].
    Quadrant q0, q1;
    PlacedItem fixed1, random2, fixed3;
    fixed1.pos = {0.0f, 1.0f, 0.0f, 1.0f};
    fixed1.id = 1;
    fixed1.lo = fixed1.hi = 2;
    random2.pos = {0.0f, 1.0f, 5.0f, 1.0f};
    random2.lo = random2.hi = 2;
    fixed3.pos = {50.0f, 1.0f, 0.0f, 1.0f};
    fixed3.id = 3;
    fixed3.lo = fixed3.hi = 2;
    q0.items = {fixed1, random2};
    // A crate standing on the floor beside the start tiles.
    Instance crate;
    crate.pos = {10.0f, 0.5f, -10.0f, 1.0f};
    crate.bboxMin = {-0.5f, -0.5f, -0.5f, 1.0f};
    crate.bboxMax = {0.5f, 0.5f, 0.5f, 1.0f};
    crate.crate = true;
    q0.instances = {crate};
    EffectPoint fountain;
    fountain.pos = {0.0f, 0.0f, 10.0f, 1.0f};
    // A lamp ahead of player 1's camera, over the floor.
    EffectPoint lamp;
    lamp.pos = {-5.0f, 6.0f, 40.0f, 1.0f};
    lamp.coronaFadeMs = 400;
    q0.fx = {fountain, lamp};
    q1.items = {fixed3};
    // The two halves either side of x = 25, beside each other, and the world
    // quadrant, shown whatever the cameras see.
    q0.lo = {-500.0f, -100.0f, -500.0f, 0.0f};
    q0.hi = {25.0f, 100.0f, 500.0f, 0.0f};
    q1.lo = {25.0f, -100.0f, -500.0f, 0.0f};
    q1.hi = {500.0f, 100.0f, 500.0f, 0.0f};
    q0.neighbours = {1};
    q1.neighbours = {0};
    m.world.quads = {q0, q1, Quadrant{}};
    // A plain one, an RGBA checker of two oranges, one see-through in part and
    // a cut-out of compressed blocks.
    Texture checker, glass, cutOut;
    checker.checker = true;
    checker.colour2 = 0x804020FF;
    glass.colour = 0x40C0FF80;
    cutOut.format = 4;
    cutOut.colour = 0x20E040FF;
    m.world.textures = {Texture{}, checker, glass, cutOut};
    // A one-shot sawtooth, and a 440 Hz sine of seven whole periods at 44 kHz
    // looping at its start, played by a speaker at start tile 0; its 700
    // samples are whole ADPCM blocks of 28, so the PS2 copy loops it alike.
    Sound tone;
    tone.rate = 44000;
    tone.samples = 700;
    tone.sineHz = 440.0f;
    tone.loop = true;
    m.world.sounds = {Sound{}, tone};
    Speaker speaker;
    speaker.pos = player.pos;
    speaker.sound = 1;
    speaker.seqSound = 0;
    m.world.speakers = {speaker};
    m.world.song = true;
    // Fog, reverb and a light round start tile 1, and a loop of eight navigation
    // points round the start tiles on the floor.
    Volume fog, reverb;
    fog.center = reverb.center = computer.pos;
    fog.radius = reverb.radius = 30.0f;
    fog.fog.type = 1;
    fog.fog.nearDistance = 20.0f;
    fog.fog.farDistance = 300.0f;
    fog.fog.color[0] = 0x80;
    fog.fog.color[3] = 0xFF;
    reverb.type = VOLUME_REVERB;
    reverb.reverb = VolumeReverb{2, 12000, 3000};
    // A red light round start tile 1, fading out from 10 to 25 units.
    Volume red;
    red.type = VOLUME_LIGHT;
    red.center = computer.pos;
    red.radius = 30.0f;
    red.light.light.r = 255;
    red.light.falloff = 1;
    red.light.innerDist = 10.0f;
    red.light.outerDist = 25.0f;
    m.world.volumes = {fog, reverb, red};
    for (u32 i = 0; i < 8; i++) {
        const f32 a = f32(i) * 0.7853982f;
        m.world.navLoop.push_back(Vector4{60.0f * std::cos(a), 0.0f, 60.0f * std::sin(a), 1.0f});
    }
    // In the world quadrant: a textured ground, two blocks and a parked car with its shadow.
    m.world.scene = ParkedCarScene();
    // The battle arena: the same ground without the end timer, whose rounds last the rules' round time.
    Level arena = m.world;
    arena.name = kArena;
    arena.endTimerMs = 0;
    arena.roundMs = 1000;
    m.extraWorlds = {arena};
    m.itemPacks = {1, 2, 3};
    m.carPacks = {0, 1};
    m.interfaces = {kMenuTitle, kMenuStartup, kMenuLoading, kMenuWin};
    return m;
}

Model Drive()
{
    Model m = Default();
    // The lap, not a timer, ends the level.
    m.world.endTimerMs = 0;
    m.world.startLockMs = 1000;
    // The cars drive on for hundreds of units: the drawn ground spans the whole
    // collision floor (x -150..500, z -150..300), not just the parked car's
    // patch, or the chase view past z 30 shows nothing but the car. The
    // battle arena's rounds drive the same loop on the same ground.
    // The ground wears the checker, repeated every 20 units: checks of 2.5
    // units, as a world textures its surfaces, many repeats of a small texture.
    for (Level* w : {&m.world, &m.extraWorlds[0]}) {
        w->scene->groundLo = {-150, 0, -150, 1};
        w->scene->groundHi = {500, 0, 300, 1};
        w->scene->groundTexture = 1;
        w->scene->groundTile = 20;
    }
    AddCameraShow(m.world);
    AddCreatures(m.world);
    // A grey ambient light of the level: the parallel light every lit thing
    // takes beside the light volumes round it, so that cars and the creature
    // show a lit side away from tile 1's red light too. Its own volume holds nothing.
    Volume ambient;
    ambient.type = VOLUME_LIGHT;
    ambient.center = {0.0f, -1000.0f, 0.0f, 1.0f};
    ambient.radius = 1.0f;
    ambient.light.light.r = ambient.light.light.g = ambient.light.light.b = 120;
    ambient.light.light.type = LIGHT_AMBIENT;
    m.world.volumes.push_back(ambient);
    m.weapons = true;
    // The lap: four checkpoints a quarter of the navigation loop apart, in its
    // order from the one ahead of the start tiles; the start line, the last,
    // lies in the other quadrant (x over 25).
    Race race;
    for (u32 i : {2u, 4u, 6u, 0u})
        race.checkpoints.push_back(m.world.navLoop[i]);
    m.world.race = race;
    return m;
}

Model ComputerRace()
{
    Model m = Drive();
    m.computerDriver = true;
    m.fightScripts = true;
    // On the lap tile 1's car drives the race line; in the arena it takes its car's fight scripts.
    m.world.tiles[1].races = true;
    StartTile dynamic;
    dynamic.pos = kDynamicTile;
    dynamic.vehicle = 1;
    dynamic.respawn = true;
    dynamic.dynamic = true;
    dynamic.nearDist = kDynamicNear;
    dynamic.farDist = kDynamicFar;
    dynamic.waits = true;
    m.world.tiles.push_back(dynamic);
    // Player 2's place beside player 1's, on the lap and in the arena: a car
    // comes there only when a second player has chosen one.
    StartTile second;
    second.pos = kSecondPlayerTile;
    second.port = 2;
    second.respawn = true;
    m.world.tiles.push_back(second);
    m.extraWorlds[0].tiles.push_back(second);
    return m;
}

Model Crash()
{
    Model m = Drive();
    m.crashCar = true;
    EffectPoint blast;
    blast.pos = m.world.tiles[0].pos;
    blast.pos.x -= 5.0f;
    blast.startBlast = true;
    m.world.quads[0].fx.push_back(blast);
    return m;
}

std::vector<s16> Samples(const Sound& s)
{
    std::vector<s16> samples(s.samples);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = s.sineHz > 0.0f ? s16(std::lround(s.amplitude * std::sin(2.0 * M_PI * s.sineHz * f64(i) / s.rate)))
                                     : s16((i % 16) * 1000 - 8000);
    return samples;
}

std::vector<u32> PlacedItemIds(const Level& w)
{
    std::vector<u32> ids;
    for (const Quadrant& q : w.quads)
        for (const PlacedItem& it : q.items)
            ids.push_back(it.id != QUAD_ITEM_NONE ? it.id : it.lo);
    return ids;
}

PackWriter::Archive& Build::Archive(const std::string& stem)
{
    return archives.try_emplace(stem, layout).first->second;
}

Build Archives(const Model& m, Layout layout)
{
    Build b{layout, {}};
    AddShare(b, m);
    AddMcp(b, m);
    AddMenus(b, m);
    AddItems(b, m);
    AddCars(b, m);
    AddWorld(b, m, m.world);
    for (const Level& w : m.extraWorlds)
        AddWorld(b, m, w);
    AddTalk(b, m);
    AddProto(b, m);
    return b;
}

bool Write(const std::string& dir, const Model& m, Layout layout)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const Build b = Archives(m, layout);
    for (const auto& [stem, archive] : b.archives)
        if (!WriteArchive(dir, stem, archive))
            return false;
    for (const auto& [name, bytes] : b.files)
        if (!TestEnv::WriteFile(dir + "/" + name, bytes))
            return false;
    return true;
}

namespace {

Level Changed(const Options& o)
{
    Level w = Default().world;
    w.collisionVersion = o.collisionVersion;
    w.brokenCollision = o.brokenCollision;
    w.storedTileCars = o.storedTileCars;
    w.brokenVolumeTree = o.brokenVolumeTree;
    return w;
}

} // namespace

bool Write(const std::string& dir, const Options& options)
{
    Model m = Default();
    m.world = Changed(options);
    return Write(dir, m);
}

bool WriteWorld(const std::string& dir, const char* name, const Options& options)
{
    const Model m = Default();
    Level w = Changed(options);
    w.name = name;
    Build b{Layout::PC, {}};
    AddWorld(b, m, w);
    return WriteArchive(dir, name, b.Archive(name));
}

std::vector<u8> DiscImage(const Model& m)
{
    const Build b = Archives(m, Layout::GameCube);
    TestDisc::DiscImageWriter disc;
    for (const auto& [stem, archive] : b.archives)
        disc.AddFile(ArchivePath(Layout::GameCube, stem), archive.Bytes());
    for (const auto& [name, bytes] : b.files)
        disc.AddFile(name, bytes);
    return disc.Build();
}

std::vector<u8> PcDiscImage(const Model& m)
{
    const Build b = Archives(m, Layout::PC);
    TestCab::CabinetWriter cab;
    for (const auto& [stem, archive] : b.archives)
        cab.AddFile(ArchivePath(Layout::PC, stem), archive.Bytes());
    for (const auto& [name, bytes] : b.files)
        cab.AddFile(name, bytes);
    TestIso::IsoImageWriter iso;
    iso.AddFile("ZOLT.cab", cab.Build());
    iso.AddFile("FMV_/fkboot.bik", "a movie the disc import copies");
    return iso.Build();
}

std::vector<u8> Ps2DiscImage(const Model& m)
{
    const Build b = Archives(m, Layout::PS2);
    TestIso::IsoImageWriter iso;
    for (const auto& [stem, archive] : b.archives)
        iso.AddFile(ArchivePath(Layout::PS2, stem), archive.Bytes());
    for (const auto& [name, bytes] : b.files)
        iso.AddFile(name, bytes);
    return iso.Build();
}

} // namespace Testland
