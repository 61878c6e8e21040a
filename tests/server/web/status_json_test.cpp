// The status as JSON: the exact text of a known status, and a text any JSON
// reader takes whatever the names hold.

#include "server/web/status_json.h"

#include <gtest/gtest.h>

#include "server/web/web_fixture.h"

namespace {

// The expected text pins the key order and escapes the quotes in the sample name. Fractional
// figures get three decimals. timeLeft 125.75 is written as 125. The vote is an empty array. The
// bot gets null roundTrip and loss, which sampleStatus leaves unset.
TEST(StatusJson, KnownStatusGivesKnownText) {
    EXPECT_EQ(statusJson(web_test::sampleStatus()),
              "{\"name\":\"Test \\\"server\\\"\",\"port\":27777,\"mode\":\"ffa\",\"map\":\"arena\","
              "\"mapRevision\":3,\"humans\":1,\"bots\":1,\"slots\":32,\"timeLeft\":125,"
              "\"release\":\"release-7\",\"protocol\":11,\"updateReady\":false,\"uptime\":42.500,"
              "\"scoreLimit\":30,\"intermission\":false,\"intermissionLeft\":0,\"vote\":[],"
              "\"players\":["
              "{\"id\":0,\"name\":\"ann\",\"kind\":\"human\",\"address\":\"127.0.0.1:40000\","
              "\"score\":3,\"frags\":3,\"deaths\":1,\"secondsSinceHeard\":0.250,"
              "\"roundTrip\":0.042,\"loss\":0.010,\"alive\":true,\"health\":75,\"x\":1.500,"
              "\"y\":0.000,\"z\":-2.250,\"yaw\":90.000,\"bot\":false,\"kills\":3,"
              "\"lastHeard\":0.250},"
              "{\"id\":1,\"name\":\"Bot 1\",\"kind\":\"bot\",\"address\":\"\",\"score\":0,"
              "\"frags\":0,\"deaths\":3,\"secondsSinceHeard\":0.000,\"roundTrip\":null,"
              "\"loss\":null,\"alive\":false,\"health\":0,\"x\":10.000,\"y\":0.000,"
              "\"z\":4.000,\"yaw\":0.000,\"bot\":true,\"kills\":0,\"lastHeard\":0.000}]}");
}

TEST(StatusJson, IntermissionShowsItsClockAndTheVote) {
    ServerStatus status = web_test::sampleStatus();
    status.intermission = true;
    status.intermissionLeft = 7.9f;
    status.vote = {{"spire", 2}, {"depot", 0}};
    std::string json = statusJson(status);
    // Streaming the whole JSON text into the failure message shows what was written when the key
    // is missing.
    EXPECT_NE(json.find("\"timeLeft\":0,"), std::string::npos) << json;
    EXPECT_NE(
        json.find("\"intermission\":true,\"intermissionLeft\":7,"
                  "\"vote\":[{\"map\":\"spire\",\"votes\":2},{\"map\":\"depot\",\"votes\":0}]"),
        std::string::npos)
        << json;
}

// A player name with a quote, a backslash, a line feed, a control byte and a 0xff byte, plus a
// server name holding a closing script tag. Python's json.load must accept the result.
TEST(StatusJson, PythonReadsItWhateverTheNamesHold) {
    ServerStatus status = web_test::sampleStatus();
    status.players[0].name = "q\"uo\\te\n\x01\xff";
    status.name = "</script><b>";
    TempFolder folder;
    // The temporary ofstream is destroyed at the end of this statement, so the file is flushed and
    // closed before python3 opens it.
    std::ofstream(folder / "status.json") << statusJson(status);
    ProcessResult read = runProcess(
        "python3", {"-c",
                    "import json,sys; s=json.load(open(sys.argv[1])); "
                    "print(s['players'][0]['name'].encode('unicode_escape').decode(), s['name'])",
                    (folder / "status.json").string()});
    // A nonzero exit means json.load or the indexing failed, and Python's traceback is shown from
    // err.
    EXPECT_EQ(read.status, 0) << read.err;
    // unicode_escape doubles the backslash and writes the line feed as \n and the control byte as
    // \x01. The 0xff byte is read back as the character U+00FF, shown as \xff. The tag comes back
    // as written. print joins both values with a space and ends with a line feed.
    EXPECT_EQ(read.out, "q\"uo\\\\te\\n\\x01\\xff </script><b>\n");
}

}  // namespace
