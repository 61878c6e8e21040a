// The children the updater runs: they end when asked or when their time is up, a child
// that ignores the request is killed a second later, and nothing is left behind.

#include "server/update/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/files.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs each case through runChild and checks three things: the End kind, the text describe gives
// for it, and that the elapsed time stays within the case's bounds.
TEST(ChildProcess, EveryWayAChildEndsIsReported) {
    TempFolder folder;
    // The file's contents are not a program the system can load. The expected description shows
    // that runChild passes on the system's exec error text instead of a bare failure.
    writeFile(folder / "garbage",
              "\x7f"
              "ELF and nothing more",
              true);
    struct Case {
        std::string name;
        std::vector<std::string> command;
        double seconds;      // its time limit
        size_t outputLimit;  // the output it may print before it is cut
        bool stopSoon;       // a stop request comes 100 ms after the start
        ChildRun::End end;
        std::string described;
        double atLeast;  // seconds it must take at least (a kill after the grace time)
    };
    const Case cases[] = {
        {"exits",
         {"sh", "-c", "exit 3"},
         30,
         100,
         false,
         ChildRun::End::exited,
         "exit status 3",
         0},
        {"killed by a signal",
         {"sh", "-c", "kill -9 $$"},
         30,
         100,
         false,
         ChildRun::End::signalled,
         "killed by signal 9",
         0},
        {"no such program",
         {"qv-no-such-program"},
         30,
         100,
         false,
         ChildRun::End::notStarted,
         "cannot be started",
         0},
        {"not a program",
         {(folder / "garbage").string()},
         30,
         100,
         false,
         ChildRun::End::notStarted,
         "cannot be started: Exec format error",
         0},
        {"too much output", {"yes"}, 30, 100000, false, ChildRun::End::cut, "too much output", 0},
        {"out of time",
         {"sleep", "30"},
         0.3,
         100,
         false,
         ChildRun::End::timedOut,
         "no answer in time",
         0},
        {"stopped", {"sleep", "30"}, 30, 100, true, ChildRun::End::stopped, "stopped", 0},
        {"deaf to the stop",
         {"sh", "-c", "trap '' TERM; while :; do :; done"},
         30,
         100,
         true,
         ChildRun::End::stopped,
         "stopped",
         1.0},
    };
    // Each case gets a fresh StopRequest, so a stop requested in one case cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequest stop;
        std::thread requester;
        if (c.stopSoon) {
            // The thread captures stop by reference. It is joined before the iteration ends, so
            // stop outlives it.
            requester = std::thread([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stop.request();
            });
        }
        size_t printed = 0;
        ChildLimits limits;
        // The seconds become whole milliseconds: 0.3 gives 300 ms and 30 gives 30000 ms.
        limits.time = std::chrono::milliseconds(int64_t(c.seconds * 1000));
        // The callback returns false once the running total passes outputLimit. For yes with a
        // limit of 100000, that happens on the piece that pushes the total past 100000 bytes, and
        // the run must then end as End::cut.
        limits.output = [&](const char*, size_t size) {
            printed += size;
            return printed <= c.outputLimit;
        };
        Clock::time_point start = Clock::now();
        // command[0] is the program and the rest are its arguments, so {"sh","-c","exit 3"} runs
        // sh with -c and exit 3. Every command in the table is non-empty, so begin()+1 is valid.
        std::vector<std::string> args(c.command.begin() + 1, c.command.end());
        ChildRun run = runChild(c.command[0], args, limits, stop);
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        // In cases without a stop the thread is default-constructed and not joinable. Otherwise it
        // is joined only after runChild has returned.
        if (requester.joinable()) requester.join();
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(describe(run), c.described);
        // Only the deaf case sets a lower bound. Its shell ignores TERM, so the child ends only
        // when it is killed after the grace time. The stop comes 100 ms in, so this takes about
        // 1.1 s.
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, 10.0) << "ended and waited for, not left running";
    }
}

// seq prints 108894 bytes here, and every byte must reach the callback once and in order. The
// callback always returns true, so the output is never cut.
TEST(ChildProcess, ItsOutputArrivesWholeAndInOrder) {
    StopRequest never;
    std::string output;
    ChildLimits limits;
    limits.output = [&](const char* data, size_t size) {
        output.append(data, size);
        return true;
    };
    ChildRun run = runChild("sh", {"-c", "seq 1 20000"}, limits, never);
    EXPECT_EQ(run.end, ChildRun::End::exited);
    std::string expected;
    for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(output, expected);
}

}  // namespace
