// light_manager.cpp -- every car's own ambient and parallel light, worked out
// from the level's light volumes and directional lights and eased over ten
// draws so that a car's colour never jumps.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "component_watch.h"
#include "data_gen.h"
#include "data_span.h"
#include "gfx.h"
#include "lights.h"
#include "math3d.h"
#include "thing_manager.h"
#include "volumes.h"

ThingLightingData g_ThingLightingData[LIGHT_RECORDS];
u32 g_numThingsToLight;
u32 g_directionalLights[LIGHT_DIRECTIONALS];
u32 g_numDirectionalLights;
u8 g_ambientColor[3];
s8 g_bLightVolumesExist;

namespace {

// Staggers the cars' easing cycles: every other car starts five draws later.
u32 s_offsetCount;
// Per world volume: the vertex-colour light index of a light that follows
// one. Kept here rather than written over the pack's `index`, so that setting
// up the same loaded world again finds the world's entry, not an old result.
std::vector<s32> s_vertexLight;

const GXColor kWhite{255, 255, 255, 255};
const Vector4 kDefaultDirection{0.5f, 0.5f, 0.0f, 0.0f};

struct Level {
    const World* world = nullptr;
    DataSpan span;
    const WorldVolume* volumes = nullptr;
    u32 numVolumes = 0;
};

Level LoadedLevel()
{
    Level lv;
    lv.world = g_worldData.world ? DataSpan_At<World>(DataSpan{}, g_worldData.world.v, 1) : nullptr;
    if (!lv.world)
        return lv;
    lv.span = DataSpan_Of(lv.world);
    lv.volumes = DataSpan_At<WorldVolume>(lv.span, lv.world->volumes, lv.world->numVolumes);
    lv.numVolumes = lv.volumes ? lv.world->numVolumes : 0;
    return lv;
}

const VolumeLight* LightOf(const Level& lv, const WorldVolume& v)
{
    return v.type == VOLUME_LIGHT ? DataSpan_At<VolumeLight>(lv.span, v.data, 1) : nullptr;
}

u32 Word(const GXColor& c)
{
    u32 w;
    std::memcpy(&w, &c, 4);
    return w;
}

// The colour of the volume's light as it reaches a point d inside it.
void AddVolumeLight(const Level& lv, const WorldVolume& v, const VolumeLight& vl, f32 d, f32 sum[3])
{
    const Light& light = vl.light;
    GXColor c{light.r, light.g, light.b, 255};
    if (light.type == LIGHT_VERTEX_COLOR) {
        // A cell may list a volume outside the world's table: it follows no vertex-colour light.
        const uintptr_t off = reinterpret_cast<uintptr_t>(&v) - reinterpret_cast<uintptr_t>(lv.volumes);
        const uintptr_t at = off / sizeof(WorldVolume);
        if (off % sizeof(WorldVolume) == 0 && at < s_vertexLight.size())
            VertexColorSeqManager_GetLightColor(u32(s_vertexLight[at]), &c);
    }
    f32 k = 1.0f;
    // Equal distances would divide by zero: the light is then taken whole.
    if (vl.falloff && d >= vl.innerDist && vl.outerDist > vl.innerDist) {
        k = 1.0f - (d - vl.innerDist) / (vl.outerDist - vl.innerDist);
        if (!(k > 0.0f))
            k = 0.0f; // a volume wider than its outer distance adds nothing past it
    }
    const f32 sign = light.subtract ? -1.0f : 1.0f;
    sum[0] += sign * k * f32(c.r);
    sum[1] += sign * k * f32(c.g);
    sum[2] += sign * k * f32(c.b);
}

// The local colour from the light volumes at the point, and the directional colour for the car's up axis.
void WorkOut(const Level& lv, Thing* thing, GXColor* local, GXColor* directional)
{
    Vector4 pos = thing->pos();
    f32 sum[3] = {f32(g_ambientColor[0]), f32(g_ambientColor[1]), f32(g_ambientColor[2])};
    const s32 cell = VolumeManager_GetVolumeCellIndex(&pos);
    const u32 n = VolumeManager_GetNumVolumesOfTypeByCell(s32(VOLUME_LIGHT), cell);
    for (u32 i = 0; i < n; i++) {
        const u32 h = VolumeManager_GetVolumeTypeByIndexByCell(s32(VOLUME_LIGHT), s32(i), cell);
        const WorldVolume* v = DataSpan_At<WorldVolume>(lv.span, h, 1);
        const VolumeLight* vl = v ? LightOf(lv, *v) : nullptr;
        if (!vl)
            continue;
        f32 distSq = 0.0f;
        if (!IsPointWithinVolume(&pos, const_cast<WorldVolume*>(v), &distSq))
            continue;
        AddVolumeLight(lv, *v, *vl, std::sqrt(distSq > 0.0f ? distSq : 0.0f), sum);
    }
    *local = {Port_FloatToInt<u8>(sum[0]), Port_FloatToInt<u8>(sum[1]), Port_FloatToInt<u8>(sum[2]), 255};

    f32 dir[3] = {100.0f, 100.0f, 100.0f};
    const Vector4& up = thing->axis(2);
    for (u32 i = 0; i < g_numDirectionalLights; i++) {
        const Light* light = DataSpan_At<Light>(lv.span, g_directionalLights[i], 1);
        if (!light)
            continue;
        const f32 k = light->direction.x * up.x + light->direction.y * up.y + light->direction.z * up.z;
        if (k > 0.0f) {
            dir[0] += f32(light->r) * k;
            dir[1] += f32(light->g) * k;
            dir[2] += f32(light->b) * k;
        }
    }
    *directional = {Port_FloatToInt<u8>(dir[0]), Port_FloatToInt<u8>(dir[1]), Port_FloatToInt<u8>(dir[2]), 255};
}

u8 Delta(u8 target, u8 current, u32 steps) { return u8(u32(target > current ? target - current : current - target) / steps); }

void SetTargets(ThingLightingData& r, const GXColor& parallel, const GXColor& ambient)
{
    if (r.numSteps == 1 || r.numSteps == LIGHT_NO_EASING) {
        r.parallel = r.parallelTarget = parallel;
        r.ambient = r.ambientTarget = ambient;
        return;
    }
    r.parallelTarget = parallel;
    r.ambientTarget = ambient;
    r.parallelDelta = {Delta(parallel.r, r.parallel.r, r.numSteps), Delta(parallel.g, r.parallel.g, r.numSteps),
                       Delta(parallel.b, r.parallel.b, r.numSteps), Delta(parallel.a, r.parallel.a, r.numSteps)};
    r.ambientDelta = {Delta(ambient.r, r.ambient.r, r.numSteps), Delta(ambient.g, r.ambient.g, r.numSteps),
                      Delta(ambient.b, r.ambient.b, r.numSteps), Delta(ambient.a, r.ambient.a, r.numSteps)};
}

u8 Toward(u8 current, u8 target, u8 delta)
{
    if (current < target)
        return u8(target - current > delta ? current + delta : target);
    return u8(current - target > delta ? current - delta : target);
}

void Ease(GXColor& current, const GXColor& target, const GXColor& delta, bool last)
{
    if (Word(current) == Word(target))
        return;
    if (last) {
        current = target;
        return;
    }
    current = {Toward(current.r, target.r, delta.r), Toward(current.g, target.g, delta.g),
               Toward(current.b, target.b, delta.b), Toward(current.a, target.a, delta.a)};
}

void Apply(const GXColor& ambient, const GXColor& parallel, Thing* thing)
{
    Gfx_SetAmbientColor(&ambient);
    Gfx_SetParallelLight(&parallel, &kDefaultDirection);
    LightHolder_SetRenderState(&thing->pos());
}

} // namespace

void LightManager_Initialize()
{
    WatchCall("LightManager_Initialize");
    g_numThingsToLight = 0;
    s_offsetCount = 0;
    g_numDirectionalLights = 0;
    g_bLightVolumesExist = 0;
    std::memset(g_ambientColor, 0, sizeof g_ambientColor);
    std::memset(static_cast<void*>(g_ThingLightingData), 0, sizeof g_ThingLightingData);
    s_vertexLight.clear();

    const Level lv = LoadedLevel();
    s_vertexLight.assign(lv.numVolumes, -1);
    u32 ambient[3] = {0, 0, 0};
    const u8* entries = lv.world ? DataSpan_At<u8>(lv.span, lv.world->lights, size_t(lv.world->numLights) * 16) : nullptr;
    for (u32 i = 0; i < lv.numVolumes; i++) {
        const VolumeLight* vl = LightOf(lv, lv.volumes[i]);
        if (!vl)
            continue;
        g_bLightVolumesExist = 1;
        const Light& light = vl->light;
        switch (light.type) {
        case LIGHT_DIRECTIONAL:
            if (g_numDirectionalLights < LIGHT_DIRECTIONALS) // the table ends there
                g_directionalLights[g_numDirectionalLights++] = Port_PtrToHandle(&light);
            break;
        case LIGHT_AMBIENT:
            ambient[0] += light.r;
            ambient[1] += light.g;
            ambient[2] += light.b;
            break;
        case LIGHT_VERTEX_COLOR:
            // The index is the pack's: an entry past the world's lights follows none.
            if (entries && light.index >= 0 && u32(light.index) < lv.world->numLights)
                s_vertexLight[i] = VertexColorSeqManager_GetLightIndex(Port_PtrToHandle(entries + u32(light.index) * 16));
            break;
        default: break;
        }
    }
    for (u32 c = 0; c < 3; c++)
        g_ambientColor[c] = u8(ambient[c] > 255 ? 255 : ambient[c]);
}

void LightManager_LightThing(Thing* thing)
{
    const Level lv = LoadedLevel();
    if (!thing || !g_bLightVolumesExist || !lv.world || !lv.world->collision) {
        Gfx_SetAmbientColor(&kWhite);
        Gfx_SetParallelLight(&kWhite, &kDefaultDirection);
        return;
    }
    const u32 self = Port_PtrToHandle(thing);
    ThingLightingData* r = nullptr;
    if (thing->lightIndex < g_numThingsToLight && g_ThingLightingData[thing->lightIndex].thing.v == self) {
        r = &g_ThingLightingData[thing->lightIndex];
    } else if (g_numThingsToLight < LIGHT_RECORDS) {
        r = &g_ThingLightingData[g_numThingsToLight];
        std::memset(static_cast<void*>(r), 0, sizeof *r);
        r->thing.v = self;
        if (Thing_IsKind(thing, g_carAVTable)) {
            r->numSteps = LIGHT_CAR_STEPS;
            r->step = s_offsetCount % LIGHT_CAR_STEPS;
        } else {
            r->numSteps = LIGHT_NO_EASING;
            r->step = s_offsetCount == LIGHT_NO_EASING ? 0 : s_offsetCount;
        }
        r->dirty = 1;
        s_offsetCount = s_offsetCount >= 0xFFFFFFFAu ? 0 : s_offsetCount + 5;
        thing->lightIndex = g_numThingsToLight++;
    } else {
        // Every record is taken: this thing is lit as it stands, without easing.
        GXColor local, directional;
        WorkOut(lv, thing, &local, &directional);
        Apply(directional, local, thing);
        return;
    }

    if (r->dirty || r->step == r->numSteps) {
        GXColor local, directional;
        WorkOut(lv, thing, &local, &directional);
        r->dirty = 0;
        if (r->step == r->numSteps)
            r->step = 0;
        SetTargets(*r, local, directional);
    } else {
        r->step++;
        if (r->numSteps == 1 || r->numSteps == LIGHT_NO_EASING) {
            // Worked out once: these things keep the colours they had.
        } else {
            const bool last = r->step == r->numSteps;
            Ease(r->parallel, r->parallelTarget, r->parallelDelta, last);
            Ease(r->ambient, r->ambientTarget, r->ambientDelta, last);
        }
    }
    Apply(r->ambient, r->parallel, thing);
}
