// textures.cpp -- the texture table, the loose BTF and Targa loaders, pack
// texture registration and the pipeline texture objects.
#include "textures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "component_watch.h"
#include "components.h"
#include "file_manager.h"
#include "game_main.h"
#include "gfx.h"
#include "gx_tex.h"
#include "pack_hooks.h"
#include "services.h"

// Keeps a table of reference-counted textures and, under the same ids, the pipeline objects that
// draw them. A loose file is read whole, decoded by the BTF or Targa loader into an image the
// entry owns, and found again by name and view. A pack texture is registered from a 16-byte header
// and points into the pack's own memory. Both ways end in Render_CreateTextureSlot, which builds
// the object from the entry, and Render_SetTextureHandle binds it. Gfx_TextureHandler_Create must
// run first: without the table the loads return their failure value and ids count as invalid.
// Releasing resets the object before the image is freed.
Texture* m_texture;
// Counts entry 0 as well, which is not handed out, so a table of 511 holds 510 textures.
s32 m_totalTextures;
// Indexed by the same id as m_texture.
GXTexObj m_gxTexObjArray[TEXTURE_OBJECTS];
// The id whose object is in map 0, or 0xFFFF after drawing was set to untextured.
u16 m_curTexture;

namespace {

enum : u32 { WRAP_CLAMP = 0, WRAP_REPEAT = 1 };
enum : u32 { FILTER_LINEAR = 1, FILTER_LIN_MIP_LIN = 5 };
enum : u32 { TEV_MODULATE = 0, TEV_PASSCLR = 4, COORD_NULL = 0xFF, MAP_NULL = 0xFF, CHANNEL_COLOR0A0 = 4 };
// PIPE_ROWS is a flag joined to a format number: format 1 held in rows becomes 0x41.
enum : u32 { PIPE_RGBA8 = 6, PIPE_CMPR = 14, PIPE_ROWS = 0x40 };
constexpr u32 kMaxSide = 1024;
// Loose names are cut to this many characters before both the lookup and the copy into the entry,
// so the two compare alike.
constexpr u32 kNameKept = 34;

// Needs at least 2 levels, as both callers check: levels - 1 is unsigned and would wrap at 0. With
// 3 levels the largest LOD is 2 / 1.15, about 1.74.
void SetLod(GXTexObj* obj, u32 levels)
{
    GXInitTexObjLOD(obj, FILTER_LIN_MIP_LIN, FILTER_LINEAR, 0.0f, f32(levels - 1) / 1.15f, -1.0f, 1, 1, 0);
}

// A full table is logged once per pack (packs are told apart by their end).
u32 s_fullLoggedPack;
// Loose files share one flag, which stays set until Gfx_TextureManager_Init.
bool s_fullLoggedFile;

// Id 0 is refused because it means "none" to FreeId's callers. With no table every id fails, so
// callers need no null test of their own.
bool ValidId(s32 id) { return m_texture && id > 0 && id < m_totalTextures; }

/** The pipeline format of an entry, or 0 when its object gets no image. Loose
 *  files hold texels in rows, so their RGB and RGBA use the row formats. */
u32 PipelineFormat(const Texture& t)
{
    // Must come first: the same format 1 from a pack means tiled RGBA8 below.
    if (!t.fromPack && (t.format == 0 || t.format == 1))
        return PIPE_ROWS | t.format;
    if (t.format == 1)
        return PIPE_RGBA8;
    if (t.format == 4)
        return PIPE_CMPR;
    // Keeps the low four bits as the format number, so 3 becomes 0x43 and 5 becomes 0x45.
    if (t.format == 3 || t.format >= 5)
        return (t.format & 0x0F) | PIPE_ROWS;
    // Reached by format 2 of either kind and by format 0 from a pack.
    return 0;
}

/** Bytes the pipeline reads for `levels` levels of a texture (whole tiles). */
u64 ImageBytes(u32 pipe, u32 across, u32 down, u32 levels)
{
    u64 total = 0;
    // Level counts 0 and 1 both mean a single image. The shift is held at 31 because a pack header
    // can name far more levels and shifting a u32 by 32 or more is undefined. Sides stop at 1, so
    // 64x16 with 3 levels adds up 64x16, 32x8 and 16x4.
    for (u32 l = 0; l < std::max(levels, 1u); l++)
        total += GX_PortLevelSize(pipe, std::max(1u, across >> std::min(l, 31u)), std::max(1u, down >> std::min(l, 31u)));
    return total;
}

// An entry owns its image only when it came from a loose file. A pack image is part of the pack's
// memory and goes with it.
void FreeImage(Texture& t)
{
    if (t.data && !t.fromPack)
        Deallocate(Port_HandleToPtr(t.data.v));
}

// The fields a release clears; the rest keep their values.
void ClearEntry(Texture& t)
{
    // A zero count and an empty handle together make the entry free for FreeId.
    std::memset(t.name, 0, 32);
    t.refCount = 0;
    t.texWidth = 0;
    t.width = 0;
    t.data = {};
}

// The order matters: the pipeline lets go of the image first, then the image is freed, and the
// handle that FreeImage needs is cleared last.
void ReleaseEntry(s32 id)
{
    Render_DestroyTextureSlot(id);
    FreeImage(m_texture[id]);
    ClearEntry(m_texture[id]);
}

/** The lowest free id, or 0 when there is none. A pack entry whose image was
 *  refused holds no image but stays in use through its count. */
s32 FreeId()
{
    // Both tests are needed: a loose entry being filled has data before its count, and a pack
    // entry may have a count without data.
    for (s32 id = 1; id < m_totalTextures; id++)
        if (!m_texture[id].data && !m_texture[id].refCount)
            return id;
    return 0;
}

// BTF files are little-endian and signed: the bytes FF FF give -1.
s16 S16(const u8* p) { return s16(u16(p[0] | p[1] << 8)); }
// Pack headers are big-endian: the bytes 01 00 give 256.
u16 U16BE(const u8* p) { return u16(p[0] << 8 | p[1]); }

/** A zeroed image of `bytes` (at least what the pipeline reads), its handle in `t`. */
u8* NewImage(Texture& t, u64 bytes)
{
    // The entry's sides, level count, format and fromPack must be set before this call, since the
    // size is worked out from them. Whole tiles can need more than the file's texels fill, and the
    // extra bytes stay zero.
    const u64 room = std::max<u64>(bytes, ImageBytes(PipelineFormat(t), t.texWidth, t.width, t.height));
    u8* image = static_cast<u8*>(Allocate(u32(std::max<u64>(room, 4)), 0, "texture"));
    std::memset(image, 0, size_t(std::max<u64>(room, 4)));
    t.data = H32<u8>::From(image);
    return image;
}

/** The whole of "name.ext" read into memory; null when missing. */
u8* ReadFile(const char* name, const char* ext, u32* size)
{
    char path[300];
    std::snprintf(path, sizeof path, "%s.%s", name, ext);
    s32 length = 0;
    const s32 file = File_Open(FILE_DEVICE_DISC, path, 0, &length);
    if (file < 0)
        return nullptr;
    // An empty file gives null just like a missing one or a failed read. The caller owns a
    // non-null result and must deallocate it.
    u8* bytes = length > 0 ? static_cast<u8*>(Allocate(u32(length), 0, "texture file")) : nullptr;
    if (bytes && File_Read(file, length, bytes) <= 0) {
        Deallocate(bytes);
        bytes = nullptr;
    }
    File_Close(file);
    *size = u32(length);
    return bytes;
}

} // namespace

s32 Gfx_TextureHandler_Create()
{
    // A second call keeps the table and its textures.
    if (m_texture)
        return 1;
    m_totalTextures = Port_ProtoMode() ? 2047 : 511;
    const u32 bytes = u32(m_totalTextures) * sizeof(Texture);
    m_texture = static_cast<Texture*>(Allocate(bytes, 0, "texture table"));
    std::memset(static_cast<void*>(m_texture), 0, bytes); // raw storage: no Texture lives there yet
    return 1;
}

void Gfx_TextureHandler_Destroy()
{
    if (!m_texture)
        return;
    // Images are freed one by one because the table holds only handles to them. Names and counts
    // need no clearing, as the table itself goes next.
    for (s32 id = 1; id < m_totalTextures; id++) {
        Render_DestroyTextureSlot(id);
        FreeImage(m_texture[id]);
    }
    Deallocate(m_texture);
    // The null pointer is what makes ValidId and the load functions refuse from here on;
    // m_totalTextures keeps its value.
    m_texture = nullptr;
}

void Gfx_TextureManager_Init()
{
    // Releases entries whatever their count, so ids handed out earlier must not be used after
    // this.
    if (m_texture)
        for (s32 id = 1; id < m_totalTextures; id++)
            ReleaseEntry(id);
    s_fullLoggedPack = 0;
    s_fullLoggedFile = false;
    Gfx_FontManager_Init();
}

// ---------------------------------------------------------------------------
// Loose files.

s32 LoadBTFImage(const u8* f, u32 size, s32 id)
{
    if (!ValidId(id) || size < 1)
        return 0;
    const u8 version = f[0];
    // Version 3 has a header four bytes longer; the fields read below lie in the first 12 bytes of
    // all three versions.
    const u32 headerSize = version == 3 ? 16 : 12;
    if (version < 1 || version > 3 || size < headerSize)
        return 0;
    const s32 rows = S16(f + 2), across = S16(f + 4), bpp = S16(f + 6), numMips = S16(f + 10);
    s32 numColors = S16(f + 8);
    if (rows < 1 || rows > s32(kMaxSide) || across < 1 || across > s32(kMaxSide))
        return 0;
    if (numColors > 256)
        return 0;
    // A negative colour count is taken as an empty palette.
    numColors = std::max(numColors, 0);

    // Only the levels whose texels the file holds are recorded.
    u32 texels = u32(rows * across), levels = 1;
    // Halving stops when a side would reach 1 or numMips levels are counted. 64x32 with numMips 3
    // gives 2048 + 512 + 128 = 2688 texels in 3 levels; 8x8 with numMips 9 stops after 8, 4 and 2,
    // so 84 texels in 3 levels.
    if (rows > 1 && across > 1 && numMips > 0) {
        texels = 0;
        levels = 0;
        u32 w = u32(rows), h = u32(across), count = 1;
        do {
            texels += w * h;
            levels++;
            w /= 2, h /= 2, count++;
        } while (w > 1 && h > 1 && count < u32(numMips) + 1);
    }

    u32 format, bytes, palette = 0;
    // bytes is the size of the decoded image and palette the size of one palette colour. Format 4
    // takes half a byte per texel, so 64x64 needs 2048 bytes.
    switch (bpp) {
    case 8: format = 0, bytes = 3 * texels, palette = 3; break;
    case 9: format = 1, bytes = 4 * texels, palette = 4; break;
    case 12: format = 4, bytes = texels / 2; break;
    case 24: format = 0, bytes = 3 * texels; break;
    case 32: format = 1, bytes = 4 * texels; break;
    default: return 0;
    }
    const u8* p = f + headerSize;
    // A palette file stores one index byte per texel, not the decoded size. A version 3 file of
    // 16x16 texels, one level and 256 three-byte colours needs 16 + 768 + 256 = 1040 bytes.
    const u64 needed = headerSize + u64(numColors) * palette + (palette ? texels : bytes);
    if (needed > size)
        return 0;

    // Nothing in the entry is written before this point, so a refused file leaves it as it was and
    // another loader can try the same id.
    Texture& t = m_texture[id];
    t.width = u16(rows);
    t.texWidth = u16(across);
    t.height = u16(levels);
    t.format = u16(format);
    t.fromPack = 0;
    u8* image = NewImage(t, bytes);
    if (palette) {
        // Zeroed so that an index past numColors reads as black instead of stray memory.
        u8 colors[256][4] = {};
        for (s32 c = 0; c < numColors; c++, p += palette)
            std::memcpy(colors[c], p, palette);
        // The loop before has moved p past the palette to the indices. Colours are stored blue
        // first, so red and blue change places.
        for (u32 i = 0; i < texels; i++, image += palette) {
            const u8* c = colors[p[i]];
            image[0] = c[2], image[1] = c[1], image[2] = c[0];
            if (palette == 4)
                image[3] = c[3];
        }
    } else if (bpp == 12) {
        // Block-compressed data is copied unchanged, all levels in one piece.
        std::memcpy(image, p, bytes);
    } else {
        const u32 step = bpp / 8;
        for (u32 i = 0; i < texels; i++, p += step, image += step) {
            image[0] = p[2], image[1] = p[1], image[2] = p[0];
            if (step == 4)
                image[3] = p[3];
        }
    }
    Render_CreateTextureSlot(id);
    return 1;
}

s32 LoadTGAImage(const u8* f, u32 size, s32 id)
{
    if (!ValidId(id) || size < 18)
        return 0;
    // Only uncompressed true-colour images without a colour map pass the test below.
    const u32 idLength = f[0], colorMap = f[1], type = f[2];
    const u32 across = u32(f[12] | f[13] << 8), rows = u32(f[14] | f[15] << 8), bpp = f[16];
    if (colorMap || type != 2 || (bpp != 16 && bpp != 24 && bpp != 32))
        return 0;
    if (across < 1 || across > kMaxSide || rows < 1 || rows > kMaxSide)
        return 0;
    const u32 texels = across * rows, step = bpp / 8;
    // The texels follow the 18-byte header and an id field of up to 255 bytes, so both count
    // towards the size.
    if (18 + idLength + u64(texels) * step > size)
        return 0;
    Texture& t = m_texture[id];
    t.texWidth = u16(across);
    t.width = u16(rows);
    // No mip levels are made, and 0 is treated as a single image.
    t.height = 0;
    t.format = bpp == 32 ? 1 : 0;
    t.fromPack = 0;
    // 16-bit texels are widened to three bytes, so the image can be larger than the file's texels.
    u8* image = NewImage(t, u64(texels) * (bpp == 32 ? 4 : 3));
    const u8* p = f + 18 + idLength;
    for (u32 i = 0; i < texels; i++, p += step) {
        if (bpp == 16) {
            // Five bits per colour with red highest; the top bit is dropped. Shifting by 3 turns
            // 31 into 248.
            const u32 v = u32(p[0] | p[1] << 8);
            *image++ = u8((v >> 10 & 31) << 3);
            *image++ = u8((v >> 5 & 31) << 3);
            *image++ = u8((v & 31) << 3);
        } else {
            *image++ = p[2], *image++ = p[1], *image++ = p[0];
            if (bpp == 32)
                *image++ = p[3];
        }
    }
    Render_CreateTextureSlot(id);
    return 1;
}

namespace {
s32 LoadFile(const char* name, const char* ext, s32 id, s32 (*load)(const u8*, u32, s32))
{
    u32 size = 0;
    u8* file = ReadFile(name, ext, &size);
    if (!file)
        return 0;
    const s32 ok = load(file, size, id);
    // The loaders copy the texels into an image of their own, so the file's bytes can go whether
    // the load worked or not.
    Deallocate(file);
    return ok;
}
} // namespace

s32 LoadBTF(const char* name, s32 id) { return LoadFile(name, "btf", id, LoadBTFImage); }
s32 LoadTGA(const char* name, s32 id) { return LoadFile(name, "tga", id, LoadTGAImage); }

// Returns an id carrying one more reference, to be given back through Gfx_UnLoadTexture, or -1
// when nothing was loaded.
s32 Gfx_LoadTexture(const char* name)
{
    WatchCall("Gfx_LoadTexture", name);
    if (!m_texture || !name || !std::strcmp(name, "_NONE_"))
        return -1;
    char cut[260];
    std::snprintf(cut, sizeof cut, "%s", name);
    // The extension is dropped because LoadBTF and LoadTGA each add their own: "wall.tga" is tried
    // as wall.btf first and then as wall.tga.
    for (const char* ext : {".tga", ".TGA", ".btf"}) {
        if (char* at = std::strstr(cut, ext)) {
            *at = 0;
            break;
        }
    }
    cut[kNameKept] = 0;

    for (s32 id = 1; id < m_totalTextures; id++) {
        Texture& t = m_texture[id];
        // The view is part of the key, so the same name asked for under another view gets its own
        // entry. Case is ignored.
        if ((t.data || t.refCount) && t.view == m_currentView && !strcasecmp(t.name, cut)) {
            t.refCount++;
            return id;
        }
    }
    const s32 id = FreeId();
    if (!id) {
        if (!s_fullLoggedFile)
            Port_Log("texture table full: %s not loaded\n", cut);
        s_fullLoggedFile = true;
        return -1;
    }
    Texture& t = m_texture[id];
    // Set before loading, because the loader builds the pipeline object and that reads wrapMode.
    t.wrapMode = 0;
    // On failure the count is still 0 and there is no image, so the id stays free.
    if (!LoadBTF(cut, id) && !LoadTGA(cut, id))
        return -1;
    std::memset(t.name, 0, sizeof t.name);
    std::memcpy(t.name, cut, std::strlen(cut));
    t.refCount++;
    t.view = u16(m_currentView);
    t.fromPack = 0;
    return id;
}

// ---------------------------------------------------------------------------
// Pack textures.

const u8* LoadBTF_RAM(const u8* header, s32 id, u32 begin, u32 end)
{
    // Returns the address past the header in this case too, so the step does not depend on
    // success.
    if (!ValidId(id))
        return header + 16;
    Texture& t = m_texture[id];
    t.format = U16BE(header);
    t.texWidth = U16BE(header + 2);
    t.width = U16BE(header + 4);
    t.height = U16BE(header + 6);
    // Must be set before PipelineFormat, which reads formats 0 and 1 differently for packs.
    t.fromPack = 1;
    u32 image;
    std::memcpy(&image, header + 8, 4);
    t.data.v = image;
    // The image must lie in its pack with room for what the pipeline reads.
    const u32 pipe = PipelineFormat(t);
    // A format the pipeline does not take needs no room, so just its start is checked.
    const u64 bytes = pipe ? ImageBytes(pipe, t.texWidth, t.width, t.height) : 0;
    // The order counts: end - image is unsigned and is reached only once image is known to be
    // below end.
    if (!t.texWidth || !t.width || image < begin || image >= end || bytes > end - image) {
        Port_Log("texture %d: its image at 0x%08X (%ux%u, format %u) does not lie in its pack\n", id, image,
                 t.texWidth, t.width, t.format);
        t.data = {};
    }
    Render_CreateTextureSlot(id);
    return header + 16;
}

// For packs whose headers and images share one range.
u16 Gfx_LoadTexture_RAM(u32* cursor, u32 begin, u32 end) { return Gfx_LoadTexture_RAM(cursor, begin, end, begin, end); }

u16 Gfx_LoadTexture_RAM(u32* cursor, u32 begin, u32 end, u32 imageBegin, u32 imageEnd)
{
    WatchCall("Gfx_LoadTexture_RAM");
    // The cursor moves on before anything is checked, so a refused header does not put the
    // following ones out of step. The result 0xFFFF is what Render_SetTextureHandle draws
    // untextured.
    const u32 at = *cursor;
    *cursor = at + 16;
    if (!m_texture || at < begin || at > end || end - at < 16)
        return 0xFFFF;
    const s32 id = FreeId();
    if (!id) {
        if (s_fullLoggedPack != end)
            Port_Log("texture table full: the pack's textures draw untextured\n");
        s_fullLoggedPack = end;
        return 0xFFFF;
    }
    Texture& t = m_texture[id];
    t.wrapMode = 0;
    LoadBTF_RAM(Port_Resolve<const u8>(at), id, imageBegin, imageEnd);
    // The id keeps these names distinct from one another.
    std::snprintf(t.name, sizeof t.name, "/pack:%d", id);
    t.refCount++;
    t.view = u16(m_currentView);
    t.fromPack = 1;
    return u16(id);
}

void Gfx_LoadPalettes_RAM(u32, u32) { WatchCall("Gfx_LoadPalettes_RAM"); }

void Gfx_UnLoadTexture(u16 id)
{
    WatchCall("Gfx_UnLoadTexture");
    // Covers 0xFFFF from a failed pack load and an entry already released, whose count would
    // otherwise wrap below zero.
    if (!ValidId(id) || !m_texture[id].refCount)
        return;
    if (--m_texture[id].refCount == 0)
        ReleaseEntry(id);
}

void Gfx_SetTextureWrapMode(s32 id, s32 mode)
{
    if (!ValidId(id))
        return;
    m_texture[id].wrapMode = u16(mode);
    // The wrap mode is stored in the pipeline object, so the object is built again on the image it
    // already has.
    Render_CreateTextureSlot(id);
}

void* Gfx_PortTextureImage(s32 id)
{
    if (!ValidId(id) || !m_texture[id].data)
        return nullptr;
    return Port_HandleToPtr(m_texture[id].data.v);
}

// ---------------------------------------------------------------------------
// The pipeline side.

namespace {

// Binding copies the object into map 0; the bound id's object, built again or
// reset, is copied again, so that the pipeline never keeps an image its entry
// has let go of (a released pack's memory, taken since by another block).
void Rebind(s32 id)
{
    if (id == m_curTexture)
        GXLoadTexObj(&m_gxTexObjArray[id], 0);
}

} // namespace

void Render_CreateTextureSlot(s32 id)
{
    if (!ValidId(id))
        return;
    const Texture& t = m_texture[id];
    GXTexObj* obj = &m_gxTexObjArray[id];
    const u32 wrap = t.wrapMode ? WRAP_CLAMP : WRAP_REPEAT;
    // An object that already has an image keeps it and takes the entry's current size and wrap
    // mode. This is the path of a wrap mode change; a released slot has a null image and goes the
    // long way below.
    if (void* current = GXGetTexObjData(obj)) {
        const u32 pipe = PipelineFormat(t);
        GXInitTexObj(obj, current, t.texWidth, t.width, pipe ? pipe : PIPE_RGBA8, wrap, wrap, t.height > 1);
        // The object's own level count would run past the levels the image holds.
        if (t.height >= 2)
            SetLod(obj, t.height);
        Rebind(id);
        return;
    }
    const u32 pipe = PipelineFormat(t);
    if (!pipe || !t.data)
        return;
    // An RGBA entry loses its mip levels here. t refers to this same entry, so the calls below see
    // 0 levels and use the largest image alone.
    if (t.format == 1)
        m_texture[id].height = 0;
    // Can stop pack textures only, since loose files are held to 1024 a side.
    if (t.texWidth > 2048 || t.width > 2048)
        return;
    GXInitTexObj(obj, Port_HandleToPtr(t.data.v), t.texWidth, t.width, pipe, wrap, wrap, t.height > 1);
    if (t.height >= 2)
        SetLod(obj, t.height);
    Rebind(id);
}

void Render_DestroyTextureSlot(s32 id)
{
    if (id > 0 && id < s32(TEXTURE_OBJECTS)) {
        // The null image makes the next Render_CreateTextureSlot take the entry's own image
        // instead of keeping the old one.
        GXInitTexObj(&m_gxTexObjArray[id], nullptr, 32, 32, PIPE_RGBA8, WRAP_CLAMP, WRAP_CLAMP, 0);
        Rebind(id);
    }
}

void Render_SetTextureHandle(u16 id)
{
    // Untextured drawing passes the vertex colour through. Recording 0xFFFF makes the next real id
    // bind again, even if it was the last one used.
    if (id == 0xFFFF || id >= TEXTURE_OBJECTS) {
        GXSetNumTexGens(0);
        GXSetTevOp(0, TEV_PASSCLR);
        GXSetTevOrder(0, COORD_NULL, MAP_NULL, CHANNEL_COLOR0A0);
        m_curTexture = 0xFFFF;
        return;
    }
    // Skipping is right only because Rebind copies the bound object again whenever it is rebuilt
    // or reset.
    if (id == m_curTexture)
        return;
    GXSetNumTexGens(1);
    GXSetTevOp(0, TEV_MODULATE);
    GXSetTevOrder(0, 0, 0, CHANNEL_COLOR0A0);
    GXLoadTexObj(&m_gxTexObjArray[id], 0);
    m_curTexture = id;
}

s32 MovieManager_GetTextureIndex() { return 0; }
void MovieManager_Destroy() { WatchCall("MovieManager_Destroy"); }
