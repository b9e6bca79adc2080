// What the effect tests share: game memory, the drawing front end with one
// camera, a random table the test chooses, and pack records built in code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "game_states.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "math3d.h"
#include "particles.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "time_handler.h"

namespace fx {

inline Vector4 V(f32 x, f32 y, f32 z) { return {x, y, z, 0.0f}; }
inline Vector4 P(f32 x, f32 y, f32 z) { return {x, y, z, 1.0f}; }

inline KeyColor Col(u8 r, u8 g, u8 b, u8 a, f32 duration) { return KeyColor{{r, g, b, a}, 0, 0, {}, duration}; }
inline KeyF32 F(f32 value, f32 duration) { return KeyF32{value, 0, 0, {}, duration}; }

class EffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        RandomNumberGenerator_FillTables();
        SetRandom(0.0f);
        GXRec::Install();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        Gfx_BeginScene();
        SetCamera(P(0, 0, 0));
        g_bFreezeWorld = 0;
        SetFrame(10);
        StandIn_Reset();
        ParticleManager_Init();
        FlashHolder_Init();
        LineManager_Init();
    }
    void TearDown() override
    {
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        g_bFreezeWorld = 0;
    }

    /** Every draw of the table random numbers gives `u`. */
    static void SetRandom(f32 u)
    {
        for (f32& f : g_randomNumberGenerator.floats)
            f = u;
    }
    static void SetFrame(s32 ms)
    {
        g_iDeltaTimeMS = ms;
        g_fDeltaTimeMS = f32(ms);
        g_fDeltaTimeSec = f32(ms) / 1000.0f;
    }
    /** The camera of every window. */
    static void SetCamera(Vector4 pos)
    {
        for (GfxWindow& w : g_window)
            w.cameraPos = pos;
    }

    /** A record that lives as long as the test, its handle stable. */
    template <class T> T* New(const T& value = T{})
    {
        store_.emplace_back(sizeof(T));
        std::memcpy(store_.back().data(), &value, sizeof(T));
        return reinterpret_cast<T*>(store_.back().data());
    }
    template <class T> u32 Array(const std::vector<T>& values)
    {
        store_.emplace_back(values.size() * sizeof(T) + 1);
        if (!values.empty())
            std::memcpy(store_.back().data(), values.data(), values.size() * sizeof(T));
        return Port_PtrToHandle(store_.back().data());
    }
    template <class K> KeyTrack Track(const std::vector<K>& keys) { return KeyTrack{u32(keys.size()), Array(keys)}; }

private:
    // Aligned for every record kind.
    struct alignas(16) Chunk {
        u8 bytes[16];
    };
    struct Block {
        explicit Block(size_t size) : chunks((size + 15) / 16) {}
        u8* data() { return reinterpret_cast<u8*>(chunks.data()); }
        std::vector<Chunk> chunks;
    };
    std::deque<Block> store_;
};

} // namespace fx
