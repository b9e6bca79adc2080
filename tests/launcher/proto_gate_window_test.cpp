// The PS2 copy played with the prototype's content added: its indexed
// textures and ADPCM sounds converted as they load, the prototype's cars and
// tracks entered in ids.lock, and a race won in the prototype's own car 1,
// read from its "~" archive, with the world's 440 Hz speaker heard; and a
// race won on the prototype's own world, chosen by its track and read in its
// older records from its "~" archive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "test_env.h"

namespace {

using AudioFixtures::ToneLevel;

// testland's PS2 and prototype copies made in a new folder `*dir`, and the
// game racing on the PS2 copy with the prototype added and `env` set.
int RaceWithThePrototype(const char* name, const std::string& env, std::string* dir, std::string* out)
{
    *dir = TestEnv::MakeTempDir(name);
    const int made = TestEnv::Run("cd " + *dir + " && " + TestEnv::BinDir() + "/make-testland --model drive --layout ps2 T2 && " +
                                      TestEnv::BinDir() + "/make-testland --model drive --layout proto TP",
                                  out);
    EXPECT_EQ(made, 0) << *out;
    if (made != 0)
        return made;
    return TestEnv::Run("cd " + *dir + " && mkdir -p P && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P ZOLT_PROTO=added ZOLT_PROTO_DIR=TP " +
                            env + " ZOLT_AUTOPILOT=1 ZOLT_DETERMINISTIC=1 ZOLT_NO_MOVIE=1 ZOLT_AUTOPILOT_TIMEOUT=180 timeout 300 " +
                            TestEnv::BinDir() + "/game --data T2 --window 320x240 2>&1",
                        out);
}

TEST(ProtoGate, ThePs2CopyRacesAPrototypeCarAloud)
{
    std::string dir, out;
    const int status = RaceWithThePrototype("zolt-proto-gate", "ZOLT_AUDIODUMP=P/ps2.f32 ZOLT_START=race:car=33", &dir, &out);
    EXPECT_EQ(status, 0) << out;
    for (const char* line :
         {"prototype: P/ids.lock brought up to date for mode added", "content: 69 cars (2 in testcars), 105 tracks, 12 items",
          "data pack ~FK_Cars: type 0 id 33", "autopilot: PASSED: the level won ("})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("PS2 textures:"), std::string::npos) << "every texture converts\n" << out;

    const std::vector<uint8_t> bytes = TestEnv::ReadFile(dir + "/P/ps2.f32");
    std::vector<float> s(bytes.size() / 4);
    memcpy(s.data(), bytes.data(), s.size() * 4);
    // The second after the race's first second of sound, however long the copy took to load.
    const size_t from = AudioFixtures::FirstSound(s) + 48000;
    ASSERT_GT(s.size(), 2u * (from + 48000));
    // The speaker's 440 Hz, decoded from ADPCM, stands above its neighbourhood (the engine's tone lies lower).
    const double tone = ToneLevel(s, from, 48000, 440);
    const double around =
        (ToneLevel(s, from, 48000, 400) + ToneLevel(s, from, 48000, 520) + ToneLevel(s, from, 48000, 600)) / 3;
    EXPECT_GT(tone, 0.001);
    EXPECT_GT(tone, 3 * around) << tone << " against " << around;
}

TEST(ProtoGate, APrototypeWorldRacesByItsTrack)
{
    std::string dir, out;
    const int status =
        RaceWithThePrototype("zolt-proto-world", "ZOLT_START=race:world=uid://ps2proto-track-world1,car=33", &dir, &out);
    EXPECT_EQ(status, 0) << out;
    for (const char* line : {"start: race, joyride (progression 4) world 1, car 33",
                             "data pack ~worlds_\\sp_\\joyride_\\world1: type 4 id 0",
                             "prototype: world's way point chain cut at 1 cycle(s)",
                             "prototype: world ~worlds_\\sp_\\joyride_\\world1, 3 quadrants",
                             "data pack ~worlds_\\sp_\\joyride_\\world1: type 5 id 0",
                             "autopilot: progression 4 level 1: the objectives, 8 nav points",
                             "autopilot: PASSED: the level won ("})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("lies outside"), std::string::npos) << out;
    EXPECT_EQ(out.find("could not be found"), std::string::npos) << out;
}

} // namespace
