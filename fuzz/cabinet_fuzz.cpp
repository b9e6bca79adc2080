// Fuzzes the PC disc's cabinet reader: the header, its flags and reserves,
// the folder entries, the MSZIP blocks and the file entries, written out into
// a temporary folder that is emptied after every input.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "fileio.h"
#include "pcdisc.h"

namespace {

std::string s_dir;

void Quiet(void*, int, SDL_LogPriority, const char*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    const char* tmp = getenv("TMPDIR");
    s_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolt-cabinet-fuzz-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SDL_CreateDirectory(s_dir.c_str());
    std::atomic<int> progress{0};
    char err[256];
    pcdisc::ExtractCab(data, size, s_dir.c_str(), &progress, nullptr, err, sizeof err);
    Port_RemoveTree(s_dir.c_str());
    return 0;
}
