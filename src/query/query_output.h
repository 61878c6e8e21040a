#pragma once

// How qv-query shows a server: one line for people, or one JSON object for
// scripts. Texts come from the network, so both forms escape what they must.

#include <string>

#include "query/server_query.h"
#include "shared/text/json_text.h"  // printable

// "ADDRESS "NAME" mode MODE, map MAP, H humans and B bots of S, M:SS left,
// release R, T ms", or "ADDRESS no answer" / "ADDRESS unknown host".
std::string queryLine(const QueryResult& result);

// One JSON object on one line, without a trailing newline.
std::string queryJson(const QueryResult& result);
