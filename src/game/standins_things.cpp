// standins_things.cpp -- what the thing kinds still ask of parts not built:
// each stands in under its real name until it exists.
#include "cara.h"

f32 AICarScript_HealthScale(u32) { return 1.0f; }
