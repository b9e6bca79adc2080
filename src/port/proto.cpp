// proto.cpp -- the PS2 prototype's settings: mode, folder, "~" names and
// identity, each decided once a run.
#include "proto.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "releases.h"

namespace {

// Indexed by the PORT_PROTO_ values, so the order must match that enum. Port_ProtoModeKey and
// Port_ProtoModeNamed both write its last index, 3, as a literal, so a new mode means changing
// them too.
constexpr const char* kModeKeys[] = {"off", "cars", "added", "replace"};

// A file or folder of the prototype's folder while its identity is made.
struct ProtoName {
    std::string folded; // the relative name lower-cased, '\' turned into '/'
    std::string name;   // the relative name as listed
    bool file;
    u64 size;
};

// One Listing is shared by each level of the recursion in ListEntry; only the Folder changes from
// level to level.
struct Listing {
    PortWalk walk;
    std::vector<ProtoName> names;
    // Set when a subfolder can't be enumerated. The listing still runs on, and Identity then gives
    // "" rather than a hash of part of the files.
    bool failed = false;
};

// One folder being listed: `rel` is its name under the root, with a trailing '/' (empty for the root).
struct Folder {
    Listing* listing;
    std::string rel;
};

// Folds ASCII letters only and leaves other bytes as they are, so the result doesn't depend on the
// locale.
std::string Folded(std::string name)
{
    for (char& c : name)
        c = c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return name;
}

// Calls itself through SDL for each subfolder. SDL hands over `dirname` with its trailing
// separator, so the name is appended directly.
SDL_EnumerationResult SDLCALL ListEntry(void* userdata, const char* dirname, const char* fname)
{
    Folder* f = static_cast<Folder*>(userdata);
    const std::string path = std::string(dirname) + fname;
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(path.c_str(), &info))
        return SDL_ENUM_CONTINUE; // a link to nothing
    const std::string rel = f->rel + fname;
    f->listing->names.push_back({Folded(rel), rel, info.type == SDL_PATHTYPE_FILE, info.size});
    if (info.type == SDL_PATHTYPE_DIRECTORY && Port_WalkEnter(&f->listing->walk, path.c_str())) {
        // In folder "DATA", the file "A.BIN" gets the name "DATA/A.BIN", folded to "data/a.bin".
        Folder sub{f->listing, rel + "/"};
        if (!SDL_EnumerateDirectory(path.c_str(), ListEntry, &sub))
            f->listing->failed = true;
        Port_WalkLeave(&f->listing->walk);
    }
    return SDL_ENUM_CONTINUE;
}

// FNV-1a over the files' folded names and sizes in folded-name order, so the
// same files give the same identity whatever their case and separators.
std::string Identity(const char* root)
{
    Listing listing;
    Folder top{&listing, ""};
    if (!Port_WalkEnter(&listing.walk, root) || !SDL_EnumerateDirectory(root, ListEntry, &top) || listing.failed)
        return "";
    // SDL promises no listing order, hence the sort. Size breaks the tie between names that differ
    // only in case, which a case-sensitive file system allows.
    std::sort(listing.names.begin(), listing.names.end(), [](const ProtoName& a, const ProtoName& b) {
        return a.folded != b.folded ? a.folded < b.folded : a.size < b.size;
    });
    u64 hash = 0xCBF29CE484222325ull;
    auto add = [&hash](u8 byte) { hash = (hash ^ byte) * 0x100000001B3ull; };
    for (const ProtoName& n : listing.names) {
        // Folders count only through the names of their files, so an empty folder doesn't change
        // the identity.
        if (!n.file)
            continue;
        for (char c : n.folded)
            add(u8(c));
        // Low byte first, whatever the host's byte order: size 0x1234 adds 0x34, 0x12 and six zero
        // bytes.
        for (int i = 0; i < 8; i++)
            add(u8(n.size >> (8 * i)));
    }
    char text[17];
    SDL_snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

s32 DecideMode()
{
    const char* env = Port_Env("ZOLT_PROTO");
    // Stays null when the environment decides, and sources.cfg is then not read for the mode.
    // `value` may point into this buffer, so it is freed only after the last log line.
    char* setting = env && *env ? nullptr : Port_ProtoSetting("proto");
    const char* value = env && *env ? env : setting;
    s32 mode = PORT_PROTO_OFF;
    if (value) {
        mode = Port_ProtoModeNamed(value);
        if (mode < 0) {
            Port_Log("prototype: no import mode \"%s\" (off, cars, added, replace); off", value);
            mode = PORT_PROTO_OFF;
        } else if (mode != PORT_PROTO_OFF && !Port_ProtoRoot()) {
            Port_Log("prototype: mode %s, but no prototype imported (ps2beta= in sources.cfg, ZOLT_PROTO_DIR); off",
                     Port_ProtoModeKey(mode));
            mode = PORT_PROTO_OFF;
        }
    }
    SDL_free(setting);
    return mode;
}

} // namespace

s32 Port_ProtoMode()
{
    static const s32 mode = DecideMode();
    return mode;
}

const char* Port_ProtoModeKey(s32 mode) { return mode >= 0 && mode <= 3 ? kModeKeys[mode] : kModeKeys[0]; }

s32 Port_ProtoModeNamed(const char* key)
{
    // A null key ends the loop before the first comparison and falls through to -1.
    for (s32 m = 0; key && m <= 3; m++)
        if (SDL_strcasecmp(key, kModeKeys[m]) == 0)
            return m;
    return -1;
}

const char* Port_ProtoRoot()
{
    // The string is kept for the whole run, so callers must not free it. An empty variable counts
    // as unset.
    static const char* const root = [] {
        const char* env = Port_Env("ZOLT_PROTO_DIR");
        return env && *env ? SDL_strdup(env) : Port_ProtoSetting("ps2beta");
    }();
    return root;
}

char* Port_ProtoSettingIn(const char* text, size_t size, const char* key)
{
    if (!text || !key)
        return nullptr;
    const std::string lead = std::string(key) + "=";
    const char* at = text;
    std::string_view line;
    while (Port_NextConfigLine(&at, text + size, &line)) {
        // For "proto", the line "proto=cars" gives "cars", while a bare "proto=" is passed over
        // and the search goes on.
        if (line.size() > lead.size() && line.substr(0, lead.size()) == lead)
            return SDL_strndup(line.data() + lead.size(), line.size() - lead.size());
    }
    return nullptr;
}

char* Port_ProtoSetting(const char* key)
{
    char* file = PrefFile("sources.cfg");
    size_t size = 0;
    char* text = file ? static_cast<char*>(SDL_LoadFile(file, &size)) : nullptr;
    SDL_free(file);
    // A file that can't be loaded leaves `text` null, which gives null here. The value is a copy,
    // so the text can be freed next.
    char* value = Port_ProtoSettingIn(text, size, key);
    SDL_free(text);
    return value;
}

// The answer points into `name` and lives only as long as it: "//~cars/a" gives "cars/a", and "~"
// alone gives an empty string, not null.
const char* Port_ProtoName(const char* name)
{
    if (!name)
        return nullptr;
    while (*name == '/')
        name++;
    return *name == '~' ? name + 1 : nullptr;
}

const char* Port_ProtoIdentity()
{
    // The first call walks the whole folder; the static string keeps the returned pointer valid
    // afterwards.
    static const std::string identity = [] {
        const char* root = Port_ProtoRoot();
        return root ? Identity(root) : std::string();
    }();
    return identity.c_str();
}
