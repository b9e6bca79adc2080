// standins.cpp -- functions other components will provide, each standing in
// with the least behaviour until the real one exists.
#include "port.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gx/gx_neighbours.h"
#include "gx_render.h"
#include "sdk_dvd.h"

// Stands in until the graphics settings exist: PC textures keep their own look.
BOOL Port_PCTexturesLookGC() { return FALSE; }

// Stands in until the disc layer exists.
BOOL DVDOpen(const char* fileName, DVDFileInfo* fileInfo) { return FALSE; }
// Stands in until the disc layer exists.
BOOL DVDClose(DVDFileInfo* fileInfo) { return TRUE; }
// Stands in until the disc layer exists.
s32 DVDReadPrio(DVDFileInfo* fileInfo, void* addr, s32 length, s32 offset, s32 prio) { return -1; }
// Stands in until the disc layer exists.
BOOL DVDReadAsyncPrio(DVDFileInfo* fileInfo, void* addr, s32 length, s32 offset, DVDCallback callback, s32 prio)
{
    if (callback)
        callback(-1, fileInfo);
    return FALSE;
}
// Stands in until the disc layer exists.
s32 DVDGetCommandBlockStatus(const DVDCommandBlock* block) { return 0; }
// Stands in until the disc layer exists.
s32 DVDGetDriveStatus() { return 0; }
// Stands in until the start-up owns the loading thread.
int isInThread() { return 0; }
// Stands in until the save store exists.
s32 Port_SavesJson() { return 0; }
// Stands in until the save store exists.
BOOL Port_SavesExists(const char* name) { return FALSE; }
// Stands in until the save store exists.
BOOL Port_SavesRead(const char* name, void* destination, u32 size) { return FALSE; }
// Stands in until the save store exists.
BOOL Port_SavesWrite(const char* name, const void* data, u32 size) { return FALSE; }
// Stands in until the save store exists.
BOOL Port_SavesDelete(const char* name) { return FALSE; }

// Stands in until the mesh cache exists: nothing is cached.
void GX_MeshInvalidate(const void*, u32) {}
// Stands in until the mesh cache exists: nothing to collect.
void GX_MeshCollect() {}
// Stands in until the mesh cache exists: no statistics.
void GX_MeshStats(u32* levels, u32* variants, u32* built, u64* vtxBytes, u64* idxBytes, u64* ticks)
{
    *levels = *variants = *built = 0;
    *vtxBytes = *idxBytes = *ticks = 0;
}

// Stands in until the asset viewer exists: no frame-grab size.
int Port_ViewerEfbSize(int*, int*) { return 0; }
// Stands in until the asset viewer exists: the window is shown.
s32 Port_ViewerHeadless() { return 0; }
// Stands in until the frame-rate overlay exists: nothing is drawn.
void Port_HudDraw(int, int) {}

// Stands in until the game's view manager exists: one full-screen view.
u32 g_CurrentViews = 1;

// Stand in until the renderers exist: their statistics counters.
GXShaderStats g_gxShaderStats;
u64 g_gxUploadBytes;
u32 g_gxCopyPasses;
u64 g_gxStagingBytes;
