// gx_render.cpp -- the current renderer table, and the null renderer that
// others start from: every slot silent, nothing made, nothing drawn.
#include "gx_render.h"

// Null until a renderer is chosen; the mesh cache tests it before use and stays off if it is unset
// at the first group draw.
GXRenderer* g_gxr = nullptr;

namespace {

const char* NullName() { return "null"; }
int NullOpen() { return 1; }
void NullVoid() {}
void NullSize(int, int) {}
int NullTexFormat(int) { return 0; }
void* NullTexCreate(int, int, int, int) { return nullptr; }
void NullTexUpload(void*, int, int, int, int, const u8*) {}
void NullHandle(void*) {}
void NullDraw(const GXDrawCall*) {}
void NullClear(const f32*, f32) {}
void NullDrawImage(const u8*, int, int, const int*) {}
void NullRect(const int*) {}
void NullCopyEFB(void*, const int*) {}
int NullReadEFB(u8*) { return 0; }
// Null here and from NullMeshVertices reads as failure to the mesh cache, which then takes its
// uncached path.
void* NullMeshIndices(const u16*, u32) { return nullptr; }
void* NullMeshVertices(const GXMeshVertex*, u32, int, void*) { return nullptr; }
int NullGrabStart(int) { return 0; }
int NullGrabFetch(int, u8*, int, int, int, int*, int*, int) { return -1; }

} // namespace

// Slots are filled by position, so this order must follow the fields of GXRenderer. Entries with
// equal signatures, such as the two NullSize, can be swapped without a compile error.
const GXRenderer g_gxNull = {NullName,      NullOpen,        NullVoid,         NullSize,      NullSize,
                             NullTexFormat, NullTexCreate,   NullTexUpload,    NullHandle,    NullDraw,
                             NullClear,     NullDrawImage,   NullRect,         NullCopyEFB,   NullReadEFB,
                             NullVoid,      NullMeshIndices, NullMeshVertices, NullHandle,    NullGrabStart,
                             NullGrabFetch};
