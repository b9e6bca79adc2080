// Interfaces during play: the pause menu's commands, trigger-started interface
// packs over writer-made archives, the input animator and the vehicle
// selection, over the interface slots.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "car_info_builder.h"
#include "data_folder.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "gc_geometry_writer.h"
#include "interface_manager.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "play_interfaces.h"
#include "port_state.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "standin_calls.h"
#include "state.h"
#include "test_env.h"
#include "testland.h"
#include "time_handler.h"

using namespace PackWriter;

namespace {

// Interface packs of "FK_hud": ids 1 to 12 carry a script of their own id;
// id 13's ends itself by its timeout; id 20 carries only a script of another id.
constexpr u32 kHudPacks = 12;
constexpr u32 kEndingPack = 13;
constexpr u32 kNoScriptPack = 20;
// The table of kept names fills up for the whole run. A test that plays packs of another archive
// needs its name listed here, or it fails when it runs after the test that fills the table.
const char* const kPackNames[] = {"FK_hud", "FK_more"};

Archive InterfaceArchive()
{
    // One screen is reused for all packs and changed between writes, so whatever one pack sets,
    // such as its events, has to be undone before the next is written.
    Archive a(Layout::PC);
    // Header ids clear of those with built-in owners (2, 3, 8).
    ScriptBuilder::Screen screen;
    screen.objects.resize(1);
    for (u32 id = 1; id <= kEndingPack; id++) {
        Pack& p = a.AddPack(DATAPACK_INTERFACE, id);
        p.BeginScripts(1);
        // Header ids run from 101 to 113, apart from the pack ids 1 to 13, so a lookup that mixed
        // up the two would find nothing.
        screen.id = u16(100 + id);
        if (id == kEndingPack)
            screen.events = {ScriptBuilder::EndAfter(1)};
        p.SetScript(0, ScriptBuilder::Write(p.data, screen), id);
    }
    screen.events.clear();
    Pack& p = a.AddPack(DATAPACK_INTERFACE, kNoScriptPack);
    p.BeginScripts(1);
    screen.id = u16(kNoScriptPack + 1);
    // Pack 20 gets script 21: the pack loads normally, but a lookup by the pack's own id fails.
    p.SetScript(0, ScriptBuilder::Write(p.data, screen), kNoScriptPack + 1);
    return a;
}

// Car packs 0 to 6 of "FK_cars", each with its vehicle's record as script of its id.
Archive CarArchive()
{
    Archive a(Layout::PC);
    for (u32 id = 0; id < 7; id++) {
        Pack& p = a.AddPack(DATAPACK_CAR, id);
        p.BeginScripts(1);
        // The model is written into the pack first, because the car record needs its offset; the
        // record's own offset then becomes the root of the script.
        p.SetScript(0, Testland::WriteBoxCar(p, GCGeometry::Write(p.data, GCGeometry::CarModel(false))), id);
    }
    return a;
}

// The master record, whose second byte is the game type.
Archive McpArchive(u8 gameType)
{
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_LINK, 0);
    p.BeginScripts(1);
    // All other fields of the record stay zero, so a test that needs more than the game type has
    // to fill them in.
    std::vector<u8> mcp(sizeof(MCP), 0);
    mcp[1] = gameType;
    const u32 root = p.data.Bytes(mcp.data(), mcp.size());
    p.SetScript(0, root, 0);
    return a;
}

InterfacePackParams Params(u32 id, const char* name)
{
    InterfacePackParams p{};
    p.id = id;
    // Cuts a long name and always ends it with a zero, so a record without a terminator has to be
    // built by hand.
    std::snprintf(p.name, sizeof p.name, "%s", name);
    return p;
}

// Matches the whole recorded text, so a call logged with its argument must be asked for as such,
// as in "ActionHUDChangeMode(1)". The count runs from the last reset or clear of the list.
int CountOf(const char* name)
{
    const auto& calls = StandIn_Calls();
    return int(std::count(calls.begin(), calls.end(), std::string(name)));
}

IfaceMsg Msg(s32 index, s32 type, s32 id = 0)
{
    // Zeroed first, so a result other than 0 after the call was written by the handler.
    IfaceMsg m{};
    m.index = index;
    m.type = type;
    m.id = id;
    return m;
}


// Gives each test an empty data folder, no playing interfaces and neutral play globals. The
// managers keep their state in globals that outlive a test, so what SetUp changes must be put back
// or cleared.
class PlayInterfaces : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // Room for every pack of the interface archive at once: slot tables
        // take the capacity of when they are made, so any an earlier test
        // left go first.
        FileStreaming_Destroy();
        savedInterfaceSlots_ = g_MaxStreamingDataPacks[DATAPACK_INTERFACE];
        // Fourteen slots: packs 1 to 12, the one that ends itself and the one without its script.
        g_MaxStreamingDataPacks[DATAPACK_INTERFACE] = kHudPacks + 2;
        data_.Open("playiface");
        ProcessManager_Init();
        InterfaceManager_ReleaseAllInterfaces();
        g_NumInterfacesPlaying = 0;
        InterfaceInputAnimator_SetCallBack(nullptr, nullptr);
        // Comes after the releases above, since releasing an interface can run a handler that
        // writes these same globals, as the pause menu's does.
        ResetPlay();
    }
    void ResetPlay()
    {
        StandIn_SetOnline(0);
        StandIn_Reset();
        g_bExitStateGamePlay = 0;
        // No game state has the value -1 here, so it shows that play was not asked to go anywhere.
        g_targetGameState = -1;
        g_gamePlayCallback = 0;
        g_bRenderWorld = 1;
        g_pauseState = 0;
    }
    void TearDown() override
    {
        // Goes first, while the world and the data folder that a release handler may still use are
        // there.
        InterfaceManager_ReleaseAllInterfaces();
        data_.Close();
        g_MaxStreamingDataPacks[DATAPACK_INTERFACE] = savedInterfaceSlots_;
        // A derived fixture points this at its own members, which die with the test.
        g_worldData = {};
        StandIn_SetOnline(0);
    }
    // A failed assertion leaves just this helper, not the test that called it; the test is marked
    // as failed and runs on.
    void Write(const std::string& stem, const Archive& a) { ASSERT_TRUE(WriteArchive(data_, stem, a)); }
    // Loads interface packs 1..n of FK_hud as the level's load action would.
    void LoadHud(u32 n)
    {
        // The whole archive is written but just ids 1 to n are loaded, so higher ids exist on disk
        // and can serve as packs that are not loaded.
        Write("FK_hud", InterfaceArchive());
        for (u32 id = 1; id <= n; id++)
            ASSERT_GE(FileStreaming_LoadDataPack("FK_hud", DATAPACK_INTERFACE, id, 0), 0);
    }
    TestEnv::DataFolder data_;
    u32 savedInterfaceSlots_ = 0;
};

// Lists the entries in table order, which is the order of play, so comparing the result checks the
// count, the ids and the order at once.
std::vector<u32> Ids()
{
    std::vector<u32> ids;
    for (u32 i = 0; i < g_NumInterfacesPlaying; i++)
        ids.push_back(g_InterfacePackData[i].id);
    return ids;
}

// ---------------------------------------------------------------------------
// Pause menu.

struct PauseCase {
    const char* what;
    std::vector<std::pair<s32, s32>> commands; // (type, id) chosen before the release
    s32 online;
    s32 target;          // -1: play is not asked to end
    // The value g_gamePlayCallback must have after the release: 3 for resume, 0 for all other
    // cases.
    s32 callback;
    const char* logLine; // null: no level end
};

TEST_F(PlayInterfaces, PauseMenuCarriesOutTheLastCommandOnRelease)
{
    // Types 7 and 8 carry the sequence in their id. A later command replaces an earlier one: with
    // {9, 0} then {16, 0} the target stays -1 and the callback becomes 3, as if quit had not been
    // chosen. Restart is the one command here tried both offline and online, with different
    // targets.
    const PauseCase cases[] = {
        {"win", {{7, 3}}, 0, STATE_PROGRESSION_MANAGER, 0, "the level ends: won (sequence 3)"},
        {"lose", {{8, 2}}, 0, STATE_PROGRESSION_MANAGER, 0, "the level ends: lost (sequence 2)"},
        {"quit", {{9, 0}}, 0, STATE_TITLE_SCREEN, 0, nullptr},
        {"restart offline", {{10, 0}}, 0, STATE_PROGRESSION_MANAGER, 0, nullptr},
        {"restart online", {{10, 0}}, 1, STATE_TITLE_SCREEN, 0, nullptr},
        {"resume", {{16, 0}}, 0, -1, 3, nullptr},
        {"quit replaced by resume", {{9, 0}, {16, 0}}, 0, -1, 3, nullptr},
        {"resume replaced by a win", {{16, 0}, {7, 1}}, 0, STATE_PROGRESSION_MANAGER, 0, "won (sequence 1)"},
        {"nothing chosen", {{2, 0}, {6, 0}}, 0, -1, 0, nullptr},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPlay();
        StandIn_SetOnline(c.online);
        // Made anew for each case, so the log counts below start from zero.
        TestEnv::LogCapture log;
        const s32 iface = InterfaceManager_Create(ScriptBuilder::SmallScreen(), nullptr, GamePlay_Interface);
        ASSERT_GE(iface, 0);
        // No message has been sent by hand yet, so creating the interface must by itself have put
        // the pause menu's handler in place.
        EXPECT_EQ(g_handleInterfaceGP.handleInput, FnHandle(GamePlay_PauseOptions_HandleInput));
        EXPECT_EQ(g_handleInterfaceGP.update, 0u);
        for (const auto& [type, id] : c.commands) {
            IfaceMsg m = Msg(iface, type, id);
            GamePlay_Interface(&m);
            // The commands answer with 4; types 2 and 6 leave the result at 0 and must not count
            // as a choice either.
            const bool command = type == 7 || type == 8 || type == 9 || type == 10 || type == 16;
            EXPECT_EQ(m.result, command ? 4 : 0) << "type " << type;
        }
        EXPECT_EQ(g_bExitStateGamePlay, 0) << "nothing happens while the menu is open";
        EXPECT_EQ(g_gamePlayCallback, 0);

        // The release is what carries out the remembered command; up to here the handler has
        // changed none of the play globals.
        InterfaceManager_ReleaseInterface(iface);
        EXPECT_EQ(g_bExitStateGamePlay, c.target >= 0 ? 1 : 0);
        if (c.target >= 0) {
            EXPECT_EQ(g_targetGameState, c.target);
        }
        EXPECT_EQ(g_gamePlayCallback, c.callback);
        // The general phrase is counted first to catch a second or unwanted level end, then the
        // exact line to tell a win from a loss and check the sequence.
        EXPECT_EQ(log.Count("the level ends"), c.logLine ? 1 : 0);
        if (c.logLine) {
            EXPECT_EQ(log.Count(c.logLine), 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Trigger-started interface packs.

TEST_F(PlayInterfaces, PackPlaysEndsInTheMiddleAndTheTriggerFollows)
{
    LoadHud(3);
    InterfacePackParams p[4] = {Params(1, "FK_hud"), Params(2, "FK_hud"), Params(3, "FK_hud"), Params(9, "FK_hud")};
    // Differs from the real name in its last letter alone, so a comparison of ids or of a part of
    // the name would take it for pack 2.
    InterfacePackParams otherName = Params(2, "FK_huc");
    // The trigger gives 1 when no entry has this id and name, whether the pack has ended or never
    // started, and 0 while it plays.
    EXPECT_EQ(TriggerInterfacePackEnd(&p[3]), 1) << "never played";
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(ActionPlayInterfacePack(&p[i]), 1);
    EXPECT_EQ(Ids(), (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(g_InterfacePackData[i].name.get(), "FK_hud");
        EXPECT_NE(g_InterfacePackData[i].name.get(), p[i].name) << "kept apart from the record";
    }
    EXPECT_EQ(TriggerInterfacePackEnd(&p[1]), 0);
    EXPECT_EQ(TriggerInterfacePackEnd(&otherName), 1) << "same id, other name";
    EXPECT_EQ(ActionEndInterfacePack(&otherName), 0);

    // Both interface numbers are read before the removal, because the third entry then moves down
    // to index 1 and the second is gone.
    const u32 thirdIface = g_InterfacePackData[2].iface;
    const u32 secondIface = g_InterfacePackData[1].iface;
    // The entry leaves the table at once, while the interface itself stays active until the next
    // heartbeat. From here the trigger already fires, though the screen is still loading out.
    EXPECT_EQ(ActionEndInterfacePack(&p[1]), 1);
    EXPECT_EQ(Ids(), (std::vector<u32>{1, 3})) << "the others keep their order";
    // The entry that moved must bring its interface number along, or a later end would close the
    // wrong screen.
    EXPECT_EQ(g_InterfacePackData[1].iface, thirdIface);
    EXPECT_EQ(g_interface[secondIface].state, IFACE_ENDING) << "its interface loads out";
    InterfaceManager_Heartbeat();
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 2u) << "and is gone after its load-out";
    EXPECT_EQ(TriggerInterfacePackEnd(&p[1]), 1);
    EXPECT_EQ(ActionEndInterfacePack(&p[1]), 0) << "no longer plays";
    EXPECT_EQ(TriggerInterfacePackEnd(&p[0]), 0);
}

TEST_F(PlayInterfaces, ReleasedInterfaceDropsItsEntry)
{
    LoadHud(3);
    InterfacePackParams p[3] = {Params(1, "FK_hud"), Params(2, "FK_hud"), Params(3, "FK_hud")};
    for (auto& r : p)
        ASSERT_EQ(ActionPlayInterfacePack(&r), 1);
    // Releases the interface directly, without the end action. The entry must go all the same, or
    // the trigger would wait for a screen that no longer exists.
    InterfaceManager_ReleaseInterface(s32(g_InterfacePackData[0].iface));
    EXPECT_EQ(Ids(), (std::vector<u32>{2, 3}));
    EXPECT_EQ(TriggerInterfacePackEnd(&p[0]), 1);
    InterfaceHasEnded(12345);
    EXPECT_EQ(Ids(), (std::vector<u32>{2, 3})) << "an interface that no entry holds";

    // An interface its script ends: its timeout starts a load-out of no time, which ends in the same frame.
    ASSERT_GE(FileStreaming_LoadDataPack("FK_hud", DATAPACK_INTERFACE, kEndingPack, 0), 0);
    InterfacePackParams ending = Params(kEndingPack, "FK_hud");
    ASSERT_EQ(ActionPlayInterfacePack(&ending), 1);
    EXPECT_EQ(Ids(), (std::vector<u32>{2, 3, kEndingPack}));
    // The frame time is kept both as a float and as whole milliseconds; both are set so that they
    // agree. One frame of 16 is past the timeout of 1.
    g_fDeltaTimeMS = 16.667f;
    g_iDeltaTimeMS = 16;
    InterfaceManager_Heartbeat();
    EXPECT_EQ(Ids(), (std::vector<u32>{2, 3}));
    EXPECT_EQ(TriggerInterfacePackEnd(&ending), 1);
}

TEST_F(PlayInterfaces, PackRefusalsChangeNothing)
{
    LoadHud(kHudPacks);
    ASSERT_GE(FileStreaming_LoadDataPack("FK_hud", DATAPACK_INTERFACE, kNoScriptPack, 0), 0);
    InterfacePackParams unterminated{};
    unterminated.id = 1;
    // Fills the field to its last byte, leaving no room for a zero, so reading it as a plain
    // string would run past its end.
    std::memset(unterminated.name, 'A', sizeof unterminated.name);

    struct Refusal {
        const char* what;
        InterfacePackParams params;
    };
    const Refusal refusals[] = {
        {"not loaded", Params(kHudPacks + 1, "FK_hud")},
        {"unknown archive", Params(1, "FK_nothere")},
        {"no script of its id", Params(kNoScriptPack, "FK_hud")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // The table is const and the action takes a pointer it may write through.
        InterfacePackParams copy = r.params;
        EXPECT_EQ(ActionPlayInterfacePack(&copy), 0);
    }
    EXPECT_EQ(ActionPlayInterfacePack(&unterminated), 0) << "a name without its end";
    // A name that cannot be read matches no entry: the trigger reports it as not playing and the
    // end action finds nothing to end.
    EXPECT_EQ(TriggerInterfacePackEnd(&unterminated), 1);
    EXPECT_EQ(ActionEndInterfacePack(&unterminated), 0);
    EXPECT_EQ(ActionPlayInterfacePack(nullptr), 0);
    EXPECT_EQ(g_NumInterfacesPlaying, 0u);
    // A refusal has to come before the interface is made, or a screen would be left open that no
    // entry could end.
    EXPECT_EQ(CountOf("InterfaceManager_Create"), 0);

    for (u32 id = 1; id <= 10; id++) {
        InterfacePackParams p = Params(id, "FK_hud");
        ASSERT_EQ(ActionPlayInterfacePack(&p), 1) << id;
    }
    // Pack 11 is loaded and has its script, so the ten entries already taken are the sole reason
    // for the refusal.
    InterfacePackParams eleventh = Params(11, "FK_hud");
    EXPECT_EQ(ActionPlayInterfacePack(&eleventh), 0);
    EXPECT_EQ(g_NumInterfacesPlaying, 10u);
    EXPECT_EQ(CountOf("InterfaceManager_Create"), 10);
    // The refused pack counts as not playing, so whatever follows on its end is not held up.
    EXPECT_EQ(TriggerInterfacePackEnd(&eleventh), 1);
}

TEST_F(PlayInterfaces, PackWhoseNameCannotBeKeptIsRefused)
{
    Write("FK_more", InterfaceArchive());
    ASSERT_GE(FileStreaming_LoadDataPack("FK_more", DATAPACK_INTERFACE, 1, 0), 0);
    // The names the other tests use are kept first, so they still work in the same run.
    for (const char* name : kPackNames)
        ASSERT_NE(Port_LevelPackName(name), nullptr);
    TestEnv::LogCapture log; // the table logs that it is full
    // Adds new names until the table refuses one. The bound of 256 turns a table that never fills
    // into a failure instead of an endless loop. The names stay for the rest of the run.
    for (int i = 0; Port_LevelPackName(("FK_fill" + std::to_string(i)).c_str()); i++)
        ASSERT_LT(i, 256);
    Write("FK_new", InterfaceArchive());
    // The pack itself loads, which leaves the name as the one thing the play action can fail on.
    ASSERT_GE(FileStreaming_LoadDataPack("FK_new", DATAPACK_INTERFACE, 1, 0), 0);
    InterfacePackParams fresh = Params(1, "FK_new");
    EXPECT_EQ(ActionPlayInterfacePack(&fresh), 0);
    EXPECT_EQ(g_NumInterfacesPlaying, 0u);
    EXPECT_EQ(CountOf("InterfaceManager_Create"), 0);
    // A full table still finds names it holds, so packs of a known archive go on working.
    InterfacePackParams kept = Params(1, "FK_more");
    EXPECT_EQ(ActionPlayInterfacePack(&kept), 1) << "a name already kept";
}

// ---------------------------------------------------------------------------
// Router.

enum class Owner { Kept, Gsi, DropShip, Cleared };

// The owner is a plain function without an object to hold a count, so the count is a global that
// each case sets back.
s32 s_recorderMessages;
void Recorder(IfaceMsg*) { s_recorderMessages++; }

TEST_F(PlayInterfaces, RouterHandsTheSelectionScreenToTheGamesOwner)
{
    Write("mcp", McpArchive(0));
    GameSettings_ForgetMCP(); // looked up before this test's archive existed
    MCP* mcp = GameSettings_GetMCP();
    ASSERT_NE(mcp, nullptr);
    struct Case {
        u8 gameType;
        s32 id;
        Owner owner;
    };
    // Id 2 goes by game type: 0 to one owner, 1 to the other, 2 to none. Ids 1, 3 and 7 keep the
    // owner they were created with, while 0, 8 and -1 lose it.
    const Case cases[] = {
        {0, 2, Owner::Gsi},     {1, 2, Owner::DropShip}, {2, 2, Owner::Cleared}, {0, 1, Owner::Kept},
        {1, 3, Owner::Kept},    {0, 7, Owner::Kept},     {0, 0, Owner::Cleared}, {1, 8, Owner::Cleared},
        {0, -1, Owner::Cleared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("game type " + std::to_string(c.gameType) + ", id " + std::to_string(c.id));
        // Written straight into the loaded record, so each case gets its game type without a new
        // archive; the value is put back to 0 after the loop.
        mcp->gameType = c.gameType;
        StandIn_Reset();
        s_recorderMessages = 0;
        // The drop-ship handler turns world rendering on when its interface is released, so
        // starting from 0 makes that visible.
        g_bRenderWorld = 0;
        const s32 iface = InterfaceManager_Create(ScriptBuilder::SmallScreen(), nullptr, Recorder);
        IfaceMsg m = Msg(iface, 12, c.id); // a frame: the drop-ship handler does nothing with it
        InterfaceDataPackRouter(&m);
        EXPECT_EQ(CountOf("GSI_VehicleItemSelection"), c.owner == Owner::Gsi ? 1 : 0) << "handed the message";
        // Who hears the release shows who owns the interface now.
        s_recorderMessages = 0;
        InterfaceManager_ReleaseInterface(iface);
        EXPECT_EQ(s_recorderMessages, c.owner == Owner::Kept ? 1 : 0);
        // One call for the routed message and one for the release. For a cleared interface neither
        // this count, the recorder's nor the render flag moves.
        EXPECT_EQ(CountOf("GSI_VehicleItemSelection"), c.owner == Owner::Gsi ? 2 : 0);
        EXPECT_EQ(g_bRenderWorld, c.owner == Owner::DropShip ? 1 : 0);
    }
    mcp->gameType = 0;
}

// ---------------------------------------------------------------------------
// Input animator.

std::vector<s32> s_heardTypes;
void Listener(IfaceMsg* msg) { s_heardTypes.push_back(msg->type); }

TEST_F(PlayInterfaces, AnimatorMovesCountersByTheFrameTimeWhilePaused)
{
    struct Case {
        const char* what;
        s32 which;
        f32 start, limit;
        s32 direction;
        std::vector<f32> after; // the counter after each 40 ms frame
    };
    // Each frame moves a counter by 40 and stops at the limit: 10 gives 50, 90, then 130 cut to
    // 100. Downwards, 100 gives 60, then 20 raised to 30. A counter already past its limit, 500
    // counting up to 20, lands on the limit in its first frame.
    const Case cases[] = {
        {"up to its limit", ANIMATOR_LR, 10.0f, 100.0f, 0, {50.0f, 90.0f, 100.0f, 100.0f}},
        {"down to its limit", ANIMATOR_UD, 100.0f, 30.0f, 1, {60.0f, 30.0f, 30.0f}},
        {"any other direction counts down", ANIMATOR_LR, 0.0f, -70.0f, -3, {-40.0f, -70.0f}},
        {"up when already past the limit", ANIMATOR_UD, 500.0f, 20.0f, 0, {20.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessManager_Init();
        InterfaceInputAnimator_Initialize();
        InterfaceInputAnimator_Initialize();
        ASSERT_EQ(g_processManager.count, 1u) << "one process however often it starts";
        EXPECT_STREQ(g_processManager.processes[0].name, "InterfaceInput");
        // Starting the animator clears what the previous case left, which is why the start value
        // is set after it.
        EXPECT_EQ(g_LR_Counter, 0.0f);
        EXPECT_EQ(g_UD_Max_Min, 0.0f);
        InterfaceInputAnimator_SetCounter(c.which, c.start);
        InterfaceInputAnimator_Count(c.which, c.direction, c.limit);
        // The other counter runs as well, up to a limit of 0, so it must stay where it is. The
        // subtraction relies on the two counter numbers being 0 and 1.
        InterfaceInputAnimator_Count(1 - c.which, 0, 0.0f);
        g_fDeltaTimeMS = 40.0f;
        for (f32 want : c.after) {
            ProcessManager_Heartbeat(1); // the paused pass
            // Exact comparison works because all these values are whole numbers that a float holds
            // exactly.
            EXPECT_EQ(c.which == ANIMATOR_LR ? g_LR_Counter : g_UD_Counter, want);
            EXPECT_EQ(c.which == ANIMATOR_LR ? g_UD_Counter : g_LR_Counter, 0.0f) << "the other stays";
        }
        EXPECT_EQ(InterfaceInputAnimator_GetLRCounter(), g_LR_Counter);
    }

    // The callback hears the saved message every frame, as it was when saved.
    s_heardTypes.clear();
    IfaceMsg m = Msg(4, 42, 1);
    InterfaceInputAnimator_SetCallBack(Listener, &m);
    // Changed after the callback was set: hearing 42 and not 43 proves that the message was
    // copied.
    m.type = 43;
    // One paused and one running pass, both heard. The third pass comes after the callback is
    // cleared and adds nothing.
    ProcessManager_Heartbeat(1);
    ProcessManager_Heartbeat(0);
    InterfaceInputAnimator_SetCallBack(nullptr, &m);
    ProcessManager_Heartbeat(1);
    EXPECT_EQ(s_heardTypes, (std::vector<s32>{42, 42}));
    InterfaceInputAnimator_Release();
    EXPECT_EQ(g_processManager.count, 0u);
}

// ---------------------------------------------------------------------------
// Vehicle selection.

class VehicleSelection : public PlayInterfaces {
protected:
    void SetUp() override
    {
        // The base goes first, since it opens the data folder that the car archive is written to.
        PlayInterfaces::SetUp();
        Write("FK_cars", CarArchive());
        std::memset(static_cast<void*>(tiles_), 0, sizeof tiles_);
        // Player 1's start place is the second entry, so code that simply took the first one would
        // be found out.
        tiles_[0].port = 2;
        tiles_[1].port = 1;
        tiles_[1].pos = {5.0f, 1.0f, -3.0f, 1.0f};
        world_ = World{};
        world_.numTileCars = 2;
        world_.tileCars = H32<TileCar>::From(tiles_);
        gameData_ = WorldGameData{};
        gameData_.vehiclePackList = H32<char>::From(kCars);
        world_.gameData = H32<WorldGameData>::From(&gameData_);
        g_worldData.world = H32<World>::From(&world_);

        CameraManager_Init();
        PlayerManager_Init();
        player_ = PlayerManager_NewHumanPlayer();
        camera_ = CameraManager_GetNewCamera();
        Camera_SetPlayer(camera_, player_);
        ThingManager_VORDA_Init(); // empty pools, as play begins with
        Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
        // The start place already has a car linked to the player, so a selection has to replace
        // one instead of filling an empty place.
        car->player = H32<Player>::From(player_);
        tiles_[1].car = H32<Thing>::From(car);
        // ExpectRun checks its steps against this frame time, so the two must change together.
        g_fDeltaTimeMS = 250.0f;
    }
    s32 Open(u32 vehicle)
    {
        // Set before the interface is made, because the selection reads its first vehicle as it is
        // created.
        tiles_[1].vehicle = vehicle;
        iface_ = InterfaceManager_Create(DropShipScreen(), nullptr, IcefallDropShip);
        return iface_;
    }
    void Send(s32 type, s32 id)
    {
        IfaceMsg m = Msg(iface_, type, id);
        // Calls the handler directly, so a test decides itself when a button comes and when the
        // camera reports.
        IcefallDropShip(&m);
    }
    // One button: the camera pulls back, then the interface says it is back.
    void Press(s32 id)
    {
        Send(kButton, id);
        // Ids 9 and 10 arrive as button messages too, but report the camera: 9 that it is back, 10
        // that it is forward again.
        Send(kButton, 9);
    }
    // Frames until the animator lets go; the counter after each.
    std::vector<f32> RunMovement()
    {
        // The first value is taken before any frame runs, so a jump of the counter made by the
        // button itself is seen.
        std::vector<f32> seen{g_LR_Counter};
        // A full turn of 2500 takes 10 frames of 250, so 100 frames are ample and just stop a
        // movement that does not end.
        for (int i = 0; i < 100 && g_pCallBack; i++) {
            ProcessManager_Heartbeat(1);
            seen.push_back(g_LR_Counter);
        }
        return seen;
    }

    // The drop-ship screen: its role-5 object's id is the time of a full turn,
    // its camera object pulls back in 300 ms and comes forward in 400.
    static InterfaceHeader* DropShipScreen()
    {
        // Built once and kept for the whole run, because interfaces are given a pointer into it.
        static ScriptBuilder::PlacedScreen* s_screen = [] {
            ScriptBuilder::Screen s;
            s.objects.resize(2);
            s.objects[0].role = 5;
            s.objects[0].id = u16(kTurnMs);
            s.objects[1].role = 4;
            s.objects[1].states = {ScriptBuilder::State{2, 300}, ScriptBuilder::State{3, 400}};
            ScriptBuilder::Event timeout;
            // Lies a minute away, so it does not end the screen during these tests.
            timeout.type = IFACE_EVENT_TIMEOUT;
            timeout.delay = 60000;
            s.events = {timeout};
            return new ScriptBuilder::PlacedScreen(s);
        }();
        return s_screen->header();
    }
    // The counter of vehicle v, as the selection works it out.
    static f32 At(u32 v) { return f32(v) / 7.0f * kTurnMs; }
    // The counter went from `from` to `to` in frame-time steps, never past `to`.
    static void ExpectRun(const std::vector<f32>& seen, f32 from, f32 to)
    {
        // Two values mean that at least one frame ran; a movement that never started fails here.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), from);
        EXPECT_EQ(seen.back(), to);
        for (size_t i = 1; i < seen.size(); i++) {
            // Counted towards the target, so a step in the wrong direction comes out negative.
            // From 2500 to 2142.86 the values are 2500, 2250 and 2142.86, with a shorter last
            // step.
            const f32 step = to > from ? seen[i] - seen[i - 1] : seen[i - 1] - seen[i];
            EXPECT_GE(step, 0.0f) << "frame " << i;
            EXPECT_LE(step, 250.0f) << "frame " << i;
        }
    }

    static constexpr s32 kButton = 2;
    // Seven vehicles share the turn, about 357.14 apart, so moving to a neighbour takes two
    // frames: 250, then the remaining 107.14.
    static constexpr u32 kTurnMs = 2500;
    static constexpr const char* kCars = "FK_cars";
    TileCar tiles_[2];
    World world_;
    WorldGameData gameData_;
    Player* player_ = nullptr;
    Camera* camera_ = nullptr;
    s32 iface_ = -1;
};

TEST_F(VehicleSelection, StartsAtTheStartPlacesVehicle)
{
    // Vehicle 3 starts at 3 / 7 of 2500, about 1071.43. Numbers from 7 up have no place on the
    // turn and fall back to 0.
    const std::pair<u32, f32> cases[] = {{0, 0.0f}, {3, At(3)}, {6, At(6)}, {7, 0.0f}, {0xFFFFFFFFu, 0.0f}};
    for (const auto& [vehicle, counter] : cases) {
        SCOPED_TRACE(vehicle);
        ProcessManager_Init();
        Open(vehicle);
        EXPECT_EQ(g_LR_Counter, counter);
        // The limit equals the counter, so the turn rests until a button is pressed.
        EXPECT_EQ(g_LR_Max_Min, counter);
        InterfaceHudInfo info{};
        // A value that belongs to no vehicle shows that the screen is fed the counter as it is
        // now, not the chosen vehicle.
        InterfaceInputAnimator_SetCounter(ANIMATOR_LR, 123.0f);
        IcefallDropShipInfo(&info);
        EXPECT_EQ(info.roleValue5, 123.0f);
        EXPECT_EQ(info.roleValue6, 123.0f);
        InterfaceManager_ReleaseInterface(iface_);
    }
}

TEST_F(VehicleSelection, TurnsBothWaysThroughAFullTurnAndSelects)
{
    // The start place's present car pack is let go when the screen opens.
    const s32 oldSlot = FileStreaming_LoadDataPack(kCars, DATAPACK_CAR, 0, 0);
    ASSERT_GE(oldSlot, 0);
    ASSERT_GE(Open(0), 0);
    EXPECT_EQ(g_bRenderWorld, 0);
    EXPECT_EQ(g_pauseState, 1);
    // Its last reference is gone, so the slot is free for the car that will be chosen.
    EXPECT_EQ(FileStreaming_Slot(u32(oldSlot), DATAPACK_CAR)->refs, 0);
    EXPECT_EQ(camera_->dir.z, 1.0f);
    EXPECT_EQ(camera_->up.y, 1.0f);
    EXPECT_EQ(camera_->right.x, 1.0f);
    ASSERT_EQ(g_processManager.count, 1u);

    Press(1);
    EXPECT_EQ(g_LR_Counter, 0.0f) << "nothing moves before the screen is in";
    Send(4, 0);  // loaded in: the camera comes forward
    Send(kButton, 10); // it is there
    EXPECT_EQ(CountOf("DropShip_StartChildInterface"), 2);

    // Left from the first vehicle: the counter jumps to a full turn and runs down to the seventh.
    Press(1);
    ExpectRun(RunMovement(), f32(kTurnMs), At(6));
    EXPECT_EQ(CountOf("DropShip_PullCameraBack"), 1);
    // One for the screen's arrival and one after the turn. The camera is now on its way, and
    // buttons are ignored until id 10 reports it there.
    EXPECT_EQ(CountOf("DropShip_PullCameraForward"), 2);
    Send(kButton, 2);
    EXPECT_EQ(g_pCallBack, 0u) << "no move while the camera comes forward";
    EXPECT_EQ(CountOf("DropShip_PullCameraBack"), 1);
    Send(kButton, 10);

    // Right from the seventh: the counter runs up to a full turn and the first is chosen.
    Press(2);
    // Vehicle 0 sits at both ends of the turn. Going right ends at 2500, not at 0, so that the
    // counter can keep rising: 2142.86, 2392.86, 2500.
    ExpectRun(RunMovement(), At(6), f32(kTurnMs));
    Send(kButton, 10);
    // Right again starts the turn over from 0.
    Press(2);
    // The counter drops from 2500 to 0 before the first frame, the same place on the turn, then
    // runs 0, 250, 357.14.
    ExpectRun(RunMovement(), 0.0f, At(1));
    Send(kButton, 10);

    // Drops the calls of the turns, so the counts below belong to the selection alone.
    StandIn_Calls().clear();
    Press(5);
    EXPECT_EQ(g_processManager.count, 0u) << "the animator is done";
    // The vehicle number doubles as the pack id in the car archive, so choosing vehicle 1 must
    // have loaded pack 1.
    const s32 slot = FileStreaming_GetPackID(kCars, DATAPACK_CAR, 1);
    ASSERT_GE(slot, 0);
    const void* record = DataPack_GetScript(FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 0), 1);
    ASSERT_NE(record, nullptr);
    const CarAParams& p = StandIn_LastCarParams();
    EXPECT_EQ(p.pos.x, 5.0f);
    // The start place lies at y = 1 and the car is set 10 above it.
    EXPECT_EQ(p.pos.y, 11.0f);
    EXPECT_EQ(p.pos.z, -3.0f);
    EXPECT_EQ(p.quat.w, 1.0f);
    EXPECT_EQ(p.vel.x + p.vel.y + p.vel.z, 0.0f);
    // The car gets the address of the record inside the loaded pack, not a copy, so the pack must
    // stay loaded for as long as the car uses it.
    EXPECT_EQ(p.info.v, Port_PtrToHandle(record));
    EXPECT_EQ(p.player.v, Port_PtrToHandle(player_));
    Thing* car = tiles_[1].car.get();
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->type, THING_CAR);
    // The player and the start place must hold the same new car; a handle left on the old one
    // would show here.
    EXPECT_EQ(player_->vehicle.v, tiles_[1].car.v);
    // The turns went from vehicle 0 to 6, back to 0 and on to 1, and the start place remembers the
    // choice.
    EXPECT_EQ(tiles_[1].vehicle, 1u);
    EXPECT_EQ(tiles_[0].car.v, 0u) << "only player 1's start place";
    EXPECT_EQ(CountOf("ActionHUDChangeMode(1)"), 1);
    EXPECT_EQ(CountOf("DropShip_EndInterface"), 1);

    InterfaceManager_ReleaseInterface(iface_);
    // Opening turned the world off and paused play; the release undoes both.
    EXPECT_EQ(g_bRenderWorld, 1);
    EXPECT_EQ(g_pauseState, 0);
}

} // namespace
