// make-testland -- writes the synthetic data folder, so that `game --data
// <folder>` can be run on it by hand:
//   build/bin/make-testland /tmp/testland && build/bin/game --data /tmp/testland
// --layout gamecube writes the GameCube release's archives instead of the
// PC's, --layout ps2 the PS2 release's (QPS/ENGLISH/) and --layout proto the
// PS2 prototype's (version 177); --form disc writes a disc image file: the
// GameCube one holding its archives, or an ISO of the PC disc (its archives
// in ZOLT.cab, a movie in FMV_) or of the PS2 disc (QPS/ENGLISH). The world is the race one a person can
// drive (a lap of four checkpoints whose cars start locked, car 0 armed, a
// computer driving car 1 round the race line, a place for player 2, a
// creature volume with its creature), and its battle arena, where the cars'
// own fight scripts drive the computers; --model drive leaves out the computer
// and player 2, --model basic writes the folder most tests share (a level
// that ends itself won after half a second). A data folder also gets
// testland.qmod, the mod `game --install-mod` installs, and testland-saves/,
// saves of other releases to import (a .psu, a .gci, a PS2 card image).
// --pref DIR writes testland's memory card into the preference folder DIR
// (memcardA/zolt.sav, one save in slot 0), for `ZOLT_PREF_DIR=DIR game --data
// <folder>`; the data folder may then be left out.
// --releases DIR writes testland's copies for the launcher: DIR/gc, DIR/pc,
// DIR/ps2 and DIR/proto, DIR/pref/sources.cfg naming them with the PC one
// chosen, DIR/testland-saves/ (`ZOLT_PREF_DIR=DIR/pref game`) and DIR/two.jsonc,
// a mixed-build recipe taking the cars from the GameCube copy and the rest
// from the PC's (`game --mix DIR/two.jsonc`).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "disc_image_writer.h"
#include "iso_image_writer.h"
#include "mods_writer.h"
#include "test_env.h"
#include "testland.h"
#include "viewer_schema_writer.h"

namespace {

constexpr const char* kUsage = "usage: make-testland [--layout pc|gamecube|ps2|proto] [--form folder|disc] "
                                "[--model race|drive|basic] [--pref DIR] OUTPUT\n"
                                "       make-testland --pref DIR\n"
                                "       make-testland [--model race|drive|basic] --releases DIR\n";

int Usage()
{
    fputs(kUsage, stderr);
    return 2;
}

int Help()
{
    fputs(kUsage, stdout);
    fputs("Writes the synthetic data set \"testland\" that `game --data OUTPUT` starts on.\n"
          "  --layout pc        the PC release's archives (.qpc; the default)\n"
          "  --layout gamecube  the GameCube release's archives (.qgc)\n"
          "  --layout ps2       the PS2 release's archives (QPS/ENGLISH/)\n"
          "  --layout proto     the PS2 prototype's archives (version 177)\n"
          "  --form folder      a data folder at OUTPUT (the default), with the mod testland.qmod and\n"
          "                     testland-saves/, saves of other releases to import\n"
          "  --form disc        a disc image file at OUTPUT: the GameCube one (--layout gamecube), an\n"
          "                     ISO of the PC disc (--layout pc: ZOLT.cab of the archives, FMV_) or\n"
          "                     of the PS2 disc (--layout ps2: QPS/ENGLISH)\n"
          "  --model race       a level a person races (the default): a checked ground under a grey\n"
          "                     light, a lap of four checkpoints round the navigation loop the target\n"
          "                     arrow points at one after another (the last wins it), the cars locked\n"
          "                     for its first second, car 0 armed (its shots textured cubes) and\n"
          "                     carrying its drop pod, a computer driving car 1 round the race line and\n"
          "                     firing at a human car on the way, player 2's place (Multi-Player), a\n"
          "                     third tile whose car comes and goes with the camera, an opening line,\n"
          "                     and a creature volume about 450 units along +x from the start camera's\n"
          "                     point where a small magenta creature walks between three nodes; drone.chk\n"
          "                     names the drone record tests make a drone from; every car carries\n"
          "                     a fight script per difficulty, which drives the computer opponents\n"
          "                     (and the autopilot's car) in the battle arena\n"
          "  --model drive      the race without the computer driver, the third tile and player 2's place\n"
          "  --model basic      the folder most tests share: a level that ends itself, won, half a\n"
          "                     second after it starts; car 0 carries a drop pod\n"
          "  --pref DIR         testland's memory card (one save in slot 0) in the preference folder DIR\n"
          "  --releases DIR     testland's copies for the launcher: DIR/gc, DIR/pc, DIR/ps2 and DIR/proto,\n"
          "                     DIR/pref/sources.cfg naming them (the PC one chosen) and\n"
          "                     DIR/testland-saves/; ZOLT_PREF_DIR=DIR/pref game opens on them;\n"
          "                     DIR/two.jsonc, a mix of the GameCube's cars and the PC's rest\n"
          "  --help             this text\n",
          stdout);
    return 0;
}

// Every release of testland, and the launcher's sources.cfg naming them.
bool WriteReleases(const std::string& dir, const Testland::Model& model)
{
    std::error_code ec;
    const std::string root = std::filesystem::absolute(dir, ec).lexically_normal().string();
    if (ec)
        return false;
    struct Copy {
        const char* key;
        const char* folder;
        PackWriter::Layout layout;
    };
    const Copy kCopies[] = {{"gc", "gc", PackWriter::Layout::GameCube},
                            {"pc", "pc", PackWriter::Layout::PC},
                            {"ps2", "ps2", PackWriter::Layout::PS2},
                            {"ps2beta", "proto", PackWriter::Layout::Proto177}};
    std::string sources;
    for (const Copy& c : kCopies) {
        if (!Testland::Write(root + "/" + c.folder, model, c.layout))
            return false;
        sources += std::string(c.key) + "=" + root + "/" + c.folder + "\n";
    }
    sources += "play=pc\n";
    // A mix of two copies: the cars from the GameCube's, everything else from the PC's.
    const std::string two = "{\"name\": \"two\", \"releases\": [\"gc\", \"pc\"],\n"
                            " \"base\": [{\"match\": \"testcars\", \"from\": \"gc\"}, {\"match\": \"*\", \"from\": \"pc\"}],\n"
                            " \"files\": [{\"match\": \"*\", \"from\": \"pc\"}]}\n";
    std::filesystem::create_directories(root + "/pref", ec);
    return !ec && TestEnv::WriteFile(root + "/pref/sources.cfg", sources.data(), sources.size()) &&
           TestEnv::WriteFile(root + "/two.jsonc", two.data(), two.size()) &&
           Testland::WriteImportSaves(root);
}

} // namespace

int main(int argc, char** argv)
{
    PackWriter::Layout layout = PackWriter::Layout::PC;
    const char* modelName = "race";
    bool disc = false;
    Testland::Model model = Testland::ComputerRace();
    const char* out = nullptr;
    const char* pref = nullptr;
    const char* releases = nullptr;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help")
            return Help();
        if (a == "--layout" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "pc")
                layout = PackWriter::Layout::PC;
            else if (v == "gamecube")
                layout = PackWriter::Layout::GameCube;
            else if (v == "ps2")
                layout = PackWriter::Layout::PS2;
            else if (v == "proto")
                layout = PackWriter::Layout::Proto177;
            else
                return Usage();
        } else if (a == "--form" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "disc")
                disc = true;
            else if (v != "folder")
                return Usage();
        } else if (a == "--pref" && i + 1 < argc) {
            pref = argv[++i];
        } else if (a == "--releases" && i + 1 < argc) {
            releases = argv[++i];
        } else if (a == "--model" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "drive")
                model = Testland::Drive();
            else if (v == "basic")
                model = Testland::Default();
            else if (v != "race")
                return Usage();
            modelName = argv[i];
        } else if (!out && !a.empty() && a[0] != '-') {
            out = argv[i];
        } else {
            return Usage();
        }
    }
    if (releases) {
        if (out || pref)
            return Usage();
        if (!WriteReleases(releases, model)) {
            fprintf(stderr, "make-testland: %s: can't be written\n", releases);
            return 1;
        }
        printf("make-testland: wrote %s: testland's copies gc/, pc/, ps2/ and proto/ (model %s), pref/sources.cfg "
               "naming them, testland-saves/ and two.jsonc\n",
               releases, modelName);
        return 0;
    }
    if (!out && !pref)
        return Usage();
    if (disc && layout == PackWriter::Layout::Proto177) {
        fprintf(stderr, "make-testland: a disc image holds the GameCube, PC or PS2 layout\n");
        return 2;
    }
    if (pref && !Testland::WritePref(pref)) {
        fprintf(stderr, "make-testland: %s/memcardA/zolt.sav: can't be written\n", pref);
        return 1;
    }
    if (pref)
        printf("make-testland: wrote %s/memcardA/zolt.sav: testland's memory card, one save in slot 0\n", pref);
    if (!out)
        return 0;
    bool ok;
    if (!disc)
        ok = Testland::Write(out, model, layout);
    else if (layout == PackWriter::Layout::PC)
        ok = TestIso::Save(out, Testland::PcDiscImage(model));
    else if (layout == PackWriter::Layout::PS2)
        ok = TestIso::Save(out, Testland::Ps2DiscImage(model));
    else
        ok = TestDisc::Save(out, Testland::DiscImage(model));
    if (ok && !disc)
        ok = TestEnv::WriteFile(std::string(out) + "/testland.qmod",
                                ModsWriter::Package(ModsWriter::TestlandMod(Testland::LevelGood(model)))) &&
             Testland::WriteImportSaves(out) && Testland::WriteLevels(out, model) &&
             ViewerSchemas::Write(std::string(out) + "/schemas", ViewerSchemas::Testland());
    if (!ok) {
        fprintf(stderr, "make-testland: %s: can't be written\n", out);
        return 1;
    }
    if (disc)
        printf("make-testland: wrote %s: a disc image of testland, %s layout, model %s\n", out, PackWriter::LayoutName(layout),
               modelName);
    else
        printf("make-testland: wrote %s: testland's data folder, %s layout, model %s, with testland.qmod, "
               "testland-saves/, testland-levels/ and schemas/\n",
               out, PackWriter::LayoutName(layout), modelName);
    return 0;
}
