// game_rules.cpp -- the rounds of a versus match: when a round ends and who
// won it, the per-port scores the scripts read, the round triggers, and the
// reset that starts the next round.
#include <algorithm>

#include "car_records.h"
#include "component_watch.h"
#include "components.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "math3d.h"
#include "script_values.h"
#include "state.h"
#include "thing_manager.h"
#include "trigger.h"
#include "ai.h"

using namespace CarRec;

// Decides when a versus round ends, scores it through the code variables and sets up the next one.
// GameRules_Init prepares the match; from then on the heartbeat looks for a forced end, a timer at
// zero or a reached target. It tells online play first and then scores the round, which leads to
// the end of the match or to the round triggers. This flag is raised in both cases and stops
// further checks until GameRules_ResetRound or a new init clears it.
u8 g_bWaitingForRoundReset;

namespace {

// Code variables of the rules.
constexpr s32 CV_ROUND_CHECK = 300;
constexpr s32 CV_VERSUS_MODE = 301;
constexpr s32 CV_ROUND_TIME = 302;
constexpr s32 CV_KILL_TARGET = 303;
constexpr s32 CV_POINT_TARGET = 304;
constexpr s32 CV_NUM_ROUNDS = 305;
constexpr s32 CV_USE_WINS = 306;
constexpr s32 CV_JETTISON = 309;
constexpr s32 CV_CURRENT_ROUND = 400;
constexpr s32 CV_WINS = 401;
constexpr s32 CV_STUNT_POINTS = 402;
constexpr s32 CV_KILLS = 403;
constexpr s32 CV_WINNER = 404;
constexpr s32 CV_ROUNDS_COMPLETE = 407;
constexpr s32 CV_DEMO = 408;

constexpr u8 kRoundTimerType = 12;
constexpr u32 kSavedActions = 100;
constexpr s32 kDemoState = 12;
constexpr u32 kAttackDelayMs = 8000;
constexpr f32 kTileLift = 10.0f;
constexpr u8 kMotionSlavesOfDamage = 2;

// A forced end waiting for the heartbeat, which clears it as it takes it up; g_playerNumThatWon
// then holds the winning port, or -1 to let the scores decide.
u8 g_bRoundEnd;
s32 g_playerNumThatWon = 1;
// Set by the init and cleared by the first heartbeat that runs with round checks on, so computer
// ports are numbered once per match.
u8 g_bInit;
u32 g_pTimer; // handle of the round timer's WorldTimer; 0 none
s32 g_savedActions[kSavedActions];
// Wins needed to end the match; -1 means it is read from the code variable at the next check.
s32 s_requiredNumWins = -1;

u32 Cv(s32 number, u32 arg = 0) { return GameSettings_GetCodeVariable(number, arg); }
void SetCv(s32 number, u32 arg, u32 value) { GameSettings_SetCodeVariable(number, arg, value); }

// The per-port variables hold ports 1 to the online count only.
bool PortInRange(s32 port) { return port >= 1 && port <= Port_OnlineHumanPorts(); }

// Visits the players in list order and skips empty entries. A return inside the callback ends only
// that player's turn, not the walk, so callbacks that want the first match must remember that they
// have one.
template <class Each> void ForEachActive(Each each)
{
    for (u32 i = 0; i < PlayerManager_PlayerCount(); i++)
        if (Player* p = PlayerManager_GetPlayerByIndex(i))
            each(p);
}

WorldTimer* Timer() { return g_pTimer ? World_Table<WorldTimer>(g_pTimer, 1) : nullptr; }

WorldTimer* FirstTimerOfType(u8 type)
{
    const World* w = g_worldData.world.get();
    const u32* slots = w ? World_Table<const u32>(w->timers, w->numTimers) : nullptr;
    for (u32 i = 0; slots && i < w->numTimers; i++)
        if (WorldTimer* t = World_Table<WorldTimer>(slots[i], 1); t && t->type == type)
            return t;
    return nullptr;
}

// Keeps the modes as they stand at the start of the match in defMode and marks the items as not
// spawned. It has to run before play changes any mode, or the changed one would be taken for the
// default.
void RecordQuadDefaults()
{
    u32 numQuads = 0;
    WorldQuad* quads = World_GetQuads(&numQuads);
    for (u32 q = 0; quads && q < numQuads; q++) {
        QuadContents* c = World_Table<QuadContents>(quads[q].contents, 1);
        if (!c)
            continue;
        QuadFxPoint* fx = World_Table<QuadFxPoint>(c->fxPoints, c->numFxPoints);
        for (u32 i = 0; fx && i < c->numFxPoints; i++)
            fx[i].defMode = u8(fx[i].mode);
        QuadInstance* inst = World_Table<QuadInstance>(c->instances, c->numInstances);
        for (u32 i = 0; inst && i < c->numInstances; i++)
            inst[i].defMode = u8(inst[i].mode);
        QuadItem* items = World_Table<QuadItem>(c->items, c->numItems);
        for (u32 i = 0; items && i < c->numItems; i++) {
            items[i].defMode = u8(items[i].mode);
            items[i].spawned = 0;
        }
    }
}

// Computer players placed above the people's ports take the free ones, once per match.
// A port is unsigned: a computer's own port, -1, lies above them all, so it is numbered too.
void NumberComputerPorts()
{
    // Bit n stands for port n. People on ports 1 and 2 give binary 110, so the first computer
    // player gets port 3 and the next one port 4; the limit of 31 keeps the shift within the word.
    u32 used = 0;
    ForEachActive([&](Player* p) {
        if (Player_IsHuman(p) && p->port >= 1 && p->port <= 31)
            used |= 1u << p->port;
    });
    ForEachActive([&](Player* p) {
        if (u32(p->port) <= u32(Port_OnlineHumanPorts()))
            return;
        // With ports 1 to 4 all taken the player keeps the port it had.
        for (s32 port = 1; port <= 4; port++)
            if (!(used & (1u << port))) {
                used |= 1u << port;
                p->port = port;
                return;
            }
    });
}

s32 WinnerFromScores()
{
    s32 winner = -1;
    u32 best = 0;
    ForEachActive([&](Player* p) {
        // The strict comparison gives a tie to the player earlier in the list, and a score of 0
        // never wins: when nobody has scored, the answer is -1.
        if (p->stuntPoints > best) {
            best = p->stuntPoints;
            winner = p->port;
        }
    });
    const u32 mode = Cv(CV_VERSUS_MODE);
    // In mode 2 the most kills win, but if nobody has a kill the stunt leader found above stays
    // the winner.
    if (mode == 2) {
        s32 most = 0;
        ForEachActive([&](Player* p) {
            if (p->kills > most) {
                most = p->kills;
                winner = p->port;
            }
        });
    } else if (mode == 3) {
        winner = -1;
    }
    return winner;
}

// Publishes each port's scores and sets the winner flags. With -1 no port matches, so all flags go
// to 0 and no win is added.
void Score(s32 winner)
{
    ForEachActive([&](Player* p) {
        if (!PortInRange(p->port))
            return;
        const u32 port = u32(p->port);
        SetCv(CV_STUNT_POINTS, port, p->stuntPoints);
        SetCv(CV_KILLS, port, u32(p->kills));
        if (p->port == winner) {
            SetCv(CV_WINS, port, Cv(CV_WINS, port) + 1);
            SetCv(CV_WINNER, port, 1);
        } else {
            SetCv(CV_WINNER, port, 0);
        }
    });
}

bool MatchOver()
{
    const u32 rounds = Cv(CV_NUM_ROUNDS);
    // Without the wins rule the match lasts a fixed number of rounds: with 3 rounds it is over
    // when round 3 ends. With the rule, the same variable is the number of wins a player needs.
    if (!Cv(CV_USE_WINS))
        return Cv(CV_CURRENT_ROUND) == rounds;
    // The target is kept until somebody reaches it, so changing the variable in mid-match has no
    // effect. The mask keeps it from going negative, which would read as not set.
    if (s_requiredNumWins < 0)
        s_requiredNumWins = s32(rounds & 0x7FFFFFFF);
    bool reached = false;
    ForEachActive([&](Player* p) {
        if (PortInRange(p->port) && Cv(CV_WINS, u32(p->port)) >= u32(s_requiredNumWins))
            reached = true;
    });
    if (reached)
        s_requiredNumWins = -1;
    return reached;
}

void EndMatch()
{
    // The flags of the last round are cleared before the match winners are marked, as the winner
    // of that round need not have the most wins. Totals of 2, 1 and 2 mark ports 1 and 3.
    u32 most = 0;
    ForEachActive([&](Player* p) {
        if (PortInRange(p->port)) {
            SetCv(CV_WINNER, u32(p->port), 0);
            most = std::max(most, Cv(CV_WINS, u32(p->port)));
        }
    });
    ForEachActive([&](Player* p) {
        if (PortInRange(p->port) && Cv(CV_WINS, u32(p->port)) == most)
            SetCv(CV_WINNER, u32(p->port), 1);
    });
    SetCv(CV_ROUNDS_COMPLETE, 0, 1);
    // Every player with the most wins is a winner, so with no round won all
    // of them are: the log says what that means.
    u32 winners = 0;
    ForEachActive([&](Player* p) { winners += PortInRange(p->port) && Cv(CV_WINNER, u32(p->port)); });
    if (!most)
        Port_Log("rules: all rounds complete, nobody won a round");
    else if (!Cv(CV_WINNER, 1))
        Port_Log("rules: all rounds complete, player 1 lost");
    else if (winners > 1)
        Port_Log("rules: all rounds complete, player 1 won, tied with %u more on %u wins", winners - 1, most);
    else
        Port_Log("rules: all rounds complete, player 1 won");
    g_bWaitingForRoundReset = 1;
    Trigger_GameRoundsComplete();
    if (Cv(CV_DEMO))
        StateManager_QueueChange(kDemoState);
}

void EndRound(s32 winner)
{
    // A port outside the online range has no score variables, so the round is scored as won by
    // nobody.
    if (!PortInRange(winner))
        winner = -1;
    Score(winner);
    if (MatchOver()) {
        EndMatch();
        return;
    }
    // The triggers may start the next round at once: the wait begins first.
    g_bWaitingForRoundReset = 1;
    Trigger_GameRoundXComplete();
}

void TileOrientation(const TileCar* tile, Matrix4* m, Vector4* pos)
{
    *m = g_identity;
    SetOrientation(m, tile->rotY, tile->rotX, tile->rotZ);
    *pos = Vector4{tile->pos.x, tile->pos.y + kTileLift, tile->pos.z, 1.0f};
}

Thing* NewCarOnTile(Player* player, TileCar* tile)
{
    CarAParams params{};
    Matrix4 m;
    TileOrientation(tile, &m, &params.pos);
    SubMatrixToQuaternion(&m, &params.quat);
    params.info.v = tile->info.v;
    params.player = H32<Player>::From(player);
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &params);
    if (!car)
        return nullptr;
    // The tile, the player and the car must all know each other: later resets find the car through
    // the player and its place through the tile.
    tile->car = H32<Thing>::From(car);
    Player_SetThing(player, car);
    car->trigger = Port_PtrToHandle(tile);
    return car;
}

void ResetCarPosition(Thing* thing, const TileCar* tile)
{
    CarA* car = Car(thing);
    Matrix4 m;
    Vector4 pos;
    TileOrientation(tile, &m, &pos);
    // Only the three rotation rows come from the new matrix; the position is set through pos().
    for (u32 row = 0; row < 3; row++)
        thing->mtxRows.v[row] = m.v[row];
    thing->pos() = pos;
    SubMatrixToQuaternion(&m, &thing->quat);
    // Speed, spin and gathered forces are dropped, or the car would carry its old motion on from
    // the start tile.
    thing->vel = Vector4{};
    car->angularMomentum = Vector4{};
    car->forceAccum = Vector4{};
    car->localAxis = Vector4{};
    car->rpm = 0.0f;
    car->gradeOrReverse = 0.0f;
    car->curveTableIdx = 1;
    car->navPointIndex = -1;
    car->navUpdateTimer = 1;
    ThingOp<ThingMoveFn>(thing, THING_V_MOVE)(thing);
    thing->flags |= THING_FLAG_IN_TELEPORTER;
}

void ResetPlayer(Player* player, s8 resetMotion, s8 resetPosition, bool jettison)
{
    if (PortInRange(player->port)) {
        SetCv(CV_WINNER, u32(player->port), 0);
        SetCv(CV_KILLS, u32(player->port), 0);
    }
    // The scores are cleared before the tile is looked up, so a player without a start tile still
    // begins the round at 0.
    player->kills = 0;
    player->stuntPoints = 0;
    TileCar* tile = Script_TileCar(player->tileCar);
    if (!tile)
        return;
    Thing* thing = ThingAt(player->vehicle.v);
    // A player whose vehicle is gone gets a new one on the start tile, and the resets below then
    // apply to it as well.
    if (!thing)
        thing = NewCarOnTile(player, tile);
    if (thing && thing->type == u32(THING_CAR) && Thing_IsKind(thing, g_carAVTable)) {
        CarA* car = Car(thing);
        if (resetMotion) {
            car->partVisMask = 0;
            if (const CarACollider* c = Script_CarCollider(car))
                thing->health = c->maxHealth;
            MotionState_ReleaseSlavesByType(&car->motionState, kMotionSlavesOfDamage);
        }
        if (resetPosition)
            ResetCarPosition(thing, tile);
        if (jettison)
            if (Thing* rack = FirstSlave(car->motionState, THING_RACK))
                WildCardRack_JettisonAll(rack);
    }
    if (!Player_IsHuman(player))
        AI_Car_Reset(player);
}

} // namespace

void GameRules_Init()
{
    WatchCall("GameRules_Init");
    g_bRoundEnd = 0;
    g_playerNumThatWon = 1;
    g_bWaitingForRoundReset = 0;
    g_bInit = 1;
    s_requiredNumWins = -1;
    SetCv(CV_ROUNDS_COMPLETE, 0, 0);
    SetCv(CV_CURRENT_ROUND, 0, 1);
    for (s32 port = 1; port <= Port_OnlineHumanPorts(); port++) {
        SetCv(CV_WINS, u32(port), 0);
        SetCv(CV_WINNER, u32(port), 0);
    }
    // Taken once at the start of the match; each GameRules_ResetRound puts the triggers back to
    // this state.
    Trigger_SaveActions(g_savedActions, kSavedActions);
    SetCv(CV_CURRENT_ROUND, 0, 1);
    g_pTimer = 0;
    const u32 mode = Cv(CV_VERSUS_MODE);
    if (mode == 1 || mode == 2) {
        if (WorldTimer* t = FirstTimerOfType(kRoundTimerType)) {
            t->time = f32(Cv(CV_ROUND_TIME));
            // A round time of 0 means no limit. The handle then stays 0, because the heartbeat
            // would take a timer standing at 0 for a round that has run out.
            if (t->time != 0.0f)
                g_pTimer = Port_PtrToHandle(t);
        }
    } else if (mode == 3 && Cv(CV_DEMO)) {
        const MCP* mcp = GameSettings_GetMCP();
        const MCPDemo* demo = mcp ? DataSpan_Word<MCPDemo>(mcp, mcp->demo) : nullptr;
        WorldTimer* t = demo ? FirstTimerOfType(kRoundTimerType) : nullptr;
        // The demo time is used only if the world's timer has none of its own. g_pTimer stays 0
        // here, so this timer does not end a round through the heartbeat.
        if (t && t->time == 0.0f)
            t->time = f32(demo->time);
    }
    RecordQuadDefaults();
}

void GameRules_HeartBeat()
{
    if (g_bWaitingForRoundReset || !Cv(CV_ROUND_CHECK))
        return;
    if (g_bInit) {
        NumberComputerPorts();
        g_bInit = 0;
    }
    const WorldTimer* timer = Timer();
    const u32 mode = Cv(CV_VERSUS_MODE);
    s32 winner = -1;
    s32 forced = 0;
    // A forced end goes before the timer, and the timer before the targets. The request is cleared
    // at once, so it is handled a single time even if online play holds the round back below.
    if (g_bRoundEnd) {
        g_bRoundEnd = 0;
        winner = g_playerNumThatWon;
        forced = 1;
    } else if (timer && timer->time == 0.0f) {
        // Online play is told the winner the scores give, so that a host's
        // result names it: its clients' lists may break a tie another way.
        const s32 best = WinnerFromScores();
        if (Port_OnlineRoundOver(0, best))
            return;
        EndRound(best);
        return;
    } else if (mode == 1) {
        const u32 target = Cv(CV_POINT_TARGET);
        Player* first = nullptr;
        ForEachActive([&](Player* p) {
            // When several players reach the target in the same frame, the first in the list wins.
            if (!first && p->stuntPoints >= target)
                first = p;
        });
        if (!first)
            return;
        winner = first->port;
    } else if (mode == 2) {
        const s32 target = s32(Cv(CV_KILL_TARGET));
        Player* first = nullptr;
        ForEachActive([&](Player* p) {
            if (first)
                return;
            // While nobody has reached the target, the kills are published each frame for the
            // scripts; once somebody has, Score publishes the final numbers.
            if (p->kills >= target)
                first = p;
            else if (PortInRange(p->port))
                SetCv(CV_KILLS, u32(p->port), u32(p->kills));
        });
        if (!first)
            return;
        winner = first->port;
    } else {
        return;
    }
    // Only -1 asks the scores; a port nobody holds (a peer may send anything) gives the round to nobody.
    // Asked before online play is told, for the same reason as at the time's end.
    if (forced && winner == -1)
        winner = WinnerFromScores();
    // When online play answers true, nothing is scored and the round stays open on this side.
    if (Port_OnlineRoundOver(forced, winner))
        return;
    EndRound(winner);
}

void GameRules_ForceRoundEnd(u32 number)
{
    WatchCall("GameRules_ForceRoundEnd", {number});
    // -1 leaves the winner to the scores; a port no player holds gives the round to nobody.
    bool held = false;
    ForEachActive([&](Player* p) { held = held || (PortInRange(p->port) && u32(p->port) == number); });
    if (number == u32(-1))
        Port_Log("rules: the round ends, the scores decide who wins it");
    else if (held)
        Port_Log("rules: the round ends, player %u wins it", number);
    else
        Port_Log("rules: the round ends, nobody wins it (no player %u)", number);
    g_playerNumThatWon = s32(number);
    // This only leaves a request: the round ends in the next heartbeat that is neither waiting for
    // a reset nor has its checks switched off.
    g_bRoundEnd = 1;
}

void GameRules_SetPlayerOrder(u32* order, u32 count)
{
    WatchCall("GameRules_SetPlayerOrder", {count});
    if (!order)
        return;
    ForEachActive([&](Player* p) {
        // The order lists start tiles, and a player's port is the place of its tile counted from
        // 1: the third entry gives port 3. Tile 0 never matches, so players without a tile keep
        // their port.
        for (u32 j = 0; j < count; j++)
            if (p->tileCar && p->tileCar == order[j]) {
                p->port = s32(j + 1);
                return;
            }
    });
}

void GameRules_ResetRound(s8 resetMotion, s8 resetPosition, s8 jettison)
{
    WatchCall("GameRules_ResetRound", {resetMotion, resetPosition, jettison});
    SetCv(CV_CURRENT_ROUND, 0, Cv(CV_CURRENT_ROUND) + 1);
    g_bWaitingForRoundReset = 0;
    FileStreaming_ResetQuadResources();
    Trigger_RestoreActions(g_savedActions, kSavedActions);
    InterfaceManager_ReleaseAllInterfaces();
    // There is a timer here only if GameRules_Init found one and the round time was not 0.
    if (WorldTimer* t = Timer())
        t->time = f32(Cv(CV_ROUND_TIME));
    if (Cv(CV_VERSUS_MODE) >= 3)
        g_attackDelay = kAttackDelayMs;
    // Either the caller or the code variable is enough to make the cars drop their wild cards.
    const bool drop = jettison || Cv(CV_JETTISON);
    ForEachActive([&](Player* p) { ResetPlayer(p, resetMotion, resetPosition, drop); });
}
