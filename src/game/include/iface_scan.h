// iface_scan.h -- finds the interface scripts' headers in a pack blob by their
// shape and follows their objects to the textures, fonts and geometries they
// show. The blob is read in host order and never changed.
#pragma once

#include "common.h"
#include "data_pack.h"

struct PortIfaceScan {
    const u8* base;
    u32 size;
    u32 bias;   // what a pointer word holds for offset 0: 0 for offsets, the blob's handle once relocated
    u8* isPtr;  // one flag per word of the blob
    const DataPackPair* refs;
    u32 numRefs;
};

/** Reports a use of another pack's texture (kind 1 or 2, scan given) or geometry (kind 3, scan null). */
typedef void (*PortIfaceOther)(void* user, u32 packId, u32 number, u32 kind, const PortIfaceScan* scan);

/** Fills the scan and its pointer flags from the pointer list and the local reference slots; 0 when out of memory. */
s32 Port_IfaceScanInit(PortIfaceScan* scan, const u8* base, u32 size, u32 bias, const u32* pointers,
                       u32 numPointers, const DataPackPair* refs, u32 numRefs);
void Port_IfaceScanFree(PortIfaceScan* scan);
/** The offset the word at `off` points to, or 0xFFFFFFFF (null, outside, or the word not in the blob). */
u32 Port_IfaceTo(const PortIfaceScan* scan, u32 off);
/** One byte per word, 1 where an interface header starts (the caller frees it with free); null when none can be made. */
u8* Port_IfaceHeaders(const PortIfaceScan* scan, u32* count);
/**
 * Marks in `used` (one byte per texture: 1 shown directly, 2 by a font, 4 by a
 * geometry) the textures the headers use; reports other packs' textures and
 * geometries to `other`. Returns how many entries went from 0 to non-zero.
 */
u32 Port_IfaceTexturesAll(const PortIfaceScan* scan, const DataPackPair* texRelocs, u32 numTexRelocs, u8* used,
                          u32 numTex, PortIfaceOther other, void* user);
u32 Port_IfaceTextures(const PortIfaceScan* scan, const DataPackPair* texRelocs, u32 numTexRelocs, u8* used,
                       u32 numTex);
/** Marks with 4 the unused textures of the one geometry the pointer at `slot` names. */
u32 Port_IfaceGeometryTextures(const PortIfaceScan* scan, u32 slot, const DataPackPair* texRelocs,
                               u32 numTexRelocs, u8* used, u32 numTex);
