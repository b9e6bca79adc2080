// launcher_convert.cpp -- the launcher's child runs (converting a copy, building
// the mixed game) and the disc import thread: starting them, reading the
// child's lines without blocking, cancelling, and swapping a finished folder
// into place only once it is complete.
#include "launcher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fileio.h"
#include "pcdisc.h"
#include "port_state.h"

namespace {

// Size of one read from the child's output; PollConvert reads again until nothing is left, so it
// puts no limit on the length of a line.
constexpr size_t kReadPiece = 2048;

bool Exists(const std::string& path)
{
    SDL_PathInfo info;
    return SDL_GetPathInfo(path.c_str(), &info);
}

// A folder renamed over a missing one; the system's reason in `why` on failure.
bool MoveFolder(const std::string& from, const std::string& to, std::string& why)
{
    if (Port_ReplaceFile(from.c_str(), to.c_str()))
        return true;
    why = strerror(errno);
    return false;
}

// "N.N.N" (the whole value) equal to the pack cache's current stamp.
bool StampMatches(std::string_view v)
{
    u32 want[3];
    Qdl_Stamp(&want[0], &want[1], &want[2]);
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        if (i > 0) {
            if (at >= v.size() || v[at] != '.')
                return false;
            at++;
        }
        u64 n = 0;
        const size_t start = at;
        // Eleven digits at most fit a u64 without wrapping, so an overlong number can't come round
        // to the wanted value; a twelfth digit is left over and fails the next check. With a stamp
        // of 3, 1, 12 the text "3.1.12" matches, while "3.1" and "3.1.12 " don't.
        while (at < v.size() && v[at] >= '0' && v[at] <= '9' && at - start < 11)
            n = n * 10 + u64(v[at++] - '0');
        if (at == start || n != want[i])
            return false;
    }
    return at == v.size();
}

bool Starts(std::string_view line, const char* key, std::string_view* value)
{
    const size_t n = strlen(key);
    if (line.size() < n || line.compare(0, n, key) != 0)
        return false;
    *value = line.substr(n);
    return true;
}

// A decimal number at the front of `v` (optionally signed), taken off it.
bool TakeNumber(std::string_view& v, s64* out, bool sign)
{
    size_t at = 0;
    bool neg = false;
    if (sign && at < v.size() && v[at] == '-') {
        neg = true;
        at++;
    }
    const size_t start = at;
    u64 n = 0;
    // Nineteen digits at most keep n inside 64 unsigned bits; what follows them stays in `v` for
    // the caller to parse.
    while (at < v.size() && v[at] >= '0' && v[at] <= '9' && at - start < 19)
        n = n * 10 + u64(v[at++] - '0');
    if (at == start)
        return false;
    *out = neg ? -s64(n) : s64(n);
    v.remove_prefix(at);
    return true;
}

// Each line of a text (CR and LF both end one).
template <class F> void Lines(const char* text, size_t size, F f)
{
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n' && text[end] != '\r')
            end++;
        // Empty lines are passed over, so CR LF doesn't produce a blank line between two real
        // ones, and a last line without a line end still counts.
        if (end > at)
            f(std::string_view(text + at, end - at));
        at = end + 1;
    }
}

bool HasLine(const char* text, size_t size)
{
    bool any = false;
    Lines(text, size, [&](std::string_view) { any = true; });
    return any;
}

std::string Folder(int k)
{
    char* folder = Port_ConvertedDir(kReleaseKeys[k]);
    std::string out = folder ? folder : "";
    SDL_free(folder);
    return out;
}

// Thread body, started by StartDisc. It works on the strings and counters in L, so L has to
// outlive it and the import fields must not be rewritten while it runs.
int SDLCALL ImportDisc(void* data)
{
    Launcher& L = *static_cast<Launcher*>(data);
    if (L.importSource == PORT_RELEASE_PC) {
        L.importOk = Port_ImportPCDisc(L.importImage, L.importDest, &L.importFiles, &L.importCancel, L.importError,
                                       sizeof L.importError);
    } else {
        // importDest holds the save folder on entry and is also the call's output buffer, so the
        // input is copied out first.
        char pref[sizeof L.importDest];
        SDL_strlcpy(pref, L.importDest, sizeof pref);
        L.importOk = Port_ImportPS2Disc(L.importImage, pref, L.importDest, sizeof L.importDest, &L.importFiles,
                                        &L.importCancel, L.importError, sizeof L.importError);
    }
    // Stored last: a reader that sees 1 finds importOk and importError already final.
    L.importDone.store(1);
    return 0;
}

} // namespace

namespace launcher {

// Judges the text of converted.txt: 1 when it still fits the source, 2 when it is out of date. The
// state starts at 1 and a mismatch turns it to 2 for good, so no later line can undo it. The stamp
// line is required; without it the answer is 2.
int ConvertedText(const char* text, size_t size, const char* source, int* packs)
{
    *packs = 0;
    if (!HasLine(text, size))
        return 2;
    int state = 1;
    bool stamp = false;
    Lines(text, size, [&](std::string_view line) {
        std::string_view v;
        if (Starts(line, "qdl=", &v)) {
            stamp = StampMatches(v);
        } else if (Starts(line, "source=", &v)) {
            if (v != std::string_view(source ? source : ""))
                state = 2;
        } else if (Starts(line, "packs=", &v)) {
            s64 n = 0;
            *packs = TakeNumber(v, &n, false) && n <= 0x7FFFFFFF ? int(n) : 0;
        } else if (Starts(line, "file=", &v)) {
            // A line reads size, tab, modification time, tab, path: "file=2048\t17\ta/b.pak" wants
            // a/b.pak to exist with 2048 bytes and the time 17. The time may be absent and then
            // counts as 0.
            s64 size = -1, mtime = 0;
            if (!TakeNumber(v, &size, false)) {
                state = 2;
                return;
            }
            if (!v.empty() && v[0] == '\t')
                v.remove_prefix(1);
            if (!v.empty() && (v[0] == '-' || (v[0] >= '0' && v[0] <= '9')))
                TakeNumber(v, &mtime, true);
            if (!v.empty() && v[0] == '\t')
                v.remove_prefix(1);
            const std::string path(v);
            SDL_PathInfo info;
            if (path.empty() || !SDL_GetPathInfo(path.c_str(), &info) || s64(info.size) != size ||
                info.modify_time != mtime)
                state = 2;
        }
    });
    return stamp ? state : 2;
}

int BuiltText(const char* text, size_t size, u32 stamp, int* packs)
{
    *packs = 0;
    if (!HasLine(text, size))
        return 2;
    bool qdl = false;
    u64 built = 0;
    bool haveBuilt = false;
    Lines(text, size, [&](std::string_view line) {
        std::string_view v;
        if (Starts(line, "qdl=", &v)) {
            qdl = StampMatches(v);
        } else if (Starts(line, "stamp=", &v)) {
            // strtoull needs a terminated string and a view has none, so up to 16 hex digits, a
            // full u64, are copied into a zeroed buffer. "stamp=1f" gives 31.
            char hex[17] = {};
            const size_t n = v.size() < 16 ? v.size() : 16;
            memcpy(hex, v.data(), n);
            char* end = nullptr;
            built = strtoull(hex, &end, 16);
            haveBuilt = end != hex;
        } else if (Starts(line, "packs=", &v)) {
            s64 n = 0;
            *packs = TakeNumber(v, &n, false) && n <= 0x7FFFFFFF ? int(n) : 0;
        }
    });
    return qdl && haveBuilt && built == stamp ? 1 : 2;
}

// 0 means converted.txt could not be loaded, 1 a current conversion, 2 an outdated one; *packs is
// set in all three cases.
int ConvertedState(const char* dir, const char* source, int* packs)
{
    *packs = 0;
    const std::string file = std::string(dir) + "/converted.txt";
    size_t size = 0;
    char* text = static_cast<char*>(SDL_LoadFile(file.c_str(), &size));
    if (!text)
        return 0;
    const int state = ConvertedText(text, size, source, packs);
    SDL_free(text);
    return state;
}

// Rebuilds the mix fields from disk. They are cleared first, so an early return leaves "nothing
// built" rather than values from the last look.
void RefreshMix(Launcher& L)
{
    L.mixState = L.mixPacks = L.mixHave = 0;
    L.mixBytes = 0;
    L.mixOk = Port_MixProbe("ultimate", L.check, &L.mix, L.mixError, sizeof L.mixError);
    if (!L.mixOk || !L.mix.dir[0] || !Exists(L.mix.dir))
        return;
    // The folder counts as present even without a readable built.cfg: mixState then stays 0, but
    // the Convert page can still offer Delete.
    L.mixHave = 1;
    SumState sum;
    const std::string dir = std::string(L.mix.dir) + "/";
    SDL_EnumerateDirectory(dir.c_str(), SumEntry, &sum);
    L.mixBytes = sum.total;
    size_t size = 0;
    char* text = static_cast<char*>(SDL_LoadFile((dir + "built.cfg").c_str(), &size));
    if (!text)
        return;
    L.mixState = BuiltText(text, size, L.mix.stamp, &L.mixPacks);
    SDL_free(text);
}

// Starts the child for copy k, or for the mixed game, which the launcher numbers 4. Progress then
// arrives through PollConvert, to be called repeatedly until L.converter is null again.
// L.converter is overwritten here, so no child may be running on entry.
void StartConvert(Launcher& L, int k)
{
    const char* program = g_port.program;
    // Declared out here because args[2] points into it until the process has been created.
    std::string part;
    const char* args[6] = {};
    if (k >= PORT_RELEASE_GC && k <= PORT_RELEASE_PS2) {
        char* pref = Port_PrefPath();
        const bool havePref = pref != nullptr;
        SDL_free(pref);
        const std::string folder = Folder(k);
        if (!havePref || folder.empty() || !program || !*program || !L.src.path[k]) {
            Status(L, "Can't convert: no folder to convert into.");
            return;
        }
        part = folder + ".part";
        // A leftover .part could hold an old converted.txt, which PollConvert would take for this
        // run's result.
        Port_RemoveTree(part.c_str());
        SDL_CreateDirectory(folder.substr(0, folder.find_last_of('/') + 1).c_str());
        args[0] = program;
        args[1] = "--convert-qdl";
        args[2] = part.c_str();
        args[3] = "--data";
        args[4] = L.src.path[k];
    } else {
        if (!program || !*program || !L.mixOk || L.mix.releases < 2) {
            Status(L, "Can't build the mixed game.");
            return;
        }
        args[0] = program;
        args[1] = "--mix-build";
        args[2] = "ultimate";
    }
    SDL_Environment* env = SDL_CreateEnvironment(true);
    if (env) {
        SDL_SetEnvironmentVariable(env, "ZOLT_NO_DIALOG", "1", true);
        for (const char* drop : {"ZOLT_DUMP", "ZOLT_START", "ZOLT_MIX", "ZOLT_MIX_BUILD"})
            SDL_UnsetEnvironmentVariable(env, drop);
    }
    const SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, args);
    if (env)
        SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ENVIRONMENT_POINTER, env);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_APP);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_INHERITED);
    L.converter = env ? SDL_CreateProcessWithProperties(props) : nullptr;
    // Copied before the clean-up calls below, which could replace SDL's error text.
    const std::string why = SDL_GetError();
    SDL_DestroyProperties(props);
    if (env)
        SDL_DestroyEnvironment(env);
    L.convSource = k;
    L.convDone = L.convTotal = 0;
    L.convError[0] = L.convName[0] = L.convLine[0] = '\0';
    L.convLineLen = 0;
    SDL_Time now = 0;
    SDL_GetCurrentTime(&now);
    // Wall clock, the same scale as a file's modification time: EndMixBuild compares the two to
    // tell a new built.cfg from an earlier one.
    L.convStart = u64(now);
    if (!L.converter)
        Status(L, "Could not start the converter: %s", why.c_str());
    else if (k == 4)
        Status(L, "Building the mixed game...");
    else
        Status(L, "Converting the %s copy...", kReleaseNames[k]);
}

void ConvertLine(Launcher& L, const char* line)
{
    int done = 0, total = 0, rest = -1;
    // "%n" isn't counted in the result, so `rest` starting at -1 shows whether the scan got that
    // far. "@convert 3 40 cars/a.pak" gives done 3, total 40, rest 14 and the name a.pak.
    if (sscanf(line, "@convert %d %d %n", &done, &total, &rest) == 2 && rest >= 0) {
        L.convDone = done;
        L.convTotal = total;
        const char* name = line + rest;
        for (const char* p = name; *p; p++)
            if (*p == '/' || *p == '\\')
                name = p + 1;
        SDL_strlcpy(L.convName, name, sizeof L.convName);
    } else if (strncmp(line, "@error ", 7) == 0) {
        SDL_strlcpy(L.convError, line + 7, sizeof L.convError);
    }
}

// A read can end in the middle of a line, so the unfinished part waits in convLine for the next
// call.
void FeedConvert(Launcher& L, const char* data, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (data[i] == '\n') {
            L.convLine[L.convLineLen] = '\0';
            ConvertLine(L, L.convLine);
            L.convLineLen = 0;
        } else if (L.convLineLen < sizeof L.convLine - 1) {
            // An overlong line loses its tail; the last byte is kept for the terminator.
            L.convLine[L.convLineLen++] = data[i];
        }
    }
}

// Unlike a conversion, the finished mix isn't moved into place here: this tidies what the child
// left and works out from the files on disk what to report.
void EndMixBuild(Launcher& L, int cancel, int code)
{
    RefreshMix(L);
    if (L.mix.dir[0]) {
        const std::string dir = L.mix.dir, old = dir + ".old", part = dir + ".part";
        if (!Exists(dir) && Exists(old)) {
            std::string why;
            MoveFolder(old, dir, why);
        }
        Port_RemoveTree(old.c_str());
        Port_RemoveTree(part.c_str());
        RefreshMix(L);
    }
    SDL_PathInfo info;
    const std::string cfg = std::string(L.mix.dir) + "/built.cfg";
    // The files decide before `cancel` does: a build that finished just before the kill is
    // reported as built. An older built.cfg fails the time test.
    if (L.mix.dir[0] && SDL_GetPathInfo(cfg.c_str(), &info) && info.modify_time >= SDL_Time(L.convStart) &&
        L.mixState == 1)
        Status(L, "The mixed game is built: %d packs.", L.mixPacks);
    else if (cancel)
        Status(L, "Build cancelled: nothing changed.");
    else if (L.convError[0])
        Status(L, "Not built: %s", L.convError);
    else
        Status(L, "Not built: the builder stopped (%d) at %s.", code, L.convDone || L.convTotal ? L.convName : "the start");
}

void PollConvert(Launcher& L, int cancel)
{
    if (!L.converter)
        return;
    if (cancel)
        SDL_KillProcess(L.converter, true);
    int code = -1;
    // Blocks only when cancelling, after the kill. It comes before the reading: once the child has
    // ended, the loop below picks up what it had left to say, including a last @error line.
    const bool ended = SDL_WaitProcess(L.converter, cancel != 0, &code);
    if (!ended)
        code = -1;
    if (SDL_IOStream* out = SDL_GetProcessOutput(L.converter)) {
        char piece[kReadPiece];
        for (;;) {
            const size_t n = SDL_ReadIO(out, piece, sizeof piece);
            if (n == 0)
                break;
            FeedConvert(L, piece, n);
        }
    }
    if (!ended)
        return;
    SDL_DestroyProcess(L.converter);
    L.converter = nullptr;
    const int k = L.convSource;
    if (k == 4) {
        EndMixBuild(L, cancel, code);
        return;
    }
    const std::string folder = Folder(k), part = folder + ".part", old = folder + ".old";
    const bool reported = L.convDone || L.convTotal;
    if (cancel) {
        Port_RemoveTree(part.c_str());
        RefreshConverted(L);
        Status(L, "Conversion cancelled: nothing changed.");
        return;
    }
    // The exit code alone isn't enough: converted.txt must be in .part too. The swap moves the
    // current folder to .old, then .part to its name; a first conversion has no current folder and
    // goes straight to the second move.
    if (code == 0 && Exists(part + "/converted.txt")) {
        std::string why;
        Port_RemoveTree(old.c_str());
        if (Exists(folder) && !MoveFolder(folder, old, why)) {
            SDL_snprintf(L.convError, sizeof L.convError, "could not replace %s: %s", folder.c_str(), why.c_str());
            Port_RemoveTree(old.c_str());
            Port_RemoveTree(part.c_str());
        } else if (!MoveFolder(part, folder, why)) {
            SDL_snprintf(L.convError, sizeof L.convError, "could not finish %s: %s", folder.c_str(), why.c_str());
            std::string ignored;
            MoveFolder(old, folder, ignored);
            Port_RemoveTree(old.c_str());
            Port_RemoveTree(part.c_str());
        } else {
            Port_RemoveTree(old.c_str());
            Port_RemoveTree(part.c_str());
            RefreshConverted(L);
            Status(L, "The %s copy is converted: %d packs.", kReleaseNames[k], L.convPacks[k]);
            return;
        }
    }
    // Failed runs and failed swaps meet here; convError, from the child or from the swap, takes
    // precedence over the exit code.
    Port_RemoveTree(part.c_str());
    RefreshConverted(L);
    if (L.convError[0])
        Status(L, "Not converted: %s", L.convError);
    else
        Status(L, "Not converted: the converter stopped (%d) at %s.", code, reported ? L.convName : "the start");
}

void StartDisc(Launcher& L, const char* image, int source)
{
    char* pref = Port_PrefPath();
    if (!pref) {
        Status(L, "No folder to import into: %s", SDL_GetError());
        return;
    }
    SDL_strlcpy(L.importImage, image, sizeof L.importImage);
    // A PC import goes to "pc" under the save folder, "/save/" giving "/save/pc"; otherwise the
    // bare save folder is passed on and ImportDisc hands importDest to the call as its output
    // buffer.
    if (source == PORT_RELEASE_PC)
        SDL_snprintf(L.importDest, sizeof L.importDest, "%spc", pref);
    else
        SDL_strlcpy(L.importDest, pref, sizeof L.importDest);
    SDL_free(pref);
    L.importSource = source;
    L.importDone = 0;
    L.importFiles = 0;
    L.importCancel = 0;
    L.importOk = 0;
    L.importError[0] = '\0';
    // Started last, since ImportDisc reads the fields set above as soon as it runs.
    L.importer = SDL_CreateThread(ImportDisc, "discimport", &L);
    if (!L.importer)
        Status(L, "Could not start the import: %s", SDL_GetError());
}

} // namespace launcher
