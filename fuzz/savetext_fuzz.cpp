// Fuzzes the save text as the JSON save store reads it: the input is the
// current text of both save kinds in a store of its own, read through the
// store's candidate reader (the sha256 line, the parse, the text's checks).
// A text accepted is written back by the store and read again: the save bytes
// stay the same, and writing them once more finds the text unchanged.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "port_content.h"
#include "port_saves.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "savetext_fuzz: %s\n", what);
        abort();
    }
}

void Quiet(void*, int, SDL_LogPriority, const char*) {}

std::string s_pref, s_dir;

void RemoveDir()
{
    std::string cmd = "rm -rf '" + s_pref + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "savetext_fuzz: %s stays\n", s_pref.c_str());
}

void Put(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    Check(f && fwrite(data, 1, size, f) == size && fclose(f) == 0, "can't write the input");
}

std::string Slurp(const std::string& path)
{
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char b[65536];
        for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;)
            s.append(b, n);
        fclose(f);
    }
    return s;
}

// Removes every file of the profile folder, so each input starts alone.
void Clear()
{
    for (const char* name : {"zolt", "glacieroutpost"}) {
        for (const char* suffix : {".json", ".1.json", ".2.json", ".json.tmp", ".1.json.tmp", ".damaged.json",
                                   ".damaged.2.json", ".imported"})
            remove((s_dir + name + suffix).c_str());
    }
}

void OneKind(const char* name, const uint8_t* data, size_t size)
{
    const PortSaveKind* kind = Port_SaveKindByName(name);
    const u32 bytes = Port_SaveFileSize(kind);
    const std::string current = s_dir + name + ".json";
    Put(current, data, size);
    Port_SavesForget();
    std::vector<u8> file(bytes), again(bytes);
    if (!Port_SavesRead(name, file.data(), bytes))
        return;
    Check(Port_SavesWrite(name, file.data(), bytes), "an accepted save was not written");
    Port_SavesForget();
    Check(Port_SavesRead(name, again.data(), bytes), "the written text does not read");
    Check(file == again, "the written text reads as other bytes");
    const std::string written = Slurp(current);
    Check(Port_SavesWrite(name, again.data(), bytes), "the text was not written again");
    Check(Slurp(current) == written, "equal bytes gave another text");
}

} // namespace

// In memory where there is a memory file system: every write is synced.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    char shm[] = "/dev/shm/savetext-fuzz-XXXXXX", tmp[] = "/tmp/savetext-fuzz-XXXXXX";
    const char* dir = mkdtemp(shm);
    dir = dir ? dir : mkdtemp(tmp);
    Check(dir != nullptr, "no temporary folder");
    s_pref = dir;
    s_dir = s_pref + "/saves/default/";
    setenv("ZOLT_PREF_DIR", dir, 1);
    Check(SDL_CreateDirectory(s_dir.c_str()), "no profile folder");
    atexit(RemoveDir);
    // One registered car, so that kept unlocks of a known id go through too.
    Port_ContentReset();
    Port_ContentRegister(PORT_CONTENT_CAR, "uid://one", 1, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Clear();
    OneKind("zolt", data, size);
    OneKind("glacieroutpost", data, size);
    return 0;
}
