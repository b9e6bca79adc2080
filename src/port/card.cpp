// card.cpp -- the memory card in slot A, emulated on a host folder: one host
// file per card file ("<name>.sav"), its bytes unchanged. Slot B has a folder
// but never a card. Results use the console's numbers and are never logged;
// the game's file layer keeps and maps them.
#include "sdk_card.h"

#include "fileio.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The entry's index in the slot's table is the file number that callers hold, so a used entry must
// not move. The size set at mount or creation is the limit for transfers.
struct CardEntry {
    char name[CARD_FILENAME_MAX];
    u32 size;
    CARDStat stat;
    int used;
};

struct CardSlot {
    std::string dir; // ends in "/"
    int mounted;
    CardEntry files[CARD_MAX_FILE];
};

CardSlot s_slots[2];

// The channel is compared first, so a bad one, such as the -1 left by CARDClose, is never used as
// an index.
bool SlotAMounted(s32 chan) { return chan == CARD_SLOT_A && s_slots[CARD_SLOT_A].mounted; }

// Card names become host file names: nothing that could leave the slot's folder.
bool SafeName(const char* name)
{
    // Two dots are refused anywhere in the name, so "a..b" fails as well as "../a".
    return !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

std::string HostPath(const CardSlot& slot, const char* name) { return slot.dir + name + ".sav"; }

// Loads the whole file, finding its size by seeking to the end. On failure out may already be
// resized, so its contents count only when this returns true.
bool ReadHostFile(const std::string& path, std::vector<u8>* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long size = ok ? ftell(f) : -1;
    ok = ok && size >= 0 && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(size));
        // An empty file is a success without a read.
        ok = size == 0 || fread(out->data(), 1, out->size(), f) == out->size();
    }
    fclose(f);
    return ok;
}

// The whole card file replaced through a synced temporary, so a write that
// fails half way leaves the previous save untouched.
bool WriteHostFile(const std::string& path, const void* data, size_t size)
{
    const std::string tmp = path + ".tmp";
    if (!Port_WriteFileSynced(tmp.c_str(), data, size)) {
        SDL_RemovePath(tmp.c_str());
        return false;
    }
    if (!Port_ReplaceFile(tmp.c_str(), path.c_str())) {
        SDL_RemovePath(tmp.c_str());
        return false;
    }
    return true;
}

CardEntry* FindEntry(CardSlot& slot, const char* name)
{
    for (CardEntry& e : slot.files) {
        if (e.used && strcmp(e.name, name) == 0)
            return &e;
    }
    return nullptr;
}

// Serves both CARDRead and CARDWrite. The host path is made from the table entry on each call, so
// an open file keeps working after a rename.
s32 Transfer(CARDFileInfo* fi, void* buffer, s32 length, s32 offset, bool write)
{
    if (!fi || (fi->chan != CARD_SLOT_A && fi->chan != CARD_SLOT_B) || fi->fileNo < 0 ||
        fi->fileNo >= CARD_MAX_FILE)
        return CARD_RESULT_FATAL_ERROR;
    CardSlot& slot = s_slots[fi->chan];
    CardEntry& e = slot.files[fi->fileNo];
    if (!e.used)
        return CARD_RESULT_NOFILE;
    // The range may end exactly at the file size: in a file of 8192 bytes, offset 8000 with length
    // 192 passes and 193 gives the limit error. A write therefore can't enlarge a card file.
    if (offset < 0 || length < 0 || u64(offset) + u64(length) > e.size)
        return CARD_RESULT_LIMIT;
    const std::string path = HostPath(slot, e.name);
    if (write) {
        std::vector<u8> bytes;
        // WriteHostFile replaces whole files, so the old bytes are loaded first and only the given
        // range is changed.
        if (!ReadHostFile(path, &bytes))
            return CARD_RESULT_IOERROR;
        // The host file can have become shorter than the size noted in the table; the gap is
        // filled with zeros.
        if (bytes.size() < size_t(offset) + size_t(length))
            bytes.resize(size_t(offset) + size_t(length), 0);
        if (length)
            memcpy(bytes.data() + offset, buffer, size_t(length));
        return WriteHostFile(path, bytes.data(), bytes.size()) ? CARD_RESULT_READY : CARD_RESULT_IOERROR;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return CARD_RESULT_IOERROR;
    // A read that comes up short counts as an I/O error, though part of the buffer may have been
    // filled.
    bool ok = fseek(f, offset, SEEK_SET) == 0 && fread(buffer, 1, size_t(length), f) == size_t(length);
    fclose(f);
    return ok ? CARD_RESULT_READY : CARD_RESULT_IOERROR;
}

} // namespace

void CARDInit()
{
    char* pref = Port_PrefPath();
    // With no preference folder, the card folders go under the current directory.
    const std::string base = pref ? pref : "./";
    SDL_free(pref);
    for (int i = 0; i < 2; i++) {
        // Clears the table and the mounted flag too, so the card must be mounted again after this.
        s_slots[i] = CardSlot{};
        char dir[16];
        snprintf(dir, sizeof dir, "memcard%c/", 'A' + i);
        s_slots[i].dir = base + dir;
        SDL_CreateDirectory(s_slots[i].dir.c_str());
    }
}

s32 CARDProbeEx(s32 chan, s32* memSize, s32* sectorSize)
{
    if (chan != CARD_SLOT_A)
        return CARD_RESULT_NOCARD;
    if (memSize)
        *memSize = CARD_SIZE_MBITS;
    if (sectorSize)
        *sectorSize = s32(CARD_SECTOR_SIZE);
    return CARD_RESULT_READY;
}

// Rebuilds the table from the folder, dropping what was in memory. File numbers follow the
// listing, so numbers kept from an earlier mount may then mean other files.
s32 CARDMount(s32 chan, void* workArea, CARDCallback detachCallback)
{
    if (chan != CARD_SLOT_A)
        return CARD_RESULT_NOCARD;
    CardSlot& slot = s_slots[CARD_SLOT_A];
    for (CardEntry& e : slot.files)
        e = CardEntry{};
    int count = 0;
    char** names = SDL_GlobDirectory(slot.dir.c_str(), "*.sav", 0, &count);
    // If the listing fails, names is null and the card mounts empty. A skipped name still uses up
    // its number and leaves a free entry.
    for (int i = 0; names && i < count && i < CARD_MAX_FILE; i++) {
        const size_t len = strlen(names[i]);
        // The ".sav" ending takes 4 characters, so a length of 35 leaves 31 for the card name,
        // with the terminator in byte 31.
        if (len < 4 || len > 35)
            continue;
        CardEntry& e = slot.files[i];
        memcpy(e.name, names[i], len - 4);
        e.name[len - 4] = 0;
        SDL_PathInfo info;
        if (!SafeName(e.name) || !SDL_GetPathInfo(HostPath(slot, e.name).c_str(), &info) ||
            info.type != SDL_PATHTYPE_FILE) {
            // The name was already copied in, so the entry is wiped again. This also keeps out a
            // folder whose name ends in ".sav".
            e = CardEntry{};
            continue;
        }
        e.used = 1;
        e.size = u32(info.size);
        memcpy(e.stat.fileName, e.name, sizeof e.name);
        e.stat.length = e.size;
    }
    // SDL returns the list and its strings as one allocation, so one free is enough.
    SDL_free(names);
    slot.mounted = 1;
    return CARD_RESULT_READY;
}

s32 CARDUnmount(s32 chan)
{
    // The table stays as it is; the next mount clears it.
    if (chan == CARD_SLOT_A || chan == CARD_SLOT_B)
        s_slots[chan].mounted = 0;
    return CARD_RESULT_READY;
}

s32 CARDCheck(s32 chan) { return SlotAMounted(chan) ? CARD_RESULT_READY : CARD_RESULT_NOCARD; }

s32 CARDFormat(s32 chan) { return SlotAMounted(chan) ? CARD_RESULT_READY : CARD_RESULT_NOCARD; }

s32 CARDFreeBlocks(s32 chan, s32* bytesNotUsed, s32* filesNotUsed)
{
    if (!SlotAMounted(chan))
        return CARD_RESULT_NOCARD;
    s64 blocks = 0;
    s32 files = 0;
    for (const CardEntry& e : s_slots[CARD_SLOT_A].files) {
        if (e.used) {
            // Rounds up to whole sectors: with 8192-byte sectors, 8192 bytes take one block and
            // 8193 take two.
            blocks += (u64(e.size) + CARD_SECTOR_SIZE - 1) / CARD_SECTOR_SIZE;
            files++;
        }
    }
    // Host files can hold more than a real card; a full card reports no room, never less.
    const s64 freeBlocks = blocks < CARD_USABLE_BLOCKS ? CARD_USABLE_BLOCKS - blocks : 0;
    if (bytesNotUsed)
        *bytesNotUsed = s32(freeBlocks * CARD_SECTOR_SIZE);
    if (filesNotUsed)
        *filesNotUsed = CARD_MAX_FILE - files;
    return CARD_RESULT_READY;
}

s32 CARDGetEncoding(s32 chan, u16* encode)
{
    // Filled in even when the result is that no card is there.
    if (encode)
        *encode = 0;
    return SlotAMounted(chan) ? CARD_RESULT_READY : CARD_RESULT_NOCARD;
}

s32 CARDGetSectorSize(s32 chan, u32* size)
{
    if (size)
        *size = CARD_SECTOR_SIZE;
    return SlotAMounted(chan) ? CARD_RESULT_READY : CARD_RESULT_NOCARD;
}

s32 CARDCreate(s32 chan, const char* fileName, u32 size, CARDFileInfo* fileInfo)
{
    if (!SlotAMounted(chan))
        return CARD_RESULT_NOCARD;
    CardSlot& slot = s_slots[CARD_SLOT_A];
    if (strlen(fileName) >= size_t(CARD_FILENAME_MAX))
        return CARD_RESULT_NAMETOOLONG;
    if (FindEntry(slot, fileName))
        return CARD_RESULT_EXIST;
    CardEntry* e = nullptr;
    // Takes the lowest free number, so a new file can get the number of a deleted one.
    for (CardEntry& f : slot.files) {
        if (!f.used) {
            e = &f;
            break;
        }
    }
    if (!e)
        return CARD_RESULT_NOENT;
    if (!SafeName(fileName))
        return CARD_RESULT_IOERROR;
    const std::vector<u8> zeros(size, 0);
    // The host file is written at its full size before the entry is filled in, so a failure here
    // leaves the table unchanged.
    if (!WriteHostFile(HostPath(slot, fileName), zeros.data(), zeros.size()))
        return CARD_RESULT_IOERROR;
    *e = CardEntry{};
    // Fits, because the length was checked above.
    strcpy(e->name, fileName);
    e->size = size;
    e->used = 1;
    strcpy(e->stat.fileName, fileName);
    e->stat.length = size;
    if (fileInfo)
        *fileInfo = CARDFileInfo{CARD_SLOT_A, s32(e - slot.files), 0, s32(size), 0, 0};
    return CARD_RESULT_READY;
}

s32 CARDOpen(s32 chan, const char* fileName, CARDFileInfo* fileInfo)
{
    if (!SlotAMounted(chan))
        return CARD_RESULT_NOCARD;
    CardSlot& slot = s_slots[CARD_SLOT_A];
    CardEntry* e = FindEntry(slot, fileName);
    if (!e)
        return CARD_RESULT_NOFILE;
    if (fileInfo)
        *fileInfo = CARDFileInfo{CARD_SLOT_A, s32(e - slot.files), 0, s32(e->size), 0, 0};
    return CARD_RESULT_READY;
}

s32 CARDClose(CARDFileInfo* fileInfo)
{
    if (fileInfo)
        fileInfo->chan = -1;
    return CARD_RESULT_READY;
}

s32 CARDDelete(s32 chan, const char* fileName)
{
    if (!SlotAMounted(chan))
        return CARD_RESULT_NOCARD;
    CardSlot& slot = s_slots[CARD_SLOT_A];
    CardEntry* e = FindEntry(slot, fileName);
    if (!e)
        return CARD_RESULT_NOFILE;
    // The path is built from the entry's own name, so this must come before the entry is cleared.
    // Other entries keep their numbers.
    SDL_RemovePath(HostPath(slot, e->name).c_str());
    *e = CardEntry{};
    return CARD_RESULT_READY;
}

s32 CARDRename(s32 chan, const char* oldName, const char* newName)
{
    if (!SlotAMounted(chan))
        return CARD_RESULT_NOCARD;
    CardSlot& slot = s_slots[CARD_SLOT_A];
    CardEntry* e = FindEntry(slot, oldName);
    if (!e)
        return CARD_RESULT_NOFILE;
    if (!newName || !newName[0] || strlen(newName) >= CARD_FILENAME_MAX || !SafeName(newName))
        return CARD_RESULT_NAMETOOLONG;
    // Renaming a file to its own name ends here too, with the "exists" result.
    if (FindEntry(slot, newName))
        return CARD_RESULT_EXIST;
    // The host file is renamed first; if that fails, the table still matches the folder.
    if (!Port_ReplaceFile(HostPath(slot, e->name).c_str(), HostPath(slot, newName).c_str()))
        return CARD_RESULT_IOERROR;
    // The whole field is zeroed so that no tail of a longer old name gets copied into the status.
    memset(e->name, 0, sizeof e->name);
    memcpy(e->name, newName, strlen(newName));
    memcpy(e->stat.fileName, e->name, sizeof e->name);
    return CARD_RESULT_READY;
}

s32 CARDRead(CARDFileInfo* fileInfo, void* buffer, s32 length, s32 offset)
{
    return Transfer(fileInfo, buffer, length, offset, false);
}

s32 CARDWrite(CARDFileInfo* fileInfo, const void* buffer, s32 length, s32 offset)
{
    // Dropping const is sound here because Transfer only reads from the buffer when writing to the
    // card.
    return Transfer(fileInfo, const_cast<void*>(buffer), length, offset, true);
}

s32 CARDGetStatus(s32 chan, s32 fileNo, CARDStat* stat)
{
    if (!SlotAMounted(chan))
        return CARD_RESULT_NOCARD;
    if (fileNo < 0 || fileNo >= CARD_MAX_FILE || !s_slots[CARD_SLOT_A].files[fileNo].used)
        return CARD_RESULT_NOFILE;
    *stat = s_slots[CARD_SLOT_A].files[fileNo].stat;
    return CARD_RESULT_READY;
}

s32 CARDSetStatus(s32 chan, s32 fileNo, const CARDStat* stat)
{
    if (!SlotAMounted(chan))
        return CARD_RESULT_NOCARD;
    if (fileNo < 0 || fileNo >= CARD_MAX_FILE || !s_slots[CARD_SLOT_A].files[fileNo].used)
        return CARD_RESULT_NOFILE;
    // Replaces the whole status in memory, but lookups and transfers go on using the entry's own
    // name and size. Nothing is written to the host, so the next mount rebuilds the status from
    // the folder.
    s_slots[CARD_SLOT_A].files[fileNo].stat = *stat;
    return CARD_RESULT_READY;
}
