// sound_fixture.h -- the sound layer without its thread: sound memory, the
// sample table and the voices made afresh for each test, the mixer's frame
// callback registered as the thread registers it, and samples written into
// game memory from plain sample arrays.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "audio.h"
#include "game_main.h"
#include "test_arena.h"

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        AudioVoice_Init();
        Audio_Init_();
        AudioMusic_Create();
        AudioMusic_Init();
        SetSFXVol(0x7FFF);
        SetSpeakerMode(1);
        g_sfxState = 1;
        AXRegisterCallback(Update);
        // Every mixer voice free, whatever an earlier test left.
        AXVPB* v = AX_PortVoices();
        for (u32 i = 0; i < AX_MAX_VOICES; i++)
            AXFreeVoice(&v[i]);
    }
    void TearDown() override
    {
        for (void* p : blocks_)
            Deallocate(p);
    }

    static void Update() { Audio_Update(3333); }

    /** A sample description over a copy of `bytes` in game memory. */
    SFX Describe(const void* bytes, u32 size, u32 rate, u8 bits, u32 loopBytes = 0xFFFFFFFFu)
    {
        void* p = Allocate(size ? size : 1, 0, "test samples");
        memcpy(p, bytes, size);
        blocks_.push_back(p);
        SFX d{};
        d.data = Port_PtrToHandle(p);
        d.length = size;
        d.loop = loopBytes;
        d.rate = rate;
        d.bits = bits;
        d.vol = 0x7FFF;
        return d;
    }
    u16 Make16(const std::vector<s16>& s, u32 rate, u32 loopSample = 0xFFFFFFFFu)
    {
        SFX d = Describe(s.data(), u32(s.size() * 2), rate, 16, loopSample == 0xFFFFFFFFu ? loopSample : loopSample * 2);
        return CreateSFX(&d);
    }
    u16 Make8(const std::vector<s8>& s, u32 rate, u32 loopSample = 0xFFFFFFFFu)
    {
        SFX d = Describe(s.data(), u32(s.size()), rate, 8, loopSample);
        return CreateSFX(&d);
    }
    /** Plays `sample` as a two-dimensional sample would. */
    static s32 Play(u16 sample)
    {
        const s32 id = GetVoice(sample, 5);
        if (id)
            SetVoiceState(id, 1);
        return id;
    }
    /** N blocks as the thread makes them. */
    static std::vector<f32> Mix(u32 blocks)
    {
        std::vector<f32> out(size_t(blocks) * AX_BLOCK_FRAMES * 2);
        for (u32 b = 0; b < blocks; b += AX_MAX_BATCH)
            AX_PortMixBatch(out.data() + size_t(b) * AX_BLOCK_FRAMES * 2,
                            blocks - b < AX_MAX_BATCH ? blocks - b : AX_MAX_BATCH);
        return out;
    }

    std::vector<void*> blocks_;
};
