// testland_world.cpp -- a world's archive: the world pack (the level record,
// its game data, start tiles, quadrants with their instances and items, its
// sounds and triggers), the world texture pack (textures and their shaders),
// the collision pack and the quadrant packs that draw with them.
#include "song_writer.h"
#include "testland.h"
#include "emitter_writer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "collision.h"
#include "destructible_writer.h"
#include "gx_dl_writer.h"
#include "world_records.h"
#include "world_writer.h"
#include "tex_writer.h"
#include "trigger.h"

using namespace PackWriter;

namespace Testland {

namespace {

// The pack ids the world record names for its collision and texture packs.
constexpr u32 kWorldPackId = 0;
constexpr u32 kNumGeoms = 1;
constexpr u32 kSpeakerSeqKeys = 64;

u32 Tiles(Blob& b, const Model& m, const Level& w)
{
    std::vector<TileCar> tiles(w.tiles.size());
    for (size_t i = 0; i < w.tiles.size(); i++) {
        TileCar& t = tiles[i];
        t.pos = w.tiles[i].pos;
        t.editorId = 100 + u32(i);
        t.maxVehicle = u8(m.carPacks.empty() ? 0 : m.carPacks.size() - 1);
        t.mode = TAC_ON; // the play state applies it: its car stays
        t.item2ID = 255;
        t.itemID = 255;
        t.health = 100.0f;
        t.nearDist = 10.0f;
        t.farDist = 100.0f;
        t.port = w.tiles[i].port;
        t.reserved36 = 0x37;
        t.vehicle = w.tiles[i].vehicle;
        t.respawn = w.tiles[i].respawn ? 1 : 0;
        t.dynamic = w.tiles[i].dynamic ? 1 : 0;
        if (t.dynamic) {
            t.nearDist = w.tiles[i].nearDist;
            t.farDist = w.tiles[i].farDist;
        }
    }
    const u32 first = b.Records(tiles);
    for (size_t i = 0; i < w.tiles.size(); i++)
        if (w.tiles[i].waits || w.tiles[i].races) {
            const u32 script = w.tiles[i].waits ? ParkScript(b) : RaceScript(b);
            for (u32 d = 0; d < 4; d++)
                b.LinkSlot(b.Slot(first + u32(i * sizeof(TileCar)), &TileCar::scripts, d), script);
        }
    return first;
}

// The form the world's models take in this layout.
ModelForm WorldForm(const Archive& a, const Level& w)
{
    return FormOf(a.layout(), w.scene && w.scene->gameCubeModels);
}

// Whether quadrant `q` of `w` draws the level's scene in this layout.
bool DrawsScene(const Archive& a, const Level& w, u32 q)
{
    if (!w.scene || WorldForm(a, w) == ModelForm::None)
        return false;
    for (u32 i = 0; i < w.quads.size(); i++)
        if (!(w.quads[i].hi.x > w.quads[i].lo.x))
            return i == q;
    return false;
}

DestructibleWriter::Spec Crate(const Instance& in)
{
    DestructibleWriter::Spec s = DestructibleWriter::Crate();
    s.half = {(in.bboxMax.x - in.bboxMin.x) * 0.5f, (in.bboxMax.y - in.bboxMin.y) * 0.5f,
              (in.bboxMax.z - in.bboxMin.z) * 0.5f, 0.0f};
    return s;
}

// A quadrant's contents: its instances' thing records and their geometry
// heads, the scene's static objects when it draws them, its items, and the
// contents record that lists them. The start blasts' points are added to `blasts`.
u32 Contents(Pack& p, const Quadrant& q, const Scene* scene, ModelForm form, u32* editorId, std::vector<u32>* blasts)
{
    Blob& b = p.data;
    std::vector<u32> things;
    for (const Instance& in : q.instances) {
        if (in.crate) {
            things.push_back(DestructibleWriter::Write(b, Crate(in)));
            continue;
        }
        GeometryBox g{};
        g.bboxMin = in.bboxMin;
        g.bboxMax = in.bboxMax;
        const u32 geometry = b.Record(g);
        const u32 rec = b.Record(ThingRecord{});
        b.Link(rec, &ThingRecord::geometry, geometry);
        things.push_back(rec);
    }
    std::vector<QuadInstance> instances;
    for (const Instance& in : q.instances) {
        QuadInstance r{};
        r.pos = in.pos;
        r.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
        r.editorId = (*editorId)++;
        r.mode = 1;
        r.defMode = 1;
        instances.push_back(r);
    }
    if (scene) {
        const std::vector<u32> records = AddSceneRecords(b, *scene, form);
        things.insert(things.end(), records.begin(), records.end());
        for (const Prop* p : {&scene->block, &scene->litBlock, &scene->car, &scene->carShadow}) {
            QuadInstance r{};
            r.pos = p->pos;
            r.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
            r.editorId = (*editorId)++;
            r.mode = 1;
            r.defMode = 1;
            r.radius = p->model.bboxMin.w;
            instances.push_back(r);
        }
    }
    const u32 instancesAt = b.Records(instances);
    for (size_t i = 0; i < things.size(); i++)
        b.Link(instancesAt + u32(i * sizeof(QuadInstance)), &QuadInstance::record, things[i]);

    std::vector<QuadItem> items;
    for (const PlacedItem& it : q.items) {
        QuadItem r{};
        r.pos = it.pos;
        r.editorId = (*editorId)++;
        r.respawn = it.respawn;
        r.drawDist = 200.0f;
        r.mode = QUAD_ITEM_ON;
        r.defMode = QUAD_ITEM_ON;
        r.id = it.id;
        r.lo = it.lo;
        r.hi = it.hi;
        r.mode = it.mode;
        items.push_back(r);
    }
    const u32 itemsAt = b.Records(items);

    std::vector<u32> emitters, coronas;
    for (const EffectPoint& f : q.fx) {
        EmitterWriter::EmitterSpec e;
        e.effects = f.effects;
        e.delayBase = f.delayMs;
        if (f.startBlast) {
            e.effects = 1;
            e.count = 1;
            e.script = StartBlastScript(b);
        }
        emitters.push_back(f.coronaFadeMs ? 0 : EmitterWriter::Write(b, e));
        coronas.push_back(f.coronaFadeMs ? AddLamp(p, f) : 0);
    }
    std::vector<QuadFxPoint> fx;
    for (const EffectPoint& f : q.fx) {
        QuadFxPoint r{};
        r.pos = f.pos;
        r.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
        r.editorId = (*editorId)++;
        r.mode = r.defMode = f.startBlast ? 0 : 1;
        fx.push_back(r);
    }
    const u32 fxAt = b.Records(fx);
    for (size_t i = 0; i < fx.size(); i++) {
        if (q.fx[i].startBlast)
            blasts->push_back(fxAt + u32(i * sizeof(QuadFxPoint)));
        if (emitters[i])
            b.Link(fxAt + u32(i * sizeof(QuadFxPoint)), &QuadFxPoint::emitter, emitters[i]);
        if (coronas[i])
            b.Link(fxAt + u32(i * sizeof(QuadFxPoint)), &QuadFxPoint::corona, coronas[i]);
    }

    QuadContents c{};
    c.reserved[0] = 0x34; // reserved bytes hold values, so a mistyped width shows
    c.numInstances = u32(instances.size());
    c.numItems = u32(q.items.size());
    c.numFxPoints = u32(q.fx.size());
    const u32 at = b.Record(c);
    if (!fx.empty())
        b.Link(at, &QuadContents::fxPoints, fxAt);
    if (!instances.empty())
        b.Link(at, &QuadContents::instances, instancesAt);
    if (!items.empty())
        b.Link(at, &QuadContents::items, itemsAt);
    return at;
}

void WorldPack(Archive& a, const Model& m, const Level& w)
{
    Pack& p = a.AddPack(DATAPACK_WORLD, kWorldPackId);
    Blob& b = p.data;
    ::World world{};
    world.numTileCars = w.storedTileCars < 0 ? u32(w.tiles.size()) : u32(w.storedTileCars);
    world.numQuads = u32(w.quads.size());
    world.numSpeakers = u32(w.speakers.size());
    world.collisionPackID = s32(kWorldPackId);
    world.quadPackID = s32(kWorldPackId);
    const u32 at = b.Record(world); // the world record is the pack's data base
    b.Link(at, &::World::name, b.Text(w.name));
    b.Link(at, &::World::collisionPackName, b.Text(w.name));
    b.Link(at, &::World::quadPackName, b.Text(w.name));

    WorldGameData data{};
    data.reserved01[1] = 0x35;
    data.farPlane = w.farPlane;
    data.fogNear = w.fogNear;
    data.fogFar = w.fogFar;
    const u32 dataAt = b.Record(data);
    b.Link(dataAt, &WorldGameData::vehiclePackList, b.Text(kCars));
    b.Link(dataAt, &WorldGameData::itemPack, b.Text(kItems));
    std::vector<u32> pauseFonts;
    if (w.pauseMenu)
        b.Link(dataAt, &WorldGameData::pauseInterface, PauseMenu(b, w.playLook ? &pauseFonts : nullptr));
    // Every layout but the prototype's, whose world is of an older kind, shows the map.
    if (w.playLook && !IsProto(a.layout()))
        AddPlayLook(p, a.layout(), dataAt, pauseFonts);
    if (w.cameras)
        AddCameraFx(b, dataAt, *w.cameras);
    b.Link(at, &::World::gameData, dataAt);

    const u32 tilesAt = w.tiles.empty() ? 0 : Tiles(b, m, w);
    if (tilesAt)
        b.Link(at, &::World::tileCars, tilesAt);

    u32 editorId = 200;
    std::vector<u32> contents, blasts;
    for (u32 q = 0; q < w.quads.size(); q++)
        contents.push_back(Contents(p, w.quads[q], DrawsScene(a, w, q) ? &*w.scene : nullptr, WorldForm(a, w),
                                    &editorId, &blasts));
    std::vector<WorldQuad> quads(w.quads.size());
    for (u32 q = 0; q < w.quads.size(); q++) {
        quads[q].id = q;
        quads[q].world2[0] = 0x36;
        quads[q].numNeighbors = u32(w.quads[q].neighbours.size());
        if (w.quads[q].displayList) {
            quads[q].enabled = kNumGeoms;
            quads[q].packId = (kNumGeoms << 16) | (q + 1);
        }
    }
    const bool proto = IsProto(a.layout());
    // The prototype's quadrants are 64 bytes, the first 56 as the game's; it
    // finds a quadrant's pack by the quadrant's id.
    const u32 quadSize = proto ? 64 : u32(sizeof(WorldQuad));
    u32 quadsAt = 0;
    if (proto) {
        quadsAt = b.Align(4);
        for (WorldQuad& q : quads) {
            if (q.enabled)
                q.id = q.packId;
            const u8* bytes = reinterpret_cast<const u8*>(&q);
            for (u32 off = 0; off < offsetof(WorldQuad, flag34); off += 4) {
                u32 v;
                memcpy(&v, bytes + off, 4);
                b.U32(v);
            }
            b.Bytes(bytes + offsetof(WorldQuad, flag34), 4);
            b.Zeros(8);
        }
    } else {
        quadsAt = b.Records(quads);
    }
    for (u32 q = 0; q < w.quads.size(); q++) {
        const Quadrant& src = w.quads[q];
        const u32 at = quadsAt + q * quadSize;
        b.LinkSlot(at + u32(offsetof(WorldQuad, contents)), contents[q]);
        if (src.hi.x > src.lo.x)
            b.LinkSlot(at + u32(offsetof(WorldQuad, bsp)), WriteBsp(b, TestEnv::BoxBsp(src.lo, src.hi)));
        if (!src.neighbours.empty()) {
            const u32 n = b.Align(4);
            for (u32 i : src.neighbours)
                b.U32(i);
            b.LinkSlot(at + u32(offsetof(WorldQuad, neighbors)), n);
        }
    }
    if (!w.quads.empty())
        b.Link(at, &::World::quads, quadsAt);

    if (w.song && !IsProto(a.layout())) {
        using namespace SongWriter;
        MidiTrack t;
        t.Title(0, "testland");
        for (u8 note : {60, 67, 72})
            t.Note(0, 0, note, 127).Note(48, 0, note, 0);
        t.End(0);
        MidiInstrument sine;
        sine.samples = Sine(32, 7); // whole ADPCM blocks of 28 samples: the PS2 copy loops it alike
        Blob& s = p.sound;
        s.Zeros(32); // a song at offset 0 would read as none
        const std::vector<u8> song = MidiSong(t.bytes, 96);
        p.songOffset = s.Align(32);
        s.Bytes(song.data(), song.size());
        const std::vector<u8> bank = MidiBank({sine}, a.layout() == Layout::PC         ? BankForm::PC
                                                      : a.layout() == Layout::GameCube ? BankForm::GameCube
                                                                                       : BankForm::PS2);
        p.songBankOffset = s.Align(32);
        s.Bytes(bank.data(), bank.size());
    }
    for (const Sound& s : w.sounds)
        p.AddSound(Samples(s), s.rate, s.loop ? 0 : 0xFFFFFFFFu);
    if (!w.speakers.empty()) {
        std::vector<TileSpeaker> speakers(w.speakers.size());
        for (size_t i = 0; i < speakers.size(); i++)
            speakers[i].pos = w.speakers[i].pos;
        const u32 speakersAt = b.Records(speakers);
        for (size_t i = 0; i < speakers.size(); i++) {
            const Speaker& s = w.speakers[i];
            TileSpeakerSound sound{};
            sound.type = 0;
            sound.volume = s.volume;
            sound.pitch = s.pitch;
            const u32 soundAt = b.Record(sound);
            p.Sound(soundAt, &TileSpeakerSound::sound, s.sound);
            if (s.sound & kShareSound)
                p.refs[0] = {kShare, 1};
            const u32 rangeAt = b.F32(s.nearDist);
            b.F32(s.farDist);
            b.Link(soundAt, &TileSpeakerSound::range, rangeAt);
            b.Link(speakersAt + u32(i * sizeof(TileSpeaker)), &TileSpeaker::sound, soundAt);
            if (s.seqSound >= 0) {
                EmitterWriter::SoundSeqSpec seq;
                for (u32 k = 0; k < kSpeakerSeqKeys; k++)
                    seq.keys.push_back({k ? s.seqEveryMs : 0.0f, 0, 0, 0});
                const EmitterWriter::SoundSeqAt made = EmitterWriter::Write(b, seq);
                for (u32 sound : made.sounds)
                    p.Sound(sound, &SoundSeqSound::sample, u32(s.seqSound));
                b.Link(speakersAt + u32(i * sizeof(TileSpeaker)), &TileSpeaker::soundSeq, made.info);
            }
        }
        b.Link(at, &::World::speakers, speakersAt);
    }
    const u32 checkpointsAt = AddVolumesAndNav(p, at, w, WorldForm(a, w), proto);
    AddLevelScripts(p, at, tilesAt, w);
    AddStartBlasts(p, blasts);
    if (w.race)
        AddRace(p, at, tilesAt, w.tiles, checkpointsAt, *w.race, a.layout());
    for (u32 t = 0; t < w.triggers; t++)
        p.AddTrigger({t + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

// Compressed blocks of a cut-out: the three-colour mode (first colour not
// above the second), index 3 see-through, in a checker.
std::vector<u8> CutOutBlocks(const Texture& t)
{
    const u32 c = t.colour;
    const u16 rgb565 = u16((c >> 27 & 0x1F) << 11 | (c >> 18 & 0x3F) << 5 | (c >> 11 & 0x1F));
    uint8_t idx[16];
    for (int i = 0; i < 16; i++)
        idx[i] = ((i ^ i >> 2) & 1) ? 3 : 0;
    const std::vector<u8> block = TexWriter::CmprBlock(rgb565, 0xFFFF, idx);
    std::vector<u8> out;
    for (u32 n = 0; n < u32(t.across / 4) * u32(t.rows / 4); n++)
        TexWriter::Append(out, block);
    return out;
}

// The world texture pack: each texture with a shader of its own.
void TexturePack(Archive& a, const Level& w)
{
    Pack& p = a.AddPack(DATAPACK_WORLD_TEXTURE, kWorldPackId);
    if (w.textures.empty()) {
        p.data.U32(0);
        return;
    }
    for (const Texture& t : w.textures) {
        // Made when the pack is finished: the texture's colours go by value.
        const auto texel = [t](u32 x, u32 y) { return t.checker && ((x ^ y) & 1) ? t.colour2 : t.colour; };
        // The PS2 has no compressed textures: a cut-out is its colour as
        // the compressed form gives it on the checker, see-through between.
        const auto cutOut = [t](u32 x, u32 y) {
            const u32 r = t.colour >> 27 & 0x1F, g = t.colour >> 18 & 0x3F, b = t.colour >> 11 & 0x1F;
            return (x ^ y) & 1 ? 0u : (r << 3 | r >> 2) << 24 | (g << 2 | g >> 4) << 16 | (b << 3 | b >> 2) << 8 | 0xFF;
        };
        const bool ps2 = ReleaseOf(a.layout()) == PACK_RELEASE_PS2;
        const u32 index = t.format == 1          ? p.AddRgba8Texture(t.across, t.rows, texel)
                          : t.format == 4 && ps2 ? p.AddRgba8Texture(t.across, t.rows, cutOut)
                          : t.format == 4 ? p.AddTexture(t.format, t.across, t.rows, 1, CutOutBlocks(t))
                                          : p.AddTexture(t.format, t.across, t.rows, 1,
                                                         TexWriter::Tiled(4, 4, 32, t.across, t.rows, texel));
        if (index == 0) {
            p.AddShaderAt(GroundShader(p.data));
        } else {
            std::vector<u8> movie(24); // a whole definition: a movie's texture, no keys
            movie[0] = 1;
            p.AddShader(movie);
        }
    }
}

// A model of one level and one group that draws the display list at `list`,
// named by the pointer word at `named`: what the converters recognise as geometry. Its fields are non-zero where a
// mistyped width would show. Answers the group's offset: its material record.
u32 GeometryOf(Blob& b, u32 named, u32 list, u32 listSize)
{
    const u32 lod = b.F32(250.0f);
    const u32 geometry = b.Align(4);
    b.U16(2); // the PC header mark
    b.U16(1); // levels
    b.U16(0);
    b.U16(7);
    const u32 levels = b.U32(0);
    const u32 lodSlot = b.U32(0);
    for (int i = 0; i < 12; i++)
        b.F32(float(i + 1));
    const u32 level = b.U16(0); // the level's layout mark
    b.U16(1);                   // groups
    b.U16(3);
    b.U16(4);
    const u32 groups = b.U32(0);
    const u32 vertices = b.U32(0);
    b.U32(0x11223344);
    b.U32(0x55667788);
    const u32 group = b.U16(0x0012); // flags
    b.U16(0x0034);
    const u8 colour[4] = {0x10, 0x20, 0x30, 0x40};
    b.Bytes(colour, 4);
    b.U32(0x01020304);
    const u32 scroll = b.U32(0); // the ground shader's scroll record
    b.U32(listSize);
    b.U16(5);
    b.U16(6);
    b.U16(7);
    b.U16(8);
    const u32 listSlot = b.U32(0);
    // The vertex block: four head words, the first and third pointers.
    const u32 block = b.Pointer(lod);
    b.U32(0);
    b.Pointer(lod);
    b.U32(0x0000ABCD);
    b.SetPointer(named, geometry);
    b.SetPointer(levels, level);
    b.SetPointer(lodSlot, lod);
    b.SetPointer(groups, group);
    b.SetPointer(vertices, block);
    b.SetPointer(listSlot, list);
    b.SetPointer(scroll, ScrollRecord(b));
    return group;
}

// A quadrant pack: its geometry list and vertex-colour words, and one
// display list whose texture word takes world texture 0, in a model whose
// group is bound to world shader 0.
void QuadPackOf(Archive& a, const Level& w, u32 q)
{
    Quad& quad = a.AddQuad(0, q + 1, kNumGeoms);
    const bool scene = DrawsScene(a, w, q);
    if (scene)
        quad.data.U32(0); // the geometry list, naming the ground
    else
        quad.data.Pointer(8); // the geometry list: one 12-byte entry that names no model
    quad.data.Pointer(12); // the vertex-colour vertices
    quad.data.U32(0);
    quad.data.U32(0);
    quad.data.U32(0);
    if (scene)
        AddSceneGround(quad, *w.scene, WorldForm(a, w));
    if (w.textures.empty())
        return;
    const u32 named = quad.data.U32(0);
    const u32 texture = quad.data.U32(0);
    quad.relocs.push_back({texture, 0});
    DLWriter dl;
    dl.Draw(0x90, 0, 3); // three vertices of a triangle list
    for (int v = 0; v < 3; v++)
        dl.U8(v);
    dl.Pad32();
    const u32 list = quad.data.Align(32);
    quad.data.Bytes(dl.data(), dl.size());
    quad.gx.push_back({GeometryOf(quad.data, named, list, u32(dl.size())), 0});
}

void CollisionPack(Archive& a, const Level& w)
{
    Pack& p = a.AddPack(DATAPACK_COLLISION, kWorldPackId);
    CollisionWriter::Level terrain = Terrain();
    terrain.version = w.collisionVersion;
    if (w.brokenCollision)
        terrain.cellIndex.back() = 1000000;
    p.data = CollisionWriter::Build(terrain);
}

} // namespace

CollisionWriter::Level Terrain()
{
    using CollisionWriter::Poly;
    CollisionWriter::Level l = CollisionWriter::Level::Grid({-500.0f, -50.0f, -500.0f, 1.0f}, 100.0f, 10, 1, 10,
                                                           TERRAIN_MODE_POLYS);
    const u32 floor = l.AddSurface(0.8f), ramp = l.AddSurface(0.6f), wall = l.AddSurface(0.4f);
    auto P = [](f32 x, f32 y, f32 z) { return Vector4{x, y, z, 1.0f}; };
    l.AddPoly(Poly{{P(-150, 0, -150), P(-150, 0, 300), P(500, 0, 300), P(500, 0, -150)}, floor});
    l.AddPoly(Poly{{P(100, 0, -50), P(100, 0, 50), P(150, 25, 50), P(150, 25, -50)}, ramp});
    l.AddPoly(Poly{{P(-150, 0, -100), P(-150, 50, -100), P(-150, 50, 100), P(-150, 0, 100)}, wall});
    return l;
}

void AddWorld(Build& b, const Model& m, const Level& w)
{
    // A name of folders joined by backslashes, as the game names worlds, is an archive in those folders.
    std::string stem = w.name;
    std::replace(stem.begin(), stem.end(), '\\', '/');
    Archive& a = b.Archive(stem);
    WorldPack(a, m, w);
    TexturePack(a, w);
    CollisionPack(a, w);
    for (u32 q = 0; q < w.quads.size(); q++)
        if (w.quads[q].displayList)
            QuadPackOf(a, w, q);
}

} // namespace Testland
