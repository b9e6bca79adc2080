// Fuzzes the reading of other releases' packs: the input is the archive
// "f" of a GameCube, a PC and a PS2 release and of the prototype in a
// temporary folder; the packs its first table entries name are opened in
// each, their blob and sound read and their textures read and decoded. The
// prototype's copy is read with the mix off, in the prototype's replace mode.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_files.h"
#include "fuzz_mix.h"
#include "mix.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

u32 WordAt(const uint8_t* p, bool be)
{
    return be ? u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]
              : u32(p[3]) << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
}

const std::string& Root()
{
    static const std::string root = [] {
        const std::string dir = fuzz::MakeMixReleases("relpack_fuzz");
        PutFile(dir + "/r.jsonc", "{}", 2);
        std::filesystem::create_directories(dir + "/proto/QPS/ENGLISH");
        // Read once, before the first question about the prototype.
        setenv("ZOLT_PROTO", "replace", 1);
        setenv("ZOLT_PROTO_DIR", (dir + "/proto").c_str(), 1);
        return dir;
    }();
    return root;
}

void ReadPacks(const uint8_t* data, size_t size, s32 rel)
{
    for (size_t e = 0; e < 4 && 16 + 24 * (e + 1) <= size; e++) {
        const uint8_t* entry = data + 16 + 24 * e;
        MixPack mp;
        MixPack_Set(&mp, "f.qgc", WordAt(entry + 4, rel == 0), WordAt(entry + 8, rel == 0));
        RelPack rp;
        RelPack_Open(&rp, &mp, rel);
        if (rp.ok && rp.hdr[MIX_HDR_DATASIZE] <= size && rp.hdr[MIX_HDR_SOUNDSIZE] <= size) {
            RelPack_Sound(&rp, &mp);
            for (u32 i = 0; i < rp.hdr[MIX_HDR_NUMTEX] && i < 8; i++) {
                RelTex t;
                RelTex_Read(&t, &rp, &mp, i);
                RelTex_Decode(&t, rel);
                RelTex_Free(&t);
            }
        }
        RelPack_Close(&rp);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = Root();
    PutFile(dir + "/gc/f.qgc", data, size);
    PutFile(dir + "/pc/f.qpc", data, size);
    PutFile(dir + "/ps2/QPS/ENGLISH/f.qps", data, size);
    PutFile(dir + "/proto/QPS/ENGLISH/f.qps", data, size);
    char err[256];
    if (!Port_MixSetup((dir + "/r.jsonc").c_str(), 0, fuzz::MixFolder, err, sizeof err))
        abort();
    for (s32 rel = 0; rel < 3; rel++)
        ReadPacks(data, size, rel);
    MixPack mp;
    FileTOCEntry* toc = nullptr;
    int be = 0;
    const u32 count = ReadToc("f", &mp, &toc, &be);
    for (u32 i = 0; i < count; i++)
        Buildable(toc, i, be);
    free(toc);
    PortMix_Clear();
    ReadPacks(data, size, 3);
    return 0;
}
