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
    if (protocol_ != kCookieProtocolVersion ||
        reject.reason != versionMismatchReason(kProtocolVersion)) {
        return false;
    }
    protocol_ = kProtocolVersion;
    cookie_ = {};
    return true;
}

}  // namespace net
