// Fuzzes the input recorder's playback through the "Player" process: the input
// is a u32 element count followed by a recording file, played back into a
// person's and a computer driver's control blocks until it ends. Whatever the
// file holds, the playback must end within the frames its count allows, close
// its file and pause the game, and the player records must stay in their pools.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ai.h"
#include "fuzz_game_heap.h"
#include "game_states.h"
#include "player.h"
#include "world.h"

namespace {

std::string s_dir;

// At most three blocks and a bit: every block boundary and a short last block are reachable.
constexpr u32 kMaxElements = 3 * PLAYBACK_BLOCK + 7;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    s_dir = fuzz::StartDataFolder("playback");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    u32 elements;
    memcpy(&elements, data, 4);
    elements %= kMaxElements + 1;
    const std::string path = s_dir + "/rec.bin";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 4, 1, size - 4, f);
    fclose(f);

    g_worldData = WorldData{};
    g_pauseState = 0;
    g_playbackStatus = PLAYBACK_OFF;
    PlayerManager_Init();
    Player* person = PlayerManager_NewHumanPlayer();
    AIPlayerParams params{};
    params.kind = AI_KIND_CAR;
    Player* driver = PlayerManager_NewAIPlayer(&params);
    if (!person || !driver)
        abort();
    person->vehicle = driver->vehicle = {};

    const bool started = Playback_StartPlayback(FILE_DEVICE_DISC, "rec.bin", elements);
    if (started != (elements && size - 4 >= 4 * size_t(elements < PLAYBACK_BLOCK ? elements : PLAYBACK_BLOCK)))
        abort(); // a playback starts exactly when its first block can be read whole
    // Four elements a frame: two each.
    const u32 frames = started ? elements / 4 + 2 : 1;
    for (u32 i = 0; i < frames && g_playbackStatus == PLAYBACK_PLAYING; i++)
        PlayerManager_Heartbeat();
    if (g_playbackStatus != PLAYBACK_OFF || g_fileIOHandle != ~0u)
        abort(); // the playback outran its count or left its file open
    if (started && g_pauseState != 1)
        abort(); // its end pauses the game
    if (PlayerManager_PlayerCount() != 2 || PlayerManager_GetPlayerByIndex(0) != driver)
        abort();
    PlayerManager_Release();
    return 0;
}
