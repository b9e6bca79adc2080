// game_main.h -- the game's top level and its memory interface.
#pragma once

#include "port.h"

/** Creates the game's components in order and enters the first state; 0 on failure. */
s32 Main_Init();
/** Runs one frame; 0 ends the main loop. */
s32 Main_Loop();
/** Destroys the game's components in order; always 1. */
s32 Main_Shutdown();

/**
 * `size` bytes from the current game heap, 32-byte aligned, not cleared.
 *
 * \returns null for a size of 0; never null otherwise (running out is fatal).
 */
void* Allocate(u32 size, u32 flags, const char* name);
/**
 * While on, Allocate answers null instead of ending the game when the heap is
 * full (for optional loads whose loader handles null); returns the old value.
 */
bool Memory_SetAllocMayFail(bool on);
/** Returns a block to the current heap; null is ignored. */
void Deallocate(void* ptr);
void MemCpy32(void* dst, const void* src, u32 size);
void MemClr32(void* dst, u32 size);
void HeapDump();

s32 LogHandler_Create(const char* name, s32 mode);
void LogHandler_Destroy();
/** The game's debug print: kept silent. */
void Dprintf(const char* str, ...);
