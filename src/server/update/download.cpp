#include "server/update/download.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

bool download(const std::string& url, const std::filesystem::path& destination) {
    // Fail on an error status, follow redirects, give up after ten minutes.
    std::vector<std::string> words{
        "curl",       "--fail", "--silent", "--show-error",       "--location",
        "--max-time", "600",    "--output", destination.string(), url};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
