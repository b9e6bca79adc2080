// testland_saves.cpp -- testland's memory card: one save, in slot 0, with the
// unlocks a new game starts with, as the player left it in the title screen.
#include "save_writer.h"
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

} // namespace Testland
