// show_stats.cpp -- the frame bracket every drawing state runs, timing the
// update, drawing and present parts of a frame.
#include "services.h"
#include "time_handler.h"

TimeBar g_timeBar[2];
s32 g_timeBarOn;
TimeBar* g_pActiveTimeBar = &g_timeBar[0];
s32 debugFont;

namespace {
s32 s_statsOn;
// Whether debugFont is a font this component registered and has not released:
// states call the release whether or not their init found game data to make one.
bool s_fontMade;
}

void ShowStats_Init()
{
    const WorldGameData* data = World_GetGameData();
    if (!data)
        return;
    s_statsOn = 1;
    g_timeBar[0] = {};
    g_timeBar[1] = {};
    const DebugFontInfo* f = World_Table<DebugFontInfo>(data->debugFont, 1);
    if (f) {
        // A state that inits without releasing leaves its font; it is replaced, not leaked.
        ShowStats_Release();
        debugFont = Gfx_FontManager_AddFont(u16(f->texture & 0xFFFF), f->caseMode, f->width, f->height, f->spacing);
        s_fontMade = true;
        Gfx_SetDebugFont(debugFont);
    }
}

void ShowStats_Create()
{
    ShowStats_Init();
}

void ShowStats_Release()
{
    if (!s_fontMade)
        return;
    s_fontMade = false;
    Gfx_FontManager_ReleaseFont(debugFont);
}

void ShowStats() {}

void ShowStats_StartFrame()
{
    g_timeBarOn ^= 1;
    g_pActiveTimeBar = &g_timeBar[g_timeBarOn];
    Performance_Start();
    Release_Performance_Get(&g_pActiveTimeBar->frame);
}

void ShowStats_BeginScene()
{
    Release_Performance_Diff(&g_pActiveTimeBar->frame);
    Release_Performance_Get(&g_pActiveTimeBar->scene);
    Gfx_BeginScene();
}

void ShowStats_EndScene()
{
    TimeBar* bar = g_pActiveTimeBar;
    Release_Performance_Diff(&bar->scene);
    Release_Performance_Get(&bar->render);
    Gfx_EndScene();
    Release_Performance_Diff(&bar->render);
    bar->sleep = g_TripleBufferSleepQTime;
    Gfx_FlipBuffers();
    Performance_End();
}
