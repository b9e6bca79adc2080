// save_containers.h -- the files other releases and tools keep saves in,
// built around save files of the save writer: a GameCube .gci export and
// memory card image, the PC and PS2 releases' save files, a PS2 memory card
// image (with or without spare bytes a page) and a .psu export. The writers
// know the layouts on their own: they are what the import readers are
// checked against.
#pragma once

#include <string>
#include <vector>

#include "save_writer.h"

namespace SaveWriter {

/** A GameCube directory entry's names: game code with its region letter, maker, file name. */
struct GcNames {
    std::string code = "GKVE";
    std::string maker = "Q9";
    std::string file = "zolt";
};

/** A .gci export: the 64-byte directory entry, then `blocks` blocks holding the card block of `saveFile`. */
std::vector<u8> Gci(const std::vector<u8>& saveFile, const GcNames& names = {}, int blocks = 1);

/** One file on a GameCube card: its names, its bytes and the blocks of its chain (5 and up). */
struct GcFile {
    GcNames names;
    std::vector<u8> bytes;   // padded to whole blocks
    std::vector<int> blocks; // blocks on the card; a number past the card keeps only its link
};
/** A GameCube memory card image: header, two directories, two block maps, data blocks. */
struct GcCard {
    int blocks = 16;
    std::vector<GcFile> files;
    int dirCounter[2] = {1, 2}; // update counters of the two directory copies
    int mapCounter[2] = {3, 4}; // and of the two block maps
};
std::vector<u8> GcCardImage(const GcCard& card);
/** A GameCube card's block: block 0 the header, 1 and 2 the directories, 3 and 4 the block maps. */
constexpr size_t kGcBlock = 8192;

/** The PC release's save file (2,356 bytes): each controller record followed by 14 bytes of key bindings (`keys`). */
std::vector<u8> PcSave(const Save& save, u8 keys = 0x30);
/** The PS2 release's save file (2,300 bytes) with its settings byte. */
std::vector<u8> Ps2Save(const Save& save, u8 settings0 = 7);

/** A file in a PS2 folder. */
struct Ps2File {
    std::string name;
    std::vector<u8> bytes;
};
struct Ps2Folder {
    std::string name;
    std::vector<Ps2File> files;
};

/** A .psu export of one folder: its entry, ".", "..", then each file's entry and data padded to 1,024 bytes. */
std::vector<u8> Psu(const Ps2Folder& folder);

/** A PS2 memory card image holding the folders in its root. */
struct Ps2Card {
    int pageLen = 512;
    int perCluster = 2;
    bool spare = false; // 16 spare bytes after each page
    std::vector<Ps2Folder> folders;
};
std::vector<u8> Ps2CardImage(const Ps2Card& card);

/** The head of an Action Replay MAX export. */
std::vector<u8> MaxHead();

} // namespace SaveWriter
