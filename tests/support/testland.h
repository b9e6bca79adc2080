// testland.h -- writes the synthetic data folder that a real `game --data` can
// start on: the "mcp" pack with its start-up steps and one progression script,
// the world "testland" (world, world texture and collision packs, two
// quadrants with items, two start tiles), the item, car, interface and share
// packs they name. All archives are PC-release files.
#pragma once

#include <string>

#include "port.h"

namespace Testland {

// Names the data folder's records use.
constexpr const char* kWorld = "testland";   // world, world texture and collision packs
constexpr const char* kItems = "testitems";  // item packs and share pack 3
constexpr const char* kCars = "testcars";    // car packs and share pack 2
constexpr const char* kMenus = "testmenu";   // interface packs
constexpr const char* kShare = "FK_share";   // the MCP's share pack, also the folder's data marker

// Interface packs of kMenus, by id (each pack's one script has the same id).
constexpr u32 kMenuTitle = 0;    // the title screen's menu
constexpr u32 kMenuStartup = 1;  // the start-up step's screen
constexpr u32 kMenuLoading = 2;  // the level's loading screen
constexpr u32 kMenuWin = 3;      // the screen of the won level's closing sequence

// What the world holds.
constexpr u32 kQuads = 2;
constexpr u32 kTileCars = 2;
constexpr u32 kItemsInQuad[kQuads] = {2, 1};
// Item ids of the quadrant items in order; the second is chosen at random in
// the range [kRandomItem, kRandomItem] (its stored id is "none").
constexpr u16 kQuadItemIds[3] = {1, 0xFFFF, 3};
constexpr u8 kRandomItem = 2;
constexpr u32 kItemPackIds[3] = {1, 2, 3};
// Start tile 0 is player 1's (its car is the one chosen for port 1); tile 1 a
// computer's, which keeps its stored car.
constexpr u32 kComputerVehicle = 1;
constexpr u32 kCarPackIds[2] = {0, 1};

struct Options {
    u32 collisionVersion = 13;
    u32 storedTileCars = kTileCars; // the count the world record claims
};

/**
 * Writes the data folder into `dataDir` (made as needed).
 *
 * \returns false when a file could not be written.
 */
bool Write(const std::string& dataDir, const Options& options = {});

/** Writes one more world archive `name` (its world, texture and collision packs) beside the others. */
bool WriteWorld(const std::string& dataDir, const char* name, const Options& options);

} // namespace Testland
