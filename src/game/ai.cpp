// ai.cpp -- the computer players' common head: their reset and first step,
// the timing and angle helpers they share, and the first-in, first-out queue
// of deferred work that the player manager drains once per frame.
#include <cmath>

#include "ai.h"
#include "game_settings.h"
#include "math3d.h"
#include "thing.h"
#include "time_handler.h"

// The queue is a singly linked list threaded through the entries themselves, so it allocates
// nothing, and an entry has to stay in memory while it is linked. Both ends are null when the
// queue is empty.
AIEvent* gs_pAsyncEventHead;
AIEvent* gs_pAsyncEventTail;
u32 g_attackDelay;
s32 g_volumeTotal = -1;
u32 g_aiHoldIndex;

namespace {

constexpr s32 CV_VERSUS_MODE = 301;
constexpr u32 kRoundStartHold = 8000;
constexpr u32 kDefaultThinkMs = 500;

AIPlayer* Ai(Player* player) { return reinterpret_cast<AIPlayer*>(player); }

u32 FrameMs() { return g_iDeltaTimeMS > 0 ? u32(g_iDeltaTimeMS) : 0; }

f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

} // namespace

void AI_Create()
{
    g_volumeTotal = -1;
    AI_Car_NewLevel();
    // Entries left in the queue must be able to join it again.
    for (AIEvent* e = gs_pAsyncEventHead; e; e = e->next.get())
        e->queued = 0;
    gs_pAsyncEventHead = gs_pAsyncEventTail = nullptr;
    if (GameSettings_GetCodeVariable(CV_VERSUS_MODE, 0) > 2)
        g_attackDelay = kRoundStartHold;
}

void AI_Init(Player* player) { Player_Init(player); }

void AI_Reset(Player* player)
{
    Ai(player)->heartbeatTimer = 1;
    Ai(player)->reset = 0;
}

u32 AI_UpdateTimer(u32* timer)
{
    const u32 dt = FrameMs();
    *timer = dt < *timer ? *timer - dt : 0;
    return *timer;
}

// The signed angle in radians from the thing's forward axis to the target, taken in the plane
// across its up axis so that height differences do not count. The sign comes from the cross
// product of forward and the direction, measured along up.
f32 AI_AngleToTarget(Thing* thing, const Vector4* target)
{
    const Vector4& up = thing->mtxRows.v[1];
    const Vector4& forward = thing->mtxRows.v[2];
    const Vector4& pos = thing->pos();
    Vector4 d{target->x - pos.x, target->y - pos.y, target->z - pos.z, 0.0f};
    ProjectVectorTangential(&d, &up, &d);
    const f32 lenSq = Dot(d, d);
    if (lenSq != 0.0f) {
        const f32 len = std::sqrt(lenSq);
        d = Vector4{d.x / len, d.y / len, d.z / len, 0.0f};
    }
    f32 c = Dot(d, forward);
    // Rounding can push the product of two unit vectors just past 1, where acos returns NaN.
    c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
    const f32 angle = std::acos(c);
    const Vector4 side{forward.y * d.z - forward.z * d.y, forward.z * d.x - forward.x * d.z,
                       forward.x * d.y - forward.y * d.x, 0.0f};
    return Dot(side, up) + up.w < 0.0f ? -angle : angle;
}

// Works in degrees, unlike AI_AngleToTarget. Differences wrap the short way: angle 175 and center
// 190 give 175 + 170 = 345, then -15, which a range of 20 accepts. Center and range both 0 accept
// any angle.
bool AI_CheckAngleInRange(f32 angle, f32 center, f32 range)
{
    if ((center == 0.0f && range == 0.0f) || range == 180.0f)
        return true;
    if (center > 180.0f)
        center -= 360.0f;
    f32 diff = angle - center;
    if (diff > 180.0f)
        diff -= 360.0f;
    else if (diff < -180.0f)
        diff += 360.0f;
    return -range <= diff && diff <= range;
}

void AI_AddEvent(AIEvent* event)
{
    // Linking an entry twice would clear its next pointer and cut off whatever follows it.
    if (event->queued)
        return;
    event->next = {};
    if (!gs_pAsyncEventHead)
        gs_pAsyncEventHead = event;
    else
        gs_pAsyncEventTail->next = H32<AIEvent>::From(event);
    event->queued = 1;
    gs_pAsyncEventTail = event;
}

bool AI_ProcessEvent()
{
    AIEvent* e = gs_pAsyncEventHead;
    if (!e)
        return false;
    gs_pAsyncEventHead = e->next.get();
    if (!gs_pAsyncEventHead)
        gs_pAsyncEventTail = nullptr;
    e->next = {};
    // Cleared first: the work may queue its own entry again.
    e->queued = 0;
    if (e->func)
        FnFromHandle<void(void*)>(e->func)(Port_HandleToPtr(e->data));
    return true;
}

// Unlinks the entries that lie inside the given block of memory, so the block can be released
// without leaving the queue pointing into it.
void AI_RemoveEventsWithin(const void* owner, size_t size)
{
    const u8* lo = static_cast<const u8*>(owner);
    AIEvent* kept = nullptr;
    for (AIEvent* e = gs_pAsyncEventHead; e;) {
        AIEvent* next = e->next.get();
        const u8* at = reinterpret_cast<const u8*>(e);
        if (at >= lo && at < lo + size) {
            if (kept)
                kept->next = e->next;
            else
                gs_pAsyncEventHead = next;
            e->next = {};
            e->queued = 0;
        } else {
            kept = e;
        }
        e = next;
    }
    // The last survivor is the new tail, or null when nothing is left, which keeps AI_AddEvent
    // from appending to a removed entry.
    gs_pAsyncEventTail = kept;
}

bool AI_Heartbeat(Player* player)
{
    if (!Player_AIControlReader(player))
        return false;
    player->control1C = 0;
    AIPlayer* ai = Ai(player);
    if (ai->state && !player->vehicle)
        ai->reset = 1;
    // A timer at 0 is idle, not due: the heartbeat is queued once as the count runs out, and
    // nothing follows until the timer is set again, as AI_AsyncHeartbeat does.
    if (ai->heartbeatTimer) {
        const u32 dt = FrameMs();
        if (dt < ai->heartbeatTimer) {
            ai->heartbeatTimer -= dt;
        } else {
            ai->heartbeatTimer = 0;
            AI_AddEvent(&ai->heartbeat);
        }
    }
    return true;
}

void AI_AsyncHeartbeat(Player* player) { Ai(player)->heartbeatTimer = kDefaultThinkMs; }

void AI_AsyncProcess_80006C80(void*)
{
    AI_Car_AsyncProcess();
    AI_Creature_AsyncProcess();
}
