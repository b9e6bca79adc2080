// The one translation unit that holds stb_vorbis and stb_image_write.
//
// stb_vorbis takes its memory through the functions below. A damaged header
// can make it ask for sizes that wrapped below zero, and some of its failure
// paths forget blocks; so no single block may pass 64 MB (the request fails
// as out of memory), and a caller can open a session whose blocks are all
// released when it ends, whatever the decoder left behind.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "stb_vorbis_session.h"

#define ZOLT_VORBIS_MAX_BLOCK ((size_t)64 * 1024 * 1024)

typedef struct VorbisList VorbisList;
typedef union VorbisBlock {
    struct {
        union VorbisBlock* prev;
        union VorbisBlock* next;
        VorbisList* owner;
    } link;
    max_align_t align;
} VorbisBlock;
struct VorbisList {
    VorbisBlock* head;
};

static _Thread_local VorbisList s_outside;
static _Thread_local VorbisList* s_current;

static void Unlink(VorbisBlock* b)
{
    if (b->link.prev) b->link.prev->link.next = b->link.next;
    else b->link.owner->head = b->link.next;
    if (b->link.next) b->link.next->link.prev = b->link.prev;
}

static void Link(VorbisBlock* b)
{
    VorbisList* list = s_current ? s_current : &s_outside;
    b->link.owner = list;
    b->link.prev = NULL;
    b->link.next = list->head;
    if (list->head) list->head->link.prev = b;
    list->head = b;
}

static void* ZoltVorbis_Malloc(size_t size)
{
    if (size > ZOLT_VORBIS_MAX_BLOCK) return NULL;
    VorbisBlock* b = (VorbisBlock*)malloc(sizeof(VorbisBlock) + size);
    if (!b) return NULL;
    Link(b);
    return b + 1;
}

static void ZoltVorbis_Free(void* p)
{
    if (!p) return;
    VorbisBlock* b = (VorbisBlock*)p - 1;
    Unlink(b);
    free(b);
}

static void* ZoltVorbis_Realloc(void* p, size_t size)
{
    if (!p) return ZoltVorbis_Malloc(size);
    if (size > ZOLT_VORBIS_MAX_BLOCK) return NULL;
    VorbisBlock* b = (VorbisBlock*)p - 1;
    Unlink(b);
    VorbisBlock* nb = (VorbisBlock*)realloc(b, sizeof(VorbisBlock) + size);
    if (!nb) {
        Link(b);
        return NULL;
    }
    Link(nb);
    return nb + 1;
}

void ZoltVorbis_BeginSession(ZoltVorbisSession* s)
{
    s->list = calloc(1, sizeof(VorbisList));
    s->saved = s_current;
    if (s->list) s_current = (VorbisList*)s->list;
}

void ZoltVorbis_EndSession(ZoltVorbisSession* s)
{
    VorbisList* list = (VorbisList*)s->list;
    if (!list) return;
    while (list->head) {
        VorbisBlock* b = list->head;
        list->head = b->link.next;
        free(b);
    }
    s_current = (VorbisList*)s->saved;
    free(list);
    s->list = NULL;
}

#define malloc(size) ZoltVorbis_Malloc(size)
#define realloc(p, size) ZoltVorbis_Realloc(p, size)
#define free(p) ZoltVorbis_Free(p)
#include <stb_vorbis.c>
#undef malloc
#undef realloc
#undef free

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
