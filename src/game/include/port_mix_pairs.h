// port_mix_pairs.h -- the pairing table: for each pack, which texture and
// sound of each release is the same asset. Generated from src/game/pairs.
#pragma once

#include "common.h"

/** One pack of the table; its texture rows come first, then its sound rows. */
struct PortMixPairPack {
    const char* archive; // as asset ids spell it
    u8 type;
    u32 id;
    u32 first; // its first row in g_portMixPairs
    u16 numTextures, numSounds;
};

extern const PortMixPairPack g_portMixPairPacks[];
extern const u32 g_portMixNumPairPacks;
/** The asset's index in the GameCube, PC, PS2 and prototype copy; 0xFFFF where that release lacks it. */
extern const u16 g_portMixPairs[][4];
extern const u32 g_portMixNumPairs;
