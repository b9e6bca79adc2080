// standins.cpp -- functions other components will provide, each standing in
// with the least behaviour until the real one exists.
#include "port.h"
#include "vi_services.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx/gx_neighbours.h"
#include "gx_render.h"
#include "component_watch.h"
#include "port_services.h"
#include "port_state.h"
#include "sdk_dvd.h"

