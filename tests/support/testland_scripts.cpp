// testland_scripts.cpp -- the level's scripts: down-timers, stopped until the
// level starts, through the trigger registry, the action queue and the timers
// as a loaded world pack runs them. The end timer's end wins the level; the
// start lock holds every start tile's controls until its own timer ends; the
// cameras' timers turn every camera to tile 0's car and back; an arena's
// round timer is the rules', which end its rounds.
#include <cstring>
#include <vector>

#include "camera.h"
#include "components.h"
#include "level_state_fields.h"
#include "script_writer.h"
#include "testland.h"

using namespace PackWriter;

namespace Testland {

namespace {

// The rules' round timer is the first of this type.
constexpr u8 kRoundTimer = 12;

u32 Timer(Blob& b, u32 ms, u8 type = 0)
{
    WorldTimer timer{};
    timer.type = type;
    timer.time = f32(ms);
    const u32 at = b.Record(timer);
    b.Link(at, &WorldTimer::mode, b.Record(WorldTimerMode{0, TAC_PAUSE}));
    return at;
}

// Shows and runs the timer of `slot` from the level's start (word 3 of the mode change names the slot).
void StartWithTheLevel(Pack& p, u32 slot)
{
    using namespace ScriptWriter;
    ScriptWriter::Add(p, {TRIGGER_LEVEL_START, {}, {}, {{ACTION_TIMER_CHANGE_MODE, {{TAC_SHOW, TAC_RESUME, 1, slot}, 1u << 3}}}});
}

// Starts the timer of `slot` with the level; its check (word 1 names the slot) runs `actions` once it reaches 0.
void AtTheEnd(Pack& p, u32 slot, const std::vector<ScriptWriter::Action>& actions)
{
    using namespace ScriptWriter;
    StartWithTheLevel(p, slot);
    const f32 zero = 0.0f;
    u32 zeroWord;
    std::memcpy(&zeroWord, &zero, 4);
    ScriptWriter::Add(p, {TRIGGER_TIMER_VALUE_CHECK, {{1, slot, OPERAND_CONSTANT, zeroWord, TAC_LESS_EQUAL}, 1u << 1}, {}, actions});
}

// Token 34 or 35 over every start tile; the tiles' words (from word 3) name them.
ScriptWriter::Action Control(u32 token, u32 tilesAt, u32 tiles)
{
    ScriptWriter::Block words{{token, 0, tiles}, 0};
    for (u32 i = 0; i < tiles; i++) {
        words.words.push_back(tilesAt + i * u32(sizeof(TileCar)));
        words.offsets |= u64(1) << (3 + i);
    }
    return {ACTION_VEHICLE_CHANGE_CONTROL, words, 0, 1};
}

u32 Word(f32 f)
{
    u32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

// At its first timer every camera looks at tile 0's car (a location of kind 1 naming the tile,
// then an offset in the car's axes); at its second they return to the player camera.
void CameraTimers(Pack& p, u32 slot, u32 tilesAt, const CameraShow& s)
{
    using namespace ScriptWriter;
    const Vector4 &a = s.lookFrom, &b = s.lookAt;
    const Block lookAt{{CAMERA_LOOK_AT, Word(s.fov), 1, tilesAt, Word(a.x), Word(a.y), Word(a.z), 1, tilesAt,
                        Word(b.x), Word(b.y), Word(b.z)},
                       (1u << 3) | (1u << 8)};
    AtTheEnd(p, slot, {{ACTION_CAMERA_SET_TARGETS, lookAt, 0, 1}});
    AtTheEnd(p, slot + 4, {{ACTION_CAMERA_SET_TARGETS, {{CAMERA_PLAYER}}, 0, 1}});
}

// A versus arena's rounds on the rules' round timer of `slot`, run from the
// level's start: the rules give it the round time and end the round when it
// runs out (or sooner, on their targets); the next round resets the round,
// and the rules the timer. The last one's end ends the level as the rules
// judged the match: won when they name player 1 a winner (code variable 404
// of port 1), else lost.
void Rounds(Pack& p, u32 slot)
{
    using namespace ScriptWriter;
    StartWithTheLevel(p, slot);
    const Action reset{ACTION_RESET_GAME_ROUND, {{1, 1, 0}}};
    ScriptWriter::Add(p, {TRIGGER_GAME_ROUND_X_COMPLETE, {}, {}, {reset}});
    constexpr u32 kCodePlayerWinner = 404, kEndWon = 4, kEndLost = 3;
    const Condition playerOneWon{TRIGGER_CODE_VARIABLE_VALUE_CHECK,
                                 {{TAC_EQUAL, kCodePlayerWinner, 1, OPERAND_CONSTANT, Word(1.0f)}}};
    Script won{TRIGGER_GAME_ROUNDS_COMPLETE, {}, {playerOneWon}, {{ACTION_END_LEVEL, {{kEndWon, 0}}, 0, 1}}};
    Script lost = won;
    lost.mode = TRIGGER_COND_NONE;
    lost.actions = {{ACTION_END_LEVEL, {{kEndLost, 0}}, 0, 1}};
    ScriptWriter::Add(p, won);
    ScriptWriter::Add(p, lost);
}

} // namespace

void AddLevelScripts(Pack& p, u32 worldAt, u32 tilesAt, const Level& w)
{
    const bool lock = w.startLockMs && tilesAt;
    const bool cameras = w.cameras && tilesAt;
    if (!w.endTimerMs && !w.roundMs && !lock && !cameras)
        return;
    Blob& b = p.data;
    std::vector<u32> timers;
    if (w.endTimerMs)
        timers.push_back(Timer(b, w.endTimerMs));
    if (w.roundMs)
        timers.push_back(Timer(b, w.roundMs, kRoundTimer));
    if (lock)
        timers.push_back(Timer(b, w.startLockMs));
    if (cameras) {
        timers.push_back(Timer(b, w.cameras->lookAtMs));
        timers.push_back(Timer(b, w.cameras->playerMs));
    }
    const u32 list = b.Align(4); // the world's timer list: one slot each
    for (u32 t : timers)
        b.Pointer(t);
    b.Set(worldAt, &::World::numTimers, u32(timers.size()));
    b.Link(worldAt, &::World::timers, list);

    u32 slot = list;
    if (w.endTimerMs) {
        AtTheEnd(p, slot, {{ACTION_END_LEVEL, {{4, 0}}, 0, 1}});
        slot += 4;
    }
    if (w.roundMs)
        Rounds(p, slot), slot += 4;
    if (lock) {
        const u32 tiles = u32(w.tiles.size());
        ScriptWriter::Add(p, {TRIGGER_LEVEL_START, {}, {}, {Control(TAC_LOCK_CONTROL, tilesAt, tiles)}});
        AtTheEnd(p, slot, {Control(TAC_UNLOCK_CONTROL, tilesAt, tiles)});
        slot += 4;
    }
    if (cameras)
        CameraTimers(p, slot, tilesAt, *w.cameras);
}

} // namespace Testland
