/*
 * Checks that readUpdateUrl returns the first whitespace-separated word of a folder's update.txt,
 * and an empty string when the file is missing, empty or only blanks.
 */
#include "server/process/update_watch.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/files.h"
#include "support/temp_folder.h"

namespace {

TEST(UpdateWatch, ReleaseAddressIsTheFirstWordOfUpdateTxt) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {" \n\t\n", ""},
        {"https://releases.example/qv/\n", "https://releases.example/qv/"},
        {"\n  http://10.0.0.1:8000 # the lab\nhttp://other\n", "http://10.0.0.1:8000"},
    };
    // In the last case the leading blank line, the trailing remark and the second address are all
    // passed over: only the first word counts.
    for (const auto& [content, url] : cases) {
        TempFolder folder;
        if (content) writeFile(folder / "update.txt", *content);
        EXPECT_EQ(readUpdateUrl(folder.path()), url) << content.value_or("(no file)");
    }
}

}  // namespace
