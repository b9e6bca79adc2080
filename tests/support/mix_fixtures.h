// mix_fixtures.h -- the mixed-build tests' packs of other releases, paired by
// the pairing table in tests/packs/mix_pairs.txt.
#pragma once

#include <vector>

#include "pack_writer.h"
#include "script_builder.h"

namespace MixFixtures {

/**
 * The "mixt" pack (type 0, id 3) as the GameCube or the PC holds it: seven
 * textures, the PC's third unlike its pair, its fourth 1,024 x 512, its fifth
 * and sixth swapped, the seventh in no row. Without `large` the PC's fourth
 * is 16 x 8 (fuzz seeds stay small).
 */
PackWriter::Archive TexturePack(PackWriter::Layout l, bool large = true);
/**
 * The PC's "mixs" pack (type 9, id 1): sounds of 0.79, 0.81, 1.19 and 1.21 s
 * and an 8-bit one of 1 s, at 1,000 Hz, each sample byte a ramp of its own.
 */
PackWriter::Archive SoundPack();
/** The GameCube's "mixs" pack: six 16-bit sounds of 1 s at 1,000 Hz, sound i every sample 100 x (i + 1). */
PackWriter::Archive BaseSoundPack();
/** The prototype's "mixp" pack (type 9, id 2): ADPCM sounds of 1 s and 1.5 s at 1,400 Hz, the first of `first`. */
PackWriter::Archive ProtoSoundPack(const std::vector<s16>& first);
/**
 * The interface pack "mixi" (type 1, id 5) as the GameCube, the PC or the
 * PS2 holds it: one screen of an image (art, texture 0), texts of role 9
 * reading "PRESS START BUTTON" and "Options" and one of role 0 reading
 * "press start", their fonts on pages 1, 2 and 1; an image of texture 4
 * (art the PS2 has unpaired, by its shape); texture 3 shown by nothing.
 * The PC's page 1 is the GameCube's at twice the size, its page 2 has other
 * glyphs; each release's art has a picture of its own.
 */
PackWriter::Archive InterfacePack(PackWriter::Layout l);
/** Adds the texts of role 9 "PRESS START BUTTON" and "Options" and of role 0 "press start" to `s`. */
void AddPressStartTexts(ScriptBuilder::Screen& s);

} // namespace MixFixtures
