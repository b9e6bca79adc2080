// mix_fixtures.h -- the mixed-build tests' packs of other releases, paired by
// the pairing table in tests/packs/mix_pairs.txt.
#pragma once

#include "pack_writer.h"

namespace MixFixtures {

/**
 * The "mixt" pack (type 0, id 3) as the GameCube or the PC holds it: seven
 * textures, the PC's third unlike its pair, its fourth 1,024 x 512, its fifth
 * and sixth swapped, the seventh in no row. Without `large` the PC's fourth
 * is 16 x 8 (fuzz seeds stay small).
 */
PackWriter::Archive TexturePack(PackWriter::Layout l, bool large = true);
/** The PC's "mixs" pack (type 9, id 1): sounds of 0.79, 0.81, 1.19 and 1.21 s and an 8-bit one of 1 s, at 1,000 Hz. */
PackWriter::Archive SoundPack();

} // namespace MixFixtures
