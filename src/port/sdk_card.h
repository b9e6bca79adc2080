// sdk_card.h -- console memory cards. Slot A is a host folder with one file
// per card file; slot B never holds a card.
#pragma once

#include "port.h"

// Card results, the console's numbering.
enum {
    CARD_RESULT_READY = 0,
    CARD_RESULT_BUSY = -1,
    CARD_RESULT_WRONGDEVICE = -2,
    CARD_RESULT_NOCARD = -3,
    CARD_RESULT_NOFILE = -4,
    CARD_RESULT_IOERROR = -5,
    CARD_RESULT_BROKEN = -6,
    CARD_RESULT_EXIST = -7,
    CARD_RESULT_NOENT = -8,
    CARD_RESULT_INSSPACE = -9,
    CARD_RESULT_NOPERM = -10,
    CARD_RESULT_LIMIT = -11,
    CARD_RESULT_NAMETOOLONG = -12,
    CARD_RESULT_ENCODING = -13,
    CARD_RESULT_FATAL_ERROR = -128,
};

constexpr s32 CARD_SLOT_A = 0;
constexpr s32 CARD_SLOT_B = 1;
constexpr s32 CARD_MAX_FILE = 127;
constexpr s32 CARD_FILENAME_MAX = 32; // including the terminator
constexpr u32 CARD_SECTOR_SIZE = 8192;
constexpr s32 CARD_USABLE_BLOCKS = 251;
constexpr s32 CARD_SIZE_MBITS = 16;
constexpr u32 CARD_WORKAREA_SIZE = 40960;

// Status record fields.
constexpr u8 CARD_STAT_BANNER_MASK = 0x03;
constexpr u16 CARD_STAT_ICON_NONE = 0;
constexpr u16 CARD_STAT_ICON_RGB5A3 = 2;
constexpr u16 CARD_STAT_ICON_MASK = 0x03;   // two bits per icon
constexpr u16 CARD_STAT_SPEED_MASK = 0x03;  // two bits per icon
constexpr s32 CARD_ICON_MAX = 8;

struct CARDFileInfo {
    s32 chan; // -1 once closed
    s32 fileNo;
    s32 offset;
    s32 length;
    u16 iBlock;
    u16 pad;
};

struct CARDStat {
    char fileName[CARD_FILENAME_MAX];
    u32 length;
    u32 time;
    u8 gameName[4];
    u8 company[2];
    u8 bannerFormat;
    u8 pad;
    u32 iconAddr;
    u16 iconFormat;
    u16 iconSpeed;
    u32 commentAddr;
    u32 offsetBanner;
    u32 offsetBannerTlut;
    u32 offsetIcon[CARD_ICON_MAX];
    u32 offsetIconTlut;
    u32 offsetData;
};

typedef void (*CARDCallback)(s32 chan, s32 result);

/** Builds both slot folders under the preference folder and creates them. */
void CARDInit();
s32 CARDProbeEx(s32 chan, s32* memSize, s32* sectorSize);
s32 CARDMount(s32 chan, void* workArea, CARDCallback detachCallback);
s32 CARDUnmount(s32 chan);
s32 CARDCheck(s32 chan);
s32 CARDFormat(s32 chan);
s32 CARDFreeBlocks(s32 chan, s32* bytesNotUsed, s32* filesNotUsed);
s32 CARDGetEncoding(s32 chan, u16* encode);
s32 CARDGetSectorSize(s32 chan, u32* size);
s32 CARDCreate(s32 chan, const char* fileName, u32 size, CARDFileInfo* fileInfo);
s32 CARDOpen(s32 chan, const char* fileName, CARDFileInfo* fileInfo);
s32 CARDClose(CARDFileInfo* fileInfo);
s32 CARDDelete(s32 chan, const char* fileName);
/** Gives a file another name; CARD_RESULT_EXIST when that name is taken, CARD_RESULT_NOFILE when there is none. */
s32 CARDRename(s32 chan, const char* oldName, const char* newName);
s32 CARDRead(CARDFileInfo* fileInfo, void* buffer, s32 length, s32 offset);
/** Writes through the durable path: the card file is replaced whole, so a
 * failed write leaves the previous contents in place. */
s32 CARDWrite(CARDFileInfo* fileInfo, const void* buffer, s32 length, s32 offset);
s32 CARDGetStatus(s32 chan, s32 fileNo, CARDStat* stat);
s32 CARDSetStatus(s32 chan, s32 fileNo, const CARDStat* stat);
