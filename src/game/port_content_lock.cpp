// port_content_lock.cpp -- the content numbers file, ids.lock: every
// registered car, track and item keeps the number it was first given, so
// saves, online peers and level files that name it by number stay right.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fileio.h"
#include "jsonc.h"
#include "port_content.h"

namespace {

// Reads the numbers file as JSON, settles a number for the entries of each kind, registers them in
// ascending order and writes the file back if a number or a "next" changed. Port_ContentLoadLock
// drives it: SettleKind fills one LockKind per kind, then WriteLock prints all of them and Replace
// swaps the file. The entries point into the parsed tree, so the tree has to outlive both the
// registering and the writing. Base counts must be set beforehand, since the numbers are checked
// against them.
constexpr const char* kHead[] = {
    "ZOLT-SDL content numbers (the README's \"Where the game keeps its files\"). The game assigns a number to each",
    "entry without one and writes this file back; an entry keeps its number for good (\"active\":",
    "false keeps it for content that's away), and \"next\" never goes down, so numbers aren't reused.",
};

// The id and node are borrowed from the parsed tree and are dead once it is freed.
struct LockEntry {
    const char* id;
    s32 number; // -1 for none
    const JsonNode* node;
    s32 alias;
    s8 active;
    s8 skip; // a repeated id, or one that is no uid:// id: not registered, not written back
};

struct LockKind {
    // The next number to hand out, as it will be written: at least the count, and past every
    // number in use.
    s64 next;
    std::vector<LockEntry> entries;
};

const char* Section(s32 kind) { return kind == PORT_CONTENT_CAR ? "cars" : kind == PORT_CONTENT_TRACK ? "tracks" : "items"; }

bool IsInteger(const JsonNode* n) { return n && n->type == JSON_NUMBER && n->isInteger; }

// A member of an entry when it has the type asked for; a member of another type counts as absent.
const JsonNode* Member(const JsonNode* entry, const char* key, JsonType type)
{
    const JsonNode* m = Json_Get(entry, key);
    return m && m->type == type ? m : nullptr;
}

const char* Text(const JsonNode* entry, const char* key)
{
    const JsonNode* m = Member(entry, key, JSON_STRING);
    return m ? m->string : nullptr;
}

bool ReadWhole(const char* path, std::string* out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    char chunk[16384];
    size_t n;
    // fread answers 0 at the end and on an error alike, so ferror decides which it was.
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out->append(chunk, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Entries without a number hold -1 and so sort to the front.
bool ByNumber(const LockEntry& a, const LockEntry& b) { return a.number < b.number; }

// Reads one kind's section and "next", settles its numbers and registers its
// entries; answers whether the file must be written again.
bool SettleKind(const char* path, const JsonNode* root, s32 kind, LockKind* out, s32* registered)
{
    const char* section = Section(kind);
    const u32 b = Port_ContentBaseCount(kind), n = Port_ContentCount(kind);
    // The first number that is too high, the same bound Port_ContentRegisterEntry puts on a number
    // past the base content.
    const s64 limit = s64(b) + PORT_CONTENT_MAX_REGISTERED;

    const JsonNode* nextNode = Json_Get(Json_Get(root, "next"), section);
    const bool hadNext = IsInteger(nextNode);
    const s64 nextRead = hadNext ? nextNode->integer : 0;
    s64 next = nextRead;
    if (next < 0 || next > limit) {
        Port_Log("content: %s: next %s %lld: past %d; the next past the numbers instead", path, section,
                 static_cast<long long>(next), int(limit));
        // Zero lets the maximum taken below choose the value. nextRead keeps what the file said,
        // so the difference causes a rewrite.
        next = 0;
    }

    std::vector<LockEntry>& entries = out->entries;
    const JsonNode* members = Json_Get(root, section);
    if (members && members->type == JSON_OBJECT) {
        std::unordered_set<std::string_view> seen;
        for (const JsonNode* m = members->child; m; m = m->next) {
            LockEntry e = {m->key ? m->key : "", -1, m, -1, 1, 0};
            // The first of several members with one id wins. The set only views the keys, which
            // the tree keeps alive.
            if (!seen.insert(e.id).second) {
                e.skip = 1;
            } else if (strncmp(e.id, "uid://", 6) != 0) {
                Port_Log("content: %s: %s: not a uid:// id; left out", path, e.id);
                e.skip = 1;
            }
            if (e.skip) {
                entries.push_back(e);
                continue;
            }
            if (const JsonNode* num = Member(m, "number", JSON_NUMBER); num && num->isInteger && num->integer >= 0) {
                // Checked as a 64-bit value before the cast, so a huge number can't wrap into a
                // plausible one.
                if (num->integer < limit)
                    e.number = s32(num->integer);
                else
                    Port_Log("content: %s: %s: number %lld is past %d; it gets a new one", path, e.id,
                             static_cast<long long>(num->integer), int(limit - 1));
            }
            if (const JsonNode* active = Member(m, "active", JSON_BOOL))
                e.active = active->boolean ? 1 : 0;
            if (const char* alias = Text(m, "alias")) {
                u32 index;
                // Only a base entry can lend its data. A refused alias may leave the entry
                // reserved below, but its text stays in the node and is written back.
                if (Port_ContentIndexOf(kind, alias, &index) && index < b)
                    e.alias = s32(index);
                else
                    Port_Log("content: %s: %s: no base entry %s to use the data of", path, e.id, alias);
            }
            entries.push_back(e);
        }
    }

    // Entries without a number come first, in file order, so numbering is the
    // same however often a run that could not write the file is repeated.
    std::stable_sort(entries.begin(), entries.end(), ByNumber);
    bool changed = false;
    if (!entries.empty()) {
        // The highest number taken so far. With a count of 33 and entries at 33, 35 and 35, top
        // goes 32, 33, 35; the second 35 is taken, so it gets 36 or the file's "next", whichever
        // is higher.
        s64 top = s64(n) - 1;
        for (LockEntry& e : entries) {
            if (e.skip || e.number < 0)
                continue;
            if (e.number < s64(n) || e.number <= top) {
                Port_Log("content: %s: %s: number %d is %s; it gets a new one", path, e.id, e.number,
                         u32(e.number) < b ? "base content's" : "taken");
                // The sort is stable, so of two entries with the same number the one earlier in
                // the file keeps it.
                e.number = -1;
            } else {
                top = e.number;
            }
        }
        // The file's own "next" counts too: if it says 40 and the highest number is 36, numbering
        // goes on at 40, and those of entries since removed aren't given out again.
        next = std::max(next, top + 1);
        for (LockEntry& e : entries) {
            if (e.skip || e.number >= 0)
                continue;
            if (next < limit) {
                e.number = s32(next++);
                Port_Log("content: %s: %s %s is number %d", path, section, e.id, e.number);
                changed = true;
            } else {
                Port_Log("content: %s: %s: no number left below %d; left out", path, e.id, int(limit));
            }
        }
        // The new numbers upset the order, and registering refuses a number below the count, so
        // the entries are sorted once more.
        std::stable_sort(entries.begin(), entries.end(), ByNumber);
    }
    next = std::max(next, s64(n));
    // A missing or corrected "next" is reason enough to write, even when no entry got a number.
    changed |= !hadNext || next != nextRead;
    out->next = next;

    for (const LockEntry& e : entries) {
        if (e.skip || e.number < 0)
            continue;
        PortContentEntry c = {};
        c.id = e.id;
        c.number = e.number;
        c.alias = e.alias;
        const JsonNode* unlocked = Member(e.node, "unlocked", JSON_BOOL);
        c.def = unlocked && unlocked->boolean ? 1 : 0;
        c.name = Text(e.node, "name");
        c.suffix = Text(e.node, "suffix");
        c.thumbnail = Text(e.node, "thumbnail");
        c.world = Text(e.node, "world");
        c.data = Text(e.node, "data");
        // An entry that is switched off, or has neither alias nor data to load, is still
        // registered so that its number stays taken.
        c.reserved = !e.active || (e.alias < 0 && !c.data) ? 1 : 0;
        // Only usable entries are counted; reserved ones and those the registry refused are not.
        if (Port_ContentRegisterEntry(kind, &c) >= 0 && !c.reserved)
            (*registered)++;
    }
    return changed;
}

void WriteLock(JsonWriter* w, const LockKind (&kinds)[PORT_CONTENT_KINDS])
{
    Jw_BeginObject(w, nullptr, 0);
    for (const char* line : kHead)
        Jw_Comment(w, line);
    Jw_Int(w, "format_version", 1);
    Jw_BeginObject(w, "next", 1);
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++)
        Jw_Int(w, Section(kind), kinds[kind].next);
    Jw_EndObject(w);
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++) {
        Jw_BeginObject(w, Section(kind), 0);
        for (const LockEntry& e : kinds[kind].entries) {
            if (e.skip)
                continue;
            Jw_BeginObject(w, e.id, 0);
            // An entry that got no number is written with -1, which the next run reads as having
            // none.
            Jw_Int(w, "number", e.number);
            // The other members are copied as they stand, including ones this code doesn't know;
            // "number" is left out because the settled one was just written.
            if (e.node->type == JSON_OBJECT)
                for (const JsonNode* m = e.node->child; m; m = m->next)
                    if (strcmp(m->key ? m->key : "", "number") != 0)
                        Jw_Node(w, m->key ? m->key : "", m);
            Jw_EndObject(w);
        }
        Jw_EndObject(w);
    }
    Jw_EndObject(w);
    Jw_Raw(w, "\n");
}

// The whole text beside the file, synced, then moved over it: a run that ends
// half way leaves the file as it was. A failure leaves no "<path>.tmp".
bool Replace(const char* path, const JsonWriter& w)
{
    // A writer that failed may hold cut-off text, so nothing reaches the disk.
    if (w.failed)
        return false;
    const std::string tmp = std::string(path) + ".tmp";
    if (!Port_WriteFileSynced(tmp.c_str(), w.buf, w.len))
        return false;
    if (!Port_ReplaceFile(tmp.c_str(), path)) {
        Port_RemoveTree(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

// Answers how many usable entries were registered, 0 when the file can't be read, and -1 when it
// isn't a JSON object.
s32 Port_ContentLoadLock(const char* path)
{
    std::string text;
    if (!path || !ReadWhole(path, &text))
        return 0;
    char err[160];
    err[0] = '\0';
    JsonNode* root = Json_Parse(text.data(), text.size(), err, sizeof err);
    // Returning before any write keeps a file with a typing slip from being replaced by an empty
    // one.
    if (!root || root->type != JSON_OBJECT) {
        Port_Log("content: %s: %s; no entries from it (the file is left as it is)", path, root ? "not an object" : err);
        Json_Free(root);
        return -1;
    }
    LockKind kinds[PORT_CONTENT_KINDS];
    bool changed = false;
    s32 registered = 0;
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++)
        changed |= SettleKind(path, root, kind, &kinds[kind], &registered);
    // One file holds all three kinds, so it is written once, after the last is settled. If that
    // fails, the entries stay registered for this run.
    if (changed) {
        JsonWriter w;
        Jw_Init(&w);
        WriteLock(&w, kinds);
        if (!Replace(path, w))
            Port_Log("content: %s can't be written", path);
        Jw_Free(&w);
    }
    // Freed last because the ids and nodes in kinds point into the tree; the registry has its own
    // copies.
    Json_Free(root);
    return registered;
}
