// releases.cpp -- which release a folder or disc image holds, sources.cfg,
// the first copy found without one, and the case-insensitive path lookup.
#include "releases.h"

#include <cstring>
#include <string>

#include "proto.h"

namespace {

// The version word of the PS2 shared archive tells the release from the prototype.
constexpr u32 kVersionPS2 = 183;
// Either of these two values makes SourceOf report the prototype; zero, which PS2Version gives
// when it reads nothing, matches none of the three.
constexpr u32 kVersionProtoA = 177;
constexpr u32 kVersionProtoB = 179;

// One case-insensitive search in a folder.
struct NoCase {
    const char* want; // not terminated
    size_t len;
    char* found;      // the entry's name as stored on disk (owned)
};

// Called by SDL for each entry of a folder. Comparing the lengths first keeps a longer name that
// merely starts with the wanted one from matching. The first match ends the listing, so where two
// names differ only in case, whichever is listed first wins.
SDL_EnumerationResult SDLCALL MatchNoCase(void* userdata, const char* dirname, const char* fname)
{
    NoCase* s = static_cast<NoCase*>(userdata);
    if (strlen(fname) != s->len || Port_NameCmpN(fname, s->want, s->len) != 0)
        return SDL_ENUM_CONTINUE;
    s->found = SDL_strdup(fname);
    return SDL_ENUM_SUCCESS;
}

// The name is given by pointer and length because callers pass a piece of a longer path. A
// separator is added only when `dir` has none at its end, so "/" and "data" give "/data", not
// "//data". The caller frees the result; null when the allocation fails.
char* Join(const char* dir, const char* name, size_t len)
{
    char* out = nullptr;
    const size_t n = strlen(dir);
    const bool sep = n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\');
    if (SDL_asprintf(&out, "%s%s%.*s", dir, sep ? "" : "/", static_cast<int>(len), name) < 0)
        return nullptr;
    return out;
}

// True when `play` is in the GC to PS2 range and that release has a path; a `play` line alone,
// without the path of its copy, is not enough.
bool Chosen(const Sources* s) { return s->play >= 0 && s->play <= PORT_RELEASE_PS2 && s->path[s->play]; }

// The text after `key` when `line` begins with it.
bool After(std::string_view line, std::string_view key, std::string* rest)
{
    if (line.substr(0, key.size()) != key)
        return false;
    rest->assign(line.substr(key.size()));
    return true;
}

// datadir.txt's text as a path: editors end a file with a line break, and no
// path ends in one.
char* DataDirText()
{
    char* file = PrefFile("datadir.txt");
    size_t size = 0;
    char* text = file ? static_cast<char*>(SDL_LoadFile(file, &size)) : nullptr;
    SDL_free(file);
    if (!text)
        return nullptr;
    // The length is cut at the first NUL, so the line break is looked for at the end of the text
    // proper. One break is taken off, LF or CRLF: "D:\game\r\n" becomes "D:\game".
    size = strnlen(text, size);
    if (size > 0 && text[size - 1] == '\n') {
        size--;
        if (size > 0 && text[size - 1] == '\r')
            size--;
    }
    // In bounds even when nothing was cut: SDL_LoadFile allocates one byte past the size it
    // reports.
    text[size] = '\0';
    return text;
}

} // namespace

// Resolves `rel` one component at a time, with `cur` holding the part already found as it is
// spelled on the disk. For "QPS/ENGLISH" a folder "qps" is settled first, and "ENGLISH" is then
// looked for inside it. Null when a component is missing; an empty `rel` gives a copy of `dir`.
// The caller frees the result.
char* Port_FindNoCase(const char* dir, const char* rel)
{
    if (!dir || !rel)
        return nullptr;
    char* cur = SDL_strdup(dir);
    for (const char* p = rel; cur && *p;) {
        const size_t len = strcspn(p, "/");
        // Doubled or trailing slashes give empty components, which are stepped over.
        if (len > 0) {
            char* next = Join(cur, p, len);
            SDL_PathInfo info;
            // The exact spelling is tried first; the folder is listed only when that fails, which
            // saves the listing in the usual case and prefers an exact name over one that differs
            // in case.
            if (next && !SDL_GetPathInfo(next, &info)) {
                SDL_free(next);
                NoCase s{p, len, nullptr};
                SDL_EnumerateDirectory(cur, MatchNoCase, &s);
                next = s.found ? Join(cur, s.found, strlen(s.found)) : nullptr;
                SDL_free(s.found);
            }
            SDL_free(cur);
            // Null here ends the loop through its condition, and so becomes the result.
            cur = next;
        }
        p += len;
        if (*p)
            p++;
    }
    return cur;
}

// Reads the version word at bytes 8 to 11 of the shared archive, lowest byte first: B7 00 00 00 is
// 183. The nested location is tried before the folder itself, and a file too short for the 12
// bytes counts as absent. 0 when neither can be read.
u32 PS2Version(const char* dir)
{
    for (const char* name : {"QPS/ENGLISH/FK_share.qps", "FK_share.qps"}) {
        char* path = Port_FindNoCase(dir, name);
        SDL_IOStream* io = path && Port_IsRegularFile(path) ? SDL_IOFromFile(path, "rb") : nullptr;
        SDL_free(path);
        if (!io)
            continue;
        u8 head[12];
        const bool whole = SDL_ReadIO(io, head, sizeof head) == sizeof head;
        SDL_CloseIO(io);
        if (whole)
            return u32(head[8]) | u32(head[9]) << 8 | u32(head[10]) << 16 | u32(head[11]) << 24;
    }
    return 0;
}

// Returns the release and hands its path to the caller in `*found`, to be freed. Negative results
// leave `*found` null: -1 for nothing recognised, -2 when the folder holds the PS2 release's
// shared archive but `check` did not accept it.
int SourceOf(Port_DataCheck check, const char* path, char** found)
{
    *found = nullptr;
    if (!path)
        return -1;
    const u32 version = PS2Version(path);
    // Decided before `check` is asked, so a prototype folder is returned as given.
    if (version == kVersionProtoA || version == kVersionProtoB) {
        *found = SDL_strdup(path);
        return PORT_RELEASE_PROTO;
    }
    *found = check ? check(path) : nullptr;
    if (!*found)
        return version == kVersionPS2 ? -2 : -1;
    if (Port_IsRegularFile(*found))
        return PORT_RELEASE_GC; // a disc image
    if (IsFile(*found, "FK_share.qgc"))
        return PORT_RELEASE_GC;
    if (IsFile(*found, "FK_share.qpc"))
        return PORT_RELEASE_PC;
    // Read again because `check` may return another path than the one it was given.
    if (PS2Version(*found) == kVersionPS2)
        return PORT_RELEASE_PS2;
    SDL_free(*found);
    *found = nullptr;
    return -1;
}

// Resets every field to its default besides freeing the paths, so it can be called again on the
// same object, as LoadSources followed by ReadSources does.
void FreeSources(Sources* s)
{
    for (char*& p : s->path)
        SDL_free(p);
    *s = Sources{};
}

// Hands out the next line that has text and moves `*at` past its break. The view points into the
// caller's buffer, has no terminator and lives only as long as the buffer. The empty piece between
// the CR and LF of a CRLF is skipped like a blank line, so both break styles read the same.
bool Port_NextConfigLine(const char** at, const char* end, std::string_view* line)
{
    const char* p = *at;
    while (p < end) {
        const char* start = p;
        // A control byte other than a tab (a NUL of a damaged file) makes the
        // line no text: it is skipped whole, never read up to the byte.
        bool text = true;
        for (; p < end && *p != '\r' && *p != '\n'; p++)
            text = text && (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t');
        const size_t n = text ? size_t(p - start) : 0;
        if (p < end)
            p++;
        if (n > 0) {
            *at = p;
            *line = std::string_view(start, n);
            return true;
        }
    }
    *at = p;
    return false;
}

// Replaces whatever `s` held. Lines are taken in order and unknown ones ignored, so a damaged file
// still yields the settings that can be read; SourcesDamage judges the same text separately.
void ReadSources(Sources* s, const char* text, size_t size)
{
    FreeSources(s);
    const char* at = text;
    std::string_view line;
    std::string rest;
    while (text && Port_NextConfigLine(&at, text + size, &line)) {
        if (line == "skip=1") {
            s->skip = 1;
        } else if (After(line, "tab=", &rest)) {
            s->tab = TabNamed(rest.c_str());
        } else if (After(line, "proto=", &rest)) {
            const int mode = Port_ProtoModeNamed(rest.c_str());
            if (mode >= 0)
                s->proto = mode;
        } else if (After(line, "play=", &rest)) {
            // One choice of what to play: a later line replaces an earlier
            // one, whether it names a copy or the mixed game.
            if (rest == "mix:ultimate") {
                s->mix = 1;
                s->play = -1;
            }
            // A value that names none of these releases leaves the earlier choice standing.
            for (int r = PORT_RELEASE_GC; r <= PORT_RELEASE_PS2; r++) {
                if (rest == kReleaseKeys[r]) {
                    s->play = r;
                    s->mix = 0;
                }
            }
        } else if (After(line, "interface=", &rest)) {
            s->ifacePS2 = Port_MixInterfaceSetting(rest.c_str(), 0) == 2;
        } else {
            for (int r = 0; r < PORT_RELEASES; r++) {
                // The "=" is part of the compared key, so "ps2" does not take a line that starts
                // with "ps2beta". An empty value keeps the earlier path; otherwise the last line
                // for a release wins.
                if (After(line, std::string(kReleaseKeys[r]) + "=", &rest) && !rest.empty()) {
                    SDL_free(s->path[r]);
                    s->path[r] = SDL_strdup(rest.c_str());
                }
            }
        }
    }
    // The mixed game still needs a copy in `play`. It is the first release in order that has a
    // path, and is worked out after all lines because the paths may follow the play line.
    if (s->mix && s->play < 0) {
        for (int r = PORT_RELEASE_GC; r <= PORT_RELEASE_PS2 && s->play < 0; r++)
            if (s->path[r])
                s->play = r;
    }
}

// Describes the first fault in `why` and returns true; `why` is left untouched otherwise. Only
// control bytes and keys are judged, not the values. The whole text is checked for control bytes
// first, so a line quoted in the second pass holds none but tabs.
bool SourcesDamage(const char* text, size_t size, char* why, size_t whySize)
{
    // Every key a sources.cfg line may begin with: the launcher's own, and
    // those the prototype's settings read from the same file.
    static const char* const kKeys[] = {"gc",   "pc",    "ps2",       "ps2beta", "play",
                                        "proto", "skip", "interface", "tab",     "proto_debughud"};
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\r' && c != '\n' && c != '\t') {
            SDL_snprintf(why, whySize, "byte %u is 0x%02X, which is not text", unsigned(i), c);
            return true;
        }
    }
    const char* at = text;
    const char* end = text + size;
    int number = 0;
    while (at < end) {
        const char* start = at;
        while (at < end && *at != '\r' && *at != '\n')
            at++;
        const std::string_view line(start, size_t(at - start));
        // CRLF counts as one break, and blank lines are counted too, so the number matches what an
        // editor shows.
        if (at < end && *at == '\r' && at + 1 < end && at[1] == '\n')
            at++;
        if (at < end)
            at++;
        number++;
        if (line.empty())
            continue;
        // A line without "=" has no key and counts as unknown.
        const size_t eq = line.find('=');
        bool known = false;
        for (const char* key : kKeys)
            known = known || (eq != std::string_view::npos && line.substr(0, eq) == key);
        if (!known) {
            SDL_snprintf(why, whySize, "line %d (\"%.*s%s\") is not one of its lines", number,
                         int(line.size() > 32 ? 32 : line.size()), line.data(), line.size() > 32 ? "..." : "");
            return true;
        }
    }
    return false;
}

// False only when the file cannot be loaded. A damaged one returns true with its readable settings
// in `s`, so callers that care must look at `damage`, which is empty for a sound file.
bool LoadSources(Sources* s, char* damage, size_t damageSize)
{
    FreeSources(s);
    if (damage && damageSize)
        damage[0] = '\0';
    char* file = PrefFile("sources.cfg");
    size_t size = 0;
    void* text = file ? SDL_LoadFile(file, &size) : nullptr;
    if (!text) {
        SDL_free(file);
        return false;
    }
    ReadSources(s, static_cast<const char*>(text), size);
    char why[160];
    if (SourcesDamage(static_cast<const char*>(text), size, why, sizeof why)) {
        Port_Log("sources.cfg: %s is damaged: %s; it is kept as it is", file, why);
        if (damage && damageSize)
            SDL_strlcpy(damage, why, damageSize);
    }
    SDL_free(text);
    SDL_free(file);
    return true;
}

// Writes the lines ReadSources takes back. Settings at their defaults are left out, and under the
// mixed game `play` is not written, since reading derives it from the paths. The caller frees the
// text.
char* SourcesText(const Sources* s)
{
    std::string text;
    for (int r = 0; r < PORT_RELEASES; r++)
        if (s->path[r])
            text += std::string(kReleaseKeys[r]) + "=" + s->path[r] + "\n";
    if (s->mix)
        text += "play=mix:ultimate\n";
    else if (s->play >= PORT_RELEASE_GC && s->play <= PORT_RELEASE_PS2)
        text += std::string("play=") + kReleaseKeys[s->play] + "\n";
    if (s->proto != 0)
        text += std::string("proto=") + Port_ProtoModeKey(s->proto) + "\n";
    if (s->skip == 1)
        text += "skip=1\n";
    if (s->ifacePS2 == 1)
        text += "interface=ps2\n";
    if (s->tab >= 0 && s->tab < PORT_LAUNCHER_TABS)
        text += std::string("tab=") + kLauncherTabs[s->tab] + "\n";
    return SDL_strdup(text.c_str());
}

// The new text goes to a ".tmp" file beside the target, which takes the target's place only once
// it is written whole; a failed write leaves the old settings as they were.
bool SaveSources(const Sources* s)
{
    char* target = PrefFile("sources.cfg");
    if (!target) {
        Port_Log("sources.cfg: %s", SDL_GetError());
        return false;
    }
    const std::string temp = std::string(target) + ".tmp";
    char* text = SourcesText(s);
    bool ok = false;
    if (!text) {
        Port_Log("sources.cfg: %s", SDL_GetError());
    } else if (!Port_WriteFileSynced(temp.c_str(), text, strlen(text))) {
        Port_Log("sources.cfg: %s", SDL_GetError()); // the failed write removed its own file
    } else if (!Port_ReplaceFile(temp.c_str(), target)) {
        Port_Log("sources.cfg: %s", SDL_GetError());
        SDL_RemovePath(temp.c_str());
    } else {
        ok = true;
    }
    SDL_free(text);
    SDL_free(target);
    return ok;
}

// A sound sources.cfg ends the search even when it chooses no copy. Otherwise datadir.txt is
// tried, then `search`, until one leads to a GC, PC or PS2 copy; a prototype or a negative result
// from SourceOf is passed over.
void FindSources(Sources* s, Port_DataCheck check, Port_DataSearch search, char* damage, size_t damageSize)
{
    char why[160] = "";
    const bool read = LoadSources(s, why, sizeof why);
    if (damage && damageSize)
        SDL_strlcpy(damage, why, damageSize);
    // A damaged file that chooses nothing is searched past like a missing
    // one, but nothing found is written over it: it stays for the player to
    // look at, and the search lists the places it tried.
    const bool damaged = why[0] != '\0';
    if (read && !damaged)
        return;
    for (int candidate = 0; candidate < 2 && !Chosen(s); candidate++) {
        char* path = candidate == 0 ? DataDirText() : search ? search() : nullptr;
        char* found = nullptr;
        const int release = SourceOf(check, path, &found);
        SDL_free(path);
        if (release >= PORT_RELEASE_GC && release <= PORT_RELEASE_PS2) {
            SDL_free(s->path[release]);
            // Stored absolute so the saved path still holds when the game is next started from
            // another folder.
            s->path[release] = Absolute(found);
            s->play = release;
            if (!damaged)
                SaveSources(s);
        }
        SDL_free(found);
    }
}

// The two parts are joined as they are, so the folder from Port_PrefPath has to end in a
// separator. The caller frees the result; null on failure.
char* PrefFile(const char* name)
{
    char* pref = Port_PrefPath();
    char* out = nullptr;
    if (pref && SDL_asprintf(&out, "%s%s", pref, name) < 0)
        out = nullptr;
    SDL_free(pref);
    return out;
}

// Case is ignored. A null or unknown name gives -1, for which SourcesText writes no tab line.
int TabNamed(const char* name)
{
    for (int t = 0; name && t < PORT_LAUNCHER_TABS; t++)
        if (SDL_strcasecmp(name, kLauncherTabs[t]) == 0)
            return t;
    return -1;
}

bool IsFile(const char* dir, const char* name)
{
    char* found = Port_FindNoCase(dir, name);
    const bool file = found && Port_IsRegularFile(found);
    SDL_free(found);
    return file;
}

// Paths starting with a slash, a backslash or a drive letter are copied unchanged. When the
// current folder cannot be had, the path is returned relative rather than lost.
char* Absolute(const char* path)
{
    if (!path)
        return nullptr;
    if (path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':'))
        return SDL_strdup(path);
    char* cwd = SDL_GetCurrentDirectory();
    char* out = nullptr;
    // No separator is put in, as SDL returns the current folder with one at its end.
    if (!cwd || SDL_asprintf(&out, "%s%s", cwd, path) < 0)
        out = SDL_strdup(path);
    SDL_free(cwd);
    return out;
}

// Adds the sizes of a folder's files to `total`, calling itself for subfolders. `walk` holds the
// folders now open and must start out empty, as the first call enters the top folder by that sign.
SDL_EnumerationResult SDLCALL SumEntry(void* userdata, const char* dirname, const char* fname)
{
    SumState* s = static_cast<SumState*>(userdata);
    if (s->walk.entered.empty())
        Port_WalkEnter(&s->walk, dirname); // the folder being summed: a link back to it is not entered again
    const std::string path = std::string(dirname) + fname;
    SDL_PathInfo info;
    // An entry that cannot be queried, such as a dangling link, is left out of the sum and the
    // listing goes on.
    if (!SDL_GetPathInfo(path.c_str(), &info))
        return SDL_ENUM_CONTINUE;
    if (info.type != SDL_PATHTYPE_DIRECTORY) {
        s->total += info.size;
    } else if (Port_WalkEnter(&s->walk, path.c_str())) {
        SDL_EnumerateDirectory(path.c_str(), SumEntry, s);
        Port_WalkLeave(&s->walk);
    }
    return SDL_ENUM_CONTINUE;
}

// Only forms the path under the preferences folder; nothing is created. The caller frees it.
char* Port_ConvertedDir(const char* key) { return PrefFile((std::string("converted/") + key).c_str()); }
