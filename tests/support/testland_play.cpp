// testland_play.cpp -- bringing the default testland world into play the way
// the level-loading state does, for tests that drive the world frame by hand.
#include <string>

#include "game_states.h"
#include "gfx.h"
#include "services.h"
#include "state.h"
#include "testland.h"

namespace Testland {

bool LoadDefaultWorld()
{
    std::string world = Default().world.name;
    s32 step = 0;
    for (int calls = 0; calls < 100 && step < 7; calls++)
        step = LoadWorldProcess(world.data(), 0);
    return step == 7;
}

bool StartDefaultPlay()
{
    if (!LoadDefaultWorld() || StateGamePlay_Init(STATE_PROGRESSION_MANAGER) != 1)
        return false;
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    Gfx_BeginScene();
    return true;
}

} // namespace Testland
