/*
 * Pins the wire primitives that protocol records are built from. ByteWriter appends little-endian
 * integers, IEEE-754 floats, three-float vectors, raw bytes and length-prefixed text to its data
 * vector. ByteReader reads the same fields back from a pointer and a size, keeping a pos cursor
 * and an ok flag. Any read that does not fit clears ok, moves pos to size and yields zero or
 * empty. ok stays false after that, even if pos is moved back.
 */
#include "shared/net/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ByteWriter, WritesLittleEndianFields) {
    ByteWriter w;
    w.u8(0xAB);
    w.u16(0x1234);
    w.u32(0x12345678);
    // 1.0f is 0x3F800000, written low byte first as 00 00 80 3F. vec3 is three such floats, x
    // first.
    w.f32(1.0f);
    w.vec3({1.0f, -1.0f, 0.0f});
    const uint8_t tail[] = {0xEE, 0xFF};
    w.raw(tail, sizeof tail);
    EXPECT_EQ(w.data,
              (Bytes{0xAB, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
                     0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x00, 0xEE, 0xFF}));
}

TEST(ByteWriter, SignedValuesGoAsTheirTwosComplementBits) {
    ByteWriter w;
    // No signed writer is used here: the caller casts, so -2 as 16 bits goes out as FE FF.
    w.u16(uint16_t(int16_t(-2)));
    w.u32(uint32_t(-1));
    EXPECT_EQ(w.data, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ByteWriter, TextIsCutAt255Bytes) {
    struct Case {
        size_t length;
        size_t written;
    };
    // Text is one length byte followed by the bytes. 256 and 300 characters are cut to their first
    // 255, and empty text is the length byte 0 alone.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{256, 255}, Case{300, 255}}) {
        std::string text;
        for (size_t i = 0; i < c.length; ++i) text += char('a' + i % 26);
        ByteWriter w;
        w.str(text);
        ASSERT_EQ(w.data.size(), 1 + c.written) << c.length;
        EXPECT_EQ(w.data[0], c.written);
        EXPECT_EQ(std::string(w.data.begin() + 1, w.data.end()), text.substr(0, c.written));
    }
}

TEST(ByteReader, ReadsWhatTheWriterWrote) {
    ByteWriter w;
    w.u8(7);
    w.u16(0xBEEF);
    w.u32(0xDEADBEEF);
    w.f32(-2.5f);
    w.str("arena");
    w.str("");
    w.vec3({1, 2, 3});
    ByteReader r(w.data.data(), w.data.size());
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.f32(), -2.5f);
    EXPECT_EQ(r.str(), "arena");
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.vec3(), (math::vec3{1, 2, 3}));
    EXPECT_TRUE(r.ok);
    // pos reaching size shows that no stray byte was written or skipped.
    EXPECT_EQ(r.pos, r.size);
}

TEST(ByteReader, ShortFieldFailsAndMovesToTheEnd) {
    const uint8_t bytes[] = {1, 2, 3};
    ByteReader r(bytes, sizeof bytes);
    // Three bytes cannot hold a u32, so the read gives 0 and jumps pos to the end. The following
    // u8 therefore fails too instead of reading the second byte.
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.pos, r.size);
    EXPECT_EQ(r.u8(), 0);
    EXPECT_FALSE(r.ok);
}

TEST(ByteReader, EveryWidthYieldsZeroPastTheEnd) {
    const uint8_t bytes[] = {0xFF};
    // Each reader has one byte, too few for its width. The default-constructed reader has no bytes
    // at all, yet it also ends with pos at size.
    ByteReader u16(bytes, 1), u32(bytes, 1), f32(bytes, 1), empty;
    EXPECT_EQ(u16.u16(), 0);
    EXPECT_EQ(u32.u32(), 0u);
    EXPECT_EQ(f32.f32(), 0.0f);
    EXPECT_EQ(empty.u8(), 0);
    for (const ByteReader* r : {&u16, &u32, &f32, &empty}) {
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->pos, r->size);
    }
}

TEST(ByteReader, TextLongerThanTheRestIsNotConsumed) {
    const uint8_t bytes[] = {10, 'a', 'b', 'c', 'd'};
    ByteReader r(bytes, sizeof bytes);
    // The length byte says 10 but only 4 bytes follow. The text is refused as a whole and pos
    // moves to the end, not just past the length byte.
    EXPECT_EQ(r.str(), "");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.pos, r.size);
    EXPECT_EQ(r.u8(), 0);  // the four bytes are not read as anything else
}

TEST(ByteReader, TextWithoutLengthByteFails) {
    ByteReader r(nullptr, 0);
    EXPECT_EQ(r.str(), "");
    EXPECT_FALSE(r.ok);
}

TEST(ByteReader, TextFillingTheRestExactlyReads) {
    const uint8_t bytes[] = {4, 'a', 'b', 'c', 'd'};
    ByteReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.str(), "abcd");
    EXPECT_TRUE(r.ok);
}

TEST(ByteReader, FailureIsStickyEvenWhenLaterReadsFit) {
    const uint8_t bytes[] = {0x11, 0x22};
    ByteReader r(bytes, sizeof bytes);
    r.u32();
    ASSERT_FALSE(r.ok);
    r.pos = 0;  // rewind: the bytes are there now, the failure stays
    // The byte itself is read normally after the rewind; only ok stays false.
    EXPECT_EQ(r.u8(), 0x11);
    EXPECT_FALSE(r.ok);
}

TEST(ByteReader, VectorKeepsTheComponentsThatFit) {
    ByteWriter w;
    w.f32(1.5f);
    w.f32(2.5f);
    w.u8(0);
    ByteReader r(w.data.data(), w.data.size());
    // One byte is left where z's four belong, so x and y keep their values and z is zero.
    EXPECT_EQ(r.vec3(), (math::vec3{1.5f, 2.5f, 0}));
    EXPECT_FALSE(r.ok);
}

}  // namespace
