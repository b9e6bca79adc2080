// mix_iface_fixtures.h -- interface packs for the silver set's colours: the
// "ifc" pack (type 1, id 1) as a base release and as the PS2 holds it, their
// screens alike but for the PS2's colours, blend modes and textures, one
// screen the PS2 inserted and one it lacks.
#pragma once

#include <vector>

#include "pack_writer.h"

namespace MixIfaceFixtures {

/** The colours the PS2's copy gives the base's first screen's first object, key by key. */
constexpr u32 kPS2Key0 = 0xA1A1A1FFu, kPS2Key1 = 0xA2A2A2FFu;

struct IfacePack {
    PackWriter::Archive archive{PackWriter::Layout::PC};
    std::vector<u32> headers; // the screens' header offsets, in data order
};

/**
 * "ifc" with four textures. The base's screens A, C, B, E, F; the PS2's A, C
 * (one more object), B, X (its own), E. A holds an image of three colour keys
 * against the PS2's two (durations 1 and 5) and a state of equal key counts,
 * a text, a dialog speaker's colour, a polygon and an image of texture 1; B
 * objects under a condition on code variable 600 and an animated image.
 * Images show base texture 0 as the PS2's 2 and 1 as 1, then as 3; 3 as 0.
 */
IfacePack ColourPack(PackWriter::Layout l, bool ps2);

/** An interface pack (type 1, id 1) of `count` screens sharing one image, whose one colour key is `colour`. */
PackWriter::Archive ManyScreens(PackWriter::Layout l, u32 count, u32 colour);

} // namespace MixIfaceFixtures
