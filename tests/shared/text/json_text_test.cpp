// JSON built from texts that come from players and the network.

#include "shared/text/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonText, StringsEscapeQuotesBackslashesAndEveryByteOutsidePrintableAscii) {
    EXPECT_EQ(jsonString("plain"), "\"plain\"");
    EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(jsonString(std::string("\n\x1b\x7f\xc3", 4)), "\"\\u000a\\u001b\\u007f\\u00c3\"");
    EXPECT_EQ(jsonString(std::string("\0x", 2)), "\"\\u0000x\"");
}

TEST(JsonText, PrintableTextKeepsOnlyPrintableAscii) {
    EXPECT_EQ(printable("Ann [admin] ~ok"), "Ann [admin] ~ok");
    EXPECT_EQ(printable(std::string("a\x1b[31mb\n\x7f\xc3\0", 11)),
              "a?[31mb?"
              "???");
}

TEST(JsonText, ObjectKeepsMembersInOrderWithTheirTypes) {
    JsonObject inner;
    inner.add("id", int64_t(3));
    std::string text = JsonObject()
                           .add("ok", true)
                           .add("name", "Bob \"the\" builder")
                           .add("count", int64_t(-7))
                           .add("ratio", 0.5)
                           .add("never", 1.0 / 0.0)
                           .addRaw("player", inner.text())
                           .text();
    EXPECT_EQ(text,
              "{\"ok\":true,\"name\":\"Bob \\\"the\\\" builder\",\"count\":-7,\"ratio\":0.500,"
              "\"never\":null,\"player\":{\"id\":3}}");
    EXPECT_EQ(JsonObject().text(), "{}");
}

}  // namespace
