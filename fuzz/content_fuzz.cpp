// Fuzzes the content numbers file, kept unlocks and online choices. The input
// is an ids.lock text and a kept object text, each after its 16-bit
// little-endian length, then encoded choices. The file is loaded into a reset
// registry: every number it holds is unique and within the kind's numbers, a
// second start leaves the written file byte for byte and numbers alike, kept
// unlocks survive a store and a load, and every choice read answers a base
// entry, a known entry or the fallback, and travels back to itself.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "jsonc.h"
#include "net.h"
#include "port_content.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "content_fuzz: %s\n", what);
        abort();
    }
}

void Quiet(void*, int, SDL_LogPriority, const char*) {}

std::string s_dir, s_path;

void RemoveDir()
{
    unlink(s_path.c_str());
    unlink((s_path + ".tmp").c_str());
    rmdir(s_dir.c_str());
}

std::string Slurp(const std::string& path)
{
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char b[4096];
        for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;)
            s.append(b, n);
        fclose(f);
    }
    return s;
}

void Put(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    Check(f && fwrite(text.data(), 1, text.size(), f) == text.size() && fclose(f) == 0, "can't write the input");
}

// Takes a 16-bit length and that many bytes (as many as there are).
std::string Part(const uint8_t*& data, size_t& size)
{
    if (size < 2) {
        size = 0;
        return {};
    }
    size_t n = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    n = n < size ? n : size;
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
}

// Every entry's id by number, "" for none: what a start registered.
std::vector<std::string> Ids(s32 kind)
{
    std::vector<std::string> ids;
    for (u32 i = 0; i < Port_ContentCount(kind); i++) {
        char id[PORT_CONTENT_MAX_ID + 1];
        ids.push_back(Port_ContentIdOf(kind, i, id, sizeof id) ? id : "");
    }
    return ids;
}

// The numbers the written file holds are unique, and each is -1 or below the limit.
void CheckWritten(const std::string& text)
{
    char err[160];
    JsonNode* root = Json_Parse(text.data(), text.size(), err, sizeof err);
    Check(root && root->type == JSON_OBJECT, "the written file is no object");
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++) {
        const char* section = kind == 0 ? "cars" : kind == 1 ? "tracks" : "items";
        const s64 b = Port_ContentBaseCount(kind), limit = b + PORT_CONTENT_MAX_REGISTERED;
        const s64 next = Json_GetInt(Json_Get(root, "next"), section, -1);
        Check(next >= s64(Port_ContentCount(kind)) && next <= limit, "next out of range");
        std::set<s64> numbers;
        for (const JsonNode* e = Json_Get(root, section)->child; e; e = e->next) {
            const s64 n = Json_GetInt(e, "number", -2);
            Check(n == -1 || (n >= b && n < next), "a number out of range");
            Check(n == -1 || numbers.insert(n).second, "a number given twice");
            u32 index;
            if (n >= 0 && Port_ContentIndexOf(kind, e->key, &index))
                Check(index == u32(n), "registered under another number");
        }
    }
    Json_Free(root);
}

void CheckChoice(NetReader* r, s32 kind)
{
    const s32 got = Port_ContentReadChoice(r, kind);
    const s32 fallback = kind == 0 ? 0 : -1;
    const bool base = kind >= 0 && kind < PORT_CONTENT_KINDS && got >= 0 && u32(got) < Port_ContentBaseCount(kind);
    const bool known = got >= 0 && u32(got) < Port_ContentCount(kind) && !Port_ContentReserved(kind, u32(got));
    Check(got == fallback || base || known, "a choice answered no entry");
    u8 buf[300];
    NetWriter w;
    NetWriter_Init(&w, buf, sizeof buf);
    Port_ContentWriteChoice(&w, kind, got);
    NetReader back;
    NetReader_Init(&back, buf, w.size);
    Check(w.ok && Port_ContentReadChoice(&back, kind) == got && back.ok && back.pos == w.size,
          "a choice did not travel back to itself");
}

} // namespace

// In memory where there is a memory file system: the file is synced on every write.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    char shm[] = "/dev/shm/content-fuzz-XXXXXX", tmp[] = "/tmp/content-fuzz-XXXXXX";
    const char* dir = mkdtemp(shm);
    dir = dir ? dir : mkdtemp(tmp);
    Check(dir != nullptr, "no temporary folder");
    s_dir = dir;
    s_path = s_dir + "/ids.lock";
    atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string lock = Part(data, size), keptText = Part(data, size);
    const std::string& path = s_path;
    Put(path, lock);

    Port_ContentReset();
    const s32 first = Port_ContentLoadLock(path.c_str());
    const std::string written = Slurp(path);
    if (first >= 0 && written != lock)
        CheckWritten(written);
    std::vector<std::string> ids[PORT_CONTENT_KINDS];
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++)
        ids[kind] = Ids(kind);

    // The next start finds the file complete.
    Port_ContentReset();
    Check(Port_ContentLoadLock(path.c_str()) == first, "a second start registered otherwise");
    Check(Slurp(path) == written, "a second start wrote the file again");
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++)
        Check(Ids(kind) == ids[kind], "a second start numbered otherwise");

    // Kept unlocks: what is loaded, stored and loaded again stays.
    char err[160];
    JsonNode* kept = Json_Parse(keptText.data(), keptText.size(), err, sizeof err);
    Port_ContentLoadKept(kept);
    std::vector<s8> live[PORT_CONTENT_KINDS];
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++)
        for (u32 i = 0; i < Port_ContentCount(kind); i++)
            live[kind].push_back(Port_ContentUnlocked(kind, i));
    JsonNode* stored = nullptr;
    Port_ContentStoreKept(&stored);
    Port_ContentStoreKept(&kept);
    for (JsonNode* k : {stored, kept}) {
        Port_ContentLoadKept(nullptr);
        Port_ContentLoadKept(k);
        for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++) {
            u32 unlocked = 0;
            for (u32 i = 0; i < Port_ContentCount(kind); i++) {
                Check(Port_ContentUnlocked(kind, i) == live[kind][i], "a kept byte changed");
                unlocked += i >= Port_ContentRetailCount(kind) && live[kind][i] != 0;
            }
            if (k && k->type == JSON_OBJECT)
                Check(Port_ContentKeptUnlocked(kind, k) == unlocked, "kept unlocks counted otherwise");
        }
    }
    Json_Free(stored);
    Json_Free(kept);

    NetReader r;
    NetReader_Init(&r, data, u32(size));
    for (s32 kind = 0; r.ok && r.pos < r.size; kind = (kind + 1) % (PORT_CONTENT_KINDS + 1))
        CheckChoice(&r, kind);
    Port_ContentReset();
    return 0;
}
