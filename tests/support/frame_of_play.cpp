// frame_of_play.cpp -- a frame of play read back from a window renderer.
#include "frame_of_play.h"

#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include "game_main.h"
#include "game_states.h"
#include "gx_recorder.h"
#include "port_state.h"
#include "sdk_card.h"
#include "state.h"
#include "test_arena.h"

namespace TestEnv {

namespace {

// The data folder as --data names it; Main_Init starts the file layer on it.
void SetDataDir(const std::string& data)
{
    // The old string is freed and the new one copied with SDL's allocator, so the two calls stay
    // matched and the caller's string may go away.
    SDL_free(g_port.dataDir);
    g_port.dataDir = SDL_strdup(data.c_str());
}

constexpr int kTitleFramesBeforeRace = 3;
constexpr int kFrameLimit = 5000;

// The renderer under test, but the display copy first reads the EFB back when asked.
GXRenderer s_base;
// This copy carries the hook, while s_base keeps the original functions. The hook calls through
// s_base, since calling its own table would recurse without end.
GXRenderer s_renderer;
bool s_grabNext;
int s_w, s_h;
std::vector<uint8_t> s_px;
std::function<void()> s_atGrab;

void GrabbingCopyDisp(const int* src)
{
    if (s_grabNext) {
        // Clearing the flag first limits each request to a single read.
        s_grabNext = false;
        int w = 0, h = 0;
        GX_DrawEfbSize(&w, &h);
        // The buffer is filled even if the sizes turn out to differ. A non-empty buffer is what
        // ends the loop in ReadFrame, so a mismatch fails at once instead of running to the frame
        // limit.
        s_px.assign(size_t(s_w) * s_h * 4, 0xEE);
        if (w == s_w && h == s_h)
            EXPECT_EQ(s_base.readEFB(s_px.data()), 1);
        else
            ADD_FAILURE() << "the EFB is " << w << " x " << h << ", not the window's size";
        if (s_atGrab)
            s_atGrab();
    }
    s_base.copyDisp(src);
}

} // namespace

std::vector<uint8_t> ReadFrameOfPlay(const std::string& data, const GXRenderer& renderer, int frameOfPlay,
                                     const std::function<void()>& atGrab, const std::function<void(int)>& eachPlayFrame)
{
    FrameToRead what;
    what.frameOfPlay = frameOfPlay;
    return ReadFrame(data, renderer, what, atGrab, eachPlayFrame);
}

void StartHeadless(const std::string& data)
{
    EnsureGameHeap();
    GXRec::Install();
    SetDataDir(data);
}

std::vector<uint8_t> ReadFrame(const std::string& data, const GXRenderer& renderer, const FrameToRead& what,
                               const std::function<void()>& atGrab, const std::function<void(int)>& eachPlayFrame)
{
    EnsureGameHeap();
    // The loop below stops when this buffer has content, so pixels left from an earlier call would
    // end it before the first frame.
    s_px.clear();
    s_atGrab = atGrab;
    s_w = what.w;
    s_h = what.h;
    EXPECT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    s_base = renderer;
    s_renderer = renderer;
    // The window size and the hooked table have to be in place before open() is called, and the
    // data folder before Main_Init.
    s_renderer.copyDisp = GrabbingCopyDisp;
    g_port.winW = what.w;
    g_port.winH = what.h;
    g_port.fullscreen = 0;
    g_gxr = &s_renderer;
    if (g_gxr->open() != 1) {
        ADD_FAILURE() << "the renderer did not open";
        return {};
    }
    SetDataDir(data);
    if (Main_Init() != 1) {
        ADD_FAILURE() << "the game did not start";
        return {};
    }
    int frames = 0, titleFrames = 0, playFrames = 0;
    // The buffer is tested before Main_Loop, so no further frame runs once the picture is taken.
    // The limit ends a run that never reaches the wanted state.
    while (frames++ < kFrameLimit && s_px.empty() && Main_Loop()) {
        const s32 state = StateManager_CurrState();
        if (state == STATE_TITLE_SCREEN) {
            ++titleFrames;
            // The next frame's display copy is the one to read.
            if (what.titleFrame > 0 && titleFrames == what.titleFrame - 1)
                s_grabNext = true;
            // Without a title frame to read, the third title frame queues the way into play. The
            // equality makes this happen once, even if the title stays up for more frames.
            if (what.titleFrame <= 0 && titleFrames == kTitleFramesBeforeRace) {
                StateProgressionManager_SetProgressionID(0, 0);
                StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
            }
        }
        if (state != STATE_GAME_PLAY)
            continue;
        // The next frame's display copy is the one to read.
        if (++playFrames == what.frameOfPlay - 1)
            s_grabNext = true;
        // The callback runs only for frames before the one read. With frameOfPlay 5 it gets 1 to
        // 4, and what it changes in call 4 can still show in the picture.
        if (eachPlayFrame && playFrames < what.frameOfPlay)
            eachPlayFrame(playFrames);
    }
    EXPECT_FALSE(s_px.empty()) << "no frame read back after " << frames << " frames";
    return s_px;
}

void PlayFromTitle(const std::string& data, int playFrames, const std::function<void()>& atTitle,
                   const std::function<void(int)>& eachPlayFrame)
{
    StartHeadless(data);
    CARDInit();
    // A failed start returns from this function alone; the calling test goes on unless it checks
    // for fatal failures.
    ASSERT_EQ(Main_Init(), 1);
    int frames = 0, titleFrames = 0, play = 0;
    while (frames++ < kFrameLimit && play < playFrames && Main_Loop()) {
        // Nothing here reads the recorded draws.
        GXRec::Get().draws.clear();
        GXRec::Get().calls.clear();
        const s32 state = StateManager_CurrState();
        // The counter moves only on title frames, because the state is tested first. The caller's
        // hook then runs before the change of state is queued.
        if (state == STATE_TITLE_SCREEN && ++titleFrames == kTitleFramesBeforeRace) {
            if (atTitle)
                atTitle();
            StateProgressionManager_SetProgressionID(0, 0);
            StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
        }
        // Unlike in ReadFrame, the callback is required here: calling an empty std::function
        // throws. It is called for every frame of play, the last included.
        if (state == STATE_GAME_PLAY)
            eachPlayFrame(++play);
    }
    EXPECT_EQ(play, playFrames) << "frames of play";
}

} // namespace TestEnv
