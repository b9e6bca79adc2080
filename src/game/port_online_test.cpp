// port_online_test.cpp -- the robot host of unattended online checks
// (ZOLT_ONLINE_TEST): it hosts from the online menu by itself, sets up a level
// once enough players are in, and while playing logs how far the copies are
// from their snapshots and whether every car stands clear where it started.
// Also the dump of a level's starts and triggers (ZOLT_SCRIPTDUMP).
#include <SDL3/SDL.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collision.h"
#include "data_span.h"
#include "game_settings.h"
#include "player.h"
#include "port_online_local.h"
#include "port_online_play.h"
#include "port_online_spawn.h"
#include "port_online_test.h"
#include "progression.h"
#include "script_values.h"
#include "services.h"
#include "state.h"
#include "thing.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "trigger.h"
#include "world.h"

namespace PortOnline {

namespace {

// The main online screen must stay up longer than this without a break before the robot hosts;
// RobotStep starts the wait again whenever the screen is gone.
constexpr u64 kMenuWaitMs = 3000;
constexpr u64 kSyncMs = 2000;
constexpr u64 kCarsAfterGoMs = 1500;
// Limits measured from a car's start: more than 15 units below it is logged as FELL, more than 12
// units away on the ground plane as MOVED.
constexpr f32 kFellBelow = -15.0f, kMovedOver = 12.0f;

OnlineTestSettings s_test;
bool s_read;
// Set when the setup is refused; PlayTestStep then stops calling RobotStep for the rest of the
// run.
bool s_stopped;
// Ticks in milliseconds. A zero s_menuSince means that no menu wait is running.
u64 s_menuSince, s_lobbySince, s_nextSync;
// The stage TellCars last reported, which keeps it to one report while a stage lasts.
u32 s_carsSentStage;
u32 s_roundsOver;

// Compares handles, since each interface stores its header as one. A screen without a header gets
// handle 0 and matches nothing, and an interface that is already ending counts as gone.
bool ScreenUp(PortOnlineScreen screen)
{
    const InterfaceHeader* header = Port_MenuOnlineScreen(screen);
    const u32 h = header ? Port_PtrToHandle(header) : 0;
    for (const Interface& im : g_interface)
        if (h && im.count && im.header.v == h && im.state != IFACE_ENDING)
            return true;
    return false;
}

// Null for a missing player, an empty vehicle or a vehicle of another kind, so callers have one
// pointer to test before using car fields.
CarA* CarOf(const Player* p)
{
    Thing* t = p ? p->vehicle.get() : nullptr;
    return t && s32(t->type) == THING_CAR ? reinterpret_cast<CarA*>(t) : nullptr;
}

// Writes the float's bits low byte first whatever the machine's own order: 1.0f is 0x3F800000 and
// goes out as 00 00 80 3F.
void PutF32(u8* p, f32 f)
{
    u32 v;
    memcpy(&v, &f, 4);
    for (int i = 0; i < 4; i++)
        p[i] = u8(v >> (8 * i));
}

// Where the car of `p` started: its own start, or its port's.
const TileCar* StartOf(const Player* p, u32 port)
{
    if (const TileCar* t = p->tileCar ? Script_TileCar(p->tileCar) : nullptr)
        return t;
    return Port_OnlineSpawnOf(port);
}

// Turns the car's box collider into a flat footprint plus the height of the box's middle. On
// failure neither output is written, so TellCars keeps the defaults it put there.
bool CarFootprint(u32 port, const CarA* car, SpawnFootprint* out, f32* y)
{
    const CarACollider* col = Script_CarCollider(car);
    if (!col)
        return false;
    if (col->type != 0) {
        Port_Log("online test: car %u: collider type %u, not a box", port, u32(col->type));
        return false;
    }
    // Seven words are read: one corner in 0 to 2 and the opposite one in 4 to 6. Word 3 is not
    // used.
    const f32* box = DataSpan_Word<f32>(col, col->box, 7);
    if (!box)
        return false;
    const Matrix4& m = car->base.mtxRows;
    const Vector4 p = car->base.pos();
    // The box need not be centred on the car's origin: x from -1 to 3 has its middle at 1. That
    // middle is turned by the car's matrix and added to its position.
    const f32 mid[3] = {(box[0] + box[4]) / 2, (box[1] + box[5]) / 2, (box[2] + box[6]) / 2};
    const f32 cx = p.x + mid[0] * m.v[0].x + mid[1] * m.v[1].x + mid[2] * m.v[2].x;
    const f32 cz = p.z + mid[0] * m.v[0].z + mid[1] * m.v[1].z + mid[2] * m.v[2].z;
    *y = p.y + mid[0] * m.v[0].y + mid[1] * m.v[1].y + mid[2] * m.v[2].y;
    *out = Spawn_Footprint(cx, cz, m, 0.0f, SpawnRoom{box[4] - box[0], box[6] - box[2]});
    return true;
}

bool CornerHitsWall(const SpawnFootprint& f, f32 y)
{
    // The two low bits of i pick the signs, so i = 0, 1, 2, 3 gives the corners (-,-), (+,-),
    // (-,+), (+,+). Each ray starts at the middle and its direction is as long as the way to the
    // corner.
    for (int i = 0; i < 4; i++) {
        const f32 sa = i & 1 ? 1.0f : -1.0f, sb = i & 2 ? 1.0f : -1.0f;
        Vector4 from{f.cx, y, f.cz, 1.0f};
        Vector4 dir{sa * f.hx * f.ax + sb * f.hz * f.bx, 0.0f, sa * f.hx * f.az + sb * f.hz * f.bz, 0.0f};
        // Passed by pointer, so it is set afresh for each corner.
        f32 t = 1.0f;
        if (RayHitsTerrain_Aux3(&from, &dir, &t, nullptr))
            return true;
    }
    return false;
}

// The host's own car is counted but gets no distance, as it is no copy; a remote car without a
// snapshot yet is counted the same way.
void LogSync(u64 now)
{
    const Session& s = S();
    u32 cars = 0;
    char off[160] = {};
    for (u32 port = 1; port <= MAX_PLAYERS; port++) {
        const CarA* car = CarOf(OnlineSpawn_Player(port));
        if (!car)
            continue;
        cars++;
        const RemoteCar* r = OnlinePlay_Remote(port);
        if (port == s.port || !r->have)
            continue;
        // Each piece is written at the current end with only the remaining room, so a long list is
        // cut short instead of running past the buffer.
        const size_t n = strlen(off);
        snprintf(off + n, sizeof off - n, " %u:%.1f", port, double(Snapshot_CopyOff(*r, Snapshot_CarPlace(car), now)));
    }
    Port_Log("online: sync stage %u, %u cars, %d human players, off by:%s", s.stage, cars,
             s32(PlayerManager_PlayerHumanCount()), off);
}

// Every car's place to everyone, and whether each stands clear where it started.
void TellCars()
{
    const Session& s = S();
    // Layout: byte 0 the message kind, bytes 1 to 4 the stage with the low byte first, byte 5 the
    // number of cars, then one record per car from byte 6.
    u8 buf[TEST_CARS_BUFFER] = {MSG_TEST_CARS};
    for (int i = 0; i < 4; i++)
        buf[1 + i] = u8(s.stage >> (8 * i));
    u32 count = 0;
    SpawnFootprint prints[MAX_PLAYERS] = {};
    u32 ports[MAX_PLAYERS] = {};
    for (u32 port = 1; port <= MAX_PLAYERS; port++) {
        const Player* p = OnlineSpawn_Player(port);
        const CarA* car = CarOf(p);
        if (!car)
            continue;
        // A record is 29 bytes, one for the port and 4 for each of 7 floats, so the third car's
        // begins at 6 + 58 = 64.
        u8* at = buf + 6 + 29 * count;
        const Vector4 pos = car->base.pos();
        const Quaternion q = car->base.quat;
        at[0] = u8(port);
        // The quaternion goes out with w first, after the position.
        const f32 v[7] = {pos.x, pos.y, pos.z, q.w, q.x, q.y, q.z};
        for (int k = 0; k < 7; k++)
            PutF32(at + 1 + 4 * k, v[k]);
        f32 y = pos.y;
        SpawnFootprint f{};
        const bool box = CarFootprint(port, car, &f, &y);
        const TileCar* start = StartOf(p, port);
        // Without a known start the car's present place stands in, which makes both differences 0
        // and raises no flag.
        const f32 sx = start ? start->pos.x : pos.x, sy = start ? start->pos.y : pos.y,
                  sz = start ? start->pos.z : pos.z;
        // Distance is taken on the ground plane and height apart from it: 9 in x, 12 in z and -20
        // in y give moved 15 and up -20, so both MOVED and FELL are logged.
        const f32 moved = std::sqrt((pos.x - sx) * (pos.x - sx) + (pos.z - sz) * (pos.z - sz)), up = pos.y - sy;
        const bool wall = box && CornerHitsWall(f, y);
        Port_Log("online test: car %u, box %.1f x %.1f: moved %.1f from its spawn, %.1f up%s%s%s", port,
                 double(box ? 2 * f.hx : 0), double(box ? 2 * f.hz : 0), double(moved), double(up),
                 moved > kMovedOver ? " MOVED" : "", up < kFellBelow ? " FELL" : "", wall ? " WALL" : "");
        // A car without a usable box leaves its footprint zeroed, with `have` 0, but still takes
        // an index, so prints and ports stay in step.
        if (box) {
            f.have = 1;
            prints[count] = f;
        }
        ports[count++] = port;
    }
    // The count is known only after the loop, as ports without a car are skipped; just the filled
    // part of the buffer is sent.
    buf[5] = u8(count);
    Send(NET_PEER_ALL, buf, 6 + 29 * count);
    Port_Log("online test: told everyone where the %u cars are, stage %u", count, s.stage);
    for (u32 i = 0; i < count; i++)
        for (u32 j = i + 1; j < count; j++)
            if (prints[i].have && prints[j].have && Spawn_Overlap(prints[i], prints[j]))
                Port_Log("online test: cars %u and %u OVERLAP", ports[i], ports[j]);
}

void SetUp()
{
    Session& s = S();
    Port_Log("online test: %u players in, setting up", s_test.players);
    // Pairs of code variable and value. They are set before Port_OnlineHostSetup runs, so that the
    // rules are in place by then; 301 depends on the mode and 305 takes the wanted rounds.
    const u32 rules[][2] = {{300, 1}, {301, s_test.progression == ONLINE_BATTLE ? 2u : 3u}, {303, 99}, {304, 0},
                            {305, s_test.rounds}, {306, 0}, {308, 2}, {309, 0}, {310, 1}};
    for (const auto& r : rules)
        GameSettings_SetCodeVariable(s32(r[0]), 0, r[1]);
    g_codeVariables.versusRoundTime = s32(s_test.roundMs);
    StateProgressionManager_SetProgressionID(s32(s_test.progression), s32(s_test.level));
    if (!Port_OnlineHostSetup()) {
        Port_Log("online test: refused to start");
        s_stopped = true;
        return;
    }
    // Index 0 belongs to port 1, the host. Its choice and its chosen bit must be stored before
    // HostStartIfAllChose looks whether anyone is still choosing.
    s.vehicle[0] = s32(s_test.car);
    s.item[0] = -1;
    s.chosen |= PortBit(1);
    s.state = STATE_WAITING;
    GoToScreen(ONLINE_SCREEN_WAITING);
    HostStartIfAllChose();
}

// A small state machine that moves on by at most one phase a call: wait for the menu, wait for the
// lobby to fill, then play. The started and setUp flags remember the phases already done.
void RobotStep(u64 now)
{
    Session& s = S();
    if (!s_test.started) {
        if (StateManager_CurrState() != STATE_TITLE_SCREEN || !ScreenUp(ONLINE_SCREEN_MAIN)) {
            s_menuSince = 0;
            return;
        }
        // Zero is kept for "not waiting", so a tick of 0 is stored as 1.
        if (!s_menuSince)
            s_menuSince = now ? now : 1;
        // Hosting is tried only once the wait is over. If it fails, nothing is changed and the
        // next call tries again.
        if (now - s_menuSince <= kMenuWaitMs || !Port_OnlineStartHost())
            return;
        s_lobbySince = now;
        s_test.started = 1;
        GoToScreen(ONLINE_SCREEN_LOBBY_HOST);
        return;
    }
    if (s.state == STATE_LOBBY && !s_test.setUp) {
        // A player counts when both present and verified: present 0b0111 with verified 0b0101
        // makes 2. The lobby time runs from the start of hosting, not from the last arrival.
        if (u32(std::popcount(u32(s.present & s.verified))) < s_test.players || now - s_lobbySince <= s_test.lobbyMs)
            return;
        // Marked before the attempt, so a refused setup is not repeated.
        s_test.setUp = 1;
        SetUp();
        return;
    }
    if (s.state != STATE_PLAYING || StateManager_CurrState() != STATE_GAME_PLAY)
        return;
    // s_nextSync starts at 0, so the first line is logged as soon as play is seen.
    if (now >= s_nextSync) {
        s_nextSync = now + kSyncMs;
        LogSync(now);
    }
    if (!s.hold && s_carsSentStage != s.stage && now - GoTick() > kCarsAfterGoMs) {
        s_carsSentStage = s.stage;
        TellCars();
    }
    // Presses continue for the absent player once the summary has been up long enough, so that the
    // rounds go on unattended.
    if (s.summarySince && now - s.summarySince > s_test.summaryMs)
        s.continuePress = 1;
}

// The robot's account of its level once its rounds are played: what the
// copies could not use, here and on the way out.
void LogSummary()
{
    u32 replaced = 0;
    // Port 1 is the host itself and has no connection; port n is peer n - 1.
    for (u32 port = 2; port <= MAX_PLAYERS; port++) {
        NetStats st{};
        if ((S().present & PortBit(port)) && Net().getStats(u8(port - 1), &st))
            replaced += st.staleDropped;
    }
    Port_Log("online test: summary: %u rounds, %u stale snapshots dropped, %u snapshots replaced before sending",
             s_roundsOver, PlayStaleSnapshots(), replaced);
}

} // namespace

void PlayTestRoundOver()
{
    if (!s_test.on || !s_test.host)
        return;
    // Tested for equality, so rounds played beyond the wanted number do not log the summary again.
    // With rounds=0 the count is already 1 here and no summary comes.
    if (++s_roundsOver == s_test.rounds)
        LogSummary();
}

void PlayTestStep()
{
    if (!s_read) {
        // Set before the lookup, so the environment is asked once a run even when the variable is
        // missing.
        s_read = true;
        const char* text = SDL_getenv("ZOLT_ONLINE_TEST");
        if (!text || !text[0])
            return;
        s_test = OnlineTest_Parse(text);
        // The parser starts from zeroed settings and does not set this field, so it has to be set
        // after the assignment.
        s_test.on = 1;
        Port_Log("online test: %s, %u players, progression %u level %u", s_test.host ? "host" : "?", s_test.players,
                 s_test.progression, s_test.level);
    }
    if (s_test.on && s_test.host && !s_stopped)
        RobotStep(Now());
}

void ScriptDump()
{
    const char* dump = SDL_getenv("ZOLT_SCRIPTDUMP");
    if (!dump || !dump[0])
        return;
    for (u32 i = 0, n = World_GetTotalTiles_Car(); i < n; i++) {
        // Empty slots are skipped but still use up a number, so the T number logged is the tile's
        // real index.
        const TileCar* t = World_GetTileCar(i);
        if (!t)
            continue;
        Port_Log("script: tile car T%u port %u dynamic %u spawned %u vehicle %d car %s pos %.0f %.0f %.0f rotY %.0f", i,
                 u32(t->port), u32(t->dynamic), u32(t->spawned), s32(t->vehicle), t->car ? "yes" : "no",
                 double(t->pos.x), double(t->pos.y), double(t->pos.z), double(t->rotY));
    }
    Port_TriggerDump();
}

} // namespace PortOnline

// Reads items split by commas or colons: "host:players=4,mode=drag,time=20" gives a host, 4
// players, progression 5 and 20000 ms rounds, the rest at the defaults below. Unknown items are
// ignored, and null text gives the defaults alone.
OnlineTestSettings OnlineTest_Parse(const char* text)
{
    OnlineTestSettings t{};
    t.players = 2;
    t.progression = 7;
    t.rounds = 2;
    t.roundMs = 30000;
    t.summaryMs = 6000;
    t.lobbyMs = 2000;
    // Seconds are clamped so that their milliseconds fit 32 bits.
    constexpr long kMaxSeconds = 4294967;
    // The largest result is 4294967 * 1000 = 4294967000, just under 2^32; negative seconds become
    // 0.
    auto seconds = [](long v) { return u32(v < 0 ? 0 : v > kMaxSeconds ? kMaxSeconds : v) * 1000u; };
    auto number = [](long v) { return u32(v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
    char item[64];
    for (const char* p = text; p && *p;) {
        const size_t n = strcspn(p, ",:");
        // An overlong item is cut to 63 characters, while p still moves by its full length, so the
        // cut part is not read as another item.
        snprintf(item, sizeof item, "%.*s", int(n < sizeof item ? n : sizeof item - 1), p);
        p += n + (p[n] ? 1 : 0);
        char* eq = strchr(item, '=');
        const char* value = eq ? eq + 1 : "";
        if (eq)
            *eq = 0;
        // A missing or non-numeric value reads as 0: a bare "players" is raised to 1 and a bare
        // "time" means 0 ms.
        const long v = strtol(value, nullptr, 10);
        if (!strcmp(item, "host"))
            t.host = 1;
        else if (!strcmp(item, "players"))
            t.players = v < 1 ? 1 : v > 8 ? 8 : u32(v);
        else if (!strcmp(item, "mode"))
            t.progression = !strcmp(value, "drag") ? 5 : !strcmp(value, "joyride") ? 4 : 7;
        else if (!strcmp(item, "world"))
            t.level = number(v);
        else if (!strcmp(item, "car"))
            t.car = number(v);
        else if (!strcmp(item, "rounds"))
            t.rounds = number(v);
        else if (!strcmp(item, "time"))
            t.roundMs = seconds(v);
        else if (!strcmp(item, "summary"))
            t.summaryMs = seconds(v);
        else if (!strcmp(item, "lobby"))
            t.lobbyMs = seconds(v);
    }
    return t;
}
