#pragma once

#include <cstdint>
#include <string>

// SHA-256 digests as 64 lowercase hexadecimal characters.

std::string sha256(const void* data, uint64_t length);

// The digest of the file's whole content, or "" when it cannot be opened (a
// directory included).
std::string sha256File(const std::string& path);

// The digest of what is left to read from an open file, or "" for a directory.
std::string sha256Fd(int fd);

// The block functions behind the digests. sha256 picks the fastest one the
// processor has; both give the same digests, and tests and benchmarks compare them.
enum class Sha256Engine { portable, shaExtensions };

bool sha256Supports(Sha256Engine engine);

// The digest computed with the given engine, which must be supported.
std::string sha256With(Sha256Engine engine, const void* data, uint64_t length);
