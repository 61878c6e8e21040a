#pragma once

// Stateless cookies for the protocol-12 join: a cookie proves that the client
// receives datagrams at the address it sends from, so spoofed hellos cannot
// take a player slot. The server keeps no state per client: a cookie is the
// first 16 bytes of HMAC-SHA-256, under a key drawn at start, of the address
// and the number of the 10-second window it was made in; a cookie of the
// current or the previous window is valid.

#include <array>
#include <cstdint>
#include <string>

#include "server/socket/udp_socket.h"
#include "shared/net/protocol.h"

class AddressCookies {
  public:
    static constexpr double kWindowSeconds = 10;
    static constexpr size_t kKeySize = 32;
    using Key = std::array<uint8_t, kKeySize>;

    // Draws a new random key; false, with the reason in error, when the
    // system's random source cannot be used.
    bool drawKey(std::string& error);
    void setKey(const Key& key) { key_ = key; }

    // The window that server time `now` (seconds) falls in.
    static uint64_t windowAt(double now);

    net::Cookie make(const NetAddress& address, uint64_t window) const;
    // Made for this address in the window of now or the one before it.
    bool valid(const NetAddress& address, const net::Cookie& cookie, double now) const;

  private:
    Key key_{};
};
