// Fuzzes the disc import's image reading: the volume descriptor, directory
// records, names, the folder walk and the cabinet found in it, and a cue
// sheet naming the image. The input is a 16-bit little-endian length, that
// many bytes of cue text ("" for none), then the image.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "fileio.h"
#include "pcdisc.h"

namespace {

std::string s_dir;

void Quiet(void*, int, SDL_LogPriority, const char*) {}

bool Save(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    const char* tmp = getenv("TMPDIR");
    s_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolt-iso9660-fuzz-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t cueLen = size_t(data[0]) | size_t(data[1]) << 8;
    if (cueLen > size - 2)
        return 0;
    Port_RemoveTree(s_dir.c_str());
    SDL_CreateDirectory(s_dir.c_str());
    const std::string image = s_dir + "/img.iso", cue = s_dir + "/img.cue";
    if (!Save(image, data + 2 + cueLen, size - 2 - cueLen) || (cueLen && !Save(cue, data + 2, cueLen)))
        return 0;
    const std::string open = cueLen ? cue : image;
    std::atomic<int> progress{0};
    char err[256], dest[1200];
    Port_ImportPS2Disc(open.c_str(), (s_dir + "/").c_str(), dest, sizeof dest, &progress, nullptr, err, sizeof err);
    Port_ImportPCDisc(open.c_str(), (s_dir + "/pc").c_str(), &progress, nullptr, err, sizeof err);
    Port_RemoveTree(s_dir.c_str());
    return 0;
}
