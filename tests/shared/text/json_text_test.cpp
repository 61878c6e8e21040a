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
    // This string is eleven bytes long, trailing NUL included. Each of its five control or
    // non-ASCII bytes becomes exactly one '?', and the bracket text after the escape byte stays.
    EXPECT_EQ(printable(std::string("a\x1b[31mb\n\x7f\xc3\0", 11)),
              "a?[31mb?"
              "???");
}

TEST(JsonText, WellFormedUtf8IsKeptAndEverythingElseReplaced) {
    struct Case {
        std::string text, printable, json;
    };
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82\""},
        {"\xc3", "?", "\"\\u00c3\""},                          // cut short
        {"\xc3\xa9\xa9", "\xc3\xa9?", "\"\xc3\xa9\\u00a9\""},  // a stray continuation
        {"\xc0\xaf", "??", "\"\\u00c0\\u00af\""},              // overlong '/'
        {"\xed\xa0\x80", "???", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate
        {"\xc2\x9b", "??", "\"\\u00c2\\u009b\""},              // C1 control sequence introducer
        {"a\xe2\x80\xa8"
         "b",
         "a???b", "\"a\\u00e2\\u0080\\u00a8b\""},  // line separator
        {"\xe2\x80\xae"
         "evil",
         "???evil", "\"\\u00e2\\u0080\\u00aeevil\""},  // right-to-left
        {"\x1b[2Jx\n", "?[2Jx?", "\"\\u001b[2Jx\\u000a\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printableUtf8(c.text), c.printable) << c.text;
        EXPECT_EQ(jsonString(c.text), c.json) << c.text;
    }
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
    // Doubles print with three decimals, so 0.5 gives 0.500, and infinity gives null; addRaw puts
    // the inner object's text in unquoted.
    EXPECT_EQ(text,
              "{\"ok\":true,\"name\":\"Bob \\\"the\\\" builder\",\"count\":-7,\"ratio\":0.500,"
              "\"never\":null,\"player\":{\"id\":3}}");
    EXPECT_EQ(JsonObject().text(), "{}");
}

}  // namespace
