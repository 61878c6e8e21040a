#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How a child program ended and what it printed.
struct ProcessResult {
    int status = -1;        // exit status when it exited (127: it could not be started)
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // it was killed because it ran too long
    std::string out;        // standard output
    std::string err;        // standard error
};

// A child program whose standard output and error are collected while it runs; its
// standard input is /dev/null. Destroying a running one kills it.
class BackgroundProcess {
  public:
    BackgroundProcess() = default;
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Starts program (found through PATH when it has no slash) with args after the
    // program name, in workDir (empty: the current folder). False if it is already
    // running or the pipes cannot be made; a program that cannot be run exits 127.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::string& workDir = "");

    pid_t pid() const { return pid_; }

    // Waits until standard output holds text; false when the time runs out or the
    // program ends first.
    bool waitForOutput(const std::string& text, double timeoutSeconds = 10);

    // What it has printed so far.
    std::string output() const;
    std::string errors() const;

    // Sends signal, then waits for the end as wait() does.
    ProcessResult stop(int signal = SIGTERM, double timeoutSeconds = 10);

    // Waits for the program to end; kills it with SIGKILL after timeoutSeconds.
    ProcessResult wait(double timeoutSeconds = 60);

  private:
    void readPipes(int outFd, int errFd);

    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool pipesClosed_ = false;
};

// Runs a program to its end and returns what it printed and how it ended.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = "", double timeoutSeconds = 60);
