// mix.h -- the mixed build's state inside the platform layer: the recipe's
// rules and their matching, the running mix's record, its stamp and cache
// folder. The rest of the program asks through the Port_Mix services.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>

#include "port.h"

/** One rule of a recipe list. */
struct MixRule {
    char* match; // glob pattern (owned)
    s32 kind;    // 0 base, -1 best, -2 interface; 1-3: that many releases in `from`
    s32 from[3];
};
constexpr s32 MIX_BASE = 0, MIX_BEST = -1, MIX_INTERFACE = -2;

struct MixRules {
    MixRule* rule; // owned, one spare element
    s32 count;
};

/** The file a release was last read from. */
struct MixDonor {
    SDL_IOStream* io;
    char* name; // the GameCube name it was opened for (owned)
};

/** The whole mix of this run: zero while none is set up. */
struct MixState {
    int on;
    int building;
    int lookGC;
    int iface; // 0 yellow, 2 silver
    char pressStart[48];
    char name[64];
    char cacheName[80];
    u32 stamp;
    char* root[3]; // owned; null for a release the build does not use
    int order[3];
    int numOrder;
    MixRules base, assets, files;
    MixDonor donor[3];
    SDL_IOStream* manifest;
};

/** The mix record. \threadsafety Main thread, or under the giant lock. */
MixState& PortMix_State();

/**
 * Whether all of `s` matches `pat`: "?" one character, "*" any run (slashes
 * included), letters in any case.
 */
bool PortMix_Glob(const char* pat, const char* s);

/**
 * Reads a recipe text (JSON with comments) into the mix record, cleared
 * first: name, look, press-start line, interface set, releases and rules.
 *
 * \param label the recipe's name or path as given, for the messages.
 * \param builtin 1 for the built-in recipe: sources.cfg's "interface=" choice
 *        then takes the recipe's place.
 * \param listed receives the recipe's releases in order; *numListed their count.
 * \returns 1, or 0 with a sentence in `err`.
 */
int PortMix_ReadRecipe(const char* text, size_t size, const char* label, int builtin, int listed[3], int* numListed,
                       char* err, u32 errSize);

/** Frees the rules, roots and donor streams, closes the manifest and clears the record. */
void PortMix_Clear();

/** The mix's cache folder (free with SDL_free), or null when it can't be formed. */
char* PortMix_CacheFolder();
/** The path of `file` in the cache folder (free with SDL_free), or null. */
char* PortMix_CachePath(const char* file);
/**
 * Whether a built.cfg or uirefs.txt text belongs to this build: its last
 * "stamp=" line holds the mix's stamp and its last "qdl=" line the pack
 * cache's three numbers.
 */
bool PortMix_OfThisBuild(const char* text, size_t size);

/** FNV-1a 32 over `size` bytes, continuing from `h`. */
u32 PortMix_Fnv(u32 h, const void* data, size_t size);
constexpr u32 MIX_FNV_BASIS = 0x811C9DC5u;

/** The built-in recipe "ultimate". */
extern const char g_mixRecipeUltimate[];
