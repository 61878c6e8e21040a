/*
 * Runs a child program with stdin taken from /dev/null and its stdout and stderr going into two
 * pipes. A reader thread copies both pipes into out_ and err_ under mutex_ and signals changed_,
 * which waitForOutput waits on. wait and stop reap the child within a deadline and kill it if the
 * deadline passes, then join the reader and return the collected output. A BackgroundProcess can
 * run one child at a time, and start must come before the other calls. runProcess is start
 * followed by wait.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Converts fractional seconds to clock ticks, so 0.5 gives a point 500 ms ahead.
Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// With a zero timeout, a child that is still running is sent SIGKILL at once and reaped, and the
// reader thread is joined, so no joinable std::thread is destroyed.
BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) wait(0);
}

bool BackgroundProcess::start(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir) {
    // pid_ goes back to -1 only in wait, so a second start while a child is tracked fails.
    if (pid_ > 0) return false;
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps these pipe ends out of any program that is exec'd. The copies dup2 makes at
    // descriptors 1 and 2 do not carry the flag, so the child still writes to them.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }

    // Everything the child needs is prepared before fork: after it, only calls that
    // are safe in a copy of a threaded process.
    std::vector<char*> argv;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into words, which stays alive until start returns and so outlives the child's
    // execvp.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        int input = ::open("/dev/null", O_RDONLY);
        if (input >= 0) dup2(input, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // A failed chdir or exec shows up later as exit status 127 from wait, not as false from
        // start.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed above in both cases. The reader only sees end-of-file
    // once every writer has closed, so keeping them open would block it forever.
    if (child < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return false;
    }
    pid_ = child;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A previous run's reader has already been joined in wait, so only this process touches
        // the buffers here.
        out_.clear();
        err_.clear();
        pipesClosed_ = false;
    }
    reader_ = std::thread(&BackgroundProcess::readPipes, this, outPipe[0], errPipe[0]);
    return true;
}

// Drains both pipes as the child writes, so that it never blocks on a full pipe.
void BackgroundProcess::readPipes(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        // An infinite timeout is used because the loop ends only when both pipes hang up or poll
        // fails.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // Zero means end-of-file, and a read error is treated the same, so that descriptor is
            // closed and dropped from the poll set.
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(got));
            changed_.notify_all();
        }
    }
    // After a poll error, this closes any end still open.
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pipesClosed_ = true;
    changed_.notify_all();
}

bool BackgroundProcess::waitForOutput(const std::string& text, double timeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Stops early once both pipes have closed. If a child exits without printing the text, the
    // call returns false at once instead of after the timeout.
    return changed_.wait_until(lock, deadlineAfter(timeoutSeconds), [&] {
        return out_.find(text) != std::string::npos || pipesClosed_;
    }) && out_.find(text) != std::string::npos;
}

std::string BackgroundProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string BackgroundProcess::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

ProcessResult BackgroundProcess::stop(int signal, double timeoutSeconds) {
    if (pid_ > 0) kill(pid_, signal);
    return wait(timeoutSeconds);
}

ProcessResult BackgroundProcess::wait(double timeoutSeconds) {
    ProcessResult result;
    if (pid_ <= 0) return result;
    Clock::time_point deadline = deadlineAfter(timeoutSeconds);
    int status = 0;
    for (;;) {
        // Polling with WNOHANG every 2 ms lets the deadline be enforced, since a blocking waitpid
        // has no timeout.
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) break;
        // Past the deadline the child is killed and reaped with a blocking wait, so timedOut is
        // set and signal reads SIGKILL.
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    // Joining after the reap means the pipes have closed, so out_ and err_ are complete when they
    // are copied below.
    if (reader_.joinable()) reader_.join();
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    std::lock_guard<std::mutex> lock(mutex_);
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, double timeoutSeconds) {
    BackgroundProcess process;
    // If start fails, the result is a default ProcessResult.
    if (!process.start(program, args, workDir)) return {};
    return process.wait(timeoutSeconds);
}
