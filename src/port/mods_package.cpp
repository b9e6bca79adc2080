// mods_package.cpp -- installing ".qmod" packages: zip archives of stored
// entries whose check.json lists every file with its size and SHA-256. Only
// the part of zip the packer writes is read (the end record, the central
// directory, the local headers); integrity rests on check.json's digests.
// The files are unpacked into a work folder beside the mods and swapped in,
// so an install cut short never leaves half a mod under the mod's name.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "fileio.h"
#include "mods_internal.h"

void (*g_modsInstallWatch)(const char* step, const char* path);

namespace {

constexpr u64 kLargest = u64(1) << 30;
constexpr u32 kEndRecord = 0x06054B50, kDirEntry = 0x02014B50, kLocalHeader = 0x04034B50;
constexpr u64 kEndSize = 22, kDirSize = 46, kLocalSize = 30;
constexpr u64 kCommentRoom = 65537; // the most bytes the end record may have after it

constexpr const char* kCompressed = "compressed (the packer stores entries)";
constexpr const char* kPlace = "not a name or place a package may use";

/** One file kept from the package. */
struct ZipEntry {
    char name[256];
    u32 data; // offset of its bytes in the package
    u32 size;
};

struct JsonFree {
    void operator()(JsonNode* n) const { Json_Free(n); }
};
using JsonDoc = std::unique_ptr<JsonNode, JsonFree>;

struct SdlFree {
    void operator()(void* p) const { SDL_free(p); }
};

// The package's bytes. A large package goes into memory mapped for huge
// pages and made at once: hundreds of megabytes that fault in page by page
// cost more than reading and hashing them.
class Bytes {
public:
    ~Bytes()
    {
        if (mapped_)
            munmap(data_, size_);
        else
            SDL_free(data_);
    }
    bool Allocate(u64 size)
    {
#ifdef MADV_HUGEPAGE
        constexpr u64 kHuge = u64(2) << 20;
        if (size >= kHuge) {
            size_ = (size + kHuge - 1) & ~(kHuge - 1);
            void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                return false;
            // Advice only: without it the pages still come, one by one.
            madvise(p, size_, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
            madvise(p, size_, MADV_POPULATE_WRITE);
#endif
            data_ = static_cast<u8*>(p);
            mapped_ = true;
            return true;
        }
#endif
        data_ = static_cast<u8*>(SDL_malloc(size ? size : 1));
        return data_ != nullptr;
    }
    u8* get() const { return data_; }

private:
    u8* data_ = nullptr;
    u64 size_ = 0;
    bool mapped_ = false;
};

u16 U16(const u8* p) { return u16(p[0] | p[1] << 8); }
u32 U32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void Watch(const char* step, const std::string& path)
{
    if (g_modsInstallWatch)
        g_modsInstallWatch(step, path.c_str());
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class Install {
public:
    Install(char* err, u32 errSize) : err_(err), errSize_(errSize) {}
    ~Install()
    {
        if (!work_.empty())
            Port_RemoveTree(work_.c_str());
    }

    bool Run(const char* package);

private:
    bool Fail(const char* fmt, ...) PORT_PRINTF(2, 3);
    bool Read(const char* package);
    bool Entries();
    bool Unpack(const std::string& target);
    bool Swap(const std::string& target);

    char* err_;
    u32 errSize_;
    Bytes bytes_;
    u64 size_ = 0;
    std::vector<ZipEntry> kept_;
    JsonDoc manifest_, check_;
    bool haveManifest_ = false, haveCheck_ = false;
    std::string dir_, id_, work_; // work_ is deleted unless the swap took it
};

bool Install::Fail(const char* fmt, ...)
{
    if (err_ && errSize_) {
        va_list ap;
        va_start(ap, fmt);
        SDL_vsnprintf(err_, errSize_, fmt, ap);
        va_end(ap);
        PortMods_Printable(err_);
    }
    return false;
}

// Reads the whole package; false with the refusal written when it can't.
bool Install::Read(const char* package)
{
    const int fd = open(package, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return Fail("can't read %s", package);
    }
    if (u64(st.st_size) > kLargest) {
        close(fd);
        return Fail("can't read %s: larger than 1 GB", package);
    }
    size_ = u64(st.st_size);
    const bool room = bytes_.Allocate(size_);
    u64 got = 0;
    while (room && got < size_) {
        const ssize_t n = read(fd, bytes_.get() + got, size_ - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += u64(n);
    }
    close(fd);
    return room && got == size_ ? true : Fail("can't read %s", package);
}

bool Install::Entries()
{
    const u8* b = bytes_.get();
    const u64 n = size_;
    if (n < kEndSize)
        return Fail("not a .qmod (zip) package");
    const u64 lowest = n - kEndSize > kCommentRoom ? n - kEndSize - kCommentRoom : 0;
    u64 end = n - kEndSize;
    while (U32(b + end) != kEndRecord) {
        if (end == lowest)
            return Fail("not a .qmod (zip) package");
        end--;
    }
    const u32 total = U16(b + end + 10);
    if (total == 0)
        return Fail("no mod.jsonc in it");
    u64 at = std::min<u64>(U32(b + end + 16), n);
    // Never moved once filled: the names below point into it. Each entry
    // takes at least 47 bytes of the directory, which bounds the count.
    kept_.reserve(size_t(std::min<u64>(total, n / (kDirSize + 1))) + 1);
    std::unordered_set<std::string_view> names;
    for (u32 i = 0; i < total; i++) {
        if (at + kDirSize > n || U32(b + at) != kDirEntry)
            return Fail("the package is damaged");
        const u32 nameLen = U16(b + at + 28);
        if (nameLen < 1 || nameLen > 255 || at + kDirSize + nameLen > n)
            return Fail("the package is damaged");
        const u64 local = U32(b + at + 42);
        if (local + kLocalSize > n || U32(b + local) != kLocalHeader)
            return Fail("the package is damaged");
        ZipEntry e{};
        memcpy(e.name, b + at + kDirSize, nameLen);
        const u64 data = local + kLocalSize + U16(b + local + 26) + U16(b + local + 28);
        const u64 size = U32(b + at + 20);
        const bool compressed = U16(b + at + 10) != 0 || U32(b + at + 20) != U32(b + at + 24);
        // A zero byte would cut the name short of what the package says.
        if (strlen(e.name) != nameLen || !PortMods_SafeName(e.name))
            return Fail("%s: %s", e.name, compressed ? kCompressed : kPlace);
        if (compressed)
            return Fail("%s: %s", e.name, kCompressed);
        if (data + size > n)
            return Fail("%s: %s", e.name, kPlace);
        at += kDirSize + nameLen + U16(b + at + 30) + U16(b + at + 32);
        if (e.name[nameLen - 1] == '/')
            continue; // a folder: made as its files need it
        if (!PortMods_AllowedName(e.name))
            return Fail("%s: not a kind of file a mod holds (the packer's check reads .json .jsonc .png .wav .gltf "
                        ".glb .bin .mid .md .txt .ogg .mp3 .flac)",
                        e.name);
        e.data = u32(data);
        e.size = u32(size);
        kept_.push_back(e);
        if (!names.insert(kept_.back().name).second)
            return Fail("%s: twice in the package", e.name);
        const char* text = reinterpret_cast<const char*>(b + data);
        if (strcmp(e.name, "check.json") == 0) {
            haveCheck_ = true;
            check_.reset(Json_Parse(text, size, nullptr, 0));
        } else if (strcmp(e.name, "mod.jsonc") == 0) {
            haveManifest_ = true;
            manifest_.reset(Json_Parse(text, size, nullptr, 0));
        }
    }
    return true;
}

// "uid://" and 1 to 13 digits or lower-case letters.
bool ModName(const char* id)
{
    if (!id || strncmp(id, "uid://", 6) != 0)
        return false;
    const char* name = id + 6;
    const size_t len = strlen(name);
    if (len < 1 || len > 13)
        return false;
    for (const char* p = name; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z')))
            return false;
    return true;
}

bool Install::Unpack(const std::string& target)
{
    SDL_CreateDirectory(dir_.c_str()); // when it cannot be made, the work folder says why
    work_ = target + ".part";
    Port_RemoveTree(work_.c_str());
    if (mkdir(work_.c_str(), 0755) != 0)
        return Fail("can't make %s: %s", work_.c_str(), strerror(errno));
    std::vector<std::string> folders = {work_};
    for (const ZipEntry& e : kept_) {
        const std::string path = work_ + "/" + e.name;
        // Its folders first; only folders and regular files are ever made.
        for (const char* slash = strchr(e.name, '/'); slash; slash = strchr(slash + 1, '/')) {
            const std::string folder = work_ + "/" + std::string(e.name, size_t(slash - e.name));
            struct stat st;
            if (mkdir(folder.c_str(), 0755) == 0)
                folders.push_back(folder);
            else if (errno != EEXIST || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return Fail("can't write %s: %s", path.c_str(), strerror(errno == EEXIST ? ENOTDIR : errno));
        }
        Watch("write", path);
        if (!Port_WriteFileSynced(path.c_str(), bytes_.get() + e.data, e.size))
            return Fail("can't write %s: %s", path.c_str(), PortMods_ErrorReason());
    }
    // The new entries are on the disk before the folder is moved in.
    for (const std::string& folder : folders)
        if (!Port_SyncFolder(folder.c_str()))
            return Fail("can't write %s: %s", folder.c_str(), PortMods_ErrorReason());
    return true;
}

bool Install::Swap(const std::string& target)
{
    const std::string old = target + ".part-old";
    Port_RemoveTree(old.c_str());
    if (Exists(target)) {
        Watch("aside", target);
        if (!Port_ReplaceFile(target.c_str(), old.c_str()))
            return Fail("can't move the old %s aside: %s", id_.c_str(), PortMods_ErrorReason());
        Watch("place", work_);
        if (!Port_ReplaceFile(work_.c_str(), target.c_str())) {
            const std::string why = PortMods_ErrorReason();
            if (!Port_ReplaceFile(old.c_str(), target.c_str()))
                Port_Log("mods: the old %s is left in %s", id_.c_str(), old.c_str());
            return Fail("can't put the mod in place: %s", why.c_str());
        }
    } else {
        Watch("place", work_);
        if (!Port_ReplaceFile(work_.c_str(), target.c_str()))
            return Fail("can't put the mod in place: %s", PortMods_ErrorReason());
    }
    work_.clear();
    Port_RemoveTree(old.c_str());
    return true;
}

bool Install::Run(const char* package)
{
    char* dir = Port_ModsDir();
    if (!dir)
        return Fail("can't read %s", package);
    dir_ = dir;
    SDL_free(dir);
    if (!Read(package) || !Entries())
        return false;
    if (!haveManifest_)
        return Fail("no mod.jsonc in it");
    if (!haveCheck_)
        return Fail("not made by the packer (no check.json)");
    const char* id = Json_GetString(manifest_.get(), "id", nullptr);
    if (!ModName(id) || Json_GetNumber(manifest_.get(), "format_version", 0) != 1)
        return Fail("mod.jsonc has no id this version reads");
    id_ = id;
    if (const char* why = PortMods_CheckManifest(check_.get(), id))
        return Fail("%s", why);

    const JsonNode* files = Json_Get(check_.get(), "files");
    int listed = 0;
    for (const ZipEntry& e : kept_) {
        if (strcmp(e.name, "check.json") == 0)
            continue;
        PortModsDigest digest;
        PortMods_Sha256(bytes_.get() + e.data, e.size, digest);
        if (!PortMods_Listed(Json_Get(files, e.name), e.size, digest))
            return Fail("%s isn't the file the packer checked", e.name);
        listed++;
    }
    if (files->count != listed)
        return Fail("check.json lists files the package doesn't have");

    const std::string name = id + 6, target = dir_ + name;
    const bool replacing = Exists(target);
    if (replacing) {
        size_t size = 0;
        std::unique_ptr<void, SdlFree> text(SDL_LoadFile((target + "/mod.jsonc").c_str(), &size));
        const JsonDoc doc(text ? Json_Parse(static_cast<const char*>(text.get()), size, nullptr, 0) : nullptr);
        const char* holds = Json_GetString(doc.get(), "id", nullptr);
        if (!holds || strcmp(holds, id_.c_str()) != 0)
            return Fail("%s%s is in the way: it holds %s", name.c_str(), "/", holds ? holds : "no mod");
    }
    if (!Unpack(target) || !Swap(target))
        return false;
    if (replacing) {
        // Installing over the same mod is allowed, but the user should know the old copy is gone.
        std::string shown = name;
        PortMods_Printable(shown.data());
        Port_Log("mods: %s replaces the copy in %s", id_.c_str(), shown.c_str());
    }

    // Copies of the same mod under other names go: this one replaces them.
    Port_ModsScan();
    std::vector<std::string> others;
    for (int i = 0; i < Port_ModsCount(); i++) {
        const PortModInfo* m = Port_ModsInfo(i);
        if (strcmp(m->id, id_.c_str()) == 0 && strcmp(m->folder, name.c_str()) != 0)
            others.push_back(m->folder);
    }
    for (const std::string& folder : others) {
        std::string shown = folder;
        PortMods_Printable(shown.data());
        Port_Log("mods: %s replaces the copy in %s", id_.c_str(), shown.c_str());
        Port_RemoveTree((dir_ + folder).c_str());
    }
    if (!others.empty())
        Port_ModsScan();
    Port_Log("mods: installed %s from %s", id_.c_str(), package);
    return true;
}

} // namespace

int Port_ModsInstall(const char* package, char* err, u32 errSize)
{
    if (err && errSize)
        err[0] = '\0';
    bool ok;
    {
        Install install(err, errSize);
        ok = package && install.Run(package);
    }
    // The work folder is gone by now; the list shows what the folder holds.
    if (!ok)
        Port_ModsScan();
    return ok ? 1 : 0;
}
