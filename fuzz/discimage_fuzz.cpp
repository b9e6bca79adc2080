// Fuzzes the GameCube disc-image reader: the header checks, the file-table
// walk (crafted folder ranges and name offsets) and reads and seeks inside
// the files it finds.
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "sdk_dvd.h"

namespace {

std::string s_path;

void Quiet(void*, int, SDL_LogPriority, const char*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The process id keeps fuzzers running side by side from
    // overwriting each other's image.
    s_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolt-discimage-fuzz-" + std::to_string(getpid()) + ".iso";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input reuses the one path, and "wb" truncates it, so no tail of a longer earlier input
    // stays behind.
    FILE* f = fopen(s_path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    if (Disc_Open(s_path.c_str())) {
        // The spellings mix case, slash direction and depth, and the last names the root alone.
        static const char* const kPaths[] = {"FK_share.qgc", "dir/Sub/file.bin", "DIR\\sub\\FILE.BIN", "dir", "a/b/c/d",
                                             "/"};
        for (const char* p : kPaths) {
            SDL_IOStream* io = Disc_OpenFile(p);
            if (!io)
                continue;
            uint8_t buf[256];
            Sint64 len = SDL_GetIOSize(io);
            while (SDL_ReadIO(io, buf, sizeof buf) > 0) {
            }
            // Seeks around the end: with a length of 1000 these ask for 1000, then 999, where one
            // byte is left to read, then 1 past the position reached. In an empty file the second
            // asks for a place before the start.
            SDL_SeekIO(io, len, SDL_IO_SEEK_SET);
            SDL_SeekIO(io, -1, SDL_IO_SEEK_END);
            SDL_ReadIO(io, buf, sizeof buf);
            SDL_SeekIO(io, 1, SDL_IO_SEEK_CUR);
            SDL_CloseIO(io);
        }
        Disc_Close();
    }
    remove(s_path.c_str());
    return 0;
}
