// Pack and file-layer tests run game code on a game heap over the shared test
// arena, made once per program as the start-up makes it.
#pragma once

#include "port.h"
#include "sdk_os.h"
#include "test_arena.h"

using TestEnv::EnsureGameHeap;
