// marks.cpp -- skid trails and bullet holes: two fixed rings of flat quads
// that age by the frame's milliseconds, fade in their last two seconds and
// are handed to the renderer as one quad group per run of equal textures.
#include <cmath>
#include <cstring>

#include "cara.h"
#include "component_watch.h"
#include "components.h"
#include "gfx.h"
#include "marks.h"
#include "services.h"
#include "time_handler.h"

// Slot 0 is never handed to a trail: a 0 from Marks_TakeFree means no slot was found, and handles
// count as current only from 1 up.
TrailSegment g_TrialData[TRAIL_SEGMENTS];
BulletHole g_bulletData[BULLET_HOLES];
u32 g_nextTrail;
u32 g_nextBullet;
f32 g_trailTimer;

namespace {

constexpr u16 MARK_BLEND = 7;

// These overloads hide where each record type keeps its alpha and what makes it visible, so Age
// and Draw can serve both rings.
u32& Alpha(TrailSegment& r) { return r.color[3]; }
u32& Alpha(BulletHole& r) { return r.a; }
// A trail segment has only its near edge until active is set, so life alone is not enough to draw
// it.
bool Drawn(const TrailSegment& r) { return r.life > 0 && r.active; }
bool Drawn(const BulletHole& r) { return r.life > 0; }

template <class R> void Age(R* records, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        R& r = records[i];
        if (r.life <= 0)
            continue;
        r.life -= g_iDeltaTimeMS;
        if (r.life <= 0) {
            r.life = 0;
            continue;
        }
        // The fade is a falling cap on alpha: with half of MARK_FADE_MS left it is 64, with a
        // quarter 32. It is applied only when lower than the present alpha, so a mark laid faint
        // never brightens.
        if (r.life < MARK_FADE_MS) {
            const u32 f = u32(r.life * 128 / MARK_FADE_MS);
            if (f < Alpha(r))
                Alpha(r) = f;
        }
    }
}

// The quad-group buffer holds a fixed number of records a frame; a run is cut
// to what is left of it.
s32 QuadRoom()
{
    if (!g_pGDL)
        return 0;
    const s32 used = g_pGDL->groupQuadFlatCount;
    return used < 0 || used >= s32(GDL_QUAD_VTX) ? 0 : s32(GDL_QUAD_VTX) - used;
}

// Walks the ring in slot order. Records that are not drawn don't break a run: textures 5, 5,
// hidden, 5, 9 give two groups, of three quads and one.
template <class R> void Draw(const R* records, u32 count)
{
    // The copy below takes the first sizeof(GDLGroupQuadVtx) bytes of a record, so both record
    // types must begin with that layout and keep life and the like behind it.
    static_assert(sizeof(R) >= sizeof(GDLGroupQuadVtx));
    GDLGroupQuadVtx* out = nullptr;
    s32 n = 0, room = 0;
    bool open = false;
    u16 texture = 0;
    for (u32 i = 0; i < count; i++) {
        const R& r = records[i];
        if (!Drawn(r))
            continue;
        // The open flag is needed because texture starts at 0, and a first record with texture 0
        // would otherwise start no group.
        if (!open || r.texture != texture) {
            if (open)
                Gfx_End_GroupTri(n);
            room = QuadRoom();
            out = Gfx_Begin_GroupQuadFlat(r.texture, MARK_BLEND, 0);
            texture = r.texture;
            open = true;
            n = 0;
        }
        // Quads beyond the room are dropped, and n counts only those copied, so the group is
        // closed with the true number.
        if (out && n < room)
            memcpy(&out[n++], &r, sizeof(GDLGroupQuadVtx));
    }
    if (open)
        Gfx_End_GroupTri(n);
}

void SetColor(u32* rgba, GXColor c)
{
    rgba[0] = c.r;
    rgba[1] = c.g;
    rgba[2] = c.b;
    rgba[3] = c.a;
}

// Leaves the fourth float of the corner alone; the callers set it themselves.
void SetCorner(f32* v, const Vector4& at)
{
    v[0] = at.x;
    v[1] = at.y;
    v[2] = at.z;
}

// Corners `first` and first + 1 across the wheel: width1 to its left, width0 to its right.
void PlaceAcross(TrailSegment& s, u32 first, const Vector4* pos, const Vector4* dir, f32 width0, f32 width1)
{
    // This is dir turned a quarter in the xz plane. With pos.x 10, dir (0, 0, 1), width1 2 and
    // width0 1, the corners land at x 12 and x 9. The length of dir scales both widths.
    const f32 px = dir->z, pz = -dir->x;
    SetCorner(&s.v[4 * first], Vector4{pos->x + width1 * px, pos->y, pos->z + width1 * pz, 0.0f});
    SetCorner(&s.v[4 * (first + 1)], Vector4{pos->x - width0 * px, pos->y, pos->z - width0 * pz, 0.0f});
}

// Starts segment i of a trail: colour, life (already in ms) and texture.
void StartSegment(TrailSegment& s, u16 texture, GXColor color, s32 life)
{
    s.active = 0;
    s.life = life;
    s.texture = texture;
    SetColor(s.color, color);
}

void ClearTrails()
{
    memset(g_TrialData, 0, sizeof(g_TrialData));
    g_nextTrail = 0;
    g_trailTimer = 0.0f;
}

} // namespace

void Trail_Create() { ClearTrails(); }

void Trail_Init()
{
    WatchCall("Trail_Init");
    ClearTrails();
}

void Trail_Heartbeat()
{
    Age(g_TrialData, TRAIL_SEGMENTS);
    // The timer stays above the pace until the next heartbeat, so every trail can grow in that
    // frame. Subtracting one pace instead of clearing keeps the surplus for the next step.
    if (g_trailTimer > TRAIL_PACE)
        g_trailTimer -= TRAIL_PACE;
    g_trailTimer += g_fDeltaTimeSec;
}

void Trail_Render() { Draw(g_TrialData, TRAIL_SEGMENTS); }

// The handle is the caller's place in its trail: a live slot is carried on, any other value starts
// a new trail, and -1 comes back when nothing could be laid. The first call places just the near
// edge; a later one completes the quad.
void Trail_AddSegment(s32* handle, const Vector4* pos, const Vector4* dir, u16 texture, GXColor color, u32 life,
                      f32 width0, f32 width1)
{
    // Life comes in 16 ms units; a trail that would not live lays nothing.
    const s64 ms = s64(life) * 16;
    // The product is taken in 64 bits and capped: a life of 200000000 would be 3200000000 ms, more
    // than an s32 holds.
    const s32 lifeMs = ms > 0x7FFFFFFF ? 0x7FFFFFFF : s32(ms);
    const s32 h = *handle;
    const bool current = h >= 1 && h < s32(TRAIL_SEGMENTS) && g_TrialData[h].life > 0;
    if (!current) {
        *handle = -1;
        if (lifeMs <= 0)
            return;
        const u32 i = Marks_TakeFree(g_TrialData, TRAIL_SEGMENTS, &g_nextTrail);
        if (i == 0)
            return;
        TrailSegment& s = g_TrialData[i];
        StartSegment(s, texture, color, lifeMs);
        s.v[3] = 0.0f;
        PlaceAcross(s, 0, pos, dir, width0, width1);
        *handle = s32(i);
        return;
    }
    if (!(g_trailTimer > TRAIL_PACE))
        return;
    u32 cur = u32(h);
    // An active segment already has both edges, so the trail goes on in a new slot; an inactive
    // one still waits for its far edge and is completed in place.
    if (g_TrialData[cur].active) {
        if (lifeMs <= 0) {
            *handle = -1;
            return;
        }
        const u32 i = Marks_TakeFree(g_TrialData, TRAIL_SEGMENTS, &g_nextTrail);
        if (i == 0) {
            *handle = -1;
            return;
        }
        const TrailSegment& prev = g_TrialData[cur];
        TrailSegment& s = g_TrialData[i];
        StartSegment(s, texture, color, lifeMs);
        // The far corners of the last quad become the near corners of this one, so the two share
        // an edge without a gap. The copy also fills v[3] and v[7], which is why both are set
        // after it.
        memcpy(&s.v[0], &prev.v[8], 8 * sizeof(f32));
        s.v[3] = prev.v[7];
        s.v[7] = 0.0f;
        cur = i;
    }
    TrailSegment& s = g_TrialData[cur];
    PlaceAcross(s, 2, pos, dir, width0, width1);
    const f32 dx = s.v[8] - s.v[0], dy = s.v[9] - s.v[1], dz = s.v[10] - s.v[2];
    // v[3] and v[7] carry the running length at the near and far edge, at half scale: a quad 4
    // units long adds 2.
    s.v[7] = s.v[3] + 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    // Taking 16 from both keeps the numbers small and their difference unchanged: 17 and 19 become
    // 1 and 3.
    if (s.v[3] >= 16.0f) {
        s.v[3] -= 16.0f;
        s.v[7] -= 16.0f;
    }
    s.active = 1;
    *handle = s32(cur);
}

void BulletHole_Init()
{
    WatchCall("BulletHole_Init");
    memset(g_bulletData, 0, sizeof(g_bulletData));
    g_nextBullet = 1;
}

void BulletHole_Heartbeat() { Age(g_bulletData, BULLET_HOLES); }

void BulletHole_Render() { Draw(g_bulletData, BULLET_HOLES); }

// Life is in milliseconds here, not in the 16 ms units Trail_AddSegment takes.
void BulletHole_AddSegment(const Matrix4* mtx, u16 texture, GXColor color, s32 life, f32 size)
{
    if (life <= 0)
        return;
    const u32 i = Marks_TakeFree(g_bulletData, BULLET_HOLES, &g_nextBullet);
    if (i == 0)
        return;
    BulletHole& h = g_bulletData[i];
    // Writes four values from r onward, so r, g, b and a must stay next to each other in
    // BulletHole.
    SetColor(&h.r, color);
    h.life = life;
    h.texture = texture;
    const Vector4& r0 = mtx->v[0];
    const Vector4& r1 = mtx->v[1];
    const Vector4& p = mtx->v[3];
    // The quad is spanned by the matrix's first two rows around its position. With unit rows, size
    // is half a side: size 2 puts the corners 2 units out along each axis.
    const f32 sign[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (u32 c = 0; c < 4; c++) {
        const f32 a = sign[c][0] * size, b = sign[c][1] * size;
        SetCorner(&h.v[4 * c], Vector4{p.x + a * r0.x + b * r1.x, p.y + a * r0.y + b * r1.y, p.z + a * r0.z + b * r1.z, 0});
    }
    h.v[3] = 0.0f;
    h.v[7] = 1.0f;
    h.v[11] = h.v[15] = 0.0f;
}
