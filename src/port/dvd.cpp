// dvd.cpp -- the console's disc service on the host: decides which real file
// answers a disc path (a mod's file, the PS2 prototype, the best release of a
// mixed build, the disc image or the data folder, in any case and under the PC
// and PS2 pack names) and reads it synchronously.
#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

#include "fileio.h"
#include "port_state.h"
#include "proto.h"
#include "releases.h"
#include "sdk_dvd.h"

volatile u32 g_portDiscReads = 0;

namespace {

// The disc paths files were opened by, each kept once for the program's life
// and numbered from 1, so that a read can name its file without a lock: a
// game opens a few hundred distinct paths; past the room they go unnamed.
constexpr u32 kReadNames = 4096;
const char* s_readNames[kReadNames];
std::atomic<u32> s_numReadNames{1};
std::atomic<u32> s_lastRead{0};
std::mutex s_readNamesLock;

u32 ReadName(const char* path)
{
    std::lock_guard<std::mutex> hold(s_readNamesLock);
    const u32 n = s_numReadNames.load(std::memory_order_relaxed);
    u32 id = 0;
    for (u32 i = 1; i < n && !id; i++)
        if (strcmp(s_readNames[i], path) == 0)
            id = i;
    if (!id && n < kReadNames)
        if (char* copy = SDL_strdup(path)) {
            s_readNames[n] = copy;
            s_numReadNames.store(n + 1, std::memory_order_release);
            id = n;
        }
    return id;
}

struct ReleaseNaming {
    const char* ext;
    const char* dir;
};
const ReleaseNaming s_formats[3] = {{".qgc", ""}, {".qpc", ""}, {".qps", "QPS/ENGLISH/"}};

int s_release = 0;
// Whether s_release was found: an interface pack opened, or looked for.
bool s_releaseKnown = false;

bool EndsWithNoCase(const char* s, const char* tail)
{
    size_t n = strlen(s), m = strlen(tail);
    return n >= m && Port_NameCmp(s + n - m, tail) == 0;
}

// Disc paths come from pack data, level files and mods: a ".." component or an
// absolute or drive prefix would reach outside the game's folders.
bool SafeGamePath(const char* path)
{
    if (*path == '\\' || (((*path | 32) >= 'a' && (*path | 32) <= 'z') && path[1] == ':'))
        return false;
    for (const char* p = path; *p;) {
        size_t len = strcspn(p, "/\\");
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p += len;
        if (*p)
            p++;
    }
    return true;
}

SDL_IOStream* OpenHostFile(const char* path)
{
    if (!Port_IsRegularFile(path)) {
        SDL_SetError("%s: no such file", path);
        return nullptr;
    }
    return SDL_IOFromFile(path, "rb");
}

char* JoinPath(const char* a, const char* b)
{
    char* out = nullptr;
    size_t n = strlen(a);
    bool sep = n > 0 && (a[n - 1] == '/' || a[n - 1] == '\\');
    if (SDL_asprintf(&out, "%s%s%s", a, sep ? "" : "/", b) < 0)
        return nullptr;
    return out;
}

// root + "/" + path, then the same resolved in any case, then (for a path with
// folders) its base name in any case directly under the root.
SDL_IOStream* OpenIn(const char* root, const char* path, char** outPath)
{
    if (outPath)
        *outPath = nullptr;
    if (Disc_IsOpen() && root == g_port.dataDir)
        return Disc_OpenFile(path);
    if (!root)
        return nullptr;
    while (*path == '/')
        path++;
    if (!*path || !SafeGamePath(path)) {
        SDL_SetError("%s: not a game path", path);
        return nullptr;
    }

    char* host = JoinPath(root, path);
    SDL_IOStream* io = host ? OpenHostFile(host) : nullptr;
    if (!io) {
        SDL_free(host);
        host = Port_FindNoCase(root, path);
        io = host ? OpenHostFile(host) : nullptr;
    }
    if (!io && strpbrk(path, "/\\")) {
        SDL_free(host);
        host = Port_FindNoCase(root, Port_BaseName(path));
        io = host ? OpenHostFile(host) : nullptr;
    }
    if (!io) {
        SDL_free(host);
        return nullptr;
    }
    if (outPath)
        *outPath = host;
    else
        SDL_free(host);
    return io;
}

// The name of a ".qgc" path in another release: dir + stem + ext.
char* ReleaseName(int release, const char* dir, const char* path)
{
    char* out = nullptr;
    int stem = static_cast<int>(strlen(path)) - 4;
    if (SDL_asprintf(&out, "%s%.*s%s", dir, stem, path, s_formats[release].ext) < 0)
        return nullptr;
    return out;
}

// Each of the release's folders in turn: its own folder when it has one, then the root.
SDL_IOStream* OpenReleaseNamed(const char* root, int release, const char* path, char** outPath)
{
    bool qgc = EndsWithNoCase(path, ".qgc");
    const char* dirs[2] = {s_formats[release].dir, ""};
    for (int i = *dirs[0] ? 0 : 1; i < 2; i++) {
        while (*path == '/')
            path++;
        char* name = nullptr;
        if (qgc)
            name = ReleaseName(release, dirs[i], path);
        else if (SDL_asprintf(&name, "%s%s", dirs[i], path) < 0)
            name = nullptr;
        if (!name)
            continue;
        SDL_IOStream* io = OpenIn(root, name, outPath);
        SDL_free(name);
        if (io)
            return io;
    }
    return nullptr;
}

SDL_IOStream* OpenProto(const char* name, char** outPath)
{
    if (outPath)
        *outPath = nullptr;
    const char* root = Port_ProtoRoot();
    if (!root || !EndsWithNoCase(name, ".qgc"))
        return nullptr;
    while (*name == '/')
        name++;
    return OpenReleaseNamed(root, 2, name, outPath);
}

void FillRecord(DVDFileInfo* fi, SDL_IOStream* io, u32 format, u32 proto)
{
    fi->host = io;
    fi->format = format;
    fi->proto = proto;
    Sint64 size = SDL_GetIOSize(io);
    fi->length = size < 0 ? 0 : static_cast<u32>(size);
}

bool IsInterfacePack(const char* path)
{
    return EndsWithNoCase(path, ".qgc") && Port_NameCmpN(Port_BaseName(path), "FK_IPack.", 9) == 0;
}

void CountRead(const DVDFileInfo* fi)
{
    g_portDiscReads = g_portDiscReads + 1;
    if (fi && fi->name)
        s_lastRead.store(fi->name, std::memory_order_relaxed);
}

s32 ReadAt(DVDFileInfo* fi, void* addr, s32 length, s32 offset)
{
    if (length > 32)
        CountRead(fi);
    if (!fi || !fi->host || offset < 0 || SDL_SeekIO(fi->host, offset, SDL_IO_SEEK_SET) < 0)
        return -1;
    if (length <= 0)
        return 0;
    return static_cast<s32>(SDL_ReadIO(fi->host, addr, static_cast<size_t>(length)));
}

// One stripe of a wide read: whole or failed.
struct Stripes {
    int fd;
    u8* to;
    s64 from;
    s32 length;
    u32 parts;
    std::atomic<bool> failed{false};
};

void ReadStripe(void* ctx, u32 part)
{
    Stripes* s = static_cast<Stripes*>(ctx);
    s64 at = s64(Port_WideStripe(u64(s->length), s->parts, part));
    const s64 end = s64(Port_WideStripe(u64(s->length), s->parts, part + 1));
    while (at < end) {
        const ssize_t got = pread(s->fd, s->to + at, size_t(end - at), off_t(s->from + at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            s->failed.store(true, std::memory_order_relaxed);
            return;
        }
        at += got;
    }
}

} // namespace

u64 Port_WideStripe(u64 length, u32 parts, u32 part)
{
    // Whole cache lines, so two stripes never share one of a 64-byte aligned destination.
    return part >= parts ? length : std::min(length, (length / parts * part) & ~u64(63));
}

s32 Port_DVDReadWide(DVDFileInfo* fi, void* addr, s32 length, s32 offset)
{
    const u32 parts = Port_HelperThreads();
    const s64 fd = fi && fi->host ? SDL_GetNumberProperty(SDL_GetIOProperties(fi->host),
                                                          SDL_PROP_IOSTREAM_FILE_DESCRIPTOR_NUMBER, -1)
                                  : -1;
    if (length < PORT_WIDE_READ || parts < 2 || fd < 0 || offset < 0)
        return ReadAt(fi, addr, length, offset);
    CountRead(fi);
    Stripes s{int(fd), static_cast<u8*>(addr), offset, length, parts};
    Port_HelpersRun(parts, ReadStripe, &s);
    return s.failed.load() ? 0 : length;
}

namespace {

// A game file from the mixed build's releases, or from the data folder (the
// disc image when one is open) under its own name or the PC's and PS2's.
SDL_IOStream* OpenGameFile(const char* fileName, char** host, int* release)
{
    SDL_IOStream* io = nullptr;
    *release = 0;
    if (Port_MixActive()) {
        for (s32 k = 0;; k++) {
            s32 r = Port_MixCandidate(fileName, k);
            if (r < 0)
                break;
            io = Port_OpenReleaseFile(r, fileName, host);
            if (io) {
                *release = r;
                break;
            }
        }
    } else {
        io = OpenIn(g_port.dataDir, fileName, host);
        if (!io && !Disc_IsOpen() && EndsWithNoCase(fileName, ".qgc")) {
            for (int r = 1; r <= 2 && !io; r++) {
                io = OpenReleaseNamed(g_port.dataDir, r, fileName, host);
                if (io)
                    *release = r;
            }
        }
    }
    return io;
}

} // namespace

const char* Port_DiscLastRead()
{
    const u32 id = s_lastRead.load(std::memory_order_relaxed);
    return id && id < s_numReadNames.load(std::memory_order_acquire) ? s_readNames[id] : nullptr;
}

void DVDInit() {}

static BOOL OpenFile(const char* fileName, DVDFileInfo* fi, BOOL optional)
{
    memset(fi, 0, sizeof *fi);
    if (!fileName)
        return FALSE;

    int modFormat = 0;
    if (char* modPath = Port_ModsResolveFile(fileName, &modFormat)) {
        SDL_IOStream* io = OpenHostFile(modPath);
        if (!io) {
            Port_Log("DVDOpen: %s (%s): %s", fileName, modPath, SDL_GetError());
            SDL_free(modPath);
            return FALSE;
        }
        FillRecord(fi, io, static_cast<u32>(modFormat), 0);
        fi->qdl = Qdl_OpenFile(fileName, fi->format, modPath);
        SDL_free(modPath);
        return TRUE;
    }

    if (const char* protoName = Port_ProtoName(fileName)) {
        char* host = nullptr;
        SDL_IOStream* io = OpenProto(protoName, &host);
        if (!io) {
            Port_Log("DVDOpen: the prototype's %s not found", protoName);
            return FALSE;
        }
        FillRecord(fi, io, 2, 1);
        fi->qdl = Qdl_OpenFileIn(protoName, 2, host, "ps2proto");
        SDL_free(host);
        return TRUE;
    }

    char* host = nullptr;
    int release = 0;
    SDL_IOStream* io = OpenGameFile(fileName, &host, &release);
    if (!io) {
        if (!optional)
            Port_Log("DVDOpen: %s not found", fileName);
        return FALSE;
    }
    if (IsInterfacePack(fileName)) {
        s_release = release;
        s_releaseKnown = true;
    }
    FillRecord(fi, io, static_cast<u32>(release), 0);
    fi->qdl = Qdl_OpenFile(fileName, fi->format, host);
    SDL_free(host);
    return TRUE;
}

BOOL DVDOpen(const char* fileName, DVDFileInfo* fi) { return Port_DVDOpenAs(fileName, fi, FALSE); }

BOOL Port_DVDOpenAs(const char* fileName, DVDFileInfo* fi, BOOL optional)
{
    if (!OpenFile(fileName, fi, optional))
        return FALSE;
    fi->name = ReadName(fileName);
    return TRUE;
}

BOOL DVDClose(DVDFileInfo* fi)
{
    if (!fi)
        return TRUE;
    Qdl_CloseFile(fi->qdl);
    fi->qdl = nullptr;
    if (fi->host)
        SDL_CloseIO(fi->host);
    fi->host = nullptr;
    return TRUE;
}

s32 DVDReadPrio(DVDFileInfo* fi, void* addr, s32 length, s32 offset, s32 prio)
{
    return ReadAt(fi, addr, length, offset);
}

BOOL DVDReadAsyncPrio(DVDFileInfo* fi, void* addr, s32 length, s32 offset, DVDCallback callback, s32 prio)
{
    s32 result = ReadAt(fi, addr, length, offset);
    if (callback)
        callback(result, fi);
    return result >= 0;
}

s32 DVDGetCommandBlockStatus(const DVDCommandBlock* block) { return 0; }

s32 DVDGetDriveStatus() { return 0; }

BOOL DVDCancel(DVDCommandBlock* block) { return TRUE; }

BOOL DVDInquiryAsync(DVDCommandBlock* block, DVDDriveInfo* info, DVDCBCallback callback)
{
    if (info)
        memset(info, 0, sizeof *info);
    if (callback)
        callback(32, block);
    return TRUE;
}

SDL_IOStream* Port_OpenReleaseFile(int release, const char* path, char** outPath)
{
    if (outPath)
        *outPath = nullptr;
    if (release < 0 || release > 2 || !path)
        return nullptr;
    const char* root = Port_MixRoot(release);
    if (!root)
        return nullptr;
    if (release == 0)
        return OpenIn(root, path, outPath);
    return OpenReleaseNamed(root, release, path, outPath);
}

SDL_IOStream* Port_OpenDiscFile(const char* path)
{
    if (!path)
        return nullptr;
    if (!Port_MixActive())
        return OpenIn(g_port.dataDir, path, nullptr);
    for (s32 k = 0;; k++) {
        s32 r = Port_MixCandidate(path, k);
        if (r < 0)
            return nullptr;
        if (SDL_IOStream* io = Port_OpenReleaseFile(r, path, nullptr))
            return io;
    }
}

SDL_IOStream* Port_OpenProtoFile(const char* name) { return name ? OpenProto(name, nullptr) : nullptr; }

int Port_DataRelease()
{
    // Asked before the game opened its interface pack (the asset viewer never
    // opens it, nor does a data folder that names its menus' archive another
    // way): the release is that of the shared archive, which marks every copy
    // and opens by the same rules.
    if (!s_releaseKnown && (g_port.dataDir || Port_MixActive())) {
        s_releaseKnown = true;
        char* host = nullptr;
        int release = 0;
        if (SDL_IOStream* io = OpenGameFile("FK_share.qgc", &host, &release)) {
            SDL_CloseIO(io);
            s_release = release;
        }
        SDL_free(host);
    }
    return s_release;
}
