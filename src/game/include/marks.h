// marks.h -- the flat marks things leave on the ground: skid-trail segments
// behind wheels and bullet holes where shots burst, each in a fixed ring of
// records that age, fade in their last two seconds and are drawn as flat
// textured quads.
#pragma once

#include "common.h"
#include "gx.h"

constexpr u32 TRAIL_SEGMENTS = 1000;
constexpr u32 BULLET_HOLES = 512;
/** The pacing of a trail's segments, seconds. */
constexpr f32 TRAIL_PACE = 1.0f / 15.0f;
/** A mark fades over its last this many milliseconds. */
constexpr s32 MARK_FADE_MS = 2000;

/**
 * One skid segment. The head has the layout of the flat-quad vertex record and
 * is copied into a quad group unchanged: corners 0 and 1 start the mark, 2 and
 * 3 end it; the w of corner 0 is the texture row at the start (s), that of
 * corner 1 the row at the end (t).
 */
struct TrailSegment {
    u32 color[4]; // red, green, blue, alpha, 0 to 255
    f32 v[16];
    s32 life;     // ms left; 0 free
    u16 texture;
    u16 active;   // 1 once the segment has an end and is drawn
};
static_assert(offsetof(TrailSegment, v) == 16 && offsetof(TrailSegment, life) == 80 && sizeof(TrailSegment) == 88);

struct BulletHole {
    u32 r, g, b, a;
    f32 v[16];
    s32 life; // ms left; 0 free
    u16 texture;
    u16 pad;
};
static_assert(offsetof(BulletHole, v) == 16 && offsetof(BulletHole, life) == 80 && sizeof(BulletHole) == 88);

extern TrailSegment g_TrialData[TRAIL_SEGMENTS];
extern BulletHole g_bulletData[BULLET_HOLES];
extern u32 g_nextTrail;
extern u32 g_nextBullet;
extern f32 g_trailTimer;

/**
 * Adds a hole: `mtx` rows 0 and 1 span its plane, row 3 is its centre; `life`
 * in ms, `size` the half side. Nothing when no record is free.
 */
void BulletHole_AddSegment(const Matrix4* mtx, u16 texture, GXColor color, s32 life, f32 size);

/**
 * The first free record from `*next` on, wrapping, looking at each record at
 * most once; `*next` becomes the record after the last one looked at. 0 (the
 * record never used) when none is free or the one found is record 0.
 */
template <class R> u32 Marks_TakeFree(R* records, u32 count, u32* next)
{
    u32 at = *next % count;
    for (u32 looked = 0; looked < count; looked++) {
        const u32 i = at;
        at = (at + 1) % count;
        if (records[i].life == 0) {
            *next = at;
            return i;
        }
    }
    *next = at;
    return 0;
}
