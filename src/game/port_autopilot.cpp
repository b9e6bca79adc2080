// port_autopilot.cpp -- the test autopilot: player 1's car driven unattended
// by the computer drivers' path following and combat (to the objectives the
// target arrow points at, round a given route, on a tour of the world, or
// against the opponents of a battle), the run watched for the ways it goes
// wrong and the program ended on a one-line verdict; and the quadrant log.
// Online it drives this game's own car round after round: verdicts are only
// logged, the car drives on, and leaving the session's level ends the game.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ai.h"
#include "ai_car_local.h"
#include "autopilot.h"
#include "component_watch.h"
#include "components.h"
#include "game_settings.h"
#include "game_states.h"
#include "nav.h"
#include "port_state.h"
#include "script_values.h"
#include "sdk_os.h"
#include "services.h"
#include "state.h"
#include "trigger.h"
#include "world.h"

using namespace AICarLocal;

namespace {

constexpr s32 CV_CURRENT_ROUND = 400;
constexpr s32 CV_WINS = 401;
constexpr s32 CV_ROUNDS_COMPLETE = 407;

constexpr s32 KIND_OBJECTIVES = 0, KIND_TOUR = 1, KIND_ROUTE = 2, KIND_BATTLE = 3;

constexpr f32 kJump = 500.0f;        // one frame's move that only a reset by the game explains
constexpr f32 kBelowLowest = 200.0f;
constexpr f32 kReplanDist = 300.0f;  // an objective moved, or the car left its route, by more
constexpr f32 kReachSq = 80.0f * 80.0f;
constexpr f32 kTourAway = 400.0f, kQuadAway = 100.0f;
constexpr f32 kStillDist = 20.0f;
constexpr u32 kUnstickMs = 5000, kStillMs = 10000, kOffRouteMs = 3000, kFightAfterMs = 5000;
constexpr u32 kTourTries = 64;
constexpr u32 kMaxCars = 8;
constexpr s32 kMaxPorts = 8; // online; 4 offline
constexpr s32 kFreshStuckTimer = -120; // a new driver's: no jam seen yet
constexpr u32 kNoIndex = u32(-1);
constexpr size_t kPlayerPart = sizeof(AIPlayer::head); // the fields a computer player shares with Player
constexpr size_t kControlBlock = offsetof(Player, controlReader);

/** The autopilot's own computer driver: a computer car held in a nav-point state. */
struct alignas(64) Driver {
    AICar ai;
    AICarScript script; // all zero: no speed limit, no tree
    AIStateSlot slot;
    AIStateInfo info;
};

// The switches read once.
s32 s_switch = -1; // -1 not read yet, 0 off, 1 on, 2 a tour
s32 s_quadSwitch = -1;

Driver* s_drv;
AICar* s_combat;
Player* s_fighter;
u32 s_shots;
World* s_world;
s32 s_kind;
s32 s_drag;
s32 s_done;
u64 s_timeMs;
u64 s_runMs;       // milliseconds of the whole run, from its first frame: menus and loads too
bool s_drove;      // player 1's car has been driven in some world
bool s_droveOnline; // ... in a level of an online session, whose rounds were its verdicts
bool s_online;      // the current world's run is an online session's
s32 s_ownPort;      // the port of the player driven
u32 s_goals;
s32 s_goalIndex;
Vector4 s_goal;
s32 s_haveGoal;
u32 s_goalMs;
u32 s_offMs;
u32 s_unstickMs, s_stillMs;
Vector4 s_stillPos, s_lastPos;
f32 s_stillPath; // the way driven since s_stillPos
Vector4 s_planStart, s_planEnd;
f32 s_lowestY;
u32 s_objectiveId;
u32 s_objectives;
u32 s_lastPathIndex;
u32 s_round;              // the round being played when last looked at
u32 s_reportedRound;      // the round whose end was reported, 0 none
u32 s_portWins[kMaxPorts + 1]; // every port's wins when last looked at
s32 s_kills = 0, s_bestKills = 0; // as last logged
bool s_allDone;                    // "all objectives done" was logged, and they still are
const char* s_onlineWhy;           // the last verdict logged online, so that one that holds is logged once
f32 s_routePts[AUTOPILOT_ROUTE_POINTS][2];
u32 s_numRoutePts;
bool s_held; // online: a stage's start was held since the car was last driven
bool s_carLost; // the car was destroyed, and the player has had none since

// The quadrant log.
u32 s_quadFrames;
s32 s_quadLogged;
bool s_quadAny;

f64 Seconds() { return f64(s_timeMs) / 1000.0; }
u64 TimeoutMs() { return u64(EnvInt("ZOLT_AUTOPILOT_TIMEOUT", 600)) * 1000; }
f32 Dist(const Vector4& a, const Vector4& b) { return std::sqrt(DistSq(a, b)); }
f32 FlatDistSq(const Vector4& a, const Vector4& b)
{
    const f32 x = a.x - b.x, z = a.z - b.z;
    return x * x + z * z;
}
Player* DriverPlayer() { return s_drv->ai.AsPlayer(); }
bool Exists(const Thing* t) { return t && !(t->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED)); }
bool IsCar(const Thing* t) { return Exists(t) && Thing_IsKind(t, g_carAVTable); }

s32 ReadSwitch(const char* name, bool tour)
{
    const char* v = Port_Env(name);
    if (!v)
        return 0;
    if (tour && std::strcmp(v, "tour") == 0)
        return 2;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    return end != v && (n != 0 || errno == ERANGE) ? 1 : 0;
}

bool AutopilotOn()
{
    if (s_switch < 0)
        s_switch = ReadSwitch("ZOLT_AUTOPILOT", true);
    return s_switch != 0;
}

void FreeDrivers()
{
    // Their queued work leaves the queue first: the queue holds entries inside them.
    if (s_combat) {
        AI_RemoveEventsWithin(s_combat, sizeof(AICar));
        s_combat->~AICar();
        ::operator delete(s_combat, std::align_val_t(alignof(Driver)));
        s_combat = nullptr;
    }
    if (s_drv) {
        AI_RemoveEventsWithin(s_drv, sizeof(Driver));
        s_drv->~Driver();
        ::operator delete(s_drv, std::align_val_t(alignof(Driver)));
        s_drv = nullptr;
    }
    s_fighter = nullptr;
}

template <class T> T* NewZeroed()
{
    void* p = ::operator new(sizeof(T), std::align_val_t(alignof(Driver)));
    std::memset(p, 0, sizeof(T));
    return new (p) T();
}

// Online a failed check starts over and the car drives on: the others play on
// with it. A driver that reversed out of a jam too long starts afresh.
void DriveOn(const char* verdict, const char* why, const CarA* car)
{
    if (why != s_onlineWhy) {
        s_onlineWhy = why;
        Port_Log("autopilot: %s: %s (%.1f s, online: driving on)", verdict, why, Seconds());
    }
    s_unstickMs = s_stillMs = s_offMs = 0;
    if (s_drv)
        s_drv->ai.stuckTimer = kFreshStuckTimer;
    s_stillPath = 0.0f;
    if (car)
        s_stillPos = s_lastPos = car->base.pos();
}

// Ends the run and the program: status 0 for `passed`, else 1.
void Quit(bool passed)
{
    s_done = 1;
    g_port.exitStatus = passed ? 0 : 1;
    OSResetSystem(0, 0, FALSE);
}

void End(const char* verdict, const char* why, const CarA* car, f64 seconds = Seconds())
{
    if (Port_OnlineActive()) {
        DriveOn(verdict, why, car);
        return;
    }
    const Vector4 at = car ? car->base.pos() : Vector4{};
    Port_Log("autopilot: %s: %s (%.1f s, %u objectives, at %.0f %.0f %.0f)", verdict, why, seconds, s_objectives,
             f64(at.x), f64(at.y), f64(at.z));
    // Only an unattended run's failure ends the program with a failing status.
    Quit(std::strcmp(verdict, "PASSED") == 0);
}

// A round's verdict: offline the run's; online the round's alone, logged
// once, and the session plays on.
void RoundVerdict(const char* verdict, const char* why, u32 round, const CarA* car)
{
    if (!s_online) {
        End(verdict, why, car);
        return;
    }
    Port_Log("autopilot: %s: %s (%.1f s, online: round %u)", verdict, why, Seconds(), round);
}

void Objectives(u32* total, u32* done)
{
    *total = *done = 0;
    const World* w = g_worldData.world.get();
    for (u32 i = 0; w && i < w->numObjectives; i++) {
        const WorldObjective* o = World_GetObjective(i);
        const WorldObjectiveInfo* info = o ? World_Table<WorldObjectiveInfo>(o->info, 1) : nullptr;
        const WorldVariable* v = info ? World_Table<WorldVariable>(info->done, 1) : nullptr;
        if (!v)
            continue;
        (*total)++;
        *done += v->value != 0.0f;
    }
}

bool QuadCentre(s32 q, Vector4* out)
{
    u32 n = 0;
    const WorldQuad* quads = World_GetQuads(&n);
    if (!quads || q < 0 || u32(q) >= n || !quads[q].bsp)
        return false;
    const QuadContents* c = World_Table<QuadContents>(quads[q].contents, 1);
    if (!c)
        return false;
    f64 x = 0, y = 0, z = 0;
    u32 count = 0;
    const auto add = [&](const Vector4& p) {
        x += p.x;
        y += p.y;
        z += p.z;
        count++;
    };
    if (const QuadInstance* in = World_Table<QuadInstance>(c->instances, c->numInstances))
        for (u32 i = 0; i < c->numInstances; i++)
            add(in[i].pos);
    if (const QuadFxPoint* fx = World_Table<QuadFxPoint>(c->fxPoints, c->numFxPoints))
        for (u32 i = 0; i < c->numFxPoints; i++)
            add(fx[i].pos);
    if (const QuadItem* items = World_Table<QuadItem>(c->items, c->numItems))
        for (u32 i = 0; i < c->numItems; i++)
            add(items[i].pos);
    if (!count)
        return false;
    *out = Vector4{f32(x / count), f32(y / count), f32(z / count), 1.0f};
    return true;
}

u32 NumQuads()
{
    u32 n = 0;
    World_GetQuads(&n);
    return n;
}

// Whether a level-start script has yet to run: until it has, the arrow and
// the start lock it may set are not there, and a goal chosen without them
// would be a guess the level never meant.
bool LevelStarting()
{
    u32 count = 0;
    Trigger* const* list = Trigger_Registered(TRIGGER_LEVEL_START, &count);
    for (u32 i = 0; list && i < count; i++)
        if (list[i] && (list[i]->state & TRIGGER_STATE_ARMED))
            return true;
    return false;
}

// What the target arrow points at, null when nothing.
const Vector4* ArrowTarget() { return g_TargetArrow.position.get(); }

// The thing whose position the arrow follows: the tracked thing, else the car the position belongs to.
Thing* ArrowThing()
{
    if (Thing* t = ThingAt(g_TargetArrow.trackedThing.v); Exists(t))
        return t;
    for (u32 i = 0; i < kMaxCars; i++) {
        const Player* p = PlayerManager_GetPlayerByIndex(i);
        if (!p)
            break;
        Thing* t = ThingAt(p->vehicle.v);
        if (IsCar(t) && H(&t->pos()) == g_TargetArrow.position.v)
            return t;
    }
    return nullptr;
}

// The enabled nav point nearest `pos`; -1 when none.
s32 NearestEnabledNav(const Vector4& pos)
{
    s32 best = -1;
    f32 bestSq = 0.0f;
    for (u32 i = 0; i < NavHolder_GetTotalNavPoints(); i++) {
        const NavPoint* p = NavHolder_GetNavPoint(s32(i));
        if (!p || !p->enabled)
            continue;
        const f32 d = DistSq(p->pos, pos);
        if (best < 0 || d < bestSq) {
            best = s32(i);
            bestSq = d;
        }
    }
    return best;
}

void Plan(const CarA* car, const char* why)
{
    AICar& ai = s_drv->ai;
    for (u32& p : ai.path)
        p = 0;
    ai.pathIndex = AI_CAR_PATH;
    s_offMs = 0;
    s_planStart = car->base.pos();
    s_planEnd = s_goal;
    s_lastPathIndex = kNoIndex;
    if (NavHolder_GetTotalNavPoints()) {
        const s32 start = NearestNav(const_cast<Thing*>(&car->base));
        const s32 end = NearestEnabledNav(s_goal);
        if (start >= 0 && end >= 0 && start != end) {
            s_drv->slot.target = H(NavHolder_GetNavPoint(end));
            AI_Car_PrepareNavPath(DriverPlayer(), start, end);
        }
    }
    u32 points = 0;
    f32 length = 0.0f;
    for (u32 i = 0; i < AI_CAR_PATH; i++) {
        const NavPoint* p = NavAt(ai.path[i]);
        if (!p)
            break;
        if (points)
            length += Dist(NavAt(ai.path[i - 1])->pos, p->pos);
        s_planEnd = p->pos;
        points++;
    }
    Port_Log("autopilot: plan (%s): to %.0f %.0f %.0f, %u nav points, %.0f units, then %.0f straight", why,
             f64(s_goal.x), f64(s_goal.y), f64(s_goal.z), points, f64(length), f64(Dist(s_planEnd, s_goal)));
}

// The port whose wins rose since `s_portWins` was taken: the round's winner
// by the rules' own count, which a round reset in the same frame leaves as it
// is (it clears the winner flags); -1 when nobody's rose.
s32 RoundWinner()
{
    for (s32 port = 1; port <= Port_OnlineHumanPorts() && port <= kMaxPorts; port++)
        if (GameSettings_GetCodeVariable(CV_WINS, u32(port)) > s_portWins[port])
            return port;
    return -1;
}

void TakeWins()
{
    for (s32 port = 1; port <= Port_OnlineHumanPorts() && port <= kMaxPorts; port++)
        s_portWins[port] = GameSettings_GetCodeVariable(CV_WINS, u32(port));
}

// Where a route's progress starts: no goal yet, no time on any count, the
// car's first position its last one.
void FreshProgress(const Vector4& pos)
{
    s_goalIndex = -1;
    s_haveGoal = 0;
    s_goalMs = s_offMs = s_unstickMs = s_stillMs = 0;
    s_lastPathIndex = kNoIndex;
    s_stillPath = 0.0f;
    s_stillPos = s_lastPos = pos;
}

void Start(World* world, Player* player, const CarA* car)
{
    FreeDrivers();
    s_drv = NewZeroed<Driver>();
    s_world = world;
    s32 progression = 0, level = 0;
    StateProgressionManager_GetProgressionID(&progression, &level);

    s_drove = true;
    s_online = Port_OnlineActive() != 0;
    s_droveOnline = s_droveOnline || s_online;
    s_ownPort = player->port;
    s_numRoutePts = Port_AutopilotReadRoute(Port_Env("ZOLT_AUTOPILOT_ROUTE"), s_routePts);
    s_drag = progression == 2 || progression == 5;
    s_kind = s_numRoutePts ? KIND_ROUTE
             : s_switch == 2 ? KIND_TOUR
             : progression == 3 || progression == 7 ? KIND_BATTLE
                                                    : KIND_OBJECTIVES;

    s_shots = 0;
    s_timeMs = 0;
    s_goals = 0;
    s_goal = Vector4{};
    s_objectiveId = s_objectives = 0;
    s_round = GameSettings_GetCodeVariable(CV_CURRENT_ROUND, 0);
    s_reportedRound = 0;
    s_kills = s_bestKills = 0;
    s_allDone = false;
    s_onlineWhy = nullptr;
    s_held = false;
    s_carLost = false;
    TakeWins();
    const Vector4 pos = car->base.pos();
    FreshProgress(pos);
    s_planStart = s_planEnd = pos;
    s_lowestY = pos.y;
    const u32 navPoints = NavHolder_GetTotalNavPoints();
    for (u32 i = 0; i < navPoints; i++)
        if (const NavPoint* p = NavHolder_GetNavPoint(s32(i)))
            s_lowestY = std::fmin(s_lowestY, p->pos.y);
    f32 nearestSq = 0.0f;
    s32 nearest = -1;
    for (u32 q = 0; q < NumQuads(); q++) {
        Vector4 c;
        if (!QuadCentre(s32(q), &c))
            continue;
        s_lowestY = std::fmin(s_lowestY, c.y);
        if (nearest < 0 || DistSq(c, pos) < nearestSq) {
            nearest = s32(q);
            nearestSq = DistSq(c, pos);
        }
    }
    if (!navPoints && nearest >= 0)
        s_goalIndex = nearest - 1;

    // A computer car whose current state heads for a nav point: the state slot's target.
    Driver& d = *s_drv;
    std::memcpy(static_cast<void*>(&d.ai), player, kPlayerPart);
    d.info.type = AI_STATE_NAV;
    d.slot.info.v = H(&d.info);
    d.ai.base.script = H(&d.script);
    d.ai.current = H(&d.slot);
    d.ai.wayPoint = -1;
    d.ai.pathIndex = AI_CAR_PATH;
    d.ai.pathDest = -1;
    d.ai.stuckTimer = kFreshStuckTimer;

    static const char* const kKinds[] = {"the objectives", "a tour", "ZOLT_AUTOPILOT_ROUTE's points", "the combat AI"};
    Port_Log("autopilot: progression %d level %d: %s, %u nav points", progression, level, kKinds[s_kind], navPoints);
}

// Online every stage puts the cars back at their starts and holds them
// there until the go. A route starts over from its first point, the one
// chosen for the car's start: going on from where the last stage left it,
// the cars would set off across each other's paths from their side-by-side
// starts, and ram each other.
void StartOver(const CarA* car)
{
    if (s_kind != KIND_ROUTE)
        return;
    FreshProgress(car->base.pos());
    s_drv->ai.pathIndex = AI_CAR_PATH;
    s_drv->ai.stuckTimer = kFreshStuckTimer;
}

// The run's health check.
bool Watch(const AICar* ai, const CarA* car)
{
    const Vector4 pos = car->base.pos();
    const f32 moved = Dist(pos, s_lastPos);
    s_lastPos = pos;
    if (moved > kJump) {
        End("FAILED", "the car moved over 500 units in a frame (reset by the game)", car);
        return false;
    }
    if (pos.y < s_lowestY - kBelowLowest) {
        End("FAILED", "fell below the lowest nav point / goal", car);
        return false;
    }
    s_unstickMs = ai->stuckTimer > 0 ? s_unstickMs + FrameMs() : 0;
    if (s_unstickMs > kUnstickMs) {
        End("FAILED", "unsticking (reversing) for 5 s", car);
        return false;
    }
    // A fight goes round its opponent at close quarters, where the way
    // driven tells a car that moves; a drive to a goal counts ground gained.
    s_stillPath += moved;
    if ((s_kind == KIND_BATTLE ? s_stillPath : Dist(pos, s_stillPos)) > kStillDist) {
        s_stillPos = pos;
        s_stillPath = 0.0f;
        s_stillMs = 0;
    } else {
        s_stillMs += FrameMs();
        if (s_stillMs > kStillMs) {
            End("FAILED", "stuck: under 20 units moved in 10 s", car);
            return false;
        }
    }
    return true;
}

// The round whose end is to be reported now, 0 none. A level's scripts may
// start the next round in the frame that ended the last one, after the
// players have moved: the round number then tells that one ended.
u32 EndedRound()
{
    const u32 round = GameSettings_GetCodeVariable(CV_CURRENT_ROUND, 0);
    const u32 last = s_round;
    s_round = round;
    const u32 ended = g_bWaitingForRoundReset ? round : round != last ? last : 0;
    if (!ended || ended == s_reportedRound)
        return 0;
    s_reportedRound = ended;
    return ended;
}

// The end of `round` for this game's player (`own`, its port), with its
// kills in it: the round's winner by the rules and, in battle or offline, the
// verdict. `car` is null once the level has been left.
void ReportRound(u32 round, s32 own, s32 kills, const CarA* car)
{
    const u32 wins = GameSettings_GetCodeVariable(CV_WINS, u32(own));
    const s32 winner = RoundWinner();
    const bool won = winner == own;
    char who[12] = "nobody";
    if (winner >= 1)
        std::snprintf(who, sizeof who, "%d", winner);
    Port_Log("autopilot: round over at %.1f s: %s (wins %u, winner %s)", Seconds(),
             won ? "won" : winner < 0 ? "nobody won" : "lost", wins, who);
    TakeWins();
    // Online the next round is the session's: the car drives it too, and a
    // check that fails in it is logged again.
    s_onlineWhy = nullptr;
    if (s_kind == KIND_BATTLE) {
        Port_Log("autopilot: battle round: player %d %d kills, %u frames firing", own, kills, s_shots);
        if (!s_shots)
            RoundVerdict("FAILED", "never fired", round, car);
        else
            RoundVerdict("PASSED",
                         won          ? "fought and won the round"
                         : winner < 0 ? "fought, nobody won the round"
                                      : "fought, lost the round",
                         round, car);
    } else if (s_online) {
        RoundVerdict(won ? "PASSED" : "FAILED",
                     won ? "the round won" : winner < 0 ? "nobody won the round" : "the round lost", round, car);
    } else {
        End(won ? "PASSED" : "FAILED", won ? "the level won" : "the level lost", car);
    }
}

// False only in the frame that reports a round's end (which ends the run).
bool WatchRound(const Player* player1, const CarA* car)
{
    // Player 1 offline; online this game's own player, whatever its port.
    const s32 own = player1->port;
    s_ownPort = own;
    if (const u32 round = EndedRound()) {
        // Kills as last seen: a round already reset has cleared them.
        ReportRound(round, own, g_bWaitingForRoundReset ? player1->kills : s_kills, car);
        return false;
    }
    if (s_kind == KIND_BATTLE) {
        s32 best = 0;
        for (u32 i = 0; const Player* p = PlayerManager_GetPlayerByIndex(i); i++)
            if (p != player1 && p->kills > best)
                best = p->kills;
        if (player1->kills != s_kills || best != s_bestKills) {
            s_kills = player1->kills;
            s_bestKills = best;
            Port_Log("autopilot: kills at %.1f s: player %d %d, best opponent %d", Seconds(), own, s_kills,
                     s_bestKills);
        }
    }
    return true;
}

// The car another car should fight: the arrow's car, else the nearest other car there is.
Thing* FightTarget(const CarA* car)
{
    if (Thing* t = ArrowThing(); IsCar(t) && t != &car->base)
        return t;
    Thing* best = nullptr;
    f32 bestSq = 0.0f;
    for (u32 i = 0; i < kMaxCars; i++) {
        const Player* p = PlayerManager_GetPlayerByIndex(i);
        if (!p)
            break;
        Thing* t = ThingAt(p->vehicle.v);
        if (t == &car->base || !t || (t->flags & THING_FLAG_FREE) || !Thing_IsKind(t, g_carAVTable))
            continue;
        const f32 d = DistSq(t->pos(), car->base.pos());
        if (!best || d < bestSq) {
            best = t;
            bestSq = d;
        }
    }
    return best;
}

bool Fight(Player* player, CarA* car)
{
    if (!s_combat) {
        const CarAInfo* info = CarRec::Info(car);
        u32 script = 0;
        if (info) {
            const s32 difficulty = GameSettings_GetDifficulty();
            if (difficulty >= 0 && difficulty <= 3)
                script = info->aiScripts[difficulty].v;
            for (u32 i = 0; i < 4 && !script; i++)
                script = info->aiScripts[i].v;
        }
        if (!script)
            return false;
        s_combat = NewZeroed<AICar>();
        std::memcpy(static_cast<void*>(s_combat), player, kPlayerPart);
        AIPlayerParams params{};
        params.script = script;
        params.kind = AI_KIND_CAR;
        AI_Car_Init(s_combat->AsPlayer(), &params);
        Port_Log("autopilot: the combat AI takes over at %.1f s", Seconds());
    }
    Player* f = s_combat->AsPlayer();
    std::memcpy(static_cast<void*>(f), player, kPlayerPart);
    f->controlReader = FnHandle(AI_Car_Heartbeat);
    // The driver's reset scales its car as a computer's: player 1's car keeps its own.
    const s32 health = car->base.health;
    const f32 grip = car->gripScale;
    AI_Car_Heartbeat(f);
    if (!(player->flags & PLAYER_FLAG_LOCKED))
        Port_AICarAttack(f, FightTarget(car), &s_drv->slot);
    car->base.health = health;
    car->gripScale = grip;
    s_fighter = player;
    std::memcpy(static_cast<void*>(player), f, kControlBlock);
    return true;
}

// The distance from `p` to the segment a-b, the projection clamped to it.
f32 SegmentDist(const Vector4& p, const Vector4& a, const Vector4& b)
{
    const Vector4 ab{b.x - a.x, b.y - a.y, b.z - a.z, 0.0f}, ap{p.x - a.x, p.y - a.y, p.z - a.z, 0.0f};
    const f32 len = LenSq(ab);
    f32 t = len > 0.0f ? (ab.x * ap.x + ab.y * ap.y + ab.z * ap.z) / len : 0.0f;
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    const Vector4 at{a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t, 1.0f};
    return Dist(p, at);
}

// False when the run ended for want of a goal.
bool NextGoal(const CarA* car)
{
    const Vector4 pos = car->base.pos();
    const u32 chosen = s_goals;
    if (s_kind == KIND_ROUTE) {
        s_goalIndex = s32((u32(s_goalIndex + 1)) % s_numRoutePts);
        s_goal = Vector4{s_routePts[s_goalIndex][0], pos.y, s_routePts[s_goalIndex][1], 1.0f};
    } else if (const u32 n = NavHolder_GetTotalNavPoints()) {
        bool found = false;
        for (u64 k = 0; k < kTourTries && !found; k++) {
            const s32 i = s32((31 * k + 7919 * u64(chosen) + 1) % n);
            const NavPoint* p = NavHolder_GetNavPoint(i);
            if (p && p->enabled && Dist(p->pos, pos) > kTourAway) {
                s_goalIndex = i;
                s_goal = p->pos;
                found = true;
            }
        }
        if (!found) {
            End("FAILED", "no goal it can drive to", car);
            return false;
        }
    } else {
        const u32 quads = NumQuads();
        bool found = false;
        for (u32 k = 1; k <= quads && !found; k++) {
            const s32 q = s32((u32(s_goalIndex + 1) + k - 1) % quads);
            Vector4 c;
            if (QuadCentre(q, &c) && Dist(c, pos) > kQuadAway) {
                s_goalIndex = q;
                s_goal = c;
                found = true;
            }
        }
        if (!found) {
            End("FAILED", "no goal it can drive to", car);
            return false;
        }
    }
    s_goalMs = 0;
    s_goals = chosen + 1;
    s_haveGoal = 1;
    if (s_kind != KIND_ROUTE && !NavHolder_GetTotalNavPoints())
        Port_Log("autopilot: goal %u: quadrant %d's centre", s_goals, s_goalIndex);
    Plan(car, "the next goal");
    return true;
}

// False when the run ended.
bool Goals(const CarA* car)
{
    s_goalMs += FrameMs();
    if (s_haveGoal) {
        const bool routeDone = s_drv->ai.pathIndex >= AI_CAR_PATH || !AI_Car_PathPoint(&s_drv->ai);
        if (routeDone && FlatDistSq(car->base.pos(), s_goal) < kReachSq)
            return NextGoal(car);
        if (u64(s_goalMs) > u64(EnvInt("ZOLT_AUTOPILOT_GOAL_SECONDS", 30)) * 1000) {
            const Vector4& at = car->base.pos();
            Port_Log("autopilot: skipped goal %u: not reached in time (at %.0f %.0f %.0f)", s_goals, f64(at.x),
                     f64(at.y), f64(at.z));
            return NextGoal(car);
        }
        return true;
    }
    return NextGoal(car);
}

// Drives the plan; 1 when the player's controls were written.
s32 Drive(Player* player, const CarA* car)
{
    AICar& ai = s_drv->ai;
    Player* drv = DriverPlayer();
    if (const NavPoint* p = AI_Car_PathPoint(&ai)) {
        if (s_lastPathIndex != kNoIndex && ai.pathIndex != s_lastPathIndex)
            Port_Log("autopilot: reached point %u of the route at %.1f s", ai.pathIndex, Seconds());
        s_lastPathIndex = ai.pathIndex;
        const NavPoint* prev = ai.pathIndex ? NavAt(ai.path[ai.pathIndex - 1]) : nullptr;
        const f32 off = SegmentDist(car->base.pos(), prev ? prev->pos : s_planStart, p->pos);
        s_offMs = off > kReplanDist ? s_offMs + FrameMs() : 0;
        if (s_offMs > kOffRouteMs)
            Plan(car, "300 units off the route for 3 s");
        Port_AICarFollowPath(drv);
    } else if (!AI_Car_CheckIfStuck(drv)) {
        ai.steerPoint = Vector4{s_goal.x, car->base.pos().y, s_goal.z, 1.0f};
        const Vector4 target = ai.steerPoint;
        AI_Car_DriveToTarget(drv, &target, 0.0f);
    }
    if (!Watch(&ai, car))
        return 0;
    player->stickX = drv->stickX;
    player->throttle = drv->throttle;
    player->brake = drv->brake;
    player->button14 = drv->button14;
    player->button15 = drv->button15;
    return 1;
}

// A destroyed car comes back when its player presses fire (a person does;
// so do the computer drivers): until then the autopilot holds fire, and
// still watches the round, which may end meanwhile. A start that gives no
// other car would take the player out of the game at that press: there the
// autopilot waits for the next round's car.
s32 AwaitNextCar(Player* player)
{
    const TileCar* tile = Script_TileCar(player->tileCar);
    const bool another = tile && tile->respawn;
    if (!s_carLost) {
        s_carLost = true;
        Port_Log("autopilot: the car was destroyed at %.1f s: %s", Seconds(),
                 another ? "firing for the next" : "its start gives no other, waiting for the next round");
    }
    s_timeMs += FrameMs();
    if (!WatchRound(player, nullptr) && s_done)
        return 0;
    Control_ClearControl(player);
    if (another && !(player->flags & PLAYER_FLAG_LOCKED))
        player->buttonFire = 255;
    return 1;
}

// The next car stands elsewhere: the checks start from it, the combat
// driver starts afresh on it, and a route is planned again from there.
void TakeNextCar(const CarA* car)
{
    s_carLost = false;
    const Vector4 pos = car->base.pos();
    Port_Log("autopilot: the next car at %.1f s, at %.0f %.0f %.0f", Seconds(), f64(pos.x), f64(pos.y), f64(pos.z));
    s_unstickMs = s_stillMs = s_offMs = 0;
    s_stillPath = 0.0f;
    s_stillPos = s_lastPos = pos;
    s_drv->ai.stuckTimer = kFreshStuckTimer;
    if (s_combat)
        s_combat->base.reset = 1;
    if (s_kind != KIND_BATTLE && s_haveGoal)
        Plan(car, "the next car");
}

} // namespace

s32 EnvInt(const char* name, s32 def)
{
    const char* v = Port_Env(name);
    if (!v)
        return def;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    if (end == v || n <= 0)
        return def;
    return errno == ERANGE || n > INT_MAX ? INT_MAX : s32(n);
}

u32 Port_AutopilotReadRoute(const char* text, f32 (*out)[2])
{
    u32 n = 0;
    for (const char* at = text; at && n < AUTOPILOT_ROUTE_POINTS;) {
        while (*at == ' ' || *at == '\t' || *at == ';')
            at++;
        f32 x = 0.0f, z = 0.0f;
        int used = 0;
        if (std::sscanf(at, "%f,%f%n", &x, &z, &used) != 2 || used <= 0 || !std::isfinite(x) || !std::isfinite(z))
            break;
        out[n][0] = x;
        out[n][1] = z;
        n++;
        at += used;
    }
    return n;
}

void Port_AutopilotRelease()
{
    FreeDrivers();
    s_world = nullptr;
}

AICar* Port_AutopilotDriver() { return s_drv ? &s_drv->ai : nullptr; }

s32 Port_AutopilotDrive(Player* player)
{
    // Online the one car this game drives is its own, whichever port it has.
    const bool online = Port_OnlineActive() != 0;
    if (!AutopilotOn() || !player || (online ? Port_OnlineIsRemote(player) != 0 : player->port != 1))
        return 0;
    if (GameSettings_GetCodeVariable(CV_DEMO_MODE, 0) || g_playbackStatus == PLAYBACK_PLAYING)
        return 0;
    World* world = g_worldData.world.get();
    Thing* vehicle = ThingAt(player->vehicle.v);
    if (world && !vehicle && world == s_world && !s_done)
        return AwaitNextCar(player);
    if (!world || !IsCar(vehicle))
        return 0;
    CarA* car = reinterpret_cast<CarA*>(vehicle);
    if (world != s_world)
        Start(world, player, car);
    if (s_done)
        return 0;
    if (s_carLost)
        TakeNextCar(car);
    if (s_held && !Port_OnlineHolding()) {
        s_held = false;
        StartOver(car);
    }
    s_timeMs += FrameMs();
    // Tested locked or not: a level whose controls never unlock must still end.
    // Online the session ends the game.
    if (!online && s_timeMs > TimeoutMs()) {
        End("FAILED", "timed out", car);
        return 0;
    }
    if (LevelStarting())
        return 0;
    if (player->flags & PLAYER_FLAG_LOCKED) {
        if (WatchRound(player, car)) {
            u32 total = 0, done = 0;
            Objectives(&total, &done);
            const bool allDone = total && done == total && s_kind != KIND_BATTLE;
            if (allDone && !s_allDone) {
                // The last objective brings no new target to count it by: once the
                // level is won, every objective counts as reached.
                s_objectives = total;
                Port_Log("autopilot: all %u objectives done at %.1f s", total, Seconds());
                // Online others race too: a car through its objectives may
                // still have lost, and the round's end says which.
                if (!online)
                    End("PASSED", "the level won", car);
            }
            s_allDone = allDone;
        }
        return 0;
    }
    if (!WatchRound(player, car))
        return 0;

    if (s_kind == KIND_BATTLE) {
        if (!Fight(player, car)) {
            End("FAILED", "the car has no AI script to fight with", car);
            return 0;
        }
        return Watch(s_combat, car) ? 1 : 0;
    }

    std::memcpy(static_cast<void*>(&s_drv->ai), player, kPlayerPart);
    Control_ClearControl(DriverPlayer());
    const Vector4* target = s_kind == KIND_OBJECTIVES ? ArrowTarget() : nullptr;
    if (target) {
        Thing* thing = ArrowThing();
        const u32 id = g_TargetArrow.position.v ^ (2u * H(thing));
        if (id == s_objectiveId) {
            if (Dist(*target, s_goal) > kReplanDist) {
                s_goal = *target;
                Plan(car, "the objective moved");
            }
        } else {
            if (s_objectiveId) {
                s_objectives++;
                Port_Log("autopilot: objective %u reached at %.1f s", s_objectives, Seconds());
                if (s_objectives >= u32(EnvInt("ZOLT_AUTOPILOT_OBJECTIVES", 1000000))) {
                    End("PASSED", "ZOLT_AUTOPILOT_OBJECTIVES reached", car);
                    return 0;
                }
            }
            s_objectiveId = id;
            s_goal = *target;
            Plan(car, "a new objective");
        }
        if (!s_drag && IsCar(thing) && thing != vehicle && Fight(player, car))
            return Watch(s_combat, car) ? 1 : 0;
        return Drive(player, car);
    }
    if (s_kind == KIND_OBJECTIVES && !s_drag && s_timeMs >= kFightAfterMs) {
        u32 total = 0, done = 0;
        Objectives(&total, &done);
        if (total && Fight(player, car))
            return Watch(s_combat, car) ? 1 : 0;
    }
    if (!Goals(car))
        return 0;
    return Drive(player, car);
}

void Port_AutopilotFrame()
{
    if (!AutopilotOn() || s_done)
        return;
    if (Port_OnlineActive()) {
        // Nothing is driven while a stage's start is held: the next drive
        // after it starts over.
        s_held = s_held || Port_OnlineHolding() != 0;
        return;
    }
    // The whole run counts, so a run held in the menus or by a load that
    // never ends still gets its verdict.
    s_runMs += FrameMs();
    if (s_runMs > TimeoutMs())
        End("FAILED", "timed out", nullptr, f64(s_runMs) / 1000.0);
}

void Port_AutopilotTitle(s32 previous)
{
    if (!AutopilotOn() || s_done || GameSettings_GetCodeVariable(CV_DEMO_MODE, 0))
        return;
    // A level that was loaded or played has handed back to the title without
    // a verdict: nothing will drive again, so the run ends here.
    if (previous != STATE_PROGRESSION_MANAGER && previous != STATE_GAME_PLAY)
        return;
    // A match's last round whose end also ended the level left the car no
    // frame to see it in: it is reported here, where the rules' count still is.
    const u32 round = GameSettings_GetCodeVariable(CV_CURRENT_ROUND, 0);
    if (s_drove && GameSettings_GetCodeVariable(CV_ROUNDS_COMPLETE, 0) && round != s_reportedRound) {
        s_reportedRound = round;
        ReportRound(round, s_ownPort, s_kills, nullptr);
        if (s_done)
            return;
    }
    // Online the session's level was left: after its last round, or because
    // the host left it or closed the session. Its rounds were the verdicts,
    // so the game ends without failing.
    if (s_droveOnline) {
        if (GameSettings_GetCodeVariable(CV_ROUNDS_COMPLETE, 0))
            Port_Log("autopilot: the online session's rounds are over: the game ends");
        else
            Port_Log("autopilot: the online level was left before its last round: the game ends");
        Quit(true);
        return;
    }
    const char* why = s_drove ? "back at the title without a verdict" : "back at the title without racing";
    if (Port_OnlineActive()) {
        // A session's level that never let the car drive: online play would
        // wait in its lobby for good.
        Port_Log("autopilot: FAILED: %s (%.1f s, online)", why, f64(s_runMs) / 1000.0);
        Quit(false);
        return;
    }
    End("FAILED", why, nullptr, f64(s_runMs) / 1000.0);
}

void Port_AutopilotAfterAIEvents()
{
    WatchCall("Port_AutopilotAfterAIEvents");
    if (s_fighter && s_combat) {
        std::memcpy(static_cast<void*>(s_fighter), s_combat, kControlBlock);
        if (s_combat->AsPlayer()->buttonsHeld & (1u << ACTION_FIRE))
            if (s_shots++ == 0)
                Port_Log("autopilot: first shot at %.1f s", Seconds());
    }
    s_fighter = nullptr;
}

void Port_QuadLog(World* world, WorldQuad** current, u32 numCameras)
{
    if (s_quadSwitch < 0)
        s_quadSwitch = ReadSwitch("ZOLT_QUADLOG", false);
    if (!s_quadSwitch)
        return;
    s_quadFrames++;
    s32 q = -1;
    u32 n = 0;
    const WorldQuad* quads = world ? World_Table<WorldQuad>(world->quads, world->numQuads) : nullptr;
    if (quads)
        n = world->numQuads;
    if (numCameras && current && current[0] && quads && current[0] >= quads && current[0] < quads + n)
        q = s32(current[0] - quads);
    if (s_quadAny && q == s_quadLogged)
        return;
    s_quadAny = true;
    s_quadLogged = q;
    Port_Log("quadrant: frame %u camera in %d", s_quadFrames, q);
}
