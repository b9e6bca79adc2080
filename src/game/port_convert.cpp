// port_convert.cpp -- the conversion run: every pack of every archive of a copy
// loaded once through the game's own loader, so that the pack cache records
// it, progress reported in lines on standard output, converted.txt last.
//
// The run is a child of the launcher: each line is flushed as it is printed,
// and a work folder holds a complete conversion only once converted.txt is in it.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio.h"
#include "components.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "fileio.h"
#include "game_main.h"
#include "pack_hooks.h"
#include "port_services.h"
#include "sdk_dvd.h"
#include "services.h"

namespace {

constexpr u32 kMaxEntries = 65536;
// The test is depth <= kMaxDepth with the data folder at depth 0, so folders one to six levels
// down are entered and a seventh is not.
constexpr int kMaxDepth = 5;    // folders below the data folder that are entered past the first
constexpr size_t kMaxRel = 510;
// Counts the added ".qgc" and the terminator, so a stem of 123 characters passes and one of 124
// leaves the archive out.
constexpr size_t kMaxName = 128;
// The deepest EnsureRefs call, at depth 5, reads its header but follows none of the refs. This is
// also what ends a chain of packs that point at each other, since none of them is loaded until the
// recursion unwinds.
constexpr int kMaxShareDepth = 5;

int s_converting = 0;

struct PackFile {
    std::string name; // relative to the data folder, without its extension and any leading "QPS/ENGLISH/"
    std::string path; // the source file the pack cache names
    s64 size = 0, mtime = 0;
    std::vector<FileTOCEntry> toc;
    u32 count = 0;    // 0: left out
};

// State carried through the recursive walk. rel is either empty or ends in '/', so root + rel +
// name is always a usable path, and depth is the number of folders in rel.
struct Found {
    std::vector<PackFile> files;
    std::string root;
    std::string rel;
    int depth = 0;
};

// The archives found, for the share packs' search.
const std::vector<PackFile>* s_files = nullptr;

void Line(const char* fmt, ...) SDL_PRINTF_VARARG_FUNC(1);
void Line(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
}

// Needs at least one character before the extension, so a file called just ".qgc" doesn't count.
bool IsPackName(const char* name)
{
    const size_t n = strlen(name);
    if (n <= 4)
        return false;
    const char* ext = name + n - 4;
    return SDL_strcasecmp(ext, ".qgc") == 0 || SDL_strcasecmp(ext, ".qpc") == 0 || SDL_strcasecmp(ext, ".qps") == 0;
}

// Every path returns SDL_ENUM_CONTINUE: an entry that is hidden, too long or can't be queried is
// passed over without stopping the walk.
SDL_EnumerationResult SDLCALL Walk(void* user, const char* dirname, const char* fname)
{
    Found& f = *static_cast<Found*>(user);
    if (fname[0] == '.')
        return SDL_ENUM_CONTINUE;
    const size_t n = strlen(fname);
    if (f.rel.size() + n > kMaxRel)
        return SDL_ENUM_CONTINUE;
    SDL_PathInfo info;
    if (!SDL_GetPathInfo((f.root + f.rel + fname).c_str(), &info))
        return SDL_ENUM_CONTINUE;
    if (info.type == SDL_PATHTYPE_DIRECTORY) {
        if (f.depth <= kMaxDepth) {
            // rel is shared by all levels, so it is cut back after the recursion: "A/" grows to
            // "A/B/" for the subfolder and returns to 2 characters for the next sibling.
            const size_t keep = f.rel.size();
            f.rel += fname;
            f.rel += '/';
            f.depth++;
            SDL_EnumerateDirectory((f.root + f.rel).c_str(), Walk, &f);
            f.depth--;
            f.rel.resize(keep);
        }
        return SDL_ENUM_CONTINUE;
    }
    if (!IsPackName(fname))
        return SDL_ENUM_CONTINUE;
    // "QPS/ENGLISH/Foo/bar.qps" becomes "Foo/bar". With prefix and extension gone, the same stem
    // under another extension or in the plain folder is taken as a duplicate below.
    std::string stem = f.rel + std::string(fname, n - 4);
    if (f.rel.size() >= 12 && SDL_strncasecmp(f.rel.c_str(), "QPS/ENGLISH/", 12) == 0)
        stem.erase(0, 12);
    for (const PackFile& p : f.files)
        if (SDL_strcasecmp(p.name.c_str(), stem.c_str()) == 0)
            return SDL_ENUM_CONTINUE; // the first one found wins
    if (f.files.size() == f.files.capacity())
        f.files.reserve(f.files.empty() ? 128 : f.files.size() * 2);
    PackFile p;
    p.name = std::move(stem);
    f.files.push_back(std::move(p));
    return SDL_ENUM_CONTINUE;
}

bool ByName(const PackFile& a, const PackFile& b) { return SDL_strcasecmp(a.name.c_str(), b.name.c_str()) < 0; }

// The archive's TOC, checked and kept; false leaves the archive out.
bool ReadToc(PackFile& a)
{
    const std::string file = a.name + ".qgc";
    if (file.size() >= kMaxName)
        return false;
    DVDFileInfo fi;
    if (!DVDOpen(file.c_str(), &fi))
        return false;
    bool ok = false;
    alignas(32) u8 head[32] = {};
    const char* source = Qdl_SourcePath(fi.qdl);
    if (source && DVDReadPrio(&fi, head, 32, 0, 2) >= s32(PACK_ARCHIVE_HEAD)) {
        // The head has to go through the format conversion before its words can be compared with
        // the magic numbers and the version.
        PortData_TOC(fi.format, head, 4);
        u32 w[4];
        memcpy(w, head, sizeof w);
        const u64 bytes = PackFile_TOCBytes(w[3]);
        // The entry count and the table's size are both checked before the buffer is allocated, so
        // a damaged head can't ask for a huge table.
        if (w[0] == PACK_MAGIC0 && w[1] == PACK_MAGIC1 && w[2] == PACK_VERSION && w[3] <= kMaxEntries &&
            bytes <= fi.length) {
            // Rounds up to a multiple of 32: 100 becomes 128, 96 stays 96. The read is then cut to
            // the file's length, so a 110-byte file is asked for 110 bytes and the rest of the
            // buffer stays zero.
            const u64 rounded = (bytes + 31) & ~u64(31);
            std::vector<u8> toc(size_t(rounded), 0);
            const s32 want = s32(std::min<u64>(rounded, fi.length));
            SDL_PathInfo info;
            if (DVDReadPrio(&fi, toc.data(), want, 0, 2) >= s32(bytes) && SDL_GetPathInfo(source, &info)) {
                PortData_TOC(fi.format, toc.data(), u32(bytes / 4));
                a.toc.resize(w[3]);
                if (w[3])
                    memcpy(a.toc.data(), toc.data() + PACK_ARCHIVE_HEAD, size_t(w[3]) * sizeof(FileTOCEntry));
                // Set only once every check and read has passed, so an archive that fails keeps 0.
                // One with an empty table succeeds here but has count 0 too, and is skipped in the
                // same way later.
                a.count = w[3];
                a.path = source;
                a.size = s64(info.size);
                a.mtime = info.modify_time;
                ok = true;
            }
        }
    }
    DVDClose(&fi);
    return ok;
}

void EnsureRefs(const PackFile& a, u32 entry, int depth);

// The slot is not released here: the shared pack stays loaded, and later packs with the same ref
// find it through FileStreaming_GetPackID. Failure goes to Port_Fatal instead of an "@error" line.
void EnsureShared(const char* name, u32 id)
{
    const s32 slot = FileStreaming_LoadDataPack(name, DATAPACK_SHARE, id, 0);
    if (slot < 0 || !FileStreaming_InitializeDataPack(u32(slot), DATAPACK_SHARE, 1))
        Port_Fatal("convert: the shared pack %s#%u can't be loaded", name, id);
}

// The share packs a pack points into, loaded before it (their own first).
void EnsureRefs(const PackFile& a, u32 entry, int depth)
{
    // An entry whose start or header can't be read just returns. ConvertFile still attempts the
    // load afterwards and reports the result.
    u64 start = 0;
    if (!PackFile_EntryStart(a.toc[entry], entry, a.count, false, &start, nullptr, 0))
        return;
    const std::string file = a.name + ".qgc";
    DVDFileInfo fi;
    if (!DVDOpen(file.c_str(), &fi))
        return;
    alignas(32) u8 raw[sizeof(DataPackFileHeader)] = {};
    const bool read = start + sizeof raw <= fi.length &&
                      DVDReadPrio(&fi, raw, s32(sizeof raw), s32(start), 2) == s32(sizeof raw);
    const u32 format = fi.format;
    // Closed before the refs are followed, so nested calls don't each hold a file open.
    DVDClose(&fi);
    if (!read)
        return;
    DataPackFileHeader h;
    PackFile_ReadHeader(raw, format, &h);
    for (const DataPackRef& r : h.refs) {
        char name[12];
        // The name field may fill all 11 bytes without a terminator, hence the twelfth byte.
        memcpy(name, r.name, 11);
        name[11] = '\0';
        if (r.id == 0 || !name[0] || depth >= kMaxShareDepth ||
            FileStreaming_GetPackID(name, DATAPACK_SHARE, r.id) >= 0)
            continue;
        // A ref carries no folder, so only the last part of each archive's name is compared. The
        // search goes on past the first match, and a ref found in no archive still reaches
        // EnsureShared.
        for (const PackFile& other : *s_files) {
            const size_t slash = other.name.find_last_of('/');
            const char* base = other.name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
            if (SDL_strcasecmp(base, name) != 0)
                continue;
            for (u32 e = 0; e < other.count; e++)
                if (other.toc[e].type == DATAPACK_SHARE && other.toc[e].id == r.id)
                    EnsureRefs(other, e, depth + 1);
        }
        EnsureShared(name, r.id);
    }
}

// Everything a converted pack holds goes; the record is cleared for the next.
void LetGo(DataPack* pack)
{
    // songLoaded is part of the record, so the music has to be dealt with before the record is
    // cleared.
    if (pack->songLoaded)
        DestroyMusic();
    DataPack_ReleaseDataPack(pack);
    *pack = DataPack{};
}

// Both records are allocated by the first ConvertFile call and reused for the whole run. They are
// blank between packs.
DataPack* s_pack = nullptr;
QuadPack* s_quad = nullptr;

// 0 on success, 1 after an "@error" line.
int ConvertFile(const PackFile& a, u32& done, u32 total)
{
    if (!s_pack) {
        s_pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "convert"));
        s_quad = static_cast<QuadPack*>(Allocate(sizeof(QuadPack), 0, "convert"));
        *s_pack = DataPack{};
        *s_quad = QuadPack{};
    }
    u32 quads = 0;
    // Two passes over the table: this one loads everything except geometry, which it only counts.
    // The second handles the geometry entries through a file handle of its own.
    for (u32 i = 0; i < a.count; i++) {
        const FileTOCEntry& e = a.toc[i];
        if (e.type == DATAPACK_GEOMETRY) {
            quads++;
            continue;
        }
        if (e.type > 10 || e.version != PACK_VERSION) {
            Line("@error %s: %s", a.name.c_str(), "a pack of a type or version the game doesn't load");
            return 1;
        }
        // Printed before the load with done not yet raised, so the first line reads "@convert 0 N"
        // and the last line out names the archive being worked on.
        Line("@convert %u %u %s", done, total, a.name.c_str());
        EnsureRefs(a, i, 0);
        // A load that returns true but leaves soundIDs null is treated as failed. LetGo runs on
        // failure too, to drop whatever was loaded up to then.
        if (!DataPack_LoadFile(a.name.c_str(), s_pack, e.type, e.id) || !s_pack->soundIDs) {
            LetGo(s_pack);
            Line("@error %s: %s", a.name.c_str(), "a pack didn't load");
            return 1;
        }
        // The sweep works on the loaded pack, so it has to come before LetGo.
        if (e.type == DATAPACK_WORLD)
            Port_LevelSweep(s_pack, a.name.c_str());
        LetGo(s_pack);
        done++;
    }
    DataPack_CloseFiles();
    if (!quads)
        return 0;
    const std::string name = a.name + ".qgc";
    const s32 file = File_Open(0, name.c_str(), 0, nullptr);
    if (file == -1) {
        Line("@error %s: %s", a.name.c_str(), "the file didn't open");
        return 1;
    }
    for (u32 i = 0; i < a.count; i++) {
        const FileTOCEntry& e = a.toc[i];
        if (e.type != DATAPACK_GEOMETRY)
            continue;
        Line("@convert %u %u %s", done, total, a.name.c_str());
        u64 start = 0;
        *s_quad = QuadPack{};
        s_quad->enabled = e.quadId >> 16;
        s_quad->packId = e.quadId;
        // fileOffset is set through an s32 cast, so a start above 0x7FFFFFFF isn't loaded. done
        // rises either way, which keeps it in step with total.
        if (PackFile_EntryStart(e, i, a.count, false, &start, nullptr, 0) && start <= 0x7FFFFFFFu) {
            s_quad->fileOffset = s32(start);
            s_quad->size = e.quadSize;
            DataPack_LoadQuadPack(file, s_quad);
        }
        DataPack_ReleaseQuadPack(s_quad);
        *s_quad = QuadPack{};
        done++;
    }
    File_Close(file);
    return 0;
}

} // namespace

void Port_ConvertBegin() { s_converting = 1; }

int Port_Converting() { return s_converting; }

// Returns 0 on success and 1 after an "@error" line. Any early return leaves outDir without
// converted.txt, which marks the conversion as incomplete.
int Port_ConvertRun(const char* dataDir, const char* source, const char* outDir)
{
    Found found;
    found.root = dataDir;
    if (found.root.empty() || (found.root.back() != '/' && found.root.back() != '\\'))
        found.root += '/';
    SDL_EnumerateDirectory(found.root.c_str(), Walk, &found);
    if (found.files.empty()) {
        Line("@error no pack files in %s (a disc image is not converted: extract its files)", dataDir);
        return 1;
    }
    // Walk's order depends on the file system. Sorting makes the run and the list in converted.txt
    // come out in the same order each time.
    std::stable_sort(found.files.begin(), found.files.end(), ByName);
    u32 total = 0;
    // All tables are read before anything is converted, because the first progress line already
    // needs the full total.
    for (PackFile& a : found.files) {
        if (ReadToc(a))
            total += a.count;
        else
            Port_Log("convert: %s is not a pack file the game reads, left out", a.name.c_str());
    }
    // EnsureRefs reads the list through this pointer, so it must be set before the first
    // ConvertFile. It points at a local, which is not resized from here on.
    s_files = &found.files;
    SoundManager_Init();
    SDL_CreateDirectory(outDir);

    u32 done = 0;
    for (const PackFile& a : found.files) {
        if (a.count && ConvertFile(a, done, total) != 0)
            return 1;
    }

    std::string text;
    u32 version, compiler, settings;
    Qdl_Stamp(&version, &compiler, &settings);
    // The longest use is the "file=" line: 5 characters, two numbers of up to 20, two tabs and the
    // terminator make 48. The path is appended separately, so its length doesn't matter.
    char line[64];
    SDL_snprintf(line, sizeof line, "qdl=%u.%u.%u\n", version, compiler, settings);
    text += line;
    text += std::string("source=") + source + "\n";
    // Counts table entries, not archives: two archives with 3 and 5 entries give "packs=8".
    SDL_snprintf(line, sizeof line, "packs=%u\n", done);
    text += line;
    for (const PackFile& a : found.files) {
        if (!a.count)
            continue;
        SDL_snprintf(line, sizeof line, "file=%llu\t%lld\t", static_cast<unsigned long long>(a.size),
                     static_cast<long long>(a.mtime));
        text += line + a.path + "\n";
    }
    const std::string path = std::string(outDir) + "/converted.txt";
    if (!Port_WriteFileSynced(path.c_str(), text.data(), text.size())) {
        Line("@error %s: %s", path.c_str(), SDL_GetError());
        return 1;
    }
    Line("@convert %u %u done", done, total);
    return 0;
}
