// sdk_pad.h -- console pads.
#pragma once

#include "port.h"

BOOL PADInit();
