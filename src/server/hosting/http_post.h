#pragma once

// The smallest HTTP/1.1 client the local fleet agent needs: one POST with an
// empty JSON body to 127.0.0.1, one connection per request, every step bounded
// by a timeout.

#include <cstdint>
#include <string>

// The status code of the answer, or -1 with error saying what failed.
int httpPost(uint16_t port, const std::string& path, double timeoutSeconds, std::string& error);
