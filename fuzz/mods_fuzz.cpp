// Fuzzes the mods folder. The first byte picks the mode:
//   0: the rest is a package, installed into an empty mods folder. Nothing
//      may appear outside that folder nor any work folder stay in it, and the
//      install leaves either nothing or one mod that the scan finds checked.
//   1: two little-endian 16-bit lengths, then that many bytes of mod.jsonc and
//      of check.json, the rest being mods.jsonc. The manifest and its check
//      file go into two mod folders (one id in two folders, the report's
//      conflicts) and the folder is scanned, reordered and saved. The mods'
//      cars, items and tracks then go into an ids.lock that starts as the
//      mods.jsonc text, which is read and numbered: it still parses, and a
//      second sync and read leave it as it was, byte for byte.
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz_files.h"
#include "fileio.h"
#include "jsonc.h"
#include "mods.h"
#include "port_content.h"

namespace {

std::string s_root, s_mods, s_package, s_lock;

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    return names;
}

void Put(const std::string& path, const void* data, size_t size) { PutFile(path, data, size); }

void Install(const uint8_t* data, size_t size)
{
    Put(s_package, data, size);
    char err[512];
    const int ok = Port_ModsInstall(s_package.c_str(), err, sizeof err);
    for (const std::string& n : Names(s_root))
        if (n != "package.qmod" && n != "mods")
            abort(); // made outside the mods folder
    const std::vector<std::string> left = Names(s_mods);
    for (const std::string& n : left)
        if (n.find(".part") != std::string::npos)
            abort(); // a work folder stayed
    if (!ok && (!left.empty() || !err[0]))
        abort();
    if (ok && (left.size() != 1 || Port_ModsCount() != 1 || !Port_ModsInfo(0)->checked))
        abort();
}

std::string Slurp(const std::string& path)
{
    size_t size = 0;
    void* bytes = SDL_LoadFile(path.c_str(), &size);
    const std::string text = bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
    SDL_free(bytes);
    return text;
}

void SyncAndRead()
{
    Port_ContentReset();
    Port_ModsSyncLock(s_lock.c_str());
    Port_ContentLoadLock(s_lock.c_str());
}

// The mods' entries in an ids.lock that the reader then numbers: once both
// have run, another start changes nothing.
bool IsObject(const std::string& text)
{
    JsonNode* doc = Json_Parse(text.data(), text.size(), nullptr, 0);
    const bool object = doc && doc->type == JSON_OBJECT;
    Json_Free(doc);
    return object;
}

void Lock()
{
    Port_ModsSetEnabled(0, 1);
    const bool had = access(s_lock.c_str(), F_OK) == 0;
    const std::string before = Slurp(s_lock);
    SyncAndRead();
    const std::string first = Slurp(s_lock);
    // A file that is no JSON object is left as it is; any other still parses.
    if (had && !IsObject(before)) {
        if (first != before)
            abort();
    } else if (access(s_lock.c_str(), F_OK) == 0 && !IsObject(first)) {
        abort();
    }
    SyncAndRead();
    if (Slurp(s_lock) != first)
        abort();
}

void Scan(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    const size_t manifest = std::min<size_t>(data[0] | data[1] << 8, size - 4);
    const size_t check = std::min<size_t>(data[2] | data[3] << 8, size - 4 - manifest);
    const uint8_t* text = data + 4;
    for (const char* folder : {"m", "n"}) {
        const std::string dir = s_mods + folder;
        mkdir(dir.c_str(), 0755);
        Put(dir + "/mod.jsonc", text, manifest);
        Put(dir + "/check.json", text + manifest, check);
    }
    Put(s_mods + "mods.jsonc", text + manifest + check, size - 4 - manifest - check);
    if (size > 4 + manifest + check)
        Put(s_lock, text + manifest + check, size - 4 - manifest - check);
    const int n = Port_ModsScan();
    if (n != Port_ModsCount() || n > 2)
        abort();
    for (int i = 0; i < Port_ModsReportCount(); i++)
        if (!Port_ModsReportLine(i) || strlen(Port_ModsReportLine(i)) == 0)
            abort();
    Port_ModsSetEnabled(0, 0);
    Port_ModsMove(n - 1, 0);
    for (int i = 0; i < n; i++) {
        const PortModInfo* m = Port_ModsInfo(i);
        if (!m || strncmp(m->id, "uid://", 6) != 0 || !m->name || !m->folder || m->problems < 0)
            abort();
    }
    if (!Port_ModsSave() || Port_ModsScan() != n)
        abort();
    Lock();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    char tmpl[256];
    snprintf(tmpl, sizeof tmpl, "%s/mods-fuzz-XXXXXX", base);
    if (!mkdtemp(tmpl))
        abort();
    s_root = std::string(tmpl) + "/";
    s_mods = s_root + "mods/";
    s_package = s_root + "package.qmod";
    s_lock = s_root + "ids.lock";
    setenv("ZOLT_MODS_DIR", s_mods.c_str(), 1);
    unsetenv("ZOLT_MODS");
    SDL_SetLogOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    atexit([] { Port_RemoveTree(s_root.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Port_RemoveTree(s_mods.c_str());
    Port_RemoveTree(s_lock.c_str());
    if (size > 0 && data[0] == 0)
        Install(data + 1, size - 1);
    else if (size > 0 && data[0] == 1) {
        mkdir(s_mods.c_str(), 0755);
        Scan(data + 1, size - 1);
    }
    return 0;
}
