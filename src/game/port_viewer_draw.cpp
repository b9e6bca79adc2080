// port_viewer_draw.cpp -- what the viewer draws of the shown pack, what lies
// under a pixel, and screenshots with their deferred reply.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb_image_write.h>

#include "gx.h"
#include "gx_render.h"
#include "port_viewer_local.h"

namespace {

ViewerState& s = g_viewer;

constexpr u8 kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool EndsWith(const char* path, const char* ext)
{
    const size_t n = strlen(path), e = strlen(ext);
    return n >= e && SDL_strcasecmp(path + n - e, ext) == 0;
}

// Only an image, or nothing, may be overwritten: a mistyped path must not
// cost the user a document.
bool Replaceable(const char* path)
{
    FILE* fp = fopen(path, "rb");
    if (!fp)
        return true;
    u8 head[8];
    const size_t n = fread(head, 1, sizeof head, fp);
    fclose(fp);
    return n == 0 || (n >= 2 && head[0] == 'B' && head[1] == 'M') ||
           (n == 8 && memcmp(head, kPngSignature, 8) == 0);
}

void PngWrite(void* context, void* data, int size)
{
    if (fwrite(data, 1, size_t(size), static_cast<FILE*>(context)) != size_t(size))
        errno = errno ? errno : EIO;
}

// The picture as an RGB PNG (the fourth byte of a read-back pixel is unused).
bool SavePng(SDL_Surface* surf, const char* path, char* why, size_t whySize)
{
    const int w = surf->w, h = surf->h;
    u8* rgb = static_cast<u8*>(malloc(size_t(w) * size_t(h) * 3));
    if (!rgb) {
        SDL_strlcpy(why, "out of memory", whySize);
        return false;
    }
    const u8* px = static_cast<const u8*>(surf->pixels);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++)
        memcpy(rgb + 3 * i, px + 4 * i, 3);
    errno = 0;
    FILE* fp = fopen(path, "wb");
    bool ok = false;
    if (fp) {
        ok = stbi_write_png_to_func(PngWrite, fp, w, h, 3, rgb, w * 3) != 0;
        ok = fflush(fp) == 0 && !ferror(fp) && ok;
        ok = fclose(fp) == 0 && ok;
    }
    free(rgb);
    if (!ok)
        SDL_strlcpy(why, errno ? strerror(errno) : "the image could not be written", whySize);
    return ok;
}

// Writes beside the path and renames over it: a failed save leaves neither a
// partial file nor a damaged old one.
bool SaveSurface(SDL_Surface* surf, const char* path, char* why, size_t whySize)
{
    char tmp[4200];
    if (SDL_snprintf(tmp, sizeof tmp, "%s.tmp", path) >= int(sizeof tmp)) {
        SDL_strlcpy(why, "the path is too long", whySize);
        return false;
    }
    bool ok;
    if (EndsWith(path, ".png")) {
        ok = SavePng(surf, tmp, why, whySize);
    } else {
        ok = SDL_SaveBMP(surf, tmp);
        if (!ok)
            SDL_strlcpy(why, SDL_GetError(), whySize);
    }
    if (ok && rename(tmp, path) != 0) {
        SDL_strlcpy(why, strerror(errno), whySize);
        ok = false;
    }
    if (!ok)
        remove(tmp);
    return ok;
}

} // namespace

int Viewer_CmdScreenshot(const JsonNode* req, JsonWriter*, char* err)
{
    const JsonNode* path = Json_Get(req, "path");
    if (!path || path->type != JSON_STRING) {
        Viewer_Fail(err, "screenshot takes path (.bmp or .png)");
        return 0;
    }
    if (s.shotPath) {
        Viewer_Fail(err, "a screenshot is pending");
        return 0;
    }
    const char* p = path->string;
    if (strlen(p) <= 4 || !(EndsWith(p, ".bmp") || EndsWith(p, ".png"))) {
        Viewer_Fail(err, "a screenshot is a .bmp or .png");
        return 0;
    }
    if (!Replaceable(p)) {
        Viewer_Fail(err, "%s is there and isn't an image: not overwritten", p);
        return 0;
    }
    s.shotPath = SDL_strdup(p);
    if (!s.shotPath) {
        Viewer_Fail(err, "out of memory");
        return 0;
    }
    const JsonNode* seq = Json_Get(req, "seq");
    s.shotHasId = seq && seq->type == JSON_NUMBER;
    s.shotId = s.shotHasId ? seq->integer : 0;
    s.shotWait = 2;
    Viewer_DeferReply();
    return 1;
}

void Viewer_SaveShot()
{
    if (!s.shotPath)
        return;
    const char* renderer = g_gxr && g_gxr->name ? g_gxr->name() : "?";
    char err[VIEWER_ERR] = "";
    int w = 0, h = 0;
    GX_DrawEfbSize(&w, &h);
    SDL_Surface* surf = w > 0 && h > 0 ? SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XBGR8888) : nullptr;
    if (!surf || surf->pitch != w * 4 || !g_gxr || !g_gxr->readEFB ||
        !g_gxr->readEFB(static_cast<u8*>(surf->pixels))) {
        Viewer_Fail(err, "the frame could not be read back from the %s renderer", renderer);
    } else {
        char why[300];
        if (!SaveSurface(surf, s.shotPath, why, sizeof why))
            Viewer_Fail(err, "%s: %s", s.shotPath, why);
    }
    SDL_DestroySurface(surf);

    JsonWriter jw;
    Jw_Init(&jw);
    Jw_BeginObject(&jw, nullptr, 0);
    if (s.shotHasId)
        Jw_Int(&jw, "seq", s.shotId);
    Jw_Bool(&jw, "ok", err[0] == 0);
    if (err[0] == 0) {
        Jw_String(&jw, "path", s.shotPath);
        Jw_Int(&jw, "width", w);
        Jw_Int(&jw, "height", h);
        Jw_Int(&jw, "drawn", s.drawn);
    } else {
        Jw_String(&jw, "error", err);
    }
    Jw_EndObject(&jw);
    Viewer_SendJson(&jw);
    Jw_Free(&jw);
    SDL_free(s.shotPath);
    s.shotPath = nullptr;
    s.shotWait = 0;
}
