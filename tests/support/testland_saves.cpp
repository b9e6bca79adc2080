// testland_saves.cpp -- testland's memory card: one save, in slot 0, with the
// unlocks a new game starts with, as the player left it in the title screen;
// and saves of other releases to import.
#include <filesystem>

#include "save_containers.h"
#include "save_writer.h"
#include "test_env.h"
#include "testland.h"

namespace Testland {

bool WritePref(const std::string& prefDir)
{
    auto save = SaveWriter::Empty(SaveWriter::Kind::Zolt);
    save->settings.audio = AudioSettings{100, 80, 0, 0};
    SaveWriter::Label(save.get(), 0, kSaveName);
    FennRacerGameData& d = save->zolt[0];
    for (int c = 0; c <= 5; c++)
        d.cars[c] = 1;
    d.tracks[0] = d.tracks[5] = 1;
    d.items[0] = 1;
    d.extras[0] = 1;
    d.vehicle = 2;
    return SaveWriter::WriteCardSave(prefDir, *save);
}

bool WriteImportSaves(const std::string& dir)
{
    auto save = SaveWriter::Empty(SaveWriter::Kind::Zolt);
    save->settings.audio = AudioSettings{100, 80, 0, 0};
    SaveWriter::Label(save.get(), 0, kSaveName);
    FennRacerGameData& d = save->zolt[0];
    d.cars[3] = d.cars[4] = 1;
    d.tracks[5] = 1;
    d.vehicle = 3;
    const std::vector<u8> ps2 = SaveWriter::Ps2Save(*save);
    const SaveWriter::Ps2Folder folder = {"BASLUS-31877", {{"BASLUS-31877", ps2}}};
    SaveWriter::Ps2Card card;
    card.folders = {folder};
    const std::string out = dir + "/testland-saves/";
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    return TestEnv::WriteFile(out + "testland.psu", SaveWriter::Psu(folder)) &&
           TestEnv::WriteFile(out + "testland.gci", SaveWriter::Gci(SaveWriter::Bytes(*save, true))) &&
           TestEnv::WriteFile(out + "testland.ps2", SaveWriter::Ps2CardImage(card));
}

} // namespace Testland
