// The mixer at full load through the seam the "ax" thread uses: 64 running
// voices (half 8-bit, half 16-bit, all looping at differing rates), their
// gains and envelope ramping every block, both delays on. Reports the time
// per block as a fraction of the block's 3.333 ms and the longest lock hold
// per 16-block batch.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio.h"
#include "game_main.h"
#include "test_arena.h"

namespace {

s32 s_ids[VOICE_COUNT];
u32 s_block;

// Each block moves every voice's pan and volume far enough to start a ramp.
void Update()
{
    s_block++;
    for (u32 i = 0; i < VOICE_COUNT; i++) {
        SetVoicePos(s_ids[i], s32((s_block * 977 + i * 4099) % 65536) - 32768, -32767);
        SetVoiceVol(s_ids[i], s32((s_block * 313 + i * 1031) % 32768));
    }
    Audio_Update(3333);
}

void BM_Mix64Voices(benchmark::State& state)
{
    TestEnv::EnsureGameHeap();
    AudioVoice_Init();
    Audio_Init_();
    SetSFXVol(0x7FFF);
    SetReverb_(0, 0, 16000, 100);
    SetReverb_(1, 16000, 16000, 250);
    SetReverb_(0, 16000, 16000, 100);
    std::vector<u8> bytes(96000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = u8(std::lround(100.0 * std::sin(f64(i) * 0.05)));
    void* data = Allocate(u32(bytes.size()), 0, "bench samples");
    memcpy(data, bytes.data(), bytes.size());
    for (u32 i = 0; i < VOICE_COUNT; i++) {
        SFX d{};
        d.data = Port_PtrToHandle(data);
        d.length = u32(bytes.size());
        d.loop = 0;
        d.rate = 11025 + 997 * i;
        d.bits = i % 2 ? 8 : 16;
        d.vol = 0x7FFF;
        const u16 h = CreateSFX(&d);
        s_ids[i] = GetVoice(h, 5);
        SetVoiceState(s_ids[i], 1);
        // Both aux buses carry the voice, so both delays have work.
        AXVPB* axv = Voice_FromId(s_ids[i])->axv;
        axv->vAuxAL = axv->vAuxAR = axv->vAuxBL = axv->vAuxBR = 0x2000;
    }
    AXRegisterCallback(Update);
    std::vector<f32> out(AX_MAX_BATCH * AX_BLOCK_FRAMES * 2);
    u64 longestHold = 0, batches = 0;
    const u64 start = SDL_GetTicksNS();
    for (auto _ : state) {
        longestHold = std::max(longestHold, AX_PortMixBatch(out.data(), AX_MAX_BATCH));
        batches++;
        benchmark::DoNotOptimize(out.data());
    }
    const u64 elapsed = SDL_GetTicksNS() - start;
    state.SetItemsProcessed(s64(batches) * AX_MAX_BATCH);
    // Time to make one block over the block's own playing time.
    state.counters["block_fraction"] = batches ? f64(elapsed) / (f64(batches * AX_MAX_BATCH) * 3333333.0) : 0.0;
    state.counters["longest_hold_ms"] = f64(longestHold) / 1e6;
    state.counters["active"] = g_active + 1;
    AXRegisterCallback(nullptr);
    for (u32 i = 0; i < VOICE_COUNT; i++)
        ReleaseVoice(s_ids[i]);
}
BENCHMARK(BM_Mix64Voices)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
