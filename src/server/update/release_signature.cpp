/*
 * Parses minisign public keys and signature files and checks a manifest against them through
 * libsodium. verifyRelease works in a fixed order: library start, the four-line layout, the
 * signature kind, the key id, the manifest signature, the global signature over the signature and
 * its trusted comment, and last the comment's text. Any failure sets why and stops the check. A
 * matching comment yields the release's sequence number.
 */
#include "server/update/release_signature.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "server/log/log_line.h"

namespace {

// The size of an Ed25519 signature, both over the manifest and over the trusted comment.
constexpr size_t kSignatureBytes = 64;
constexpr char kTrustedPrefix[] = "trusted comment: ";

// The buffer has one byte more than expected, so input that decodes longer either does not fit or
// gives the wrong length; it is refused, never cut to size. The original base64 alphabet with
// padding is used, and no characters are ignored.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& bytes, size_t expected) {
    bytes.assign(expected + 1, 0);
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    bytes.resize(length);
    return length == expected;
}

// The local static runs sodium_init once. It returns 0 on the first start, 1 when the library is
// already started, and -1 on failure.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines of a small text, without their line ends (a "\r\n" file reads the same).
std::vector<std::string> linesOf(const std::string& text) {
    // Example: "a\r\nb\n" gives "a" and "b". A final line end adds no empty line, and an empty
    // text gives no lines.
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        begin = end + 1;
    }
    return lines;
}

// The sequence number after " seq " in a trusted comment: 1 to 19 digits, so it fits 64 bits.
bool readSequence(const std::string& text, uint64_t& sequence) {
    // Nineteen nines is below 2^64, so value never wraps; a 20th digit is refused even when the
    // number would fit.
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    sequence = value;
    return true;
}

}  // namespace

// The decoded key is 42 bytes: two algorithm bytes, the 8-byte key id, and the 32-byte Ed25519
// key.
bool readPublicKey(const std::string& text, PublicKey& key, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!decodeBase64(text, bytes, 2 + key.id.size() + key.key.size())) {
        why = "not a minisign public key";
        return false;
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        why = "not an Ed25519 minisign public key";
        return false;
    }
    std::memcpy(key.id.data(), bytes.data() + 2, key.id.size());
    std::memcpy(key.key.data(), bytes.data() + 2 + key.id.size(), key.key.size());
    return true;
}

bool verifyRelease(const PublicKey& key, const std::string& manifest, const std::string& signature,
                   const std::string& release, uint64_t& sequence, std::string& why) {
    if (!sodiumReady()) {
        why = "libsodium cannot start";
        return false;
    }
    // untrusted comment, signature, trusted comment, global signature.
    std::vector<std::string> lines = linesOf(signature);
    std::vector<uint8_t> sig;
    std::vector<uint8_t> global;
    // The signature line decodes to 74 bytes: two kind bytes, the 8-byte key id and the 64-byte
    // signature; the global signature is 64 bytes. Lines after the fourth are not read.
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        !decodeBase64(lines[1], sig, 2 + key.id.size() + kSignatureBytes) ||
        lines[2].rfind(kTrustedPrefix, 0) != 0 ||
        !decodeBase64(lines[3], global, kSignatureBytes)) {
        why = "not a minisign signature";
        return false;
    }
    bool prehashed = sig[0] == 'E' && sig[1] == 'D';
    bool legacy = sig[0] == 'E' && sig[1] == 'd';
    if (!prehashed && !legacy) {
        why = "unknown signature kind";
        return false;
    }
    // The id comparison only picks a clearer message; the signature checks below decide whether
    // the key really signed.
    if (std::memcmp(sig.data() + 2, key.id.data(), key.id.size()) != 0) {
        why = "signed by another key";
        return false;
    }
    const uint8_t* bytes = sig.data() + 2 + key.id.size();
    std::vector<uint8_t> message(manifest.begin(), manifest.end());
    if (prehashed) {
        // For the "ED" kind the signed message is the unkeyed 64-byte BLAKE2b digest of the
        // manifest, replacing the raw bytes copied above.
        message.assign(crypto_generichash_BYTES_MAX, 0);
        crypto_generichash(message.data(), message.size(),
                           reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size(),
                           nullptr, 0);
    }
    if (crypto_sign_verify_detached(bytes, message.data(), message.size(), key.key.data()) != 0) {
        why = "the signature does not match the manifest";
        return false;
    }
    // The trusted comment is signed together with the signature itself.
    std::string comment = lines[2].substr(sizeof kTrustedPrefix - 1);
    // The global signature covers the 64 signature bytes followed by the comment text. A comment
    // therefore cannot be edited, or moved under another manifest's signature, without failing
    // here.
    std::vector<uint8_t> signedComment(bytes, bytes + kSignatureBytes);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global.data(), signedComment.data(), signedComment.size(),
                                    key.key.data()) != 0) {
        why = "the trusted comment is not signed";
        return false;
    }
    // Example: for release "1.4", "release 1.4" gives sequence 0 and "release 1.4 seq 7" gives 7.
    // "release 1.40" and "release 1.4 seq x" are refused.
    const std::string expected = "release " + release;
    const std::string sequenced = expected + " seq ";
    if (comment == expected) {
        sequence = 0;
        return true;
    }
    if (comment.rfind(sequenced, 0) == 0 &&
        readSequence(comment.substr(sequenced.size()), sequence)) {
        return true;
    }
    // The comment comes from the signature file, so it is escaped before it goes into the message.
    why = "it is for '" + escapedText(comment) + "', not '" + expected + "'";
    return false;
}
