// lights.h -- dynamic lights and the lighting of cars from the level's light
// volumes, and the coronas and lens flares that shine on the screen.
#pragma once

#include "components.h"
#include "key_tracks.h"

struct FlareData;
struct FlareElement;
struct FlareOverlay;
struct Thing;

// ---------------------------------------------------------------------------
// Dynamic lights.

/** A dynamic light's description (28 bytes, in packs). */
struct LightHolderDef {
    u8 enabled;     // tints the screen while the camera is inside its radius
    u8 pointLight;  // lights cars as a point light
    u8 unused2;
    u8 overlayMode; // blend mode of the screen tint
    u32 lifeMin;    // ms; 0 with a zero range: lives until deleted
    u32 lifeRange;  // random extra ms
    KeyTrack radiusKeys; // KeyF32
    KeyTrack colorKeys;  // KeyColor
};
static_assert(sizeof(LightHolderDef) == 28 && offsetof(LightHolderDef, radiusKeys) == 12 &&
              offsetof(LightHolderDef, colorKeys) == 20);

struct LightHolderLight {
    Vector4 pos;
    KeyColorState color;
    KeyF32State radius;
    H32<LightHolderDef> def; // 0: the slot is free
    H32<Thing> thing;        // the Thing it follows; 0 none
    u32 life;  // ms left; 0: no limit
    f32 rate;  // key time per ms
};

constexpr u32 LIGHT_SLOTS = 16;
extern LightHolderLight g_pLight[LIGHT_SLOTS];
/** Kept for whoever draws with it; nothing does yet. */
extern u16 g_lightTextureIndex;

/** The position of the followed thing while `thing` names one, else `own`. */
Vector4 Lights_Followed(u32 thing, const Vector4& own);
/** Where the light is now: its thing's position while it follows one. */
Vector4 LightHolder_Position(const LightHolderLight& light);

// ---------------------------------------------------------------------------
// The level's lights and the lighting of cars.

constexpr u8 LIGHT_DIRECTIONAL = 1;
constexpr u8 LIGHT_AMBIENT = 2;
constexpr u8 LIGHT_VERTEX_COLOR = 3; // its colour follows a vertex-colour light

/** A level light (28 bytes, in the world pack). */
struct Light {
    Vector4 direction;
    u8 r, g, b, pad13;
    s32 index;  // LIGHT_VERTEX_COLOR: an entry of the world's `lights`
    u8 type;    // LIGHT_*; other values are plain coloured lights
    s8 subtract; // non-zero: the colour is taken away
    u8 pad[2];
};
static_assert(sizeof(Light) == 28 && offsetof(Light, index) == 20 && offsetof(Light, type) == 24);

/** The record a light volume's `data` names (40 bytes). */
struct VolumeLight {
    Light light;
    u32 falloff; // non-zero: the light fades from innerDist to outerDist
    f32 innerDist;
    f32 outerDist;
};
static_assert(sizeof(VolumeLight) == 40 && offsetof(VolumeLight, innerDist) == 32);

/** One lit thing's colours, eased between recalculations. */
struct ThingLightingData {
    u32 numSteps; // LIGHT_CAR_STEPS for cars, LIGHT_NO_EASING for other things
    u32 step;
    H32<Thing> thing; // its Thing
    GXColor parallel, parallelTarget, parallelDelta;
    GXColor ambient, ambientTarget, ambientDelta;
    s8 dirty;
};

constexpr u32 LIGHT_RECORDS = 1024;
constexpr u32 LIGHT_DIRECTIONALS = 5;
constexpr u32 LIGHT_CAR_STEPS = 10;
constexpr u32 LIGHT_NO_EASING = 0xFFFFFFFFu;

extern ThingLightingData g_ThingLightingData[LIGHT_RECORDS];
extern u32 g_numThingsToLight;
extern u32 g_directionalLights[LIGHT_DIRECTIONALS]; // handles of Light
extern u32 g_numDirectionalLights;
extern u8 g_ambientColor[3];
extern s8 g_bLightVolumesExist;

// ---------------------------------------------------------------------------
// Coronas and lens flares.

/** A corona's description (36 bytes, in packs). */
struct CoronaData {
    u8 type;      // blend mode of the sprite
    u8 rotate;    // the sprite turns with its horizontal screen position
    u16 fadeTime; // ms of the fade-in
    u8 distCheck; // with one human player, hidden beyond maxDist
    u8 pad05[3];
    f32 maxDist;
    f32 size;
    s32 spin;
    u32 texture; // low 16 bits
    KeyTrack colorTrack; // KeyColor, against fade time
    H32<FlareData> lens; // 0 none
};
static_assert(sizeof(CoronaData) == 36 && offsetof(CoronaData, maxDist) == 8 && offsetof(CoronaData, colorTrack) == 24);

struct Corona {
    Vector4 pos;
    KeyColorState color; // `color.color` is its colour now
    H32<CoronaData> track;
    s32 flare;           // its lens-flare slot; -1 none
    u32 time;            // fade time in ms; 0: not shown
    u8 playing;          // the last ray test saw it
};

constexpr u32 CORONA_SLOTS = 64;
extern Corona g_aCorona[CORONA_SLOTS];
extern u32 g_totalCoronas;
extern u32 g_coronaRayTest;

/** A lens flare's description (24 bytes, in packs). */
struct FlareData {
    u32 count;    // elements
    H32<FlareElement> elements; // FlareElement[count]
    u8 rayTest;   // hidden behind terrain and objects
    u8 overlay;   // also tints the screen
    u8 padA[2];
    f32 fadeStart, fadeEnd; // view depths of the fade-out
    H32<FlareOverlay> ov;
};
static_assert(sizeof(FlareData) == 24 && offsetof(FlareData, fadeStart) == 12 && offsetof(FlareData, ov) == 20);

struct FlareElement {
    GXColor color;
    f32 size;
    f32 pos; // 1 at the flare, 0 at the screen centre, negative beyond it
    u32 texture;
    u8 flag; // blend mode
    u8 pad11[3];
};
static_assert(sizeof(FlareElement) == 20 && offsetof(FlareElement, texture) == 12 && offsetof(FlareElement, flag) == 16);

struct FlareOverlay {
    GXColor color;
    u8 mode;
    u8 pad5[3];
    f32 scale;
};
static_assert(sizeof(FlareOverlay) == 12 && offsetof(FlareOverlay, scale) == 8);

struct Flare {
    Vector4 pos;
    H32<FlareData> flare; // 0: the slot is free
    H32<Thing> thing;     // the Thing it follows; 0 none
    s8 visible;
};

constexpr u32 FLARE_SLOTS = 64;
extern Flare g_pFlare[FLARE_SLOTS];
extern u32 g_activeFlares; // one more than the highest used slot
extern u32 g_LensFlareRayTest;

/** Whether terrain or an object lies on the segment from the camera to the point. */
bool Lights_RayBlocked(const Vector4& camera, const Vector4& point);
