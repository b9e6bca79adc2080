// level_state_fields.h -- the descriptions of the world pack's timers and
// variables (reached through the slots of the world's lists), beside
// record_fields.h: their declarations come with the game's component
// interfaces, which record_fields.h keeps out of every test that includes it.
#pragma once

#include "components.h"
#include "record_fields.h"

RECORD_FIELDS(WorldTimer, &R::reserved0, &R::active, &R::type, &R::countUp, &R::reserved4, &R::time, &R::mode);
RECORD_FIELDS(WorldTimerMode, &R::mode, &R::type);
RECORD_FIELDS(WorldVariable, &R::reserved0, &R::active, &R::id, &R::reserved3, &R::value, &R::reserved8, &R::mode);
