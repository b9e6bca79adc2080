// mods_files.cpp -- what mods bring whole: the pack files that "@mod" paths
// name, and the music tracks that stand for a pack's song; and the pack links
// every section of a manifest keys its members by.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "mods_internal.h"
#include "port_services.h"

namespace {

// Turns names in a pack's terms into files that enabled mods bring. Port_ModsResolveFile takes an
// "@mod" path, picks the mod by its id and probes the disk for each known ending. Port_ModsMusic
// walks the mods' manifests, uses PortMods_PackLink to find the member for a song and has
// MusicElement turn it into tracks. Both read the shared mod list and hand back SDL-allocated
// memory: one string to free, or an array for Port_ModsMusicFree.
const char* const kTypeNames[] = {"car",   "interface",     "item",     "link",  "world", "collision",
                                  "world_texture", "geometry", "share", "audio", "music"};

bool Sep(char c) { return c == '/' || c == '\\'; }

bool RegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The id without "uid://".
const char* ModName(const Mod& m) { return m.info.id + 6; }

bool EndsNoCase(const std::string& s, const char* tail)
{
    const size_t n = strlen(tail);
    return s.size() > n && SDL_strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

} // namespace

const char* PortMods_PackLink(const char* key, const char* archive, u32 type, u32 id)
{
    if (!key || !archive || type >= SDL_arraysize(kTypeNames) || strncmp(key, "base://", 7) != 0)
        return nullptr;
    const char* p = key + 7;
    const size_t n = strlen(archive);
    // Equal over n characters means p[n] is at worst the terminator; demanding "/" there keeps
    // archive "pack" from matching "pack2/".
    if (SDL_strncasecmp(p, archive, n) != 0 || p[n] != '/')
        return nullptr;
    p += n + 1;
    const size_t t = strlen(kTypeNames[type]);
    if (strncmp(p, kTypeNames[type], t) != 0 || p[t] != '_')
        return nullptr;
    p += t + 1;
    // This also separates types that share a beginning: "world_texture_3" passes the test for
    // "world_", but is refused here at the "t".
    if (*p < '0' || *p > '9')
        return nullptr;
    u64 v = 0;
    // The limit is tested at each digit, so v can't wrap and 4294967296 never passes for id 0.
    // Leading zeros are accepted: "item_007" is id 7.
    for (; *p >= '0' && *p <= '9'; p++)
        if ((v = v * 10 + u64(*p - '0')) > 0xFFFFFFFFull)
            return nullptr;
    if (v != id || (*p && *p != '/'))
        return nullptr;
    return *p ? p + 1 : p;
}

char* Port_ModsResolveFile(const char* name, int* format)
{
    if (!name)
        return nullptr;
    while (Sep(*name))
        name++;
    if (strncmp(name, "@mod", 4) != 0 || !Sep(name[4]))
        return nullptr;
    const char* modName = name + 5;
    const char* end = modName;
    while (*end && !Sep(*end))
        end++;
    if (!*end || end - modName > 63)
        return nullptr;
    const std::string wanted(modName, size_t(end - modName));
    std::string rest = end + 1;
    // Must come before PortMods_SafeName, which refuses any backslash.
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    // The loop below adds the endings itself, so "art/x.qgc" is probed as "art/x" and may be
    // answered by "art/x.qpc".
    if (EndsNoCase(rest, ".qgc"))
        rest.resize(rest.size() - 4);
    if (!PortMods_SafeName(rest.c_str()))
        return nullptr;
    static const char* const kEndings[] = {".qgc", ".qpc", ".qps"};
    // The first enabled mod in load order that has the file wins; one of that name without it
    // doesn't stop the search.
    for (int i = 0; i < Port_ModsCount(); i++) {
        const Mod* m = PortMods_Entry(i);
        if (!PortMods_On(i) || wanted != ModName(*m))
            continue;
        // The order of kEndings is both the preference and the format number reported, 0 to 2.
        for (int k = 0; k < 3; k++) {
            const std::string path = std::string(m->dir) + rest + kEndings[k];
            if (RegularFile(path)) {
                if (format)
                    *format = k;
                return SDL_strdup(path.c_str());
            }
        }
    }
    return nullptr;
}

namespace {

// A music element's entries, intro first; false when it is not a usable one.
bool MusicElement(const Mod& m, const JsonNode* e, std::vector<PortModMusic>& out)
{
    const char* file = nullptr;
    const char* intro = nullptr;
    if (e->type == JSON_STRING) {
        file = e->string;
    } else if (e->type == JSON_OBJECT) {
        file = Json_GetString(e, "file", nullptr);
        intro = Json_GetString(e, "intro", nullptr);
    }
    // Any other JSON type leaves file null and is refused here. A bad intro refuses the whole
    // element, not just the intro.
    if (!file || !PortMods_SafeName(file) || (intro && !PortMods_SafeName(intro)))
        return false;
    PortModMusic t{nullptr, -1, -1, 1, 1.0f, 0};
    if (e->type == JSON_OBJECT) {
        const JsonNode* v = Json_Get(e, "loopStart");
        // The bound lies just under 2^63, so the cast stays in s64's range; a NaN fails the
        // comparisons and keeps -1.
        if (v && v->type == JSON_NUMBER && v->number >= 0 && v->number < 9.2e18)
            t.loopStart = s64(v->number);
        v = Json_Get(e, "loopEnd");
        if (v && v->type == JSON_NUMBER && v->number > 0 && v->number < 9.2e18)
            t.loopEnd = s64(v->number);
        v = Json_Get(e, "loop");
        if (v && v->type == JSON_BOOL && !v->boolean)
            t.loop = 0;
        v = Json_Get(e, "volume");
        // NaN passes both range tests and is caught by comparing unequal to itself, giving 0; 7
        // becomes 4.
        if (v && v->type == JSON_NUMBER)
            t.volume = v->number > 4 ? 4.0f : v->number < 0 || v->number != v->number ? 0.0f : float(v->number);
    }
    if (SDL_asprintf(&t.path, "%s%s", m.dir, file) < 0)
        return true; // dropped without a line: the paths could not be made
    if (intro) {
        PortModMusic in{nullptr, -1, -1, 0, t.volume, 1};
        // The main track isn't in the list yet, so its path must be freed here; neither track is
        // added.
        if (SDL_asprintf(&in.path, "%s%s", m.dir, intro) < 0) {
            SDL_free(t.path);
            return true;
        }
        out.push_back(in);
    }
    out.push_back(t);
    return true;
}

} // namespace

s32 Port_ModsMusic(const char* name, u32 type, u32 id, PortModMusic** tracks)
{
    *tracks = nullptr;
    if (!name || !Port_ModsActive())
        return 0;
    // Backwards, so the mod latest in load order decides.
    for (int i = Port_ModsCount() - 1; i >= 0; i--) {
        if (!PortMods_On(i))
            continue;
        const Mod& m = *PortMods_Entry(i);
        const JsonNode* music = Json_Get(m.doc, "music");
        if (!music || music->type != JSON_OBJECT)
            continue;
        for (const JsonNode* member = music->child; member; member = member->next) {
            const char* rest = PortMods_PackLink(member->key, name, type, id);
            if (!rest || (*rest && strcmp(rest, "song/0") != 0))
                continue;
            // This member decides, whatever it yields.
            std::vector<PortModMusic> out;
            const bool array = member->type == JSON_ARRAY;
            // A single element runs once: stepping to its next would wander into the manifest's
            // other members.
            for (const JsonNode* e = array ? member->child : member; e; e = array ? e->next : nullptr)
                if (!MusicElement(m, e, out))
                    PortMods_Report("%s: music %s: not a file of the mod", m.info.name, member->key);
            // Earlier mods aren't asked, even when every element was refused.
            if (out.empty())
                return 0;
            auto* a = static_cast<PortModMusic*>(SDL_malloc(out.size() * sizeof(PortModMusic)));
            if (!a) {
                for (PortModMusic& t : out)
                    SDL_free(t.path);
                return 0;
            }
            // The path pointers now belong to the array; the vector's end doesn't free them.
            memcpy(a, out.data(), out.size() * sizeof(PortModMusic));
            *tracks = a;
            return s32(out.size());
        }
    }
    return 0;
}

void Port_ModsMusicFree(PortModMusic* tracks, s32 n)
{
    if (!tracks)
        return;
    for (s32 i = 0; i < n; i++)
        SDL_free(tracks[i].path);
    SDL_free(tracks);
}
