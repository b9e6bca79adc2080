// testland_mcp.cpp -- the master control record: the names of the menu, car,
// item and share archives, the start-up steps, the progression scripts of the
// game's modes and one binding set.
#include "testland.h"

#include "game_settings.h"
#include "progression.h"
#include "thp_writer.h"

using namespace PackWriter;

namespace Testland {

namespace {

// A progression of one level: no opening steps, the loading screen, the
// world `world`; a won level plays one screen and moves past the last level
// (the title follows), a lost one replays the level, but for a `match` of
// several players, which is over whoever won it: lost, it ends as won does.
// Answers the script's offset.
u32 ProgressionScript(Blob& b, const Model& m, const std::string& world, bool match)
{
    const u32 menus = b.Text(kMenus);
    ProgPack loading{0, s32(m.loadingScreen)}, winScreen{0, s32(m.winScreen)};
    const u32 loadingAt = b.Record(loading);
    b.Link(loadingAt, &ProgPack::name, menus);
    const u32 winScreenAt = b.Record(winScreen);
    b.Link(winScreenAt, &ProgPack::name, menus);

    ProgStep step{};
    step.pad[0] = 0x31; // reserved bytes hold values, so a mistyped width shows
    step.type = PROG_STEP_INTERFACE;
    const u32 stepAt = b.Record(step);
    b.Link(stepAt, &ProgStep::data, winScreenAt);
    ProgSequence won{};
    won.count = 1;
    won.advance = 1;
    const u32 wonAt = b.Record(won);
    b.Link(wonAt, &ProgSequence::steps, stepAt);
    const u32 lostAt = match ? wonAt : b.Record(ProgSequence{});

    ProgLevel level{};
    level.win.count = 1;
    level.lose.count = 1;
    const u32 levelAt = b.Record(level);
    b.Link(levelAt, &ProgLevel::pack, loadingAt);
    b.Link(levelAt, &ProgLevel::world, b.Text(world));
    b.Link(levelAt, &ProgLevel::win, &ProgSeqList::seqs, wonAt);
    b.Link(levelAt, &ProgLevel::lose, &ProgSeqList::seqs, lostAt);

    ProgScript script{};
    script.count = 1;
    const u32 scriptAt = b.Record(script);
    b.Link(scriptAt, &ProgScript::levels, levelAt);
    return scriptAt;
}

// Progressions 0 to 7 (kProgressions), each of one level on the model's
// world, but for the battles' (one player's and multi-player's), which play
// on the first extra world when there is one; the multi-player ones (from
// kProgressionMpDrag on) are matches. Answers the MCP's table of script handles.
u32 ProgressionScripts(Blob& b, const Model& m)
{
    u32 scripts[kProgressions];
    for (u32 i = 0; i < kProgressions; i++) {
        const bool arena = (i == kProgressionBattle || i == kProgressionMpBattle) && !m.extraWorlds.empty();
        scripts[i] = ProgressionScript(b, m, arena ? m.extraWorlds[0].name : m.world.name, i >= kProgressionMpDrag);
    }
    const u32 table = b.Align(4);
    for (u32 at : scripts)
        b.Pointer(at);
    return table;
}

// One binding set holding one control binding (its name, the saved settings
// and the key binding, both layout 0's); answers the MCP's table of set handles.
u32 BindingSets(Blob& b)
{
    const u32 name = b.Text("Layout 0");
    const u32 settings = b.Bytes(kBindingLayout0, sizeof kBindingLayout0);
    const u32 keys = b.Bytes(kBindingLayout0, sizeof kBindingLayout0);
    const u32 binding = b.Align(4);
    for (u32 word : {name, settings, keys})
        b.Pointer(word);
    const u32 set = b.Pointer(binding);
    return b.Pointer(set);
}

} // namespace

void AddMcp(Build& build, const Model& m)
{
    Pack& p = build.Archive("mcp").AddPack(DATAPACK_LINK, 0);
    Blob& b = p.data;
    p.BeginScripts(1);
    MCP mcp{};
    mcp.reserved[1] = 0x33;
    mcp.menuFile = s32(kMenuTitle);
    mcp.numSteps = m.movies.empty() ? 2 : 3;
    mcp.numScripts = kProgressions;
    mcp.numBindings = 1;
    const u32 at = b.Record(mcp);
    p.SetScript(0, at, 0);
    b.Link(at, &MCP::menuName, b.Text(kMenus));
    b.Link(at, &MCP::carsPack, b.Text(kCars));
    b.Link(at, &MCP::itemsPack, b.Text(kItems));
    b.Link(at, &MCP::sharePack, b.Text(kShare));

    // Start-up: the default save data, then one interface screen.
    const u32 menus = b.Text(kMenus);
    const u32 startupRef = b.Record(ProgPack{0, s32(m.startupScreen)});
    b.Link(startupRef, &ProgPack::name, menus);
    // First the movies, when the model has any (a movie step's type is 0).
    MCPStep steps[3] = {};
    const u32 first = m.movies.empty() ? 1 : 0;
    steps[1].pad[1] = steps[2].pad[2] = 0x32;
    steps[1].type = 1;
    steps[2].type = 4;
    const u32 stepsAt = b.Record(steps[first]);
    for (u32 i = first + 1; i < 3; i++)
        b.Record(steps[i]);
    b.Link(stepsAt + u32((2 - first) * sizeof(MCPStep)), &MCPStep::pack, startupRef);
    if (!m.movies.empty()) {
        std::string list;
        for (size_t i = 0; i < m.movies.size(); i++) {
            list += (i ? "," : "") + m.movies[i];
            // Stereo sound in the first, none in the others.
            build.files[m.movies[i]] = ThpWriter::Write(ThpWriter::Simple(64 - 32 * int(i > 0), 48, 3, i ? 0 : 2));
        }
        b.Link(stepsAt, &MCPStep::movie, b.Text(list));
    }
    b.Link(at, &MCP::steps, stepsAt);
    b.Link(at, &MCP::scripts, ProgressionScripts(b, m));
    b.Link(at, &MCP::bindings, BindingSets(b));
}

} // namespace Testland
