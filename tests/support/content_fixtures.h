// content_fixtures.h -- small content numbers files (ids.lock texts) and kept
// unlock objects for the content tests and the content fuzz target's seeds.
// Unless a text says otherwise it expects the retail counts: 33 cars, 57
// tracks and 12 items, nothing registered.
#pragma once

#include <string>
#include <vector>

#include "port.h"

namespace ContentFixtures {

/** The ids.lock text of that name (see content_fixtures.cpp); fails the test for an unknown name. */
const std::string& LockText(const std::string& name);
/** Every named text, for the fuzz seeds. */
std::vector<std::pair<std::string, std::string>> LockTexts();

/** An ids.lock text with `cars` car entries "uid://car-%d" aliased to car 1, none numbered. */
std::string NewCars(int cars);

/** A kept unlocks object naming registered cars, items and an unknown id. */
std::string KeptText();

/**
 * The content fuzz target's input: the ids.lock text and the kept object
 * text, each after its length (16 bits, little-endian), then encoded choices
 * read until the bytes run out.
 */
std::vector<u8> FuzzInput(const std::string& lock, const std::string& kept, const std::vector<u8>& choices);

} // namespace ContentFixtures
