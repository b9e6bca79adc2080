// testland_levels.cpp -- testland-levels/: good.json (a timer and a variable
// added, a copy of player 1's start tile appended, a checkpoint's radius patched),
// bad.json (the same, refused at its last patch) and check.txt naming both.
#include <sys/stat.h>

#include "level_writer.h"
#include "test_env.h"
#include "testland.h"

namespace Testland {

namespace {

constexpr u8 kLevelVariableId = 250;

// The checkpoints follow the level's own volumes in the world's table; with
// no race the first volume stands in.
s64 CheckpointVolume(const Level& w)
{
    if (w.race && !w.race->checkpoints.empty())
        return s64(w.volumes.size());
    return w.volumes.empty() ? -1 : 0;
}

TestEnv::LevelDoc Good(const Model& m)
{
    using TestEnv::LevelDoc;
    LevelDoc d;
    d.id = "testland-good";
    d.name = "Testland, a little changed";
    d.world = m.world.name;
    u8 timer[16] = {};
    d.Part("lapTimer", "timer", LevelDoc::Hex(timer, 16), {{12, LevelDoc::PartLink("lapTimerMode")}});
    d.Part("lapTimerMode", "data", "00000000");
    u8 variable[16] = {};
    variable[2] = kLevelVariableId;
    d.Part("bonus", "variable", LevelDoc::Hex(variable, 16));
    // A copy of player 1's start tile, given a port no player has: the game
    // starts player 1 on the last tile of its port, so a second port 1 tile
    // would move the race's start. It stands ahead of the start, 40 units
    // beyond the lap's circle of navigation points, where the lap passes it
    // by: one standing on the start line is in the way of every car.
    for (const StartTile& t : m.world.tiles)
        if (t.port == 1) {
            const f32 z = t.pos.z + 100.0f;
            d.Append(LevelDoc::Root({}), 12, 8, 96,
                     {"{\"fromPort\": 1, \"set\": [[8, \"" + LevelDoc::HexOf(z) + "\"], [53, \"09\"]]}"},
                     "tile cars");
            break;
        }
    const s64 v = CheckpointVolume(m.world);
    if (v >= 0) {
        // A little wider than it was: the race plays as before.
        const f32 radius = (m.world.race ? m.world.race->checkpointRadius : 10.0f) + 2.0f;
        d.Patch(LevelDoc::Root({{"p", 108}, {"a", v * 48}}), 32, LevelDoc::HexOf(radius));
    }
    return d;
}

} // namespace

std::string LevelGood(const Model& m) { return Good(m).Text(); }

bool WriteLevels(const std::string& dir, const Model& m)
{
    const std::string levels = dir + "/testland-levels";
    mkdir(levels.c_str(), 0755);
    TestEnv::LevelDoc bad = Good(m);
    bad.id = "testland-bad";
    // Its last patch writes over the world's volume table pointer.
    bad.Patch(TestEnv::LevelDoc::Root({}), 108, "00000000");
    // The list names its files relative to its own folder, so the folder
    // reads the same wherever it is moved or copied to.
    const std::string check = "good.json\nbad.json\n";
    return Good(m).Write(levels + "/good.json") && bad.Write(levels + "/bad.json") &&
           TestEnv::WriteFile(levels + "/check.txt", check.data(), check.size());
}

} // namespace Testland
