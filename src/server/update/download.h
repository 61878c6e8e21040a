#pragma once

#include <filesystem>
#include <string>

// Fetches url into destination with the curl tool, found through the search path
// and started directly (never through a shell). curl inherits the environment and
// the standard streams, so its own error text reaches the error output. True only
// when curl ran and exited with status 0; a partly written destination is left.
bool download(const std::string& url, const std::filesystem::path& destination);
