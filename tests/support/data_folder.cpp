#include "data_folder.h"

#include <SDL3/SDL.h>

#include "file_manager.h"
#include "file_streaming.h"
#include "port_state.h"

void TestEnv::UseDataFolder(const std::string& dir)
{
    SDL_free(g_port.dataDir);
    g_port.dataDir = SDL_strdup(dir.c_str());
    FileManager_Create();
    DataPack_Initialize();
    FileStreaming_Initialize();
}
