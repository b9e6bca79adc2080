// sdk_dvd.h -- console disc files and GameCube disc images.
#pragma once

#include "port.h"

struct SDL_IOStream;
struct QdlFile;

struct DVDCommandBlock {
    u8 opaque[48];
};

struct DVDFileInfo;
typedef void (*DVDCallback)(s32 result, DVDFileInfo* fileInfo);

struct DVDFileInfo {
    union {
        DVDCommandBlock cb;
        struct {
            SDL_IOStream* host;
            u32 format;
            QdlFile* qdl;
            u32 proto;
        };
    };
    u32 startAddr;
    u32 length;
    u32 callback;
};

void DVDInit();
BOOL DVDOpen(const char* fileName, DVDFileInfo* fileInfo);
BOOL DVDClose(DVDFileInfo* fileInfo);
s32 DVDReadPrio(DVDFileInfo* fileInfo, void* addr, s32 length, s32 offset, s32 prio);
BOOL DVDReadAsyncPrio(DVDFileInfo* fileInfo, void* addr, s32 length, s32 offset, DVDCallback callback, s32 prio);
s32 DVDGetCommandBlockStatus(const DVDCommandBlock* block);
s32 DVDGetDriveStatus();
