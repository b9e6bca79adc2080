// Fuzzes what a mod changes in a pack as it loads. The input is up to four
// texts parted by zero bytes, the values of one mod's "patches", "recipes",
// "sounds" and "music" (a missing or empty one is {}); the mod, holding two
// small WAV files, is the mods folder's only one. Its changes are made on a
// car pack and an item pack laid here in the game heap (a car record with its
// engine, heads-up, acceleration, stunt and collider records; two item
// records, one linking a weapon), on a pack's three sound records, and its
// music is asked for a world. Guard bytes round the packs and the records
// must stay as they were, and the game heap must come back to its level.
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "data_pack.h"
#include "fileio.h"
#include "fuzz_game_heap.h"
#include "mods.h"
#include "pack_hooks.h"
#include "port_services.h"

namespace {

constexpr u32 kGuard = 256;
constexpr u8 kFill = 0xA5;

std::string s_root, s_mod;
u32 s_heapLevel;

void Put(const std::string& path, const void* data, size_t size) { PutFile(path, data, size); }

void Word(u8* p, u32 v) { memcpy(p, &v, 4); }

// A 16-bit WAV of `frames` frames of a ramp.
std::string Wav(u32 rate, u32 channels, u32 frames)
{
    const u32 bytes = frames * channels * 2;
    std::string w(44 + bytes, '\0');
    u8* p = reinterpret_cast<u8*>(w.data());
    memcpy(p, "RIFF", 4);
    Word(p + 4, 36 + bytes);
    memcpy(p + 8, "WAVEfmt ", 8);
    Word(p + 16, 16);
    const u16 fmt[2] = {1, u16(channels)};
    memcpy(p + 20, fmt, 4);
    Word(p + 24, rate);
    Word(p + 28, rate * channels * 2);
    const u16 align[2] = {u16(channels * 2), 16};
    memcpy(p + 32, align, 4);
    memcpy(p + 36, "data", 4);
    Word(p + 40, bytes);
    for (u32 i = 0; i < frames * channels; i++) {
        const s16 v = s16((i * 97) % 30000 - 15000);
        memcpy(p + 44 + 2 * i, &v, 2);
    }
    return w;
}

// A block of `size` bytes with guards on both sides; its data 32-byte aligned.
struct Guarded {
    u8* block;
    u8* data;
    u32 size;
};

Guarded Lay(u32 size)
{
    Guarded g;
    g.size = size;
    g.block = static_cast<u8*>(Allocate(size + 2 * kGuard + 32, 0, "modpatch fuzz"));
    memset(g.block, kFill, size + 2 * kGuard + 32);
    g.data = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(g.block) + kGuard + 31) & ~uintptr_t(31));
    memset(g.data, 0, size);
    return g;
}

void Check(const Guarded& g)
{
    for (const u8* p = g.block; p < g.data; p++)
        if (*p != kFill)
            abort(); // written before the pack
    for (const u8* p = g.data + g.size; p < g.data + g.size + kGuard; p++)
        if (*p != kFill)
            abort(); // written after the pack
}

u32 H(const u8* p) { return Port_PtrToHandle(p); }

// The pack record over a guarded block, as a loaded PC pack.
DataPack Pack(const Guarded& g)
{
    DataPack p{};
    p.base.v = H(g.data);
    p.dataSize = g.size;
    p.portFormat = PACK_RELEASE_PC;
    return p;
}

void CarPack(const Guarded& g)
{
    u8* d = g.data;
    Word(d, 1);
    Word(d + 4, H(d + 8));
    Word(d + 8, H(d + 64));
    Word(d + 12, 12);
    u8* car = d + 64;                            // CarAInfo, 288 bytes
    const u32 engine = 352, hud = 496, accel = 552, stunt = 640, collider = 728; // to 804
    Word(car + 128, H(d + engine));
    Word(car + 132, H(d + hud));
    Word(car + 136, H(d + accel));
    Word(car + 140, H(d + stunt));
    Word(car + 160, H(d + collider));
    for (u32 i = 0; i < 4; i++) {
        const f32 v = 1.0f + f32(i);
        memcpy(d + engine + 36 + 4 * i, &v, 4);
    }
}

void ItemPack(const Guarded& g)
{
    u8* d = g.data;
    Word(d, 2);
    Word(d + 4, H(d + 8));
    Word(d + 8, H(d + 64));
    Word(d + 12, 3);
    Word(d + 16, H(d + 124));
    Word(d + 20, 4);
    Word(d + 64 + 48, H(d + 184)); // ItemRecord 0's weapon: a WeaponInfo of 76 bytes
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    char tmpl[256];
    snprintf(tmpl, sizeof tmpl, "%s/modpatch-fuzz-XXXXXX", base);
    if (!mkdtemp(tmpl))
        abort();
    s_root = std::string(tmpl) + "/";
    s_mod = s_root + "fuzz/";
    mkdir(s_mod.c_str(), 0755);
    const std::string a = Wav(48000, 2, 480), b = Wav(22050, 1, 300);
    Put(s_mod + "a.wav", a.data(), a.size());
    Put(s_mod + "b.wav", b.data(), b.size());
    setenv("ZOLT_MODS_DIR", s_root.c_str(), 1);
    unsetenv("ZOLT_MODS");
    atexit([] { Port_RemoveTree(s_root.c_str()); });
    s_heapLevel = fuzz::HeapUsed();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static const char* const kSections[] = {"patches", "recipes", "sounds", "music"};
    std::string manifest = "{\"id\": \"uid://fuzz\", \"format_version\": 1";
    size_t at = 0;
    for (const char* section : kSections) {
        const void* zero = at < size ? memchr(data + at, 0, size - at) : nullptr;
        const size_t end = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
        const std::string text(reinterpret_cast<const char*>(data) + (at < size ? at : size), at < end ? end - at : 0);
        manifest += std::string(",\n\"") + section + "\": " + (text.empty() ? "{}" : text);
        at = end + 1;
    }
    manifest += "}";
    Put(s_mod + "mod.jsonc", manifest.data(), manifest.size());
    Port_ModsScan();

    Guarded car = Lay(832), item = Lay(272), records = Lay(3 * 32);
    CarPack(car);
    ItemPack(item);
    DataPack carPack = Pack(car), itemPack = Pack(item);
    Port_ModsPackLoaded(&carPack, "FK_Cars", DATAPACK_CAR, 12);
    Port_ModsPackLoaded(&itemPack, "FK_Items", DATAPACK_ITEM, 3);
    Port_ModsPackReleased(&carPack);
    Port_ModsPackReleased(&itemPack);
    Check(car);
    Check(item);

    for (u32 i = 0; i < 3; i++) {
        Word(records.data + 32 * i + 4, 2000);
        Word(records.data + 32 * i + 8, i == 0 ? 0 : 0xFFFFFFFFu);
        Word(records.data + 32 * i + 12, i == 2 ? 0 : 22050);
    }
    Port_ModsBeginPack("FK_Cars", DATAPACK_CAR, 12);
    Port_ModsPackSounds();
    Port_ModsSFX(PACK_RELEASE_PC, records.data, 3);
    PortMix_SFX(PACK_RELEASE_PC, records.data, 3);
    PortMix_SFXDone();
    Port_ModsEndPack();
    Check(records);

    PortModMusic* tracks = nullptr;
    const s32 n = Port_ModsMusic("FK_level", DATAPACK_WORLD, 0, &tracks);
    Port_ModsMusicFree(tracks, n);
    char* file = Port_ModsResolveFile("@mod/fuzz/a", nullptr);
    SDL_free(file);

    Deallocate(car.block);
    Deallocate(item.block);
    Deallocate(records.block);
    if (fuzz::HeapUsed() != s_heapLevel)
        abort(); // the replaced sounds' block was not given back
    return 0;
}
