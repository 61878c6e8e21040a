#pragma once

// One request with a small JSON body to a local HTTP service (the Agones SDK
// sidecar), through cpp-httplib's client: one connection per request, every
// step (connecting, sending, waiting for the answer) bounded by a timeout.

#include <cstdint>
#include <string>

// The status code of the answer, or -1 with error saying what failed: "cannot
// connect", "connect: timed out", "no answer in time", "cannot send the request"
// or cpp-httplib's name of another failure. method is "POST", "PUT" or "PATCH".
int httpRequest(uint16_t port, const std::string& method, const std::string& path,
                const std::string& jsonBody, double timeoutSeconds, std::string& error);

// A POST with the empty JSON object as its body.
inline int httpPost(uint16_t port, const std::string& path, double timeoutSeconds,
                    std::string& error) {
    return httpRequest(port, "POST", path, "{}", timeoutSeconds, error);
}
