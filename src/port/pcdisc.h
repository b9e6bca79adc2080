// pcdisc.h -- importing the PC and PS2 disc images into folders of their own:
// ISO 9660 images (plain or raw sectors, or a cue sheet naming one), the PC
// disc's cabinet with its DEFLATE blocks, and the folder swap.
#pragma once

#include <atomic>
#include <cstddef>

#include "port.h"

/**
 * Unpack the PC disc image `image` into the folder `dest`: the cabinet's files
 * and the movies, built in "<dest>.part" and swapped in whole.
 *
 * \param progress raised by 1 for every file written.
 * \param cancel stops the import when set; may be null.
 * \returns 1 imported; 0 failed, with the reason in `err`.
 * \threadsafety Any thread; one import at a time (one chunk buffer).
 */
int Port_ImportPCDisc(const char* image, const char* dest, std::atomic<int>* progress, std::atomic<int>* cancel,
                      char* err, u32 errLen);

/**
 * Copy the PS2 disc image's QPS/ENGLISH folder into `prefDir` + "ps2" (or
 * "ps2beta" for the prototype's versions), written into `dest` as soon as the
 * disc's version is known.
 *
 * \returns 1 imported; 0 failed, with the reason in `err`.
 * \threadsafety As Port_ImportPCDisc.
 */
int Port_ImportPS2Disc(const char* image, const char* prefDir, char* dest, u32 destLen, std::atomic<int>* progress,
                       std::atomic<int>* cancel, char* err, u32 errLen);

namespace pcdisc {

/**
 * A folder's decompressed bytes; `limit` is the size the current block may
 * reach. Inflate grows `data` itself (mapped memory, freed with FreeOut); a
 * caller that gives its own buffer sets `cap` to at least `limit`, so that it
 * never grows, and frees it itself.
 */
struct Out {
    u8* data = nullptr;
    u32 size = 0, cap = 0, limit = 0;
};

/** The largest folder output a cabinet may have: past it the cabinet counts as damaged. */
constexpr u32 kMaxFolder = 0x80000000u;

/**
 * Decode one raw DEFLATE stream (up to its last block) from `src`, appending
 * to `out` with everything already in it as the window.
 *
 * \returns 1 on success; 0 for damaged data or output past `out.limit`.
 */
int Inflate(const u8* src, size_t n, Out& out);

/** Frees the buffer Inflate grew for `out`. */
void FreeOut(Out& out);

/**
 * Write the files of the cabinet `cab` (`size` bytes, in memory) into `dest`.
 *
 * \returns 1 on success; 0 with the reason in `err`.
 */
int ExtractCab(const u8* cab, size_t size, const char* dest, std::atomic<int>* progress, std::atomic<int>* cancel,
               char* err, u32 errLen);

} // namespace pcdisc
