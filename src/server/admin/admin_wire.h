#pragma once

// What the admin socket and its client, qv-admin, agree on: where the socket is
// by default, how long a command line may be, and the word that asks for JSON.
// A command is one line; its reply is "ok" or "error: <why>", lines of text and
// an empty line, or, after "json", one JSON object line and an empty line.

#include <cstddef>

constexpr const char* kDefaultAdminSocket = "qv-admin.sock";
constexpr size_t kMaxAdminLine = 4096;  // bytes, without the newline
constexpr const char* kJsonWord = "json";
