#pragma once

// Fetches one address with the curl tool, under the server's control: curl reads no
// configuration of its own (-q), speaks only the schemes a release address may use, follows
// at most 5 redirects and only to http or https (only https from https), and hands the body to the
// caller through a pipe, so that nothing past the size the caller allows is ever written anywhere.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/update/child_process.h"

// The arguments curl gets for url, after the program name. The body goes to curl's output,
// a pipe the updater reads and cuts.
std::vector<std::string> curlArguments(const std::string& url);

enum class Download { done, failed, tooLarge, stopped };

// Fetches url; body gets every piece of it, in order (false from it fails the download).
// A body longer than limit bytes fails at once with tooLarge, after at most limit bytes were
// handed on. curl's own error text reaches the server's error output.
Download download(const std::string& url, uint64_t limit, const StopRequest& stop,
                  const std::function<bool(const char*, size_t)>& body,
                  const std::function<void()>& whileWaiting = {});

// A small file (version.md, a manifest, a signature) fetched into memory.
Download downloadText(const std::string& url, uint64_t limit, const StopRequest& stop,
                      std::string& text, const std::function<void()>& whileWaiting = {});
