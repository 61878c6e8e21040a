#pragma once

// The parties that press on an HTTP endpoint at once, each from loopback
// addresses of its own as on the internet: slow clients that send a header
// byte every half second, connections that open and say nothing, requests with
// hundreds of thousands of headers, and live-page tabs polling /status. The
// end-to-end test and the benchmark both run them beside a scraper of their own.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/web/raw_http.h"

namespace web_test {

struct PressureParties {
    int slowClients = 8;             // from 127.0.1.1, 127.0.1.2, ...
    int idleConnections = 500;       // from 127.0.2.1, opened again when closed
    int headerFloods = 1;            // requests of floodHeaders headers, one a second, 127.0.3.1
    int floodHeaders = 200000;       //
    int pageTabs = 0;                // keep-alive GET /status every 100 ms, from 127.0.4.1
    std::string host = "127.0.0.1";  // the Host the parties name
};

struct PressureResults {
    int slowConnections = 0;  // slow clients' connections that ended
    int slowTimedOut = 0;     // of them, answered 408
    double longestSlow = 0;   // seconds the longest slow connection lasted
    int idleOpened = 0;       // idle connections opened
    int floodsSent = 0;       // header floods that ended
    int floodsAnswered431 = 0;
    int tabAnswers = 0;   // 200s the tabs read
    int tabFailures = 0;  // tab requests without a 200
};

class HttpPressure {
  public:
    HttpPressure(uint16_t port, PressureParties parties) : port_(port), parties_(parties) {
        for (int i = 0; i < parties_.slowClients; ++i) {
            threads_.emplace_back([this, i] { slowClient("127.0.1." + std::to_string(i + 1)); });
        }
        if (parties_.idleConnections > 0) threads_.emplace_back([this] { idle(); });
        if (parties_.headerFloods > 0) threads_.emplace_back([this] { flood(); });
        for (int i = 0; i < parties_.pageTabs; ++i) threads_.emplace_back([this] { tab(); });
    }
    ~HttpPressure() { stop(); }

    void stop() {
        stopping_ = true;
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    PressureResults results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }

  private:
    using Clock = std::chrono::steady_clock;

    std::string requestLine(const std::string& path) const {
        return "GET " + path + " HTTP/1.1\r\nHost: " + parties_.host + ":" + std::to_string(port_) +
               "\r\n";
    }

    // Waits up to ms for the connection to say something; false once it closed.
    static bool stillOpen(int fd, int ms, std::string& received) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received.append(buffer, size_t(n));
        return n > 0;
    }

    void slowClient(const std::string& source) {
        while (!stopping_) {
            int fd = connectFrom(source, port_);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            Clock::time_point start = Clock::now();
            std::string received;
            bool open = sendText(fd, requestLine("/status") + "X-Slow: ");
            while (open && !stopping_) {
                open = stillOpen(fd, 500, received) && sendText(fd, "a");
            }
            if (!open) {
                // What the server sent before it closed may still be on its way.
                while (stillOpen(fd, 100, received)) {
                }
                std::lock_guard<std::mutex> lock(mutex_);
                ++results_.slowConnections;
                results_.slowTimedOut += statusOf(received) == 408;
                results_.longestSlow =
                    std::max(results_.longestSlow,
                             std::chrono::duration<double>(Clock::now() - start).count());
            }
            ::close(fd);
        }
    }

    // Keeps idleConnections open from one address, opening again those closed.
    void idle() {
        std::vector<int> fds(size_t(parties_.idleConnections), -1);
        while (!stopping_) {
            for (int& fd : fds) {
                std::string ignored;
                if (fd >= 0 && stillOpen(fd, 0, ignored)) continue;
                if (fd >= 0) ::close(fd);
                fd = connectFrom("127.0.2.1", port_);
                std::lock_guard<std::mutex> lock(mutex_);
                results_.idleOpened += fd >= 0;
            }
            for (int i = 0; i < 10 && !stopping_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }

    void flood() {
        std::string headers;
        for (int i = 0; i < parties_.floodHeaders; ++i) headers += "X-a: b\r\n";
        for (int sent = 0; sent < parties_.headerFloods && !stopping_; ++sent) {
            int fd = connectFrom("127.0.3.1", port_);
            if (fd >= 0) {
                sendText(fd, requestLine("/status") + headers + "\r\n");
                Received answer = readUntilClosed(fd, 5);
                ::close(fd);
                std::lock_guard<std::mutex> lock(mutex_);
                ++results_.floodsSent;
                results_.floodsAnswered431 += statusOf(answer.text) == 431;
            }
            for (int i = 0; i < 10 && !stopping_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    void tab() {
        int fd = -1;
        while (!stopping_) {
            if (fd < 0) fd = connectFrom("127.0.4.1", port_);
            bool ok = fd >= 0 && sendText(fd, requestLine("/status") + "\r\n") && readAnswer(fd);
            if (!ok && fd >= 0) {
                ::close(fd);
                fd = -1;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                (ok ? results_.tabAnswers : results_.tabFailures) += 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (fd >= 0) ::close(fd);
    }

    // Reads one whole answer with a Content-Length; true when it was a 200.
    bool readAnswer(int fd) {
        std::string text;
        Clock::time_point end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            size_t head = text.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t at = text.find("Content-Length: ");
                size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
                if (text.size() >= head + 4 + length) return statusOf(text) == 200;
            }
            if (!stillOpen(fd, 100, text)) return false;
        }
        return false;
    }

    uint16_t port_;
    PressureParties parties_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    PressureResults results_;
    std::vector<std::thread> threads_;
};

}  // namespace web_test
