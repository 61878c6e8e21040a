#pragma once

// The client's side of joining a server: a protocol-12 or -13 client says hello
// with a zero cookie, answers a challenge by saying hello again with its cookie,
// and falls back a version (13 to 12, 12 to 11) when an older server refuses.

#include <cstdint>
#include <string>

#include "shared/net/protocol.h"

namespace net {

// The reject a server of serverProtocol gives a hello of any other version.
std::string versionMismatchReason(uint16_t serverProtocol);

class Join {
  public:
    // protocol: kSeenProtocolVersion, kCookieProtocolVersion, or kProtocolVersion
    // for the old join.
    explicit Join(uint16_t protocol = kCookieProtocolVersion) : protocol_(protocol) {}

    // The hello to send now, with the cookie of the latest challenge.
    Hello hello(const std::string& name, const uint8_t (&look)[3]) const;

    // Keeps the challenge's cookie: say hello again at once.
    void onChallenge(const Challenge& challenge);

    // True when the reject is an older server refusing this version: the join
    // falls back one version, and the hello should go again at once. False when
    // the reject is final.
    bool onReject(const Reject& reject);

    uint16_t protocol() const { return protocol_; }

  private:
    uint16_t protocol_;
    Cookie cookie_{};
};

}  // namespace net
