// thp.h -- movie playback: THP files (baseline JPEG pictures with optional
// DSP-ADPCM sound) read from the disc, decoded as the clock says and drawn
// through the graphics front end. One movie plays at a time.
#pragma once

#include <vector>

#include "port.h"

struct SDL_IOStream;

/** Nothing to prepare; TRUE. */
BOOL Mpeg_Create();
/**
 * Frees any previous movie and starts `name` from the disc; `volume` is not
 * used, `volumeScale` (1 for full volume) sets the sound's gain.
 *
 * \returns FALSE when the movie cannot start; TRUE with movies switched off (no movie).
 */
BOOL Mpeg_StartMovie(const char* name, s32 volume, f32 volumeScale);
/** Advances the clock one game frame and decodes the picture due; FALSE when the movie is over or absent. */
BOOL Mpeg_Heartbeat();
/** Draws the current picture (if any) and waits for the retrace. */
BOOL Mpeg_Render();
BOOL Mpeg_StopMovie();
BOOL Mpeg_Destroy();

/**
 * Decodes one baseline JPEG picture of exactly `width` x `height` pixels
 * into `rgba` (width x height x 4 bytes). The scan is read as a plain bit
 * stream: no stuffed zero is removed and restart markers are not recognised.
 */
BOOL THPJpeg_Decode(const u8* data, u32 size, u8* rgba, int width, int height);

/** What a THP file's header and component block say. */
struct THPInfo {
    f32 fps = 0;
    u32 numFrames = 0;
    u32 firstSize = 0;
    u32 firstOffset = 0;
    u32 numComps = 0; // at most 16
    u8 compTypes[16] = {};
    int width = 0, height = 0;
    int channels = 0;
    u32 rate = 0;
};

enum THPReadResult { THP_READ_OK, THP_READ_NOT_THP, THP_READ_SHORT_BLOCK };

/** Reads the header and the component block (the frame rate already settled). */
THPReadResult THP_ReadInfo(SDL_IOStream* io, THPInfo* out);

/**
 * Decodes one frame's audio component of `channels` channels into `out`
 * (interleaved, replacing its contents).
 *
 * \returns the samples per channel, or -1 when the channels' data do not fit in `size`.
 */
s32 THP_DecodeAudio(const u8* data, u32 size, int channels, std::vector<s16>* out);

/** Starts a movie from `io` (taken over, closed on failure), logged as `name`; movies are never switched off here. */
BOOL Mpeg_PortStartStream(SDL_IOStream* io, const char* name, f32 volumeScale);

/** The playing movie as its tests see it; false when none plays. */
struct THPPeek {
    int width, height, channels;
    u32 rate, numFrames, framesRead, shown;
    f32 fps, gain;
    s64 audioBytes; // sound handed to the audio stream so far, -1 without one
    const u8* rgba;
};
bool Mpeg_PortPeek(THPPeek* out);
