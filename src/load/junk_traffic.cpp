/*
 * Builds reproducible junk datagrams from one mt19937_64. Each datagram gets a random size and
 * random bytes, and about half get a valid protocol header over their front. junkMix seeds the
 * generator, so equal seeds give equal mixes.
 */
#include "load/junk_traffic.h"

const net::PacketType kJunkTypes[13] = {
    net::PacketType::Query,      net::PacketType::Hello,    net::PacketType::MapRequest,
    net::PacketType::State,      net::PacketType::Fire,     net::PacketType::Leave,
    net::PacketType::ServerInfo, net::PacketType::Welcome,  net::PacketType::Reject,
    net::PacketType::MapChunk,   net::PacketType::Snapshot, net::PacketType::Roster,
    net::PacketType::Challenge,
};

std::vector<uint8_t> junkDatagram(std::mt19937_64& random) {
    bool goodHeader = random() % 2 == 0;
    size_t smallest = goodHeader ? net::kHeaderSize : 1;
    // Sizes run from smallest to kJunkMaxSize inclusive, so a headered datagram always has room
    // for the header.
    size_t size = smallest + size_t(random() % (kJunkMaxSize - smallest + 1));
    std::vector<uint8_t> bytes(size);
    // Eight random bytes a draw.
    for (size_t i = 0; i < size; i += 8) {
        uint64_t word = random();
        // Each draw fills up to eight bytes from its low byte upward, and the last word may be
        // partly used.
        for (size_t j = i; j < size && j < i + 8; ++j, word >>= 8) bytes[j] = uint8_t(word);
    }
    if (goodHeader) {
        ByteWriter header;
        net::writeHeader(header, kJunkTypes[random() % std::size(kJunkTypes)]);
        // The header overwrites the first random bytes and relies on size being at least
        // net::kHeaderSize.
        std::copy(header.data.begin(), header.data.end(), bytes.begin());
    } else if (size >= 4 && bytes[0] == 'Q' && bytes[1] == 'V' && bytes[2] == 'G' &&
               bytes[3] == '1') {
        bytes[0] = 'X';  // a random prefix that happens to be the magic is not junk of this half
    }
    return bytes;
}

std::vector<std::vector<uint8_t>> junkMix(uint64_t seed, size_t count) {
    std::mt19937_64 random(seed);
    std::vector<std::vector<uint8_t>> mix;
    mix.reserve(count);
    for (size_t i = 0; i < count; ++i) mix.push_back(junkDatagram(random));
    return mix;
}
