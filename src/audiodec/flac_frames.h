// flac_frames.h -- miniaudio's FLAC decoder over a stream of the caller's,
// stepped one frame at a time so that a file can be decoded in stretches.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZoltFlac ZoltFlac;

/** Reads up to `bytes` of the stream into `out`; returns how many. */
typedef size_t (*ZoltFlacRead)(void* user, void* out, size_t bytes);
/** Moves to `offset` from the start (`fromStart` 1) or from where the
 *  stream stands; returns 0 when that lies outside it. */
typedef int (*ZoltFlacSeek)(void* user, int offset, int fromStart);

/** What a stream's header says. */
typedef struct ZoltFlacInfo {
    uint32_t channels, rate;
    uint64_t frames;     /* the length the header promises, 0 when it does not say */
    uint64_t audioStart; /* where the first frame begins */
} ZoltFlacInfo;

/** Opens a stream that starts with the "fLaC" marker and its metadata;
 *  null when it cannot be decoded. */
ZoltFlac* ZoltFlac_Open(ZoltFlacRead read, ZoltFlacSeek seek, void* user, ZoltFlacInfo* info);
/** Decodes up to `frames` frames of 16-bit samples, as the memory decoder
 *  would give them; returns how many. */
uint64_t ZoltFlac_Read(ZoltFlac* f, uint64_t frames, int16_t* out);
/** The frame decoded last: the sample it starts at, by its header, and
 *  its length. */
void ZoltFlac_Frame(const ZoltFlac* f, uint64_t* first, uint32_t* frames);
void ZoltFlac_Close(ZoltFlac* f);

#ifdef __cplusplus
}
#endif
