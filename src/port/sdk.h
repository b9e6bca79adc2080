// sdk.h -- the console services the game calls by their console names.
#pragma once

#include "port.h"
#include "sdk_os.h"
#include "sdk_vi.h"
#include "sdk_pad.h"
#include "sdk_dvd.h"
#include "sdk_card.h"
#include "mtx.h"
