// Keyed tracks of every value kind over any key bytes (durations NaN,
// infinite, negative or zero; any interp and loop byte), stepped for many
// frames of any length. The keys sit at the very end of the arena, so a read
// past the last key shows as a fault.
#include <cstring>

#include "key_tracks.h"

namespace {

constexpr u32 kMaxKeys = 16;
constexpr u32 kFrames = 64;

template <class K, class S> void Step(void (*extract)(const KeyTrack*, S*, f32), const KeyTrack& t, const f32* dts)
{
    S s{};
    s.reset = 1;
    for (u32 i = 0; i < kFrames; i++) {
        extract(&t, &s, dts[i]);
        if (i == kFrames / 2)
            s.reset = 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        Port_InitHandles(1u << 20);
        s_ready = true;
    }
    if (size < 2 + kFrames * 4)
        return 0;
    const u8 kind = data[0] & 7;
    u32 count = data[1] % (kMaxKeys + 1);
    f32 dts[kFrames];
    std::memcpy(dts, data + 2, sizeof dts);
    data += 2 + sizeof dts;
    size -= 2 + sizeof dts;

    static constexpr u32 kStride[8] = {12, 12, 32, 16, 8, 40, 4, 16};
    const u32 stride = kStride[kind];
    if (count * stride > size)
        count = u32(size / stride);
    u8* keys = g_portArena + g_portArenaSize - count * stride;
    std::memcpy(keys, data, count * stride);
    const KeyTrack t{count, count ? Port_PtrToHandle(keys) : 0u};
    switch (kind) {
    case 0: Step<KeyF32>(ExtractF32Key, t, dts); break;
    case 1: Step<KeyColor>(ExtractColorKey, t, dts); break;
    case 2: Step<KeyScale>(ExtractScaleKey, t, dts); break;
    case 3: Step<KeyPoint>(ExtractPointKey, t, dts); break;
    case 4: Step<KeyActive>(ExtractActiveKey, t, dts); break;
    case 5: Step<KeyUV>(ExtractUVKey, t, dts); break;
    case 6: {
        const TextureKeyAnim anim{count, {t.keys}, count ? u32(keys[0]) : 0u};
        TextureKeyState s{};
        s.reset = 1;
        for (f32 dt : dts)
            ExtractTextureKey(&anim, &s, dt);
        break;
    }
    default: {
        // Sound handles are not fuzzed (an unissued handle is fatal by design); the stepping is.
        auto* sk = reinterpret_cast<SoundSeqKey*>(keys);
        for (u32 i = 0; i < count; i++)
            sk[i].sounds = {};
        SoundSeqKeyState s{};
        s.reset = 1;
        for (f32 dt : dts)
            ExtractSoundKey(&t, &s, nullptr, dt);
        break;
    }
    }
    return 0;
}
