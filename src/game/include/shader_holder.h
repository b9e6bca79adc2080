// shader_holder.h -- animated materials and the world's coloured lights. The
// shader holder runs one state per material description that loaded packs
// name and writes its results into every material record bound to it; the
// vertex-colour sequences run a colour per coloured light of the world, which
// car lighting reads. Main thread only.
#pragma once

#include "gx.h"
#include "key_tracks.h"

struct GeometryGroup;
struct ShaderParams;

// ---------------------------------------------------------------------------
// Pack records.

struct ShaderDef {
    u8 isMovie; // nonzero: bound materials show the playing movie's texture
    u8 pad01[3];
    KeyTrack colorKeys;
    KeyTrack pointKeys; // texture scroll
    H32<TextureKeyAnim> textureKeys;
};
static_assert(offsetof(ShaderDef, pointKeys) == 12 && sizeof(ShaderDef) == 24);

/** A coloured light of the world's `lights` table. */
struct VertexColorLight {
    u8 pad0[4];
    H32<KeyTrack> keys; // of colours
    u8 pad8[8];
};
static_assert(sizeof(VertexColorLight) == 16);

struct VertexColorSeq {
    u8 pad00[8];
    u32 enabled;
};
static_assert(sizeof(VertexColorSeq) == 12);

// ---------------------------------------------------------------------------
// Running state.

constexpr u32 SHADER_SLOTS = 64;
constexpr u32 SHADER_BINDINGS = 128;
constexpr u16 SHADER_NONE = 0xFFFF;
constexpr u32 VERTEX_COLOR_TILES = 64;
constexpr u32 VERTEX_COLOR_SETS = 64;

struct Shader {
    KeyColorState color;
    TextureKeyState texture;
    KeyPointState point;
    H32<ShaderDef> def;
    u8 hasColorKey, hasTextureKey, hasPointKey;
    u8 pad;
    u32 refCount; // 0: the slot is free
};

struct ShaderHolderGX {
    H32<GeometryGroup> gx; // the material record
    u32 shader; // its slot
    H32<ShaderParams> params; // the record's, checked when bound; 0 none
};

/** A shader's index is its slot: packs keep the indices they were given for as long as they hold the shader. */
struct ShaderHolder {
    Shader slots[SHADER_SLOTS];
    ShaderHolderGX gx[SHADER_BINDINGS];
    u32 numShaders; // slots in use
    u32 numGX;
};
extern ShaderHolder g_shaderHolder;

struct VertexColorTile {
    H32<VertexColorLight> light; // the world's
    H32<KeyTrack> keys; // its colours, checked when the tile was made; 0 none
    KeyColorState color;
};

extern VertexColorTile g_VertexColorTiles[VERTEX_COLOR_TILES];
extern u32 g_iTotalVertexColorTiles;
extern u32 g_pVertexColorSeqList[VERTEX_COLOR_SETS];
extern u32 g_iTotalVertexColorSeq;
