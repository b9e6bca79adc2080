// state_movie.cpp -- state 3: plays a comma-separated list of movies, then
// goes back to the state that asked for them.
#include <cstring>

#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "services.h"
#include "state.h"
#include "thp.h"
#include "time_handler.h"

u32 g_moviePlaybackName;
u32 g_curMovieIndex;
s32 g_returnState;
u8 g_buttonUpCnt;

namespace {

constexpr s32 KEY_START = 0;
constexpr s32 KEY_A = 9;
// A press right after a movie starts, or one still held from before it, is
// taken for impatience with the previous screen rather than a wish to skip.
constexpr u8 SKIP_AFTER_FRAMES = 10;

char s_movieName[32];

// The scale is a fraction: whole-number division would mute every volume below 100.
void StartMovie(const char* name, u8 volume)
{
    Mpeg_StartMovie(name, volume, f32(volume) / 100.0f);
}

} // namespace

void StateMovie_SetMovieToPlay(u32 list) { g_moviePlaybackName = list; }

const char* StateMovie_GetNextMovieName()
{
    // The list lies in the master control record's pack and must end inside it.
    const char* list = FileStreaming_PackName(g_moviePlaybackName);
    if (!list || g_curMovieIndex >= strlen(list))
        return nullptr;
    const char* at = list + g_curMovieIndex;
    size_t len = 0;
    while (at[len] && at[len] != ',')
        len++;
    // Names come from pack data: a longer one is cut to the buffer.
    const size_t kept = len < sizeof s_movieName - 1 ? len : sizeof s_movieName - 1;
    memcpy(s_movieName, at, kept);
    s_movieName[kept] = 0;
    g_curMovieIndex += u32(len + (at[len] == ',' ? 1 : 0));
    return s_movieName;
}

s32 StateMovie_Init(s32 previous)
{
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ProcessManager_Add("Input", Input_Init, Input_Heartbeat, nullptr, 0);
    g_curMovieIndex = 0;
    Mpeg_Create();
    // A missing first name plays as a movie that ended at once.
    if (const char* name = StateMovie_GetNextMovieName())
        StartMovie(name, GameSettings_GetAudioSettings()->musicVolume);
    g_returnState = previous;
    g_buttonUpCnt = 0;
    return 1;
}

s32 StateMovie_Heartbeat()
{
    ProcessManager_Heartbeat(0);
    if (Input_KeyPress(0, KEY_A) || Input_KeyPress(0, KEY_START)) {
        if (Mpeg_Heartbeat() && g_buttonUpCnt <= SKIP_AFTER_FRAMES) {
            g_buttonUpCnt = 0;
            Mpeg_Render();
            return 1;
        }
    } else if (Mpeg_Heartbeat()) {
        g_buttonUpCnt++;
        Mpeg_Render();
        return 1;
    }

    Mpeg_StopMovie();
    if (const char* name = StateMovie_GetNextMovieName()) {
        Mpeg_Destroy();
        Mpeg_Create();
        StartMovie(name, GameSettings_GetAudioSettings()->sfxVolume);
        g_buttonUpCnt = 0;
        Mpeg_Render();
        return 1;
    }
    g_moviePlaybackName = 0;
    Mpeg_Destroy();
    StateManager_QueueChange(g_returnState);
    return 1;
}

s32 StateMovie_Shutdown(s32)
{
    StateGameManager_RefreshMCPTextures();
    return 1;
}
