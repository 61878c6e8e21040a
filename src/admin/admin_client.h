#pragma once

// The client end of the admin socket: one connection, one command line at a
// time, each answered by a reply that ends with an empty line.

#include <string>

// Replies longer than this are not the server's: the connection is given up.
constexpr size_t kMaxReplyBytes = 1 << 20;
// A server whose tick is stuck answers no command; a script is not held forever.
constexpr int kReplyTimeoutMs = 10'000;

class AdminClient {
  public:
    AdminClient() = default;
    ~AdminClient();
    AdminClient(const AdminClient&) = delete;
    AdminClient& operator=(const AdminClient&) = delete;

    // False with "cannot connect to PATH: <reason>" in error.
    bool connect(const std::string& path, std::string& error);

    // Sends line and reads its reply, without the closing empty line, into
    // reply. A connection the server closed while it was idle is made again once.
    // False with the reason in error when the connection fails, closes while a
    // reply is awaited, or the server does not answer in time.
    bool ask(const std::string& line, std::string& reply, std::string& error);

  private:
    int fd_ = -1;
    std::string path_;
    std::string pending_;  // bytes read past the last reply
};
