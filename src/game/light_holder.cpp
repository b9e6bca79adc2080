// light_holder.cpp -- up to 16 short-lived dynamic lights (flashes, blasts,
// glows) that tint the screen around the camera and light nearby cars.
#include <cstring>

#include "component_watch.h"
#include "data_span.h"
#include "gfx.h"
#include "lights.h"
#include "math3d.h"
#include "textures.h"
#include "time_handler.h"

// Runs a fixed table of lights whose colour and radius follow key tracks. LightHolder_Add fills a
// free slot, a slot with an empty def being free, and LightHolder_Heartbeat ages the lights and
// steps both tracks. LightHolder_Render and LightHolder_SetRenderState only read the values the
// last heartbeat stored, one for the screen tint and the other for the point lights of the thing
// about to be drawn.
LightHolderLight g_pLight[LIGHT_SLOTS];
u16 g_lightTextureIndex;

namespace {

// Descriptions come from pack words: one that names nothing is no light.
const LightHolderDef* DefAt(u32 h) { return DataSpan_At<LightHolderDef>(DataSpan{}, h, 1); }

GXColor ColorOf(const LightHolderLight& l)
{
    return GXColor{l.color.color[0], l.color.color[1], l.color.color[2], l.color.color[3]};
}

} // namespace

// Reads the thing's position anew on each call, so the light or flare moves with it. A handle that
// is zero or no longer resolves falls back to the stored position.
Vector4 Lights_Followed(u32 thing, const Vector4& own)
{
    if (thing)
        if (const Thing* t = DataSpan_At<Thing>(DataSpan{}, thing, 1))
            return t->pos();
    return own;
}

Vector4 LightHolder_Position(const LightHolderLight& light) { return Lights_Followed(light.thing.v, light.pos); }

void LightHolder_Init()
{
    WatchCall("LightHolder_Init");
    for (LightHolderLight& l : g_pLight)
        l.def = {};
}

void LightHolder_SetTexture(u16 texture)
{
    WatchCall("LightHolder_SetTexture");
    g_lightTextureIndex = texture;
    Gfx_SetTextureWrapMode(texture, 1); // clamped: a light's glow must not repeat
}

s32 LightHolder_Add(u32 desc, const Vector4* pos, Thing* thing)
{
    WatchCall("LightHolder_Add");
    const LightHolderDef* def = DefAt(desc);
    if (!def)
        return -1;
    for (u32 i = 0; i < LIGHT_SLOTS; i++) {
        LightHolderLight& l = g_pLight[i];
        if (l.def)
            continue;
        std::memset(static_cast<void*>(&l), 0, sizeof l);
        l.def.v = desc;
        l.pos = pos ? *pos : Vector4{0.0f, 0.0f, 0.0f, 1.0f};
        l.thing.v = thing ? Port_PtrToHandle(thing) : 0;
        l.life = u32(RandomAdd_s32(s32(def->lifeMin), s32(def->lifeRange)));
        // A longer life plays the same keys more slowly.
        l.rate = def->lifeMin && def->lifeRange && l.life ? f32(def->lifeMin) / f32(l.life) : 1.0f;
        l.color.reset = 1;
        l.radius.reset = 1;
        return s32(i);
    }
    return -1;
}

void LightHolder_Delete(s32 slot)
{
    if (slot >= 0 && u32(slot) < LIGHT_SLOTS)
        g_pLight[slot].def = {};
}

void LightHolder_Heartbeat()
{
    const u32 dt = u32(g_iDeltaTimeMS);
    for (LightHolderLight& l : g_pLight) {
        if (!l.def)
            continue;
        const LightHolderDef* def = DefAt(l.def.v);
        // A life of 0 means no time limit. Ending the light when dt equals its life keeps the
        // countdown from reaching that 0, and from wrapping below it.
        if (!def || (l.life != 0 && dt >= l.life)) {
            l.def = {};
            continue;
        }
        if (l.life != 0)
            l.life -= dt;
        const f32 step = l.rate * f32(dt);
        ExtractColorKey(&def->colorKeys, &l.color, step);
        ExtractF32Key(&def->radiusKeys, &l.radius, step);
    }
}

void LightHolder_Render()
{
    Vector4 camera;
    Gfx_GetCameraPosition(&camera);
    for (const LightHolderLight& l : g_pLight) {
        const LightHolderDef* def = l.def ? DefAt(l.def.v) : nullptr;
        if (!def || !def->enabled)
            continue;
        const Vector4 at = LightHolder_Position(l);
        f32 dist;
        DistanceXYZ(&camera, &at, &dist);
        // The radius only decides whether the tint shows; its colour is not weakened with
        // distance.
        if (dist <= l.radius.value) {
            const GXColor c = ColorOf(l);
            Gfx_ScreenOverlay(&c, def->overlayMode);
        }
    }
}

void LightHolder_SetRenderState(const Vector4* pos)
{
    // Point lights chosen for the previous position must go first, or they would take up places in
    // the pipeline. Lights are then offered in slot order, so lower slots win when more than three
    // qualify.
    Gfx_RemovePointLights();
    for (const LightHolderLight& l : g_pLight) {
        const LightHolderDef* def = l.def ? DefAt(l.def.v) : nullptr;
        if (!def || !def->pointLight)
            continue;
        const Vector4 at = LightHolder_Position(l);
        if (CompareDistances(pos, &at, l.radius.value) != 1) {
            const GXColor c = ColorOf(l);
            Gfx_AddPointLight(&c, &at, l.radius.value); // the pipeline keeps the first three
        }
    }
}
