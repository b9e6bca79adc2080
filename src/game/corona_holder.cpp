// corona_holder.cpp -- glowing sprites at fixed world points that fade in
// while their point is in view; one corona a frame casts its ray, in turn,
// so that the cost stays flat however many the level holds.
#include <cstring>

#include "component_watch.h"
#include "data_span.h"
#include "game_settings.h"
#include "gfx.h"
#include "lights.h"
#include "math3d.h"
#include "thing_manager.h"
#include "time_handler.h"

Corona g_aCorona[CORONA_SLOTS];
u32 g_totalCoronas;
u32 g_coronaRayTest;

namespace {

const CoronaData* DataAt(u32 h) { return DataSpan_At<CoronaData>(DataSpan{}, h, 1); }

// On screen with a margin of 50 pixels for the sprite's size; NaN is off it.
bool OnScreen(const f32* s) { return s[0] >= -50.0f && s[1] >= -50.0f && s[0] <= 690.0f && s[1] <= 530.0f; }

} // namespace

// A ray from the camera to the point: whether terrain or an object stands between.
bool Lights_RayBlocked(const Vector4& camera, const Vector4& point)
{
    Vector4 start = camera;
    Vector4 dir{point.x - camera.x, point.y - camera.y, point.z - camera.z, 0.0f};
    f32 t = 1.0f;
    CollisionInfo info{};
    return RayHitsTerrainAndObjects(&start, &dir, &t, &info) != 0;
}

void CoronaHolder_Init()
{
    WatchCall("CoronaHolder_Init");
    g_totalCoronas = 0;
    g_coronaRayTest = 0;
}

s32 CoronaHolder_Add(u32 data, const Vector4* pos)
{
    WatchCall("CoronaHolder_Add");
    const CoronaData* d = DataAt(data);
    if (!d || g_totalCoronas >= CORONA_SLOTS)
        return -1;
    const u32 slot = g_totalCoronas++;
    Corona& c = g_aCorona[slot];
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    c.track.v = data;
    c.pos = pos ? *pos : Vector4{0.0f, 0.0f, 0.0f, 1.0f};
    c.color.reset = 1;
    // The lens word is the record's: it names a flare of the packs or none.
    c.flare = DataSpan_Word<FlareData>(d, d->lens) ? LensFlare_Add(d->lens.v, nullptr, &c.pos) : -1;
    return s32(slot);
}

void CoronaHolder_Heartbeat()
{
    const u32 dt = u32(g_iDeltaTimeMS);
    for (u32 i = 0; i < g_totalCoronas; i++) {
        Corona& c = g_aCorona[i];
        const CoronaData* d = DataAt(c.track.v);
        if (!d)
            continue;
        const u32 was = c.time;
        if (c.playing) {
            if (c.time < d->fadeTime)
                c.time += dt;
        } else if (c.time > 0) {
            c.time = dt >= c.time ? 0 : c.time - dt;
        }
        if (c.time != was && c.time != 0) {
            c.color.reset = 1;
            ExtractColorKey(&d->colorTrack, &c.color, f32(c.time));
        }
    }
}

void CoronaHolder_Render()
{
    if (++g_coronaRayTest > g_totalCoronas)
        g_coronaRayTest = 0;
    Vector4 camera;
    Gfx_GetCameraPosition(&camera);
    for (u32 i = 0; i < g_totalCoronas; i++) {
        Corona& c = g_aCorona[i];
        const CoronaData* d = DataAt(c.track.v);
        if (!d)
            continue;
        f32 s[4];
        Gfx_TransformVector(&c.pos.x, s);
        if (!(s[2] > 0.0f) || !(s[3] > 0.0f) || !OnScreen(s)) {
            c.time = 0; // it fades in afresh when it comes back
            continue;
        }
        if (d->distCheck && GameSettings_GetNumOfPlayers() == 1) {
            f32 dist;
            DistanceXYZ(&camera, &c.pos, &dist);
            if (dist > d->maxDist)
                continue;
        }
        if (i == g_coronaRayTest) {
            c.playing = Lights_RayBlocked(camera, c.pos) ? 0 : 1;
            if (!c.playing)
                continue;
        }
        if (c.time == 0 || !c.playing)
            continue;
        const Vector4 at{s[0], s[1], s[2], 1.0f};
        const GXColor color{c.color.color[0], c.color.color[1], c.color.color[2], c.color.color[3]};
        const f32 rotation = d->rotate ? f32(d->spin) * -0.25f * 0.017453292f * (s[0] - 320.0f) : 0.0f;
        Gfx_Add2DSprite(&at, u16(d->texture & 0xFFFF), &color, d->type, d->size, rotation);
    }
}
