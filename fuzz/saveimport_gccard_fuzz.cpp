// Fuzzes the import reader of a GameCube memory card image, entered directly with the bytes.
#include "saveimport_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return SaveImportFuzz::ReadAs(2, data, size);
}
