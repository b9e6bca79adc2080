// Fuzzes the reader of the SDL GPU renderer's file of recent pipeline keys
// ("gpu_pipelines.bin" in the preference folder): any bytes are read without
// going out of bounds, and a file it takes is written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu_pipeline_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GPUKeyList list;
    if (!GPUKeys_Parse(data, size, &list)) {
        if (list.count != 0)
            abort();
        return 0;
    }
    static uint8_t again[kGPUKeysFileMax];
    if (GPUKeys_Write(list, again) != size || memcmp(again, data, size) != 0)
        abort();
    return 0;
}
