// Fuzzes the import reader of the PC release's save file, entered directly with the bytes.
#include "saveimport_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return SaveImportFuzz::ReadAs(3, data, size);
}
