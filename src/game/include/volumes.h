// volumes.h -- the volume grid of the loaded world: which volumes of each type
// touch a cell, the point-in-volume test, and the fog and reverb that follow
// the camera. The records are in world.h.
#pragma once

#include "world.h"

/** Forgets the bound grid (start-up). */
void VolumeManager_Create();
/** Binds the loaded world's grid; both reverb effects go to 0 and the next reverb update is forced. */
void VolumeManager_Initialize();
/** Unbinds the grid; both reverb effects go to 0. */
void VolumeManager_Release();
/** The cell number of the point; 0 without a grid or outside it. */
s32 VolumeManager_GetVolumeCellIndex(Vector4* point);
/** How many volumes of that type the cell lists (0 without a grid or for a list outside the world pack). */
u32 VolumeManager_GetNumVolumesOfTypeByCell(s32 type, s32 cell);
/** The handle of the index-th volume of that type in the cell; 0 past the list. */
u32 VolumeManager_GetVolumeTypeByIndexByCell(s32 type, s32 index, s32 cell);
/** How many of the world's volumes have that type. */
s32 VolumeManager_GetNumVolumesOfType(u32 type);
/** The index-th (from 0) of the world's volumes of that type, or null. */
WorldVolume* VolumeManager_GetVolumeTypeByIndex(u32 type, u32 index);
/**
 * Whether the point lies inside the volume (a sphere strictly inside
 * `radiusSq`, a BSP shape by its tree); `enabled` is not looked at.
 *
 * \param distSq receives a sphere's squared distance to the point; may be null.
 */
s8 IsPointWithinVolume(Vector4* point, WorldVolume* volume, f32* distSq);
/** Applies the reverb of the first reverb volume of the point's cell that holds it, else the world's. */
void VolumeManager_SetReverbLevel(Vector4* point);
/** Applies the fog of the first fog volume of the point's cell that holds it, else the world's. */
void VolumeManager_SetFogLevel(Vector4* point);
