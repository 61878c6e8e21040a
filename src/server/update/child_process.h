#pragma once

// The programs the updater runs (curl for every download, the new program's --version) as
// children it keeps under control: each dies with the server (a parent-death signal), ends
// when the updater is stopped or its time is up (terminated, then killed one second later),
// and hands its standard output to the caller piece by piece, so the caller can cut it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A request to stop, shared by the thread that asks and the thread that works.
class StopRequest {
  public:
    void request();
    bool requested() const;
    // Waits until the request comes or the time is up; true when it came.
    bool waitFor(std::chrono::steady_clock::duration time) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    bool requested_ = false;
};

struct ChildRun {
    enum class End { exited, signalled, notStarted, cut, timedOut, stopped };
    End end = End::notStarted;
    int status = -1;  // the exit status, the signal that ended it, or why it did not start
};

// How long a terminated child may take to end before it is killed.
constexpr std::chrono::milliseconds kTerminateGrace{1000};

struct ChildLimits {
    std::chrono::steady_clock::duration time = std::chrono::minutes(10);
    // Called with each piece of standard output; false cuts the child off.
    std::function<bool(const char* data, size_t size)> output;
    // Called about every 50 ms while the child runs (the installation lock keeps fresh).
    std::function<void()> whileWaiting;
};

// Runs program (found through PATH when it holds no slash) with args after its name. Its
// standard input is /dev/null, its error output the server's. Returns once the child is
// gone: never leaves one behind.
ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const ChildLimits& limits, const StopRequest& stop);

// In words, for log lines: "exit status 3", "killed by signal 9", "cannot be started", ...
std::string describe(const ChildRun& run);
