// The play state over a small level built in game memory: its process list,
// start places and drivers, split-screen views, the demo loop, the pause
// logic and leaving play around the loading thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "car_info_builder.h"
#include "components.h"
#include "data_folder.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "gx.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "math3d.h"
#include "port_state.h"
#include "interface_manager.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "services.h"
#include "standin_calls.h"
#include "state.h"
#include "state_gameplay.h"
#include "test_pads.h"
#include "thing_pools.h"
#include "time_handler.h"
#include "world_records.h"
#include "trigger.h"

namespace {

using TestEnv::WorldRecords;

// Any port above 4 would do. Tests that need a second computer driver use AI_PORT + 1, which is
// 10.
constexpr u8 AI_PORT = 9;

// Runs the play state directly, without the state manager's loop. A test first describes the level
// with AddCar and the other setters, because Enter installs the records and starts play from them,
// then steps it with Frame. If a test stops early on a failed ASSERT, TearDown leaves play for it.
class GamePlay : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // No master control record, so a demo lasts its default time: the
        // packs an earlier test left go with their slots, and the folder is empty.
        FileStreaming_Destroy();
        data_.Open("gameplay");
        // Frames end in a present: a recording renderer takes it.
        GXRec::Install();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        GameSetting_Init();
        StateManager_Create();
        StandIn_Reset();
        TestPads::Attach();
        InterfaceManager_ReleaseAllInterfaces();
        // These are globals of the game and not members of the fixture, so a value set by an
        // earlier test in the same process would still hold here.
        g_StopInput = 0;
        g_bLoadingThreadRunning = 0;
        world_ = std::make_unique<WorldRecords>();
        // The cars' bone matrices come from the cache start-up makes.
        if (!g_pMatrixCacheData)
            MatrixCache_Create();
    }
    void TearDown() override
    {
        // Leaving has to come first: it shuts play down while the state manager, the world and the
        // car records that play was started from still exist.
        if (entered_)
            Leave();
        InterfaceManager_ReleaseAllInterfaces();
        TestPads::Reset();
        StandIn_SetOnline(0);
        Port_OnlineSetMenuOpen(0);
        g_StopInput = 0;
        StateManager_Destroy();
        // The world goes before the cars, since its start places hold handles to the records that
        // cars_ owns.
        world_.reset();
        cars_.clear();
        data_.Close();
    }

    /** A start place with a car record; ports above 4 are computer-driven. */
    TileCar& AddCar(u8 port)
    {
        // Zeroed, so a place has no scripts of its own and is not dynamic until a test sets these
        // on the returned reference.
        TileCar t{};
        t.mode = TAC_ON; // applied at the start: the car stays
        t.port = port;
        TestEnv::CarSpec spec;
        spec.gameHeap = true; // a record whole in one block, as a car pack holds it
        // The builder is held by pointer, so it stays where it is in memory when cars_ grows with
        // the next place.
        cars_.push_back(std::make_unique<TestEnv::CarInfoBuilder>(spec));
        t.info.v = cars_.back()->Handle();
        t.vehicle = u32(-1);
        world_->tileCars.push_back(t);
        // This is the place inside the world's own list, so changes reach the game at Enter.
        // Callers finish with it before they add the next place, which could move the list's
        // elements.
        return world_->tileCars.back();
    }
    // PauseInput finds the open menu by asking for SmallScreen(9) again, so the two numbers must
    // stay equal. Call this before Enter.
    void AddPauseInterface() { world_->gameData.pauseInterface.v = WorldRecords::Handle(ScriptBuilder::SmallScreen(9)); }
    // Leaves play first if needed, so the old world is not freed under a running game. Car records
    // of earlier worlds stay in cars_ until TearDown.
    void NewWorld()
    {
        if (entered_)
            Leave();
        world_ = std::make_unique<WorldRecords>();
    }
    // A failed ASSERT returns from here before entered_ is set, so TearDown does not shut down a
    // play state that never started. The test that called Enter carries on, though.
    void Enter()
    {
        world_->Install();
        ASSERT_EQ(StateGamePlay_Init(STATE_PROGRESSION_MANAGER), 1);
        entered_ = true;
    }
    // Clears g_pauseState itself, so a test of what the shutdown does to the pause state has to
    // call StateGamePlay_Shutdown directly.
    void Leave()
    {
        EXPECT_EQ(StateGamePlay_Shutdown(STATE_TITLE_SCREEN), 1);
        entered_ = false;
        g_pauseState = 0;
        StateManager_QueuedState();
    }
    // The pads move on first, so a key given to TestPads::Press beforehand is there for this
    // heartbeat to read. An exit asked for during the frame is at most queued: play stays entered
    // until Leave.
    static void Frame()
    {
        TestPads::Retrace();
        ASSERT_EQ(StateGamePlay_Heartbeat(), 1);
    }
    static Player* Human(u32 i) { return PlayerManager_GetHumanPlayerByIndex(i); }
    // Counts places in the order of the AddCar calls, while Human counts people from the newest.
    // The way to the player is through the car, so a driver that got no car comes back as null
    // here.
    static Player* PlayerOfTile(u32 i)
    {
        const TileCar* t = World_GetTileCar(i);
        const Thing* car = t ? t->car.get() : nullptr;
        return car ? car->player.get() : nullptr;
    }
    // Matches the whole recorded text. A call recorded with its arguments needs a prefix test
    // instead, as in Created.
    static int Calls(const std::string& what)
    {
        int n = 0;
        for (const std::string& c : StandIn_Calls())
            n += c == what;
        return n;
    }
    static u32 CV(s32 n, u32 a = 0) { return GameSettings_GetCodeVariable(n, a); }
    // A name of another form is reported as a failure and gives -1. The player must not be null.
    static s32 AINumber(const Player* p)
    {
        int n = -1;
        EXPECT_EQ(std::sscanf(p->name, "AI %d", &n), 1) << p->name;
        return n;
    }

    std::unique_ptr<WorldRecords> world_;
    std::vector<std::unique_ptr<TestEnv::CarInfoBuilder>> cars_;
    // True from a successful StateGamePlay_Init to the shutdown. Tests that call either one
    // directly must set it by hand, or TearDown would leave twice or not at all.
    bool entered_ = false;
    TestEnv::DataFolder data_;
};

TEST_F(GamePlay, ProcessListInOrderWithWhatRunsWhilePaused)
{
    // whilePaused is compared with the PROCESS_ACTIVE flag, and renders with whether the process
    // has a non-zero arg.
    struct Want {
        const char* name;
        bool whilePaused;
        bool renders;
    };
    // Rows are compared by index, so their order is part of what is tested.
    static const Want kWant[] = {
        {"TimeHandler", true, false},  {"ForceFeedback", true, false}, {"Input", true, false},
        {"Player", false, true},       {"Interface", true, true},      {"ThingManager", true, true},
        {"World", false, true},        {"Particle", false, true},      {"Trail", false, true},
        {"Light", false, true},        {"Flash", false, true},         {"Corona", false, true},
        {"Shader", false, false},      {"Line", false, true},          {"SoundManager", true, false},
        {"LensFlare", false, true},    {"Game Rules", false, false},   {"Triggers", true, false},
        {"Actions", false, false},     {"Timers", false, false},       {"VertexColorSeq", false, false},
        {"BulletHoles", false, true},  {"Timer", false, false},        {"Lid Handler", true, false},
    };
    Enter();
    // An ASSERT, because the loop below indexes the process list by the length of kWant.
    ASSERT_EQ(g_processManager.count, std::size(kWant));
    for (u32 i = 0; i < std::size(kWant); i++) {
        const Process& p = g_processManager.processes[i];
        SCOPED_TRACE(kWant[i].name);
        EXPECT_STREQ(p.name, kWant[i].name);
        EXPECT_EQ((p.flags & PROCESS_ACTIVE) != 0, kWant[i].whilePaused);
        EXPECT_EQ(p.arg != 0, kWant[i].renders);
    }
    // Index 15 is the LensFlare row of kWant. A process added before it moves this number too.
    EXPECT_EQ(g_processManager.processes[15].update, 0u) << "lens flares only draw";
}

TEST_F(GamePlay, SplitScreenAndOneCameraPerPersonOnTheirView)
{
    struct Case {
        u32 humans;
        s32 format; // 0: no split set
    };
    static const Case kCases[] = {{1, 0}, {2, 2}, {3, 4}, {4, 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.humans);
        NewWorld();
        // People and computer drivers alternate, so a view or camera handed out by place instead
        // of by person would show up. With 3 people the places have ports 1, 9, 2, 9, 3, 9.
        for (u32 i = 0; i < c.humans; i++) {
            AddCar(u8(i + 1));
            AddCar(AI_PORT);
        }
        Enter();
        EXPECT_EQ(ViewManager_GetViewFormat(), c.format);
        EXPECT_EQ(CameraManager_GetActiveCameras(), c.humans) << "computer drivers get no camera";
        for (u32 i = 0; i < c.humans; i++) {
            // With 3 people and i = 0 this is Human(2), the oldest, who has port 1 and so view 1.
            Player* p = Human(c.humans - 1 - i); // the newest first: port humans - i
            ASSERT_NE(p, nullptr);
            // Holds for one person as well: the player's view number is 1 even though the camera
            // is then found in view 0.
            EXPECT_EQ(p->view, s32(i + 1));
            Camera* cam = CameraManager_GetCameraFromPlayer(p);
            ASSERT_NE(cam, nullptr);
            if (c.humans == 1) {
                // Full screen: view 0 keeps the first camera, which is this one.
                EXPECT_EQ(m_Views[0], cam);
                EXPECT_EQ(g_CurrentViews, 1u);
            } else {
                EXPECT_EQ(m_Views[s32(i + 1)], cam);
                // Bit n stands for view n. With 3 people bits 1, 2 and 3 must be set and, by the
                // check after the loop, bit 0 clear.
                EXPECT_TRUE(g_CurrentViews & (1u << (i + 1)));
            }
        }
        if (c.humans > 1) {
            EXPECT_FALSE(g_CurrentViews & 1u) << "view 0 is not drawn in split screen";
        }
        Leave();
    }
}

TEST_F(GamePlay, NamesByPortAndComputerNumbersThatKeepCounting)
{
    // The places are out of port order on purpose: tile 0 has port 3 and tile 2 has port 1, so
    // numbering by place and numbering by port give different answers.
    AddCar(3);
    AddCar(AI_PORT);
    AddCar(1);
    AddCar(AI_PORT + 1);
    Enter();
    ASSERT_NE(Human(1), nullptr);
    EXPECT_STREQ(Human(0)->name, "Player 1") << "the newest first";
    EXPECT_STREQ(Human(1)->name, "Player 3");
    // Views go by port, not by the order of the start places.
    EXPECT_EQ(Human(0)->view, 1);
    // The view is the person's rank among the ports in use, not the port itself: port 3 gets view
    // 2.
    EXPECT_EQ(Human(1)->view, 2);
    // Read and not assumed, because earlier tests in the process have moved the count on. If it is
    // 5 here, the other driver is 6, and the second entry gives 7 and 8.
    const s32 first = AINumber(PlayerOfTile(1));
    EXPECT_EQ(AINumber(PlayerOfTile(3)), first + 1);
    // A computer driver does not keep its place's port, which was 9.
    EXPECT_EQ(PlayerOfTile(1)->port, -1);

    Leave();
    Enter();
    EXPECT_EQ(AINumber(PlayerOfTile(1)), first + 2) << "the count is not reset between levels";
    EXPECT_EQ(AINumber(PlayerOfTile(3)), first + 3);
}

TEST_F(GamePlay, ComputerDriverScriptByDifficulty)
{
    // tile holds the start place's four scripts and car the four of its car record, both indexed
    // by difficulty. want is the handle the driver should end up with, 0 for none.
    struct Case {
        const char* what;
        s32 difficulty;
        u32 tile[4];
        u32 car[4];
        u32 want;
    };
    // Each number tells its source: 0x1n is the place's script n and 0x2n the car's. In the third
    // row the car's own entry for difficulty 2 is set to 0x22, yet 0x21 wins, because an unset
    // first entry sends the choice to the first one that is set.
    static const Case kCases[] = {
        {"the start place's own", 1, {0, 0x11, 0, 0}, {0x20, 0x21, 0x22, 0x23}, 0x11},
        {"the car's for the difficulty", 2, {0x10, 0x11, 0, 0x13}, {0x20, 0x21, 0x22, 0x23}, 0x22},
        {"car's first unset: its first set one", 2, {}, {0, 0x21, 0x22, 0x23}, 0x21},
        {"car's for the difficulty unset", 3, {}, {0x20, 0x21, 0x22, 0}, 0x20},
        {"other difficulty: tile ignored", 7, {0x10, 0x11, 0x12, 0x13}, {0, 0, 0x22, 0x23}, 0x22},
        {"none anywhere", 0, {}, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        NewWorld();
        // Has to be set before Enter, as the script is checked straight after entry with no frame
        // run.
        g_generalGameSettings.difficulty = c.difficulty;
        TileCar& t = AddCar(AI_PORT);
        for (u32 i = 0; i < 4; i++) {
            t.scripts[i].v = c.tile[i];
            // Writes through the handle into the record AddCar has just built. Each case has its
            // own record, so nothing carries over from the case before.
            t.info->aiScripts[i].v = c.car[i];
        }
        Enter();
        ASSERT_NE(PlayerOfTile(0), nullptr);
        EXPECT_EQ(PlayerOfTile(0)->aiScript, c.want);
        // Holds the car record's handle in each case, even where the chosen script is the place's
        // own.
        EXPECT_EQ(PlayerOfTile(0)->aiScripts, World_GetTileCar(0)->info.v);
        Leave();
    }
    g_generalGameSettings.difficulty = 0;
}

TEST_F(GamePlay, StartPlacesTheLevelCannotFillAreLeftWithoutACar)
{
    AddCar(1).info.v = 0;                     // no car record
    TileCar& waiting = AddCar(AI_PORT);     // spawned later by the scripts
    waiting.dynamic = 1;
    AddCar(2).dynamic = 1;                  // a person's place is never left waiting
    AddCar(AI_PORT + 1);                    // no room left for its car
    // A crowded level: as the person's place is filled, the car pool has one
    // slot left, so the computer place after it finds none.
    StandIn_SetCallHook([](const std::string& call) {
        // The hook sees the call as text. People are named "Player n" and computer drivers "AI n",
        // so this prefix picks out the person's place. The one slot left then goes to the person's
        // own car.
        if (call.rfind("Player_SetName(Player ", 0) == 0)
            TestEnv::SpendPool(THING_CAR, 1);
    });
    Enter();
    // Removed as soon as the level is filled, so later name calls do not touch the car pool.
    StandIn_SetCallHook(nullptr);
    // The person and the computer driver without a car. The place without a record and the waiting
    // place make no player at all.
    EXPECT_EQ(PlayerManager_PlayerCount(), 2u);
    EXPECT_EQ(World_GetTileCar(0)->car.v, 0u);
    EXPECT_EQ(World_GetTileCar(1)->car.v, 0u);
    const TileCar* person = World_GetTileCar(2);
    ASSERT_NE(person->car.v, 0u);
    // Was set to 1 above, so filling the place has cleared it.
    EXPECT_EQ(person->dynamic, 0);
    const Thing* car = person->car.get();
    EXPECT_EQ(car->trigger, WorldRecords::Handle(person));
    EXPECT_EQ(Human(0)->tileCar, WorldRecords::Handle(person));
    // The computer driver exists without a car, still tied to its place.
    const TileCar* last = World_GetTileCar(3);
    EXPECT_EQ(last->car.v, 0u);
    // PlayerOfTile cannot find this driver, as it goes through the car.
    const Player* ai = PlayerManager_GetPlayerByIndex(0);
    ASSERT_NE(ai, nullptr);
    EXPECT_FALSE(Player_IsHuman(ai)) << "the newest player comes first";
    EXPECT_EQ(ai->vehicle.v, 0u);
    EXPECT_EQ(ai->tileCar, WorldRecords::Handle(last));
    // Two calls for four places, although only one of the places got a car.
    EXPECT_EQ(Calls("ActionVehicleChangeMode"), 2);
}

TEST_F(GamePlay, WithoutACollisionRecordTheGridTakesTheDefaultBox)
{
    // Opened before the first entry and kept for both halves, so each count covers the test so
    // far.
    TestEnv::LogCapture log;
    world_->hasCollision = false;
    AddCar(1);
    Enter();
    EXPECT_EQ(log.Count("play: the world has no collision record"), 1);
    Leave();

    // Nor with no world at all.
    NewWorld();
    // Called directly because Enter would install the new world, and this half needs none.
    ASSERT_EQ(StateGamePlay_Init(STATE_PROGRESSION_MANAGER), 1);
    entered_ = true;
    EXPECT_EQ(log.Count("play: no world is loaded"), 1);
    EXPECT_EQ(PlayerManager_PlayerCount(), 0u);
}

// Play as a demo. Code variable 408 is set after the base SetUp, which runs GameSetting_Init, and
// before a test enters. Entry then finds it on and gives the people's places to computer drivers
// too.
class DemoPlay : public GamePlay {
protected:
    void SetUp() override
    {
        GamePlay::SetUp();
        GameSettings_SetCodeVariable(408, 0, 1);
    }
    void TearDown() override
    {
        GameSettings_SetCodeVariable(408, 0, 0);
        GamePlay::TearDown();
    }
};

TEST_F(DemoPlay, EveryStartPlaceIsComputerDrivenAndPeoplesPlacesGetViews)
{
    AddCar(1);
    AddCar(AI_PORT);
    AddCar(2);
    Enter();
    // The places with ports 1 and 2 have no human player either, yet below they still get a view
    // and a camera each.
    EXPECT_EQ(Human(0), nullptr);
    ASSERT_EQ(PlayerManager_PlayerCount(), 3u);
    EXPECT_EQ(ViewManager_GetViewFormat(), 2);
    EXPECT_EQ(CameraManager_GetActiveCameras(), 2u);
    EXPECT_EQ(PlayerOfTile(0)->view, 1);
    EXPECT_EQ(PlayerOfTile(2)->view, 2);
    EXPECT_EQ(m_Views[1], CameraManager_GetCameraFromPlayer(PlayerOfTile(0)));
    EXPECT_EQ(m_Views[2], CameraManager_GetCameraFromPlayer(PlayerOfTile(2)));
    EXPECT_EQ(PlayerOfTile(1)->view, 0);

    // Without a master control record the demo lasts 60 ms, and the wrapped
    // switch time moves every player's camera choice on the first frame.
    EXPECT_EQ(g_DemoModeCounter, 60u);
    // Unsigned arithmetic: 60 - 10000 wraps to 4294957356. The counter runs down from 60, so it is
    // already below the switch time on the first frame.
    EXPECT_EQ(g_DemoModeSwitchCameraTime, 60u - 10000u);
    Frame();
    // The newest player first.
    const u8 first = PlayerOfTile(2)->cameraIndex;
    // The camera numbers run on from player to player. The cast keeps the sum in the field's eight
    // bits: after 255 comes 0, not 256.
    EXPECT_EQ(PlayerOfTile(1)->cameraIndex, u8(first + 1));
    EXPECT_EQ(PlayerOfTile(0)->cameraIndex, u8(first + 2));
    // The next switch time stops at 0 instead of wrapping again, so the cameras do not move on
    // each frame.
    EXPECT_EQ(g_DemoModeSwitchCameraTime, 0u);

    // Starts with the length of the frame already run above.
    u32 elapsed = u32(g_iDeltaTimeMS);
    // The limit of 100 ends the loop even if frames measure 0 ms. With 16 ms frames elapsed goes
    // 16, 32, 48, 64, and the demo must have ended by the fourth, before the ASSERT sees 64.
    for (int frames = 0; frames < 100 && !g_bExitStateGamePlay; frames++) {
        ASSERT_LT(elapsed, 60u) << "still playing after 60 ms";
        Frame();
        elapsed += u32(g_iDeltaTimeMS);
    }
    EXPECT_GE(elapsed, 60u);
    EXPECT_EQ(g_DemoModeCounter, 0u);
    EXPECT_EQ(StateManager_QueuedState(), STATE_GAME_MANAGER);
}

TEST_F(DemoPlay, ALoneCameraFollowsTheNextPlayerAndAnyKeyEndsTheDemo)
{
    AddCar(1);
    AddCar(AI_PORT);
    AddCar(AI_PORT + 1);
    Enter();
    ASSERT_EQ(CameraManager_GetActiveCameras(), 1u);
    Camera* cam = CameraManager_GetCameraByIndex(0);
    EXPECT_EQ(cam->player.v, WorldRecords::Handle(PlayerOfTile(0)));
    // Made by hand so there is a display to lose when the camera moves away from this player.
    PlayerOfTile(0)->interfaceIndex = InterfaceManager_Create(ScriptBuilder::SmallScreen(), nullptr, nullptr);

    // Far from its end, so the demo does not run out during the test. The camera switch time of 0
    // keeps the other timer out of the way.
    g_DemoModeCounter = 100000;
    g_DemoModeSwitchVehicleTime = 100000; // any frame time passes it
    g_DemoModeSwitchCameraTime = 0;
    Frame();
    // The followed player goes from index 2 to index 1, and later to 2 and then 0. The turn
    // therefore has its own count and does not step on from the player followed at the start.
    EXPECT_EQ(cam->player.v, WorldRecords::Handle(PlayerOfTile(1)));
    EXPECT_EQ(PlayerOfTile(0)->interfaceIndex, -1) << "the heads-up display goes with the camera";
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
    // Counted from the counter after the frame: a 16 ms frame leaves 99984, and the next switch is
    // due at 91984.
    EXPECT_EQ(g_DemoModeSwitchVehicleTime, g_DemoModeCounter - 8000);
    Frame();
    EXPECT_EQ(cam->player.v, WorldRecords::Handle(PlayerOfTile(1))) << "not before 8 s have passed";
    // On along the players, the newest first: tile 1's (index 1), tile 0's, tile 2's (index 0).
    for (u32 want : {0u, 2u}) {
        // Equal to the counter now, so the next frame takes the counter below it without 8 s of
        // frames.
        g_DemoModeSwitchVehicleTime = g_DemoModeCounter;
        Frame();
        EXPECT_EQ(cam->player.v, WorldRecords::Handle(PlayerOfTile(want)));
    }
    EXPECT_FALSE(g_bExitStateGamePlay);

    // Pads count from 0, so this is the fourth controller, which belongs to no place in this
    // level.
    TestPads::Press(3, INPUT_KEY_R);
    Frame();
    EXPECT_TRUE(g_bExitStateGamePlay);
    EXPECT_EQ(StateManager_QueuedState(), STATE_GAME_MANAGER);
}

// Two people and one computer driver, described but not entered, so a test can still add the pause
// interface or go online before Enter.
class PausePlay : public GamePlay {
protected:
    void SetUp() override
    {
        GamePlay::SetUp();
        AddCar(1);
        AddCar(2);
        AddCar(AI_PORT);
    }
    // The pad the open pause menu listens to; -100 when none is open.
    static s32 PauseInput()
    {
        const u32 menu = Port_PtrToHandle(ScriptBuilder::SmallScreen(9));
        // A slot with a count of 0 is skipped, so a released menu is not found by a header left in
        // it. The -100 returned otherwise differs from the inputs the tests expect, which are -2,
        // 0 and 1.
        for (const Interface& im : g_interface)
            if (im.count && im.header.v == menu)
                return im.input;
        return -100;
    }
    // Counts interface creations of any kind since the record began, so tests compare two
    // readings.
    static s32 Created()
    {
        s32 n = 0;
        for (const std::string& c : StandIn_Calls())
            n += c.rfind("InterfaceManager_Create", 0) == 0;
        return n;
    }
};

TEST_F(PausePlay, WhatPausesPlay)
{
    struct Case {
        const char* what;
        bool pauseInterface;
        bool pauseEnabled;
        s32 startPad;    // -1 none
        u32 pluggedIn;   // a bit per controller port
        bool stopInput;  // the disc-message screen holds the game
        bool paused;
        u32 pauseInput;  // code variable 213 after the frame
        s32 menuInput;   // the pause interface's input
    };
    // Code variable 213 holds the pad plus one, with 0 for none: pad 1 gives 2. In 0b1101 bit 1 is
    // clear, so it is that same pad 1 that is pulled, and the menu's input is then -2. The last
    // column is checked only in rows that pause.
    static const Case kCases[] = {
        {"START", true, true, 1, 15, false, true, 2, 1},
        {"START without a pause interface", false, true, 1, 15, false, false, 0, 0},
        {"START with pausing off", true, false, 1, 15, false, false, 0, 0},
        {"a pulled controller", true, true, -1, 0b1101, false, true, 2, -2},
        {"a pulled controller with pausing off", true, false, -1, 0b1101, false, false, 0, 0},
        {"the disc message", true, true, -1, 15, true, true, 1, 0},
        {"the disc message ignores START", true, true, 1, 15, true, true, 1, 0},
        {"nothing", true, true, -1, 15, false, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The cases share one world, so an interface set by the row before has to be removed.
        world_->gameData.pauseInterface = {};
        if (c.pauseInterface)
            AddPauseInterface();
        Enter();
        // Set after Enter in each case, since leaving play turns 411 back on.
        GameSettings_SetCodeVariable(411, 0, c.pauseEnabled);
        GameSettings_SetCodeVariable(213, 0, 0);
        TestPads::SetPluggedIn(c.pluggedIn);
        g_StopInput = c.stopInput;
        if (c.startPad >= 0)
            TestPads::Press(c.startPad, INPUT_KEY_START);
        const s32 createdBefore = Created();
        Frame();
        EXPECT_EQ(g_pauseState, s32(c.paused));
        EXPECT_EQ(g_bFreezeWorld, u8(c.paused));
        EXPECT_EQ(CV(213), c.pauseInput);
        EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), u32(c.paused));
        if (c.paused) {
            EXPECT_EQ(Created(), createdBefore + 1);
            EXPECT_EQ(PauseInput(), c.menuInput);
        }
        // The pads, the interfaces and the pause state outlive the case, so they are put back by
        // hand before the next row starts.
        g_StopInput = 0;
        TestPads::SetPluggedIn(15);
        TestPads::Retrace(); // lets a pressed key go
        Input_Heartbeat();
        InterfaceManager_ReleaseAllInterfaces();
        GamePlay_SetPaused(0);
        Leave();
        EXPECT_EQ(CV(411), 1u) << "leaving play allows pausing again";
    }
}

TEST_F(PausePlay, APulledControllerRebuildsTheMenuOnceAndTheMenuResumes)
{
    AddPauseInterface();
    Enter();
    TestPads::Press(0, INPUT_KEY_START);
    Frame();
    ASSERT_EQ(g_pauseState, 1);
    // The readings below are relative to this: one more menu for the first pull and one more for
    // the second.
    const s32 menu = Created();
    EXPECT_EQ(PauseInput(), 0);
    Frame();
    EXPECT_EQ(Created(), menu) << "a held pause makes no second menu";

    TestPads::SetPluggedIn(0b1101);
    Frame();
    EXPECT_EQ(Created(), menu + 1);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u) << "the old menu is released";
    EXPECT_EQ(PauseInput(), -2);
    EXPECT_EQ(CV(213), 1u) << "the menu still answers the pad that opened it";
    Frame();
    EXPECT_EQ(Created(), menu + 1) << "once per pull";

    TestPads::SetPluggedIn(15);
    Frame();
    // The menu listens to pad 0 again without being rebuilt: the count goes from menu + 1 only to
    // menu + 2, and the second pull accounts for that one.
    EXPECT_EQ(PauseInput(), 0);
    TestPads::SetPluggedIn(0b1101);
    Frame();
    EXPECT_EQ(Created(), menu + 2) << "a new pull after a quiet frame";
    TestPads::SetPluggedIn(15);

    // 3 is the request to resume that a menu leaves. The next frame acts on it and sets it back to
    // 0.
    g_gamePlayCallback = 3;
    Frame();
    EXPECT_EQ(g_gamePlayCallback, 0);
    EXPECT_EQ(g_pauseState, 0);
    EXPECT_EQ(g_bFreezeWorld, 0);
    EXPECT_EQ(CV(213), 0u);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
}

TEST_F(PausePlay, ThePauseActionPausesAndResumes)
{
    Enter();
    struct Case {
        s32 data;
        s32 paused;
    };
    // 9 arrives when play is already paused and 0 when it is already running, so repeating either
    // must change nothing.
    static const Case kCases[] = {{7, 1}, {9, 1}, {8, 0}, {0, 0}};
    g_gamePlayCallback = 3;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.data);
        s32 data[1] = {c.data};
        EXPECT_EQ(ActionPauseGame(data), 1);
        EXPECT_EQ(g_pauseState, c.paused);
        EXPECT_EQ(g_bFreezeWorld, u8(c.paused));
    }
    EXPECT_EQ(g_gamePlayCallback, 0) << "a resume clears a pending menu resume";
    // Of the two resumes only the first resets the controls. The one with data 0 finds play
    // running and adds no calls.
    EXPECT_EQ(Calls("PlayerHuman_SetDefaultControls"), 2 + 2 + 2)
        << "each person's own start, the entry, then the resume, each for both people";
}

// Quitting from the pause menu resumes what the pause stopped; leaving unpaused resumes nothing.
TEST_F(PausePlay, LeavingWhilePausedResumesWhatThePauseStopped)
{
    const char* stopped[] = {"CameraManager_Pause", "SoundManager_Pause"};
    // The paused round comes first, so the second round also shows that no pause is carried into a
    // new entry.
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        Enter();
        if (paused)
            GamePlay_SetPaused(1);
        // Read after the pause, because pausing and resuming are recorded under the same name. The
        // difference is then what the shutdown alone did.
        int before[2];
        for (int i = 0; i < 2; i++)
            before[i] = Calls(stopped[i]);
        // Not Leave, which would clear g_pauseState itself and so hide whether the shutdown does.
        EXPECT_EQ(StateGamePlay_Shutdown(STATE_TITLE_SCREEN), 1);
        entered_ = false;
        EXPECT_EQ(g_pauseState, 0);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(Calls(stopped[i]) - before[i], paused ? 1 : 0) << stopped[i];
    }
}

TEST_F(PausePlay, OnlineViewOneStaysWholeAndTheMenuOpensOverARunningGame)
{
    // Has to come before Enter, which decides the cameras and the split.
    StandIn_SetOnline(1);
    AddPauseInterface();
    Enter();
    EXPECT_EQ(ViewManager_GetViewFormat(), 0) << "no split online";
    // This machine drives port 1; port 2's car is a remote copy.
    EXPECT_EQ(CameraManager_GetActiveCameras(), 1u) << "no camera for a remote car";
    // Human counts from the newest, so index 1 is the first place added, port 1.
    EXPECT_NE(CameraManager_GetCameraFromPlayer(Human(1)), nullptr) << "port 1's";
    EXPECT_EQ(CameraManager_GetCameraFromPlayer(Human(0)), nullptr) << "port 2's";
    EXPECT_FALSE(g_CurrentViews & (1u << 1)) << "view one stays whole";
    EXPECT_FALSE(g_CurrentViews & (1u << 2));

    TestPads::Press(1, INPUT_KEY_START);
    Frame();
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u) << "only the local pad plays online";
    TestPads::Press(0, INPUT_KEY_START);
    Frame();
    // Online, play goes on behind the menu: the open menu is kept in its own flag and neither
    // pause variable is set.
    EXPECT_EQ(g_pauseState, 0);
    EXPECT_EQ(g_bFreezeWorld, 0);
    EXPECT_EQ(Port_OnlineMenuOpen(), 1);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u);
    EXPECT_EQ(CV(213), 1u);
    EXPECT_EQ(PauseInput(), 0);
    // A frame between the two presses lets the key go, so the second START counts as a new press.
    Frame();
    TestPads::Press(0, INPUT_KEY_START);
    Frame();
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u) << "one menu while it is open";

    // The same request that resumes a paused game offline closes the online menu here.
    g_gamePlayCallback = 3;
    Frame();
    EXPECT_EQ(Port_OnlineMenuOpen(), 0);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
}

TEST_F(GamePlay, AnExitIsQueuedOnlyOnceTheLoadingThreadIsIdle)
{
    AddCar(1);
    Enter();
    ExitStateGamePlay(STATE_PROGRESSION_MANAGER);
    // No real thread runs. The flag alone is enough to hold the exit back.
    g_bLoadingThreadRunning = 1;
    Frame();
    // -1 means that no state is queued.
    EXPECT_EQ(StateManager_QueuedState(), -1);
    EXPECT_TRUE(g_bExitStateGamePlay) << "the request waits";
    g_bLoadingThreadRunning = 0;
    Frame();
    EXPECT_EQ(StateManager_QueuedState(), STATE_PROGRESSION_MANAGER);
}

// What the load saw of the exit when it got to run.
bool s_triggersPausedDuringLoad;
u8 s_timeShiftDuringLoad;

// Stands in for the end of a load. It copies what it sees first, then lowers the running flag,
// which the exit is waiting on, before it ends the thread.
void* FinishLoad(void*)
{
    s_triggersPausedDuringLoad = Trigger_IsTACSystemPaused() != 0;
    s_timeShiftDuringLoad = g_iTimeShift;
    g_bLoadingThreadRunning = 0;
    EndThread();
    return nullptr;
}

TEST_F(GamePlay, LeavingWaitsForTheLoadingThreadBeforeUnloading)
{
    AddCar(1);
    Enter();
    // These values are the opposite of what leaving must restore, so the checks at the end cannot
    // pass on values that were right all along.
    GameSettings_SetCodeVariable(411, 0, 0);
    g_bFreezeWorld = 1;
    g_iTimeShift = 1;
    // Reset to what FinishLoad must not find, so the checks below fail if it never ran.
    s_triggersPausedDuringLoad = false;
    s_timeShiftDuringLoad = 0;
    // Raised before the thread is started, as FinishLoad is what lowers it again.
    g_bLoadingThreadRunning = 1;
    RunThread(FinishLoad);
    Leave();
    EXPECT_EQ(IsLoadingThreadRunning(), 0);
    // It ran in the exit's wait: after the scripts stopped, before any tear-down or frame.
    EXPECT_TRUE(s_triggersPausedDuringLoad);
    // Still the value set above, so the exit had not yet reset the time shift when the load ran.
    // The next check shows it reset afterwards.
    EXPECT_EQ(s_timeShiftDuringLoad, 1);
    EXPECT_EQ(g_iTimeShift, 0);
    // The world is unloaded only after the wait, so a load still running does not lose it half
    // way.
    EXPECT_EQ(g_worldData.world.v, 0u);
    EXPECT_EQ(ViewManager_GetViewFormat(), 1);
    EXPECT_EQ(CV(411), 1u);
    EXPECT_EQ(g_bFreezeWorld, 0);
    EXPECT_EQ(Trigger_IsTACSystemPaused(), 0);
}

} // namespace
