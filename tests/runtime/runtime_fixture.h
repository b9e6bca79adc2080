// Runtime tests run game code on a small game heap over the shared test
// arena, made once per program as the start-up makes it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "file_manager.h"
#include "game_settings.h"
#include "port.h"
#include "sdk_card.h"
#include "test_env.h"
#include "sdk_os.h"
#include "test_arena.h"

using TestEnv::EnsureGameHeap;

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureGameHeap(); }
};

/**
 * An empty card A in this process's card folder, the file manager made with
 * the game's names and the settings at their start; the save file's path.
 * The caller destroys the file manager.
 */
inline std::string UseEmptyCard()
{
    static bool s_card = false;
    if (!s_card) {
        CARDInit();
        s_card = true;
    }
    const std::string dir = std::string(getenv("ZOLT_PREF_DIR")) + "/memcardA/";
    TestEnv::Run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    FileManager_Create();
    GameInfo info;
    GameSettings_GetGameInfo(&info);
    FileManager_SetAppInfo(Port_Resolve<const char>(info.name), Port_Resolve<const char>(info.id),
                           Port_Resolve<const char>(info.title), Port_Resolve<const char>(info.fileName),
                           Port_Resolve<const char>(info.icon));
    GameSetting_Init();
    std::string file = Port_Resolve<const char>(info.fileName);
    for (char& c : file)
        c = char(tolower(c));
    return dir + file + ".sav";
}
