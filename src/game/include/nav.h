// nav.h -- the loaded world's navigation points: a directed graph along the
// drivable routes, searched for the nearest point and for routes (A*). The
// search keeps its state in the points themselves: one search at a time, and
// a route stays valid only until the next one.
#pragma once

#include "common.h"

/** The world's navigation data (world pack). */
struct NavPoint;

struct NavData {
    H32<NavPoint> nodes; // NavPoint[numNodes]
    u32 numNodes;
    s32 firstWayPoint;
};
static_assert(sizeof(NavData) == 12);

constexpr s32 NAV_LINK_EMPTY = -32768;

constexpr u8 NAV_PATH_USABLE = 1;
constexpr u8 NAV_PATH_OPEN = 2;
constexpr u8 NAV_PATH_CLOSED = 4;

struct NavPoint {
    Vector4 pos;
    u32 numPrev;
    H32<f32> prevCosts; // f32[numPrev]
    H32<s32> prev;      // s32[numPrev]: predecessor indices
    u32 numNext;
    H32<s32> next;      // s32[numNext]: successor indices
    f32 radius;
    s32 index;     // its own index in the data's nodes
    f32 speed;
    u8 reserved30[5];
    u8 chance;     // percent: how likely it is usable in a search
    u8 reserved36;
    u8 pathFlags;  // NAV_PATH_*
    H32<NavPoint> parent;   // after a search, the next point toward the destination
    H32<NavPoint> listNext; // the search's open or closed list
    f32 g, h, f;
    s32 nextWayPoint;
    u8 enabled;
    u8 type;
    u8 reserved52[14];
};
static_assert(sizeof(NavPoint) == 96 && offsetof(NavPoint, chance) == 0x35 && offsetof(NavPoint, parent) == 0x38 &&
              offsetof(NavPoint, nextWayPoint) == 0x4C && offsetof(NavPoint, enabled) == 0x50);

/** Binds the navigation data at handle `nav` (0: none) and registers its points in the object grid. */
void NavHolder_Init(u32 nav);
/** Frees the grid-object list and unbinds the data. */
void NavHolder_Release();
u32 NavHolder_GetTotalNavPoints();
s32 NavHolder_GetFirstWayPoint();
/** Point `index`, or null without data or outside the data. */
NavPoint* NavHolder_GetNavPoint(s32 index);
/** 1 when `to` equals `from` or is among the successors of `from`; 0 otherwise or for a negative index. */
s32 NavHolder_IsLinked(s32 from, s32 to);
/** The next path search uses only points with chance 100 or more. */
void NavHolder_UseMainRouteOnly();
/** Plans a route; answers point `from`, whose parent chain leads to `to`, or null when there is none. */
NavPoint* NavHolder_FindPath(s32 from, s32 to);
/** Writes the handles of `point` and its parents, at most `max`, then a 0 when there is room. */
void NavHolder_FillPointerArrayPath(NavPoint* point, u32* array, u32 max);
/** The index of the point nearest to `pos` (a hint within 500 searches its neighbourhood first), or -1. */
s32 NavHolder_FindIndexOfNearestNavPoint(const f32* pos, s32 hint);
