// mods_content.cpp -- the cars, items and tracks the mods bring: their
// entries in the content numbers file, kept for good once a mod has brought
// them, and the level files the mods' tracks name.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "mods_internal.h"

namespace {

constexpr const char* kSections[] = {"cars", "items", "tracks"};

JsonNode* NewText(const char* text) { return Json_NewString(text); }

bool Same(const JsonNode* a, const JsonNode* b)
{
    if (a->type != b->type)
        return false;
    if (a->type == JSON_STRING)
        return strcmp(a->string, b->string) == 0;
    return a->type == JSON_BOOL && (a->boolean != 0) == (b->boolean != 0);
}

// Every member `key` goes, so a duplicate behind it cannot come forward on
// the next start; true when one was there.
bool Drop(JsonNode* entry, const char* key)
{
    bool any = false;
    while (Json_RemoveMember(entry, key))
        any = true;
    return any;
}

// Sets member `key` to `value` (taken; null: the member goes). A member that
// already holds the value stays where it is; a changed one moves to the end.
bool Set(JsonNode* entry, const char* key, JsonNode* value)
{
    if (!value)
        return Drop(entry, key);
    const JsonNode* now = Json_Get(entry, key);
    if (now && Same(now, value)) {
        Json_Free(value);
        return false;
    }
    Drop(entry, key);
    Json_Append(entry, value, key);
    return true;
}

JsonNode* TextOf(const JsonNode* member, const char* key)
{
    const char* text = Json_GetString(member, key, nullptr);
    return text ? NewText(text) : nullptr;
}

// A track's world: its own pack inside the mod ("@mod\name\path" without the
// pack's extension), else the world it names.
JsonNode* WorldOf(const char* modId, const JsonNode* member)
{
    const char* pack = Json_GetString(member, "worldPack", nullptr);
    if (!pack || !PortMods_SafeName(pack))
        return TextOf(member, "world");
    std::string world = std::string("@mod\\") + (modId + strlen("uid://")) + "\\" + pack;
    // Only the file's own extension goes: a dot in a folder's name stays.
    const size_t dot = world.rfind('.');
    if (dot != std::string::npos && world.find_first_of("/\\", dot) == std::string::npos)
        world.resize(dot);
    for (char& c : world)
        if (c == '/')
            c = '\\';
    return NewText(world.c_str());
}

// The entry of `id` in a section, made when missing or not an object.
JsonNode* EntryOf(JsonNode* section, const char* id, bool* changed)
{
    JsonNode* e = Json_Get(section, id);
    if (e && e->type == JSON_OBJECT)
        return e;
    *changed |= Drop(section, id);
    e = Json_NewObject();
    if (!e)
        return nullptr;
    Json_Append(section, e, id);
    *changed = true;
    return e;
}

JsonNode* SectionOf(JsonNode* root, const char* name)
{
    JsonNode* s = Json_Get(root, name);
    if (s && s->type != JSON_OBJECT) {
        // Not entries at all: the reader takes none from it either.
        Drop(root, name);
        s = nullptr;
    }
    return s ? s : Json_ObjectMember(root, name);
}

const JsonNode* Members(int mod, const char* section)
{
    const Mod* m = PortMods_Entry(mod);
    const JsonNode* s = m ? Json_Get(m->doc, section) : nullptr;
    return s && s->type == JSON_OBJECT ? s : nullptr;
}

int FirstWithId(const char* id)
{
    for (int i = 0; i < Port_ModsCount(); i++)
        if (strcmp(Port_ModsInfo(i)->id, id) == 0)
            return i;
    return -1;
}

// Entries of mods gone, off, or no longer listing them keep their numbers, away.
bool MarkAway(JsonNode* section, const char* name)
{
    bool changed = false;
    for (JsonNode* e = section->child; e; e = e->next) {
        const char* mod = Json_GetString(e, "mod", nullptr);
        if (!mod || !e->key)
            continue;
        const int k = FirstWithId(mod);
        if (k >= 0 && PortMods_On(k) && Json_Get(Members(k, name), e->key))
            continue;
        changed |= Set(e, "active", Json_NewBool(0));
    }
    return changed;
}

struct Brought {
    int mod;
    const JsonNode* member;
};

// What the mods that are on bring in a section, in load order, each id once:
// the last mod to list it (and its last member of that id) wins.
std::vector<Brought> Winners(const char* name)
{
    std::vector<Brought> all;
    for (int i = 0; i < Port_ModsCount(); i++) {
        const JsonNode* members = PortMods_On(i) ? Members(i, name) : nullptr;
        for (const JsonNode* m = members ? members->child : nullptr; m; m = m->next)
            // The numbers file keeps only uid:// ids: any other would be
            // added here and dropped there at every start.
            if (m->key && strncmp(m->key, "uid://", 6) == 0)
                all.push_back({i, m});
    }
    std::vector<Brought> winners;
    std::unordered_set<std::string> taken;
    for (size_t i = all.size(); i-- > 0;)
        if (taken.insert(all[i].member->key).second)
            winners.push_back(all[i]);
    std::reverse(winners.begin(), winners.end());
    return winners;
}

bool Bring(JsonNode* section, const char* name)
{
    bool changed = false;
    for (const Brought& b : Winners(name)) {
        const char* modId = Port_ModsInfo(b.mod)->id;
        const JsonNode* m = b.member;
        JsonNode* e = EntryOf(section, m->key, &changed);
        if (!e)
            continue;
        changed |= Set(e, "alias", TextOf(m, "extends"));
        changed |= Set(e, "name", TextOf(m, "name"));
        changed |= Set(e, "thumbnail", TextOf(m, "thumbnail"));
        changed |= Set(e, "world", WorldOf(modId, m));
        changed |= Set(e, "mod", NewText(modId));
        changed |= Set(e, "unlocked", Json_NewBool(Json_GetBool(m, "unlocked", 0)));
        changed |= Set(e, "active", Json_NewBool(1));
    }
    return changed;
}

bool AnyModEntry(const JsonNode* root)
{
    for (const char* name : kSections) {
        const JsonNode* s = Json_Get(root, name);
        for (const JsonNode* e = s ? s->child : nullptr; e; e = e->next)
            if (Json_GetString(e, "mod", nullptr))
                return true;
    }
    return false;
}

// The file as it stands: null when it is missing (`*missing` set) or not a JSON object.
JsonNode* Load(const char* path, bool* missing)
{
    struct stat st;
    *missing = stat(path, &st) != 0;
    if (*missing)
        return nullptr;
    size_t size = 0;
    void* text = SDL_LoadFile(path, &size);
    JsonNode* root = text ? Json_Parse(static_cast<const char*>(text), size, nullptr, 0) : nullptr;
    SDL_free(text);
    if (root && root->type != JSON_OBJECT) {
        Json_Free(root);
        root = nullptr;
    }
    return root;
}

} // namespace

void Port_ModsSyncLock(const char* path)
{
    if (!path)
        return;
    bool missing = false;
    JsonNode* root = Load(path, &missing);
    if (!root && !missing) {
        Port_Log("mods: %s isn't readable; the mods' entries aren't added to it", path);
        return;
    }
    if (!root) {
        root = Json_NewObject();
        if (!root)
            return;
        Json_Append(root, Json_NewInt(1), "format_version");
    }
    bool changed = false;
    for (const char* name : kSections) {
        JsonNode* section = SectionOf(root, name);
        if (!section)
            continue;
        changed |= MarkAway(section, name);
        changed |= Bring(section, name);
    }
    if (changed && AnyModEntry(root)) {
        JsonWriter w;
        Jw_Init(&w);
        Jw_Node(&w, nullptr, root);
        Jw_Raw(&w, "\n");
        if (PortMods_WriteWhole(path, w))
            Port_Log("mods: %s brought up to date with the mods' entries", path);
        Jw_Free(&w);
    }
    Json_Free(root);
}

char* Port_ModsTrackLevel(const char* trackId)
{
    if (!trackId)
        return nullptr;
    for (int i = Port_ModsCount(); i-- > 0;) {
        const char* level = PortMods_On(i) ? Json_GetString(Json_Get(Members(i, "tracks"), trackId), "level", nullptr)
                                           : nullptr;
        if (!level)
            continue;
        const Mod* m = PortMods_Entry(i);
        if (PortMods_SafeName(level)) {
            char* path = nullptr;
            return SDL_asprintf(&path, "%s%s", m->dir, level) < 0 ? nullptr : path;
        }
        PortMods_Report("%s: track %s: level %s isn't a file in the mod", m->info.name, trackId, level);
    }
    return nullptr;
}
