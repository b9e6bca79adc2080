// file_manager.h -- the game's file layer: four open-file slots over the disc
// (devices 0 to 10) and the memory-card slots (11 for A, 12 for B).
#pragma once

#include "port.h"

struct QdlFile;

enum {
    FILE_DEVICE_DISC = 0,
    FILE_DEVICE_LAST_DISC = 10,
    FILE_DEVICE_CARD_A = 11,
    FILE_DEVICE_CARD_B = 12,
};

enum {
    FILE_FLAG_CREATE = 1, // card files: create the file when it is missing
};

constexpr s32 FILE_MAX_OPEN = 4;
constexpr s32 FILE_DIRECT_READ = 51200; // reads this large skip the bounce buffer
constexpr u32 MEMCARD_SECTOR = 8192;
constexpr u32 MEMCARD_DATA_OFFSET = 2112; // the save data's place in the card block
constexpr u32 MEMCARD_DATA_MAX = MEMCARD_SECTOR - MEMCARD_DATA_OFFSET;
constexpr s32 MEMCARD_RESULT_BAD_SECTOR = -100; // the layer's own: sector size not 8 KB

struct FileEntry {
    s32 id;       // the device
    s32 size;
    s32 position;
    s8 slot;      // -1 free, 1 open
};

/** A card file's block as this layer writes it: one card sector. */
struct CardFile {
    char name[32];
    char comment[32];
    u8 images[2048]; // the save's 32x32 icon in RGB5A3
    u8 data[MEMCARD_DATA_MAX];
};
static_assert(sizeof(CardFile) == MEMCARD_SECTOR);

/** Fills a card block as MemCard_Write stores a save file of `size` bytes: comments, icon, the save, zeros. */
void MemCard_FillBlock(CardFile* card, const void* data, u32 size);
/**
 * Keeps the card file `name`, which does not read as a save, on the card as
 * `name` + ".damaged" (replacing an older one), so that the bytes stay and a
 * new save has its place. Card A on the emulated card only: the JSON store
 * moves its own damaged texts aside.
 *
 * \param kept receives the name the file is kept under.
 * \returns TRUE when it was renamed.
 */
BOOL File_KeepDamaged(s32 device, const char* name, char* kept, u32 keptSize);

BOOL FileManager_Create();
void FileManager_SetAppInfo(const char* name, const char* id, const char* title, const char* cardFile,
                            const char* icon);
void FileManager_Destroy();
void FileManager_Release();
/** The sum over the bytes of (byte + 1), wrapping: the save file's checksum. */
s32 FileManager_GetChecksum(u32 size, const void* data);

/**
 * Opens a file: a disc file on devices 0-10, a card file on 11 and 12.
 *
 * \param flags card files: bit 0 creates a missing file.
 * \param size receives a disc file's length when not null.
 * \returns the handle (slot | 0x100 | device << 16 for card files), or -1.
 */
s32 File_Open(s32 device, const char* name, u32 flags, s32* size);
void File_Close(s32 handle);
/**
 * Reads `size` bytes at the position and advances it by `size`.
 *
 * \returns for a disc file the byte count read (at least `size`); 1 for size 0;
 *          0 when the read would pass the file's end or failed. For a card
 *          file `size`, or 0 when the card read failed.
 */
s32 File_Read(s32 handle, s32 size, void* destination);
/** File_Read for large reads: a disc file's read of 1 MB or more is shared among the helper threads. */
s32 File_ReadWide(s32 handle, s32 size, void* destination);
/** Card files only: 1 when written, 0 on failure; disc handles give 0. */
s32 File_Write(s32 handle, s32 size, const void* data);
/** mode non-zero: position += offset; zero: position = offset. */
s32 File_Seek(s32 handle, s32 offset, s32 mode);
BOOL File_Delete(s32 device, const char* name);

s32 Port_FileTell(s32 handle);
void Port_FileAlign(s32 handle, u32 alignment);
/** Reads at an absolute offset without moving the position; the byte count, 0 on error. */
u32 Port_FilePeek(s32 handle, u32 offset, void* destination, u32 size);
u32 Port_FileFormat(s32 handle);
u32 Port_FileProto(s32 handle);
QdlFile* Port_FileQdl(s32 handle);

/** 0 not ready, 1 ready, 3 unusable (card missing, broken or full). */
s32 FileManager_GetDeviceStatus(s32 device);
/** The device's last result in the game's error numbers. */
s32 FileManager_GetDeviceLastError(s32 device);
BOOL FileManager_GetDeviceFreeSpace(s32 device, u64* freeBytes, u64* totalBytes);
BOOL FileManager_IsDeviceFormatted(s32 device);
BOOL FileManager_FormatDevice(s32 device);
BOOL MemCard_Open(s32 device, const char* name, u32 flags);

int stricmp(const char* a, const char* b);

BOOL LidHandler_Init();
/** LidHandler_Init in the shape of a process's init. */
void LidHandler_InitProcess();
void LidHandler_Heartbeat();
