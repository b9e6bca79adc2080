// volume_manager.cpp -- the volume grid of the loaded world and the fog and
// reverb that follow the camera. Every count, handle and cell number comes
// from the world pack and is checked against it before use.
#include <cmath>
#include <cstring>

#include "audio.h"
#include "collision.h"
#include "component_watch.h"
#include "components.h"
#include "gfx.h"
#include "services.h"
#include "volumes.h"

namespace {

const VolumeHolder* s_holder;
u8 s_reset; // the next reverb update sets the world reverb even when unchanged

struct FogCache {
    u32 color;
    u8 type;
    f32 nearDistance, farDistance;
};
constexpr FogCache kNoFog{0, 255, -1.0f, -1.0f};
FogCache s_fog = kNoFog;

// Per effect (0 music, 1 sound effects): the last level and feedback applied.
struct ReverbCache {
    u16 volume = 0xFFFF, feedback = 0xFFFF;
};
ReverbCache s_reverb[2];

void Reverb(u32 effect, u16 level)
{
    SetReverb(s32(effect), level);
    WatchCall("SetReverb", {s64(effect), s64(level)});
}

void ReverbOff()
{
    Reverb(0, 0);
    Reverb(1, 0);
    // Kept as they were, the caches would pass over a reverb volume equal to
    // the last level's last one: the next level starting inside it would play
    // with the effects off.
    for (ReverbCache& c : s_reverb)
        c = ReverbCache{0, 0xFFFF};
}

// A grid coordinate, or -1 outside: truncation toward zero, so a point less
// than one cell below the origin counts as cell 0. NaN and the infinities of
// a zero cell size fall outside before any conversion.
s32 Axis(f32 p, f32 origin, f32 size, s32 count)
{
    const f32 f = (p - origin) / size;
    if (!(f > -1.0f) || !(f < f32(count)))
        return -1;
    return s32(f);
}

const VolumeCell* Cell(s32 cell)
{
    if (!s_holder || cell < 0)
        return nullptr;
    const u64 at = u64(s_holder->cells.v) + u64(cell) * sizeof(VolumeCell);
    return at > 0xFFFFFFFFu || !s_holder->cells ? nullptr : World_Table<VolumeCell>(u32(at), 1);
}

// The volume handles of one list; null (count 0) when the list is not whole in the world pack.
const u32* List(s32 type, s32 cell, u32* count)
{
    *count = 0;
    const VolumeCell* c = type >= 0 && u32(type) < VOLUME_NUM_TYPES ? Cell(cell) : nullptr;
    if (!c)
        return nullptr;
    const VolumeList& l = c->lists[type];
    const u32* handles = World_Table<u32>(l.volumes, l.count);
    if (handles)
        *count = l.count;
    return handles;
}

WorldVolume* Volume(u32 handle) { return World_Table<WorldVolume>(handle, 1); }

// The first volume of the point's cell list of that type that holds the point
// and has its type record; a volume without one is passed over.
template <class T> const T* FirstHolding(u32 type, Vector4* point)
{
    u32 count;
    const u32* handles = List(s32(type), VolumeManager_GetVolumeCellIndex(point), &count);
    for (u32 i = 0; i < count; i++) {
        WorldVolume* v = Volume(handles[i]);
        const T* data = v ? World_Table<T>(v->data, 1) : nullptr;
        if (data && IsPointWithinVolume(point, v, nullptr))
            return data;
    }
    return nullptr;
}

void ApplyReverb(u32 effect, u16 volume, u16 feedback, bool force)
{
    ReverbCache& c = s_reverb[effect];
    if (!force && c.volume == volume && c.feedback == feedback)
        return;
    Reverb(effect, volume);
    c.volume = volume;
    c.feedback = feedback;
}

void ApplyFog(const u8 color[4], u8 type, f32 nearDistance, f32 farDistance)
{
    u32 word;
    std::memcpy(&word, color, 4);
    if (s_fog.color == word && s_fog.type == type && s_fog.nearDistance == nearDistance &&
        s_fog.farDistance == farDistance)
        return;
    const GXColor c{color[0], color[1], color[2], color[3]};
    Gfx_SetFog(&c, type, nearDistance, farDistance);
    WatchCall("Gfx_SetFog", {s64(type), s64(word)});
    s_fog = FogCache{word, type, nearDistance, farDistance};
}

// A level from the world's game data: a fraction of 32767, kept to 16 bits.
u16 Level16(f32 fraction) { return u16(Port_FloatToInt<s32>(fraction * 32767.0f)); }

} // namespace

void VolumeManager_Create()
{
    s_holder = nullptr;
}

void VolumeManager_Initialize()
{
    WatchCall("VolumeManager_Initialize");
    s_holder = nullptr;
    ReverbOff();
    const World* w = g_worldData.world.get();
    s_holder = w ? World_Table<VolumeHolder>(w->volumeHolder, 1) : nullptr;
    s_reset = 1;
    // Kept across levels, the cache would pass over a fog equal to the last
    // level's last one after the level start set the world fog directly.
    s_fog = kNoFog;
}

void VolumeManager_Release()
{
    WatchCall("VolumeManager_Release");
    s_holder = nullptr;
    ReverbOff();
}

s32 VolumeManager_GetVolumeCellIndex(Vector4* point)
{
    const VolumeHolder* h = s_holder;
    if (!h)
        return 0;
    const s32 ix = Axis(point->x, h->origin[0], h->cellSize[0], h->numX);
    const s32 iy = Axis(point->y, h->origin[1], h->cellSize[1], h->numY);
    const s32 iz = Axis(point->z, h->origin[2], h->cellSize[2], h->numZ);
    if (ix < 0 || iy < 0 || iz < 0)
        return 0;
    const u64 i = u64(ix) + u64(h->numX) * (u64(iz) + u64(iy) * u64(h->numZ));
    if (i > 0x3FFFFFFFu || !h->cellIndex)
        return 0;
    const s32* entry = World_Table<s32>(u32(u64(h->cellIndex.v) + 4 * i), 1);
    return entry ? *entry : 0;
}

u32 VolumeManager_GetNumVolumesOfTypeByCell(s32 type, s32 cell)
{
    u32 count;
    List(type, cell, &count);
    return count;
}

u32 VolumeManager_GetVolumeTypeByIndexByCell(s32 type, s32 index, s32 cell)
{
    u32 count;
    const u32* handles = List(type, cell, &count);
    return index >= 0 && u32(index) < count ? handles[index] : 0;
}

s32 VolumeManager_GetNumVolumesOfType(u32 type)
{
    s32 n = 0;
    for (u32 i = 0; const WorldVolume* v = World_GetVolume(i); i++)
        n += v->type == type;
    return n;
}

WorldVolume* VolumeManager_GetVolumeTypeByIndex(u32 type, u32 index)
{
    for (u32 i = 0; WorldVolume* v = World_GetVolume(i); i++)
        if (v->type == type && index-- == 0)
            return v;
    return nullptr;
}

s8 IsPointWithinVolume(Vector4* point, WorldVolume* volume, f32* distSq)
{
    if (volume->shape == VOLUME_SHAPE_SPHERE) {
        const f32 dx = point->x - volume->center.x, dy = point->y - volume->center.y,
                  dz = point->z - volume->center.z;
        const f32 d = dx * dx + dy * dy + dz * dz;
        if (distSq)
            *distSq = d;
        return d < volume->radiusSq;
    }
    if (volume->shape == VOLUME_SHAPE_BSP)
        return World_BSPHolds(volume->bsp.v, point);
    return 0;
}

WorldVolume* IsPointWithinForceBox(Vector4* point)
{
    if (!s_holder)
        return nullptr;
    u32 count;
    const u32* handles = List(s32(VOLUME_FORCE_BOX), VolumeManager_GetVolumeCellIndex(point), &count);
    for (u32 i = 0; i < count; i++) {
        WorldVolume* v = Volume(handles[i]);
        if (v && IsPointWithinVolume(point, v, nullptr))
            return v;
    }
    return nullptr;
}

void VolumeManager_SetReverbLevel(Vector4* point)
{
    if (const VolumeReverb* r = s_holder ? FirstHolding<VolumeReverb>(VOLUME_REVERB, point) : nullptr) {
        if (r->type != 1)
            ApplyReverb(0, r->volume, r->feedback, false);
        if (r->type != 0)
            ApplyReverb(1, r->volume, r->feedback, false);
        return;
    }
    const WorldGameData* data = World_GetGameData();
    const u16 level = data ? Level16(data->reverbLevel) : 0;
    const u16 feedback = data ? Level16(data->reverbFeedback) : 0;
    ApplyReverb(0, level, feedback, s_reset != 0);
    ApplyReverb(1, level, feedback, s_reset != 0);
    s_reset = 0;
}

void VolumeManager_SetFogLevel(Vector4* point)
{
    if (const VolumeFog* f = s_holder ? FirstHolding<VolumeFog>(VOLUME_FOG, point) : nullptr) {
        ApplyFog(f->color, f->type, f->nearDistance, f->farDistance);
        return;
    }
    if (const WorldGameData* data = World_GetGameData()) {
        u8 color[4];
        std::memcpy(color, &data->fogColor, 4);
        ApplyFog(color, data->fogType, data->fogNear, data->fogFar);
    }
}
