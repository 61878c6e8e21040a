// Feeds arbitrary bytes to the map decoder. A map that decodes must encode to
// bytes that decode again to the same encoding, and must print as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shared/map/map_def.h"
#include "shared/map/map_text.h"
#include "shared/net/byte_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader(data, size);
    MapDef map;
    if (!map.deserialize(reader)) return 0;
    if (reader.pos > size) std::abort();

    ByteWriter first;
    map.serialize(first);
    ByteReader again(first.data.data(), first.data.size());
    MapDef decoded;
    if (!decoded.deserialize(again) || again.pos != first.data.size()) std::abort();

    // NaN fields make the maps compare unequal, so compare the encodings.
    ByteWriter second;
    decoded.serialize(second);
    if (second.data != first.data) std::abort();

    // The writer must cope with whatever the decoder accepts (NaN, infinities).
    volatile size_t textSize = mapText(decoded).size();
    (void)textSize;
    return 0;
}
