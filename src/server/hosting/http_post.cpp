#include "server/hosting/http_post.h"

#include <httplib.h>

#include <chrono>

namespace {

// The status line is what counts; a longer answer is not read on.
constexpr size_t kMaxBodyBytes = 4096;

std::string failure(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection:
            return "cannot connect";
        case httplib::Error::ConnectionTimeout:
            return "connect: timed out";
        case httplib::Error::Read:
            return "no answer in time";
        case httplib::Error::Write:
            return "cannot send the request";
        default:
            return "request failed (" + httplib::to_string(error) + ")";
    }
}

}  // namespace

int httpRequest(uint16_t port, const std::string& method, const std::string& path,
                const std::string& jsonBody, double timeoutSeconds, std::string& error) {
    httplib::Client client("127.0.0.1", port);
    // The seconds become whole microseconds; for example 0.5 becomes 500000.
    auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(timeoutSeconds));
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    // Without keep-alive, each call opens its own connection and closes it afterwards.
    client.set_keep_alive(false);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = jsonBody;
    request.set_header("Content-Type", "application/json");
    size_t received = 0;
    // Returning false once more than kMaxBodyBytes have arrived makes httplib cancel the read.
    // Example: two 3000-byte chunks stop at the second, since 6000 exceeds 4096.
    request.content_receiver = [&received](const char*, size_t length, uint64_t, uint64_t) {
        received += length;
        return received <= kMaxBodyBytes;
    };
    httplib::Response response;
    httplib::Error failed = httplib::Error::Success;
    // On success the status is returned whatever it is, including 4xx and 5xx; the caller judges
    // it.
    if (client.send(request, response, failed)) return response.status;
    // An answer cut short after its status line still says how the call went.
    if (failed == httplib::Error::Canceled && response.status > 0) return response.status;
    // error is written only on failure; on success it keeps whatever the caller passed in.
    error = failure(failed);
    return -1;
}
