// file_manager.cpp -- the game's file layer: four open-file slots over the disc
// (devices 0 to 10) and the memory card (11 slot A, 12 slot B), the card
// block of the save, device status and error numbers, and the lid handler.
#include "file_manager.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "game_main.h"
#include "port_saves.h"
#include "port_state.h"
#include "sdk.h"
#include "time_handler.h"

namespace {

struct FileDataPC {
    u32 info; // handle of the slot's DVDFileInfo; 0 for card files
    char name[256];
};

// slot is 1 while open and -1 while free, so the table is usable from the start. g_filedata_PC
// runs beside it by the same index.
FileEntry g_files[FILE_MAX_OPEN] = {{0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}};
FileDataPC g_filedata_PC[FILE_MAX_OPEN];
char g_appInfo[5][64];
s32 m_memcardstatus[2];
u32 memCardBlockSize[2];
// One file per card slot, so a second open on the same card replaces the first.
CARDFileInfo memCardfileInfo[2];
alignas(32) u8 CardWorkArea[CARD_WORKAREA_SIZE];
// MemCard_Open notes the name here because later reads and writes know only the slot number.
char s_jsonName[2][32];

DVDFileInfo m_fileInfo;
BOOL m_isopen;
bool s_lidInit;
s32 m_curtime;
alignas(32) u8 cd_test_block[32];

const char kCardName[] = "Fenn Racer Skarn Dash Save";
const char kCardComment[] = "Game Data";
constexpr u64 kAlwaysRoom = 0x3200000000000ull;

// A handle packs the table index in bits 0 to 7, the open mark 1 in bits 8 to 15 and the device
// above. Card B in entry 2 is 0xC0102. Disc files leave the device bits at 0 whatever their
// device.
struct Handle {
    s32 index, slotByte, device;
};

Handle Decode(s32 h)
{
    const u32 u = u32(h);
    return Handle{s32(u & 0xFF), s32((u >> 8) & 0xFF), s32(u >> 16)};
}

// The open slot a handle names, or null.
FileEntry* OpenSlot(s32 handle, Handle* out = nullptr)
{
    // The index is tested before it is used on g_files. A handle does not tell one opening from
    // the next, so drop it at File_Close or it will name the next file in that entry.
    const Handle d = Decode(handle);
    if (d.index >= FILE_MAX_OPEN || g_files[d.index].slot != 1 || d.slotByte != g_files[d.index].slot)
        return nullptr;
    if (out)
        *out = d;
    return &g_files[d.index];
}

DVDFileInfo* DiscInfo(s32 handle)
{
    Handle d;
    FileEntry* f = OpenSlot(handle, &d);
    // Both the handle and the table entry must say disc; otherwise a handle without device bits
    // could reach a card entry, whose info is 0.
    if (!f || d.device > FILE_DEVICE_LAST_DISC || f->id > FILE_DEVICE_LAST_DISC)
        return nullptr;
    return Port_Resolve<DVDFileInfo>(g_filedata_PC[d.index].info);
}

bool IsCardDevice(s32 device) { return device == FILE_DEVICE_CARD_A || device == FILE_DEVICE_CARD_B; }

// cap must be at least 1. Longer text is cut to cap - 1 characters so that the end mark fits, and
// a null src gives an empty string.
void CopyText(char* dst, const char* src, size_t cap)
{
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
}

// The read's byte count; the main thread reads through the asynchronous call,
// which completes before it returns on this host.
s32 s_asyncResult;
void AsyncDone(s32 result, DVDFileInfo*) { s_asyncResult = result; }

s32 DiscRead(DVDFileInfo* fi, void* dst, s32 length, s32 offset)
{
    if (isInThread())
        return DVDReadPrio(fi, dst, length, offset, 2);
    s_asyncResult = -1;
    DVDReadAsyncPrio(fi, dst, length, offset, AsyncDone, 2);
    m_cd_drive_status = DVDGetDriveStatus();
    return s_asyncResult;
}

// A 32x32 RGB5A3 icon: opaque pixels in two colours, stored big-endian.
void FillIcon(u8* images)
{
    for (u32 i = 0; i < 1024; i++) {
        // The top bit makes each pixel opaque. Colours switch every 8 pixels, and adding the row
        // number shifts the stripes by one per row: i = 8 and i = 39 (39 + 1 = 40) both give
        // 0xFC00.
        const u16 px = ((i / 32 + i) & 8) ? 0xFC00 : 0x83FF;
        images[i * 2] = u8(px >> 8);
        images[i * 2 + 1] = u8(px);
    }
}

BOOL MemCard_Read(s32 slot, void* destination, s32 size)
{
    if (Port_SavesJson()) {
        m_memcardstatus[slot] = CARD_RESULT_READY;
        return Port_SavesRead(s_jsonName[slot], destination, u32(size)) ? TRUE : FALSE;
    }
    const u32 block = memCardBlockSize[slot];
    // The block must be larger than the header before the header is subtracted, or the unsigned
    // difference would wrap to a huge limit.
    if (size < 0 || block <= MEMCARD_DATA_OFFSET || u32(size) > block - MEMCARD_DATA_OFFSET)
        return FALSE;
    u8* buf = static_cast<u8*>(Allocate(block, 0, "card block"));
    const s32 r = CARDRead(&memCardfileInfo[slot], buf, s32(block), 0);
    m_memcardstatus[slot] = r;
    if (r == CARD_RESULT_READY && size)
        memcpy(destination, buf + MEMCARD_DATA_OFFSET, size_t(size));
    Deallocate(buf);
    return r == CARD_RESULT_READY;
}

s32 MemCard_Write(s32 slot, const void* data, s32 size)
{
    if (Port_SavesJson()) {
        const BOOL ok = Port_SavesWrite(s_jsonName[slot], data, u32(size));
        m_memcardstatus[slot] = ok ? CARD_RESULT_READY : CARD_RESULT_IOERROR;
        return ok ? 1 : 0;
    }
    s32 r = CARD_RESULT_IOERROR;
    // A save larger than the block cannot be stored whole; refuse it rather than cut it.
    if (size >= 0 && u32(size) <= MEMCARD_DATA_MAX && memCardBlockSize[slot] == sizeof(CardFile)) {
        // The card write covers one full block, so the block size has to match CardFile exactly.
        CardFile* card = static_cast<CardFile*>(Allocate(sizeof(CardFile), 0, "card block"));
        MemCard_FillBlock(card, data, u32(size));
        r = CARDWrite(&memCardfileInfo[slot], card, s32(sizeof *card), 0);
        Deallocate(card);
    }
    m_memcardstatus[slot] = r;
    if (r == CARD_RESULT_READY) {
        Port_Log("CARDWrite\n");
        CARDStat stat;
        const s32 fileNo = memCardfileInfo[slot].fileNo;
        // These offsets must follow the block that MemCard_FillBlock lays out, text at 0 and icon
        // at 64. The data is already on the card, so a failure to set the status is recorded but
        // the write still returns 1.
        CARDGetStatus(slot, fileNo, &stat);
        stat.bannerFormat &= u8(~CARD_STAT_BANNER_MASK);
        stat.iconAddr = 64;
        stat.iconFormat = CARD_STAT_ICON_RGB5A3;
        stat.iconSpeed = 3;
        stat.commentAddr = 0;
        m_memcardstatus[slot] = CARDSetStatus(slot, fileNo, &stat);
        return 1;
    }
    // The player's existing save stays as it was: nothing is deleted, and the
    // write's result stays the slot's last result for the error query.
    CARDUnmount(slot);
    Port_Log("failed. (%d)\n", r);
    return 0;
}

void MemCard_Close(s32 slot)
{
    if (Port_SavesJson()) {
        m_memcardstatus[slot] = CARD_RESULT_READY;
        return;
    }
    m_memcardstatus[slot] = CARDClose(&memCardfileInfo[slot]);
    m_memcardstatus[slot] = CARDUnmount(slot);
    Port_Log("CARDClose\n");
}

} // namespace

void MemCard_FillBlock(CardFile* card, const void* data, u32 size)
{
    // Clearing first leaves zeros behind the texts and after short data. With size 0, data is not
    // read and may be null.
    memset(card, 0, sizeof *card);
    memcpy(card->name, kCardName, sizeof kCardName);
    memcpy(card->comment, kCardComment, sizeof kCardComment);
    FillIcon(card->images);
    if (size)
        memcpy(card->data, data, size <= MEMCARD_DATA_MAX ? size : MEMCARD_DATA_MAX);
}

// Renames a save on card A, so that SAVE becomes save.damaged, and puts the new name in kept,
// which is left alone on failure. It unmounts the slot, so no card file should be open there.
BOOL File_KeepDamaged(s32 device, const char* name, char* kept, u32 keptSize)
{
    if (Port_SavesJson() || device != FILE_DEVICE_CARD_A)
        return FALSE;
    // The card names its files as File_Open does, in lower case.
    char file[CARD_FILENAME_MAX], aside[CARD_FILENAME_MAX];
    CopyText(file, name, sizeof file);
    for (char* c = file; *c; c++)
        *c = char(tolower(static_cast<unsigned char>(*c)));
    if (snprintf(aside, sizeof aside, "%s.damaged", file) >= int(sizeof aside))
        return FALSE;
    const s32 slot = device - FILE_DEVICE_CARD_A;
    if (CARDMount(slot, CardWorkArea, nullptr) != CARD_RESULT_READY)
        return FALSE;
    // An older damaged copy makes way for the newer one.
    CARDDelete(slot, aside);
    const s32 r = CARDRename(slot, file, aside);
    CARDUnmount(slot);
    if (r != CARD_RESULT_READY)
        return FALSE;
    CopyText(kept, aside, keptSize);
    return TRUE;
}

BOOL FileManager_Create()
{
    // Entries are only marked free, not closed; files still open need FileManager_Destroy first,
    // or their DVDFileInfo blocks are never freed.
    for (FileEntry& f : g_files)
        f.slot = -1;
    memset(g_appInfo, 0, sizeof g_appInfo);
    return TRUE;
}

void FileManager_SetAppInfo(const char* name, const char* id, const char* title, const char* cardFile,
                            const char* icon)
{
    // The order fixes the indices: entry 3, the card file, is the name FileManager_GetDeviceStatus
    // looks for.
    const char* src[5] = {name, id, title, cardFile, icon};
    for (int i = 0; i < 5; i++)
        CopyText(g_appInfo[i], src[i], sizeof g_appInfo[i]);
}

void FileManager_Destroy()
{
    for (s32 i = 0; i < FILE_MAX_OPEN; i++) {
        if (g_files[i].slot == 1) {
            const s32 dev = g_files[i].id;
            // The handle is rebuilt just as File_Open made it, because File_Close checks the
            // device bits: card A in entry 0 gives 0xB0100, a disc file there gives 0x100.
            File_Close(i | 0x100 | (dev > FILE_DEVICE_LAST_DISC ? dev << 16 : 0));
        }
    }
}

void FileManager_Release() { FileManager_Destroy(); }

// One is added for each byte so that zeros and length count too: the bytes 0 and 5 give 1 + 6 = 7,
// three zeros give 3. The sum wraps at 32 bits.
s32 FileManager_GetChecksum(u32 size, const void* data)
{
    const u8* p = static_cast<const u8*>(data);
    u32 sum = 0;
    for (u32 i = 0; i < size; i++)
        sum += u32(p[i]) + 1;
    return s32(sum);
}

// On TRUE the card stays mounted and the file open for the reads and writes that follow; a failed
// open or create unmounts the card again.
BOOL MemCard_Open(s32 device, const char* name, u32 flags)
{
    if (!IsCardDevice(device))
        return FALSE;
    const s32 slot = device - FILE_DEVICE_CARD_A;
    if (FileManager_GetDeviceStatus(device) == 3)
        return FALSE;
    if (Port_SavesJson()) {
        CopyText(s_jsonName[slot], name, sizeof s_jsonName[slot]);
        // With JSON saves only card A can hold a file; card B answers as a card without one.
        if (device == FILE_DEVICE_CARD_A && ((flags & FILE_FLAG_CREATE) || Port_SavesExists(name))) {
            m_memcardstatus[slot] = CARD_RESULT_READY;
            return TRUE;
        }
        m_memcardstatus[slot] = CARD_RESULT_NOFILE;
        return FALSE;
    }
    Port_Log("CARDMount\n");
    s32 r = CARDMount(slot, CardWorkArea, nullptr);
    m_memcardstatus[slot] = r;
    if (r < 0) {
        Port_Log("failed. (%d)\n", r);
        return FALSE;
    }
    CARDGetSectorSize(slot, &memCardBlockSize[slot]);
    r = CARDOpen(slot, name, &memCardfileInfo[slot]);
    m_memcardstatus[slot] = r;
    if (r == CARD_RESULT_READY)
        return TRUE;
    // Only a missing file is created. Any other open error fails, so a save that cannot be opened
    // is not replaced.
    if (r == CARD_RESULT_NOFILE && (flags & FILE_FLAG_CREATE)) {
        Port_Log("CARDCreate\n");
        r = CARDCreate(slot, name, memCardBlockSize[slot], &memCardfileInfo[slot]);
        m_memcardstatus[slot] = r;
        if (r == CARD_RESULT_READY)
            return TRUE;
        CARDUnmount(slot);
        Port_Log("failed. (%d)\n", r);
        return FALSE;
    }
    CARDUnmount(slot);
    return FALSE;
}

s32 File_Open(s32 device, const char* name, u32 flags, s32* size)
{
    char path[256];
    CopyText(path, name, sizeof path);
    for (char* c = path; *c; c++)
        *c = *c == '\\' ? '/' : char(tolower(static_cast<unsigned char>(*c)));
    s32 index = -1;
    for (s32 i = 0; i < FILE_MAX_OPEN; i++) {
        if (g_files[i].slot == -1) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return -1;
    FileEntry& f = g_files[index];
    if (IsCardDevice(device)) {
        if (!MemCard_Open(device, path, flags))
            return -1;
        f = FileEntry{device, 0, 0, 1};
        g_filedata_PC[index].info = 0;
        CopyText(g_filedata_PC[index].name, path, sizeof g_filedata_PC[index].name);
        return index | 0x100 | (device << 16);
    }
    if (device < 0 || device > FILE_DEVICE_LAST_DISC)
        return -1;
    // The table entry owns this block until File_Close frees it.
    DVDFileInfo* fi = static_cast<DVDFileInfo*>(Allocate(sizeof(DVDFileInfo), 0, "DVDFileInfo"));
    if (!DVDOpen(path, fi)) {
        Deallocate(fi);
        return -1;
    }
    f = FileEntry{device, s32(fi->length), 0, 1};
    g_filedata_PC[index].info = Port_PtrToHandle(fi);
    CopyText(g_filedata_PC[index].name, path, sizeof g_filedata_PC[index].name);
    if (size)
        *size = f.size;
    return index | 0x100;
}

void File_Close(s32 handle)
{
    Handle d;
    FileEntry* f = OpenSlot(handle, &d);
    if (!f)
        return;
    if (d.device > FILE_DEVICE_LAST_DISC) {
        if (!IsCardDevice(d.device) || f->id != d.device)
            return;
        MemCard_Close(d.device - FILE_DEVICE_CARD_A);
    } else {
        if (f->id > FILE_DEVICE_LAST_DISC)
            return;
        DVDFileInfo* fi = Port_Resolve<DVDFileInfo>(g_filedata_PC[d.index].info);
        DVDClose(fi);
        Deallocate(fi);
        g_filedata_PC[d.index].info = 0;
    }
    f->slot = -1;
}

namespace {

// Returns 0 on failure. A disc read can return more than size because of the 32-byte rounding, so
// test for nonzero, not equality; a zero-length disc read returns 1. Card reads ignore the
// position and start at the save's data each time.
s32 ReadFile(s32 handle, s32 size, void* destination, bool wide)
{
    Handle d;
    FileEntry* f = OpenSlot(handle, &d);
    if (!f)
        return 0;
    if (d.device > FILE_DEVICE_LAST_DISC) {
        if (!IsCardDevice(d.device) || f->id != d.device)
            return 0;
        return MemCard_Read(d.device - FILE_DEVICE_CARD_A, destination, size) ? size : 0;
    }
    DVDFileInfo* fi = DiscInfo(handle);
    if (!fi || size < 0)
        return 0;
    if (size == 0)
        return 1;
    // The sum is taken in 64 bits because position plus size could overflow 32.
    if (s64(f->position) + size > f->size || f->position < 0)
        return 0;
    const s32 rounded = s32((u32(size) + 31) & ~31u);
    s32 count;
    if (wide && size >= PORT_WIDE_READ) {
        count = Port_DVDReadWide(fi, destination, size, f->position);
        m_cd_drive_status = DVDGetDriveStatus();
        if (count < size)
            return 0;
    } else if (size >= FILE_DIRECT_READ) {
        // Whole 32-byte units go straight to the caller; only the tail is
        // bounced, so nothing lands past `size` in the caller's buffer.
        const s32 whole = size & ~31;
        count = DiscRead(fi, destination, whole, f->position);
        if (count < whole)
            return 0;
        // A size of 4100 leaves 4 bytes after 4096. The disc may deliver fewer than 32 bytes at
        // the file's end, so only those 4 are demanded.
        if (whole < size) {
            alignas(32) u8 tail[32];
            const s32 t = DiscRead(fi, tail, 32, f->position + whole);
            if (t < size - whole)
                return 0;
            memcpy(static_cast<u8*>(destination) + whole, tail, size_t(size - whole));
            count += t;
        }
    } else {
        u8* bounce = static_cast<u8*>(Allocate(u32(rounded) + 64, 0, "File_Read"));
        count = DiscRead(fi, bounce, rounded, f->position);
        if (count >= size)
            memcpy(destination, bounce, size_t(size));
        Deallocate(bounce);
        if (count < size)
            return 0;
    }
    // Moves by the bytes asked for, not by the rounded count; a failed read never gets here and
    // leaves the position alone.
    f->position += size;
    return count;
}

} // namespace

s32 File_Read(s32 handle, s32 size, void* destination) { return ReadFile(handle, size, destination, false); }

s32 File_ReadWide(s32 handle, s32 size, void* destination) { return ReadFile(handle, size, destination, true); }

// Works on card files only. Each write replaces the whole save and ignores the position.
s32 File_Write(s32 handle, s32 size, const void* data)
{
    Handle d;
    FileEntry* f = OpenSlot(handle, &d);
    if (!f || !IsCardDevice(d.device) || f->id != d.device)
        return 0;
    return MemCard_Write(d.device - FILE_DEVICE_CARD_A, data, size);
}

// A nonzero mode moves relative to the present position, zero sets it. The range is not checked
// here; ReadFile refuses a disc read that falls outside the file.
s32 File_Seek(s32 handle, s32 offset, s32 mode)
{
    FileEntry* f = OpenSlot(handle);
    if (f)
        f->position = mode ? f->position + offset : offset;
    return 0;
}

// Unlike File_Open, this passes the name on without lowering its case, so callers must give the
// stored lower-case form. On a real card it also unmounts the slot.
BOOL File_Delete(s32 device, const char* name)
{
    if (Port_SavesJson())
        return device == FILE_DEVICE_CARD_A && Port_SavesDelete(name);
    if (!IsCardDevice(device))
        return FALSE;
    const s32 slot = device - FILE_DEVICE_CARD_A;
    if (CARDMount(slot, CardWorkArea, nullptr) != CARD_RESULT_READY)
        return FALSE;
    const s32 r = CARDDelete(slot, name);
    CARDUnmount(slot);
    return r == CARD_RESULT_READY;
}

s32 Port_FileTell(s32 handle)
{
    FileEntry* f = OpenSlot(handle);
    return f ? f->position : 0;
}

// alignment must be a power of two for the mask to work: 70 with 32 becomes 101, masked to 96.
// Zero is ignored.
void Port_FileAlign(s32 handle, u32 alignment)
{
    FileEntry* f = OpenSlot(handle);
    if (f && alignment)
        f->position = s32((u32(f->position) + alignment - 1) & ~(alignment - 1));
}

u32 Port_FilePeek(s32 handle, u32 offset, void* destination, u32 size)
{
    DVDFileInfo* fi = DiscInfo(handle);
    if (!fi)
        return 0;
    const s32 n = DVDReadPrio(fi, destination, s32(size), s32(offset), 2);
    return n > 0 ? u32(n) : 0;
}

u32 Port_FileFormat(s32 handle)
{
    DVDFileInfo* fi = DiscInfo(handle);
    return fi ? fi->format : 0;
}

u32 Port_FileProto(s32 handle)
{
    DVDFileInfo* fi = DiscInfo(handle);
    return fi ? fi->proto : 0;
}

QdlFile* Port_FileQdl(s32 handle)
{
    DVDFileInfo* fi = DiscInfo(handle);
    return fi ? fi->qdl : nullptr;
}

// Returns 1 for usable, 3 for a card that cannot take the save, with the reason in
// m_memcardstatus, and 0 for other devices. It unmounts a usable card before returning, so no card
// file should be open.
s32 FileManager_GetDeviceStatus(s32 device)
{
    if (device == 0 || device == 1)
        return 1;
    if (!IsCardDevice(device))
        return 0;
    const s32 slot = device - FILE_DEVICE_CARD_A;
    s32 memSize = 0, sectorSize = 0;
    s32 r = CARDProbeEx(slot, &memSize, &sectorSize);
    if (r != CARD_RESULT_READY) {
        m_memcardstatus[slot] = r;
        return 3;
    }
    if (sectorSize != s32(MEMCARD_SECTOR)) {
        m_memcardstatus[slot] = MEMCARD_RESULT_BAD_SECTOR;
        return 3;
    }
    r = CARDMount(slot, CardWorkArea, nullptr);
    if (r == CARD_RESULT_BROKEN) {
        // A broken card whose last result was an I/O error is not checked again; that error stays
        // for the error query.
        if (m_memcardstatus[slot] == CARD_RESULT_IOERROR)
            return 3;
        r = CARDCheck(slot);
    }
    m_memcardstatus[slot] = r;
    if (r != CARD_RESULT_READY)
        return 3;
    u16 encoding = 0;
    CARDGetEncoding(slot, &encoding);
    if (encoding != 0) {
        m_memcardstatus[slot] = CARD_RESULT_ENCODING;
        CARDUnmount(slot);
        return 3;
    }
    s32 freeBytes = 0, freeFiles = 0;
    CARDFreeBlocks(slot, &freeBytes, &freeFiles);
    CARDFileInfo fi;
    // An existing save makes a full card acceptable. Without one, the card needs both free bytes
    // and a free file entry.
    r = CARDOpen(slot, g_appInfo[3], &fi);
    if (r == CARD_RESULT_READY) {
        CARDClose(&fi);
        CARDUnmount(slot);
        return 1;
    }
    CARDUnmount(slot);
    if (r != CARD_RESULT_NOFILE || (freeBytes != 0 && freeFiles != 0))
        return 1;
    m_memcardstatus[slot] = CARD_RESULT_INSSPACE;
    return 3;
}

// Turns library results into the game's own negative numbers. Results not listed, a missing file
// among them, read as 0.
s32 FileManager_GetDeviceLastError(s32 device)
{
    if (IsCardDevice(device)) {
        switch (m_memcardstatus[device - FILE_DEVICE_CARD_A]) {
        case CARD_RESULT_WRONGDEVICE: return -6;
        case CARD_RESULT_IOERROR: return -4;
        case CARD_RESULT_BROKEN: return -3;
        case CARD_RESULT_INSSPACE: return -1;
        case CARD_RESULT_ENCODING: return -5;
        case MEMCARD_RESULT_BAD_SECTOR: return -2;
        case CARD_RESULT_FATAL_ERROR: return -4;
        default: return 0;
        }
    }
    if (device == 1) {
        switch (m_cd_drive_status) {
        case -1: return -11;
        case 4: return -8;
        case 5: return -7;
        case 6: return -9;
        case 11: return -10;
        default: return 0;
        }
    }
    return 0;
}

// The device is not looked at; the real check for room on a card is in
// FileManager_GetDeviceStatus.
BOOL FileManager_GetDeviceFreeSpace(s32 device, u64* freeBytes, u64* totalBytes)
{
    if (freeBytes)
        *freeBytes = kAlwaysRoom;
    if (totalBytes)
        *totalBytes = kAlwaysRoom;
    return TRUE;
}

// Judged from the last recorded result without touching the card, so ask for the device status
// first.
BOOL FileManager_IsDeviceFormatted(s32 device)
{
    return IsCardDevice(device) && m_memcardstatus[device - FILE_DEVICE_CARD_A] == CARD_RESULT_READY;
}

BOOL FileManager_FormatDevice(s32 device)
{
    if (!IsCardDevice(device))
        return FALSE;
    const s32 slot = device - FILE_DEVICE_CARD_A;
    m_memcardstatus[slot] = CARDFormat(slot);
    return m_memcardstatus[slot] == CARD_RESULT_READY;
}

// The end of a is handled apart because a signed character above 0x7F in b is negative, and 0 - cb
// would then sort the shorter string last. "ab" against "abc" gives -1.
int stricmp(const char* a, const char* b)
{
    for (size_t i = 0;; i++) {
        const signed char ca = static_cast<signed char>(tolower(static_cast<unsigned char>(a[i])));
        const signed char cb = static_cast<signed char>(tolower(static_cast<unsigned char>(b[i])));
        if (ca != cb)
            return ca == 0 ? -1 : ca - cb;
        if (ca == 0)
            return 0;
    }
}

void LidHandler_InitProcess()
{
    LidHandler_Init();
}

BOOL LidHandler_Init()
{
    // Later calls return TRUE even if the first open failed.
    if (s_lidInit)
        return TRUE;
    s_lidInit = true;
    // The console's drive watch reads this file now and then; a copy without
    // it only skips those reads, so its absence is nothing to report.
    m_isopen = Port_DVDOpenAs("bsfile", &m_fileInfo, TRUE);
    m_curtime = 0;
    return m_isopen;
}

void LidHandler_Heartbeat()
{
    // At 16 ms a frame the sum passes 500 on the 32nd call (512). While a read is still running
    // the timer keeps its value, so the next one starts only after it ends and the two never share
    // m_fileInfo.
    m_curtime += g_iDeltaTimeMS;
    if (m_curtime > 500 && DVDGetCommandBlockStatus(&m_fileInfo.cb) == 0) {
        if (m_isopen)
            DVDReadAsyncPrio(&m_fileInfo, cd_test_block, 32, 0, nullptr, 2);
        m_curtime = 0;
    }
}
