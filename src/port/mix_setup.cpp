// mix_setup.cpp -- a recipe made into the running mix: the releases it takes
// from, its stamp over the recipe and the releases' pack files, its cache
// folder, the listing of every release's archives, reading any release's
// file, the asset manifests, the end of a build run and the launcher's probe.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileio.h"
#include "jsonc.h"
#include "mix.h"
#include "port_services.h"
#include "proto.h"
#include "releases.h"
#include "sdk_dvd.h"

namespace {

// Turns a recipe into the running mix and publishes what a build makes of it. Port_MixSetup reads
// the recipe into the shared MixState, finds the releases and folds recipe and pack files into one
// stamp; Port_MixArchives, Port_MixRead and the manifest writers then work from that state. A
// build collects its output in a folder ending in ".part", which Port_MixBuildFinish marks with
// built.cfg and renames into place, so it comes after the last pack and manifest line.
// Port_MixProbe runs the same setup, copies the result out and clears the state again.
constexpr const char* kExts[3] = {".qgc", ".qpc", ".qps"};
constexpr const char* kEnvRoots[3] = {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2"};

// The length must be strictly greater, so a name that is nothing but the extension does not count.
// The comparison runs to the terminating zero, so `len` has to be the whole length of `s`.
bool EndsWithNoCase(const char* s, size_t len, const char* tail)
{
    const size_t n = strlen(tail);
    return len > n && SDL_strcasecmp(s + len - n, tail) == 0;
}

// Feeds the value lowest byte first, so the hash does not depend on the machine's byte order:
// 0x0102 goes in as 02 01 and six zero bytes.
u32 Fnv64Le(u32 h, u64 v)
{
    u8 b[8];
    for (int i = 0; i < 8; i++)
        b[i] = u8(v >> (8 * i));
    return PortMix_Fnv(h, b, 8);
}

u32 Fnv32Le(u32 h, u32 v)
{
    const u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    return PortMix_Fnv(h, b, 4);
}

// A walk over one release folder: every pack file under it, each folder once.
struct FolderWalk {
    // The extension is compared without case. ListFile cuts four characters off each path, so an
    // extension here must stay four long.
    const char* ext;
    // Length of the root with its closing slash; cutting that many characters off a path leaves
    // the part relative to the release folder.
    size_t rootLen;
    PortWalk walk;
    void (*visit)(FolderWalk* w, const std::string& path, const SDL_PathInfo& info);
    u32 sum = 0, count = 0;          // the stamp walk's
    std::vector<std::string>* names; // the archive listing's
};

// Calls itself for subfolders and hands files with the wanted extension to `visit`. It returns
// SDL_ENUM_CONTINUE even for an entry it can't query, so one bad entry does not end the walk.
SDL_EnumerationResult SDLCALL WalkEntry(void* userdata, const char* dirname, const char* fname)
{
    FolderWalk* w = static_cast<FolderWalk*>(userdata);
    if (fname[0] == '.')
        return SDL_ENUM_CONTINUE;
    // SDL passes `dirname` with its closing separator, so the two join directly.
    const std::string path = std::string(dirname) + fname;
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path.c_str(), &info))
        return SDL_ENUM_CONTINUE;
    if (info.type == SDL_PATHTYPE_DIRECTORY) {
        // Port_WalkLeave is paired with an enter that succeeded; a refused folder is skipped
        // without a leave.
        if (Port_WalkEnter(&w->walk, path.c_str())) {
            SDL_EnumerateDirectory(path.c_str(), WalkEntry, w);
            Port_WalkLeave(&w->walk);
        }
    } else if (info.type == SDL_PATHTYPE_FILE && EndsWithNoCase(fname, strlen(fname), w->ext)) {
        w->visit(w, path, info);
    }
    return SDL_ENUM_CONTINUE;
}

void Walk(FolderWalk* w, const char* folder)
{
    std::string root = folder;
    if (root.empty() || root.back() != '/')
        root += '/';
    w->rootLen = root.size();
    if (Port_WalkEnter(&w->walk, root.c_str())) {
        SDL_EnumerateDirectory(root.c_str(), WalkEntry, w);
        Port_WalkLeave(&w->walk);
    }
}

// Each file is hashed from the basis on its own and the hashes are added modulo 2^32. Directory
// order is not fixed, and a sum comes out the same in whatever order the files arrive.
void StampFile(FolderWalk* w, const std::string& path, const SDL_PathInfo& info)
{
    u32 h = PortMix_Fnv(MIX_FNV_BASIS, path.data() + w->rootLen, path.size() - w->rootLen);
    h = Fnv64Le(h, info.size);
    h = Fnv64Le(h, u64(info.modify_time));
    w->sum += h;
    w->count++;
}

// Folds one release into the stamp. The release number goes in even without a root, and the root's
// path goes in too, so moving a release folder gives a new stamp even when its files are
// unchanged.
u32 StampRelease(u32 stamp, int rel)
{
    MixState& m = PortMix_State();
    stamp = Fnv32Le(stamp, u32(rel));
    const char* root = m.root[rel];
    if (!root)
        return stamp;
    stamp = PortMix_Fnv(stamp, root, strlen(root));
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(root, &info))
        return stamp;
    if (info.type == SDL_PATHTYPE_DIRECTORY) {
        FolderWalk w{kExts[rel], 0, {}, StampFile, 0, 0, nullptr};
        Walk(&w, root);
        stamp = Fnv32Le(stamp, w.count);
        stamp = Fnv32Le(stamp, w.sum);
    } else {
        // A release that is a single file, such as a disc image, is stamped by its size and time;
        // its contents are not read.
        stamp = Fnv64Le(stamp, info.size);
        stamp = Fnv64Le(stamp, u64(info.modify_time));
    }
    return stamp;
}

// Returns a pointer into `name`, not terminated at the stem's end, so use it with `*len` and only
// while the string lives. A dot in a folder part is ignored: "a.b\menu" gives "menu", length 4.
const char* StemOf(const std::string& name, size_t* len)
{
    size_t start = name.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start)
        dot = name.size();
    *len = dot - start;
    return name.data() + start;
}

// Keeps one name for each stem, whatever folder or release it is in. The first one found stays, so
// the order in which Port_MixArchives walks the releases decides which path is reported.
void ListFile(FolderWalk* w, const std::string& path, const SDL_PathInfo&)
{
    std::string name = path.substr(w->rootLen, path.size() - w->rootLen - 4);
    for (char& c : name)
        if (c == '/')
            c = '\\';
    size_t n = 0;
    const char* stem = StemOf(name, &n);
    for (const std::string& had : *w->names) {
        size_t hn = 0;
        const char* hs = StemOf(had, &hn);
        if (hn == n && SDL_strncasecmp(hs, stem, n) == 0)
            return;
    }
    w->names->push_back(std::move(name));
}

bool ReadWhole(const char* path, std::string* out)
{
    size_t size = 0;
    void* data = SDL_LoadFile(path, &size);
    if (!data)
        return false;
    out->assign(static_cast<const char*>(data), size);
    SDL_free(data);
    return true;
}

int Fail(char* err, u32 errSize, const char* fmt, const char* arg)
{
    SDL_snprintf(err, errSize, fmt, arg);
    return 0;
}

// One stream for each thread, so a seek on one thread can't move the read position of another. The
// donors in MixState are shared instead and fall under that record's threading rule.
thread_local MixDonor t_protoDonor;

// Reads through the stream kept for a release, opened again only when the file changes.
u32 ReadDonor(MixDonor* d, s32 rel, const char* name, u64 offset, void* dst, u32 size)
{
    // Consecutive reads of one file reuse the open stream. The name is cleared before the new
    // open, so after a failure both fields are null and the next call tries again.
    if (!d->io || !d->name || SDL_strcasecmp(d->name, name) != 0) {
        if (d->io)
            SDL_CloseIO(d->io);
        SDL_free(d->name);
        d->name = nullptr;
        d->io = rel == 3 ? Port_OpenProtoFile(name) : Port_OpenReleaseFile(rel, name, nullptr);
        if (!d->io)
            return 0;
        d->name = SDL_strdup(name);
    }
    // SDL seeks with a signed offset, so anything above INT64_MAX is refused before the cast could
    // turn it negative.
    if (offset > u64(INT64_MAX) || SDL_SeekIO(d->io, s64(offset), SDL_IO_SEEK_SET) < 0)
        return 0;
    // The count can be smaller than `size`, for example at the end of the file; callers have to
    // compare it.
    return u32(SDL_ReadIO(d->io, dst, size));
}

} // namespace

// The result follows `cacheName`, so during a build it is the ".part" folder. Port_MixSetup must
// have set that name before the path means anything.
char* PortMix_CacheFolder()
{
    const MixState& m = PortMix_State();
    char* out = nullptr;
    const char* env = Port_Env("ZOLT_QDL_DIR");
    if (env && *env) {
        if (SDL_asprintf(&out, "%s/%s", env, m.cacheName) < 0)
            return nullptr;
        return out;
    }
    char* pref = Port_PrefPath();
    // No slash is put between the preference path and "qdl", so that path has to bring its own.
    // Without one the result is relative to the working directory.
    if (SDL_asprintf(&out, "%sqdl/%s", pref ? pref : "", m.cacheName) < 0)
        out = nullptr;
    SDL_free(pref);
    return out;
}

char* PortMix_CachePath(const char* file)
{
    char* dir = PortMix_CacheFolder();
    char* out = nullptr;
    if (dir && SDL_asprintf(&out, "%s/%s", dir, file) < 0)
        out = nullptr;
    SDL_free(dir);
    return out;
}

bool PortMix_OfThisBuild(const char* text, size_t size)
{
    // Both start empty and can't equal the wanted texts, so a file lacking either line, or a null
    // text, is refused.
    std::string stamp, qdl;
    const char* at = text;
    std::string_view line;
    while (text && Port_NextConfigLine(&at, text + size, &line)) {
        if (line.substr(0, 6) == "stamp=")
            stamp.assign(line.substr(6));
        else if (line.substr(0, 4) == "qdl=")
            qdl.assign(line.substr(4));
    }
    u32 v, c, s;
    Qdl_Stamp(&v, &c, &s);
    char want[64];
    // Compared as text, so the writers must use the same form: eight lower-case digits with
    // leading zeros, 0x1A2B being "00001a2b".
    SDL_snprintf(want, sizeof want, "%08x", PortMix_State().stamp);
    char wantQdl[64];
    SDL_snprintf(wantQdl, sizeof wantQdl, "%u.%u.%u", v, c, s);
    return stamp == want && qdl == wantQdl;
}

// Fills the record in a fixed order: recipe, roots, release order, stamp, cache name, and `on`
// last. Each step uses the ones before it. On failure it returns 0 with a sentence in `err`, and
// `on` is not set.
int Port_MixSetup(const char* nameOrPath, int building, Port_DataCheck check, char* err, u32 errSize)
{
    MixState& m = PortMix_State();
    if (!nameOrPath)
        nameOrPath = "";
    const bool builtin = SDL_strcasecmp(nameOrPath, "ultimate") == 0;
    std::string text;
    if (builtin)
        text = g_mixRecipeUltimate;
    else if (!ReadWhole(nameOrPath, &text))
        return Fail(err, errSize, "the recipe %s can't be read", nameOrPath);
    // Held in a local while PortMix_ReadRecipe clears and refills the record; it reaches `m.stamp`
    // once the releases are folded in.
    u32 stamp = PortMix_Fnv(MIX_FNV_BASIS, text.data(), text.size());
    int listed[3], numListed = 0;
    if (!PortMix_ReadRecipe(text.data(), text.size(), nameOrPath, builtin, listed, &numListed, err, errSize))
        return 0;
    // For the built-in recipe the interface set can come from sources.cfg, which the text's hash
    // does not cover, so it is folded in separately.
    stamp = Fnv32Le(stamp, u32(m.iface));

    // The GameCube comes last, so that its disc image, if it is one, stays open.
    static const int kFindOrder[3] = {2, 1, 0};
    for (int rel : kFindOrder) {
        bool wanted = false;
        for (int i = 0; i < numListed; i++)
            wanted = wanted || listed[i] == rel;
        // A non-empty environment variable wins over the setting, which is then not even asked
        // for. Only the setting is owned here and freed at the end of the turn.
        const char* env = Port_Env(kEnvRoots[rel]);
        char* setting = env && *env ? nullptr : Port_ProtoSetting(kReleaseKeys[rel]);
        const char* folder = env && *env ? env : setting;
        if (wanted && folder) {
            // The root kept is what `check` returns, not the folder as given. It is released with
            // SDL_free, so `check` must allocate it to match.
            m.root[rel] = check ? check(folder) : nullptr;
            if (!m.root[rel]) {
                Port_Log("mix: the %s release is not at %s, left out", kReleaseKeys[rel], folder);
            } else if (rel != 0 && Disc_IsOpen()) {
                Port_Log("mix: the %s release is a disc image, left out (import it as a folder)", kReleaseKeys[rel]);
                SDL_free(m.root[rel]);
                m.root[rel] = nullptr;
                Disc_Close();
            }
        }
        SDL_free(setting);
    }
    // Keeps the recipe's order and closes the gaps: with 2, 1, 0 listed and no root for 1, the
    // order is 2, 0 and numOrder is 2.
    for (int i = 0; i < numListed; i++)
        if (m.root[listed[i]])
            m.order[m.numOrder++] = listed[i];
    if (m.numOrder == 0) {
        PortMix_Clear();
        if (Disc_IsOpen())
            Disc_Close();
        SDL_snprintf(err, errSize,
                     "none of the recipe's releases is imported (sources.cfg in the save folder lists gc=, pc=, "
                     "ps2=; or set ZOLT_MIX_GC, ZOLT_MIX_PC, ZOLT_MIX_PS2)");
        return 0;
    }
    // Goes over the releases by number and includes those without a root, so importing a missing
    // one later changes the stamp. The recipe's own order is already covered by its text.
    for (int rel = 0; rel < 3; rel++)
        stamp = StampRelease(stamp, rel);
    m.stamp = stamp ? stamp : 1;
    // Port_MixBuildFinish relies on this exact ".part" ending. The longest name is 63 characters,
    // which makes 4 + 63 + 5 = 72 and fits the 80-byte field.
    SDL_snprintf(m.cacheName, sizeof m.cacheName, building ? "mix-%s.part" : "mix-%s", m.name);
    if (building) {
        // Leftovers of an interrupted build go first, or they would be renamed into the finished
        // folder along with the new packs.
        char* stale = PortMix_CacheFolder();
        if (stale)
            Port_RemoveTree(stale);
        SDL_free(stale);
    }
    m.on = 1;
    m.building = building ? 1 : 0;
    Port_Log("mix: recipe %s, %s look, %s interface; gc %s, pc %s, ps2 %s", m.name, m.lookGC ? "GameCube" : "PC",
             m.iface == 2 ? "silver (PS2)" : "yellow (GameCube)", m.root[0] ? m.root[0] : "-",
             m.root[1] ? m.root[1] : "-", m.root[2] ? m.root[2] : "-");
    Port_Log("mix: stamp %08x, cache folder %s", m.stamp, m.cacheName);
    return 1;
}

// Refused while a mix is on, because the setup clears the record that the running mix uses. It
// asks for a play setup, so `dir` names the finished folder rather than the ".part" one.
int Port_MixProbe(const char* nameOrPath, Port_DataCheck check, PortMixInfo* info, char* err, u32 errSize)
{
    SDL_zerop(info);
    MixState& m = PortMix_State();
    if (m.on) {
        SDL_snprintf(err, errSize, "a mixed build is running");
        return 0;
    }
    const int ok = Port_MixSetup(nameOrPath, 0, check, err, errSize);
    if (ok) {
        SDL_strlcpy(info->name, m.name, sizeof info->name);
        char* dir = PortMix_CacheFolder();
        SDL_strlcpy(info->dir, dir ? dir : "", sizeof info->dir);
        SDL_free(dir);
        info->stamp = m.stamp;
        info->releases = m.numOrder;
    }
    PortMix_Clear();
    if (Disc_IsOpen())
        Disc_Close();
    return ok;
}

void Port_MixArchives(void (*fn)(const char* name, void* user), void* user)
{
    const MixState& m = PortMix_State();
    std::vector<std::string> names;
    names.reserve(128);
    static const int kWalkOrder[3] = {0, 2, 1};
    for (int rel : kWalkOrder) {
        // A GameCube release read from an open disc image has no folder to walk.
        if (!m.root[rel] || (rel == 0 && Disc_IsOpen()))
            continue;
        // With QPS/ENGLISH as the walk's root, that prefix does not appear in the listed names. If
        // it isn't found, the whole release is walked.
        char* folder = rel == 2 ? Port_FindNoCase(m.root[rel], "QPS/ENGLISH") : nullptr;
        FolderWalk w{kExts[rel], 0, {}, ListFile, 0, 0, &names};
        Walk(&w, folder ? folder : m.root[rel]);
        SDL_free(folder);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return SDL_strcasecmp(a.c_str(), b.c_str()) < 0; });
    // The name belongs to the local list, so `fn` must copy what it wants to keep.
    for (const std::string& n : names)
        fn(n.c_str(), user);
}

// Returns the bytes read, with 0 for anything that can't be served. Release 3 is handled before
// the record's checks, so it does not need a mix to be on.
u32 Port_MixRead(s32 rel, const char* name, u64 offset, void* dst, u32 size)
{
    MixState& m = PortMix_State();
    if (!name || !dst)
        return 0;
    if (rel == 3)
        return Port_MixProtoReplace() ? ReadDonor(&t_protoDonor, 3, name, offset, dst, size) : 0;
    if (rel < 0 || rel > 2 || !m.on || !m.root[rel])
        return 0;
    return ReadDonor(&m.donor[rel], rel, name, offset, dst, size);
}

namespace {
// Opens the manifest at its first line (or, for a build that wrote none, at
// its end: an empty manifest still says the build chose nothing).
bool OpenManifest(MixState& m)
{
    if (m.manifest)
        return true;
    char* dir = PortMix_CacheFolder();
    if (!dir)
        return false;
    std::string parent = dir;
    parent.resize(parent.find_last_of('/') == std::string::npos ? 0 : parent.find_last_of('/'));
    if (!parent.empty())
        SDL_CreateDirectory(parent.c_str());
    // The results are not looked at, since the folders may well exist; whether the file opens
    // decides.
    SDL_CreateDirectory(dir);
    const std::string file = std::string(dir) + (m.building ? "/manifest.jsonl" : "/manifest-play.jsonl");
    SDL_free(dir);
    // A build starts its manifest afresh, while play appends to a separate file, so playing does
    // not alter the build's own record.
    m.manifest = SDL_IOFromFile(file.c_str(), m.building ? "wb" : "ab");
    return m.manifest != nullptr;
}
} // namespace

void Port_MixManifestUI(const char* id, s32 rel, u32 index, u64 hash, const char* ui)
{
    MixState& m = PortMix_State();
    if (rel < 0 || rel > 2 || !m.on || !id)
        return;
    // Builds write their manifest unconditionally; play does so only when ZOLT_MIX_MANIFEST holds
    // a non-zero number.
    if (!m.building) {
        const char* env = Port_Env("ZOLT_MIX_MANIFEST");
        if (!env || SDL_strtol(env, nullptr, 10) == 0)
            return;
    }
    if (!OpenManifest(m))
        return;
    // The id comes from file names on disk: the JSON writer keeps a quote in it from ending the text.
    JsonWriter w;
    Jw_Init(&w);
    Jw_String(&w, nullptr, id);
    if (w.failed || !w.buf) {
        Jw_Free(&w);
        return;
    }
    static const char* const kKeys[3] = {"gc", "pc", "ps2"};
    // `w.buf` already carries its quotes, unlike the other texts. The hash is written as a
    // 16-digit string because many JSON readers keep numbers as doubles, which are exact only up
    // to 2^53.
    SDL_IOprintf(m.manifest, "{\"id\":%s,\"from\":\"%s\",\"i\":%u,\"x\":\"%016llx\"%s%s%s}\n", w.buf, kKeys[rel],
                 index, static_cast<unsigned long long>(hash), ui ? ",\"ui\":\"" : "", ui ? ui : "", ui ? "\"" : "");
    Jw_Free(&w);
    // In play nothing marks the last line, so each one is pushed out at once.
    if (!m.building)
        SDL_FlushIO(m.manifest);
}

void Port_MixManifest(const char* id, s32 rel, u32 index, u64 hash) { Port_MixManifestUI(id, rel, index, hash, nullptr); }

// Call it after the last line: in a build a later line would open the file again with "wb" and
// empty it.
void Port_MixManifestClose()
{
    MixState& m = PortMix_State();
    if (m.manifest)
        SDL_CloseIO(m.manifest);
    m.manifest = nullptr;
}

int Port_MixBuildFinish(u32 packs, u32 failed)
{
    if (PortMix_State().building && packs)
        OpenManifest(PortMix_State());
    // Closed before the renames below, since Windows does not rename a folder while a file in it
    // is held open.
    Port_MixManifestClose();
    char* part = PortMix_CacheFolder();
    std::string partPath = part ? part : "";
    SDL_free(part);
    bool ok = false;
    const size_t suffix = strlen(".part");
    // Without the suffix there is no separate final name to rename to, so nothing on disk is
    // touched.
    if (partPath.size() <= suffix || partPath.compare(partPath.size() - suffix, suffix, ".part") != 0) {
        printf("@error out of memory\n");
        fflush(stdout);
        return 0;
    }
    const std::string final = partPath.substr(0, partPath.size() - suffix);
    const std::string old = final + ".old";
    const std::string cfg = partPath + "/built.cfg";
    // Runs once; each failure breaks out to the shared cleanup, which removes the part folder.
    do {
        if (packs == 0) {
            printf("@error no pack was built\n");
            break;
        }
        u32 v, c, s;
        Qdl_Stamp(&v, &c, &s);
        SDL_CreateDirectory(partPath.c_str());
        FILE* f = fopen(cfg.c_str(), "wb");
        if (!f) {
            printf("@error %s: %s\n", cfg.c_str(), strerror(errno));
            break;
        }
        // The first two lines are what PortMix_OfThisBuild compares. Failed packs are recorded but
        // do not stop the build from being finished.
        fprintf(f, "stamp=%08x\nqdl=%u.%u.%u\npacks=%u\nfailed=%u\n", PortMix_State().stamp, v, c, s, packs, failed);
        // Buffered data may reach the disk only here, so a full disk can show up as late as the
        // close.
        if (fclose(f) != 0) {
            printf("@error %s: %s\n", cfg.c_str(), strerror(errno));
            break;
        }
        Port_RemoveTree(old.c_str());
        SDL_PathInfo info;
        const bool hadFinal = SDL_GetPathInfo(final.c_str(), &info);
        // An earlier finished build is renamed away rather than deleted, so there is something to
        // put back if the next rename fails.
        if (hadFinal && !Port_ReplaceFile(final.c_str(), old.c_str())) {
            printf("@error could not replace %s: %s\n", final.c_str(), strerror(errno));
            Port_RemoveTree(old.c_str());
            break;
        }
        if (!Port_ReplaceFile(partPath.c_str(), final.c_str())) {
            printf("@error could not finish %s: %s\n", final.c_str(), strerror(errno));
            if (hadFinal) {
                Port_ReplaceFile(old.c_str(), final.c_str());
                Port_RemoveTree(old.c_str());
            }
            break;
        }
        printf("@convert %u %u done\n", packs, packs);
        Port_RemoveTree(old.c_str());
        ok = true;
    } while (false);
    if (!ok)
        Port_RemoveTree(partPath.c_str());
    // Output to a pipe is buffered in blocks, so the closing message is pushed out here.
    fflush(stdout);
    return ok ? 1 : 0;
}
