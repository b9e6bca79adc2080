// game_messages.h -- online play's game messages built byte by byte, as a
// peer would send them, for the session's tests and the seeds of its fuzz
// target (game_message: one byte of side, one of state, one of the sender's
// transport peer, then the message).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace GameMsg {

using Bytes = std::vector<uint8_t>;

/** A car or item choice as it travels: the base number, then the registered id (may be empty). */
struct Choice {
    int32_t number;
    std::string id;
};

/** The eleven settings of SETUP in their order. */
using Settings = std::array<uint32_t, 11>;

Bytes Setup(uint8_t progression, uint16_t level, uint8_t ports, const Settings& settings, const std::string& id = "");
Bytes Bare(uint8_t type);
Bytes ChoiceMsg(const Choice& car, const Choice& item);
/** START with the choices of ports 1 to 8 (car, item each). */
Bytes Start(uint8_t ports, uint32_t seed, const std::array<std::pair<Choice, Choice>, 8>& choices);
Bytes Stage(uint8_t type, uint32_t stage); ///< READY or GO
Bytes Claim(uint32_t stage, uint32_t elapsedMs);
Bytes RoundWon(uint32_t stage, uint8_t port);
Bytes Pickup(uint8_t port, uint16_t quadrant, uint16_t index, int16_t ammo);
Bytes Alive(uint8_t port, uint32_t stage, uint8_t alive);
Bytes Killed(uint32_t stage, uint8_t killer);
Bytes RoundOver(uint32_t stage, uint8_t winner, const std::array<int32_t, 8>& kills,
                const std::array<uint32_t, 8>& points);
/** HELLO; `length` other than -1 writes that length byte whatever the summary's size. */
Bytes Hello(uint8_t count, uint64_t hash, const std::string& summary, int length = -1);
Bytes TestCars(uint32_t stage, uint8_t count);

/** The fingerprint of a machine without mods or prototype. */
constexpr uint64_t kNoMods = 0;

/** A fuzz input of game_message: the side (1 host), the session state, the sender's peer, the message. */
Bytes FuzzInput(bool host, uint8_t state, uint8_t peer, const Bytes& message);

/** Every message the tests build, named, as fuzz inputs. */
std::vector<std::pair<std::string, Bytes>> Seeds();

} // namespace GameMsg
