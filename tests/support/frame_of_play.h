// frame_of_play.h -- a frame of play drawn by the game's own main loop on a
// window renderer and read back, for the tests that look at what it shows;
// and frames of play run headless, for the tests that look at their state.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gx_render.h"

namespace TestEnv {

/**
 * Plays the data folder `data` on `renderer` in a 640 x 480 window, from the
 * title (the race chosen on its third frame) into the level, and reads back
 * frame `frameOfPlay` of play as it ends, before the display copy clears it;
 * `atGrab`, when given, runs right after the read-back, the frame's state at
 * hand; `eachPlayFrame`, when given, after each frame of play before it with
 * its number from 1. Answers the frame's RGBA pixels, empty when no frame of
 * play came. Opens SDL's video and the game for the rest of the process.
 */
std::vector<uint8_t> ReadFrameOfPlay(const std::string& data, const GXRenderer& renderer, int frameOfPlay,
                                     const std::function<void()>& atGrab = {},
                                     const std::function<void(int)>& eachPlayFrame = {});

/** Which frame ReadFrame reads back, and the window it is drawn in. */
struct FrameToRead {
    int titleFrame = 0;  // > 0: this frame of the title, which then stays on screen
    int frameOfPlay = 0; // else this frame of play, the race chosen on the title's third frame
    int w = 640, h = 480;
};
/** As ReadFrameOfPlay, for the frame and window `what` names: w x h RGBA pixels, rows top first. */
std::vector<uint8_t> ReadFrame(const std::string& data, const GXRenderer& renderer, const FrameToRead& what,
                               const std::function<void()>& atGrab = {},
                               const std::function<void(int)>& eachPlayFrame = {});

/**
 * What a headless session needs before Main_Init: the game heap, the recorder
 * as renderer and `data` as the data folder.
 */
void StartHeadless(const std::string& data);

/**
 * Plays the data folder `data` headless, on the recorder as renderer, from the
 * title (the race chosen on its third frame, `atTitle` run then) into the
 * level for `playFrames` frames of play, `eachPlayFrame` run after each with
 * its number from 1. Checks that they all came.
 */
void PlayFromTitle(const std::string& data, int playFrames, const std::function<void()>& atTitle,
                   const std::function<void(int)>& eachPlayFrame);

} // namespace TestEnv
