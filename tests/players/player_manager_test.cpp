// The player manager's pools and lists, the order of the "Player" process,
// and the computer players' queue, timers, angles and attack delay.
#include <cmath>
#include <string>
#include <vector>

#include "game_settings.h"
#include "players_fixture.h"
#include "thing.h"

namespace {

// The callbacks below are plain functions with no way to carry state, so they log into these
// globals, which SetUp clears before each test. `s_event` is the one queue entry they share.
std::vector<std::string> s_order;
std::vector<Player*> s_visits;
Player* s_leaver;
AIEvent s_event;
int s_requeues;

// Queues the same entry for each player it reads, so two readers in a frame leave one entry in the
// queue.
s8 RecordingReader(Player*)
{
    s_order.push_back("reader");
    AI_AddEvent(&s_event);
    return 1;
}
void RecordingEvent(void*) { s_order.push_back("event"); }
void RequeueingEvent(void*)
{
    s_order.push_back("event");
    // With s_requeues at 1 the first run queues the entry again and the second finds 0 and stops.
    if (s_requeues-- > 0)
        AI_AddEvent(&s_event);
}
s8 RecordingHeartbeat(Player* p)
{
    s_order.push_back("heartbeat");
    s_visits.push_back(p);
    if (p == s_leaver)
        PlayerManager_RemovePlayer(p);
    return 1;
}

class Manager : public PlayersTest {
protected:
    void SetUp() override
    {
        PlayersTest::SetUp();
        s_order.clear();
        s_visits.clear();
        s_leaver = nullptr;
        s_requeues = 0;
        s_event = AIEvent{};
        s_event.func = FnHandle(RecordingEvent);
    }
    void TearDown() override
    {
        // Online state and versus mode are put back before Reset, because Reset sets up the pools
        // and the attack delay from them.
        StandIn_SetOnline(0);
        GameSettings_SetCodeVariable(301, 0, 0);
        TestPlayers::Reset();
        PlayersTest::TearDown();
    }
    static void LoadAWorld()
    {
        // A world handle that is not null is enough to let the queue run; the world itself stays
        // empty. It is static because the handle outlives this call.
        static World world{};
        g_worldData.world = H32<World>{Port_PtrToHandle(&world)};
    }
    static AIPlayer* Ai(Player* p) { return reinterpret_cast<AIPlayer*>(p); }
};

TEST_F(Manager, HumansComeNewestFirstFromTheLastRecordDown)
{
    Player* first = PlayerManager_NewHumanPlayer();
    Player* second = PlayerManager_NewHumanPlayer();
    ASSERT_NE(second, nullptr);
    // Records are handed out from the end of the pool while the list grows at its head, so index 0
    // is the newest player and the one with the lower address.
    EXPECT_EQ(second + 1, first) << "records 3, then 2";
    EXPECT_EQ(PlayerManager_GetPlayerByIndex(0), second);
    EXPECT_EQ(PlayerManager_GetHumanPlayerByIndex(1), first);
    EXPECT_EQ(PlayerManager_GetPlayerByIndex(256), second) << "the index is taken modulo 256";
    EXPECT_EQ(PlayerManager_GetPlayerByIndex(2), nullptr);
    EXPECT_EQ(PlayerManager_GetHumanPlayerByIndex(2), nullptr);
    Player* third = PlayerManager_NewHumanPlayer();
    Player* fourth = PlayerManager_NewHumanPlayer();
    EXPECT_EQ(fourth + 3, first);
    EXPECT_EQ(third + 2, first);
    EXPECT_EQ(PlayerManager_NewHumanPlayer(), nullptr) << "four people offline";
    EXPECT_EQ(PlayerManager_PlayerHumanCount(), 4);
}

// The four people's camera choices survive the level; an online record's does not.
TEST_F(Manager, OnlineAddsFourPeopleWhoseCamerasAreNotRemembered)
{
    // Has to come before Reset, which builds the pools for the online count of eight.
    StandIn_SetOnline(1);
    TestPlayers::Reset();
    Player* people[5];
    for (u32 i = 0; i < 5; i++) {
        people[i] = PlayerManager_NewHumanPlayer();
        ASSERT_NE(people[i], nullptr) << i;
        people[i]->cameraIndex = u8(10 + i);
        PlayerManager_RememberCameraIndex(people[i]);
    }
    EXPECT_EQ(people[0], people[3] + 3) << "the four come from one pool";
    EXPECT_FALSE(people[4] >= people[3] && people[4] <= people[0]) << "the fifth is not one of the four";
    PlayerManager_Release();
    EXPECT_EQ(PlayerManager_PlayerCount(), 0);
    TestPlayers::Reset();
    for (u32 i = 0; i < 5; i++) {
        Player* p = PlayerManager_NewHumanPlayer();
        EXPECT_EQ(p, people[i]);
        EXPECT_EQ(p->cameraIndex, i < 4 ? 10 + i : 0) << i;
    }
    for (u32 i = 5; i < 8; i++)
        EXPECT_NE(PlayerManager_NewHumanPlayer(), nullptr);
    EXPECT_EQ(PlayerManager_NewHumanPlayer(), nullptr);
}

TEST_F(Manager, ComputerPlayersByKind)
{
    // Kind 0, left by the zeroing, is a car. Cars and creatures have limits of their own, four and
    // one, which makes five players at the end; refused calls add nothing.
    AIPlayerParams car{};
    car.script = 0x77;
    for (int i = 0; i < 4; i++)
        ASSERT_NE(PlayerManager_NewAIPlayer(&car), nullptr);
    EXPECT_EQ(PlayerManager_NewAIPlayer(&car), nullptr) << "a fifth car";
    EXPECT_EQ(PlayerManager_GetPlayerByIndex(0)->aiScript, 0x77u) << "its script, read as a player's";
    AIPlayerParams creature{};
    creature.kind = AI_KIND_CREATURE;
    Player* mind = PlayerManager_NewAIPlayer(&creature);
    ASSERT_NE(mind, nullptr);
    EXPECT_FALSE(Player_IsHuman(mind));
    EXPECT_EQ(PlayerManager_NewAIPlayer(&creature), nullptr);
    AIPlayerParams other{};
    other.kind = 2;
    EXPECT_EQ(PlayerManager_NewAIPlayer(&other), nullptr);
    EXPECT_EQ(PlayerManager_NewAIPlayer(nullptr), nullptr);
    EXPECT_EQ(PlayerManager_PlayerCount(), 5);
    EXPECT_EQ(PlayerManager_PlayerHumanCount(), 0);
    EXPECT_NE(PlayerManager_NewHumanPlayer(), nullptr) << "the people's records are untouched";
}

TEST_F(Manager, RemovingAndReleasing)
{
    Player* a = TestPlayers::Human(1);
    Player* b = TestPlayers::Computer();
    a->flags = b->flags = PLAYER_FLAG_CAMERA | PLAYER_FLAG_LOCKED;
    PlayerManager_ClearAllCameraFlags_PRIVATE();
    EXPECT_EQ(a->flags, PLAYER_FLAG_LOCKED);
    EXPECT_EQ(b->flags, PLAYER_FLAG_LOCKED);
    EXPECT_EQ(PlayerManager_RemovePlayer(a), 1);
    EXPECT_EQ(PlayerManager_RemovePlayer(a), 0) << "no longer active";
    EXPECT_EQ(PlayerManager_RemovePlayer(nullptr), 0);
    EXPECT_EQ(PlayerManager_GetPlayerByIndex(0), b);
    EXPECT_EQ(PlayerManager_PlayerCount(), 1);
    // A freed record is the next one handed out, so a pointer kept to a removed player may soon
    // name a new one.
    EXPECT_EQ(PlayerManager_NewHumanPlayer(), a) << "back at the front of the free list";
    PlayerManager_Release();
    EXPECT_EQ(PlayerManager_PlayerCount(), 0);
    EXPECT_EQ(PlayerManager_RemovePlayer(b), 0);
}

// Readers, then the queue (with what the readers queued), then the heartbeats;
// with no world the queue waits and the autopilot is not asked.
TEST_F(Manager, TheFrameRunsReadersThenTheQueueThenHeartbeats)
{
    Player* a = TestPlayers::Human(1);
    Player* b = TestPlayers::Human(2);
    for (Player* p : {a, b}) {
        p->controlReader = FnHandle(RecordingReader);
        p->heartbeat = FnHandle(RecordingHeartbeat);
    }
    // With no world the entry stays queued. The next frame's readers add it again to no effect, so
    // it runs once there.
    PlayerManager_Heartbeat();
    EXPECT_EQ(s_order, (std::vector<std::string>{"reader", "reader", "heartbeat", "heartbeat"}));
    EXPECT_EQ(Calls("Port_AutopilotAfterAIEvents"), 0);
    LoadAWorld();
    s_order.clear();
    PlayerManager_Heartbeat();
    EXPECT_EQ(s_order, (std::vector<std::string>{"reader", "reader", "event", "heartbeat", "heartbeat"}));
    EXPECT_EQ(Calls("Port_AutopilotAfterAIEvents"), 1);
    EXPECT_FALSE(g_AI_AsyncProcess.queued) << "the world-wide work ran";
}

TEST_F(Manager, AHeartbeatRemovingItsPlayerLetsTheNextOneRun)
{
    Player* c = TestPlayers::Human(1);
    Player* b = TestPlayers::Human(2);
    Player* a = TestPlayers::Human(3);
    for (Player* p : {a, b, c})
        p->heartbeat = FnHandle(RecordingHeartbeat);
    // Removal puts b's record on the free list, which changes its link, so the walk must fetch the
    // next player before it calls a heartbeat. Players run newest first: a, b, then c.
    s_leaver = b;
    PlayerManager_Heartbeat();
    EXPECT_EQ(s_visits, (std::vector<Player*>{a, b, c}));
    s_visits.clear();
    PlayerManager_Heartbeat();
    EXPECT_EQ(s_visits, (std::vector<Player*>{a, c}));
}

TEST_F(Manager, TheQueueIsFirstInFirstOut)
{
    // Static, so the captureless lambda can use it; the unary plus turns the lambda into a plain
    // function pointer for FnHandle.
    static std::vector<u32> s_ran;
    static u32 s_index[3] = {0, 1, 2};
    s_ran.clear();
    AIEvent e[3] = {};
    for (u32 i = 0; i < 3; i++) {
        e[i].func = FnHandle(+[](void* data) { s_ran.push_back(*static_cast<u32*>(data)); });
        e[i].data = Port_PtrToHandle(&s_index[i]);
    }
    AI_AddEvent(&e[0]);
    AI_AddEvent(&e[1]);
    AI_AddEvent(&e[0]); // already queued: stays in front
    AI_AddEvent(&e[2]);
    while (AI_ProcessEvent()) {
    }
    EXPECT_EQ(s_ran, (std::vector<u32>{0, 1, 2}));
    // Both ends must be null after the last entry: a stale tail would make the next AI_AddEvent
    // append to an entry no longer queued.
    EXPECT_EQ(gs_pAsyncEventHead, nullptr);
    EXPECT_EQ(gs_pAsyncEventTail, nullptr);
    EXPECT_FALSE(AI_ProcessEvent());
    AI_AddEvent(&e[1]);
    EXPECT_EQ(gs_pAsyncEventHead, &e[1]);
    EXPECT_EQ(gs_pAsyncEventTail, &e[1]);
    EXPECT_EQ(e[1].queued, 1);
    EXPECT_TRUE(AI_ProcessEvent());
    EXPECT_EQ(e[1].queued, 0);
}

// The flag is cleared before the work runs, so the work may queue itself again: it runs again in the same drain.
TEST_F(Manager, ASelfRequeueRunsTwiceInOneFrame)
{
    LoadAWorld();
    s_event.func = FnHandle(RequeueingEvent);
    s_requeues = 1;
    AI_AddEvent(&s_event);
    PlayerManager_Heartbeat();
    EXPECT_EQ(s_order, (std::vector<std::string>{"event", "event"}));
    EXPECT_FALSE(s_event.queued);
}

// A computer player leaving the active list takes its queued work along.
TEST_F(Manager, ARemovedPlayersEntryIsGone)
{
    LoadAWorld();
    for (bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "removed");
        s_order.clear();
        Player* first = TestPlayers::Computer();
        Player* p = TestPlayers::Computer();
        ASSERT_NE(p, nullptr);
        // The entry lies inside the player's record. If it stayed queued after the record went
        // back to its pool, the queue would run work for a player that is no longer there, or for
        // the record's next owner.
        AIEvent& own = Ai(p)->heartbeat;
        own.func = FnHandle(RecordingEvent);
        own.data = Port_PtrToHandle(p);
        AI_AddEvent(&own);
        AI_AddEvent(&s_event);
        if (release) {
            PlayerManager_Release();
        } else {
            PlayerManager_RemovePlayer(p);
            PlayerManager_RemovePlayer(first);
        }
        EXPECT_FALSE(own.queued);
        EXPECT_EQ(gs_pAsyncEventTail, &s_event);
        PlayerManager_Heartbeat();
        EXPECT_EQ(s_order, std::vector<std::string>{"event"}) << "only the other entry";
        AI_AddEvent(&own);
        EXPECT_TRUE(own.queued) << "it may be queued again";
        AI_RemoveEventsWithin(p, sizeof(AICar));
    }
}

// Computer cars hold their fire for 8 s at a round's start from versus mode 3 on.
TEST_F(Manager, TheAttackDelayByVersusMode)
{
    for (u32 mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        GameSettings_SetCodeVariable(301, 0, mode);
        g_attackDelay = 5;
        TestPlayers::Reset();
        // Reset writes the delay in mode 3 and leaves the 5 in modes 0 to 2. One 16 ms frame then
        // gives 7984, or 0 from 5, where a plain unsigned subtraction would wrap.
        EXPECT_EQ(g_attackDelay, mode > 2 ? 8000u : 5u);
        PlayerManager_Heartbeat();
        EXPECT_EQ(g_attackDelay, mode > 2 ? 8000u - 16u : 0u) << "counted down and held at 0";
    }
}

TEST_F(Manager, ALockedComputerPlayerDoesNoThinking)
{
    Player* p = TestPlayers::Computer();
    AIPlayer* ai = Ai(p);
    ai->heartbeat.func = FnHandle(RecordingEvent);
    ai->state = 2;
    // The reset leaves 1 ms on the timer, so the first unlocked heartbeat brings it to 0 and
    // queues the thinking.
    AI_Reset(p);
    EXPECT_EQ(ai->heartbeatTimer, 1u);
    p->flags = PLAYER_FLAG_LOCKED;
    // A mark: a heartbeat that runs clears it, and the locked one must not.
    p->control1C = 255;
    EXPECT_FALSE(AI_Heartbeat(p));
    EXPECT_EQ(ai->heartbeatTimer, 1u);
    EXPECT_EQ(p->control1C, 255);
    EXPECT_EQ(ai->reset, 0);
    p->flags = 0;
    EXPECT_TRUE(AI_Heartbeat(p));
    EXPECT_EQ(p->control1C, 0);
    EXPECT_EQ(ai->reset, 1) << "in play without a vehicle";
    EXPECT_EQ(ai->heartbeatTimer, 0u);
    EXPECT_TRUE(ai->heartbeat.queued);
    // Does the queued work by hand, and it is this that restarts the timer at 500. The next
    // heartbeat takes 16 off.
    AI_AsyncHeartbeat(p);
    EXPECT_EQ(ai->heartbeatTimer, 500u);
    EXPECT_TRUE(AI_Heartbeat(p));
    EXPECT_EQ(ai->heartbeatTimer, 484u);
}

TEST_F(Manager, TimersHoldAtZero)
{
    u32 t = 10;
    EXPECT_EQ(AI_UpdateTimer(&t), 0u);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(AI_UpdateTimer(&t), 0u);
    t = 17;
    EXPECT_EQ(AI_UpdateTimer(&t), 1u);
}

TEST_F(Manager, AnglesToATarget)
{
    Thing t{};
    t.mtxRows.v[0] = Vector4{1, 0, 0, 0};
    t.mtxRows.v[1] = Vector4{0, 1, 0, 0};
    t.mtxRows.v[2] = Vector4{0, 0, 1, 0};
    t.mtxRows.v[3] = Vector4{5, 2, 5, 1};
    const f32 pi = 3.14159265f;
    struct Case {
        const char* what;
        Vector4 at;
        f32 angle;
    };
    // The axes are the world's, with the origin at (5, 2, 5), and height is ignored: "ahead" lies
    // 7 higher and still gives 0. The last case is 4 aside and 4 ahead, thus pi / 4. Straight
    // above has no direction in the plane and gives pi / 2.
    static const Case kCases[] = {
        {"ahead", {5, 9, 9, 1}, 0.0f},
        {"towards the side axis", {9, 2, 5, 1}, pi / 2},
        {"the other side", {1, 2, 5, 1}, -pi / 2},
        {"behind", {5, 2, 1, 1}, pi},
        {"straight above", {5, 9, 5, 1}, pi / 2},
        {"ahead and aside", {9, -3, 9, 1}, pi / 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(AI_AngleToTarget(&t, &c.at), c.angle, 1e-5f);
    }
}

TEST_F(Manager, AnglesInRange)
{
    struct Case {
        f32 angle, center, range;
        bool in;
    };
    // Degrees, taken the short way round: 170 and -170 are 20 apart, inside 30 but outside 19, and
    // 270 counts as -90, so -80 is 10 off and -70 is 20. The edge is inside, as 10 in 0 +- 10
    // shows, and a range of 0 accepts 123, which is far from its center.
    static const Case kCases[] = {
        {170, -170, 30, true}, {170, -170, 19, false}, {123, 0, 0, true},   {-45, 90, 180, true},
        {-80, 270, 15, true},  {-70, 270, 15, false},  {10, 0, 10, true},   {10.5f, 0, 10, false},
        {-179, 179, 2, true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(AI_CheckAngleInRange(c.angle, c.center, c.range), c.in) << c.angle << " " << c.center << " " << c.range;
}

} // namespace
