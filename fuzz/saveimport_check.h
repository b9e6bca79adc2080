// saveimport_check.h -- what the save import fuzz targets check of a reader's
// result: a source that reads holds a valid save of this game in the card
// layout, and one that fails holds nothing and says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game_settings.h"
#include "port_saves.h"

namespace SaveImportFuzz {

inline void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "saveimport fuzz: %s\n", what);
        abort();
    }
}

// A valid save of this game in the card layout, host order.
inline void CheckSave(const u8* file, const char* what)
{
    std::vector<u8> check(SAVE_FK_SIZE);
    char why[256];
    Check(Port_SaveFromBinary(file, SAVE_FK_SIZE, 0, Port_SaveKindByName("zolt"), check.data(), why, sizeof why) == 1,
          what);
}

inline void CheckRead(int ok, const PortImportSource& src, const char* err)
{
    if (!ok) {
        Check(src.saveFile == nullptr, "a failed read kept a save file");
        Check(err[0] != 0, "a failed read without a message");
        return;
    }
    Check(src.saveFile != nullptr, "a read without a save file");
    Check(src.container >= 0 && src.container <= 6 && src.release >= 0 && src.release <= 2, "no such container");
    CheckSave(src.saveFile, "the save read is no valid save");
}

// One reader on the bytes as they are.
inline int ReadAs(int container, const uint8_t* data, size_t size)
{
    PortImportSource src;
    char err[512];
    const int ok = Port_SaveImportReadAs(container, data, size, &src, err, sizeof err);
    CheckRead(ok, src, err);
    Check(!ok || src.container == container, "read as another container");
    Port_SaveImportClose(&src);
    return 0;
}

} // namespace SaveImportFuzz
