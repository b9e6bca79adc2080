// stb_vorbis_session.h -- releases whatever stb_vorbis allocated on this
// thread between the start and the end of a session, even after a failure.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZoltVorbisSession {
    void* list;
    void* saved;
} ZoltVorbisSession;

/** Blocks stb_vorbis allocates on this thread from now on belong to s. */
void ZoltVorbis_BeginSession(ZoltVorbisSession* s);
/** Frees every block of s still held and restores the previous session.
 *  Nothing stb_vorbis made within the session may be used afterwards. */
void ZoltVorbis_EndSession(ZoltVorbisSession* s);

struct stb_vorbis;
/** Samples of the next packet that a freshly opened decoder will drop
 *  because its first packet was a long block followed by a short one. */
int ZoltVorbis_DiscardPending(const struct stb_vorbis* v);

#ifdef __cplusplus
}
#endif
