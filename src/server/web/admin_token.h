#pragma once

// The secret that the live page's admin actions carry: a random token kept in a
// file only the server's user can read, made at the first start and read at
// every later one, so a page left open keeps working across restarts.

#include <string>

// The token length in hexadecimal digits (128 random bits).
constexpr size_t kAdminTokenLength = 32;

// Reads the token from path, or, when there is no such file, makes a new one from
// the system's random source and writes it there with mode 0600. False, with
// error saying why, when the file cannot be made or read, is not a regular file,
// can be read or written by others than its owner, or does not hold a token.
bool loadOrCreateAdminToken(const std::string& path, std::string& token, std::string& error);

// Compares in time that does not depend on where the texts differ.
bool sameToken(const std::string& given, const std::string& expected);
