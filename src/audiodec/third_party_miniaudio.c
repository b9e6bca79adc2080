// The one translation unit that holds miniaudio's implementation.
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include <stdlib.h>
#include <string.h>

#include "mp3_frames.h"

// The frame decoder's declarations live in miniaudio's implementation part,
// so the functions that step it are written here.
struct ZoltMp3Frames {
    ma_dr_mp3dec dec;
};

ZoltMp3Frames* ZoltMp3_New(void)
{
    // Zeroed and then started, as ma_dr_mp3_init_memory leaves it.
    ZoltMp3Frames* d = (ZoltMp3Frames*)calloc(1, sizeof(ZoltMp3Frames));
    if (d) ma_dr_mp3dec_init(&d->dec);
    return d;
}

void ZoltMp3_Free(ZoltMp3Frames* d) { free(d); }

int ZoltMp3_Frame(ZoltMp3Frames* d, const uint8_t* p, int n, int16_t* pcm, int* step, int* channels, int* rate)
{
    ma_dr_mp3dec_frame_info info;
    info.frame_bytes = 0;
    info.channels = 0;
    info.hz = 0;
    int got = ma_dr_mp3dec_decode_frame(&d->dec, p, n, pcm, &info);
    *step = info.frame_bytes;
    *channels = info.channels;
    *rate = info.hz;
    return got;
}

void ZoltMp3_Copy(ZoltMp3Frames* to, const ZoltMp3Frames* from) { *to = *from; }

// The synthesis filter's last pass leaves 30 entries of its state unwritten,
// holding whatever its scratch buffer held, and the next pass writes them
// before it reads them: pairs 2 and 3 of the first 15 groups of four in the
// last of its 15 rows of 64.
static int QmfEntryIsRead(int i) { return i < 14 * 64 || (i & 3) < 2 || i >= 14 * 64 + 15 * 4; }

int ZoltMp3_SameState(const ZoltMp3Frames* a, const ZoltMp3Frames* b)
{
    const ma_dr_mp3dec* x = &a->dec;
    const ma_dr_mp3dec* y = &b->dec;
    // Only the first `reserv` bytes of the reservoir are ever read back.
    if (x->reserv != y->reserv || x->reserv < 0 || x->reserv > (int)sizeof x->reserv_buf ||
        x->free_format_bytes != y->free_format_bytes || memcmp(x->header, y->header, sizeof x->header) != 0 ||
        memcmp(x->mdct_overlap, y->mdct_overlap, sizeof x->mdct_overlap) != 0 ||
        memcmp(x->reserv_buf, y->reserv_buf, (size_t)x->reserv) != 0)
        return 0;
    for (int i = 0; i < 15 * 64; i++)
        if (QmfEntryIsRead(i) && memcmp(&x->qmf_state[i], &y->qmf_state[i], sizeof(float)) != 0) return 0;
    return 1;
}
