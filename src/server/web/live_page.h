#pragma once

// The live page an admin opens on the HTTP endpoint: the map plan with the
// players as moving dots (names on hover), the scoreboard, the match clock, the
// vote, and the admin actions. One self-contained document: its script and
// style are inline and it loads nothing but this server's /status, /plan.svg
// and /admin, so it works on a host without internet access.

#include <string>

const std::string& livePageHtml();
