/*
 * Runs an external program as a child with its standard output piped back, under a time limit, an
 * output callback and a stop request, and reports how the run ended. runChild resolves the path
 * before forking and uses a close-on-exec pipe to learn whether exec failed. It then polls the
 * output pipe, handing each chunk to limits.output and calling limits.whileWaiting every round.
 * After end of file it polls waitpid instead. A stop, a timeout or a refused chunk ends the loop,
 * and the child is then terminated. StopRequest is shared between threads through its mutex and
 * condition variable.
 */
#include "server/update/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMilliseconds = 50;

// The program's path as execv wants it, looked up before the fork: between fork and exec
// the child may only make async-signal-safe calls, and a PATH search allocates.
std::string resolve(const std::string& program) {
    // A name with a slash is used as given. Otherwise each PATH folder is tried in order, and an
    // empty entry means the current folder: "/bin::/usr/bin" tries /bin, then ., then /usr/bin.
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    // The <= test makes a trailing ':' still yield a last, empty folder.
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(begin, end - begin);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return "";
}

bool reap(pid_t child, int& status, bool block) {
    for (;;) {
        pid_t waited = ::waitpid(child, &status, block ? 0 : WNOHANG);
        if (waited == child) return true;
        // Interrupted waits are retried; with WNOHANG, a child still running makes waitpid return
        // 0, which gives false.
        if (waited < 0 && errno == EINTR) continue;
        return false;
    }
}

// SIGTERM, then SIGKILL when it is still there after the grace time.
void terminate(pid_t child, int& status) {
    ::kill(child, SIGTERM);
    auto deadline = Clock::now() + kTerminateGrace;
    while (Clock::now() < deadline) {
        if (reap(child, status, false)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    // After SIGKILL the wait blocks, so the child is reaped before terminate returns.
    reap(child, status, true);
}

}  // namespace

void StopRequest::request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

bool StopRequest::requested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

bool StopRequest::waitFor(Clock::duration time) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups; the result is true when a stop was requested before
    // the time ran out.
    return wake_.wait_for(lock, time, [this] { return requested_; });
}

ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const ChildLimits& limits, const StopRequest& stop) {
    ChildRun run;
    std::string path = resolve(program);
    // Without a path, run is returned as constructed; a stop that was already requested gives
    // stopped without forking.
    if (path.empty() || stop.requested()) {
        if (!path.empty()) run.end = ChildRun::End::stopped;
        return run;
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into words, which outlive the exec; argv[0] is the name as given, not the
    // resolved path.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int out[2];
    int failure[2];  // carries errno when exec fails; closed by a successful exec
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    // This is opened before the fork so that the child opens nothing; if opening fails, the child
    // keeps the server's standard input.
    int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child == 0) {
        // Dies with the server, even when the server is killed: nothing may go on writing
        // into the program folder once the server is gone.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, the child is already orphaned and would
        // never get the signal, so it exits instead.
        if (::getppid() != parent) ::_exit(127);
        if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(path.c_str(), argv.data(), environ);
        int error = errno;
        // Only write and _exit follow exec, and both are async-signal-safe.
        ssize_t ignored = ::write(failure[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(failure[1]);
    // The parent's write ends are closed just above, so the reads below see end of file once the
    // child has exec'd or exited.
    if (nothing >= 0) ::close(nothing);
    if (child < 0) {
        ::close(out[0]);
        ::close(failure[0]);
        return run;
    }
    int execError = 0;
    ssize_t got = 0;
    // This blocks until exec succeeds, when close-on-exec closes the pipe and read returns 0, or
    // fails, when the child writes its errno.
    while ((got = ::read(failure[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(failure[0]);
    // When exec failed, the child is reaped and status is replaced with the errno that exec gave.
    if (got == ssize_t(sizeof execError)) {
        ::close(out[0]);
        reap(child, run.status, true);
        run.status = execError;
        return run;
    }

    const auto deadline = Clock::now() + limits.time;
    int status = 0;
    bool open = true;
    bool ended = false;
    char buffer[65536];
    for (;;) {
        if (open) {
            pollfd watch{out[0], POLLIN, 0};
            // Waiting in poll for at most 50 ms keeps the stop, deadline and callback checks
            // running even while the child writes nothing.
            if (::poll(&watch, 1, kPollMilliseconds) > 0) {
                ssize_t got = ::read(out[0], buffer, sizeof buffer);
                // A chunk that the output callback refuses cuts the run; without a callback, the
                // output is read and dropped.
                if (got > 0 && limits.output && !limits.output(buffer, size_t(got))) {
                    run.end = ChildRun::End::cut;
                } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                    open = false;
                }
            }
        } else {
            if (reap(child, status, false)) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (run.end == ChildRun::End::cut) break;
        if (limits.whileWaiting) limits.whileWaiting();
        // This is checked every round, so a stop takes effect within about one poll interval plus
        // the time whileWaiting takes.
        if (stop.requested()) {
            run.end = ChildRun::End::stopped;
            break;
        }
        if (Clock::now() > deadline) {
            run.end = ChildRun::End::timedOut;
            break;
        }
    }
    ::close(out[0]);
    // Any way out of the loop other than a reaped child (cut, stopped, timed out) terminates the
    // child, and run keeps its reason.
    if (!ended) {
        terminate(child, status);
        return run;
    }
    // Example: exit(3) gives exited with status 3, and death by SIGSEGV gives signalled with 11.
    if (WIFEXITED(status)) {
        run.end = ChildRun::End::exited;
        run.status = WEXITSTATUS(status);
    } else {
        run.end = ChildRun::End::signalled;
        run.status = WTERMSIG(status);
    }
    return run;
}

std::string describe(const ChildRun& run) {
    switch (run.end) {
        case ChildRun::End::exited:
            return "exit status " + std::to_string(run.status);
        case ChildRun::End::signalled:
            return "killed by signal " + std::to_string(run.status);
        case ChildRun::End::notStarted:
            // A positive status here is the errno from a failed exec.
            return run.status > 0
                       ? "cannot be started: " + std::generic_category().message(run.status)
                       : "cannot be started";
        case ChildRun::End::cut:
            return "too much output";
        case ChildRun::End::timedOut:
            return "no answer in time";
        case ChildRun::End::stopped:
            return "stopped";
    }
    // This is reached only for a value outside the enumeration.
    return "";
}
