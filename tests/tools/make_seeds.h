// make-seeds' parts: each writes the seeds of some fuzz targets into their
// folders under the one it is given; the program calls them in turn.
#pragma once

#include <string>
#include <vector>

#include "pack_writer.h"
#include "port.h"

// Writes one seed file, dir/name; says on standard error when it cannot.
bool Put(const std::string& dir, const std::string& name, const std::vector<u8>& bytes);

// seeds_things.cpp: the mixed build, animation, things, interface and font targets.
namespace Seeds {
// A blob as the pointer-table fuzz targets read it: the pointer count (with
// `flags` in its high bits), the pointer-slot offsets, the blob.
std::vector<u8> WithPointers(const PackWriter::Blob& b, u32 flags = 0);
// An audio pack: a script table and two sounds in its sound part.
PackWriter::Archive Sounds();
// An audio pack whose sound descriptors the sound layer must refuse or cope with.
PackWriter::Archive EdgeSounds();
bool MixAssetSeeds(const std::string& root);
bool IfaceColourSeeds(const std::string& root);
bool MixPressStartSeeds(const std::string& root);
bool UiRefsSeeds(const std::string& root);
bool MixRecipeSeeds(const std::string& root);
bool AnimSeeds(const std::string& dir);
std::vector<u8> MotionSeed(u8 loopMode, bool intro, bool outro, u8 maxLoops);
bool CameraSeeds(const std::string& dir);
bool WeaponsSeeds(const std::string& dir);
bool CreatureSeeds(const std::string& dir);
bool PodDroneSeeds(const std::string& dir);
bool ThingsSeeds(const std::string& dir);
bool RulesSeeds(const std::string& dir);
bool IfaceSeeds(const std::string& dir);
bool FontsSeeds(const std::string& dir);
bool TriggerSeeds(const std::string& dir);
bool DrawGeometrySeeds(const std::string& dir);
} // namespace Seeds

// seeds_files.cpp: the effects, content, mods, level, save, car, online,
// viewer, conversion and disc targets.
bool EffectSeeds(const std::string& dir);
bool ContentSeeds(const std::string& dir);
bool ModPatchSeeds(const std::string& dir);
bool ModsSeeds(const std::string& dir);
bool LevelSeeds(const std::string& dir);
bool SaveSeeds(const std::string& bytesDir, const std::string& textDir);
std::vector<u8> PlaybackSeed(u32 elements, u32 held);
bool SaveImportSeeds(const std::string& dir);
bool CarCrashSeeds(const std::string& dir);
bool OnlinePlaySeeds(const std::string& dir);
bool ViewerSeeds(const std::string& root);
bool Ps2ConvertSeeds(const std::string& dir);
bool ProtoPackSeeds(const std::string& dir);
bool DiscSeeds(const std::string& root);
