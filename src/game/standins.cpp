// standins.cpp -- the least of the game's other components that the top level
// needs, each under its real name until the real component exists.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio.h"
#include "data_gen.h"
#include "game_main.h"
#include "game_states.h"
#include "pack_hooks.h"
#include "port_content.h"
#include "port_level.h"
#include "port_mix.h"
#include "port_services.h"
#include "port_proto.h"
#include "port_swap.h"
#include "component_watch.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"
#include "sdk_vi.h"
#include "gx.h"
#include "gx_render.h"

// Never set by the game: the stand-ins report to no one.
const ComponentWatch* g_componentWatch;
