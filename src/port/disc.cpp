// disc.cpp -- GameCube disc images read in place through their file table, so
// a user's image needs no extraction. One image is open at a time; the files
// inside it share its stream under one read lock.
#include <SDL3/SDL.h>

#include <cstring>

#include "sdk_dvd.h"

namespace {

constexpr u32 kHeaderSize = 0x440;
constexpr u32 kGameCubeMagic = 0xC2339F3D;
constexpr u32 kWiiMagic = 0x5D1C9EA3;
// One 12-byte record, the root's, is the least a table can hold.
constexpr u32 kMinTable = 12;
// Bounds the allocation in Disc_Open, whose size comes straight from the image's header.
constexpr u32 kMaxTable = 16 * 1024 * 1024;

// Owns the stream, the mutex and the table; Disc_Close releases all three and puts the defaults
// back, keeping only the generation count.
struct DiscState {
    SDL_IOStream* io = nullptr;
    SDL_Mutex* lock = nullptr;
    u64 size = 0;
    char id[7] = {};
    u8* fst = nullptr; // the file table, with one extra NUL so names always end
    u32 fstSize = 0;
    u32 entries = 0;
    u32 generation = 0; // files opened from an earlier image refuse to read
};

DiscState d;

u32 BE32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

// The whole range must lie within the image and every byte be read.
bool ReadDisc(u64 offset, void* dst, u64 len)
{
    // Testing offset first keeps the subtraction from wrapping: with size 1000 and offset 990, a
    // len of 20 exceeds the 10 bytes left and is refused.
    if (!d.io || offset > d.size || len > d.size - offset)
        return false;
    if (len == 0)
        return true;
    if (SDL_SeekIO(d.io, static_cast<Sint64>(offset), SDL_IO_SEEK_SET) < 0)
        return false;
    return SDL_ReadIO(d.io, dst, len) == len;
}

// Returns false so that Disc_Open can return the call itself. The text must not point into the
// file table, which is freed before it is used.
bool Refuse(const char* why)
{
    // Closing clears SDL's error text on some paths; set it last.
    Disc_Close();
    SDL_SetError("%s", why);
    return false;
}

// In a record, byte 0 is nonzero for a folder and the next three bytes are the name offset. The
// word at 4 is a file's data offset; the word at 8 is a file's size, or the index just past a
// folder's subtree. The index is not checked here, so callers keep it below d.entries.
const u8* Record(u32 index) { return d.fst + size_t(index) * 12; }

// A name offset outside the table reads as the empty name.
const char* EntryName(u32 index)
{
    // The mask drops the folder byte. Names start right after the last record, so with 10 entries
    // a name offset of 5 is byte 125 of the table.
    u32 nameOff = BE32(Record(index)) & 0xFFFFFF;
    u64 at = u64(d.entries) * 12 + nameOff;
    if (at >= d.fstSize)
        return "";
    return reinterpret_cast<const char*>(d.fst + at);
}

// The path inside the image of file entry `index`: the folders before it
// whose subtree holds it, then its own name.
void EntryPath(u32 index, char* out, size_t cap)
{
    constexpr u32 kDepth = 16;
    u32 folders[kDepth];
    u32 depth = 0;
    // Folders precede their contents, so the ones found come outermost first. For entry 4, a
    // folder at 1 ending at 5 holds it, while a folder at 2 ending at 4 does not. Folders past the
    // sixteenth are left out of the path.
    for (u32 i = 1; i < index && depth < kDepth; i++) {
        const u32 end = BE32(Record(i) + 8);
        if (Record(i)[0] != 0 && end > index && end <= d.entries)
            folders[depth++] = i;
    }
    // The appends below measure the text with strlen, so it must start terminated. Each one
    // truncates at cap, which keeps cap - strlen(out) at least 1.
    out[0] = '\0';
    for (u32 k = 0; k < depth; k++)
        SDL_snprintf(out + strlen(out), cap - strlen(out), "%s/", EntryName(folders[k]));
    SDL_snprintf(out + strlen(out), cap - strlen(out), "%s", EntryName(index));
}

// Every file's bytes must lie inside the image: one cut short (an unfinished
// copy) is refused when it opens, with a reason the user can act on, rather
// than file by file once the game runs. Answers the first file past the end,
// or 0.
u32 FilePastTheEnd()
{
    for (u32 i = 1; i < d.entries; i++) {
        const u8* rec = Record(i);
        // Widened to 64 bits before adding: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and
        // pass.
        if (rec[0] == 0 && u64(BE32(rec + 4)) + BE32(rec + 8) > d.size)
            return i;
    }
    return 0;
}

// One per opened file, allocated by Disc_OpenFile and freed by FileClose. The position never
// exceeds the size, which FileRead's subtraction relies on.
struct DiscFile {
    u64 offset;
    u32 size;
    u32 position;
    u32 generation;
};

Sint64 SDLCALL FileSize(void* userdata) { return static_cast<DiscFile*>(userdata)->size; }

// Moves only this file's position; the image's stream is moved by the next read. Seeking exactly
// to the end is allowed.
Sint64 SDLCALL FileSeek(void* userdata, Sint64 offset, SDL_IOWhence whence)
{
    DiscFile* f = static_cast<DiscFile*>(userdata);
    Sint64 base = 0;
    if (whence == SDL_IO_SEEK_CUR)
        base = f->position;
    else if (whence == SDL_IO_SEEK_END)
        base = f->size;
    // The first test must come before the sums, which could otherwise overflow. The base is never
    // negative, so a negative offset cannot overflow.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0 || base + offset > Sint64(f->size)) {
        SDL_SetError("seek outside the file");
        return -1;
    }
    f->position = static_cast<u32>(base + offset);
    return f->position;
}

size_t SDLCALL FileRead(void* userdata, void* ptr, size_t size, SDL_IOStatus* status)
{
    DiscFile* f = static_cast<DiscFile*>(userdata);
    // Clips the request at the file's end: at position 90 of 100, asking for 32 bytes gives 10.
    size_t left = f->size - f->position;
    if (size > left)
        size = left;
    if (size == 0) {
        *status = SDL_IO_STATUS_EOF;
        return 0;
    }
    bool ok = false;
    if (d.lock && f->generation == d.generation) {
        // Held across both the seek and the read, since another file's read would move the shared
        // stream between them.
        SDL_LockMutex(d.lock);
        ok = ReadDisc(f->offset + f->position, ptr, size);
        SDL_UnlockMutex(d.lock);
    }
    if (!ok) {
        *status = SDL_IO_STATUS_ERROR;
        SDL_SetError("the disc image is damaged");
        return 0;
    }
    // Advances only after a complete read, so a failed one leaves the position where it was.
    f->position += static_cast<u32>(size);
    return size;
}

bool SDLCALL FileClose(void* userdata)
{
    // Frees this file's record only; the image's stream stays open for the others.
    SDL_free(userdata);
    return true;
}

} // namespace

BOOL Disc_Open(const char* path)
{
    Disc_Close();
    d.io = SDL_IOFromFile(path, "rb");
    if (!d.io)
        return FALSE;
    d.lock = SDL_CreateMutex();
    if (!d.lock) {
        Disc_Close();
        return FALSE;
    }
    Sint64 size = SDL_GetIOSize(d.io);
    // An unknown size becomes 0, which the header check below then refuses.
    d.size = size < 0 ? 0 : static_cast<u64>(size);

    u8 header[kHeaderSize];
    if (d.size < kHeaderSize || !ReadDisc(0, header, kHeaderSize))
        return Refuse("too small to be a GameCube disc image");

    if (BE32(header + 0x1C) != kGameCubeMagic) {
        static const u8 kCompressed[4] = {0x01, 0xC0, 0x0B, 0xB1};
        if (memcmp(header, kCompressed, 4) == 0)
            return Refuse("that is a compressed .gcz image; convert it to .iso first "
                          "(Dolphin: right-click the game > Convert File..., format ISO)");
        if (BE32(header + 0x18) == kWiiMagic)
            return Refuse("that is a Wii disc image, not a GameCube one");
        return Refuse("not a GameCube disc image");
    }

    memcpy(d.id, header, 6);
    d.id[6] = '\0';
    u32 fstOffset = BE32(header + 0x424);
    u32 fstSize = BE32(header + 0x428);
    if (fstSize < kMinTable || fstSize > kMaxTable || fstOffset >= d.size)
        return Refuse("the disc image has no readable file table (a trimmed or damaged image?)");
    d.fst = static_cast<u8*>(SDL_malloc(size_t(fstSize) + 1));
    if (!d.fst || !ReadDisc(fstOffset, d.fst, fstSize))
        return Refuse("the disc image's file table is unreadable (a trimmed or damaged image?)");
    d.fst[fstSize] = 0;
    d.fstSize = fstSize;
    // The root's last word is the number of records, the root included.
    d.entries = BE32(d.fst + 8);
    // Later code indexes records below d.entries without checking, so the whole record array must
    // fit: 100 entries need 1200 bytes.
    if (d.entries == 0 || u64(d.entries) * 12 > fstSize || !(d.fst[0] & 1))
        return Refuse("the disc image's file table is damaged");
    if (const u32 cut = FilePastTheEnd()) {
        // The fixed wording takes 43 characters and the name at most 255, so the reason fits its
        // buffer.
        char name[256], why[320];
        EntryPath(cut, name, sizeof name);
        SDL_snprintf(why, sizeof why, "the image is cut short (%s lies past its end)", name);
        return Refuse(why);
    }

    Port_Log("disc image %s: %s, %u files", path, d.id, d.entries);
    return TRUE;
}

// Also works on a half-opened image or none, as Disc_Open needs.
void Disc_Close()
{
    if (d.io)
        SDL_CloseIO(d.io);
    if (d.lock)
        SDL_DestroyMutex(d.lock);
    SDL_free(d.fst);
    // Carried over the reset; starting again from 0 could let a file from an earlier image match a
    // later one.
    u32 generation = d.generation + 1;
    d = DiscState{};
    d.generation = generation;
}

BOOL Disc_IsOpen() { return d.io != nullptr; }

const char* Disc_GameID() { return d.id; }

BOOL Disc_IsImageName(const char* path)
{
    if (!path)
        return FALSE;
    const char* dot = strrchr(path, '.');
    if (!dot)
        return FALSE;
    // A .gcz counts as an image so that Disc_Open can explain how to convert it.
    return Port_NameCmp(dot, ".iso") == 0 || Port_NameCmp(dot, ".gcm") == 0 || Port_NameCmp(dot, ".gcz") == 0;
}

// Resolves one path component at a time, narrowing the range of records to the matched folder's
// subtree. The caller owns the returned stream.
SDL_IOStream* Disc_OpenFile(const char* path)
{
    if (!d.io || !path)
        return nullptr;

    u32 dir = 0, end = d.entries, found = 0;
    const char* p = path;
    bool any = false;
    for (;;) {
        while (*p == '/' || *p == '\\')
            p++;
        if (!*p)
            break;
        size_t len = strcspn(p, "/\\");
        const char* rest = p + len;
        while (*rest == '/' || *rest == '\\')
            rest++;
        bool last = *rest == '\0';
        any = true;

        u32 match = 0;
        // Only direct children are compared: a folder at 3 whose subtree ends at 8 is skipped by
        // going on to 8.
        for (u32 i = dir + 1; i < end;) {
            const u8* rec = Record(i);
            bool isDir = rec[0] != 0;
            const char* name = EntryName(i);
            // The lengths must agree too, or "data" would match the start of "database".
            bool same = strlen(name) == len && Port_NameCmpN(name, p, len) == 0;
            if (isDir) {
                u32 next = BE32(rec + 8);
                // A subtree end that does not move forward would walk forever.
                if (next <= i) {
                    SDL_SetError("the disc image's file table is damaged");
                    return nullptr;
                }
                if (next > d.entries)
                    return nullptr;
                if (same) {
                    match = i;
                    break;
                }
                i = next;
            } else {
                if (same) {
                    match = i;
                    break;
                }
                i++;
            }
        }
        // Index 0 is the root, which the search never visits, so it can stand for no match.
        if (!match)
            return nullptr;
        const u8* rec = Record(match);
        if (last) {
            if (rec[0] != 0)
                return nullptr;
            found = match;
            break;
        }
        if (rec[0] == 0)
            return nullptr;
        dir = match;
        end = BE32(rec + 8);
        p = rest;
    }
    if (!any || !found)
        return nullptr;

    const u8* rec = Record(found);
    u64 offset = BE32(rec + 4);
    u32 size = BE32(rec + 8);
    if (offset > d.size || size > d.size - offset) {
        SDL_SetError("%s lies outside the disc image (a trimmed image?)", path);
        return nullptr;
    }
    DiscFile* f = static_cast<DiscFile*>(SDL_malloc(sizeof(DiscFile)));
    if (!f)
        return nullptr;
    *f = DiscFile{offset, size, 0, d.generation};
    SDL_IOStreamInterface iface;
    // The callbacks not set below stay null, so the stream has no write.
    SDL_INIT_INTERFACE(&iface);
    iface.size = FileSize;
    iface.seek = FileSeek;
    iface.read = FileRead;
    iface.close = FileClose;
    SDL_IOStream* io = SDL_OpenIO(&iface, f);
    // The stream takes over the record only on success; on failure FileClose is not called for it.
    if (!io)
        SDL_free(f);
    return io;
}
