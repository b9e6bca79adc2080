// autopilot.h -- the test autopilot's switches and its life cycle, beside the
// hooks the players' frame and the world's drawing call (player.h,
// components.h).
#pragma once

#include "common.h"

/** The most route points ZOLT_AUTOPILOT_ROUTE holds. */
constexpr u32 AUTOPILOT_ROUTE_POINTS = 64;

/**
 * The decimal value of environment variable `name` when it is above 0 (at
 * most INT32_MAX), else `def`: unset, 0, negative and text that is not a
 * number all give the default.
 */
s32 EnvInt(const char* name, s32 def);

/**
 * Reads route points from `text`: pairs "x,z" separated by any run of blanks
 * and ';'. Reading stops at the first pair that does not parse or is not
 * finite, and after AUTOPILOT_ROUTE_POINTS pairs.
 *
 * \param text the switch's value; null holds no points.
 * \param out room for AUTOPILOT_ROUTE_POINTS pairs of x and z.
 * \returns the number of points read.
 */
u32 Port_AutopilotReadRoute(const char* text, f32 (*out)[2]);

/**
 * Frees the autopilot's drivers after their queued work has left the
 * computer players' queue, and forgets the world it drove in, so that the next
 * world starts a run anew even where it loads at the same place. Called when a
 * level's players are released and at shut-down; a verdict already given
 * stays.
 */
void Port_AutopilotRelease();

/**
 * Counts the frame into the run's time, from the run's first frame, and ends
 * the run as timed out past ZOLT_AUTOPILOT_TIMEOUT, wherever the game is: the
 * menus, a load or play. Called once per frame by the main loop; does nothing
 * with the autopilot off or its verdict given.
 */
void Port_AutopilotFrame();

/**
 * Ends the run as failed when the title screen starts after the progression
 * or play (`previous`, the state left) without a verdict: the world failed to
 * load, or the level ended or was left, and nothing drives again. Called by
 * the title screen's start; the attract demo is left alone.
 */
void Port_AutopilotTitle(s32 previous);

struct AICar;
/** The driver that steers player 1's car in the current world, null before the first; for tests. */
AICar* Port_AutopilotDriver();
