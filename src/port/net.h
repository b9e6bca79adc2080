// net.h -- online play's face to the game: the message readers and writers
// every game message is built and parsed with.
//
// Messages are little-endian on the wire whatever the host. A reader or a
// writer never passes its bounds: the first field that does not fit clears
// `ok`, and from then on nothing more is read or written, so a parser can read
// a whole message field by field and look at `ok` once at the end.
#pragma once

#include "port.h"

/** Reads a received message; the bytes stay the caller's. */
struct NetReader {
    const u8* data;
    u32 size;
    u32 pos; ///< bytes read so far
    int ok;  ///< 0 once a read asked for more than was left
};

/** Builds a message in a buffer of the caller's. */
struct NetWriter {
    u8* data;
    u32 size; ///< bytes written so far
    u32 cap;
    int ok;   ///< 0 once a field did not fit
};

/**
 * Start writing into `buffer` of `capacity` bytes: size 0, ok 1.
 *
 * \threadsafety Any thread, for a writer it alone uses.
 * \sa NetReader_Init
 */
void NetWriter_Init(NetWriter* w, void* buffer, u32 capacity);

/**
 * Append `n` zero bytes for the caller to fill in later.
 *
 * \returns where they begin; null (and ok cleared) when the writer already
 *          failed or they do not fit.
 * \threadsafety Any thread, for a writer it alone uses.
 */
u8* NetWriter_Reserve(NetWriter* w, u32 n);

/**
 * Append one value, little-endian; a float goes as the 32 bits of its value.
 * A value that does not fit, or any value after a failure, writes nothing and
 * leaves ok cleared.
 *
 * \threadsafety Any thread, for a writer it alone uses.
 */
void NetWriter_U8(NetWriter* w, u8 v);
void NetWriter_U16(NetWriter* w, u16 v);
void NetWriter_U32(NetWriter* w, u32 v);
void NetWriter_F32(NetWriter* w, f32 v);

/**
 * Append `n` bytes as they are, all or nothing.
 *
 * \threadsafety Any thread, for a writer it alone uses.
 */
void NetWriter_Bytes(NetWriter* w, const void* bytes, u32 n);

/**
 * Start reading `size` bytes at `data`: pos 0, ok 1.
 *
 * \threadsafety Any thread, for a reader it alone uses.
 * \sa NetWriter_Init
 */
void NetReader_Init(NetReader* r, const void* data, u32 size);

/**
 * Take the next `n` bytes.
 *
 * \returns a pointer to them inside the message; null (and ok cleared) when
 *          fewer are left or the reader already failed.
 * \threadsafety Any thread, for a reader it alone uses.
 */
const u8* NetReader_Take(NetReader* r, u32 n);

/**
 * Read the next value, little-endian.
 *
 * \returns the value; 0 (and ok cleared) when it is not all there or the
 *          reader already failed.
 * \threadsafety Any thread, for a reader it alone uses.
 */
u8 NetReader_U8(NetReader* r);
u16 NetReader_U16(NetReader* r);
u32 NetReader_U32(NetReader* r);
f32 NetReader_F32(NetReader* r);
