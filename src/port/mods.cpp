// mods.cpp -- the mods folder: finding the mods and reading their manifests,
// verifying each against its packer's check.json, the load order (by id, the
// user's mods.jsonc, then each mod's "after" list), the report of problems
// the user is shown, and writing mods.jsonc back.
#include "mods.h"

#include <SDL3/SDL.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fileio.h"
#include "mods_internal.h"

namespace {

// The scan skips names containing ".part", and this ending contains it, so an old copy set aside
// under it is never listed as a second mod.
constexpr const char* kPartOld = ".part-old";

// One SDL_realloc block. Each entry owns its dir, its info.folder and its parsed manifest, while
// the other info texts point into that manifest. Entries are moved about as plain bytes, so Mod
// must stay a type that can be copied that way.
Mod* s_mods; // in load order
int s_count;
char** s_lines; // the report
int s_lineCount, s_lineCap;
// Lines the scan found (folders that are no mods, a damaged mods.jsonc): every
// rebuild of the report starts with them.
std::vector<std::string> s_scanLines;
bool s_initDone;
bool s_listEach; // ZOLT_MODS_LOG, fixed by the first Port_ModsInit

// Only the exact text "0" turns the mods off; unset, empty or "00" leaves them on.
bool ModsOff()
{
    const char* v = Port_Env("ZOLT_MODS");
    return v && strcmp(v, "0") == 0;
}

// lstat looks at a link itself, not at its target, so a dangling link still counts as there.
// MendCutInstalls then leaves that name alone, and Port_ModsRemove sees a link that was left
// behind.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Reads and parses a JSON file. Null when it cannot be read or parsed, with
// the parse message (or "can't be read") in `why` when one is given.
JsonNode* ReadJson(const std::string& path, char* why, size_t whySize)
{
    size_t size = 0;
    void* text = SDL_LoadFile(path.c_str(), &size);
    if (!text) {
        if (why)
            SDL_snprintf(why, whySize, "can't be read");
        return nullptr;
    }
    JsonNode* doc = Json_Parse(static_cast<const char*>(text), size, why, whySize);
    SDL_free(text);
    return doc;
}

// Lists every name in the folder, plain files included; the caller sorts out which are mods. The
// names are sorted because the order a directory is enumerated in is not fixed, and the scan and
// its report lines should come out alike each time. A folder that can't be read gives an empty
// list.
std::vector<std::string> FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    SDL_EnumerateDirectory(
        dir.c_str(),
        [](void* out, const char*, const char* name) {
            static_cast<std::vector<std::string>*>(out)->push_back(name);
            return SDL_ENUM_CONTINUE;
        },
        &names);
    std::sort(names.begin(), names.end());
    return names;
}

// An install ended between moving the old copy aside and moving the new one
// in leaves the old copy under "-old" and nothing under its name: it goes back.
bool MendCutInstalls(const std::string& dir, const std::vector<std::string>& names)
{
    bool mended = false;
    const size_t tail = strlen(kPartOld);
    for (const std::string& n : names) {
        // The size test comes first: it keeps the subtraction from wrapping below zero and refuses
        // a name that is nothing but the ending, whose stem would be empty. "kart.part-old" has 13
        // characters and the ending 9, so the stem is "kart".
        if (n.size() <= tail || n.compare(n.size() - tail, tail, kPartOld) != 0)
            continue;
        const std::string stem = n.substr(0, n.size() - tail);
        // With something under the proper name the install got far enough, and the old copy must
        // not replace it.
        if (Exists(dir + stem))
            continue;
        if (Port_ReplaceFile((dir + n).c_str(), (dir + stem).c_str())) {
            Port_Log("mods: %s is back from %s, where an install cut short had moved it", stem.c_str(), n.c_str());
            mended = true;
        }
    }
    return mended;
}

// The id, name and other texts in info are not freed one by one, as they go with the manifest.
// Pointers from Port_ModsInfo and PortMods_Entry dangle after this.
void FreeEntries()
{
    for (int i = 0; i < s_count; i++) {
        SDL_free(s_mods[i].dir);
        SDL_free(s_mods[i].info.folder);
        Json_Free(s_mods[i].doc);
    }
    SDL_free(s_mods);
    s_mods = nullptr;
    s_count = 0;
}

void FreeLines(char** lines, int count)
{
    for (int i = 0; i < count; i++)
        SDL_free(lines[i]);
    SDL_free(lines);
}

bool Has(char* const* lines, int count, const char* text)
{
    for (int i = 0; i < count; i++)
        if (strcmp(lines[i], text) == 0)
            return true;
    return false;
}

// The report as it stood before the rebuild in progress: only lines it did
// not hold are logged, so turning a mod on and off does not repeat them.
char** s_before;
int s_beforeCount;

// Adds a line unless the report holds it; true when added.
bool AddLine(const char* text)
{
    char* line = SDL_strdup(text);
    if (!line)
        return false;
    // Cleaned before the comparison, because the lines already held were cleaned too; comparing
    // the raw text would let the same line in twice.
    PortMods_Printable(line);
    if (Has(s_lines, s_lineCount, line)) {
        SDL_free(line);
        return false;
    }
    if (s_lineCount == s_lineCap) {
        // The room doubles from 16 to 32, 64 and so on. s_lines changes only once the realloc has
        // worked, so on failure the report keeps the lines it had.
        const int cap = s_lineCap ? 2 * s_lineCap : 16;
        char** grown = static_cast<char**>(SDL_realloc(s_lines, size_t(cap) * sizeof(char*)));
        if (!grown) {
            SDL_free(line);
            return false;
        }
        s_lines = grown;
        s_lineCap = cap;
    }
    s_lines[s_lineCount++] = line;
    if (!Has(s_before, s_beforeCount, line))
        Port_Log("mods: %s", line);
    return true;
}

// Empty when formatting fails; the callers take an empty text as nothing to report.
std::string Formatted(const char* fmt, va_list ap)
{
    char* text = nullptr;
    if (SDL_vasprintf(&text, fmt, ap) < 0)
        return std::string();
    std::string s = text;
    SDL_free(text);
    return s;
}

bool Report(const char* fmt, ...) PORT_PRINTF(1, 2);
// The result is added straight to a mod's problem count, so a line the report already holds counts
// as 0 and not twice.
bool Report(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = Formatted(fmt, ap);
    va_end(ap);
    return !text.empty() && AddLine(text.c_str());
}

// A line of the scan's own, which every rebuild of the report starts with.
void ScanLine(const char* fmt, ...) PORT_PRINTF(1, 2);
void ScanLine(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = Formatted(fmt, ap);
    va_end(ap);
    if (!text.empty())
        s_scanLines.push_back(std::move(text));
}

// Whose problems a line names, for the sections where two mods set the same thing.
void SameThings(Mod& a, int from)
{
    static const struct {
        const char* section;
        const char* verb; // null: patches, compared field by field
    } kSets[] = {{"patches", nullptr}, {"recipes", "recolour"}, {"sounds", "replace"}};
    const char* an = a.info.name;
    for (const auto& set : kSets) {
        const JsonNode* mine = Json_Get(a.doc, set.section);
        if (!mine || mine->type != JSON_OBJECT)
            continue;
        for (const JsonNode* m = mine->child; m; m = m->next)
            for (int j = from; j < s_count; j++) {
                Mod& b = s_mods[j];
                const JsonNode* theirs = b.info.enabled ? Json_Get(Json_Get(b.doc, set.section), m->key) : nullptr;
                if (!theirs)
                    continue;
                if (set.verb) {
                    b.info.problems +=
                        Report("%s and %s both %s %s: %s's applies", an, b.info.name, set.verb, m->key, b.info.name);
                    continue;
                }
                // Two patches of the same member clash only where they share a field. If one mod
                // sets "speed" and "weight" of a member and another sets "weight" and "grip", a
                // single line comes out, for "weight"; the other fields of both stand together.
                if (m->type != JSON_OBJECT || theirs->type != JSON_OBJECT)
                    continue;
                for (const JsonNode* f = m->child; f; f = f->next)
                    if (Json_Get(theirs, f->key))
                        b.info.problems += Report("%s and %s both set %s %s: %s's applies", an, b.info.name, m->key,
                                                  f->key, b.info.name);
            }
    }
    // In these sections a member shared by two mods is reported as a whole, without comparing its
    // fields.
    for (const char* section : {"cars", "items", "tracks", "music"}) {
        const JsonNode* mine = Json_Get(a.doc, section);
        if (!mine || mine->type != JSON_OBJECT)
            continue;
        for (const JsonNode* m = mine->child; m; m = m->next)
            for (int j = from; j < s_count; j++) {
                Mod& b = s_mods[j];
                if (b.info.enabled && Json_Get(Json_Get(b.doc, section), m->key))
                    b.info.problems +=
                        Report("%s and %s both bring %s: %s's is used", an, b.info.name, m->key, b.info.name);
            }
    }
}

// Rebuilds the whole report from the scan's lines and the current list, and counts every mod's
// problems anew. Lines added through PortMods_Report since the last rebuild are not carried over.
// With the mods off the report ends up empty.
void BuildReport()
{
    // The old lines are set aside, not freed, because AddLine looks them up to decide what to log.
    // They are freed at the end, so a pointer from Port_ModsReportLine does not outlive a rebuild.
    s_before = s_lines;
    s_beforeCount = s_lineCount;
    s_lines = nullptr;
    s_lineCount = s_lineCap = 0;
    for (int i = 0; i < s_count; i++)
        s_mods[i].info.problems = 0;
    if (!ModsOff()) {
        for (const std::string& line : s_scanLines)
            AddLine(line.c_str());
        for (int i = 0; i < s_count; i++) {
            Mod& a = s_mods[i];
            if (!a.info.enabled)
                continue;
            if (a.cycle)
                a.info.problems += Report("%s: the mods its \"after\" names come after it in turn (a cycle); it "
                                          "loads in the list's order",
                                          a.info.name);
            if (!a.info.checked)
                a.info.problems += Report("%s: put in by hand, not checked by the packer", a.info.name);
            SameThings(a, i + 1);
        }
    }
    FreeLines(s_before, s_beforeCount);
    s_before = nullptr;
    s_beforeCount = 0;
}

// Hashes a file in pieces; false when it cannot be read whole.
bool FileDigest(const std::string& path, u64* size, PortModsDigest digest)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // A directory can be opened read-only as well, so the type is checked before anything is read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    static constexpr size_t kPiece = 1 << 20;
    u8* piece = ok ? static_cast<u8*>(SDL_malloc(kPiece)) : nullptr;
    mbedtls_sha256_context c;
    mbedtls_sha256_init(&c);
    mbedtls_sha256_starts(&c, 0);
    u64 total = 0;
    // One test covers three failures: fstat, the file type and the allocation each leave `piece`
    // null.
    ok = piece != nullptr;
    while (ok) {
        const ssize_t n = read(fd, piece, kPiece);
        // A read interrupted by a signal has delivered nothing and is tried again. Otherwise 0 is
        // the end of the file and the only good way out of the loop; a negative count is an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        mbedtls_sha256_update(&c, piece, size_t(n));
        total += u64(n);
    }
    u8 sum[32];
    mbedtls_sha256_finish(&c, sum);
    mbedtls_sha256_free(&c);
    SDL_free(piece);
    close(fd);
    // Each byte becomes two lowercase digits and a terminator that the next byte overwrites: 0x0a
    // gives "0a". 32 bytes need 64 characters and one last terminator, so 65 in all.
    for (int i = 0; i < 32; i++)
        SDL_snprintf(digest + 2 * i, 3, "%02x", sum[i]);
    *size = total;
    return ok;
}

// Checks the files in the mod's folder against its own check.json, stopping at the first that
// fails. The mod's dir and id must be set beforehand. A false result doesn't turn the mod off; it
// only brings a line in the report.
bool Verify(const Mod& m)
{
    JsonNode* check = ReadJson(std::string(m.dir) + "check.json", nullptr, 0);
    bool ok = check && !PortMods_CheckManifest(check, m.info.id);
    // PortMods_CheckManifest has made sure that "files" is an object, which is why its child can
    // be read here without a test.
    if (ok)
        for (const JsonNode* f = Json_Get(check, "files")->child; f && ok; f = f->next) {
            u64 size = 0;
            PortModsDigest digest;
            // The order matters: the name is checked before it is joined to the folder and opened,
            // and `size` and `digest` mean something only after FileDigest has succeeded.
            ok = PortMods_SafeName(f->key) && PortMods_AllowedName(f->key) &&
                 FileDigest(std::string(m.dir) + f->key, &size, digest) && PortMods_Listed(f, size, digest);
        }
    Json_Free(check);
    return ok;
}

const char* Text(const JsonNode* doc, const char* key, const char* fallback)
{
    return Json_GetString(doc, key, fallback);
}

// Takes `doc`; false when memory ran out (the caller stops looking).
bool Append(const std::string& dir, const std::string& folder, JsonNode* doc)
{
    Mod* grown = static_cast<Mod*>(SDL_realloc(s_mods, size_t(s_count + 1) * sizeof(Mod)));
    if (!grown) {
        Json_Free(doc);
        return false;
    }
    // Taken over at once, since the old block may be gone. If a copy below fails, s_count stays as
    // it was and the extra slot is merely spare room in the block.
    s_mods = grown;
    Mod& m = s_mods[s_count];
    m = Mod{};
    m.doc = doc;
    m.dir = SDL_strdup((dir + folder + "/").c_str());
    m.info.folder = SDL_strdup(folder.c_str());
    if (!m.dir || !m.info.folder) {
        SDL_free(m.dir);
        SDL_free(m.info.folder);
        Json_Free(doc);
        return false;
    }
    s_count++;
    // These texts are borrowed from `doc`, which the entry now owns. A mod without a name goes by
    // its id.
    m.info.id = Text(doc, "id", "");
    m.info.name = Text(doc, "name", m.info.id);
    m.info.version = Text(doc, "version", "");
    m.info.author = Text(doc, "author", "");
    m.info.description = Text(doc, "description", "");
    m.info.enabled = 1;
    m.info.checked = Verify(m) ? 1 : 0;
    return true;
}

int FirstWithId(const char* id, int from)
{
    for (int i = from; i < s_count; i++)
        if (strcmp(s_mods[i].info.id, id) == 0)
            return i;
    return -1;
}

// Takes one entry out and puts it in at `to`, the ones between shifting by one. With a b c d,
// moving 0 to 2 gives b c a d, and moving 3 to 1 gives a d b c.
void MoveEntry(int from, int to)
{
    if (from < to)
        std::rotate(s_mods + from, s_mods + from + 1, s_mods + to + 1);
    else if (from > to)
        std::rotate(s_mods + to, s_mods + from, s_mods + from + 1);
}

void ApplyUserOrder(const std::string& dir)
{
    const std::string path = dir + "mods.jsonc";
    if (!Exists(path))
        return;
    char why[160];
    JsonNode* doc = ReadJson(path, why, sizeof why);
    if (!doc) {
        ScanLine("mods.jsonc: %s; the order is by id", why);
        return;
    }
    const JsonNode* order = Json_Get(doc, "order");
    int at = 0;
    for (const JsonNode* e = order && order->type == JSON_ARRAY ? order->child : nullptr; e; e = e->next) {
        const int k = e->type == JSON_STRING ? FirstWithId(e->string, 0) : -1;
        // `at` counts the places already filled. Starting from a b c, the order ["c", "a"] moves c
        // to 0 and leaves a at 1, giving c a b. An unknown id gives -1, and an id listed again is
        // found below `at`; both are skipped. Mods the list doesn't name follow in id order.
        if (k >= at) {
            MoveEntry(k, at);
            at++;
        }
    }
    const JsonNode* off = Json_Get(doc, "disabled");
    for (const JsonNode* e = off && off->type == JSON_ARRAY ? off->child : nullptr; e; e = e->next) {
        const int k = e->type == JSON_STRING ? FirstWithId(e->string, 0) : -1;
        if (k >= 0)
            s_mods[k].info.enabled = 0;
    }
    Json_Free(doc);
}

// A stable topological sort over the "after" lists: each place goes to the
// first mod in the current order that waits for no unplaced mod, or, in a
// cycle, to the first unplaced one.
void AfterOrder()
{
    const size_t n = size_t(s_count);
    if (n < 2)
        return;
    u8* waits = static_cast<u8*>(SDL_calloc(n * n, 1)); // waits[j * n + k]: j loads after k
    int* pending = static_cast<int*>(SDL_calloc(n, sizeof(int)));
    u8* placed = static_cast<u8*>(SDL_calloc(n, 1));
    Mod* order = static_cast<Mod*>(SDL_malloc(n * sizeof(Mod)));
    if (waits && pending && placed && order) {
        for (size_t j = 0; j < n; j++) {
            const JsonNode* after = Json_Get(s_mods[j].doc, "after");
            for (const JsonNode* e = after && after->type == JSON_ARRAY ? after->child : nullptr; e; e = e->next)
                for (size_t k = 0; k < n && e->type == JSON_STRING; k++)
                    if (k != j && !waits[j * n + k] && strcmp(s_mods[k].info.id, e->string) == 0) {
                        waits[j * n + k] = 1;
                        pending[j]++;
                    }
        }
        for (size_t pos = 0; pos < n; pos++) {
            size_t pick = n;
            for (size_t i = 0; i < n && pick == n; i++)
                if (!placed[i] && pending[i] == 0)
                    pick = i;
            if (pick == n) {
                for (size_t i = 0; i < n && pick == n; i++)
                    if (!placed[i])
                        pick = i;
                // Set before the entry is copied into `order`, so the mark travels with it. If a
                // and b wait for each other, a is placed first and marked; that frees b, which is
                // placed without a mark.
                s_mods[pick].cycle = 1;
            }
            placed[pick] = 1;
            order[pos] = s_mods[pick];
            for (size_t j = 0; j < n; j++)
                if (waits[j * n + pick])
                    pending[j]--;
        }
        // Hands the entries back as plain bytes, their pointers included. Each appears exactly
        // once in `order`, so only the temporary block is freed below, never what the entries own.
        memcpy(s_mods, order, n * sizeof(Mod));
    }
    SDL_free(waits);
    SDL_free(pending);
    SDL_free(placed);
    SDL_free(order);
}

bool InRange(int i) { return i >= 0 && i < s_count; }

} // namespace

// ---------------------------------------------------------------------------
// Shared with the package reader.

bool PortMods_SafeName(const char* name)
{
    // An empty segment ("a//b.json") would name the same file as another
    // name does, and one of them would not be the file the packer checked.
    if (!name || !*name || name[0] == '/' || strpbrk(name, "\\:") || strstr(name, "//"))
        return false;
    for (const char* seg = name; seg;) {
        const char* end = strchr(seg, '/');
        const size_t len = end ? size_t(end - seg) : strlen(seg);
        // Only a segment that is exactly ".." is refused, as it would lead out of the mod's
        // folder: "a/../b.json" fails, while "a..b.json" passes.
        if (len == 2 && seg[0] == '.' && seg[1] == '.')
            return false;
        seg = end ? end + 1 : nullptr;
    }
    return true;
}

bool PortMods_AllowedName(const char* name)
{
    static const char* const kEndings[] = {".json", ".jsonc", ".png", ".wav", ".gltf", ".glb", ".bin",
                                           ".mid",  ".md",    ".txt", ".ogg", ".mp3",  ".flac"};
    // Refuses hidden files and folders at any depth, and with them the segments "." and "..".
    if (!name || name[0] == '.' || strstr(name, "/."))
        return false;
    const char* dot = strrchr(name, '.');
    // The last dot may belong to a folder: for "v1.2/readme" it finds ".2/readme", which is no
    // file ending.
    if (!dot || strchr(dot, '/'))
        return false;
    for (const char* e : kEndings)
        if (SDL_strcasecmp(dot, e) == 0)
            return true;
    return false;
}

// Returns null when the manifest is accepted, else the reason as a fixed text that needs no
// freeing. The numbers fall back to 0, so a missing version is refused like a wrong one.
const char* PortMods_CheckManifest(const JsonNode* check, const char* modId)
{
    if (!check || check->type != JSON_OBJECT)
        return "check.json isn't readable";
    const char* tool = Json_GetString(check, "tool", nullptr);
    if (!tool || strcmp(tool, "tools/qdl_mod.py") != 0 || Json_GetNumber(check, "format_version", 0) != 1 ||
        Json_GetNumber(check, "tool_version", 0) < 2)
        return "check.json isn't one this version reads (pack the mod again with a packer of this version)";
    const char* mod = Json_GetString(check, "mod", nullptr);
    if (!modId || !mod || strcmp(mod, modId) != 0)
        return "check.json is another mod's";
    const char* result = Json_GetString(check, "result", nullptr);
    if (!result || strcmp(result, "no game data found") != 0)
        return "check.json doesn't say the mod passed";
    const JsonNode* files = Json_Get(check, "files");
    // mod.jsonc itself must be listed; otherwise the manifest the mod's id and name come from
    // would escape the comparison. Verify relies on "files" being an object after this.
    if (!files || files->type != JSON_OBJECT || !Json_Get(files, "mod.jsonc"))
        return "check.json lists no files";
    return nullptr;
}

void PortMods_Sha256(const void* data, size_t size, PortModsDigest out)
{
    u8 sum[32];
    mbedtls_sha256(static_cast<const unsigned char*>(data), size, sum, 0);
    for (int i = 0; i < 32; i++)
        SDL_snprintf(out + 2 * i, 3, "%02x", sum[i]);
}

bool PortMods_Listed(const JsonNode* member, u64 size, const char* digest)
{
    const JsonNode* n = Json_Get(member, "size");
    const char* sha = Json_GetString(member, "sha256", nullptr);
    // The sign is tested before the cast, where -1 would turn into a huge size. The digest is
    // compared letter by letter, so it must be in lowercase, as the hashing functions here write
    // it.
    return n && n->type == JSON_NUMBER && n->isInteger && n->integer >= 0 && u64(n->integer) == size && sha &&
           strcmp(sha, digest) == 0;
}

void PortMods_Printable(char* text)
{
    // Goes by unsigned bytes: the bytes of UTF-8 letters, 0x80 and up, would be negative in a
    // signed char and be replaced too. One byte is swapped for one, so the length stays, and a
    // newline in a mod's name can't split a line of the report.
    for (u8* p = reinterpret_cast<u8*>(text); p && *p; p++)
        if (*p < 0x20 || *p == 0x7F)
            *p = '?';
}

// Keeps what follows the last ": " of SDL's message, so "a: b: c" gives "c", and a message without
// one is returned whole. The result points into SDL's own text; use it before another SDL error
// replaces it.
const char* PortMods_ErrorReason()
{
    const char* e = SDL_GetError();
    const char* reason = e;
    for (const char* p = e; (p = strstr(p, ": ")) != nullptr; p += 2)
        reason = p + 2;
    return reason;
}

Mod* PortMods_Entry(int i) { return InRange(i) ? &s_mods[i] : nullptr; }

bool PortMods_Logging() { return s_listEach; }

bool PortMods_On(int i) { return InRange(i) && s_mods[i].info.enabled && !ModsOff(); }

void PortMods_Report(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = Formatted(fmt, ap);
    va_end(ap);
    // Between rebuilds there is no report "before": the line is logged when new.
    if (!text.empty())
        AddLine(text.c_str());
}

// Writes the text beside the target first and swaps it in only when it was written completely, so
// a failed write doesn't leave `path` half filled. A writer that ran out of memory is refused
// before any file is touched, with an SDL error set so that the log line has a reason.
int PortMods_WriteWhole(const char* path, const JsonWriter& w)
{
    const std::string tmp = std::string(path) + ".tmp";
    int ok = 0;
    if (w.failed)
        SDL_SetError("out of memory");
    else if (Port_WriteFileSynced(tmp.c_str(), w.buf, w.len)) {
        ok = Port_ReplaceFile(tmp.c_str(), path);
        if (!ok)
            remove(tmp.c_str());
    }
    if (!ok)
        Port_Log("mods: can't write %s: %s", path, PortMods_ErrorReason());
    return ok;
}

// ---------------------------------------------------------------------------

char* Port_ModsDir()
{
    const char* env = Port_Env("ZOLT_MODS_DIR");
    if (env && *env) {
        const size_t len = strlen(env);
        // Callers join names straight onto the result, so exactly one separator is added when
        // there is none: "/x" becomes "/x/" and "/x/" stays.
        const bool sep = env[len - 1] == '/' || env[len - 1] == '\\';
        char* dir = nullptr;
        return SDL_asprintf(&dir, "%s%s", env, sep ? "" : "/") < 0 ? nullptr : dir;
    }
    char* pref = Port_PrefPath();
    if (!pref)
        return nullptr;
    char* dir = nullptr;
    if (SDL_asprintf(&dir, "%smods/", pref) < 0)
        dir = nullptr;
    SDL_free(pref);
    return dir;
}

void Port_ModsInit()
{
    if (s_initDone)
        return;
    s_initDone = true;
    s_listEach = Port_Env("ZOLT_MODS_LOG") != nullptr;
    const int n = Port_ModsScan();
    if (n > 0)
        Port_Log("mods: %d in the mods folder, %s", n, Port_ModsActive() ? "some on" : "all off");
    if (!s_listEach)
        return;
    const bool off = ModsOff();
    for (int i = 0; i < n; i++) {
        // Works on a copy, because PortMods_Printable writes in place and the id belongs to the
        // manifest.
        std::string id = s_mods[i].info.id;
        PortMods_Printable(id.data());
        Port_Log("mods: %d. %s%s", i + 1, id.c_str(), off || !s_mods[i].info.enabled ? " (off)" : "");
    }
}

// The steps build on each other: sort by id, then apply mods.jsonc, then the "after" lists, and
// only then the report, which names winners by their place. The old report is left standing until
// BuildReport, so a second scan doesn't log the same lines again.
int Port_ModsScan()
{
    FreeEntries();
    s_scanLines.clear();
    char* dirText = Port_ModsDir();
    if (!dirText) {
        // Still needed with no folder at all, to clear the lines of the list just dropped.
        BuildReport();
        return 0;
    }
    const std::string dir = dirText;
    SDL_free(dirText);

    std::vector<std::string> names = FolderNames(dir);
    // Done before any manifest is read, so a mod that was moved back is found in this same scan;
    // the names were read before the move and must be read again.
    if (MendCutInstalls(dir, names))
        names = FolderNames(dir);
    for (const std::string& name : names) {
        if (name[0] == '.' || name.find(".part") != std::string::npos)
            continue;
        const std::string manifest = dir + name + "/mod.jsonc";
        if (!Exists(manifest))
            continue;
        char why[160];
        JsonNode* doc = ReadJson(manifest, why, sizeof why);
        const char* id = Json_GetString(doc, "id", nullptr);
        if (!doc || !id || strncmp(id, "uid://", 6) != 0 || Json_GetNumber(doc, "format_version", 0) != 1) {
            // `why` is filled only when reading failed, so it is used only when there is no `doc`.
            ScanLine("%s: not a mod this version reads (%s)", name.c_str(), doc ? "id, format_version" : why);
            Json_Free(doc);
            continue;
        }
        // Append has already freed `doc` on failure. The mods found up to then stay in the list
        // and are ordered and reported as usual.
        if (!Append(dir, name, doc))
            break;
    }
    // By id, and folder by folder where two carry the same id, so the first
    // of them is the same on every scan.
    std::sort(s_mods, s_mods + s_count, [](const Mod& a, const Mod& b) {
        const int c = strcmp(a.info.id, b.info.id);
        return c ? c < 0 : strcmp(a.info.folder, b.info.folder) < 0;
    });
    ApplyUserOrder(dir);
    AfterOrder();
    BuildReport();
    return s_count;
}

int Port_ModsCount() { return s_count; }

const PortModInfo* Port_ModsInfo(int i) { return InRange(i) ? &s_mods[i].info : nullptr; }

// The whole report is rebuilt, since switching one mod also changes which clashes the others have.
void Port_ModsSetEnabled(int i, int enabled)
{
    if (!InRange(i))
        return;
    s_mods[i].info.enabled = enabled ? 1 : 0;
    BuildReport();
}

// The "after" lists are not applied again here, so a mod can be put ahead of one it waits for; the
// next scan sorts that out.
void Port_ModsMove(int i, int to)
{
    if (!InRange(i) || !InRange(to))
        return;
    MoveEntry(i, to);
    BuildReport();
}

int Port_ModsSave()
{
    char* dirText = Port_ModsDir();
    if (!dirText) {
        Port_Log("mods: can't write mods.jsonc: there is no preference folder");
        return 0;
    }
    const std::string dir = dirText;
    SDL_free(dirText);
    const std::string path = dir + "mods.jsonc";

    JsonWriter w;
    Jw_Init(&w);
    Jw_Raw(&w, "// ZOLT-SDL mods: the load order (first loads first) and the mods turned off.\n");
    Jw_BeginObject(&w, nullptr, 0);
    Jw_BeginArray(&w, "order", 0);
    // This is the order as it stands now, with the effect of the "after" lists in it, and mods
    // that are off are listed too, so they keep their place when turned on again.
    for (int i = 0; i < s_count; i++)
        Jw_String(&w, nullptr, s_mods[i].info.id);
    Jw_EndArray(&w);
    Jw_BeginArray(&w, "disabled", 0);
    for (int i = 0; i < s_count; i++)
        if (!s_mods[i].info.enabled)
            Jw_String(&w, nullptr, s_mods[i].info.id);
    Jw_EndArray(&w);
    Jw_EndObject(&w);
    Jw_Raw(&w, "\n");

    if (!w.failed)
        SDL_CreateDirectory(dir.c_str()); // when it cannot be made, the write says why
    const int ok = PortMods_WriteWhole(path.c_str(), w);
    Jw_Free(&w);
    return ok;
}

int Port_ModsRemove(int i)
{
    if (!InRange(i))
        return 0;
    // A copy, because the scan below frees the entry this text belongs to. Afterwards `i` may
    // stand for another mod.
    const std::string dir = s_mods[i].dir;
    Port_RemoveTree(dir.c_str());
    Port_ModsScan();
    // The outcome is read from the disk and not from the removal's result. The final separator is
    // cut off because with it lstat would follow a link instead of seeing the link itself.
    return Exists(dir.substr(0, dir.size() - 1)) ? 0 : 1;
}

int Port_ModsReportCount() { return s_lineCount; }

const char* Port_ModsReportLine(int i) { return i >= 0 && i < s_lineCount ? s_lines[i] : nullptr; }

s32 Port_ModsActive()
{
    if (ModsOff())
        return 0;
    for (int i = 0; i < s_count; i++)
        if (s_mods[i].info.enabled)
            return 1;
    return 0;
}
