#pragma once

// Signed releases: a release's manifest.txt carries a signature by the publisher's key in
// the form the minisign tool writes (manifest.txt.minisig), and its trusted comment names the
// release and its sequence number ("release <name> seq <n>"), so that an old signed manifest
// can neither be served under a new name nor take the place of a newer release.
// Checked with libsodium's Ed25519; both kinds minisign makes are accepted: the signature of
// the file's BLAKE2b-512 digest ("ED", the default) and of the file itself ("Ed", legacy).

#include <array>
#include <cstdint>
#include <string>

struct PublicKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 32> key{};
};

// Reads a public key as minisign prints it (the base64 line "RW..."); false with why.
bool readPublicKey(const std::string& text, PublicKey& key, std::string& why);

// Checks that signature (the whole .minisig file) signs manifest with key and that its
// trusted comment is exactly "release " + release, optionally followed by " seq " and a decimal
// sequence number; sequence gets that number (0 without one). False with why ("wrong key", ...).
bool verifyRelease(const PublicKey& key, const std::string& manifest, const std::string& signature,
                   const std::string& release, uint64_t& sequence, std::string& why);
