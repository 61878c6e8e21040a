#include "server/update/download.h"

#include <cctype>

namespace {

// Ten minutes for one file, as before: a slow but moving download of a large program.
constexpr std::chrono::minutes kMaxDownloadTime{10};

}  // namespace

std::vector<std::string> curlArguments(const std::string& url) {
    // What was asked over https is never handed on in the clear.
    std::string scheme = url.substr(0, url.find(':'));
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    const char* redirects = scheme == "https" ? "=https" : "=https,http";
    // -q must come first: it keeps the server user's ~/.curlrc out.
    return {"-q",
            "--fail",
            "--silent",
            "--show-error",
            "--location",
            "--max-redirs",
            "5",
            "--proto",
            "=https,http,file",
            "--proto-redir",
            redirects,
            "--max-time",
            std::to_string(kMaxDownloadTime.count() * 60),
            "--output",
            "-",
            url};
}

Download download(const std::string& url, uint64_t limit, const StopRequest& stop,
                  const std::function<bool(const char*, size_t)>& body,
                  const std::function<void()>& whileWaiting) {
    uint64_t received = 0;
    bool tooLarge = false;
    bool refused = false;
    ChildLimits limits;
    limits.time = kMaxDownloadTime + std::chrono::seconds(5);  // curl's own limit comes first
    limits.whileWaiting = whileWaiting;
    limits.output = [&](const char* data, size_t size) {
        if (size > limit - received) {
            // Only what fits is handed on; the rest is never written anywhere.
            tooLarge = true;
            return false;
        }
        received += size;
        if (!body(data, size)) {
            refused = true;
            return false;
        }
        return true;
    };
    ChildRun run = runChild("curl", curlArguments(url), limits, stop);
    if (tooLarge) return Download::tooLarge;
    if (run.end == ChildRun::End::stopped) return Download::stopped;
    if (refused || run.end != ChildRun::End::exited || run.status != 0) return Download::failed;
    return Download::done;
}

Download downloadText(const std::string& url, uint64_t limit, const StopRequest& stop,
                      std::string& text, const std::function<void()>& whileWaiting) {
    text.clear();
    return download(
        url, limit, stop,
        [&text](const char* data, size_t size) {
            text.append(data, size);
            return true;
        },
        whileWaiting);
}
