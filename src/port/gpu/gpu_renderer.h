// gpu_renderer.h -- counters of the SDL GPU renderer's recording, read by the
// frame statistics and by tests that check what reaches the device.
#pragma once

#include "port.h"

struct GPURecordStats {
    u32 draws;     // draws recorded
    u32 vertices;  // vertices appended for immediate draws (fans as lists)
    u32 vsBlocks;  // vertex uniform blocks stored
    u32 fsBlocks;  // pixel uniform blocks stored
    u32 vsPushes;  // vertex uniform blocks pushed in render passes
    u32 fsPushes;  // pixel uniform blocks pushed
    u32 pipelines; // pipelines made
    u32 samplers;  // samplers made
};
extern GPURecordStats g_gpuStats;
