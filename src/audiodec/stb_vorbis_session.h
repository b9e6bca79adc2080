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

#ifdef __cplusplus
}
#endif
