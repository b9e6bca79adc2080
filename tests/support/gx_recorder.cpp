// gx_recorder.cpp -- the recording renderer table.
#include "gx_recorder.h"

#include "gx_tex.h"
#include "port_state.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace GXRec {
namespace {

Recorder s_rec;
// Textures still recorded at exit go with the log, so the leak checker sees none.
struct FreeAtExit {
    // Statics of one file are destroyed in reverse order of declaration, so s_rec must stay
    // declared above this object to be alive when Clear runs.
    ~FreeAtExit() { Clear(); }
} s_freeAtExit;

void Call(const char* fmt, ...) PORT_PRINTF(1, 2);
// Adds one line to the call log that CallsStarting and Digest read. Text beyond 255 characters is
// cut off.
void Call(const char* fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    s_rec.calls.emplace_back(line);
}

const char* Name() { return "recorder"; }
int Open() { return 1; }
void Close() { Call("close"); }
void Init(int w, int h)
{
    s_rec.efbW = w, s_rec.efbH = h;
    Call("init %d %d", w, h);
}
void Resize(int w, int h)
{
    s_rec.efbW = w, s_rec.efbH = h;
    Call("resize %d %d", w, h);
}
// The range test comes first because shifting a 32-bit value by a negative amount or by 32 and
// more is undefined.
int TexFormat(int fmt) { return fmt >= 0 && fmt < 32 && (s_rec.texFormats >> fmt & 1); }
void* TexCreate(int fmt, int w, int h, int levels)
{
    if (!s_rec.texCreateOk)
        return nullptr;
    // At least one level is made even when levels is zero or negative, so level 0 can take an
    // upload.
    auto* t = new Texture{fmt, w, h, levels, std::vector<std::vector<u8>>(levels > 0 ? levels : 1)};
    s_rec.textures.push_back(t);
    Call("texCreate %d %d %d %d", fmt, w, h, levels);
    return t;
}
size_t LevelBytes(int fmt, int w, int h)
{
    if (fmt == GXR_TEX_RGBA8)
        return static_cast<size_t>(w) * h * 4;
    // Block formats store 4 x 4 pixel blocks and round partial ones up: 5 x 5 pixels take 2 x 2
    // blocks, 64 bytes in BC3 and 32 in the 8-byte formats.
    const size_t blocks = static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4);
    return blocks * (fmt == GXR_TEX_BC3 ? 16 : 8);
}
void TexUpload(void* tex, int fmt, int level, int w, int h, const u8* data)
{
    auto* t = static_cast<Texture*>(tex);
    // An upload to a level the texture lacks stores no bytes but still appears in the call log.
    if (level >= 0 && level < static_cast<int>(t->level.size()))
        t->level[level].assign(data, data + LevelBytes(fmt, w, h));
    Call("texUpload %d %d %d %d", fmt, level, w, h);
}
void TexDestroy(void* tex)
{
    // The record is only marked, not freed. Its place in the list, which Digest uses as the
    // texture's identity, stays the same, and tests can still see which thread destroyed it. Clear
    // does the freeing.
    static_cast<Texture*>(tex)->destroyed = true;
    static_cast<Texture*>(tex)->destroyedOn = SDL_GetCurrentThreadID();
    Call("texDestroy");
}
// Draws go into their own list and leave no line in the call log, so the order between a draw and
// another call is not kept.
void DrawOp(const GXDrawCall* c)
{
    Draw d;
    d.call = *c;
    d.vs = *c->vs;
    d.fs = *c->fs;
    if (c->v)
        d.verts.assign(c->v, c->v + c->n);
    d.mesh = c->mesh ? *c->mesh : GXMeshDraw{};
    // The record's pointers die with the call.
    d.call.v = nullptr;
    d.call.vs = nullptr;
    d.call.fs = nullptr;
    d.call.mesh = nullptr;
    s_rec.draws.push_back(std::move(d));
}
void ClearOp(const f32* rgba, f32 depth)
{
    Call("clear %g %g %g %g %g", rgba[0], rgba[1], rgba[2], rgba[3], depth);
}
void DrawImage(const u8* rgba, int w, int h, const int* dst)
{
    s_rec.image.assign(rgba, rgba + size_t(w) * size_t(h) * 4);
    Call("drawImage %d %d %d %d %d %d", w, h, dst[0], dst[1], dst[2], dst[3]);
}
void CopyDisp(const int* src) { Call("copyDisp %d %d %d %d", src[0], src[1], src[2], src[3]); }
void CopyEFB(void*, const int* src) { Call("copyEFB %d %d %d %d", src[0], src[1], src[2], src[3]); }
int ReadEFB(u8* rgba)
{
    Call("readEFB");
    if (!s_rec.readOk)
        return 0;
    // Fills efbW * efbH pixels, so the caller's buffer needs four bytes for each of them. With
    // readOk at 0 the buffer is left untouched.
    for (int i = 0; i < s_rec.efbW * s_rec.efbH; i++)
        std::memcpy(rgba + 4 * i, &s_rec.readFill, 4);
    return 1;
}
void Present() { Call("present"); }
void* MeshIndices(const u16*, u32 n)
{
    Call("meshIndices %u", n);
    // The int's value is not read; its heap address merely serves as a distinct non-null handle,
    // which MeshDestroy deletes.
    return new int(0);
}
void* MeshVertices(const GXMeshVertex* v, u32 n, int skinned, void*)
{
    Call("meshVertices %u %d", n, skinned);
    s_rec.meshVerts.assign(v, v + n);
    // With meshOk at 0 the call is still logged and its vertices kept; only the handle is
    // withheld.
    return s_rec.meshOk ? new int(1) : nullptr;
}
void MeshDestroy(void* h)
{
    delete static_cast<int*>(h);
    Call("meshDestroy");
}
int GrabStart(int slot)
{
    Call("grabStart %d", slot);
    return 0;
}
int GrabFetch(int slot, u8*, int, int, int, int*, int*, int)
{
    Call("grabFetch %d", slot);
    return -1;
}

// The entries are matched by position, so they must follow the member order of GXRenderer.
GXRenderer s_table = {Name,     Open,     Close,   Init,      Resize,      TexFormat,    TexCreate,
                      TexUpload, TexDestroy, DrawOp, ClearOp, DrawImage,   CopyDisp,     CopyEFB,
                      ReadEFB,  Present,  MeshIndices, MeshVertices, MeshDestroy, GrabStart, GrabFetch};

SDL_Window* s_window;

} // namespace

// Deleting the textures leaves handles held elsewhere dangling, so the texture cache has to be
// reset first, as Install does. The switches and the EFB size are not touched.
void Clear()
{
    for (Texture* t : s_rec.textures)
        delete t;
    s_rec.textures.clear();
    s_rec.draws.clear();
    s_rec.calls.clear();
    s_rec.image.clear();
}

Recorder& Install()
{
    // Must precede Clear: the cache may still hold handles to textures that Clear deletes.
    GX_TexCacheReset();
    Clear();
    s_rec.texFormats = 1u << GXR_TEX_RGBA8;
    s_rec.readOk = 1;
    s_rec.texCreateOk = 1;
    s_rec.meshOk = 1;
    g_gxr = &s_table;
    return s_rec;
}

Recorder& Get() { return s_rec; }

namespace {
// Running hash over bytes: each is XORed in before the multiplication, so the order of the bytes
// matters as well as their values.
struct Fnv {
    u64 h = 1469598103934665603ull;
    void Bytes(const void* p, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            h ^= static_cast<const u8*>(p)[i];
            h *= 1099511628211ull;
        }
    }
    template <class T> void Value(const T& v) { Bytes(&v, sizeof v); }
};
} // namespace

u64 Digest(size_t firstDraw, size_t firstCall)
{
    Fnv f;
    for (size_t i = firstDraw; i < s_rec.draws.size(); i++) {
        const Draw& d = s_rec.draws[i];
        const GXDrawCall& c = d.call;
        f.Value(c.prim);
        f.Value(c.n);
        for (const GXVertex& v : d.verts)
            f.Value(v);
        f.Value(d.vs);
        f.Value(d.fs);
        f.Value(d.mesh.first);
        for (int t = 0; t < 8; t++) {
            const auto at = std::find(s_rec.textures.begin(), s_rec.textures.end(), static_cast<Texture*>(c.tex[t]));
            // A null texture counts as -1, and a handle not in the list as the list's size, one
            // past the last index.
            f.Value(c.tex[t] ? s64(at - s_rec.textures.begin()) : s64(-1));
            f.Value(c.samp[t]);
        }
        f.Value(c.viewport);
        f.Value(c.scissor);
        const u8 modes[] = {c.blend,      c.blendSrc,  c.blendDst,   c.blendRevSub, c.depthTest,
                            c.depthFunc,  c.depthWrite, c.colorWrite, c.alphaWrite,  c.cull};
        f.Value(modes);
    }
    for (size_t i = firstCall; i < s_rec.calls.size(); i++)
        f.Bytes(s_rec.calls[i].c_str(), s_rec.calls[i].size() + 1);
    return f.h;
}

std::vector<std::string> CallsStarting(const char* prefix)
{
    std::vector<std::string> out;
    for (const auto& c : s_rec.calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

void SetWindowSize(int w, int h)
{
    if (!s_window) {
        // The hints and the environment change only help if made before the video subsystem
        // starts. If the start fails, s_window stays null and the next call tries again.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
        // Video start-up opens the session bus, which leaks inside libdbus when it
        // has to be found through an X display; the dummy driver needs neither.
        SDL_unsetenv_unsafe("DISPLAY");
        SDL_SetHint(SDL_HINT_SHUTDOWN_DBUS_ON_QUIT, "1");
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO))
            return;
        s_window = SDL_CreateWindow("gx test", w, h, SDL_WINDOW_HIDDEN);
        g_port.window = s_window;
        // Registered only in the call that creates the window. The front end's pointer is cleared
        // before the window it names is destroyed.
        std::atexit([] {
            g_port.window = nullptr;
            SDL_DestroyWindow(s_window);
            s_window = nullptr;
            SDL_Quit();
        });
        return;
    }
    SDL_SetWindowSize(s_window, w, h);
    // Window size changes may be asynchronous in SDL; waiting here lets the next size query see
    // the new one.
    SDL_SyncWindow(s_window);
}

} // namespace GXRec
