// qdl_fixtures.h -- loading every pack of writer-made archives through the
// real loader and taking each one's memory, for the converted-pack cache's
// tests, its benchmark and its fuzz seeds: a pass with the cache recording,
// then one placing from it, must give the same bytes as a plain pass.
#pragma once

#include <string>
#include <vector>

#include "pack_writer.h"
#include "testland.h"

namespace QdlFixtures {

struct Source {
    std::string stem;
    PackWriter::Built built;
};

/** The writer's sample archive (FK_share) in that layout. */
std::vector<Source> Sample(PackWriter::Layout l);
/** Testland's archives in that layout. */
std::vector<Source> Land(PackWriter::Layout l, const Testland::Model& m = Testland::Default());

/**
 * Every pack and quadrant of the archives in the current data folder, loaded
 * one after the other through the loader and released again; what each left
 * in memory (a pack's numbers, tables and blob with its sound numbers cleared,
 * and its converter's block; a quadrant's pack), in load order. The share
 * packs loaded on the way are released at the end and the archive closed.
 */
std::vector<std::vector<u8>> LoadAll(const std::vector<Source>& archives);

/**
 * Turns over every byte of the archive at `path` after each pack's header,
 * and every quadrant, keeping its size and modification time: only its table
 * of contents and the packs' headers still read right, so only the cache can
 * give the packs.
 */
void SpoilPackBodies(const std::string& path, const PackWriter::Built& b);

} // namespace QdlFixtures
