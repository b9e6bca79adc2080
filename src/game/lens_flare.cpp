// lens_flare.cpp -- chains of screen sprites strung along the line from a
// bright point through the screen centre, with an optional screen tint; as
// with coronas one flare a frame casts its ray, in turn.
#include <cmath>
#include <cstring>

#include "component_watch.h"
#include "data_span.h"
#include "gfx.h"
#include "lights.h"

// Draws glare from bright points as sprites on the line through the screen centre. LensFlare_Add
// takes the lowest free slot, an empty flare handle marking a free one, and LensFlare_Render walks
// the slots below g_activeFlares. It projects each point, derives a brightness from depth and
// screen position, and scales the tint and sprite colours by it. The ray-test counter and each
// slot's visible flag carry over from frame to frame.
Flare g_pFlare[FLARE_SLOTS];
u32 g_activeFlares;
u32 g_LensFlareRayTest;

namespace {

const FlareData* DataAt(u32 h) { return DataSpan_At<FlareData>(DataSpan{}, h, 1); }

f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Blend modes above 3 fade through alpha, the others through the colour.
GXColor Faded(GXColor c, u8 mode, f32 k)
{
    if (mode > 3) {
        c.a = Port_FloatToInt<u8>(c.a * k);
    } else {
        c.r = Port_FloatToInt<u8>(c.r * k);
        c.g = Port_FloatToInt<u8>(c.g * k);
        c.b = Port_FloatToInt<u8>(c.b * k);
    }
    return c;
}

// Lowers g_activeFlares to one past the highest slot in use, leaving gaps below it in range. With
// slots 0 and 2 taken it is 3; freeing slot 2 makes it 1.
void Recount()
{
    g_activeFlares = FLARE_SLOTS;
    while (g_activeFlares > 0 && !g_pFlare[g_activeFlares - 1].flare)
        g_activeFlares--;
}

} // namespace

void LensFlare_Init()
{
    WatchCall("LensFlare_Init");
    for (Flare& f : g_pFlare)
        f.flare = {};
    g_activeFlares = 0;
    g_LensFlareRayTest = 1;
}

s32 LensFlare_Add(u32 data, Thing* thing, const Vector4* pos)
{
    if (!DataAt(data))
        return -1;
    for (u32 i = 0; i < FLARE_SLOTS; i++) {
        Flare& f = g_pFlare[i];
        if (f.flare)
            continue;
        // Zeroing also clears visible, so a ray-tested flare stays hidden until its first turn
        // finds the ray clear.
        std::memset(static_cast<void*>(&f), 0, sizeof f);
        f.flare.v = data;
        f.thing.v = thing ? Port_PtrToHandle(thing) : 0;
        f.pos = pos ? *pos : Vector4{0.0f, 0.0f, 0.0f, 1.0f};
        if (i + 1 > g_activeFlares)
            g_activeFlares = i + 1;
        return s32(i);
    }
    return -1;
}

void LensFlare_Delete(s32 slot)
{
    if (slot < 0 || u32(slot) >= FLARE_SLOTS)
        return;
    g_pFlare[slot].flare = {};
    Recount();
}

void LensFlare_Render()
{
    Vector4 camera, right, up, at;
    Gfx_GetCameraPosition(&camera);
    Gfx_GetCameraVector(&right, &up, &at);
    s32 vx, vy, vw, vh;
    Gfx_GetViewport(&vx, &vy, &vw, &vh);
    const f32 halfW = f32(vw) * 0.5f, halfH = f32(vh) * 0.5f;
    // The counter also rests on g_activeFlares itself, where no flare is tested: with two flares
    // it runs 0, 1, 2, 0, so each has a turn every third frame.
    if (++g_LensFlareRayTest > g_activeFlares)
        g_LensFlareRayTest = 0;

    for (u32 i = 0; i < g_activeFlares; i++) {
        Flare& f = g_pFlare[i];
        const FlareData* d = f.flare ? DataAt(f.flare.v) : nullptr;
        if (!d)
            continue;
        const Vector4 p = Lights_Followed(f.thing.v, f.pos);
        const Vector4 delta{camera.x - p.x, camera.y - p.y, camera.z - p.z, 0.0f};
        // Depth is measured along the vector named right, while at gives the horizontal offset and
        // up the vertical one. Since delta points from the flare to the camera, c is negative for
        // a point in front.
        const f32 a = Dot3(delta, at), b = Dot3(delta, up), c = Dot3(delta, right);
        if (!(c < 0.0f))
            continue; // behind the camera
        const f32 x = halfW * (1.0f + a / c), y = halfH * (1.0f + b / c);
        if (!(x >= 0.0f && x <= f32(vw) && y >= 0.0f && y <= f32(vh)))
            continue;

        const f32 depth = -c;
        f32 fade = 128.0f;
        if (depth > d->fadeStart) {
            // Equal depths would divide by zero: the flare is gone past its start.
            if (!(d->fadeEnd > d->fadeStart))
                continue;
            fade = 128.0f - (depth - d->fadeStart) / (d->fadeEnd - d->fadeStart) * 128.0f;
            if (!(fade > 0.0f))
                continue;
        }

        const s32 dx = Port_FloatToInt<s32>(x - halfW), dy = Port_FloatToInt<s32>(y - halfH);
        const f32 r = std::sqrt(f32(dx) * f32(dx) + f32(dy) * f32(dy));
        // About 1 at the screen centre and lower towards the sides and small y. With halfH 240, a
        // point 60 above the centre row in y order (y = 180) gives (180 - 60) / 240 = 0.5.
        const f32 strength = (y - r) / halfH;
        if (!(strength > 0.0f))
            continue;

        // A flare that is not ray-tested always shows; a tested one keeps its last answer between turns.
        if (d->rayTest) {
            if (i == g_LensFlareRayTest)
                f.visible = Lights_RayBlocked(camera, p) ? 0 : 1;
            if (!f.visible)
                continue;
        }

        const f32 intensity = strength * fade;
        if (d->overlay) {
            if (const FlareOverlay* ov = DataSpan_At<FlareOverlay>(DataSpan_Of(d), d->ov, 1)) {
                f32 j = intensity * ov->scale / 128.0f;
                if (!(j > 0.0f))
                    j = 0.0f;
                const GXColor tint = Faded(ov->color, ov->mode, j);
                Gfx_ScreenOverlay(&tint, ov->mode);
            }
        }
        const f32 e = intensity / 128.0f;
        const FlareElement* el = DataSpan_At<FlareElement>(DataSpan_Of(d), d->elements, d->count);
        for (u32 j = 0; el && j < d->count; j++) {
            // An element at pos 0 sits on the centre, at 1 on the bright point, and at a negative
            // pos on the opposite side.
            const Vector4 spot{halfW + f32(dx) * el[j].pos, halfH + f32(dy) * el[j].pos, -1.0f, 1.0f};
            const GXColor color = Faded(el[j].color, el[j].flag, e);
            Gfx_Add2DSprite(&spot, u16(el[j].texture & 0xFFFF), &color, el[j].flag, el[j].size, 0.0f);
        }
    }
}
