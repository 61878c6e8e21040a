/*
 * Runs the client's side of the join handshake. hello builds the packet from the current protocol
 * and the stored cookie, and onChallenge stores a server's cookie for the next hello. onReject
 * steps the protocol down, 13 to 12 to 11, when the reason is a version mismatch.
 */
#include "shared/net/join.h"

#include <algorithm>

namespace net {

std::string versionMismatchReason(uint16_t serverProtocol) {
    return "version mismatch (server is protocol " + std::to_string(serverProtocol) + ")";
}

Hello Join::hello(const std::string& name, const uint8_t (&look)[3]) const {
    Hello h;
    h.protocol = protocol_;
    h.name = name;
    std::copy(look, look + 3, h.look);
    h.cookie = cookie_;
    return h;
}

void Join::onChallenge(const Challenge& challenge) {
    cookie_ = challenge.cookie;
}

bool Join::onReject(const Reject& reject) {
    // Servers of protocol 11 and 12 both give this reason: each step down is
    // tried in turn.
    if (reject.reason != versionMismatchReason(kProtocolVersion)) return false;
    if (protocol_ == kSeenProtocolVersion) {
        protocol_ = kCookieProtocolVersion;
    } else if (protocol_ == kCookieProtocolVersion) {
        protocol_ = kProtocolVersion;
    } else {
        return false;
    }
    // A cookie from the refused version does not carry over, so the next hello starts again with
    // zeros.
    cookie_ = {};
    return true;
}

}  // namespace net
