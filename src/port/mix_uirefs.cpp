// mix_uirefs.cpp -- the share-pack textures that interfaces show: the list a
// build or scan run collects, uirefs.txt in the mix's cache folder, and the
// `--mix-scan` child run that makes the file when a played mix lacks it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mix.h"
#include "port_services.h"
#include "releases.h"

namespace {

// Keeps the list of share-pack textures that interfaces show, and its file form uirefs.txt.
// Port_MixUiRefsLoad reads the file for a played mix; if that fails it runs the program again with
// --mix-scan, waits, and reads once more. Lines read from the file enter through PortMix_AddUiRef,
// which merges duplicates, and are looked up with PortMix_FindUiRef. The list is one growing array
// without a lock, so adding can move it and leave earlier pointers dangling.
PortMixUiRef* s_uiRefs;
u32 s_numUiRefs, s_capUiRefs;
int s_collect;

constexpr const char* kFile = "uirefs.txt";

// The references read; -1 for a missing file, one of another build, or a count that does not hold.
int UiRefsRead()
{
    char* path = PortMix_CachePath(kFile);
    size_t size = 0;
    char* text = path ? static_cast<char*>(SDL_LoadFile(path, &size)) : nullptr;
    SDL_free(path);
    if (!text)
        return -1;
    if (!PortMix_OfThisBuild(text, size)) {
        SDL_free(text);
        return -1;
    }
    // A file without a count line keeps -1, which no number of lines read can equal.
    long long count = -1;
    int read = 0;
    const char* at = text;
    std::string_view line;
    while (Port_NextConfigLine(&at, text + size, &line)) {
        const std::string l(line);
        char archive[16];
        unsigned id, index, what;
        char tail;
        // The sscanf width of 15 leaves room for the zero in archive[16]. The final %c catches
        // anything after the last number: "ref menu 7 2 1" converts four fields and can pass, "ref
        // menu 7 2 1 x" converts five and is skipped.
        if (l.compare(0, 6, "count=") == 0) {
            char* end = nullptr;
            count = strtoll(l.c_str() + 6, &end, 10);
            // The whole rest of the line must be the number, so "count=12x" counts as no count.
            if (end == l.c_str() + 6 || *end)
                count = -1;
        } else if (sscanf(l.c_str(), "ref %15s %u %u %u%c", archive, &id, &index, &what, &tail) == 4 &&
                   index <= 0xFFFF && what >= PORTMIX_UI_ART && what <= PORTMIX_UI_GEOMETRY) {
            // Lines are counted, not list entries, because the list may merge two of them.
            PortMix_AddUiRef(archive, id, index, u8(what));
            read++;
        }
    }
    SDL_free(text);
    // Catches a file cut short: "count=3" followed by two good lines gives -1.
    return count == read ? read : -1;
}

// An archive name that stays inside the cache folder as a file name.
bool PlainName(const char* name)
{
    // Refuses path separators, a drive colon and "..", since the name becomes part of a path that
    // gets deleted.
    return name[0] && !strpbrk(name, "/\\:") && !strstr(name, "..");
}

// Packs cached before the list existed were mixed without it: they go, unless the folder is a finished build.
void DropCachedWithoutList()
{
    char* cfgPath = PortMix_CachePath("built.cfg");
    size_t size = 0;
    char* cfg = cfgPath ? static_cast<char*>(SDL_LoadFile(cfgPath, &size)) : nullptr;
    SDL_free(cfgPath);
    // Port_MixBuildFinish writes built.cfg, so a matching one marks a finished build, whose packs
    // stay.
    const bool built = cfg && PortMix_OfThisBuild(cfg, size);
    SDL_free(cfg);
    if (built)
        return;
    for (u32 i = 0; i < s_numUiRefs; i++) {
        // An archive usually has several references; its file is handled at the first one only,
        // compared without case.
        bool first = true;
        for (u32 j = 0; j < i && first; j++)
            first = SDL_strcasecmp(s_uiRefs[j].archive, s_uiRefs[i].archive) != 0;
        if (!first || !PlainName(s_uiRefs[i].archive))
            continue;
        std::string file = std::string(s_uiRefs[i].archive) + ".qdl";
        // Cached packs are looked for in lower case, so "Menu" becomes "menu.qdl", which matters
        // where file names are case-sensitive.
        for (char& c : file)
            c = char(SDL_tolower(static_cast<unsigned char>(c)));
        char* path = PortMix_CachePath(file.c_str());
        if (path && Port_IsRegularFile(path) && remove(path) == 0)
            Port_Log("mix: %s was cached without the list: mixed again", path);
        SDL_free(path);
    }
}

} // namespace

// Geometry is kept apart from the rest: one texture can have a geometry entry and, beside it, one
// for art or font. A linear search; the pointer holds until the list next grows.
const PortMixUiRef* PortMix_FindUiRef(const char* archive, u32 id, u32 index, int geom)
{
    for (u32 i = 0; i < s_numUiRefs; i++) {
        const PortMixUiRef& r = s_uiRefs[i];
        if (r.id == id && r.index == index && (r.what == PORTMIX_UI_GEOMETRY) == (geom != 0) &&
            SDL_strcasecmp(r.archive, archive) == 0)
            return &r;
    }
    return nullptr;
}

void PortMix_AddUiRef(const char* archive, u32 id, u32 index, u8 what)
{
    // The entry stores the index in 16 bits, so a larger one would wrap onto another texture.
    if (!archive || index > 0xFFFF)
        return;
    if (const PortMixUiRef* had = PortMix_FindUiRef(archive, id, index, what == PORTMIX_UI_GEOMETRY)) {
        // Art outranks font: a font entry is raised to art when the same texture turns up as art,
        // and an art entry is not lowered again.
        if (what == PORTMIX_UI_ART && had->what == PORTMIX_UI_FONT)
            const_cast<PortMixUiRef*>(had)->what = PORTMIX_UI_ART;
        return;
    }
    if (s_numUiRefs == s_capUiRefs) {
        // Grows from 0 to 64, 192, 448 and so on; the 64 gets it off zero.
        const u32 cap = s_capUiRefs * 2 + 64;
        // The result goes to a separate pointer, so the old list survives when the allocation
        // fails.
        void* grown = SDL_realloc(s_uiRefs, size_t(cap) * sizeof(PortMixUiRef));
        if (!grown)
            return; // a list that cannot grow drops the reference
        s_uiRefs = static_cast<PortMixUiRef*>(grown);
        s_capUiRefs = cap;
    }
    PortMixUiRef& r = s_uiRefs[s_numUiRefs++];
    SDL_zero(r);
    SDL_strlcpy(r.archive, archive, sizeof r.archive);
    r.id = id;
    r.index = u16(index);
    r.what = what;
}

const PortMixUiRef* PortMix_UiRefs(u32* count)
{
    *count = s_numUiRefs;
    return s_uiRefs;
}

int PortMix_Collecting() { return s_collect; }
void PortMix_SetCollecting(int on) { s_collect = on ? 1 : 0; }

// Saves the list it is given, not the one kept here. It writes to a ".part" file and renames it,
// so a reader does not meet half a list under the real name.
int Port_MixUiRefsSave(const PortMixUiRef* refs, u32 count)
{
    char* dir = PortMix_CacheFolder();
    char* path = PortMix_CachePath(kFile);
    if (!dir || !path) {
        SDL_free(dir);
        SDL_free(path);
        return 0;
    }
    SDL_CreateDirectory(dir);
    SDL_free(dir);
    const std::string part = std::string(path) + ".part";
    u32 v, c, s;
    Qdl_Stamp(&v, &c, &s);
    bool ok = false;
    if (FILE* f = fopen(part.c_str(), "wb")) {
        fprintf(f, "stamp=%08x\nqdl=%u.%u.%u\ncount=%u\n", Port_MixStamp(), v, c, s, count);
        // Cut to 15 characters to match what UiRefsRead accepts.
        for (u32 i = 0; i < count; i++)
            fprintf(f, "ref %.15s %u %u %u\n", refs[i].archive, refs[i].id, refs[i].index, refs[i].what);
        ok = !ferror(f);
        // fclose comes first in the expression so that the file is closed even after a write
        // error.
        ok = fclose(f) == 0 && ok;
        ok = ok && rename(part.c_str(), path) == 0;
    }
    if (!ok) {
        Port_Log("mix: could not write %s: %s", path, strerror(errno));
        remove(part.c_str());
    }
    SDL_free(path);
    return ok ? 1 : 0;
}

// Returns 1 when the list is ready and 0 when the mix has to do without it. It blocks until the
// scan ends, which can take a while.
int Port_MixUiRefsLoad(const char* program, const char* recipe)
{
    if (!Port_MixActive() || Port_MixBuilding())
        return 0;
    int n = UiRefsRead();
    if (n >= 0) {
        Port_Log("mix: %d textures of share packs shown by other packs' interfaces (%s)", n, kFile);
        return 1;
    }
    if (!program || !recipe) {
        Port_Log("mix: no %s, and no program to make it: shared interface textures follow the \"best\" rule", kFile);
        return 0;
    }
    const u64 start = SDL_GetTicks();
    const char* args[] = {program, "--mix-scan", recipe, nullptr};
    // A copy of this process's environment, so the changes below reach the child alone.
    SDL_Environment* env = SDL_CreateEnvironment(true);
    SDL_Process* child = nullptr;
    if (env) {
        SDL_SetEnvironmentVariable(env, "ZOLT_NO_DIALOG", "1", true);
        // Removed so that the child does not take over these settings from the run that starts it.
        for (const char* drop : {"ZOLT_DUMP", "ZOLT_START", "ZOLT_MIX", "ZOLT_MIX_BUILD"})
            SDL_UnsetEnvironmentVariable(env, drop);
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, args);
        SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ENVIRONMENT_POINTER, env);
        SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
        SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_NULL);
        // Standard output is dropped, while error output stays joined to this process so the
        // child's messages can be seen.
        SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_INHERITED);
        child = SDL_CreateProcessWithProperties(props);
        SDL_DestroyProperties(props);
        SDL_DestroyEnvironment(env);
    }
    if (!child) {
        Port_Log("mix: could not start %s --mix-scan: %s", program, SDL_GetError());
        return 0;
    }
    int status = -1;
    if (!SDL_WaitProcess(child, true, &status))
        status = -1;
    SDL_DestroyProcess(child);
    // A clean exit is not enough: the file must also read back with this mix's stamp, so the child
    // has to arrive at the same one.
    if (status == 0 && (n = UiRefsRead()) >= 0) {
        Port_Log("mix: %d textures of share packs shown by other packs' interfaces (--mix-scan, %u ms)", n,
                 unsigned(SDL_GetTicks() - start));
        DropCachedWithoutList();
        return 1;
    }
    Port_Log("mix: --mix-scan failed (%d): shared interface textures follow the \"best\" rule", status);
    return 0;
}
