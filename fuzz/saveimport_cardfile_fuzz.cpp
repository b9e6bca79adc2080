// Fuzzes the import reader of the port's memory card file, entered directly with the bytes.
#include "saveimport_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return SaveImportFuzz::ReadAs(0, data, size);
}
