// mp3_frames.h -- the MPEG audio frame decoder under miniaudio's MP3
// decoding, stepped one frame at a time so that a file can be decoded in
// stretches and the stretches checked against each other.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Most samples (frames × channels) one MPEG audio frame decodes to. */
#define ZOLT_MP3_FRAME_SAMPLES 2304

typedef struct ZoltMp3Frames ZoltMp3Frames;

/** A frame decoder in the state miniaudio's memory decoder starts in;
 *  null when memory runs out. */
ZoltMp3Frames* ZoltMp3_New(void);
void ZoltMp3_Free(ZoltMp3Frames* d);

/** What one step of the frame decoder met. */
typedef struct ZoltMp3Step {
    int bytes;    /* bytes to move on; 0 when the stream ends */
    int skipped;  /* bytes passed over before the frame (a tag, or damage) */
    int found;    /* a frame was found; it may still have given no samples */
    int cut;      /* no frame was found, and the rest starts with a frame of
                     the stream that runs past the end: the file was cut */
    int channels; /* the frame's channel count and rate */
    int rate;
} ZoltMp3Step;

/**
 * Decodes the next frame the way miniaudio's memory decoder does, except
 * that a damaged frame's samples depend on nothing but the file.
 *
 * \param p where the decoder stands; \param n the bytes from there to the
 *        end of the file (the decoder looks ahead to check its sync).
 * \param pcm room for ZOLT_MP3_FRAME_SAMPLES samples; null decodes nothing
 *        but still follows the frames (and the bit reservoir's length).
 * \param step receives what the step met and how far to move on.
 * \returns the frames of samples decoded, 0 for a frame that gave none.
 */
int ZoltMp3_Frame(ZoltMp3Frames* d, const uint8_t* p, int n, int16_t* pcm, ZoltMp3Step* step);

/** Makes `to` a copy of `from`. */
void ZoltMp3_Copy(ZoltMp3Frames* to, const ZoltMp3Frames* from);

/** 1 when a and b hold the same state, so that both decode whatever
 *  follows to the same samples. */
int ZoltMp3_SameState(const ZoltMp3Frames* a, const ZoltMp3Frames* b);

#ifdef __cplusplus
}
#endif
