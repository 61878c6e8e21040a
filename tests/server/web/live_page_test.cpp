// The live page's ban button in headless Chromium, its dialogs answered by a
// script put in before the page's own: what the admin is asked, and the command
// line that the page sends.

#include "server/web/live_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "server/web/web_fixture.h"

namespace {

// The page with prompt, confirm and fetch answered by the test: each prompt gets
// `duration`, each confirm is written down and answered with the next of
// `answers`, and each request body is written down. After the page's script, one
// ban is asked for; what was written ends up in the DOM as <pre id="seen">.
std::string banSeen(const std::string& call, const std::string& duration,
                    const std::string& answers) {
    std::string stubs =
        "<script>\n"
        "const seen = [];\n"
        "const answers = [" +
        answers +
        "];\n"
        "window.prompt = (q) => { seen.push('prompt: ' + q); return " +
        duration +
        "; };\n"
        "window.confirm = (q) => { seen.push('confirm: ' + q); "
        "return answers.shift(); };\n"
        "window.fetch = async (url, init) => {\n"
        "  if (init && init.body) seen.push('sent: ' + init.body);\n"
        "  return new Response('{}', {status: 503});\n"
        "};\n"
        "</script>\n";
    std::string after = "<script>\n" + call +
                        ";\n"
                        "const pre = document.createElement('pre');\n"
                        "pre.id = 'seen';\n"
                        "pre.textContent = seen.join('\\n');\n"
                        "document.body.appendChild(pre);\n"
                        "</script>\n";
    std::string page = livePageHtml();
    page.insert(page.find("<script>"), stubs);
    page.insert(page.rfind("</body>"), after);
    TempFolder folder;
    std::ofstream(folder / "page.html") << page;
    ProcessResult r = runProcess("chromium",
                                 {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + (folder / "profile").string(), "--dump-dom",
                                  "file://" + (folder / "page.html").string()},
                                 "", 120);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t start = r.out.find("<pre id=\"seen\">");
    if (start == std::string::npos) return "(no result)";
    start += 15;
    return r.out.substr(start, r.out.find("</pre>", start) - start);
}

TEST(LivePage, BanAsksForADurationAndConfirmsWithIt) {
    struct Case {
        const char* what;
        std::string call, duration, answers, seen;
    };
    const Case cases[] = {
        {"a player: the duration asked for and named", "ban('7', 'Ann', null, '')", "'7d'", "true",
         "prompt: Ban Ann for how long? (30s, 10m, 2h, 7d or forever)\n"
         "confirm: Ban Ann for 7d?\nsent: ban 7 7d"},
        {"a cancelled prompt sends nothing", "ban('7', 'Ann', null, '')", "null", "true",
         "prompt: Ban Ann for how long? (30s, 10m, 2h, 7d or forever)"},
        {"a refused confirmation sends nothing", "ban('7', 'Ann', null, '')", "'forever'", "false",
         "prompt: Ban Ann for how long? (30s, 10m, 2h, 7d or forever)\n"
         "confirm: Ban Ann for forever?"},
        {"a /16 needs one confirmation", "ban('10.1.0.0/16', '10.1.0.0/16', '2h', 'spam')", "''",
         "true", "confirm: Ban 10.1.0.0/16 for 2h (spam)?\nsent: ban 10.1.0.0/16 2h spam"},
        {"a wider prefix a second one, and goes with --force",
         "ban('10.0.0.0/8', '10.0.0.0/8', '1d', 'spam')", "''", "true, true",
         "confirm: Ban 10.0.0.0/8 for 1d (spam)?\n"
         "confirm: 10.0.0.0/8 covers 16,777,216 addresses. Ban every one of them?\n"
         "sent: ban --force 10.0.0.0/8 1d spam"},
        {"and is not sent when the second is refused", "ban('0.0.0.0/0', '0.0.0.0/0', '1d', '')",
         "''", "true, false",
         "confirm: Ban 0.0.0.0/0 for 1d?\n"
         "confirm: 0.0.0.0/0 covers 4,294,967,296 addresses. Ban every one of them?"},
    };
    for (const Case& c : cases) {
        std::string seen = banSeen(c.call, c.duration, c.answers);
        // The page's own requests (its status poll, before the ban) are not the ban's.
        std::string bans;
        for (size_t at = 0; at < seen.size();) {
            size_t end = seen.find('\n', at);
            if (end == std::string::npos) end = seen.size();
            std::string line = seen.substr(at, end - at);
            if (line.rfind("sent: ", 0) != 0 || line.rfind("sent: ban", 0) == 0) {
                bans += (bans.empty() ? "" : "\n") + line;
            }
            at = end + 1;
        }
        EXPECT_EQ(bans, c.seen) << c.what;
    }
}

}  // namespace
