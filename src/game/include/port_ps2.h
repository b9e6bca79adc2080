// port_ps2.h -- the PS2 release's and the PS2 prototype's converters and the
// pieces they are made of: SPU ADPCM decoding and the texture checks.
#pragma once

#include "common.h"

/**
 * Decodes `blocks` 16-byte SPU ADPCM blocks from `src` into 28 samples each
 * at `dst` (any alignment); the filter state runs on across blocks from 0.
 */
void DecodeADPCM(const u8* src, u32 blocks, void* dst);
/**
 * A sound of `len` ADPCM bytes (32 to 76,695,871) decoded without its first
 * block: its 16-bit samples (malloc'd, the caller frees), with their bytes in
 * `*pcmLen` and the loop (0xFFFFFFFF none) moved to them in `*pcmLoop`; null
 * when `len` is out of range.
 */
void* PortPS2_DecodeSound(const void* adpcm, u32 len, u32 loop, u32* pcmLen, u32* pcmLoop);
/** True when the texture header `h` is an 8-bit indexed one whose palette and pixels lie in the data. */
bool Indexed(const u8* base, u32 size, const u8* h, u32 palOff, u32 numPal);
/** True when `h` is a 24-bit texture of the prototype whose pixels lie in the data. */
bool RGB24(const u8* base, u32 size, const u8* h);
/** Samples of the tracker sample header `h` that its bank of `bankSize` bytes holds (at most its length). */
u32 ProtoSampleLen(const u8* h, u32 bankSize);
/**
 * Prepares the prototype's tracker module `song` (`songAvail` bytes to the end
 * of what holds it) in place: its samples decoded from `bank` into a new block
 * that is answered (null when the module is refused); PortPS2_SongBankDone
 * frees it.
 */
void* PortPS2_ProtoIT(void* song, u32 songAvail, const void* bank, u32 bankSize);
/** Bytes of the bank that PortPS2_SongBank or PortPS2_ProtoIT answered last, from its start; 0 once freed. */
u32 PortPS2_SongBankSize();
