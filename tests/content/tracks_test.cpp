// The track table: world selects found on screens reached from a title
// screen, the families learned from them, the progression scripts extended
// with copies of the alias levels, and the lookups between levels, tracks and
// track variables. Families are learned once per process, so each case runs
// in a fresh one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components.h"
#include "content_screens.h"
#include "data_pack.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_settings.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "port_content.h"
#include "port_content_local.h"
#include "progression.h"
#include "progression_writer.h"
#include "script_builder.h"
#include "start_shortcut.h"
#include "test_arena.h"
#include "test_env.h"

namespace {

using ScriptBuilder::Condition;
using ScriptBuilder::Event;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;
using ScriptBuilder::Var;

constexpr u8 kGoto = 1, kProgression = 15;

// A data folder whose "mcp" has progressions 0 to 4: progression 3 on worlds
// w0 to w9, progression 4 on v0 to v9, the others one level each.
void UseProgressions()
{
    std::vector<ProgWriter::Script> scripts(5);
    for (u32 k = 0; k < 3; k++)
        scripts[k].levels.push_back(ProgWriter::Level{"x" + std::to_string(k)});
    for (u32 i = 0; i < 10; i++) {
        scripts[3].levels.push_back(ProgWriter::Level{"w" + std::to_string(i)});
        scripts[4].levels.push_back(ProgWriter::Level{"v" + std::to_string(i)});
    }
    ASSERT_TRUE(ContentScreens::UseMcp(scripts));
}

s32 Track(s32 alias, const char* id, const char* world = nullptr, s8 reserved = 0)
{
    PortContentEntry e{};
    e.id = id;
    e.number = -1;
    e.alias = alias;
    e.reserved = reserved;
    e.world = world;
    return Port_ContentRegisterEntry(PORT_CONTENT_TRACK, &e);
}

// The world names of progression `prog`'s levels, as the game reads them.
std::vector<std::string> Worlds(u32 prog)
{
    const MCP* mcp = GameSettings_GetMCP();
    const u32* scripts = FileStreaming_PackTable<const u32>(mcp->scripts, mcp->numScripts);
    const ProgScript* s = scripts ? FileStreaming_PackTable<const ProgScript>(scripts[prog]) : nullptr;
    const ProgLevel* levels = s ? FileStreaming_PackTable(s->levels, u32(s->count)) : nullptr;
    std::vector<std::string> out;
    for (s32 i = 0; levels && i < s->count; i++) {
        const char* name = FileStreaming_PackName(levels[i].world);
        out.push_back(name ? name : "?");
    }
    return out;
}

// A world select of progression `prog`: one level object starting the level
// in variable 1, shown by the unlock of the track in variable 2 (tested on
// `code`); variable 1 spans levels 0..lmax, variable 2 tracks first..tmax.
Screen WorldSelect(u16 prog, s32 lmax, s32 first, s32 tmax, u32 code = 101)
{
    Screen s;
    s.id = u16(40 + prog);
    s.vars = {Var{IFACE_VAR_CONST, 0, -1, 1, 0}, Var{IFACE_VAR_CONST, 0, 0, lmax, 0},
              Var{IFACE_VAR_CONST, 0, first, tmax, first}};
    Object level;
    level.active = 1;
    level.record = 1;
    Event start;
    start.action = kProgression;
    start.args = {IfaceVarValue{0, 0, prog}, IfaceVarValue{1, 0, 1}};
    level.events = {start};
    level.condType = 0;
    Condition shown;
    shown.type = 2;
    shown.code = code;
    shown.arg = IfaceVarValue{1, 0, 2};
    level.conditions = {shown};
    s.objects = {Object{}, level};
    return s;
}

// A title screen going to a menu whose child is each of the screens.
struct Menus {
    PackWriter::Blob blob;
    u32 title = 0;
    std::vector<u32> at;
    std::unique_ptr<ScriptBuilder::Placed> placed;

    explicit Menus(const std::vector<Screen>& screens)
    {
        Screen menu;
        menu.id = 2;
        for (const Screen& s : screens) {
            at.push_back(ScriptBuilder::Write(blob, s));
            Object child;
            child.type = IFACE_DEF_CHILD;
            child.child = at.back();
            menu.objects.push_back(child);
        }
        const u32 menuAt = ScriptBuilder::Write(blob, menu);
        Screen t;
        t.id = 1;
        Object row;
        row.active = 1;
        row.record = 1;
        Event go;
        go.action = kGoto;
        go.target = menuAt;
        row.events = {go};
        t.objects = {row};
        title = ScriptBuilder::Write(blob, t);
        placed = std::make_unique<ScriptBuilder::Placed>(blob);
    }
    InterfaceHeader* Title() const { return placed->At<InterfaceHeader>(title); }
    InterfaceHeader* At(size_t i) const { return placed->At<InterfaceHeader>(at[i]); }
};

void ExpectRan(const TestEnv::FreshRun& run)
{
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(ContentTracks, TheFamilyOfAWorldSelectReachedFromTheTitle)
{
    ExpectRan(TestEnv::RunFresh("learn", {}, [] {
        UseProgressions();
        ASSERT_EQ(Track(12, "uid://a"), 57);
        ASSERT_EQ(Track(40, "uid://b"), 58);
        ASSERT_EQ(Track(14, "uid://c", nullptr, 1), 59); // a placeholder
        ASSERT_EQ(Track(17, "uid://d", "mine"), 60);
        // Progression 4's screen was widened before for the same two tracks.
        const Menus m({WorldSelect(3, 9, 10, 19), WorldSelect(4, 11, 10, 21, 4356)});
        TestEnv::LogCapture log;
        Port_ContentLearnTracks(m.Title());

        TrackSelect ts{};
        ASSERT_EQ(FindTrackSelect(m.At(0), &ts), 1);
        EXPECT_EQ(ts.prog, 3u);
        EXPECT_EQ(ts.lvar, 1u);
        EXPECT_EQ(ts.tvar, 2u);
        const Family* f = PortContent_Family(3);
        ASSERT_TRUE(f && f->known);
        EXPECT_EQ(f->first, 10);
        EXPECT_EQ(f->last, 19);
        EXPECT_EQ(f->levels, 10u);
        ASSERT_EQ(f->numExtra, 2u);
        EXPECT_EQ(f->extra[0], 57u);
        EXPECT_EQ(f->extra[1], 60u);
        const std::vector<std::string> three = {"w0", "w1", "w2", "w3", "w4", "w5",
                                                "w6", "w7", "w8", "w9", "w2", "mine"};
        EXPECT_EQ(Worlds(3), three);
        const std::vector<std::string> four = {"v0", "v1", "v2", "v3", "v4", "v5",
                                               "v6", "v7", "v8", "v9", "v2", "mine"};
        EXPECT_EQ(Worlds(4), four);
        for (const char* line : {"content: progression 3: level 10 is track 57 (w2)",
                                 "content: progression 3: level 11 is track 60 (mine)",
                                 "content: progression 3: tracks 10..19, 10 levels and 2 registered",
                                 "content: progression 4: tracks 10..19, 10 levels and 2 registered"})
            EXPECT_EQ(log.Count(line), 1) << line;

        const struct {
            s32 prog, arg, trackAt, trackOfLevel, levelOfTrack;
        } lookups[] = {
            // prog, argument, TrackAt(arg), TrackOfLevel(level arg), LevelOfTrack(track arg)
            {3, 10, 10, 57, 0},   {3, 11, 11, 60, 1},  {3, 12, 12, -1, 2},  {3, 19, 19, -1, 9},
            {3, 20, 57, -1, -1},  {3, 21, 60, -1, -1}, {3, 22, 22, -1, -1}, {3, 57, 57, -1, 10},
            {3, 58, 58, -1, -1},  {3, 59, 59, -1, -1}, {3, 60, 60, -1, 11}, {3, 9, 9, -1, -1},
            {2, 20, 20, -1, -1},  {64, 20, 20, -1, -1}, {-1, 10, 10, -1, -1},
        };
        for (const auto& c : lookups) {
            EXPECT_EQ(Port_ContentTrackAt(u32(c.prog), u32(c.arg)), u32(c.trackAt)) << c.prog << " " << c.arg;
            EXPECT_EQ(Port_ContentTrackOfLevel(c.prog, c.arg), c.trackOfLevel) << c.prog << " " << c.arg;
            EXPECT_EQ(Port_ContentLevelOfTrack(c.prog, c.arg), c.levelOfTrack) << c.prog << " " << c.arg;
        }

        // Learned once: nothing more is appended or logged.
        log.Clear();
        Port_ContentLearnTracks(m.Title());
        EXPECT_EQ(Worlds(3).size(), 12u);
        EXPECT_EQ(log.Count("content: "), 0);
    }));
}

TEST(ContentTracks, ScreensThatTeachNothing)
{
    // The level objects of progression 64, a track variable spanning more
    // tracks than there are levels, and a family with no registered track in it.
    ExpectRan(TestEnv::RunFresh("nothing to learn", {}, [] {
        UseProgressions();
        ASSERT_EQ(Track(45, "uid://far"), 57);
        const Menus m({WorldSelect(64, 9, 10, 19), WorldSelect(3, 9, 10, 20), WorldSelect(4, 9, 10, 19)});
        TrackSelect ts{};
        EXPECT_EQ(FindTrackSelect(m.At(0), &ts), 0);
        TestEnv::LogCapture log;
        Port_ContentLearnTracks(m.Title());
        EXPECT_FALSE(PortContent_Family(3)->known);
        ASSERT_TRUE(PortContent_Family(4)->known);
        EXPECT_EQ(PortContent_Family(4)->numExtra, 0u);
        EXPECT_EQ(PortContent_Family(64), nullptr);
        EXPECT_EQ(Worlds(3).size(), 10u);
        EXPECT_EQ(Worlds(4).size(), 10u);
        EXPECT_EQ(Port_ContentLevelOfTrack(4, 57), -1);
        EXPECT_EQ(Port_ContentLevelOfTrack(4, 12), 2);
        EXPECT_EQ(Port_ContentLevelOfTrack(3, 12), -1);
        EXPECT_EQ(log.Count("content: "), 0);
    }));
    ExpectRan(TestEnv::RunFresh("no registered tracks", {}, [] {
        UseProgressions();
        const Menus m({WorldSelect(3, 9, 10, 19)});
        Port_ContentLearnTracks(m.Title());
        EXPECT_FALSE(PortContent_Family(3)->known);
        EXPECT_EQ(Port_ContentLevelOfTrack(3, 12), -1);
        EXPECT_EQ(Port_ContentTrackAt(3, 20), 20u);
        EXPECT_EQ(Port_ContentTrackOfLevel(3, 10), -1);
    }));
}

} // namespace
