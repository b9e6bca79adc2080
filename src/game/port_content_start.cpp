// port_content_start.cpp -- filling the content registry at start-up: the car
// archive's real extent, the mods' and the prototype's entries in the numbers
// file, then the test entries; and the test unlocks that wait for the first
// screen that shows the entries.
#include <SDL3/SDL.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_pack.h"
#include "data_span.h"
#include "file_streaming.h"
#include "fileio.h"
#include "game_settings.h"
#include "iface_script.h"
#include "mods.h"
#include "pack_hooks.h"
#include "port_content.h"
#include "port_content_local.h"
#include "port_proto.h"
#include "sdk_dvd.h"

namespace {

Archive s_archives[2] = {
    {PORT_CONTENT_CAR, DATAPACK_CAR, "FK_Cars", {}, 0},
    {PORT_CONTENT_ITEM, DATAPACK_ITEM, "FK_Items", {}, 0},
};

bool s_initDone;
bool s_unlockDone[PORT_CONTENT_KINDS];

constexpr u32 kMaxTocEntries = 65536;
constexpr u32 kMaxPackId = 1023;
constexpr s32 kMaxTestEntries = 64;

// A signed decimal number at *p, blanks before it skipped, saturating at the
// range of long; false, with *p unmoved, where none can be read.
bool ReadNumber(const char** p, long* out)
{
    const char* s = *p;
    while (*s == ' ' || *s == '\t')
        s++;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    if (*s < '0' || *s > '9')
        return false;
    long v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        v = v > (LONG_MAX - (*s - '0')) / 10 ? LONG_MAX : v * 10 + (*s - '0');
    *out = negative ? -v : v;
    *p = s;
    return true;
}

// The numbers of a list: one comma after each number is skipped; the list
// ends where no number can be read.
template <class Fn> void EachNumber(const char* text, Fn fn)
{
    long n;
    while (ReadNumber(&text, &n)) {
        if (*text == ',')
            text++;
        if (!fn(n))
            return;
    }
}

// A count switch: its decimal value, at most 64; 0 when unset, not a number or below 1.
s32 CountOf(const char* var)
{
    const char* text = Port_Env(var);
    long n = 0;
    if (!text || !ReadNumber(&text, &n) || n < 1)
        return 0;
    return n < kMaxTestEntries ? s32(n) : kMaxTestEntries;
}

void SetName(Archive& a, u32 MCP::*field)
{
    const MCP* mcp = GameSettings_GetMCP();
    const char* name = mcp ? FileStreaming_PackName(mcp->*field) : nullptr;
    if (name && *name)
        snprintf(a.name, sizeof a.name, "%s", name);
}

// Reads the archive's table of contents through the disc layer, in the byte
// order of the copy it opened; false when it cannot be read.
bool ReadToc(Archive& a)
{
    char file[128];
    snprintf(file, sizeof file, "%s.qgc", a.name);
    for (char* c = file; *c; c++)
        *c = *c == '\\' ? '/' : char(SDL_tolower(static_cast<unsigned char>(*c)));
    DVDFileInfo fi;
    if (!DVDOpen(file, &fi))
        return false;
    u32 head[4] = {};
    bool ok = DVDReadPrio(&fi, head, s32(sizeof head), 0, 2) == s32(sizeof head);
    if (ok)
        PortData_TOC(fi.format, head, 4);
    const u32 count = head[3];
    ok = ok && head[0] == PACK_MAGIC0 && head[1] == PACK_MAGIC1 && count <= kMaxTocEntries;
    const u32 need = PACK_ARCHIVE_HEAD + count * u32(sizeof(FileTOCEntry));
    const u32 ask = (need + 31) & ~31u;
    u8* table = ok ? static_cast<u8*>(calloc(ask, 1)) : nullptr;
    ok = table && DVDReadPrio(&fi, table, s32(ask), 0, 2) >= s32(need);
    DVDClose(&fi);
    if (ok) {
        PortData_TOC(fi.format, table, ask / 4);
        for (u32 i = 0; i < count; i++) {
            FileTOCEntry e;
            memcpy(&e, table + PACK_ARCHIVE_HEAD + size_t(i) * sizeof e, sizeof e);
            if (e.type != a.type || e.id > kMaxPackId)
                continue;
            a.has[e.id / 8] |= u8(1u << (e.id % 8));
            if (e.id + 1 > a.maxId)
                a.maxId = e.id + 1;
        }
    }
    free(table);
    return ok;
}

void ReadArchives()
{
    SetName(s_archives[PORT_ARCHIVE_CARS], &MCP::carsPack);
    SetName(s_archives[PORT_ARCHIVE_ITEMS], &MCP::itemsPack);
    for (Archive& a : s_archives)
        if (!ReadToc(a)) {
            memset(a.has, 0, sizeof a.has);
            a.maxId = 0;
            Port_Log("content: %s's TOC can't be read", a.name);
        }
}

// The numbers file: the mods and the prototype bring it up to date, then its
// entries are numbered and registered. Without a place for it, none of that.
void ReadLock()
{
    const char* env = Port_Env("ZOLT_IDS_LOCK");
    char* path = nullptr;
    if (env && *env) {
        path = SDL_strdup(env);
    } else if (char* pref = Port_PrefPath()) {
        if (SDL_asprintf(&path, "%sids.lock", pref) < 0)
            path = nullptr;
        SDL_free(pref);
    }
    if (!path)
        return;
    Port_ModsInit();
    Port_ModsSyncLock(path);
    Port_ProtoSyncLock(path);
    const s32 n = Port_ContentLoadLock(path);
    if (n > 0)
        Port_Log("content: %d entries from %s", n, path);
    SDL_free(path);
}

void TestExtra(s32 kind, const char* word, const char* countVar, const char* thumbVar, s32 firstAlias)
{
    const s32 count = CountOf(countVar);
    const u32 base = Port_ContentBaseCount(kind);
    for (s32 k = 0; k < count; k++) {
        char id[64];
        snprintf(id, sizeof id, "uid://zolt-test-extra-%s-%d", word, k);
        PortContentEntry e = {};
        e.id = id;
        e.number = -1;
        e.alias = s32(u32(firstAlias + k) % base);
        e.suffix = " (test)";
        e.thumbnail = Port_Env(thumbVar);
        const s32 n = Port_ContentRegisterEntry(kind, &e);
        Port_Log("content: test: %s %d is %s, the pack of %s %d", word, n, id, word, e.alias);
    }
}

void TestExtraTracks()
{
    const char* text = Port_Env("ZOLT_TEST_EXTRA_TRACKS");
    if (!text)
        return;
    s32 aliases[kMaxTestEntries];
    s32 count = 0;
    if (strncmp(text, "alias=", 6) == 0) {
        EachNumber(text + 6, [&](long n) {
            aliases[count++] = s32(n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : n);
            return count < kMaxTestEntries;
        });
    } else {
        static const s32 kFirst[5] = {39, 0, 19, 29, 5};
        count = CountOf("ZOLT_TEST_EXTRA_TRACKS");
        for (s32 k = 0; k < count; k++)
            aliases[k] = kFirst[k % 5] + k / 5;
    }
    const u32 base = Port_ContentBaseCount(PORT_CONTENT_TRACK);
    for (s32 k = 0; k < count; k++) {
        if (aliases[k] < 0 || u32(aliases[k]) >= base) {
            Port_Log("content: test: no track %d to alias", aliases[k]);
            continue;
        }
        char id[64];
        snprintf(id, sizeof id, "uid://zolt-test-extra-track-%d", k);
        PortContentEntry e = {};
        e.id = id;
        e.number = -1;
        e.alias = aliases[k];
        e.suffix = " (test)";
        e.thumbnail = Port_Env("ZOLT_TEST_EXTRA_TRACK_THUMB");
        e.world = Port_Env("ZOLT_TEST_EXTRA_TRACK_WORLD");
        const s32 n = Port_ContentRegisterEntry(PORT_CONTENT_TRACK, &e);
        Port_Log("content: test: track %d is %s, the level of track %d", n, id, e.alias);
    }
}

// Pack words are outside input: every record is looked up within the memory
// holding the record that names it.
template <class T> const T* Rd(const void* owner, u32 h, u64 count = 1)
{
    return h && count && count <= 0xFFFFFF ? DataSpan_Word<T>(owner, h, size_t(count)) : nullptr;
}
template <class T> const T* Rd(const void* owner, H32<std::remove_const_t<T>> h, u64 count = 1)
{
    return Rd<T>(owner, h.v, count);
}

} // namespace

const Archive& PortContent_Archive(s32 which) { return s_archives[which == PORT_ARCHIVE_ITEMS ? 1 : 0]; }

bool PortContent_SameArchive(const char* name, const Archive& archive)
{
    return name && Port_NameCmp(Port_BaseName(name), Port_BaseName(archive.name)) == 0;
}

void Port_ContentInit()
{
    if (s_initDone)
        return;
    s_initDone = true;
    ReadArchives();
    Port_ContentSetBaseCount(PORT_CONTENT_CAR, s_archives[PORT_ARCHIVE_CARS].maxId);
    Port_ContentSetBaseCount(PORT_CONTENT_TRACK, 0);
    Port_ContentSetBaseCount(PORT_CONTENT_ITEM, 0);
    ReadLock();
    TestExtra(PORT_CONTENT_CAR, "car", "ZOLT_TEST_EXTRA_CARS", "ZOLT_TEST_EXTRA_CAR_THUMB", 3);
    TestExtra(PORT_CONTENT_ITEM, "item", "ZOLT_TEST_EXTRA_ITEMS", "ZOLT_TEST_EXTRA_ITEM_THUMB", 0);
    TestExtraTracks();
    Port_ProtoInit();
    Port_Log("content: %u cars (%u in %s), %u tracks, %u items", Port_ContentCount(PORT_CONTENT_CAR),
             s_archives[PORT_ARCHIVE_CARS].maxId, s_archives[PORT_ARCHIVE_CARS].name,
             Port_ContentCount(PORT_CONTENT_TRACK), Port_ContentCount(PORT_CONTENT_ITEM));
}

void TestUnlock(s32 kind)
{
    static const struct {
        const char* word;
        const char* var;
        s32 code;
    } kKinds[PORT_CONTENT_KINDS] = {
        {"car", "ZOLT_TEST_UNLOCK_CARS", 100},
        {"track", "ZOLT_TEST_UNLOCK_TRACKS", 101},
        {"item", "ZOLT_TEST_UNLOCK_ITEMS", 102},
    };
    if (kind < 0 || kind >= PORT_CONTENT_KINDS || s_unlockDone[kind])
        return;
    const char* text = Port_Env(kKinds[kind].var);
    if (!text)
        return;
    s_unlockDone[kind] = true;
    EachNumber(text, [&](long n) {
        Port_Log("content: test: unlocking %s %ld", kKinds[kind].word, n);
        // A number past 32 bits names no entry; cut to the argument's width it
        // would name another. The unlock is the run's alone: it neither counts
        // as progress to autosave nor reaches a save.
        if (n >= 0 && u64(n) <= UINT32_MAX) {
            if (GameSettings_GetGameType() == 0)
                Port_ContentTestUnlock(kind, u32(n));
            else
                GameSettings_SetCodeVariable(kKinds[kind].code, u32(n), 1); // the other game keeps no registry
        }
        return true;
    });
}

s32 TestsUnlockByVar(const InterfaceHeader* header, u32 code)
{
    const IfaceObjectDef* objects = header ? Rd<IfaceObjectDef>(header, header->objects, header->numObjects) : nullptr;
    for (u32 i = 0; objects && i < header->numObjects; i++) {
        const IfaceConditionList* list = Rd<IfaceConditionList>(&objects[i], objects[i].conditions);
        const IfaceCondition* conds = list ? Rd<IfaceCondition>(list, list->conds, list->count) : nullptr;
        for (u32 c = 0; conds && c < list->count; c++) {
            if (conds[c].type != 2)
                continue;
            const IfaceCodeVar* var = Rd<IfaceCodeVar>(&conds[c], conds[c].data);
            if (!var || !(var->id == code || (code == 101 && var->id >= 4352 && var->id <= 4607)))
                continue;
            const IfaceVarValue* arg = Rd<IfaceVarValue>(var, var->arg);
            if (arg && arg->isVar)
                return 1;
        }
    }
    return 0;
}
