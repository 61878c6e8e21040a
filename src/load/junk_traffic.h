#pragma once

// Junk as an attacker sends it to a game port, for measuring what a flood
// costs the server: datagrams of random sizes up to 1,400 bytes, half of them
// random bytes and half a good header of a packet type of the protocol (every
// type in equal shares, queries among them) followed by a random body.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "shared/net/protocol.h"

constexpr size_t kJunkMaxSize = 1400;

// Every packet type of the protocol, both directions.
extern const net::PacketType kJunkTypes[13];

// The next datagram of the mix: 1 to kJunkMaxSize bytes (a good header needs
// at least its 5 bytes).
std::vector<uint8_t> junkDatagram(std::mt19937_64& random);

// count datagrams of the mix, the same for the same seed.
std::vector<std::vector<uint8_t>> junkMix(uint64_t seed, size_t count);
