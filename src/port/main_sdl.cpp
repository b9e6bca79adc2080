// main_sdl.cpp -- program entry of `game`: start-up in its fixed order, the
// runs that end without a game loop, the main loop and the ordered shut-down.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "gx_render.h"
#include "port_state.h"
#include "sdk.h"

#include "game_main.h"

namespace {

// Runs that convert or scan and then end, without a game loop. Returns only
// when this is a run that plays.
void RunWithoutGameLoop()
{
    if (Port_MixBuilding()) {
        u32 failed = 0;
        u32 count = PortMix_BuildAll(&failed);
        Port_Log("mix: %u packs converted for %s", count, Port_MixName());
        exit(Port_MixBuildFinish(count, failed) ? 0 : 1);
    }
    if (Port_MixRecipe() && Port_MixRecipeMode() == 2)
        exit(PortMix_ScanUi() ? 0 : 1);
    if (g_port.convertDir) {
        int status;
        if (!Disc_IsOpen()) {
            status = Port_ConvertRun(g_port.dataDir, Port_ConvertSource(), g_port.convertDir);
        } else {
            printf("@error a disc image is not converted: extract its files\n");
            status = 1;
        }
        fflush(stdout);
        // The conversion's child-run protocol ends here; exit handlers of a game run do not apply.
        _exit(status);
    }
}

} // namespace

int main(int argc, char** argv)
{
    ParseArgs(argc, argv);
    if (g_port.convertDir || (Port_MixRecipe() && Port_MixRecipeMode() != 0))
        SDL_SetHint("SDL_MAC_BACKGROUND_APP", "1");

    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD))
        Port_Fatal("SDL_Init failed: %s", SDL_GetError());
    if (g_port.convertDir) {
        if (!g_port.dataDir)
            Port_EndRun("--convert-qdl needs --data PATH");
        Port_SetConvertSource(g_port.dataDir);
        Qdl_Use(g_port.convertDir, 0, 1);
        Port_ConvertBegin();
    } else if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        Port_Log("audio: %s", SDL_GetError());
    }

    FindDataDir();
    Port_InitHandles(Port_ArenaSize());

    if (!g_gxr->open()) {
        Port_Log("falling back to the OpenGL renderer");
        SetRenderer("opengl");
        g_gxr->open();
    }

    OSInit();
    DVDInit();
    VIInit();
    PADInit();
    CARDInit();
    InitMem();
    Port_SRand(Port_Seed(static_cast<u32>(time(nullptr))));

    if (!Main_Init())
        Port_Fatal("Main_Init failed");
    RunWithoutGameLoop();

    m_reset = 0;
    g_resetTicks = OSGetTime();
    while (!g_port.quit) {
        m_cd_drive_status = DVDGetDriveStatus();
        if (!Main_Loop())
            break;
        g_firstFrameDone = 1;
    }

    Main_Shutdown();
    Audio_PortShutdown();
    GX_RunPendingReleases();
    g_gxr->close();
    SDL_DestroyWindow(g_port.window);
    SDL_Quit();
    return g_port.exitStatus;
}
