// fileio.h -- durable file writes: a file that matters is on the disk in
// full before it replaces the one it supersedes, because the process may end
// at any frame.
//
// The callers' convention: write the new content beside the target as
// "<target>.tmp" with Port_WriteFileSynced, then move it over the target with
// Port_ReplaceFile. A whole folder is built as "<target>.part"; the folder it
// replaces is moved aside as "<target>.old", the new one moved into place, and
// the old one removed with Port_RemoveTree.
#pragma once

#include <cstddef>
#include <set>
#include <utility>

struct SDL_IOStream;

/**
 * Create or truncate `path` (mode 0644), write all `size` bytes and sync the
 * file to the disk.
 *
 * \returns 1 when the whole buffer is on the disk; 0 otherwise, with one
 *          sentence in SDL's error text ("can't create %s: %s", "can't write
 *          %s: %s", "can't sync %s: %s", "can't close %s: %s"). A write that
 *          fails once the file exists removes the file again, so a failed
 *          "<target>.tmp" never lingers and the target stays as it was.
 * \threadsafety Any thread.
 */
int Port_WriteFileSynced(const char* path, const void* data, size_t size);

/**
 * Flush an open SDL stream and sync its file to the disk. A stream with no
 * file behind it (memory, for instance) counts as synced.
 *
 * \returns 1 on success; 0 with SDL's error text set otherwise.
 * \threadsafety Any thread, for a stream it alone uses.
 */
int Port_SyncIO(SDL_IOStream* io);

/**
 * Rename `from` to `to`, replacing `to`, then sync the folder of `to` so the
 * rename itself survives a power loss (failures of that sync are ignored).
 *
 * \returns 1 on success; 0 with "can't rename %s to %s: %s" in SDL's error text.
 * \threadsafety Any thread.
 */
int Port_ReplaceFile(const char* from, const char* to);

/**
 * Sync a folder's entries to the disk, so the files made, renamed or removed
 * in it survive a power loss.
 *
 * \returns 1 on success; 0 with "can't sync %s: %s" in SDL's error text.
 * \threadsafety Any thread.
 */
int Port_SyncFolder(const char* path);

/**
 * Remove a file, a symbolic link, or a folder with everything below it. A
 * symbolic link is removed itself and never followed. Reports nothing.
 *
 * \threadsafety Any thread.
 */
void Port_RemoveTree(const char* path);

/** 1 when `path` names a regular file (a link is followed), else 0. */
int Port_IsRegularFile(const char* path);

/** The part of `path` after its last '/' or '\\' (the whole path when it has none). */
const char* Port_BaseName(const char* path);

/**
 * The folders a recursive walk has gone into, so that a symbolic link back up
 * the tree ends the walk instead of the stack: each folder (by device and
 * inode) is entered once, and none more than PORT_WALK_DEPTH below the first.
 */
struct PortWalk {
    std::set<std::pair<unsigned long long, unsigned long long>> entered;
    int depth = 0;
};
constexpr int PORT_WALK_DEPTH = 32;

/**
 * Whether the walk may go into the folder `path`; when it may, the folder
 * counts as entered and the walk is one level deeper until Port_WalkLeave.
 *
 * \returns 1 to go in; 0 for a folder entered before, one too deep, or a
 *          path that can't be examined.
 * \threadsafety Any thread, for a walk it alone uses.
 */
int Port_WalkEnter(PortWalk* walk, const char* path);
/** Backs out of the folder last entered. */
void Port_WalkLeave(PortWalk* walk);
