/*
 * Switches the game to a test's data folder and away again, and loads or releases single packs.
 * UseDataFolder sets the shared g_port.dataDir before it starts the layers that read from it.
 * DataFolder::Close takes those layers down in reverse order, then clears the path and deletes the
 * folder.
 */
#include "data_folder.h"

#include <SDL3/SDL.h>

#include <filesystem>

#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "game_settings.h"
#include "port_state.h"
#include "test_env.h"

void TestEnv::UseDataFolder(const std::string& dir)
{
    SDL_free(g_port.dataDir);
    g_port.dataDir = SDL_strdup(dir.c_str());
    FileManager_Create();
    DataPack_Initialize();
    FileStreaming_Initialize();
    // The record is the folder's: read it again from the new one.
    GameSettings_ForgetMCP();
}

QuadPack* TestEnv::LoadQuadrant(s32 file, const PackWriter::Built& built, size_t entry)
{
    QuadPack* quad = static_cast<QuadPack*>(Allocate(sizeof(QuadPack), 0, "test"));
    *quad = QuadPack{};
    // The id's high 16 bits: 0x00030012 gives 3.
    quad->enabled = built.entries[entry].quadId >> 16;
    quad->fileOffset = s32(built.starts[entry]);
    quad->size = built.entries[entry].quadSize;
    DataPack_LoadQuadPack(file, quad);
    return quad;
}

void TestEnv::ReleasePack(DataPack* pack)
{
    if (pack->songLoaded)
        DestroyMusic();
    DataPack_ReleaseDataPack(pack);
}

const std::string& TestEnv::DataFolder::Open(const char* prefix)
{
    Close();
    path_ = MakeTempDir(prefix);
    if (!path_.empty())
        UseDataFolder(path_);
    return path_;
}

void TestEnv::DataFolder::Close()
{
    // An empty path means nothing is open, so the destructor after an explicit Close does nothing.
    if (path_.empty())
        return;
    FileStreaming_Destroy();
    DataPack_CloseFiles();
    FileManager_Destroy();
    SDL_free(g_port.dataDir);
    g_port.dataDir = nullptr;
    GameSettings_ForgetMCP();
    // With an error code, a failed delete does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}
