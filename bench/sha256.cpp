// SHA-256 throughput on 64 MiB: each block function in memory, the file form, and the
// system's sha256sum on the same file as the yardstick. Compare bytes_per_second.
#include "server/update/sha256.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// 64 shifted by 20 gives 64 MiB, 67,108,864 bytes, hashed whole in every iteration below.
constexpr size_t kSize = size_t(64) << 20;

// Built once, on first call, by a xorshift generator with shifts 13, 17 and 5 that keeps the low
// byte of each state, so every run hashes the same bytes.
const std::vector<uint8_t>& data() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> filled(kSize);
        uint32_t x = 2463534242u;
        for (uint8_t& byte : filled) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            byte = static_cast<uint8_t>(x);
        }
        return filled;
    }();
    return bytes;
}

// The same bytes in a temporary file, removed at exit.
struct DataFile {
    std::string path;
    // mkstemp creates the file and writes its unique name over the XXXXXX in pattern; on failure
    // path stays empty and the destructor removes nothing.
    DataFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
        int fd = mkstemp(pattern.data());
        if (fd < 0) return;
        close(fd);
        std::ofstream(pattern, std::ios::binary)
            .write(reinterpret_cast<const char*>(data().data()), kSize);
        path = pattern;
    }
    ~DataFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const std::string& dataFile() {
    // A function-local static, so the file is written once, on first use, and shared by the file
    // and sha256sum benchmarks.
    static const DataFile file;
    return file.path;
}

// Each iteration digests all 64 MiB, so bytes_per_second is iterations times kSize over the time:
// 10 iterations in 2 s give 320 MiB/s.
void memoryDigest(benchmark::State& state, Sha256Engine engine) {
    if (!sha256Supports(engine)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    for (auto _ : state) {
        // DoNotOptimize keeps the unused digest, and the work that makes it, from being dropped.
        benchmark::DoNotOptimize(sha256With(engine, data().data(), data().size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Sha256Portable(benchmark::State& state) {
    memoryDigest(state, Sha256Engine::portable);
}
void BM_Sha256ShaExtensions(benchmark::State& state) {
    memoryDigest(state, Sha256Engine::shaExtensions);
}

void BM_Sha256Memory(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sha256(data().data(), data().size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Sha256File(benchmark::State& state) {
    const std::string& path = dataFile();
    for (auto _ : state) benchmark::DoNotOptimize(sha256File(path));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// For example, 1 s and 250000 µs give 1.25 s.
double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The system tool on the same file, started as a child with its output discarded. Its
// own processor time is the iteration time, to compare with the processor time of the
// others on a busy machine.
void BM_SystemSha256sum(benchmark::State& state) {
    const std::string& path = dataFile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; sha256sum's error output still shows.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "sha256sum";
    std::string file = path;
    // posix_spawnp wants mutable char pointers, hence the copies into strings.
    char* argv[] = {program.data(), file.data(), nullptr};
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        rusage usage{};
        // wait4 also fills in the child's resource usage; any failed spawn, wrong pid, signal
        // death or non-zero exit skips the benchmark and leaves the loop.
        if (posix_spawnp(&child, "sha256sum", &actions, nullptr, argv, environ) != 0 ||
            wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("sha256sum could not be run");
            break;
        }
        // User plus system time of the child, reported only because the benchmark is registered
        // with UseManualTime.
        state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    }
    // Reached after a break too, so the actions are always destroyed.
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256ShaExtensions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond);
