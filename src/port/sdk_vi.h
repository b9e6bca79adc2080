// sdk_vi.h -- console video: frame pacing and the event pump.
#pragma once

#include "port.h"
