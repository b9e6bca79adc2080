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

// True when the rest of the file, `n` bytes at `p`, starts with a frame of
// the stream `dec` follows (or as much of a header as is left) that runs
// past the end: the file was cut inside it.
static int CutFrame(const ma_dr_mp3dec* dec, const ma_uint8* p, int n)
{
    if (dec->header[0] != 0xff || n <= 0) return 0;
    if (n < MA_DR_MP3_HDR_SIZE) return p[0] == 0xff && (n < 2 || ((p[1] ^ dec->header[1]) & 0xFE) == 0);
    if (!ma_dr_mp3_hdr_compare(dec->header, p)) return 0;
    return ma_dr_mp3_hdr_frame_bytes(p, dec->free_format_bytes) + ma_dr_mp3_hdr_padding(p) > n;
}

// miniaudio's ma_dr_mp3dec_decode_frame, step for step, with two changes.
// Its scratch starts zeroed: a damaged frame whose Huffman data runs past
// its main data reads on into the scratch, which the original leaves as the
// stack held it, so that the samples depended on what ran before on that
// thread. And it tells what it met on the way.
int ZoltMp3_Frame(ZoltMp3Frames* d, const uint8_t* mp3, int mp3_bytes, int16_t* pcm, ZoltMp3Step* step)
{
    ma_dr_mp3dec* dec = &d->dec;
    int i = 0, igr, frame_size = 0, success = 1;
    const ma_uint8* hdr;
    ma_dr_mp3_bs bs_frame[1];
    ma_dr_mp3dec_scratch scratch;
    memset(&scratch, 0, sizeof scratch);
    memset(step, 0, sizeof *step);
    if (mp3_bytes > 4 && dec->header[0] == 0xff && ma_dr_mp3_hdr_compare(dec->header, mp3)) {
        frame_size = ma_dr_mp3_hdr_frame_bytes(mp3, dec->free_format_bytes) + ma_dr_mp3_hdr_padding(mp3);
        if (frame_size != mp3_bytes &&
            (frame_size + MA_DR_MP3_HDR_SIZE > mp3_bytes || !ma_dr_mp3_hdr_compare(mp3, mp3 + frame_size)))
            frame_size = 0;
    }
    if (!frame_size) {
        const int cut = CutFrame(dec, mp3, mp3_bytes);
        memset(dec, 0, sizeof(ma_dr_mp3dec));
        i = ma_dr_mp3d_find_frame(mp3, mp3_bytes, &dec->free_format_bytes, &frame_size);
        if (!frame_size || i + frame_size > mp3_bytes) {
            step->bytes = i;
            step->cut = cut;
            return 0;
        }
    }
    hdr = mp3 + i;
    memcpy(dec->header, hdr, MA_DR_MP3_HDR_SIZE);
    step->found = 1;
    step->skipped = i;
    step->bytes = i + frame_size;
    step->channels = MA_DR_MP3_HDR_IS_MONO(hdr) ? 1 : 2;
    step->rate = (int)ma_dr_mp3_hdr_sample_rate_hz(hdr);
    const int layer = 4 - MA_DR_MP3_HDR_GET_LAYER(hdr);
    ma_dr_mp3_bs_init(bs_frame, hdr + MA_DR_MP3_HDR_SIZE, frame_size - MA_DR_MP3_HDR_SIZE);
    if (MA_DR_MP3_HDR_IS_CRC(hdr)) ma_dr_mp3_bs_get_bits(bs_frame, 16);
    if (layer == 3) {
        int main_data_begin = ma_dr_mp3_L3_read_side_info(bs_frame, scratch.gr_info, hdr);
        if (main_data_begin < 0 || bs_frame->pos > bs_frame->limit) {
            ma_dr_mp3dec_init(dec);
            return 0;
        }
        success = ma_dr_mp3_L3_restore_reservoir(dec, bs_frame, &scratch, main_data_begin);
        if (success && pcm != NULL) {
            for (igr = 0; igr < (MA_DR_MP3_HDR_TEST_MPEG1(hdr) ? 2 : 1);
                 igr++, pcm = MA_DR_MP3_OFFSET_PTR(pcm, sizeof(ma_dr_mp3d_sample_t) * 576 * step->channels)) {
                memset(scratch.grbuf[0], 0, 576 * 2 * sizeof(float));
                ma_dr_mp3_L3_decode(dec, &scratch, scratch.gr_info + igr * step->channels, step->channels);
                ma_dr_mp3d_synth_granule(dec->qmf_state, scratch.grbuf[0], 18, step->channels,
                                         (ma_dr_mp3d_sample_t*)pcm, scratch.syn[0]);
            }
        }
        ma_dr_mp3_L3_save_reservoir(dec, &scratch);
    } else {
        ma_dr_mp3_L12_scale_info sci[1];
        if (pcm == NULL) return (int)ma_dr_mp3_hdr_frame_samples(hdr);
        ma_dr_mp3_L12_read_scale_info(hdr, bs_frame, sci);
        memset(scratch.grbuf[0], 0, 576 * 2 * sizeof(float));
        for (i = 0, igr = 0; igr < 3; igr++) {
            if (12 == (i += ma_dr_mp3_L12_dequantize_granule(scratch.grbuf[0] + i, bs_frame, sci, layer | 1))) {
                i = 0;
                ma_dr_mp3_L12_apply_scf_384(sci, sci->scf + igr, scratch.grbuf[0]);
                ma_dr_mp3d_synth_granule(dec->qmf_state, scratch.grbuf[0], 12, step->channels,
                                         (ma_dr_mp3d_sample_t*)pcm, scratch.syn[0]);
                memset(scratch.grbuf[0], 0, 576 * 2 * sizeof(float));
                pcm = MA_DR_MP3_OFFSET_PTR(pcm, sizeof(ma_dr_mp3d_sample_t) * 384 * step->channels);
            }
            if (bs_frame->pos > bs_frame->limit) {
                ma_dr_mp3dec_init(dec);
                return 0;
            }
        }
    }
    return success * (int)ma_dr_mp3_hdr_frame_samples(dec->header);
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

// The FLAC decoder's declarations live in miniaudio's implementation part
// too; these hand it to the stretched decode.
#include "flac_frames.h"

typedef struct ZoltFlacStream {
    ZoltFlacRead read;
    ZoltFlacSeek seek;
    void* user;
} ZoltFlacStream;

struct ZoltFlac {
    ma_dr_flac* dr;
    ZoltFlacStream stream;
};

static size_t FlacRead(void* user, void* out, size_t bytes)
{
    ZoltFlacStream* s = (ZoltFlacStream*)user;
    return s->read(s->user, out, bytes);
}

static ma_bool32 FlacSeek(void* user, int offset, ma_dr_flac_seek_origin origin)
{
    ZoltFlacStream* s = (ZoltFlacStream*)user;
    return s->seek(s->user, offset, origin == ma_dr_flac_seek_origin_start) ? MA_TRUE : MA_FALSE;
}

ZoltFlac* ZoltFlac_Open(ZoltFlacRead read, ZoltFlacSeek seek, void* user, ZoltFlacInfo* info)
{
    ZoltFlac* f = (ZoltFlac*)calloc(1, sizeof(ZoltFlac));
    if (!f) return NULL;
    f->stream.read = read;
    f->stream.seek = seek;
    f->stream.user = user;
    f->dr = ma_dr_flac_open(FlacRead, FlacSeek, &f->stream, NULL);
    if (!f->dr) {
        free(f);
        return NULL;
    }
    info->channels = f->dr->channels;
    info->rate = f->dr->sampleRate;
    info->frames = f->dr->totalPCMFrameCount;
    info->audioStart = f->dr->firstFLACFramePosInBytes;
    return f;
}

uint64_t ZoltFlac_Read(ZoltFlac* f, uint64_t frames, int16_t* out)
{
    return ma_dr_flac_read_pcm_frames_s16(f->dr, frames, out);
}

void ZoltFlac_Frame(const ZoltFlac* f, uint64_t* first, uint32_t* frames)
{
    const ma_dr_flac_frame_header* h = &f->dr->currentFLACFrame.header;
    *first = h->pcmFrameNumber ? h->pcmFrameNumber : (uint64_t)h->flacFrameNumber * f->dr->maxBlockSizeInPCMFrames;
    *frames = h->blockSizeInPCMFrames;
}

void ZoltFlac_Close(ZoltFlac* f)
{
    if (!f) return;
    ma_dr_flac_close(f->dr);
    free(f);
}
