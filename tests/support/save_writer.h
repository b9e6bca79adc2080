// save_writer.h -- save files of both kinds built from the game's records
// (game_settings.h), in host or big-endian byte order, and the emulated
// memory card's block that holds one. The writer knows the layout on its own:
// it is what the save readers are checked against.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "game_settings.h"

namespace SaveWriter {

enum class Kind {
    Zolt,    // this game's: 2,300 bytes, card file "zolt"
    Outpost, // the sibling game's: 59,452 bytes, card file "glacieroutpost"
};

/** One save file as records: the settings with the eight slot labels, and each slot's game data. */
struct Save {
    Kind kind = Kind::Zolt;
    GeneralGameSettings settings{};
    FennRacerGameData zolt[8]{};       // the slots' data when kind is Zolt
    GOutpostGameData outpost[8]{};     // the slots' data when kind is Outpost
};

/** The card file name of a kind: "zolt" or "glacieroutpost". */
const char* FileName(Kind kind);
/** The size of a whole save file of a kind. */
size_t FileSize(Kind kind);

/** A save with every byte zero (no settings, no slots). */
std::unique_ptr<Save> Empty(Kind kind);
/**
 * A save in which every field of the settings, every slot label and every
 * slot's game data is non-zero, padding included: each slot valid (slot 3
 * with the value 2), named with all 11 bytes, dated; unlock bytes of 1, of
 * values above 1 and negative ones; car and item numbers naming retail
 * entries, one car number (slot 7's, 1000) naming none. The sibling game's
 * floats include an infinity and a NaN with a payload.
 */
std::unique_ptr<Save> Full(Kind kind);
/** Sets slot `slot`'s label: valid 1, the name (at most 11 bytes), a date in 2024. */
void Label(Save* save, int slot, const std::string& name);

/** The save file's bytes: its header set (magic 4, the covered size, the checksum), in either byte order. */
std::vector<u8> Bytes(const Save& save, bool bigEndian = false);

/** The closing line of a save text: "// sha256: ", the hash of every byte of `text`, a newline. */
std::string ShaLine(const std::string& text);
/** The save text of a save file as the store writes it when nothing is kept; with `closed`, with its closing line. */
std::string Text(const std::vector<u8>& saveFile, Kind kind, bool closed = true);

/** The emulated card's 8,192-byte block: its two comment lines, the icon, then the save file's bytes. */
std::vector<u8> CardBlock(const std::vector<u8>& saveFile);
/** Writes the card block of `save` as memcardA/<file name>.sav under the preference folder `prefDir`. */
bool WriteCardSave(const std::string& prefDir, const Save& save);

} // namespace SaveWriter
