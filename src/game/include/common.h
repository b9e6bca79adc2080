// common.h -- the game's shared maths records and the records of its top level
// (state table and process list). Every pointer inside a record is a 32-bit handle.
#pragma once

#include <cstddef>

#include "port.h"

struct Vector4 {
    f32 x, y, z, w;
};
static_assert(sizeof(Vector4) == 16);

/** x, y, z, w with w the scalar part; (0, 0, 0, 1) is no rotation. */
struct Quaternion {
    f32 x, y, z, w;
};
static_assert(sizeof(Quaternion) == 16);

/**
 * Four rows: rows 0-2 the rotation axes (column 3 zero), row 3 the position
 * with w 1. Points are rows multiplied on the left: p' = p.M.
 */
union Matrix4 {
    Vector4 v[4];
    f32 m[16];
    f64 d[8];
};
static_assert(sizeof(Matrix4) == 64);

// ---------------------------------------------------------------------------
// Game states.

constexpr s32 STATE_COUNT = 13;

/** One row of the state table: four function handles. */
struct GameState {
    u32 interrupt; // never called
    u32 heartbeat; // s32 (): 0 ends the game
    u32 enter;     // s32 (s32 previous): low byte 1 = entered
    u32 exit;      // s32 (s32 next): low byte 1 = may leave
};
static_assert(sizeof(GameState) == 16);

struct StateManager {
    GameState states[STATE_COUNT];
    s32 current; // -1 before the first state
    s32 next;    // queued state, -1 for none
};
static_assert(offsetof(StateManager, current) == 0xD0 && sizeof(StateManager) == 0xD8);

typedef s32 (*StateHeartbeatFn)();
typedef s32 (*StateChangeFn)(s32 state);

// ---------------------------------------------------------------------------
// The per-state process list.

constexpr u32 PROCESS_MAX = 27;
constexpr u32 PROCESS_NAME_SIZE = 16;
/** Flag: the process also runs while only the active processes are asked for (play paused). */
constexpr u32 PROCESS_ACTIVE = 1;

typedef void (*ProcessFn)();

struct Process {
    u32 init;   // handle of the init function, called once when added
    u32 update; // handle of the update function
    s32 arg;    // handle of the render function, 0 for none
    u32 flags;
    char name[PROCESS_NAME_SIZE];
};
static_assert(sizeof(Process) == 32);

struct ProcessManager {
    u32 count;
    Process processes[PROCESS_MAX];
};
static_assert(sizeof(ProcessManager) == 4 + 32 * PROCESS_MAX);

/** The handle of a function of the program image. */
template <class F> inline u32 FnHandle(F* fn)
{
    return fn ? Port_PtrToHandle(reinterpret_cast<const void*>(fn)) : 0;
}

/** The function a handle stands for; null for 0. */
template <class F> inline F* FnFromHandle(u32 h)
{
    return reinterpret_cast<F*>(Port_HandleToPtr(h));
}
