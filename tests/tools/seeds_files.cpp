// make-seeds, part: the effects, content, mods, level, save, car, online, viewer,
// conversion and disc targets' seeds.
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
using Seeds::WithPointers;


// The effects target's form: the emitter's and the sound sequence's offsets,
// frame lengths, action bytes, the blob.
std::vector<u8> EffectSeed(u32 emitter, u32 seq, u8 ms, const std::vector<u8>& actions, const Blob& b)
{
    // Bytes 0 to 3 hold the emitter's offset, 4 to 7 the sequence's, 8 to 67 the 60 frame lengths,
    // 68 to 127 the 60 action bytes; the blob starts at 128. The two offsets count from the blob's
    // start, not the seed's.
    std::vector<u8> seed(8 + 120, 0);
    memcpy(seed.data(), &emitter, 4);
    memcpy(seed.data() + 4, &seq, 4);
    for (u32 f = 0; f < 60; f++) {
        seed[8 + f] = ms;
        // The action list repeats until the 60 frames are filled: with five actions, frames 0, 5
        // and 10 take the first one. An empty list gives zeros, and testing for it first also
        // avoids a modulo by zero.
        seed[68 + f] = actions.empty() ? 0 : actions[f % actions.size()];
    }
    seed.insert(seed.end(), b.Host().begin(), b.Host().end());
    return seed;
}

// Each scope builds its own blob. The sequence is written before the emitter, because the
// emitter's spec carries the sequence's offset, and EffectSeed then needs both offsets along with
// the same blob.
bool EffectSeeds(const std::string& dir)
{
    using namespace EmitterWriter;
    // The results are joined with &=, which still runs the Put on its right after an earlier
    // failure, so one seed that can't be written doesn't hold back the others but does make the
    // function return false.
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
        // Shifts bind before the or, so the five actions are 0, 17, 2, 0 and 9: a value in the low
        // three bits with an argument above them. Sixty frames of 17 ms make 1020 ms of play.
        ok &= Put(dir, "looping-speaker", EffectSeed(em, seq, 17, {0, 1 | 2 << 3, 2, 0, 1 | 1 << 3}, b));
    }
    {
        Blob b;
        b.U32(0);
        SoundSeqSpec timed;
        timed.duration = 100;
        timed.durationRange = 50;
        timed.maxInstances = 2;
        // The last two keys share the time 30, so both fall due in the same frame and differ just
        // in their last value.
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
        // Eight actions over 60 frames make seven full rounds and the first four actions of an
        // eighth.
        ok &= Put(dir, "queue-and-limits", EffectSeed(em, seq, 33, {3, 3, 2, 0, 4, 5, 6, 3}, b));
    }
    return ok;
}

// The content numbers files of the tests, with kept unlocks and choices: a car
// 5, no item, a registered car by id, an unknown item by id, and a cut one.
bool ContentSeeds(const std::string& dir)
{
    // A choice is a 32-bit number, low byte first, then the length of an id and the id's bytes.
    // These ten bytes are two choices without an id: 5, and -1 for none.
    std::vector<u8> choices = {5, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (const std::string id : {"uid://one", "uid://nobody\x1b"}) {
        // The length byte comes from the string itself, 9 for the first id and 13 for the second,
        // whose last character is a control code. An id must stay below 256 bytes to fit it.
        choices.insert(choices.end(), {7, 0, 0, 0, u8(id.size())});
        choices.insert(choices.end(), id.begin(), id.end());
    }
    // The length promises nine bytes and one follows. This record has to stay last, since bytes
    // appended after it would be taken as the rest of its id.
    choices.insert(choices.end(), {7, 0, 0, 0, 9, 'u'});
    bool ok = true;
    for (const auto& [name, text] : ContentFixtures::LockTexts())
        ok &= Put(dir, name, ContentFixtures::FuzzInput(text, ContentFixtures::KeptText(), choices));
    // Here the kept text is an empty object, where the lock texts above go with the fixtures' kept
    // unlocks.
    ok &= Put(dir, "new-cars", ContentFixtures::FuzzInput(ContentFixtures::NewCars(40), "{}", choices));
    // Nine numbers left below the limit for twelve new cars.
    std::string full = R"({"next": {"cars": 4120}, "cars": {)";
    for (int i = 0; i < 12; i++)
        full += (i ? ", " : "") + std::string("\"uid://") + std::to_string(i) + "\": {\"data\": \"d\"}";
    // The two braces close the cars object and the whole text. The kept text is empty here, not
    // even an empty object.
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
        // The zero is added when bytes already stand in s, so an empty first section would lose
        // its separator and move the later ones up a place. Callers therefore write {} for a
        // section they don't use.
        for (const std::string& t : sections) {
            if (!s.empty())
                s.push_back(0);
            s.insert(s.end(), t.begin(), t.end());
        }
        return s;
    };
    const std::string car = "base://FK_Cars/car_12/", item = "base://FK_Items/item_3/";
    // This seed ends after the first section. Its values mix plain numbers with a string, a null
    // inside an array and a negative one, and 300 and 70000 are too large for 8 and 16 bits. The
    // engine is patched twice, nested in its car and under its own path.
    bool ok = Put(dir, "patches",
                  seed({"{\"" + car + "CarAInfo/0\": {\"maxRpm\": 7000, \"damagePercent\": 300, \"driveMode\": true, "
                        "\"skidLife\": \"x\", \"engine\": {\"torqueCurve\": [1, null, 3, 4, 5]}, \"collider\": "
                        "{\"mass\": 1}, \"stunt\": {\"spinScore\": 2}, \"accel\": {\"spinDecay\": -1}, \"hud\": "
                        "{\"stats\": [9, 300]}},\n\"" +
                            car + "CarAInfo/0/engine\": {\"steerRate\": 2.5}, \"" + car +
                            "CarAInfo/0/engine/torqueCurve\": {}, \"" + car + "CarAInfo/1\": {}, \"" + item +
                            "ItemRecord/0/weapon\": {\"ammo\": 50, \"aimBone\": 70000}, \"" + item +
                            "ItemRecord/1/weapon/0\": {\"ammo\": 1}}"}));
    // The {} in front fills the patches section, which puts the recipes second. They cover a plain
    // texture index and one with a pc: prefix, and a matrix that has a single row.
    ok &= Put(dir, "recipes",
              seed({"{}", "{\"" + car + "texture/0\": [{\"op\": \"hue_shift\", \"degrees\": 120}], \"" + car +
                              "texture/pc:1\": [{\"op\": \"tint\", \"color\": [0.5, 1, 1]}, {\"op\": "
                              "\"brightness\", \"amount\": 2}, {\"op\": \"matrix\", \"rows\": [[1, 0, 0, 0.1]]}]}"}));
    // Two {} sections come first, so this is the third. The key sound/1 appears twice in the
    // object, first with a loop point and later with a path that leads out of the mod's folder;
    // the other keys try the pc: and ps2: prefixes.
    ok &= Put(dir, "sounds",
              seed({"{}", "{}",
                    "{\"" + car + "sound/0\": {\"file\": \"a.wav\"}, \"" + car + "sound/1\": {\"file\": \"b.wav\", "
                    "\"loop\": 5}, \"" + car + "sound/pc:2\": \"b.wav\", \"" + car + "sound/ps2:1\": \"a.wav\", \"" +
                    car + "sound/5\": \"a.wav\", \"" + car + "sound/1\": \"../a.wav\"}"}));
    // Music is the fourth section, after three {}. Its list holds a bare file name, an object with
    // an intro and loop points, and the number 7, which is neither.
    ok &= Put(dir, "music",
              seed({"{}", "{}", "{}",
                    "{\"base://FK_level/world_0\": [\"a.wav\", {\"file\": \"b.wav\", \"intro\": \"a.wav\", "
                    "\"volume\": 9, \"loopStart\": 10, \"loopEnd\": 20, \"loop\": false}, 7]}"}));
    return ok;
}

bool ModsSeeds(const std::string& dir)
{
    using namespace ModsWriter;
    // The leading 0 selects the package form; the bytes after it, up to the end, are the zip.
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
    // Files(m) is turned into entries anew for each variant, so the folder entries, the deflated
    // entry and the bad name each stay in a list of their own.
    std::vector<Entry> folders = Entries(Files(m));
    // The folder entries go in front, so a reader meets docs/ and cars/ before the files inside
    // them.
    folders.insert(folders.begin(), {{"docs/", ""}, {"cars/", ""}});
    std::vector<Entry> deflated = Entries(Files(m));
    // Just the second entry is set to deflate, which leaves a package whose entries aren't all
    // told to be packed the same way.
    deflated[1].deflate = true;
    std::vector<Entry> badName = Entries(Files(m));
    // The name climbs out of the package's folder, and it comes last, after entries with ordinary
    // names.
    badName.push_back({"../x.json", "{}"});
    bool ok = Put(dir, "package-sample", package(Package(m)));
    ok &= Put(dir, "package-testland", package(Package(TestlandMod())));
    ok &= Put(dir, "package-folders-comment", package(Zip(folders, 40)));
    ok &= Put(dir, "package-deflated", package(Zip(deflated)));
    ok &= Put(dir, "package-bad-name", package(Zip(badName)));
    const std::vector<File> files = Files(m);
    // This relies on Files placing the manifest first and check.json last; a file added outside
    // those two ends would be taken for one of them.
    const std::string manifest = files.front().bytes, check = files.back().bytes;
    // A 1 selects the scan form, then come the two lengths, low byte first: a manifest of 300
    // bytes gives 44 and 1. A text of 65536 bytes or more would have its length wrap and the split
    // would fall in the wrong place.
    std::vector<u8> scan = {1, u8(manifest.size()), u8(manifest.size() >> 8), u8(check.size()), u8(check.size() >> 8)};
    // The third text has no length of its own, because it runs to the end of the seed.
    for (const std::string& text : {manifest, check, std::string("{ \"order\": [\"uid://sample\"], \"disabled\": []}")})
        scan.insert(scan.end(), text.begin(), text.end());
    ok &= Put(dir, "scan-sample", scan);
    // A mod bringing a car, an item and tracks (one with a pack of its own), and
    // an ids.lock (the same text as mods.jsonc) holding an entry of a mod gone.
    Mod content;
    content.id = "uid://dunes";
    // After C++ and JSON escaping the oasis world's path holds one backslash, while the other
    // paths use forward slashes. The desert track names both a pack and a level document, and
    // oasis extends nothing.
    content.members = "\"cars\": {\"uid://fastcar\": {\"extends\": \"base://FK_Cars/car_1\", \"name\": \"Fast\"}},\n"
                      "  \"items\": {\"uid://shield\": {\"extends\": \"base://mcp/item/2\", \"unlocked\": true}},\n"
                      "  \"tracks\": {\"uid://desert\": {\"extends\": \"base://mcp/track/0\", \"worldPack\": "
                      "\"tracks.old/desert.qgc\", \"level\": \"levels/desert.json\"},\n"
                      "    \"uid://oasis\": {\"world\": \"worlds\\\\oasis\"}}";
    const std::vector<File> contentFiles = Files(content);
    const std::string contentManifest = contentFiles.front().bytes, contentCheck = contentFiles.back().bytes;
    // One text plays both files: order is a mods.jsonc member, while next and cars belong to
    // ids.lock. The vanished car holds number 33 and next stands at 34, just past it.
    const std::string lock = "{\"order\": [\"uid://dunes\"], \"format_version\": 1, \"next\": {\"cars\": 34},\n"
                             " \"cars\": {\"uid://gone\": {\"number\": 33, \"mod\": \"uid://elsewhere\"}}}\n";
    // The header is the same as the first scan's: the mark 1 and two 16-bit lengths, here for the
    // manifest and check.json of the content mod.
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
    // The input is the document's text alone, with no header or length before it.
    auto put = [&](const char* name, const LevelDoc& d) {
        const std::string t = d.Text();
        return Put(dir, name, std::vector<u8>(t.begin(), t.end()));
    };
    // This document is the base that the next two copy, so a change to it also changes the trigger
    // seed and the refused one.
    LevelDoc good;
    good.id = "good";
    u8 timer[16] = {}, var[16] = {};
    var[2] = 9;
    // A link pairs an offset inside the part with what that place points to: the timer's word at
    // 12, zero in its hex bytes, refers to tmode. That part is added after the timer, so names
    // must also resolve forwards.
    good.Part("t", "timer", LevelDoc::Hex(timer, 16), {{12, LevelDoc::PartLink("tmode")}});
    good.Part("tmode", "data", "00000000");
    good.Part("v", "variable", LevelDoc::Hex(var, 16));
    // 12 is the place of the tile car table in World. Two cars are appended, one taken from a port
    // and one from an index with some bytes set on top, and they are known later by their places 0
    // and 1.
    good.Append(LevelDoc::Root({}), 12, 8, 96, {"{\"fromPort\": 1}", "{\"fromIndex\": 3, \"set\": [[0, \"0000a040\"]]}"});
    good.Patch(LevelDoc::Root({{"p", 108}}), 32, "00002842");
    bool ok = put("good", good);
    LevelDoc trigger = good;
    // The document keeps all of good's edits, including its two appended cars, one of which the
    // new trigger needs.
    trigger.baseTriggers = "[0]";
    // Eleven words of four bytes make the 44 bytes passed to Hex below.
    const u32 t[11] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    trigger.Part("kill", "trigger", LevelDoc::Hex(t, 44), {{4, LevelDoc::PartLink("killp")}});
    const u32 list[2] = {1, 0};
    // The trigger's word at 4 leads to this list, and the list's word at 4 to the second element
    // of the first append, which is the second car good adds. Removing an append from good would
    // break this link.
    trigger.Part("killp", "data", LevelDoc::Hex(list, 8), {{4, LevelDoc::AppendLink(0, 1)}});
    ok &= put("trigger-on-an-appended-car", trigger);
    LevelDoc bad = good;
    // Everything good does comes before this patch, so the refusal arrives with earlier edits
    // already read. The patch writes zeros over World +108, where the volume table is.
    bad.Patch(LevelDoc::Root({}), 108, "00000000");
    ok &= put("refused-last-patch", bad);
    LevelDoc objective;
    // Two objectives are appended in two ways: one from the part obj defined below, the other as a
    // copy of what World +92 already points to.
    objective.Append(LevelDoc::Root({}), 92, 88, 8, {"{\"part\": \"obj\"}", "{\"from\": " + LevelDoc::Root({{"p", 92}}) + "}"});
    objective.Part("obj", "element", "0000000000000000", {{4, LevelDoc::PartLink("info")}});
    u8 info[28] = {};
    info[0] = 1;
    // The links form a chain: obj leads to info, info to val at 16 and texts at 20, and texts to
    // text. Both offsets lie within info's 28 bytes.
    objective.Part("info", "data", LevelDoc::Hex(info, 28), {{16, LevelDoc::PartLink("val")}, {20, LevelDoc::PartLink("texts")}});
    // Two hex digits make a byte, so 32 zeros are 16 zero bytes; the fog data below is made the
    // same way.
    objective.Part("val", "data", std::string(32, '0'));
    objective.Part("texts", "data", "0000000000000000", {{0, LevelDoc::PartLink("text")}});
    objective.Part("text", "data", "4c617000");
    ok &= put("objective", objective);
    LevelDoc volume;
    WorldVolume v{};
    v.type = VOLUME_FOG;
    // The volume's bytes come straight from the struct, so the offsets 40 and 44 follow the layout
    // of WorldVolume and must move with it.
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

// For each kind the host order, big-endian and empty files go into bytesDir, and the text made
// from the full host order file goes into textDir. The variants made by hand below are texts of
// the zolt kind.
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
        // The text is made from the bytes just written, not from the struct, so it matches the
        // -host seed of the same kind.
        const std::string text = SaveWriter::Text(full, k);
        ok &= Put(textDir, name, std::vector<u8>(text.begin(), text.end()));
    }
    auto put = [&](const char* name, const std::string& text) {
        ok &= Put(textDir, name, std::vector<u8>(text.begin(), text.end()));
    };
    // A nearly empty save with one label keeps the text short for the edits below.
    auto small = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(small.get(), 1, "ABC");
    std::string text = SaveWriter::Text(SaveWriter::Bytes(*small), Kind::Zolt, false);
    // The sum is taken over the text plus one space, so the line has the right form but doesn't
    // match the text it closes. This seed is written before the edits, which change text in place.
    put("zolt-stale", text + SaveWriter::ShaLine(text + " "));
    // The first closing brace at this indent after the cars member ends that object. The new
    // entries go in before its line break and begin with a comma, so cars must already hold an
    // entry and the six spaces must match what SaveWriter writes.
    const size_t cars = text.find("\n      }", text.find("\"cars\": {"));
    text.insert(cars, ",\n        \"uid://one\": {\"unlocked\": true, \"value\": 3},\n        \"uid://gone\": 2");
    // The member is replaced up to the next comma, which stays in place: a line such as "vehicle":
    // 3, keeps its comma and gets the id instead of 3. So vehicle must not be the last member of
    // its object.
    const size_t vehicle = text.find("\"vehicle\": ");
    text.replace(vehicle, text.find(',', vehicle) - vehicle, "\"vehicle\": \"uid://elsewhere\"");
    // This text has no sum line at all, unlike the stale one.
    put("zolt-edited", text);
    put("zolt-no-slots", R"({"format_version": 1, "game": "zolt", "settings": {"audio_unused": 2}, "saves": []})");
    return ok;
}

// A playback input: the element count, then a recording file of `held`
// elements, each frame's four (a person's two, a driver's two) counting up.
std::vector<u8> PlaybackSeed(u32 elements, u32 held)
{
    // The count in the first four bytes is the caller's and need not equal held, so a seed can
    // promise more or fewer elements than the recording has.
    std::vector<u8> bytes(4 + 4 * size_t(held));
    memcpy(bytes.data(), &elements, 4);
    for (u32 i = 0; i < held; i++) {
        // The low half is the frame number, wrapping at 128, and the third byte counts down from 0
        // as i rises. For i = 5 the frame is 1 and u8(-5) is 251, so e is 0x00FB0001; the top byte
        // stays zero.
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
    // The same save in both byte orders: the card block seeds use each, while the gci and card
    // image seeds hold the big-endian one.
    const std::vector<u8> host = SaveWriter::Bytes(*full), big = SaveWriter::Bytes(*full, true);
    const std::vector<u8> outpostBig = SaveWriter::Bytes(*SaveWriter::Empty(Kind::Outpost), true);
    const std::vector<u8> pc = SaveWriter::PcSave(*full), ps2 = SaveWriter::Ps2Save(*full);
    // n must be below the size, since resize would otherwise add zeros instead of cutting.
    auto cut = [](std::vector<u8> b, size_t n) {
        b.resize(n);
        return b;
    };
    // Flipping the lowest bit changes a byte whatever its value, and the buffer is taken by value,
    // so the original stays whole. Two flips at one place would cancel out, which is why maps-bad
    // flips bytes in two different blocks.
    auto flip = [](std::vector<u8> b, size_t at) {
        b[at] ^= 1;
        return b;
    };
    // A save is padded with zeros to a whole number of blocks, so the data fills the blocks its
    // chain lists.
    auto block = [&](const std::vector<u8>& save, size_t blocks) {
        std::vector<u8> b = SaveWriter::CardBlock(save);
        b.resize(blocks * kGcBlock, 0);
        return b;
    };
    SaveWriter::GcCard card;
    card.blocks = 7;
    // The save's first half lies in block 6 and its second in block 5, the last two of the seven.
    // A reader has to follow the chain, as reading on from block 6 would leave the card.
    card.files = {{{}, block(big, 2), {6, 5}}};
    SaveWriter::GcCard leaving = card;
    // Block 30 doesn't exist on a card of seven blocks, so the chain leads off the card after its
    // first step.
    leaving.files[0].blocks = {6, 30};
    SaveWriter::GcCard outpostOnly;
    outpostOnly.blocks = 6;
    // The card holds one outpost save in its single listed block, 5, and no zolt save, so a search
    // for the latter must end with nothing found.
    outpostOnly.files = {{{"GKVE", "Q9", "glacieroutpost"}, block(outpostBig, 1), {5}}};
    SaveWriter::Ps2Folder folder = {"BASLUS-31877", {{"icon.sys", std::vector<u8>(100, 3)}, {"BASLUS-31877", ps2}}};
    SaveWriter::Ps2Card ps2Card;
    // Another folder comes first, its file cut to 100 bytes, so the reader has to look past it to
    // reach the full save in the second.
    ps2Card.folders = {{"BASLUS-00002", {{"BASLUS-00002", cut(ps2, 100)}}}, folder};
    SaveWriter::Ps2Card big1024 = ps2Card;
    // The same two folders on a card of 1024-byte pages with one page to a cluster, so sizes can't
    // be taken as fixed.
    big1024.pageLen = 1024;
    big1024.perCluster = 1;
    SaveWriter::Ps2Card otherName = ps2Card;
    // Index 1 is the save's folder, and file 1 in it the save, after icon.sys. Both names get one
    // letter more, so a match on the leading characters alone would still accept them.
    otherName.folders[1].name = otherName.folders[1].files[1].name = "BASLUS-31877X";
    const std::vector<u8> psu = SaveWriter::Psu(folder);
    std::vector<u8> psuMode = psu;
    // 3 * 512 is 1536, the start of the fourth 512-byte record. Its first two bytes, the mode with
    // the low byte first, become 1.
    psuMode[3 * 512] = 1;
    psuMode[3 * 512 + 1] = 0;

    // The reader gives the folder, saveimport_ and its name; saveimport itself stands for the
    // shared target, whose rows go there alone.
    struct Seed {
        const char* reader;
        const char* name;
        std::vector<u8> bytes;
    };
    // Rows of one reader must stand together, with a sound container first, because the loop below
    // copies a row to the shared folder when the reader differs from the row before. The images
    // are built here, at once, from the cards as they are now.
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
    // The spare areas are switched on after the list above has built its images, so those stay
    // without them and just the two rows added next have them.
    ps2Card.spare = big1024.spare = true;
    seeds.push_back({"ps2card", "512-spare", SaveWriter::Ps2CardImage(ps2Card)});
    seeds.push_back({"ps2card", "1024-spare", SaveWriter::Ps2CardImage(big1024)});
    bool ok = true;
    std::string last;
    for (const Seed& seed : seeds) {
        const std::string reader = seed.reader;
        if (reader != "saveimport")
            ok &= Put(dir + "/saveimport_" + reader, seed.name, seed.bytes);
        // For cardfile, host goes into both folders and big-endian into the reader's own. The two
        // spare rows come after the saveimport ones, so the reader changes again and 512-spare is
        // copied to the shared folder too, but 1024-spare is not.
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
    // Six words of four bytes, 24 bytes in all. The struct is copied raw into the seed, so the
    // order of its fields is part of the input's form.
    f32 normal[3];
    f32 impulse;
    s32 damage;
    u32 surface;
};
struct CarHead {
    // The first three are offsets into the pack data behind the head, and 0xFFFFFFFF, past the end
    // of it, stands for none.
    u32 car, item, effect, plays;
    f32 listen[3];
    CarContact contacts[4];
};
// Four words, three floats and four contacts of 24 bytes make 16 + 12 + 96 = 124, with no padding.
// A change of size would shift the pack data behind the head and make stored seeds mean something
// else.
static_assert(sizeof(CarHead) == 124);

struct CarSeed {
    // The rows below fill these fields by position, so a new field belongs at the end, with a
    // default that leaves the existing rows as they are.
    const char* name;
    bool model = true;
    bool crash = false; // testland's crashing car 0, a surface with effect tables and the contacts of a crash
    s32 itemType = -1;  // an item record of this type; -1 none
    // Without it the head's effect stays none, and shake goes unused.
    bool effect = false;
    Testland::BlastShake shake{};
    u32 plays = 1;
    f32 listen = 0.0f; // distance from the car along x
    // It counts only together with crash, since the contacts are filled in that branch; other
    // seeds have four contacts of zeros.
    bool wildContacts = false;
};

// Each row gets a fresh pack: geometry, box car, then the optional damage, item, blast and
// surface, whose offsets are noted in the head as they are written. The head goes in front of the
// finished data.
bool CarCrashSeeds(const std::string& dir)
{
    constexpr u32 kNone = 0xFFFFFFFFu;
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    Testland::BlastShake equal, negative, notANumber, uneven;
    // Inner and outer radius are the same, so no width is left between them, and the row using
    // this listens from exactly that distance, 20.
    equal.inner = equal.outer = 20.0f;
    // Both radii are below zero, and the outer one is also less than the inner, so the usual order
    // is reversed too.
    negative.inner = -5.0f;
    negative.outer = -10.0f;
    // Comparisons with a NaN are false, except for not equal, so a range check written one way
    // passes this radius and written the other way refuses it.
    notANumber.inner = nan;
    // One force key against five rumble keys: code that walks both tracks with one count would run
    // past the shorter.
    uneven.forceKeys = 1;
    uneven.rumbleKeys = 5;
    // A row that stops early takes the defaults: box-car has no crash, item or effect. Item types
    // -1, for none, up to 11 appear, and crash-25-effects asks for 25 plays of its effect.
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
        // The geometry is written before the car because WriteBoxCar takes its offset.
        const u32 geometry = c.model ? GCGeometry::Write(d, GCGeometry::CarModel(false)) : d.U32(0);
        const u32 at = Testland::WriteBoxCar(p, geometry);
        if (c.crash) {
            Testland::Model m;
            m.crashCar = true;
            Testland::AddCarDamage(p, at, m);
        }
        CarHead head{};
        // Zeroed first, so fields a row doesn't use are the same on each run and the seeds come
        // out identical.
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
            // Pointer returns the offset of the slot it writes, so list is the first of two slots
            // in a row. Both lead to the same script, which makes a list of two.
            const u32 list = d.Pointer(script);
            d.Pointer(script);
            // The record starts here and is written field by field: 4 bytes, six floats, 40 zeros,
            // then twice a count of 2 and the list. That is 4 + 24 + 40 + 16 = 84 bytes, and the
            // order of the writes is its layout.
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
            // Here a NaN and infinities stand in normals and impulses, one normal has no length,
            // the damages reach both ends of the 32-bit range, and the last surface offset is two
            // bytes off, so it isn't aligned.
            const CarContact wild[4] = {{{nan, 0, 1}, 600.0f, 0, surface},
                                        {{0, 0, 0}, inf, 0x7FFFFFFF, surface},
                                        {{1e30f, -1e30f, 0}, -inf, s32(0x80000000u), surface},
                                        {{0, 1, 0}, nan, -1, surface + 2}};
            // Both arrays hold four contacts, so the size of crash fits either one.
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
    // The methods append to one byte list and return the object, so a seed reads as one chain of
    // events in the order they are played.
    struct Events {
        std::vector<u8> b;
        Events& Msg(u8 peer, const GameMsg::Bytes& m)
        {
            // The 16-bit size, low byte first, lets the reader step to the next event without
            // understanding the message.
            b.insert(b.end(), {0, peer, u8(m.size()), u8(m.size() >> 8)});
            b.insert(b.end(), m.begin(), m.end());
            return *this;
        }
        Events& Snap(u8 peer, u8 key, const CarSnapshot& s, u32 cut = 0)
        {
            // The snapshot is written whole and its last cut bytes are then left off. The size
            // byte gives the shortened length, so the reader stays in step with the events behind
            // it. cut must not exceed SNAPSHOT_SIZE.
            u8 bytes[SNAPSHOT_SIZE];
            Snapshot_Write(s, bytes);
            b.insert(b.end(), {1, peer, key, u8(SNAPSHOT_SIZE - cut)});
            b.insert(b.end(), bytes, bytes + SNAPSHOT_SIZE - cut);
            return *this;
        }
        Events& Frames(u32 n, u8 ms = 16)
        {
            // Each frame is an event of two bytes: Frames(10, 40) adds 20 bytes and lets 400 ms
            // pass.
            for (u32 i = 0; i < n; i++)
                b.insert(b.end(), {2, ms});
            return *this;
        }
    };
    // The client seed sends numbers 5, 4 and 6: the 4 comes late and cut by ten bytes, and the 6
    // puts the car far away at x = 2000000. The host seed sends 1 and 2, two units apart.
    auto Snapshot = [](u32 seq, f32 x) {
        CarSnapshot s{};
        s.seq = seq;
        s.pos = {x, 5, 20, 1};
        s.vel = {40, 0, 0, 0};
        // A unit quaternion, as 0.36 + 0.64 = 1, turning about y.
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
        // Bit 1 is set in both, and bit 0 marks the host: 3 for the host's seed, 2 for the
        // client's. The event size follows in 16 bits, so the events must stay below 65536 bytes.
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
    // The archive's length comes first in four bytes, so the reader knows where the archive ends
    // and the request lines begin; the lines run to the end.
    auto request = [&](const std::string& lines) {
        std::vector<u8> seed(4);
        const u32 n = u32(cars.size());
        memcpy(seed.data(), &n, 4);
        seed.insert(seed.end(), cars.begin(), cars.end());
        seed.insert(seed.end(), lines.begin(), lines.end());
        return seed;
    };
    // The greeting with the token opens the session, refusals, edits and world seeds, so their
    // further lines come after a proper hello.
    const std::string hello = "{\"cmd\":\"hello\",\"token\":\"fuzz-token\",\"seq\":1}\n";
    const std::string dir = root + "/viewer_request";
    // The seq comes as a number, a string and an object, and the type to load once as a name and
    // once as a number. The last lines unload a pack and quit.
    bool ok = Put(dir, "session",
                  request(hello + "{\"cmd\":\"packs\",\"seq\":\"p\"}\n"
                                  "{\"cmd\":\"load\",\"archive\":\"vfuzz\",\"type\":\"car\",\"id\":0}\n"
                                  "{\"cmd\":\"outline\",\"seq\":{\"k\":null}}\n{\"cmd\":\"loaded\"}\n"
                                  "{\"cmd\":\"load\",\"archive\":\"vfuzz\",\"type\":8,\"id\":2}\n"
                                  "{\"cmd\":\"schema\",\"type\":\"CarAInfo\"}\n"
                                  "{\"cmd\":\"unload\",\"pack\":\"base://VFUZZ/car_0\"}\n{\"cmd\":\"quit\"}\n"));
    // The lines try an archive name with a path, a type the archive isn't asked for elsewhere, an
    // unload without a pack, an array instead of an object, a command cut off before its value, an
    // empty line and an object without a command.
    ok &= Put(dir, "refusals",
              request(hello + "{\"cmd\":\"load\",\"archive\":\"../vfuzz\",\"type\":\"car\",\"id\":0}\n"
                              "{\"cmd\":\"load\",\"archive\":\"vfuzz\",\"type\":\"geometry\",\"id\":0}\n"
                              "{\"cmd\":\"unload\"}\n[1]\n{\"cmd\":\r\n\r\n{\"seq\":null}\n"));
    // The edits run from plain values to odd ones: a forced link to @8, the bits of a NaN for a
    // float, 40000, which a signed 16-bit value can't hold, and a field of view of 1e999, beyond
    // the range of a double.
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
    // The token lacks its last letter, so it is a prefix of the right one; a comparison over the
    // shorter length would take it.
    ok &= Put(dir, "wrong-token", request("{\"cmd\":\"hello\",\"token\":\"fuzz-toke\"}\n{\"cmd\":\"packs\"}\n"));
    // A world held as the viewer's: its pack 0 with start tiles, two quadrants
    // (the first with contents), variables and a timer through slots, two
    // volumes (a sphere, a fog with its data) and the game data.
    {
        using namespace PackWriter;
        Archive a(Layout::PC);
        Blob& b = a.AddPack(DATAPACK_WORLD, 0).data;
        ::World world{};
        // The counts must match the records linked further down: three tiles, two quads, three
        // variables, one timer and two volumes.
        world.numTileCars = 3;
        world.numQuads = 2;
        world.numVariables = 3;
        world.numTimers = 1;
        world.numVolumes = 2;
        // The World is written first, with its pointers still empty, and Link fills each one in
        // once the record it leads to has an offset.
        const u32 at = b.Record(world);
        b.Link(at, &::World::gameData, b.Record(WorldGameData{}));
        std::vector<TileCar> tiles(3);
        for (u32 i = 0; i < 3; i++) {
            tiles[i].pos = {f32(i) * 12.0f, 0, 0, 1};
            tiles[i].rotY = 0.5f * f32(i);
            // The tiles get the ports 1, 2 and 0.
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
        // The same instance is written twice, which matches numInstances = 2.
        b.Link(contentsAt, &QuadContents::instances, b.Records(std::vector<QuadInstance>{instance, instance}));
        b.Link(contentsAt, &QuadContents::items, b.Record(item));
        b.Link(contentsAt, &QuadContents::fxPoints, b.Record(fx));
        const u32 quads = b.Records(std::vector<WorldQuad>(2));
        // quads is the offset of the first of the two quads, so this link gives contents to that
        // one and the second keeps none.
        b.Link(quads, &WorldQuad::contents, contentsAt);
        b.Link(at, &::World::quads, quads);
        std::vector<u32> variables;
        for (u32 i = 0; i < 3; i++) {
            WorldVariable v{};
            v.id = u8(i);
            v.value = f32(i);
            b.Align(4);
            // The variables are written one by one, and their offsets kept, because World reaches
            // them through a table of pointers and not as an array.
            variables.push_back(b.Bytes(&v, sizeof v));
        }
        b.Align(4);
        const WorldTimer clock{};
        const u32 timer = b.Bytes(&clock, sizeof clock);
        // Aligned before the first pointer, so that slots is exactly where the table of three
        // begins.
        const u32 slots = b.Align(4);
        for (u32 v : variables)
            b.Pointer(v);
        b.Link(at, &::World::variables, slots);
        // Pointer returns its own slot's offset, which serves as a pointer table with a single
        // entry.
        b.Link(at, &::World::timers, b.Pointer(timer));
        WorldVolume sphere{};
        sphere.shape = VOLUME_SHAPE_SPHERE;
        sphere.radiusSq = 25;
        // The fog copies the sphere's shape and its squared radius of 25, a radius of 5.
        WorldVolume fog = sphere;
        fog.type = 4;
        const u32 volumes = b.Records(std::vector<WorldVolume>{sphere, fog});
        // The second volume lies one record size past the first, and it alone gets data.
        b.Link(volumes + u32(sizeof(WorldVolume)), &WorldVolume::data, b.Record(VolumeFog{}));
        b.Link(at, &::World::volumes, volumes);
        const std::vector<u8> pack = a.Bytes();
        std::vector<u8> seed(4);
        // The top bit marks a pack to be held as the viewer's world, unlike the plain archive
        // lengths above; the low 31 bits are its length.
        const u32 n = u32(pack.size()) | 0x80000000u;
        memcpy(seed.data(), &n, 4);
        seed.insert(seed.end(), pack.begin(), pack.end());
        // After the hello, the lines ask for records by paths that follow the links made above,
        // such as volumes/1 for the fog. The start check mixes a usable start with one at 1e30 and
        // the bare number 7.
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
    // An HTTP request line in place of JSON, without a hello before it.
    ok &= Put(dir, "http", request("GET / HTTP/1.1\r\n"));

    const std::string schemaDir = root + "/viewer_schema";
    // The notations include nested arrays, a function pointer, five dimensions, a record's name
    // and a word that is a field's name and not a type.
    const std::string notations = "u8[4][2]\nvoid (*)(u8[3])[2]\nf32[3]\ns16[1][2][3][4][5]\nCarAEngine\nnumWheels\n";
    for (const ViewerSchemas::Doc& d : ViewerSchemas::Testland()) {
        if (d.title != "CarAInfo")
            continue;
        // Zero bytes part the schema text, the notations and the archive. The archive has to be
        // last, since its own bytes may contain zeros.
        std::vector<u8> seed(d.text.begin(), d.text.end());
        seed.push_back(0);
        seed.insert(seed.end(), notations.begin(), notations.end());
        seed.push_back(0);
        seed.insert(seed.end(), cars.begin(), cars.end());
        ok &= Put(schemaDir, "testland-car", seed);
    }
    // The claimed sizes are the difficulty here: a struct of 0xFFFFFFFF bytes, an array of no
    // elements, and one of 65536 x 65536, whose count of 4294967296 wraps to 0 in 32 bits, over an
    // element of size 0.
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
    // The four numbers take the first 16 bytes, and offsets among them count from the start of the
    // body behind them.
    auto seed = [](u32 split, u32 numTex, u32 palOff, u32 numPal, const std::vector<u8>& body) {
        std::vector<u8> v(16);
        for (u32 i = 0; i < 4; i++) {
            const u32 w[4] = {split, numTex, palOff, numPal};
            memcpy(v.data() + 4 * i, &w[i], 4);
        }
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    // The low width bytes of x are written low byte first, and v must already reach that far.
    // le(b, 8, 1072, 4) gives 0x30, 0x04, 0, 0.
    auto le = [](std::vector<u8>& v, size_t at, u32 x, u32 width) {
        for (u32 b = 0; b < width; b++)
            v[at + b] = u8(x >> (8 * b));
    };
    bool ok = true;
    {
        // An indexed 8 x 8 texture of two levels on palette 0, a 32-bit 4 x 4 one, a 24-bit one.
        std::vector<u8> b(48 + 1024 + 80 + 64 + 48, 0);
        // Three 16-byte heads take 48 bytes and the palette 256 colours of 4 bytes. The pixels
        // then start at 1072, the 32-bit texture at 1152 and the 24-bit one at 1216. The 80 bytes
        // of the first are its levels, 64 + 16.
        const u32 pal = 48, pixels = 48 + 1024, rgba = pixels + 80, rgb = rgba + 64;
        // In each head the first four values are written in 16 bits at 0, 2, 4 and 6, and the
        // pixel offset in 32 bits at 8; the last four bytes stay zero.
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
        // Two records of 32 bytes fill the 64, so the tone appended after them starts at 64, the
        // offset both records hold.
        std::vector<u8> b(64, 0);
        for (u32 i = 0; i < 2; i++) {
            le(b, 32 * i, 64, 4);
            le(b, 32 * i + 4, u32(a.size()), 4);
            // 0xFFFFFFFF means no loop. The second record loops from byte 16, the second ADPCM
            // block, since a block packs 28 samples into 16 bytes.
            le(b, 32 * i + 8, i ? 16 : 0xFFFFFFFFu, 4);
            le(b, 32 * i + 12, 22050, 4);
        }
        b.insert(b.end(), a.begin(), a.end());
        ok &= Put(dir, "sounds", seed(0, 0, 0, 0, b));
    }
    {
        SongWriter::MidiInstrument i;
        i.samples = SongWriter::Sine(56, 2);
        // Sample 28 of the 56 is the start of the second ADPCM block, so the loop falls on a
        // block's edge.
        i.loop = 28;
        ok &= Put(dir, "bank", seed(0, 0, 0, 0, SongWriter::MidiBank({i, i}, SongWriter::BankForm::PS2)));
    }
    {
        SongWriter::ItModule m;
        m.adpcm = true;
        // The song plays pattern 0 once; 255 is the IT format's end mark in the order list.
        m.orders = {0, 255};
        m.patterns = {{{{0, 60, -1, 64}}, {}}};
        SongWriter::ItSample s;
        s.pcm = SongWriter::Sine(56, 2);
        s.loopBegin = 28;
        m.samples = {s};
        std::vector<u8> module, bank;
        SongWriter::BuildIt(m, &module, &bank);
        // Taken before the bank is appended, as it marks where the module ends and the bank begins
        // in the joined body.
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
        // The slot is written as zero and filled in once the table behind the car has an offset.
        // It must stay the second word, right after the count of 1.
        const u32 tableSlot = p.data.U32(0);
        const u32 car = Testland::WriteBoxCar(p, 0, true);
        // The table has two slots for a count of one car; the second stays zero.
        const u32 table = p.data.Words({0, 0});
        p.data.SetPointer(table, car);
        p.data.SetPointer(tableSlot, table);
        ok &= Put(dir, "car", WithPointers(p.data));
    }
    {
        PackWriter::Blob b;
        // Forty words make 160 bytes, so the fields set below, the last at 0x8C, all lie inside
        // the record.
        std::vector<u32> world(40, 0);
        const u32 at = b.Words(world);
        const u32 name = b.Align(4);
        b.Text("world1");
        // The name before this has a length that is no multiple of four, so the position must be
        // aligned again for the quads to start where the pointer says.
        const u32 quads = b.Align(4);
        for (u32 i = 0; i < 2; i++)
            b.Words({100 + i, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        const u32 points = b.Align(4);
        for (u32 i = 0; i < 3; i++) {
            std::vector<u32> w(28, 0);
            for (u32 k = 8; k < 16; k++)
                w[k] = u32(NAV_LINK_EMPTY);
            // The other links stay empty, and each point links to the two others: point 0 to 1 and
            // 2, point 1 to 2 and 0, point 2 to 0 and 1.
            w[12] = (i + 1) % 3, w[13] = (i + 2) % 3;
            // Word 20 covers bytes 80 to 83, so a shift by 8 reaches byte 81 in little-endian
            // order; in the same way word 24 shifted by 16 reaches byte 98.
            w[20] = 100u << 8; // chance (byte 81)
            w[24] = 1u << 16;  // type 1 (byte 98): a way point
            w[25] = (i + 1) % 3;
            b.Words(w);
        }
        const u32 nav = b.Words({0, 3, 0});
        b.SetPointer(nav, points);
        // Two path records of five words each, beginning with 10 and 11; the count of 2 goes to
        // 0x10 and the pointer to 0x14.
        const u32 paths = b.Words({10, 0, 0, 0, 0, 11, 0, 0, 0, 0});
        b.SetU32(at + 0x10, 2);
        b.SetPointer(at + 0x14, paths);
        b.SetU32(at + 0x20, 2);
        b.SetPointer(at + 0x24, quads);
        b.SetPointer(at + 0x78, nav);
        // The three name fields share the one string.
        b.SetPointer(at + 0x7C, name);
        b.SetPointer(at + 0x84, name);
        b.SetPointer(at + 0x8C, name);
        ok &= Put(dir, "world", WithPointers(b));
    }
    // The car is inactive but keeps its number 40, and next is 41, so a new car wouldn't take the
    // number over.
    const std::string lock = "{\"format_version\": 1, \"cars\": {\"uid://ps2proto-car-1\": {\"number\": 40, "
                             "\"active\": false}}, \"tracks\": {}, \"next\": {\"cars\": 41}}\n";
    ok &= Put(dir, "ids.lock", std::vector<u8>(lock.begin(), lock.end()));
    return ok;
}

// Fills four folders under root: inflate, cabinet, iso9660 and convert_lines. The same text serves
// the first two, and a cabinet made here also goes into the PC disc image.
bool DiscSeeds(const std::string& root)
{
    std::vector<u8> text;
    // The string has 26 characters, so the index never reaches its closing zero. Without i / 13
    // the text would repeat every 26 bytes; the extra step shifts the pattern and gives the
    // compressor matches of varied lengths.
    for (int i = 0; i < 3000; i++)
        text.push_back(u8("the quick brown car jumps "[(i * 7 + i / 13) % 26]));
    bool ok = true;
    // Level 0 makes zlib store the data without packing it, and Z_FIXED keeps it to the fixed
    // Huffman codes; the third case leaves it free to build its own.
    for (const auto& [name, level, strategy] : {std::tuple{"stored", 0, Z_DEFAULT_STRATEGY},
                                                std::tuple{"fixed", 9, Z_FIXED}, std::tuple{"dynamic", 9, Z_DEFAULT_STRATEGY}}) {
        z_stream z = {};
        // The negative window size asks for raw DEFLATE, without zlib's header and checksum, in a
        // 32 KB window.
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
        // The bound is asked for after the init, since it depends on the settings given there.
        // With that much room a single call with Z_FINISH completes the stream.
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
    // Each option set changes one thing from the defaults, so a failing seed points to the block
    // kind, the reserved areas or the block size.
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

    // The cue sheet's length takes two bytes, low byte first, then come the sheet and the image.
    // An empty sheet gives the length 0 and leaves the image to be read on its own.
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
    // The entry UP inside Tracks leads back to the folder above it, so a reader that walks every
    // folder without a limit or a record of those visited would never finish.
    ps2.AddLink("QPS/ENGLISH/Tracks", "UP", "QPS/ENGLISH");
    TestIso::IsoImageWriter pc;
    pc.AddFile("ZOLT.cab", cw.Build(small));
    pc.AddFile("FMV_/fkboot.bik", "movie");
    ok &= Put(root + "/iso9660", "ps2", iso("", ps2.Build()));
    // The image is built with raw sectors, and the sheet's MODE1/2352 says so: each holds 2352
    // bytes, of which 2048 are data.
    ok &= Put(root + "/iso9660", "ps2-raw-cue", iso("FILE \"img.iso\" BINARY\n  TRACK 01 MODE1/2352\n", ps2.Build(true)));
    ok &= Put(root + "/iso9660", "pc", iso("", pc.Build()));
    // The sheet has a remark, a lower-case keyword, a name without quotes, CRLF line ends and no
    // track line, while the image has plain sectors.
    ok &= Put(root + "/iso9660", "pc-cue-bare", iso("REM x\r\nfile img.iso BINARY\r\n", pc.Build()));

    // The first byte picks the reader: 0 for the child's lines, 1 for the conversion's note and 2
    // for the build's note.
    auto lines = [&](const char* name, u8 reader, const std::string& body) {
        std::vector<u8> seed = {reader};
        seed.insert(seed.end(), body.begin(), body.end());
        ok &= Put(root + "/convert_lines", name, seed);
    };
    // Besides progress from 0 of 3 to 3 of 3, this holds a plain line without the @ mark, and an
    // error that is followed by one more progress line.
    lines("child", 0, "Audio\n@convert 0 3 QPS/ENGLISH/FK_share\n@convert 3 3\n@error a pack didn't load\n@convert 3 3 done\n");
    lines("converted", 1, "qdl=1.1.0\nsource=/copy\npacks=3\nfile=168\t1797392908025941214\t/copy/FK_share.qpc\n");
    // The same key=value form as above, but with CRLF line ends, so a value must not keep the
    // carriage return.
    lines("built", 2, "qdl=1.1.0\r\nstamp=1234\r\npacks=12\r\n");
    return ok;
}
