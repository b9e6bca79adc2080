// nav_holder.cpp -- the loaded world's navigation points: binding them into
// the object grid, the nearest-point search and the A* route search. The
// graph is pack data: link lists, link indices and point numbers are checked
// before use, and a list may hold any number of links.
#include <cmath>

#include "component_watch.h"
#include "game_main.h"
#include "grid.h"
#include "math3d.h"
#include "nav.h"
#include "world.h"

namespace {

const NavData* s_data;
NavPoint* s_nodes;     // null when the data's point table is not whole in the world pack
u32 s_numNodes;
u32* s_objects;        // one grid-object handle per point, kept only to be freed
NavPoint* s_open;      // the search's lists, linked through listNext
NavPoint* s_closed;
u8 s_mainRouteOnly;

constexpr u32 kVisitedMax = 64;
s32 s_visited[kVisitedMax];
u32 s_numVisited;
f32 s_best;
Vector4 s_target;

NavPoint* Point(s32 index) { return s_nodes && index >= 0 && u32(index) < s_numNodes ? &s_nodes[index] : nullptr; }

// A handle found in a point's search fields, or null unless it names one of the points.
NavPoint* PointAt(u32 handle)
{
    if (!s_nodes || !handle)
        return nullptr;
    const u64 off = u64(handle) - Port_PtrToHandle(s_nodes);
    return handle >= Port_PtrToHandle(s_nodes) && off % sizeof(NavPoint) == 0 && off / sizeof(NavPoint) < s_numNodes
               ? &s_nodes[off / sizeof(NavPoint)]
               : nullptr;
}

u32 H(const NavPoint* p) { return p ? Port_PtrToHandle(p) : 0; }
s32 IndexOf(const NavPoint* p) { return s32(p - s_nodes); }

// A link list of a point: the indices, null (count 0) when not whole in the world pack.
const s32* Links(u32 handle, u32 count, u32* n)
{
    const s32* links = World_Table<s32>(handle, count);
    *n = links ? count : 0;
    return links;
}

// The point a link entry names; null for an empty entry or an index outside the data.
NavPoint* Linked(s32 entry) { return entry == NAV_LINK_EMPTY ? nullptr : Point(entry); }

f32 DistSq(const Vector4& a, const Vector4& b)
{
    const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

void Push(NavPoint** head, NavPoint* p)
{
    p->listNext = H32<NavPoint>::From(*head);
    *head = p;
}

void Unlink(NavPoint** head, NavPoint* p)
{
    NavPoint* prev = nullptr;
    for (NavPoint* q = *head; q; prev = q, q = PointAt(q->listNext.v)) {
        if (q != p)
            continue;
        if (prev)
            prev->listNext = q->listNext;
        else
            *head = PointAt(q->listNext.v);
        p->listNext = {};
        return;
    }
}

// The open point with the smallest f; a tie keeps the one nearer the head (pushed last).
NavPoint* Cheapest()
{
    NavPoint* best = s_open;
    for (NavPoint* q = s_open ? PointAt(s_open->listNext.v) : nullptr; q; q = PointAt(q->listNext.v))
        if (q->f < best->f)
            best = q;
    return best;
}

// The A* search runs from `start` over predecessor links until it reaches
// `goal`, so each point's parent is its successor on the route.
s8 CreatePath(NavPoint* goal, NavPoint* start)
{
    start->g = 0.0f;
    start->h = std::sqrt(DistSq(goal->pos, start->pos));
    start->f = start->g + start->h;
    Push(&s_open, start);
    start->pathFlags |= NAV_PATH_OPEN;
    for (;;) {
        NavPoint* p = Cheapest();
        Unlink(&s_open, p);
        p->pathFlags &= u8(~NAV_PATH_OPEN);
        if (p == goal)
            return 1;
        u32 n;
        const s32* prev = Links(p->prev.v, p->numPrev, &n);
        const f32* costs = World_Table<f32>(p->prevCosts, n);
        for (u32 i = 0; costs && i < n; i++) {
            NavPoint* q = Linked(prev[i]);
            // A point linked to itself would be opened again while it is
            // being expanded and then closed too, joining the two lists.
            if (!q || q == p)
                continue;
            // A negative cost from the pack could lower g round a cycle for ever.
            const f32 cost = costs[i] < 0.0f ? 0.0f : costs[i];
            const f32 g = p->g + cost;
            if (q != goal && !(q->pathFlags & NAV_PATH_USABLE)) {
                if (!(q->pathFlags & NAV_PATH_CLOSED)) {
                    Push(&s_closed, q);
                    q->pathFlags |= NAV_PATH_CLOSED;
                }
                continue;
            }
            if (!(q->pathFlags & (NAV_PATH_OPEN | NAV_PATH_CLOSED))) {
                q->g = g;
                q->h = std::sqrt(DistSq(goal->pos, q->pos));
                q->f = g + q->h;
                q->parent = H32<NavPoint>::From(p);
                Push(&s_open, q);
                q->pathFlags |= NAV_PATH_OPEN;
            } else if (g < q->g) {
                q->g = g;
                q->f = g + q->h;
                q->parent = H32<NavPoint>::From(p);
                if (q->pathFlags & NAV_PATH_CLOSED) {
                    Unlink(&s_closed, q);
                    q->pathFlags &= u8(~NAV_PATH_CLOSED);
                    Push(&s_open, q);
                    q->pathFlags |= NAV_PATH_OPEN;
                }
            }
        }
        Push(&s_closed, p);
        p->pathFlags |= NAV_PATH_CLOSED;
        if (!s_open)
            return 0;
    }
}

// ---------------------------------------------------------------------------
// The neighbourhood of a hint: points up to three links away, each once.

s32 Visit(NavPoint* p, s32 depth);

s32 Search(NavPoint* p, s32 depth)
{
    s32 result = -1;
    for (u32 list = 0; list < 2; list++) {
        u32 n;
        const s32* links = list == 0 ? Links(p->prev.v, p->numPrev, &n) : Links(p->next.v, p->numNext, &n);
        for (u32 i = 0; i < n; i++) {
            NavPoint* q = Linked(links[i]);
            if (!q || !q->enabled)
                continue;
            const s32 r = Visit(q, depth);
            if (r != -1)
                result = r;
        }
    }
    return result;
}

s32 Visit(NavPoint* p, s32 depth)
{
    const s32 index = IndexOf(p);
    for (u32 i = 0; i < s_numVisited; i++)
        if (s_visited[i] == index)
            return -1;
    if (s_numVisited < kVisitedMax)
        s_visited[s_numVisited++] = index;
    s32 r = -1;
    const f32 d = DistSq(s_target, p->pos);
    if (d < s_best) {
        s_best = d;
        r = index;
    }
    if (depth > 2)
        return r;
    const s32 s = Search(p, depth + 1);
    return s != -1 ? s : r;
}

bool Candidate(const NavPoint* p) { return p->enabled && (p->numPrev || p->numNext); }

} // namespace

void NavHolder_Init(u32 nav)
{
    WatchCall("NavHolder_Init");
    NavHolder_Release();
    s_data = World_Table<NavData>(nav, 1);
    if (!s_data)
        return;
    s_nodes = World_Table<NavPoint>(s_data->nodes, s_data->numNodes);
    s_numNodes = s_nodes ? s_data->numNodes : 0;
    if (!s_numNodes)
        return;
    s_objects = static_cast<u32*>(Allocate(s_numNodes * 4, 0, "nav objects"));
    for (u32 i = 0; i < s_numNodes; i++) {
        const Vector4 pos = s_nodes[i].pos;
        GridObject* obj = Grid_AddObject(GRID_LAYER_NAVPOINTS, i, &pos, &pos);
        s_objects[i] = obj ? Port_PtrToHandle(obj) : 0;
    }
}

void NavHolder_Release()
{
    WatchCall("NavHolder_Release");
    Deallocate(s_objects);
    s_objects = nullptr;
    s_data = nullptr;
    s_nodes = nullptr;
    s_numNodes = 0;
    s_open = s_closed = nullptr;
}

u32 NavHolder_GetTotalNavPoints() { return s_numNodes; }

s32 NavHolder_GetFirstWayPoint() { return s_data ? s_data->firstWayPoint : -1; }

NavPoint* NavHolder_GetNavPoint(s32 index) { return Point(index); }

s32 NavHolder_IsLinked(s32 from, s32 to)
{
    if (from < 0 || to < 0)
        return 0;
    if (from == to)
        return 1;
    const NavPoint* p = Point(from);
    u32 n = 0;
    const s32* next = p ? Links(p->next.v, p->numNext, &n) : nullptr;
    for (u32 i = 0; i < n; i++)
        if (next[i] == to)
            return 1;
    return 0;
}

void NavHolder_UseMainRouteOnly() { s_mainRouteOnly = 1; }

NavPoint* NavHolder_FindPath(s32 from, s32 to)
{
    if (from == -1 || to == -1 || !s_data)
        return nullptr;
    s_open = s_closed = nullptr;
    const s32 lo = s_mainRouteOnly ? 100 : 1;
    s_mainRouteOnly = 0;
    for (u32 i = 0; i < s_numNodes; i++) {
        NavPoint& p = s_nodes[i];
        const s32 r = RandomNumberGenerator_GetRandomInteger(lo, 100);
        p.pathFlags = p.enabled && s32(p.chance) >= r ? NAV_PATH_USABLE : 0;
        p.parent = {};
        p.listNext = {};
    }
    NavPoint* goal = Point(from);
    NavPoint* start = Point(to);
    if (!goal || !start)
        return nullptr;
    return CreatePath(goal, start) ? goal : nullptr;
}

void NavHolder_FillPointerArrayPath(NavPoint* point, u32* array, u32 max)
{
    u32 n = 0;
    // Parent fields not yet written by a search are pack data: only handles of points are followed.
    for (NavPoint* p = point; p && n < max; p = PointAt(p->parent.v))
        array[n++] = H(p);
    if (n < max)
        array[n] = 0;
}

s32 NavHolder_FindIndexOfNearestNavPoint(const f32* pos, s32 hint)
{
    if (!s_numNodes)
        return -1;
    s_target = Vector4{pos[0], pos[1], pos[2], 0.0f};
    if (NavPoint* h = Point(hint)) {
        const f32 d = DistSq(s_target, h->pos);
        if (d < 250000.0f) {
            s_best = d;
            s_visited[0] = hint;
            s_numVisited = 1;
            const s32 r = Search(h, 1);
            return r != -1 ? r : hint;
        }
    }
    const Vector4 lo{pos[0] - 50.0f, pos[1] - 50.0f, pos[2] - 50.0f, 0.0f};
    const Vector4 hi{pos[0] + 50.0f, pos[1] + 50.0f, pos[2] + 50.0f, 0.0f};
    GridResult found[64];
    const u32 n = Grid_GetNearestObjects(&lo, &hi, 1u << GRID_LAYER_NAVPOINTS, found, 64, nullptr, 0);
    if (!n)
        return -1;
    f32 best = 1e10f;
    s32 choice = -1;
    auto consider = [&](u32 i) {
        const NavPoint* p = Point(s32(i));
        if (!p || !Candidate(p))
            return;
        const f32 d = DistSq(s_target, p->pos);
        if (d < best) {
            best = d;
            choice = s32(i);
        }
    };
    for (u32 i = 0; i < n; i++)
        consider(found[i].id);
    if (best == 1e10f)
        for (u32 i = 0; i < s_numNodes; i++)
            consider(i);
    return choice;
}
