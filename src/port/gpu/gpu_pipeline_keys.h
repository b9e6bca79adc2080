// gpu_pipeline_keys.h -- the pipeline keys the SDL GPU renderer used in its
// recent runs, kept in the preference folder ("gpu_pipelines.bin") so that the
// next start makes those pipelines before its first frame. A software driver
// takes tens of milliseconds to make one, and a race's first frame needs
// twenty of them. The file is outside input: it is checked whole before any
// key in it is used, and a damaged one is ignored.
#pragma once

#include <cstddef>

#include "port.h"

/** One key and the last run that drew with it. */
struct GPUKeyEntry {
    u32 key;
    u32 run;
};

constexpr u32 kGPUKeysMax = 256; // keys a file holds, the most recently used
constexpr u32 kGPUKeysRuns = 8;  // a key no run has drawn with for this many runs is dropped
constexpr size_t kGPUKeysFileMax = 20 + 8 * size_t(kGPUKeysMax);

/** A file's content: the run that wrote it and its keys. */
struct GPUKeyList {
    u32 run;
    u32 count;
    GPUKeyEntry entries[kGPUKeysMax];
};

/**
 * Whether the renderer can make a pipeline of this key: a primitive type,
 * cull mode, vertex layout and pixel shader that exist in this build.
 *
 * \threadsafety Any thread.
 */
bool GPUKeys_Valid(u32 key);

/**
 * Reads a file's bytes: magic "ZGPK", this build's stamp (the key layout and
 * the precompiled pixel shaders), the run, the count (at most kGPUKeysMax),
 * the entries and a CRC-32 of all that. Every key must be valid, none twice,
 * and each entry's run at most kGPUKeysRuns - 1 before the file's.
 *
 * \returns true with `out` filled; false (out emptied) for a damaged file or
 *          one another build wrote.
 * \threadsafety Any thread.
 */
bool GPUKeys_Parse(const u8* data, size_t size, GPUKeyList* out);

/**
 * The bytes of the file holding `list` (at most kGPUKeysFileMax).
 *
 * \returns the size written to `out`.
 * \threadsafety Any thread.
 */
size_t GPUKeys_Write(const GPUKeyList& list, u8* out);

/**
 * The entries worth keeping at run `run`: those drawn with in the last
 * kGPUKeysRuns runs, most recent first (in their order within a run), at
 * most kGPUKeysMax.
 *
 * \threadsafety Any thread.
 */
void GPUKeys_Select(const GPUKeyEntry* entries, u32 n, u32 run, GPUKeyList* out);

/**
 * Loads the file at `path` into `out`. A missing file gives an empty list;
 * an unreadable, damaged or foreign one logs "sdl_gpu: %s is damaged or from
 * another build: its pipelines are made when first needed" and gives an
 * empty list too.
 *
 * \threadsafety Any thread.
 */
void GPUKeys_Load(const char* path, GPUKeyList* out);

/**
 * Writes `list` to `path` in full and synced, through "<path>.tmp".
 *
 * \returns 1 on success; 0 with the reason in SDL's error text.
 * \threadsafety Any thread.
 */
int GPUKeys_Save(const char* path, const GPUKeyList& list);
