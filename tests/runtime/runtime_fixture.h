// Runtime tests run game code on a small game heap over the shared test
// arena, made once per program as the start-up makes it.
#pragma once

#include <gtest/gtest.h>

#include "port.h"
#include "sdk_os.h"
#include "test_arena.h"

using TestEnv::EnsureGameHeap;

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureGameHeap(); }
};
