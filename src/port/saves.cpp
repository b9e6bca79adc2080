// saves.cpp -- the JSON save store: each save file as a save text in
// saves/default/ of the preference folder, closed by a SHA-256 line. A write
// goes to a synced temporary file first and keeps five backups; a damaged
// text is set aside, never overwritten, and the newest good backup is read in
// its place; the emulated card's save is copied in once.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_manager.h"
#include "fileio.h"
#include "game_settings.h"
#include "jsonc.h"
#include "mods_internal.h" // PortMods_Sha256, the one SHA-256 hex digest of the platform layer
#include "port.h"
#include "port_content.h"
#include "port_saves.h"
#include "releases.h"

namespace {

constexpr const char* kProfile = "default";
constexpr int kBackups = 5;
// A save text is some 60 KB at most; anything far larger is no save to load whole.
constexpr size_t kMaxText = 16u << 20;
constexpr const char kShaHead[] = "// sha256: ";
constexpr size_t kShaLine = sizeof kShaHead - 1 + 64;
constexpr u32 kCardHead = 2112; // the card block's comments, banner and icon before the save
constexpr const char* kWhyMissing = "missing";

struct SaveCache {
    char name[64];
    char stamp[1024];
    int ok;      // a good text or backup was read
    int present; // some candidate file is there
    u8* file;
    u32 size;
    PortSaveExtras extras;
};

SaveCache s_cache;
char s_tried[2][64]; // per kind: the save name whose card copy was looked at this run
int s_json = -1;
bool s_toldNoPref;

// The files of one save.
struct SaveFiles {
    std::string pref; // the preference folder (or "./"), ending in "/"
    std::string dir;  // the profile folder, ending in "/"
    std::string name; // the folded save name
    std::string base; // dir + name

    std::string Current() const { return base + ".json"; }
    std::string Backup(int k) const { return base + "." + std::to_string(k) + ".json"; }
    // Candidate 0 is the current text, 1 to 5 the backups.
    std::string Candidate(int k) const { return k == 0 ? Current() : Backup(k); }
    std::string CardPath() const { return "memcardA/" + name + ".sav"; }
};

std::string Folded(const char* name)
{
    std::string out;
    for (const char* c = name; *c && out.size() < PORT_SAVE_MAX_NAME; c++) {
        const char l = char(SDL_tolower(static_cast<unsigned char>(*c)));
        out += (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' ? l : '_';
    }
    return out;
}

std::string PrefFolder()
{
    char* pref = Port_PrefPath();
    const std::string out = pref ? pref : "./";
    if (!pref && !s_toldNoPref) {
        s_toldNoPref = true;
        char* where = Absolute("saves/default/");
        Port_Log("saves: no preference folder: the saves are kept in %s", where ? where : "./saves/default/");
        SDL_free(where);
    }
    SDL_free(pref);
    return out;
}

SaveFiles FilesOf(const PortSaveKind* kind)
{
    SaveFiles f;
    f.pref = PrefFolder();
    f.dir = f.pref + "saves/" + kProfile + "/";
    f.name = Folded(kind->fileName);
    f.base = f.dir + f.name;
    return f;
}

int KindIndex(const PortSaveKind* kind) { return kind == Port_SaveKindByName("zolt") ? 0 : 1; }

// The kind of a card file name, when `size` is its file size.
const PortSaveKind* Known(const char* name, u32 size, bool log)
{
    const PortSaveKind* kind = Port_SaveKindByName(name);
    if (kind && size == Port_SaveFileSize(kind))
        return kind;
    if (log)
        Port_Log("saves: %s: no such save (%u bytes)", name ? name : "(none)", size);
    return nullptr;
}

bool Exists(const std::string& path) { return SDL_GetPathInfo(path.c_str(), nullptr); }

std::string BaseName(const std::string& path) { return Port_BaseName(path.c_str()); }

// ---------------------------------------------------------------------------
// Whole files.

struct Bytes {
    char* p = nullptr;
    size_t n = 0;
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { free(p); }
};

enum class Load { Read, Missing, Unreadable, NoMemory };

Load LoadFile(const std::string& path, Bytes* out, char* why, size_t whySize)
{
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            snprintf(why, whySize, "%s", kWhyMissing);
            return Load::Missing;
        }
        snprintf(why, whySize, "unreadable (%s)", strerror(errno));
        return Load::Unreadable;
    }
    struct stat st;
    const char* refused = fstat(fd, &st) != 0  ? strerror(errno)
                          : !S_ISREG(st.st_mode) ? "not a file"
                          : size_t(st.st_size) > kMaxText ? "over 16 MiB"
                                                          : nullptr;
    if (refused) {
        snprintf(why, whySize, "unreadable (%s)", refused);
        close(fd);
        return Load::Unreadable;
    }
    const size_t size = size_t(st.st_size);
    out->p = static_cast<char*>(malloc(size + 1));
    if (!out->p) {
        close(fd);
        snprintf(why, whySize, "out of memory");
        return Load::NoMemory;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, out->p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            snprintf(why, whySize, "unreadable (%s)", strerror(errno));
            close(fd);
            return Load::Unreadable;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    close(fd);
    out->n = got;
    out->p[got] = 0;
    return Load::Read;
}

// ---------------------------------------------------------------------------
// Judging a candidate text.

// 1 when `text` is a good save text of the kind (read into `file` and
// `extras`); 0 with the reason. A text without its closing line is taken as
// edited by hand.
int Judge(const char* text, size_t n, const std::string& fileName, const PortSaveKind* kind, void* file,
          PortSaveExtras* extras, char* why, size_t whySize)
{
    size_t end = n;
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
        end--;
    size_t start = end;
    while (start > 0 && text[start - 1] != '\n')
        start--;
    const bool closed = end - start == kShaLine && memcmp(text + start, kShaHead, sizeof kShaHead - 1) == 0;
    if (closed) {
        PortModsDigest hex;
        PortMods_Sha256(text, start, hex);
        if (SDL_strncasecmp(hex, text + start + sizeof kShaHead - 1, 64) != 0) {
            snprintf(why, whySize, "fails its sha256 (damaged, or edited without deleting the sha256 line)");
            return 0;
        }
    }
    char err[256];
    JsonNode* root = Json_Parse(text, n, err, sizeof err);
    if (!root) {
        snprintf(why, whySize, "doesn't parse: %s", err);
        return 0;
    }
    const int ok = Port_SaveFromJson(root, kind, file, extras, err, sizeof err);
    Json_Free(root);
    if (!ok) {
        snprintf(why, whySize, "isn't a save: %s", err);
        return 0;
    }
    if (!closed)
        Port_Log("saves: %s has no sha256 line: read as edited by hand", fileName.c_str());
    return 1;
}

// 1 good, 0 there but bad, -1 missing; the reason in `why`.
int ReadCandidate(const std::string& path, const PortSaveKind* kind, void* file, PortSaveExtras* extras, char* why,
                  size_t whySize)
{
    Bytes text;
    switch (LoadFile(path, &text, why, whySize)) {
    case Load::Read: return Judge(text.p, text.n, BaseName(path), kind, file, extras, why, whySize);
    case Load::Missing: return -1;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// The cache.

void EmptyCache()
{
    free(s_cache.file);
    Port_SaveExtrasFree(&s_cache.extras);
    s_cache = SaveCache{};
}

void Refresh(const SaveFiles& f, const PortSaveKind* kind)
{
    char stamp[sizeof s_cache.stamp];
    size_t used = 0;
    for (int k = 0; k <= kBackups; k++) {
        SDL_PathInfo info;
        const bool there = SDL_GetPathInfo(f.Candidate(k).c_str(), &info);
        used += size_t(snprintf(stamp + used, sizeof stamp - used, there ? "%llu:%lld;" : "-;",
                                static_cast<unsigned long long>(info.size), static_cast<long long>(info.modify_time)));
    }
    if (s_cache.file && strcmp(s_cache.name, kind->fileName) == 0 && strcmp(s_cache.stamp, stamp) == 0)
        return;
    EmptyCache();
    snprintf(s_cache.name, sizeof s_cache.name, "%s", kind->fileName);
    memcpy(s_cache.stamp, stamp, sizeof stamp);
    s_cache.size = Port_SaveFileSize(kind);
    s_cache.file = static_cast<u8*>(calloc(1, s_cache.size));
    if (!s_cache.file)
        return;
    char why[kBackups + 1][384];
    int result[kBackups + 1];
    for (int k = 0; k <= kBackups; k++) {
        result[k] = ReadCandidate(f.Candidate(k), kind, s_cache.file, &s_cache.extras, why[k], sizeof why[k]);
        s_cache.present |= result[k] >= 0;
        if (result[k] == 1) {
            s_cache.ok = 1;
            if (k > 0)
                Port_Log("saves: %s.json %s; loaded the backup %s.%d.json", f.name.c_str(), why[0], f.name.c_str(), k);
            return;
        }
    }
    memset(s_cache.file, 0, s_cache.size);
    if (!s_cache.present)
        return;
    Port_Log("saves: no good %s save in %s (the save %s); the files are left as they are", f.name.c_str(), kProfile,
             why[0]);
    for (int k = 1; k <= kBackups; k++)
        if (result[k] >= 0)
            Port_Log("saves:   backup %d %s", k, why[k]);
}

// The kept members of the cached text for a new save file: they follow the
// slot label (the game moves saves between slots), then the slot name.
void CarryKept(const void* saveFile, PortSaveExtras* out)
{
    if (!s_cache.ok)
        return;
    snprintf(out->importedFrom, sizeof out->importedFrom, "%s", s_cache.extras.importedFrom);
    constexpr u32 labels = SAVE_SETTINGS_OFFSET + offsetof(GeneralGameSettings, slots);
    SaveSlotInfo now[PORT_SAVE_SLOTS], before[PORT_SAVE_SLOTS];
    memcpy(now, static_cast<const u8*>(saveFile) + labels, sizeof now);
    memcpy(before, s_cache.file + labels, sizeof before);
    bool taken[PORT_SAVE_SLOTS] = {};
    auto give = [&](u32 j, u32 i) {
        out->kept[j] = Json_Clone(s_cache.extras.kept[i]);
        taken[i] = true;
    };
    // Several slots may carry one label (empty ones all do): a slot whose label
    // is unchanged keeps its own members, else writing equal bytes would move
    // them to the first slot of that label.
    for (u32 j = 0; j < PORT_SAVE_SLOTS; j++)
        if (s_cache.extras.kept[j] && memcmp(&now[j], &before[j], sizeof now[j]) == 0)
            give(j, j);
    for (u32 j = 0; j < PORT_SAVE_SLOTS; j++)
        for (u32 i = 0; i < PORT_SAVE_SLOTS && !out->kept[j]; i++)
            if (!taken[i] && s_cache.extras.kept[i] && memcmp(&now[j], &before[i], sizeof now[j]) == 0) {
                give(j, i);
                break;
            }
    for (u32 j = 0; j < PORT_SAVE_SLOTS; j++) {
        if (out->kept[j] || !now[j].valid)
            continue;
        for (u32 i = 0; i < PORT_SAVE_SLOTS; i++)
            if (!taken[i] && s_cache.extras.kept[i] && before[i].valid &&
                strncmp(now[j].name, before[i].name, sizeof now[j].name) == 0) {
                give(j, i);
                break;
            }
    }
}

// ---------------------------------------------------------------------------
// Writing.

// Moves the damaged current text aside as ".damaged.json"; one there before is
// kept under the next free ".damaged.N.json", so nothing a person may mend is lost.
bool SetAside(const SaveFiles& f, const char* why)
{
    const std::string damaged = f.base + ".damaged.json";
    if (Exists(damaged)) {
        std::string older;
        for (int n = 2; older.empty() || Exists(older); n++)
            older = f.base + ".damaged." + std::to_string(n) + ".json";
        if (!Port_ReplaceFile(damaged.c_str(), older.c_str())) {
            Port_Log("saves: %s", SDL_GetError());
            return false;
        }
        Port_Log("saves: %s kept as %s", BaseName(damaged).c_str(), BaseName(older).c_str());
    }
    if (!Port_ReplaceFile(f.Current().c_str(), damaged.c_str())) {
        Port_Log("saves: %s", SDL_GetError());
        return false;
    }
    Port_Log("saves: %s %s; moved to %s", BaseName(f.Current()).c_str(), why, BaseName(damaged).c_str());
    return true;
}

// Writes `bytes` to `path` through "<path>.tmp" (`tmp` when given), synced.
bool Replace(const std::string& path, const Bytes& bytes, const std::string& tmp)
{
    return Port_WriteFileSynced(tmp.c_str(), bytes.p, bytes.n) && Port_ReplaceFile(tmp.c_str(), path.c_str());
}

// Whether backup 1 holds exactly `text`.
bool FirstBackupIs(const SaveFiles& f, const Bytes& text)
{
    Bytes b;
    char why[384];
    return LoadFile(f.Backup(1), &b, why, sizeof why) == Load::Read && b.n == text.n && memcmp(b.p, text.p, b.n) == 0;
}

// The current text, loaded, becomes backup 1; the older ones move up and the fifth goes.
// A write cut short (the process killed) can leave a gap among the backups, or
// backup 1 already a copy of the current text: the older ones then move up only
// as far as the gap, and a copy made before is not made again, so that no
// backup is lost to the interrupted write.
void Rotate(const SaveFiles& f, const Bytes* current, bool beforeImport)
{
    if (beforeImport && current) {
        const std::string keep = f.base + ".before-import.json";
        if (!Replace(keep, *current, keep + ".tmp"))
            Port_Log("saves: can't keep %s%s: %s", f.name.c_str(), ".before-import.json", SDL_GetError());
    }
    if (current && FirstBackupIs(f, *current))
        return;
    int gap = 1;
    while (gap < kBackups && Exists(f.Backup(gap)))
        gap++;
    if (gap == kBackups)
        SDL_RemovePath(f.Backup(kBackups).c_str());
    for (int n = gap - 1; n >= 1; n--)
        if (!Port_ReplaceFile(f.Backup(n).c_str(), f.Backup(n + 1).c_str()))
            Port_Log("saves: %s", SDL_GetError());
    const bool ok = current ? Replace(f.Backup(1), *current, f.base + ".1.json.tmp")
                            : Port_ReplaceFile(f.Current().c_str(), f.Backup(1).c_str());
    if (!ok)
        Port_Log("saves: no backup of %s: %s", BaseName(f.Current()).c_str(), SDL_GetError());
}

int WriteSteps(const SaveFiles& f, const PortSaveKind* kind, const void* saveFile, const PortSaveExtras* extras,
               bool beforeImport)
{
    if (!SDL_CreateDirectory(f.dir.c_str())) {
        Port_Log("saves: can't make %s: %s", f.dir.c_str(), SDL_GetError());
        return 0;
    }
    const std::string current = f.Current(), tmp = current + ".tmp";
    JsonWriter w;
    Jw_Init(&w);
    if (Port_SaveToJson(saveFile, kind, kProfile, extras, &w)) {
        char line[kShaLine + 2];
        PortModsDigest hex;
        PortMods_Sha256(w.buf, w.len, hex);
        snprintf(line, sizeof line, "%s%s\n", kShaHead, hex);
        Jw_Raw(&w, line);
    }
    if (w.failed) {
        Jw_Free(&w);
        Port_Log("saves: can't write %s: out of memory", BaseName(current).c_str());
        return 0;
    }
    Bytes text;
    text.p = w.buf; // taken over: freed with the text
    text.n = w.len;
    if (!Port_WriteFileSynced(tmp.c_str(), text.p, text.n)) {
        Port_Log("saves: %s", SDL_GetError());
        return 0;
    }
    if (Port_SavesStopAfterTemp()) {
        Port_Log("saves: test: the write stops after %s", BaseName(tmp).c_str());
        return 0;
    }
    if (Exists(current)) {
        Bytes old;
        char why[384];
        const Load load = LoadFile(current, &old, why, sizeof why);
        if (load == Load::Read && old.n == text.n && memcmp(old.p, text.p, text.n) == 0) {
            SDL_RemovePath(tmp.c_str());
            return 1;
        }
        // Judged with scratch records; without memory for them it counts as good.
        int good = load != Load::Unreadable;
        if (load == Load::Read) {
            void* scratch = calloc(1, Port_SaveFileSize(kind));
            PortSaveExtras scratchExtras = {};
            if (scratch)
                good = Judge(old.p, old.n, BaseName(current), kind, scratch, &scratchExtras, why, sizeof why);
            Port_SaveExtrasFree(&scratchExtras);
            free(scratch);
        }
        if (good) {
            Rotate(f, load == Load::Read ? &old : nullptr, beforeImport);
        } else if (!SetAside(f, why)) {
            // A damaged text is never overwritten: the write stops here.
            SDL_RemovePath(tmp.c_str());
            return 0;
        }
    }
    if (!Port_ReplaceFile(tmp.c_str(), current.c_str())) {
        Port_Log("saves: %s", SDL_GetError());
        return 0;
    }
    return 1;
}

// Writes the save file as the current text; the cache is emptied either way,
// so the next read sees the disk.
int WriteText(const SaveFiles& f, const PortSaveKind* kind, const void* saveFile, const PortSaveExtras* extras,
              bool beforeImport)
{
    const int ok = WriteSteps(f, kind, saveFile, extras, beforeImport);
    EmptyCache();
    return ok;
}

// ---------------------------------------------------------------------------
// The emulated card's save, copied in once.

bool CardCopyDue(const SaveFiles& f)
{
    for (int k = 0; k <= kBackups; k++)
        if (Exists(f.Candidate(k)))
            return false;
    return !Exists(f.base + ".imported");
}

// 1 with the card's save in `file`; 0 with the reason; -1 without a card file.
int ReadCard(const SaveFiles& f, const PortSaveKind* kind, void* file, char* why, size_t whySize)
{
    Bytes card;
    const Load load = LoadFile(f.pref + f.CardPath(), &card, why, whySize);
    if (load == Load::Missing)
        return -1;
    if (load != Load::Read)
        return 0;
    if (card.n < kCardHead) {
        snprintf(why, whySize, "too short");
        return 0;
    }
    return Port_SaveFromBinary(card.p + kCardHead, u32(card.n - kCardHead), 0, kind, file, why, u32(whySize));
}

void CopyFromCardOnce(const SaveFiles& f, const PortSaveKind* kind)
{
    char* tried = s_tried[KindIndex(kind)];
    if (strcmp(tried, kind->fileName) == 0)
        return;
    snprintf(tried, sizeof s_tried[0], "%s", kind->fileName);
    if (!CardCopyDue(f))
        return;
    void* file = calloc(1, Port_SaveFileSize(kind));
    if (!file)
        return;
    char why[256];
    const std::string card = f.CardPath();
    const int read = ReadCard(f, kind, file, why, sizeof why);
    if (read == 0)
        Port_Log("saves: %s not imported: %s; it stays as it is", card.c_str(), why);
    if (read == 1) {
        PortSaveExtras extras = {};
        snprintf(extras.importedFrom, sizeof extras.importedFrom, "%s", card.c_str());
        if (WriteText(f, kind, file, &extras, false)) {
            const std::string marker = card + "\n";
            if (!Port_WriteFileSynced((f.base + ".imported").c_str(), marker.data(), marker.size()))
                Port_Log("saves: %s", SDL_GetError());
            Port_Log("saves: imported %s into saves/%s/%s.json (the original is kept)", card.c_str(), kProfile,
                     f.name.c_str());
        }
    }
    free(file);
}

int Write(const char* name, const void* saveFile, u32 size, const char* importedFrom)
{
    const PortSaveKind* kind = Known(name, size, !importedFrom);
    if (!kind)
        return 0;
    const SaveFiles f = FilesOf(kind);
    Refresh(f, kind);
    PortSaveExtras extras = {};
    CarryKept(saveFile, &extras);
    if (importedFrom && !extras.importedFrom[0])
        snprintf(extras.importedFrom, sizeof extras.importedFrom, "%s", importedFrom);
    if (!importedFrom) {
        const s32 live = Port_ContentTakeLiveSlot();
        if (live >= 0 && live < s32(PORT_SAVE_SLOTS) && KindIndex(kind) == 0)
            Port_ContentStoreKept(&extras.kept[live]);
    }
    const int ok = WriteText(f, kind, saveFile, &extras, importedFrom != nullptr);
    Port_SaveExtrasFree(&extras);
    if (ok)
        Port_Log("saves: wrote %s/%s.json", kProfile, f.name.c_str());
    return ok;
}

} // namespace

s32 Port_SavesJson()
{
    if (s_json < 0) {
        const char* v = Port_Env("ZOLT_SAVES");
        s_json = v && SDL_strcasecmp(v, "json") == 0 ? 1 : 0;
        if (s_json)
            Port_Log("saves: JSON store, profile \"%s\" (ZOLT_SAVES=json)", kProfile);
    }
    return s_json;
}

const char* Port_SavesProfile() { return kProfile; }

char* Port_SavesDir() { return SDL_strdup((PrefFolder() + "saves/" + kProfile + "/").c_str()); }

BOOL Port_SavesExists(const char* name)
{
    const PortSaveKind* kind = Port_SaveKindByName(name);
    if (!kind)
        return FALSE;
    const SaveFiles f = FilesOf(kind);
    CopyFromCardOnce(f, kind);
    for (int k = 0; k <= kBackups; k++)
        if (Exists(f.Candidate(k)))
            return TRUE;
    return FALSE;
}

BOOL Port_SavesRead(const char* name, void* buf, u32 size)
{
    const PortSaveKind* kind = Known(name, size, true);
    if (!kind) {
        if (buf)
            memset(buf, 0, size);
        return FALSE;
    }
    const SaveFiles f = FilesOf(kind);
    CopyFromCardOnce(f, kind);
    Refresh(f, kind);
    if (!s_cache.ok) {
        memset(buf, 0, size);
        return FALSE;
    }
    memcpy(buf, s_cache.file, size);
    return TRUE;
}

BOOL Port_SavesWrite(const char* name, const void* saveFile, u32 size)
{
    return Write(name, saveFile, size, nullptr) ? TRUE : FALSE;
}

BOOL Port_SavesWriteImported(const char* name, const void* saveFile, u32 size, const char* importedFrom)
{
    return Write(name, saveFile, size, importedFrom ? importedFrom : "") ? TRUE : FALSE;
}

const JsonNode* Port_SavesKept(const char* name, s32 slot)
{
    const PortSaveKind* kind = Port_SaveKindByName(name);
    if (!kind || slot < 0 || slot >= s32(PORT_SAVE_SLOTS))
        return nullptr;
    Refresh(FilesOf(kind), kind);
    return s_cache.ok ? s_cache.extras.kept[slot] : nullptr;
}

BOOL Port_SavesDelete(const char* name)
{
    const PortSaveKind* kind = Port_SaveKindByName(name);
    if (!kind)
        return FALSE;
    const SaveFiles f = FilesOf(kind);
    const std::string deleted = f.dir + "deleted/";
    int moved = 0;
    for (int k = 0; k <= kBackups; k++) {
        const std::string from = f.Candidate(k);
        if (!Exists(from))
            continue;
        if (SDL_CreateDirectory(deleted.c_str()) && Port_ReplaceFile(from.c_str(), (deleted + BaseName(from)).c_str()))
            moved++;
        else
            Port_Log("saves: %s", SDL_GetError());
    }
    EmptyCache();
    Port_Log("saves: deleted %s (%d files moved to %s/deleted/)", f.name.c_str(), moved, kProfile);
    return moved > 0 ? TRUE : FALSE;
}

int Port_SavesPeek(const char* name, void* buf, u32 size, char* what, u32 whatSize)
{
    const PortSaveKind* kind = Known(name, size, false);
    if (!kind) {
        snprintf(what, whatSize, "no such save");
        return -1;
    }
    const SaveFiles f = FilesOf(kind);
    if (CardCopyDue(f)) {
        char why[256];
        if (ReadCard(f, kind, buf, why, sizeof why) == 1) {
            snprintf(what, whatSize, "%s (imported first)", f.CardPath().c_str());
            return 1;
        }
        memset(buf, 0, size);
        snprintf(what, whatSize, "no save yet");
        return 0;
    }
    Refresh(f, kind);
    if (s_cache.ok) {
        memcpy(buf, s_cache.file, size);
        snprintf(what, whatSize, "saves/%s/%s.json", kProfile, f.name.c_str());
        return 1;
    }
    memset(buf, 0, size);
    // Texts deleted after the card's copy leave no save at all, which is no damage.
    if (!s_cache.present && s_cache.file) {
        snprintf(what, whatSize, "no save yet");
        return 0;
    }
    snprintf(what, whatSize, "saves/%s/%s.json is damaged and has no good backup", kProfile, f.name.c_str());
    return -1;
}

int Port_SavesCardPeek(const char* name, void* buf, u32 size, char* what, u32 whatSize)
{
    const PortSaveKind* kind = Known(name, size, false);
    if (!kind) {
        snprintf(what, whatSize, "no such save");
        return -1;
    }
    const SaveFiles f = FilesOf(kind);
    char why[256];
    const int read = ReadCard(f, kind, buf, why, sizeof why);
    if (read == 1) {
        snprintf(what, whatSize, "%s", f.CardPath().c_str());
        return 1;
    }
    memset(buf, 0, size);
    if (read < 0) {
        snprintf(what, whatSize, "no save yet");
        return 0;
    }
    snprintf(what, whatSize, "%s, which can't be read (%s)", f.CardPath().c_str(), why);
    return -1;
}

int Port_SavesCardWrite(const char* name, const void* saveFile, u32 size)
{
    const PortSaveKind* kind = Known(name, size, true);
    if (!kind || size > MEMCARD_DATA_MAX)
        return 0;
    const SaveFiles f = FilesOf(kind);
    const std::string folder = f.pref + "memcardA/", card = f.pref + f.CardPath(), temp = card + ".tmp";
    CardFile* block = static_cast<CardFile*>(calloc(1, sizeof(CardFile)));
    if (!block) {
        Port_Log("saves: can't write %s: out of memory", f.CardPath().c_str());
        return 0;
    }
    MemCard_FillBlock(block, saveFile, size);
    // As the card layer writes a card file: whole, through a synced temporary.
    const bool ok = SDL_CreateDirectory(folder.c_str()) && Port_WriteFileSynced(temp.c_str(), block, sizeof *block) &&
                    Port_ReplaceFile(temp.c_str(), card.c_str());
    free(block);
    if (!ok) {
        Port_Log("saves: can't write %s: %s", f.CardPath().c_str(), SDL_GetError());
        SDL_RemovePath(temp.c_str());
        return 0;
    }
    Port_Log("saves: wrote %s", f.CardPath().c_str());
    return 1;
}

void Port_SavesForget()
{
    EmptyCache();
    memset(s_tried, 0, sizeof s_tried);
}

// Weak: a test program that stops writes there links its own.
__attribute__((weak)) int Port_SavesStopAfterTemp() { return 0; }
