// port_content.cpp -- the content registry: numbers, ids and live unlock
// bytes of cars, tracks and items, and the kept unlocks of a save slot.
#include "port_content.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jsonc.h"

namespace {

// Numbers the content of each kind in one row: retail entries first, then further base entries,
// then registered ones in the order they were appended. Registering copies an entry's texts into
// the kind's array and grows the live unlock bytes to match; the query functions turn a number
// back into an entry, or an id into a number. Retail bytes are mirrored to the game's own arrays
// when set, while those past them go to and from a JSON object kept with a save. The base count
// has to be settled before the first registration, because registered numbers start right after
// it. All of this is file-wide state that Port_ContentReset clears.
struct Registered {
    char* id; // empty for a placeholder
    s32 alias;
    s8 def;
    char* name;
    char* suffix;
    char* thumbnail;
    char* world;
    char* data;
    s8 reserved;
};

// One row of numbers per kind. With 33 retail cars, a base of 40 and 2 registered, 0 to 32 are
// retail, 33 to 39 are base only, and 40 and 41 are reg[0] and reg[1].
struct Kind {
    const char* pattern;
    const char* section;
    u32 retail;
    u32 base;
    u32 numReg;
    Registered* reg;
    u32 regCap;
    // Owned here and indexed by content number. Its size can lag behind the count until Grow
    // succeeds, so indexes are checked against liveSize, not the count.
    s8* live;
    u32 liveSize;
    s8* view;  // the game's own bytes of the retail entries; not ours
    // A copy of the live bytes from the retail count on: stash[0] belongs to number `retail`, not
    // to number 0.
    s8* stash;
    u32 stashSize;
};

// The rows stand in the order of the kind constants, since KindOf and the loops below use the kind
// as the index.
Kind s_kinds[PORT_CONTENT_KINDS] = {
    {"base://FK_Cars/car_", "cars", 33, 33, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0},
    {"base://mcp/track/", "tracks", 57, 57, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0},
    {"base://mcp/item/", "items", 12, 12, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0},
};

s32 s_liveSlot = -1;

// Entries a test switch unlocked for this run, with the byte each had before:
// what a save stores for them, so that the player's save never takes them.
struct TestMark {
    s32 kind;
    u32 i;
    s8 before;
};
TestMark* s_testMarks;
u32 s_numTestMarks, s_testMarkCap;

// The pointer is into the growing mark array, so it holds only until a mark is added or the marks
// are forgotten.
const TestMark* MarkOf(s32 kind, u32 i)
{
    for (u32 m = 0; m < s_numTestMarks; m++)
        if (s_testMarks[m].kind == kind && s_testMarks[m].i == i)
            return &s_testMarks[m];
    return nullptr;
}

void ForgetTestMarks()
{
    // Only the marks go; the live bytes keep their test unlocks, which a save would then store as
    // they are.
    free(s_testMarks);
    s_testMarks = nullptr;
    s_numTestMarks = s_testMarkCap = 0;
}

Kind* KindOf(s32 kind) { return kind >= 0 && kind < PORT_CONTENT_KINDS ? &s_kinds[kind] : nullptr; }

u32 BaseOf(const Kind& k) { return k.base > k.retail ? k.base : k.retail; }
u32 CountOf(const Kind& k) { return BaseOf(k) + k.numReg; }

// The registered entry of number i, or null for a base entry or a number past the count.
const Registered* RegOf(const Kind& k, u32 i)
{
    const u32 b = BaseOf(k);
    // The lower bound is tested first because i - b is unsigned and would wrap to a huge number
    // for a base entry.
    return i >= b && i - b < k.numReg ? &k.reg[i - b] : nullptr;
}

// The byte an entry has before anything is loaded: the game's own for a retail entry (0 while no
// array is bound), the registered default for an active entry, and 0 for the rest.
s8 DefaultOf(const Kind& k, u32 i)
{
    if (i < k.retail)
        return k.view ? k.view[i] : 0;
    if (const Registered* r = RegOf(k, i))
        return r->reserved ? 0 : r->def;
    return 0;
}

// The live bytes cover the whole count; a failed reallocation keeps the old
// ones, so reads past them answer 0 and writes past them are dropped.
void Grow(Kind& k)
{
    const u32 n = CountOf(k);
    if (k.liveSize >= n)
        return;
    s8* live = static_cast<s8*>(realloc(k.live, n));
    if (!live) {
        Port_Log("content: out of memory");
        return;
    }
    k.live = live;
    // Only the new tail gets defaults, so registering an entry in mid-run doesn't disturb unlocks
    // already made.
    for (u32 i = k.liveSize; i < n; i++)
        live[i] = DefaultOf(k, i);
    k.liveSize = n;
}

char* CopyText(const char* s) { return s ? strdup(s) : nullptr; }

void FreeEntry(Registered& r)
{
    free(r.id);
    free(r.name);
    free(r.suffix);
    free(r.thumbnail);
    free(r.world);
    free(r.data);
}

// Appends one registered entry; false when memory ran out (nothing appended).
bool Append(Kind& k, const PortContentEntry& e)
{
    // Capacity goes 16, 32, 64 and so on. The array may move here, so a Registered pointer taken
    // earlier is not to be used after an append.
    if (k.numReg == k.regCap) {
        // Room for several at a time: a numbers file may fill a long gap with placeholders.
        const u32 cap = k.regCap ? k.regCap * 2 : 16;
        Registered* reg = static_cast<Registered*>(realloc(k.reg, sizeof(Registered) * cap));
        // realloc leaves the old block alone when it fails, so k.reg and k.regCap still describe a
        // valid array.
        if (!reg)
            return false;
        k.reg = reg;
        k.regCap = cap;
    }
    Registered* reg = k.reg;
    Registered r = {};
    // A missing id becomes an empty text, so r.id is never null in a stored entry and can be
    // compared without a test.
    r.id = CopyText(e.id ? e.id : "");
    r.alias = e.alias;
    r.def = e.def;
    r.reserved = e.reserved;
    r.name = CopyText(e.name);
    r.suffix = CopyText(e.suffix);
    r.thumbnail = CopyText(e.thumbnail);
    r.world = CopyText(e.world);
    r.data = CopyText(e.data);
    // CopyText answers null both for an absent text and for a failed copy; only a null whose
    // source was there means memory ran out.
    if (!r.id || (e.name && !r.name) || (e.suffix && !r.suffix) || (e.thumbnail && !r.thumbnail) ||
        (e.world && !r.world) || (e.data && !r.data)) {
        FreeEntry(r);
        return false;
    }
    // The entry owns copies of all its texts, so the caller may release its own, such as a parsed
    // JSON tree, after registering.
    reg[k.numReg++] = r;
    return true;
}

// Placeholders up to number n; false when memory ran out (those made stay).
bool FillTo(Kind& k, u32 n)
{
    PortContentEntry hole = {};
    hole.alias = -1;
    hole.reserved = 1;
    // Each append raises the count by one. From a count of 60, filling to 63 makes placeholders
    // 60, 61 and 62, and the next append gets 63.
    while (CountOf(k) < n)
        if (!Append(k, hole))
            return false;
    return true;
}

// The number of a base id: the pattern, then a decimal number below the base
// count with no sign, blank, leading zero or tail.
bool BaseNumber(const Kind& k, const char* id, u32* index)
{
    const size_t plen = strlen(k.pattern);
    if (strncmp(id, k.pattern, plen) != 0)
        return false;
    const char* p = id + plen;
    // One spelling per number: "car_7" and "car_0" pass, while "car_07", "car_+7" and a bare
    // "car_" don't.
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] != '\0'))
        return false;
    const u64 base = BaseOf(k);
    u64 v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + u64(*p - '0');
        // Stopping at the base count inside the loop also keeps v small before each
        // multiplication, so a long run of digits can't overflow it.
        if (v >= base)
            return false;
    }
    *index = u32(v);
    return true;
}

} // namespace

u32 Port_ContentCount(s32 kind)
{
    const Kind* k = KindOf(kind);
    return k ? CountOf(*k) : 0;
}

u32 Port_ContentBaseCount(s32 kind)
{
    const Kind* k = KindOf(kind);
    return k ? BaseOf(*k) : 0;
}

u32 Port_ContentRetailCount(s32 kind)
{
    const Kind* k = KindOf(kind);
    return k ? k->retail : 0;
}

s32 Port_ContentReserved(s32 kind, u32 i)
{
    const Kind* k = KindOf(kind);
    const Registered* r = k ? RegOf(*k, i) : nullptr;
    return r && r->reserved ? 1 : 0;
}

void Port_ContentSetBaseCount(s32 kind, u32 n)
{
    Kind* k = KindOf(kind);
    if (!k)
        return;
    // Registered entries are numbered from the base count, so moving it now would renumber them
    // all under the saves and tables that hold their numbers.
    if (k->numReg) {
        Port_Log("content: %s: the count is set before anything is registered", k->section);
        return;
    }
    k->base = n > k->retail ? n : k->retail;
    Grow(*k);
}

// Answers the new entry's number, or -1 when it was refused or memory ran out. An entry that asks
// for a number past the count gets placeholders in front of it.
s32 Port_ContentRegisterEntry(s32 kind, const PortContentEntry* entry)
{
    Kind* k = KindOf(kind);
    if (!k || !entry || !entry->id || !entry->id[0])
        return -1;
    const char* id = entry->id;
    const size_t len = strlen(id);
    // The limit is what lets a buffer of PORT_CONTENT_MAX_ID + 1 bytes hold a registered id whole,
    // as the kept unlocks and the online choice rely on.
    if (len > PORT_CONTENT_MAX_ID) {
        Port_Log("content: %s: an id of %u characters (%.40s...): at most %d; left out", k->section, u32(len), id,
                 int(PORT_CONTENT_MAX_ID));
        return -1;
    }
    if (k->numReg >= PORT_CONTENT_MAX_REGISTERED) {
        Port_Log("content: %s: %s: more than %d registered; left out", k->section, id,
                 int(PORT_CONTENT_MAX_REGISTERED));
        return -1;
    }
    u32 existing;
    // This looks through base ids too, so a registered entry can't take the id of a base one.
    if (Port_ContentIndexOf(kind, id, &existing)) {
        Port_Log("content: %s: %s is already number %u", k->section, id, existing);
        return -1;
    }
    const u32 b = BaseOf(*k);
    // Compared as s64 so that a negative alias, which means none, isn't turned into a large
    // unsigned number and refused.
    if (entry->alias >= s64(b)) {
        Port_Log("content: %s: %s: no base entry %d to use the data of", k->section, id, entry->alias);
        return -1;
    }
    if (entry->number >= 0) {
        const u32 number = u32(entry->number);
        // Everything below the count is taken, placeholders included, so entries that bring their
        // own numbers must be registered in ascending order.
        if (number < CountOf(*k)) {
            Port_Log("content: %s: %s: number %d is taken", k->section, id, entry->number);
            return -1;
        }
        // The number is at least the count here, so the subtraction can't wrap. Without this bound
        // one large number would fill the array with placeholders.
        if (number - b >= PORT_CONTENT_MAX_REGISTERED) {
            Port_Log("content: %s: %s: number %d is more than %d past the base content; left out", k->section, id,
                     entry->number, int(PORT_CONTENT_MAX_REGISTERED));
            return -1;
        }
        if (!FillTo(*k, number))
            return -1;
    }
    if (!Append(*k, *entry))
        return -1;
    Grow(*k);
    return s32(CountOf(*k) - 1);
}

s32 Port_ContentRegister(s32 kind, const char* id, s32 alias, s8 def)
{
    PortContentEntry e = {};
    e.id = id;
    // Zero would ask for number 0, which base content holds; a negative number asks for the next
    // free one.
    e.number = -1;
    e.alias = alias;
    e.def = def;
    return Port_ContentRegisterEntry(kind, &e);
}

s32 Port_ContentIdOf(s32 kind, u32 i, char* buf, u32 size)
{
    const Kind* k = KindOf(kind);
    if (!k || i >= CountOf(*k))
        return 0;
    if (const Registered* r = RegOf(*k, i)) {
        if (r->reserved)
            return 0;
        snprintf(buf, size, "%s", r->id);
    } else {
        snprintf(buf, size, "%s%u", k->pattern, i);
    }
    return 1;
}

s32 Port_ContentIndexOf(s32 kind, const char* id, u32* index)
{
    const Kind* k = KindOf(kind);
    if (!k || !id)
        return 0;
    for (u32 j = 0; j < k->numReg; j++) {
        const Registered& r = k->reg[j];
        // Reserved entries are passed over even when they have an id, so content that is switched
        // off can't be found by it.
        if (!r.reserved && strcmp(r.id, id) == 0) {
            *index = BaseOf(*k) + j;
            return 1;
        }
    }
    return BaseNumber(*k, id, index) ? 1 : 0;
}

// The base number whose data an entry uses; a base entry uses its own. A placeholder answers 0,
// while -1 stands for a registered entry without an alias as well as for a bad number.
s32 Port_ContentDataOf(s32 kind, u32 i)
{
    const Kind* k = KindOf(kind);
    if (!k || i >= CountOf(*k))
        return -1;
    if (const Registered* r = RegOf(*k, i))
        return r->reserved ? 0 : r->alias;
    return s32(i);
}

// Answers 0 for an entry that isn't registered, leaving the outputs untouched, 1 for an active one
// and 2 for a placeholder, whose texts come back null. The texts stay owned by the registry and
// live until the reset.
s32 Port_ContentLook(s32 kind, u32 i, const char** name, const char** suffix, const char** thumbnail)
{
    const Kind* k = KindOf(kind);
    const Registered* r = k ? RegOf(*k, i) : nullptr;
    if (!r)
        return 0;
    const bool shown = !r->reserved;
    if (name)
        *name = shown ? r->name : nullptr;
    if (suffix)
        *suffix = shown ? r->suffix : nullptr;
    if (thumbnail)
        *thumbnail = shown ? r->thumbnail : nullptr;
    return shown ? 1 : 2;
}

// Null when the entry has no link of its own; Port_ContentPackSource then goes by the alias
// instead.
const char* Port_ContentDataLink(s32 kind, u32 i)
{
    const Kind* k = KindOf(kind);
    const Registered* r = k ? RegOf(*k, i) : nullptr;
    return r && !r->reserved ? r->data : nullptr;
}

const char* Port_ContentWorld(s32 kind, u32 i)
{
    const Kind* k = KindOf(kind);
    const Registered* r = k ? RegOf(*k, i) : nullptr;
    return r && !r->reserved ? r->world : nullptr;
}

s8 Port_ContentUnlocked(s32 kind, u32 i)
{
    Kind* k = KindOf(kind);
    if (!k || i >= CountOf(*k) || Port_ContentReserved(kind, i))
        return 0;
    // Growing here as well gives an earlier failed allocation another try before the byte is read.
    Grow(*k);
    return i < k->liveSize ? k->live[i] : 0;
}

void Port_ContentSetUnlocked(s32 kind, u32 i, s8 v)
{
    Kind* k = KindOf(kind);
    if (!k || i >= CountOf(*k) || Port_ContentReserved(kind, i))
        return;
    Grow(*k);
    if (i >= k->liveSize)
        return;
    k->live[i] = v;
    // The game reads its own array for retail entries, so the two copies are changed together.
    if (i < k->retail && k->view)
        k->view[i] = v;
}

// Keeps the pointers only: the arrays must stay valid and hold at least the retail count of bytes,
// and the live bytes don't follow them until Port_ContentFromGameData runs.
void Port_ContentBindGameData(s8* cars, s8* tracks, s8* items)
{
    s_kinds[PORT_CONTENT_CAR].view = cars;
    s_kinds[PORT_CONTENT_TRACK].view = tracks;
    s_kinds[PORT_CONTENT_ITEM].view = items;
}

// Sets every live byte anew, so entries past the retail ones fall back to their defaults and lose
// what was loaded or unlocked.
void Port_ContentFromGameData()
{
    for (Kind& k : s_kinds) {
        Grow(k);
        for (u32 i = 0; i < k.liveSize; i++)
            k.live[i] = DefaultOf(k, i);
    }
}

void Port_ContentNoteLiveSlot(s32 slot) { s_liveSlot = slot; }

s32 Port_ContentTakeLiveSlot()
{
    const s32 slot = s_liveSlot;
    // Taking clears the note, so a second call answers -1 until another slot is noted.
    s_liveSlot = -1;
    return slot;
}

// Zero saves the bytes past the retail ones and nonzero puts them back. The stash stays after a
// restore, so it can be restored again.
void Port_ContentStash(s32 restore)
{
    for (Kind& k : s_kinds) {
        if (restore) {
            const u32 room = k.liveSize > k.retail ? k.liveSize - k.retail : 0;
            // The sizes can differ if entries were registered in between. With 5 bytes stashed and
            // room for 8, the first 5 are restored and the other 3 keep their present values.
            if (k.stash)
                memcpy(k.live + k.retail, k.stash, k.stashSize < room ? k.stashSize : room);
            continue;
        }
        Grow(k);
        if (k.liveSize <= k.retail)
            continue;
        free(k.stash);
        k.stashSize = k.liveSize - k.retail;
        k.stash = static_cast<s8*>(malloc(k.stashSize));
        if (k.stash)
            memcpy(k.stash, k.live + k.retail, k.stashSize);
        else
            k.stashSize = 0;
    }
}

void Port_ContentReset()
{
    for (Kind& k : s_kinds) {
        for (u32 j = 0; j < k.numReg; j++)
            FreeEntry(k.reg[j]);
        free(k.reg);
        free(k.live);
        free(k.stash);
        k.reg = nullptr;
        k.live = nullptr;
        k.stash = nullptr;
        k.numReg = k.regCap = k.liveSize = k.stashSize = 0;
        k.base = k.retail;
        // The view is dropped without being freed, as the memory is the game's.
        k.view = nullptr;
    }
    s_liveSlot = -1;
    ForgetTestMarks();
}

void Port_ContentTestUnlock(s32 kind, u32 i)
{
    const Kind* k = KindOf(kind);
    if (!k || i >= CountOf(*k))
        return;
    const s8 before = Port_ContentUnlocked(kind, i);
    // Only a locked entry is marked, and only once: a second call would find the test's own 1 and
    // must not take that for the earlier byte.
    if (before == 0 && !MarkOf(kind, i)) {
        if (s_numTestMarks == s_testMarkCap) {
            const u32 cap = s_testMarkCap ? s_testMarkCap * 2 : 16;
            TestMark* grown = static_cast<TestMark*>(realloc(s_testMarks, cap * sizeof(TestMark)));
            if (!grown)
                return; // unmarked, the entry stays locked rather than reach a save
            s_testMarks = grown;
            s_testMarkCap = cap;
        }
        s_testMarks[s_numTestMarks++] = TestMark{kind, i, before};
    }
    Port_ContentSetUnlocked(kind, i, 1);
}

// While a mark exists it wins over the live byte, so a test unlock is stored as the locked entry
// it was.
s8 Port_ContentSavedByte(s32 kind, u32 i)
{
    const TestMark* m = MarkOf(kind, i);
    return m ? m->before : Port_ContentUnlocked(kind, i);
}

void Port_ContentUndoTestUnlocks(s8* cars, s8* tracks, s8* items)
{
    s8* const views[PORT_CONTENT_KINDS] = {cars, tracks, items};
    for (u32 m = 0; m < s_numTestMarks; m++) {
        const TestMark& t = s_testMarks[m];
        // Writes into the arrays passed in, not the live bytes. They hold retail entries only, so
        // a mark past those is skipped, as is a kind whose array is null.
        if (t.kind >= 0 && t.kind < PORT_CONTENT_KINDS && views[t.kind] && t.i < s_kinds[t.kind].retail)
            views[t.kind][t.i] = t.before;
    }
}

// ---------------------------------------------------------------------------
// Kept unlocks: the live bytes of entries past the retail ones, which the
// game's own save data has no room for, as a JSON object per save slot.

namespace {

// One kept member as a byte: an object's "value" when it fits a signed byte,
// else its "unlocked"; a boolean; a byte; anything else is locked.
s8 KeptValue(const JsonNode* m)
{
    auto byte = [](const JsonNode* n) {
        return n && n->type == JSON_NUMBER && n->isInteger && n->integer >= -128 && n->integer <= 127;
    };
    if (!m)
        return 0;
    switch (m->type) {
    case JSON_OBJECT: {
        const JsonNode* v = Json_Get(m, "value");
        // "value" goes first because it keeps the exact byte: 3 reads as 3, while 300 doesn't fit
        // and leaves the answer to "unlocked".
        if (byte(v))
            return s8(v->integer);
        const JsonNode* u = Json_Get(m, "unlocked");
        return u && u->type == JSON_BOOL && u->boolean ? 1 : 0;
    }
    case JSON_BOOL: return m->boolean ? 1 : 0;
    case JSON_NUMBER: return byte(m) ? s8(m->integer) : 0;
    default: return 0;
    }
}

// The kept member of entry i of a kind, or null.
const JsonNode* KeptMember(s32 kind, const JsonNode* section, u32 i)
{
    char id[PORT_CONTENT_MAX_ID + 1];
    if (!section || section->type != JSON_OBJECT || !Port_ContentIdOf(kind, i, id, sizeof id))
        return nullptr;
    return Json_Get(section, id);
}

} // namespace

void Port_ContentLoadKept(const JsonNode* kept)
{
    // A loaded save decides every byte from here on, test unlocks included.
    ForgetTestMarks();
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++) {
        Kind& k = s_kinds[kind];
        Grow(k);
        const JsonNode* section = Json_Get(kept, k.section);
        // Starts past the retail entries, whose bytes come from the game's own save data.
        for (u32 i = k.retail; i < k.liveSize; i++) {
            const JsonNode* m = KeptMember(kind, section, i);
            // A missing member means the save doesn't know the entry, so the default applies; a
            // member of an unusable type reads as locked instead.
            k.live[i] = m ? KeptValue(m) : DefaultOf(k, i);
        }
    }
}

// Updates the object in place, creating it when needed. Members whose ids aren't registered now
// are left alone, so unlocks of content that is away outlast the save.
void Port_ContentStoreKept(JsonNode** kept)
{
    if (!kept)
        return;
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++) {
        Kind& k = s_kinds[kind];
        if (CountOf(k) <= k.retail)
            continue;
        if (!*kept && !(*kept = Json_NewObject()))
            return;
        if ((*kept)->type != JSON_OBJECT)
            return;
        JsonNode* section = Json_Get(*kept, k.section);
        // A section that isn't an object can't hold members, so it is removed and a fresh one made
        // under the same key.
        if (section && section->type != JSON_OBJECT) {
            Json_RemoveMember(*kept, k.section);
            section = nullptr;
        }
        if (!section && !(section = Json_ObjectMember(*kept, k.section)))
            return;
        Grow(k);
        for (u32 i = k.retail; i < k.liveSize; i++) {
            char id[PORT_CONTENT_MAX_ID + 1];
            if (!Port_ContentIdOf(kind, i, id, sizeof id))
                continue;
            // Every member of the id goes, so the one stored is the one read back.
            while (Json_RemoveMember(section, id)) {
            }
            JsonNode* m = Json_NewObject();
            if (!m)
                return;
            const s8 v = Port_ContentSavedByte(kind, i);
            Json_Append(m, Json_NewBool(v != 0), "unlocked");
            // A boolean can't carry other bytes: 1 is stored as "unlocked" alone, while 3 also
            // gets "value": 3, which KeptValue prefers on loading.
            if (v != 0 && v != 1)
                Json_Append(m, Json_NewInt(v), "value");
            Json_Append(section, m, id);
        }
    }
}

// Counts from the JSON alone, without touching the live bytes. An entry with no member counts as
// locked here, even if its default is unlocked.
u32 Port_ContentKeptUnlocked(s32 kind, const JsonNode* kept)
{
    const Kind* k = KindOf(kind);
    if (!k || !kept)
        return 0;
    const JsonNode* section = Json_Get(kept, k->section);
    u32 n = 0;
    for (u32 i = k->retail; i < CountOf(*k); i++)
        n += KeptValue(KeptMember(kind, section, i)) != 0 ? 1 : 0;
    return n;
}
