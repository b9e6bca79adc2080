// The arena and console services shared by every test in a program: made
// once, never freed, as in the game.
#pragma once

#include <cstdint>

namespace TestEnv {

/** Makes the arena (8 MB plus the 32 MB extra heap) on first call. */
void EnsureArena();

/** EnsureArena, then OSInit once: the calling (test) thread holds the giant lock. */
void EnsureOS();

/**
 * EnsureOS, then one game heap over the rest of the arena, as the start-up
 * makes it, and the sound memory with its sample table (no mixer thread).
 */
void EnsureGameHeap();

/**
 * The game heap's free blocks put in address order, lowest first, as if
 * nothing had been freed since start-up but around the blocks still held:
 * the same allocations then get the same blocks however the tests before
 * left the order in which they freed theirs.
 */
void SettleGameHeap();

} // namespace TestEnv
