// testland_scripts.cpp -- the level's scripts: a down-timer, stopped until
// the level starts, whose end wins the level through the trigger registry,
// the action queue and the timers as a loaded world pack runs them.
#include <cstring>

#include "components.h"
#include "script_writer.h"
#include "testland.h"

// Only this writer lays the level's timers.
RECORD_FIELDS(WorldTimer, &R::reserved0, &R::active, &R::type, &R::countUp, &R::reserved4, &R::time, &R::mode);
RECORD_FIELDS(WorldTimerMode, &R::mode, &R::type);

using namespace PackWriter;

namespace Testland {

void AddLevelScripts(Pack& p, u32 worldAt, const Level& w)
{
    if (w.endTimerMs == 0)
        return;
    Blob& b = p.data;
    WorldTimer timer{};
    timer.time = f32(w.endTimerMs);
    const u32 timerAt = b.Record(timer);
    b.Link(timerAt, &WorldTimer::mode, b.Record(WorldTimerMode{0, TAC_PAUSE}));
    const u32 slot = b.Align(4);
    b.Pointer(timerAt); // the world's timer list: one slot
    b.Set(worldAt, &::World::numTimers, 1u);
    b.Link(worldAt, &::World::timers, slot);

    using namespace ScriptWriter;
    // Word 3 of the mode change and word 1 of the check name the slot.
    ScriptWriter::Add(p, {TRIGGER_LEVEL_START, {}, {}, {{ACTION_TIMER_CHANGE_MODE, {{TAC_SHOW, TAC_RESUME, 1, slot}, 1u << 3}}}});
    const f32 zero = 0.0f;
    u32 zeroWord;
    std::memcpy(&zeroWord, &zero, 4);
    ScriptWriter::Add(p, {TRIGGER_TIMER_VALUE_CHECK, {{1, slot, OPERAND_CONSTANT, zeroWord, TAC_LESS_EQUAL}, 1u << 1}, {},
                          {{ACTION_END_LEVEL, {{4, 0}}, 0, 1}}});
}

} // namespace Testland
