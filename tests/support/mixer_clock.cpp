// mixer_clock.cpp -- the mixer stepped by game time.
#include "mixer_clock.h"

#include "sdk_ax.h"

namespace MixerClock {

namespace {

constexpr u64 kBlockNs = 3333333; // 160 frames at 48 kHz, as the thread paces them
u64 s_owedNs;                     // game time not yet mixed

} // namespace

bool Take()
{
    if (!Port_FixedStepUs())
        return false;
    Audio_PortShutdown();
    s_owedNs = 0;
    return true;
}

void Step(std::vector<f32>* out)
{
    s_owedNs += u64(Port_FixedStepUs()) * 1000;
    while (s_owedNs >= kBlockNs) {
        s_owedNs -= kBlockNs;
        const size_t at = out->size();
        out->resize(at + AX_BLOCK_FRAMES * 2);
        AX_PortMixBatch(out->data() + at, 1);
    }
}

u64 Digest(const f32* samples, size_t count)
{
    const u8* p = reinterpret_cast<const u8*>(samples);
    u64 h = 1469598103934665603ull;
    for (size_t i = 0; i < count * sizeof(f32); i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

} // namespace MixerClock
