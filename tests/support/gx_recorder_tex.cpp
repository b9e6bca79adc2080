/*
 * Stands in for a GPU when testing the texture cache: calls made through g_gxr land in one static
 * log, and no pixels are processed. Handles are encoded positions in the log's texture list, so
 * entries are marked destroyed rather than removed. Install has to run before the log is used.
 */
#include "gx_recorder_tex.h"

namespace GXTexRec {
namespace {

Log s_log;

// Adding one keeps texture 0 from becoming a null handle; IndexOf subtracts it again, so null
// comes back as -1.
void* TexHandle(size_t index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(index + 1)); }

const char* Name() { return "recorder"; }
int TexFormat(int fmt) { return fmt >= 0 && fmt < GXR_TEX_COUNT && s_log.formats[fmt]; }

void* TexCreate(int fmt, int w, int h, int levels)
{
    if (s_log.failCreate)
        return nullptr;
    s_log.textures.push_back({fmt, w, h, levels, false});
    return TexHandle(s_log.textures.size() - 1);
}

size_t DataSize(int fmt, int w, int h)
{
    if (fmt == GXR_TEX_RGBA8)
        return static_cast<size_t>(w) * h * 4;
    return static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * (fmt == GXR_TEX_BC3 ? 16 : 8);
}

void TexUpload(void* tex, int fmt, int level, int w, int h, const u8* data)
{
    s_log.uploads.push_back({IndexOf(tex), fmt, level, w, h, std::vector<u8>(data, data + DataSize(fmt, w, h))});
}

void TexDestroy(void* tex)
{
    int i = IndexOf(tex);
    if (i >= 0 && i < static_cast<int>(s_log.textures.size()))
        s_log.textures[i].destroyed = true;
}

void CopyEFB(void* tex, const int* src) { s_log.copies.push_back({IndexOf(tex), {src[0], src[1], src[2], src[3]}}); }

GXRenderer s_table = [] {
    GXRenderer r{};
    r.name = Name;
    r.texFormat = TexFormat;
    r.texCreate = TexCreate;
    r.texUpload = TexUpload;
    r.texDestroy = TexDestroy;
    r.copyEFB = CopyEFB;
    return r;
}();

} // namespace

int Log::Alive() const
{
    int n = 0;
    for (const Texture& t : textures)
        n += !t.destroyed;
    return n;
}

Log& Install()
{
    g_gxr = &s_table;
    GX_TexCacheReset();
    // Emptied after the cache reset, so calls the reset makes into this table leave no trace in
    // the new log.
    s_log = Log{};
    return s_log;
}

Log& Get() { return s_log; }

int IndexOf(const void* tex) { return static_cast<int>(reinterpret_cast<uintptr_t>(tex)) - 1; }

} // namespace GXTexRec
