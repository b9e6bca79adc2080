// data_folder.h -- points the game at a test's data folder.
#pragma once

#include <string>

namespace TestEnv {

/** Makes `dir` the game's data folder and starts the file layer, the pack loader and the streaming slots afresh. */
void UseDataFolder(const std::string& dir);

} // namespace TestEnv
