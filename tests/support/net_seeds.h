// net_seeds.h -- the seed inputs of the transport's fuzz targets (ws_frame,
// ws_head, net_address, net_session, net_text), written by make-seeds.
//
// A net_session input: one byte of flags (bit 0: the host's side, else a
// client's; bit 1: the handshake is made first: the upgrade request and a
// HELLO with the code "ABC123" on the host, the host's 101 answer on a
// client), then steps, each a byte whose value modulo 8 says what follows:
//   0 raw bytes: u8 n, n bytes, as received
//   1 a frame: u8 first byte (FIN and opcode), u16 n, n bytes of payload,
//     framed (and masked on the host's side) as the other side would send it
//   2 the clock moves: u16 ms
//   3 the timers run
//   4 the connection's output is taken frame by frame
//   5 the game sends: u8 which (bit 0 latest, bits 1-3 key, bits 4-7 peer,
//     15 for all), u16 n; a message of n bytes
//   6 the game polls every event
//   7 the game reads the statistics of the peer in the next byte
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace NetSeeds {

using Seed = std::pair<std::string, std::vector<uint8_t>>;

/** One frame with FIN as given, masked with a fixed key or not. */
std::vector<uint8_t> Frame(uint8_t opcode, const std::vector<uint8_t>& payload, bool masked, bool fin = true);

/** A HELLO with `code` and `version`. */
std::vector<uint8_t> Hello(const std::string& code, uint16_t version = 3);

std::vector<Seed> Frames();
std::vector<Seed> Heads();
std::vector<Seed> Addresses();
std::vector<Seed> Sessions();
/** Network simulation settings and tunnel program output. */
std::vector<Seed> Texts();

} // namespace NetSeeds
