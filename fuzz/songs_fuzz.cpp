// Fuzzes the two song players through the song dispatch: byte 0 chooses a
// MIDI song (0) or a tracker module (anything else), a 32-bit length follows,
// then the song and, after it, its bank or sample block, laid out as a pack's
// sound data holds them. Each song is played for 2,000 mixer blocks through
// the mixer and destroyed; the game heap and sound memory must come back to
// where they were.
#include <cstdlib>
#include <cstring>

#include "audio.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "sdk_ax.h"

namespace {
void Update() { Audio_Update(3333); }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    AudioVoice_Create();
    AudioVoice_Init();
    Audio_Init_();
    AudioMusic_Create();
    AudioMusic_Init();
    AudioMIDI_Create();
    AudioIT_Create();
    AudioMIDI_Init();
    AudioIT_Init();
    AXRegisterCallback(Update);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 20))
        return 0;
    u32 songLen;
    memcpy(&songLen, data + 1, 4);
    const size_t body = size - 5;
    if (songLen > body)
        songLen = u32(body);
    const u32 before = fuzz::HeapUsed();
    u8* block = static_cast<u8*>(Allocate(u32(body + 1), 0, "fuzz song"));
    memcpy(block, data + 5, body);
    // The dispatch reads the container's tag: the kind byte writes it.
    if (body >= 12 && data[0] == 0) {
        memcpy(block, "RIFF", 4);
        memcpy(block + 8, "MIDI", 4);
    } else if (body >= 4 && data[0] != 0) {
        memcpy(block, "IMPM", 4);
    }
    Music_SetSongRoom(block + body, block + body);
    CreateMusic(block, block + songLen);
    Music_SetSongRoom(nullptr, nullptr);
    SetMusicState(MUSIC_PLAY);
    static f32 out[AX_MAX_BATCH * AX_BLOCK_FRAMES * 2];
    for (u32 b = 0; b < 2000; b += AX_MAX_BATCH)
        AX_PortMixBatch(out, AX_MAX_BATCH);
    SetMusicTempo(0x1FFFF);
    SetMusicOrder(data[0] & 63, data[0] >> 7);
    for (u32 b = 0; b < 64; b += AX_MAX_BATCH)
        AX_PortMixBatch(out, AX_MAX_BATCH);
    DestroyMusic();
    Deallocate(block);
    if (fuzz::HeapUsed() != before)
        abort(); // a destroyed song left game memory behind
    const MemBlk* aram = Audio_HeapNodes();
    if (aram[0].size != s32(Audio_HeapSize()) || aram[0].next != -1)
        abort(); // or sound memory
    return 0;
}
