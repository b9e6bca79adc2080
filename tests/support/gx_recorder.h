// gx_recorder.h -- a renderer table that records what the graphics front end
// hands it, so tests can check draw records, clears and copies with no window.
#pragma once

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "gx_render.h"

namespace GXRec {

/** One draw as the renderer saw it, with copies of what the record pointed to. */
struct Draw {
    GXDrawCall call;
    GXVSUniforms vs;
    GXFSUniforms fs;
    std::vector<GXVertex> verts;
    GXMeshDraw mesh;
};

struct Texture {
    int fmt, w, h, levels;
    std::vector<std::vector<u8>> level; // uploaded bytes per level
    bool destroyed = false;
    SDL_ThreadID destroyedOn = 0;
};

/** Every other call, in order: "init 1280 720", "clear 0.5 0 0 1 1", "copyDisp 0 0 640 480" ... */
struct Recorder {
    std::vector<Draw> draws;
    std::vector<std::string> calls;
    std::vector<Texture*> textures;
    int efbW = 0, efbH = 0;
    unsigned texFormats = 1u << GXR_TEX_RGBA8; // formats texFormat answers 1 for
    u32 readFill = 0xFF00FF00u;                // the RGBA word readEFB writes
    int readOk = 1;
    int texCreateOk = 1; // 0: texCreate answers null
    std::vector<GXMeshVertex> meshVerts; // what the last meshVertices was given
    int meshOk = 1;                      // 0: meshVertices answers null
    std::vector<u8> image;               // the pixels of the last drawImage
};

/**
 * Makes the recorder the current renderer, with empty records; the texture
 * cache lets go of what it held first, so no cached texture outlives its record.
 */
Recorder& Install();
Recorder& Get();
/** Forgets what was recorded (textures are freed). */
void Clear();
/**
 * A digest of the draws from `firstDraw` and the other calls from `firstCall`
 * on: equal for equal work, whatever the addresses (a texture counts by its
 * place among the recorded ones).
 */
u64 Digest(size_t firstDraw, size_t firstCall);
/** Calls whose text starts with prefix. */
std::vector<std::string> CallsStarting(const char* prefix);

/**
 * Gives the front end a window of w x h pixels (SDL's dummy video driver) so
 * the next GX_DrawInit or frame begin takes that EFB size.
 */
void SetWindowSize(int w, int h);

} // namespace GXRec
