// mix.cpp -- mixed-build recipes: reading one into the mix record, matching
// names against its rules, the release order a file is opened in, the verdict
// for one asset, and the accessors the rest of the program asks.
#include "mix.h"

#include <cstdio>
#include <cstring>

#include "jsonc.h"
#include "port_services.h"
#include "proto.h"
#include "releases.h"

namespace {

// The one mix record that the functions below share. Reading a recipe fills in its name, look,
// interface, press-start text and rules; on, root and order keep their cleared values until they
// are set through PortMix_State.
MixState s_mix;

// Gives the index of the key in kReleaseKeys, ignoring case, or -1 for null or an unknown key. The
// same index selects the entry in s_mix.root and s_mix.donor.
int RelNamed(const char* key)
{
    // A recipe names the three retail releases only, by their release keys.
    for (int r = 0; r < 3; r++)
        if (key && SDL_strcasecmp(key, kReleaseKeys[r]) == 0)
            return r;
    return -1;
}

void FreeRules(MixRules* rules)
{
    for (s32 i = 0; rules->rule && i < rules->count; i++)
        SDL_free(rules->rule[i].match);
    SDL_free(rules->rule);
    *rules = MixRules{};
}

// One list of rules; false with the sentence in `err`.
bool ReadRules(const JsonNode* list, const char* key, MixRules* out, char* err, u32 errSize)
{
    // The extra element keeps the request above zero when the list is empty.
    out->rule = static_cast<MixRule*>(SDL_calloc(size_t(list->count) + 1, sizeof(MixRule)));
    if (!out->rule) {
        SDL_snprintf(err, errSize, "out of memory");
        return false;
    }
    int n = 0;
    for (const JsonNode* e = list->child; e; e = e->next) {
        n++;
        const JsonNode* match = Json_Get(e, "match");
        const JsonNode* from = Json_Get(e, "from");
        if (!match || match->type != JSON_STRING || !from) {
            SDL_snprintf(err, errSize, "\"%s\" rule %d needs \"match\" and \"from\"", key, n);
            // Rules read before the bad one stay in `out`; PortMix_ReadRecipe frees them through
            // PortMix_Clear.
            return false;
        }
        MixRule r{};
        bool ok = true;
        if (from->type == JSON_STRING) {
            if (SDL_strcasecmp(from->string, "base") == 0)
                r.kind = MIX_BASE;
            else if (SDL_strcasecmp(from->string, "best") == 0)
                r.kind = MIX_BEST;
            else if (SDL_strcasecmp(from->string, "interface") == 0)
                r.kind = MIX_INTERFACE;
            else if ((r.from[0] = RelNamed(from->string)) >= 0)
                r.kind = 1;
            else
                ok = false;
        } else if (from->type == JSON_ARRAY && from->count <= 3) {
            // A positive kind is the number of entries in from, kept in the order written: ["pc",
            // "gc"] gives kind 2 with pc first. The limit of three on the list bounds the index.
            for (const JsonNode* f = from->child; f && ok; f = f->next) {
                const int rel = f->type == JSON_STRING ? RelNamed(f->string) : -1;
                if (rel < 0)
                    ok = false;
                else
                    r.from[r.kind++] = rel;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            SDL_snprintf(err, errSize,
                         "\"%s\" rule %d: \"from\" is a release (gc, pc, ps2), a list of them, \"base\", \"best\" or "
                         "\"interface\"",
                         key, n);
            return false;
        }
        // The rule needs its own copy because the JSON document is freed before the rules are
        // used; FreeRules releases it.
        r.match = SDL_strdup(match->string);
        if (!r.match) {
            SDL_snprintf(err, errSize, "out of memory");
            return false;
        }
        // The count rises only once the rule is complete, so FreeRules never meets a half-made
        // one.
        out->rule[out->count++] = r;
    }
    return true;
}

// The first match in recipe order wins, so a rule for "*" placed ahead of one for "ui*" hides the
// latter.
const MixRule* FirstMatch(const MixRules& rules, const char* name)
{
    for (s32 i = 0; i < rules.count; i++)
        if (PortMix_Glob(rules.rule[i].match, name))
            return &rules.rule[i];
    return nullptr;
}

// The releases of a naming rule that are in the mix, else the recipe's order.
int Available(const MixRule* rule, s32* order)
{
    // Named releases without a root are dropped. If none remains the result is 0, with no fallback
    // to the recipe's order here.
    if (rule && rule->kind >= 1) {
        int n = 0;
        for (s32 i = 0; i < rule->kind && i < 3; i++)
            if (s_mix.root[rule->from[i]])
                order[n++] = rule->from[i];
        return n;
    }
    for (int i = 0; i < s_mix.numOrder; i++)
        order[i] = s_mix.order[i];
    return s_mix.numOrder;
}

} // namespace

MixState& PortMix_State() { return s_mix; }

// The pattern must cover the whole name, ignoring case. For "a*bc" against "abbc", the star first
// takes nothing, "bc" fails at the second b, the star then takes one b, and the rest matches.
bool PortMix_Glob(const char* pat, const char* s)
{
    // One back-track point is enough: a later star supersedes an earlier one,
    // since whatever the earlier star would have taken the later can take.
    const char* starP = nullptr;
    const char* starS = nullptr;
    while (*s) {
        if (*pat == '*') {
            while (*pat == '*')
                pat++;
            if (!*pat)
                return true;
            starP = pat;
            starS = s;
        } else if (*pat && (*pat == '?' || SDL_tolower(static_cast<unsigned char>(*pat)) ==
                                               SDL_tolower(static_cast<unsigned char>(*s)))) {
            pat++;
            s++;
        } else if (starP) {
            // Let the last star take one more character and retry the pattern just after it.
            pat = starP;
            s = ++starS;
        } else {
            return false;
        }
    }
    // Stars left over can match nothing; any other pattern character left means the name was too
    // short.
    while (*pat == '*')
        pat++;
    return !*pat;
}

// Returns 1 with the rules in s_mix and the wanted releases in `listed`, or 0 with a sentence in
// `err` and a cleared record. The previous recipe is dropped even when the new one fails.
int PortMix_ReadRecipe(const char* text, size_t size, const char* label, int builtin, int listed[3], int* numListed,
                       char* err, u32 errSize)
{
    PortMix_Clear();
    *numListed = 0;
    char perr[256] = "";
    JsonNode* doc = Json_Parse(text, size, perr, sizeof perr);
    if (!doc || doc->type != JSON_OBJECT) {
        SDL_snprintf(err, errSize, "the recipe %s: %s", label, perr[0] ? perr : "not an object");
        Json_Free(doc);
        return 0;
    }
    bool ok = true;
    SDL_strlcpy(s_mix.name, Json_GetString(doc, "name", "mix"), sizeof s_mix.name);
    for (char* c = s_mix.name; *c; c++)
        if (!SDL_isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-')
            *c = '_';
    // Any value but "pc" selects the GC look, without an error.
    s_mix.lookGC = SDL_strcasecmp(Json_GetString(doc, "look", "gc"), "pc") == 0 ? 0 : 1;
    SDL_strlcpy(s_mix.pressStart, Json_GetString(doc, "press_start", ""), sizeof s_mix.pressStart);

    // For a built-in recipe the user's setting, when there is one, replaces the recipe's
    // "interface", which is then not checked at all.
    char* chosen = builtin ? Port_ProtoSetting("interface") : nullptr;
    if (chosen) {
        s_mix.iface = Port_MixInterfaceSetting(chosen, 1);
    } else {
        const char* iface = Json_GetString(doc, "interface", "gc");
        if (SDL_strcasecmp(iface, "ps2") == 0)
            s_mix.iface = 2;
        else if (SDL_strcasecmp(iface, "gc") == 0)
            s_mix.iface = 0;
        else {
            SDL_snprintf(err, errSize, "the recipe %s: \"interface\" is \"gc\" (yellow) or \"ps2\" (silver)", label);
            ok = false;
        }
    }
    SDL_free(chosen);

    const JsonNode* rels = Json_Get(doc, "releases");
    if (ok && rels && rels->type == JSON_ARRAY) {
        for (const JsonNode* e = rels->child; e && ok; e = e->next) {
            const int rel = e->type == JSON_STRING ? RelNamed(e->string) : -1;
            if (rel < 0) {
                SDL_snprintf(err, errSize, "the recipe %s: \"releases\" lists gc, pc and ps2", label);
                ok = false;
                break;
            }
            // Repeats are dropped, which also keeps `listed` within its three entries: gc, pc, gc
            // becomes gc, pc.
            bool seen = false;
            for (int i = 0; i < *numListed; i++)
                seen = seen || listed[i] == rel;
            if (!seen)
                listed[(*numListed)++] = rel;
        }
    } else if (ok) {
        // A "releases" entry that is absent or not an array means all three.
        for (int r = 0; r < 3; r++)
            listed[(*numListed)++] = r;
    }

    struct List {
        const char* key;
        MixRules* rules;
    };
    const List lists[] = {{"base", &s_mix.base}, {"assets", &s_mix.assets}, {"files", &s_mix.files}};
    for (const List& l : lists) {
        // After a failure the remaining lists are skipped, so `err` keeps the first error.
        const JsonNode* list = ok ? Json_Get(doc, l.key) : nullptr;
        if (!list)
            continue;
        if (list->type != JSON_ARRAY) {
            SDL_snprintf(err, errSize, "\"%s\" is not a list", l.key);
            ok = false;
        } else {
            ok = ReadRules(list, l.key, l.rules, err, errSize);
        }
    }
    Json_Free(doc);
    if (!ok) {
        PortMix_Clear();
        *numListed = 0;
    }
    return ok ? 1 : 0;
}

void PortMix_Clear()
{
    // Everything owned is released before the record is overwritten, since the reset loses the
    // pointers.
    Port_MixManifestClose();
    FreeRules(&s_mix.base);
    FreeRules(&s_mix.assets);
    FreeRules(&s_mix.files);
    for (int r = 0; r < 3; r++) {
        SDL_free(s_mix.root[r]);
        if (s_mix.donor[r].io)
            SDL_CloseIO(s_mix.donor[r].io);
        SDL_free(s_mix.donor[r].name);
    }
    s_mix = MixState{};
}

// One run of 32-bit FNV-1a, starting from the caller's h. Passing the result back in continues the
// hash, so "a" then "b" equals "ab" in one call.
u32 PortMix_Fnv(u32 h, const void* data, size_t size)
{
    const u8* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

s32 Port_MixActive() { return s_mix.on; }
int Port_MixBuilding() { return s_mix.on && s_mix.building; }
const char* Port_MixCacheName() { return s_mix.cacheName; }
u32 Port_MixStamp() { return s_mix.stamp; }
BOOL Port_MixLookGC() { return s_mix.lookGC; }
const char* Port_MixName() { return s_mix.name; }
int Port_MixInterface() { return s_mix.iface; }
const char* Port_MixPressStart() { return s_mix.on && s_mix.pressStart[0] ? s_mix.pressStart : nullptr; }
int Port_MixProtoReplace() { return !s_mix.on && Port_ProtoMode() == PORT_PROTO_REPLACE; }

const char* Port_MixRoot(s32 release)
{
    if (release >= 0 && release < 3)
        return s_mix.on ? s_mix.root[release] : nullptr;
    // Index 3 stands for the prototype's root, beside the three retail releases; it yields null
    // while a mix is on.
    if (release == 3)
        return Port_MixProtoReplace() ? Port_ProtoRoot() : nullptr;
    return nullptr;
}

// Gives the k-th release to try for a file, or -1 past the end. Releases named by the matching
// rule come first, then the rest of the recipe's order. With order pc, gc, ps2 and a rule naming
// ps2, k = 0, 1, 2 gives ps2, pc, gc, provided ps2 has a root.
s32 Port_MixCandidate(const char* name, s32 k)
{
    if (!s_mix.on || k < 0 || !name)
        return -1;
    const size_t len = strlen(name);
    const MixRule* rule;
    // Packs are matched against the "base" rules by bare name, so "ui/Menu.qgc" is looked up as
    // "Menu". The length test keeps the suffix pointer inside the string.
    if (len > 3 && SDL_strcasecmp(name + len - 4, ".qgc") == 0) {
        const char* stem = name;
        for (const char* p = name; *p; p++)
            if (*p == '/' || *p == '\\')
                stem = p + 1;
        // Never null, as the suffix test has already found a dot after the last separator.
        const char* dot = strrchr(stem, '.');
        char key[96];
        SDL_snprintf(key, sizeof key, "%.*s", static_cast<int>(dot - stem), stem);
        rule = FirstMatch(s_mix.base, key);
    } else {
        // Other files match the "files" rules by path without leading separators; inner ones stay
        // as given.
        while (*name == '/' || *name == '\\')
            name++;
        rule = FirstMatch(s_mix.files, name);
    }
    s32 list[6];
    int n = Available(rule, list);
    for (int i = 0; i < s_mix.numOrder; i++) {
        bool seen = false;
        for (int j = 0; j < n; j++)
            seen = seen || list[j] == s_mix.order[i];
        if (!seen)
            list[n++] = s_mix.order[i];
    }
    return k < n ? list[k] : -1;
}

// A positive result is the number of releases written to `order`. Zero or a negative kind leaves
// `order` without a usable entry, and 0 also covers an id with no rule or a rule whose releases
// are all absent.
s32 Port_MixAssetRule(const char* id, s32* order)
{
    if (s_mix.on) {
        const MixRule* rule = id ? FirstMatch(s_mix.assets, id) : nullptr;
        if (!rule)
            return 0;
        if (rule->kind <= 0)
            return rule->kind;
        return Available(rule, order);
    }
    // Without a mix, prototype replacement answers every id with the prototype's index alone.
    if (Port_ProtoMode() == PORT_PROTO_REPLACE) {
        order[0] = 3;
        return 1;
    }
    return 0;
}

// Ignores case and surrounding blanks, so " PS2 " gives 2. Null counts as empty and, like any
// unknown word, gives 0; `log` decides whether that is reported.
int Port_MixInterfaceSetting(const char* value, int log)
{
    const char* v = value ? value : "";
    while (SDL_isspace(static_cast<unsigned char>(*v)))
        v++;
    size_t n = strlen(v);
    while (n > 0 && SDL_isspace(static_cast<unsigned char>(v[n - 1])))
        n--;
    // Comparing the trimmed length first keeps a longer word such as "ps2x" from passing as "ps2".
    if (n == 3 && SDL_strncasecmp(v, "ps2", 3) == 0)
        return 2;
    if (n == 2 && SDL_strncasecmp(v, "gc", 2) == 0)
        return 0;
    if (log)
        Port_Log("mix: sources.cfg interface=%.*s is neither gc nor ps2: the yellow (GameCube) set", static_cast<int>(n),
                 v);
    return 0;
}
