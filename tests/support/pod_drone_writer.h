// pod_drone_writer.h -- records of the drop pod and the drone for tests,
// seeds and testland: a pod's placement, the drop words of a creature's data
// record, the drone's body and its key-frame file.
#pragma once

#include <vector>

#include "destructible_writer.h"
#include "pack_writer.h"

namespace PodDroneWriter {

/**
 * A car's start-slave entry (80 bytes) whose first 64 are a pod's placement:
 * the drop point 2 up and 3 ahead of the pod, the target 8 to the side and 6
 * ahead, its model the record at offset `model` (0: none). Returns its offset.
 */
u32 WritePodInfo(PackWriter::Blob& b, u32 model);
/** A pod's model: one bone, an intro (frames 0-4), an endless loop (4-12) and an outro (12-16) at 30 frames a second. */
u32 WritePodModel(PackWriter::Blob& b);
/** A creature's data record (116 bytes) with its drop values: the vehicle's health, 0, 0, the points; and its counter. */
u32 WriteCreatureDrop(PackWriter::Blob& b, s32 health, s32 points, u8 dropType);
/** A drone of mass 100 under gravity 30: a box of half sizes (3.4, 1, 5.6), health 50. */
DestructibleWriter::Spec DroneBody();
/** The drone's key-frame file: a chunk file whose 16-byte record holds the start time at byte 8. */
std::vector<u8> AniFile(f32 start);

} // namespace PodDroneWriter
