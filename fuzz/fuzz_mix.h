// fuzz_mix.h -- what the mixed-build targets share: three release folders
// (GameCube, PC, PS2) in a new temporary folder, named to the mix's setup.
#pragma once

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline char* MixFolder(const char* path) { return SDL_strdup(path); }

/** A folder "/tmp/NAME.XXXXXX" holding gc/, pc/ and ps2/QPS/ENGLISH/, set as the mix's releases. */
inline std::string MakeMixReleases(const char* name)
{
    std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
    const char* made = mkdtemp(tmpl.data());
    if (!made)
        abort();
    const std::string dir = made;
    std::filesystem::create_directories(dir + "/gc");
    std::filesystem::create_directories(dir + "/pc");
    std::filesystem::create_directories(dir + "/ps2/QPS/ENGLISH");
    setenv("ZOLT_MIX_GC", (dir + "/gc").c_str(), 1);
    setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
    setenv("ZOLT_MIX_PS2", (dir + "/ps2").c_str(), 1);
    setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
    return dir;
}

} // namespace fuzz
