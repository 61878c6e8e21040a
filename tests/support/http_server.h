#pragma once

// A real HTTP server on loopback: python3's http.server serving a folder (and misbehaving
// for a file F where F.how says how: see http_server.py), with its request log kept so
// tests can count what was fetched.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/run_process.h"

class HttpServer {
  public:
    // Serves folder on a port the system picks, and waits until it listens.
    explicit HttpServer(const std::filesystem::path& folder) {
        process_.start("python3",
                       {"-u", QV_SOURCE_DIR "/tests/support/http_server.py", folder.string()});
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        if (!process_.waitForOutput("(http://", 20)) {
            ADD_FAILURE() << "python3 -m http.server did not start: " << process_.errors();
            return;
        }
        std::string out = process_.output();
        port_ = std::stoi(out.substr(out.find(" port ") + 6));
    }
    ~HttpServer() { process_.stop(SIGTERM); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // How often path (as sent, percent-encoding included) was fetched so far.
    size_t requests(const std::string& path) const { return count("\"GET " + path + " HTTP/"); }

    // How many requests were made so far, of any path.
    size_t allRequests() const { return count("\"GET "); }

  private:
    size_t count(const std::string& needle) const {
        std::string log = process_.errors();
        size_t found = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
            ++found;
        }
        return found;
    }

    BackgroundProcess process_;
    int port_ = 0;
};
