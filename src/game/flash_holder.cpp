// flash_holder.cpp -- screen flashes: up to 16 at a time tint the render
// window along their colour keys, scaled by the intensity they were given.
#include <cstring>

#include "component_watch.h"
#include "gfx.h"
#include "particles.h"
#include "time_handler.h"

// Runs a fixed table of timed screen tints. An add call claims the first free slot, the heartbeat
// ages each used slot and works out its tint from its key tracks, and the render pass draws the
// tint last computed. A slot is in use exactly while its flash handle is set, so clearing that
// handle is how a flash ends.
Flash g_pFlash[FLASH_SLOTS];

namespace {

// The colour record is named by a pack word: one that names nothing gives no colour.
const FlashColor* ColorOf(const Flash& f)
{
    return DataSpan_At<FlashColor>(DataSpan{}, f.flash.get()->colorKey, 1);
}

} // namespace

void FlashHolder_Init()
{
    WatchCall("FlashHolder_Init");
    for (Flash& f : g_pFlash)
        f.flash = {};
}

s32 FlashHolder_Add(const FlashDef* def, const Vector4* pos, s32 thingHandle, f32 intensity)
{
    WatchCall("FlashHolder_Add", {s64(u32(thingHandle)), Port_FloatToInt<s64>(intensity * 1000.0f + 0.5f)});
    if (!def)
        return -1;
    for (u32 i = 0; i < FLASH_SLOTS; i++) {
        Flash& f = g_pFlash[i];
        if (f.flash)
            continue;
        std::memset(static_cast<void*>(&f), 0, sizeof f);
        f.flash = H32<FlashDef>::From(def);
        f.pos = pos ? *pos : Vector4{};
        f.thingHandle = thingHandle;
        // The field holds the intensity, not a time: the heartbeat multiplies the colour or the
        // alpha by it.
        f.time = intensity;
        f.remaining = u32(def->duration);
        f.colorState.reset = 1;
        f.pointState.reset = 1;
        return s32(i);
    }
    return -1;
}

void FlashHolder_Heartbeat()
{
    const u32 dt = u32(g_iDeltaTimeMS);
    for (Flash& f : g_pFlash) {
        if (!f.flash)
            continue;
        // A remaining time of 0 means no time limit. The test also keeps the unsigned subtraction
        // below from wrapping: 30 ms left and a step of 33 ends the flash here.
        if (f.remaining != 0 && dt >= f.remaining) {
            f.flash = {};
            continue;
        }
        f.remaining -= f.remaining != 0 ? dt : 0;
        const FlashDef* def = f.flash.get();
        const FlashColor* color = ColorOf(f);
        if (color)
            ExtractColorKey(&color->keys, &f.colorState, f32(dt));
        ExtractPointKey(&def->pointKey, &f.pointState, f32(dt));
        const u8* c = f.colorState.color;
        // Alpha mode scales the alpha alone; otherwise the colour is scaled and the alpha kept.
        if (color && color->mode == FLASH_MODE_ALPHA)
            f.tint = {c[0], c[1], c[2], Port_FloatToInt<u8>(c[3] * f.time)};
        else
            f.tint = {Port_FloatToInt<u8>(c[0] * f.time), Port_FloatToInt<u8>(c[1] * f.time),
                      Port_FloatToInt<u8>(c[2] * f.time), c[3]};
    }
}

void FlashHolder_Render()
{
    for (const Flash& f : g_pFlash) {
        if (!f.flash || !f.flash.get()->enabled)
            continue;
        if (const FlashColor* color = ColorOf(f))
            Gfx_ScreenOverlay(&f.tint, color->mode);
    }
}
