// shader_holder.cpp -- animated materials: one running state per material
// description of the loaded packs, advanced every frame and written into the
// material records bound to it (texture, colour, texture scroll).
#include "shader_holder.h"

#include <cstring>

#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "geometry.h"
#include "pack_hooks.h"
#include "services.h"
#include "textures.h"
#include "time_handler.h"

ShaderHolder g_shaderHolder;

namespace {

// Where a material record keeps what the holder writes.
constexpr u32 GX_PARAMS = 12;  // handle of ShaderParams, may be 0
constexpr u32 GX_TEXTURE = 24; // u16 texture id the draw prefers
constexpr u32 GX_BYTES = 28;

bool s_fullShadersLogged, s_fullGXLogged;

// Definitions come from pack words: one that names nothing gives nothing.
// What they name is checked once, when the shader starts.
const ShaderDef* DefOf(H32<ShaderDef> def) { return DataSpan_At(DataSpan{}, def, 1); }

// A texture cycle whose ids lie in its definition's block, or null.
const TextureKeyAnim* TextureAnimOf(const ShaderDef* d)
{
    const DataSpan span = DataSpan_Of(d);
    const TextureKeyAnim* anim = DataSpan_At<TextureKeyAnim>(span, d->textureKeys, 1);
    if (!anim || !anim->numKeys || anim->numKeys > 0x10000 || !DataSpan_At<u32>(span, anim->keys, anim->numKeys))
        return nullptr;
    return anim;
}

Shader* Running(u32 def)
{
    for (Shader& s : g_shaderHolder.slots)
        if (s.refCount && s.def.v == def)
            return &s;
    return nullptr;
}

u32 SlotOf(const Shader* s) { return u32(s - g_shaderHolder.slots); }

// Drops every binding of the shader in `slot`, keeping the others' order as the removals leave it.
void Unbind(u32 slot)
{
    ShaderHolder& h = g_shaderHolder;
    for (u32 i = 0; i < h.numGX;) {
        if (h.gx[i].shader == slot)
            h.gx[i] = h.gx[--h.numGX];
        else
            i++;
    }
}

void Refresh(u8* gx, H32<ShaderParams> params, const Shader& s)
{
    const ShaderDef* d = DefOf(s.def);
    if (d && d->isMovie) {
        const u16 movie = u16(MovieManager_GetTextureIndex());
        std::memcpy(gx + GX_TEXTURE, &movie, 2);
    }
    if (s.texture.texture)
        std::memcpy(gx + GX_TEXTURE, &s.texture.texture, 2);
    if (!params)
        return;
    auto* p = params.get();
    if (s.hasColorKey) {
        std::memcpy(&p->color, s.color.color, 4);
        p->mode = 2;
    }
    if (s.hasPointKey) {
        p->scrollX = s.point.x;
        p->scrollY = s.point.y;
    }
}

} // namespace

namespace {
// The material's parameters when they lie whole in its block, else 0.
H32<ShaderParams> ParamsOf(const u8* gx)
{
    H32<ShaderParams> h;
    std::memcpy(&h.v, gx + GX_PARAMS, 4);
    return h && DataSpan_At(DataSpan_Of(gx), h, 1) ? h : H32<ShaderParams>{};
}

void Clear()
{
    g_shaderHolder = ShaderHolder{};
    s_fullShadersLogged = s_fullGXLogged = false;
}
} // namespace

void ShaderHolder_Create() { Clear(); }

void ShaderHolder_Destroy() { Clear(); }

// A new world forgets every shader and binding: the packs that named them are gone or re-register.
void ShaderHolder_Init()
{
    WatchCall("ShaderHolder_Init");
    Clear();
}

u16 ShaderHolder_AddShader(u32 def)
{
    WatchCall("ShaderHolder_AddShader");
    const ShaderDef* d = DefOf(H32<ShaderDef>{def});
    if (!d || !DataSpan_Holds(DataSpan_Of(d), d, sizeof(ShaderDef)))
        return SHADER_NONE;
    ShaderHolder& h = g_shaderHolder;
    if (Shader* s = Running(def)) {
        s->refCount++;
        return u16(SlotOf(s));
    }
    for (u32 i = 0; i < SHADER_SLOTS; i++) {
        Shader& s = h.slots[i];
        if (s.refCount)
            continue;
        s = Shader{};
        s.color.reset = s.texture.reset = s.point.reset = 1;
        s.def.v = def;
        // A track whose keys lie outside the definition's block is taken as no track.
        const DataSpan span = DataSpan_Of(d);
        s.hasColorKey = d->colorKeys.count > 1 && KeyTrack_Holds<KeyColor>(span, d->colorKeys);
        s.hasTextureKey = TextureAnimOf(d) != nullptr;
        s.hasPointKey = d->pointKeys.count > 1 && KeyTrack_Holds<KeyPoint>(span, d->pointKeys);
        s.refCount = 1;
        h.numShaders++;
        return u16(i);
    }
    if (!s_fullShadersLogged) {
        s_fullShadersLogged = true;
        Port_Log("shader holder: more than %u animated materials; the rest stay still", SHADER_SLOTS);
    }
    return SHADER_NONE;
}

void ShaderHolder_RemoveShader(u32 def)
{
    WatchCall("ShaderHolder_RemoveShader");
    Shader* s = def ? Running(def) : nullptr;
    if (!s || --s->refCount)
        return;
    g_shaderHolder.numShaders--;
    // Its materials may outlive it (a quadrant of an unloading world): they keep their last state.
    Unbind(SlotOf(s));
}

void ShaderHolder_AddGX(void* gx, u16 shader)
{
    WatchCall("ShaderHolder_AddGX");
    ShaderHolder& h = g_shaderHolder;
    if (!gx || shader >= SHADER_SLOTS || !h.slots[shader].refCount)
        return;
    if (!DataSpan_Holds(DataSpan_Of(gx), gx, GX_BYTES))
        return;
    const u32 handle = Port_PtrToHandle(gx);
    for (u32 i = 0; i < h.numGX; i++)
        if (h.gx[i].gx.v == handle)
            return;
    if (h.numGX >= SHADER_BINDINGS) {
        if (!s_fullGXLogged) {
            s_fullGXLogged = true;
            Port_Log("shader holder: more than %u animated material records; the rest stay still", SHADER_BINDINGS);
        }
        return;
    }
    h.gx[h.numGX++] = ShaderHolderGX{{handle}, shader, ParamsOf(static_cast<const u8*>(gx))};
}

void ShaderHolder_RemoveGX(u32 gx)
{
    WatchCall("ShaderHolder_RemoveGX");
    ShaderHolder& h = g_shaderHolder;
    for (u32 i = 0; i < h.numGX; i++)
        if (h.gx[i].gx.v == gx) {
            h.gx[i] = h.gx[--h.numGX];
            return;
        }
}

void ShaderHolder_Heartbeat()
{
    ShaderHolder& h = g_shaderHolder;
    const f32 dt = g_fDeltaTimeMS;
    for (Shader& s : h.slots) {
        if (!s.refCount)
            continue;
        const ShaderDef* d = DefOf(s.def);
        if (!d)
            continue;
        if (s.hasColorKey)
            ExtractColorKey(&d->colorKeys, &s.color, dt);
        if (s.hasPointKey)
            ExtractPointKey(&d->pointKeys, &s.point, dt);
        if (s.hasTextureKey)
            ExtractTextureKey(d->textureKeys.get(), &s.texture, dt);
    }
    for (u32 i = 0; i < h.numGX; i++) {
        const ShaderHolderGX& b = h.gx[i];
        Refresh(reinterpret_cast<u8*>(b.gx.get()), b.params, h.slots[b.shader]);
    }
}

u32 ShaderHolder_RunningShader(u16 shader)
{
    if (shader >= SHADER_SLOTS || !g_shaderHolder.slots[shader].refCount)
        return 0;
    return Port_PtrToHandle(&g_shaderHolder.slots[shader]);
}

void ShaderHolder_RefreshGX(void* gx, u32 shader)
{
    // Only handles this holder gave out name a shader.
    const uintptr_t first = reinterpret_cast<uintptr_t>(g_shaderHolder.slots);
    const uintptr_t p = shader ? reinterpret_cast<uintptr_t>(Port_HandleToPtr(shader)) : 0;
    if (!gx || p < first || p >= first + sizeof g_shaderHolder.slots || (p - first) % sizeof(Shader))
        return;
    const Shader& s = g_shaderHolder.slots[(p - first) / sizeof(Shader)];
    if (s.refCount)
        Refresh(static_cast<u8*>(gx), ParamsOf(static_cast<const u8*>(gx)), s);
}
