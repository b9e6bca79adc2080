// The one translation unit that holds stb_vorbis and stb_image_write.
//
// stb_vorbis takes its memory through the functions below. Outside a
// session they are plain malloc, realloc and free, so what stb_vorbis hands
// its callers is freed with free() as its documentation says. Inside a
// session (the audio decoder opens one around each file) a damaged header
// can make it ask for sizes that wrapped below zero, and some of its failure
// paths forget blocks; so no single block may pass 64 MB (the request fails
// as out of memory), and every block still held when the session ends is
// released then.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "stb_vorbis_session.h"

#define ZOLT_VORBIS_MAX_BLOCK ((size_t)64 * 1024 * 1024)

typedef struct VorbisBlocks {
    void** held;
    size_t count, capacity;
} VorbisBlocks;

static _Thread_local VorbisBlocks* s_session;

static int Hold(VorbisBlocks* s, void* p)
{
    if (s->count == s->capacity) {
        size_t next = s->capacity ? s->capacity * 2 : 256;
        void** held = (void**)realloc(s->held, next * sizeof(void*));
        if (!held) return 0;
        s->held = held;
        s->capacity = next;
    }
    s->held[s->count++] = p;
    return 1;
}

// Forgets p if the session holds it; the most recent blocks go first.
static void Forget(VorbisBlocks* s, void* p)
{
    for (size_t i = s->count; i-- > 0;) {
        if (s->held[i] == p) {
            s->held[i] = s->held[--s->count];
            return;
        }
    }
}

static void* ZoltVorbis_Malloc(size_t size)
{
    VorbisBlocks* s = s_session;
    if (!s) return malloc(size);
    if (size > ZOLT_VORBIS_MAX_BLOCK) return NULL;
    void* p = malloc(size);
    if (p && !Hold(s, p)) {
        free(p);
        return NULL;
    }
    return p;
}

static void ZoltVorbis_Free(void* p)
{
    if (!p) return;
    if (s_session) Forget(s_session, p);
    free(p);
}

static void* ZoltVorbis_Realloc(void* p, size_t size)
{
    VorbisBlocks* s = s_session;
    if (!s) return realloc(p, size);
    if (!p) return ZoltVorbis_Malloc(size);
    if (size > ZOLT_VORBIS_MAX_BLOCK) return NULL;
    void* q = realloc(p, size);
    if (!q) return NULL;
    Forget(s, p);
    if (!Hold(s, q)) {
        // Cannot fail: forgetting p left room for q.
        free(q);
        return NULL;
    }
    return q;
}

void ZoltVorbis_BeginSession(ZoltVorbisSession* session)
{
    session->saved = s_session;
    session->list = calloc(1, sizeof(VorbisBlocks));
    if (session->list) s_session = (VorbisBlocks*)session->list;
}

void ZoltVorbis_EndSession(ZoltVorbisSession* session)
{
    VorbisBlocks* s = (VorbisBlocks*)session->list;
    if (!s) return;
    for (size_t i = 0; i < s->count; i++) free(s->held[i]);
    free(s->held);
    free(s);
    session->list = NULL;
    s_session = (VorbisBlocks*)session->saved;
}

#define malloc(size) ZoltVorbis_Malloc(size)
#define realloc(p, size) ZoltVorbis_Realloc(p, size)
#define free(p) ZoltVorbis_Free(p)
#include <stb_vorbis.c>
#ifndef STB_VORBIS_FIXES
#error "stb_vorbis.c lacks scripts/stb_vorbis-fixes.patch: run scripts/setup-deps.sh"
#endif
#undef malloc
#undef realloc
#undef free

int ZoltVorbis_DiscardPending(const struct stb_vorbis* v) { return v->discard_samples_deferred; }

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
