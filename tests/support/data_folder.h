// data_folder.h -- points the game at a test's data folder, and loads a quadrant of it.
#pragma once

#include <string>

#include "port.h"

struct DataPack;
struct QuadPack;
namespace PackWriter {
struct Built;
}

namespace TestEnv {

/**
 * Makes `dir` the game's data folder and starts the file layer, the pack
 * loader and the streaming slots afresh; the "mcp" record is read from it
 * again at the next look-up.
 */
void UseDataFolder(const std::string& dir);

/**
 * Entry `entry` of the built archive open as `file`, loaded as the quadrant
 * its table entry says (the display lists it asks for, its place and size), as
 * the world's streaming loads one: a record in game memory that the caller
 * releases (DataPack_ReleaseQuadPack) and frees (Deallocate).
 */
QuadPack* LoadQuadrant(s32 file, const PackWriter::Built& built, size_t entry);

/**
 * A pack the test loaded itself (DataPack_LoadFile) released as the streaming
 * layer releases one: the song it handed to the music player goes with it, so
 * no song block is left in game memory for the next song load to free.
 */
void ReleasePack(DataPack* pack);

/**
 * A data folder of a test or a suite: Open makes a new empty folder and
 * points the game at it; Close (or the end of the object) releases every
 * streamed pack, closes the files, stops the file layer, leaves the game
 * with no data folder and deletes the folder.
 */
class DataFolder {
public:
    DataFolder() = default;
    ~DataFolder() { Close(); }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::string& Open(const char* prefix = "data");
    void Close();

    const std::string& Path() const { return path_; }
    operator const std::string&() const { return path_; }
    std::string operator+(const std::string& tail) const { return path_ + tail; }
    std::string operator+(const char* tail) const { return path_ + tail; }

private:
    std::string path_;
};

} // namespace TestEnv
