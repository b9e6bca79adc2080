// The race of the driving folder, headless: the game's own main loop from the
// title into the level in a fresh process under the deterministic switch. The
// level's start points the target arrow at the lap's first checkpoint and
// opens the race screen, whose objective shows the laps variable in its
// template, and a short opening line whose recorded voice is loaded from its
// own audio archive when its screen opens and released when that screen is
// gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "components.h"
#include "data_span.h"
#include "file_streaming.h"
#include "frame_of_play.h"
#include "fresh_process.h"
#include "interface_manager.h"
#include "test_env.h"
#include "testland.h"

namespace {

constexpr int kPlay = 120;
constexpr u8 kRoleObjective = 52;

const Interface* Screen(u16 id)
{
    for (s32 i = 0; i < s32(IFACE_MAX_SLOTS); i++) {
        const Interface* im = InterfaceManager_Slot(i);
        const InterfaceHeader* h = im && im->count ? DataSpan_Whole<InterfaceHeader>(im->header) : nullptr;
        if (h && h->id == id)
            return im;
    }
    return nullptr;
}

// Each frame of play, fields split by '|': "r: <frame>|<objective text, or
// -1 without the race screen>|<arrow target x z, or ->|<the talk screen is
// open>|<its line has started>|<the line's audio pack is loaded>".
void PrintRace(int frame)
{
    std::string objective = "-1";
    if (const Interface* im = Screen(Testland::kRaceScreenId)) {
        u32 n = 0;
        const InterfaceObject* o = InterfaceManager_Objects(im, &n);
        for (u32 i = 0; i < n; i++)
            if (o[i].role == kRoleObjective)
                objective = o[i].string ? o[i].string.get() : o[i].text;
    }
    char arrow[64] = "-";
    if (const Vector4* at = g_TargetArrow.position ? g_TargetArrow.position.get() : nullptr)
        snprintf(arrow, sizeof arrow, "%.1f %.1f", double(at->x), double(at->z));
    const Interface* talk = Screen(Testland::kTalkScreenId);
    bool spoken = false;
    if (talk) {
        u32 n = 0;
        const InterfaceObject* o = InterfaceManager_Objects(talk, &n);
        for (u32 i = 0; i < n; i++)
            spoken = spoken || (o[i].kind == IFACE_KIND_DIALOG && o[i].dialogSpoken);
    }
    const bool loaded = FileStreaming_GetPackID(Testland::kTalk, DATAPACK_AUDIO, Testland::kRaceLine) >= 0;
    printf("r: %d|%s|%s|%d|%d|%d\n", frame, objective.c_str(), arrow, talk != nullptr, spoken, loaded);
}

struct Frame {
    int frame = 0;
    std::string objective, arrow;
    bool talk = false, spoken = false, loaded = false;
};

std::vector<Frame> Frames(const std::string& out)
{
    std::vector<Frame> frames;
    for (const std::string& l : TestEnv::PrintedLines(out, "r: ")) {
        std::vector<std::string> v;
        for (size_t at = 0;;) {
            const size_t bar = l.find('|', at);
            v.push_back(l.substr(at, bar == std::string::npos ? bar : bar - at));
            if (bar == std::string::npos)
                break;
            at = bar + 1;
        }
        if (v.size() != 6) {
            ADD_FAILURE() << l;
            continue;
        }
        frames.push_back({std::stoi(v[0]), v[1], v[2], v[3] == "1", v[4] == "1", v[5] == "1"});
    }
    return frames;
}

TestEnv::FreshRun RunRace(const std::string& part, const std::string& data)
{
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1"};
    const TestEnv::FreshRun run = TestEnv::RunFresh(part, env, [&] {
        TestEnv::PlayFromTitle(data, kPlay, {}, PrintRace);
        fflush(stdout);
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
}

TEST(RulesScenario, RaceShowsItsObjectiveArrowAndOpeningLine)
{
    const std::string data = TestEnv::MakeTempDir("rules-scenario");
    const Testland::Model m = Testland::Drive();
    ASSERT_TRUE(m.world.race);
    ASSERT_TRUE(Testland::Write(data, m));
    const TestEnv::FreshRun first = RunRace("first", data), second = RunRace("second", data);
    const std::vector<Frame> f = Frames(first.out);
    ASSERT_EQ(f.size(), size_t(kPlay)) << first.out;

    // The laps variable starts at 0, written into the template's '#'.
    // The arrow points at the lap's first checkpoint from the first frame on.
    const std::string laps = "Laps 0/1";
    ASSERT_FALSE(m.world.race->checkpoints.empty());
    const Vector4& checkpoint = m.world.race->checkpoints[0];
    char arrow[64];
    snprintf(arrow, sizeof arrow, "%.1f %.1f", double(checkpoint.x), double(checkpoint.z));
    for (const Frame& fr : f) {
        SCOPED_TRACE(fr.frame);
        EXPECT_EQ(fr.objective, laps);
        EXPECT_EQ(fr.arrow, arrow);
    }
    // The opening line: its pack is loaded while the talk screen is open, the
    // line starts, and once the entry's time is over the screen loads out and
    // its pack goes with it.
    ASSERT_TRUE(f.front().talk) << first.out;
    size_t open = 0;
    while (open < f.size() && f[open].talk)
        open++;
    ASSERT_LT(open, f.size()) << "the talk screen closes: " << first.out;
    const size_t lineFrames = size_t(m.world.race->lineMs) * 60 / 1000;
    EXPECT_GE(open, lineFrames) << first.out;
    EXPECT_LE(open, lineFrames + 4) << first.out;
    bool spoken = false;
    std::string loaded;
    for (const Frame& fr : f) {
        spoken = spoken || fr.spoken;
        loaded += fr.loaded ? '1' : '0';
    }
    EXPECT_TRUE(spoken) << first.out;
    // Packs are released at the start of the next frame.
    EXPECT_EQ(loaded, std::string(open + 1, '1') + std::string(f.size() - open - 1, '0')) << first.out;

    EXPECT_EQ(TestEnv::PrintedLines(second.out, "r: "), TestEnv::PrintedLines(first.out, "r: "));
}

} // namespace
