#pragma once

// Writing and reading whole files in tests.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// Writes content to path, creating its folders; an executable file gets mode 0755.
inline void writeFile(const std::filesystem::path& path, const std::string& content,
                      bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    if (executable) std::filesystem::permissions(path, std::filesystem::perms(0755));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The names in a folder, all levels down, relative to it.
inline std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.insert(std::filesystem::relative(entry.path(), folder).string());
    }
    return names;
}
