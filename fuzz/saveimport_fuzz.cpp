// Fuzzes save import from the file's bytes on: recognition and the reader it
// picks, then the merge of what was read into an empty save and into a full
// one. A merge leaves a valid save, never lowers an unlock of a slot it
// keeps, and its plan adds up.
#include <cstring>

#include "saveimport_check.h"

namespace {

using SaveImportFuzz::Check;

// Eight named slots whose unlock bytes run through every value, negative ones among them.
std::vector<u8> Full()
{
    std::vector<u8> file(SAVE_FK_SIZE, 0);
    GeneralGameSettings gs = {};
    for (int s = 0; s < 8; s++) {
        gs.slots[s].valid = 1;
        memcpy(gs.slots[s].name, "SLOT0", 5);
        gs.slots[s].name[4] = char('0' + s);
        gs.slots[s].year = 2024;
    }
    memcpy(&file[SAVE_SETTINGS_OFFSET], &gs, sizeof gs);
    for (size_t i = SAVE_GAME_DATA_OFFSET; i < file.size(); i++)
        file[i] = u8(i * 37);
    const SaveFileHeader h = {SAVE_MAGIC, SAVE_FK_SIZE - SAVE_SETTINGS_OFFSET, 0};
    memcpy(file.data(), &h, sizeof h);
    const s32 sum = s32(Port_SaveChecksum(file.data(), Port_SaveKindByName("zolt")));
    memcpy(&file[8], &sum, 4);
    return file;
}

FennRacerGameData Data(const std::vector<u8>& file, int slot)
{
    FennRacerGameData d;
    memcpy(&d, &file[SAVE_GAME_DATA_OFFSET + sizeof d * size_t(slot)], sizeof d);
    return d;
}

template <size_t N> bool NoneLower(const s8 (&after)[N], const s8 (&before)[N])
{
    for (size_t i = 0; i < N; i++)
        if (after[i] < before[i])
            return false;
    return true;
}

void Merge(std::vector<u8> target, const PortImportSource& src, const PortImportOptions& opt)
{
    const std::vector<u8> before = target;
    PortImportPlan plan;
    memset(&plan, 0xA5, sizeof plan);
    Port_SaveImportMerge(target.data(), &src, 1, &opt, &plan);
    SaveImportFuzz::CheckSave(target.data(), "a merge left no valid save");
    Check(plan.numSlots >= 0 && plan.numSlots <= 8, "a plan of more slots than the source has");
    int changes = 0;
    for (int i = 0; i < plan.numSlots; i++) {
        const PortImportSlot& s = plan.slots[i];
        Check(s.into >= -1 && s.into <= 7 && (s.into >= 0 || s.changes == 0), "a slot merged nowhere");
        changes += s.changes;
        char line[512];
        Port_SaveImportDescribe(&plan, i, &opt, line, sizeof line);
        Check(line[0] == '"', "a slot without its line");
        if (s.into < 0 || s.isNew)
            continue;
        const FennRacerGameData was = Data(before, s.into), now = Data(target, s.into);
        Check(NoneLower(now.tracks, was.tracks) && NoneLower(now.items, was.items) &&
                  NoneLower(now.cheats, was.cheats) && NoneLower(now.extras, was.extras),
              "a merge lowered an unlock");
        for (int c = opt.defaultCars || src.release == 0 ? 0 : 3; c < 33; c++)
            Check(now.cars[c] >= was.cars[c], "a merge lowered a car");
    }
    Check(changes == plan.changes, "the plan's changes are not its slots'");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PortImportSource src;
    char err[512];
    const int ok = Port_SaveImportRead(data, size, "fuzz/in", &src, err, sizeof err);
    SaveImportFuzz::CheckRead(ok, src, err);
    if (ok) {
        const std::vector<u8> full = Full();
        for (int cars : {0, 1}) {
            Merge(std::vector<u8>(SAVE_FK_SIZE, 0), src, {-1, -1, cars});
            Merge(full, src, {-1, -1, cars});
        }
    }
    Port_SaveImportClose(&src);
    return 0;
}
