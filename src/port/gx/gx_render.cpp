// gx_render.cpp -- the current renderer table.
#include "gx_render.h"

GXRenderer* g_gxr = nullptr;
