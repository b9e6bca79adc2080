// sdk_dvd.h -- console disc files and GameCube disc images.
//
// The game opens every file by the path it had on the console's disc. These
// calls decide which host file answers that path (a mod's file, the PS2
// prototype, the best release of a mixed build, the disc image or the data
// folder) and read it synchronously; the console's asynchronous calls have
// finished by the time they return.
#pragma once

#include "port.h"

struct SDL_IOStream;
struct QdlFile;

/** The console's command block: opaque to the game, never read by the port. */
struct DVDCommandBlock {
    u8 opaque[48];
};

// The record stays the console's 60 bytes (the game allocates it from its own
// heap); the port keeps its file state in the command block's room.
#pragma pack(push, 4)
struct DVDFileInfo {
    union {
        DVDCommandBlock cb;
        struct {
            SDL_IOStream* host; // open stream of the file; closed by DVDClose
            QdlFile* qdl;       // converted-pack cache record, one reference, or null
            u32 format;         // release of the copy opened: 0 GameCube, 1 PC, 2 PS2
            u32 proto;          // 1 for a file of the PS2 prototype
            u32 name;           // the disc path it was opened by, as Port_DiscLastRead numbers it; 0 none
        };
    };
    u32 startAddr; // always 0
    u32 length;    // the file's size in bytes
    u32 callback;  // cleared at open; nothing reads it
};
#pragma pack(pop)
static_assert(sizeof(DVDFileInfo) == 60);

/** The 32-byte drive information record of DVDInquiryAsync. */
struct DVDDriveInfo {
    u8 bytes[32];
};

typedef void (*DVDCallback)(s32 result, DVDFileInfo* fileInfo);
typedef void (*DVDCBCallback)(s32 result, DVDCommandBlock* block);

/** Counts every read of more than 32 bytes; scripted input watches it for quiet frames. */
extern volatile u32 g_portDiscReads;

/**
 * The disc path of the file that the last read counted in g_portDiscReads
 * read, for a log that says what keeps the disc busy.
 *
 * \returns the path, valid for the program's life, or null before the first such read.
 * \threadsafety Any thread; takes no lock.
 */
const char* Port_DiscLastRead();

void DVDInit();

/**
 * Open a game file by its disc path, clearing and filling `fileInfo`.
 *
 * \returns TRUE when some source answers the path; FALSE (and a log line) when none does.
 * \threadsafety Main or loading thread, under the giant lock.
 * \sa DVDClose
 */
BOOL DVDOpen(const char* fileName, DVDFileInfo* fileInfo);
/** Drop the cache record and close the stream; always TRUE. */
BOOL DVDClose(DVDFileInfo* fileInfo);
/** Read `length` bytes at `offset`: the bytes read (short at the end), 0 on a read error, -1 when the seek fails. */
s32 DVDReadPrio(DVDFileInfo* fileInfo, void* addr, s32 length, s32 offset, s32 prio);
/** The same read, done at once; `callback` (if any) has run with the result before this returns. */
BOOL DVDReadAsyncPrio(DVDFileInfo* fileInfo, void* addr, s32 length, s32 offset, DVDCallback callback, s32 prio);
/**
 * DVDReadPrio for large reads of a host file: the read is split into stripes
 * read at once by the helper threads. Smaller reads, streams without a file
 * descriptor (disc images) and single-core hosts read as DVDReadPrio does.
 *
 * \returns `length`, or 0 when any stripe failed or passed the file's end.
 */
s32 Port_DVDReadWide(DVDFileInfo* fileInfo, void* addr, s32 length, s32 offset);
s32 DVDGetCommandBlockStatus(const DVDCommandBlock* block);
s32 DVDGetDriveStatus();
BOOL DVDCancel(DVDCommandBlock* block);
BOOL DVDInquiryAsync(DVDCommandBlock* block, DVDDriveInfo* info, DVDCBCallback callback);

// ---------------------------------------------------------------------------
// Host-side opens for the movie player, mixed builds and the prototype.

/** Open `path` in release `release`'s root of the mixed build; `outPath` (may be null) gets the host path, freed with SDL_free. */
SDL_IOStream* Port_OpenReleaseFile(int release, const char* path, char** outPath);
/** Open a file of the data folder or disc image (or of a mixed build's releases). */
SDL_IOStream* Port_OpenDiscFile(const char* path);
/** Open the PS2 prototype's copy of a ".qgc" name. */
SDL_IOStream* Port_OpenProtoFile(const char* name);
/**
 * DVDOpen; an `optional` file that is not there is no fault and is not
 * logged (a file some copies hold and others lack, as the lid check's).
 */
BOOL Port_DVDOpenAs(const char* fileName, DVDFileInfo* fi, BOOL optional);
/** The release (0 GameCube, 1 PC, 2 PS2) that the data's interface pack came from. */
int Port_DataRelease();

// ---------------------------------------------------------------------------
// GameCube disc images, read in place through their file table.

/** Open an image, closing any other; on refusal FALSE with the reason as SDL's error. */
BOOL Disc_Open(const char* path);
void Disc_Close();
BOOL Disc_IsOpen();
/** The open image's 6-character game ID ("" when none is open). */
const char* Disc_GameID();
/** TRUE when the path ends in ".iso", ".gcm" or ".gcz" (any case). */
BOOL Disc_IsImageName(const char* path);
/** A stream over one file inside the open image, or null (reason as SDL's error). */
SDL_IOStream* Disc_OpenFile(const char* path);
