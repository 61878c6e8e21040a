/*
 * Makes and checks join cookies with libsodium. drawKey initialises libsodium and fills the key
 * from its random source. make computes an HMAC of the address and window number and keeps its
 * leading bytes. valid recomputes the cookie for the current window, then for the one before, so
 * drawKey or setKey must come before any make or valid.
 */
#include "server/guard/address_cookie.h"

#include <sodium.h>

#include <cmath>

#include "shared/net/byte_buffer.h"

static_assert(AddressCookies::kKeySize == crypto_auth_hmacsha256_KEYBYTES);
// The cookie is a prefix of the MAC, so it can be no longer than the MAC.
static_assert(net::kCookieSize <= crypto_auth_hmacsha256_BYTES);

bool AddressCookies::drawKey(std::string& error) {
    if (sodium_init() < 0) {
        error = "cannot initialise libsodium for the join cookies";
        return false;
    }
    randombytes_buf(key_.data(), key_.size());
    return true;
}

uint64_t AddressCookies::windowAt(double now) {
    // Zero, negative and NaN times all land in window 0; the negated test also catches NaN, which
    // fails every comparison. Example: now 25 gives window 2.
    if (!(now > 0)) return 0;
    return uint64_t(std::floor(now / kWindowSeconds));
}

net::Cookie AddressCookies::make(const NetAddress& address, uint64_t window) const {
    // The message: ip (u32), port (u16) and window (u64), little-endian.
    ByteWriter message;
    message.u32(address.ip);
    message.u16(address.port);
    // The 64-bit window goes in as two 32-bit halves, low half first.
    message.u32(uint32_t(window));
    message.u32(uint32_t(window >> 32));
    uint8_t mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, message.data.data(), message.data.size(), key_.data());
    net::Cookie cookie;
    std::copy(mac, mac + cookie.size(), cookie.begin());
    return cookie;
}

bool AddressCookies::valid(const NetAddress& address, const net::Cookie& cookie, double now) const {
    uint64_t window = windowAt(now);
    // Constant-time comparisons, so the time taken tells nothing of the cookie.
    net::Cookie current = make(address, window);
    if (sodium_memcmp(current.data(), cookie.data(), cookie.size()) == 0) return true;
    // Window 0 has no predecessor; window - 1 would wrap to the largest uint64_t.
    if (window == 0) return false;
    net::Cookie previous = make(address, window - 1);
    return sodium_memcmp(previous.data(), cookie.data(), cookie.size()) == 0;
}
